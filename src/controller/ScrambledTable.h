// Reads a table the server keeps scrambled: unscrambles it into its plain
// file, builds the table object from that, and removes the plain file again.
// The product-id and device tables are read this way, and their loaders log
// what goes wrong in the same words.
#pragma once

#include "framework/ApplicationLog.h"
#include "framework/ProgramException.h"
#include "framework/SupportFunctions.h"
#include "framework/TextFormat.h"
#include "tables/ScrambleTableFile.h"

#include <filesystem>
#include <memory>
#include <new>
#include <string>

// Null, logged, when the file cannot be unscrambled or the table cannot be
// allocated (`outOfMemoryText` gives that line, composed when it happens);
// whatever the table's constructor throws otherwise goes to the caller, and
// the plain file may then still be there for the caller to remove.
template <typename Table, typename OutOfMemoryText>
std::unique_ptr<Table> ReadScrambledTable(const std::filesystem::path& scrambledFile,
                                          const std::filesystem::path& plainFile, const char* logPrefix,
                                          OutOfMemoryText outOfMemoryText)
{
    RemoveFileQuietly(plainFile.string());
    if (ScrambleTableFile(scrambledFile, plainFile) != 0) {
        WriteLogIfOpen(FormatText("%s Decryption of %s failed", logPrefix, scrambledFile.c_str()));
        return nullptr;
    }
    std::unique_ptr<Table> table;
    try {
        table = std::make_unique<Table>(plainFile);
    } catch (const std::bad_alloc&) {
        WriteLogIfOpen(outOfMemoryText());
        return nullptr;
    }
    RemoveFileQuietly(plainFile.string());
    return table;
}

// From a catch (...) of a loader's whole fetch: logs the exception being
// handled, naming the table's URL when it is not one of the program's own.
inline void LogTableFetchException(const char* logPrefix, const std::string& url)
{
    try {
        throw;
    } catch (const ProgramException& e) {
        WriteLogIfOpen(DescribeProgramException(logPrefix, e));
    } catch (...) {
        WriteLogIfOpen(FormatText("%s Unknown Exception : %s : Last System Error = 0x%X", logPrefix, url.c_str(),
                                  LastSystemError()));
    }
}

// From a catch (...) around reading one table file: the same for that file.
inline void LogTableReadException(const char* logPrefix, const std::filesystem::path& file)
{
    try {
        throw;
    } catch (const ProgramException& e) {
        WriteLogIfOpen(DescribeProgramException(logPrefix, e));
    } catch (...) {
        WriteLogIfOpen(FormatText("%s Unexpected Exception Occurred, local file %s : Last System Error = 0x%X",
                                  logPrefix, file.c_str(), LastSystemError()));
    }
}

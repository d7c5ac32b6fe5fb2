// The program's one plain-text log: a process-wide singleton that appends one
// timestamped line per Write. No handle is kept between lines, so the file
// can be removed or rotated while the program runs.
#pragma once

#include "platform/RootTrust.h"

#include <filesystem>
#include <memory>
#include <string>

class ApplicationLog {
public:
    // Throws ProgramException when called while a log exists.
    static void CreateInstance(const std::string& folder, const std::string& fileName);
    // Throws ProgramException before CreateInstance and after DeleteInstance.
    static ApplicationLog& Instance();
    static bool Exists();
    static void DeleteInstance();

    // Appends "<timestamp>> <text>\n", the text's control characters and
    // broken UTF-8 written out (SanitizeForDisplay; line breaks and tabs
    // kept). The folder is created when a line finds it missing (the first
    // line, or one after it was removed; a failure there throws), not for
    // every line; a file that cannot be opened drops the line.
    void Write(const std::string& text);

    const std::string& Folder() const { return m_folder; }
    const std::string& FileName() const { return m_fileName; }

    // The log folder named by the configuration file, below the machine-wide
    // data folder (default "Quillvane\logs\QV Firmware Updater"). The
    // default also stands for a name with a ".." step and, as root, for a
    // configuration file that root may not take settings from.
    static std::string GetLogDirectory(const std::filesystem::path& configFile,
                                       bool asRoot = platform::RunningAsRoot());
    // The log file name from the configuration file (default "Updater.log",
    // also for a name with a folder in it).
    static std::string GetLogFileName(const std::filesystem::path& configFile, bool asRoot = platform::RunningAsRoot());

private:
    ApplicationLog(std::string folder, std::string fileName);

    std::string m_folder;
    std::string m_fileName;
};

// Writes one line to the log when a log exists; used where a line must not
// turn into an exception of its own (destructors, thread ends).
void WriteLogIfOpen(const std::string& text);

/*
 * Runs Open, Write and Commit on one AtomicFileWriter, stopping at the first that fails.
 */
#include "platform/AtomicFile.h"

#include "platform/AtomicFileWriter.h"

namespace platform {

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes)
{
    AtomicFileWriter writer;
    return writer.Open(path) && writer.Write(bytes.data(), bytes.size()) && writer.Commit();
}

} // namespace platform

// A file that is written piece by piece (a download, an unpacked entry) and
// must appear under its final name only when every byte is there: the bytes
// go to a hidden temporary file beside the destination, and Commit flushes
// them to disk and renames the file into place. Until then, and whenever
// anything fails, the destination keeps its old contents (or stays absent),
// so a cut-off transfer can never later pass for a complete file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace platform {

class AtomicFileWriter {
public:
    AtomicFileWriter() = default;
    // Removes the temporary file unless Commit succeeded.
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Creates the temporary file in the destination's folder. False with
    // errno set (a missing folder gives ENOENT).
    [[nodiscard]] bool Open(const std::filesystem::path& destination);
    // False with errno set; the writer is then of no further use.
    [[nodiscard]] bool Write(const void* data, size_t size);
    // Flushes the data to disk, renames the temporary file onto the
    // destination and flushes the folder. False with errno set, and the
    // temporary file removed.
    [[nodiscard]] bool Commit();
    // Drops the temporary file; the destination is left as it was.
    void Discard();

    bool IsOpen() const { return m_fd >= 0; }
    uint64_t BytesWritten() const { return m_written; }

private:
    void StartWriteBack();

    int m_dirFd = -1;
    int m_fd = -1;
    std::string m_tmpName;
    std::string m_name;
    uint64_t m_written = 0;
    uint64_t m_writeBackFrom = 0;
};

} // namespace platform

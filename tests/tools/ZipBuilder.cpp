/*
 * Builds a zip archive at the given path with libzip, replacing any file already there. Each entry
 * becomes a directory or a file read from its in-memory data, then may get Unix mode bits and
 * uncompressed storage. Any libzip failure discards the unfinished archive and throws
 * std::runtime_error with libzip's error text.
 */
#include "ZipBuilder.h"

#include <zip.h>

#include <stdexcept>
#include <sys/stat.h>

namespace tools_test {

void MakeZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries)
{
    int error = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (za == nullptr)
        throw std::runtime_error("zip_open failed");
    // Builds the message before zip_discard, because the error text is read from the handle that
    // discard frees.
    const auto fail = [&](const std::string& what) {
        const std::string text = what + ": " + zip_strerror(za);
        zip_discard(za);
        throw std::runtime_error(text);
    };
    for (const ZipEntry& e : entries) {
        zip_int64_t index = -1;
        if (e.kind == ZipEntry::Kind::Folder) {
            index = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_RAW);
        } else {
            // With freep 0, libzip neither copies nor frees the buffer, so the entries must stay
            // alive until zip_close writes the archive.
            zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
            if (src == nullptr)
                fail("zip_source_buffer");
            index = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_RAW);
            if (index < 0)
                zip_source_free(src);
        }
        if (index < 0)
            fail("adding " + e.name);
        const auto i = static_cast<zip_uint64_t>(index);
        uint32_t mode = e.unixMode;
        if (e.kind == ZipEntry::Kind::Symlink)
            mode = S_IFLNK | 0777;
        // Unix modes go in the high 16 bits of the external attributes. For example, 0100644 is
        // shifted left by 16. A symlink entry ignores unixMode and always gets S_IFLNK with 0777.
        if (mode != 0 && zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, mode << 16) != 0)
            fail("attributes of " + e.name);
        if (e.stored && zip_set_file_compression(za, i, ZIP_CM_STORE, 0) != 0)
            fail("compression of " + e.name);
    }
    if (zip_close(za) != 0)
        fail("zip_close");
}

} // namespace tools_test

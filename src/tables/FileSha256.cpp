/*
 * Computes SHA-256 digests of files with OpenSSL's EVP interface and compares digest texts.
 * FileSha256 and FileMatchesSha256 each open the file and hand the descriptor to FdSha256, which
 * streams it in 64 KiB pieces. FileMatchesSha256 also refuses anything but a regular file and a
 * well-formed expected text, then compares the two texts with SameSha256.
 */
#include "tables/FileSha256.h"

#include "platform/FileAccess.h"
#include "tables/TableValues.h"

#include <openssl/evp.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <memory>

namespace {

struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

bool FdSha256(const platform::UniqueFd& in, std::string& digest)
{
    std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        // A missing context or a failed SHA-256 setup is reported as ENOMEM; a read failure below
        // returns at once without setting errno here.
        errno = ENOMEM;
        return false;
    }
    // Firmware images run to tens of megabytes: read them in pieces.
    std::array<unsigned char, 64 * 1024> buffer{};
    for (;;) {
        const ssize_t n = platform::ReadSome(in.Get(), buffer.data(), buffer.size());
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(n)) != 1) {
            errno = EIO;
            return false;
        }
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> value{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), value.data(), &length) != 1) {
        errno = EIO;
        return false;
    }
    // digest is written only here, so every failure leaves it unchanged.
    digest = LowerHexText(value.data(), length);
    return true;
}

} // namespace

bool FileSha256(const std::filesystem::path& file, std::string& digest)
{
    const platform::UniqueFd in = platform::OpenForReading(file);
    return in.Get() >= 0 && FdSha256(in, digest);
}

bool FileMatchesSha256(const std::filesystem::path& file, std::string_view expected)
{
    const platform::UniqueFd in = platform::OpenRegularFile(file, platform::OpenFor::Reading);
    std::string actual;
    // The expected text is checked before hashing, so a malformed digest never costs a read of the
    // file.
    return in.Get() >= 0 && IsSha256Text(expected) && FdSha256(in, actual) && SameSha256(actual, expected);
}

bool SameSha256(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // The comparison ignores case, so "ABcd" and "abCD" match; the lengths must agree first.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

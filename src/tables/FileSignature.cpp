/*
 * Signs and verifies files with libsodium's multi-part Ed25519 signing over a message made of a
 * fixed tag, the name the file is published under and the file's bytes, so a signature moved to
 * another name fails. Keys and signatures travel as hex text: a key file holds one non-comment
 * line, and a signature file holds three lines with a header, a key id and the signature.
 * TrustedKeys starts from the built-in keys (Only replaces them with a single key), may add keys
 * from a folder, and tries each in turn on a file. The helpers at the end keep a file and its
 * signature file together when renaming or removing.
 */
#include "tables/FileSignature.h"

#include "framework/ApplicationLog.h"
#include "framework/TextFormat.h"
#include "platform/FileAccess.h"
#include "platform/RootTrust.h"
#include "tables/TableValues.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <stdexcept>

namespace signing {

namespace {

// Every signature file must begin with this line; ParseSignatureFile rejects any other.
constexpr std::string_view kSignatureHeader = "qv-fwupdater-signature 1";
// What the signature covers before the file's bytes: this tag, the name, a
// line break. The tag keeps these signatures from meaning anything elsewhere.
constexpr std::string_view kSignedTag = "qv-fwupdater signed file 1\n";

// The maker's release key. Its secret half never leaves the maker's
// signing machine; a mirror or a test server adds its own key through the
// keys folder instead.
constexpr PublicKey kBuiltInKeys[] = {
    {0xfc, 0x69, 0xd5, 0x23, 0x6b, 0x39, 0xc5, 0xf5, 0x54, 0xca, 0x1d, 0xef, 0xe7, 0xb0, 0x0d, 0x2a,
     0xb5, 0x65, 0x6d, 0x3c, 0x6d, 0x8e, 0xc7, 0xc0, 0x85, 0x2e, 0xbc, 0x03, 0x96, 0x6d, 0x41, 0x6b},
};

void InitSodium()
{
    // call_once runs sodium_init once across threads; if it throws, the flag stays unset and a
    // later call tries again.
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0)
            throw std::runtime_error("libsodium cannot be initialised");
    });
}

template <size_t N> std::optional<std::array<unsigned char, N>> ParseHex(std::string_view text)
{
    // Each byte takes two hex digits in order: with N = 2, "0aFF" gives 0x0a, 0xff. A wrong length
    // or any non-hex digit gives nothing.
    if (text.size() != N * 2)
        return std::nullopt;
    std::array<unsigned char, N> bytes{};
    for (size_t i = 0; i < N; ++i) {
        const int high = HexDigitValue(text[2 * i]);
        const int low = HexDigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return bytes;
}

// The one line of a key file that is not a comment or blank, trimmed.
std::string_view KeyLine(std::string_view text)
{
    std::string_view found;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (line.empty() || line.front() == '#')
            continue;
        // Returning an empty view makes the parsers' length check fail, so such a file yields no
        // key.
        if (!found.empty())
            return {}; // two keys in one file: not a key file we wrote
        found = line;
    }
    return found;
}

// Feeds the signed message of an open file to the state; false with errno
// set on a read error.
bool FeedSignedMessage(crypto_sign_state& state, int fd, std::string_view signedName)
{
    // The message is the tag, the name, a line break, then the file. Signing
    // "Win/WinPidTable_e.xml" covers those 21 characters too, so the same bytes under another name
    // do not verify.
    crypto_sign_init(&state);
    crypto_sign_update(&state, reinterpret_cast<const unsigned char*>(kSignedTag.data()), kSignedTag.size());
    crypto_sign_update(&state, reinterpret_cast<const unsigned char*>(signedName.data()), signedName.size());
    crypto_sign_update(&state, reinterpret_cast<const unsigned char*>("\n"), 1);
    std::array<unsigned char, 64 * 1024> buffer{};
    uint64_t offset = 0;
    for (;;) {
        // Positional reads from offset 0 leave the descriptor's own offset alone, so the same fd
        // can be fed again for each key.
        const ssize_t n = platform::ReadSomeAt(fd, buffer.data(), buffer.size(), offset);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        crypto_sign_update(&state, buffer.data(), static_cast<unsigned long long>(n));
        offset += static_cast<uint64_t>(n);
    }
}

bool SafeForRoot(const platform::FileFacts& facts)
{
    // The owner must be uid 0, and nobody else may write.
    return facts.owner == 0 && !facts.WritableByOthers();
}

void LogLeftOut(const std::filesystem::path& path, const char* reason)
{
    WriteLogIfOpen(FormatText("*** SW_WARNING *** TrustedKeys - %s is not used: %s", path.c_str(), reason));
}

} // namespace

std::string KeyId(const PublicKey& key)
{
    // The first 8 bytes as 16 hex digits, which is the length ParseSignatureFile demands on its
    // key line.
    return LowerHexText(key.data(), 8);
}

std::string PublicKeyText(const PublicKey& key)
{
    return LowerHexText(key.data(), key.size());
}

std::string SecretKeyText(const SecretKey& key)
{
    return LowerHexText(key.data(), key.size());
}

std::optional<PublicKey> ParsePublicKey(std::string_view text)
{
    return ParseHex<32>(KeyLine(text));
}

std::optional<SecretKey> ParseSecretKey(std::string_view text)
{
    return ParseHex<64>(KeyLine(text));
}

std::string SignatureFileText(const PublicKey& signer, const Signature& signature)
{
    return std::string(kSignatureHeader) + "\nkey " + KeyId(signer) + "\nsignature " +
           LowerHexText(signature.data(), signature.size()) + "\n";
}

std::optional<Signature> ParseSignatureFile(std::string_view text)
{
    // Exactly the three lines the signing tool writes (the last line break
    // may be missing, or be CR LF after a trip through another system).
    std::vector<std::string_view> lines;
    // At most four lines are collected, enough to tell a three-line file from a longer one without
    // reading the rest.
    while (!text.empty() && lines.size() <= 3) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
    }
    // Text left over means the file has more than three lines.
    if (lines.size() != 3 || !text.empty() || lines[0] != kSignatureHeader)
        return std::nullopt;
    // The key id is only checked for length; it does not choose the key, and VerifyFd tries every
    // trusted one.
    if (lines[1].substr(0, 4) != "key " || lines[1].size() != 4 + 16)
        return std::nullopt;
    if (lines[2].substr(0, 10) != "signature ")
        return std::nullopt;
    return ParseHex<64>(lines[2].substr(10));
}

void NewKeyPair(PublicKey& publicKey, SecretKey& secretKey)
{
    InitSodium();
    crypto_sign_keypair(publicKey.data(), secretKey.data());
}

void KeyPairFromSeed(const std::array<unsigned char, 32>& seed, PublicKey& publicKey, SecretKey& secretKey)
{
    InitSodium();
    crypto_sign_seed_keypair(publicKey.data(), secretKey.data(), seed.data());
}

PublicKey PublicKeyOf(const SecretKey& secretKey)
{
    PublicKey key{};
    // An Ed25519 secret key in libsodium's form carries its public half, which this copies out.
    crypto_sign_ed25519_sk_to_pk(key.data(), secretKey.data());
    return key;
}

bool SignFd(int fd, std::string_view signedName, const SecretKey& key, Signature& signature)
{
    InitSodium();
    crypto_sign_state state;
    if (!FeedSignedMessage(state, fd, signedName))
        return false;
    // The signature covers everything FeedSignedMessage fed; an earlier read error returns false
    // with no signature written.
    crypto_sign_final_create(&state, signature.data(), nullptr, key.data());
    return true;
}

bool SignFile(const std::filesystem::path& file, std::string_view signedName, const SecretKey& key,
              Signature& signature)
{
    const platform::UniqueFd fd = platform::OpenForReading(file);
    return fd.Get() >= 0 && SignFd(fd.Get(), signedName, key, signature);
}

TrustedKeys::TrustedKeys() : m_keys(std::begin(kBuiltInKeys), std::end(kBuiltInKeys)) {}

TrustedKeys TrustedKeys::Only(const PublicKey& key)
{
    TrustedKeys keys;
    // Only this one key is trusted; the built-in ones are dropped.
    keys.m_keys.assign(1, key);
    return keys;
}

TrustedKeys TrustedKeys::WithFolder(const std::filesystem::path& folder, bool requireRootOwned)
{
    TrustedKeys keys;
    const auto folderFacts = folder.empty() ? std::nullopt : platform::FactsOf(folder, platform::Links::DoNotFollow);
    // An empty or missing folder leaves just the built-in keys; keys found are added to them,
    // never put in their place.
    if (!folderFacts)
        return keys;
    if (folderFacts->type != platform::EntryType::Directory) {
        LogLeftOut(folder, "not a folder");
        return keys;
    }
    if (requireRootOwned && !platform::IsRootOnlyPath(std::filesystem::absolute(folder))) {
        LogLeftOut(folder,
                   "the folder must be owned by root and writable by nobody else, as must the folders above it");
        return keys;
    }
    std::error_code error;
    std::vector<std::filesystem::path> files;
    // With the error_code form, a folder that cannot be listed yields no entries.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().extension() == ".pub")
            files.push_back(entry.path());
    // Sorted names make the order in which keys are tried, and the log lines, the same on every
    // run.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        const auto facts = platform::FactsOf(file, platform::Links::DoNotFollow);
        if (!facts || facts->type != platform::EntryType::File) {
            LogLeftOut(file, "not a regular file");
            continue;
        }
        if (requireRootOwned && !SafeForRoot(*facts)) {
            LogLeftOut(file, "a key file must be owned by root and writable by nobody else");
            continue;
        }
        // Key files are read with a cap of 4096 bytes.
        const std::optional<std::string> text = platform::ReadSmallFile(file, 4096);
        const std::optional<PublicKey> key = text ? ParsePublicKey(*text) : std::nullopt;
        if (!key) {
            LogLeftOut(file, "it holds no public key");
            continue;
        }
        keys.Add(*key);
    }
    return keys;
}

bool TrustedKeys::VerifyFd(int fd, std::string_view signedName, std::string_view signatureText, std::string& why) const
{
    const std::optional<Signature> signature = ParseSignatureFile(signatureText);
    if (!signature) {
        why = "the signature file is not one";
        return false;
    }
    InitSodium();
    for (const PublicKey& key : m_keys) {
        crypto_sign_state state;
        // Each key gets a fresh state and a fresh pass over the whole file, so n trusted keys can
        // mean n reads.
        if (!FeedSignedMessage(state, fd, signedName)) {
            why = FormatText("the file cannot be read (errno %d)", errno);
            return false;
        }
        // libsodium returns 0 when the signature matches this key; the first match wins.
        if (crypto_sign_final_verify(&state, signature->data(), key.data()) == 0)
            return true;
    }
    why = "no trusted key signed it under this name";
    return false;
}

bool TrustedKeys::VerifyFile(const std::filesystem::path& file, std::string_view signedName, std::string& why) const
{
    // The file is opened before its signature is read, so the bytes verified are the ones behind
    // this descriptor.
    const platform::UniqueFd fd = platform::OpenRegularFile(file, platform::OpenFor::Reading);
    if (fd.Get() < 0) {
        why = "the file is missing or not a regular file";
        return false;
    }
    const std::optional<std::string> signature =
        platform::ReadSmallFile(SignatureFileOf(file), kMostSignatureFileBytes);
    if (!signature) {
        // A file without a signature passes only when m_acceptUnsigned is set, and then only with
        // a loud log line.
        if (m_acceptUnsigned) {
            WriteLogIfOpen(FormatText("*** SW_WARNING *** !!! UNSIGNED FILE %s ACCEPTED: the development setting "
                                      "AcceptUnsignedFiles is on; never use it on a real installation !!!",
                                      file.c_str()));
            return true;
        }
        why = "it has no signature";
        return false;
    }
    return VerifyFd(fd.Get(), signedName, *signature, why);
}

std::filesystem::path SignatureFileOf(const std::filesystem::path& file)
{
    std::filesystem::path signature = file;
    // The suffix is appended to the full name: "a.xml" gets kSignatureSuffix added after it, and
    // its extension is not replaced.
    signature += kSignatureSuffix;
    return signature;
}

bool RenameWithSignature(const std::filesystem::path& from, const std::filesystem::path& to)
{
    const std::filesystem::path fromSignature = SignatureFileOf(from);
    const std::filesystem::path toSignature = SignatureFileOf(to);
    // The signature moves first. If the source has none (ENOENT), any signature already at the
    // target is removed, so the moved file never pairs with a stale one; the file itself is
    // renamed last.
    if (std::rename(fromSignature.c_str(), toSignature.c_str()) != 0 &&
        (errno != ENOENT || !platform::RemoveFileIfPresent(toSignature)))
        return false;
    return std::rename(from.c_str(), to.c_str()) == 0;
}

void RemoveWithSignature(const std::filesystem::path& file)
{
    // errno is saved and restored so callers can still report the error that led to the removal.
    const int saved = errno;
    (void)platform::RemoveFileIfPresent(file);
    (void)platform::RemoveFileIfPresent(SignatureFileOf(file));
    errno = saved;
}

} // namespace signing

// Detached Ed25519 signatures of the files the program downloads. Nothing
// the server sends is parsed, unpacked, loaded or sent to a drive unless a
// key the program trusts signed it: the maker's keys built into the
// program, and the public keys in a keys folder of the installation (a
// mirror's or a test server's), which must be root's when the program runs
// as root.
//
// A signature covers the file's bytes and the name the file has below the
// server's base URL ("DeviceTable_e.xml", "Bin/Ref/a.img"), so a valid
// signature of one file never passes for another. It lives beside the file
// with ".sig" appended, as three text lines:
//
//   qv-fwupdater-signature 1
//   key <16 hex digits: the start of the signing public key>
//   signature <128 hex digits>
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace signing {

using PublicKey = std::array<unsigned char, 32>;
using SecretKey = std::array<unsigned char, 64>;
using Signature = std::array<unsigned char, 64>;

// Appended to a file's name for its signature, on the server and on disk.
inline constexpr const char* kSignatureSuffix = ".sig";
// A signature file is three short lines; anything longer is not one.
inline constexpr uint64_t kMostSignatureFileBytes = 1024;

// Text forms, as the key and signature files hold them.
[[nodiscard]] std::string KeyId(const PublicKey& key);
[[nodiscard]] std::string PublicKeyText(const PublicKey& key);
[[nodiscard]] std::string SecretKeyText(const SecretKey& key);
[[nodiscard]] std::optional<PublicKey> ParsePublicKey(std::string_view text);
[[nodiscard]] std::optional<SecretKey> ParseSecretKey(std::string_view text);
[[nodiscard]] std::string SignatureFileText(const PublicKey& signer, const Signature& signature);
// The signature of a signature file's text; none when the text is not one.
[[nodiscard]] std::optional<Signature> ParseSignatureFile(std::string_view text);

// A new key pair (for the signing tool and the tests).
void NewKeyPair(PublicKey& publicKey, SecretKey& secretKey);
[[nodiscard]] PublicKey PublicKeyOf(const SecretKey& secretKey);
// The key pair a 32-byte seed gives, always the same one.
void KeyPairFromSeed(const std::array<unsigned char, 32>& seed, PublicKey& publicKey, SecretKey& secretKey);

// Signs the open file's bytes (from its start) under signedName. False
// with errno set when the file cannot be read.
[[nodiscard]] bool SignFd(int fd, std::string_view signedName, const SecretKey& key, Signature& signature);
[[nodiscard]] bool SignFile(const std::filesystem::path& file, std::string_view signedName, const SecretKey& key,
                            Signature& signature);

// The keys a run trusts.
class TrustedKeys {
public:
    // Only the keys built into the program.
    TrustedKeys();

    // The built-in keys and every "*.pub" file in folder (a missing folder
    // adds none). When requireRootOwned is set, the folder and each key
    // file must be owned by root, not writable by group or others and not
    // symbolic links; anything else is left out with a log line naming it.
    static TrustedKeys WithFolder(const std::filesystem::path& folder, bool requireRootOwned);

    // Only this key (the signing tool's check, the tests).
    static TrustedKeys Only(const PublicKey& key);

    void Add(const PublicKey& key) { m_keys.push_back(key); }
    // Unsigned files pass, with a loud log line each time (a development
    // setting that only debug builds honour).
    void AcceptUnsigned(bool accept) { m_acceptUnsigned = accept; }
    bool AcceptsUnsigned() const { return m_acceptUnsigned; }
    size_t Count() const { return m_keys.size(); }

    // True when signatureText is a signature of the open file's bytes under
    // signedName by one of the keys. Otherwise false with `why` set to a
    // short reason for the log.
    [[nodiscard]] bool VerifyFd(int fd, std::string_view signedName, std::string_view signatureText,
                                std::string& why) const;

    // The same for a file and the signature file beside it (file + ".sig").
    // Neither may be a symbolic link, and file must be a regular file.
    [[nodiscard]] bool VerifyFile(const std::filesystem::path& file, std::string_view signedName,
                                  std::string& why) const;

private:
    std::vector<PublicKey> m_keys;
    bool m_acceptUnsigned = false;
};

// The signature file that belongs to file.
[[nodiscard]] std::filesystem::path SignatureFileOf(const std::filesystem::path& file);

// Renames file and its signature together (the signature first); false
// with errno set.
[[nodiscard]] bool RenameWithSignature(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes file and its signature; a missing one is no failure.
void RemoveWithSignature(const std::filesystem::path& file);

} // namespace signing

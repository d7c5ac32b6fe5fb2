/*
 * Holds one key pair derived from a fixed seed and built on first use. It uses that pair to sign
 * byte strings or files, write signature files, publish the public key into a trusted-keys folder
 * and hash bytes. Byte strings are put into anonymous memory files, so the file-based signing and
 * hashing routines can take them.
 */
#include "support/TestSigning.h"

#include "platform/UniqueFd.h"
#include "tables/FileSha256.h"

#include <fstream>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

namespace testing_support {

namespace {

struct KeyPair {
    signing::PublicKey publicKey{};
    signing::SecretKey secretKey{};
    // Every test process has the same key, so signatures that tests put
    // beside shared build files agree whichever process wrote them.
    KeyPair()
    {
        std::array<unsigned char, 32> seed{};
        seed.fill(0x5A);
        signing::KeyPairFromSeed(seed, publicKey, secretKey);
    }
};

const KeyPair& Pair()
{
    // A function-local static is built once, on the first call, and the language guards its
    // initialisation against concurrent first calls.
    static const KeyPair pair;
    return pair;
}

// Written beside and renamed into place: a reader never sees half of it.
void Write(const std::filesystem::path& file, const std::string& text)
{
    std::filesystem::path part = file;
    // The process id in the temporary name keeps two processes that write the same file from
    // sharing one temporary; rename then replaces the target in one step.
    part += ".part" + std::to_string(::getpid());
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush())
            throw std::runtime_error("cannot write " + file.string());
    }
    std::filesystem::rename(part, file);
}

} // namespace

const signing::SecretKey& TestSecretKey()
{
    return Pair().secretKey;
}

const signing::PublicKey& TestPublicKey()
{
    return Pair().publicKey;
}

std::string SignatureText(const std::string& bytes, const std::string& signedName, const signing::SecretKey& key)
{
    // The memory file lets SignFd sign bytes that exist on no disk; a short write throws instead
    // of signing only part of them.
    const platform::UniqueFd fd(::memfd_create("signed", MFD_CLOEXEC));
    if (fd.Get() < 0 || ::write(fd.Get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("cannot hold the bytes to sign");
    signing::Signature signature{};
    if (!signing::SignFd(fd.Get(), signedName, key, signature))
        throw std::runtime_error("cannot sign");
    return signing::SignatureFileText(signing::PublicKeyOf(key), signature);
}

void SignBeside(const std::filesystem::path& file, const std::string& signedName, const signing::SecretKey& key)
{
    signing::Signature signature{};
    if (!signing::SignFile(file, signedName, key, signature))
        throw std::runtime_error("cannot sign " + file.string());
    Write(signing::SignatureFileOf(file), signing::SignatureFileText(signing::PublicKeyOf(key), signature));
}

void TrustTestKey(const std::filesystem::path& keysFolder)
{
    std::filesystem::create_directories(keysFolder);
    Write(keysFolder / "test.pub", signing::PublicKeyText(TestPublicKey()) + "\n");
}

std::string Sha256Of(const std::string& bytes)
{
    const platform::UniqueFd fd(::memfd_create("hashed", MFD_CLOEXEC));
    if (fd.Get() < 0 || ::write(fd.Get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("cannot hold the bytes to hash");
    std::string digest;
    // FileSha256 takes a path, so the memory file is reached through /proc/self/fd while fd still
    // holds it open.
    if (!FileSha256("/proc/self/fd/" + std::to_string(fd.Get()), digest))
        throw std::runtime_error("cannot hash");
    return digest;
}

signing::TrustedKeys TestKeys()
{
    return signing::TrustedKeys::Only(TestPublicKey());
}

} // namespace testing_support

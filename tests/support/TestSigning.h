// One signing key pair for the whole test process, standing in for a
// server's key: tests sign what their servers serve with it and make the
// installations under test trust it.
#pragma once

#include "tables/FileSignature.h"

#include <filesystem>
#include <string>

namespace testing_support {

const signing::SecretKey& TestSecretKey();
const signing::PublicKey& TestPublicKey();

// The text of the signature file for bytes served under signedName.
std::string SignatureText(const std::string& bytes, const std::string& signedName,
                          const signing::SecretKey& key = TestSecretKey());
// Writes file + ".sig" for file's current bytes.
void SignBeside(const std::filesystem::path& file, const std::string& signedName,
                const signing::SecretKey& key = TestSecretKey());
// Puts the test key into keysFolder (created when missing).
void TrustTestKey(const std::filesystem::path& keysFolder);
// SHA-256 of bytes, as the device table gives digests.
std::string Sha256Of(const std::string& bytes);
// Only the test key.
signing::TrustedKeys TestKeys();

} // namespace testing_support

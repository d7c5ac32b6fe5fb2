// qv-sign as a server's owner uses it: a key pair, a signed tree, and the
// check the updater makes, run as real processes.
#include "RunProcess.h"

#include "support/TempDir.h"
#include "tables/FileSignature.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
using tools_test::RunProcess;
namespace fs = std::filesystem;

namespace {

TEST(SignTool, SignedTreePassesTheUpdatersCheckAndAnyChangeFails)
{
    TempDir dir;
    const fs::path key = dir / "server.key";
    const fs::path pub = dir / "server.pub";
    // keygen takes the secret key path, then the public key path.
    ASSERT_EQ(RunProcess({QV_SIGN, "keygen", key.string(), pub.string()}).exitCode, 0);
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    // Only the permission bits are compared: the owner may read and write, and nobody else has
    // access.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the secret key is for its owner only";

    const fs::path tree = dir / "fwupdater";
    WriteFile(tree / "DeviceTable_e.xml", "a device table");
    WriteFile(tree / "Bin" / "Ref" / "a.img", "an image");
    ASSERT_EQ(RunProcess({QV_SIGN, "sign", key.string(), tree.string()}).exitCode, 0);

    // The updater's own check, with the tool's public key as the one trusted.
    const auto publicKey = signing::ParsePublicKey(ReadFile(pub));
    ASSERT_TRUE(publicKey.has_value());
    const signing::TrustedKeys keys = signing::TrustedKeys::Only(*publicKey);
    std::string why;
    // VerifyFile takes the file on disk and its name relative to the tree. Below, the right
    // content under another name fails, so each signature is tied to that name.
    EXPECT_TRUE(keys.VerifyFile(tree / "DeviceTable_e.xml", "DeviceTable_e.xml", why)) << why;
    EXPECT_TRUE(keys.VerifyFile(tree / "Bin" / "Ref" / "a.img", "Bin/Ref/a.img", why)) << why;
    EXPECT_FALSE(keys.VerifyFile(tree / "Bin" / "Ref" / "a.img", "DeviceTable_e.xml", why));
    // The tool's own verify accepts several relative names at once and exits 0 when all pass.
    EXPECT_EQ(
        RunProcess({QV_SIGN, "verify", pub.string(), tree.string(), "DeviceTable_e.xml", "Bin/Ref/a.img"}).exitCode, 0);

    WriteFile(tree / "Bin" / "Ref" / "a.img", "an image, changed");
    // After a change, verify exits 1, and the updater's check fails the same file.
    EXPECT_EQ(RunProcess({QV_SIGN, "verify", pub.string(), tree.string(), "Bin/Ref/a.img"}).exitCode, 1);
    EXPECT_FALSE(keys.VerifyFile(tree / "Bin" / "Ref" / "a.img", "Bin/Ref/a.img", why));

    // Missing arguments exit with 2. A public key given where the secret key belongs exits with 1.
    EXPECT_EQ(RunProcess({QV_SIGN, "sign"}).exitCode, 2);
    EXPECT_EQ(RunProcess({QV_SIGN, "sign", pub.string(), tree.string()}).exitCode, 1) << "a public key cannot sign";
}

} // namespace

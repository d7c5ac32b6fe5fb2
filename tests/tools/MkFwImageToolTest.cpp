/*
 * Runs the firmware image builder as a child process and checks its output by parsing it back with
 * the reference image parser. The first test builds an image from a 5000-byte payload. It checks
 * the header fields, that the size is header plus payload, and that the payload is copied
 * unchanged after the header. The second test feeds broken command lines and requires a nonzero
 * exit, a message on stderr and no output file.
 */
#include "RefImage.h"
#include "RunProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
using tools_test::RunProcess;

namespace {

// Copies each char to one byte, so file text read as a string can be compared with byte vectors.
std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

} // namespace

TEST(MkFwImageTool, BuildsAnImageTheModuleAccepts)
{
    TempDir dir;
    WriteFile(dir / "fw.bin", std::string(5000, '\x5A'));
    // The ids are two hex numbers joined by a colon: "F1A0:2001" must parse as vendor 0xF1A0 and
    // product 0x2001.
    const auto run = RunProcess({QV_MKFWIMAGE, "--version", "1020", "--ids", "F1A0:2001", "--vendor", "QV", "--product",
                                 "Travelkin", "--payload", (dir / "fw.bin").string(), (dir / "out.img").string()});
    // On failure the tool's stderr is printed with the assertion.
    ASSERT_EQ(run.exitCode, 0) << run.errorOutput;

    const std::vector<uint8_t> image = Bytes(ReadFile(dir / "out.img"));
    std::string reason;
    const std::optional<qvref::ImageInfo> info = qvref::ParseImage(image, reason);
    ASSERT_TRUE(info.has_value()) << reason;
    EXPECT_EQ(info->firmwareVersion, 1020u);
    EXPECT_EQ(info->vendorId, 0xF1A0);
    EXPECT_EQ(info->productId, 0x2001);
    EXPECT_EQ(info->vendor, "QV");
    EXPECT_EQ(info->product, "Travelkin");
    // Nothing sits between header and payload: kImageHeaderSize + 5000 bytes in all.
    EXPECT_EQ(image.size(), qvref::kImageHeaderSize + 5000);
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + qvref::kImageHeaderSize, image.end()),
              Bytes(std::string(5000, '\x5A')));
    // The checksum is the common CRC-32, so other tools can check an image.
    EXPECT_EQ(qvref::Crc32(Bytes("123456789")), 0xCBF43926u);
}

TEST(MkFwImageTool, BadCallsExitNonZeroWithAMessage)
{
    TempDir dir;
    const std::string out = (dir / "out.img").string();
    // In order, the calls have no arguments, no --payload or --size, a version of 10000, ids
    // without a colon, and a payload file that does not exist.
    const std::vector<std::vector<std::string>> calls = {
        {QV_MKFWIMAGE},
        {QV_MKFWIMAGE, "--version", "1020", "--ids", "F1A0:2001", "--vendor", "QV", "--product", "T", out},
        {QV_MKFWIMAGE, "--version", "10000", "--ids", "F1A0:2001", "--vendor", "QV", "--product", "T", "--size", "9",
         out},
        {QV_MKFWIMAGE, "--version", "1020", "--ids", "F1A02001", "--vendor", "QV", "--product", "T", "--size", "9",
         out},
        {QV_MKFWIMAGE, "--version", "1020", "--ids", "F1A0:2001", "--vendor", "QV", "--product", "T", "--payload",
         (dir / "missing").string(), out},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.size());
        const auto run = RunProcess(call);
        EXPECT_NE(run.exitCode, 0);
        EXPECT_FALSE(run.errorOutput.empty());
    }
    // No failing call may leave an output image behind, not even a partial one.
    EXPECT_FALSE(std::filesystem::exists(out));
}

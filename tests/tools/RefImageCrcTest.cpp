// The CRC-32 the reference module sends with an image: the common CRC
// ("123456789" gives CBF43926), and the whole file's CRC put together from
// its two parts without reading the firmware twice.
#include "RefImage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(RefImageCrc, CombinedCrcEqualsTheCrcOfTheJoinedBytes)
{
    EXPECT_EQ(qvref::Crc32(Bytes("123456789")), 0xCBF43926u);

    const std::vector<uint8_t> bytes = qvref::SamplePayload(70001, 7);
    for (const size_t split :
         {size_t{0}, size_t{1}, size_t{7}, size_t{64}, size_t{4096}, size_t{65537}, bytes.size()}) {
        SCOPED_TRACE(split);
        const std::span<const uint8_t> all(bytes);
        const uint32_t first = qvref::Crc32(all.first(split));
        const uint32_t second = qvref::Crc32(all.subspan(split));
        EXPECT_EQ(qvref::Crc32Combine(first, second, bytes.size() - split), qvref::Crc32(all));
    }
}

TEST(RefImageCrc, ParsedImageCarriesTheCrcOfTheWholeFile)
{
    for (const size_t size : {size_t{1}, size_t{1000}, size_t{1} << 20}) {
        SCOPED_TRACE(size);
        const qvref::ImageInfo info = qvref::SampleDriveImageInfo(1020);
        const std::vector<uint8_t> image = qvref::BuildImage(info, qvref::SamplePayload(size));
        std::string reason;
        const auto parsed = qvref::ParseImage(image, reason);
        ASSERT_TRUE(parsed.has_value()) << reason;
        EXPECT_EQ(parsed->imageCrc, qvref::Crc32(image));
    }
}

} // namespace

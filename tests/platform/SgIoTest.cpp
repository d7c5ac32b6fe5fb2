/*
 * Tests the pieces between a ScsiRequest and the SG_IO ioctl. DecodeSgIoResult turns an ioctl
 * return value, an errno and a filled sg_io_hdr_t into a ScsiResult category, sense fields and
 * byte count. ParseSense reads fixed and descriptor sense within whatever length it is given.
 * BuildSgIoHeader points a header at the request's buffers, and ValidateScsiRequest refuses
 * malformed requests with EINVAL. LinuxScsiTransport is tried on a missing path and on /dev/null.
 */
#include "platform/linux/SgIo.h"
#include "platform/linux/LinuxScsiTransport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

using namespace platform;

namespace {

// Fixed-format sense: response code, key, additional length 10, ASC, ASCQ.
std::vector<uint8_t> FixedSense(uint8_t response, uint8_t key, uint8_t asc, uint8_t ascq)
{
    // Eighteen bytes are the eight before the additional length plus the ten it announces, so ASC
    // at 12 and ASCQ at 13 fall inside it.
    std::vector<uint8_t> s(18, 0);
    s[0] = response;
    s[2] = key;
    s[7] = 10;
    s[12] = asc;
    s[13] = ascq;
    return s;
}

// In each row, the eight fields after the name fill the header and the ioctl outcome; the rest are
// what the decoder must produce.
struct DecodeCase {
    const char* name;
    int ioctlResult;
    int error;
    uint8_t status;
    uint16_t host;
    uint16_t driver;
    std::vector<uint8_t> sense;
    unsigned senseWritten; // sb_len_wr as the kernel reports it
    // With dxfer_len fixed at 56, a GOOD reply with resid 20 reports 36 bytes; values below 0 or
    // above 56 are clamped, giving 56 and 0.
    int resid;
    ScsiCategory category;
    uint8_t key, asc, ascq;
    bool gone, timedOut;
    uint32_t transferred;
};

} // namespace

TEST(SgIoDecode, StatusAndSenseTable)
{
    const std::vector<uint8_t> notReady = FixedSense(0x70, 0x02, 0x04, 0x01);
    // Descriptor format keeps the key, ASC and ASCQ in bytes 1 to 3 instead of the fixed layout's
    // 2, 12 and 13.
    const std::vector<uint8_t> descriptor{0x72, 0x05, 0x24, 0x00, 0, 0, 0, 0};
    // Deferred fixed sense still decodes as Sense, and with resid 0 all 56 bytes count as
    // transferred.
    const std::vector<uint8_t> deferred = FixedSense(0x71, 0x06, 0x29, 0x00);
    // Additional length 4: the bytes at 12 and 13 are left-overs, not codes.
    std::vector<uint8_t> truncated = FixedSense(0xF0, 0x03, 0x11, 0x22);
    // Its response byte also has the top bit set, yet the row expects key 3, so the key is still
    // read.
    truncated[7] = 4;
    // All-zero sense matches no format, so a check condition carrying it falls back to Status.
    const std::vector<uint8_t> garbage(18, 0);
    // Reported with a written length of 255; senseLength must stay within the buffer while the
    // fixed fields are still read.
    std::vector<uint8_t> oversized(64, 0);
    oversized[0] = 0x70;
    oversized[2] = 0x04;
    oversized[7] = 10;
    oversized[12] = 0x44;

    // The rows fix the precedence. A failed ioctl gives OsError, and a host or driver error gives
    // TransportError over status and sense. Only Good and Sense rows report transferred bytes. The
    // no-connect and bad-target host codes mark the device gone, while reset does not; host and
    // driver time-outs set timedOut.
    const DecodeCase cases[] = {
        {"good, short reply", 0, 0, 0x00, 0, 0, {}, 0, 20, ScsiCategory::Good, 0, 0, 0, false, false, 36},
        {"check condition, fixed sense", 0, 0, 0x02, 0, 0x08, notReady, 18, 56, ScsiCategory::Sense, 2, 4, 1, false,
         false, 0},
        {"descriptor sense", 0, 0, 0x02, 0, 0x08, descriptor, 8, 56, ScsiCategory::Sense, 5, 0x24, 0, false, false, 0},
        {"deferred fixed sense", 0, 0, 0x02, 0, 0x08, deferred, 18, 0, ScsiCategory::Sense, 6, 0x29, 0, false, false,
         56},
        {"sense shorter than its layout", 0, 0, 0x02, 0, 0x08, truncated, 18, 56, ScsiCategory::Sense, 3, 0, 0, false,
         false, 0},
        {"check condition without sense", 0, 0, 0x02, 0, 0, {}, 0, 56, ScsiCategory::Status, 0, 0, 0, false, false, 0},
        {"check condition, unknown sense format", 0, 0, 0x02, 0, 0x08, garbage, 18, 56, ScsiCategory::Status, 0, 0, 0,
         false, false, 0},
        {"busy", 0, 0, 0x08, 0, 0, {}, 0, 56, ScsiCategory::Status, 0, 0, 0, false, false, 0},
        {"host time-out", 0, 0, 0x00, 0x03, 0, {}, 0, 0, ScsiCategory::TransportError, 0, 0, 0, false, true, 0},
        {"host no connect", 0, 0, 0x00, 0x01, 0, {}, 0, 0, ScsiCategory::TransportError, 0, 0, 0, true, false, 0},
        {"host bad target", 0, 0, 0x00, 0x04, 0, {}, 0, 0, ScsiCategory::TransportError, 0, 0, 0, true, false, 0},
        {"host reset", 0, 0, 0x00, 0x08, 0, {}, 0, 0, ScsiCategory::TransportError, 0, 0, 0, false, false, 0},
        {"driver time-out", 0, 0, 0x00, 0, 0x06, {}, 0, 0, ScsiCategory::TransportError, 0, 0, 0, false, true, 0},
        {"transport error outranks sense", 0, 0, 0x02, 0x07, 0x08, notReady, 18, 0, ScsiCategory::TransportError, 2, 4,
         1, false, false, 0},
        {"ioctl fails, device gone",
         -1,
         ENODEV,
         0x00,
         0x01,
         0,
         {},
         0,
         0,
         ScsiCategory::OsError,
         0,
         0,
         0,
         true,
         false,
         0},
        {"ioctl fails, invalid argument",
         -1,
         EINVAL,
         0x00,
         0,
         0,
         {},
         0,
         0,
         ScsiCategory::OsError,
         0,
         0,
         0,
         false,
         false,
         0},
        {"negative residual", 0, 0, 0x00, 0, 0, {}, 0, -8, ScsiCategory::Good, 0, 0, 0, false, false, 56},
        {"residual beyond the request", 0, 0, 0x00, 0, 0, {}, 0, 4096, ScsiCategory::Good, 0, 0, 0, false, false, 0},
        {"sense length beyond the buffer", 0, 0, 0x02, 0, 0x08, oversized, 255, 0, ScsiCategory::Sense, 4, 0x44, 0,
         false, false, 56},
    };

    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Full-length buffer, so the decoder may read up to mx_sb_len whatever the row's own sense
        // length is.
        std::vector<uint8_t> sense(kScsiSenseBufferLength, 0);
        std::copy(c.sense.begin(), c.sense.end(), sense.begin());
        sg_io_hdr_t header;
        std::memset(&header, 0, sizeof header);
        header.mx_sb_len = kScsiSenseBufferLength;
        header.sbp = sense.data();
        header.dxfer_len = 56;
        header.status = c.status;
        header.host_status = c.host;
        header.driver_status = c.driver;
        // sb_len_wr is an unsigned char, so 255 is the largest length it can report.
        header.sb_len_wr = static_cast<unsigned char>(c.senseWritten);
        header.resid = c.resid;

        const ScsiResult r = DecodeSgIoResult(c.ioctlResult, c.error, header);
        EXPECT_EQ(ScsiCategoryName(r.category), std::string(ScsiCategoryName(c.category)));
        EXPECT_EQ(r.senseInfo.senseKey, c.key);
        EXPECT_EQ(r.senseInfo.asc, c.asc);
        EXPECT_EQ(r.senseInfo.ascq, c.ascq);
        EXPECT_EQ(r.deviceGone, c.gone);
        EXPECT_EQ(r.timedOut, c.timedOut);
        EXPECT_EQ(r.bytesTransferred, c.transferred);
        // Holds for every row, including the one that claims 255 written bytes.
        EXPECT_LE(r.senseLength, kScsiSenseBufferLength);
        if (c.ioctlResult < 0) {
            EXPECT_EQ(r.osError, c.error);
        }
    }
}

TEST(SgIoDecode, SenseFormatsAndTheirBounds)
{
    // Response code 0x73 is the deferred descriptor form, so both format and deferred are
    // expected.
    const std::vector<uint8_t> descriptor{0x73, 0x02, 0x04, 0x1B};
    SenseInfo info = ParseSense(descriptor);
    EXPECT_EQ(info.format, SenseFormat::Descriptor);
    EXPECT_TRUE(info.deferred);
    EXPECT_EQ(info.senseKey, 2);
    EXPECT_EQ(info.ascq, 0x1B);

    // Only two bytes of descriptor sense: a key, but no codes.
    info = ParseSense(std::span(descriptor).first(2));
    EXPECT_TRUE(info.Valid());
    EXPECT_FALSE(info.hasAdditionalCodes);

    // Fixed sense cut after the ASC: the key and ASC, no qualifier.
    std::vector<uint8_t> fixed = FixedSense(0x70, 0x02, 0x04, 0x01);
    // Thirteen bytes end right after the ASC at index 12, so the ASCQ reads as 0.
    info = ParseSense(std::span(fixed).first(13));
    EXPECT_TRUE(info.hasAdditionalCodes);
    EXPECT_EQ(info.asc, 0x04);
    EXPECT_EQ(info.ascq, 0x00);

    // Two bytes of fixed sense stop before the key at index 2, so nothing valid is found; an empty
    // span is not valid either.
    EXPECT_FALSE(ParseSense(std::span(fixed).first(2)).Valid());
    EXPECT_FALSE(ParseSense({}).Valid());
}

TEST(SgIoDecode, ErrnoZeroFromAFailedCallIsStillAnError)
{
    sg_io_hdr_t header;
    std::memset(&header, 0, sizeof header);
    // A failed call with errno 0 must still report a nonzero osError, so a caller never takes it
    // for success.
    const ScsiResult r = DecodeSgIoResult(-1, 0, header);
    EXPECT_EQ(r.category, ScsiCategory::OsError);
    EXPECT_NE(r.osError, 0);
}

TEST(SgIoHeader, CarriesTheRequest)
{
    // Six-byte CDB whose byte 4, 0x38, equals 56, the size of data.
    const uint8_t cdb[] = {0x12, 0x00, 0x00, 0x00, 0x38, 0x00};
    uint8_t data[56];
    uint8_t sense[kScsiSenseBufferLength];
    const struct {
        ScsiDirection direction;
        int sgDirection;
        std::span<uint8_t> data;
    } cases[] = {
        {ScsiDirection::FromDevice, SG_DXFER_FROM_DEV, data},
        {ScsiDirection::ToDevice, SG_DXFER_TO_DEV, data},
        {ScsiDirection::None, SG_DXFER_NONE, {}},
    };
    for (const auto& c : cases) {
        ScsiRequest request;
        request.direction = c.direction;
        request.cdb = cdb;
        request.data = c.data;
        request.timeoutMs = 20000;
        // The header points at the request's CDB, data and the given sense array, as the pointer
        // checks below show.
        const sg_io_hdr_t h = BuildSgIoHeader(request, sense);
        EXPECT_EQ(h.interface_id, 'S');
        EXPECT_EQ(h.dxfer_direction, c.sgDirection);
        EXPECT_EQ(h.cmd_len, 6);
        EXPECT_EQ(h.cmdp, cdb);
        EXPECT_EQ(h.mx_sb_len, 64);
        EXPECT_EQ(h.sbp, sense);
        EXPECT_EQ(h.dxfer_len, c.data.size());
        // A request without data gets a null data pointer, not the array's address.
        EXPECT_EQ(h.dxferp, c.data.empty() ? nullptr : static_cast<void*>(data));
        EXPECT_EQ(h.timeout, 20000u);
        EXPECT_EQ(h.iovec_count, 0);
    }
}

TEST(ScsiRequestValidation, RefusesWhatNoTransportShouldSend)
{
    const uint8_t cdb6[6] = {0x00};
    const uint8_t cdb17[17] = {0x00};
    uint8_t data[8];
    const struct {
        const char* name;
        ScsiDirection direction;
        std::span<const uint8_t> cdb;
        std::span<uint8_t> data;
        unsigned timeoutMs;
        int expected;
    } cases[] = {
        {"plain", ScsiDirection::None, cdb6, {}, 1000, 0},
        {"data in", ScsiDirection::FromDevice, cdb6, data, 1000, 0},
        {"no CDB", ScsiDirection::None, {}, {}, 1000, EINVAL},
        {"CDB too long", ScsiDirection::None, cdb17, {}, 1000, EINVAL},
        {"data without direction", ScsiDirection::None, cdb6, data, 1000, EINVAL},
        {"direction without data", ScsiDirection::ToDevice, cdb6, {}, 1000, EINVAL},
        {"no time-out", ScsiDirection::None, cdb6, {}, 0, EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Aggregate order is direction, CDB, data, time-out; an expected 0 means accepted,
        // anything else is the errno of the refusal.
        ScsiRequest request{c.direction, c.cdb, c.data, c.timeoutMs};
        EXPECT_EQ(ValidateScsiRequest(request), c.expected);
    }
}

TEST(LinuxScsiTransport, OpenAndSendFailuresKeepTheSystemError)
{
    LinuxScsiTransport transport;
    int error = 0;
    // A missing path fails at open and hands back that open's errno.
    EXPECT_EQ(transport.Open("/nonexistent/sg99", error), nullptr);
    EXPECT_EQ(error, ENOENT);

    // Not a SCSI device: the SG_IO ioctl itself is refused.
    std::unique_ptr<ScsiDisk> disk = transport.Open("/dev/null", error);
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(error, 0);
    const uint8_t testUnitReady[6] = {0};
    ScsiResult r = disk->Send({ScsiDirection::None, testUnitReady, {}, 1000});
    EXPECT_EQ(r.category, ScsiCategory::OsError);
    EXPECT_EQ(r.osError, ENOTTY);
    EXPECT_FALSE(r.deviceGone);

    // A request without a time-out never reaches the kernel.
    r = disk->Send({ScsiDirection::None, testUnitReady, {}, 0});
    // Validation refuses the zero time-out with EINVAL, so no ioctl is made.
    EXPECT_EQ(r.osError, EINVAL);
}

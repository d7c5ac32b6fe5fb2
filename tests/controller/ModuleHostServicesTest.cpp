// The host services table as a module sees it: which disk openDisk finds
// for which ids and serial, and what sendScsi refuses before any device
// sees it.
#include "controller/ModuleHostServices.h"
#include "platform/sim/SimScenario.h"
#include "support/Scenarios.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

// Drives a and b share vendor and product ids and differ only in their serials. Device c is a
// two-interface composite with its own product id. Each disk has its own unit serial, which is how
// the cases tell which drive openDisk picked.
const char* const kTwoDrivesOneComposite = "device a vid=F1A0 pid=2001 serial=USBA\n"
                                           "disk ad device=a serial=QV-KEYA\n"
                                           "device b vid=F1A0 pid=2001 serial=USBB\n"
                                           "disk bd device=b serial=QV-KEYB\n"
                                           "device c vid=F1A0 pid=2002 serial=USBC interfaces=2\n"
                                           "disk cd device=c serial=QV-KEYC\n";

// The unit serial number of an open disk, read through the table.
std::string UnitSerial(const QvHostApi& api, QvHostDisk* disk)
{
    // This is an INQUIRY with the EVPD bit set for the unit serial number page (0x80), with an
    // allocation length of 64 matching the buffer below.
    uint8_t cdb[6] = {0x12, 0x01, 0x80, 0, 64, 0};
    uint8_t page[64] = {};
    QvHostScsiCommand command{cdb, 6, QV_HOST_SCSI_FROM_DEVICE, page, sizeof page, 5000};
    QvHostScsiResult result{};
    // Any status other than GOOD yields "?", which matches no expected serial, so a failed read
    // fails the comparison rather than passing silently.
    if (api.sendScsi(disk, &command, &result) != QV_HOST_SCSI_GOOD)
        return "?";
    // In the page, byte 3 holds the serial's length and the text starts at byte 4. For example,
    // "QV-KEYA" gives page[3] = 7 and seven characters from page + 4.
    return std::string(reinterpret_cast<const char*>(page + 4), page[3]);
}

} // namespace

TEST(ModuleHostServices, OpenDiskFindsTheOneDriveByIdsAndEitherSerial)
{
    std::unique_ptr<platform::SimBackend> backend = testing_support::ParseScenario(kTwoDrivesOneComposite);
    ASSERT_NE(backend, nullptr);
    const QvHostApi& api = *QvGetHostApi();
    EXPECT_EQ(api.version, QV_HOST_API_VERSION);
    EXPECT_EQ(api.structSize, sizeof(QvHostApi));

    int32_t err = 0;
    // No backend is installed yet, so openDisk must refuse and report ENODEV.
    EXPECT_EQ(api.openDisk(0xF1A0, 0x2001, "USBA", &err), nullptr);
    EXPECT_EQ(err, ENODEV) << "no backend installed yet";

    ModuleHostServices::SetBackend(backend.get());
    struct Case {
        uint16_t pid;
        const char* serial;
        int32_t error;
        const char* unitSerial;
    };
    const Case cases[] = {
        {0x2001, "USBA", 0, "QV-KEYA"},  // the USB serial
        {0x2001, "KEYB", 0, "QV-KEYB"},  // the serial key DllUpdate carries
        {0x2002, "KEYC", 0, "QV-KEYC"},  // behind an interface of a composite device
        {0x2001, nullptr, ENOTUNIQ, ""}, // any serial, but two drives have these ids
        {0x2001, "KEYC", ENOENT, ""},    // that serial with other ids
        {0x2003, "", ENOENT, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial != nullptr ? c.serial : "(null)");
        // Presetting -1 makes the success cases prove that openDisk wrote 0 rather than leaving
        // err untouched.
        err = -1;
        QvHostDisk* const disk = api.openDisk(0xF1A0, c.pid, c.serial, &err);
        EXPECT_EQ(err, c.error);
        // A disagreement between the handle and the error stops the loop at once. Later cases
        // therefore never run beside an unexpected open handle.
        ASSERT_EQ(disk != nullptr, c.error == 0);
        if (disk != nullptr) {
            EXPECT_EQ(UnitSerial(api, disk), c.unitSerial);
            api.closeDisk(disk);
        }
    }
    // Every disk opened above was closed, so drive ad holds no handles.
    EXPECT_EQ(backend->Tree().Drive("ad")->OpenHandles(), 0);
    ModuleHostServices::ClearBackend(backend.get());
}

TEST(ModuleHostServices, SendScsiRefusesMalformedCommandsBeforeTheDrive)
{
    std::unique_ptr<platform::SimBackend> backend = testing_support::ParseScenario(kTwoDrivesOneComposite);
    ASSERT_NE(backend, nullptr);
    ModuleHostServices::SetBackend(backend.get());
    const QvHostApi& api = *QvGetHostApi();
    int32_t err = 0;
    QvHostDisk* const disk = api.openDisk(0xF1A0, 0x2001, "USBA", &err);
    ASSERT_NE(disk, nullptr);
    // The drive's log length before the bad commands lets the end of the test prove that none of
    // them reached the drive.
    const size_t before = backend->Tree().Drive("ad")->Log().size();

    // There are 17 bytes so the over-long case has real memory behind it. All zeros make opcode
    // 0x00, TEST UNIT READY.
    uint8_t cdb[17] = {0x00};
    uint8_t data[8] = {};
    struct Case {
        const char* what;
        QvHostScsiCommand command;
    };
    const Case cases[] = {
        {"CDB longer than 16 bytes", {cdb, 17, QV_HOST_SCSI_NONE, nullptr, 0, 1000}},
        {"no time-out", {cdb, 6, QV_HOST_SCSI_NONE, nullptr, 0, 0}},
        {"unknown direction", {cdb, 6, 7, data, sizeof data, 1000}},
        {"a length without a buffer", {cdb, 6, QV_HOST_SCSI_FROM_DEVICE, nullptr, 8, 1000}},
        {"no CDB", {nullptr, 6, QV_HOST_SCSI_NONE, nullptr, 0, 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QvHostScsiResult result{};
        EXPECT_EQ(api.sendScsi(disk, &c.command, &result), QV_HOST_SCSI_OS_ERROR);
        EXPECT_EQ(result.osError, EINVAL);
    }
    QvHostScsiCommand ok{cdb, 6, QV_HOST_SCSI_NONE, nullptr, 0, 1000};
    // A null disk is refused as well, even with a null result pointer, so there is no osError to
    // read.
    EXPECT_EQ(api.sendScsi(nullptr, &ok, nullptr), QV_HOST_SCSI_OS_ERROR);
    EXPECT_EQ(backend->Tree().Drive("ad")->Log().size(), before);
    api.closeDisk(disk);
    ModuleHostServices::ClearBackend(backend.get());
}

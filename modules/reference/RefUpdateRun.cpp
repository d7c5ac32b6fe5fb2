#include "RefUpdateRun.h"

#include "RefImage.h"
#include "RefProtocol.h"
#include "RefText.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>

namespace qvref {

namespace {

constexpr unsigned kShortCommandMs = 10000;
// A bridge writes a chunk to its flash before it answers.
constexpr unsigned kWriteCommandMs = 60000;
// After the restart the bridge needs about a second before it shows up
// again; after that it is looked for every half second, for up to 30 s.
constexpr uint32_t kSettleMs = 1000;
constexpr uint32_t kPollMs = 500;
constexpr uint64_t kReturnLimitMs = 30000;

std::string Describe(const QvHostScsiResult& r)
{
    switch (r.outcome) {
    case QV_HOST_SCSI_GOOD:
        return "good";
    case QV_HOST_SCSI_STATUS:
        return Text("status 0x%02X", r.scsiStatus);
    case QV_HOST_SCSI_SENSE:
        return Text("sense %02X/%02X/%02X", r.senseKey, r.asc, r.ascq);
    case QV_HOST_SCSI_TRANSPORT_ERROR:
        return Text("transport error (host 0x%02X, driver 0x%02X)%s", r.hostStatus, r.driverStatus,
                    r.deviceGone != 0 ? ", the drive is gone" : "");
    default:
        return Text("os error %d (%s)", r.osError, std::strerror(r.osError));
    }
}

} // namespace

// A disk the host opened for this run, closed when the run lets go of it.
class UpdateRun::Disk {
public:
    explicit Disk(const QvHostApi& host) : m_host(host) {}
    ~Disk() { Close(); }
    Disk(const Disk&) = delete;
    Disk& operator=(const Disk&) = delete;

    bool Open(uint16_t vendorId, uint16_t productId, const std::string& serial, int32_t& error)
    {
        Close();
        m_disk = m_host.openDisk(vendorId, productId, serial.c_str(), &error);
        return m_disk != nullptr;
    }
    void Close()
    {
        if (m_disk != nullptr)
            m_host.closeDisk(m_disk);
        m_disk = nullptr;
    }
    // True when the command came back GOOD; `what` describes it otherwise.
    bool Send(std::span<const uint8_t> cdb, int32_t direction, uint8_t* data, uint32_t length, unsigned timeoutMs,
              std::string& what, uint32_t* transferred = nullptr)
    {
        QvHostScsiCommand command{cdb.data(), static_cast<uint32_t>(cdb.size()), direction, data, length, timeoutMs};
        QvHostScsiResult result{};
        const bool good = m_host.sendScsi(m_disk, &command, &result) == QV_HOST_SCSI_GOOD;
        if (transferred != nullptr)
            *transferred = result.bytesTransferred;
        if (!good)
            what = Describe(result);
        return good;
    }

private:
    const QvHostApi& m_host;
    QvHostDisk* m_disk = nullptr;
};

void UpdateRun::Info(const std::string& text) const
{
    m_host.log(("*** SW_INFO *** RefBridgeModule::Update - " + text).c_str());
}

void UpdateRun::Error(const std::string& text) const
{
    m_host.log(("*** SW_ERROR *** RefBridgeModule::Update - " + text).c_str());
}

bool UpdateRun::ReadImage(ImageBytes& image)
{
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(m_request.firmwarePath.c_str(), "rb"), &std::fclose);
    if (!file) {
        Error(Text("cannot open the firmware image %s: %s", m_request.firmwarePath.c_str(), std::strerror(errno)));
        return false;
    }
    // Read in pieces up to one byte more than the largest image, which is
    // enough to see a file that is too big without reading all of it.
    constexpr size_t kLimit = kImageHeaderSize + kMaxPayloadSize + 1;
    constexpr size_t kPiece = 1u << 20;
    image.clear();
    // Sized from the start (with room for the read that finds the end), the
    // buffer is never moved while it fills.
    struct stat status {};
    if (::fstat(::fileno(file.get()), &status) == 0 && status.st_size > 0)
        image.reserve(std::min(kLimit, static_cast<size_t>(status.st_size) + 1));
    while (image.size() < kLimit) {
        const size_t at = image.size();
        const size_t room = image.capacity() > at ? image.capacity() - at : kPiece;
        image.resize(std::min(kLimit, at + std::min(room, kPiece)));
        const size_t read = std::fread(image.data() + at, 1, image.size() - at, file.get());
        image.resize(at + read);
        if (read == 0)
            break;
    }
    if (std::ferror(file.get()) != 0) {
        Error(Text("cannot read the firmware image %s", m_request.firmwarePath.c_str()));
        return false;
    }
    return true;
}

bool UpdateRun::SendImage(Disk& disk, std::span<const uint8_t> image, uint32_t crc, bool restoreIdentity)
{
    const uint32_t size = static_cast<uint32_t>(image.size());
    std::string what;
    std::array<uint8_t, kBeginListSize> list =
        FlashBeginList(size, crc, restoreIdentity ? &m_request.serialNumber : nullptr);
    if (!disk.Send(FlashBeginCdb(), QV_HOST_SCSI_TO_DEVICE, list.data(), kBeginListSize, kShortCommandMs, what)) {
        Error("the bridge refused the start of the flash: " + what);
        return false;
    }
    const uint32_t chunks = (size + kChunkSize - 1) / kChunkSize;
    m_host.progress(0, size);
    std::vector<uint8_t> chunk;
    for (uint32_t n = 0, offset = 0; n < chunks; ++n, offset += kChunkSize) {
        const uint32_t length = std::min(kChunkSize, size - offset);
        // The transport may write into the buffer it is given; the image stays as read.
        chunk.assign(image.begin() + offset, image.begin() + offset + length);
        if (!disk.Send(FlashWriteCdb(offset, length), QV_HOST_SCSI_TO_DEVICE, chunk.data(), length, kWriteCommandMs,
                       what)) {
            Error(Text("chunk %u of %u (offset %u): %s", n + 1, chunks, offset, what.c_str()));
            return false;
        }
        m_host.progress(offset + length, size);
    }
    std::array<uint8_t, kStatusReplySize> status{};
    if (!disk.Send(FlashStatusCdb(), QV_HOST_SCSI_FROM_DEVICE, status.data(), kStatusReplySize, kShortCommandMs,
                   what)) {
        Error("the bridge did not report what it received: " + what);
        return false;
    }
    const uint32_t received = GetBe(&status[0], 4);
    const uint32_t receivedCrc = GetBe(&status[4], 4);
    if (status[8] != kStatusComplete || received != size || receivedCrc != crc) {
        Error(Text("the bridge received %u bytes with CRC %08X, %u bytes with CRC %08X were sent", received,
                   receivedCrc, size, crc));
        return false;
    }
    if (!disk.Send(BridgeResetCdb(kResetActivate), QV_HOST_SCSI_NONE, nullptr, 0, kShortCommandMs, what)) {
        Error("the bridge refused to start the new firmware: " + what);
        return false;
    }
    Info(Text("sent %u bytes in %u chunks; the drive restarts", size, chunks));
    return true;
}

void UpdateRun::Waiting(uint32_t longestMs) const
{
    // Hosts before version 2 have no such report.
    if (m_host.version >= 2 && m_host.structSize >= offsetof(QvHostApi, waiting) + sizeof m_host.waiting &&
        m_host.waiting != nullptr)
        m_host.waiting(longestMs);
}

bool UpdateRun::WaitForDrive(uint16_t vendorId, uint16_t productId, const std::string& serial, Disk& disk)
{
    // The drive says nothing while it restarts: the front end shows that the
    // update is still going, and for how long at most.
    Waiting(static_cast<uint32_t>(kReturnLimitMs));
    const bool back = WaitForDriveQuietly(vendorId, productId, serial, disk);
    Waiting(0);
    return back;
}

bool UpdateRun::WaitForDriveQuietly(uint16_t vendorId, uint16_t productId, const std::string& serial, Disk& disk)
{
    const uint64_t start = m_host.nowMs();
    m_host.sleepMs(kSettleMs);
    int32_t error = 0;
    while (!disk.Open(vendorId, productId, serial, error)) {
        if (m_host.nowMs() - start >= kReturnLimitMs) {
            Error(Text("the drive %04X:%04X SN %s did not come back within %llu ms (%s)", vendorId, productId,
                       serial.c_str(), static_cast<unsigned long long>(kReturnLimitMs), std::strerror(error)));
            return false;
        }
        m_host.sleepMs(kPollMs);
    }
    return true;
}

int32_t UpdateRun::Run()
{
    const UpdateRequest& r = m_request;
    Info(Text("%s SN %s, %04X:%04X, firmware %u, image %s", r.productName.c_str(), r.serialNumber.c_str(), r.vendorId,
              r.productId, r.firmwareVersion, r.firmwarePath.c_str()));

    ImageBytes image;
    if (!ReadImage(image))
        return kResultImageUnusable;
    std::string reason;
    const std::optional<ImageInfo> info = ParseImage(image, reason);
    if (!info) {
        Error(Text("%s: %s", r.firmwarePath.c_str(), reason.c_str()));
        return kResultImageUnusable;
    }

    // A drive an interrupted update left without firmware shows only the
    // bridge's default ids, and its own serial is gone with its firmware:
    // it is found by those ids alone and given back the serial the program
    // kept for it.
    const bool withoutFirmware = r.vendorId == kBridgeDefaultVendorId && r.productId == kBridgeDefaultProductId;
    if (!withoutFirmware && (info->vendorId != r.vendorId || info->productId != r.productId)) {
        Error(Text("the image is for %04X:%04X, the drive is %04X:%04X", info->vendorId, info->productId, r.vendorId,
                   r.productId));
        return kResultProductIdMismatch;
    }

    Disk disk(m_host);
    int32_t error = 0;
    if (!disk.Open(static_cast<uint16_t>(r.vendorId), static_cast<uint16_t>(r.productId),
                   withoutFirmware ? std::string() : r.serialNumber, error)) {
        Error(Text("the drive %04X:%04X SN %s cannot be opened: %s", r.vendorId, r.productId, r.serialNumber.c_str(),
                   error == ENOTUNIQ ? "more than one drive matches" : std::strerror(error)));
        return kResultReconnectDrive;
    }
    if (!SendImage(disk, image, info->imageCrc, withoutFirmware))
        return kResultFailed;
    disk.Close();

    // The image was taken and started; only the drive's return is missing.
    // It may still come back: the user is asked to reconnect it, which is
    // also what a drive that cannot come back by itself needs.
    if (!WaitForDrive(info->vendorId, info->productId, r.serialNumber, disk))
        return kResultReconnectDrive;
    // The revision the drive reports now, from its standard inquiry data.
    std::array<uint8_t, 36> inquiry{};
    const uint8_t inquiryCdb[6] = {0x12, 0, 0, 0, static_cast<uint8_t>(inquiry.size()), 0};
    std::string what;
    uint32_t transferred = 0;
    if (!disk.Send(inquiryCdb, QV_HOST_SCSI_FROM_DEVICE, inquiry.data(), static_cast<uint32_t>(inquiry.size()),
                   kShortCommandMs, what, &transferred) ||
        transferred < inquiry.size()) {
        Error("the drive came back but its revision cannot be read: " + (what.empty() ? "short reply" : what));
        return kResultFailed;
    }
    const std::string revision(reinterpret_cast<const char*>(&inquiry[32]), 4);
    const std::string expected = RevisionText(info->firmwareVersion);
    if (revision != expected) {
        Error(Text("the drive came back with revision %s, the image carries %s", revision.c_str(), expected.c_str()));
        return kResultFailed;
    }
    Info(Text("the drive runs firmware %s now", revision.c_str()));
    return kResultSucceeded;
}

} // namespace qvref

/*
 * Answers questions about one drive through the platform backend: each query opens its own disk
 * handle from the device path, sends SCSI commands through ScsiCommands and parses the reply, and
 * the handle lives only for that call. The device-tree node gives the mount points, the parent
 * device id and, from that id, the product id. The serial key, unit suffix and parent id come back
 * empty on any failure. The firmware revision, security state and capacity instead set errno and
 * throw through ThrowAssertion, naming this module and a line.
 */
#include "drives/CorvidDrive.h"

#include "drives/ScsiCommands.h"
#include "drives/ScsiWire.h"
#include "framework/ApplicationLog.h"
#include "framework/ProgramException.h"
#include "framework/TextFormat.h"

#include <cctype>
#include <cerrno>

namespace {

constexpr const char* kModule = "CorvidDrive";

// Drives carry the maker's prefix on their serial numbers; keys do not.
constexpr const char* kSerialPrefix = "QV-";

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Worked example: "  QV-12345 \0\0" is cut at the first NUL to "  QV-12345 ", trimmed to
// "QV-12345", and every "QV-" is erased, giving "12345". The search resumes at the erase point, so
// "QV-QV-7" becomes "7".
std::string SerialKeyFrom(std::string serial)
{
    // Some bridges pad the page with NULs; the text ends at the first one,
    // as it does everywhere the key is later copied or compared.
    if (const size_t nul = serial.find('\0'); nul != std::string::npos)
        serial.resize(nul);
    size_t first = 0;
    while (first < serial.size() && IsBlank(serial[first]))
        ++first;
    size_t last = serial.size();
    while (last > first && IsBlank(serial[last - 1]))
        --last;
    serial = serial.substr(first, last - first);
    for (size_t at = serial.find(kSerialPrefix); at != std::string::npos; at = serial.find(kSerialPrefix, at))
        serial.erase(at, std::char_traits<char>::length(kSerialPrefix));
    return serial;
}

bool StartsWith(const std::string& text, const char* prefix)
{
    // rfind from position 0 can only match at the start, so this is a prefix test that never scans
    // the rest of the text.
    return text.rfind(prefix, 0) == 0;
}

// Leaves errno saying why a command did not reach the drive, for the caller's
// log line.
void SetErrnoFrom(const platform::ScsiResult& result)
{
    // The platform's own error wins; otherwise ENODEV for a drive that went away and EIO for
    // anything else.
    errno = result.osError != 0 ? result.osError : result.deviceGone ? ENODEV : EIO;
}

} // namespace

CorvidDrive::CorvidDrive(platform::PlatformBackend& backend, std::string instanceId, std::string devicePath,
                         std::string devNode)
    : m_instanceId(std::move(instanceId)), m_devicePath(std::move(devicePath)), m_devNode(std::move(devNode)),
      m_backend(backend)
{
}

std::unique_ptr<platform::ScsiDisk> CorvidDrive::Open(int& error) const
{
    return m_backend.Transport().Open(m_devicePath, error);
}

std::vector<std::string> CorvidDrive::GetVolumeLetters() const
{
    const std::optional<platform::DeviceNode> node = m_backend.Devices().FindNode(m_devNode);
    if (!node)
        return {};
    return m_backend.Volumes().MountPointsOf(*node);
}

std::string CorvidDrive::GetSerialKey() const
{
    int error = 0;
    const std::unique_ptr<platform::ScsiDisk> disk = Open(error);
    if (!disk)
        return {};
    std::string serial;
    ScsiCommands commands(*disk, m_backend.Time());
    if (!commands.ReadUnitSerialNumber(serial).Ok())
        return {};
    return SerialKeyFrom(std::move(serial));
}

// A drive outside a multi-unit enclosure has no suffix; unit index 2 in one gives "-2", which is
// appended to the serial key.
std::string CorvidDrive::GetUnitSuffix() const
{
    int error = 0;
    const std::unique_ptr<platform::ScsiDisk> disk = Open(error);
    if (!disk)
        return {};
    ScsiCommands commands(*disk, m_backend.Time());
    bool multiUnit = false;
    if (!commands.QueryEnclosureUnit(multiUnit).Ok() || !multiUnit)
        return {};
    uint8_t unitIndex = 0;
    if (!commands.QueryUnitIndex(unitIndex).Ok())
        return {};
    return FormatText("-%d", static_cast<int>(unitIndex));
}

// Unlike the serial key, a missing revision is not an empty text here: an open failure logs the
// path and error, then throws with that error in errno.
std::string CorvidDrive::GetFirmwareRevision() const
{
    int error = 0;
    const std::unique_ptr<platform::ScsiDisk> disk = Open(error);
    if (!disk) {
        WriteLogIfOpen(FormatText("CorvidDrive::ReadQvInquiryData create file error - DevPath: %s, error: %d",
                                  m_devicePath.c_str(), error));
        errno = error;
        ThrowAssertion(kModule, __LINE__);
    }
    ScsiCommands commands(*disk, m_backend.Time());
    const SyncReply reply = commands.ReadQvInquiryData();
    AssertDelivered(reply, __LINE__);
    // A drive that refused the inquiry or cut it short has told us no
    // revision; an empty buffer formatted as one would pass for a version.
    const std::optional<std::array<char, 4>> revision =
        reply.scsiStatus == platform::kScsiStatusGood ? scsi::ParseProductRevision(reply.data) : std::nullopt;
    if (!revision) {
        errno = EIO;
        ThrowAssertion(kModule, __LINE__);
    }
    // Revision bytes '1','0','2','3' give "1.023".
    return FormatText("%c.%c%c%c", (*revision)[0], (*revision)[1], (*revision)[2], (*revision)[3]);
}

std::string CorvidDrive::GetParentDeviceId() const
{
    // Only disks whose instance ids start with these forms have a parent looked up; any other
    // drive gets an empty id and so product id 0.
    if (!StartsWith(m_instanceId, "USBSTOR\\DISK") && !StartsWith(m_instanceId, "SCSI\\DISK") &&
        !StartsWith(m_instanceId, "SBP2\\QV"))
        return {};
    platform::DeviceTree& tree = m_backend.Devices();
    const std::optional<platform::DeviceNode> node = tree.FindNode(m_devNode);
    if (!node)
        return {};
    const std::optional<platform::DeviceNode> parent = tree.FindParent(*node);
    return parent ? parent->instanceId : std::string();
}

uint32_t CorvidDrive::GetProductId() const
{
    return ProductIdFromDeviceId(GetParentDeviceId());
}

// Worked example: for "USB\VID_1234&PID_ABCD\SN1" the first candidate found, "PID_", marks the
// start and the next backslash the end, and "ABCD" reads as 0xABCD. No candidate or no backslash
// after it gives 0.
uint32_t ProductIdFromDeviceId(const std::string& parentId)
{
    size_t word = std::string::npos;
    size_t wordLength = 0;
    for (const char* candidate : {"PID_", "DESKHOLD_", "TRAVELKIN_"}) {
        word = parentId.find(candidate);
        if (word != std::string::npos) {
            wordLength = std::char_traits<char>::length(candidate);
            break;
        }
    }
    if (word == std::string::npos)
        return 0;
    const size_t start = word + wordLength;
    const size_t end = parentId.find('\\', start);
    if (end == std::string::npos)
        return 0;
    // Read as far as the digits go: an interface's "1234&MI_00" is 0x1234.
    uint32_t value = 0;
    // At most eight hex digits are read, so the value cannot overflow 32 bits.
    for (size_t at = start; at < end && at < start + 8; ++at) {
        const auto c = static_cast<unsigned char>(parentId[at]);
        if (!std::isxdigit(c))
            break;
        value = value * 16 + static_cast<uint32_t>(std::isdigit(c) ? c - '0' : std::toupper(c) - 'A' + 10);
    }
    return value;
}

// The caller passes its own __LINE__, so the assertion points at the call site rather than at this
// helper.
std::unique_ptr<platform::ScsiDisk> CorvidDrive::OpenOrAssert(int line) const
{
    int error = 0;
    std::unique_ptr<platform::ScsiDisk> disk = Open(error);
    if (!disk) {
        errno = error;
        ThrowAssertion(kModule, line);
    }
    return disk;
}

// Only delivery is checked here; whether the SCSI status was GOOD is left to each caller.
void CorvidDrive::AssertDelivered(const SyncReply& reply, int line)
{
    if (!reply.delivered) {
        SetErrnoFrom(reply.transport);
        ThrowAssertion(kModule, line);
    }
}

DriveSecurityState CorvidDrive::GetSecurityState() const
{
    const std::unique_ptr<platform::ScsiDisk> disk = OpenOrAssert(__LINE__);
    ScsiCommands commands(*disk, m_backend.Time());
    const SyncReply reply = commands.ReadEncryptionStatusSync();
    AssertDelivered(reply, __LINE__);
    // A drive without encryption refuses the command: that is no lock.
    if (reply.scsiStatus != platform::kScsiStatusGood)
        return DriveSecurityState::Unknown;
    return DriveSecurityStateFromReply(reply.data);
}

void CorvidDrive::ReadCapacity(uint64_t& blockCount, uint32_t& blockSize) const
{
    const std::unique_ptr<platform::ScsiDisk> disk = OpenOrAssert(__LINE__);
    ScsiCommands commands(*disk, m_backend.Time());
    const SyncReply reply10 = commands.ReadCapacity10();
    AssertDelivered(reply10, __LINE__);
    const std::optional<scsi::Capacity> capacity10 =
        reply10.scsiStatus == platform::kScsiStatusGood ? scsi::ParseReadCapacity10(reply10.data) : std::nullopt;
    if (!capacity10) {
        errno = EIO;
        ThrowAssertion(kModule, __LINE__);
    }
    scsi::Capacity capacity = *capacity10;
    // All ones: the disk is too big for the 10-byte reply.
    if (capacity.lastBlock == 0xFFFFFFFFu) {
        const SyncReply reply16 = commands.ReadCapacity16();
        if (reply16.delivered && reply16.scsiStatus == platform::kScsiStatusGood) {
            if (const std::optional<scsi::Capacity> capacity16 = scsi::ParseReadCapacity16(reply16.data))
                capacity = *capacity16;
        }
    }
    // lastBlock is the address of the last block, so the count is one more: last block 0x1FFFFF
    // with 512-byte blocks gives 0x200000 blocks, 1 GiB.
    blockCount = capacity.lastBlock + 1;
    blockSize = capacity.blockSize;
}

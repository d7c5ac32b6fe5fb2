#include "GadgetDrive.h"

#include "VmSupport.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <endian.h>
#include <fcntl.h>
#include <filesystem>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <poll.h>
#include <sys/mount.h>
#include <unistd.h>

namespace vm {

namespace {

namespace fs = std::filesystem;

const std::string kGadget = "/sys/kernel/config/usb_gadget/qvdrive";
const std::string kFfsMount = "/dev/ffs-qvdrive";
const std::string kMediumFile = "/tmp/qvdrive-medium.img";

constexpr uint32_t kCbwSignature = 0x43425355; // "USBC"
constexpr uint32_t kCswSignature = 0x53425355; // "USBS"
constexpr uint8_t kGetMaxLun = 0xFE;
constexpr uint8_t kBulkOnlyReset = 0xFF;

struct __attribute__((packed)) InterfaceDescriptors {
    usb_interface_descriptor interface;
    usb_endpoint_descriptor_no_audio in;
    usb_endpoint_descriptor_no_audio out;
};

struct __attribute__((packed)) Descriptors {
    usb_functionfs_descs_head_v2 header;
    uint32_t fsCount;
    uint32_t hsCount;
    InterfaceDescriptors fs;
    InterfaceDescriptors hs;
};

struct __attribute__((packed)) Strings {
    usb_functionfs_strings_head header;
    uint16_t language;
    char interfaceName[sizeof "QV bridge"];
};

InterfaceDescriptors BulkOnlyInterface(uint16_t packetSize)
{
    InterfaceDescriptors d{};
    d.interface.bLength = sizeof d.interface;
    d.interface.bDescriptorType = USB_DT_INTERFACE;
    d.interface.bNumEndpoints = 2;
    d.interface.bInterfaceClass = USB_CLASS_MASS_STORAGE;
    d.interface.bInterfaceSubClass = 0x06; // SCSI transparent command set
    d.interface.bInterfaceProtocol = 0x50; // bulk-only transport
    d.interface.iInterface = 1;
    for (usb_endpoint_descriptor_no_audio* ep : {&d.in, &d.out}) {
        ep->bLength = sizeof *ep;
        ep->bDescriptorType = USB_DT_ENDPOINT;
        ep->bmAttributes = USB_ENDPOINT_XFER_BULK;
        ep->wMaxPacketSize = htole16(packetSize);
    }
    d.in.bEndpointAddress = 1 | USB_DIR_IN;
    d.out.bEndpointAddress = 2 | USB_DIR_OUT;
    return d;
}

bool WriteAll(int fd, const void* data, size_t length)
{
    return ::write(fd, data, length) == static_cast<ssize_t>(length);
}

bool ReadAll(int fd, void* data, size_t length)
{
    return ::read(fd, data, length) == static_cast<ssize_t>(length);
}

bool IsMediumOpcode(uint8_t opcode)
{
    switch (opcode) {
    case 0x28: // READ (10)
    case 0x2A: // WRITE (10)
    case 0x1A: // MODE SENSE (6): the kernel's write-protect look
    case 0x1E: // PREVENT ALLOW MEDIUM REMOVAL
    case 0x35: // SYNCHRONIZE CACHE (10)
    case 0x03: // REQUEST SENSE
        return true;
    default:
        return false;
    }
}

uint16_t Be16(const uint8_t* bytes)
{
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

uint32_t Be32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

platform::ScsiResult Completed(std::span<uint8_t> data, uint32_t transferred)
{
    platform::ScsiCompletion completion;
    completion.dataLength = static_cast<uint32_t>(data.size());
    completion.residual = static_cast<int32_t>(data.size() - std::min<size_t>(transferred, data.size()));
    return platform::DecodeScsiCompletion(completion);
}

platform::ScsiResult CheckCondition(uint8_t key, uint8_t asc, uint8_t ascq)
{
    const std::array<uint8_t, 18> sense{0x70, 0, key, 0, 0, 0, 0, 10, 0, 0, 0, 0, asc, ascq, 0, 0, 0, 0};
    platform::ScsiCompletion completion;
    completion.scsiStatus = platform::kScsiStatusCheckCondition;
    completion.sense = sense;
    return platform::DecodeScsiCompletion(completion);
}

} // namespace

GadgetDrive::GadgetDrive(GadgetUsbIds ids, platform::SimDriveState drive)
    : m_drive(std::move(drive)), m_ids(std::move(ids))
{
}

GadgetUsbIds GadgetDrive::Ids() const
{
    std::lock_guard lock(m_busMutex);
    return m_ids;
}

bool GadgetDrive::Start(std::string& error)
{
    const auto fail = [&](const std::string& what) {
        error = what + ": " + std::strerror(errno);
        return false;
    };
    for (const char* module : {"configfs", "libcomposite", "usb_f_fs", "dummy_hcd"}) {
        if (RunShell(std::string("modprobe ") + module) != 0) {
            error = std::string("modprobe ") + module + " failed";
            return false;
        }
    }
    if (!fs::exists("/sys/kernel/config/usb_gadget") &&
        ::mount("none", "/sys/kernel/config", "configfs", 0, nullptr) != 0)
        return fail("mount configfs");
    m_medium = ::open(kMediumFile.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (m_medium < 0 || ::ftruncate(m_medium, static_cast<off_t>(State().blockCount * State().blockSize)) != 0)
        return fail("backing file " + kMediumFile);
    std::error_code ec;
    fs::create_directories(kGadget + "/strings/0x409", ec);
    fs::create_directories(kGadget + "/configs/c.1/strings/0x409", ec);
    fs::create_directories(kGadget + "/functions/ffs.qvdrive", ec);
    if (ec) {
        error = "configfs folders: " + ec.message();
        return false;
    }
    m_started = true;
    m_stopping = false;
    const bool ok = WriteSysfs(kGadget + "/bcdUSB", "0x0200") &&
                    WriteSysfs(kGadget + "/strings/0x409/manufacturer", "QV") &&
                    WriteSysfs(kGadget + "/strings/0x409/product", "QV test drive") &&
                    WriteSysfs(kGadget + "/configs/c.1/strings/0x409/configuration", "storage");
    if (!ok)
        return fail("gadget attributes");
    fs::create_symlink(kGadget + "/functions/ffs.qvdrive", kGadget + "/configs/c.1/ffs.qvdrive", ec);
    if (ec) {
        error = "function link: " + ec.message();
        return false;
    }
    fs::create_directories(kFfsMount, ec);
    if (::mount("qvdrive", kFfsMount.c_str(), "functionfs", 0, nullptr) != 0)
        return fail("mount functionfs");

    m_ep0 = ::open((kFfsMount + "/ep0").c_str(), O_RDWR | O_CLOEXEC);
    if (m_ep0 < 0)
        return fail("open ep0");
    Descriptors descriptors{};
    descriptors.header.magic = htole32(FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    descriptors.header.flags = htole32(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
    descriptors.header.length = htole32(sizeof descriptors);
    descriptors.fsCount = htole32(3);
    descriptors.hsCount = htole32(3);
    descriptors.fs = BulkOnlyInterface(64);
    descriptors.hs = BulkOnlyInterface(512);
    Strings strings{};
    strings.header.magic = htole32(FUNCTIONFS_STRINGS_MAGIC);
    strings.header.length = htole32(sizeof strings);
    strings.header.str_count = htole32(1);
    strings.header.lang_count = htole32(1);
    strings.language = htole16(0x0409);
    std::memcpy(strings.interfaceName, "QV bridge", sizeof strings.interfaceName);
    if (!WriteAll(m_ep0, &descriptors, sizeof descriptors) || !WriteAll(m_ep0, &strings, sizeof strings))
        return fail("descriptors");
    // Non-blocking only while the host has not enabled the endpoints: the
    // calls then fail with EAGAIN instead of waiting for good. The endpoint
    // files stay valid while the gadget leaves the bus and comes back.
    m_in = ::open((kFfsMount + "/ep1").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    m_out = ::open((kFfsMount + "/ep2").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (m_in < 0 || m_out < 0)
        return fail("open endpoints");
    m_control = std::thread([this] { ServeControl(); });
    m_bulk = std::thread([this] { ServeBulk(); });

    std::lock_guard lock(m_busMutex);
    if (!Connect())
        return fail("connect to dummy_udc.0");
    return true;
}

bool GadgetDrive::Connect()
{
    char id[8];
    std::snprintf(id, sizeof id, "0x%04x", m_ids.vendorId);
    bool ok = WriteSysfs(kGadget + "/idVendor", id);
    std::snprintf(id, sizeof id, "0x%04x", m_ids.productId);
    ok = ok && WriteSysfs(kGadget + "/idProduct", id) &&
         WriteSysfs(kGadget + "/strings/0x409/serialnumber", m_ids.serial) &&
         WriteSysfs(kGadget + "/UDC", "dummy_udc.0");
    m_onBus = ok;
    return ok;
}

void GadgetDrive::Disconnect()
{
    if (m_onBus.exchange(false)) {
        (void)WriteSysfs(kGadget + "/UDC", "\n");
        ++m_disconnects;
    }
}

bool GadgetDrive::Plug()
{
    std::lock_guard lock(m_busMutex);
    if (m_stopping || m_onBus)
        return false;
    m_drive.Modify([](platform::SimDriveState& state) { state.removed = false; });
    return Connect();
}

void GadgetDrive::Stop()
{
    if (!m_started)
        return;
    m_started = false;
    {
        // Unbinding disconnects the device; the endpoint calls then fail and
        // the two threads leave.
        std::lock_guard lock(m_busMutex);
        m_stopping = true;
        m_onBus = true; // unbind even when the model had unplugged it
        Disconnect();
    }
    if (m_bulk.joinable())
        m_bulk.join();
    if (m_control.joinable())
        m_control.join();
    for (int* fd : {&m_in, &m_out, &m_ep0, &m_medium}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    (void)::umount(kFfsMount.c_str());
    ::unlink(kMediumFile.c_str());
    std::error_code ec;
    fs::remove(kGadget + "/configs/c.1/ffs.qvdrive", ec);
    for (const char* folder :
         {"/configs/c.1/strings/0x409", "/configs/c.1", "/functions/ffs.qvdrive", "/strings/0x409", ""})
        ::rmdir((kGadget + folder).c_str());
}

void GadgetDrive::ServeControl()
{
    // Events keep coming while the gadget leaves the bus and comes back
    // (UNBIND, BIND, ENABLE); the thread ends only with Stop.
    // A drive that is off the bus gets no event at Stop, so the thread looks
    // at m_stopping between short waits.
    usb_functionfs_event event{};
    while (!m_stopping) {
        pollfd ready{m_ep0, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0)
            continue;
        if (!ReadAll(m_ep0, &event, sizeof event))
            break;
        if (event.type != FUNCTIONFS_SETUP)
            continue;
        const usb_ctrlrequest& setup = event.u.setup;
        const bool in = (setup.bRequestType & USB_DIR_IN) != 0;
        if (setup.bRequest == kGetMaxLun && in) {
            const uint8_t maxLun = 0;
            (void)WriteAll(m_ep0, &maxLun, 1);
        } else if (setup.bRequest == kBulkOnlyReset && !in) {
            (void)::read(m_ep0, nullptr, 0);
        } else if (in) {
            (void)::read(m_ep0, nullptr, 0); // the wrong direction stalls
        } else {
            (void)::write(m_ep0, nullptr, 0);
        }
    }
}

void GadgetDrive::ServeBulk()
{
    uint8_t cbw[31];
    while (!m_stopping) {
        if (!ReadAll(m_out, cbw, sizeof cbw)) {
            // Not (or no longer) enabled by the host: wait for it.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        uint32_t signature, tag, length;
        std::memcpy(&signature, cbw, 4);
        std::memcpy(&tag, cbw + 4, 4);
        std::memcpy(&length, cbw + 8, 4);
        length = le32toh(length);
        const size_t cdbLength = cbw[14] & 0x1F;
        if (le32toh(signature) != kCbwSignature || cdbLength == 0 || cdbLength > 16)
            continue;
        const bool dataIn = (cbw[12] & 0x80) != 0;
        const std::span<const uint8_t> cdb(cbw + 15, cdbLength);
        const platform::ScsiDirection direction = length == 0 ? platform::ScsiDirection::None
                                                  : dataIn    ? platform::ScsiDirection::FromDevice
                                                              : platform::ScsiDirection::ToDevice;

        std::vector<uint8_t> data(length);
        if (direction == platform::ScsiDirection::ToDevice && !ReadAll(m_out, data.data(), data.size()))
            continue;
        const unsigned powerCuts = State().bridge.powerCuts;
        const platform::ScsiResult result = Execute(cdb, direction, data);
        // The model says whether the bridge restarts (new firmware, or none
        // after a power cut) or was unplugged. A restart it was asked for is
        // answered first; a power cut or an unplugged cable answers nothing.
        const std::optional<platform::SimReenumeration> restart = m_drive.TakeReenumeration();
        const bool gone = State().removed;
        const bool answered = !gone || (restart && State().bridge.powerCuts == powerCuts);
        if (answered) {
            if (!result.Ok() && result.senseLength > 0)
                m_sense.assign(result.sense.begin(), result.sense.begin() + result.senseLength);
            // Bulk-only: the host gets the length it asked for; what the
            // drive had less counts as residue.
            if (direction == platform::ScsiDirection::FromDevice && !WriteAll(m_in, data.data(), data.size()))
                continue;
            uint8_t csw[13];
            const uint32_t cswSignature = htole32(kCswSignature);
            const uint32_t cswResidue = htole32(length - std::min(length, result.bytesTransferred));
            std::memcpy(csw, &cswSignature, 4);
            std::memcpy(csw + 4, &tag, 4);
            std::memcpy(csw + 8, &cswResidue, 4);
            csw[12] = result.Ok() ? 0 : 1;
            (void)WriteAll(m_in, csw, sizeof csw);
        }
        if (gone)
            LeaveBus(answered, restart);
    }
}

void GadgetDrive::LeaveBus(bool answered, const std::optional<platform::SimReenumeration>& restart)
{
    // A bridge that answered the command goes a moment later: the status has
    // reached the gadget's side of the bus when the write returns, but the
    // host's side is handed it only afterwards, and a disconnect in between
    // would fail the command the bridge did answer.
    if (answered)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::unique_lock lock(m_busMutex);
    Disconnect();
    if (!restart)
        return; // unplugged: back only with Plug()
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(restart->offBusMs));
    lock.lock();
    if (m_stopping)
        return;
    m_ids.vendorId = restart->vendorId.value_or(m_ids.vendorId);
    m_ids.productId = restart->productId.value_or(m_ids.productId);
    m_ids.serial = restart->serial.value_or(m_ids.serial);
    m_drive.Modify([](platform::SimDriveState& state) { state.removed = false; });
    (void)Connect();
}

platform::ScsiResult GadgetDrive::Execute(std::span<const uint8_t> cdb, platform::ScsiDirection direction,
                                          std::span<uint8_t> data)
{
    if (IsMediumOpcode(cdb[0]))
        return Medium(cdb, direction, data);
    platform::ScsiRequest request;
    request.direction = direction;
    request.cdb = cdb;
    request.data = data;
    request.timeoutMs = 20000; // the model answers at once; the host side keeps its own time-out
    platform::ScsiResult result = m_drive.Execute(request);
    if (!result.Delivered())
        std::fill(data.begin(), data.end(), 0);
    return result;
}

// The medium and the commands of the kernel's own that the model leaves to
// the transport. A bridge without firmware (or an unplugged one) has no disk
// behind it.
platform::ScsiResult GadgetDrive::Medium(std::span<const uint8_t> cdb, platform::ScsiDirection direction,
                                         std::span<uint8_t> data)
{
    const uint8_t opcode = cdb[0];
    if (opcode == 0x03) {
        std::vector<uint8_t> sense =
            m_sense.empty() ? std::vector<uint8_t>{0x70, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0} : m_sense;
        m_sense.clear();
        const size_t n = std::min(sense.size(), data.size());
        std::copy_n(sense.begin(), n, data.begin());
        return Completed(data, static_cast<uint32_t>(n));
    }
    const platform::SimDriveState state = State();
    if (state.removed)
        return platform::OsErrorResult(ENODEV);
    if (state.bridge.noFirmware)
        return CheckCondition(0x02, 0x3A, 0x00); // medium not present
    switch (opcode) {
    case 0x1A: { // MODE SENSE (6): header only, not write-protected
        const uint8_t header[4] = {3, 0, 0, 0};
        const size_t n = std::min(sizeof header, data.size());
        std::copy_n(header, n, data.begin());
        return Completed(data, static_cast<uint32_t>(n));
    }
    case 0x28:
    case 0x2A: {
        if (cdb.size() != 10)
            return CheckCondition(0x05, 0x24, 0x00);
        const uint64_t first = Be32(cdb.data() + 2);
        const uint64_t count = Be16(cdb.data() + 7);
        const uint64_t bytes = count * state.blockSize;
        if (first + count > state.blockCount)
            return CheckCondition(0x05, 0x21, 0x00); // logical block address out of range
        const bool read = opcode == 0x28;
        if (bytes != data.size() || (bytes > 0 && direction != (read ? platform::ScsiDirection::FromDevice
                                                                     : platform::ScsiDirection::ToDevice)))
            return CheckCondition(0x05, 0x24, 0x00);
        const off_t at = static_cast<off_t>(first * state.blockSize);
        const ssize_t moved =
            read ? ::pread(m_medium, data.data(), data.size(), at) : ::pwrite(m_medium, data.data(), data.size(), at);
        if (moved != static_cast<ssize_t>(bytes))
            return CheckCondition(0x03, 0x11, 0x00); // unrecovered read error
        return Completed(data, static_cast<uint32_t>(bytes));
    }
    default: // PREVENT ALLOW MEDIUM REMOVAL, SYNCHRONIZE CACHE
        return Completed(data, 0);
    }
}

} // namespace vm

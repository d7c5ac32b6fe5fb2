#include "GadgetDrive.h"

#include "VmSupport.h"

#include <cerrno>
#include <cstring>
#include <endian.h>
#include <fcntl.h>
#include <filesystem>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <sys/mount.h>
#include <unistd.h>

namespace vm {

namespace {

namespace fs = std::filesystem;

const std::string kGadget = "/sys/kernel/config/usb_gadget/qvdrive";
const std::string kFfsMount = "/dev/ffs-qvdrive";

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

void PutText(std::vector<uint8_t>& reply, size_t at, const std::string& text, size_t width)
{
    for (size_t i = 0; i < width; ++i)
        reply[at + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
}

void PutBe32(std::vector<uint8_t>& reply, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        reply[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

uint16_t Be16(const uint8_t* bytes)
{
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

} // namespace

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
    std::error_code ec;
    fs::create_directories(kGadget + "/strings/0x409", ec);
    fs::create_directories(kGadget + "/configs/c.1/strings/0x409", ec);
    fs::create_directories(kGadget + "/functions/ffs.qvdrive", ec);
    if (ec) {
        error = "configfs folders: " + ec.message();
        return false;
    }
    m_started = true;
    char id[8];
    std::snprintf(id, sizeof id, "0x%04x", m_answers.vendorId);
    bool ok = WriteSysfs(kGadget + "/idVendor", id);
    std::snprintf(id, sizeof id, "0x%04x", m_answers.productId);
    ok = ok && WriteSysfs(kGadget + "/idProduct", id) && WriteSysfs(kGadget + "/bcdUSB", "0x0200") &&
         WriteSysfs(kGadget + "/strings/0x409/serialnumber", m_answers.serial) &&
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
    // calls then fail with EAGAIN instead of waiting for good.
    m_in = ::open((kFfsMount + "/ep1").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    m_out = ::open((kFfsMount + "/ep2").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (m_in < 0 || m_out < 0)
        return fail("open endpoints");
    m_control = std::thread([this] { ServeControl(); });
    m_bulk = std::thread([this] { ServeBulk(); });

    if (!WriteSysfs(kGadget + "/UDC", "dummy_udc.0"))
        return fail("bind to dummy_udc.0");
    return true;
}

void GadgetDrive::Stop()
{
    if (!m_started)
        return;
    m_started = false;
    m_stopping = true;
    // Unbinding disconnects the device; the endpoint calls then fail and the
    // two threads leave.
    (void)WriteSysfs(kGadget + "/UDC", "\n");
    if (m_bulk.joinable())
        m_bulk.join();
    if (m_control.joinable())
        m_control.join();
    for (int* fd : {&m_in, &m_out, &m_ep0}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    (void)::umount(kFfsMount.c_str());
    std::error_code ec;
    fs::remove(kGadget + "/configs/c.1/ffs.qvdrive", ec);
    for (const char* folder :
         {"/configs/c.1/strings/0x409", "/configs/c.1", "/functions/ffs.qvdrive", "/strings/0x409", ""})
        ::rmdir((kGadget + folder).c_str());
}

void GadgetDrive::ServeControl()
{
    usb_functionfs_event event{};
    while (!m_stopping && ReadAll(m_ep0, &event, sizeof event)) {
        if (event.type == FUNCTIONFS_UNBIND)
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
        if (le32toh(signature) != kCbwSignature)
            continue;
        const bool dataIn = (cbw[12] & 0x80) != 0;
        const uint8_t* cdb = cbw + 15;

        std::vector<uint8_t> reply;
        bool good = true;
        uint32_t residue = 0;
        if (dataIn || length == 0) {
            good = Execute(cdb, reply);
            if (length > 0) {
                // Bulk-only: the host gets the length it asked for; what the
                // drive had less counts as residue.
                residue = reply.size() < length ? static_cast<uint32_t>(length - reply.size()) : 0;
                reply.resize(length);
                if (!WriteAll(m_in, reply.data(), reply.size()))
                    continue;
            }
        } else {
            std::vector<uint8_t> out(length);
            if (!ReadAll(m_out, out.data(), out.size()))
                continue;
            good = Execute(cdb, reply);
        }
        uint8_t csw[13];
        const uint32_t cswSignature = htole32(kCswSignature);
        const uint32_t cswResidue = htole32(residue);
        std::memcpy(csw, &cswSignature, 4);
        std::memcpy(csw + 4, &tag, 4);
        std::memcpy(csw + 8, &cswResidue, 4);
        csw[12] = good ? 0 : 1;
        (void)WriteAll(m_in, csw, sizeof csw);
    }
}

void GadgetDrive::Fail(uint8_t key, uint8_t asc, uint8_t ascq)
{
    m_sense.assign(18, 0);
    m_sense[0] = 0x70;
    m_sense[2] = key;
    m_sense[7] = 10;
    m_sense[12] = asc;
    m_sense[13] = ascq;
}

bool GadgetDrive::Execute(const uint8_t* cdb, std::vector<uint8_t>& reply)
{
    const GadgetAnswers& a = m_answers;
    switch (cdb[0]) {
    case 0x00: // TEST UNIT READY
    case 0x1B: // START STOP UNIT
    case 0x1E: // PREVENT ALLOW MEDIUM REMOVAL
    case 0x35: // SYNCHRONIZE CACHE
    case 0x2A: // WRITE (10): dropped
        return true;
    case 0x03: // REQUEST SENSE
        reply =
            m_sense.empty() ? std::vector<uint8_t>{0x70, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0} : m_sense;
        m_sense.clear();
        return true;
    case 0x12: // INQUIRY
        if ((cdb[1] & 1) == 0) {
            reply.assign(56, 0);
            reply[2] = 0x06;
            reply[3] = 0x02;
            reply[4] = 51;
            PutText(reply, 8, a.vendor, 8);
            PutText(reply, 16, a.product, 16);
            PutText(reply, 32, a.revision, 4);
            return true;
        }
        if (cdb[2] == 0x00) {
            reply = {0, 0x00, 0, 2, 0x00, 0x80};
            return true;
        }
        if (cdb[2] == 0x80) {
            reply = {0, 0x80, 0, static_cast<uint8_t>(a.unitSerial.size())};
            reply.insert(reply.end(), a.unitSerial.begin(), a.unitSerial.end());
            return true;
        }
        Fail(0x05, 0x24, 0x00);
        return false;
    case 0x25: // READ CAPACITY (10)
        reply.assign(8, 0);
        PutBe32(reply, 0, a.blocks - 1);
        PutBe32(reply, 4, 512);
        return true;
    case 0x1A: // MODE SENSE (6): header only, not write-protected
        reply = {3, 0, 0, 0};
        return true;
    case 0x5A: // MODE SENSE (10)
        reply = {0, 6, 0, 0, 0, 0, 0, 0};
        return true;
    case 0x28: // READ (10)
        reply.assign(size_t{Be16(cdb + 7)} * 512, 0);
        return true;
    case 0xC0: // the maker's encryption status
        reply.assign(48, 0);
        reply[0] = 0x45;
        reply[3] = a.securityState;
        reply[4] = 0x10;
        reply[8] = 0xDE;
        reply[9] = 0xAD;
        reply[10] = 0xBE;
        reply[11] = 0xEF;
        reply[15] = 1;
        reply[16] = 0x10;
        return true;
    case 0xA3: // the maker's enclosure unit query
        if (cdb[1] != 0x1F)
            break;
        reply.assign(88, 0);
        reply[0] = 0x31;
        reply[5] = 2;
        reply[6] = 1;
        reply[7] = a.unitCount;
        return true;
    case 0xA0: // the maker's unit index query; without F8 it is REPORT LUNS
        if (cdb[2] != 0xF8)
            break;
        reply.assign(16, 0);
        reply[0] = 0x21;
        reply[3] = 0x0C;
        reply[4] = a.unitIndex;
        return true;
    default:
        break;
    }
    Fail(0x05, 0x20, 0x00);
    return false;
}

} // namespace vm

// The test machine's USB disks, as one table: the host side turns it into
// qemu's command line (vm_guest_tests --qemu-args), the guest side into the
// ids and answers it expects, so the two can never disagree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vm {

enum class Bridge {
    UsbStorage, // qemu's usb-storage: bulk-only, qemu's own SCSI inquiry data
    UsbBot,     // usb-bot with a scsi-hd of our vendor, product and revision
    UsbUas,     // usb-uas with a scsi-hd
};

struct VmDisk {
    std::string name; // qemu drive id and image file name
    Bridge bridge = Bridge::UsbBot;
    std::string port;      // xHCI port; "2.1" is port 1 of the hub on port 2
    std::string usbSerial; // the USB serial number string
    std::string vendor;    // SCSI inquiry vendor, product and revision
    std::string product;
    std::string revision;
    std::string unitSerial; // the unit serial number page (0x80)
    uint16_t productId = 0; // the USB product id qemu gives the bridge
    unsigned sizeMiB = 64;
    unsigned readBytesPerSecond = 0; // 0: not throttled
    // The ids the product tables would be written against, spelled out
    // rather than computed, so a fault in the id rules shows.
    std::string usbDeviceId;
    std::string diskId;
};

// The port of qemu's hub (a full-speed one, vendor 0409, product 55AA).
inline constexpr const char* kHubPort = "2";

const std::vector<VmDisk>& VmDisks();
const VmDisk& DiskNamed(const std::string& name);

// qemu's id of the disk's USB device.
std::string QemuUsbDeviceId(const VmDisk& disk);

// Has the host give qemu's monitor a command (the console line
// "QV-VM-HOST <command>"); it is carried out some time after this returns.
void AskHost(const std::string& monitorCommand);

// The devices part of qemu's command line, one argument per element, with
// the disk images in `imageFolder`.
std::vector<std::string> QemuDeviceArgs(const std::string& imageFolder);

} // namespace vm

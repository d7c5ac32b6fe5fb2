#include "VmMachine.h"

#include <cstdio>
#include <stdexcept>

namespace vm {

const std::vector<VmDisk>& VmDisks()
{
    // The serial numbers carry the maker's "QV-" prefix where a real drive
    // would, so the serial keys come out without it.
    static const std::vector<VmDisk> disks = {
        {"travel", Bridge::UsbBot, "1", "QV-A1B2C3", "QV", "TRAVELKIN", "1019", "QV-A1B2C3", 0x0001, 64, 0,
         R"(USB\VID_46F4&PID_0001\QV-A1B2C3)", R"(USBSTOR\DISK&VEN_QV&PROD_TRAVELKIN&REV_1019\QV-A1B2C3&0)"},
        {"hubdisk", Bridge::UsbBot, "2.1", "HubDisk9", "QV", "DESKHOLD", "2001", "QV-HUB0009", 0x0001, 32, 0,
         R"(USB\VID_46F4&PID_0001\HUBDISK9)", R"(USBSTOR\DISK&VEN_QV&PROD_DESKHOLD&REV_2001\HUBDISK9&0)"},
        {"uas", Bridge::UsbUas, "3", "QVUAS0001", "QV", "UASDISK", "3100", "QV-UAS1", 0x0003, 32, 0,
         R"(USB\VID_46F4&PID_0003\QVUAS0001)", R"(SCSI\DISK&VEN_QV&PROD_UASDISK&REV_3100\QVUAS0001&0)"},
        {"plain", Bridge::UsbStorage, "4", "PLAIN42", "QEMU", "QEMU HARDDISK", "2.5+", "PLAIN42", 0x0001, 16, 0,
         R"(USB\VID_46F4&PID_0001\PLAIN42)", R"(USBSTOR\DISK&VEN_QEMU&PROD_QEMU_HARDDISK&REV_2.5+\PLAIN42&0)"},
        // Reads crawl, so a command is still on the wire when the device is
        // pulled. Not one of the maker's, so the drive registry never sees it.
        {"slow", Bridge::UsbBot, "5", "SLOW0005", "SLOW", "CRAWLER", "0001", "SLOW5", 0x0001, 16, 256 * 1024,
         R"(USB\VID_46F4&PID_0001\SLOW0005)", R"(USBSTOR\DISK&VEN_SLOW&PROD_CRAWLER&REV_0001\SLOW0005&0)"},
        // Re-initialised by the erase tests: big enough for the zeroed area
        // around 129 MiB; not one of the maker's.
        {"blank", Bridge::UsbBot, "7", "BLANK0007", "SPARE", "BLANKDISK", "0001", "BLANK7", 0x0001, 256, 0,
         R"(USB\VID_46F4&PID_0001\BLANK0007)", R"(USBSTOR\DISK&VEN_SPARE&PROD_BLANKDISK&REV_0001\BLANK0007&0)"},
        // Too big for READ CAPACITY (10); a sparse image, so it costs nothing.
        {"huge", Bridge::UsbBot, "6", "HUGE0006", "BIG", "THREETERA", "0001", "HUGE6", 0x0001, 3u << 20, 0,
         R"(USB\VID_46F4&PID_0001\HUGE0006)", R"(USBSTOR\DISK&VEN_BIG&PROD_THREETERA&REV_0001\HUGE0006&0)"},
    };
    return disks;
}

const VmDisk& DiskNamed(const std::string& name)
{
    for (const VmDisk& disk : VmDisks()) {
        if (disk.name == name)
            return disk;
    }
    throw std::invalid_argument("no test disk " + name);
}

std::string QemuUsbDeviceId(const VmDisk& disk)
{
    return disk.name + "-usb";
}

void AskHost(const std::string& monitorCommand)
{
    std::printf("QV-VM-HOST %s\n", monitorCommand.c_str());
    std::fflush(stdout);
}

std::vector<std::string> QemuDeviceArgs(const std::string& imageFolder)
{
    std::vector<std::string> args = {"-device", "qemu-xhci,id=xhci,p2=8,p3=8", "-device",
                                     std::string("usb-hub,bus=xhci.0,port=") + kHubPort};
    for (const VmDisk& disk : VmDisks()) {
        std::string drive = "if=none,id=" + disk.name + ",format=raw,file=" + imageFolder + "/" + disk.name + ".img";
        if (disk.readBytesPerSecond != 0)
            drive += ",throttling.bps-read=" + std::to_string(disk.readBytesPerSecond);
        args.insert(args.end(), {"-drive", drive});
        const std::string usb = "bus=xhci.0,port=" + disk.port + ",serial=" + disk.usbSerial;
        const std::string scsi = "drive=" + disk.name + ",vendor=" + disk.vendor + ",product=" + disk.product +
                                 ",ver=" + disk.revision + ",serial=" + disk.unitSerial;
        switch (disk.bridge) {
        case Bridge::UsbStorage:
            args.insert(args.end(),
                        {"-device", "usb-storage,id=" + QemuUsbDeviceId(disk) + "," + usb + ",drive=" + disk.name});
            break;
        case Bridge::UsbBot:
            args.insert(args.end(), {"-device", "usb-bot,id=" + QemuUsbDeviceId(disk) + "," + usb, "-device",
                                     "scsi-hd,bus=" + QemuUsbDeviceId(disk) + ".0," + scsi});
            break;
        case Bridge::UsbUas:
            args.insert(args.end(), {"-device", "usb-uas,id=" + QemuUsbDeviceId(disk) + "," + usb, "-device",
                                     "scsi-hd,bus=" + QemuUsbDeviceId(disk) + ".0,scsi-id=0,lun=0," + scsi});
            break;
        }
    }
    return args;
}

} // namespace vm

// How device instance ids are written, from what the bus and the SCSI inquiry
// data give: the one set of rules both the Linux and the simulated device
// tree use, so a product table's prefixes match on either. Everything is
// upper-case, as the tables write the ids.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Four upper-case hexadecimal digits: 0x928 gives "0928".
std::string HexId4(uint16_t value);

// An inquiry field (vendor, product or revision, blank-padded) as an id
// carries it: trailing blanks and NULs dropped, every other blank, comma,
// backslash, control or non-ASCII character replaced by "_", letters in
// upper case. "My Book         " gives "MY_BOOK".
std::string InstanceIdField(std::string_view raw);

// A USB serial number can name the device only when it is not empty and
// holds only printable ASCII other than blank, comma and backslash; anything
// else would break the id apart or could not be typed into a table.
bool IsUsableSerial(std::string_view serial);

// The instance part for a device without a usable serial: derived from where
// it sits (the location text, e.g. the parent's sysfs path) and a suffix
// (its port), so it stays the same for the same socket: "6&1A2B3C4D&0&3".
std::string SynthesizedInstancePart(std::string_view location, std::string_view suffix);

// The instance part of a USB device: its serial when usable, otherwise the
// synthesized one.
std::string UsbInstancePart(std::string_view serial, std::string_view location, std::string_view port);

// "USB\VID_0928&PID_8000\<part>"
std::string UsbDeviceInstanceId(uint16_t vendorId, uint16_t productId, std::string_view instancePart);
// "USB\VID_0928&PID_8000&MI_01\<part>"
std::string UsbInterfaceInstanceId(uint16_t vendorId, uint16_t productId, unsigned interfaceNumber,
                                   std::string_view instancePart);
// "USB\ROOT_HUB30\<part>" (USB 3), "USB\ROOT_HUB20\<part>" (USB 2) or "USB\ROOT_HUB\<part>".
std::string RootHubInstanceId(unsigned usbMajorVersion, std::string_view instancePart);

enum class StorageEnumerator { UsbStor, Scsi }; // usb-storage (bulk-only) or UAS bridge
enum class StorageUnitType { Disk, CdRom };

// "USBSTOR\DISK&VEN_QV&PROD_TRAVELKIN&REV_1019\<usb part>&<lun>"; a UAS
// bridge's units are enumerated under "SCSI" instead.
std::string StorageInstanceId(StorageEnumerator enumerator, StorageUnitType type, std::string_view vendor,
                              std::string_view product, std::string_view revision, std::string_view usbInstancePart,
                              unsigned lun);

// Parses "0928" or "0x0928" (a sysfs idVendor, a scenario value): false on
// anything that is not one to four hexadecimal digits.
bool ParseHexId(std::string_view text, uint16_t& value);

} // namespace platform

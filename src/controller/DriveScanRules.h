// The rules by which the drive scans read the device tree: which driver
// services are hubs, which device ids are the maker's USB devices (or a
// partner's, or a bridge chip left without firmware), and how the ids and
// the no-disk device's serial are read out of a device id. Each rule reads
// only within the text it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace drive_scan {

// The bridge chips' own ids, which a drive shows when an interrupted update
// left it without firmware: PLX (bridge type 1) and Initio (bridge type 2).
inline constexpr uint32_t kPlxDefaultVendorId = 0x0928;
inline constexpr uint32_t kPlxDefaultProductId = 0x8000;
inline constexpr uint32_t kInitioDefaultVendorId = 0x13FD;
inline constexpr uint32_t kInitioDefaultProductId = 0x1617;

// The longest serial number the controller keeps, in characters.
inline constexpr size_t kSerialNumberChars = 31;

// "USBHUB", "USBHUB3" or "IUSB3HUB" in any case, or any service name with
// "USBHUB" or "USB3HUB" in it.
[[nodiscard]] bool IsHubService(std::string_view service);

// The device id names one of the devices the scans count: any of the
// maker's USB devices, the partner vendor's eight products, or a bridge
// showing its default ids.
[[nodiscard]] bool IsCountedDeviceId(std::string_view deviceId);
// One interface of the maker's composite no-disk device ("&MI_").
[[nodiscard]] bool IsNoDiskInterfaceId(std::string_view deviceId);
// The maker's no-disk device itself.
[[nodiscard]] bool IsNoDiskDeviceId(std::string_view deviceId);
// The hub inside one of the maker's dual-drive enclosures.
[[nodiscard]] bool IsDualDriveHubId(std::string_view deviceId);

// The bridge type of a bridge's default ids: 1 PLX, 2 Initio, 0 for any
// other pair.
[[nodiscard]] int BridgeTypeOfDefaultIds(uint32_t vendorId, uint32_t productId);
[[nodiscard]] bool IsNoDiskDeviceIds(uint32_t vendorId, uint32_t productId);
[[nodiscard]] bool IsRaidMemberProductId(uint32_t productId);

// The four characters after "USB\VID_" and after "&PID_" of a device id of
// that form (characters 8 to 11 and 17 to 20), as text and read as
// hexadecimal numbers (as far as the digits go). False, with nothing
// changed, when the id is too short to hold them.
[[nodiscard]] bool ReadUsbIds(std::string_view deviceId, std::string& vidText, uint32_t& vid, std::string& pidText,
                              uint32_t& pid);

// The no-disk device carries its serial number hex-encoded as the part of
// its id after the last "\": each pair of digits is one character, an odd
// last digit is one character of its own and ends the text. The text also
// ends at a pair that is not hexadecimal or that gives a NUL. Characters
// from 0x80 up come back UTF-8 encoded.
[[nodiscard]] std::string DecodeNoDiskSerial(std::string_view deviceId);

// The text cut to at most `characters` UTF-8 characters, never inside one.
[[nodiscard]] std::string TruncateCharacters(std::string text, size_t characters);

} // namespace drive_scan

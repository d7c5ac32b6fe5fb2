// The maker's USB ids that the table readers and the drive code recognise
// by number.
//
// PLACEHOLDER VALUES. These are deployment data: the real vendor and product
// ids belong to the maker and are filled in when the program is built for
// it. The values below were made up for development and the simulated
// drives (tests/data/scenarios use the same numbers); they are not meant to
// match any real device.
#pragma once

#include <array>
#include <cstdint>

// The maker's USB vendor id.
inline constexpr uint16_t kOwnVendorId = 0xF1A0;

// The maker's device that shows no disk (its composite interfaces carry
// "&MI_" in their ids). It has no disk instance id, so its product-id table
// entry may leave DiskInstanceId out, and its firmware is offered as if the
// device carried the version just below the table's.
inline constexpr uint16_t kNoDiskProductId = 0x5000;

// The hubs inside the maker's dual-drive enclosures.
inline constexpr std::array<uint16_t, 6> kDualDriveHubProductIds = {0x6001, 0x6002, 0x6003, 0x6004, 0x6005, 0x6006};

// In a dual-drive enclosure, the bridge whose disk is the one to update.
inline constexpr std::array<uint16_t, 6> kRaidMemberProductIds = {0x6101, 0x6102, 0x6103, 0x6104, 0x6105, 0x6106};

// A partner vendor whose eight products are treated like the maker's own.
inline constexpr uint16_t kPartnerVendorId = 0xF1B0;
inline constexpr std::array<uint16_t, 8> kPartnerProductIds = {0x7001, 0x7002, 0x7003, 0x7004,
                                                               0x7005, 0x7006, 0x7007, 0x7008};

// Products whose vendor mode page 0x20 is left alone after a crypto erase.
inline constexpr std::array<uint16_t, 6> kKeepPage20ProductIds = {0x2101, 0x2102, 0x2103, 0x2104, 0x2105, 0x2106};

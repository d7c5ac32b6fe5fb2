// The identity of the drive being updated, as the first scan finds it: the
// fields the controller keeps for the drive and the record store saves so a
// drive left without firmware can still be recognised.
#pragma once

#include <cstdint>
#include <string>

struct DriveIdentity {
    std::string m_driveDescription;
    std::string m_productName;
    uint32_t m_vid = 0;
    std::string m_vidText;
    uint32_t m_pid = 0;
    std::string m_pidText;
    uint32_t m_fwRevision = 0;
    std::string m_fwRevisionText;
    std::string m_serialNumber;

    bool operator==(const DriveIdentity&) const = default;
};

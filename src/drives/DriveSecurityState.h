// The lock state of an encrypted drive, as byte 3 of its encryption status
// gives it. Only Locked and the two locked-out states count as locked.
#pragma once

#include <cstdint>
#include <span>

enum class DriveSecurityState {
    Unknown = 0,      // any other byte, or no valid status (a drive without encryption)
    NoLock = 1,       // 0x00: no password set; where an erased drive ends up
    Locked = 2,       // 0x01
    Unlocked = 3,     // 0x02
    LockedOut = 4,    // 0x06: too many wrong passwords
    LockedOutAlt = 5, // 0x07
};

// The state an encryption status reply stands for: Unknown unless the reply
// carries the status signature and byte 3.
DriveSecurityState DriveSecurityStateFromReply(std::span<const uint8_t> reply);

bool IsLockedState(DriveSecurityState state);
bool IsLockedOutState(DriveSecurityState state);

/*
 * Maps the status byte of an encryption status reply onto DriveSecurityState, and groups the
 * states into locked and locked-out.
 */
#include "drives/DriveSecurityState.h"

#include "drives/ScsiWire.h"

DriveSecurityState DriveSecurityStateFromReply(std::span<const uint8_t> reply)
{
    const std::optional<uint8_t> state = scsi::ParseSecurityState(reply);
    // A reply that ParseSecurityState rejects gives Unknown, never a lock state.
    if (!state)
        return DriveSecurityState::Unknown;
    switch (*state) {
    case 0x00:
        return DriveSecurityState::NoLock;
    case 0x01:
        return DriveSecurityState::Locked;
    case 0x02:
        return DriveSecurityState::Unlocked;
    case 0x06:
        return DriveSecurityState::LockedOut;
    case 0x07:
        return DriveSecurityState::LockedOutAlt;
    default:
        return DriveSecurityState::Unknown;
    }
}

bool IsLockedState(DriveSecurityState state)
{
    // Locked-out implies locked, so Locked, LockedOut and LockedOutAlt all give true here.
    return state == DriveSecurityState::Locked || IsLockedOutState(state);
}

bool IsLockedOutState(DriveSecurityState state)
{
    return state == DriveSecurityState::LockedOut || state == DriveSecurityState::LockedOutAlt;
}

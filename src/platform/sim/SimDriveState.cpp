/*
 * Turns lock states and bridge families into the status bytes and USB ids the simulated drive
 * reports. Small factories build injected faults, each setting only the fields its fault kind
 * reads. The medium keeps its zero-written ranges as a sorted list of merged half-open intervals,
 * which IsZeroed answers from.
 */
#include "platform/sim/SimDriveState.h"

#include <algorithm>

namespace platform {

uint8_t SimSecurityStateByte(SimLockState state)
{
    switch (state) {
    case SimLockState::NoLock:
        return 0x00;
    case SimLockState::Locked:
        return 0x01;
    case SimLockState::Unlocked:
        return 0x02;
    case SimLockState::LockedOut:
        return 0x06;
    case SimLockState::LockedOutAlt:
        return 0x07;
    case SimLockState::Unknown:
        break;
    }
    // Unknown falls through to this byte, as does any value outside the enumeration.
    return 0x05;
}

uint16_t SimBridgeDefaultVendorId(SimBridgeFamily family)
{
    return family == SimBridgeFamily::Initio ? 0x13FD : 0x0928;
}

uint16_t SimBridgeDefaultProductId(SimBridgeFamily family)
{
    return family == SimBridgeFamily::Initio ? 0x1617 : 0x8000;
}

SimFault SimFault::SenseError(uint8_t key, uint8_t asc, uint8_t ascq, std::optional<uint8_t> opcode, unsigned times)
{
    SimFault fault;
    fault.kind = SimFaultKind::Sense;
    fault.senseKey = key;
    fault.asc = asc;
    fault.ascq = ascq;
    fault.opcode = opcode;
    fault.times = times;
    return fault;
}

SimFault SimFault::Of(SimFaultKind kind, std::optional<uint8_t> opcode, unsigned times)
{
    SimFault fault;
    fault.kind = kind;
    fault.opcode = opcode;
    fault.times = times;
    return fault;
}

SimFault SimFault::ShortReplyOf(uint32_t bytes, std::optional<uint8_t> opcode)
{
    // Built on Of, so skip stays 0 and times stays 1: only the first matching command gets the
    // short reply. WrongByte below works the same way.
    SimFault fault = Of(SimFaultKind::ShortReply, opcode);
    fault.replyBytes = bytes;
    return fault;
}

SimFault SimFault::WrongByte(size_t offset, uint8_t value, std::optional<uint8_t> opcode)
{
    SimFault fault = Of(SimFaultKind::WrongReplyByte, opcode);
    fault.byteOffset = offset;
    fault.byteValue = value;
    return fault;
}

} // namespace platform

namespace platform {

void SimMedium::Scramble()
{
    // Only the zero ranges, layout and volume are cleared; badByte, the other faults and the write
    // and format counters survive a scramble.
    ownerDataReadable = false;
    zeroed.clear();
    layout.reset();
    fileSystem.clear();
    label.clear();
    partitionOfVolume = 0;
}

bool SimMedium::IsZeroed(uint64_t start, uint64_t end) const
{
    // One stored range must cover [start, end) alone; that suffices because MarkZeroed merges
    // touching ranges, so a covered span never straddles two entries. An empty span counts as
    // zeroed.
    for (const auto& [from, to] : zeroed)
        if (from <= start && end <= to)
            return true;
    return start >= end;
}

void SimMedium::MarkZeroed(uint64_t start, uint64_t end)
{
    if (start >= end)
        return;
    std::vector<std::pair<uint64_t, uint64_t>> merged;
    for (const auto& range : zeroed) {
        // Ranges that overlap or merely touch the new one are folded into it; e.g. {[0,10),
        // [20,30)} marked with [10,20) becomes {[0,30)}.
        if (range.second < start || end < range.first) {
            merged.push_back(range);
        } else {
            start = std::min(start, range.first);
            end = std::max(end, range.second);
        }
    }
    merged.emplace_back(start, end);
    std::sort(merged.begin(), merged.end());
    zeroed = std::move(merged);
}

} // namespace platform

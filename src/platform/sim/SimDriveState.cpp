#include "platform/sim/SimDriveState.h"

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

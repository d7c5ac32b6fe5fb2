/*
 * Builds each drive command from a scsi:: CDB builder and sends it on the one disk, either once
 * through SendSyncCommand or through SendRetryingCommand. The data-in commands share DataIn, which
 * sizes the reply and trims it to what came back. The parsing commands then run a scsi:: parser
 * and turn a rejected reply into kScsiInvalidData through Malformed. The vendor mode page reads
 * and writes go through ModeSense10 or ModeSelect10 and end in PauseOnFailure, so each of their
 * failures costs 200 ms on the Clock.
 */
#include "drives/ScsiCommands.h"

using platform::ScsiDirection;

namespace {

// A reply that does not hold what the command promises its caller.
CommandResult Malformed(CommandResult result)
{
    // Only a result that came back as success is rewritten; any other code passes through
    // unchanged, so callers can still tell a send error from bad data.
    if (result.code == 0)
        result.code = kScsiInvalidData;
    return result;
}

} // namespace

SyncReply ScsiCommands::ReadQvInquiryData()
{
    return SendSyncCommand(m_disk, scsi::InquiryStandardCdb(), scsi::kStandardInquiryLength);
}

SyncReply ScsiCommands::ReadCapacity10()
{
    return SendSyncCommand(m_disk, scsi::ReadCapacity10Cdb(), scsi::kReadCapacity10Length);
}

SyncReply ScsiCommands::ReadCapacity16()
{
    return SendSyncCommand(m_disk, scsi::ReadCapacity16Cdb(), scsi::kReadCapacity16Length);
}

SyncReply ScsiCommands::ReadEncryptionStatusSync()
{
    return SendSyncCommand(m_disk, scsi::EncryptionStatusCdb(), scsi::kEncryptionStatusLength);
}

CommandResult ScsiCommands::DataIn(const scsi::Cdb& cdb, uint16_t length, std::vector<uint8_t>& reply)
{
    // The reply is zero-filled to the requested length so the buffer can be copied back into it.
    // The resize then keeps only bytesReturned, which SendRetryingCommand caps at that length; for
    // example, asking for 254 bytes and receiving 40 leaves 40.
    reply.assign(length, 0);
    CommandResult result = SendRetryingCommand(m_disk, cdb, ScsiDirection::FromDevice, reply);
    reply.resize(result.bytesReturned);
    return result;
}

CommandResult ScsiCommands::InquiryVpd(uint8_t page, uint16_t length, std::vector<uint8_t>& reply)
{
    return DataIn(scsi::InquiryVpdCdb(page, length), length, reply);
}

CommandResult ScsiCommands::ReadUnitSerialNumber(std::string& serial)
{
    serial.clear();
    std::vector<uint8_t> reply;
    CommandResult result = InquiryVpd(scsi::kPageUnitSerialNumber, scsi::kSerialNumberPageLength, reply);
    // On failure serial stays cleared, and the parser never sees the reply.
    if (!result.Ok())
        return result;
    const std::optional<std::string> text = scsi::ParseUnitSerialNumber(reply);
    if (!text)
        return Malformed(result);
    serial = *text;
    return result;
}

CommandResult ScsiCommands::ModeSense10(uint8_t page, uint8_t pageControl, uint16_t length, std::vector<uint8_t>& reply)
{
    return DataIn(scsi::ModeSense10Cdb(page, pageControl, length), length, reply);
}

CommandResult ScsiCommands::ModeSelect10(std::span<const uint8_t> parameters)
{
    const auto length = static_cast<uint16_t>(parameters.size());
    const scsi::Cdb cdb = scsi::ModeSelect10Cdb(length);
    // Copied because SendRetryingCommand takes a writable span, while parameters is const.
    std::vector<uint8_t> data(parameters.begin(), parameters.end());
    CommandResult result = SendRetryingCommand(m_disk, cdb, ScsiDirection::ToDevice, data);
    // Some bridges refuse a data-out phase longer than the parameter list.
    const bool refusedByDrive = result.transport.category == platform::ScsiCategory::Status ||
                                result.transport.category == platform::ScsiCategory::Sense;
    // Example: a 20-byte list went out padded to 24; if the drive answered with a status or sense,
    // it goes again with exactly 20 bytes. A 24-byte list was never padded, and a transport
    // failure is not sent again.
    if (refusedByDrive && length % 8 != 0)
        result = SendRetryingCommand(m_disk, cdb, ScsiDirection::ToDevice, data, kDefaultScsiTimeoutMs,
                                     TransferLength::Exact);
    return result;
}

CommandResult ScsiCommands::FormatUnit()
{
    return SendRetryingCommand(m_disk, scsi::FormatUnitCdb(), ScsiDirection::None, {});
}

CommandResult ScsiCommands::Unmap(uint64_t firstBlock, uint32_t blockCount)
{
    // The time-out grows with the block count through UnmapTimeoutSeconds, turned into
    // milliseconds, instead of the 20 s default.
    std::array<uint8_t, scsi::kUnmapParameterLength> list = scsi::UnmapParameterList(firstBlock, blockCount);
    return SendRetryingCommand(m_disk, scsi::UnmapCdb(), ScsiDirection::ToDevice, list,
                               scsi::UnmapTimeoutSeconds(blockCount) * 1000u);
}

CommandResult ScsiCommands::ReadEncryptionStatus(scsi::EncryptionStatus& status)
{
    std::vector<uint8_t> reply;
    CommandResult result = DataIn(scsi::EncryptionStatusCdb(), scsi::kEncryptionStatusLength, reply);
    if (!result.Ok())
        return result;
    const std::optional<scsi::EncryptionStatus> parsed = scsi::ParseEncryptionStatus(reply);
    if (!parsed)
        return Malformed(result);
    // status is written only on success; on any failure the caller's value is left as it was.
    status = *parsed;
    return result;
}

CommandResult ScsiCommands::ResetDataEncryptionKey(const std::array<uint8_t, 4>& keyResetValue,
                                                   std::span<const uint8_t> parameters)
{
    std::vector<uint8_t> data(parameters.begin(), parameters.end());
    return SendRetryingCommand(m_disk,
                               scsi::ResetEncryptionKeyCdb(keyResetValue, static_cast<uint16_t>(parameters.size())),
                               ScsiDirection::ToDevice, data);
}

CommandResult ScsiCommands::QueryEnclosureUnit(bool& multiUnitEnclosure)
{
    // Reset first, so every failure leaves the caller with false.
    multiUnitEnclosure = false;
    std::vector<uint8_t> reply;
    CommandResult result = DataIn(scsi::EnclosureUnitQueryCdb(), scsi::kEnclosureUnitLength, reply);
    if (!result.Ok())
        return result;
    const std::optional<bool> multiUnit = scsi::ParseIsMultiUnitEnclosure(reply);
    if (!multiUnit)
        return Malformed(result);
    multiUnitEnclosure = *multiUnit;
    return result;
}

CommandResult ScsiCommands::QueryUnitIndex(uint8_t& unitIndex)
{
    std::vector<uint8_t> reply;
    CommandResult result = DataIn(scsi::UnitIndexQueryCdb(), scsi::kUnitIndexLength, reply);
    if (!result.Ok())
        return result;
    const std::optional<uint8_t> index = scsi::ParseUnitIndex(reply);
    if (!index)
        return Malformed(result);
    // Unlike QueryEnclosureUnit, unitIndex is left untouched on failure.
    unitIndex = *index;
    return result;
}

CommandResult ScsiCommands::PauseOnFailure(CommandResult result)
{
    // Only a failure sleeps; the result itself is returned unchanged.
    if (!result.Ok())
        m_clock.SleepMs(kModePageFailurePauseMs);
    return result;
}

CommandResult ScsiCommands::ReadModePage20(uint8_t pageControl, scsi::ModePage20& page)
{
    std::vector<uint8_t> reply;
    CommandResult result = ModeSense10(scsi::kModePage20, pageControl, scsi::kModePage20Length, reply);
    if (result.Ok()) {
        // pageControl is handed to the parser as well as to the CDB.
        if (const std::optional<scsi::ModePage20> parsed = scsi::ParseModePage20(reply, pageControl))
            page = *parsed;
        else
            result = Malformed(result);
    }
    // A malformed reply also pauses, since Malformed has made its code nonzero.
    return PauseOnFailure(result);
}

CommandResult ScsiCommands::WriteModePage20(const scsi::ModePage20& page)
{
    return PauseOnFailure(ModeSelect10(scsi::ModePage20ParameterList(page)));
}

CommandResult ScsiCommands::ReadModePage21(scsi::ModePage21& page)
{
    std::vector<uint8_t> reply;
    // Page 21 is always read with the current-values page control.
    CommandResult result = ModeSense10(scsi::kModePage21, scsi::kPageControlCurrent, scsi::kModePage21Length, reply);
    if (result.Ok()) {
        if (const std::optional<scsi::ModePage21> parsed = scsi::ParseModePage21(reply))
            page = *parsed;
        else
            result = Malformed(result);
    }
    return PauseOnFailure(result);
}

CommandResult ScsiCommands::WriteModePage21(const scsi::ModePage21& page)
{
    return PauseOnFailure(ModeSelect10(scsi::ModePage21ParameterList(page)));
}

// Every command the updater sends to a drive, on one open disk. A drive
// operation opens the disk, makes a ScsiCommands on it, sends its few
// commands and closes the disk again; nothing is kept between calls.
//
// The synchronous reads return a SyncReply: the caller throws when it was not
// delivered. The retrying commands return a CommandResult with the code 0, a
// system error, or kScsiInvalidData (13) for a non-GOOD status or a reply
// that fails its checks, a short one included; their sense data is always
// filled in.
#pragma once

#include "drives/ScsiPassThrough.h"
#include "drives/ScsiWire.h"
#include "platform/Clock.h"
#include "platform/ScsiDisk.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

class ScsiCommands {
public:
    ScsiCommands(platform::ScsiDisk& disk, platform::Clock& clock) : m_disk(disk), m_clock(clock) {}

    // Synchronous family.
    SyncReply ReadQvInquiryData(); // standard INQUIRY, 56 bytes
    SyncReply ReadCapacity10();
    SyncReply ReadCapacity16();
    SyncReply ReadEncryptionStatusSync();

    // Retrying family. `reply` gets exactly the bytes the drive returned.
    CommandResult InquiryVpd(uint8_t page, uint16_t length, std::vector<uint8_t>& reply);
    // The serial number page (0x80, 254 bytes), as the drive gives the text.
    CommandResult ReadUnitSerialNumber(std::string& serial);
    CommandResult ModeSense10(uint8_t page, uint8_t pageControl, uint16_t length, std::vector<uint8_t>& reply);
    // A parameter list whose length is not a multiple of 8 is sent again with
    // the exact transfer length when the drive refuses the padded one.
    CommandResult ModeSelect10(std::span<const uint8_t> parameters);
    CommandResult FormatUnit();
    CommandResult Unmap(uint64_t firstBlock, uint32_t blockCount);
    CommandResult ReadEncryptionStatus(scsi::EncryptionStatus& status);
    CommandResult ResetDataEncryptionKey(const std::array<uint8_t, 4>& keyResetValue,
                                         std::span<const uint8_t> parameters);
    CommandResult QueryEnclosureUnit(bool& multiUnitEnclosure);
    CommandResult QueryUnitIndex(uint8_t& unitIndex);

    // The vendor mode pages. A failure is returned only after a 200 ms pause,
    // which gives the bridge time to settle before the caller's next command.
    CommandResult ReadModePage20(uint8_t pageControl, scsi::ModePage20& page);
    CommandResult WriteModePage20(const scsi::ModePage20& page);
    CommandResult ReadModePage21(scsi::ModePage21& page);
    CommandResult WriteModePage21(const scsi::ModePage21& page);

private:
    CommandResult DataIn(const scsi::Cdb& cdb, uint16_t length, std::vector<uint8_t>& reply);
    CommandResult PauseOnFailure(CommandResult result);

    platform::ScsiDisk& m_disk;
    platform::Clock& m_clock;
};

// The pause the mode-page operations make before returning a failure.
inline constexpr unsigned kModePageFailurePauseMs = 200;

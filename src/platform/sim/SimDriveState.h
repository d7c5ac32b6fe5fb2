// Everything a simulated drive is: its identity, geometry, vendor pages,
// encryption state, the faults it is told to show, and what the commands it
// took have done to it. A plain struct, so a device tree or a scenario file
// can build one field by field and tests can compare it after a run.
#pragma once

#include "platform/BlockDevices.h"
#include "platform/ScsiResult.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The lock states the drive reports in byte 3 of its encryption status.
// Unknown stands for a byte value none of the others use.
enum class SimLockState { Unknown, NoLock, Locked, Unlocked, LockedOut, LockedOutAlt };

// The status byte the drive puts on the wire for a lock state.
uint8_t SimSecurityStateByte(SimLockState state);

enum class SimFaultKind {
    Sense,          // CHECK CONDITION with the given sense key / ASC / ASCQ
    Status,         // a bare status byte (BUSY by default), no sense
    TimeOut,        // the host adapter gives up on the command (host status 0x03)
    IoError,        // the pass-through call itself fails with EIO
    ShortReply,     // only replyBytes bytes of a data-in reply come back
    WrongReplyByte, // reply byte byteOffset comes back as byteValue (a wrong signature)
    Removal,        // the drive is unplugged during this command; it stays gone
    PowerCut,       // the power fails during this command (see SimBridgeFlash::PowerCut)
};

// One injected fault. It watches the commands whose opcode matches (every
// command when no opcode is given), lets `skip` of them through, then strikes
// the next `times` of them (every one from then on when `times` is 0).
struct SimFault {
    SimFaultKind kind = SimFaultKind::Sense;
    std::optional<uint8_t> opcode;
    unsigned skip = 0;
    unsigned times = 1;

    uint8_t senseKey = 0;
    uint8_t asc = 0;
    uint8_t ascq = 0;
    bool descriptorSense = false; // answer in descriptor format (0x72) instead of fixed (0x70)

    uint8_t status = kScsiStatusBusy; // for SimFaultKind::Status
    uint32_t replyBytes = 0;          // for SimFaultKind::ShortReply
    size_t byteOffset = 0;            // for SimFaultKind::WrongReplyByte
    uint8_t byteValue = 0;

    unsigned seen = 0; // matching commands so far; the drive keeps it up to date

    static SimFault SenseError(uint8_t key, uint8_t asc, uint8_t ascq, std::optional<uint8_t> opcode = {},
                               unsigned times = 1);
    static SimFault Of(SimFaultKind kind, std::optional<uint8_t> opcode = {}, unsigned times = 1);
    static SimFault ShortReplyOf(uint32_t bytes, std::optional<uint8_t> opcode = {});
    static SimFault WrongByte(size_t offset, uint8_t value, std::optional<uint8_t> opcode = {});
};

struct SimEncryption {
    bool supported = false; // a drive without encryption refuses the vendor commands
    SimLockState lockState = SimLockState::NoLock;
    uint8_t currentCipher = 0x20;
    std::array<uint8_t, 4> keyResetValue{0x12, 0x34, 0x56, 0x78};
    // All cipher codes the drive offers; the reply lists the first 32 and
    // gives the full count (capped at 255), as a drive with too many would.
    std::vector<uint8_t> cipherCodes{0x10, 0x20};
    // A key reset answers NOT READY 04/1B (sanitize in progress) when this is
    // non-zero, and the status keeps the old lock state for this many reads.
    unsigned sanitizeStatusReads = 0;
    // Non-zero: the owner unlocks a locked drive with other software while
    // the updater waits; the status reads locked this many more times.
    unsigned unlockAfterReads = 0;

    // Results of key resets.
    unsigned keyResets = 0;
    std::vector<uint8_t> lastKey;
    unsigned sanitizeReadsLeft = 0;
};

enum class SimBlockDescriptor { None, Short, Long };

// The bridge chip families whose default identity a bridge shows when its
// flash holds no working firmware.
enum class SimBridgeFamily { Plx, Initio };

uint16_t SimBridgeDefaultVendorId(SimBridgeFamily family);  // 0928 / 13FD
uint16_t SimBridgeDefaultProductId(SimBridgeFamily family); // 8000 / 1617
// The USB serial (and unit serial) of a bridge without firmware.
inline constexpr const char* kSimBridgeDefaultSerial = "0000000000000001";
// What the boot loader of a bridge without firmware answers to INQUIRY.
inline constexpr const char* kSimBootLoaderVendor = "BRIDGE";
inline constexpr const char* kSimBootLoaderProduct = "BOOT LOADER";
inline constexpr const char* kSimBootLoaderRevision = "0000";

// How the bridge's USB device shows itself after the bridge restarted: new
// ids or serial where given, off the bus for a while first. The drive leaves
// one behind when it restarts; the device tree takes it up.
struct SimReenumeration {
    std::optional<uint16_t> vendorId;
    std::optional<uint16_t> productId;
    std::optional<std::string> serial;
    unsigned offBusMs = 0;
    // When the bridge restarted, by the drive's clock; without one, the tree
    // counts from when it notices.
    std::optional<std::chrono::steady_clock::time_point> restartedAt;
};

// The USB bridge in front of the disk, as far as a firmware update sees it.
struct SimBridge {
    SimBridgeFamily family = SimBridgeFamily::Plx;
    bool flashCommands = true; // answers the reference bridge's update commands
    // The flash holds no working firmware: the boot loader answers, with its
    // own identity and no medium.
    bool noFirmware = false;
    // The power fails once this many chunks of the next flash have been
    // written (once; the drive comes back without firmware); 0: never.
    unsigned powerCutAfterChunks = 0;
    unsigned reenumerationMs = 2000; // off the bus after a restart

    // What updates have done.
    unsigned chunksWritten = 0;
    unsigned activations = 0;
    unsigned powerCuts = 0;
    std::optional<SimReenumeration> reenumeration; // not yet taken up by the tree
};

struct SimModePages {
    // Current and changeable values of the two vendor pages, page header included.
    std::array<uint8_t, 8> page20{0x20, 0x06, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00};
    std::array<uint8_t, 8> page20Changeable{0x20, 0x06, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00};
    std::array<uint8_t, 12> page21{0x21, 0x0A, 0x30, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    std::array<uint8_t, 12> page21Changeable{0x21, 0x0A, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // What MODE SENSE of all pages returns ahead of the pages.
    SimBlockDescriptor blockDescriptor = SimBlockDescriptor::Short;
};

// What the drive's medium holds, as far as re-initialising it cares: the
// owner's data (readable, or noise once the key that encrypted it was
// replaced), the byte ranges written with zeros since, the partition table
// and the volume made on it; and the faults of the block device.
struct SimMedium {
    bool ownerDataReadable = true;
    std::vector<std::pair<uint64_t, uint64_t>> zeroed; // [start, end) byte ranges, merged, ascending
    std::optional<DiskLayout> layout;
    std::string fileSystem; // "ntfs" once formatted
    std::string label;
    unsigned partitionOfVolume = 0; // the partition the volume was made on

    // Faults: a write touching this byte fails with EIO; so many partition
    // table writes fail; the new partition never shows; so many formats fail.
    std::optional<uint64_t> badByte;
    unsigned layoutFailures = 0;
    bool partitionNeverShows = false;
    unsigned formatFailures = 0;
    bool blockDeviceUnopenable = false;

    // What was done to it.
    unsigned layoutWrites = 0;
    unsigned formatRuns = 0;
    unsigned refreshes = 0;

    // Everything on it becomes unreadable: the key reset or a low-level format.
    void Scramble();
    bool IsZeroed(uint64_t start, uint64_t end) const;
    void MarkZeroed(uint64_t start, uint64_t end);
};

struct SimDriveState {
    // Identity, as standard INQUIRY and the serial number page give it.
    std::string vendor = "QV";
    std::string product = "Travelkin";
    std::string revision = "1019"; // four characters: 1.019
    size_t standardInquiryLength = 36;
    std::string serialNumber = "QV-SIM0001";

    // Geometry.
    uint64_t blockCount = 1953525168; // 1 TB of 512-byte blocks
    uint32_t blockSize = 512;
    uint32_t pendingBlockSize = 0; // set by MODE SELECT, applied by FORMAT UNIT; 0 = none

    // Thin provisioning: the VPD page 0xB2 the re-initialisation looks at.
    bool supportsUnmap = true;
    uint8_t provisioningType = 1;

    SimModePages modePages;

    // The vendor enclosure queries.
    bool supportsUnitQueries = true;
    uint8_t enclosureUnitCount = 1;
    uint8_t unitIndex = 0;

    SimEncryption encryption;

    SimBridge bridge;

    // Faults.
    unsigned notReadyBecomingReady = 0;  // NOT READY 04/01 for this many commands
    bool needsStartUnit = false;         // NOT READY 04/02 until START STOP UNIT starts it
    bool rejectsPaddedTransfers = false; // a data-out phase longer than the CDB says is refused
    bool removed = false;                // unplugged: every command and every open fails
    std::vector<SimFault> faults;

    SimMedium medium;
    // The storage driver's limit on one command's data, as the system set it
    // (usb-storage's default on a high-speed port).
    uint32_t maxTransferBytes = 120 * 1024;

    // What commands have done.
    unsigned startStopUnits = 0;
    unsigned formats = 0;
    std::vector<std::pair<uint64_t, uint32_t>> unmapped; // first block, block count
    unsigned modeSelects = 0;
};

} // namespace platform

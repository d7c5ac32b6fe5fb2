// A simulated drive: a SCSI target that answers the standard and vendor
// commands the updater sends from a SimDriveState, with the faults that state
// asks for, and keeps a log of every command it was sent. Handles from any
// thread may use it; each command runs under the drive's lock.
#pragma once

#include "platform/Clock.h"
#include "platform/ScsiDisk.h"
#include "platform/sim/SimBridgeFlash.h"
#include "platform/sim/SimDriveState.h"

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {

// One command as the drive received it.
struct SimCommandRecord {
    std::vector<uint8_t> cdb;
    ScsiDirection direction = ScsiDirection::None;
    uint32_t transferLength = 0;  // the data phase the host asked for
    std::vector<uint8_t> dataOut; // the bytes sent with a data-out command
    unsigned timeoutMs = 0;

    uint8_t Opcode() const { return cdb.empty() ? 0 : cdb[0]; }
};

class SimScsiDrive {
public:
    explicit SimScsiDrive(SimDriveState state = {});

    // The clock a restart of the bridge is timed by, and the writing of
    // the firmware's chunks takes time on (the backend's).
    void SetClock(Clock* clock);
    // Each chunk of a firmware update takes this long on that clock.
    void SetFlashChunkMs(unsigned milliseconds);

    // What a handle's Send does: the drive takes the command and answers it.
    [[nodiscard]] ScsiResult Execute(const ScsiRequest& request);

    SimDriveState State() const;
    void Modify(const std::function<void(SimDriveState&)>& change);

    std::vector<SimCommandRecord> Log() const;
    void ClearLog();

    // The image of the firmware update in progress, and the one the bridge
    // last started (empty while it runs what it came with).
    std::vector<uint8_t> ReceivedImage() const;
    std::vector<uint8_t> RunningImage() const;
    // The re-enumeration the bridge's last restart asked for, once: the
    // device tree takes it up.
    std::optional<SimReenumeration> TakeReenumeration();

    // Open handles of the transport on this drive, so tests can see that
    // every operation closes what it opened.
    int OpenHandles() const;
    void HandleOpened();
    void HandleClosed();

private:
    struct Reply;
    // The faults whose turn it is for a command: the one that fails it, if
    // any, and those that alter a good reply.
    struct FaultChoice {
        const SimFault* strike = nullptr;
        std::vector<const SimFault*> alterReply;
    };

    // Execute's steps, in order, under the lock.
    void Record(const ScsiRequest& request);
    FaultChoice ChooseFaults(uint8_t opcode);
    Reply Strike(const SimFault& fault);
    // NOT READY while the medium is not, else the command's own answer.
    Reply AnswerWhenReady(const ScsiRequest& request);
    static void AlterReply(Reply& reply, const std::vector<const SimFault*>& faults);
    static ScsiResult Complete(const ScsiRequest& request, const Reply& reply);

    Reply Dispatch(const ScsiRequest& request);
    Reply Inquiry(std::span<const uint8_t> cdb);
    Reply ReadCapacity10(std::span<const uint8_t> cdb);
    Reply ReadCapacity16(std::span<const uint8_t> cdb);
    Reply ModeSense10(std::span<const uint8_t> cdb);
    Reply ModeSelect10(std::span<const uint8_t> cdb, std::span<const uint8_t> data);
    Reply FormatUnit(std::span<const uint8_t> cdb);
    Reply Unmap(std::span<const uint8_t> cdb, std::span<const uint8_t> data);
    Reply StartStopUnit(std::span<const uint8_t> cdb);
    Reply EncryptionStatus(std::span<const uint8_t> cdb);
    Reply ResetEncryptionKey(std::span<const uint8_t> cdb, std::span<const uint8_t> data);
    Reply EnclosureUnit(std::span<const uint8_t> cdb);
    Reply UnitIndex(std::span<const uint8_t> cdb);

    mutable std::mutex m_mutex;
    SimDriveState m_state;
    SimBridgeFlash m_flash;
    Clock* m_clock = nullptr;
    std::vector<SimCommandRecord> m_log;
    int m_openHandles = 0;
};

} // namespace platform

// The simulated bridge's side of a firmware update: the vendor commands the
// reference update module sends (start a session, write a chunk, report what
// arrived, restart), the image as it arrives, and what a restart does with
// it. The bridge checks an image as its boot loader would before it runs
// it: format, family, both CRCs. A power cut in the middle of the writes,
// or a restart after the old firmware was erased without a good new one,
// leaves a bridge without firmware that shows its family's default
// identity. SimScsiDrive owns one and calls it under the drive's lock.
#pragma once

#include "platform/ScsiDisk.h"
#include "platform/sim/SimDriveState.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

class SimBridgeFlash {
public:
    // The command's outcome: GOOD with data-in bytes, or CHECK CONDITION.
    struct Answer {
        bool good = true;
        uint8_t senseKey = 0;
        uint8_t asc = 0;
        uint8_t ascq = 0;
        std::vector<uint8_t> data;
        std::optional<uint32_t> taken; // data-out bytes used
        unsigned busyMs = 0;           // how long the bridge took for it

        static Answer Check(uint8_t key, uint8_t asc, uint8_t ascq);
    };

    static bool IsFlashOpcode(uint8_t opcode);
    static ScsiDirection DirectionOf(uint8_t opcode);

    Answer Execute(std::span<const uint8_t> cdb, std::span<const uint8_t> data, SimDriveState& state);

    // How long writing one chunk to the flash takes (0: no time at all).
    void SetChunkWriteMs(unsigned milliseconds) { m_chunkWriteMs = milliseconds; }

    // The bytes of the session in progress.
    const std::vector<uint8_t>& Received() const { return m_received; }
    // The image the bridge last started; empty when it still runs what it came with.
    const std::vector<uint8_t>& Running() const { return m_running; }

    // The power fails: the drive leaves the bus, any session is lost, and it
    // comes back after its re-enumeration time as it powers up: without
    // firmware once a session erased the old one and no good image was
    // started since, otherwise as it was.
    void PowerCut(SimDriveState& state);

private:
    // The flash has lost its firmware: the drive leaves the bus now and
    // comes back as its boot loader. What a power cut does.
    void LoseFirmware(SimDriveState& state);
    Answer Begin(std::span<const uint8_t> cdb, std::span<const uint8_t> data);
    Answer Write(std::span<const uint8_t> cdb, std::span<const uint8_t> data, SimDriveState& state);
    Answer Status(std::span<const uint8_t> cdb) const;
    Answer Reset(std::span<const uint8_t> cdb, SimDriveState& state);
    // Starts the received image; false when the boot loader would refuse it.
    bool Activate(SimDriveState& state);
    void EndSession();

    bool m_session = false;
    uint32_t m_length = 0;
    uint32_t m_crc = 0;
    std::optional<std::string> m_identity; // serial a bridge without firmware is to take on
    unsigned m_sessionChunks = 0;
    bool m_erased = false; // the first chunk of a session erases the old firmware
    std::vector<uint8_t> m_received;
    uint32_t m_receivedCrc = 0; // of every byte received, chunk by chunk
    uint32_t m_payloadCrc = 0;  // of the bytes after the image header
    std::vector<uint8_t> m_running;
    unsigned m_chunkWriteMs = 0;
};

} // namespace platform

// A simulated drive on a simulated transport, opened once per test, with an
// instant clock; and a hex helper so expected CDBs read like the command
// table.
#pragma once

#include "drives/ScsiCommands.h"
#include "platform/sim/SimClock.h"
#include "platform/sim/SimScsiTransport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <span>
#include <string>

namespace testing_support {

inline std::string Hex(std::span<const uint8_t> bytes)
{
    std::string text;
    for (uint8_t b : bytes) {
        char two[4];
        std::snprintf(two, sizeof two, "%02X", b);
        if (!text.empty())
            text += ' ';
        text += two;
    }
    return text;
}

// A drive with encryption, so every command of the table gets an answer.
inline platform::SimDriveState EncryptedDrive()
{
    platform::SimDriveState state;
    state.encryption.supported = true;
    return state;
}

class SimDriveTest : public ::testing::Test {
protected:
    void Use(const platform::SimDriveState& state)
    {
        m_disk.reset();
        drive = std::make_shared<platform::SimScsiDrive>(state);
        transport.Attach("/dev/sg-sim", drive);
        int error = 0;
        m_disk = transport.Open("/dev/sg-sim", error);
        ASSERT_NE(m_disk, nullptr);
    }

    ScsiCommands Commands() { return ScsiCommands(*m_disk, clock); }
    platform::ScsiDisk& Disk() { return *m_disk; }

    // The opcodes the drive received, in order.
    std::string Opcodes() const
    {
        std::string text;
        for (const platform::SimCommandRecord& record : drive->Log()) {
            const uint8_t op = record.Opcode();
            text += (text.empty() ? "" : " ") + Hex(std::span<const uint8_t>(&op, 1));
        }
        return text;
    }

    platform::SimScsiTransport transport;
    platform::SimClock clock;
    std::shared_ptr<platform::SimScsiDrive> drive;

private:
    std::unique_ptr<platform::ScsiDisk> m_disk;
};

} // namespace testing_support

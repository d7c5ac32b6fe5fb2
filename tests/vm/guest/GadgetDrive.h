// One of the maker's drives, played by this machine itself: a USB gadget on
// the kernel's dummy host controller (dummy_hcd), with a FunctionFS function
// whose endpoints this class serves as a bulk-only mass-storage bridge. The
// kernel's usb-storage driver binds to it like to a real drive, so the
// maker's vendor commands travel the whole way: SG_IO, the SCSI layer,
// usb-storage, the USB bus, and back with the drive's answers.
//
// What the drive answers comes from the simulated drive (SimScsiDrive over a
// SimDriveState, with its bridge's flash model SimBridgeFlash), so the
// simulated transport and the real bus play one and the same drive. Only the
// medium is the gadget's own: reads and writes go to a small backing file.
// When the model says the bridge restarted (a new firmware started, or a
// power cut left it without any), the gadget leaves the bus and comes back
// with the ids the model gives; when the model says it was unplugged, it
// stays off the bus until Plug().
#pragma once

#include "platform/sim/SimScsiDrive.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vm {

// How the gadget shows itself on the bus.
struct GadgetUsbIds {
    uint16_t vendorId = 0xF1A0; // the maker's (placeholder) vendor id
    uint16_t productId = 0x1234;
    std::string serial = "GADGET77";
};

class GadgetDrive {
public:
    // The medium has the model's block count (keep it small: the backing
    // file lives in the guest's memory).
    GadgetDrive(GadgetUsbIds ids, platform::SimDriveState drive);
    ~GadgetDrive() { Stop(); }
    GadgetDrive(const GadgetDrive&) = delete;
    GadgetDrive& operator=(const GadgetDrive&) = delete;

    // Loads the modules, builds the gadget and connects it to the dummy
    // controller. False, with the reason in `error`, when any step fails.
    [[nodiscard]] bool Start(std::string& error);
    // Disconnects and takes the gadget apart.
    void Stop();
    // Plugs a drive the model unplugged back in (with the ids it had).
    [[nodiscard]] bool Plug();

    // The drive as the model sees it now, and the ids it shows on the bus.
    platform::SimDriveState State() const { return m_drive.State(); }
    std::vector<uint8_t> RunningImage() const { return m_drive.RunningImage(); }
    GadgetUsbIds Ids() const;
    bool OnBus() const { return m_onBus; }
    // Restarts seen so far (each one a disconnect and, unless the drive was
    // unplugged, a connect).
    unsigned Disconnects() const { return m_disconnects; }

private:
    void ServeControl();
    void ServeBulk();
    // Runs one command of a CBW; data-in lands in `data`. The result is the
    // model's, or the medium's for reads and writes.
    platform::ScsiResult Execute(std::span<const uint8_t> cdb, platform::ScsiDirection direction,
                                 std::span<uint8_t> data);
    platform::ScsiResult Medium(std::span<const uint8_t> cdb, platform::ScsiDirection direction,
                                std::span<uint8_t> data);
    // Leaves the bus; with a restart, comes back after its time off the bus
    // with the ids it gives.
    void LeaveBus(bool answered, const std::optional<platform::SimReenumeration>& restart);
    bool Connect(); // writes the ids and binds the UDC
    void Disconnect();

    platform::SimScsiDrive m_drive;
    int m_medium = -1;
    mutable std::mutex m_busMutex;
    GadgetUsbIds m_ids;
    bool m_started = false;
    int m_ep0 = -1;
    int m_in = -1;
    int m_out = -1;
    std::thread m_control;
    std::thread m_bulk;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_onBus{false};
    std::atomic<unsigned> m_disconnects{0};
    std::vector<uint8_t> m_sense; // of the last command that failed, for REQUEST SENSE
};

} // namespace vm

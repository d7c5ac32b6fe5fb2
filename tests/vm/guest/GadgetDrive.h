// One of the maker's drives, played by this machine itself: a USB gadget on
// the kernel's dummy host controller (dummy_hcd), with a FunctionFS function
// whose endpoints this class serves as a bulk-only mass-storage bridge. The
// kernel's usb-storage driver binds to it like to a real drive, so the
// maker's vendor commands travel the whole way: SG_IO, the SCSI layer,
// usb-storage, the USB bus, and back with the drive's answers.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace vm {

struct GadgetAnswers {
    uint16_t vendorId = 0xF1A0; // the maker's (placeholder) vendor id
    uint16_t productId = 0x1234;
    std::string serial = "GADGET77";
    std::string vendor = "QV";
    std::string product = "TRAVELKIN";
    std::string revision = "1019";
    std::string unitSerial = "QV-GADGET77";
    uint32_t blocks = 2048;       // of 512 bytes; reads give zeros, writes are dropped
    uint8_t securityState = 0x01; // the encryption status reply's byte 3: locked
    uint8_t unitCount = 2;        // units in the enclosure
    uint8_t unitIndex = 1;        // this unit's index
};

class GadgetDrive {
public:
    explicit GadgetDrive(GadgetAnswers answers) : m_answers(std::move(answers)) {}
    ~GadgetDrive() { Stop(); }
    GadgetDrive(const GadgetDrive&) = delete;
    GadgetDrive& operator=(const GadgetDrive&) = delete;

    // Loads the modules, builds the gadget and connects it to the dummy
    // controller. False, with the reason in `error`, when any step fails.
    [[nodiscard]] bool Start(std::string& error);
    // Disconnects and takes the gadget apart.
    void Stop();

private:
    void ServeControl();
    void ServeBulk();
    // Fills `reply` for a data-in command; false for CHECK CONDITION (the
    // sense is kept for REQUEST SENSE).
    bool Execute(const uint8_t* cdb, std::vector<uint8_t>& reply);
    void Fail(uint8_t key, uint8_t asc, uint8_t ascq);

    GadgetAnswers m_answers;
    bool m_started = false;
    int m_ep0 = -1;
    int m_in = -1;
    int m_out = -1;
    std::thread m_control;
    std::thread m_bulk;
    std::atomic<bool> m_stopping{false};
    std::vector<uint8_t> m_sense;
};

} // namespace vm

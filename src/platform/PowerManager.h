// The machine's power as an update needs it: keeping the machine from
// sleeping or shutting down while a drive's firmware is written, and the
// battery's charge before the writing starts. The Linux backend asks
// systemd-logind and upower over D-Bus; the simulated one has what its
// scenario declares.
#pragma once

#include <memory>
#include <string>

namespace platform {

// Held while it lives: sleep, shutdown and idle wait until it goes.
class PowerInhibit {
public:
    virtual ~PowerInhibit() = default;
};

struct BatteryStatus {
    bool known = false;     // false: nothing could be asked (no upower)
    bool onBattery = false; // the machine runs on its battery now
    bool present = false;   // it has a battery at all
    double percent = 0;     // its charge, 0 to 100
};

class PowerManager {
public:
    virtual ~PowerManager() = default;

    // `who` and `why` are shown to a user who tries to suspend or shut
    // down. Null, with the reason in `error`, when no lock can be had (no
    // logind: a container, a machine without systemd).
    [[nodiscard]] virtual std::unique_ptr<PowerInhibit> Inhibit(const std::string& who, const std::string& why,
                                                                std::string& error) = 0;
    // known is false, with the reason in `error`, when it cannot be told.
    [[nodiscard]] virtual BatteryStatus Battery(std::string& error) = 0;
};

} // namespace platform

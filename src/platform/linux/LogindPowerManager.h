// systemd-logind's inhibitor locks ("block" mode on sleep, shutdown and
// idle) and upower's view of the battery, both over the system bus (sd-bus).
#pragma once

#include "platform/PowerManager.h"

namespace platform {

class LogindPowerManager : public PowerManager {
public:
    [[nodiscard]] std::unique_ptr<PowerInhibit> Inhibit(const std::string& who, const std::string& why,
                                                        std::string& error) override;
    [[nodiscard]] BatteryStatus Battery(std::string& error) override;
};

} // namespace platform

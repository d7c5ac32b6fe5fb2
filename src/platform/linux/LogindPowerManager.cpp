#include "platform/linux/LogindPowerManager.h"

#include "platform/UniqueFd.h"

#include <systemd/sd-bus.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// The bus connection and a call's error and reply, released on every path.
struct Bus {
    sd_bus* bus = nullptr;
    ~Bus() { sd_bus_flush_close_unref(bus); }
};
struct CallError {
    // What SD_BUS_ERROR_NULL spells as a C compound literal, which clang
    // refuses in C++ with -Wpedantic.
    sd_bus_error error{nullptr, nullptr, 0};
    ~CallError() { sd_bus_error_free(&error); }
    std::string Text(int r) const
    {
        return error.message != nullptr ? std::string(error.message) : std::string(std::strerror(-r));
    }
};
struct Reply {
    sd_bus_message* message = nullptr;
    ~Reply() { sd_bus_message_unref(message); }
};

bool OpenSystemBus(Bus& bus, std::string& error)
{
    const int r = sd_bus_open_system(&bus.bus);
    if (r < 0) {
        error = std::string("no system bus: ") + std::strerror(-r);
        return false;
    }
    return true;
}

// The lock is the file descriptor logind handed out: closing it releases
// the lock, also when the program ends in any other way.
class LogindInhibit : public PowerInhibit {
public:
    explicit LogindInhibit(UniqueFd fd) : m_fd(std::move(fd)) {}

private:
    UniqueFd m_fd;
};

constexpr const char* kUPower = "org.freedesktop.UPower";
constexpr const char* kUPowerDevice = "org.freedesktop.UPower.Device";
constexpr const char* kDisplayDevice = "/org/freedesktop/UPower/devices/DisplayDevice";
constexpr uint32_t kBatteryType = 2;

} // namespace

std::unique_ptr<PowerInhibit> LogindPowerManager::Inhibit(const std::string& who, const std::string& why,
                                                          std::string& error)
{
    Bus bus;
    if (!OpenSystemBus(bus, error))
        return nullptr;
    CallError callError;
    Reply reply;
    int r = sd_bus_call_method(bus.bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager", "Inhibit", &callError.error, &reply.message, "ssss",
                               "sleep:shutdown:idle", who.c_str(), why.c_str(), "block");
    if (r < 0) {
        error = "logind refused the inhibitor lock: " + callError.Text(r);
        return nullptr;
    }
    int fd = -1;
    r = sd_bus_message_read(reply.message, "h", &fd);
    if (r < 0) {
        error = std::string("logind's answer carries no lock: ") + std::strerror(-r);
        return nullptr;
    }
    // The descriptor belongs to the reply; the lock keeps a copy of its own.
    UniqueFd lock(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
    if (lock.Get() < 0) {
        error = std::string("the inhibitor lock cannot be kept: ") + std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<LogindInhibit>(std::move(lock));
}

BatteryStatus LogindPowerManager::Battery(std::string& error)
{
    BatteryStatus status;
    Bus bus;
    if (!OpenSystemBus(bus, error))
        return status;
    CallError callError;
    int onBattery = 0;
    int r = sd_bus_get_property_trivial(bus.bus, kUPower, "/org/freedesktop/UPower", kUPower, "OnBattery",
                                        &callError.error, 'b', &onBattery);
    if (r < 0) {
        error = "upower cannot be asked: " + callError.Text(r);
        return status;
    }
    status.known = true;
    status.onBattery = onBattery != 0;
    // The display device sums up the machine's batteries.
    CallError typeError, presentError, percentError;
    uint32_t type = 0;
    int present = 0;
    double percent = 0;
    if (sd_bus_get_property_trivial(bus.bus, kUPower, kDisplayDevice, kUPowerDevice, "Type", &typeError.error, 'u',
                                    &type) >= 0 &&
        sd_bus_get_property_trivial(bus.bus, kUPower, kDisplayDevice, kUPowerDevice, "IsPresent", &presentError.error,
                                    'b', &present) >= 0 &&
        sd_bus_get_property_trivial(bus.bus, kUPower, kDisplayDevice, kUPowerDevice, "Percentage", &percentError.error,
                                    'd', &percent) >= 0) {
        status.present = type == kBatteryType && present != 0;
        status.percent = percent;
    }
    return status;
}

} // namespace platform

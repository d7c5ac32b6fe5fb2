// The Linux power manager against a system bus: one that leads nowhere (a
// container, a machine without systemd), and a private bus (dbus-daemon)
// where a stand-in service answers as logind and upower do.
#include "platform/linux/LogindPowerManager.h"
#include "platform/Process.h"
#include "platform/UniqueFd.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// DBUS_SYSTEM_BUS_ADDRESS for the test's life.
class SystemBusAddress {
public:
    // Keeps any existing value so the destructor can restore it exactly, including its absence.
    explicit SystemBusAddress(const std::string& address)
    {
        const char* const old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        m_had = old != nullptr;
        if (m_had)
            m_saved = old;
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    }
    ~SystemBusAddress()
    {
        if (m_had)
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", m_saved.c_str(), 1);
        else
            ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }

private:
    bool m_had = false;
    std::string m_saved;
};

TEST(LogindPowerManager, WithoutASystemBusThereIsNoLockAndNoBatteryReading)
{
    testing_support::TempDir dir;
    // A socket path with nothing listening makes every connection attempt fail.
    const SystemBusAddress bus("unix:path=" + (dir / "no-bus").string());

    platform::LogindPowerManager power;
    std::string error;
    EXPECT_EQ(power.Inhibit("QV Firmware Updater", "test", error), nullptr);
    // rfind at position 0 checks only that the error text starts with this prefix.
    EXPECT_EQ(error.rfind("no system bus: ", 0), 0u) << error;
    error.clear();
    // With no bus the reading is unknown and the error text is filled rather than left empty.
    EXPECT_FALSE(power.Battery(error).known);
    EXPECT_FALSE(error.empty());
}

// What the stand-in answers: upower's OnBattery and display device, and
// logind's Inhibit (whose lock is the write end of a pipe the stand-in
// keeps the read end of).
struct StandInState {
    // Property fields use int for "b", uint32_t for "u" and double for "d", matching how sd-bus
    // reads each type from memory when no getter is given.
    int onBattery = 0;
    uint32_t type = 2; // battery
    int isPresent = 1;
    double percentage = 0;
    uint32_t state = 2; // discharging
    // Filled by Inhibit.
    std::vector<std::string> inhibitArgs;
    // Stays -1 until Inhibit runs, so TearDown closes it only when a lock was handed out.
    int lockReadEnd = -1;
};

// Records the four Inhibit arguments and replies with the write end of a new pipe as the lock,
// keeping the read end to watch for release.
int Inhibit(sd_bus_message* call, void* userdata, sd_bus_error*)
{
    auto* const state = static_cast<StandInState*>(userdata);
    const char* args[4] = {};
    int r = sd_bus_message_read(call, "ssss", &args[0], &args[1], &args[2], &args[3]);
    // A negative return from a handler makes sd-bus send an error reply to the caller.
    if (r < 0)
        return r;
    state->inhibitArgs.assign(args, args + 4);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return -errno;
    state->lockReadEnd = ends[0];
    // The message takes a copy of the descriptor.
    r = sd_bus_reply_method_return(call, "h", ends[1]);
    ::close(ends[1]);
    return r;
}

// With no getter, sd-bus reads each property straight from the StandInState given as userdata at
// its offset, so changing a field changes the next answer.
const sd_bus_vtable kUPower[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("OnBattery", "b", nullptr, offsetof(StandInState, onBattery), 0),
    SD_BUS_VTABLE_END,
};
const sd_bus_vtable kDisplayDevice[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Type", "u", nullptr, offsetof(StandInState, type), 0),
    SD_BUS_PROPERTY("IsPresent", "b", nullptr, offsetof(StandInState, isPresent), 0),
    SD_BUS_PROPERTY("Percentage", "d", nullptr, offsetof(StandInState, percentage), 0),
    SD_BUS_PROPERTY("State", "u", nullptr, offsetof(StandInState, state), 0),
    SD_BUS_VTABLE_END,
};
const sd_bus_vtable kLogin1[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ssss", "h", Inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// A private message bus in a temporary folder with logind and upower
// served from a thread of this test. Skips the test when dbus-daemon is
// not installed.
class LogindPowerManagerOnABus : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::filesystem::path config = dir / "bus.conf";
        socket = dir / "bus";
        testing_support::WriteFile(config,
                                   "<busconfig><type>system</type><listen>unix:path=" + socket.string() +
                                       "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
                                       "<allow own=\"*\"/><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                                       "</policy></busconfig>\n");
        platform::ProcessOptions options;
        options.discardErrors = true;
        // discardErrors keeps the daemon's error output out of the test log; a daemon that cannot
        // start skips the test.
        if (!daemon.Start({"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + config.string()}, options))
            GTEST_SKIP() << "dbus-daemon cannot be started: " << std::strerror(errno);
        address = "unix:path=" + socket.string();
        // The daemon listens once its socket is there.
        for (int i = 0; i < 500 && !Connect(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_NE(service, nullptr) << "no bus at " << address;
        ASSERT_GE(sd_bus_add_object_vtable(service, nullptr, "/org/freedesktop/UPower", "org.freedesktop.UPower",
                                           kUPower, &state),
                  0);
        ASSERT_GE(sd_bus_add_object_vtable(service, nullptr, "/org/freedesktop/UPower/devices/DisplayDevice",
                                           "org.freedesktop.UPower.Device", kDisplayDevice, &state),
                  0);
        ASSERT_GE(sd_bus_add_object_vtable(service, nullptr, "/org/freedesktop/login1",
                                           "org.freedesktop.login1.Manager", kLogin1, &state),
                  0);
        // Owning these well-known names makes the bus route calls for logind and upower to this
        // connection.
        ASSERT_GE(sd_bus_request_name(service, "org.freedesktop.UPower", 0), 0);
        ASSERT_GE(sd_bus_request_name(service, "org.freedesktop.login1", 0), 0);
        busAddress = std::make_unique<SystemBusAddress>(address);
    }
    void TearDown() override
    {
        // The serving thread uses the connection, so it must stop before the connection is closed;
        // the daemon goes last.
        StopServing();
        busAddress.reset();
        sd_bus_flush_close_unref(service);
        if (daemon.IsStarted()) {
            // Wait reaps the daemon after SIGTERM so no child process outlives the test.
            daemon.Kill(SIGTERM);
            (void)daemon.Wait();
        }
        if (state.lockReadEnd >= 0)
            ::close(state.lockReadEnd);
    }

    // Answers calls from now on; `state` belongs to the serving thread
    // until StopServing.
    void Serve()
    {
        stop = false;
        serving = std::thread([this] {
            while (!stop) {
                // Handles one pending message; 0 means nothing is pending, so wait up to 20 ms
                // (sd_bus_wait takes microseconds) before checking stop again, and a negative
                // result ends the loop.
                const int r = sd_bus_process(service, nullptr);
                if (r < 0)
                    break;
                if (r == 0)
                    (void)sd_bus_wait(service, 20 * 1000);
            }
        });
    }
    void StopServing()
    {
        stop = true;
        if (serving.joinable())
            serving.join();
    }

    bool Connect()
    {
        // No socket file yet means the daemon is not listening, so no connection is tried.
        if (!std::filesystem::exists(socket))
            return false;
        sd_bus* bus = nullptr;
        if (sd_bus_new(&bus) < 0)
            return false;
        // sd_bus_set_bus_client makes the connection register with the message bus, which it needs
        // before it can own names.
        if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
            sd_bus_start(bus) < 0) {
            // Each failed attempt frees its object, so retries leak nothing.
            sd_bus_unref(bus);
            return false;
        }
        service = bus;
        return true;
    }

    testing_support::TempDir dir;
    std::filesystem::path socket;
    std::string address;
    platform::Process daemon;
    sd_bus* service = nullptr;
    StandInState state;
    // Atomic because the test thread writes it while the serving thread reads it.
    std::atomic<bool> stop{false};
    std::thread serving;
    std::unique_ptr<SystemBusAddress> busAddress;
};

TEST_F(LogindPowerManagerOnABus, BatteryReadingIsUpowersDisplayDevice)
{
    const struct {
        const char* name;
        int onBattery;
        uint32_t type;
        int isPresent;
        double percentage;
        platform::BatteryStatus expected;
    } cases[] = {
        {"laptop on its battery", 1, 2, 1, 17.5, {true, true, true, 17.5}},
        {"laptop on mains", 0, 2, 1, 80, {true, false, true, 80}},
        // A desktop: upower's display device is of an unknown type.
        {"desktop", 0, 0, 0, 0, {true, false, false, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state.onBattery = c.onBattery;
        state.type = c.type;
        state.isPresent = c.isPresent;
        state.percentage = c.percentage;
        // The state is set before Serve because the serving thread reads it from then on;
        // StopServing after each call gives it back for the next case.
        Serve();
        platform::LogindPowerManager power;
        std::string error;
        const platform::BatteryStatus battery = power.Battery(error);
        StopServing();
        EXPECT_EQ(battery.known, c.expected.known) << error;
        EXPECT_EQ(battery.onBattery, c.expected.onBattery);
        EXPECT_EQ(battery.present, c.expected.present);
        EXPECT_DOUBLE_EQ(battery.percent, c.expected.percent);
    }
}

TEST_F(LogindPowerManagerOnABus, InhibitorLockIsHeldUntilItGoes)
{
    Serve();
    platform::LogindPowerManager power;
    std::string error;
    std::unique_ptr<platform::PowerInhibit> lock = power.Inhibit("QV Firmware Updater", "writing firmware", error);
    // Serving stops before state is read, since until then it belongs to the serving thread.
    StopServing();
    ASSERT_NE(lock, nullptr) << error;
    EXPECT_EQ(state.inhibitArgs,
              (std::vector<std::string>{"sleep:shutdown:idle", "QV Firmware Updater", "writing firmware", "block"}));
    ASSERT_GE(state.lockReadEnd, 0);
    pollfd held{state.lockReadEnd, POLLIN, 0};
    // Every other copy of the write end is closed: only the lock holds it.
    EXPECT_EQ(::poll(&held, 1, 0), 0);
    lock.reset();
    // Releasing the lock closes the last write end, so the read end sees POLLHUP within two
    // seconds.
    EXPECT_EQ(::poll(&held, 1, 2000), 1);
    EXPECT_TRUE(held.revents & POLLHUP);
}

} // namespace

// The Linux power manager where there is no logind or upower to ask (a
// container, this test machine, a system bus address that leads nowhere):
// it says why, and gives no lock and no battery reading.
#include "platform/linux/LogindPowerManager.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(LogindPowerManager, WithoutASystemBusThereIsNoLockAndNoBatteryReading)
{
    testing_support::TempDir dir;
    const char* const old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::string saved = old != nullptr ? old : "";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);

    platform::LogindPowerManager power;
    std::string error;
    EXPECT_EQ(power.Inhibit("QV Firmware Updater", "test", error), nullptr);
    EXPECT_EQ(error.rfind("no system bus: ", 0), 0u) << error;
    error.clear();
    EXPECT_FALSE(power.Battery(error).known);
    EXPECT_FALSE(error.empty());

    if (old != nullptr)
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved.c_str(), 1);
    else
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

/*
 * Tests CQvFwUpdSupport's service handling on top of platform::SystemdServiceManager, which is
 * pointed at a FakeSystemctl program that keeps unit states and records each command it gets. The
 * Support bundle wires the manager, a SimClock and default StopTiming into one CQvFwUpdSupport, so
 * every wait is recorded by the clock rather than slept. The tests cover finding a unit by name
 * prefix, stopping one unit according to its state, stopping the companion units in the support's
 * own order, the same work on a simulated machine built from scenario text, and the 32-bit check
 * from a machine name. ScopedLog collects log lines, so each test checks exactly what was written,
 * and often that nothing was.
 */
#include "framework/CQvFwUpdSupport.h"
#include "platform/sim/SimClock.h"
#include "platform/sim/SimScenario.h"
#include "support/FakeSystemctl.h"
#include "support/ScopedLog.h"

#include <gtest/gtest.h>

#include <functional>

using testing_support::FakeSystemctl;
using testing_support::ScopedLog;
using namespace std::chrono_literals;

namespace {

// The service manager on a stand-in systemctl, with the usual timing on an
// instant clock: the waits are the real ones, the test does not take them.
struct Support {
    // The config is taken by value and moved into the manager, so any change to it must be made
    // before Support is built.
    explicit Support(platform::SystemdServiceManager::Config config) : services(std::move(config)) {}
    platform::SystemdServiceManager services;
    platform::SimClock clock;
    // services and clock are declared above support and so are already constructed when support is
    // built from them.
    CQvFwUpdSupport support{services, clock, CQvFwUpdSupport::StopTiming{}};
};

// rfind from position 0 matches only calls that begin with "stop ", so the list keeps the stop
// commands in the order they were sent.
std::vector<std::string> StopCalls(const FakeSystemctl& fake)
{
    std::vector<std::string> stops;
    for (const auto& call : fake.Calls())
        if (call.rfind("stop ", 0) == 0)
            stops.push_back(call);
    return stops;
}

} // namespace

TEST(SupportServices, WithoutServiceManagerThereIsNothingToDo)
{
    ScopedLog log;
    FakeSystemctl fake;
    auto config = fake.Config();
    // A runtime folder that does not exist means no service manager is running: every call must
    // give up before running systemctl, and write no log line.
    config.runtimeFolder = config.runtimeFolder / "absent";
    fake.AddLoaded("OrrisHostService.service", "active");
    Support s(config);
    const CQvFwUpdSupport& support = s.support;

    std::string found = "unchanged";
    // On failure the output string keeps its old value.
    EXPECT_FALSE(support.FindServiceName("OrrisHostService", found));
    EXPECT_EQ(found, "unchanged");
    // With nothing to manage, StopService reports 1, the same as when there is nothing to stop.
    EXPECT_EQ(support.StopService("OrrisHostService.service"), 1);
    support.StopCompanionServices();
    EXPECT_TRUE(fake.Calls().empty());
    EXPECT_TRUE(log.Lines().empty());
}

TEST(SupportServices, FindServiceNameMatchesPrefixCaseSensitively)
{
    ScopedLog log;
    FakeSystemctl fake;
    fake.AddLoaded("orrishostservice.service", "active");
    fake.AddLoaded("AOrrisHostService.service", "active");
    fake.AddLoaded("OrrisHostServiceX64.service", "active");
    fake.AddInstalled("OrrisMediaService.service");
    fake.AddInstalled("OrrisPanelSvc@.service");
    // systemctl marks units that failed or lost their file with a dot.
    fake.AddListUnitsLine("\xe2\x97\x8f OrrisPolicyService.service not-found inactive dead OrrisPolicyService.service");
    // The fake holds a lower-case name, a name with one extra leading letter, a longer name, an
    // installed-only unit, a template and a unit marked as failed, so each matching rule has a
    // case.
    Support s(fake.Config());
    const CQvFwUpdSupport& support = s.support;

    struct Case {
        const char* prefix;
        bool found;
        const char* name;
    };
    // A match must start at the beginning of the unit name and keep case, so the lower-case and
    // letter-prefixed units are skipped and the longer name is found. Installed-only units and
    // marked lines count too, but template units never do.
    const Case cases[] = {
        {"OrrisHostService", true, "OrrisHostServiceX64.service"},
        {"OrrisMediaService", true, "OrrisMediaService.service"}, // installed, not loaded
        {"OrrisPolicyService", true, "OrrisPolicyService.service"},
        {"OrrisPanelSvc", false, ""}, // only a template
        {"GoogleDesktopManager", false, ""},
        {"orrishostservice.service", true, "orrishostservice.service"},
    };
    for (const auto& c : cases) {
        std::string found;
        EXPECT_EQ(support.FindServiceName(c.prefix, found), c.found) << c.prefix;
        EXPECT_EQ(found, c.name) << c.prefix;
    }
    // Finding a unit and failing to find one both log nothing.
    EXPECT_TRUE(log.Lines().empty());
}

TEST(SupportServices, FindServiceNameLogsWhyItCouldNotLook)
{
    // Each way the lookup can fail must log exactly one line with this prefix and its own error
    // code: no systemctl at all, a failing unit-file listing, or a unit listing that hangs.
    constexpr const char* kPrefix = "*** SW_ERROR *** CQvFwUpdSupport::FindServiceName - ";
    struct Case {
        const char* what;
        std::function<void(FakeSystemctl&, platform::SystemdServiceManager::Config&)> arrange;
        std::string line;
    };
    const Case cases[] = {
        {"no systemctl",
         [](FakeSystemctl&, platform::SystemdServiceManager::Config& c) {
             c.systemctl = c.systemctl.string() + ".missing";
         },
         std::string(kPrefix) + "OpenSCManager failed, err:0x2"},
        {"listing fails",
         [](FakeSystemctl& f, platform::SystemdServiceManager::Config&) { f.FailCommand("list-unit-files"); },
         std::string(kPrefix) + "EnumServicesStatusEx failed, err:0x5"},
        {"listing hangs",
         [](FakeSystemctl& f, platform::SystemdServiceManager::Config& c) {
             f.HangCommand("list-units");
             // A short command timeout makes the hung listing be abandoned after 200 ms instead of
             // the usual limit.
             c.commandTimeout = 200ms;
         },
         std::string(kPrefix) + "EnumServicesStatusEx failed, err:0x6E"},
    };
    for (const auto& c : cases) {
        ScopedLog log;
        FakeSystemctl fake;
        fake.AddLoaded("OrrisHostService.service", "active");
        auto config = fake.Config();
        // arrange changes the fake and the config before Support copies the config into its
        // manager.
        c.arrange(fake, config);
        Support s(config);
        std::string found;
        EXPECT_FALSE(s.support.FindServiceName("OrrisHostService", found)) << c.what;
        EXPECT_EQ(log.Lines(), std::vector<std::string>{c.line}) << c.what;
    }
}

TEST(SupportServices, StopServiceByStateOfTheService)
{
    // A million stop steps is far more than the 30-second wait can poll through, so such a unit is
    // still stopping when the wait ends.
    constexpr long kNever = 1000000;
    struct Case {
        const char* what;
        const char* state; // nullptr: not installed
        long stopSteps;    // -1: stops at once
        bool refuse;
        int result;
        bool stopSent;
        const char* finalState;
    };
    // Units that are missing, stopped, failed or already stopping are left alone and count as
    // success. Running or starting units get one stop. A refused stop, or one that never finishes,
    // returns 0.
    const Case cases[] = {
        {"not installed", nullptr, -1, false, 1, false, ""},
        {"installed, stopped", "inactive", -1, false, 1, false, "inactive"},
        {"failed earlier", "failed", -1, false, 1, false, "failed"},
        {"already stopping", "deactivating", -1, false, 1, false, "deactivating"},
        {"running, stops at once", "active", -1, false, 1, true, "inactive"},
        {"running, stops after a while", "active", 3, false, 1, true, "inactive"},
        {"starting", "activating", -1, false, 1, true, "inactive"},
        {"stop refused", "active", -1, true, 0, true, "active"},
        {"never finishes stopping", "active", kNever, false, 0, true, "deactivating"},
    };
    for (const auto& c : cases) {
        ScopedLog log;
        FakeSystemctl fake;
        const std::string unit = "OrrisHostService.service";
        if (c.state)
            fake.AddLoaded(unit, c.state);
        // A negative count keeps the fake's default, in which a stop finishes at once.
        if (c.stopSteps >= 0)
            fake.SetStopSteps(unit, c.stopSteps);
        if (c.refuse)
            fake.RefuseStop(unit);

        Support s(fake.Config());
        EXPECT_EQ(s.support.StopService(unit), c.result) << c.what;
        // The stop command goes out at most once; there is no second attempt while waiting.
        EXPECT_EQ(StopCalls(fake).size(), c.stopSent ? 1u : 0u) << c.what;
        if (c.state) {
            EXPECT_EQ(fake.ActiveState(unit), c.finalState) << c.what;
        }
        std::vector<std::string> lines;
        // The info line appears only when a stop was sent and the unit then reached a stopped
        // state.
        if (c.stopSent && c.result == 1)
            lines.push_back("*** SW_INFO *** CQvFwUpdSupport::StopService - " + unit + " stopped");
        if (c.stopSteps == kNever)
            lines.push_back("*** SW_WARNING *** CQvFwUpdSupport::StopService - " + unit +
                            " still not stopped after 30000 ms, no longer waiting for it");
        EXPECT_EQ(log.Lines(), lines) << c.what;
        // Every wait went through the clock: polls of a second, then the
        // drive's two seconds of rest after a stop that finished.
        if (c.stopSent && c.result == 1) {
            const std::vector<unsigned> sleeps = s.clock.Sleeps();
            ASSERT_FALSE(sleeps.empty()) << c.what;
            EXPECT_EQ(sleeps.back(), 2000u) << c.what;
        }
        if (c.stopSteps == kNever) {
            // A unit that never stops uses exactly the 30000 ms limit, and no rest is added after
            // it.
            EXPECT_EQ(s.clock.TotalSleptMs(), 30000u) << c.what;
        }
    }
}

TEST(SupportServices, StopServiceFailsWhenSystemctlIsMissing)
{
    FakeSystemctl fake;
    auto config = fake.Config();
    config.systemctl = config.systemctl.string() + ".missing";
    Support s(config);
    // A missing systemctl makes StopService return 0, unlike the no-service-manager case, which
    // returns 1.
    EXPECT_EQ(s.support.StopService("OrrisHostService.service"), 0);
}

TEST(SupportServices, StopCompanionServicesStopsInstalledOnesInTableOrder)
{
    ScopedLog log;
    FakeSystemctl fake;
    fake.AddLoaded("GoogleDesktopManager-2.service", "active");
    fake.AddLoaded("OrrisPolicyService.service", "active");
    fake.AddLoaded("OrrisHostService.service", "active");
    fake.AddLoaded("OrrisMediaService.service", "inactive");
    fake.AddLoaded("OrrisUnrelated.service", "active");
    fake.SetStopSteps("OrrisPolicyService.service", 2);
    // The fake adds units in a different order from the support's own list, so the order of the
    // stop calls below comes from that list.
    fake.RefuseStop("OrrisHostService.service"); // a refusal does not stop the others

    // A temporary Support is enough because only the calls and states recorded in the fake are
    // checked afterwards.
    Support(fake.Config()).support.StopCompanionServices();

    // Only running units from the support's list are stopped, in its order. The refused unit comes
    // first and the later ones are still stopped, the inactive unit gets no stop and the unrelated
    // unit is never touched.
    EXPECT_EQ(StopCalls(fake), (std::vector<std::string>{
                                   "stop --no-block --no-ask-password -- OrrisHostService.service",
                                   "stop --no-block --no-ask-password -- OrrisPolicyService.service",
                                   "stop --no-block --no-ask-password -- GoogleDesktopManager-2.service",
                               }));
    // The unit that needed two steps was waited for until it was inactive.
    EXPECT_EQ(fake.ActiveState("OrrisPolicyService.service"), "inactive");
    EXPECT_EQ(fake.ActiveState("GoogleDesktopManager-2.service"), "inactive");
    EXPECT_EQ(fake.ActiveState("OrrisUnrelated.service"), "active");
}

TEST(SupportServices, SimulatedMachineStopsItsScenarioServicesOnItsOwnClock)
{
    ScopedLog log;
    std::string error;
    // Each line names a service, with an optional state, stop time in ms (or never) or refused
    // stop. A bare name gets ".service" added, as the expected names below show.
    const auto system = platform::ParseSimScenario("service OrrisHostService stop-ms=4500\n"
                                                   "service OrrisMediaService state=stopped\n"
                                                   "service OrrisPanelSvc stop-ms=never\n"
                                                   "service OrrisPolicyService.service refuse-stop\n"
                                                   "service OrrisUnrelated\n",
                                                   "services.scn", error);
    ASSERT_TRUE(system) << error;
    // The support works on the simulated machine's services and clock, so the sleeps are counted
    // by SimTime.
    CQvFwUpdSupport(system->Services(), system->Time()).StopCompanionServices();

    // Stops go only to running units, in the support's order; the stopped unit and the unrelated
    // unit get none.
    EXPECT_EQ(
        system->SimServices().StopsRequested(),
        (std::vector<std::string>{"OrrisHostService.service", "OrrisPanelSvc.service", "OrrisPolicyService.service"}));
    const std::pair<const char*, platform::ServiceState> states[] = {
        {"OrrisHostService.service", platform::ServiceState::Stopped},
        {"OrrisMediaService.service", platform::ServiceState::Stopped},
        {"OrrisPanelSvc.service", platform::ServiceState::Stopping},
        {"OrrisPolicyService.service", platform::ServiceState::Running},
        {"OrrisUnrelated.service", platform::ServiceState::Running},
    };
    for (const auto& [name, expected] : states) {
        platform::ServiceState state{};
        ASSERT_TRUE(system->Services().QueryState(name, state));
        EXPECT_EQ(state, expected) << name;
    }
    // 4.5 s of stopping seen in whole-second polls, 2 s of rest, then the
    // 30 s a service that never stops is given.
    EXPECT_EQ(system->SimTime().TotalSleptMs(), 5000u + 2000u + 30000u);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                               "*** SW_INFO *** CQvFwUpdSupport::StopService - OrrisHostService.service stopped",
                               "*** SW_WARNING *** CQvFwUpdSupport::StopService - OrrisPanelSvc.service still not "
                               "stopped after 30000 ms, no longer waiting for it"}));

    // Rejected: an unknown state, a stop time that is not a number, the same service named with
    // and without ".service", and an unknown key.
    for (const char* bad : {"service x state=dead\n", "service x stop-ms=soon\n", "service x\nservice x.service\n",
                            "service x colour=red\n"})
        EXPECT_FALSE(platform::ParseSimScenario(bad, "bad.scn", error)) << bad;
}

TEST(SupportSystem, BitnessComesFromTheMachineName)
{
    // The listed 64-bit machine names give false, while every other name, unknown or empty, is
    // taken as 32-bit.
    const std::pair<const char*, bool> cases[] = {
        {"x86_64", false}, {"aarch64", false}, {"ppc64le", false}, {"riscv64", false}, {"s390x", false},
        {"i686", true},    {"i386", true},     {"armv7l", true},   {"", true},
    };
    for (const auto& [machine, is32] : cases)
        EXPECT_EQ(CQvFwUpdSupport::IsMachine32Bit(machine), is32) << machine;
    // A 64-bit program can only be running on a 64-bit system.
    if (sizeof(void*) == 8) {
        EXPECT_FALSE(CQvFwUpdSupport::IsOs32Bit());
    }
}

#include "framework/CQvFwUpdSupport.h"
#include "support/FakeSystemctl.h"
#include "support/ScopedLog.h"

#include <gtest/gtest.h>

#include <functional>

using testing_support::FakeSystemctl;
using testing_support::ScopedLog;
using namespace std::chrono_literals;

namespace {

// Short waits: the algorithm is the same, the test does not take seconds.
CQvFwUpdSupport::StopTiming FastTiming()
{
    return {10ms, 0ms, 300ms};
}

CQvFwUpdSupport SupportWith(const FakeSystemctl& fake)
{
    return CQvFwUpdSupport(platform::ServiceManager(fake.Config()), FastTiming());
}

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
    config.runtimeFolder = config.runtimeFolder / "absent";
    fake.AddLoaded("OrrisHostService.service", "active");
    CQvFwUpdSupport support(platform::ServiceManager(config), FastTiming());

    std::string found = "unchanged";
    EXPECT_FALSE(support.FindServiceName("OrrisHostService", found));
    EXPECT_EQ(found, "unchanged");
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
    const auto support = SupportWith(fake);

    struct Case {
        const char* prefix;
        bool found;
        const char* name;
    };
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
    EXPECT_TRUE(log.Lines().empty());
}

TEST(SupportServices, FindServiceNameLogsWhyItCouldNotLook)
{
    constexpr const char* kPrefix = "*** SW_ERROR *** CQvFwUpdSupport::FindServiceName - ";
    struct Case {
        const char* what;
        std::function<void(FakeSystemctl&, platform::ServiceManager::Config&)> arrange;
        std::string line;
    };
    const Case cases[] = {
        {"no systemctl",
         [](FakeSystemctl&, platform::ServiceManager::Config& c) { c.systemctl = c.systemctl.string() + ".missing"; },
         std::string(kPrefix) + "OpenSCManager failed, err:0x2"},
        {"listing fails", [](FakeSystemctl& f, platform::ServiceManager::Config&) { f.FailCommand("list-unit-files"); },
         std::string(kPrefix) + "EnumServicesStatusEx failed, err:0x5"},
        {"listing hangs",
         [](FakeSystemctl& f, platform::ServiceManager::Config& c) {
             f.HangCommand("list-units");
             c.commandTimeout = 200ms;
         },
         std::string(kPrefix) + "EnumServicesStatusEx failed, err:0x6E"},
    };
    for (const auto& c : cases) {
        ScopedLog log;
        FakeSystemctl fake;
        fake.AddLoaded("OrrisHostService.service", "active");
        auto config = fake.Config();
        c.arrange(fake, config);
        CQvFwUpdSupport support(platform::ServiceManager(config), FastTiming());
        std::string found;
        EXPECT_FALSE(support.FindServiceName("OrrisHostService", found)) << c.what;
        EXPECT_EQ(log.Lines(), std::vector<std::string>{c.line}) << c.what;
    }
}

TEST(SupportServices, StopServiceByStateOfTheService)
{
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
        if (c.stopSteps >= 0)
            fake.SetStopSteps(unit, c.stopSteps);
        if (c.refuse)
            fake.RefuseStop(unit);

        EXPECT_EQ(SupportWith(fake).StopService(unit), c.result) << c.what;
        EXPECT_EQ(StopCalls(fake).size(), c.stopSent ? 1u : 0u) << c.what;
        if (c.state) {
            EXPECT_EQ(fake.ActiveState(unit), c.finalState) << c.what;
        }
        std::vector<std::string> lines;
        if (c.stopSteps == kNever)
            lines.push_back("*** SW_WARNING *** CQvFwUpdSupport::StopService - " + unit +
                            " still not stopped after 300 ms, no longer waiting for it");
        EXPECT_EQ(log.Lines(), lines) << c.what;
    }
}

TEST(SupportServices, StopServiceFailsWhenSystemctlIsMissing)
{
    FakeSystemctl fake;
    auto config = fake.Config();
    config.systemctl = config.systemctl.string() + ".missing";
    CQvFwUpdSupport support(platform::ServiceManager(config), FastTiming());
    EXPECT_EQ(support.StopService("OrrisHostService.service"), 0);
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
    fake.RefuseStop("OrrisHostService.service"); // a refusal does not stop the others

    SupportWith(fake).StopCompanionServices();

    EXPECT_EQ(StopCalls(fake), (std::vector<std::string>{
                                   "stop --no-block --no-ask-password -- OrrisHostService.service",
                                   "stop --no-block --no-ask-password -- OrrisPolicyService.service",
                                   "stop --no-block --no-ask-password -- GoogleDesktopManager-2.service",
                               }));
    EXPECT_EQ(fake.ActiveState("OrrisPolicyService.service"), "inactive");
    EXPECT_EQ(fake.ActiveState("GoogleDesktopManager-2.service"), "inactive");
    EXPECT_EQ(fake.ActiveState("OrrisUnrelated.service"), "active");
}

TEST(SupportSystem, BitnessComesFromTheMachineName)
{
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

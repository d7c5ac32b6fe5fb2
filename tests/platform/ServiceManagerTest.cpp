/*
 * Checks how SystemdServiceManager::QueryState turns the LoadState and ActiveState lines of a fake
 * systemctl answer into a ServiceState. Each case gets its own FakeSystemctl with one canned
 * answer for x.service. An answer without an ActiveState line must fail and set errno to EPROTO.
 */
#include "platform/linux/SystemdServiceManager.h"
#include "support/FakeSystemctl.h"

#include <gtest/gtest.h>

using testing_support::FakeSystemctl;

TEST(ServiceManager, StateFromWhatSystemctlShows)
{
    using platform::ServiceState;
    // ok says whether QueryState succeeds; state is checked only when it does.
    struct Case {
        const char* answer;
        bool ok;
        ServiceState state;
    };
    // While the unit is active, ActiveState decides the result: not-found together with active
    // still gives Running, and NotInstalled comes only with not-found and inactive.
    const Case cases[] = {
        {"LoadState=loaded\nActiveState=active\n", true, ServiceState::Running},
        {"LoadState=loaded\nActiveState=reloading\n", true, ServiceState::Running},
        {"LoadState=loaded\nActiveState=activating\n", true, ServiceState::Starting},
        {"LoadState=loaded\nActiveState=deactivating\n", true, ServiceState::Stopping},
        {"LoadState=loaded\nActiveState=inactive\n", true, ServiceState::Stopped},
        {"LoadState=masked\nActiveState=failed\n", true, ServiceState::Stopped},
        {"LoadState=not-found\nActiveState=inactive\n", true, ServiceState::NotInstalled},
        // Its file was removed while it runs: it still runs.
        {"ActiveState=active\nLoadState=not-found\n", true, ServiceState::Running},
        {"LoadState=loaded\n", false, ServiceState::Stopped},
        {"", false, ServiceState::Stopped},
    };
    for (const auto& c : cases) {
        FakeSystemctl fake;
        fake.SetShowAnswer("x.service", c.answer);
        const platform::SystemdServiceManager manager(fake.Config());
        auto state = ServiceState::Stopped;
        // Cleared so that EPROTO can only have come from this query.
        errno = 0;
        EXPECT_EQ(manager.QueryState("x.service", state), c.ok) << c.answer;
        if (c.ok)
            EXPECT_EQ(state, c.state) << c.answer;
        else
            EXPECT_EQ(errno, EPROTO) << c.answer;
    }
}

/*
 * Tests the process's window-message plumbing: RegisterWindowMessage hands out one id per name,
 * WindowChannelRegistry maps handles to WindowChannel objects, and PostWindowMessage or the C
 * entry point QvPostWindowMessage delivers to the channel registered for a handle. Recorder logs
 * each post and answers with accept, or throws when asked to. The registry is static state shared
 * by all tests, so each test unregisters the handles it took.
 */
#include "platform/RegisteredWindowMessages.h"
#include "platform/WindowChannelRegistry.h"
#include "platform/window_post.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using platform::PostWindowMessage;
using platform::RegisterWindowMessage;
using platform::WindowChannelRegistry;

struct Posted {
    uint32_t id;
    void* record;
    uintptr_t param2;
};

class Recorder : public platform::WindowChannel {
public:
    // The throw comes first and logs nothing; otherwise the post is logged before the answer, so a
    // refused post is still recorded.
    bool Post(uint32_t messageId, void* record, uintptr_t param2) override
    {
        if (throwing)
            throw std::runtime_error("closing");
        posted.push_back({messageId, record, param2});
        return accept;
    }
    bool accept = true;
    bool throwing = false;
    std::vector<Posted> posted;
};

TEST(RegisteredWindowMessages, OneStableIdPerNameFrom0xC000)
{
    const uint32_t a = RegisterWindowMessage("WindowChannelTest.A");
    const uint32_t b = RegisterWindowMessage("WindowChannelTest.B");
    // Ids lie in the range 0xC000 to 0xFFFF, and asking for the same name twice gives the same id.
    EXPECT_GE(a, 0xC000u);
    EXPECT_LE(a, 0xFFFFu);
    EXPECT_NE(a, b);
    EXPECT_EQ(RegisterWindowMessage("WindowChannelTest.A"), a);
    // Names are matched exactly.
    EXPECT_NE(RegisterWindowMessage("windowchanneltest.a"), a);
    // The empty name gets 0, not an id.
    EXPECT_EQ(RegisterWindowMessage(""), 0u);
}

TEST(RegisteredWindowMessages, ThreadsAskingForTheSameNamesAgree)
{
    std::vector<std::vector<uint32_t>> seen(8);
    std::vector<std::thread> threads;
    // Eight threads each ask for the same 50 names in the same order; every thread must see the
    // same ids, and the 50 names must get 50 distinct ids.
    for (auto& ids : seen)
        threads.emplace_back([&ids] {
            for (int n = 0; n < 50; ++n)
                ids.push_back(RegisterWindowMessage("WindowChannelTest.Shared" + std::to_string(n)));
        });
    for (auto& t : threads)
        t.join();
    for (const auto& ids : seen)
        EXPECT_EQ(ids, seen[0]);
    EXPECT_EQ(std::set<uint32_t>(seen[0].begin(), seen[0].end()).size(), 50u);
}

TEST(WindowChannelRegistry, PostsReachTheChannelOfTheirWindowOnly)
{
    auto first = std::make_shared<Recorder>();
    auto second = std::make_shared<Recorder>();
    const uintptr_t w1 = WindowChannelRegistry::Register(first);
    const uintptr_t w2 = WindowChannelRegistry::Register(second);
    EXPECT_NE(w1, 0u);
    EXPECT_NE(w1, w2);
    int record = 0;
    // Delivery passes the id, record pointer and second parameter through unchanged, and success
    // comes from the channel's own return value.
    EXPECT_TRUE(PostWindowMessage(w2, 0xC123, &record, 1));
    ASSERT_EQ(second->posted.size(), 1u);
    EXPECT_EQ(second->posted[0].id, 0xC123u);
    EXPECT_EQ(second->posted[0].record, &record);
    EXPECT_EQ(second->posted[0].param2, 1u);
    EXPECT_TRUE(first->posted.empty());

    second->accept = false;
    // A channel that refuses makes the post return false.
    EXPECT_FALSE(PostWindowMessage(w2, 0xC123, &record, 0));

    EXPECT_TRUE(WindowChannelRegistry::Unregister(w1));
    EXPECT_FALSE(WindowChannelRegistry::Unregister(w1));
    // Posts to an unregistered handle or to handle 0 fail without reaching any channel.
    EXPECT_FALSE(PostWindowMessage(w1, 0xC123, &record, 0));
    EXPECT_FALSE(PostWindowMessage(0, 0xC123, &record, 0));
    // A new window never gets an old handle.
    const uintptr_t w3 = WindowChannelRegistry::Register(std::make_shared<Recorder>());
    EXPECT_NE(w3, w1);
    // The registry outlives the test, so the remaining handles are released here.
    WindowChannelRegistry::Unregister(w2);
    WindowChannelRegistry::Unregister(w3);
}

TEST(WindowChannelRegistry, ModulesPostThroughTheCFunctionWhichNeverThrows)
{
    auto channel = std::make_shared<Recorder>();
    const uintptr_t window = WindowChannelRegistry::Register(channel);
    int record = 0;
    EXPECT_EQ(QvPostWindowMessage(window, 0xC001, &record, 0), 1);
    channel->accept = false;
    EXPECT_EQ(QvPostWindowMessage(window, 0xC001, &record, 0), 0);
    // The C entry point turns a thrown exception into 0, while the C++ call lets it through.
    channel->throwing = true;
    EXPECT_EQ(QvPostWindowMessage(window, 0xC001, &record, 0), 0);
    EXPECT_THROW((void)PostWindowMessage(window, 0xC001, &record, 0), std::runtime_error);
    WindowChannelRegistry::Unregister(window);
    EXPECT_EQ(QvPostWindowMessage(window, 0xC001, &record, 0), 0);
}

// A window closing while other threads post to it: posts under way finish on
// a channel that is still alive, later ones find no window.
TEST(WindowChannelRegistry, UnregisterWhilePostingIsSafe)
{
    class Counting : public platform::WindowChannel {
    public:
        // alive counts living Counting objects, so its drop back to 0 shows when the channel is
        // destroyed.
        explicit Counting(std::atomic<int>& alive) : m_alive(alive) { ++m_alive; }
        ~Counting() override { --m_alive; }
        bool Post(uint32_t, void*, uintptr_t) override
        {
            posts.fetch_add(1);
            return m_alive.load() > 0;
        }
        std::atomic<int> posts{0};

    private:
        std::atomic<int>& m_alive;
    };
    std::atomic<int> alive{0};
    // The test keeps no reference of its own to the channel, so alive reaching 0 after the joins
    // shows the channel was destroyed.
    const uintptr_t window = WindowChannelRegistry::Register(std::make_shared<Counting>(alive));
    std::atomic<bool> go{false};
    std::atomic<int> refused{0};
    std::vector<std::thread> posters;
    for (int i = 0; i < 4; ++i)
        posters.emplace_back([&] {
            while (!go.load())
                std::this_thread::yield();
            for (int n = 0; n < 2000; ++n)
                if (!PostWindowMessage(window, 0xC001, nullptr, 0))
                    refused.fetch_add(1);
        });
    go = true;
    EXPECT_TRUE(WindowChannelRegistry::Unregister(window));
    for (auto& t : posters)
        t.join();
    EXPECT_EQ(alive.load(), 0);
}

} // namespace

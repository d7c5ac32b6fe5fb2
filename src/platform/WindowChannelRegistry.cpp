#include "platform/WindowChannelRegistry.h"

#include <mutex>
#include <unordered_map>
#include <utility>

namespace platform {

namespace {

struct Registry {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<WindowChannel>> windows;
    uintptr_t next = 1;
};

Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

} // namespace

uintptr_t WindowChannelRegistry::Register(std::shared_ptr<WindowChannel> channel)
{
    Registry& r = TheRegistry();
    const std::lock_guard<std::mutex> guard(r.lock);
    const uintptr_t window = r.next++;
    r.windows.emplace(window, std::move(channel));
    return window;
}

bool WindowChannelRegistry::Unregister(uintptr_t window)
{
    std::shared_ptr<WindowChannel> removed;
    Registry& r = TheRegistry();
    {
        const std::lock_guard<std::mutex> guard(r.lock);
        const auto it = r.windows.find(window);
        if (it == r.windows.end())
            return false;
        removed = std::move(it->second);
        r.windows.erase(it);
    }
    // The channel may go now, outside the lock: its destructor may post.
    return true;
}

bool PostWindowMessage(uintptr_t window, uint32_t messageId, void* record, uintptr_t param2)
{
    std::shared_ptr<WindowChannel> channel;
    {
        Registry& r = TheRegistry();
        const std::lock_guard<std::mutex> guard(r.lock);
        const auto it = r.windows.find(window);
        if (it == r.windows.end() || !it->second)
            return false;
        channel = it->second;
    }
    // Posted without the lock, so a channel may post on to other windows
    // and a slow one holds up nobody else.
    return channel->Post(messageId, record, param2);
}

} // namespace platform

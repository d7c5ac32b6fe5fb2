/*
 * Hands out message ids by name from one process-wide table under a mutex, so racing first
 * requests for a name still share a single id.
 */
#include "platform/RegisteredWindowMessages.h"

#include <mutex>
#include <unordered_map>

namespace platform {

uint32_t RegisterWindowMessage(const std::string& name)
{
    if (name.empty())
        return 0;
    static std::mutex lock;
    static std::unordered_map<std::string, uint32_t> ids;
    static uint32_t next = kFirstRegisteredWindowMessage;

    const std::lock_guard<std::mutex> guard(lock);
    if (const auto it = ids.find(name); it != ids.end())
        return it->second;
    // Once 0xFFFF is given out, every new name gets 0 while known names still resolve.
    if (next > kLastRegisteredWindowMessage)
        return 0;
    const uint32_t id = next++;
    ids.emplace(name, id);
    return id;
}

} // namespace platform

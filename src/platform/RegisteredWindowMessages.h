// Window messages known by name: every part of the process that asks for a
// name gets the same id for it, from 0xC000 upward, for the whole run. The
// controller, the window and the update modules agree on the ids of
// "AppContChanMsgTypeName" and "AppGuiChanMsgTypeName" this way.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

inline constexpr uint32_t kFirstRegisteredWindowMessage = 0xC000;
inline constexpr uint32_t kLastRegisteredWindowMessage = 0xFFFF;

// The id of the named message; a name asked for again gets the id it got
// the first time (names are compared exactly). 0 for an empty name, or when
// all 16384 ids are taken.
[[nodiscard]] uint32_t RegisterWindowMessage(const std::string& name);

} // namespace platform

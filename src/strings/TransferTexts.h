// The lines that tell how a firmware transfer goes, in the user's language:
// the share written with the time left once the pace is known, and the
// "still working" line of a step that reports nothing (the drive
// restarting). The console and the window show the same words.
#pragma once

#include <cstdint>
#include <string>

// "Writing firmware: 42% (about 12 s left)"; the time is left out while it
// is unknown (remainingMs < 0), below a second, or once everything is written.
[[nodiscard]] std::string WritingFirmwareText(uint64_t done, uint64_t total, int64_t remainingMs);
// "about 12 s left" (seconds rounded up); empty when there is nothing worth
// saying (unknown or below a second).
[[nodiscard]] std::string TimeLeftText(int64_t remainingMs);
// The quiet step's line: the whole seconds so far and the most it may take
// (rounded up to whole seconds).
[[nodiscard]] std::string StillWorkingText(int64_t elapsedSeconds, uint32_t longestMs);

/*
 * Builds the transfer progress lines. Each one takes a translated template and fills its
 * placeholders, while the percentages and second counts are worked out here.
 */
#include "strings/TransferTexts.h"

#include "framework/TextFormat.h"
#include "strings/LocaleMgrTmx.h"
#include "strings/TextPlaceholders.h"

namespace {

// Both replacements always run, so an empty value2 turns a "%2$@" in the template into nothing.
std::string Fill(const char* id, const std::string& value1, const std::string& value2 = {})
{
    return ReplacePlaceholder(ReplacePlaceholder(LocaleMgrTmx::GetString(id), kPlaceholder1, value1), kPlaceholder2,
                              value2);
}

} // namespace

std::string TimeLeftText(int64_t remainingMs)
{
    // Below a second the estimate says nothing a user can act on.
    if (remainingMs < 1000)
        return {};
    // Adding 999 before dividing rounds up: 1001 ms gives 2 and 12000 ms gives 12.
    return Fill("CONSOLE_LABEL_TIMELEFT", std::to_string((remainingMs + 999) / 1000));
}

std::string WritingFirmwareText(uint64_t done, uint64_t total, int64_t remainingMs)
{
    // A zero total shows 0% and avoids dividing by zero.
    const unsigned percent = total != 0 ? static_cast<unsigned>(done * 100 / total) : 0u;
    // "%3u" pads the number to three columns, so 42 becomes " 42%" and the line keeps its width.
    std::string value = FormatText("%3u%%", percent);
    // Passing -1 once done reaches total makes TimeLeftText return empty, so no time is shown at
    // 100%.
    if (const std::string left = TimeLeftText(done < total ? remainingMs : -1); !left.empty())
        value += " (" + left + ")";
    return Fill("CONSOLE_LABEL_WRITINGFIRMWARE", value);
}

std::string StillWorkingText(int64_t elapsedSeconds, uint32_t longestMs)
{
    return Fill("CONSOLE_LABEL_STILLWORKING", std::to_string(elapsedSeconds),
                std::to_string((static_cast<uint64_t>(longestMs) + 999) / 1000));
}

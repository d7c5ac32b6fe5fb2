#include "framework/SyncFailure.h"

#include "framework/TextFormat.h"

#include <cerrno>
#include <cstring>
#include <string_view>

namespace {

thread_local std::string t_lastFailure;

// glibc makes up "Unknown error <n>" for codes it has no text for.
bool HasSystemText(int error, std::string_view text)
{
    return error != 0 && !text.empty() && !text.starts_with("Unknown error");
}

} // namespace

std::string ReportSyncFailure(const std::string& what)
{
    const int error = errno;
    char buffer[256];
    // The GNU strerror_r: returns the text, which need not be in buffer.
    const char* systemText = ::strerror_r(error, buffer, sizeof buffer);
    std::string text = FormatText("%s : ", what.c_str());
    if (systemText != nullptr && HasSystemText(error, systemText))
        text += systemText;
    else
        text += " Failed to retrieve system error";
    t_lastFailure = text;
    errno = error;
    return text;
}

std::string LastSyncFailure()
{
    return t_lastFailure;
}

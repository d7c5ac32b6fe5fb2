#include "framework/RunApplication.h"

#include "framework/ProgramException.h"
#include "framework/TextFormat.h"
#include "platform/FileAccess.h"

#include <cctype>
#include <cerrno>
#include <optional>

namespace {

// Stands for "no program to open this with" among the errno values.
constexpr int kNoOpener = -1;

bool IsLink(const std::string& target)
{
    const size_t colon = target.find(':');
    if (colon == std::string::npos)
        return false;
    std::string scheme = target.substr(0, colon);
    for (char& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "http" || scheme == "https" || scheme == "file";
}

// A file is started directly only when it is executable and really a
// program (a binary or a script with an interpreter line): documents copied
// from a disk that marks every file executable still go to the opener.
bool IsProgram(const std::string& path, const platform::FileFacts& facts)
{
    if (facts.type != platform::EntryType::File || !platform::MayExecute(path))
        return false;
    const platform::UniqueFd file =
        platform::OpenRegularFile(path, platform::OpenFor::Reading, nullptr, platform::Links::Follow);
    if (file.Get() < 0)
        return true; // execute-only: a program by intent
    char head[4] = {};
    const ssize_t n = platform::ReadSome(file.Get(), head, sizeof head);
    return (n == 4 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') ||
           (n >= 2 && head[0] == '#' && head[1] == '!');
}

std::string Reason(int err, const std::string& target)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return FormatText("%s not found.", target.c_str());
    case EACCES:
    case EPERM:
        return "access denied.";
    case ENOMEM:
        return "insufficient memory.";
    case ETXTBSY:
        return "sharing violation.";
    case kNoOpener:
        return "no associated application.";
    case ELIBACC:
    case ELIBBAD:
        return "DLL not found.";
    case ECANCELED:
        return "operation cancelled.";
    default:
        return FormatText("unknown error[%d].", err);
    }
}

[[noreturn]] void Fail(int err, const std::string& target)
{
    throw ProgramException(FormatText("Unable to run application; %s", Reason(err, target).c_str()));
}

// A relative path goes on as "./path": it is never looked up in PATH nor
// taken by the opener for an option.
std::string AsPathArgument(const std::string& path)
{
    return path.front() == '/' ? path : "./" + path;
}

} // namespace

platform::Process RunApplication(const std::string& target)
{
    return RunApplication(target, kDocumentOpener);
}

platform::Process RunApplication(const std::string& target, const std::string& opener)
{
    platform::Process process;
    if (IsLink(target)) {
        if (!process.Start({opener, target}))
            Fail(errno == ENOENT || errno == EACCES ? kNoOpener : errno, target);
        return process;
    }
    if (target.empty())
        Fail(ENOENT, target);
    const std::optional<platform::FileFacts> facts = platform::FactsOf(target, platform::Links::Follow);
    if (!facts)
        Fail(errno, target);
    if (IsProgram(target, *facts)) {
        if (!process.Start({AsPathArgument(target)}))
            Fail(errno, target);
        return process;
    }
    if (!process.Start({opener, AsPathArgument(target)}))
        Fail(errno == ENOENT || errno == EACCES ? kNoOpener : errno, target);
    return process;
}

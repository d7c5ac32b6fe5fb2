#include "framework/ApplicationLog.h"

#include "framework/CreateDirectoryPath.h"
#include "framework/DisplayText.h"
#include "framework/ProgramException.h"
#include "platform/FileAccess.h"
#include "platform/IniFile.h"
#include "platform/SystemPaths.h"

#include <atomic>
#include <cerrno>
#include <ctime>

namespace {

std::atomic<ApplicationLog*> g_instance{nullptr};

constexpr const char* kSection = "FW Updater";
constexpr size_t kValueBuffer = 260;
constexpr const char* kDefaultFolder = "Quillvane\\logs\\QV Firmware Updater";
constexpr const char* kDefaultFileName = "Updater.log";

// A log setting of the configuration, or its default where the file may not
// steer root (see GetEnvironmentData, which then ends the run and says why)
// or where the name would leave the log's folder.
std::string LogSetting(const std::filesystem::path& configFile, bool asRoot, const char* key, const char* defaultValue,
                       bool fileName)
{
    if (!platform::MayUseFile(configFile, asRoot))
        return defaultValue;
    const std::string value = platform::ReadProfileString(configFile, kSection, key, defaultValue, kValueBuffer);
    const bool leaves = platform::HasParentStep(value) || (fileName && value.find_first_of("/\\") != std::string::npos);
    return leaves || value.empty() ? defaultValue : value;
}

std::string Timestamp()
{
    char buf[128];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local) == nullptr)
        return {};
    const size_t n = std::strftime(buf, sizeof buf, "%d-%b-%Y %I:%M:%S %p", &local);
    return std::string(buf, n);
}

} // namespace

ApplicationLog::ApplicationLog(std::string folder, std::string fileName)
    : m_folder(std::move(folder)), m_fileName(std::move(fileName))
{
}

void ApplicationLog::CreateInstance(const std::string& folder, const std::string& fileName)
{
    auto* log = new ApplicationLog(folder, fileName);
    ApplicationLog* expected = nullptr;
    if (!g_instance.compare_exchange_strong(expected, log)) {
        delete log;
        ThrowUsageError("ApplicationLog", "CreateInstance", "ApplicationLog already called.");
    }
}

ApplicationLog& ApplicationLog::Instance()
{
    ApplicationLog* log = g_instance.load();
    if (log == nullptr)
        ThrowUsageError("ApplicationLog", "Instance", "CreateInstance must be called first.");
    return *log;
}

bool ApplicationLog::Exists()
{
    return g_instance.load() != nullptr;
}

void ApplicationLog::DeleteInstance()
{
    delete g_instance.exchange(nullptr);
}

void ApplicationLog::Write(const std::string& text)
{
    // A log line must not change the error that callers go on to report.
    const int saved = errno;
    const std::string path = m_folder + "/" + m_fileName;

    std::string line = Timestamp();
    line += "> ";
    // Names, versions and server texts in a line may come from a drive or a
    // table: whoever reads the log on a terminal must not be steered by them.
    line += SanitizeForDisplay(text, LineBreaks::Keep);
    line += '\n';

    // O_APPEND and a single write per line: lines of two threads (or two
    // processes) never mix within a line. Never through a link and only into
    // a regular file: a link (or a pipe) planted where the log goes must not
    // make root write to something else.
    platform::UniqueFd file = platform::OpenRegularFile(path, platform::OpenFor::Appending);
    if (file.Get() < 0 && (errno == ENOENT || errno == ENOTDIR)) {
        // The folders are made when a line first finds them missing: at the
        // first line, and again when they were removed while the program
        // runs. A folder that cannot be made throws.
        CreateDirectoryPath(m_folder);
        file = platform::OpenRegularFile(path, platform::OpenFor::Appending);
    }
    if (file.Get() >= 0)
        (void)platform::WriteAll(file.Get(), line.data(), line.size());
    errno = saved;
}

std::string ApplicationLog::GetLogDirectory(const std::filesystem::path& configFile, bool asRoot)
{
    const std::string relative = LogSetting(configFile, asRoot, "AppDataLogDirName", kDefaultFolder, false);
    return platform::CommonAppDataFolder(asRoot).string() + "/" +
           platform::ConfiguredRelativePath(relative).relative_path().string();
}

std::string ApplicationLog::GetLogFileName(const std::filesystem::path& configFile, bool asRoot)
{
    return LogSetting(configFile, asRoot, "AppDataLogName", kDefaultFileName, true);
}

void WriteLogIfOpen(const std::string& text)
{
    if (ApplicationLog* log = g_instance.load()) {
        try {
            log->Write(text);
        } catch (const ProgramException&) {
            // The folder cannot be made: nowhere left to report it.
        }
    }
}

#include "VmSupport.h"

#include "platform/linux/LinuxDeviceTree.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vm {

bool InTestMachine()
{
    std::ifstream in("/proc/cmdline");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find("qv.disks=") != std::string::npos;
}

std::string ReadSysfs(const std::string& path)
{
    // Not through a stream: reading the attribute of a device that is just
    // leaving fails with ENODEV, which a stream turns into an exception.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    if (n < 0)
        return {};
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

bool WriteSysfs(const std::string& path, const std::string& text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const ssize_t written = ::write(fd, text.data(), text.size());
    const int error = errno;
    ::close(fd);
    if (written != static_cast<ssize_t>(text.size())) {
        errno = written < 0 ? error : EIO;
        return false;
    }
    return true;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

int RunShell(const std::string& command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<platform::DeviceNode> PresentDisk(const std::string& instanceId)
{
    platform::LinuxDeviceTree tree;
    for (platform::DeviceNode& node : tree.PresentDisks()) {
        if (node.instanceId == instanceId)
            return std::move(node);
    }
    return std::nullopt;
}

std::string BlockDeviceNode(const std::string& majorMinor)
{
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink("/sys/dev/block/" + majorMinor, error);
    return error ? std::string() : "/dev/" + target.filename().string();
}

std::string SenseText(const platform::ScsiResult& result)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02X/%02X/%02X", result.senseInfo.senseKey, result.senseInfo.asc,
                  result.senseInfo.ascq);
    return text;
}

std::vector<uint8_t> Cdb(std::initializer_list<uint8_t> bytes)
{
    return std::vector<uint8_t>(bytes);
}

platform::ScsiResult RecordingDisk::Send(const platform::ScsiRequest& request)
{
    platform::ScsiResult result = m_disk.Send(request);
    m_sent.push_back({std::vector<uint8_t>(request.cdb.begin(), request.cdb.end()), result});
    return result;
}

} // namespace vm

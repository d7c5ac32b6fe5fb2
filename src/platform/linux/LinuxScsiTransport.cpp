#include "platform/linux/LinuxScsiTransport.h"

#include "platform/linux/SgIo.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {

namespace {

class LinuxScsiDisk : public ScsiDisk {
public:
    explicit LinuxScsiDisk(int fd) : m_fd(fd) {}
    ~LinuxScsiDisk() override { ::close(m_fd); }
    LinuxScsiDisk(const LinuxScsiDisk&) = delete;
    LinuxScsiDisk& operator=(const LinuxScsiDisk&) = delete;

    ScsiResult Send(const ScsiRequest& request) override
    {
        if (const int invalid = ValidateScsiRequest(request); invalid != 0)
            return OsErrorResult(invalid);
        std::array<uint8_t, kScsiSenseBufferLength> sense{};
        sg_io_hdr_t header = BuildSgIoHeader(request, sense.data());
        // SG_IO blocks until the command ends or its time-out fires, whatever
        // O_NONBLOCK says; an interrupted call has lost the command's outcome,
        // so it is reported rather than sent again.
        const int rc = ::ioctl(m_fd, SG_IO, &header);
        const int error = rc < 0 ? errno : 0;
        return DecodeSgIoResult(rc, error, header);
    }

private:
    int m_fd;
};

} // namespace

std::unique_ptr<ScsiDisk> LinuxScsiTransport::Open(const std::string& devicePath, int& error)
{
    // O_NONBLOCK keeps the open from waiting on a busy sg node; O_EXCL is not
    // used because every other open would then fail with EBUSY.
    const int fd = ::open(devicePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    error = 0;
    return std::make_unique<LinuxScsiDisk>(fd);
}

} // namespace platform

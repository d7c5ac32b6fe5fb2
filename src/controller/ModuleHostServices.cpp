/*
 * Builds the function table that C modules call for host services, and keeps the state those
 * functions share. One process-wide HostState holds the current PlatformBackend under a
 * reader-writer lock, and the window poster, progress and wait callbacks under a plain mutex; the
 * C++ setters fill it and the C functions read it. A module opens a disk by USB ids and serial,
 * gets back an owned QvHostDisk handle, sends SCSI commands through it and hands it back to
 * closeDisk. Callbacks are copied under the lock and called after it is released.
 */
#include "controller/ModuleHostServices.h"

#include "controller/ModuleThread.h"
#include "drives/CorvidDrive.h"
#include "framework/ApplicationLog.h"
#include "platform/DeviceInstanceIds.h"
#include "platform/PlatformBackend.h"

#include "platform/window_post.h"
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

// Opaque handle given to C modules; it owns the opened disk and is freed only through
// HostCloseDisk.
struct QvHostDisk {
    std::unique_ptr<platform::ScsiDisk> disk;
};

namespace {

struct HostState {
    // Held shared while a module's call uses the backend, exclusively while
    // the backend changes, so a backend is never taken away under a command.
    std::shared_mutex backendLock;
    platform::PlatformBackend* backend = nullptr;

    std::mutex channelLock;
    ModuleHostServices::WindowPoster poster = nullptr;
    ModuleHostServices::ProgressSink progress;
    ModuleHostServices::WaitSink waiting;
};

// A function-local static built on first use, so the C functions find the state whenever a module
// calls them, even before any setter has run.
HostState& State()
{
    static HostState state;
    return state;
}

struct UsbIds {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string instancePart;
};

// "USB\VID_0928&PID_8000\<part>": the ids and what follows the last "\".
std::optional<UsbIds> ParseUsbDeviceId(const std::string& id)
{
    constexpr std::string_view kVid = "USB\\VID_";
    constexpr std::string_view kPid = "&PID_";
    // The offsets are fixed. The prefix fills characters 0 to 7, four vendor hex digits take 8 to
    // 11, "&PID_" takes 12 to 16 and four product digits take 17 to 20, hence at least 21
    // characters.
    if (id.size() < 21 || id.compare(0, kVid.size(), kVid) != 0 || id.compare(12, kPid.size(), kPid) != 0)
        return std::nullopt;
    UsbIds ids;
    if (!platform::ParseHexId(std::string_view(id).substr(8, 4), ids.vendorId) ||
        !platform::ParseHexId(std::string_view(id).substr(17, 4), ids.productId))
        return std::nullopt;
    const size_t slash = id.rfind('\\');
    ids.instancePart = slash == std::string::npos ? std::string() : id.substr(slash + 1);
    return ids;
}

// The USB device a disk hangs from, through an interface node of a composite device.
std::optional<platform::DeviceNode> UsbDeviceOf(platform::DeviceTree& tree, const platform::DeviceNode& disk)
{
    // Starts one level above the disk and checks at most four ancestors. The first UsbDevice node
    // wins; a missing parent or a deeper one gives no match.
    std::optional<platform::DeviceNode> node = tree.FindParent(disk);
    // A disk sits at most a few levels below its USB device.
    for (int depth = 0; node && depth < 4; ++depth) {
        if (node->kind == platform::DeviceNodeKind::UsbDevice)
            return node;
        node = tree.FindParent(*node);
    }
    return std::nullopt;
}

std::vector<platform::DeviceNode> MatchingDisks(platform::PlatformBackend& backend, uint16_t vendorId,
                                                uint16_t productId, const std::string& serial)
{
    std::vector<platform::DeviceNode> found;
    platform::DeviceTree& tree = backend.Devices();
    // Disks with no USB ancestor, with unparsable ids or with other ids are skipped. An empty
    // serial accepts every disk whose ids match.
    for (const platform::DeviceNode& disk : tree.PresentDisks()) {
        const std::optional<platform::DeviceNode> usb = UsbDeviceOf(tree, disk);
        const std::optional<UsbIds> ids = usb ? ParseUsbDeviceId(usb->instanceId) : std::nullopt;
        if (!ids || ids->vendorId != vendorId || ids->productId != productId)
            continue;
        // A matching instance part is enough. Only otherwise is the drive object built so its
        // serial key plus unit suffix can be compared.
        if (!serial.empty() && ids->instancePart != serial) {
            // The key the program filed the drive under, which is what
            // DllUpdate carries as the serial number.
            const CorvidDrive drive(backend, disk.instanceId, disk.devicePath, disk.handle);
            if (drive.GetSerialKey() + drive.GetUnitSuffix() != serial)
                continue;
        }
        found.push_back(disk);
    }
    return found;
}

// Unknown values set valid to false, and HostSendScsi then refuses the command with EINVAL.
platform::ScsiDirection DirectionOf(int32_t direction, bool& valid)
{
    valid = true;
    switch (direction) {
    case QV_HOST_SCSI_NONE:
        return platform::ScsiDirection::None;
    case QV_HOST_SCSI_TO_DEVICE:
        return platform::ScsiDirection::ToDevice;
    case QV_HOST_SCSI_FROM_DEVICE:
        return platform::ScsiDirection::FromDevice;
    default:
        valid = false;
        return platform::ScsiDirection::None;
    }
}

void FillResult(const platform::ScsiResult& from, QvHostScsiResult& to)
{
    // Reset first, so fields the transport result does not fill read as zero.
    to = QvHostScsiResult{};
    to.outcome = static_cast<int32_t>(from.category);
    to.osError = from.osError;
    to.scsiStatus = from.scsiStatus;
    to.hostStatus = from.hostStatus;
    to.driverStatus = from.driverStatus;
    to.deviceGone = from.deviceGone ? 1 : 0;
    to.timedOut = from.timedOut ? 1 : 0;
    to.senseKey = from.senseInfo.senseKey;
    to.asc = from.senseInfo.asc;
    to.ascq = from.senseInfo.ascq;
    to.bytesTransferred = from.bytesTransferred;
    // The sense length is clamped to the destination buffer's size before copying, so a longer
    // sense from the transport is cut rather than overrunning the buffer.
    to.senseLength = static_cast<uint8_t>(std::min<size_t>(from.senseLength, sizeof to.sense));
    std::memcpy(to.sense, from.sense.data(), to.senseLength);
}

// FillResult casts the category straight to the outcome, which holds only while both number their
// values alike; renumbering either one stops the build here.
static_assert(static_cast<int>(platform::ScsiCategory::Good) == QV_HOST_SCSI_GOOD &&
                  static_cast<int>(platform::ScsiCategory::Status) == QV_HOST_SCSI_STATUS &&
                  static_cast<int>(platform::ScsiCategory::Sense) == QV_HOST_SCSI_SENSE &&
                  static_cast<int>(platform::ScsiCategory::TransportError) == QV_HOST_SCSI_TRANSPORT_ERROR &&
                  static_cast<int>(platform::ScsiCategory::OsError) == QV_HOST_SCSI_OS_ERROR,
              "the table's outcomes are the transport's categories");

} // namespace

// The table's functions, called from C modules.
extern "C" {

static int32_t HostPostWindowMessage(uintptr_t window, uint32_t messageId, void* record, uintptr_t param2)
{
    ModuleHostServices::WindowPoster poster = nullptr;
    {
        HostState& s = State();
        std::lock_guard lock(s.channelLock);
        // The poster is copied under the lock and called after it is released. With none set,
        // QvPostWindowMessage is used.
        poster = s.poster != nullptr ? s.poster : &QvPostWindowMessage;
    }
    return poster(window, messageId, record, param2) != 0 ? 1 : 0;
}

static QvHostDisk* HostOpenDisk(uint16_t vendorId, uint16_t productId, const char* serial, int32_t* error)
{
    int32_t ignored = 0;
    int32_t& err = error != nullptr ? *error : ignored;
    try {
        HostState& s = State();
        // The shared lock is held through the search and the open, so SetBackend or ClearBackend
        // waits until the disk is open.
        std::shared_lock lock(s.backendLock);
        if (s.backend == nullptr) {
            err = ENODEV;
            return nullptr;
        }
        const std::vector<platform::DeviceNode> disks =
            MatchingDisks(*s.backend, vendorId, productId, serial != nullptr ? serial : "");
        if (disks.empty()) {
            err = ENOENT;
            return nullptr;
        }
        // Several matching disks are refused, since nothing tells which one the module meant.
        if (disks.size() > 1) {
            err = ENOTUNIQ;
            return nullptr;
        }
        int openError = 0;
        std::unique_ptr<platform::ScsiDisk> disk = s.backend->Transport().Open(disks.front().devicePath, openError);
        if (!disk) {
            err = openError != 0 ? openError : EIO;
            return nullptr;
        }
        err = 0;
        auto handle = std::make_unique<QvHostDisk>();
        handle->disk = std::move(disk);
        return handle.release(); // the module gives it back through closeDisk
    } catch (const std::bad_alloc&) {
        err = ENOMEM;
    } catch (...) {
        err = EIO;
    }
    return nullptr;
}

static void HostCloseDisk(QvHostDisk* disk)
{
    std::unique_ptr<QvHostDisk> owned(disk);
}

static int32_t HostSendScsi(QvHostDisk* disk, const QvHostScsiCommand* command, QvHostScsiResult* result)
{
    QvHostScsiResult local{};
    QvHostScsiResult& out = result != nullptr ? *result : local;
    bool validDirection = false;
    const platform::ScsiDirection direction =
        command != nullptr ? DirectionOf(command->direction, validDirection) : platform::ScsiDirection::None;
    // A null handle or command, an unknown direction, a null cdb, or a data length without a data
    // pointer each give an EINVAL result. A zero data length is allowed with any pointer.
    if (disk == nullptr || disk->disk == nullptr || command == nullptr || !validDirection || command->cdb == nullptr ||
        (command->data == nullptr && command->dataLength != 0)) {
        FillResult(platform::OsErrorResult(EINVAL), out);
        return out.outcome;
    }
    platform::ScsiRequest request;
    request.direction = direction;
    request.cdb = std::span<const uint8_t>(command->cdb, command->cdbLength);
    if (command->dataLength != 0)
        request.data = std::span<uint8_t>(command->data, command->dataLength);
    request.timeoutMs = command->timeoutMs;
    try {
        // ValidateScsiRequest inside the transport refuses what no device
        // should be sent; the backend lock is not needed, the disk is open.
        FillResult(disk->disk->Send(request), out);
    } catch (...) {
        FillResult(platform::OsErrorResult(EIO), out);
    }
    return out.outcome;
}

static void HostSleepMs(uint32_t milliseconds)
{
    HostState& s = State();
    // Sleeping through the backend keeps the shared lock for the whole sleep, so a backend change
    // waits for the sleep to end.
    std::shared_lock lock(s.backendLock);
    if (s.backend != nullptr) {
        s.backend->Time().SleepMs(milliseconds);
        return;
    }
    // Without a backend a sleep still takes its time, so a module that polls
    // until a deadline does not spin through it.
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

static uint64_t HostNowMs(void)
{
    HostState& s = State();
    std::shared_lock lock(s.backendLock);
    // Milliseconds since the clock's epoch. The steady clock's epoch is unspecified, so only
    // differences between readings mean anything.
    const auto now = s.backend != nullptr ? s.backend->Time().Now() : std::chrono::steady_clock::now();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
}

static uintptr_t HostStartThread(void (*threadMain)(void*), void* argument)
{
    return ModuleThread::Start(threadMain, argument);
}

static void HostLog(const char* text)
{
    if (text != nullptr)
        WriteLogIfOpen(text);
}

static void HostProgress(uint64_t done, uint64_t total)
{
    ModuleHostServices::ProgressSink sink;
    {
        HostState& s = State();
        std::lock_guard lock(s.channelLock);
        sink = s.progress;
    }
    // The copied sink is called outside the lock, so it can take long or install a new sink
    // without holding or deadlocking on channelLock.
    if (sink)
        sink(done, total);
}

static void HostWaiting(uint32_t longestMs)
{
    ModuleHostServices::WaitSink sink;
    {
        HostState& s = State();
        std::lock_guard lock(s.channelLock);
        sink = s.waiting;
    }
    if (sink)
        sink(longestMs);
}

// The modules' entry point. It returns a pointer to a static table, which stays valid for the
// program's life.
const QvHostApi* QvGetHostApi(void)
{
    return &ModuleHostServices::Table();
}

} // extern "C"

void ModuleHostServices::SetBackend(platform::PlatformBackend* backend)
{
    HostState& s = State();
    // The exclusive lock waits for every module call that holds the shared lock to finish before
    // the backend changes.
    std::unique_lock lock(s.backendLock);
    s.backend = backend;
}

void ModuleHostServices::ClearBackend(platform::PlatformBackend* backend)
{
    HostState& s = State();
    std::unique_lock lock(s.backendLock);
    // Clears only when the caller's backend is still current, so a late clear from an old owner
    // leaves a newer backend in place.
    if (s.backend == backend)
        s.backend = nullptr;
}

void ModuleHostServices::SetWindowPoster(WindowPoster poster)
{
    HostState& s = State();
    std::lock_guard lock(s.channelLock);
    s.poster = poster;
}

void ModuleHostServices::SetProgressSink(ProgressSink sink)
{
    HostState& s = State();
    std::lock_guard lock(s.channelLock);
    s.progress = std::move(sink);
}

void ModuleHostServices::SetWaitSink(WaitSink sink)
{
    HostState& s = State();
    std::lock_guard lock(s.channelLock);
    s.waiting = std::move(sink);
}

const QvHostApi& ModuleHostServices::Table()
{
    // Built once. Members are set by position, so this order must match QvHostApi's field order,
    // with the size and version first.
    static const QvHostApi table = {
        sizeof(QvHostApi), QV_HOST_API_VERSION, HostPostWindowMessage, HostOpenDisk, HostCloseDisk, HostSendScsi,
        HostSleepMs,       HostNowMs,           HostStartThread,       HostLog,      HostProgress,  HostWaiting,
    };
    return table;
}

/*
 * Handles real disks as block devices. A disk is located through sysfs: SysfsFolderOf resolves its
 * first major:minor, and DevNodeOf reads the DEVNAME of that folder. OpenDisk opens the /dev node
 * exclusively and wraps it in a LinuxBlockDisk, which writes raw bytes and builds partition tables
 * through libfdisk on a duplicate of its descriptor. After RefreshProperties asks the kernel to
 * reread the table, WaitForPartition polls sysfs for the new node, and FormatNtfs runs mkntfs on
 * it. SuppressAutomount writes a udev rule and retriggers udev; the object it returns removes that
 * rule when destroyed, and RemoveLeftoverSuppressions clears any rules that remain from earlier
 * runs.
 */
#include "platform/linux/LinuxBlockDevices.h"

#include "platform/Process.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <libfdisk/libfdisk.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <system_error>

namespace platform {

namespace fs = std::filesystem;

namespace {

// Between checks WaitForPartition sleeps this long, so a 1000 ms timeout gives about eleven looks
// at sysfs.
constexpr unsigned kPartitionPollMs = 100;
// A quick format writes a few megabytes; anything near this is stuck.
constexpr auto kFormatTimeout = std::chrono::minutes(10);
// Bounds each udevadm run; settle is also given its own 10-second limit.
constexpr auto kUdevadmTimeout = std::chrono::seconds(30);
constexpr const char* kZeroGuid = "00000000-0000-0000-0000-000000000000";

// Returns the first line, or an empty string when the file is missing. Only partition folders have
// a "partition" file, so other entries never match a number.
std::string ReadLine(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// "DEVNAME=sdb2" of a sysfs folder's uevent file.
std::string DevNameIn(const fs::path& sysfsFolder)
{
    // Returns an empty string when uevent is missing or has no DEVNAME line; substr(8) skips
    // "DEVNAME=", so "DEVNAME=sdb2" gives "sdb2".
    std::ifstream in(sysfsFolder / "uevent");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("DEVNAME=", 0) == 0)
            return line.substr(8);
    return {};
}

// Overloaded for both libfdisk types so that one deleter serves both unique_ptrs, each dropping
// the reference its fdisk_new_ call returned.
struct ContextDeleter {
    void operator()(fdisk_context* c) const { fdisk_unref_context(c); }
    void operator()(fdisk_partition* p) const { fdisk_unref_partition(p); }
};

// Owns the descriptor opened by OpenPath. m_path is the device name handed to libfdisk.
class LinuxBlockDisk : public BlockDisk {
public:
    LinuxBlockDisk(UniqueFd fd, std::string path) : m_fd(std::move(fd)), m_path(std::move(path)) {}

    // A regular file standing in for a disk reports st_size; a block device reports BLKGETSIZE64.
    // When both fail the result is 0.
    uint64_t SizeBytes() override
    {
        uint64_t bytes = 0;
        struct stat st {};
        if (::fstat(m_fd.Get(), &st) == 0 && S_ISREG(st.st_mode))
            return static_cast<uint64_t>(st.st_size);
        return ::ioctl(m_fd.Get(), BLKGETSIZE64, &bytes) == 0 ? bytes : 0;
    }

    // Continues short writes and retries EINTR, returning 0 or the errno value. A write of zero
    // bytes is reported as EIO so the loop cannot spin.
    int WriteAt(uint64_t offset, std::span<const uint8_t> bytes) override
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                ::pwrite(m_fd.Get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return n < 0 ? errno : EIO;
            done += static_cast<size_t>(n);
        }
        return 0;
    }

    int WriteLayout(const DiskLayout& layout) override;

    // The fsync comes first so the written table is on the disk before the kernel rereads it.
    void RefreshProperties() override
    {
        (void)::fsync(m_fd.Get());
        // Fails on a disk whose partitions are in use and on devices that
        // have no partitions of their own (loop devices without scanning);
        // the caller waits for the partition node either way.
        (void)::ioctl(m_fd.Get(), BLKRRPART, 0);
    }

private:
    UniqueFd m_fd;
    std::string m_path;
};

// Creates a new gpt or dos label and places each partition at exactly the sector-aligned start and
// length the layout gives. The table is written only after every partition has been added. Returns
// 0 or a positive errno value, since libfdisk reports failures as negative errno values.
int LinuxBlockDisk::WriteLayout(const DiskLayout& layout)
{
    std::unique_ptr<fdisk_context, ContextDeleter> cxt(fdisk_new_context());
    if (!cxt)
        return ENOMEM;
    // libfdisk may close what it is given: it gets its own descriptor.
    const int fd = ::fcntl(m_fd.Get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    // On this path the context has not taken the duplicate, so it is closed here.
    if (const int rc = fdisk_assign_device_by_fd(cxt.get(), fd, m_path.c_str(), 0); rc != 0) {
        ::close(fd);
        return -rc;
    }
    // Releases the device without writing anything, then closes the duplicate if libfdisk left it
    // open. The code is mapped so that negative becomes positive and 0 becomes EIO; fail(-EINVAL)
    // returns EINVAL.
    auto fail = [&](int rc) {
        (void)fdisk_deassign_device(cxt.get(), 1);
        if (::fcntl(fd, F_GETFD) != -1)
            ::close(fd);
        return rc < 0 ? -rc : (rc == 0 ? EIO : rc);
    };
    fdisk_disable_dialogs(cxt.get(), 1);
    const unsigned long sector = fdisk_get_sector_size(cxt.get());
    // A zero sector size would make the byte-to-sector divisions below meaningless. With 512-byte
    // sectors, a firstUsableBytes of 17408 becomes first LBA 34.
    if (sector == 0)
        return fail(-EINVAL);
    // A new GPT label would otherwise start its usable area at 1 MiB, and
    // the reserved partition begins right after the partition array.
    if (layout.gpt && layout.firstUsableBytes != 0)
        (void)fdisk_set_first_lba(cxt.get(), layout.firstUsableBytes / sector);
    // Each step runs only if the one before it succeeded: first the label, then (for GPT) the
    // array size from maxPartitions, then the disk identifier.
    int rc = fdisk_create_disklabel(cxt.get(), layout.gpt ? "gpt" : "dos");
    if (rc == 0 && layout.gpt)
        rc = fdisk_gpt_set_npartitions(cxt.get(), layout.maxPartitions);
    if (rc == 0)
        rc = fdisk_set_disklabel_id_from_string(cxt.get(), layout.gpt ? kZeroGuid : "0x00000000");
    if (rc != 0)
        return fail(rc);

    fdisk_label* label = fdisk_get_label(cxt.get(), nullptr);
    for (size_t i = 0; i < layout.partitions.size(); ++i) {
        const PartitionEntry& entry = layout.partitions[i];
        // With 512-byte sectors, a start of 1048576 becomes sector 2048, while a start of 1000
        // fails with EINVAL.
        if (entry.startBytes % sector != 0 || entry.lengthBytes % sector != 0)
            return fail(-EINVAL);
        std::unique_ptr<fdisk_partition, ContextDeleter> pa(fdisk_new_partition());
        // GPT types are looked up by GUID string and MBR types by numeric code; the lookup returns
        // null when the label does not know the type.
        fdisk_parttype* type = layout.gpt ? fdisk_label_get_parttype_from_string(label, entry.typeGuid.c_str())
                                          : fdisk_label_get_parttype_from_code(label, entry.mbrType);
        if (!pa || type == nullptr)
            return fail(-EINVAL);
        rc = fdisk_partition_set_start(pa.get(), entry.startBytes / sector);
        if (rc == 0)
            rc = fdisk_partition_set_size(pa.get(), entry.lengthBytes / sector);
        // The lengths are the layout's own; libfdisk would round them down
        // to its alignment.
        if (rc == 0)
            rc = fdisk_partition_size_explicit(pa.get(), 1);
        // The 0-based partition number i keeps the partitions in layout order.
        if (rc == 0)
            rc = fdisk_partition_set_partno(pa.get(), i);
        if (rc == 0)
            rc = fdisk_partition_set_type(pa.get(), type);
        if (rc == 0 && layout.gpt && !entry.name.empty())
            rc = fdisk_partition_set_name(pa.get(), entry.name.c_str());
        // The lookup's reference is dropped once the type is set, whether or not the earlier steps
        // succeeded.
        fdisk_unref_parttype(type);
        if (rc == 0)
            rc = fdisk_add_partition(cxt.get(), pa.get(), nullptr);
        if (rc != 0)
            return fail(rc);
    }
    rc = fdisk_write_disklabel(cxt.get());
    if (rc != 0)
        return fail(rc);
    // Passing 0 lets libfdisk sync as it lets go of the device. A negative result still becomes a
    // positive errno.
    rc = fdisk_deassign_device(cxt.get(), 0);
    if (::fcntl(fd, F_GETFD) != -1)
        ::close(fd);
    return rc < 0 ? -rc : 0;
}

// Lasts as long as the suppression. Copying is deleted, so the rule is removed and udev
// retriggered once. It holds a reference to its LinuxBlockDevices and must not outlive it.
class UdevRuleSuppression : public AutomountSuppression {
public:
    UdevRuleSuppression(const LinuxBlockDevices& owner, fs::path rule, fs::path sysfsFolder)
        : m_owner(owner), m_rule(std::move(rule)), m_sysfsFolder(std::move(sysfsFolder))
    {
    }
    ~UdevRuleSuppression() override
    {
        std::error_code ignored;
        // Errors are ignored: the retrigger runs even when the rule is already gone.
        fs::remove(m_rule, ignored);
        m_owner.Retrigger(m_sysfsFolder);
    }
    UdevRuleSuppression(const UdevRuleSuppression&) = delete;
    UdevRuleSuppression& operator=(const UdevRuleSuppression&) = delete;

private:
    const LinuxBlockDevices& m_owner;
    fs::path m_rule;
    fs::path m_sysfsFolder;
};

// Nothing to undo: the rule could not be written.
class NoSuppression : public AutomountSuppression {};

} // namespace

// On success error is 0; otherwise it holds the errno from open, such as EBUSY while a partition
// is mounted.
std::unique_ptr<BlockDisk> LinuxBlockDevices::OpenPath(const std::string& path, int& error)
{
    error = 0;
    // O_EXCL: the kernel refuses while anything has the disk or one of its
    // partitions mounted or claimed.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_EXCL));
    if (fd.Get() < 0) {
        error = errno;
        return nullptr;
    }
    return std::make_unique<LinuxBlockDisk>(std::move(fd), path);
}

// Follows the /sys/dev/block/M:m link to the device's own folder; the folder's last component is
// the kernel name. Only the first entry is used, and the result is empty when there is none or it
// cannot be resolved.
fs::path LinuxBlockDevices::SysfsFolderOf(const DeviceNode& disk) const
{
    if (disk.blockDevices.empty())
        return {};
    std::error_code ec;
    const fs::path folder = fs::canonical(m_setup.sysDevBlock / disk.blockDevices.front(), ec);
    return ec ? fs::path() : folder;
}

// When this is empty, OpenDisk reports ENODEV.
std::string LinuxBlockDevices::DevNodeOf(const DeviceNode& disk) const
{
    const fs::path folder = SysfsFolderOf(disk);
    const std::string name = folder.empty() ? std::string() : DevNameIn(folder);
    return name.empty() ? std::string() : "/dev/" + name;
}

std::unique_ptr<BlockDisk> LinuxBlockDevices::OpenDisk(const DeviceNode& disk, int& error)
{
    const std::string node = DevNodeOf(disk);
    if (node.empty()) {
        error = ENODEV;
        return nullptr;
    }
    return OpenPath(node, error);
}

// The disk's folder is resolved again on every round. A partition counts only once its "partition"
// file holds the number and its /dev node exists. A timeout of 0 gives a single look.
std::string LinuxBlockDevices::WaitForPartition(const DeviceNode& disk, unsigned number, unsigned timeoutMs)
{
    const auto deadline = m_clock.Now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const fs::path folder = SysfsFolderOf(disk);
        std::error_code ec;
        if (!folder.empty()) {
            // If the folder cannot be listed, ec is set and the loop runs zero times.
            for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
                if (ReadLine(entry.path() / "partition") != std::to_string(number))
                    continue;
                const std::string name = DevNameIn(entry.path());
                if (!name.empty() && fs::exists("/dev/" + name, ec))
                    return "/dev/" + name;
            }
        }
        if (m_clock.Now() >= deadline)
            return {};
        m_clock.SleepMs(kPartitionPollMs);
    }
}

bool LinuxBlockDevices::FormatNtfs(const std::string& partition, const std::string& label, std::string& error)
{
    // mkntfs takes only partitions unless forced; a device standing in for
    // one (a loop device over the partition's range) needs the force.
    const std::string name = fs::path(partition).filename().string();
    // A loop device such as loop3 has no "partition" file, so it gets -F.
    const bool isPartition = fs::exists(fs::path("/sys/class/block") / name / "partition");
    // mkntfs knows no "--": only an absolute path can never pass for an option.
    if (partition.empty() || partition.front() != '/') {
        error = "not a device path: " + partition;
        return false;
    }
    // The arguments go to the program without a shell, so a label containing spaces stays one
    // argument.
    std::vector<std::string> argv = {m_setup.mkntfs, "-Q", "-L", label};
    if (!isPartition)
        argv.push_back("-F");
    argv.push_back(partition);
    RunResult run;
    ProcessOptions options;
    options.captureOutput = true;
    options.discardErrors = true;
    // The message takes its reason from errno.
    if (!RunProgram(argv, kFormatTimeout, run, options)) {
        error = m_setup.mkntfs + " could not be run: " + std::error_code(errno, std::generic_category()).message();
        return false;
    }
    // The message distinguishes an exit code from a signal.
    if (!run.status.Succeeded()) {
        error = run.status.exited ? m_setup.mkntfs + " ended with " + std::to_string(run.status.code)
                                  : m_setup.mkntfs + " was ended by signal " + std::to_string(run.status.signal);
        return false;
    }
    return true;
}

// Reloads the rules, triggers a change event on the disk and everything below it, then waits for
// udev to settle. With an empty folder only the reload and the settle run.
void LinuxBlockDevices::Retrigger(const fs::path& sysfsFolder) const
{
    RunResult run;
    ProcessOptions options;
    options.captureOutput = true;
    options.discardErrors = true;
    (void)RunProgram({m_setup.udevadm, "control", "--reload"}, kUdevadmTimeout, run, options);
    if (!sysfsFolder.empty())
        (void)RunProgram({m_setup.udevadm, "trigger", "--action=change", "--subsystem-match=block",
                          "--parent-match=" + sysfsFolder.string()},
                         kUdevadmTimeout, run, options);
    (void)RunProgram({m_setup.udevadm, "settle", "--timeout=10"}, kUdevadmTimeout, run, options);
}

// The rule is written and udev retriggered before the object is returned, so the disk is marked to
// be ignored before formatting begins. A disk without a kernel name, or a rule that cannot be
// written, yields a NoSuppression. For sdb the rule is named 61-qv-fwupdater-quiet-sdb.rules.
std::unique_ptr<AutomountSuppression> LinuxBlockDevices::SuppressAutomount(const DeviceNode& disk)
{
    const fs::path folder = SysfsFolderOf(disk);
    const std::string kernelName = folder.filename().string();
    if (kernelName.empty())
        return std::make_unique<NoSuppression>();
    std::error_code ec;
    fs::create_directories(m_setup.rulesFolder, ec);
    const fs::path rule = m_setup.rulesFolder / (std::string(kAutomountRulePrefix) + kernelName + ".rules");
    {
        std::ofstream out(rule, std::ios::trunc);
        // KERNELS matches the disk itself and every partition below it.
        out << "# Written by qv-fwupdater while it formats this disk; it removes the rule when done.\n"
            << "SUBSYSTEM==\"block\", KERNELS==\"" << kernelName << "\", ENV{UDISKS_IGNORE}=\"1\"\n";
        // A rule that could not be fully written is removed, so no partial rule is left for udev
        // to read.
        if (!out.flush()) {
            out.close();
            fs::remove(rule, ec);
            return std::make_unique<NoSuppression>();
        }
    }
    Retrigger(folder);
    return std::make_unique<UdevRuleSuppression>(*this, rule, folder);
}

// Removes every rule file with the prefix. It retriggers only when at least one was removed, and
// then only reloads and settles, since no particular disk is named. A missing folder gives an
// empty loop.
void LinuxBlockDevices::RemoveLeftoverSuppressions()
{
    std::error_code ec;
    bool removed = false;
    for (const fs::directory_entry& entry : fs::directory_iterator(m_setup.rulesFolder, ec)) {
        if (entry.path().filename().string().rfind(kAutomountRulePrefix, 0) == 0) {
            std::error_code ignored;
            removed = fs::remove(entry.path(), ignored) || removed;
        }
    }
    if (removed)
        Retrigger({});
}

} // namespace platform

// Telling a mounted file system in use from /proc: the path rule, a /proc
// tree laid out in a temporary folder with each way a process can hold a
// folder, and the machine's own /proc with this process holding a file.
#include "platform/linux/ProcessFileUse.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

using platform::AnyProcessUsesPathUnder;
using platform::IsPathUnder;
using testing_support::TempDir;
using testing_support::WriteFile;
namespace fs = std::filesystem;

TEST(ProcessFileUse, PathUnderFolder)
{
    // A path counts as under a folder when equal to it or below it at a slash, so /media/usb2 is
    // not under /media/usb; a trailing " (deleted)", as /proc shows for removed files, is ignored,
    // and so is a folder's trailing slash; a socket target or an empty path or folder never
    // matches, while "/" holds every absolute path.
    const struct {
        const char* path;
        const char* folder;
        bool under;
    } cases[] = {
        {"/media/usb", "/media/usb", true},
        {"/media/usb/a/b.txt", "/media/usb", true},
        {"/media/usb/a", "/media/usb/", true},
        {"/media/usb2/a", "/media/usb", false}, // a sibling sharing the prefix
        {"/media", "/media/usb", false},
        {"/media/usb/gone.txt (deleted)", "/media/usb", true},
        {"/media/usb (deleted)", "/media/usb", true},
        {"socket:[4711]", "/media/usb", false},
        {"", "/media/usb", false},
        {"/anything", "/", true},
        {"/media/usb/x", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " in " + c.folder);
        EXPECT_EQ(IsPathUnder(c.path, c.folder), c.under);
    }
}

namespace {

// A /proc with one process (and the entries every /proc has beside them)
// that holds nothing under /media/usb.
class FakeProc {
public:
    // Lays out process 1 with root, cwd, fd links and maps all pointing elsewhere, plus a "self"
    // entry whose cwd is the volume and a plain uptime file, neither of which may count as a
    // process.
    FakeProc()
    {
        fs::create_directories(m_dir / "1" / "fd");
        fs::create_directories(m_dir / "self");
        fs::create_symlink("/", m_dir / "1" / "root");
        fs::create_symlink("/home/user", m_dir / "1" / "cwd");
        fs::create_symlink("/dev/null", m_dir / "1" / "fd" / "0");
        fs::create_symlink("pipe:[1234]", m_dir / "1" / "fd" / "1");
        // Lines follow /proc/pid/maps: address range, permissions, offset, device, inode and an
        // optional path, which [stack] lacks.
        WriteFile(m_dir / "1" / "maps", "55d0c0a00000-55d0c0a21000 r--p 00000000 08:01 1311 /usr/bin/less\n"
                                        "7ffd5e1f2000-7ffd5e213000 rw-p 00000000 00:00 0                  [stack]\n");
        // Not a process: its content must not count.
        fs::create_symlink("/media/usb", m_dir / "self" / "cwd");
        WriteFile(m_dir / "uptime", "1.0 1.0\n");
    }

    // A second process, set up by the test.
    fs::path Process(const char* pid)
    {
        // Returns the process folder with an empty fd folder; each case adds only the link or file
        // it checks.
        fs::create_directories(m_dir / pid / "fd");
        return m_dir / pid;
    }

    bool Busy() const { return AnyProcessUsesPathUnder(m_dir.Path(), "/media/usb"); }

private:
    TempDir m_dir;
};

} // namespace

TEST(ProcessFileUse, EachWayAProcessHoldsAFolder)
{
    // Process 1 alone holds nothing on the volume, so the tree is idle.
    EXPECT_FALSE(FakeProc().Busy());
    {
        FakeProc proc;
        fs::create_symlink("/media/usb/photos/a.jpg", proc.Process("42") / "fd" / "7");
        EXPECT_TRUE(proc.Busy()) << "open file";
    }
    {
        FakeProc proc;
        // The " (deleted)" suffix that /proc adds to removed files must not hide the file from the
        // check.
        fs::create_symlink("/media/usb/old.log (deleted)", proc.Process("42") / "fd" / "3");
        EXPECT_TRUE(proc.Busy()) << "open file already deleted";
    }
    {
        FakeProc proc;
        fs::create_symlink("/media/usb", proc.Process("42") / "cwd");
        EXPECT_TRUE(proc.Busy()) << "working folder";
    }
    {
        FakeProc proc;
        fs::create_symlink("/media/usb/rescue", proc.Process("42") / "root");
        EXPECT_TRUE(proc.Busy()) << "root folder";
    }
    {
        FakeProc proc;
        // The mapped path contains a blank, so the rest of the line must be read as the path and
        // not just one field.
        WriteFile(proc.Process("42") / "maps",
                  "7f1c2a000000-7f1c2a100000 r-xp 00000000 08:11 12 /media/usb/My Tools/libx.so\n");
        EXPECT_TRUE(proc.Busy()) << "mapped file, with a blank in its path";
    }
    {
        FakeProc proc;
        fs::create_symlink("/media/usb2/a.txt", proc.Process("42") / "fd" / "4");
        fs::create_symlink("/media", proc.Process("43") / "cwd");
        // Neither a sibling sharing the prefix nor the volume's parent counts as the volume.
        EXPECT_FALSE(proc.Busy()) << "a sibling folder and the parent are not the volume";
    }
}

TEST(ProcessFileUse, ThisProcessHoldingAFileOnTheMachine)
{
    TempDir dir;
    const fs::path folder = dir / "volume";
    fs::create_directories(folder);
    // Against the real /proc, an empty new folder is held by no process.
    EXPECT_FALSE(AnyProcessUsesPathUnder("/proc", folder.string()));

    const int fd = ::open((folder / "held").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(AnyProcessUsesPathUnder("/proc", folder.string())) << "open file";
    // Grown to one 4096-byte page so the mapping covers real file content.
    ASSERT_EQ(::ftruncate(fd, 4096), 0);
    void* mapped = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    ::close(fd);
    // Once the descriptor is closed its fd link is gone, but the mapping still shows the file in
    // maps, so the folder stays busy.
    EXPECT_TRUE(AnyProcessUsesPathUnder("/proc", folder.string())) << "mapped file, closed";
    ::munmap(mapped, 4096);
    // After munmap nothing in this process refers to the file any more.
    EXPECT_FALSE(AnyProcessUsesPathUnder("/proc", folder.string()));
}

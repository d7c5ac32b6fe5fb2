/*
 * Tests the folder delete and copy helpers and the file helpers against real trees built under a
 * TempDir. Each test builds files, folders and links with WriteFile and the filesystem library,
 * runs one call and compares a snapshot from Tree with what should be left. ScopedLog collects log
 * lines: a success must log nothing, and a failure must return false and log exactly one line made
 * of a fixed prefix, a message, the path and errno in hex. Several tests check that a link found
 * inside a tree is removed or copied as a link and never followed.
 */
#include "framework/CQvFwUpdSupport.h"
#include "framework/ProgramException.h"
#include "framework/SupportFunctions.h"
#include "support/ScopedLog.h"
#include "support/TempDir.h"
#include "support/Undeletable.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <errno.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <set>
#include <unistd.h>

using testing_support::ReadFile;
using testing_support::ScopedLog;
using testing_support::TempDir;
using testing_support::Undeletable;
using testing_support::WriteFile;
namespace fs = std::filesystem;

namespace {

// Each error line the two CQvFwUpdSupport helpers write starts with one of these prefixes; the
// tests append the message, path and error text.
constexpr const char* kDelete = "*** SW_ERROR *** CQvFwUpdSupport::DeleteFilesOrDirectories - ";
constexpr const char* kCopy = "*** SW_ERROR *** CQvFwUpdSupport::CopyDirectoryContents - ";

// Everything below a folder, links not followed: "dir/", "file=content",
// "link -> target".
std::set<std::string> Tree(const fs::path& root)
{
    std::set<std::string> entries;
    // recursive_directory_iterator does not follow directory links by default, so a link to a
    // folder is listed once as a link and the files under its target are not.
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = e.path().lexically_relative(root).string();
        // The link test comes first because is_directory follows links; otherwise a link to a
        // folder would be listed as "name/" and its target text would be lost.
        if (e.is_symlink())
            entries.insert(rel + " -> " + fs::read_symlink(e.path()).string());
        else if (e.is_directory())
            entries.insert(rel + "/");
        else
            entries.insert(rel + "=" + ReadFile(e.path()));
    }
    return entries;
}

// Builds the error text the way the log line shows it: "0x", then upper-case hex with no padding.
// For example, 13 gives "0xD". The cast to unsigned matches the type %X expects.
std::string Hex(int err)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", static_cast<unsigned>(err));
    return buf;
}

} // namespace

// Without a pattern the whole folder goes, including a hidden file, a read-only file, nested
// folders and an empty folder, even when the path ends in a slash.
TEST(SupportDelete, WithoutPatternRemovesTreeAndFolder)
{
    ScopedLog log;
    TempDir dir;
    const fs::path folder = dir / "Plugins";
    WriteFile(folder / "module.so", "m");
    WriteFile(folder / ".hidden", "h");
    WriteFile(folder / "sub" / "deeper" / "data.bin", "d");
    WriteFile(folder / "sub" / "readonly.txt", "r");
    // Only the file itself is read-only; its folder stays writable, so deleting it must still
    // succeed.
    fs::permissions(folder / "sub" / "readonly.txt", fs::perms::owner_read);
    fs::create_directories(folder / "empty");

    EXPECT_TRUE(CQvFwUpdSupport::DeleteFilesOrDirectories(folder.string() + "/"));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(log.Lines().empty());

    // A folder that does not exist is nothing to delete.
    EXPECT_TRUE(CQvFwUpdSupport::DeleteFilesOrDirectories(folder.string()));
    // A missing parent folder also counts as nothing to delete, even when a pattern is given.
    EXPECT_TRUE(CQvFwUpdSupport::DeleteFilesOrDirectories((folder / "a" / "b").string(), "*"));
    EXPECT_TRUE(log.Lines().empty());
}

// With a pattern, only direct entries of the folder whose names match are removed, and the folder
// itself stays. Only * and ? are wildcards, and matching is case-sensitive. For example, "*c"
// removes "abc" and "ac" but keeps "keep.txt".
TEST(SupportDelete, PatternRemovesOnlyMatchingEntriesAndKeepsFolder)
{
    const std::vector<std::string> all = {
        "Temporary Directory 1 for pkg.zip",
        "Temporary Directory 22 for pkg.zip",
        "Temporary Directory 3 for other.zip",
        "Temporary Directory for pkg.zip",
        "x[1].zip",
        "abc",
        "ac",
        "keep.txt",
    };
    struct Case {
        const char* pattern;
        std::set<std::string> removed;
    };
    const Case cases[] = {
        {"Temporary Directory * for pkg.zip",
         {"Temporary Directory 1 for pkg.zip", "Temporary Directory 22 for pkg.zip"}},
        {"x[1].zip", {"x[1].zip"}}, // no character classes: brackets stand for themselves
        {"a?c", {"abc"}},
        {"*c", {"abc", "ac"}},
        {"ABC", {}}, // names are case-sensitive here
        {"nothing*", {}},
        {"*", {all.begin(), all.end()}},
    };
    for (const auto& c : cases) {
        ScopedLog log;
        TempDir dir;
        const fs::path folder = dir / "tmp";
        // Folders carry content, so that a match deletes a whole tree.
        for (const auto& name : all)
            WriteFile(name.rfind("Temporary Directory 1 ", 0) == 0 || name.rfind("Temporary Directory 3", 0) == 0
                          ? folder / name / "inner" / "file"
                          : folder / name,
                      "x");
        EXPECT_TRUE(CQvFwUpdSupport::DeleteFilesOrDirectories(folder.string(), c.pattern)) << c.pattern;
        std::set<std::string> left;
        // Only the top level is listed, since the pattern applies to direct entries alone.
        for (const auto& e : fs::directory_iterator(folder))
            left.insert(e.path().filename().string());
        std::set<std::string> expected;
        for (const auto& name : all)
            if (!c.removed.count(name))
                expected.insert(name);
        EXPECT_EQ(left, expected) << c.pattern;
        EXPECT_TRUE(log.Lines().empty()) << c.pattern;
    }
}

TEST(SupportDelete, LinksAreRemovedAsLinksAndNeverFollowed)
{
    ScopedLog log;
    TempDir dir;
    const fs::path outside = dir / "outside";
    WriteFile(outside / "keep.txt", "keep");
    WriteFile(outside / "dir" / "deep.txt", "deep");
    const auto outsideBefore = Tree(outside);

    const fs::path plugins = dir / "Plugins";
    WriteFile(plugins / "sub" / "own.txt", "own");
    // Four kinds of link: an absolute folder link, a file link, a relative folder link whose
    // target is the outside folder, and a link to a target that does not exist.
    fs::create_directory_symlink(outside, plugins / "link-dir");
    fs::create_symlink(outside / "keep.txt", plugins / "link-file");
    fs::create_directory_symlink("../../outside", plugins / "sub" / "link-up");
    fs::create_symlink(dir / "nowhere", plugins / "dangling");
    EXPECT_TRUE(CQvFwUpdSupport::DeleteFilesOrDirectories(plugins.string()));
    // symlink_status does not follow links, so the check fails if anything named Plugins is left,
    // even a dangling link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(plugins)));

    // A match in the temporary folder that is a link to somewhere else.
    const fs::path temp = dir / "tmp";
    fs::create_directories(temp);
    // A match that is a link to a folder is removed as a link; the target's contents must survive.
    fs::create_directory_symlink(outside, temp / "Temporary Directory 9 for pkg.zip");
    EXPECT_TRUE(CQvFwUpdSupport::DeleteFilesOrDirectories(temp.string(), "Temporary Directory * for pkg.zip"));
    EXPECT_TRUE(fs::is_empty(temp));

    // The folder to delete is itself a link: the link goes, its target stays.
    fs::create_directory_symlink(outside, dir / "linked-plugins");
    // The trailing slash would otherwise make the path resolve through the link; the expected
    // result is that only the link goes.
    EXPECT_TRUE(CQvFwUpdSupport::DeleteFilesOrDirectories((dir / "linked-plugins").string() + "/"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "linked-plugins")));

    // None of the three deletions may have changed anything under outside.
    EXPECT_EQ(Tree(outside), outsideBefore);
    EXPECT_TRUE(log.Lines().empty());
}

// Only the folder the caller names is resolved through a link. Here "named" leads to "real", whose
// .log file goes and whose .txt file stays.
TEST(SupportDelete, PatternInAFolderNamedThroughALinkWorksOnItsTarget)
{
    // The caller names the folder (the system's temporary folder may well be
    // a link); only links found inside it are never followed.
    TempDir dir;
    WriteFile(dir / "real" / "a.log", "a");
    WriteFile(dir / "real" / "b.txt", "b");
    fs::create_directory_symlink(dir / "real", dir / "named");
    EXPECT_TRUE(CQvFwUpdSupport::DeleteFilesOrDirectories((dir / "named").string(), "*.log"));
    EXPECT_EQ(Tree(dir / "real"), (std::set<std::string>{"b.txt=b"}));
}

// Three failure cases, each with its own log and TempDir. A GTEST_SKIP in a later block returns
// from the whole test, so any block after it does not run.
TEST(SupportDelete, FailuresLogOneLineAndReturnFalse)
{
    {
        ScopedLog log;
        TempDir dir;
        WriteFile(dir / "plain", "not a folder");
        EXPECT_FALSE(CQvFwUpdSupport::DeleteFilesOrDirectories((dir / "plain").string()));
        EXPECT_EQ(log.Lines(), std::vector<std::string>{std::string(kDelete) + "FindFirstFile failed for dirctory " +
                                                        (dir / "plain").string() + "/*, err:0x14"});
        EXPECT_TRUE(fs::exists(dir / "plain"));
    }
    {
        ScopedLog log;
        TempDir dir;
        const fs::path locked = dir / "Plugins" / "sub" / "locked.txt";
        WriteFile(locked, "x");
        // Errno() is 0 when the guard could not make the path undeletable, and then the test
        // skips; otherwise it holds the error the deletion is expected to hit.
        Undeletable guard(locked);
        if (guard.Errno() == 0)
            GTEST_SKIP() << "this file system cannot make a file undeletable";
        EXPECT_FALSE(CQvFwUpdSupport::DeleteFilesOrDirectories((dir / "Plugins").string()));
        // The line names the innermost file that failed, not the folder the call was given, and
        // reports the error as Hex formats it.
        EXPECT_EQ(log.Lines(), std::vector<std::string>{std::string(kDelete) + "Failed to delete file " +
                                                        locked.string() + ", err:" + Hex(guard.Errno())});
        EXPECT_TRUE(fs::exists(locked));
    }
    {
        ScopedLog log;
        TempDir dir;
        const fs::path stuck = dir / "Plugins" / "stuck";
        fs::create_directories(stuck);
        Undeletable guard(stuck);
        if (guard.Errno() == 0)
            GTEST_SKIP() << "this file system cannot make a folder undeletable";
        EXPECT_FALSE(CQvFwUpdSupport::DeleteFilesOrDirectories((dir / "Plugins").string()));
        // The nested call that failed wrote the line; its caller adds none.
        EXPECT_EQ(log.Lines(), std::vector<std::string>{std::string(kDelete) + "Failed when deleting folder " +
                                                        stuck.string() + ", err:" + Hex(guard.Errno())});
    }
}

// The copy merges into the destination. Source files replace destination files even when those are
// read-only, files present only in the destination stay, and empty folders are created. Links are
// copied as links with their stored target text, a file's permission bits are kept, and the source
// is left unchanged. A trailing backslash or slash on either path is accepted.
TEST(SupportCopy, MergesReplacesAndCopiesLinksAsLinks)
{
    ScopedLog log;
    TempDir dir;
    const fs::path src = dir / "tmpPlugin", dst = dir / "Plugins", outside = dir / "outside";
    WriteFile(outside / "secret.txt", "secret");
    WriteFile(src / "a.txt", "new a");
    WriteFile(src / "sub" / "b.txt", "new b");
    WriteFile(src / "sub" / "deeper" / "tool", "#!/bin/sh\n");
    fs::permissions(src / "sub" / "deeper" / "tool", fs::perms::owner_all | fs::perms::group_read |
                                                         fs::perms::group_exec | fs::perms::others_read |
                                                         fs::perms::others_exec);
    fs::create_directories(src / "empty");
    fs::create_symlink("a.txt", src / "rel-link");
    fs::create_directory_symlink(outside, src / "out-link");
    const auto srcBefore = Tree(src);

    WriteFile(dst / "a.txt", "old a");
    // The old file is read-only, but the new content is still expected to replace it.
    fs::permissions(dst / "a.txt", fs::perms::owner_read);
    WriteFile(dst / "sub" / "b.txt", "old b");
    WriteFile(dst / "sub" / "mine.txt", "mine");

    EXPECT_TRUE(CQvFwUpdSupport::CopyDirectoryContents(src.string() + "\\", dst.string() + "/"));
    EXPECT_EQ(Tree(dst), (std::set<std::string>{
                             "a.txt=new a",
                             "empty/",
                             "out-link -> " + outside.string(),
                             "rel-link -> a.txt",
                             "sub/",
                             "sub/b.txt=new b",
                             "sub/deeper/",
                             "sub/deeper/tool=#!/bin/sh\n",
                             "sub/mine.txt=mine",
                         }));
    // Mode bits are copied too, so the executable tool stays executable at the destination.
    EXPECT_EQ(fs::status(dst / "sub" / "deeper" / "tool").permissions(),
              fs::status(src / "sub" / "deeper" / "tool").permissions());
    EXPECT_EQ(Tree(src), srcBefore);
    EXPECT_TRUE(log.Lines().empty());
}

// A link already at the destination is replaced by a regular file, and the file it points to stays
// untouched. A destination sub-folder that is a link makes the copy fail with one line, and
// nothing is written into the link's target.
TEST(SupportCopy, NeverWritesThroughALinkAtTheDestination)
{
    ScopedLog log;
    TempDir dir;
    const fs::path src = dir / "src", dst = dir / "dst", outside = dir / "outside";
    WriteFile(outside / "victim.txt", "victim");
    WriteFile(src / "a.txt", "payload");
    WriteFile(dst / ".keep", "");
    fs::create_symlink(outside / "victim.txt", dst / "a.txt");

    EXPECT_TRUE(CQvFwUpdSupport::CopyDirectoryContents(src.string(), dst.string()));
    EXPECT_EQ(ReadFile(outside / "victim.txt"), "victim");
    EXPECT_FALSE(fs::is_symlink(dst / "a.txt"));
    EXPECT_EQ(ReadFile(dst / "a.txt"), "payload");

    // A destination sub-folder that is a link is refused, not entered.
    WriteFile(src / "sub" / "b.txt", "payload");
    fs::create_directory_symlink(outside, dst / "sub");
    EXPECT_FALSE(CQvFwUpdSupport::CopyDirectoryContents(src.string(), dst.string()));
    EXPECT_EQ(log.Lines(), std::vector<std::string>{std::string(kCopy) + "Failed to create destination directory " +
                                                    (dst / "sub").string() + " while copying " +
                                                    (src / "sub").string() + ", err:0x14"});
    EXPECT_EQ(Tree(outside), (std::set<std::string>{"victim.txt=victim"}));
}

// Each case arranges the source and destination, then expects false and exactly one line. The
// "dst" folder exists only if the arrange step creates something under it.
TEST(SupportCopy, FailuresLogOneLineAndReturnFalse)
{
    struct Case {
        const char* what;
        std::function<void(const fs::path& src, const fs::path& dst)> arrange;
        std::function<std::string(const fs::path& src, const fs::path& dst)> line;
    };
    const Case cases[] = {
        {"missing source", [](const fs::path&, const fs::path&) {},
         [](const fs::path& s, const fs::path&) {
             return std::string(kCopy) + "FindFirstFile failed for source dirctory " + s.string() + "/*, err:0x2";
         }},
        {"missing destination", [](const fs::path& s, const fs::path&) { WriteFile(s / "a.txt", "a"); },
         [](const fs::path& s, const fs::path& d) {
             // The source can be listed, but the destination folder is missing, so the first file
             // copy fails and its line names both file paths.
             return std::string(kCopy) + "Failed to Copy file " + (s / "a.txt").string() + " to " +
                    (d / "a.txt").string() + ", err:0x2";
         }},
        {"file where a folder goes",
         [](const fs::path& s, const fs::path& d) {
             WriteFile(s / "sub" / "b.txt", "b");
             WriteFile(d / "sub", "a file");
         },
         [](const fs::path& s, const fs::path& d) {
             // A plain file at the destination where the source has a folder makes creating that
             // folder fail.
             return std::string(kCopy) + "Failed to create destination directory " + (d / "sub").string() +
                    " while copying " + (s / "sub").string() + ", err:0x14";
         }},
        {"folder where a file goes",
         [](const fs::path& s, const fs::path& d) {
             WriteFile(s / "x" / "a.txt", "a");
             WriteFile(d / "x" / "a.txt" / "inner", "in the way");
         },
         [](const fs::path& s, const fs::path& d) {
             // A folder at the destination where the source has a file makes that file's copy
             // fail.
             return std::string(kCopy) + "Failed to Copy file " + (s / "x" / "a.txt").string() + " to " +
                    (d / "x" / "a.txt").string() + ", err:0x15";
         }},
    };
    for (const auto& c : cases) {
        ScopedLog log;
        TempDir dir;
        c.arrange(dir / "src", dir / "dst");
        EXPECT_FALSE(CQvFwUpdSupport::CopyDirectoryContents((dir / "src").string(), (dir / "dst").string())) << c.what;
        EXPECT_EQ(log.Lines(), std::vector<std::string>{c.line(dir / "src", dir / "dst")}) << c.what;
    }
}

// Removes a plain file, a read-only file and a link, leaving the link's target. A missing path and
// an empty string throw nothing, and a folder is left in place without an error. Other failures
// throw a ProgramException whose text puts the error number in brackets, as the undeletable case
// below shows with guard.Errno().
TEST(SupportFiles, DeleteFileChecked)
{
    TempDir dir;
    WriteFile(dir / "plain", "p");
    WriteFile(dir / "readonly", "r");
    fs::permissions(dir / "readonly", fs::perms::owner_read);
    WriteFile(dir / "target", "t");
    fs::create_symlink(dir / "target", dir / "link");
    fs::create_directories(dir / "folder");

    for (const char* name : {"plain", "readonly", "link", "missing"}) {
        EXPECT_NO_THROW(DeleteFileChecked((dir / name).string())) << name;
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name))) << name;
    }
    EXPECT_EQ(ReadFile(dir / "target"), "t");
    EXPECT_NO_THROW(DeleteFileChecked((dir / "folder").string()));
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    EXPECT_NO_THROW(DeleteFileChecked(""));

    // A 300-character last name component, so deletion fails with an error other than a missing
    // path.
    const std::string tooLong = (dir / std::string(300, 'n')).string();
    try {
        DeleteFileChecked(tooLong);
        // Reached only when nothing was thrown.
        ADD_FAILURE() << "nothing thrown";
    } catch (const ProgramException& e) {
        EXPECT_EQ(e.GetErrorText(), "[36]Unable to delete file(" + tooLong + ").");
    }

    WriteFile(dir / "guarded" / "locked", "l");
    Undeletable guard(dir / "guarded" / "locked");
    if (guard.Errno() == 0)
        GTEST_SKIP() << "this file system cannot make a file undeletable";
    try {
        DeleteFileChecked((dir / "guarded" / "locked").string());
        ADD_FAILURE() << "nothing thrown";
    } catch (const ProgramException& e) {
        EXPECT_EQ(e.GetErrorText(), "[" + std::to_string(guard.Errno()) + "]Unable to delete file(" +
                                        (dir / "guarded" / "locked").string() + ").");
    }
}

// FileExists does not follow the final link, so a dangling link exists, while IsDirectory follows
// it, so a link to a folder is a folder. A path below a file, a missing path and an empty string
// are false for both.
TEST(SupportFiles, ExistenceAndFolderTests)
{
    TempDir dir;
    WriteFile(dir / "file", "f");
    fs::create_directories(dir / "folder");
    fs::create_directory_symlink(dir / "folder", dir / "folder-link");
    fs::create_symlink(dir / "gone", dir / "dangling");
    struct Case {
        std::string path;
        bool exists, isDirectory;
    };
    const Case cases[] = {
        {(dir / "file").string(), true, false},
        {(dir / "folder").string(), true, true},
        {(dir / "folder").string() + "/", true, true},
        {(dir / "folder-link").string(), true, true},
        {(dir / "dangling").string(), true, false},
        {(dir / "missing").string(), false, false},
        {(dir / "file" / "below").string(), false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileExists(c.path), c.exists) << c.path;
        EXPECT_EQ(IsDirectory(c.path), c.isDirectory) << c.path;
    }
}

// RemoveTrailingSlash strips one trailing slash or backslash at most: "a//" becomes "a/" and "/"
// becomes empty. IsDotEntry accepts only exactly "." and "..".
TEST(SupportFiles, TrailingSlashAndDotEntries)
{
    const std::pair<std::string, std::string> slashes[] = {
        {"a\\", "a"}, {"a/", "a"}, {"a//", "a/"}, {"a", "a"}, {"", ""}, {"/", ""},
    };
    for (auto [in, out] : slashes) {
        CQvFwUpdSupport::RemoveTrailingSlash(in);
        EXPECT_EQ(in, out);
    }
    EXPECT_TRUE(CQvFwUpdSupport::IsDotEntry("."));
    EXPECT_TRUE(CQvFwUpdSupport::IsDotEntry(".."));
    for (const char* name : {"...", ".hidden", "", "a."})
        EXPECT_FALSE(CQvFwUpdSupport::IsDotEntry(name)) << name;
}

// GetModuleDirectory names the folder of the running executable, with no trailing slash.
// GetCommonAppDataFolder returns the folder named by QV_COMMON_APPDATA, creating it with any
// missing parents, and returns an empty string when the folder cannot be made.
TEST(SupportFiles, ProgramAndDataFolders)
{
    // argv[0] still names this program: nothing changed the folder since.
    EXPECT_TRUE(fs::equivalent(GetModuleDirectory(), fs::absolute(program_invocation_name).parent_path()));
    EXPECT_NE(GetModuleDirectory().back(), '/');

    TempDir dir;
    ::setenv("QV_COMMON_APPDATA", (dir / "machine" / "data").c_str(), 1);
    // "machine" did not exist, so the parent must be created along with the data folder.
    EXPECT_EQ(GetCommonAppDataFolder(), (dir / "machine" / "data").string());
    EXPECT_TRUE(fs::is_directory(dir / "machine" / "data"));
    WriteFile(dir / "blocker", "x");
    ::setenv("QV_COMMON_APPDATA", (dir / "blocker" / "data").c_str(), 1);
    // A file stands where the parent folder should be, so the folder cannot be created.
    EXPECT_EQ(GetCommonAppDataFolder(), "");
    ::unsetenv("QV_COMMON_APPDATA");
}

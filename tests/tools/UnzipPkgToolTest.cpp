/*
 * Builds zip archives with MakeZip, runs the package unzipper on them as a child process, and
 * compares the destination folder through Snapshot. The fixture holds one package with folders,
 * backslash names, a "./" prefix, an empty file and an executable mode; m_unpacked is the tree
 * expected from it. The tests cover unpacking into a missing or empty folder, merging into a
 * filled one, refusing hostile or damaged archives, and bad command lines. After every run the
 * destination must be whole or unchanged, and no work folder may remain beside it.
 */
#include "RunProcess.h"
#include "ZipBuilder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sys/stat.h>

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
using tools_test::MakeZip;
using tools_test::ProcessResult;
using tools_test::RunProcess;
using tools_test::ZipEntry;
namespace fs = std::filesystem;

namespace {

using Kind = ZipEntry::Kind;

// Every third byte is a letter cycling through 'A'..'G', and the rest are random bytes from the
// seed. For example, i=0 gives 'A', i=3 gives 'D' and i=9 gives 'C' (9 % 7 = 2). The same seed
// always gives the same bytes.
std::string Bytes(size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>(i % 3 == 0 ? 'A' + i % 7 : rng()); // partly compressible
    return s;
}

// Everything below a folder: files with their contents, folders and links marked.
std::map<std::string, std::string> Snapshot(const fs::path& root)
{
    std::map<std::string, std::string> tree;
    // symlink_status also sees a dangling link. A missing root gives an empty map, so "nothing
    // there" can be compared.
    if (!fs::exists(fs::symlink_status(root)))
        return tree;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        // Relative paths use '/', matching the keys of m_unpacked.
        const std::string rel = fs::relative(e.path(), root).string();
        // is_symlink is checked first because is_directory follows links. The iterator does not
        // descend into linked folders, so nothing behind a link is read.
        if (e.is_symlink())
            tree[rel] = "<link>";
        else if (e.is_directory())
            tree[rel] = "<folder>";
        else
            tree[rel] = ReadFile(e.path());
    }
    return tree;
}

ProcessResult Unzip(const fs::path& zip, const std::string& destination)
{
    return RunProcess({QV_UNZIPPKG, zip.string(), destination});
}

class UnzipPkgTool : public ::testing::Test {
protected:
    // The work folders the tool makes beside the destination.
    std::vector<std::string> WorkFolders() const
    {
        std::vector<std::string> found;
        // rfind with position 0 only matches at the start, so this is a prefix test on each name.
        for (const auto& e : fs::directory_iterator(m_dir.Path()))
            if (e.path().filename().string().rfind(".plugin.unzippkg-", 0) == 0)
                found.push_back(e.path().filename().string());
        return found;
    }

    // Fields as used here are name, data, kind, mode and a last flag, which is set only on
    // data/firmware.bin. The mode S_IFREG | 0755 marks tool.sh as executable.
    const std::vector<ZipEntry> m_package = {
        {"libCorvidBridge.so", Bytes(700000, 1)},
        {"data/", "", Kind::Folder},
        {"data/firmware.bin", Bytes(300000, 2), Kind::File, 0, true},
        {"x64\\data\\versions1.bin", "v1"},
        {"empty.txt", ""},
        {"./dot/ok.txt", "ok"},
        {"tool.sh", "#!/bin/sh\n", Kind::File, S_IFREG | 0755},
    };
    // Backslash names become nested folders (x64/data), "./dot" loses its "./", and each folder
    // appears once even though data/ is also listed as its own entry.
    const std::map<std::string, std::string> m_unpacked = {
        {"libCorvidBridge.so", m_package[0].data},
        {"data", "<folder>"},
        {"data/firmware.bin", m_package[2].data},
        {"x64", "<folder>"},
        {"x64/data", "<folder>"},
        {"x64/data/versions1.bin", "v1"},
        {"empty.txt", ""},
        {"dot", "<folder>"},
        {"dot/ok.txt", "ok"},
        {"tool.sh", "#!/bin/sh\n"},
    };

    TempDir m_dir;
    // Members are initialised in declaration order, so m_dir exists before these paths are built
    // from it.
    fs::path m_zip = m_dir / "package.zip";
    fs::path m_dest = m_dir / "plugin";
};

} // namespace

TEST_F(UnzipPkgTool, UnpacksIntoAMissingOrEmptyDestination)
{
    MakeZip(m_zip, m_package);
    for (const bool destExists : {false, true}) {
        SCOPED_TRACE(destExists ? "empty destination" : "no destination");
        // Clears the previous pass, so each pass starts from exactly the state it names.
        fs::remove_all(m_dest);
        if (destExists)
            fs::create_directory(m_dest);
        // The caller passes the folder with its trailing separator.
        const ProcessResult run = Unzip(m_zip, m_dest.string() + "/");
        ASSERT_EQ(run.exitCode, 0) << run.errorOutput;
        // A successful run prints nothing at all.
        EXPECT_EQ(run.errorOutput, "");
        EXPECT_EQ(Snapshot(m_dest), m_unpacked);
        EXPECT_TRUE(WorkFolders().empty());

        const auto perms = fs::status(m_dest / "tool.sh").permissions();
        // The exec bit comes from the entry's mode. empty.txt has mode 0, and below it gets no
        // exec bit.
        EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
        EXPECT_EQ(fs::status(m_dest / "empty.txt").permissions() & fs::perms::owner_exec, fs::perms::none);
        // Not the private mode of a temporary folder.
        EXPECT_NE(fs::status(m_dest).permissions() & fs::perms::others_read, fs::perms::none);
    }
}

TEST_F(UnzipPkgTool, MergesIntoAFilledDestinationReplacingSameNames)
{
    MakeZip(m_zip, m_package);
    // One file has the same name as an entry and must be replaced. One sits in a shared folder and
    // one is unrelated; both must stay.
    WriteFile(m_dest / "libCorvidBridge.so", "old module");
    WriteFile(m_dest / "data" / "keep.bin", "kept");
    WriteFile(m_dest / "other.txt", "untouched");

    const ProcessResult run = Unzip(m_zip, m_dest.string());
    ASSERT_EQ(run.exitCode, 0) << run.errorOutput;
    std::map<std::string, std::string> expected = m_unpacked;
    expected["data/keep.bin"] = "kept";
    expected["other.txt"] = "untouched";
    EXPECT_EQ(Snapshot(m_dest), expected);
    EXPECT_TRUE(WorkFolders().empty());
}

TEST_F(UnzipPkgTool, RefusesHostileOrBrokenPackagesAndLeavesNothingBehind)
{
    const std::string outside = (m_dir / "evil.txt").string();
    const ZipEntry good{"libCorvidBridge.so", Bytes(200000, 3)};
    // The 4096 'M' bytes let the damage functions find an entry's data in the archive's raw bytes.
    const std::string marker(4096, 'M');

    // Damages the archive's bytes after it was written.
    using Damage = void (*)(std::string&, const std::string&);
    const Damage none = [](std::string&, const std::string&) {};
    // Flips one bit 100 bytes into the marker, so the data no longer matches its CRC.
    const Damage flipData = [](std::string& zip, const std::string& mark) { zip[zip.find(mark) + 100] ^= 1; };
    const Damage localCrc = [](std::string& zip, const std::string& mark) {
        // The CRC of the local header right before the marker's data; the
        // central directory keeps the right one.
        const auto local = zip.rfind(std::string("PK\3\4", 4), zip.find(mark));
        // Offset 14 of a zip local file header holds its CRC-32. Only the local copy changes, so
        // the two headers disagree.
        zip[local + 14] ^= 1;
    };
    // Halving drops the central directory at the archive's end, so the tool no longer sees a zip.
    const Damage truncate = [](std::string& zip, const std::string&) { zip.resize(zip.size() / 2); };
    const Damage garbage = [](std::string& zip, const std::string&) { zip = "this is not a zip file\n"; };

    struct Case {
        const char* what;
        std::vector<ZipEntry> entries;
        Damage damage;
        const char* reason; // a part of the message on stderr
    };
    // Each case pairs a good entry with a bad one, so a refusal must also undo anything already
    // written for the good entry.
    const Case cases[] = {
        {"absolute path", {good, {outside, "x"}}, none, "absolute"},
        {"parent level", {good, {"../evil.txt", "x"}}, none, "climbs"},
        {"climb from a folder", {good, {"data/../../evil.txt", "x"}}, none, "climbs"},
        {"backslash climb", {good, {"data\\..\\..\\evil.txt", "x"}}, none, "climbs"},
        {"backslash absolute", {good, {"\\evil.txt", "x"}}, none, "absolute"},
        {"drive letter", {good, {"C:\\evil.txt", "x"}}, none, "absolute"},
        {"symbolic link", {good, {"data/link", outside, Kind::Symlink}}, none, "symbolic link"},
        {"device", {good, {"dev", "", Kind::File, S_IFCHR | 0600}}, none, "not a file or folder"},
        {"corrupted data (CRC)", {good, {"data/fw.bin", marker, Kind::File, 0, true}}, flipData, "CRC"},
        {"local header disagrees", {good, {"data/fw.bin", marker, Kind::File, 0, true}}, localCrc, "inconsistent"},
        {"truncated archive", {good, {"data/fw.bin", Bytes(100000, 4)}}, truncate, "Not a zip archive"},
        {"not a zip file", {good}, garbage, "Not a zip archive"},
        {"file where the destination has a folder",
         {good, {"keep/", "", Kind::Folder}, {"data", "x"}},
         none,
         "a folder"},
    };

    // A file already in the destination, which every refused run must leave as it is.
    WriteFile(m_dest / "data" / "existing.bin", "existing");
    const auto before = Snapshot(m_dest);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeZip(m_zip, c.entries);
        std::string bytes = ReadFile(m_zip);
        c.damage(bytes, marker);
        WriteFile(m_zip, bytes);

        const ProcessResult run = Unzip(m_zip, m_dest.string());
        // Refusals exit with 1 and a message starting "unzippkg: " that names the reason.
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.errorOutput.find("unzippkg: "), std::string::npos) << run.errorOutput;
        EXPECT_NE(run.errorOutput.find(c.reason), std::string::npos) << run.errorOutput;
        EXPECT_EQ(Snapshot(m_dest), before);
        EXPECT_TRUE(WorkFolders().empty());
        // Neither evil.txt nor a link by that name may appear beside the destination.
        EXPECT_FALSE(fs::exists(fs::symlink_status(outside)));
    }

    // Into a destination that does not exist yet: none is created.
    fs::remove_all(m_dest);
    // When the destination is missing, a refused package must not leave it created.
    MakeZip(m_zip, {good, {"../evil.txt", "x"}});
    EXPECT_EQ(Unzip(m_zip, m_dest.string()).exitCode, 1);
    EXPECT_FALSE(fs::exists(m_dest));
    EXPECT_TRUE(WorkFolders().empty());
}

TEST_F(UnzipPkgTool, WrongCallsExitNonZeroWithAMessage)
{
    MakeZip(m_zip, m_package);
    WriteFile(m_dir / "afile", "x");
    // In order: no arguments, one argument, an extra argument, an empty zip path, a missing zip, a
    // file as destination, a destination under missing folders, and the root folder.
    const std::vector<std::vector<std::string>> calls = {
        {QV_UNZIPPKG},
        {QV_UNZIPPKG, m_zip.string()},
        {QV_UNZIPPKG, m_zip.string(), m_dest.string(), "extra"},
        {QV_UNZIPPKG, "", m_dest.string()},
        {QV_UNZIPPKG, (m_dir / "missing.zip").string(), m_dest.string()},
        {QV_UNZIPPKG, m_zip.string(), (m_dir / "afile").string()},
        {QV_UNZIPPKG, m_zip.string(), (m_dir / "no" / "such" / "folder").string()},
        {QV_UNZIPPKG, m_zip.string(), "/"},
    };
    for (const auto& call : calls) {
        // Names each call by its two arguments, or by its argument count when it has fewer.
        SCOPED_TRACE(call.size() > 2 ? call[1] + " " + call[2] : std::to_string(call.size()));
        const ProcessResult run = RunProcess(call);
        EXPECT_NE(run.exitCode, 0);
        EXPECT_FALSE(run.errorOutput.empty());
    }
    // No bad call may create the destination or touch the file given as one.
    EXPECT_FALSE(fs::exists(m_dest));
    EXPECT_EQ(ReadFile(m_dir / "afile"), "x");
}

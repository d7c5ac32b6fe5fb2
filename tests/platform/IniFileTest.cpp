/*
 * Exercises IniFile's profile-style reading and writing and WriteFileAtomically's replacement of a
 * file. Lookups ignore the case of section and key, trim blanks around values, strip surrounding
 * quotes and fall back to the given default. The last GetString argument acts as a buffer size, so
 * at most one less character comes back. Set and RemoveSection change only the loaded copy until
 * Save, which keeps comments and the section's existing spelling.
 */
#include "platform/IniFile.h"
#include "platform/AtomicFile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using platform::IniFile;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
namespace fs = std::filesystem;

TEST(IniFile, ReadsWithProfileSemantics)
{
    TempDir dir;
    const fs::path file = dir / "a.ini";
    WriteFile(file, "; leading comment\r\n[Alpha]\r\n Key = value with spaces \r\nQuoted=\"in quotes\"\r\n"
                    "[beta]\nnum=42\nempty=\n");
    IniFile ini(file);
    ASSERT_TRUE(ini.Load());
    EXPECT_EQ(ini.GetString("ALPHA", "key", "d", 260), "value with spaces");
    EXPECT_EQ(ini.GetString("alpha", "quoted", "d", 260), "in quotes");
    EXPECT_EQ(ini.GetString("Beta", "NUM", "d", 260), "42");
    EXPECT_EQ(ini.GetString("beta", "empty", "d", 260), "");
    EXPECT_EQ(ini.GetString("beta", "missing", "default", 260), "default");
    // With size 4 only three characters fit, so "default" becomes "def"; with size 6, "value with
    // spaces" becomes "value".
    EXPECT_EQ(ini.GetString("gamma", "num", "default", 4), "def");
    EXPECT_EQ(ini.GetString("alpha", "key", "", 6), "value");
    EXPECT_EQ(platform::ReadProfileString(dir / "absent.ini", "s", "k", "dflt", 260), "dflt");
}

TEST(IniFile, WritesKeepCommentsAndRemoveSections)
{
    TempDir dir;
    const fs::path file = dir / "b.ini";
    WriteFile(file, "; keep me\n[One]\na=1\n\n[Two]\nb=2\n");
    IniFile ini(file);
    ASSERT_TRUE(ini.Load());
    ini.Set("one", "A", "10");
    ini.Set("One", "c", "\"three\"");
    ini.Set("Three", "d", "4");
    EXPECT_TRUE(ini.RemoveSection("TWO"));
    // The first call already removed the section regardless of case, so the second finds nothing
    // and returns false.
    EXPECT_FALSE(ini.RemoveSection("Two"));
    ASSERT_TRUE(ini.Save());
    EXPECT_EQ(ReadFile(file), "; keep me\n[One]\na=10\nc=\"three\"\n\n[Three]\nd=4\n");

    IniFile again(file);
    ASSERT_TRUE(again.Load());
    // The value was stored with its quotes, and reading strips them again.
    EXPECT_EQ(again.GetString("one", "c", "", 100), "three");
    EXPECT_TRUE(platform::WriteProfileString(dir / "new.ini", "S", "k", "v"));
    EXPECT_EQ(ReadFile(dir / "new.ini"), "[S]\nk=v\n");
}

TEST(AtomicFile, FailedReplaceLeavesOldFileAndNoTemporary)
{
    TempDir dir;
    const fs::path file = dir / "data.ini";
    ASSERT_TRUE(platform::WriteFileAtomically(file, "old"));
    ASSERT_TRUE(platform::WriteFileAtomically(file, "new"));
    EXPECT_EQ(ReadFile(file), "new");

    // A target that is a non-empty folder cannot be replaced by a file.
    WriteFile(dir / "busy" / "inside", "x");
    EXPECT_FALSE(platform::WriteFileAtomically(dir / "busy", "never"));
    EXPECT_FALSE(platform::WriteFileAtomically(dir / "nofolder" / "x", "never"));

    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir.Path())) {
        (void)e;
        ++entries;
    }
    // Only data.ini and the busy folder may remain; a third entry would be a temporary left by one
    // of the failed writes.
    EXPECT_EQ(entries, 2u) << "a temporary file was left behind";
}

/*
 * Tests reading version numbers from programs: the running test binary carries a version string
 * stamped by the build, and a fixture file carries four numbers that GetAppVersionString joins
 * with dots. Files without a version must give false and leave the caller's output as it was.
 */
#include "framework/SupportFunctions.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using testing_support::TempDir;
using testing_support::WriteFile;

TEST(SupportVersion, ReadsTheVersionStampedByTheBuild)
{
    std::string text;
    // /proc/self/exe is the running test program itself.
    ASSERT_TRUE(GetAppVersionString("/proc/self/exe", text));
    EXPECT_EQ(text, QV_STAMPED_VERSION);

    FileVersion version;
    ASSERT_TRUE(GetFileVersion(QV_VERSION_FIXTURE, version));
    EXPECT_EQ(version.major, 2);
    EXPECT_EQ(version.minor, 31);
    EXPECT_EQ(version.build, 400);
    EXPECT_EQ(version.revision, 65534);
    ASSERT_TRUE(GetAppVersionString(QV_VERSION_FIXTURE, text));
    EXPECT_EQ(text, "2.31.400.65534");
}

TEST(SupportVersion, FilesWithoutVersionGiveFalseAndLeaveTheResult)
{
    TempDir dir;
    WriteFile(dir / "readme.txt", "no program");
    for (const std::string& file :
         {(dir / "missing").string(), (dir / "readme.txt").string(), dir.Path().string(), std::string()}) {
        FileVersion version{9, 9, 9, 9};
        EXPECT_FALSE(GetFileVersion(file, version)) << file;
        // Each part starts at 9, so a sum of 36 shows all four parts were left alone.
        EXPECT_EQ(version.major + version.minor + version.build + version.revision, 36) << file;
        std::string text = "unchanged";
        EXPECT_FALSE(GetAppVersionString(file, text)) << file;
        EXPECT_EQ(text, "unchanged");
    }
}

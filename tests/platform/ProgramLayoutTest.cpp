#include "platform/SystemPaths.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

// The expectations below are those of the /usr prefix the project installs to
// unless told otherwise.
bool ConfiguredForUsr()
{
    return platform::InstalledBackendPath() == "/usr/libexec/qv-fwupdater/qv-fwupdater-backend";
}

// A throwaway root holding the given folders.
struct Root {
    TempDir dir;
    explicit Root(std::initializer_list<const char*> folders)
    {
        for (const char* folder : folders)
            fs::create_directories(dir.Path() / folder);
    }
    fs::path operator/(const char* relative) const { return dir.Path() / relative; }
};

} // namespace

TEST(ProgramLayout, ProgramsOfAnInstallationFindItsFolders)
{
    if (!ConfiguredForUsr())
        GTEST_SKIP() << "configured for another prefix";
    const Root root({"usr/bin", "usr/libexec/qv-fwupdater", "usr/share/qv-fwupdater"});
    // The console and window in bin, the back end in libexec, with or
    // without a trailing separator: the same installation.
    for (const fs::path& folder : {root / "usr/bin", root / "usr/libexec/qv-fwupdater", root / "usr/bin/"}) {
        SCOPED_TRACE(folder);
        const platform::ProgramLayout layout = platform::LayoutOf(folder);
        EXPECT_TRUE(layout.installed);
        EXPECT_EQ(layout.programFolder, folder);
        EXPECT_EQ(layout.ConfigFile(), root / "etc/qv-fwupdater/UpdaterConfig.ini");
        EXPECT_EQ(layout.dataFolder, root / "var/lib/qv-fwupdater");
        EXPECT_EQ(layout.localeFolder, root / "usr/share/qv-fwupdater/Locale");
        EXPECT_EQ(layout.toolsFolder, root / "usr/libexec/qv-fwupdater");
        EXPECT_EQ(layout.binFolder, root / "usr/bin");
        EXPECT_EQ(layout.logFolder, ::geteuid() == 0 ? root / "var/log/qv-fwupdater" : fs::path());
    }
}

TEST(ProgramLayout, EverythingElseKeepsItsFilesBesideTheProgram)
{
    struct Case {
        const char* name;
        std::initializer_list<const char*> folders;
        const char* program;
    };
    const Case cases[] = {
        // A Ref folder beside the program wins over an installation around it.
        {"ref wins", {"usr/bin/Ref", "usr/share/qv-fwupdater"}, "usr/bin"},
        {"build tree", {"build/src/app/Ref"}, "build/src/app"},
        // A bin folder is not an installation without its share folder.
        {"bare bin", {"opt/bin"}, "opt/bin"},
        {"another package's libexec", {"usr/libexec/other", "usr/share/qv-fwupdater"}, "usr/libexec/other"},
        {"no Ref at all", {"somewhere"}, "somewhere"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Root root(c.folders);
        const fs::path program = root / c.program;
        const platform::ProgramLayout layout = platform::LayoutOf(program);
        EXPECT_FALSE(layout.installed);
        EXPECT_EQ(layout.ConfigFile(), program / "Ref/UpdaterConfig.ini");
        EXPECT_EQ(layout.dataFolder, program / "Ref");
        EXPECT_EQ(layout.localeFolder, program / "Ref/Locale");
        EXPECT_EQ(layout.toolsFolder, program / "Ref");
        EXPECT_EQ(layout.binFolder, program);
        EXPECT_EQ(layout.logFolder, fs::path());
    }
}

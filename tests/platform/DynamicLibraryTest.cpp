// Loading a shared library: its functions found by name, the loader's own
// words when it fails, and the library handed on by a move.
#include "platform/DynamicLibrary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

using GetPidFn = pid_t (*)();

TEST(DynamicLibraryTest, FindsAnExportedFunctionAndNotAMissingOne)
{
    // Opened by its soname, so the loader's search path finds it.
    platform::DynamicLibrary library = platform::DynamicLibrary::Open("libc.so.6");
    ASSERT_TRUE(library.IsLoaded()) << library.Error();
    // Function looks the symbol up and casts it to the given pointer type; calling it must match
    // the process's own getpid.
    const auto getPid = library.Function<GetPidFn>("getpid");
    ASSERT_NE(getPid, nullptr);
    EXPECT_EQ(getPid(), ::getpid());
    EXPECT_EQ(library.Symbol("no_such_function_here"), nullptr);
}

TEST(DynamicLibraryTest, FailureKeepsTheLoadersTextAndNothingLoaded)
{
    // The process id in the folder name keeps parallel runs apart.
    const fs::path folder = fs::temp_directory_path() / ("dynlib-test-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path notALibrary = folder / "text.so";
    // A file with a .so name but no library inside, so loading fails on its contents rather than
    // on a missing path.
    std::ofstream(notALibrary) << "not a library\n";

    for (const fs::path& path : {folder / "missing.so", notALibrary}) {
        SCOPED_TRACE(path.string());
        const platform::DynamicLibrary library = platform::DynamicLibrary::Open(path);
        EXPECT_FALSE(library.IsLoaded());
        EXPECT_EQ(library.Handle(), nullptr);
        // The error text is expected to name the failing file in both cases.
        EXPECT_NE(library.Error().find(path.filename().string()), std::string::npos) << library.Error();
        EXPECT_EQ(library.Symbol("getpid"), nullptr);
    }
    fs::remove_all(folder);
}

TEST(DynamicLibraryTest, MoveHandsTheLibraryOnAndKeepLoadedGivesItUp)
{
    platform::DynamicLibrary first = platform::DynamicLibrary::Open("libc.so.6");
    ASSERT_TRUE(first.IsLoaded()) << first.Error();
    void* const handle = first.Handle();

    platform::DynamicLibrary second(std::move(first));
    // A moved-from library reports nothing loaded, so its destruction does not close the handle
    // now held by the second.
    EXPECT_FALSE(first.IsLoaded()); // NOLINT(bugprone-use-after-move): the moved-from state is what is tested
    EXPECT_EQ(second.Handle(), handle);

    platform::DynamicLibrary third;
    third = std::move(second);
    EXPECT_EQ(third.Handle(), handle);
    EXPECT_NE(third.Symbol("getpid"), nullptr);

    // KeepLoaded returns the handle and leaves this object empty, so the library stays loaded
    // after it and later lookups through it give null.
    EXPECT_EQ(third.KeepLoaded(), handle);
    EXPECT_FALSE(third.IsLoaded());
    EXPECT_EQ(third.Symbol("getpid"), nullptr);
}

} // namespace

// qv-sampleserver as the demo starts it: in the background, announcing its
// port in a file, serving a folder on 127.0.0.1 until SIGTERM.
#include "platform/Process.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <fstream>
#include <thread>

using testing_support::TempDir;
using testing_support::WriteFile;
using namespace std::chrono_literals;

namespace {

TEST(SampleServerTool, ServesTheFolderAndNothingOutsideItUntilStopped)
{
    TempDir dir;
    // The length 7 keeps the leading NUL byte as content, so the body check proves binary bytes
    // come through whole.
    WriteFile(dir / "tree" / "fwupdater" / "Bin" / "a.img", std::string("\x00\x01image", 7));
    // The file lies beside the served tree, not in it; any response carrying its text means a
    // request left the folder.
    WriteFile(dir / "secret.txt", "outside the served folder");
    const auto portFile = dir / "port";

    platform::Process server;
    ASSERT_TRUE(server.Start({QV_SAMPLESERVER, "--port-file", portFile.string(), (dir / "tree").string()}));
    // Waits up to 500 × 10 ms = 5 s for the server to announce its port.
    for (int i = 0; i < 500 && !std::filesystem::exists(portFile); ++i)
        std::this_thread::sleep_for(10ms);
    int port = 0;
    // A missing or empty file leaves port at 0, and the next assertion fails.
    std::ifstream(portFile) >> port;
    ASSERT_GT(port, 0);

    httplib::Client client("127.0.0.1", port);
    const auto file = client.Get("/fwupdater/Bin/a.img");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200);
    EXPECT_EQ(file->body, std::string("\x00\x01image", 7));
    const auto head = client.Head("/fwupdater/Bin/a.img");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    // A missing file, plain and nested climbs, and percent-encoded dots; any status from 400 up
    // counts as refused.
    for (const char* outside :
         {"/fwupdater/Bin/missing.img", "/../secret.txt", "/fwupdater/../../secret.txt", "/%2e%2e/secret.txt"}) {
        SCOPED_TRACE(outside);
        const auto refused = client.Get(outside);
        ASSERT_TRUE(refused);
        EXPECT_GE(refused->status, 400);
        EXPECT_EQ(refused->body.find("outside the served folder"), std::string::npos);
    }

    // SIGTERM is the normal stop, so the server must end within 10 s with a successful status.
    ASSERT_TRUE(server.Kill(SIGTERM));
    const auto status = server.WaitFor(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->Succeeded());
}

TEST(SampleServerTool, FolderThatIsNotThereIsRefused)
{
    TempDir dir;
    platform::Process server;
    platform::ProcessOptions quiet;
    quiet.discardErrors = true;
    // A missing folder must make the server stop on its own with exit code 1; discardErrors hides
    // its message.
    ASSERT_TRUE(server.Start({QV_SAMPLESERVER, (dir / "none").string()}, quiet));
    const auto status = server.WaitFor(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 1);
}

} // namespace

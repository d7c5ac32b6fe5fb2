// `qv-fwupdater --json` as the window's back end and as scripts use it: a
// real process against the sample download-server tree on 127.0.0.1 and a
// simulated drive, its events read and its commands written over pipes.
#include "JsonRun.h"

#include "controller/ResultCodes.h"
#include "session/SampleInstallation.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

using namespace app_tests;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Each test gets its own temporary folder holding a sample installation, and the updater is
// started from inside that installation.
class JsonApp : public ::testing::Test {
protected:
    // Skips before copying anything when not run as root; otherwise copies the build's locale tree
    // into the installation's Ref/Locale folder, so each test starts from the same files.
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the updater needs administrator rights (root) to run at all";
        fs::copy(QV_LOCALE_DIR, sample.install / "Ref" / "Locale", fs::copy_options::recursive);
    }

    // Writes drive.scn into the temporary folder to describe the simulated drive; tests call it
    // before they start a JsonRun.
    void UseDrive(const std::string& scenario) { testing_support::WriteFile(dir / "drive.scn", scenario); }

    fs::path Program() const { return sample.install / "qv-fwupdater"; }

    // Declared before `sample` on purpose: members are built in declaration order, so the sample
    // installation is made inside a temporary folder that already exists.
    testing_support::TempDir dir;
    testing_support::SampleInstallation sample{dir};
};

TEST_F(JsonApp, UnattendedRunPrintsEveryEventAndExitsWithTheResult)
{
    // With --yes no commands are sent: the program answers every waiting panel itself, and the
    // loop below only reads.
    JsonRun run(dir, Program(), "--yes");
    const json hello = run.Next();
    EXPECT_EQ(hello["event"], "hello") << run.Transcript();
    EXPECT_EQ(hello["protocol"], 1);

    // Holds panel names with repeats in a row folded into one, so a panel sent several times in a
    // row counts once.
    std::vector<std::string> panels;
    std::vector<json> progress;
    std::vector<uint32_t> waits;
    json stopped;
    // Next returns null both at the end of the output and on a line that is not an event object,
    // so a broken line ends the loop early and the checks below fail.
    for (json event = run.Next(); !event.is_null(); event = run.Next()) {
        const std::string kind = event["event"];
        if (kind == "panel") {
            if (panels.empty() || panels.back() != event["panel"])
                panels.push_back(event["panel"]);
            // Only panels that offer buttons wait for an answer; each must be followed at once by
            // a "chose" event.
            if (!event["buttons"].empty()) {
                // --yes says what it chose, and it is the panel's default.
                const json chose = run.Next();
                EXPECT_EQ(chose["event"], "chose") << run.Transcript();
                EXPECT_EQ(chose["button"], event["default"]) << run.Transcript();
            }
            if (event["panel"] == "confirm") {
                EXPECT_EQ(event["fields"]["new_firmware_version"], "1.020") << event.dump();
                EXPECT_TRUE(event["fields"]["firmware_version_known"].get<bool>());
            }
            if (event["panel"] == "finished") {
                EXPECT_EQ(event["result"], kResultUpdateSucceeded);
                EXPECT_NE(event["text"].get<std::string>().find("was updated to v"), std::string::npos) << event.dump();
            }
        } else if (kind == "progress") {
            progress.push_back(event);
        } else if (kind == "waiting") {
            waits.push_back(event["longest_ms"]);
        } else if (kind == "stopped") {
            stopped = event;
        } else {
            ADD_FAILURE() << "unexpected event " << event.dump();
        }
    }
    // Called only after the output has ended, so waiting for the exit does not block.
    EXPECT_EQ(run.Wait(), 0) << run.Transcript();
    EXPECT_EQ(panels, (std::vector<std::string>{"welcome", "licence", "scanning", "confirm", "updating", "finished"}))
        << run.Transcript();
    ASSERT_FALSE(progress.empty()) << run.Transcript();
    // Progress counts must never go backwards and never pass the total, and the last one must
    // equal its total; for example, 0, 4096 and 8192 out of 8192 would pass.
    uint64_t done = 0;
    for (const json& p : progress) {
        EXPECT_GE(p["done"].get<uint64_t>(), done) << p.dump();
        EXPECT_LE(p["done"].get<uint64_t>(), p["total"].get<uint64_t>()) << p.dump();
        EXPECT_GE(p["quiet_ms"].get<int64_t>(), 0);
        done = p["done"];
    }
    EXPECT_GT(done, 0u);
    EXPECT_EQ(done, progress.back()["total"].get<uint64_t>());
    // The time left is known once the pace is, and nothing is left at the end.
    EXPECT_EQ(progress.back()["remaining_ms"], 0) << run.Transcript();
    // The drive's restart after the transfer: a quiet step begun and ended.
    EXPECT_EQ(waits, (std::vector<uint32_t>{30000, 0})) << run.Transcript();
    EXPECT_EQ(stopped["status"], 0) << run.Transcript();
    EXPECT_EQ(stopped["result"], kResultUpdateSucceeded);
}

// Bad input must each draw one error event while the welcome panel keeps waiting.
TEST_F(JsonApp, MalformedAndUnknownCommandsAreAnsweredWithAnErrorAndTheRunGoesOn)
{
    JsonRun run(dir, Program(), "");
    const json welcome = run.NextWaitingPanel();
    ASSERT_EQ(welcome["panel"], "welcome") << run.Transcript();
    EXPECT_EQ(welcome["buttons"], json({"continue", "exit"}));

    // An error repeats the command's "id" only when the line parsed as an object that has one;
    // nullptr here means the error must carry no "id" at all.
    const struct {
        std::string line;
        const char* error;
        json id;
    } cases[] = {
        {"not json", "malformed", nullptr},
        {"[\"command\", \"button\"]", "malformed", nullptr},
        {"{\"command\":\"button\",\"button\":\"continue\"", "malformed", nullptr},
        {"{\"button\":\"continue\",\"id\":1}", "malformed", 1},
        {"{\"command\":5,\"id\":\"five\"}", "malformed", "five"},
        {"{\"command\":\"button\",\"id\":2}", "malformed", 2},
        {"{\"command\":\"button\",\"button\":3}", "malformed", nullptr},
        {"{\"command\":\"\xff\xfe\"}", "malformed", nullptr},
        {"{\"command\":\"frobnicate\",\"id\":4}", "unknown-command", 4},
        {"{\"command\":\"button\",\"button\":\"self-destruct\",\"id\":5}", "unknown-button", 5},
        // A button another panel has is not this panel's to press.
        {"{\"command\":\"button\",\"button\":\"update\",\"id\":6}", "not-offered", 6},
        {"{\"command\":\"button\",\"button\":\"" + std::string(70000, 'x') + "\"}", "too-long", nullptr},
    };
    for (const auto& c : cases) {
        // The trace is cut to 60 characters so the 70000-character case does not flood failure
        // messages.
        SCOPED_TRACE(c.line.substr(0, 60));
        run.Send(c.line);
        const json error = run.Next();
        EXPECT_EQ(error["event"], "error") << run.Transcript();
        EXPECT_EQ(error["error"], c.error) << error.dump();
        EXPECT_FALSE(error["message"].get<std::string>().empty());
        if (c.id.is_null())
            EXPECT_FALSE(error.contains("id")) << error.dump();
        else
            EXPECT_EQ(error["id"], c.id) << error.dump();
    }

    // Unknown fields are ignored: the welcome's Continue still counts, once.
    run.Send(R"({"command":"button","button":"continue","colour":"blue"})");
    // Two Continues are sent without waiting, so the licence panel and the error for the second
    // press may arrive in either order; both orders are accepted.
    run.Send(R"({"command":"button","button":"continue"})");
    const json next = run.Next();
    if (next["event"] == "error") {
        EXPECT_EQ(next["error"], "not-offered") << next.dump();
        EXPECT_EQ(run.NextWaitingPanel()["panel"], "licence") << run.Transcript();
    } else {
        EXPECT_EQ(next["panel"], "licence") << run.Transcript();
        const json error = run.Next();
        EXPECT_EQ(error["error"], "not-offered") << run.Transcript();
    }
    // Leaving by command gives status 1, no result, and exit code 1.
    run.Send(R"({"command":"exit"})");
    const json stopped = run.NextOf("stopped");
    EXPECT_EQ(stopped["status"], 1) << run.Transcript();
    EXPECT_EQ(stopped["result"], nullptr);
    EXPECT_EQ(run.Wait(), 1);
}

// Answers each waiting panel with its default button, so scanning and updating, which wait for
// nothing, are not in the answered list.
TEST_F(JsonApp, AttendedRunAnsweredByButtonCommandsUpdatesTheDrive)
{
    JsonRun run(dir, Program(), "");
    std::vector<std::string> answered;
    for (json panel = run.NextWaitingPanel(); !panel.is_null(); panel = run.NextWaitingPanel()) {
        answered.push_back(panel["panel"]);
        run.Send(json{{"command", "button"}, {"button", panel["default"]}}.dump());
        // Breaks after answering "finished" so that NextOf can read the rest of the output up to
        // "stopped".
        if (panel["panel"] == "finished")
            break;
    }
    EXPECT_EQ(answered, (std::vector<std::string>{"welcome", "licence", "confirm", "finished"})) << run.Transcript();
    const json stopped = run.NextOf("stopped");
    EXPECT_EQ(stopped["status"], 0) << run.Transcript();
    EXPECT_EQ(run.Wait(), 0);
}

// Closing standard input while the welcome panel waits must stop the run with status 1, before any
// update starts.
TEST_F(JsonApp, EndOfInputLeavesThePanelThatWaits)
{
    JsonRun run(dir, Program(), "");
    ASSERT_EQ(run.NextWaitingPanel()["panel"], "welcome") << run.Transcript();
    run.CloseInput();
    const json stopped = run.NextOf("stopped");
    EXPECT_EQ(stopped["status"], 1) << run.Transcript();
    EXPECT_EQ(run.Transcript().find("\"updating\""), std::string::npos) << run.Transcript();
    EXPECT_EQ(run.Wait(), 1);
}

// Stops at the locked panel without answering it, then asks about the drive and presses Unlock.
TEST_F(JsonApp, TheDriveQuestionsAreAnswered)
{
    // A locked drive that its owner unlocks while the panel waits.
    UseDrive("device secure vid=F1A0 pid=2003 serial=SEC00002\n"
             "disk vault device=secure product=\"Travelkin Secure\" revision=0107 serial=QV-SEC002 lock=locked "
             "unlock-after=3\n");
    JsonRun run(dir, Program(), "");
    for (json panel = run.NextWaitingPanel(); !panel.is_null() && panel["panel"] != "locked";
         panel = run.NextWaitingPanel())
        run.Send(json{{"command", "button"}, {"button", panel["default"]}}.dump());
    // find equal to rfind means "locked" appears in the transcript only once, so the panel was
    // shown a single time.
    EXPECT_EQ(run.Transcript().find("\"locked\""), run.Transcript().rfind("\"locked\"")) << run.Transcript();

    // The drive's revision 0107 is reported in dotted form as "0.107", and the request's id comes
    // back with the answer.
    run.Send(R"({"command":"firmware-revision","id":"rev"})");
    const json revision = run.Next();
    EXPECT_EQ(revision["event"], "firmware-revision") << run.Transcript();
    EXPECT_EQ(revision["id"], "rev");
    EXPECT_EQ(revision["revision"], "0.107") << revision.dump();

    std::vector<std::string> states;
    // Presses Unlock until an answer is other than "still-locked", at most five times, so a drive
    // that never unlocks cannot loop forever.
    for (int i = 0; i < 5 && (states.empty() || states.back() == "still-locked"); ++i) {
        run.Send(json{{"command", "button"}, {"button", "unlock"}, {"id", i}}.dump());
        const json answer = run.Next();
        EXPECT_EQ(answer["event"], "unlock") << run.Transcript();
        EXPECT_EQ(answer["id"], i);
        states.push_back(answer["state"]);
    }
    EXPECT_EQ(states, (std::vector<std::string>{"still-locked", "unlocked"})) << run.Transcript();
    // Unlocked, the run goes on to offer the update.
    EXPECT_EQ(run.NextWaitingPanel()["panel"], "confirm") << run.Transcript();
    run.Send(R"({"command":"exit"})");
    EXPECT_EQ(run.NextOf("stopped")["status"], 1) << run.Transcript();
}

// Revision 1010 must show up both as the field "1.010" and in the panel text.
TEST_F(JsonApp, WrongLevelPanelCarriesTheDrivesRevision)
{
    UseDrive("device drive vid=F1A0 pid=2001 serial=NA8E00A1B2\n"
             "disk tk device=drive product=Travelkin revision=1010\n");
    JsonRun run(dir, Program(), "--yes");
    const json panel = run.NextWaitingPanel();
    json wrong = panel;
    // Walks waiting panels until "wrong-level"; if the output ends first, `wrong` is null and the
    // assertion below fails.
    while (!wrong.is_null() && wrong["panel"] != "wrong-level")
        wrong = run.NextWaitingPanel();
    ASSERT_FALSE(wrong.is_null()) << run.Transcript();
    EXPECT_EQ(wrong["firmware_revision"], "1.010") << wrong.dump();
    EXPECT_NE(wrong["text"].get<std::string>().find("version 1.010"), std::string::npos) << wrong.dump();
    EXPECT_EQ(run.NextOf("stopped")["status"], 1) << run.Transcript();
    EXPECT_EQ(run.Wait(), 1);
}

} // namespace

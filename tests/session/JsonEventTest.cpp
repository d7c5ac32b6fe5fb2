// The window's side of the JSON-lines protocol: every event the back end
// writes reads back as what was written, unknown fields and kinds are passed
// over, and lines that are no event are told apart (the window treats the
// back end that wrote one as broken).
#include "controller/PanelNumbers.h"
#include "framework/MsgRecords.h"
#include "session/JsonProtocol.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace jp = json_protocol;
using Clock = std::chrono::steady_clock;

namespace {

// Each writer function's line is parsed back with ParseEvent and compared field by field with what
// went in.
TEST(JsonEvents, EveryEventTheBackEndWritesReadsBack)
{
    const Clock::time_point now = Clock::now();

    // The hello line must carry the protocol version the parser knows.
    const auto hello = jp::ParseEvent(jp::HelloLine(), now);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->kind, jp::Event::Kind::Hello);
    EXPECT_EQ(hello->protocol, jp::kVersion);

    // Every field set here must come back unchanged.
    SessionEvent panel;
    panel.panel = kPanelWrongLevel;
    panel.result = 15;
    panel.fields.AppVersionText = "1.2.3.4";
    panel.fields.NewFirmwareVersion = "1.020";
    panel.fields.ScanStatusText = "Looking";
    panel.fields.DriveDescription = "Travelkin (disk 1)";
    panel.fields.DriveName = "Travelkin";
    panel.fields.SupportUrl = "https://support.example/";
    panel.fields.ProductName = "Travelkin";
    panel.fields.FirmwareVersionKnown = false;
    panel.fields.HasExternalPower = false;
    panel.fields.FirmwareUpToDate = true;
    // Extras in order: the offered buttons, the default button, free text and a firmware revision.
    const jp::PanelExtras extras{
        {QV_FWMSG_APP_BTN_RESCAN, QV_FWMSG_APP_BTN_EXIT}, QV_FWMSG_APP_BTN_EXIT, "text", "1.019"};
    const auto readPanel = jp::ParseEvent(jp::PanelLine(panel, extras), now);
    ASSERT_TRUE(readPanel);
    EXPECT_EQ(readPanel->kind, jp::Event::Kind::Panel);
    EXPECT_EQ(readPanel->session.kind, SessionEvent::Kind::Panel);
    EXPECT_EQ(readPanel->session.panel, kPanelWrongLevel);
    EXPECT_EQ(readPanel->session.result, 15);
    const MainDlgFields& f = readPanel->session.fields;
    EXPECT_EQ(f.AppVersionText, "1.2.3.4");
    EXPECT_EQ(f.NewFirmwareVersion, "1.020");
    EXPECT_EQ(f.ScanStatusText, "Looking");
    EXPECT_EQ(f.DriveDescription, "Travelkin (disk 1)");
    EXPECT_EQ(f.DriveName, "Travelkin");
    EXPECT_EQ(f.SupportUrl, "https://support.example/");
    EXPECT_EQ(f.ProductName, "Travelkin");
    EXPECT_FALSE(f.FirmwareVersionKnown);
    EXPECT_FALSE(f.HasExternalPower);
    EXPECT_TRUE(f.FirmwareUpToDate);
    // Buttons come back as the same ids in the same order.
    EXPECT_EQ(readPanel->extras.buttons, extras.buttons);
    EXPECT_EQ(readPanel->extras.defaultButton, QV_FWMSG_APP_BTN_EXIT);
    EXPECT_EQ(readPanel->extras.text, "text");
    EXPECT_EQ(readPanel->extras.firmwareRevision, "1.019");

    SessionEvent progress;
    progress.kind = SessionEvent::Kind::Progress;
    // done and total are above 16 bits; at lies 1.5 s before now, and a line written against now
    // must parse back against the same now to the same time point.
    progress.done = 65536;
    progress.total = 1u << 20;
    progress.at = now - std::chrono::milliseconds(1500);
    progress.remainingMs = 4200;
    const auto readProgress = jp::ParseEvent(jp::ProgressLine(progress, now), now);
    ASSERT_TRUE(readProgress);
    EXPECT_EQ(readProgress->session.kind, SessionEvent::Kind::Progress);
    EXPECT_EQ(readProgress->session.done, 65536u);
    EXPECT_EQ(readProgress->session.total, 1u << 20);
    EXPECT_EQ(readProgress->session.remainingMs, 4200);
    EXPECT_EQ(readProgress->session.at, progress.at); // quiet for as long as it was
    // -1 is carried through as a remaining time, not refused.
    progress.remainingMs = -1;
    EXPECT_EQ(jp::ParseEvent(jp::ProgressLine(progress, now), now)->session.remainingMs, -1);

    SessionEvent waiting;
    waiting.kind = SessionEvent::Kind::Waiting;
    waiting.longestMs = 30000;
    const auto readWaiting = jp::ParseEvent(jp::WaitingLine(waiting), now);
    ASSERT_TRUE(readWaiting);
    EXPECT_EQ(readWaiting->session.kind, SessionEvent::Kind::Waiting);
    EXPECT_EQ(readWaiting->session.longestMs, 30000u);
    // WaitingLine takes no clock, so the parsed event's at is the now given to ParseEvent.
    EXPECT_EQ(readWaiting->session.at, now);

    const auto stopped = jp::ParseEvent(jp::StoppedLine(18, 0), now);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->kind, jp::Event::Kind::Stopped);
    EXPECT_EQ(stopped->result, 18);
    EXPECT_EQ(stopped->status, 0);
    // A back end that stops before it has a result writes none; it reads back as nullopt beside
    // the status.
    const auto stoppedEarly = jp::ParseEvent(jp::StoppedLine(std::nullopt, 1), now);
    ASSERT_TRUE(stoppedEarly);
    EXPECT_EQ(stoppedEarly->result, std::nullopt);
    EXPECT_EQ(stoppedEarly->status, 1);

    // ErrorLine takes the code, message and id in that order.
    const auto error = jp::ParseEvent(jp::ErrorLine({"not-offered", "no", "7"}), now);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, jp::Event::Kind::Error);
    EXPECT_EQ(error->error.code, "not-offered");
    EXPECT_EQ(error->error.message, "no");
    EXPECT_EQ(error->id, "7");

    // Each of the three unlock outcomes must survive the round trip.
    for (const auto check :
         {Session::UnlockCheck::Unlocked, Session::UnlockCheck::StillLocked, Session::UnlockCheck::Failed}) {
        // The id comes back exactly as handed in, quotes included, while the error's id above was
        // the bare 7.
        const auto unlock = jp::ParseEvent(jp::UnlockLine(check, "\"u1\""), now);
        ASSERT_TRUE(unlock);
        EXPECT_EQ(unlock->kind, jp::Event::Kind::Unlock);
        EXPECT_EQ(unlock->unlock, check);
        EXPECT_EQ(unlock->id, "\"u1\"");
    }

    const auto revision = jp::ParseEvent(jp::FirmwareRevisionLine("1.019", "3"), now);
    ASSERT_TRUE(revision);
    EXPECT_EQ(revision->kind, jp::Event::Kind::FirmwareRevision);
    EXPECT_EQ(revision->revision, "1.019");
    EXPECT_EQ(revision->id, "3");

    const auto chose = jp::ParseEvent(jp::ChoseLine(QV_FWMSG_APP_BTN_CONTINUE), now);
    ASSERT_TRUE(chose);
    EXPECT_EQ(chose->kind, jp::Event::Kind::Chose);
    EXPECT_EQ(chose->button, QV_FWMSG_APP_BTN_CONTINUE);
}

TEST(JsonEvents, UnknownFieldsKindsAndButtonsArePassedOver)
{
    const Clock::time_point now = Clock::now();
    // colour and shape are unknown and ignored; the unknown button teleport is dropped from the
    // list, and as the default it leaves no default at all.
    const auto panel =
        jp::ParseEvent(R"({"event":"panel","number":2,"colour":"blue","fields":{"app_version":"9","shape":[1]},)"
                       R"("buttons":["continue","teleport"],"default":"teleport"})",
                       now);
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->session.panel, 2);
    EXPECT_EQ(panel->session.fields.AppVersionText, "9");
    EXPECT_EQ(panel->extras.buttons, (std::vector<int>{QV_FWMSG_APP_BTN_CONTINUE}));
    EXPECT_EQ(panel->extras.defaultButton, std::nullopt);
    EXPECT_EQ(panel->extras.firmwareRevision, std::nullopt);

    // An event kind the parser does not know still parses, as Unknown, rather than counting as a
    // broken line.
    const auto later = jp::ParseEvent(R"({"event":"weather","sky":"grey"})", now);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->kind, jp::Event::Kind::Unknown);
}

TEST(JsonEvents, LinesThatAreNoEventAreRefused)
{
    // Each line breaks one rule: the line is not an object; event is missing or not a string; a
    // required field is missing (hello's protocol, panel's number, progress's total, error's code,
    // and the fields that waiting and unlock need); a field has the wrong type; the panel number
    // is 2^32, beyond 32 bits; done or quiet_ms is negative; or the line holds two objects.
    const char* const lines[] = {
        "",
        "not json",
        "[1,2]",
        "{\"event\":3}",
        "{\"kind\":\"panel\"}",
        R"({"event":"hello"})",
        R"({"event":"hello","protocol":"1"})",
        R"({"event":"panel"})",
        R"({"event":"panel","number":"2"})",
        R"({"event":"panel","number":2,"fields":[]})",
        R"({"event":"panel","number":2,"fields":{"drive_name":5}})",
        R"({"event":"panel","number":2,"buttons":"exit"})",
        R"({"event":"panel","number":4294967296})",
        R"({"event":"progress","done":-1,"total":10})",
        R"({"event":"progress","done":1})",
        R"({"event":"progress","done":1,"total":2,"quiet_ms":-5})",
        R"({"event":"waiting"})",
        R"({"event":"unlock"})",
        R"({"event":"firmware-revision","revision":1})",
        R"({"event":"error","message":"x"})",
        R"({"event":"stopped","status":"0"})",
        "{\"event\":\"panel\",\"number\":2}{\"event\":\"panel\",\"number\":3}",
    };
    // Each line is checked with a fresh now, and the result must convert to false.
    for (const char* line : lines)
        EXPECT_FALSE(jp::ParseEvent(line, Clock::now())) << line;
}

} // namespace

// The closing page's text for each result code: which text is shown, which
// display field fills it, and what the log gets in English.
#include "strings/UpdateResultText.h"

#include "strings/LocaleMgrTmx.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// A translation file whose text for each id is "<id>[%1$@]", so a closing
// text shows which id was chosen and what filled its placeholder.
class UpdateResultTextTest : public ::testing::Test {
protected:
    UpdateResultTextTest()
    {
        std::string units;
        for (const char* id : {"UPDATE_LABEL_FIRMWAREUPDATE_INIT_ERROR",
                               "IDS_ALERT_NO_INTERNET_CONNECTION",
                               "IDS_ALERT_OLD_UPDATER",
                               "IDS_ALERT_DOWNLOADING_FAILED",
                               "UPDATE_FIRMWARE_UNKNOWN_DRIVE",
                               "UPDATE_FIRMWARE_UP_TO_DATE",
                               "IDS_ALERT_BIN_NOT_FOUND",
                               "UPDATE_LABEL_FIRMWAREUPDATE_MODULE_ERROR",
                               "UPDATE_LABEL_FIRMWAREUPDATE_BAD_BINARY",
                               "UPDATE_LABEL_FIRMWAREUPDATE_BATTERY_LOW",
                               "UPDATE_LABEL_FIRMWAREUPDATE_BACKEND_LOST",
                               "UPDATE_LABEL_FIRMWAREUPDATE_DRIVESWITCHED",
                               "UPDATE_LABEL_FIRMWAREINSERTADRIVE_RESTART",
                               "UPDATE_LABEL_FIRMWAREMULTIPLEDRIVEERROR",
                               "UPDATE_LABEL_FIRMWARECLOSEALLAPPLICATIONS",
                               "UPDATE_LABEL_FIRMWARECANNOTUPDATETHISVERSION",
                               "IDS_ALERT_PID_CONFIRMATION_FAILED",
                               "UPDATE_LABEL_FIRMWAREUPDATEFAILED",
                               "UPDATE_FIRMWARE_VERSIONCOMPLETEDPRAXEL_PWR",
                               "UPDATE_FIRMWARE_VERSIONCOMPLETEDPRAXEL_NOPWR"})
            units +=
                std::string("<tu tuid=\"") + id + "\"><tuv xml:lang=\"EN-US\"><seg>" + id + "[%1$@]</seg></tuv></tu>\n";
        WriteFile(dir / LocaleMgrTmx::kTranslationFileName, "<tmx version=\"1.4\"><body>" + units + "</body></tmx>");
        LocaleMgrTmx::CreateInstance(dir.Path(), UiCulture::English());
    }
    ~UpdateResultTextTest() override { LocaleMgrTmx::DeleteInstance(); }

    TempDir dir;
};

TEST_F(UpdateResultTextTest, EachCodeShowsItsTextFilledFromItsField)
{
    UpdateResultFields fields;
    fields.SupportUrl = "http://support.example/dl";
    fields.DriveName = "QV Travelkin";
    fields.NewFirmwareVersion = "1.020";
    const struct {
        unsigned code;
        bool externalPower;
        const char* shown;
    } cases[] = {
        {1, true, "UPDATE_LABEL_FIRMWAREUPDATE_INIT_ERROR[http://support.example/dl]"},
        {2, true, "IDS_ALERT_NO_INTERNET_CONNECTION[%1$@]"},
        {3, true, "IDS_ALERT_OLD_UPDATER[%1$@]"},
        {4, true, "IDS_ALERT_DOWNLOADING_FAILED[%1$@]"},
        {5, true, "UPDATE_FIRMWARE_UNKNOWN_DRIVE[%1$@]"},
        {6, true, "UPDATE_FIRMWARE_UP_TO_DATE[QV Travelkin]"},
        {7, true, "IDS_ALERT_DOWNLOADING_FAILED[%1$@]"},
        {8, true, "IDS_ALERT_BIN_NOT_FOUND[%1$@]"},
        {9, true, "UPDATE_LABEL_FIRMWAREUPDATE_MODULE_ERROR[%1$@]"},
        {10, true, "UPDATE_LABEL_FIRMWAREUPDATE_BAD_BINARY[%1$@]"},
        {11, true, "UPDATE_LABEL_FIRMWAREUPDATE_DRIVESWITCHED[%1$@]"},
        {12, true, "UPDATE_LABEL_FIRMWAREINSERTADRIVE_RESTART[%1$@]"},
        {13, true, "UPDATE_LABEL_FIRMWAREMULTIPLEDRIVEERROR[%1$@]"},
        {14, true, "UPDATE_LABEL_FIRMWARECLOSEALLAPPLICATIONS[%1$@]"},
        {15, true, "UPDATE_LABEL_FIRMWARECANNOTUPDATETHISVERSION[%1$@]"},
        {16, true, "IDS_ALERT_PID_CONFIRMATION_FAILED[%1$@]"},
        {17, true, "UPDATE_LABEL_FIRMWAREUPDATEFAILED[%1$@]"},
        {18, true, "UPDATE_FIRMWARE_VERSIONCOMPLETEDPRAXEL_PWR[1.020]"},
        {18, false, "UPDATE_FIRMWARE_VERSIONCOMPLETEDPRAXEL_NOPWR[1.020]"},
        // The same text as 6 for a drive whose firmware is newer than offered.
        {19, true, "UPDATE_FIRMWARE_UP_TO_DATE[QV Travelkin]"},
        // The checks before the flash refused a machine whose battery is low.
        {20, false, "UPDATE_LABEL_FIRMWAREUPDATE_BATTERY_LOW[%1$@]"},
        // The window's back end went away before its closing panel.
        {21, true, "UPDATE_LABEL_FIRMWAREUPDATE_BACKEND_LOST[%1$@]"},
        // No code set, or one no part of the program knows: a failed update.
        {0, true, "UPDATE_LABEL_FIRMWAREUPDATEFAILED[%1$@]"},
        {22, true, "UPDATE_LABEL_FIRMWAREUPDATEFAILED[%1$@]"},
        {25, false, "UPDATE_LABEL_FIRMWAREUPDATEFAILED[%1$@]"},
        {0xFFFFFFFFu, true, "UPDATE_LABEL_FIRMWAREUPDATEFAILED[%1$@]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        fields.HasExternalPower = c.externalPower;
        std::string english = "left over";
        EXPECT_EQ(GetUpdateResultText(c.code, fields, english), c.shown);
        EXPECT_FALSE(english.empty());
        EXPECT_EQ(english.find("left over"), std::string::npos);
        EXPECT_EQ(english.substr(english.size() - 2), "\n\n");
    }
}

TEST_F(UpdateResultTextTest, TheLogGetsTheEnglishTextWithItsExtraLine)
{
    UpdateResultFields fields;
    fields.DriveName = "QV Deskhold";
    fields.NewFirmwareVersion = "2.001";
    const struct {
        unsigned code;
        bool externalPower;
        const char* english;
    } cases[] = {
        // An empty field leaves nothing between "from" and the full stop.
        {1, true, " A QV Firmware Updater error occurred. Please download the Firmware Updater from .\n\n"},
        {3, true,
         "QV Firmware Updater version outdated. From www.quillvane.com, choose Support > Downloads; then locate and "
         "download the latest version of the QV Firmware Updater.\n\n"},
        {4, true,
         "QV Firmware Updater download failed. Check your Internet connection; then run the QV Firmware Updater "
         "again.\nThe download of the Device Table failed.\n\n"},
        // The package download fails with the same text but no extra line.
        {7, true,
         "QV Firmware Updater download failed. Check your Internet connection; then run the QV Firmware Updater "
         "again.\n\n"},
        {8, true,
         "Failed to locate the QV Firmware Updater.\nFailed to locate the correct Firmware Image File on the Web "
         "server.\n\n"},
        {19, true, "This QV Deskhold drive's firmware is already up to date.\n\n"},
        {18, false,
         "QV firmware update to v2.001 was successful. Shut down your computer and then disconnect the drive's USB "
         "cable. Power up your computer to finish the update, and then reconnect the drive's USB cable.\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        fields.HasExternalPower = c.externalPower;
        std::string english;
        (void)GetUpdateResultText(c.code, fields, english);
        EXPECT_EQ(english, c.english);
    }
}

TEST_F(UpdateResultTextTest, AFieldHoldingPlaceholdersOrPercentSignsIsShownAsItIs)
{
    UpdateResultFields fields;
    fields.DriveName = "100% %1$@ %s %n";
    std::string english;
    EXPECT_EQ(GetUpdateResultText(6, fields, english), "UPDATE_FIRMWARE_UP_TO_DATE[100% %1$@ %s %n]");
    EXPECT_EQ(english, "This 100% %1$@ %s %n drive's firmware is already up to date.\n\n");
}

} // namespace

// The help window shows local pages of the locale folder only, and the
// about box shows the program's version.
#include "UiWait.h"

#include "support/LocalHttpServer.h"
#include "support/TempDir.h"
#include "ui/InfoDlg.h"
#include "ui/UiFonts.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using testing_support::WriteFile;

namespace {

TEST(HelpWindow, ShowsNothingRemoteAndRunsNoScript)
{
    testing_support::TempDir dir;
    // Records every request it receives, so an empty record below proves the page fetched nothing
    // remote.
    testing_support::LocalHttpServer server;
    server.Serve("/tracker.png", 200, "not a picture");
    server.Serve("/style.css", 200, "body { color: red }");
    const fs::path root = dir / "en_US.lproj";
    fs::create_directories(root);
    WriteFile(dir / "outside.html", "<p>OUTSIDE</p>");
    WriteFile(root / "other.html", "<p>OTHER PAGE</p>");
    // The page mixes its own text with a remote stylesheet and image, scripts in lower and upper
    // case, an image reaching outside the locale folder, a relative link and a javascript link.
    WriteFile(root / "help.html",
              "<html><head><link rel=\"stylesheet\" href=\"" + server.Url("/style.css") +
                  "\"><script>document.write('SCRIPTTEXT')</script></head><body><p>HELP TEXT</p>"
                  "<img src=\"" +
                  server.Url("/tracker.png") +
                  "\"><img src=\"../outside.html\"><SCRIPT type=\"text/javascript\">var x = 'MORESCRIPT';</SCRIPT>"
                  "<a href=\"other.html\">next</a><a href=\"javascript:alert(1)\">js</a></body></html>");

    // The second argument is the locale folder that bounds which pages the browser shows.
    HelpBrowser browser(nullptr, root.string());
    browser.resize(400, 300);
    browser.ShowLocalPage((root / "help.html").string());
    browser.show();
    browser.grab(); // lays out and paints, asking for every resource
    const QString text = browser.toPlainText();
    EXPECT_TRUE(text.contains("HELP TEXT")) << text.toStdString();
    EXPECT_FALSE(text.contains("SCRIPTTEXT")) << text.toStdString();
    EXPECT_FALSE(text.contains("MORESCRIPT")) << text.toStdString();
    EXPECT_TRUE(server.Requests().empty());
    // At least two resource loads were turned away instead of being fetched.
    EXPECT_GE(browser.Refused(), 2);

    // A page outside the locale folder is not shown.
    browser.ShowLocalPage((dir / "outside.html").string());
    // The refused page leaves the help page in view.
    EXPECT_TRUE(browser.toPlainText().contains("HELP TEXT"));
    // A link within the folder is followed here; a script link nowhere.
    emit browser.anchorClicked(QUrl("javascript:alert(1)"));
    EXPECT_TRUE(browser.OpenedOutside().isEmpty());
    EXPECT_TRUE(browser.toPlainText().contains("HELP TEXT"));
    // A relative link resolves against the shown page's folder, which is inside the locale folder,
    // so the page opens here.
    emit browser.anchorClicked(QUrl("other.html"));
    EXPECT_TRUE(browser.toPlainText().contains("OTHER PAGE"));
}

TEST(HelpWindow, AppearsBesideTheMainWindowAndThenStaysWhereTheUserPutIt)
{
    testing_support::TempDir dir;
    WriteFile(dir / "a.html", "<p>A</p>");
    WriteFile(dir / "b.html", "<p>B</p>");
    QWidget main;
    main.setGeometry(100, 80, 300, 200);
    main.show();
    InfoDlg info(&main);
    info.ShowPage((dir / "a.html").string(), &main);
    EXPECT_TRUE(info.isVisible());
    // The first showing places the window 10 pixels right and down from the main window frame's
    // top-left corner.
    EXPECT_EQ(info.pos(), main.frameGeometry().topLeft() + QPoint(10, 10));
    info.move(400, 300);
    info.ShowPage((dir / "b.html").string(), &main);
    // While the window stays open, a new page keeps the position the user moved it to.
    EXPECT_EQ(info.pos(), QPoint(400, 300));
    // Closed and asked again: beside the main window once more.
    info.close();
    info.ShowPage((dir / "a.html").string(), &main);
    EXPECT_EQ(info.pos(), main.frameGeometry().topLeft() + QPoint(10, 10));
}

TEST(AboutBox, ShowsTheProgramsVersion)
{
    AboutBoxDlg about(nullptr);
    // The streamed line shows what was found if the stamped version is absent.
    EXPECT_TRUE(about.VersionLine().contains(QV_STAMPED_VERSION)) << about.VersionLine().toStdString();
}

} // namespace

// qv-fwupdater-gui: the firmware updater as a wizard window. The controller
// runs on its own thread behind the window; each step is a panel, and the
// window closes when the update has ended. Exit status 0 only when the drive
// was updated.
#include "controller/ResultCodes.h"
#include "platform/SystemPaths.h"
#include "session/UpdateSession.h"
#include "session/UpdaterApp.h"
#include "ui/MainDlg.h"

#include <QApplication>
#include <QMessageBox>

namespace {

class WindowFrontEnd final : public UpdaterApp::FrontEnd {
public:
    int RunMainWindow(const std::filesystem::path& programFolder, const std::filesystem::path& configFile) override
    {
        UpdateSession session(programFolder, configFile);
        int result = 0;
        {
            MainDlg dlg(session);
            dlg.Start();
            dlg.exec();
            result = dlg.ResultCode();
        }
        (void)session.Join();
        return result == static_cast<int>(kResultUpdateSucceeded) ? 0 : 1;
    }

    void ShowErrorBox(const std::string& text) override
    {
        QMessageBox::critical(nullptr, QStringLiteral("QV Firmware Updater"), QString::fromStdString(text),
                              QMessageBox::Ok);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    WindowFrontEnd frontEnd;
    UpdaterApp updater(frontEnd, platform::ModuleDirectory());
    return updater.Run();
}

// qv-fwupdater-gui: the firmware updater as a wizard window. Each step is a
// panel, and the window closes when the update has ended. Exit status 0 only
// when the drive was updated.
//
// The window does not run as root. Started by any other user it starts the
// updater's back end through polkit (pkexec) and shows the run the back end
// reports; started as root (the simulated demo) it runs the updater in its
// own process.
//
//   qv-fwupdater-gui [--config FILE] [--launcher PROGRAM] [--backend PATH]
#include "controller/ResultCodes.h"
#include "platform/ProcessIdentity.h"
#include "platform/SystemPaths.h"
#include "session/RemoteSession.h"
#include "session/UpdateSession.h"
#include "session/UpdaterApp.h"
#include "ui/MainDlg.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>

#include <memory>

namespace {

class WindowFrontEnd final : public UpdaterApp::FrontEnd {
public:
    // remote: the back end to start, and how; null to run the updater here.
    explicit WindowFrontEnd(std::unique_ptr<RemoteSession::Options> remote) : m_remote(std::move(remote)) {}

    int RunMainWindow(const std::filesystem::path& programFolder, const std::filesystem::path& configFile) override
    {
        std::unique_ptr<Session> session;
        if (m_remote) {
            if (m_remote->backend.empty())
                m_remote->backend = RemoteSession::DefaultBackend(programFolder);
            session = std::make_unique<RemoteSession>(*m_remote);
        } else {
            session = std::make_unique<UpdateSession>(programFolder, configFile);
        }
        int result = 0;
        {
            MainDlg dlg(*session);
            dlg.Start();
            dlg.exec();
            result = dlg.ResultCode();
        }
        (void)session->Join();
        return result == static_cast<int>(kResultUpdateSucceeded) ? 0 : 1;
    }

    void ShowErrorBox(const std::string& text) override
    {
        QMessageBox::critical(nullptr, QStringLiteral("QV Firmware Updater"), QString::fromStdString(text),
                              QMessageBox::Ok);
    }

private:
    std::unique_ptr<RemoteSession::Options> m_remote;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption config("config", "The configuration file.", "FILE");
    const QCommandLineOption launcher("launcher", "What starts the back end as root (default: pkexec).", "PROGRAM");
    const QCommandLineOption backend("backend", "The back end to start.", "PATH");
    parser.addOptions({config, launcher, backend});
    parser.addHelpOption();
    parser.process(app);

    const std::filesystem::path configFile = parser.value(config).toStdString();
    std::unique_ptr<RemoteSession::Options> remote;
    if (!platform::IsAdministrator()) {
        remote = std::make_unique<RemoteSession::Options>();
        if (parser.isSet(launcher))
            remote->launcher = parser.value(launcher).toStdString();
        remote->backend = parser.value(backend).toStdString();
        // The back end runs as root elsewhere: the path it is given must
        // not depend on where the user stood.
        if (!configFile.empty())
            remote->configFile = std::filesystem::absolute(configFile);
    }
    WindowFrontEnd frontEnd(std::move(remote));
    UpdaterApp updater(frontEnd, platform::ModuleDirectory(), configFile);
    return updater.Run();
}

// A session driven as the unattended console would answer its panels, with
// what came kept for the test to look at; the same for every session kind.
#pragma once

#include "controller/PanelNumbers.h"
#include "framework/MsgRecords.h"
#include "session/Session.h"

#include <vector>

namespace session_tests {

// The panels of a whole update, each once.
inline const std::vector<int> kWholeUpdatePanels{kPanelWelcome,      kPanelEula,        kPanelScanDrives,
                                                 kPanelConfirmDrive, kPanelUpdateDrive, kPanelUpdateComplete};

// Answers each panel as the unattended console would, and keeps what came.
struct Road {
    std::vector<SessionEvent> panels;
    std::vector<SessionEvent> progress;
    std::vector<SessionEvent> waits;
    size_t progressAfterPanel = 0; // how many panels had come before the first progress

    // The panels shown, a panel shown again in a row counted once.
    std::vector<int> Shown() const
    {
        std::vector<int> shown;
        for (const SessionEvent& e : panels)
            if (shown.empty() || shown.back() != e.panel)
                shown.push_back(e.panel);
        return shown;
    }

    void Drive(Session& session)
    {
        for (;;) {
            SessionEvent event = session.Next();
            if (event.kind == SessionEvent::Kind::Stopped)
                return;
            if (event.kind == SessionEvent::Kind::Progress) {
                if (progress.empty())
                    progressAfterPanel = panels.size();
                progress.push_back(event);
                continue;
            }
            if (event.kind == SessionEvent::Kind::Waiting) {
                waits.push_back(event);
                continue;
            }
            panels.push_back(event);
            switch (event.panel) {
            case kPanelWelcome:
                session.PostToController(QV_FWMSG_APP_BTN_CONTINUE);
                break;
            case kPanelEula:
                session.PostToController(QV_FWMSG_APP_BTN_ACCEPT);
                break;
            case kPanelConfirmDrive:
                session.PostToController(QV_FWMSG_APP_BTN_UPDATE);
                break;
            case kPanelUpdateComplete:
            case kPanelNoDrive:
                session.PostExitToController();
                break;
            default:
                break;
            }
        }
    }
};

} // namespace session_tests

// The content panels by number. These are simple views built from each
// panel's template so that a whole update runs in the window: texts, the
// action button, the progress bars. The panels' own behaviour in full
// (the licence page's checks, the erase countdown, the layout rules of each
// panel) is still to come; the numbers, templates and help pages are final.
#pragma once

#include "ui/PanelDlg.h"

#include <memory>

class MainDlg;

// The panel for a number; null for a number without a panel (0, 8, 12, 13
// and anything above 15).
[[nodiscard]] std::unique_ptr<PanelDlg> MakePanel(MainDlg& dlg, int panelNumber);
// The panel numbers that have a panel.
[[nodiscard]] bool IsPanelNumber(int panelNumber);

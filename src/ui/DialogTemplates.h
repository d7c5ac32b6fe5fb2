// The dialog templates of the window, its panels, the help window and the
// about box: every control's id, kind, position and size in dialog units.
// Data in one place; the dialogs build their controls from it.
#pragma once

#include "ui/DialogUnits.h"

#include <vector>

enum class ControlKind {
    Label,
    CenteredLabel,
    Button,
    GroupBox,
    CheckBox,
    ProgressBar,
    Picture,
    Icon,
    EditField,
    PageView, // a page of HTML (licence, help)
};

struct TemplateControl {
    int id = 0;
    ControlKind kind = ControlKind::Label;
    DluRect rect;
};

struct DialogTemplate {
    int id = 0;
    int width = 0; // dialog units
    int height = 0;
    std::vector<TemplateControl> controls;

    // The control with that id; null when the template has none.
    [[nodiscard]] const TemplateControl* Find(int controlId) const;
};

// Template ids.
inline constexpr int kTemplateMainDlg = 102;
inline constexpr int kTemplateInfoDlg = 103;
inline constexpr int kTemplateAboutBox = 104;

// Control ids shared by the templates.
inline constexpr int kIdNotification = 1055;
inline constexpr int kIdHelp = 1034;
inline constexpr int kIdGroupFrame = 1116;
inline constexpr int kIdMessageArea = 1056;
inline constexpr int kIdWarningImage = 1015;
inline constexpr int kIdExit = 1029;
inline constexpr int kIdDivider = 1008;

// The template with that id; an id without a template raises the assertion.
[[nodiscard]] const DialogTemplate& FindDialogTemplate(int templateId);

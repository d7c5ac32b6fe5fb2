/*
 * Holds the layout of each dialog and panel as data: a template is an id, a width and height, and
 * a list of controls with id, kind and rectangle. The table is built on the first call to
 * Templates() and lives for the rest of the program, so the references and pointers handed out by
 * FindDialogTemplate and Find stay valid. Callers look a template up by its id, then a control in
 * it by the control's id.
 */
#include "ui/DialogTemplates.h"

#include "framework/ProgramException.h"

#include <map>

namespace {

using K = ControlKind;

// The rectangle is position, then size: C(1029, K::Button, 10, 121, 95, 19) spans x 10 to 105 and
// y 121 to 140.
TemplateControl C(int id, K kind, int x, int y, int w, int h)
{
    return {id, kind, {x, y, w, h}};
}

// Every panel template is a child of 416 x 146 covering the main dialog.
DialogTemplate Panel(int id, std::vector<TemplateControl> controls)
{
    return {id, 416, 146, std::move(controls)};
}

const std::map<int, DialogTemplate>& Templates()
{
    // The initialiser runs on the first call only; the language makes that first construction safe
    // when several threads reach it at once.
    static const std::map<int, DialogTemplate> templates = [] {
        std::map<int, DialogTemplate> t;
        // A template with the panel's size and no controls.
        t[102] = {102, 416, 146, {}};
        // Not a panel: 316 x 295, with three labels in the top row and a page view filling most of
        // the space below them.
        t[103] = {103,
                  316,
                  295,
                  {C(1003, K::Label, 273, 3, 26, 16), C(1002, K::Label, 241, 3, 22, 16),
                   C(1008, K::Label, 266, 3, 2, 16), C(1000, K::PageView, 10, 23, 295, 264)}};
        // Written out in full with the panel's size; its group box starts at y 19, where the one
        // in each Panel template starts at 23.
        t[104] = {104,
                  416,
                  146,
                  {C(1054, K::Label, 10, 4, 355, 18), C(1116, K::GroupBox, 0, 19, 415, 94),
                   C(1117, K::Icon, 25, 53, 21, 20), C(1052, K::Label, 93, 34, 220, 12),
                   C(1053, K::Label, 93, 48, 220, 12), C(1004, K::Label, 93, 86, 120, 12),
                   C(1008, K::CenteredLabel, 231, 86, 2, 12), C(1005, K::Label, 257, 86, 120, 12),
                   C(1027, K::Button, 311, 121, 95, 19)}};
        // The panels share a frame: group box 1116 over y 23 to 117, close button 1034 at the top
        // right ending at x 406, and buttons 95 wide at y 121, the right-hand one spanning 311 to
        // 406 so both right edges line up.
        t[105] = Panel(105, {C(1055, K::Label, 10, 4, 355, 18), C(1034, K::Button, 392, 7, 14, 12),
                             C(1116, K::GroupBox, 0, 23, 415, 94), C(1056, K::Label, 31, 32, 352, 77),
                             C(1029, K::Button, 10, 121, 95, 19), C(1028, K::Button, 311, 121, 95, 19)});
        t[107] = Panel(107, {C(1055, K::Label, 10, 4, 355, 18), C(1034, K::Button, 392, 7, 14, 12),
                             C(1116, K::GroupBox, 0, 23, 415, 94), C(1029, K::Button, 10, 121, 95, 19),
                             C(1057, K::Label, 21, 51, 239, 24), C(1009, K::ProgressBar, 20, 34, 239, 7)});
        t[108] = Panel(108, {C(1034, K::Button, 392, 7, 14, 12), C(1116, K::GroupBox, 0, 23, 415, 94),
                             C(1029, K::Button, 10, 121, 95, 19), C(1030, K::Button, 311, 121, 95, 19),
                             C(1056, K::Label, 64, 32, 316, 77), C(1015, K::Picture, 36, 32, 15, 13)});
        t[109] = Panel(109, {C(1055, K::Label, 10, 4, 355, 18), C(1034, K::Button, 392, 7, 14, 12),
                             C(1116, K::GroupBox, 0, 23, 415, 94), C(1059, K::Label, 31, 36, 352, 38),
                             C(1015, K::Picture, 31, 88, 15, 13), C(1056, K::Label, 57, 79, 322, 31),
                             C(1029, K::Button, 10, 121, 95, 19), C(1031, K::Button, 311, 121, 95, 19)});
        t[110] = Panel(110, {C(1034, K::Button, 392, 7, 14, 12), C(1001, K::PageView, 5, 31, 405, 81),
                             C(1116, K::GroupBox, 0, 23, 415, 94), C(1029, K::Button, 10, 121, 95, 19),
                             C(1032, K::Button, 311, 121, 95, 19)});
        // Label 1008 is a column one unit wide at x 219, between the left-hand label ending at 207
        // and the fields starting at 241.
        t[111] = Panel(111, {C(1011, K::EditField, 241, 52, 138, 14), C(1034, K::Button, 392, 7, 14, 12),
                             C(1116, K::GroupBox, 0, 23, 415, 94), C(1008, K::Label, 219, 36, 1, 75),
                             C(1060, K::Label, 241, 39, 38, 10), C(1012, K::CheckBox, 241, 72, 81, 10),
                             C(1061, K::Label, 241, 93, 96, 8), C(1029, K::Button, 10, 121, 95, 19),
                             C(1033, K::Button, 311, 121, 95, 19), C(1100, K::Label, 25, 36, 182, 65),
                             C(1101, K::Label, 286, 39, 78, 10), C(1055, K::Label, 10, 4, 355, 18)});
        // Progress bar 1114 sits inside the title row, at y 11 to 17, level with the labels that
        // start at y 4.
        t[112] = Panel(112, {C(1055, K::Label, 10, 4, 355, 18), C(1114, K::ProgressBar, 7, 11, 140, 6),
                             C(1115, K::Label, 179, 4, 189, 18), C(1034, K::Button, 392, 7, 14, 12),
                             C(1116, K::GroupBox, 0, 23, 415, 94), C(1015, K::Picture, 15, 33, 10, 9),
                             C(1100, K::Label, 41, 31, 180, 84), C(1008, K::Label, 224, 35, 1, 75),
                             C(1102, K::Label, 243, 34, 156, 10), C(1105, K::Label, 243, 49, 156, 10),
                             C(1113, K::CheckBox, 243, 78, 156, 23), C(1035, K::Button, 10, 121, 95, 19),
                             C(1029, K::Button, 311, 121, 95, 19)});
        t[113] = Panel(113, {C(1055, K::Label, 10, 4, 355, 18), C(1034, K::Button, 392, 7, 14, 12),
                             C(1116, K::GroupBox, 0, 23, 415, 94), C(1029, K::Button, 10, 121, 95, 19),
                             C(1058, K::Label, 31, 33, 332, 20), C(1059, K::Label, 31, 60, 332, 20),
                             C(1010, K::ProgressBar, 31, 91, 332, 9),
                             // The window's own line under the bar: the share
                             // written and the time left, or "still working".
                             C(1118, K::Label, 31, 103, 332, 11)});
        // Here button 1029 stands at the right, at x 311, not at the left as in the other panels.
        t[114] = Panel(114, {C(1034, K::Button, 392, 7, 14, 12), C(1116, K::GroupBox, 0, 23, 415, 94),
                             C(1029, K::Button, 311, 121, 95, 19), C(1056, K::Label, 31, 32, 352, 77),
                             C(1015, K::Picture, 15, 36, 15, 13)});
        return t;
    }();
    return templates;
}

} // namespace

// A linear scan in list order; where ids repeat, the first one wins, and an id that is not in the
// template gives null.
const TemplateControl* DialogTemplate::Find(int controlId) const
{
    for (const TemplateControl& c : controls)
        if (c.id == controlId)
            return &c;
    return nullptr;
}

const DialogTemplate& FindDialogTemplate(int templateId)
{
    // An unknown template id raises the assertion instead of returning an empty template.
    const auto found = Templates().find(templateId);
    if (found == Templates().end())
        ThrowAssertion("DialogTemplates", __LINE__);
    return found->second;
}

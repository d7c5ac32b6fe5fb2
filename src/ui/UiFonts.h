// The font manager's fonts as Qt fonts, and the dialog font the dialog
// units are measured with.
#pragma once

#include "ui/DialogUnits.h"

#include <QFont>

// The font of a style ("Body", "PrimaryButton"); the application's font when
// the font manager does not know the style or does not exist (tests).
[[nodiscard]] QFont UiFont(const char* style);
// The templates' dialog font (a sans-serif face of 8 points, 11 pixels at
// 96 dpi), in the culture's face.
[[nodiscard]] QFont DialogFont();
// The dialog base units of a font: its average character width and height.
[[nodiscard]] DialogBaseUnits DialogBaseUnitsOf(const QFont& font);
// Makes the resources built into the window's library available.
void InitUiResources();

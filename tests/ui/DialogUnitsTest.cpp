// Dialog units to pixels, and the templates they measure.
#include "ui/DialogUnits.h"
#include "framework/ProgramException.h"
#include "ui/DialogTemplates.h"
#include "ui/UiFonts.h"

#include <QFontMetrics>

#include <gtest/gtest.h>

#include <iostream>

namespace {

TEST(DialogUnits, BaseUnitsAndConversionRoundAsTheDialogManagerDoes)
{
    struct Case {
        int width52, height;
        DialogBaseUnits base;
    };
    // The 52 letters' width over 26, rounded half up: 312 (a font of 6 px
    // average) and 338 (6.5 px, rounded up to 7).
    for (const Case c : {Case{312, 13, {6, 13}}, Case{338, 15, {7, 15}}, Case{337, 15, {6, 15}}, Case{364, 16, {7, 16}},
                         Case{390, 19, {8, 19}}}) {
        SCOPED_TRACE(c.width52);
        const DialogBaseUnits base = BaseUnitsFromMeasure(c.width52, c.height);
        EXPECT_EQ(base.x, c.base.x);
        EXPECT_EQ(base.y, c.base.y);
    }
    // The main dialog at base units 6 x 13: 416 x 146 units are 624 x 237 pixels.
    EXPECT_EQ(DluToPixels({0, 0, 416, 146}, {6, 13}), (PixelRect{0, 0, 624, 237}));
    // Products round to the nearest pixel: 95 x 19 at 7 x 15 is 166.25 x 35.6.
    EXPECT_EQ(DluToPixels({10, 121, 95, 19}, {7, 15}), (PixelRect{18, 227, 166, 36}));
    // Halves round away from zero.
    EXPECT_EQ(DluToPixelsX(2, {7, 15}), 4);   // 3.5
    EXPECT_EQ(DluToPixelsX(-2, {7, 15}), -4); // -3.5
    EXPECT_EQ(DluToPixelsY(1, {6, 12}), 2);   // 1.5
}

TEST(DialogUnits, DialogFontIsMeasuredLikeTheTemplatesFont)
{
    const QFont font = DialogFont();
    const DialogBaseUnits base = DialogBaseUnitsOf(font);
    const QFontMetrics metrics(font);
    EXPECT_EQ(base.y, metrics.height());
    EXPECT_EQ(base.x, (metrics.horizontalAdvance(kDialogUnitSample) / 26 + 1) / 2);
    // A sans-serif face of 11 pixels: its average letter is 5 to 7 pixels wide.
    EXPECT_GE(base.x, 5);
    EXPECT_LE(base.x, 7);
    std::cout << "dialog font " << font.family().toStdString() << " " << font.pixelSize() << " px: base units "
              << base.x << " x " << base.y << "\n";
}

TEST(DialogTemplates, PanelsCoverTheMainDialogAndEveryControlLiesInside)
{
    for (int id : {102, 103, 104, 105, 107, 108, 109, 110, 111, 112, 113, 114}) {
        SCOPED_TRACE(id);
        const DialogTemplate& t = FindDialogTemplate(id);
        EXPECT_EQ(t.id, id);
        if (id != 103) {
            EXPECT_EQ(std::make_pair(t.width, t.height), std::make_pair(416, 146));
        }
        for (const TemplateControl& c : t.controls) {
            SCOPED_TRACE(c.id);
            EXPECT_GE(c.rect.x, 0);
            EXPECT_GE(c.rect.y, 0);
            EXPECT_LE(c.rect.x + c.rect.width, t.width);
            EXPECT_LE(c.rect.y + c.rect.height, t.height);
            EXPECT_EQ(t.Find(c.id), &c);
        }
    }
    EXPECT_THROW((void)FindDialogTemplate(106), ProgramException);
    EXPECT_EQ(FindDialogTemplate(108).Find(kIdNotification), nullptr);
}

} // namespace

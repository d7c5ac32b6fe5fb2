/*
 * Turns the font manager's style descriptions into Qt fonts, falling back to the application font
 * when there is no manager or a lookup throws. The dialog font is derived from the Body style, and
 * its base units are measured from it. InitUiResources registers the built-in images.
 */
#include "ui/UiFonts.h"

#include "framework/ProgramException.h"
#include "strings/FontMgr.h"

#include <QApplication>
#include <QFontMetrics>

QFont UiFont(const char* style)
{
    if (!FontMgr::Exists())
        return QApplication::font();
    try {
        const FontDescription d = FontMgr::Instance().GetFont(style);
        QFont font(QString::fromStdString(d.family));
        // A size or weight of zero or less keeps the family's default.
        if (d.pixelSize > 0)
            font.setPixelSize(d.pixelSize);
        if (d.weight > 0)
            font.setWeight(static_cast<QFont::Weight>(d.weight));
        font.setItalic(d.italic);
        font.setUnderline(d.underline);
        font.setStrikeOut(d.strikeOut);
        return font;
    } catch (const ProgramException&) {
        return QApplication::font();
    }
}

QFont DialogFont()
{
    QFont font = UiFont("Body");
    // Whatever Body specifies, only its face is kept: the size is fixed at 11 pixels, normal
    // weight, upright, without underline.
    font.setPixelSize(11);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    font.setUnderline(false);
    return font;
}

DialogBaseUnits DialogBaseUnitsOf(const QFont& font)
{
    const QFontMetrics metrics(font);
    // The base units come from the width of kDialogUnitSample and the font's line height.
    return BaseUnitsFromMeasure(metrics.horizontalAdvance(QString::fromLatin1(kDialogUnitSample)), metrics.height());
}

void InitUiResources()
{
    Q_INIT_RESOURCE(images);
}

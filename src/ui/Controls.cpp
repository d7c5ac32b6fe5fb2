/*
 * Draws the small statics: text laid out by alignment flags, a link that reacts to the mouse over
 * that text, dividers of repeating one-pixel lines and a picture read from the resources. Each
 * setter stores its value and calls update(), so a change shows at the next paint rather than at
 * once. The text rectangle is recomputed from the current size and font wherever it is needed, so
 * the link's hit test follows the same layout the paint uses.
 */
#include "ui/Controls.h"

#include "framework/ProgramException.h"
#include "ui/ResourceStream.h"

#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

TransparentStatic::TransparentStatic(QWidget* parent, int id, int horizontalAlignment) : QWidget(parent), m_id(id)
{
    SetHorizontalAlignment(horizontalAlignment);
}

void TransparentStatic::SetText(const QString& text)
{
    m_text = text;
    update();
}

void TransparentStatic::SetTextColor(const QColor& colour)
{
    m_textColour = colour;
    update();
}

void TransparentStatic::SetVerticalAlignment(int alignment)
{
    // Checked here so Flags() can index its three-entry tables without a bound check of its own.
    if (alignment < 0 || alignment > 2)
        ThrowAssertion("TransparentStatic", __LINE__);
    m_vertical = alignment;
    update();
}

void TransparentStatic::SetHorizontalAlignment(int alignment)
{
    if (alignment < 0 || alignment > 2)
        ThrowAssertion("TransparentStatic", __LINE__);
    m_horizontal = alignment;
    update();
}

int TransparentStatic::Flags() const
{
    // Indexes 0, 1 and 2 pick near, centre and far; horizontal 1 with vertical 2, for example,
    // gives text centred at the bottom, always word-wrapped.
    static const int horizontal[] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight};
    static const int vertical[] = {Qt::AlignTop, Qt::AlignVCenter, Qt::AlignBottom};
    return Qt::TextWordWrap | horizontal[m_horizontal] | vertical[m_vertical];
}

QRect TransparentStatic::GetTextRect(const QRect& bounds) const
{
    return fontMetrics().boundingRect(bounds, Flags(), m_text);
}

void TransparentStatic::paintEvent(QPaintEvent*)
{
    if (m_text.isEmpty())
        return;
    QPainter painter(this);
    painter.setPen(DrawColour());
    // Kept for TextRect(); an empty text returns before this line, so the last drawn rectangle
    // stays as it was.
    m_textRect = GetTextRect(rect());
    painter.drawText(m_textRect, Flags(), m_text);
}

HyperlinkStatic::HyperlinkStatic(QWidget* parent, int id, int horizontalAlignment)
    : TransparentStatic(parent, id, horizontalAlignment)
{
    // Without tracking, Qt sends move events only while a button is held, and the cursor would not
    // change on hover.
    setMouseTracking(true);
}

void HyperlinkStatic::mousePressEvent(QMouseEvent* event)
{
    // Qt keeps the mouse with the pressed widget until the button goes up.
    if (event->button() == Qt::LeftButton)
        m_pressed = true;
}

void HyperlinkStatic::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_pressed)
        return;
    m_pressed = false;
    // The hit test uses the text's own rectangle, not the whole control: a release in the empty
    // part of the control drops the press without a click.
    if (!GetTextRect(rect()).contains(event->position().toPoint()))
        return;
    m_isVisited = true;
    update();
    emit Clicked(Id());
}

void HyperlinkStatic::mouseMoveEvent(QMouseEvent* event)
{
    setCursor(GetTextRect(rect()).contains(event->position().toPoint()) ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

DividerStatic::DividerStatic(QWidget* parent) : QWidget(parent) {}

void DividerStatic::SetDividerStyle(int style)
{
    static const std::vector<std::vector<QColor>> styles = {
        {{233, 233, 234}, {224, 224, 225}, {215, 215, 215}, {207, 207, 208}, {191, 191, 191}, {255, 255, 255}},
        {{191, 191, 191}, {255, 255, 255}},
        {{192, 194, 196}, {217, 218, 219}, {236, 237, 238}, {250, 250, 250}},
        {{179, 179, 179}},
        {{166, 168, 171}, {187, 189, 191}, {208, 209, 211}, {229, 229, 231}},
        {{255, 255, 255},
         {254, 254, 254},
         {253, 253, 253},
         {252, 252, 252},
         {251, 251, 251},
         {250, 250, 250},
         {249, 249, 249},
         {248, 248, 248},
         {247, 247, 247}},
        {{159, 159, 159}, {191, 191, 191}},
    };
    if (style < 0 || style >= static_cast<int>(styles.size()))
        ThrowAssertion("DividerStatic", __LINE__);
    m_colours = styles[static_cast<size_t>(style)];
    update();
}

void DividerStatic::paintEvent(QPaintEvent*)
{
    // Decided at the first paint from the shape at that moment and kept through later resizes; a
    // control wider than high, or square, gets horizontal lines.
    if (m_orientation == 0)
        m_orientation = width() < height() ? 2 : 1;
    QPainter painter(this);
    const int lines = m_orientation == 1 ? height() : width();
    for (int i = 0; i < lines; ++i) {
        // Colours repeat line after line: a 300 x 2 divider with style 1 paints a grey row of 191
        // then a white row; with no style set, every line is red.
        const QColor colour =
            m_colours.empty() ? QColor(255, 0, 0) : m_colours[static_cast<size_t>(i) % m_colours.size()];
        if (m_orientation == 1)
            painter.fillRect(0, i, width(), 1, colour);
        else
            painter.fillRect(i, 0, 1, height(), colour);
    }
}

ImageStatic::ImageStatic(QWidget* parent) : QWidget(parent) {}

ImageStatic::~ImageStatic() = default;

void ImageStatic::LoadWarningImage()
{
    m_picture = QPixmap();
    m_stream.reset();
    // The twice as large copy where the screen scales by two or more.
    const qreal ratio = devicePixelRatioF();
    const QString path = QString(kWarningImage);
    const QString twice = QString(path).replace(".png", "@2x.png");
    // The twice-as-large copy is used only when it exists, so a missing @2x copy falls back to the
    // plain picture even on a scaled screen.
    const bool useTwice = ratio > 1.0 && QFile::exists(twice);
    try {
        m_stream = std::make_unique<ResourceStream>(useTwice ? twice : path);
    } catch (const ProgramException&) {
        // The control takes no room while the error passes on to the caller.
        resize(0, 0);
        throw;
    }
    if (!m_picture.loadFromData(m_stream->ReadToEnd(), "PNG")) {
        resize(0, 0);
        return;
    }
    if (useTwice)
        m_picture.setDevicePixelRatio(2.0);
    resize(m_picture.deviceIndependentSize().toSize());
    update();
}

void ImageStatic::paintEvent(QPaintEvent*)
{
    if (m_picture.isNull())
        return;
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_picture);
}

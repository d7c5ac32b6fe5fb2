// The small controls the panels and dialogs draw their texts, links,
// dividers and pictures with. Qt composes a child widget over its parent's
// pixels by itself, so the statics need no snapshot of what lies beneath.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QWidget>

#include <memory>
#include <vector>

class ResourceStream;

// Word-wrapped text in a colour of its own, placed in the control by a
// horizontal and a vertical alignment (0 near, 1 centre, 2 far).
class TransparentStatic : public QWidget {
    Q_OBJECT
public:
    TransparentStatic(QWidget* parent, int id, int horizontalAlignment = 0);

    void SetText(const QString& text);
    [[nodiscard]] QString Text() const { return m_text; }
    void SetTextColor(const QColor& colour);
    [[nodiscard]] QColor TextColor() const { return m_textColour; }
    // Values outside 0 to 2 raise the assertion.
    void SetVerticalAlignment(int alignment);
    void SetHorizontalAlignment(int alignment);
    [[nodiscard]] int Id() const { return m_id; }

    // The rectangle the text needs with the control's font, wrapped to the
    // bounds' width and placed inside them by the alignments.
    [[nodiscard]] QRect GetTextRect(const QRect& bounds) const;
    // Where the text was drawn last, in control coordinates.
    [[nodiscard]] QRect TextRect() const { return m_textRect; }

protected:
    void paintEvent(QPaintEvent* event) override;
    [[nodiscard]] virtual QColor DrawColour() const { return m_textColour; }
    [[nodiscard]] int Flags() const;

private:
    int m_id;
    QString m_text;
    QColor m_textColour{0, 0, 0};
    int m_vertical = 0;
    int m_horizontal = 0;
    QRect m_textRect;
};

// A link: the hand cursor over its text; a click whose button goes up
// inside the text turns it the visited colour and emits Clicked.
class HyperlinkStatic : public TransparentStatic {
    Q_OBJECT
public:
    HyperlinkStatic(QWidget* parent, int id, int horizontalAlignment = 0);

    void SetLinkColour(const QColor& colour) { m_link = colour; }
    void SetVisitedColour(const QColor& colour) { m_visited = colour; }
    [[nodiscard]] bool Visited() const { return m_isVisited; }

signals:
    void Clicked(int id);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    [[nodiscard]] QColor DrawColour() const override { return m_isVisited ? m_visited : m_link; }

private:
    QColor m_link{0, 0, 255};
    QColor m_visited{180, 0, 255};
    bool m_isVisited = false;
    bool m_pressed = false;
};

// Lines of one pixel in a list of colours, across the control's longer side.
class DividerStatic : public QWidget {
    Q_OBJECT
public:
    explicit DividerStatic(QWidget* parent);
    // Styles 0 to 6; any other raises the assertion.
    void SetDividerStyle(int style);
    [[nodiscard]] const std::vector<QColor>& Colours() const { return m_colours; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<QColor> m_colours;
    int m_orientation = 0; // 0 undecided, 1 horizontal lines, 2 vertical lines
};

// A picture from the program's resources, drawn with its transparency over
// the parent; the control takes the picture's size.
class ImageStatic : public QWidget {
    Q_OBJECT
public:
    explicit ImageStatic(QWidget* parent);
    ~ImageStatic() override;

    // The warning picture; keeps the top-left corner, takes its size. A
    // picture that cannot be read leaves the control without size.
    void LoadWarningImage();
    [[nodiscard]] const QPixmap& Picture() const { return m_picture; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<ResourceStream> m_stream;
    QPixmap m_picture;
};

// The resources the program draws with: PNGs at their own size, with a
// twice as large copy ("@2x") for screens that scale by 2.
inline constexpr const char* kHelpImage = ":/images/help.png";       // 24 x 24
inline constexpr const char* kWarningImage = ":/images/warning.png"; // 28 x 25
inline constexpr const char* kProgramIcon = ":/images/icon.png";     // 32 x 32

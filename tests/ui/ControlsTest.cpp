// The panels' small controls, painted offscreen, and the resource stream
// the pictures are read through.
#include "ui/Controls.h"
#include "framework/ProgramException.h"
#include "ui/ResourceStream.h"
#include "ui/UiFonts.h"

#include <QImage>
#include <QMouseEvent>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

class ControlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitUiResources(); }
    // Parent of each test's controls. Those controls are locals of the test body, so they are
    // destroyed before this member and detach themselves from it first.
    QWidget parent;
};

// Sends a left press and a left release synchronously, each at its own point in widget
// coordinates, so a press can end outside where it began. The release reports no button still
// held, as a real release does.
void Click(QWidget& widget, QPoint press, QPoint release)
{
    QMouseEvent down(QEvent::MouseButtonPress, press, widget.mapToGlobal(press), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &down);
    QMouseEvent up(QEvent::MouseButtonRelease, release, widget.mapToGlobal(release), Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &up);
}

TEST_F(ControlsTest, LabelsPlaceTheirTextByTheirAlignments)
{
    TransparentStatic right(&parent, 1, 2);
    right.setGeometry(0, 0, 300, 40);
    right.SetText("Ready");
    const QRect placed = right.GetTextRect(right.rect());
    EXPECT_EQ(placed.right(), right.rect().right());
    // The text ends at the control's right edge and starts after its left edge, so it does not
    // fill the 300 pixel width.
    EXPECT_GT(placed.left(), 0);

    // A centred text wider than its control wraps onto more lines.
    TransparentStatic centred(&parent, 2, 1);
    centred.setGeometry(0, 0, 60, 200);
    centred.SetText("several words that cannot fit on one short line");
    const QRect wrapped = centred.GetTextRect(centred.rect());
    EXPECT_LE(wrapped.width(), 60);
    // More than two font-line heights means at least three lines of wrapped text within 60 pixels.
    EXPECT_GT(wrapped.height(), 2 * centred.fontMetrics().height());

    EXPECT_THROW(right.SetVerticalAlignment(3), ProgramException);
    EXPECT_THROW(TransparentStatic(&parent, 3, -1), ProgramException);
}

TEST_F(ControlsTest, LinkFollowsOnlyAClickReleasedInsideItsText)
{
    HyperlinkStatic link(&parent, 1003);
    link.setGeometry(0, 0, 300, 30);
    link.SetText("Support");
    QSignalSpy clicked(&link, &HyperlinkStatic::Clicked);
    const QRect text = link.GetTextRect(link.rect());

    // Pressed on the text but released 50 pixels to its right, so no Clicked and no visited state.
    Click(link, text.center(), QPoint(text.right() + 50, text.center().y()));
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_FALSE(link.Visited());

    Click(link, text.center(), text.center());
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).toInt(), 1003);
    EXPECT_TRUE(link.Visited());
    // The visited colour is what it paints with now.
    link.SetVisitedColour(QColor(180, 0, 255));
    const QImage image = link.grab().toImage();
    bool visitedInk = false;
    // Stops at the first pixel that exactly matches the visited colour.
    for (int y = 0; y < image.height() && !visitedInk; ++y)
        for (int x = 0; x < image.width() && !visitedInk; ++x)
            visitedInk = image.pixelColor(x, y) == QColor(180, 0, 255);
    EXPECT_TRUE(visitedInk);
}

TEST_F(ControlsTest, DividerDrawsOneLineAlongItsLongerSide)
{
    DividerStatic divider(&parent);
    divider.setGeometry(0, 0, 1, 75);
    divider.SetDividerStyle(3);
    // Taller than wide, so the line runs down the single column. grab renders it offscreen at the
    // widget's own 1 by 75 size.
    const QImage image = divider.grab().toImage();
    ASSERT_EQ(image.size(), QSize(1, 75));
    for (int y = 0; y < 75; ++y)
        ASSERT_EQ(image.pixelColor(0, y), QColor(179, 179, 179)) << y;

    // Horizontal lines cycle through the style's colours.
    DividerStatic wide(&parent);
    wide.setGeometry(0, 0, 40, 4);
    wide.SetDividerStyle(6);
    const QImage lines = wide.grab().toImage();
    // Down the middle column, rows 0, 1 and 2 alternate between greys 159, 191 and 159.
    EXPECT_EQ(lines.pixelColor(20, 0), QColor(159, 159, 159));
    EXPECT_EQ(lines.pixelColor(20, 1), QColor(191, 191, 191));
    EXPECT_EQ(lines.pixelColor(20, 2), QColor(159, 159, 159));

    EXPECT_THROW(divider.SetDividerStyle(7), ProgramException);
    EXPECT_THROW(divider.SetDividerStyle(-1), ProgramException);
}

TEST_F(ControlsTest, WarningPictureTakesItsSizeEveryTimeItIsLoaded)
{
    ImageStatic image(&parent);
    image.setGeometry(36, 32, 15, 13);
    image.LoadWarningImage();
    // Loading replaces the 15 by 13 size set above with the picture's 28 by 25, and keeps the
    // position at 36,32.
    EXPECT_EQ(image.size(), QSize(28, 25));
    EXPECT_EQ(image.pos(), QPoint(36, 32));
    // A second load gives the same size again, not one grown from the size the first load set.
    image.LoadWarningImage();
    EXPECT_EQ(image.size(), QSize(28, 25));
    // It is drawn with its transparency: the corner stays clear, the middle not.
    const QImage drawn = image.Picture().toImage();
    EXPECT_EQ(drawn.pixelColor(0, 0).alpha(), 0);
    EXPECT_GT(drawn.pixelColor(drawn.width() / 2, drawn.height() * 3 / 4).alpha(), 200);
}

TEST_F(ControlsTest, ResourceStreamReadsAndSeeksLikeAFile)
{
    ResourceStream stream(kWarningImage);
    const uint64_t size = stream.Size();
    ASSERT_GT(size, 8u);
    char header[8] = {};
    // Preset to 99, so the zero-length read must overwrite it with 0 rather than leave it alone.
    uint64_t read = 99;
    EXPECT_EQ(stream.Read(header, 0, read), ResourceStream::Result::Ok);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(stream.Read(header, 8, read), ResourceStream::Result::Ok);
    EXPECT_EQ(read, 8u);
    EXPECT_EQ(std::string(header + 1, 3), "PNG");

    uint64_t at = 0;
    EXPECT_EQ(stream.Seek(0, ResourceStream::Origin::End, &at), ResourceStream::Result::Ok);
    EXPECT_EQ(at, size);
    EXPECT_EQ(stream.Read(header, 8, read), ResourceStream::Result::False);
    EXPECT_EQ(read, 0u);
    // Outside 0 to the size from the position or the end: refused, unmoved.
    EXPECT_EQ(stream.Seek(1, ResourceStream::Origin::End), ResourceStream::Result::InvalidFunction);
    // From position size, an offset of minus size minus one would land at -1.
    EXPECT_EQ(stream.Seek(-static_cast<int64_t>(size) - 1, ResourceStream::Origin::Current),
              ResourceStream::Result::InvalidFunction);
    EXPECT_EQ(stream.Position(), size);
    EXPECT_EQ(stream.Seek(-4, ResourceStream::Origin::Current, &at), ResourceStream::Result::Ok);
    EXPECT_EQ(at, size - 4);
    // Only 4 bytes remain after seeking back 4, so a request for 8 still returns Ok with 4 read.
    // False is returned only when nothing can be read.
    EXPECT_EQ(stream.Read(header, 8, read), ResourceStream::Result::Ok);
    EXPECT_EQ(read, 4u);
    // From the start anything is taken.
    EXPECT_EQ(stream.Seek(static_cast<int64_t>(size) + 10, ResourceStream::Origin::Begin, &at),
              ResourceStream::Result::Ok);
    EXPECT_EQ(stream.Read(header, 1, read), ResourceStream::Result::False);

    // A path with no resource behind it fails at construction, not on the first read.
    EXPECT_THROW(ResourceStream(":/images/missing.png"), ProgramException);
}

} // namespace

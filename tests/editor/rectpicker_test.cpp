// The rectangle picker: handle drags, mirroring, Shift ratios, keys, a close from outside.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QTimer>

#include <climits>

#include "editor/fRect.h"
#include "foundation/uDisplayArea.h"
#include "tests/common/qt_app.h"
#include "tests/common/wait_for.h"

namespace kym {
namespace {

// Start takes a fresh copy of the rectangle for each case, Press picks the handle from the point,
// and Move applies the pointer to that handle. Handles are numbered in rows from the top left, 1
// to 9, with 5 as the inside and 0 for a press that hits nothing.
TEST(RectanglePickerTest, HandlesAndPlainDrags)
{
    TRectDrag d;
    d.Start(TRect{100, 100, 300, 200});
    EXPECT_DOUBLE_EQ(d.Ratio, 2.0);
    struct Case {
        TPoint press;
        int handle;
        TPoint to;
        // Handle 5 shifts the whole rectangle by the pointer's travel: from (200,150) to (400,400)
        // is +200,+250, so 100,100,300,200 becomes 300,350,500,450. The edge handles 2, 4, 6 and 8
        // use one coordinate of the pointer and ignore the other.
        TRect want;
    } cases[] = {
        {{101, 101}, 1, {50, 60}, {50, 60, 300, 200}},
        {{200, 101}, 2, {0, 90}, {100, 90, 300, 200}},
        {{299, 101}, 3, {350, 80}, {100, 80, 350, 200}},
        {{101, 150}, 4, {90, 0}, {90, 100, 300, 200}},
        {{200, 150}, 5, {400, 400}, {300, 350, 500, 450}},
        {{299, 150}, 6, {310, 0}, {100, 100, 310, 200}},
        {{101, 199}, 7, {90, 210}, {90, 100, 300, 210}},
        {{200, 199}, 8, {0, 250}, {100, 100, 300, 250}},
        {{299, 199}, 9, {320, 220}, {100, 100, 320, 220}},
        {{10, 10}, 0, {0, 0}, {100, 100, 300, 200}},
    };
    for (const Case& c : cases) {
        // Move changes both Rect and Handle, so without a new Start a case would inherit the
        // result of the one before.
        d.Start(TRect{100, 100, 300, 200});
        EXPECT_EQ(d.Press(c.press.X, c.press.Y), c.handle != 0);
        EXPECT_EQ(d.Handle, c.handle);
        d.Move(c.to.X, c.to.Y, false);
        EXPECT_EQ(d.Rect, c.want) << "handle " << c.handle;
    }
}

TEST(RectanglePickerTest, DraggingPastTheOppositeEdgeMirrorsTheHandle)
{
    TRectDrag d;
    d.Start(TRect{100, 100, 300, 200});
    ASSERT_TRUE(d.Press(101, 150));
    // The left edge goes to 400, past the right edge at 300. The two swap roles, which keeps Left
    // below Right: 300 to 400.
    d.Move(400, 150, false);
    EXPECT_EQ(d.Rect, (TRect{300, 100, 400, 200}));
    EXPECT_EQ(d.Handle, 6) << "a left-handle drag continues as a right-handle drag";
    // The drag now holds the right edge, so going back to 350 leaves the left edge at 300 instead
    // of returning it to 100.
    d.Move(350, 150, false);
    EXPECT_EQ(d.Rect, (TRect{300, 100, 350, 200}));
    // Top past the bottom: 1 becomes 7.
    d.Start(TRect{100, 100, 300, 200});
    ASSERT_TRUE(d.Press(101, 101));
    d.Move(120, 260, false);
    EXPECT_EQ(d.Handle, 7);
    EXPECT_EQ(d.Rect, (TRect{120, 200, 300, 260}));
}

TEST(RectanglePickerTest, ShiftKeepsTheStartingRatio)
{
    TRectDrag d;
    for (TPoint to : {TPoint{20, 150}, TPoint{150, 20}, TPoint{-500, 190}}) {
        d.Start(TRect{100, 100, 300, 200});
        ASSERT_TRUE(d.Press(101, 101));
        d.Move(to.X, to.Y, true);
        const double w = d.Rect.Right - d.Rect.Left, h = d.Rect.Bottom - d.Rect.Top;
        // Edges are whole pixels. Being one pixel off in the height changes w / h by about ratio /
        // h, here 2 / h, so the tolerance widens as the rectangle gets flatter.
        EXPECT_NEAR(w / h, 2.0, 2.0 / h) << to.X << "," << to.Y;
        EXPECT_EQ(d.Rect.Right, 300);
        EXPECT_EQ(d.Rect.Bottom, 200);
    }
    d.Start(TRect{100, 100, 300, 200});
    ASSERT_TRUE(d.Press(200, 199)); // bottom edge: width follows the height around the centre
    d.Move(0, 300, true);
    // The bottom at 300 makes the height 200, the ratio 2 makes the width 400, and half of that on
    // each side of the centre x = 200 gives 0 to 400.
    EXPECT_EQ(d.Rect, (TRect{0, 100, 400, 300}));
}

TEST(RectanglePickerTest, StartRatioAndThirtyTwoBitClamps)
{
    struct Case {
        TRect r;
        // Start divides width by height only when both are positive; otherwise the ratio is 1.0,
        // so Shift never works with zero, a negative number or a division by zero.
        double ratio;
    } cases[] = {
        {{0, 0, 100, 0}, 1.0},     // height 0
        {{0, 0, 100, -5}, 1.0},    // height negative
        {{0, 0, 0, 50}, 1.0},      // width 0: not positive
        {{50, 0, 0, 50}, 1.0},     // width negative
        {{0, 0, 100, 50}, 2.0},
    };
    TRectDrag d;
    for (const Case& c : cases) {
        d.Start(c.r);
        EXPECT_DOUBLE_EQ(d.Ratio, c.ratio);
    }
    // A huge ratio: Shift results stay inside 32 bits.
    d.Start(TRect{0, 0, INT_MAX, 1});
    ASSERT_TRUE(d.Press(INT_MAX / 2, 0));
    // A height near 2^31 times a ratio of 2^31 - 1 asks for a width of about 2^62. A result that
    // wrapped could put the edges in the wrong order, which the next two checks look for.
    d.Move(0, -INT_MAX, true);
    EXPECT_LE(d.Rect.Left, d.Rect.Right);
    EXPECT_LE(d.Rect.Top, d.Rect.Bottom);
    EXPECT_EQ(DimensionText(TRect{10, 20, 110, 70}), "10,20 -> 110,70 (w=100, h=50)");
}

TEST(RectanglePickerTest, KeysOfTheWindow)
{
    TestApplication();
    {
        TfrmRectangle picker;
        picker.Still = QImage(64, 64, QImage::Format_RGB32);
        TRect r{10, 10, 50, 40};
        // Execute blocks until the window closes, so the input must be queued before the call and
        // runs inside its event loop.
        kymtest::WhenLoopRuns([&] {
            QTest::mousePress(&picker, Qt::LeftButton, {}, QPoint(11, 11));
            QTest::mouseMove(&picker, QPoint(5, 5));
            // A move event names no button of its own but lists the left one as held, which marks
            // it as part of a drag.
            QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton, Qt::LeftButton, {});
            QApplication::sendEvent(&picker, &move);
            QTest::mouseRelease(&picker, Qt::LeftButton, {}, QPoint(5, 5));
            // The corner takes the pointer's position rather than its travel: pressed at (11,11)
            // and moved to (5,5) it lands on 5,5, not 4,4.
            EXPECT_EQ(picker.stDimensions->text(), "5,5 -> 50,40 (w=45, h=35)");
            QTest::keyClick(&picker, Qt::Key_Escape);
        }, "the rectangle picker");
        EXPECT_FALSE(picker.Execute(r));
        EXPECT_EQ(r, (TRect{10, 10, 50, 40}));
    }
    {
        TfrmRectangle picker;
        picker.Still = QImage(64, 64, QImage::Format_RGB32);
        TRect r{10, 10, 50, 40};
        kymtest::WhenLoopRuns([&] {
            // Home stretches the rectangle over the whole display, and Return accepts it, so
            // Execute writes it back to r.
            QTest::keyClick(&picker, Qt::Key_Home);
            QTest::keyClick(&picker, Qt::Key_Return);
        }, "the rectangle picker");
        EXPECT_TRUE(picker.Execute(r));
        EXPECT_EQ(r, (TRect{0, 0, DisplaySizeOrScreen().X, DisplaySizeOrScreen().Y}));
    }
}

// The window manager's close button (or Alt+F4) sends a close event: the rectangle dragged so
// far is not taken, as with Escape.
TEST(RectanglePickerTest, ClosingTheWindowCancels)
{
    TestApplication();
    TfrmRectangle picker;
    picker.Still = QImage(64, 64, QImage::Format_RGB32);
    TRect r{10, 10, 50, 40};
    QString dragged;
    kymtest::WhenLoopRuns([&] {
        QTest::mousePress(&picker, Qt::LeftButton, {}, QPoint(11, 11));
        QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(&picker, &move);
        QTest::mouseRelease(&picker, Qt::LeftButton, {}, QPoint(5, 5));
        // Read while the window is still open: an unchanged r proves nothing unless the drag
        // really moved the rectangle first.
        dragged = picker.stDimensions->text();
        picker.close();
    }, "the rectangle picker");
    EXPECT_FALSE(picker.Execute(r));
    EXPECT_EQ(dragged, "5,5 -> 50,40 (w=45, h=35)") << "the drag before the close moved the rectangle";
    EXPECT_EQ(r, (TRect{10, 10, 50, 40}));
}

} // namespace
} // namespace kym

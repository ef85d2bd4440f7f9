// The page editor's arrow steps on a grid whose X and Y differ, the font dialog's changes
// (only what the operator changed is applied), and the rectangle picker hidden while it waits.
#include <QKeyEvent>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include "editor/fRect.h"
#include "tests/common/qt_app.h"
#include "tests/common/wait_for.h"
#include "tests/editor/edittest_helpers.h"

namespace kym {
namespace editsteps_pickers_test {

using namespace edittest;

// Right and Left step by the default font's height rounded to the grid's X, Down and Up by
// the height rounded to its Y (grid 3 by 8, height 20: 21 across, 24 down); the box stays on
// the grid.
TEST(EditGridSteps, EachArrowStepsOnItsOwnAxisOfTheGrid)
{
    const struct {
        Qt::Key Key;
        int32_t Dx, Dy;
    } cases[] = {{Qt::Key_Right, 21, 0}, {Qt::Key_Left, -21, 0}, {Qt::Key_Down, 0, 24}, {Qt::Key_Up, 0, -24}};
    for (const auto& c : cases) {
        SCOPED_TRACE(QKeySequence(c.Key).toString().toStdString());
        auto page = SmallPage();
        ASSERT_EQ(page->DefaultPhrase->Font.Height, 20);
        page->GridX = 3;
        page->GridY = 8;
        TTextLine* box = AddBox(*page, 1, TRect{120, 120, 220, 168}, 0x336699);
        TEditFixture f(std::move(page));
        TfrmEditWindow& w = *f.Window;
        w.SetCurrentItem(box);
        QTest::keyClick(w.Surface(), c.Key);
        EXPECT_EQ(box->Rect.Left, 120 + c.Dx);
        EXPECT_EQ(box->Rect.Top, 120 + c.Dy);
        EXPECT_EQ(box->Rect.Right - box->Rect.Left, 100);
        EXPECT_EQ(box->Rect.Bottom - box->Rect.Top, 48);
    }
}

// The font dialog answered with another face only: the page's default font keeps its height
// to the pixel, though the dialog shows heights in points (21 and 22 pixels are no whole
// number of points); a height changed in the dialog is taken.
TEST(EditFontDialog, AnUnchangedHeightIsKept)
{
    TScratchEnvironment env;
    const struct {
        int32_t Height;
        int32_t Points; // 0: the size left as shown
        int32_t Expected;
    } cases[] = {{21, 0, 21}, {22, 0, 22}, {21, 30, 40}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Height) + " " + std::to_string(c.Points));
        auto page = SmallPage();
        page->DefaultPhrase->Font.Height = c.Height;
        TEditFixture f(std::move(page));
        TfrmEditWindow& w = *f.Window;
        w.PickFont = [&c](TFont& font, TColor&) {
            font.SetName("Liberation Serif");
            if (c.Points != 0)
                font.SetSize(c.Points);
            return true;
        };
        w.ChooseFont();
        EXPECT_EQ(w.Page()->DefaultPhrase->Font.GetName(), "Liberation Serif");
        EXPECT_EQ(w.Page()->DefaultPhrase->Font.Height, c.Expected);
    }
}

// The rectangle picker hidden while it waits (minimised, or hidden by the desktop) can no
// longer be answered: it returns at once as cancelled, the rectangle unchanged, rather than
// leave the editor waiting for an answer that can't come.
TEST(RectanglePickerWaits, HiddenItStopsWaitingAsCancelled)
{
    TestApplication();
    TfrmRectangle picker;
    picker.Still = QImage(64, 64, QImage::Format_RGB32);
    TRect r{10, 10, 50, 40};
    bool rescued = false;
    kymtest::WhenLoopRuns([&] {
        QTest::mousePress(&picker, Qt::LeftButton, {}, QPoint(11, 11));
        QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(&picker, &move);
        QTest::mouseRelease(&picker, Qt::LeftButton, {}, QPoint(5, 5));
        picker.hide();
    }, "the rectangle picker");
    // Still waiting long after the hide: Escape ends the wait, and the test fails.
    QTimer rescue;
    rescue.setSingleShot(true);
    QObject::connect(&rescue, &QTimer::timeout, [&] {
        rescued = true;
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&picker, &escape);
    });
    rescue.start(int(kymtest::kGenerousWait.count()));
    const bool taken = picker.Execute(r);
    EXPECT_FALSE(rescued) << "the hidden picker went on waiting for an answer";
    EXPECT_FALSE(taken);
    EXPECT_EQ(r, (TRect{10, 10, 50, 40}));
    EXPECT_FALSE(picker.isVisible());
}

} // namespace editsteps_pickers_test
} // namespace kym

/*
 * Checks the 8 by 8 fill patterns from their raw table rows up to the dialog that picks one. The
 * first test pins some table entries to literal bytes, and later tests take PatternRows as the
 * reference for bitmaps and painted pixels. The dialog tests build a form, read swatch colours
 * from a rendered image and send it mouse presses. Execute blocks while the dialog is up, so its
 * steps are handed to WhenModal beforehand, and the number passed by reference carries the choice
 * in and out.
 */
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPushButton>

#include "controls_helpers.h"
#include "foundation/uPatterns.h"
#include "foundation/ui/fPatterns.h"
#include "foundation/ui/uPatternBrush.h"

namespace kym {
namespace {

using controls_test::EnsureApp;
using controls_test::WhenModal;

// The highest bit of a row is its leftmost pixel, and masking with 7 repeats the pattern from the
// origin. For x = 9 the column is 1 and the shift 6, so row 0x8F gives 0x8F >> 6 = 2, whose low
// bit is clear.
bool BitSet(const TPatternRows& rows, int x, int y) { return (rows[size_t(y & 7)] >> (7 - (x & 7))) & 1; }

TEST(Patterns, TableRowsAndOutOfRangeNumbers)
{
    EXPECT_EQ(PatternRows(0), (TPatternRows{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(PatternRows(5), (TPatternRows{0x8F, 0x80, 0x80, 0x80, 0xF8, 0x08, 0x08, 0x08}));
    EXPECT_EQ(PatternRows(13), (TPatternRows{0x81, 0x03, 0x06, 0x0C, 0x18, 0x30, 0x60, 0xC0}));
    EXPECT_EQ(PatternRows(17), (TPatternRows{0xCF, 0xCF, 0xC0, 0xC0, 0xFC, 0xFC, 0x0C, 0x0C}));
    EXPECT_EQ(PatternRows(23), (TPatternRows{0xF0, 0xF0, 0x0F, 0x0F, 0xF0, 0xF0, 0x0F, 0x0F}));
    EXPECT_EQ(PatternRows(24), PatternRows(0));
    // The two extremes make sure that the range check holds on both sides, not just next to the
    // table.
    for (int32_t n : {-1, 25, 30, INT32_MIN, INT32_MAX})
        EXPECT_EQ(PatternRows(n), PatternRows(0)) << n;
}

TEST(Patterns, BitmapHoldsTheRowsAsOneBitPixels)
{
    for (int32_t n : {1, 8, 20}) {
        TBitmap bitmap = CreatePatternBitmap(n);
        ASSERT_EQ(bitmap.Width(), 8);
        ASSERT_EQ(bitmap.Height(), 8);
        EXPECT_EQ(bitmap.PixelFormat(), pf1bit);
        // Eight one-bit pixels fill exactly one byte, so the first byte of a scan line is the
        // whole pattern row.
        for (int y = 0; y < 8; ++y)
            EXPECT_EQ(bitmap.ScanLine(y)[0], PatternRows(n)[size_t(y)]) << n << " row " << y;
    }
    EXPECT_EQ(CreatePatternBitmap(-1).ScanLine(3)[0], 0xFF);
}

// Fills a bitmap through SetPatternBrush and checks every pixel against the pattern's bits.
TEST(Patterns, SetPatternBrushPaintsSetBitsWhiteAndClearBitsTheColour)
{
    EnsureApp();
    for (int32_t n : {1, 5, 12, 17, 22}) {
        // Neither side is a multiple of 8, so the pattern must repeat and be cut off: columns 16
        // to 19 show pattern columns 0 to 3 again, and rows 8 to 11 show rows 0 to 3.
        TBitmap bmp(20, 12, pf24bit);
        TCanvas& c = bmp.Canvas();
        SetPatternBrush(c, n, clRed);
        c.FillRect(TRect{0, 0, 20, 12});
        const TPatternRows rows = PatternRows(n);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 20; ++x)
                ASSERT_EQ(c.Pixel(x, y), BitSet(rows, x, y) ? clWhite : clRed) << n << " at " << x << "," << y;
    }

    // Pattern 0 is a solid brush of the colour, also after a pattern was chosen.
    TBitmap bmp(10, 10, pf24bit);
    TCanvas& c = bmp.Canvas();
    SetPatternBrush(c, 3, clBlue);
    SetPatternBrush(c, 0, clGreen);
    c.FillRect(TRect{0, 0, 10, 10});
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            ASSERT_EQ(c.Pixel(x, y), clGreen);
    EXPECT_EQ(c.Brush().Style(), bsSolid);
}

TEST(Patterns, BrushesOutsideTheTableAreTableEntryZero)
{
    for (int32_t n : {-1, 25, 0}) {
        TBitmap bmp(8, 8, pf24bit);
        TCanvas& c = bmp.Canvas();
        // Unlike SetPatternBrush, this keeps entry 0 a real pattern. All its bits are set, so the
        // back colour covers everything and a single black pixel would betray a clear bit.
        CreatePatternBrushByIndex(c.Brush(), n);
        c.SetBkColor(clYellow); // set bits
        c.SetTextColor(clBlack);
        c.FillRect(TRect{0, 0, 8, 8});
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                ASSERT_EQ(c.Pixel(x, y), clYellow) << n;
    }
}

TEST(Patterns, SwatchesFillRowsOfTwelve)
{
    // Swatches are 24 wide and start every 32 pixels from 8. The twelfth starts at 8 + 11 * 32 =
    // 360 and ends at 384; a thirteenth would end at 416, past 411, so it opens the next row.
    std::vector<TPoint> at = PatternSwatchPositions(411, 25);
    ASSERT_EQ(at.size(), 25u);
    EXPECT_EQ(at[0], (TPoint{8, 8}));
    EXPECT_EQ(at[11], (TPoint{360, 8}));
    EXPECT_EQ(at[12], (TPoint{8, 40}));
    EXPECT_EQ(at[23], (TPoint{360, 40}));
    EXPECT_EQ(at[24], (TPoint{8, 72}));
    // A narrow panel still places every swatch, one per row.
    at = PatternSwatchPositions(20, 3);
    EXPECT_EQ(at[2], (TPoint{8, 72}));
}

class PatternsDialog : public ::testing::Test {
protected:
    void SetUp() override { EnsureApp(); }

    static QColor CentreOf(QWidget* w) { return w->grab().toImage().pixelColor(w->width() / 2, w->height() / 2); }
    // Samples the leftmost pixel column, where the selection outline is drawn.
    static QColor OutlineOf(QWidget* w) { return w->grab().toImage().pixelColor(0, w->height() / 2); }

    // Sends only the press, without a release, so a swatch has to react to the press itself. The
    // event is delivered before sendEvent returns, and callers can check colours right away.
    static void Press(QWidget* w)
    {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &press);
    }
};

TEST_F(PatternsDialog, LaysOutTheSwatches)
{
    TfrmPatterns form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Select Pattern"));
    EXPECT_EQ(form.size(), QSize(411, 162));
    EXPECT_EQ(form.pnlButtons->height(), 41);
    ASSERT_EQ(form.Swatches().size(), 25u);
    // The expected places come from the panel's real width, the space the swatches have to fit in.
    const std::vector<TPoint> at = PatternSwatchPositions(form.pnlPatterns->width(), 25);
    for (int n = 0; n < 25; ++n) {
        QWidget* swatch = form.Swatches()[size_t(n)];
        EXPECT_EQ(ComponentTag(swatch), n);
        EXPECT_EQ(swatch->geometry(), QRect(at[size_t(n)].X, at[size_t(n)].Y, 24, 24));
    }
    // Swatch 0 shows solid black, not its all-set (white) table entry; the others their pattern.
    EXPECT_EQ(CentreOf(form.Swatches()[0]), QColor(Qt::black));
    QImage nine = form.Swatches()[9]->grab().toImage(); // rows 3 and 7 set
    EXPECT_EQ(nine.pixelColor(4, 3), QColor(Qt::white));
    EXPECT_EQ(nine.pixelColor(4, 4), QColor(Qt::black));
}

TEST_F(PatternsDialog, OkGivesTheClickedSwatch)
{
    TfrmPatterns form;
    int32_t pattern = 5;
    WhenModal([&](QWidget*) {
        // The number passed to Execute decides which swatch starts out marked in red.
        EXPECT_EQ(OutlineOf(form.Swatches()[5]), QColor(Qt::red));
        EXPECT_EQ(OutlineOf(form.Swatches()[6]), QColor(Qt::white));
        Press(form.Swatches()[17]);
        EXPECT_EQ(OutlineOf(form.Swatches()[5]), QColor(Qt::white));
        EXPECT_EQ(OutlineOf(form.Swatches()[17]), QColor(Qt::red));
        form.btnOk->click();
        return true;
    });
    EXPECT_TRUE(form.Execute(pattern));
    EXPECT_EQ(pattern, 17);
}

TEST_F(PatternsDialog, CancelKeepsTheNumber)
{
    TfrmPatterns form;
    int32_t pattern = 3;
    WhenModal([&](QWidget*) {
        // Another swatch is chosen first, so the unchanged 3 at the end shows that Cancel drops
        // the choice.
        Press(form.Swatches()[9]);
        form.btnCancel->click();
        return true;
    });
    EXPECT_FALSE(form.Execute(pattern));
    EXPECT_EQ(pattern, 3);
}

TEST_F(PatternsDialog, ANumberWithoutASwatchSurvivesOk)
{
    TfrmPatterns form;
    // No swatch stands for 30, so none is marked, and OK hands the number back as it came instead
    // of replacing it with a table entry.
    int32_t pattern = 30;
    WhenModal([&](QWidget*) {
        for (QWidget* swatch : form.Swatches())
            EXPECT_EQ(OutlineOf(swatch), QColor(Qt::white));
        form.btnOk->click();
        return true;
    });
    EXPECT_TRUE(form.Execute(pattern));
    EXPECT_EQ(pattern, 30);
}

} // namespace
} // namespace kym

/*
 * Tests fonts, text metrics, TextOut and DrawText by drawing on a white 300 x 200 bitmap and
 * measuring what changed. InkOf finds the bounding box of the pixels that differ from the
 * background; in transparent mode that is the glyphs, in opaque mode the whole text cell, which
 * allows exact comparisons. Expected positions come from the metrics and text widths of the same
 * canvas, with small tolerances where glyph shapes matter. Tests with several cases call SetUp
 * again to get a blank bitmap and the default font, while the smoothing switch is restored by
 * TearDown.
 */
#include <gtest/gtest.h>

#include <set>

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>

#include "platform/gfx/fonts.h"
#include "platform/gfx/graphics.h"
#include "platform/gfx/textlayout.h"

namespace kym {
namespace {

// The ink of a bitmap: the bounding box of pixels that differ from the background.
struct Ink {
    // Starting beyond both ends lets the first pixel set all four edges. Without ink they keep
    // these values, so check Empty before using them.
    int Left = INT32_MAX, Top = INT32_MAX, Right = -1, Bottom = -1; // right/bottom inclusive
    int Count = 0;
    bool Empty() const { return Count == 0; }
};

// An area without width, the default, stands for the whole bitmap. The area's right and bottom are
// exclusive, those of the result inclusive.
Ink InkOf(TBitmap& bmp, TColor background, const TRect& area = TRect{0, 0, 0, 0})
{
    TRect a = area.Width() > 0 ? area : TRect{0, 0, bmp.Width(), bmp.Height()};
    Ink ink;
    for (int y = a.Top; y < a.Bottom; ++y)
        for (int x = a.Left; x < a.Right; ++x)
            if (bmp.Canvas().Pixel(x, y) != background) {
                ink.Left = std::min(ink.Left, x);
                ink.Right = std::max(ink.Right, x);
                ink.Top = std::min(ink.Top, y);
                ink.Bottom = std::max(ink.Bottom, y);
                ++ink.Count;
            }
    return ink;
}

class GfxText : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Qt allows one application object in a process, and its fonts need one to exist.
        if (!QCoreApplication::instance()) {
            // Static because QApplication keeps referring to argc and argv for as long as it
            // lives.
            static int argc = 1;
            static char name[] = "gfx_tests";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv); // lives until the test program ends
        }
    }

    void SetUp() override
    {
        // Tests also call this between cases, so whatever they change on the font, the alignment
        // or the pixels must be set back here.
        bmp = TBitmap(300, 200, pf24bit);
        TCanvas& c = bmp.Canvas();
        c.Brush().SetColor(clWhite);
        c.FillRect(TRect{0, 0, 300, 200});
        // Cases of one test start again from here; the canvas outlives the pixels.
        c.Font().Assign(TFont());
        c.SetTextAlign(TA_LEFT | TA_TOP);
        c.Font().SetName("Liberation Sans");
        // Negative asks for a character height of 20 pixels; a positive value would make that the
        // height of the whole cell.
        c.Font().SetHeight(-20);
        c.Font().SetColor(clBlack);
        // Comes after the fill, which needs the brush solid.
        c.Brush().SetStyle(bsClear);
    }

    // SetUp does not touch smoothing, so a test that turns it off relies on this, also when it
    // ends early on a failed ASSERT.
    void TearDown() override { SetFontSmoothing(true); }

    TCanvas& canvas() { return bmp.Canvas(); }
    // Measures the font now selected, so it has to be called again after a change of font.
    TTextMetric Metrics()
    {
        TTextMetric tm;
        EXPECT_TRUE(GetTextMetrics(canvas(), tm));
        return tm;
    }

    TBitmap bmp;
};

TEST_F(GfxText, MetricsFollowTheCharacterOrCellHeight)
{
    // Negative: the em is 20 pixels, the cell adds the internal leading above it.
    TTextMetric tm = Metrics();
    EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
    EXPECT_NEAR(tm.tmAscent, 18, 1);
    EXPECT_NEAR(tm.tmDescent, 4, 1);
    // The em is 20 and the cell about 22, and the difference is the internal leading, close to 2.
    EXPECT_EQ(tm.tmInternalLeading, tm.tmHeight - 20);
    EXPECT_GE(tm.tmExternalLeading, 0);
    EXPECT_NEAR(tm.tmAveCharWidth, 9, 1); // Arial's 904/2048 em
    EXPECT_GE(tm.tmMaxCharWidth, tm.tmAveCharWidth);
    EXPECT_EQ(tm.tmOverhang, 0);
    EXPECT_EQ(canvas().TextHeight("x"), tm.tmHeight);
    EXPECT_EQ(canvas().TextExtent("Hello"), (TPoint{canvas().TextWidth("Hello"), tm.tmHeight}));

    // Positive: the whole cell is 20 pixels.
    canvas().Font().SetHeight(20);
    tm = Metrics();
    // Here the 20 includes the leading, so the characters are smaller than with -20 and the cell
    // height must be met exactly.
    EXPECT_EQ(tm.tmHeight, 20);
    EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
    EXPECT_NEAR(tm.tmInternalLeading, 2, 1);
    EXPECT_EQ(canvas().TextHeight("Mj"), 20);

    // Damaged heights give a usable font, not a failure.
    for (int32_t h : {INT32_MIN, INT32_MAX, 0}) {
        // INT32_MIN has no positive counterpart in 32 bits, so a plain change of sign would
        // overflow; zero asks for no particular size.
        canvas().Font().SetHeight(h);
        tm = Metrics();
        EXPECT_GT(tm.tmHeight, 0) << h;
    }
}

TEST_F(GfxText, StringsAreAsWideAsTheirCharactersAddedUp)
{
    for (const char* face : {"Liberation Mono", "Liberation Sans", "Liberation Serif"})
        for (int32_t h : {-11, -13, -16, -23}) {
            canvas().Font().SetName(face);
            canvas().Font().SetHeight(h);
            // "Wa" and "av" are pairs that kerning would pull together, and small sizes bring
            // rounding of widths to light. Either would make the whole differ from the sum of its
            // characters.
            const AnsiString text = "Width of 0123 Wavy";
            int32_t sum = 0;
            for (char ch : text)
                sum += canvas().TextWidth(AnsiString(1, ch));
            EXPECT_EQ(canvas().TextWidth(text), sum) << face << " " << h;
        }
}

TEST_F(GfxText, StoredFacesResolveToInstalledFamilies)
{
    // Names are kept in lower case, and lookups are lowered too, so case plays no part in the
    // match.
    std::set<QString> installed;
    for (const QString& f : QFontDatabase::families())
        installed.insert(f.toLower());
    auto expected = [&](const char* face, const char* standIn) {
        return installed.count(QString::fromLatin1(face).toLower()) ? AnsiString(face) : AnsiString(standIn);
    };
    EXPECT_EQ(SubstituteFontFamily("Arial"), expected("Arial", "Liberation Sans"));
    EXPECT_EQ(SubstituteFontFamily("MS Sans Serif"), expected("MS Sans Serif", "Liberation Sans"));
    EXPECT_EQ(SubstituteFontFamily("courier new"), expected("courier new", "Liberation Mono"));
    EXPECT_EQ(SubstituteFontFamily("Times New Roman"), expected("Times New Roman", "Liberation Serif"));
    EXPECT_EQ(SubstituteFontFamily("Verdana"), expected("Verdana", "DejaVu Sans"));
    EXPECT_EQ(SubstituteFontFamily("Tahoma"), expected("Tahoma", "DejaVu Sans"));
    EXPECT_EQ(SubstituteFontFamily("DejaVu Sans"), "DejaVu Sans");
    // No particular family is demanded for an unknown name, just one that is installed.
    AnsiString unknown = SubstituteFontFamily("No Such Face Anywhere");
    EXPECT_TRUE(installed.count(QString::fromStdString(unknown).toLower())) << unknown;

    // What Qt really draws with is the family chosen.
    for (const char* face : {"Arial", "Courier New", "Times New Roman", "Verdana", "No Such Face Anywhere"}) {
        TFont font;
        font.SetName(face);
        font.SetHeight(-16);
        // QFontInfo reports the font that Qt really matched, whereas QFont would merely repeat the
        // name requested.
        EXPECT_EQ(QFontInfo(MakeQFont(font)).family().toStdString(), SubstituteFontFamily(face)) << face;
    }
}

TEST_F(GfxText, TextOutPlacesTheReferencePointByTheAlignment)
{
    TTextMetric tm = Metrics();
    int32_t w = canvas().TextWidth("HH");
    struct Case {
        uint32_t Align;
        int InkRight;  // expected rightmost ink column, relative to x
        int InkBottom; // expected lowest ink row of "HH", relative to y
    };
    // The baseline lies tmAscent below the top of the cell, so the last ink row of "HH" is one
    // less. With TA_BOTTOM the reference is the cell's lower edge, and a descent of 4 puts that
    // row at -5. The 2 taken off on the right allows for the blank margin beside the H.
    const Case cases[] = {
        {TA_LEFT | TA_TOP, w - 2, tm.tmAscent - 1},
        {TA_LEFT | TA_BASELINE, w - 2, -1},
        {TA_LEFT | TA_BOTTOM, w - 2, -tm.tmDescent - 1},
        {TA_RIGHT | TA_BASELINE, -2, -1},
        {TA_CENTER | TA_BASELINE, w / 2 - 2, -1},
    };
    EXPECT_EQ(GetTextAlign(canvas()), TA_LEFT | TA_TOP);
    for (const Case& k : cases) {
        // Clears the previous case's ink, which InkOf would otherwise include, and returns the
        // alignment to left and top.
        SetUp();
        uint32_t before = GetTextAlign(canvas());
        // Setting the alignment returns the one it replaces.
        EXPECT_EQ(SetTextAlign(canvas(), k.Align), before);
        EXPECT_EQ(GetTextAlign(canvas()), k.Align);
        canvas().TextOut(150, 100, "HH");
        Ink ink = InkOf(bmp, clWhite);
        ASSERT_FALSE(ink.Empty());
        EXPECT_NEAR(ink.Right - 150, k.InkRight, 2) << k.Align;
        EXPECT_NEAR(ink.Bottom - 100, k.InkBottom, 1) << k.Align;
    }
}

TEST_F(GfxText, OpaqueModeFillsTheTextCell)
{
    TTextMetric tm = Metrics();
    int32_t w = canvas().TextWidth("Ab");
    canvas().SetBkMode(OPAQUE);
    canvas().SetBkColor(clBlue);
    canvas().TextOut(20, 30, "Ab");
    // With an opaque background the filled cell counts as ink, so its edges can be compared
    // exactly: w columns from 20 end at 20 + w - 1.
    Ink cell = InkOf(bmp, clWhite);
    EXPECT_EQ(cell.Left, 20);
    EXPECT_EQ(cell.Top, 30);
    EXPECT_EQ(cell.Right, 20 + w - 1);
    EXPECT_EQ(cell.Bottom, 30 + tm.tmHeight - 1);
    EXPECT_EQ(canvas().Pixel(20, 30), clBlue);

    canvas().SetBkMode(TRANSPARENT);
    canvas().TextOut(20, 100, "Ab");
    EXPECT_EQ(canvas().Pixel(20, 100), clWhite);
    // The area starts at row 90 to leave out the blue cell drawn at row 30.
    Ink glyphs = InkOf(bmp, clWhite, TRect{0, 90, 300, 200});
    // Bare glyphs cover less than half of the cell, while a filled background would cover it all.
    EXPECT_LT(glyphs.Count, w * tm.tmHeight / 2);
}

TEST_F(GfxText, RotatedTextTurnsAboutTheReferencePoint)
{
    TTextMetric tm = Metrics();
    int32_t w = canvas().TextWidth("HHHH");
    struct Case {
        // In tenths of a degree, counter-clockwise, so 900 runs up the page.
        int32_t Escapement;
        TRect Area; // where the turned cell lies, reference point at (150, 100)
    };
    // The cell's top left corner stays at (150, 100) and the cell swings round it. At 900 its
    // length w goes upwards and its height extends to the right.
    const Case cases[] = {
        {900, TRect{150, 100 - w, 150 + tm.tmHeight, 100}},   // up the page
        {1800, TRect{150 - w, 100 - tm.tmHeight, 150, 100}},  // upside down to the left
        {-900, TRect{150 - tm.tmHeight, 100, 150, 100 + w}},  // down the page
    };
    for (const Case& k : cases) {
        SetUp();
        canvas().Font().SetEscapement(k.Escapement);
        canvas().TextOut(150, 100, "HHHH");
        Ink ink = InkOf(bmp, clWhite);
        ASSERT_FALSE(ink.Empty());
        EXPECT_GE(ink.Left, k.Area.Left - 2) << k.Escapement;
        EXPECT_LE(ink.Right, k.Area.Right + 1) << k.Escapement;
        EXPECT_GE(ink.Top, k.Area.Top - 2) << k.Escapement;
        EXPECT_LE(ink.Bottom, k.Area.Bottom + 1) << k.Escapement;
        // The text runs along the turned line: its long side follows the escapement.
        bool vertical = k.Escapement % 1800 != 0;
        int along = vertical ? ink.Bottom - ink.Top : ink.Right - ink.Left;
        EXPECT_GT(along, w * 3 / 4) << k.Escapement;
    }
}

TEST_F(GfxText, HardEdgedTextHasOnlyTwoColours)
{
    // Counts the distinct colours in the top 60 rows, background included, so two means white and
    // the text colour with no shades between.
    auto colours = [&] {
        std::set<TColor> seen;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 300; ++x)
                seen.insert(canvas().Pixel(x, y));
        return seen.size();
    };
    canvas().Font().SetHeight(-24);
    canvas().TextOut(4, 4, "Smooth curves & slopes");
    EXPECT_GT(colours(), 2u); // the default draws smooth edges

    SetUp();
    canvas().Font().SetHeight(-24);
    // Hard edges for this font alone, with smoothing still on for the rest.
    canvas().Font().SetQuality(fqNonAntialiased);
    canvas().TextOut(4, 4, "Smooth curves & slopes");
    EXPECT_EQ(colours(), 2u);

    SetUp();
    SetFontSmoothing(false);
    canvas().Font().SetHeight(-24);
    // A tilt of 15 degrees gives slanted edges everywhere, the hardest case to draw without
    // shades.
    canvas().Font().SetEscapement(150);
    canvas().TextOut(4, 40, "Smooth curves & slopes");
    EXPECT_EQ(colours(), 2u);
}

// --- DrawText ---------------------------------------------------------------------------------

TEST_F(GfxText, WordBreakMeasuresAndBreaksAtBlanks)
{
    TTextMetric tm = Metrics();
    int32_t twoWords = canvas().TextWidth("alpha beta");
    // Wide enough for "alpha beta" with two pixels to spare, so "gamma" has to go to a second
    // line. The height of zero is for the measurement to fill in.
    TRect r{10, 20, 10 + twoWords + 2, 20};
    EXPECT_EQ(DrawText(canvas(), "alpha beta gamma", r, DT_WORDBREAK | DT_CALCRECT), 2 * tm.tmHeight);
    EXPECT_EQ(r.Left, 10);
    EXPECT_EQ(r.Top, 20);
    // The width shrinks to the longest line, losing the two spare pixels and the blank at which
    // the line was broken.
    EXPECT_EQ(r.Right, 10 + twoWords);
    EXPECT_EQ(r.Bottom, 20 + 2 * tm.tmHeight);

    // A word wider than the rectangle keeps its own line and widens the measure.
    int32_t longWord = canvas().TextWidth("extraordinarily");
    r = TRect{0, 0, 30, 0};
    // Nothing fits beside the long word, so "a", the word and "b" take a line each.
    EXPECT_EQ(DrawText(canvas(), "a extraordinarily b", r, DT_WORDBREAK | DT_CALCRECT), 3 * tm.tmHeight);
    EXPECT_EQ(r.Right, longWord);

    // Line ends of every kind break lines; without DT_WORDBREAK a line stays whole.
    r = TRect{0, 0, 5, 0};
    // "\r\n" counts as one break, and "\n" and "\r" alone as one each: four lines. The width of 5
    // is ignored, as nothing asks for wrapping.
    EXPECT_EQ(DrawText(canvas(), "one two\r\nthree\nfour\rfive", r, DT_CALCRECT), 4 * tm.tmHeight);
    EXPECT_EQ(r.Right, canvas().TextWidth("one two"));
    r = TRect{0, 0, 5, 0};
    // DT_SINGLELINE overrides the line end and gives the height of one line.
    EXPECT_EQ(DrawText(canvas(), "one\r\ntwo", r, DT_CALCRECT | DT_SINGLELINE), tm.tmHeight);

    // Empty text measures nothing.
    r = TRect{5, 5, 50, 50};
    EXPECT_EQ(DrawText(canvas(), "", r, DT_CALCRECT | DT_WORDBREAK), 0);
    // The rectangle collapses onto its top left corner instead of keeping its old size.
    EXPECT_EQ(r, (TRect{5, 5, 5, 5}));
}

TEST_F(GfxText, WordBreakDrawsTheLinesItMeasured)
{
    TTextMetric tm = Metrics();
    int32_t twoWords = canvas().TextWidth("alpha beta");
    TRect r{10, 20, 10 + twoWords + 2, 190};
    EXPECT_EQ(DrawText(canvas(), "alpha beta gamma", r, DT_WORDBREAK), 2 * tm.tmHeight);
    // One band for each expected line; the check below them starts two rows further down to leave
    // room for a stray edge.
    Ink first = InkOf(bmp, clWhite, TRect{0, 20, 300, 20 + tm.tmHeight});
    Ink second = InkOf(bmp, clWhite, TRect{0, 20 + tm.tmHeight, 300, 20 + 2 * tm.tmHeight});
    EXPECT_FALSE(first.Empty());
    EXPECT_FALSE(second.Empty());
    EXPECT_TRUE(InkOf(bmp, clWhite, TRect{0, 20 + 2 * tm.tmHeight + 2, 300, 200}).Empty());
    EXPECT_NEAR(first.Right, 10 + twoWords, 3);
}

TEST_F(GfxText, HorizontalAlignmentAndClipping)
{
    int32_t w = canvas().TextWidth("Text");
    struct Case {
        uint32_t Format;
        int Left; // expected left of the text's advance
    };
    // In the 200 pixels between 50 and 250, centring leaves half of the free width on the left,
    // rounded down.
    const Case cases[] = {{DT_LEFT, 50}, {DT_CENTER, 50 + (200 - w) / 2}, {DT_RIGHT, 250 - w}};
    for (const Case& k : cases) {
        SetUp();
        // Paints the whole cell, so its edges can be checked without tolerance for the margins of
        // the letters.
        canvas().SetBkMode(OPAQUE);
        canvas().SetBkColor(clRed);
        TRect r{50, 10, 250, 100};
        DrawText(canvas(), "Text", r, k.Format);
        Ink cell = InkOf(bmp, clWhite);
        EXPECT_EQ(cell.Left, k.Left) << k.Format;
        EXPECT_EQ(cell.Right, k.Left + w - 1) << k.Format;
        EXPECT_EQ(cell.Top, 10) << k.Format;
    }

    // Clipped to the rectangle unless DT_NOCLIP.
    SetUp();
    // Smaller than the text both ways, so the right and the bottom must be clipped. The edges are
    // exclusive: the last column is 59 and the last row 49.
    TRect small{40, 40, 60, 50};
    DrawText(canvas(), "Wide text here", small, DT_LEFT);
    Ink ink = InkOf(bmp, clWhite);
    ASSERT_FALSE(ink.Empty());
    EXPECT_GE(ink.Left, 40);
    EXPECT_LE(ink.Right, 59);
    EXPECT_LE(ink.Bottom, 49);
    // Drawn over the clipped text without a fresh bitmap, since the check looks only for ink
    // further right than before.
    DrawText(canvas(), "Wide text here", small, DT_LEFT | DT_NOCLIP);
    EXPECT_GT(InkOf(bmp, clWhite).Right, 100);
}

TEST_F(GfxText, PrefixesUnderlineTheNextCharacter)
{
    TTextMetric tm = Metrics();
    TRect r{0, 0, 300, 0};
    DrawText(canvas(), "&Save", r, DT_CALCRECT | DT_SINGLELINE);
    // The ampersand marks the next character and adds no width; doubled, it stands for one real
    // ampersand, and DT_NOPREFIX makes it an ordinary character.
    EXPECT_EQ(r.Right, canvas().TextWidth("Save"));
    r = TRect{0, 0, 300, 0};
    DrawText(canvas(), "Fish && Chips", r, DT_CALCRECT | DT_SINGLELINE);
    EXPECT_EQ(r.Right, canvas().TextWidth("Fish & Chips"));
    r = TRect{0, 0, 300, 0};
    DrawText(canvas(), "&Save", r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    EXPECT_EQ(r.Right, canvas().TextWidth("&Save"));

    // The underline lies below the baseline under "S" only ("Save" has no descenders).
    int32_t sWidth = canvas().TextWidth("S");
    r = TRect{10, 10, 290, 190};
    DrawText(canvas(), "&Save", r, DT_SINGLELINE);
    // The band from the baseline to the bottom of the cell. No letter of "Save" reaches into it,
    // so ink there must be the underline, as wide as the "S".
    TRect below{0, 10 + tm.tmAscent, 300, 10 + tm.tmHeight};
    Ink line = InkOf(bmp, clWhite, below);
    ASSERT_FALSE(line.Empty());
    EXPECT_NEAR(line.Left, 10, 1);
    EXPECT_NEAR(line.Right, 10 + sWidth - 1, 1);

    SetUp();
    DrawText(canvas(), "&Save", r, DT_SINGLELINE | DT_NOPREFIX);
    // Without prefix handling there is no underline, and the band stays blank.
    EXPECT_TRUE(InkOf(bmp, clWhite, below).Empty());
}

TEST_F(GfxText, TabsExpandToEightAverageCharacters)
{
    TTextMetric tm = Metrics();
    // Stops are eight average characters apart, 72 pixels for an average of 9.
    int32_t stop = 8 * tm.tmAveCharWidth;
    int32_t b = canvas().TextWidth("b");
    TRect r{0, 0, 300, 0};
    DrawText(canvas(), "a\tb", r, DT_CALCRECT | DT_SINGLELINE | DT_EXPANDTABS);
    // "a" is narrower than one stop, so the tab carries "b" to the first stop and the width is
    // that stop plus the "b".
    EXPECT_EQ(r.Right, stop + b);
    r = TRect{0, 0, 300, 0};
    DrawText(canvas(), "\t\tb", r, DT_CALCRECT | DT_SINGLELINE | DT_EXPANDTABS);
    EXPECT_EQ(r.Right, 2 * stop + b);

    // The text after the tab is drawn at the stop.
    r = TRect{0, 0, 300, 100};
    canvas().SetBkMode(OPAQUE);
    canvas().SetBkColor(clRed);
    DrawText(canvas(), "a\tb", r, DT_SINGLELINE | DT_EXPANDTABS);
    // Any colour but white will do, as the pixel may belong to the background or to the letter.
    // The column at stop + b is the first one past the cell.
    EXPECT_NE(canvas().Pixel(stop, 0), clWhite);
    EXPECT_EQ(canvas().Pixel(stop + b, 0), clWhite);
}

TEST_F(GfxText, SingleLineVerticalPlacement)
{
    TTextMetric tm = Metrics();
    canvas().SetBkMode(OPAQUE);
    canvas().SetBkColor(clRed);
    struct Case {
        uint32_t Format;
        int Top;
        // Counted from the top of the rectangle to the bottom of the text, not just the line's
        // height. In a rectangle of 100 rows, a cell of 22 centred starts at 20 + 39 = 59 and
        // returns 61; at the bottom it starts at 98 and returns 100.
        int Returned;
    };
    const Case cases[] = {
        {DT_SINGLELINE | DT_TOP, 20, tm.tmHeight},
        {DT_SINGLELINE | DT_VCENTER, 20 + (100 - tm.tmHeight) / 2, (100 - tm.tmHeight) / 2 + tm.tmHeight},
        {DT_SINGLELINE | DT_BOTTOM, 120 - tm.tmHeight, 100},
    };
    for (const Case& k : cases) {
        SetUp();
        // Set again for each case, after SetUp has put the brush back to clear.
        canvas().SetBkMode(OPAQUE);
        canvas().SetBkColor(clRed);
        TRect r{0, 20, 300, 120};
        EXPECT_EQ(DrawText(canvas(), "Middle", r, k.Format), k.Returned) << k.Format;
        Ink cell = InkOf(bmp, clWhite);
        EXPECT_EQ(cell.Top, k.Top) << k.Format;
        EXPECT_EQ(cell.Bottom, k.Top + tm.tmHeight - 1) << k.Format;
    }
}

} // namespace
} // namespace kym

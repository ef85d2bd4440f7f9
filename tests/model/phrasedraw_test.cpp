// Phrase drawing and measuring: shadows and outlines, backgrounds, the shared baseline,
// character positions, blinking and the background restored under vanishing text, and text
// effects.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

#include "foundation/ui/uPatternBrush.h"
#include "model/uBasicTextPage.h"
#include "model/uEffects.h"
#include "tests/model/drawtest_helpers.h"

namespace kym {
namespace {

using namespace drawtest;

// TColor keeps red in its lowest byte and blue in its third, so 0x0000FF is red and 0x00FFFF, red
// plus green, is yellow.
constexpr TColor kRed = 0x0000FF;
constexpr TColor kBlue = 0xFF0000;
constexpr TColor kGreen = 0x00FF00;
constexpr TColor kYellow = 0x00FFFF;
// Given as a text, outline, blink or background colour it means no colour: the tests expect
// nothing to be painted with it, not a pixel of some odd colour.
constexpr TColor kNone = 0x1FFFFFFF;

// Base of the drawing tests. The smoothing guard is a member, so it is built before SetUp and
// lasts until the test is over. The tests compare exact pixel colours, and blended glyph edges
// would yield colours that are neither text nor canvas.
class PhraseDrawTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureApplication(); }

    TSmoothingOff FHardText;
};

// A text line (not a box) at rect, its text drawn without a background.
std::unique_ptr<TTextLine> TextLine(const TRect& rect)
{
    auto line = std::make_unique<TTextLine>();
    line->Rect = rect;
    line->BkMode = TRANSPARENT;
    return line;
}

// Canvas with vertical stripes, so that a restored area must match pixel for pixel.
void Stripes(TBitmap& bitmap)
{
    // The pattern repeats after four columns: x = 0 blue, 1 green, 2 yellow, 3 green. Neighbouring
    // columns differ, so an area restored one pixel too far left or right no longer matches. Red
    // and black do not occur in it, which lets the tests recognise text and fills in those
    // colours.
    for (int32_t x = 0; x < bitmap.Width(); x += 2) {
        TRect stripe{x, 0, x + 1, bitmap.Height()};
        Fill(bitmap, (x / 2) % 2 ? kYellow : kBlue, &stripe);
        TRect other{x + 1, 0, x + 2, bitmap.Height()};
        Fill(bitmap, kGreen, &other);
    }
}

// --- Background mode

// A line that never set its background mode (a new line of the editor) draws its text without
// a background, whatever mode the canvas was left in; only an opaque line fills behind it.
TEST_F(PhraseDrawTest, OnlyAnOpaqueLineFillsBehindItsText)
{
    // The mode 0 is neither of the Win32 values (TRANSPARENT is 1, OPAQUE is 2) and stands for a
    // line whose mode was not set. It has to behave like TRANSPARENT.
    for (const int32_t mode : {0, int32_t(TRANSPARENT), int32_t(OPAQUE)}) {
        TBitmap drawn(240, 80);
        // On a black canvas with red text, a white pixel can come only from the canvas brush
        // filling behind the text.
        Fill(drawn, clBlack);
        // The canvas is left opaque with a white background, as a solid fill leaves it.
        drawn.Canvas().Brush().SetColor(clWhite);
        drawn.Canvas().Brush().SetStyle(bsSolid);
        // Checks the starting condition. If the canvas were already transparent, the first two
        // modes would pass even when the line did not set the mode for itself.
        ASSERT_EQ(drawn.Canvas().GetBkMode(), OPAQUE);
        auto line = TextLine(TRect{10, 10, 230, 70});
        line->BkMode = mode;
        AddPhrase(*line, "Hello", 24, kRed);
        line->DrawPhrases(drawn.Canvas(), 0, 0, 0);
        int white = 0, red = 0;
        for (int32_t y = 0; y < drawn.Height(); ++y)
            for (int32_t x = 0; x < drawn.Width(); ++x) {
                // The two comparisons below add 0 or 1 per pixel, so the sums are pixel counts
                // over the whole canvas, not just the line's rectangle.
                const TColor c = drawn.Canvas().Pixel(x, y);
                white += c == clWhite;
                red += c == kRed;
            }
        EXPECT_GT(red, 0) << "mode " << mode;
        if (mode == OPAQUE)
            EXPECT_GT(white, 0) << "an opaque line fills behind its text";
        else
            EXPECT_EQ(white, 0) << "mode " << mode << " filled behind its text";
    }
}

// --- Shadows and outlines

TEST_F(PhraseDrawTest, ShadowsGoTheirDirectionSeparatedOrDropped)
{
    // Unit steps by direction number, clockwise from the upper left, with y growing downwards: 0
    // is up and left, 2 up and right, 4 down and right, 7 left. A depth multiplies the step, so
    // direction 4 at depth 3 ends at (3, 3).
    const int32_t steps[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};
    const TRect rect{40, 30, 200, 80};
    for (int32_t dir = 0; dir < 8; ++dir) {
        // Filled in the first round of the inner loop and compared in the next two, so pfShadow
        // has to stay first in the list of flags.
        std::vector<TColor> separatedImage;
        for (int32_t flags : {int32_t(pfShadow), int32_t(pfShadow | pfDroppedShadow), int32_t(pfDroppedShadow)}) {
            TBitmap drawn(240, 110);
            Fill(drawn, clWhite);
            auto line = TextLine(rect);
            // The text is white on white. It shows only where it covers its own shadow, which
            // makes the order of drawing, shadow first and text on top, visible in the image.
            TTextPhrase& phrase = AddPhrase(*line, "Hg", 24, clWhite);
            phrase.Flags = flags;
            phrase.ShadowColor = kRed;
            phrase.ShadowDir = dir;
            phrase.ShadowDepth = 3;
            line->DrawPhrases(drawn.Canvas(), 0, 0, 0);

            // The same by hand: red copies at the expected distances, then the text.
            TBitmap expected(240, 110);
            Fill(expected, clWhite);
            auto copy = TextLine(rect);
            TTextPhrase& plain = AddPhrase(*copy, "Hg", 24, kRed);
            // A separated shadow is one copy at the full depth, so k takes just the value 3. A
            // dropped shadow is smeared from the text to that depth, with k = 1, 2 and 3. For
            // direction 4 that means copies at (1, 1), (2, 2) and (3, 3).
            for (int32_t k = (flags & pfDroppedShadow) ? 1 : 3; k <= 3; ++k)
                copy->DrawPhrases(expected.Canvas(), k * steps[dir][0], k * steps[dir][1], 0);
            // The reference still names the phrase inside the line, so recolouring it here turns
            // the next draw of the same line into the text on top of the red copies.
            plain.Color = clWhite;
            copy->DrawPhrases(expected.Canvas(), 0, 0, 0);

            // Without red pixels two blank canvases would compare as equal and the next check
            // would prove nothing.
            EXPECT_GT(CountColor(drawn, TRect{0, 0, 240, 110}, kRed), 0);
            EXPECT_EQ(Snapshot(drawn), Snapshot(expected)) << "direction " << dir << " flags " << flags;
            if (flags == pfShadow)
                separatedImage = Snapshot(drawn);
            else
                EXPECT_NE(Snapshot(drawn), separatedImage) << "a dropped shadow fills the distance between";
        }
    }
}

// Builds the expected picture from plain draws: eight copies in the outline colour, one pixel away
// in each direction, and the text over them. The comparison is pixel for pixel, so it covers both
// the outline's thickness and its place below the text.
TEST_F(PhraseDrawTest, OutlineSurroundsTheTextInItsColour)
{
    const TRect rect{20, 20, 200, 70};
    TBitmap drawn(220, 90);
    Fill(drawn, clWhite);
    auto line = TextLine(rect);
    TTextPhrase& phrase = AddPhrase(*line, "Out", 24, clBlack);
    phrase.Flags = pfOutline;
    phrase.OutlineColor = kRed;
    line->DrawPhrases(drawn.Canvas(), 0, 0, 0);

    TBitmap expected(220, 90);
    Fill(expected, clWhite);
    auto copy = TextLine(rect);
    TTextPhrase& plain = AddPhrase(*copy, "Out", 24, kRed);
    // Runs over the 3 by 3 offsets around the text and leaves out (0, 0), because the text itself
    // is drawn there afterwards in its own colour.
    for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx)
            if (dx != 0 || dy != 0)
                copy->DrawPhrases(expected.Canvas(), dx, dy, 0);
    plain.Color = clBlack;
    copy->DrawPhrases(expected.Canvas(), 0, 0, 0);
    EXPECT_EQ(Snapshot(drawn), Snapshot(expected));

    // An outline without colour draws nothing of its own.
    TBitmap none(220, 90);
    Fill(none, clWhite);
    // pfOutline is still set from above, so the missing colour alone has to suppress the outline.
    phrase.OutlineColor = kNone;
    line->DrawPhrases(none.Canvas(), 0, 0, 0);
    EXPECT_EQ(CountColor(none, TRect{0, 0, 220, 90}, kRed), 0);
}

// Guards the limit on the number of shadow copies. The depth is the largest 32-bit value while the
// canvas is 80 pixels wide, so the copies have to be cut off by what the canvas can show.
TEST_F(PhraseDrawTest, AnEnormousDroppedShadowDrawsOnlyWhatCanShow)
{
    TBitmap bitmap(80, 40);
    Fill(bitmap, clWhite);
    auto line = TextLine(TRect{10, 5, 70, 35});
    TTextPhrase& phrase = AddPhrase(*line, "W", 20, clBlack);
    phrase.Flags = pfDroppedShadow;
    phrase.ShadowColor = kRed;
    phrase.ShadowDir = 3; // to the right
    // One copy per pixel of depth, as in the hand-made shadow above, would mean 2,147,483,647
    // draws, and adding such a depth to a positive coordinate overflows int32_t. The test has to
    // finish and still show the shadow.
    phrase.ShadowDepth = INT32_MAX;
    line->DrawPhrases(bitmap.Canvas(), 0, 0, 0);
    // The single letter starts at x = 10, so red in the last 20 columns comes from copies shifted
    // far to the right, not from those next to the text.
    EXPECT_GT(CountColor(bitmap, TRect{60, 0, 80, 40}, kRed), 0) << "the shadow reaches the canvas's edge";
}

// Compares the ink of the same line drawn flat and turned. Proportions are checked instead of
// exact pixels, since a turned font is rasterised differently from a flat one.
TEST_F(PhraseDrawTest, TurnedLineDrawsItsTextAlongTheAngle)
{
    TBitmap flat(200, 200), turned(200, 200);
    Fill(flat, clWhite);
    Fill(turned, clWhite);
    // The line starts in the middle of the canvas because the text runs to the right when flat and
    // upwards when turned, and needs about as much room both ways.
    auto line = TextLine(TRect{100, 100, 190, 140});
    AddPhrase(*line, "HHHHHH", 20, clBlack);
    line->DrawPhrases(flat.Canvas(), 0, 0, 0);
    line->Angle = 90;
    line->DrawPhrases(turned.Canvas(), 0, 0, 0);
    const TRect across = InkBounds(flat, TRect{0, 0, 200, 200}, clWhite);
    const TRect up = InkBounds(turned, TRect{0, 0, 200, 200}, clWhite);
    EXPECT_GT(across.Width(), 3 * across.Height());
    EXPECT_GT(up.Height(), 3 * up.Width()) << "counter-clockwise: the text runs upwards";
    // The turned text has to start near the line's corner at y = 100. The bound allows the ink
    // height of the flat text and 4 pixels more below it; text running downwards would go far past
    // it.
    EXPECT_LE(up.Bottom, 100 + across.Bottom - across.Top + 4);
}

// --- Backgrounds

TEST_F(PhraseDrawTest, TwoToneBackgroundsFillTheirHalves)
{
    // The two colours and flags go in; top and bottom are the colours expected in the halves, with
    // white where the canvas must stay untouched.
    struct Case {
        int32_t flags;
        TColor color1, color2;
        TColor top, bottom;
    } const cases[] = {
        {0, kRed, kBlue, kRed, kRed},
        {pfTwoTone, kRed, kBlue, kRed, kBlue},
        {pfTwoTone, kRed, kNone, kRed, clWhite},  // colour 2 none: only the top half
        {pfTwoTone, kNone, kBlue, clWhite, kBlue},
        {0, kNone, kBlue, clWhite, clWhite},
    };
    for (const Case& c : cases) {
        TBitmap bitmap(20, 30);
        Fill(bitmap, clWhite);
        const TRect r{0, 0, 20, 21}; // middle row (0 + 21) div 2 = 10
        // The number after each colour is its pattern, and 0 asks for a solid fill.
        FillTwoToneBackground(bitmap.Canvas(), r, c.flags, c.color1, 0, c.color2, 0);
        // Bottom edges are exclusive: the top half is rows 0 to 9, the bottom half rows 10 to 20,
        // and rows 21 to 29 lie outside the filled rectangle. The middle row 10 belongs to the
        // second colour.
        const TRect top{0, 0, 20, 10}, bottom{0, 10, 20, 21}, below{0, 21, 20, 30};
        EXPECT_EQ(CountOther(bitmap, top, c.top), 0) << std::hex << c.flags << " " << c.color1 << " " << c.color2;
        EXPECT_EQ(CountOther(bitmap, bottom, c.bottom), 0) << std::hex << c.flags << " " << c.color1 << " " << c.color2;
        EXPECT_EQ(CountOther(bitmap, below, clWhite), 0);
        // A later fill on the same canvas uses this brush, so a style or pattern left behind would
        // show up in unrelated drawing.
        EXPECT_EQ(bitmap.Canvas().Brush().Style(), bsSolid);
        EXPECT_EQ(bitmap.Canvas().Brush().Pattern(), nullptr) << "the brush is left solid";
    }
}

TEST_F(PhraseDrawTest, PatternedBackgroundPaintsSetBitsWhite)
{
    for (int32_t pattern : {3, 12, 24}) {
        // The same pattern is built apart from the drawing and serves as the reference for the
        // pixels below.
        const TBitmap bits = CreatePatternBitmap(pattern);
        TBitmap bitmap(16, 16);
        Fill(bitmap, kGreen);
        // The rectangle is 16 rows high, so the patterned first colour covers rows 0 to 7 and
        // plain blue rows 8 to 15. The green canvas must vanish completely.
        FillTwoToneBackground(bitmap.Canvas(), TRect{0, 0, 16, 16}, pfTwoTone, kRed, pattern, kBlue, 0);
        int wrong = 0, white = 0;
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 16; ++x) {
                TColor expected = kBlue;
                if (y < 8) {
                    // The leftmost pixel is the highest bit of the row's byte, and the 8 by 8
                    // pattern repeats from the canvas origin: x = 0 reads bit 7, and x = 9 gives 9
                    // % 8 = 1 and reads bit 6.
                    const bool set = (bits.ScanLine(y % 8)[0] >> (7 - x % 8)) & 1;
                    expected = set ? TColor(clWhite) : kRed;
                    white += set;
                }
                wrong += PixelAt(bitmap, x, y) != expected;
            }
        EXPECT_EQ(wrong, 0) << "pattern " << pattern;
        // Makes sure the pattern has something to show; with no set bits a plain red fill would
        // pass as well.
        EXPECT_GT(white, 0) << "pattern " << pattern << " has set bits";
    }
}

// --- The baseline

TEST_F(PhraseDrawTest, PhrasesOfDifferentHeightsShareTheBaseline)
{
    TBitmap bitmap(200, 80);
    Fill(bitmap, clWhite);
    auto line = TextLine(TRect{10, 10, 190, 70});
    AddPhrase(*line, "H", 20, clBlack);
    AddPhrase(*line, "H", 40, clBlack);
    line->DrawPhrases(bitmap.Canvas(), 0, 0, 0);

    TCanvas& canvas = bitmap.Canvas();
    TTextMetric big;
    // Selects the second, larger phrase's font, so that the metrics read next are those that
    // decide where the shared baseline lies.
    line->FirstPhrase->Next->SelectFont(canvas, false, false);
    GetTextMetrics(canvas, big);
    // The x at which the second letter starts: the line's left edge plus the width of one
    // character. It divides the canvas so that the ink of the two letters can be measured
    // separately.
    const int32_t split = 10 + MeasureLineChars(*line, canvas, 1);
    const TRect small = InkBounds(bitmap, TRect{0, 0, split, 80}, clWhite);
    const TRect large = InkBounds(bitmap, TRect{split, 0, 200, 80}, clWhite);
    ASSERT_GT(small.Width(), 0);
    ASSERT_GT(large.Width(), 0);
    // An H has no part below the baseline, so the bottom of its ink is the baseline itself.
    EXPECT_EQ(small.Bottom, large.Bottom) << "both letters stand on one baseline";
    EXPECT_EQ(large.Bottom, 10 + big.tmAscent) << "the baseline lies the larger ascent below the top";
    EXPECT_LT(large.Top, small.Top);
}

// --- Measuring

class MeasureTest : public PhraseDrawTest {
protected:
    // Sets up seven fixed-pitch characters split over two phrases, three and four. Positions and
    // widths are then multiples of Char, and expected values can be written without knowing the
    // font's real size. The base SetUp goes first because the fonts need the application.
    void SetUp() override
    {
        PhraseDrawTest::SetUp();
        Line = TextLine(TRect{0, 0, 300, 30});
        AddPhrase(*Line, "abc", -15, clBlack, "Courier New");
        AddPhrase(*Line, "defg", -15, clBlack, "Courier New");
        // The font stays selected in the scratch canvas; the tests below read its metrics without
        // selecting it again.
        Line->FirstPhrase->SelectFont(Scratch.Canvas(), false, false);
        Char = Scratch.Canvas().TextWidth("a");
        // Keeps the probe points of the tests, such as Char / 2 and 3 * Char + 1, strictly inside
        // a character and off its edges.
        ASSERT_GT(Char, 2);
        ASSERT_EQ(Scratch.Canvas().TextWidth("abcdefg"), 7 * Char) << "a fixed-pitch face";
    }

    TBitmap Scratch{8, 8};
    std::unique_ptr<TTextLine> Line;
    int32_t Char = 0;
};

// Positions count from 1 and name the gap before a character, so a line of 7 characters has
// positions 1 to 8. With a character 9 pixels wide, x = 28 lies inside the fourth one and gives 4
// when rounded left or 5 when rounded right.
TEST_F(MeasureTest, CharacterPositionsRoundLeftOrRight)
{
    TCanvas& canvas = Scratch.Canvas();
    struct Case {
        // Direction 0 rounds to the left edge of the character hit, 1 to the right edge. An x
        // before the line gives 1 and an x beyond it gives 8, whatever the direction.
        int32_t x, direction, position;
    } const cases[] = {
        {0, 0, 1},
        {0, 1, 1},
        {-5, 1, 1},
        {Char / 2, 0, 1},
        {Char / 2, 1, 2},              // inside the first character, rounded right
        {2 * Char, 0, 3},
        {2 * Char, 1, 3},              // on a boundary: no rounding
        {3 * Char + 1, 0, 4},          // inside the second phrase
        {3 * Char + 1, 1, 5},
        {7 * Char - 1, 1, 8},
        {7 * Char, 0, 8},              // at the end: count + 1
        {1000, 1, 8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LineCharIndexAt(*Line, canvas, c.x, c.direction), c.position) << c.x << " " << c.direction;
}

TEST_F(MeasureTest, WidthsOfLeadingCharacters)
{
    TCanvas& canvas = Scratch.Canvas();
    EXPECT_EQ(MeasureLineChars(*Line, canvas, 0), 0);
    EXPECT_EQ(MeasureLineChars(*Line, canvas, 2), 2 * Char);
    // Five characters cross the phrase boundary: three from the first phrase and two from the
    // second. A count beyond the text, as in the next check, stops at the full width.
    EXPECT_EQ(MeasureLineChars(*Line, canvas, 5), 5 * Char);
    EXPECT_EQ(MeasureLineChars(*Line, canvas, 50), 7 * Char);

    TTextPhrase& phrase = *Line->FirstPhrase;
    // The rectangle, ascent and descent may be null when just the width is wanted. Without the
    // last argument the whole phrase is measured, with it only that many leading characters.
    EXPECT_EQ(MeasurePhrase(phrase, canvas, 0, 0, nullptr, nullptr, nullptr), 3 * Char);
    EXPECT_EQ(MeasurePhrase(phrase, canvas, 0, 0, nullptr, nullptr, nullptr, 1), Char);
}

// The rectangle covers what the phrase paints, while the returned width, ascent and descent stay
// those of the bare text. Otherwise a margin or shadow would push the following text along.
TEST_F(MeasureTest, PhraseRectangleMakesRoomForMarginAndDroppedShadow)
{
    TCanvas& canvas = Scratch.Canvas();
    TTextPhrase& phrase = *Line->FirstPhrase;
    TTextMetric metric;
    GetTextMetrics(canvas, metric);
    const int32_t w = 3 * Char, h = metric.tmHeight;
    struct Case {
        // A margin widens each side by 1, a dropped shadow the sides it falls towards by its
        // depth. They do not add up: for direction 1 with a margin the top is 50 - 5 = 45, not 44,
        // while the other sides keep the margin's single pixel.
        int32_t flags, dir, depth;
        TRect expected;
    } const cases[] = {
        {0, 0, 5, {100, 50, 100 + w, 50 + h}},
        {pfMargin, 0, 5, {99, 49, 101 + w, 51 + h}},
        {pfDroppedShadow, 4, 5, {100, 50, 105 + w, 55 + h}},          // (1, 1)
        {pfDroppedShadow, 0, 5, {95, 45, 100 + w, 50 + h}},           // (-1, -1)
        {pfDroppedShadow | pfMargin, 1, 5, {99, 45, 101 + w, 51 + h}}, // (0, -1)
        {pfShadow, 4, 5, {100, 50, 100 + w, 50 + h}},                 // a separated shadow adds nothing
    };
    for (const Case& c : cases) {
        phrase.Flags = c.flags;
        phrase.ShadowDir = c.dir;
        phrase.ShadowDepth = c.depth;
        TRect r;
        int32_t ascent = 0, descent = 0;
        EXPECT_EQ(MeasurePhrase(phrase, canvas, 100, 50, &r, &ascent, &descent), w);
        EXPECT_EQ(r, c.expected) << std::hex << c.flags << " dir " << c.dir;
        EXPECT_EQ(ascent, metric.tmAscent);
        EXPECT_EQ(descent, metric.tmDescent);
    }
}

TEST_F(MeasureTest, LineExtentSumsItsPhrasesAndABoxIsItsRectangle)
{
    TCanvas& canvas = Scratch.Canvas();
    // The hidden phrase has six more characters, yet the expected width remains 7 * Char.
    AddPhrase(*Line, "hidden", -15, clBlack, "Courier New").Flags = pfHidden;
    TRect r;
    int32_t ascent = 0, descent = 0;
    EXPECT_EQ(Line->MeasureExtent(canvas, 10, 20, false, &r, &ascent, &descent), 7 * Char);
    TTextMetric metric;
    GetTextMetrics(canvas, metric);
    EXPECT_EQ(r, (TRect{10, 20, 10 + 7 * Char, 20 + metric.tmHeight}));
    EXPECT_EQ(ascent, metric.tmAscent);
    EXPECT_EQ(descent, metric.tmDescent);
    EXPECT_EQ(Line->MeasureExtent(canvas, 0, 0, false, nullptr, nullptr, nullptr), 7 * Char);

    Line->Flags = lfBox | lfBorder;
    Line->BorderWidth = 3;
    Line->Rect = TRect{10, 10, 60, 40};
    EXPECT_EQ(Line->MeasureExtent(canvas, 0, 0, false, &r, &ascent, &descent), 50);
    // The box from (10, 10) to (60, 40) grows by the border width 3 on each side. The position
    // passed in is ignored for a box, and the returned width 50 leaves the border out.
    EXPECT_EQ(r, (TRect{7, 7, 63, 43}));
    EXPECT_EQ(ascent, 0);
}

// Compares function addresses: after a draw the two hooks must point to the very functions that
// the tests above call directly.
TEST_F(MeasureTest, DrawingInstallsTheMeasuringHooks)
{
    TBitmap bitmap(50, 30);
    Line->DrawPhrases(bitmap.Canvas(), 0, 0, 0);
    EXPECT_EQ(LineMeasureHooks.MeasureLineChars, &MeasureLineChars);
    EXPECT_EQ(LineMeasureHooks.LineCharIndexAt, &LineCharIndexAt);
}

// --- Fonts and smoothing

TEST_F(PhraseDrawTest, SelectingABlinkingOrColourlessFontSwitchesSmoothingOffUntilDeselected)
{
    // The fixture keeps smoothing off, but a switch from on to off can be seen only when it starts
    // on. The last statement of the test puts it back off.
    SetFontSmoothing(true);
    TBitmap bitmap(8, 8);
    TCanvas& canvas = bitmap.Canvas();
    struct Case {
        int32_t flags;
        TColor color;
        // The third value asks for the font of a mask, the fourth permits touching the smoothing
        // at all, and the last is the expected outcome. In the last case even a blinking phrase
        // leaves smoothing on, because changing it is not permitted.
        bool mask, mayChange, switched;
    } const cases[] = {
        {pfBlink, clBlack, false, true, true},
        {0, kNone, false, true, true},
        {0, clBlack, true, true, true},
        {0, clBlack, false, true, false},
        {pfBlink, clBlack, false, false, false},
    };
    for (const Case& c : cases) {
        TTextPhrase phrase;
        phrase.Flags = c.flags;
        phrase.Color = c.color;
        phrase.Font.Set("Times New Roman", 30);
        std::unique_ptr<TSelectData> data = phrase.SelectFont(canvas, c.mask, c.mayChange);
        EXPECT_EQ(canvas.Font().Name(), "Times New Roman");
        EXPECT_EQ(data->Smoothing != 0, c.switched);
        EXPECT_EQ(FontSmoothing(), !c.switched);
        // Hands the saved state back, which turns smoothing on again if the selection switched it
        // off. Skipping this would start the next case with smoothing already off.
        phrase.DeselectFont(canvas, std::move(data));
        EXPECT_TRUE(FontSmoothing());
    }
    SetFontSmoothing(false);
}

// --- Blinking

TEST(PhraseBlink, PhaseChangesAtMostOncePerPeriodAndAcrossTheTickWrap)
{
    // No canvas and no fake clock are needed, because BlinkStep gets the tick count as an
    // argument.
    TTextLine line;
    TTextPhrase& blinking = AddPhrase(line, "b", 12, clBlack);
    blinking.Flags = pfBlink;
    blinking.BlinkRate = 2; // every 500 ms
    TTextPhrase& steady = AddPhrase(line, "s", 12, clBlack);
    steady.BlinkRate = 2;   // no blink flag: never changes

    blinking.BlinkTick = 1000;
    EXPECT_FALSE(line.BlinkStep(1499));
    EXPECT_EQ(blinking.BlinkOn, 0);
    EXPECT_TRUE(line.BlinkStep(1500));
    EXPECT_EQ(blinking.BlinkOn, 1);
    // The change stores the tick it happened at, and the next period counts from there: 1999 -
    // 1500 = 499 is too early, 2000 is due.
    EXPECT_EQ(blinking.BlinkTick, 1500u);
    EXPECT_FALSE(line.BlinkStep(1999));
    EXPECT_TRUE(line.BlinkStep(2000));
    EXPECT_EQ(blinking.BlinkOn, 0);
    EXPECT_EQ(steady.BlinkOn, 0);

    // The elapsed time has to be an unsigned 32-bit difference. From 0xFFFFFF00 to 0xFFFFFFFF are
    // 255 ms, to 0x100 they are 0x200 = 512 ms. Comparing against a sum of tick and period would
    // go wrong at the wrap.
    blinking.BlinkTick = 0xFFFFFF00u;
    EXPECT_FALSE(line.BlinkStep(0xFFFFFFFFu));
    EXPECT_TRUE(line.BlinkStep(0x100u)) << "512 ms have passed across the wrap";

    // A rate of 0 has no period, as 1000 / 0 cannot be computed, so the phase stays even though
    // pfBlink is set and plenty of time has passed.
    blinking.BlinkRate = 0;
    EXPECT_FALSE(line.BlinkStep(0x10000u));
}

TEST_F(PhraseDrawTest, BlinkRedrawDrawsOnlyBlinkingText)
{
    // Has to exist before the phrase's start tick is read below, so that this tick and those read
    // while drawing come from the same controlled clock.
    TFakeTicks ticks;
    auto line = TextLine(TRect{10, 10, 250, 50});
    AddPhrase(*line, "AAAA", 20, kRed);
    TTextPhrase& blinking = AddPhrase(*line, "BBBB", 20, kBlue);
    blinking.Flags = pfBlink;
    blinking.BlinkRate = 2;
    blinking.BlinkColor = kGreen;
    blinking.BlinkTick = GetTickCount();

    TBitmap bitmap(260, 60);
    Fill(bitmap, clWhite);
    // The flag 0x1 asks for a blink redraw, which passes over steady phrases but still leaves them
    // their room: the blinking text starts behind the four letters that are not drawn.
    line->DrawPhrases(bitmap.Canvas(), 0, 0, 0x1);
    const int32_t split = 10 + MeasureLineChars(*line, bitmap.Canvas(), 4);
    EXPECT_EQ(CountOther(bitmap, TRect{0, 0, split, 60}, clWhite), 0) << "the steady phrase is not drawn";
    EXPECT_GT(CountColor(bitmap, TRect{split, 0, 260, 60}, kBlue), 0);

    // Its phase changes with the tick count the drawing reads.
    ticks.Advance(499);
    Fill(bitmap, clWhite);
    line->DrawPhrases(bitmap.Canvas(), 0, 0, 0x1);
    EXPECT_EQ(blinking.BlinkOn, 0);
    // Completes 499 + 1 = 500 ms, exactly one period at two changes per second. The draw itself
    // advances the phase; the test does not call BlinkStep.
    ticks.Advance(1);
    Fill(bitmap, clWhite);
    line->DrawPhrases(bitmap.Canvas(), 0, 0, 0x1);
    EXPECT_EQ(blinking.BlinkOn, 1);
    EXPECT_GT(CountColor(bitmap, TRect{split, 0, 260, 60}, kGreen), 0);
    EXPECT_EQ(CountColor(bitmap, TRect{0, 0, 260, 60}, kBlue), 0);
}

TEST_F(PhraseDrawTest, BlinkColourNoneRestoresThePixelsUnderTheText)
{
    TFakeTicks ticks;
    TBitmap bitmap(200, 60);
    Stripes(bitmap);
    const std::vector<TColor> original = Snapshot(bitmap);

    auto line = TextLine(TRect{10, 10, 190, 50});
    TTextPhrase& phrase = AddPhrase(*line, "Blink", 28, clBlack);
    // Both flags are set before the first draw. The pixels under the text can be taken only before
    // the text covers them, and a later phase without colour needs them back.
    phrase.Flags = pfBlink | pfPrepared;
    phrase.BlinkRate = 2;
    phrase.BlinkColor = kNone;
    phrase.BlinkTick = GetTickCount();
    line->DrawPhrases(bitmap.Canvas(), 0, 0, 0);
    const std::vector<TColor> shown = Snapshot(bitmap);
    ASSERT_NE(shown, original);

    ticks.Advance(500);
    // The canvas is not repainted between the draws here, so the stripes can return only from
    // pixels kept by the earlier draw.
    line->DrawPhrases(bitmap.Canvas(), 0, 0, 0x1);
    EXPECT_EQ(phrase.BlinkOn, 1);
    EXPECT_EQ(Snapshot(bitmap), original) << "the text vanished, the stripes are back";

    ticks.Advance(500);
    line->DrawPhrases(bitmap.Canvas(), 0, 0, 0x1);
    EXPECT_EQ(phrase.BlinkOn, 0);
    EXPECT_EQ(Snapshot(bitmap), shown);
    // Each lock taken on the canvas while drawing and restoring must have been released again.
    EXPECT_EQ(bitmap.Canvas().LockCount(), 0);
}

// The phrase fills its background in red but has no text colour, so its letters become holes in
// the fill. A pixel must then be either red or exactly what it was; a third colour would mean a
// blended edge or a wrongly placed copy.
TEST_F(PhraseDrawTest, ColourlessTextOnAFillIsACutOutOfWhatLayBeneath)
{
    TBitmap bitmap(200, 60);
    Stripes(bitmap);
    const std::vector<TColor> original = Snapshot(bitmap);
    auto line = TextLine(TRect{10, 10, 190, 50});
    TTextPhrase& phrase = AddPhrase(*line, "Cut", 32, kNone);
    phrase.Flags = pfBackground;
    phrase.BkColor = kRed;
    line->DrawPhrases(bitmap.Canvas(), 0, 0, 0);
    const std::vector<TColor> drawn = Snapshot(bitmap);
    int red = 0, restored = 0, wrong = 0;
    for (size_t i = 0; i < drawn.size(); ++i) {
        if (drawn[i] == kRed)
            ++red;
        else if (drawn[i] == original[i])
            ++restored;
        else
            ++wrong;
    }
    EXPECT_GT(red, 0);
    EXPECT_EQ(wrong, 0);
    const int32_t width = MeasureLineChars(*line, bitmap.Canvas(), 3);
    const TRect area{10, 10, 10 + width, 50};
    // Pixels outside the fill also equal the original, so the holes have to be looked for within
    // the width of the three letters.
    EXPECT_GT(CountOther(bitmap, area, kRed), 0) << "the letters show the stripes";
}

// --- Wrapped box text and single phrases

TEST_F(PhraseDrawTest, BoxTextIsWrappedAndCentredInTheBox)
{
    TBitmap bitmap(120, 120);
    Fill(bitmap, clWhite);
    auto line = TextLine(TRect{10, 10, 110, 110});
    line->Flags = lfBox;
    TTextPhrase& phrase = AddPhrase(*line, "Hi", 20, clBlack);
    // Box text is laid out in the phrase's own wrap rectangle, here the same as the line's box.
    phrase.WrapRect = line->Rect;
    line->DrawPhrases(bitmap.Canvas(), 0, 0, 0);
    const TRect ink = InkBounds(bitmap, TRect{0, 0, 120, 120}, clWhite);
    ASSERT_GT(ink.Width(), 0);
    // The box runs from 10 to 110, so its centre is 60. The vertical tolerance is wider because
    // the row's height includes room below the baseline that "Hi" leaves empty.
    EXPECT_NEAR((ink.Left + ink.Right) / 2.0, 60, 3);
    EXPECT_NEAR((ink.Top + ink.Bottom) / 2.0, 60, 6);

    // Right alignment sends it to the right edge, word-wrapping keeps it inside.
    Fill(bitmap, clWhite);
    phrase.Flags = 0x400;
    phrase.Text = "several words that wrap";
    line->DrawPhrases(bitmap.Canvas(), 0, 0, 0);
    const TRect wrapped = InkBounds(bitmap, TRect{0, 0, 120, 120}, clWhite);
    EXPECT_GE(wrapped.Left, 10);
    EXPECT_LE(wrapped.Right, 110);
    // The longest row may end up to 10 pixels before the box's right edge.
    EXPECT_GE(wrapped.Right, 100);
    EXPECT_GT(wrapped.Height(), 40) << "more than one row";
}

TEST_F(PhraseDrawTest, SinglePhraseDrawsItsBackgroundAndReturnsItsWidth)
{
    TBitmap bitmap(200, 60);
    Fill(bitmap, clWhite);
    TTextPhrase phrase;
    phrase.Text = "Sample";
    phrase.Font.Set("Arial", 24);
    phrase.Color = clBlack;
    phrase.Flags = pfBackground;
    phrase.BkColor = kYellow;
    const TRect r{10, 10, 150, 50};
    const int32_t width = phrase.Draw(bitmap.Canvas(), 12, 12, 0, r);
    EXPECT_EQ(width, bitmap.Canvas().TextWidth("Sample"));
    // Near the far corner of the rectangle and well away from the text's start, so it shows that
    // the background fills the rectangle given, not just the text's extent.
    EXPECT_EQ(PixelAt(bitmap, 148, 48), kYellow);
    EXPECT_GT(CountColor(bitmap, r, clBlack), 0);
    EXPECT_EQ(bitmap.Canvas().LockCount(), 0);

    // A blink redraw of a phrase that does not blink draws nothing.
    Fill(bitmap, clWhite);
    // Here even the phrase's background is left out, so the canvas must remain white throughout.
    phrase.Draw(bitmap.Canvas(), 12, 12, 0x1, r);
    EXPECT_EQ(CountOther(bitmap, TRect{0, 0, 200, 60}, clWhite), 0);
}

// --- Text effects

class TProbeTextEffect : public TTextEffect {
public:
    // The probe records what the drawing hands to an effect and paints the text image in one
    // colour, so that its result can be told apart on the canvas. Expected must be set before the
    // line is drawn.
    int Applied = 0;
    int MaskInk = 0;
    bool BackgroundUntouched = false;
    std::vector<TColor> Expected; // the canvas area before the text was drawn
    void ApplyToText(TBitmap& text, TBitmap& mask, TBitmap& background, const TRect& rect, int32_t, int32_t,
                     int32_t, int32_t, const AnsiString&) override
    {
        ++Applied;
        // White in the mask marks the pixels of the text.
        MaskInk = CountColor(mask, rect, clWhite);
        BackgroundUntouched = Snapshot(background) == Expected;
        // Replaces the entire image, not just the letters, so a draw that ignored the mask would
        // turn the whole area green.
        Fill(text, kGreen);
    }
};

TEST_F(PhraseDrawTest, TextEffectGetsImageMaskAndBackgroundAndShowsThroughTheMask)
{
    auto* probe =
        static_cast<TProbeTextEffect*>(RegisterTextEffect(TextEffectClassOf<TProbeTextEffect>(), "PhraseDraw Probe"));
    // Deletes the probe when the test ends, also when it leaves early, so the effect does not
    // outlive the test.
    std::unique_ptr<TTextEffect> unregister(probe);

    const TRect rect{10, 10, 190, 50};
    TBitmap bitmap(200, 60);
    Stripes(bitmap);
    const std::vector<TColor> original = Snapshot(bitmap);
    probe->Expected = Snapshot(bitmap, &rect);

    auto line = TextLine(rect);
    line->Effect.Active = 1;
    // Differs from the registered name in case only; the effect must be found all the same.
    line->Effect.SetName("phrasedraw probe");
    AddPhrase(*line, "Effect", 28, kRed);
    line->DrawPhrases(bitmap.Canvas(), 0, 0, 0);
    EXPECT_EQ(probe->Applied, 1);
    EXPECT_TRUE(probe->BackgroundUntouched);
    EXPECT_GT(probe->MaskInk, 0);
    // Only the text's pixels take the effect's image.
    const std::vector<TColor> drawn = Snapshot(bitmap);
    int changed = 0, wrong = 0;
    for (size_t i = 0; i < drawn.size(); ++i) {
        // Text over a green stripe stays green and does not count as changed. The letters are seen
        // where they cover blue and yellow columns.
        changed += drawn[i] != original[i];
        wrong += drawn[i] != original[i] && drawn[i] != kGreen;
    }
    EXPECT_GT(changed, 0);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(CountColor(bitmap, rect, kRed), 0) << "the text went into the effect's image";

    // Moved by the drawing offsets, the effect's image goes where the text would have gone, and
    // the text ends where it ends without the effect.
    auto changedRows = [&original](const std::vector<TColor>& pixels) {
        // Finds the changed rows as a range with an exclusive end. The canvas is 200 pixels wide,
        // so pixel 2050 lies in row 2050 / 200 = 10. If nothing changed, the range stays at the
        // two extreme values.
        int32_t top = INT32_MAX, bottom = INT32_MIN;
        for (size_t i = 0; i < pixels.size(); ++i)
            if (pixels[i] != original[i]) {
                top = std::min(top, int32_t(i / 200));
                bottom = std::max(bottom, int32_t(i / 200) + 1);
            }
        return std::pair<int32_t, int32_t>(top, bottom);
    };
    const auto unmoved = changedRows(drawn);
    Stripes(bitmap);
    const int32_t withEffect = line->DrawPhrases(bitmap.Canvas(), 0, 7, 0);
    const auto moved = changedRows(Snapshot(bitmap));
    EXPECT_EQ(moved.first, unmoved.first + 7);
    EXPECT_EQ(moved.second, unmoved.second + 7);
    line->Effect.Active = 0;
    EXPECT_EQ(line->DrawPhrases(bitmap.Canvas(), 0, 7, 0), withEffect);
    // Switched on again so that the next draw skips the effect because it is a blink redraw, not
    // because the effect is inactive.
    line->Effect.Active = 1;

    // A blink redraw or an inactive effect draws without it.
    line->DrawPhrases(bitmap.Canvas(), 0, 0, 0x1);
    line->Effect.Active = 0;
    Stripes(bitmap);
    line->DrawPhrases(bitmap.Canvas(), 0, 0, 0);
    // The two uses are the first draw and the one moved by 7 rows. The blink redraw and the draws
    // with the effect inactive must not add to them.
    EXPECT_EQ(probe->Applied, 2);
    EXPECT_GT(CountColor(bitmap, rect, kRed), 0);
}

} // namespace
} // namespace kym

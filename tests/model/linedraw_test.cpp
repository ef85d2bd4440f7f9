// Line drawing: frame rings and box shadows, the editor's placeholder frames, pictures fitted
// into their boxes, repeat rows, blink redraws, image effects and failures inside a draw.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/ui/uOEMPictures.h"
#include "model/uAnimatedItem.h"
#include "model/uBasicTextPage.h"
#include "model/uEffects.h"
#include "platform/rtl/rects.h"
#include "tests/model/drawtest_helpers.h"
#include "tests/model/pagetest_helpers.h"

// Declared outside the namespaces so that it names the C library's variable; inside the unnamed
// namespace it would be a different one. Both spawning helpers below use it.
extern char** environ;

namespace kym {
namespace {

using namespace drawtest;

// Colours keep red in the lowest byte and blue in the highest of the three, so 0x0000FF is red and
// 0xFFFF00 is cyan.
constexpr TColor kRed = 0x0000FF;
constexpr TColor kBlue = 0xFF0000;
constexpr TColor kGreen = 0x00FF00;
constexpr TColor kGrey = 0x808080;
constexpr TColor kLight = 0xA0A0A0; // 125 % of grey
constexpr TColor kDark = 0x606060;  // 75 % of grey
constexpr TColor kCyan = 0xFFFF00;
constexpr TColor kNone = 0x1FFFFFFF;

// Gives each test one page to draw on. The page is made after the base class has set up and is
// released before that is undone, so it never outlives the environment it was made in.
class LineDrawTest : public pagetest::PageEnvironment {
protected:
    void SetUp() override
    {
        PageEnvironment::SetUp();
        EnsureApplication();
        Page = std::make_unique<TTextPage>();
    }
    void TearDown() override
    {
        Page.reset();
        PageEnvironment::TearDown();
    }

    // Adds a line to the shared page and returns a reference to it, which is good only as long as
    // Page lives. Tests that need no page for ownership make a TTextLine of their own.
    TTextLine& NewLine(int32_t flags, const TRect& rect)
    {
        TTextLine* line = Page->AddLine();
        line->Flags = flags;
        line->Rect = rect;
        return *line;
    }

    std::unique_ptr<TTextPage> Page;
};

TEST(LineColours, ScaleColorPercentScalesEachChannelAndStopsAt255)
{
    // Grey has 128 in each channel: 128 x 1.25 = 160 (0xA0) and 128 x 0.75 = 96 (0x60). The border
    // tests use these two as the light and dark edges.
    EXPECT_EQ(ScaleColorPercent(kGrey, 125), kLight);
    EXPECT_EQ(ScaleColorPercent(kGrey, 75), kDark);
    // One channel for each case: 0xF0 is 240 and would become 300, so it stops at 255; 0x80
    // becomes 0xA0 and 0x40 becomes 0x50.
    EXPECT_EQ(ScaleColorPercent(0x00F08040, 125), TColor(0x00FFA050));
    EXPECT_EQ(ScaleColorPercent(0x00FFFFFF, 75), TColor(0x00BFBFBF)); // 191.25 rounds to 191
}

TEST_F(LineDrawTest, FrameMarginFollowsBorderAndEditorState)
{
    // Without a border the margin is the placeholder's 2 pixels, unless the line is prepared, is a
    // plain picture, or the placeholder is turned off by flag or argument. With a border it is the
    // border's width, at least 2 for style 4. A border of width 0 counts as none, so the
    // placeholder returns in the editor and a prepared line gets 0.
    struct Case {
        int32_t flags, style, width;
        bool noPlaceholder;
        int32_t margin;
    } const cases[] = {
        {0, 0, 0, false, 2},                              // the editor's placeholder
        {lfPrepared, 0, 0, false, 0},                     // shown: no frame
        {lfNoPlaceholder, 0, 0, false, 0},
        {0, 0, 0, true, 0},
        {lfPicture, 0, 0, false, 0},                      // a plain picture line
        {lfPicture | lfSpecial, 0, 0, false, 2},          // a special picture in the editor
        {lfBorder | lfPrepared, 1, 3, false, 3},
        {lfBorder | lfPrepared, 4, 1, false, 2},          // a ridge needs two rings
        {lfBorder, 1, 0, false, 2},
        {lfBorder | lfPrepared, 1, 0, false, 0},
    };
    for (const Case& c : cases) {
        TTextLine line;
        line.Flags = c.flags;
        line.BorderStyle = c.style;
        line.BorderWidth = c.width;
        EXPECT_EQ(line.GetFrameMargin(c.noPlaceholder), c.margin) << std::hex << c.flags << " style " << c.style;
    }
}

TEST_F(LineDrawTest, BorderRingsFollowTheirStyle)
{
    // One ring has two colours: top is used for the upper and left edges, bottom for the lower and
    // right ones.
    struct Ring {
        TColor top, bottom;
    };
    // Light above and dark below looks raised, and the reverse looks sunken. A ridge runs from
    // raised through flat to sunken, so width 6 gives two rings of each and width 3 one of each.
    const Ring raised{kLight, kDark}, sunken{kDark, kLight}, flat{kGrey, kGrey};
    struct Case {
        int32_t style, width;
        std::vector<Ring> rings; // outermost first
    } const cases[] = {
        {2, 3, {raised, raised, raised}},
        {3, 2, {sunken, sunken}},
        {4, 6, {raised, raised, flat, flat, sunken, sunken}},
        {4, 3, {raised, flat, sunken}},
        {4, 1, {raised, sunken}},
        {1, 2, {flat, flat}},
    };
    // The 30 pixels around the rectangle leave room for the widest case, six rings, and for the
    // white pixel checked beyond it.
    const TRect rect{30, 30, 50, 50};
    for (const Case& c : cases) {
        TBitmap bitmap(80, 80);
        Fill(bitmap, clWhite);
        TTextLine line;
        line.Flags = lfBox | lfBorder | lfPrepared;
        line.BorderStyle = c.style;
        line.BorderWidth = c.width;
        line.BorderColor = kGrey;
        line.DrawFrame(bitmap.Canvas(), rect);
        // Taken from the expected rings and not from the width, because a ridge of width 1 is
        // drawn with two rings.
        const auto w = int32_t(c.rings.size());
        for (int32_t i = 0; i < w; ++i) {
            // The outermost ring is the farthest away. With three rings, ring 0 lies at distance
            // 3: its top edge is at y = 30 - 3 = 27 and its bottom edge at 49 + 3 = 52, since
            // Bottom itself is already outside the rectangle.
            const int32_t outer = w - i; // distance of the ring from the rectangle
            // Sampled at 40, the middle of each side, so the corners where the two colours meet
            // don't matter.
            EXPECT_EQ(PixelAt(bitmap, 40, rect.Top - outer), c.rings[i].top) << c.style << "/" << c.width << " ring " << i;
            EXPECT_EQ(PixelAt(bitmap, rect.Left - outer, 40), c.rings[i].top) << c.style << "/" << c.width;
            EXPECT_EQ(PixelAt(bitmap, 40, rect.Bottom - 1 + outer), c.rings[i].bottom) << c.style << "/" << c.width;
            EXPECT_EQ(PixelAt(bitmap, rect.Right - 1 + outer, 40), c.rings[i].bottom) << c.style << "/" << c.width;
        }
        EXPECT_EQ(PixelAt(bitmap, 40, rect.Top - w - 1), clWhite) << "nothing outside the rings";
        EXPECT_EQ(CountOther(bitmap, rect, clWhite), 0) << "nothing inside the rectangle";
    }
}

TEST_F(LineDrawTest, EditorPlaceholderIsTwoDottedRingsAndAShownLineHasNone)
{
    const TRect rect{30, 30, 50, 50};
    TBitmap bitmap(80, 80);
    Fill(bitmap, clWhite);
    TTextLine line;
    line.Flags = lfBox;
    line.DrawFrame(bitmap.Canvas(), rect);
    // Outer ring white, inner ring 0xFFFF00, every other pixel inverted by the focus frame.
    for (int32_t x = 28; x < 52; ++x) {
        // The dots follow the sum of the coordinates and not the distance from the frame's corner:
        // a pixel is inverted where x + y is even.
        const bool dot = ((x + 28) & 1) == 0;
        EXPECT_EQ(PixelAt(bitmap, x, 28), dot ? TColor(clBlack) : TColor(clWhite)) << x;
    }
    for (int32_t x = 29; x < 51; ++x) {
        const bool dot = ((x + 29) & 1) == 0;
        // Inverting cyan 0xFFFF00 gives 0x0000FF, which is red; on the white outer ring the same
        // step gives black.
        EXPECT_EQ(PixelAt(bitmap, x, 29), dot ? kRed : kCyan) << x;
    }
    EXPECT_EQ(CountOther(bitmap, rect, clWhite), 0);

    TBitmap shown(80, 80);
    Fill(shown, clWhite);
    // The only change is lfPrepared: a line that is ready for display loses the placeholder
    // altogether.
    line.Flags = lfBox | lfPrepared;
    line.DrawFrame(shown.Canvas(), rect);
    EXPECT_EQ(CountOther(shown, TRect{0, 0, 80, 80}, clWhite), 0);
}

// A frame reaching past the bitmap, the editor's dotted placeholder or a wide ridge border:
// the part on the bitmap is what a bitmap big enough for the whole frame shows there (dots
// keep to the device origin, each ring its colour), whatever side it runs off. Rings that
// enclose the whole bitmap are skipped, and a frame far larger than any page costs only its
// visible edges.
TEST_F(LineDrawTest, FramePastTheBitmapShowsItsVisiblePart)
{
    constexpr int32_t kSide = 40;
    constexpr int32_t kShift = 100; // even: the checkerboard is the same on both bitmaps
    // The rectangles are chosen around the margin of 2. {1,1,39,39} puts the inner ring on the
    // bitmap's edge and the outer one just beyond it, {2,2,38,38} shows both, and {-3,-3,43,43}
    // encloses the whole bitmap. {-60,5,-3,30} ends left of it, so nothing shows at all.
    struct Case {
        int32_t flags, width;
        TRect rect;
    } const cases[] = {
        {lfBox, 0, {-10, 5, 30, 30}},   {lfBox, 0, {5, -10, 30, 30}},    {lfBox, 0, {10, 10, 55, 30}},
        {lfBox, 0, {10, 10, 30, 55}},   {lfBox, 0, {-10, -10, 55, 55}},  {lfBox, 0, {-60, 5, -3, 30}},
        {lfBox, 0, {1, 1, 39, 39}},     {lfBox, 0, {-3, -3, 43, 43}},    {lfBox, 0, {2, 2, 38, 38}},
        {lfBox | lfBorder, 30, {5, 5, 35, 35}},   {lfBox | lfBorder, 30, {-4, 6, 35, 36}},
        {lfBox | lfBorder, 30, {-40, -40, 80, 80}}, {lfBox | lfBorder, 29, {-40, 10, 80, 20}},
    };
    for (const Case& c : cases) {
        TBitmap small(kSide, kSide), large(kSide + 2 * kShift, kSide + 2 * kShift);
        Fill(small, clWhite);
        Fill(large, clWhite);
        TTextLine line;
        line.Flags = c.flags;
        // Counts only for the cases with lfBorder; the others have no border and show the
        // placeholder.
        line.BorderStyle = 4;
        line.BorderWidth = c.width;
        line.BorderColor = kGrey;
        line.DrawFrame(small.Canvas(), c.rect);
        // The same rectangle, moved to where the large bitmap has 100 spare pixels on each side,
        // so even the ridge of 30 rings around {-40,-40,80,80} fits without being cut.
        line.DrawFrame(large.Canvas(), OffsetRect(c.rect, kShift, kShift));
        int wrong = 0;
        for (int32_t y = 0; y < kSide; ++y)
            for (int32_t x = 0; x < kSide; ++x)
                wrong += PixelAt(small, x, y) != PixelAt(large, x + kShift, y + kShift);
        EXPECT_EQ(wrong, 0) << c.width << ": " << c.rect.Left << "," << c.rect.Top << "," << c.rect.Right << ","
                            << c.rect.Bottom;
    }
    TBitmap bitmap(kSide, kSide);
    Fill(bitmap, clWhite);
    TTextLine line;
    line.Flags = lfBox;
    // The frame is over 33 million pixels wide, so visiting each of its pixels would take far too
    // long. Only its top edge crosses the bitmap: with the rectangle starting at y = 10, the outer
    // ring is at y = 8.
    line.DrawFrame(bitmap.Canvas(), TRect{-(1 << 24), 10, 1 << 24, 1 << 24});
    for (int32_t x = 0; x < kSide; ++x)
        EXPECT_EQ(PixelAt(bitmap, x, 8), ((x + 8) & 1) == 0 ? TColor(clBlack) : TColor(clWhite)) << x;
}

TEST_F(LineDrawTest, BoxShadowLiesOutsideTheFrameInEachDirection)
{
    // One step for each direction, clockwise from the upper left: 0 is up and left, 2 up and
    // right, 4 down and right, 6 down and left.
    const int32_t steps[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};
    const TRect rect{25, 25, 35, 35};
    // The rectangle with its one-pixel border. The shadow is a copy of this larger box and not of
    // the rectangle alone.
    const TRect framed{24, 24, 36, 36};
    for (int32_t dir = 0; dir < 8; ++dir) {
        TBitmap bitmap(60, 60);
        Fill(bitmap, clWhite);
        TTextLine line;
        line.Flags = lfBox | lfBoxShadow | lfBorder | lfPrepared;
        line.BorderStyle = 1;
        line.BorderWidth = 1;
        line.BorderColor = clBlack;
        line.ShadowDepth = 3;
        line.ShadowDir = dir;
        line.ShadowColor = kRed;
        line.DrawFrame(bitmap.Canvas(), rect);
        // The box moved by the depth of 3 along the step. For direction 4 that is {27,27,39,39},
        // of which only the part outside the frame can be seen.
        const TRect shadow{framed.Left + 3 * steps[dir][0], framed.Top + 3 * steps[dir][1],
                           framed.Right + 3 * steps[dir][0], framed.Bottom + 3 * steps[dir][1]};
        auto inside = [](const TRect& r, int32_t x, int32_t y) {
            return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom;
        };
        int wrong = 0;
        for (int32_t y = 0; y < 60; ++y)
            for (int32_t x = 0; x < 60; ++x) {
                // Pixels within the framed box are left out here; the check after the loop looks
                // at the frame itself.
                if (inside(framed, x, y))
                    continue;
                const TColor expected = inside(shadow, x, y) ? kRed : TColor(clWhite);
                wrong += PixelAt(bitmap, x, y) != expected;
            }
        EXPECT_EQ(wrong, 0) << "direction " << dir;
        // For some directions, such as 7, the shadow also covers this point on the left border.
        // Black there shows that the frame is drawn after the shadow.
        EXPECT_EQ(PixelAt(bitmap, 24, 30), TColor(clBlack)) << "the frame stays on top";
    }
}

TEST_F(LineDrawTest, PicturesFitTheirBoxes)
{
    // Param1 bit 1 stretches the picture to the box; without it the picture keeps its proportions
    // and is never enlarged. A 400 x 200 picture in a box of 100 x 100 becomes 100 x 50, with its
    // top at 10 + (100 - 50) / 2 = 35. A box without size takes the picture's size from its upper
    // left corner in both modes.
    struct Case {
        TRect box;
        int32_t param1, width, height;
        TRect expected;
    } const cases[] = {
        {{10, 10, 110, 110}, 0, 400, 200, {10, 35, 110, 85}},  // scaled by 4, centred vertically
        {{10, 10, 110, 110}, 0, 200, 400, {35, 10, 85, 110}},
        {{10, 10, 110, 110}, 0, 50, 20, {35, 50, 85, 70}},     // smaller: own size, centred
        {{10, 10, 10, 10}, 0, 40, 30, {10, 10, 50, 40}},       // no box: the picture's size
        {{10, 10, 110, 110}, 1, 400, 200, {10, 10, 110, 110}}, // stretching keeps the box
        {{10, 10, 10, 10}, 1, 40, 30, {10, 10, 50, 40}},
        {{10, 10, 110, 110}, 0, 0, 0, {10, 10, 110, 110}},     // an empty picture changes nothing
    };
    for (const Case& c : cases) {
        TTextLine line;
        line.Rect = c.box;
        line.Param1 = c.param1;
        TBitmap picture(c.width, c.height);
        // The result is written into line.Rect itself, so each case needs a fresh line; a second
        // call would start from the fitted rectangle.
        line.FitPictureRect(&picture);
        EXPECT_EQ(line.Rect, c.expected) << c.width << "x" << c.height << " param " << c.param1;
    }
}

// A 400 x 200 picture, red on the left and blue on the right.
void WriteHalvesPicture(const std::string& fileName)
{
    TBitmap picture(400, 200);
    TRect left{0, 0, 200, 200}, right{200, 0, 400, 200};
    Fill(picture, kRed, &left);
    Fill(picture, kBlue, &right);
    picture.SaveToFile(fileName);
}

TEST_F(LineDrawTest, PictureLineShowsItsPictureFittedAndSharesItWithItsTwin)
{
    WriteHalvesPicture(Root + "halves.bmp");
    TBitmap bitmap(120, 120);
    Fill(bitmap, clWhite);
    TTextLine& line = NewLine(lfBox | lfPicture | lfPrepared, TRect{10, 10, 110, 110});
    line.Text = "halves.bmp";
    line.Draw(bitmap.Canvas(), *Page, 0, 0, 0);
    ASSERT_NE(line.Picture, nullptr);
    EXPECT_EQ(line.Rect, (TRect{10, 35, 110, 85}));
    EXPECT_EQ(PixelAt(bitmap, 30, 60), kRed);
    EXPECT_EQ(PixelAt(bitmap, 90, 60), kBlue);
    // Above and below the fitted picture the original box reaches on, but nothing is painted
    // there: the line has no fill.
    EXPECT_EQ(PixelAt(bitmap, 60, 20), TColor(clWhite));
    EXPECT_EQ(PixelAt(bitmap, 60, 100), TColor(clWhite));
    // Draw must give back each canvas lock it takes; the failure test further down checks the same
    // after an exception.
    EXPECT_EQ(bitmap.Canvas().LockCount(), 0);

    // A second line with the same file takes the loaded picture: the file is not read again.
    std::filesystem::remove(Root + "halves.bmp");
    TBitmap second(120, 120);
    Fill(second, clWhite);
    TTextLine& twin = NewLine(lfBox | lfPicture | lfPrepared, TRect{10, 10, 110, 110});
    twin.Text = "halves.bmp";
    twin.Draw(second.Canvas(), *Page, 0, 0, 0);
    ASSERT_NE(twin.Picture, nullptr);
    EXPECT_EQ(PixelAt(second, 30, 60), kRed);
    EXPECT_EQ(PixelAt(second, 90, 60), kBlue);
}

TEST_F(LineDrawTest, FilledPictureLineTakesTheFillColourAsTransparent)
{
    TBitmap picture(20, 20);
    Fill(picture, kGreen);
    TRect dot{5, 5, 15, 15};
    Fill(picture, kRed, &dot);
    picture.SaveToFile(Root + "dot.bmp");
    TBitmap bitmap(40, 40);
    Fill(bitmap, kBlue);
    // The box has the picture's own size of 20 x 20, so pixels aren't scaled and picture point
    // (2,2) lands on (12,12).
    TTextLine& line = NewLine(lfBox | lfPicture | lfPrepared | lfFilled, TRect{10, 10, 30, 30});
    line.Text = "dot.bmp";
    // For a picture line the fill colour is not painted into the box. It names the colour to leave
    // out, which is why the blue underneath comes through.
    line.FillColor = kGreen;
    line.Draw(bitmap.Canvas(), *Page, 0, 0, 0);
    EXPECT_EQ(PixelAt(bitmap, 20, 20), kRed);
    EXPECT_EQ(PixelAt(bitmap, 12, 12), kBlue) << "green shows what lies beneath";
}

TEST_F(LineDrawTest, ResourcePicturesComeFromTheProgramsOwnTable)
{
    RegisterResourcePicture("LINEDRAW_RED", []() -> std::unique_ptr<TGraphic> {
        auto bitmap = std::make_unique<TBitmap>(10, 10);
        Fill(*bitmap, kRed);
        return bitmap;
    });
    TBitmap bitmap(40, 40);
    Fill(bitmap, clWhite);
    TTextLine& line = NewLine(lfBox | lfPicture | lfPrepared, TRect{5, 5, 35, 35});
    line.Param1 = 0x4 | 0x1; // a resource, stretched
    // The picture is found although more text follows the tab, so only the part before it is the
    // name to look up.
    line.Text = "LINEDRAW_RED\t4660";
    line.Draw(bitmap.Canvas(), *Page, 0, 0, 0);
    EXPECT_EQ(PixelAt(bitmap, 6, 6), kRed);
    // The 10 x 10 bitmap is stretched to 30 x 30. Since Right and Bottom are 35 and not included,
    // 34 is the last pixel covered.
    EXPECT_EQ(PixelAt(bitmap, 34, 34), kRed);
    EXPECT_EQ(PixelAt(bitmap, 36, 36), TColor(clWhite));

    TTextLine& unknown = NewLine(lfBox | lfPicture | lfPrepared, TRect{5, 5, 35, 35});
    unknown.Param1 = 0x4;
    unknown.Text = "LINEDRAW_NO_SUCH_NAME";
    // A name missing from the table must not let an exception out of Draw; the line merely ends up
    // without a picture.
    unknown.Draw(bitmap.Canvas(), *Page, 0, 0, 0);
    EXPECT_EQ(unknown.Picture, nullptr);
    // The table is shared by the whole process, so the test's entry isn't left in force for the
    // tests that follow.
    RegisterResourcePicture("LINEDRAW_RED", nullptr);
}

// A two-frame GIF (red, then blue) made by ImageMagick; false when the tool is missing.
bool WriteTwoFrameGif(const std::string& fileName)
{
    pid_t pid = 0;
    std::vector<std::string> args = {"convert", "-delay", "10", "-size", "20x20", "xc:red", "xc:blue",
                                     "-loop", "0", fileName};
    // The spawn call wants writable strings and a null pointer at the end. The pointers refer to
    // the strings in args, so args must not change once they are taken.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid, "convert", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    // A missing program may also show up here, as a child that exits with 127, so the exit status
    // counts as well as the result of the spawn call.
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(LineDrawTest, AnimatedPictureIsHandedToAnItemOnlyOutsideTheEditor)
{
    if (!WriteTwoFrameGif(Root + "anim.gif"))
        FAIL() << "ImageMagick's convert is not available (scripts/install-deps.sh installs it)";
    TBitmap bitmap(40, 40);
    Fill(bitmap, clWhite);
    TTextLine& line = NewLine(lfBox | lfPicture | lfPrepared, TRect{10, 10, 30, 30});
    line.Text = "anim.gif";
    line.Draw(bitmap.Canvas(), *Page, 0, 0, 0);
    ASSERT_NE(line.AnimatedItem, nullptr);
    EXPECT_EQ(Page->AnimatedItems.Count(), 1);
    EXPECT_TRUE(line.AnimatedItem->Enabled);
    EXPECT_EQ(line.AnimatedItem->Rect, (TRect{10, 10, 30, 30}));
    ASSERT_NE(line.AnimatedItem->Backdrop, nullptr);
    EXPECT_EQ(line.AnimatedItem->Backdrop->Width(), 20);
    EXPECT_NE(line.Flags & lfAnimatedPicture, 0);
    EXPECT_NE(PixelAt(bitmap, 20, 20), TColor(clWhite)) << "the item drew a frame";
    // Drawing again must find the item already attached to the line; adding another for each draw
    // would make the page's list grow with every repaint.
    line.Draw(bitmap.Canvas(), *Page, 0, 0, 0);
    EXPECT_EQ(Page->AnimatedItems.Count(), 1) << "the line keeps its item";

    // In the editor no item is made; a freshly loaded picture shows its next frame.
    TTextPage editor;
    // This one setting makes the difference: the flags, rectangle and file are the same as in the
    // first half.
    editor.Editing = 1;
    TTextLine* edited = editor.AddLine();
    edited->Flags = lfBox | lfPicture | lfPrepared;
    edited->Rect = TRect{10, 10, 30, 30};
    edited->Text = "anim.gif";
    Fill(bitmap, clWhite);
    edited->Draw(bitmap.Canvas(), editor, 0, 0, 0);
    EXPECT_EQ(edited->AnimatedItem, nullptr);
    EXPECT_EQ(editor.AnimatedItems.Count(), 0);
    EXPECT_EQ(PixelAt(bitmap, 20, 20), kBlue);
}

// --- A missing picture, with the log on: run in a child of this test program that has
// "/DEBUG" on its command line, since the log reads its level once per process.

AnsiString SelfExecutable()
{
    // readlink writes no closing zero and returns the length, so the result is built from that
    // length. On failure the result is empty, which the caller checks before spawning.
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    return n > 0 ? AnsiString(path, size_t(n)) : AnsiString();
}

int RunChild(const std::vector<std::string>& args, const std::string& root)
{
    std::vector<std::string> env;
    // Copies the environment without an inherited KYM_DATA_ROOT. Two entries of that name would
    // leave it open which one the child reads. rfind with position 0 tests only the start of the
    // string.
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("KYM_DATA_ROOT=", 0) != 0)
            env.emplace_back(*e);
    env.push_back("KYM_DATA_ROOT=" + root);
    // Filled only after env is complete: adding another string could move the earlier ones and
    // leave these pointers dangling.
    std::vector<char*> envp, argv;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // args is const but the spawn call wants writable characters, so the pointers go to this copy,
    // which lives until the child has ended.
    std::vector<std::string> copy = args;
    for (std::string& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string output = root + "child.txt";
    // Sends the child's standard output, descriptor 1, to a file. gtest reports failures there, so
    // the parent can show them in its own message.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    // Unlike posix_spawnp this doesn't search PATH, so argv[0] has to be a usable path to the
    // program.
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    // The result -1 stands for a child that couldn't be started, couldn't be waited for or was
    // ended by a signal; otherwise it is the child's exit code.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::string ReadText(const std::string& fileName)
{
    // A file that can't be opened gives an empty string and no error, so a missing log shows up as
    // a failed search in the caller.
    std::ifstream in(fileName, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs only inside the child (see MissingPictureIsLoggedAndOnlyTheFrameDrawn).
TEST(LineDrawChild, DISABLED_MissingPicture)
{
    // This test has no fixture, so it sets up the application itself. Its DISABLED_ prefix keeps
    // it out of ordinary runs, where the log would not be on.
    EnsureApplication();
    TTextPage page;
    TTextLine* line = page.AddLine();
    line->Flags = lfBox | lfPicture | lfPrepared | lfBorder;
    line->BorderStyle = 1;
    line->BorderWidth = 2;
    line->BorderColor = kRed;
    line->Rect = TRect{10, 10, 30, 30};
    line->Text = "missing.bmp";
    TBitmap bitmap(40, 40);
    Fill(bitmap, clWhite);
    line->Draw(bitmap.Canvas(), page, 0, 0, 0);
    EXPECT_EQ(line->Picture, nullptr);
    // The two border rings lie outside the rectangle: rows 8 and 9 above it, columns 8 and 9 to
    // its left, rows 30 and 31 below it.
    EXPECT_EQ(PixelAt(bitmap, 20, 8), kRed);
    EXPECT_EQ(PixelAt(bitmap, 9, 20), kRed);
    EXPECT_EQ(PixelAt(bitmap, 20, 31), kRed);
    EXPECT_EQ(CountOther(bitmap, TRect{10, 10, 30, 30}, clWhite), 0) << "only the frame";
    EXPECT_EQ(bitmap.Canvas().LockCount(), 0);

    // An unknown resource name is logged as an exception.
    TTextLine* resource = page.AddLine();
    resource->Flags = lfBox | lfPicture | lfPrepared;
    resource->Param1 = 0x4;
    resource->Rect = TRect{10, 10, 30, 30};
    resource->Text = "LINEDRAW_UNKNOWN";
    resource->Draw(bitmap.Canvas(), page, 0, 0, 0);
    EXPECT_EQ(resource->Picture, nullptr);
}

TEST_F(LineDrawTest, MissingPictureIsLoggedAndOnlyTheFrameDrawn)
{
    const AnsiString self = SelfExecutable();
    ASSERT_FALSE(self.empty());
    // The filter alone isn't enough, since gtest skips DISABLED_ tests unless told otherwise.
    // "/DEBUG" is the argument that turns the child's log on.
    const int rc = RunChild({self, "--gtest_filter=LineDrawChild.DISABLED_MissingPicture",
                             "--gtest_also_run_disabled_tests", "/DEBUG"},
                            Root);
    EXPECT_EQ(rc, 0) << ReadText(Root + "child.txt");
    // The child writes its log below the data root handed to it, which is this test's Root. These
    // checks also show that the child test really ran, as gtest by default ends with 0 when a
    // filter matches nothing.
    const std::string log = ReadText(Root + "DEBUG.LOG");
    EXPECT_NE(log.find("Loading graphic page: " + Root + "missing.bmp"), std::string::npos) << log;
    // Comes from the second line of the child, whose resource name is unknown; the missing file is
    // covered by the check above.
    EXPECT_NE(log.find("Exception: "), std::string::npos) << log;
}

// --- Repeat rows

class TRepeatLine : public TTextLine {
public:
    int32_t Rows = 3;
    int Closed = 0;
    bool FailRow = false;
    int32_t GetRepeatCount() override { return Rows; }
    void CloseRecords(TTextPage&) override { ++Closed; }
    bool DrawRepeatRow(TCanvas&, const TRect&, TTextPage&, int32_t, int32_t, int32_t) override
    {
        if (FailRow)
            throw std::runtime_error("row failed");
        return false;
    }
};

TEST_F(LineDrawTest, RowsAfterTheFirstShowAdditionalLineInSilverOnGrey)
{
    // Turns off smoothed text while it is in scope. Glyph edges then have the pure text colour,
    // and the exact colour counts below hold.
    TSmoothingOff hardText;
    TRepeatLine line;
    line.Flags = lfBox;
    line.Rect = TRect{10, 10, 150, 40};
    line.Text = "Row";
    line.TextColor = clBlack;
    line.Font.Set("Arial", 14);
    TBitmap bitmap(160, 110);
    Fill(bitmap, clWhite);
    line.Draw(bitmap.Canvas(), *Page, 0, 0, 0);
    // Once for the whole draw and not once for each of the three rows.
    EXPECT_EQ(line.Closed, 1);

    // The rows are 30 high and follow one another without a gap, at y = 10, 40 and 70. Each area
    // is drawn in by 4 pixels to keep clear of the editor's placeholder rings and of the row
    // edges.
    const TRect first{14, 14, 146, 36}, second{14, 44, 146, 66}, third{14, 74, 146, 96};
    EXPECT_EQ(CountColor(bitmap, first, kGrey), 0) << "the first row is not filled";
    EXPECT_GT(CountColor(bitmap, second, kGrey), 0);
    EXPECT_GT(CountColor(bitmap, second, 0xC0C0C0), 0);
    // Pixels that aren't grey, less the silver ones, leave none: no third colour occurs in the
    // row.
    EXPECT_EQ(CountOther(bitmap, second, kGrey) - CountColor(bitmap, second, 0xC0C0C0), 0)
        << "only silver text on the grey row";
    // The same row drawn by hand with the caption "Additional Line".
    TBitmap expected(160, 110);
    Fill(expected, clWhite);
    const TRect row{10, 40, 150, 70};
    Fill(expected, kGrey, &row);
    TTextLine caption;
    caption.Flags = lfBox;
    caption.Font.Set("Arial", 14);
    caption.TextColor = 0xC0C0C0;
    // Drawn with the flags for centred, wrapped text. The comparison below is pixel by pixel, so
    // the font, the colour and the row rectangle must match what Draw uses.
    caption.DrawCaption(expected.Canvas(), *Page, "Additional Line", row, DT_WORDBREAK | DT_CENTER);
    EXPECT_EQ(Snapshot(bitmap, &second), Snapshot(expected, &second));
    EXPECT_EQ(Snapshot(bitmap, &second).size(), Snapshot(bitmap, &third).size());
    EXPECT_EQ(Snapshot(bitmap, &second), Snapshot(bitmap, &third));
}

TEST_F(LineDrawTest, AnExceptionInsideTheRowsKeepsWhatWasDrawnAndUnlocks)
{
    TSmoothingOff hardText;
    TRepeatLine line;
    line.Rows = 1;
    // The row throws after the fill and before the text. Draw has to catch this itself: nothing
    // here does, so an exception that got out would fail the test.
    line.FailRow = true;
    line.Flags = lfBox | lfFilled | lfPrepared;
    line.FillColor = kBlue;
    line.Rect = TRect{10, 10, 90, 50};
    AddPhrase(line, "Text", 16, kRed);
    TBitmap bitmap(100, 60);
    Fill(bitmap, clWhite);
    line.Draw(bitmap.Canvas(), *Page, 0, 0, 0);
    EXPECT_EQ(bitmap.Canvas().LockCount(), 0);
    EXPECT_EQ(line.Closed, 1) << "the records are closed after the failure";
    EXPECT_EQ(PixelAt(bitmap, 12, 12), kBlue) << "the fill before the failure stays";
    EXPECT_GT(CountColor(bitmap, line.Rect, kRed), 0) << "the text is still drawn";
}

// --- Blink redraws and components

TEST_F(LineDrawTest, BlinkRedrawLeavesBoxFillAndFrameAlone)
{
    TTextLine& line = NewLine(lfBox | lfFilled | lfBorder | lfPrepared, TRect{10, 10, 90, 50});
    line.FillColor = kBlue;
    line.BorderStyle = 1;
    line.BorderWidth = 2;
    line.BorderColor = kRed;
    AddPhrase(line, "Steady", 16, clBlack);
    TBitmap bitmap(100, 60);
    Fill(bitmap, clWhite);
    // Flag 1 asks for a blink redraw. The phrase doesn't blink either, so the whole bitmap must
    // stay white.
    line.Draw(bitmap.Canvas(), *Page, 0x1, 0, 0);
    EXPECT_EQ(CountOther(bitmap, TRect{0, 0, 100, 60}, clWhite), 0);

    // The same line in a full draw, to show that the white bitmap before came from the flag and
    // not from the settings.
    line.Draw(bitmap.Canvas(), *Page, 0, 0, 0);
    EXPECT_EQ(PixelAt(bitmap, 12, 12), kBlue);
    EXPECT_EQ(PixelAt(bitmap, 9, 30), kRed);
}

// A page that claims to show each line by a component without making one, and counts how often it
// is asked.
class TComponentPage : public TTextPage {
public:
    int Asked = 0;
    bool CreateLineComponent(TCanvas&, const TRect&, int32_t, TTextLine&) override
    {
        ++Asked;
        return false; // a component shows the line
    }
};

TEST_F(LineDrawTest, LineShownByAComponentKeepsFillButGetsNoWrapRectangle)
{
    TComponentPage page;
    TTextLine* line = page.AddLine();
    line->Flags = lfBox | lfSpecial | lfPrepared | lfFilled;
    line->Special = skAnalogClock;
    line->FillColor = kBlue;
    line->Rect = TRect{10, 10, 50, 50};
    TTextPhrase* phrase = page.AddPhrase(*line);
    phrase->Text = "x";
    TBitmap bitmap(60, 60);
    Fill(bitmap, clWhite);
    line->Draw(bitmap.Canvas(), page, 0, 0, 0);
    EXPECT_EQ(page.Asked, 1);
    // The wrap rectangle is set when the text is laid out. It is still at its default, so the text
    // step was skipped, while the fill below it did take place.
    EXPECT_EQ(phrase->WrapRect, TRect{});
    EXPECT_EQ(PixelAt(bitmap, 12, 12), kBlue);
}

TEST_F(LineDrawTest, UnpreparedSpecialBoxShowsItsPlaceholderAndCaption)
{
    TSmoothingOff hardText;
    TTextLine& movie = NewLine(lfBox | lfSpecial, TRect{20, 20, 120, 60});
    movie.Special = skMovie;
    movie.Text = "clip.avi";
    // Red is set only to be replaced: for such a caption, Draw changes the line's own font and
    // text colour, as the checks below show.
    movie.TextColor = kRed;
    TBitmap bitmap(140, 80);
    Fill(bitmap, kBlue);
    movie.Draw(bitmap.Canvas(), *Page, 0, 0, 0);
    EXPECT_EQ(movie.Font.GetName(), "Arial");
    EXPECT_EQ(movie.Font.Height, 18);
    EXPECT_EQ(movie.TextColor, TColor(clWhite));
    // y = 18 is two pixels above the rectangle, where the outer ring runs. Both colours of the
    // dotted ring are accepted, so the test doesn't depend on where the dots fall.
    const TColor ring = PixelAt(bitmap, 61, 18); // outer placeholder ring: white or its dot
    EXPECT_TRUE(ring == TColor(clWhite) || ring == TColor(clBlack)) << std::hex << ring;
    EXPECT_GT(CountColor(bitmap, TRect{22, 22, 118, 58}, clWhite), 0) << "the caption in white";
}

TEST_F(LineDrawTest, CaptionTakesTheStylePhrasesOutlineAndTheSelectionFrameIsBlack)
{
    TSmoothingOff hardText;
    TTextLine line;
    line.Flags = lfBox | lfPrepared;
    line.TextColor = clBlack;
    TTextPhrase& style = AddPhrase(line, "", 20, clBlack);
    // A hidden phrase without text: it draws nothing itself, but its outline and shadow settings
    // are applied to the caption, which has no phrase of its own.
    style.Flags = pfSpecial | pfHidden | pfOutline;
    style.Special = skStylePhrase;
    style.Field = 2;
    style.OutlineColor = kRed;
    TBitmap bitmap(120, 60);
    Fill(bitmap, clWhite);
    const TRect rect{10, 10, 110, 50};
    line.DrawCaption(bitmap.Canvas(), *Page, "Caption", rect, DT_WORDBREAK | DT_CENTER);
    EXPECT_GT(CountColor(bitmap, rect, kRed), 0);
    EXPECT_GT(CountColor(bitmap, rect, clBlack), 0);

    // A dropped shadow as deep as a damaged page may ask draws only the copies that can show.
    style.Flags |= pfDroppedShadow;
    style.ShadowColor = kGreen;
    style.ShadowDir = 3;
    // The largest possible depth: drawing one copy for each step would hardly end, and adding it
    // to a coordinate could overflow. Direction 3 is to the right, so the green is looked for at
    // the right end of the bitmap.
    style.ShadowDepth = INT32_MAX;
    line.DrawCaption(bitmap.Canvas(), *Page, "Caption", rect, DT_WORDBREAK | DT_CENTER);
    EXPECT_GT(CountColor(bitmap, TRect{100, 10, 120, 50}, kGreen), 0);

    Fill(bitmap, clWhite);
    line.DrawSelectionFrame(bitmap.Canvas(), rect);
    // The selection frame is one pixel wide and lies just outside the rectangle: row 9 above a top
    // of 10, column 110 at a right edge that isn't itself included.
    EXPECT_EQ(PixelAt(bitmap, 60, 9), TColor(clBlack));
    EXPECT_EQ(PixelAt(bitmap, 110, 30), TColor(clBlack));
    EXPECT_EQ(PixelAt(bitmap, 60, 8), TColor(clWhite));
}

// --- Image effects

class TProbeEffect : public TEffect {
public:
    int Applied = 0;
    TColor Under = 0;
    TRect Area;
    int32_t Params[4] = {};
    AnsiString Settings;
    void ApplyToBitmap(TBitmap& bitmap, const TRect& rect, int32_t p1, int32_t p2, int32_t p3, int32_t p4,
                       const AnsiString& settings) override
    {
        ++Applied;
        // Read here because the picture is only lent for the call: after Draw the pointer is null
        // again, which the test checks.
        Under = UnderlyingPicture ? UnderlyingPicture->Canvas().Pixel(0, 0) : clNone;
        Area = rect;
        Params[0] = p1;
        Params[1] = p2;
        Params[2] = p3;
        Params[3] = p4;
        Settings = settings;
        bitmap.Canvas().Brush().SetColor(kRed);
        bitmap.Canvas().FillRect(rect);
    }
};

TEST_F(LineDrawTest, ImageEffectSeesWhatLayUnderTheLine)
{
    // The cast holds because the effect is registered with the probe's own class, so the object
    // returned is a TProbeEffect.
    auto* probe = static_cast<TProbeEffect*>(RegisterEffect(EffectClassOf<TProbeEffect>(), "LineDraw Probe"));
    // Takes ownership and deletes the probe when the test ends, so nothing may use it after that.
    std::unique_ptr<TEffect> unregister(probe);

    TTextLine& line = NewLine(lfBox | lfFilled | lfPrepared, TRect{10, 10, 30, 30});
    line.FillColor = kBlue;
    // Written in another case than the registered name; the effect is still found.
    line.Effect.SetName("linedraw probe");
    line.Effect.Param1 = 1;
    line.Effect.Param2 = -2;
    line.Effect.Param3 = 3;
    line.Effect.Param4 = 4;
    line.Effect.Settings = "A=1";
    TBitmap bitmap(40, 40);
    Fill(bitmap, kGreen);
    line.Draw(bitmap.Canvas(), *Page, 0, 0, 0);
    EXPECT_EQ(probe->Applied, 1);
    EXPECT_EQ(probe->Under, kGreen) << "the copy was taken before the fill";
    EXPECT_EQ(probe->UnderlyingPicture, nullptr);
    EXPECT_EQ((std::vector<int32_t>(probe->Params, probe->Params + 4)), (std::vector<int32_t>{1, -2, 3, 4}));
    EXPECT_EQ(probe->Settings, "A=1");
    EXPECT_EQ(line.EffectApplied & 1, 1);
    // The line was filled blue, so red here shows that the effect ran after the fill. The green at
    // (5,5) shows that it kept to the line's rectangle.
    EXPECT_EQ(PixelAt(bitmap, 20, 20), kRed);
    EXPECT_EQ(PixelAt(bitmap, 5, 5), kGreen);

    // A blink redraw applies no effect; a name nobody registered draws without one.
    line.Draw(bitmap.Canvas(), *Page, 0x1, 0, 0);
    EXPECT_EQ(probe->Applied, 1);
    TTextLine& other = NewLine(lfBox | lfFilled | lfPrepared, TRect{10, 10, 30, 30});
    other.FillColor = kBlue;
    other.Effect.SetName("LineDraw Nobody");
    other.Draw(bitmap.Canvas(), *Page, 0, 0, 0);
    EXPECT_EQ(other.EffectApplied, 0);
    EXPECT_EQ(PixelAt(bitmap, 20, 20), kBlue);
}

TEST_F(LineDrawTest, PageOffsetsMoveTheDrawing)
{
    Page->OffsetX = 5;
    Page->OffsetY = 7;
    TTextLine& line = NewLine(lfBox | lfFilled | lfPrepared, TRect{10, 10, 20, 20});
    line.FillColor = kBlue;
    TBitmap bitmap(60, 60);
    Fill(bitmap, clWhite);
    // The page's offsets and those passed to the call add up: the left edge is 10 + 5 + 1 = 16 and
    // the top 10 + 7 + 2 = 19. The size stays 10 x 10, so the drawing ends at 26 and 29.
    line.Draw(bitmap.Canvas(), *Page, 0x4, 1, 2);
    EXPECT_EQ(InkBounds(bitmap, TRect{0, 0, 60, 60}, clWhite), (TRect{16, 19, 26, 29}));
}

} // namespace
} // namespace kym

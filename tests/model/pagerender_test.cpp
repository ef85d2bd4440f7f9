// Page rendering: the layer pass, the fit into a target, line layout and alignment, tiling,
// image effects of box lines, pictures in boxes, resizing, the mapping helpers, relocating
// picture files, failures inside drawing, and the whole picture of a representative page.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <QApplication>
#include <QBuffer>
#include <QImage>

#include "foundation/uDisplayArea.h"
#include "model/uBasicTextPage.h"
#include "model/uEffects.h"
#include "model/uExtGraphic.h"
#include "platform/gfx/textlayout.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "tests/common/representative_page.h"
#include "tests/model/pagetest_helpers.h"
#include "tests/common/qt_app.h"

// POSIX leaves it to the program to declare this variable. The log test walks it to hand the
// current environment on to its second run.
extern char** environ;

using namespace kym;

namespace {

QApplication& App()
{
    return TestApplication();
}

// Colours are stored as 0x00BBGGRR, with red in the lowest byte, so 0x0000FF is red and 0xFF0000
// is blue. Qt's QRgb has the two the other way round.
constexpr TColor kRed = 0x0000FF;
constexpr TColor kGreen = 0x00FF00;
constexpr TColor kBlue = 0xFF0000;
constexpr TColor kYellow = 0x00FFFF;
constexpr TColor kWhite = 0xFFFFFF;
constexpr TColor kBlack = 0x000000;

// One call of TPaintLine::Draw. Rect is a copy of the line's rectangle at the time of the call, so
// a rectangle that is swapped in while tiling can still be seen after it has been put back. Line
// is a plain pointer and is valid only as long as the page's line is.
struct TDrawRecord {
    const TTextLine* Line;
    int32_t Dx;
    int32_t Dy;
    TRect Rect;
    int32_t Options;
};

// A line that paints its rectangle in its fill colour and notes every draw, standing in for
// the real line drawing so that the order and places of draws can be seen.
class TPaintLine : public TTextLine {
public:
    // Not owned. It may stay null, as in the log test's second run, and then nothing is recorded.
    std::vector<TDrawRecord>* Log = nullptr;
    // Makes Draw throw after it has recorded the call but before it paints, so a failing line
    // appears in the log while its area stays untouched.
    bool Throws = false;
    // Makes Draw set bit 1 of EffectApplied, as a line does that has already applied its own image
    // effect. The page must then leave the effect out.
    bool AppliesEffectItself = false;

    int32_t Draw(TCanvas& canvas, TTextPage&, int32_t options, int32_t dx, int32_t dy) override
    {
        // Recorded before the throw below, so a failed draw leaves its record too.
        if (Log)
            Log->push_back({this, dx, dy, Rect, options});
        if (Throws)
            throw Exception("boom");
        canvas.Brush().SetColor(FillColor);
        // The offset goes into the painted rectangle and Rect itself stays as it is. A tile at dx
        // 150 of a line at 100..250 is painted at 250..400.
        canvas.FillRect(TRect{Rect.Left + dx, Rect.Top + dy, Rect.Right + dx, Rect.Bottom + dy});
        if (AppliesEffectItself)
            EffectApplied |= 1;
        // The result is the right edge of what was painted. The effect test compares it with what
        // DrawLineWithEffect returns.
        return Rect.Right + dx;
    }
};

// Paints the effect's rectangle green and counts its calls.
class TGreenEffect : public TEffect {
public:
    // The effect is registered as a class and the tests hold no instance of it, so its results are
    // kept in statics. They outlive a test, which is why Calls is set to 0 before each use.
    static inline int Calls = 0;
    static inline TRect LastRect;

    void ApplyToBitmap(TBitmap& bitmap, const TRect& rect, int32_t, int32_t, int32_t, int32_t,
                       const AnsiString&) override
    {
        ++Calls;
        LastRect = rect;
        bitmap.Canvas().Brush().SetColor(kGreen);
        bitmap.Canvas().FillRect(rect);
    }
};

const char* const kGreenEffectName = "Render Test Green";

void RegisterGreenEffect()
{
    // The static local makes the registration happen once per process, however many tests call
    // this. The comma expression supplies the value true whatever RegisterEffect returns.
    static const bool registered = (RegisterEffect(EffectClassOf<TGreenEffect>(), kGreenEffectName), true);
    (void)registered;
}

// Fixture of the tests that draw. It records the draws of the lines made by Add and puts the
// global DisplayMargins back after each test, so that a test may set them freely.
class PageRenderTest : public pagetest::PageEnvironment {
protected:
    void SetUp() override
    {
        PageEnvironment::SetUp();
        App();
        // Taken after the base class has set up, and restored before the base class tears down, so
        // the base class finds the margins as it left them.
        FKeptMargins = DisplayMargins;
    }
    void TearDown() override
    {
        DisplayMargins = FKeptMargins;
        PageEnvironment::TearDown();
    }

    // Creates a painting line and puts it at the end of the page's chain. Chain order is therefore
    // the order of the Add calls, and the layer and tiling tests build on that. The line is made
    // with new and stays with the page, so callers must not delete it.
    TPaintLine* Add(TTextPage& page, int32_t layer, const TRect& rect, TColor color, int32_t flags = lfBox)
    {
        auto* line = new TPaintLine();
        line->Log = &Draws;
        line->Layer = layer;
        line->Rect = rect;
        line->FillColor = color;
        line->Flags = flags;
        // AppendLine needs a line to start from, so the first line of an empty page is set as the
        // head directly.
        if (page.FirstLine)
            AppendLine(page.FirstLine, line);
        else
            page.FirstLine = line;
        return line;
    }

    // Reduces the records to the lines themselves. A line that was drawn twice appears twice.
    std::vector<const TTextLine*> DrawOrder() const
    {
        std::vector<const TTextLine*> order;
        for (const TDrawRecord& r : Draws)
            order.push_back(r.Line);
        return order;
    }

    static TPageBitmap Blank(int32_t w, int32_t h)
    {
        TPageBitmap bitmap;
        bitmap.SetSize(w, h);
        // Opaque black, so a pixel that nothing has painted compares equal to kBlack.
        bitmap.Image().Fill(0xFF000000);
        return bitmap;
    }

    // Grows over the whole test and is not emptied between builds. A test that draws more than
    // once has to clear it or look only at the first records.
    std::vector<TDrawRecord> Draws;

private:
    TRect FKeptMargins;
};

// --- The layer pass

TEST_F(PageRenderTest, LayersAreDrawnFromZeroUpInChainOrderAndNegativeLayersNever)
{
    TTextPage page;
    page.Width = 64;
    page.Height = 48;
    // The layers are added as 3, -1, 0, 3, 2000000000, so neither chain order nor layer order
    // alone gives the expected result.
    TPaintLine* upper = Add(page, 3, {0, 0, 32, 48}, kRed);
    TPaintLine* never = Add(page, -1, {0, 0, 64, 48}, kWhite);
    TPaintLine* base = Add(page, 0, {0, 0, 64, 48}, kBlue);
    TPaintLine* cover = Add(page, 3, {16, 0, 48, 48}, kGreen); // same layer, later: covers `upper`
    // Layer numbers may have wide gaps. A pass that counted up one by one to two billion would
    // hardly come to an end, so the pass has to go from one used layer to the next.
    TPaintLine* far = Add(page, 2000000000, {60, 0, 64, 48}, kYellow);

    TPageBitmap image = Blank(64, 48);
    page.DrawLayers(image, 0);

    // Layer 0 comes first although it was added third. The two lines of layer 3 keep their chain
    // order, and the line on layer -1 is missing.
    EXPECT_EQ(DrawOrder(), (std::vector<const TTextLine*>{base, upper, cover, far}));
    TCanvas& c = image.Canvas();
    // The probes follow the overlaps: 5 lies in the first line alone, 20 where the later line of
    // the same layer covers it, 40 in the later line alone, 50 on the bare base and 62 in the
    // topmost strip.
    EXPECT_EQ(c.Pixel(5, 5), kRed);
    EXPECT_EQ(c.Pixel(20, 5), kGreen);
    EXPECT_EQ(c.Pixel(40, 5), kGreen);
    EXPECT_EQ(c.Pixel(50, 5), kBlue);
    EXPECT_EQ(c.Pixel(62, 5), kYellow);
    // Bit 1 of DrawState marks a line as drawn. The line on the negative layer must not get the
    // mark.
    EXPECT_EQ(never->DrawState & 1, 0);
    EXPECT_EQ(base->DrawState & 1, 1);
    for (const TDrawRecord& r : Draws)
        EXPECT_EQ(r.Options, 0x2) << "the layer pass draws through its wrapper";
    // Locks taken on the canvas during the pass must have been released again by its end.
    EXPECT_EQ(c.LockCount(), 0);
}

TEST_F(PageRenderTest, HiddenAndAnimatedLinesAreLeftOutOfTheShownImage)
{
    const struct {
        int32_t Flags;
        bool Drawable;
    } cases[] = {
        {0, true},
        {lfHidden, false},
        {lfAnimatedPicture, false},
        {lfAnimated, true},               // in the editor an animated line is drawn where it stands
        {lfAnimated | lfPrepared, false}, // on the display its animation draws it
        {lfPrepared, true},
    };
    TTextPage page;
    // Without a line there is nothing to draw, so null gives false rather than an access through
    // the pointer.
    EXPECT_FALSE(page.CanDrawLine(nullptr));
    for (const auto& c : cases) {
        TTextLine line;
        line.Flags = c.Flags;
        EXPECT_EQ(page.CanDrawLine(&line), c.Drawable) << std::hex << c.Flags;
    }

    // The same lines in a page image built for showing: only the drawable ones appear.
    page.Width = 40;
    page.Height = 10;
    Add(page, 0, {0, 0, 10, 10}, kRed, lfBox);
    Add(page, 0, {10, 0, 20, 10}, kRed, lfBox | lfHidden);
    // The flag alone would let this line be drawn. Building the page adds lfPrepared, which turns
    // it into the fifth case of the table, so its columns 20 to 29 stay black.
    Add(page, 0, {20, 0, 30, 10}, kRed, lfBox | lfAnimated);
    Add(page, 0, {30, 0, 40, 10}, kRed, lfBox | lfAnimatedPicture);
    std::unique_ptr<TPageBitmap> image = BuildPageBitmap(&page, false, nullptr, 0x40);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->Canvas().Pixel(5, 5), kRed);
    EXPECT_EQ(image->Canvas().Pixel(15, 5), kBlack);
    EXPECT_EQ(image->Canvas().Pixel(25, 5), kBlack);
    EXPECT_EQ(image->Canvas().Pixel(35, 5), kBlack);
    ASSERT_EQ(Draws.size(), 1u);
    // 0x2 comes from the layer pass, 0x8 is added when a page image is built, and 0x40 is the
    // caller's own flag passed through to the line.
    EXPECT_EQ(Draws[0].Options, 0x2 | 0x8 | 0x40);
}

// --- Building and fitting the page image

TEST_F(PageRenderTest, FitScalesDownIntoTheTargetAndCentresSmallerPagesOnBlack)
{
    TTextPage page;
    page.Width = 1024;
    page.Height = 768;
    Add(page, 0, {0, 0, 512, 768}, kRed);
    Add(page, 0, {512, 0, 1024, 768}, kBlue);

    const TRect small{0, 0, 800, 600};
    // 800 / 1024 and 600 / 768 are both 0.78125, which a double holds exactly, so the scales can
    // be compared without a tolerance.
    std::unique_ptr<TPageBitmap> image = BuildPageBitmap(&page, true, &small, 0);
    ASSERT_TRUE(image);
    EXPECT_EQ(page.ScaleX, 0.78125);
    EXPECT_EQ(page.ScaleY, 0.78125);
    EXPECT_EQ(page.OffsetX, 0);
    EXPECT_EQ(page.OffsetY, 0);
    EXPECT_EQ(image->Width(), 800);
    EXPECT_EQ(image->Height(), 600);
    EXPECT_EQ(image->Canvas().Pixel(0, 0), kRed);
    // The colours meet at 512 x 0.78125 = 400. The probes at 390 and 410 keep clear of columns
    // that resampling may blend.
    EXPECT_EQ(image->Canvas().Pixel(390, 599), kRed);
    EXPECT_EQ(image->Canvas().Pixel(410, 300), kBlue);
    EXPECT_EQ(image->Canvas().Pixel(799, 599), kBlue);

    const TRect large{0, 0, 1280, 1024};
    // The page is smaller than this target and is not enlarged. The free space is halved: (1280 -
    // 1024) / 2 = 128 and (1024 - 768) / 2 = 128, so the page covers 128..1151 by 128..895.
    image = BuildPageBitmap(&page, true, &large, 0);
    ASSERT_TRUE(image);
    EXPECT_EQ(page.ScaleX, 1.0);
    EXPECT_EQ(page.ScaleY, 1.0);
    EXPECT_EQ(page.OffsetX, 128);
    EXPECT_EQ(page.OffsetY, 128);
    ASSERT_EQ(image->Width(), 1280);
    ASSERT_EQ(image->Height(), 1024);
    TCanvas& c = image->Canvas();
    EXPECT_EQ(c.Pixel(0, 0), kBlack);
    EXPECT_EQ(c.Pixel(127, 127), kBlack);
    EXPECT_EQ(c.Pixel(128, 128), kRed);
    EXPECT_EQ(c.Pixel(1151, 895), kBlue);
    EXPECT_EQ(c.Pixel(1152, 896), kBlack);
    EXPECT_EQ(c.Pixel(1279, 1023), kBlack);
    EXPECT_EQ(c.Pixel(640, 1000), kBlack);
}

// A thumbnail is drawn from the whole page: pages up to two 4K screens (16,588,800 pixels) get
// one, a page one row larger does not; shown at a size of its own it is built as always.
TEST_F(PageRenderTest, ThumbnailsOfPagesLargerThanTwo4KScreensAreNotDrawn)
{
    TTextPage page;
    page.Width = 7680;
    page.Height = 2160;
    Add(page, 0, {0, 0, 7680, 2160}, kRed);
    const TRect thumbnail{0, 0, 96, 96};
    std::unique_ptr<TPageBitmap> image = BuildPageBitmap(&page, true, &thumbnail, 0);
    ASSERT_TRUE(image);
    // The factor is 96 / 7680 = 0.0125, which makes the page 96 x 27 in the thumbnail. Centred, it
    // begins at about row 34, so row 48 lies inside it.
    EXPECT_EQ(image->Canvas().Pixel(48, 48), kRed);

    // One row more makes 7680 x 2161 = 16,596,480 pixels, just over the limit.
    page.Height = 2161;
    EXPECT_EQ(BuildPageBitmap(&page, true, &thumbnail, 0), nullptr);
    // Fitted into a target of more than a 64th of its area it is drawn.
    const TRect window{0, 0, 1920, 1080};
    // A 64th of the page is 259,320 pixels. The window has 2,073,600, while the thumbnail had
    // 9,216.
    image = BuildPageBitmap(&page, true, &window, 0);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->Width(), 1920);
}

TEST_F(PageRenderTest, EachBuildTakesAPageIndexMarksTheLinesAndPlacesTheComponents)
{
    TTextPage page;
    page.Width = 30;
    page.Height = 20;
    page.PageNumber = 4;
    page.OffsetX = 7; // without a fit the offsets stay
    TPaintLine* line = Add(page, 0, {0, 0, 10, 10}, kRed, lfBox);
    page.AddPhrase(*line)->Text = "x";
    const TRect target{0, 0, 300, 200};

    std::unique_ptr<TPageBitmap> image = BuildPageBitmap(&page, false, &target, 0);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->Width(), 30) << "without a fit the target is ignored";
    EXPECT_EQ(page.ScaleX, 1.0);
    EXPECT_EQ(page.OffsetX, 7);
    // A build takes the page's number as its index and then counts the number up: 4 becomes the
    // index and 5 the next number, which the second build takes in turn.
    EXPECT_EQ(page.PageIndex, 4);
    EXPECT_EQ(page.PageNumber, 5);
    // The build sets the prepared flags on lines and phrases. CanDrawLine depends on them to tell
    // a shown page from one in the editor.
    EXPECT_TRUE(line->Flags & lfPrepared);
    EXPECT_TRUE(line->FirstPhrase->Flags & pfPrepared);
    // The display area becomes the page's own size here, not the 300 x 200 of the target that was
    // passed.
    EXPECT_EQ(page.DisplayRect, (TRect{0, 0, 30, 20}));
    EXPECT_EQ(Draws.at(0).Options, 0x2 | 0x8);

    // An area that no build would compute for this page, so a value that was overwritten could not
    // go unnoticed.
    page.DisplayRect = TRect{1, 2, 3, 4};
    image = BuildPageBitmap(&page, false, nullptr, 0x40);
    ASSERT_TRUE(image);
    EXPECT_EQ(page.PageIndex, 5);
    EXPECT_EQ(page.DisplayRect, (TRect{1, 2, 3, 4})) << "flag 0x40 keeps the display area";

    // A null page gives no image, even when a fit is asked for.
    EXPECT_EQ(BuildPageBitmap(nullptr, true, &target, 0), nullptr);
}

TEST_F(PageRenderTest, EditingAHalfOrQuarterPageShowsItOnItsFullArea)
{
    // Bit 1 of SizeFlags stands for half the height and bit 2 for half the width. While editing,
    // the image is doubled in that direction: 3 turns 320 x 240 into 640 x 480.
    const struct {
        int32_t SizeFlags;
        int32_t Width, Height;
    } cases[] = {{0, 320, 240}, {1, 320, 480}, {2, 640, 240}, {3, 640, 480}};
    for (const auto& c : cases) {
        TTextPage page;
        page.Width = 320;
        page.Height = 240;
        page.SizeFlags = c.SizeFlags;
        page.Editing = 1;
        Add(page, 0, {0, 0, 320, 240}, kRed);
        std::unique_ptr<TPageBitmap> image = BuildPageBitmap(&page, false, nullptr, 0);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->Width(), c.Width) << c.SizeFlags;
        EXPECT_EQ(image->Height(), c.Height) << c.SizeFlags;
        // The last pixel of the page's own area. The page keeps its size in the upper left corner
        // and is not stretched over the larger image.
        EXPECT_EQ(image->Canvas().Pixel(319, 239), kRed);
        // The far corner lies in the added area and is black. With SizeFlags 0 nothing is added,
        // so it is still the page's corner.
        EXPECT_EQ(image->Canvas().Pixel(c.Width - 1, c.Height - 1), c.SizeFlags == 0 ? kRed : kBlack);
    }
}

TEST_F(PageRenderTest, AFailingLineEndsThePassAndKeepsWhatWasDrawn)
{
    TTextPage page;
    page.Width = 30;
    page.Height = 10;
    Add(page, 0, {0, 0, 10, 10}, kRed);
    TPaintLine* failing = Add(page, 0, {10, 0, 20, 10}, kBlue);
    failing->Throws = true;
    // On a higher layer than the failing line, so the test shows that the whole pass ends and not
    // just the layer in which the failure happened.
    TPaintLine* later = Add(page, 1, {20, 0, 30, 10}, kGreen);

    std::unique_ptr<TPageBitmap> image = BuildPageBitmap(&page, false, nullptr, 0x40);
    ASSERT_TRUE(image) << "the image with what was drawn is still returned";
    EXPECT_EQ(image->Canvas().Pixel(5, 5), kRed);
    EXPECT_EQ(image->Canvas().Pixel(15, 5), kBlack);
    EXPECT_EQ(image->Canvas().Pixel(25, 5), kBlack);
    // The failing line itself is in the records, because Draw notes the call before it throws.
    // Only the line after it must be absent.
    for (const TDrawRecord& r : Draws)
        EXPECT_NE(r.Line, later);
    // The lock has to be released on the way out through the exception as well.
    EXPECT_EQ(image->Canvas().LockCount(), 0);

    // A failure outside the pass (an image too large to make) gives no image at all.
    page.Width = 70000;
    EXPECT_EQ(BuildPageBitmap(&page, false, nullptr, 0x40), nullptr);
}

// The failures' log lines, seen in the log file of a second run of this program with /DEBUG
// (the log's level is fixed when the process first logs).
TEST(PageRenderLog, FailuresDuringBuildingAndDrawingAreLogged)
{
    // The variable is set only for the second run. That run does the drawing and returns here,
    // before the code that starts a process, so it does not start a third.
    if (std::getenv("KYM_RENDER_LOG_CHILD")) {
        App();
        TTextPage page;
        page.Width = 20;
        page.Height = 10;
        auto* failing = new TPaintLine();
        failing->Throws = true;
        failing->Rect = TRect{0, 0, 10, 10};
        page.FirstLine = failing;
        // The first build logs the line's failure and still returns an image. The second is too
        // wide and logs the failure of the build itself, so one run produces both messages.
        EXPECT_TRUE(BuildPageBitmap(&page, false, nullptr, 0x40));
        page.Width = 70000;
        EXPECT_FALSE(BuildPageBitmap(&page, false, nullptr, 0x40));
        return;
    }
    std::string root = (std::filesystem::temp_directory_path() / "kym-render-log-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so from here on root names the directory that
    // was really created.
    ASSERT_NE(mkdtemp(root.data()), nullptr);
    // Linux keeps a link to the running program under this path, so the test finds its own binary
    // whatever the working directory is.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The filter must match this test's suite and name. After a rename the second run would not
    // reach the branch above, and the log lines would be missing.
    std::vector<std::string> args{self, "--gtest_filter=PageRenderLog.FailuresDuringBuildingAndDrawingAreLogged",
                                  "/DEBUG"};
    std::vector<std::string> env{"KYM_DATA_ROOT=" + root + "/", "KYM_RENDER_LOG_CHILD=1"};
    // The rest of the environment is passed on, because the second run needs the same display and
    // library settings. An inherited KYM_DATA_ROOT is left out, so the one set above is the only
    // one.
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("KYM_DATA_ROOT=", 0) != 0)
            env.emplace_back(*e);
    // Both arrays point into the strings of args and env, so neither vector may change from here
    // until the process has started. posix_spawn finds their ends by the closing null pointer.
    std::vector<char*> argv, envp;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns an error number, with 0 for success, and does not report through errno.
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    // Waiting for the end of the second run also makes sure that the log has been written before
    // it is read below.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // False when the second run was ended by a signal, in which case it has no exit code to look
    // at.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the second run's own checks";

    std::ifstream file(root + "/DEBUG.LOG", std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    const std::string log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("Drawing Line on Layer 0"), std::string::npos) << log;
    EXPECT_NE(log.find("Exception during page draw: boom"), std::string::npos) << log;
    EXPECT_NE(log.find("Exception during page building: "), std::string::npos) << log;
    // With an error code the removal reports a failure there instead of throwing, so a leftover
    // folder does not fail the test.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

// --- Line layout

TEST_F(PageRenderTest, CalcLineRectSizesATextLineFromItsPhrases)
{
    TTextPage page;
    TPageBitmap scratch = Blank(8, 8);
    TCanvas& c = scratch.Canvas();
    TTextLine line;
    // Only left and top count for a text line. Right and bottom are computed from the phrases, so
    // the zeros here are replaced.
    line.Rect = TRect{30, 40, 0, 0};
    TTextPhrase* small = page.AddPhrase(line);
    small->Text = "Hello ";
    small->Font.Set("Liberation Sans", 20);
    TTextPhrase* big = page.AddPhrase(line);
    big->Text = "World";
    big->Font.Set("Liberation Serif", 40, fsBold);
    TTextPhrase* hidden = page.AddPhrase(line);
    hidden->Text = "not measured";
    // A hidden phrase must add neither width nor, by its outline, a margin. The outer rectangle is
    // compared below without one.
    hidden->Flags = pfHidden | pfOutline;

    int32_t width = 0, height = 0, ascent = 0, descent = 0;
    // Works out the expected size from the canvas alone: widths add up, while height, ascent and
    // descent are the largest of the visible phrases.
    for (TTextPhrase* p : {small, big}) {
        FontRecordToFont(p->Font, c.Font());
        width += c.TextWidth(p->Text);
        height = std::max(height, c.TextHeight(p->Text));
        TTextMetric m;
        ASSERT_TRUE(GetTextMetrics(c, m));
        ascent = std::max(ascent, m.tmAscent);
        descent = std::max(descent, m.tmDescent);
    }
    // The phrases share one baseline, so the largest ascent and the largest descent may come from
    // different phrases. With 30 + 5 and 20 + 9 the line needs 39, more than either phrase alone.
    height = std::max(height, ascent + descent);

    TRect outer;
    page.CalcLineRect(c, line, &outer);
    EXPECT_EQ(line.Rect, (TRect{30, 40, 30 + width, 40 + height}));
    EXPECT_EQ(line.Baseline, ascent);
    EXPECT_EQ(outer, line.Rect) << "no shadow, outline or frame";

    // A line without text is as high as "Mj" and has no width.
    TTextLine empty;
    empty.Rect = TRect{5, 6, 100, 100};
    page.CalcLineRect(c, empty, nullptr);
    // The old right and bottom of 100 are dropped. The height is measured after the call, with the
    // font the canvas has by then.
    EXPECT_EQ(empty.Rect, (TRect{5, 6, 5, 6 + c.TextHeight("Mj")}));
    EXPECT_EQ(empty.Baseline, 0);
}

TEST_F(PageRenderTest, CalcLineRectWidensTheOuterRectangleByShadowsOutlinesAndFrames)
{
    // In these cases direction 0 points up left, 3 right, 4 down right and 6 down left. Where a
    // side gets more than one margin the larger counts, not the sum: a shadow of 2 up left with an
    // outline of 1 gives 2, 2, 1, 1.
    const struct {
        const char* Name;
        int32_t LineFlags;
        int32_t BoxDir, BoxDepth;
        int32_t PhraseFlags;
        int32_t PhraseDir, PhraseDepth;
        TRect Margins; // left, top, right, bottom
    } cases[] = {
        {"outline", 0, 0, 0, pfOutline, 0, 0, {1, 1, 1, 1}},
        {"shadow down right", 0, 0, 0, pfShadow, 4, 3, {0, 0, 3, 3}},
        {"dropped shadow up left and outline", 0, 0, 0, pfDroppedShadow | pfOutline, 0, 2, {2, 2, 1, 1}},
        {"shadow without depth", 0, 0, 0, pfShadow, 4, 0, {0, 0, 0, 0}},
        {"box shadow down left", lfBox | lfBoxShadow, 6, 5, 0, 0, 0, {5, 0, 0, 5}},
        {"box without its shadow flag", lfBox, 6, 5, 0, 0, 0, {0, 0, 0, 0}},
        {"box shadow and phrase shadow: the larger", lfBox | lfBoxShadow, 3, 2, pfShadow, 3, 4, {0, 0, 4, 0}},
    };
    TTextPage page;
    TPageBitmap scratch = Blank(8, 8);
    for (const auto& c : cases) {
        TTextLine line;
        line.Flags = c.LineFlags;
        line.Rect = TRect{100, 100, 200, 150};
        line.ShadowDir = c.BoxDir;
        line.ShadowDepth = c.BoxDepth;
        TTextPhrase* phrase = page.AddPhrase(line);
        phrase->Text = "Text";
        phrase->Flags = c.PhraseFlags;
        phrase->ShadowDir = c.PhraseDir;
        phrase->ShadowDepth = c.PhraseDepth;
        TRect outer;
        page.CalcLineRect(scratch.Canvas(), line, &outer);
        // The margins are checked against the rectangle after the layout, because a text line is
        // first resized to its text.
        const TRect& r = line.Rect;
        EXPECT_EQ(outer, (TRect{r.Left - c.Margins.Left, r.Top - c.Margins.Top, r.Right + c.Margins.Right,
                                r.Bottom + c.Margins.Bottom}))
            << c.Name;
        if (c.LineFlags & lfBox) {
            EXPECT_EQ(line.Rect, (TRect{100, 100, 200, 150})) << "a box keeps its rectangle";
        }
    }

    // A framed line adds its frame on every side.
    TTextLine framed;
    framed.Flags = lfBox | lfBorder | lfPrepared;
    framed.BorderWidth = 4;
    framed.Rect = TRect{10, 10, 50, 50};
    // Asked for rather than written as a number, so the test holds CalcLineRect to the same frame
    // width that LineFrameMargin reports.
    const int32_t frame = page.LineFrameMargin(&framed);
    TRect outer;
    page.CalcLineRect(scratch.Canvas(), framed, &outer);
    EXPECT_EQ(outer, (TRect{10 - frame, 10 - frame, 50 + frame, 50 + frame}));
    EXPECT_EQ(page.LineFrameMargin(nullptr), 0);
}

TEST_F(PageRenderTest, PlacedLinesAlignAgainstTheDisplayMargins)
{
    DisplayMargins = TRect{20, 0, 40, 0}; // usable area 20..600 of a 640 page
    const struct {
        int32_t Placement;
        TRect Rect, TextRect;
        TRect WantRect, WantTextRect;
    } cases[] = {
        {0, {100, 10, 200, 60}, {}, {100, 10, 200, 60}, {}},
        {0x200, {100, 10, 200, 60}, {}, {20, 10, 120, 60}, {}},
        {0x400, {100, 10, 200, 60}, {}, {500, 10, 600, 60}, {}},
        {0x600, {100, 10, 200, 60}, {}, {260, 10, 360, 60}, {}},
        {0x600, {100, 10, 201, 60}, {}, {260, 10, 361, 60}, {}},
        // The secondary rectangle is the reference and moves with the line.
        {0x200, {150, 0, 350, 60}, {200, 0, 300, 50}, {-30, 0, 170, 60}, {20, 0, 120, 50}},
        {0x600, {150, 0, 350, 60}, {200, 0, 300, 50}, {210, 0, 410, 60}, {260, 0, 360, 50}},
    };
    TTextPage page;
    page.Width = 640;
    TPageBitmap scratch = Blank(8, 8);
    for (const auto& c : cases) {
        TTextLine line;
        // The placement bits are part of the line's flags. The box flag keeps the rectangle from
        // being sized by text, so the cases test nothing but the move.
        line.Flags = lfBox | c.Placement;
        line.Rect = c.Rect;
        line.TextRect = c.TextRect;
        page.CalcLineRect(scratch.Canvas(), line, nullptr);
        EXPECT_EQ(line.Rect, c.WantRect) << std::hex << c.Placement;
        EXPECT_EQ(line.TextRect, c.WantTextRect) << std::hex << c.Placement;
    }
}

// --- Tiling

TEST_F(PageRenderTest, ATiledLineRepeatsOverThePageIncludingTilesBeforeItsPlace)
{
    TTextPage page;
    page.Width = 640;
    page.Height = 480;
    const TRect cell{100, 50, 250, 150};
    TPaintLine* line = Add(page, 0, cell, kRed, lfBox | lfTiled | lfNoPlaceholder);
    // A frame would widen the step from tile to tile. The offsets expected below hold only when
    // the step is exactly the cell, 150 x 100.
    ASSERT_EQ(page.LineFrameMargin(line), 0);

    std::unique_ptr<TPageBitmap> image = BuildPageBitmap(&page, false, nullptr, 0x40);
    ASSERT_TRUE(image);
    std::set<std::pair<int32_t, int32_t>> tiles;
    int ownPlace = 0;
    for (const TDrawRecord& r : Draws) {
        // Tiles are placed by the offsets of the draw call. The line's rectangle stays the cell
        // for all of them.
        EXPECT_EQ(r.Rect, cell);
        if (r.Dx == 0 && r.Dy == 0)
            ++ownPlace;
        else
            EXPECT_TRUE(tiles.insert({r.Dx, r.Dy}).second) << r.Dx << "," << r.Dy;
    }
    std::set<std::pair<int32_t, int32_t>> expected;
    // Columns start at 100 - 150 = -50 and rows at 50 - 100 = -50, which still reach into the
    // page. That makes 5 columns and 6 rows, or 29 tiles besides the line's own place.
    for (int i = -1; 100 + i * 150 < 640; ++i)
        for (int j = -1; 50 + j * 100 < 480; ++j)
            if (i != 0 || j != 0)
                expected.insert({i * 150, j * 100});
    EXPECT_EQ(tiles, expected);
    EXPECT_EQ(ownPlace, 1);
    EXPECT_EQ(line->Rect, cell) << "the rectangles are put back";
    // The corners are covered by partly visible tiles: the first by the one at -50, -50 and the
    // last by the one at 550, 450.
    EXPECT_EQ(image->Canvas().Pixel(0, 0), kRed);
    EXPECT_EQ(image->Canvas().Pixel(639, 479), kRed);
}

TEST_F(PageRenderTest, TiledLinesTakeTurnsAndEachRowStartsOneLaterInTheSet)
{
    TTextPage page;
    page.Width = 640;
    page.Height = 480;
    const TRect cell{100, 50, 250, 150};
    TPaintLine* a = Add(page, 0, cell, kRed, lfBox | lfTiled | lfNoPlaceholder);
    // Size and place differ clearly from the first line's, so the test shows that this line takes
    // over the first one's cell while it is tiled.
    TPaintLine* b = Add(page, 0, {500, 400, 520, 420}, kBlue, lfBox | lfTiled | lfNoPlaceholder);

    ASSERT_TRUE(BuildPageBitmap(&page, false, nullptr, 0x40));
    int tilesOfA = 0, tilesOfB = 0;
    for (const TDrawRecord& r : Draws) {
        EXPECT_EQ(r.Rect, cell) << "every tile is drawn in the first line's cell";
        // The offsets are exact multiples of the cell, so the division is exact for the tiles at
        // -150 and -100 too.
        const int i = r.Dx / 150, j = r.Dy / 100;
        // With two lines the pattern is a chessboard: the line's own place and the tile at 1, 1
        // show the first line, those at 1, 0 and 0, 1 the second.
        EXPECT_EQ(r.Line, ((i + j) % 2 == 0) ? a : b) << r.Dx << "," << r.Dy;
        (r.Line == a ? tilesOfA : tilesOfB)++;
    }
    EXPECT_EQ(tilesOfA + tilesOfB, 30) << "29 tiles and the first line at its own place";
    // The cell was lent to this line only for the draws. Its own rectangle has to be back
    // afterwards.
    EXPECT_EQ(b->Rect, (TRect{500, 400, 520, 420}));
    EXPECT_TRUE(b->DrawState & 1) << "a tiled line of a shown page is not drawn again in its layer";
}

TEST_F(PageRenderTest, TilingInTheEditorRingsTheLineAndStepsOverFarAwayTiles)
{
    TTextPage page;
    page.Width = 640;
    page.Height = 480;
    Add(page, 0, {100, 50, 250, 150}, kRed, lfBox | lfTiled | lfNoPlaceholder);
    TPageBitmap image = Blank(640, 480);
    // Drawn without a build, so the line has no lfPrepared and counts as being in the editor.
    page.DrawLayers(image, 0);
    TCanvas& c = image.Canvas();
    // Inverting turns red, 0x0000FF, into 0xFFFF00. The ring is one pixel wide and lies inside the
    // cell: column 249 belongs to it, while 101, 51 is plain red again.
    EXPECT_EQ(c.Pixel(100, 50), kRed ^ 0xFFFFFF) << "the cell's edge is inverted";
    EXPECT_EQ(c.Pixel(249, 100), kRed ^ 0xFFFFFF);
    EXPECT_EQ(c.Pixel(101, 51), kRed);
    EXPECT_EQ(c.Pixel(250, 50), kRed) << "the next tile is not inverted";

    // A cell stored two billion pixels to the left still tiles the page without walking there.
    TTextPage far;
    far.Width = 640;
    far.Height = 480;
    // The cell is 10 pixels wide, so walking to the page tile by tile would take 200 million
    // steps.
    TPaintLine* line = Add(far, 0, {-2000000000, 10, -1999999990, 20}, kRed, lfBox | lfTiled | lfNoPlaceholder | lfPrepared);
    // Drops the draws of the first page, so that the counts below cover this call alone.
    Draws.clear();
    TPageBitmap farImage = Blank(640, 480);
    far.TileLines(line, farImage.Canvas());
    EXPECT_GT(Draws.size(), 0u);
    // The page holds 64 x 48 cells of 10 x 10. The bound of 66 x 50 allows one more on either side
    // for tiles that are cut by the page's edge.
    EXPECT_LE(Draws.size(), size_t(66 * 50));
    EXPECT_EQ(farImage.Canvas().Pixel(0, 479), kRed);
    EXPECT_EQ(farImage.Canvas().Pixel(639, 0), kRed);
}

// --- Image effects of box lines

TEST_F(PageRenderTest, ABoxLinesEffectIsFoundByNameAndAnUnknownNameChangesNothing)
{
    RegisterGreenEffect();
    const struct {
        const char* Name;
        int32_t Active;
        int32_t Flags;
        bool AppliedByLine;
        TRect TextRect;
        // The colour expected at 15, 15, a point that lies both in the line's rectangle and in the
        // smaller text rectangle of the third case.
        TColor Centre;
        int Calls;
    } cases[] = {
        {kGreenEffectName, 1, lfBox, false, {}, kGreen, 1},
        {"render test green", 1, lfBox, false, {}, kGreen, 1},
        {kGreenEffectName, 1, lfBox, false, {12, 12, 18, 18}, kGreen, 1},
        {"No Such Effect", 1, lfBox, false, {}, kRed, 0},
        {kGreenEffectName, 0, lfBox, false, {}, kRed, 0},
        {kGreenEffectName, 1, lfBox, true, {}, kRed, 0}, // the line draw applied it already
        {kGreenEffectName, 1, 0, false, {}, kBlack, 0},  // a text line's effect is a text effect
    };
    for (const auto& c : cases) {
        TTextPage page;
        page.Width = 40;
        page.Height = 40;
        TPaintLine* line = Add(page, 0, {10, 10, 30, 30}, kRed, c.Flags);
        line->Effect.Active = c.Active;
        line->Effect.SetName(c.Name);
        line->TextRect = c.TextRect;
        line->AppliesEffectItself = c.AppliedByLine;
        TGreenEffect::Calls = 0;
        TPageBitmap image = Blank(40, 40);
        page.DrawLayers(image, 0);
        EXPECT_EQ(image.Canvas().Pixel(15, 15), c.Centre) << c.Name;
        EXPECT_EQ(TGreenEffect::Calls, c.Calls) << c.Name;
        if (c.Calls) {
            // The effect covers the text rectangle when the line has one, and the line's whole
            // rectangle otherwise.
            EXPECT_EQ(TGreenEffect::LastRect, c.TextRect == TRect{} ? line->Rect : c.TextRect);
        }

        // The same onto any canvas.
        TGreenEffect::Calls = 0;
        TPageBitmap other = Blank(40, 40);
        // The same line is drawn a second time, so marks that the layer pass left on it must not
        // keep the effect from being applied here.
        EXPECT_EQ(page.DrawLineWithEffect(line, other.Canvas(), 0), line->Rect.Right);
        EXPECT_EQ(other.Canvas().Pixel(15, 15), c.Centre) << c.Name;
        EXPECT_EQ(TGreenEffect::Calls, c.Calls) << c.Name;
        EXPECT_EQ(other.Canvas().LockCount(), 0);
    }
    TTextPage page;
    TTextLine hidden;
    hidden.Flags = lfHidden;
    TPageBitmap image = Blank(4, 4);
    // A line that may not be drawn has no right edge to return, and -1 says so.
    EXPECT_EQ(page.DrawLineWithEffect(&hidden, image.Canvas(), 0), -1);
}

// --- Pictures in boxes

TEST_F(PageRenderTest, PicturesAreFittedIntoTheirBoxes)
{
    TPageBitmap target = Blank(40, 40);
    TCanvas& c = target.Canvas();

    // An opaque bitmap is resampled to the box.
    TBitmap halves(40, 20, pf32bit);
    halves.Canvas().Brush().SetColor(kRed);
    halves.Canvas().FillRect(TRect{0, 0, 20, 20});
    halves.Canvas().Brush().SetColor(kBlue);
    halves.Canvas().FillRect(TRect{20, 0, 40, 20});
    // The picture is halved to 20 x 10, so its colours meet at column 15. Right and bottom are
    // exclusive: 24, 14 is the last painted pixel and 25, 15 is outside.
    DrawGraphicInRect(c, TRect{5, 5, 25, 15}, &halves);
    EXPECT_EQ(c.Pixel(6, 6), kRed);
    EXPECT_EQ(c.Pixel(14, 14), kRed);
    EXPECT_EQ(c.Pixel(16, 6), kBlue);
    EXPECT_EQ(c.Pixel(24, 14), kBlue);
    EXPECT_EQ(c.Pixel(4, 4), kBlack);
    EXPECT_EQ(c.Pixel(25, 15), kBlack);
    EXPECT_EQ(c.Pixel(10, 15), kBlack);

    // A transparent bitmap leaves its transparent colour out.
    TPageBitmap keyed = Blank(40, 40);
    TBitmap spot(20, 20, pf32bit);
    spot.Canvas().Brush().SetColor(kWhite);
    spot.Canvas().FillRect(TRect{0, 0, 20, 20});
    spot.Canvas().Brush().SetColor(kGreen);
    spot.Canvas().FillRect(TRect{5, 5, 15, 15});
    // White is the colour to be left out here. At twice the size, 3, 3 falls on the white border
    // and shows the black beneath, while 20, 20 falls on the green square.
    spot.SetTransparent(true);
    DrawGraphicInRect(keyed.Canvas(), TRect{0, 0, 40, 40}, &spot);
    EXPECT_EQ(keyed.Canvas().Pixel(20, 20), kGreen);
    EXPECT_EQ(keyed.Canvas().Pixel(3, 3), kBlack);

    // A PNG keeps its alpha: the clear half shows what was there.
    QImage png(20, 20, QImage::Format_ARGB32);
    png.fill(Qt::transparent);
    // Only the left ten columns become opaque. Doubled into the box they cover columns 0 to 19, so
    // column 35 shows the blue ground.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 10; ++x)
            png.setPixel(x, y, qRgba(0, 255, 0, 255));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(png.save(&buffer, "PNG"));
    TMemoryStream stream;
    stream.WriteBuffer(bytes.constData(), bytes.size());
    // Writing leaves the position at the end of the stream, so it is set back before the picture
    // is read.
    stream.SetPosition(0);
    TPngImage picture;
    picture.LoadFromStream(stream);
    TPageBitmap under = Blank(40, 40);
    under.Canvas().Brush().SetColor(kBlue);
    under.Canvas().FillRect(TRect{0, 0, 40, 40});
    DrawGraphicInRect(under.Canvas(), TRect{0, 0, 40, 40}, &picture);
    EXPECT_EQ(under.Canvas().Pixel(5, 20), kGreen);
    EXPECT_EQ(under.Canvas().Pixel(35, 20), kBlue);

    // Nothing to draw, or nowhere to draw it.
    TBitmap none;
    DrawGraphicInRect(c, TRect{0, 0, 10, 10}, &none);
    DrawGraphicInRect(c, TRect{0, 0, 10, 10}, nullptr);
    // A box with equal left and right has no width, so a valid picture paints nothing into it.
    DrawGraphicInRect(c, TRect{10, 10, 10, 30}, &halves);
    EXPECT_EQ(c.Pixel(1, 1), kBlack);
}

TEST_F(PageRenderTest, PictureLinesOfAShownPageAreFittedOrStretchedIntoTheirBoxes)
{
    TTextPage page;
    page.Width = 240;
    page.Height = 120;
    // Adds a picture line with a red left and a blue right half. The bitmap is passed over ready
    // made and the line's TPagePicture takes ownership. Bit 1 of param1 makes the line stretch its
    // picture instead of keeping the proportions.
    auto addPicture = [&page](const TRect& box, int32_t param1) {
        auto picture = std::make_unique<TBitmap>(400, 200, pf32bit);
        picture->Canvas().Brush().SetColor(kRed);
        picture->Canvas().FillRect(TRect{0, 0, 200, 200});
        picture->Canvas().Brush().SetColor(kBlue);
        picture->Canvas().FillRect(TRect{200, 0, 400, 200});
        TTextLine* line = page.AddLine();
        line->Flags = lfBox | lfPicture;
        line->Rect = box;
        line->Param1 = param1;
        line->Text = "wide.bmp";
        line->Picture = std::make_unique<TPagePicture>();
        line->Picture->SetGraphicOwned(std::move(picture));
        return line;
    };
    TTextLine* fitted = addPicture(TRect{10, 10, 110, 110}, 0);
    addPicture(TRect{120, 10, 220, 110}, 1);

    std::unique_ptr<TPageBitmap> image = BuildPageBitmap(&page, false, nullptr, 0x40);
    ASSERT_TRUE(image);
    TCanvas& c = image->Canvas();
    // Fitting changes the line's own rectangle, not just the place of the drawing, so code that
    // needs the original box must not read it from Rect after a build.
    EXPECT_EQ(fitted->Rect, (TRect{10, 35, 110, 85})) << "400 x 200 in a 100 x 100 box: 100 x 50, centred";
    EXPECT_EQ(c.Pixel(12, 60), kRed);
    EXPECT_EQ(c.Pixel(108, 60), kBlue);
    EXPECT_EQ(c.Pixel(60, 30), kBlack);
    EXPECT_EQ(c.Pixel(60, 90), kBlack);
    EXPECT_EQ(c.Pixel(122, 12), kRed) << "a stretching line fills its box";
    EXPECT_EQ(c.Pixel(218, 108), kBlue);
}

// --- Mapping and scaling arithmetic

TEST_F(PageRenderTest, RectanglesScaleAndMapWithTheirRoundingRules)
{
    // ScaleRect treats the edges differently: left and top are cut toward zero, right and bottom
    // are rounded with halves going to the even number. Two rectangles that touch may therefore
    // overlap by a pixel after scaling.
    const struct {
        TRect In;
        double Sx, Sy;
        TRect Want;
    } scaled[] = {
        {{1, 1, 3, 3}, 0.5, 0.5, {0, 0, 2, 2}},       // 0.5 truncates, 1.5 rounds to 2
        {{3, 3, 5, 5}, 0.5, 0.5, {1, 1, 2, 2}},       // 1.5 truncates to 1, 2.5 rounds to even
        {{3, 3, 7, 7}, 0.5, 0.5, {1, 1, 4, 4}},       // 3.5 rounds to 4
        {{-3, -3, 5, 5}, 0.5, 0.5, {-1, -1, 2, 2}},   // truncation goes toward zero
        {{10, 20, 30, 40}, 2.0, 0.25, {20, 5, 60, 10}},
    };
    for (const auto& c : scaled)
        EXPECT_EQ(ScaleRect(c.In, c.Sx, c.Sy), c.Want) << c.In.Left << "," << c.In.Right;

    // MapRect rounds left, top, width and height, then adds the offset. In the third case the
    // right edge becomes 2 + 2 = 4, although 20 x 0.25 is 5. The vertical factor is passed before
    // the horizontal one, and the fields here keep that order.
    const struct {
        TRect In;
        int32_t Ox, Oy;
        double Sy, Sx;
        TRect Want;
    } mapped[] = {
        {{0, 0, 1024, 768}, 0, 0, 0.78125, 0.78125, {0, 0, 800, 600}},
        {{10, 10, 20, 20}, 5, 7, 0.25, 0.25, {7, 9, 9, 11}}, // 2.5 rounds to 2
        {{10, 30, 20, 40}, 0, 0, 0.25, 0.25, {2, 8, 4, 10}}, // width and height rounded on their own
        {{0, 0, 100, 50}, 128, 128, 1.0, 1.0, {128, 128, 228, 178}},
        {{6, 6, 18, 18}, 0, 0, 0.5, 1.0, {6, 3, 18, 9}},       // the vertical factor comes first
    };
    for (const auto& c : mapped)
        EXPECT_EQ(MapRect(c.In, c.Ox, c.Oy, c.Sy, c.Sx), c.Want) << c.In.Left << "," << c.Ox;
}

TEST_F(PageRenderTest, ComputeFitAndMapToDisplay)
{
    // With KeepAspect the smaller factor is used for both directions, and without AllowEnlarge a
    // factor is capped at 1. For 1600 x 600 the factors are 1.5625 and 0.78125: kept in proportion
    // the page is 800 wide with an offset of 400, otherwise 1024 wide with an offset of 288.
    const struct {
        TRect Display;
        bool KeepAspect, AllowEnlarge;
        double Sx, Sy;
        int32_t Ox, Oy;
    } cases[] = {
        {{0, 0, 800, 600}, true, false, 0.78125, 0.78125, 0, 0},
        {{0, 0, 1280, 1024}, true, false, 1.0, 1.0, 128, 128},
        {{0, 0, 2048, 1536}, true, true, 2.0, 2.0, 0, 0},
        {{0, 0, 1600, 600}, true, false, 0.78125, 0.78125, 400, 0},
        {{0, 0, 1600, 600}, false, false, 1.0, 0.78125, 288, 0},
        {{0, 0, 2048, 384}, false, true, 2.0, 0.5, 0, 0},
        {{300, 200, 1100, 800}, true, false, 0.78125, 0.78125, 0, 0}, // the origin plays no part
    };
    for (const auto& c : cases) {
        TTextPage page;
        page.Width = 1024;
        page.Height = 768;
        page.DisplayRect = c.Display;
        page.KeepAspect = c.KeepAspect;
        page.AllowEnlarge = c.AllowEnlarge;
        double sx = 0, sy = 0;
        // Starts at -1 so that an expected offset of 0 proves that the function has written it.
        int32_t ox = -1, oy = -1;
        page.ComputeFit(sx, sy, ox, oy);
        EXPECT_EQ(sx, c.Sx) << c.Display.Right;
        EXPECT_EQ(sy, c.Sy) << c.Display.Right;
        EXPECT_EQ(ox, c.Ox) << c.Display.Right;
        EXPECT_EQ(oy, c.Oy) << c.Display.Right;
    }

    TTextPage page;
    page.Width = 1024;
    page.Height = 768;
    page.KeepAspect = 1;
    page.OffsetX = 3;
    page.OffsetY = 4;
    page.DisplayRect = TRect{};
    EXPECT_EQ(page.MapToDisplay(TRect{10, 20, 30, 40}, true), (TRect{10, 20, 30, 40})) << "no display rectangle";
    page.DisplayRect = TRect{100, 100, 1380, 1124};
    EXPECT_EQ(page.MapToDisplay(TRect{}, true), page.DisplayRect) << "an empty rectangle";
    // The fit alone adds 128 on both axes and leaves out the display area's origin of 100, 100.
    // With true, as on the next line, the page's own offsets of 3 and 4 are added to that.
    EXPECT_EQ(page.MapToDisplay(TRect{10, 20, 30, 40}, false), (TRect{138, 148, 158, 168}));
    EXPECT_EQ(page.MapToDisplay(TRect{10, 20, 30, 40}, true), (TRect{141, 152, 161, 172}));

    page.ScaleX = 0.5;
    page.ScaleY = 0.25;
    // This mapping uses the stored scales and offsets, not the display area: 1024 x 0.5 + 3 = 515
    // and 768 x 0.25 + 4 = 196.
    EXPECT_EQ(page.PageToTarget(TRect{0, 0, 1024, 768}), (TRect{3, 4, 515, 196}));
}

TEST_F(PageRenderTest, TheUsableAreaFollowsTheDisplayMarginsOrTheMonitor)
{
    TTextPage page;
    page.Width = 640;
    DisplayMargins = TRect{20, 0, 40, 0};
    EXPECT_EQ(page.GetMarginLeft(), 20);
    EXPECT_EQ(page.GetMarginRight(), 600);
    EXPECT_EQ(page.GetUsableWidth(), 580);

    // Without an explicit area the page is centred on its monitor.
    struct TOneMonitor : IMonitorSource {
        // A single fixed monitor makes the results independent of the screen on which the tests
        // run.
        std::vector<TMonitorInfo> Monitors() override { return {TMonitorInfo{TRect{0, 0, 1024, 768}, true}}; }
    } monitor;
    IMonitorSource* kept = MonitorSource();
    SetMonitorSource(&monitor);
    // From here on the margins are measured on the monitor and then converted to the page.
    DisplayAreaSet = false;
    DisplayAreaRect = TRect{0, 0, 1024, 768};
    page.Width = 800; // 112 pixels of monitor on either side
    // Page positions are monitor positions less 112, held within 0..800. In the first case the
    // left is 150 - 112 = 38 and the right 1024 - 24 - 112 = 888, cut to 800. In the second they
    // are -12, raised to 0, and 712.
    const struct {
        TRect Margins;
        int32_t Left, Right;
    } cases[] = {
        {{150, 0, 24, 0}, 38, 800},  // the client's right edge lies beyond the page: the page's edge
        {{100, 0, 200, 0}, 0, 712},  // the client starts before the page: 0
        {{0, 0, 0, 0}, 0, 800},
    };
    for (const auto& c : cases) {
        DisplayMargins = c.Margins;
        EXPECT_EQ(page.MonitorWidth(), 1024);
        EXPECT_EQ(page.GetMarginLeft(), c.Left) << c.Margins.Left;
        EXPECT_EQ(page.GetMarginRight(), c.Right) << c.Margins.Left;
        EXPECT_EQ(page.GetUsableWidth(), c.Right - c.Left) << c.Margins.Left;
    }
    // The fake monitor is a local variable, so the earlier source has to be back before it goes
    // out of scope.
    SetMonitorSource(kept);
}

// --- Resizing and the helpers of text animations

TEST_F(PageRenderTest, ResizeScalesLinesPhrasesAndFontsToTheNewSize)
{
    TTextPage page;
    page.Width = 640;
    page.Height = 480;
    TTextLine* line = page.AddLine();
    line->Rect = TRect{101, 51, 301, 151};
    line->TextRect = TRect{3, 3, 7, 7};
    line->Font.Height = 24;
    TTextPhrase* phrase = page.AddPhrase(*line);
    // Odd heights show the rounding of fonts: 15 becomes 7 and -9 becomes -4, so the fraction is
    // dropped toward zero for both signs.
    phrase->Font.Height = 15;
    phrase->WrapRect = TRect{1, 1, 3, 3};
    TTextPhrase* points = page.AddPhrase(*line);
    points->Font.Height = -9;

    page.Resize(640, 480, 3); // a quarter page: half the width and half the height
    EXPECT_EQ(page.Width, 320);
    EXPECT_EQ(page.Height, 240);
    EXPECT_EQ(page.SizeFlags, 3);
    EXPECT_EQ(line->Rect, (TRect{50, 25, 150, 76})); // 150.5 rounds to even, 75.5 to 76
    EXPECT_EQ(line->TextRect, (TRect{1, 1, 4, 4}));
    EXPECT_EQ(line->Font.Height, 12);
    EXPECT_EQ(phrase->Font.Height, 7);
    EXPECT_EQ(phrase->WrapRect, (TRect{0, 0, 2, 2}));
    EXPECT_EQ(points->Font.Height, -4);

    // The same size again, or a size that halves to the current one, changes no line.
    page.Resize(320, 240, 3);
    // Comparing the halved size with the current one matters, because scaling again would round
    // the rectangles once more.
    page.Resize(640, 480, 3);
    EXPECT_EQ(line->Rect, (TRect{50, 25, 150, 76}));
    page.Resize(640, 480, 1); // half height only: the width doubles back
    EXPECT_EQ(page.Width, 640);
    EXPECT_EQ(page.Height, 240);
    // The width grows by 2 and the height stays. The left edge returns as 100, not 101, since the
    // half lost in the first step is gone for good. The font stays at 7, so a change of width
    // alone does not touch it.
    EXPECT_EQ(line->Rect, (TRect{100, 25, 300, 76}));
    EXPECT_EQ(phrase->Font.Height, 7);
}

TEST_F(PageRenderTest, ScalingCentringAndCentresOfLines)
{
    TTextPage page;
    TTextLine box;
    box.Flags = lfBox;
    box.Rect = TRect{10, 20, 110, 70};
    box.TextRect = TRect{20, 30, 60, 50};
    TTextPhrase* normal = page.AddPhrase(box);
    normal->Font.Height = 25;
    TTextPhrase* tiny = page.AddPhrase(box);
    tiny->Font.Height = 1;
    // The factor is a percentage and the upper left corner stays in place: 100 x 50 becomes 50 x
    // 25, and the text rectangle shrinks from its own corner in the same way.
    ScaleLine(page, box, 50);
    EXPECT_EQ(box.Rect, (TRect{10, 20, 60, 45}));
    EXPECT_EQ(box.TextRect, (TRect{20, 30, 40, 40}));
    EXPECT_EQ(normal->Font.Height, 13); // 12.5 rounds away from zero
    // 1 x 50 % is 0.5 and rounds up to 1, so the phrase stays visible. At 40 % it is 0.4 and
    // becomes 0.
    EXPECT_EQ(tiny->Font.Height, 1);
    EXPECT_FALSE(tiny->Flags & pfHidden);
    ScaleLine(page, box, 40);
    EXPECT_EQ(tiny->Font.Height, 0);
    EXPECT_TRUE(tiny->Flags & pfHidden) << "a phrase scaled to nothing is hidden";

    TPageBitmap scratch = Blank(8, 8);
    TTextLine centred;
    centred.Flags = lfBox;
    centred.Rect = TRect{-11, -11, 0, 0};
    EXPECT_EQ(page.GetLineCenter(scratch.Canvas(), centred), (TPoint{-5, -5})) << "division toward zero";
    centred.Rect = TRect{10, 20, 110, 70};
    EXPECT_EQ(page.GetLineCenter(scratch.Canvas(), centred), (TPoint{60, 45}));

    centred.Rect = TRect{0, 0, 101, 51};
    centred.TextRect = TRect{10, 10, 20, 20};
    // The centre of a 101 x 51 box is 50, 25, so it moves by 150, 75. The text rectangle moves by
    // the same amount and keeps its place within the line.
    page.CenterLineAt(scratch.Canvas(), centred, TPoint{200, 100});
    EXPECT_EQ(centred.Rect, (TRect{150, 75, 251, 126}));
    EXPECT_EQ(centred.TextRect, (TRect{160, 85, 170, 95}));

    // Without a line the count is 1.
    EXPECT_EQ(CallLineRepeatCount(&page, nullptr), 1);
    EXPECT_EQ(CallLineRepeatCount(&page, &box), box.GetRepeatCount());
}

// --- Custom colours and files

TEST_F(PageRenderTest, CustomColoursOutsideOneToSixteenChangeNothing)
{
    TTextPage page;
    page.CustomColors = "ColorA=FFFFFF";
    page.SetCustomColor(0, 0x123456);
    page.SetCustomColor(17, 0x123456);
    page.SetCustomColor(-1, 0x123456);
    EXPECT_EQ(page.CustomColors, "ColorA=FFFFFF");
    page.SetCustomColor(16, 0x123456);
    // The sixteen colours are stored by letter, from ColorA for 1 to ColorP for 16, so this is the
    // last number that is accepted.
    EXPECT_NE(page.CustomColors.find("ColorP="), AnsiString::npos);
}

TEST_F(PageRenderTest, RelocatedPictureNamesKeepTheirCaseAndAcceptBothSeparators)
{
    // A name with a drive or a leading separator keeps only its file name, while a relative one
    // keeps its subfolders and loses a leading dot. A separator is added only when the folder does
    // not end in one. What follows a tab in the name stays attached.
    const struct {
        const char* Folder;
        const char* Name;
        const char* Want;
    } cases[] = {
        {"D:\\Show", ".\\Pics\\A.BMP", "D:\\Show\\Pics\\A.BMP"},
        {"D:\\Show", "C:\\X\\Logo.gif", "D:\\Show\\Logo.gif"},
        {"D:\\Show", "Sub\\B.gif", "D:\\Show\\Sub\\B.gif"},
        {"D:\\Show\\", "./Pics/A.BMP", "D:\\Show\\Pics/A.BMP"},
        {"D:\\Show", "/srv/pics/Sea.PNG", "D:\\Show\\Sea.PNG"},
        {"D:\\Show", "\\Pics\\Sea.png", "D:\\Show\\Sea.png"},
        {"D:\\Show", "C:Logo.gif", "D:\\Show\\Logo.gif"},
        {"/data/show/", "Pack.gbp\t-2", "/data/show/Pack.gbp\t-2"},
    };
    for (const auto& c : cases) {
        TTextPage page;
        TTextLine* line = page.AddLine();
        line->Flags = lfBox | lfPicture;
        line->Text = c.Name;
        page.RelocateFiles(c.Folder);
        EXPECT_EQ(line->Text, c.Want) << c.Name;
    }

    TTextPage page;
    auto addPicture = [&page](int32_t flags, int32_t special, int32_t param1) {
        TTextLine* line = page.AddLine();
        line->Flags = flags;
        line->Special = special;
        line->Param1 = param1;
        line->Text = "Pic.bmp";
        return line;
    };
    // Three kinds of line must keep their names: a picture with bit 4 in Param1, a line with a
    // Special kind, and a line that is not a picture. Bit 1 is the stretch setting and does not
    // keep a picture from being relocated.
    TTextLine* resource = addPicture(lfBox | lfPicture, 0, 0x4);
    TTextLine* special = addPicture(lfBox | lfPicture, skMovie, 0);
    TTextLine* text = addPicture(0, 0, 0);
    TTextLine* picture = addPicture(lfBox | lfPicture, 0, 0x1);
    page.RelocateFiles("");
    EXPECT_EQ(picture->Text, "Pic.bmp") << "an empty folder changes nothing";
    page.RelocateFiles("E:\\New");
    EXPECT_EQ(resource->Text, "Pic.bmp");
    EXPECT_EQ(special->Text, "Pic.bmp");
    EXPECT_EQ(text->Text, "Pic.bmp");
    EXPECT_EQ(picture->Text, "E:\\New\\Pic.bmp");
}

// --- The whole picture

// Whether a rendering matches the stored image; empty when it does, else what is wrong.
// Glyph edges may differ by a shade or shift by a pixel or two between font renderer
// versions, so a pixel may differ only where the stored image has an edge within two pixels
// of it (a neighbour of another colour). Shapes, places and colours must not differ: a
// differing pixel on a flat area counts against the image, as does a large sum of edges.
std::string ImageDifference(const QImage& actual, const QImage& expected)
{
    // Must come first, since the loops below use one size to read both images.
    if (actual.size() != expected.size())
        return "the sizes differ";
    constexpr int kChannelTolerance = 48;
    constexpr int kEdgeReach = 2;
    constexpr int64_t kFlatAllowed = 64; // stray pixels: one 8 x 8 block's worth in all
    // Two colours are apart when one channel differs by more than 48. A difference of exactly 48
    // still counts as the same.
    auto apart = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) > kChannelTolerance || std::abs(qGreen(a) - qGreen(b)) > kChannelTolerance ||
               std::abs(qBlue(a) - qBlue(b)) > kChannelTolerance;
    };
    // Looks at the 5 x 5 pixels around the point, clipped at the image's borders, and only in the
    // stored image. An item that appears just in the new rendering therefore cannot excuse its own
    // pixels.
    auto nearEdge = [&](int x, int y) {
        const QRgb here = expected.pixel(x, y);
        for (int dy = -kEdgeReach; dy <= kEdgeReach; ++dy)
            for (int dx = -kEdgeReach; dx <= kEdgeReach; ++dx) {
                const int nx = x + dx, ny = y + dy;
                if (nx >= 0 && ny >= 0 && nx < expected.width() && ny < expected.height() &&
                    apart(expected.pixel(nx, ny), here))
                    return true;
            }
        return false;
    };
    int64_t differing = 0;
    int64_t flat = 0;
    QPoint firstFlat;
    for (int y = 0; y < actual.height(); ++y) {
        // Reading the rows as QRgb requires 32-bit images on both sides. The callers see to that
        // by using Format_RGB32.
        const auto* a = reinterpret_cast<const QRgb*>(actual.constScanLine(y));
        const auto* e = reinterpret_cast<const QRgb*>(expected.constScanLine(y));
        for (int x = 0; x < actual.width(); ++x) {
            if (!apart(a[x], e[x]))
                continue;
            ++differing;
            // The neighbourhood is searched only for pixels that differ, which keeps the cost low
            // on matching images. The counter goes up for each flat pixel, but only the first
            // one's place is kept for the message.
            if (!nearEdge(x, y) && flat++ == 0)
                firstFlat = QPoint(x, y);
        }
    }
    // For 1920 x 1080 this allows 10,368 pixels.
    const int64_t allowed = int64_t(actual.width()) * actual.height() / 200; // 0.5 %
    if (flat > kFlatAllowed)
        return std::to_string(flat) + " pixels differ away from any edge, the first at (" +
               std::to_string(firstFlat.x()) + ", " + std::to_string(firstFlat.y()) + ")";
    if (differing > allowed)
        return std::to_string(differing) + " pixels differ, more than edges account for";
    return {};
}

QImage RenderRepresentativePage(TTextPage& page)
{
    const TRect target{0, 0, representative::kPageWidth, representative::kPageHeight};
    std::unique_ptr<TPageBitmap> image = BuildPageBitmap(&page, true, &target, 0);
    if (!image)
        return QImage();
    // Format_RGB32 below expects four bytes per pixel, so the bitmap is brought to that layout
    // first.
    image->SetPixelFormat(pf32bit);
    // The QImage made here only refers to the bitmap's memory, which goes away at the end of this
    // function. The copy gives the result pixels of its own.
    return QImage(image->ScanLine(0), image->Width(), image->Height(), image->RowBytes(), QImage::Format_RGB32).copy();
}

const std::string kGolden = std::string(KYM_TEST_FIXTURES) + "/golden/page_1920x1080.png";

QImage StoredImage()
{
    QImage expected(QString::fromStdString(kGolden));
    // A missing file gives a null image, which is returned as it is for the callers to report.
    // Otherwise the image is converted to the 32-bit format that ImageDifference reads.
    return expected.isNull() ? expected : expected.convertToFormat(QImage::Format_RGB32);
}

// The representative page against its stored image. KYM_UPDATE_GOLDEN=1 writes the image anew
// (look at it before committing it).
TEST_F(PageRenderTest, TheRepresentativePageLooksAsStored)
{
    // The pointer is tested first, because a std::string must not be made from null. Values other
    // than 1 leave the stored image alone.
    const bool update = std::getenv("KYM_UPDATE_GOLDEN") && std::string(std::getenv("KYM_UPDATE_GOLDEN")) == "1";
    std::unique_ptr<TTextPage> page = representative::BuildRepresentativePage();
    const QImage actual = RenderRepresentativePage(*page);
    ASSERT_FALSE(actual.isNull());
    ASSERT_EQ(actual.width(), representative::kPageWidth);
    ASSERT_EQ(actual.height(), representative::kPageHeight);

    if (update) {
        std::filesystem::create_directories(std::filesystem::path(kGolden).parent_path());
        ASSERT_TRUE(actual.save(QString::fromStdString(kGolden), "PNG"));
        // Skipped rather than passed, so a run that wrote the image is not mistaken for one that
        // compared it.
        GTEST_SKIP() << "stored image written: " << kGolden;
    }

    const QImage expected = StoredImage();
    ASSERT_FALSE(expected.isNull()) << "no stored image: " << kGolden;
    const std::string difference = ImageDifference(actual, expected);
    if (!difference.empty())
        actual.save(QString(KYM_TEST_BINARY_DIR) + "/page_1920x1080.actual.png", "PNG");
    EXPECT_EQ(difference, "") << "this run's image is in the test binary folder";
}

// The comparison lets edges through, not items: the page without its small " Free parking "
// label, or with a 100 x 100 grey square over its framed box (fewer than 0.5 % of its
// pixels), does not match.
TEST_F(PageRenderTest, TheStoredImageCatchesAMissingItem)
{
    const QImage expected = StoredImage();
    ASSERT_FALSE(expected.isNull()) << "no stored image: " << kGolden;

    std::unique_ptr<TTextPage> page = representative::BuildRepresentativePage();
    TTextLine* label = page->FirstLine;
    // The text is compared with its spaces, and only in a line's first phrase. If the label is
    // renamed in the page, the assertion below reports it.
    while (label && !(label->FirstPhrase && label->FirstPhrase->Text == " Free parking "))
        label = label->Next;
    ASSERT_NE(label, nullptr);
    page->DeleteLine(label);
    const QImage withoutLabel = RenderRepresentativePage(*page);
    EXPECT_NE(ImageDifference(withoutLabel, expected), "");

    QImage painted = expected.copy();
    const representative::TLayout layout;
    // The square has 10,000 pixels, less than the 10,368 allowed in total, so it is the limit for
    // flat areas that has to catch it.
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            painted.setPixel(layout.FramedBox.Left + 300 + x, layout.FramedBox.Top + 150 + y, qRgb(0x80, 0x80, 0x80));
    EXPECT_NE(ImageDifference(painted, expected), "");

    // Glyph edges a pixel to the side are within the tolerance.
    QImage shifted = expected.copy();
    // Reads from the stored image and not from the one being changed, so the rows move by one
    // pixel instead of smearing. A pixel can differ only where its left neighbour has another
    // colour, which is always within reach of an edge, so just the total count is put to the test.
    for (int y = 40; y < 200; ++y)
        for (int x = shifted.width() - 1; x > 0; --x)
            shifted.setPixel(x, y, expected.pixel(x - 1, y));
    EXPECT_EQ(ImageDifference(shifted, expected), "");
}

} // namespace

/*
 * Checks the GIF decoder TGif by loading whole files from memory and comparing the composed canvas
 * pixel by pixel with known results. The fixture tests build or convert files with gifbuild and
 * ImageMagick in a temporary folder and, for the most part, take ImageMagick's coalesced frames as
 * the reference. The remaining tests need no tools: they assemble files byte by byte to reach
 * broken headers, cut data, odd LZW codes, clipping, progress events and delays. Throughout,
 * loading already shows the first frame, so ReadNextFrame moves to the second and returns false
 * once no frame is left.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model/uGif.h"
#include "platform/rtl/exceptions.h"
#include "tests/model/pictest_helpers.h"

using namespace kym;
using namespace kym::pictest;

namespace {

// A screen of 8x6 in eight colours: frames that exercise every disposal method, transparency
// over earlier frames and a first frame with holes.
const char* const kDisposalAnimation = R"(screen width 8
screen height 6
screen colors 8
screen background 0
screen map
	rgb 000 000 000 is a
	rgb 255 000 000 is b
	rgb 000 255 000 is c
	rgb 000 000 255 is d
	rgb 255 255 255 is e
	rgb 255 255 000 is f
	rgb 000 255 255 is g
	rgb 255 000 255 is h
end

graphics control
	disposal mode 1
	delay 10
	transparent index 0
end

image
image left 0
image top 0
image bits 8 by 6
bbbbbbbb
bccccccb
bcaaaacb
bcaaaacb
bccccccb
bbbbbbbb

graphics control
	disposal mode 1
	delay 20
	transparent index 0
end

image
image left 2
image top 1
image bits 4 by 4
dada
adad
dddd
aaaa

graphics control
	disposal mode 2
	delay 30
	transparent index -1
end

image
image left 0
image top 0
image bits 3 by 3
eee
efe
eee

graphics control
	disposal mode 3
	delay 40
	transparent index 0
end

image
image left 4
image top 3
image bits 4 by 3
ggga
gaag
hhhh

graphics control
	disposal mode 0
	delay 0
	transparent index 0
end

image
image left 3
image top 2
image bits 3 by 3
aha
hah
aha
)";

// Fixture for the tests that run external programs. gtest builds a fresh object per test, so files
// written into Dir by one test don't reach another.
class GifPictures : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps gtest from running the test body, so a machine without
        // the tools reports this message and not a string of confusing file errors.
        if (!HaveTool("gifbuild") || !HaveTool("convert"))
            FAIL() << "gifbuild (giflib-tools) and convert (imagemagick) are needed (scripts/install-deps.sh installs it)";
    }

    // Every frame of the picture compared with ImageMagick's coalesced frames.
    void ExpectFramesMatchImageMagick(const std::string& bytes, int width, int height, size_t expectedFrames)
    {
        WriteWholeFile(Dir / "cmp.gif", bytes);
        auto reference = CoalescedFrames(Dir, Dir / "cmp.gif", width, height);
        // The ASSERT macros here return from this helper, not from the calling test; statements
        // after a call to it still run. Checking the count first also keeps a short reference list
        // from passing as a match.
        ASSERT_EQ(reference.size(), expectedFrames);
        TGif gif;
        LoadInto(gif, bytes);
        ASSERT_EQ(gif.Width(), width);
        ASSERT_EQ(gif.Height(), height);
        // Frame 0 is on the canvas after loading, so stepping starts at i = 1. Frames must be
        // visited in order, since each canvas builds on what the earlier ones left.
        for (size_t i = 0; i < reference.size(); ++i) {
            if (i > 0) {
                ASSERT_TRUE(gif.ReadNextFrame()) << "frame " << i;
            }
            EXPECT_EQ(Pixels(gif), reference[i]) << "frame " << i;
        }
        // The decoder must end at the same frame as the reference, otherwise surplus frames would
        // go unnoticed.
        EXPECT_FALSE(gif.ReadNextFrame());
    }

    TempFolder Dir;
};

TEST_F(GifPictures, StillPictureMadeByImageMagickDecodesToItsPixels)
{
    // The pattern itself doesn't matter: the expected pixels are read back from the same still.gif
    // that the decoder loads.
    ASSERT_EQ(RunTool({"convert", "-size", "53x37", "plasma:fractal", "-seed", "7", "-colors", "200",
                       Dir / "still.gif"}),
              0);
    std::string bytes = ReadWholeFile(Dir / "still.gif");
    TGif gif;
    LoadInto(gif, bytes);
    EXPECT_FALSE(gif.HasFrames());
    EXPECT_FALSE(gif.HasMask);
    auto reference = CoalescedFrames(Dir, Dir / "still.gif", 53, 37);
    ASSERT_EQ(reference.size(), 1u);
    EXPECT_EQ(Pixels(gif), reference[0]);
}

TEST_F(GifPictures, InterlacedPictureMatchesItsPlainTwin)
{
    ASSERT_EQ(RunTool({"convert", "-size", "31x19", "gradient:red-blue", "-colors", "64", Dir / "plain.gif"}), 0);
    ASSERT_EQ(RunTool({"convert", Dir / "plain.gif", "-interlace", "GIF", Dir / "interlaced.gif"}), 0);
    std::string interlaced = ReadWholeFile(Dir / "interlaced.gif");
    // Guards the comparison below: if convert had left the file unchanged, both decoders would
    // read identical bytes and row reordering would not be tested.
    ASSERT_NE(interlaced, ReadWholeFile(Dir / "plain.gif"));
    TGif a, b;
    LoadInto(a, ReadWholeFile(Dir / "plain.gif"));
    LoadInto(b, interlaced);
    EXPECT_EQ(Pixels(a), Pixels(b));
    ExpectFramesMatchImageMagick(interlaced, 31, 19, 1);
}

TEST_F(GifPictures, DisposalAndTransparencyFollowGif89a)
{
    std::string bytes = GifBuild(Dir, kDisposalAnimation);
    ASSERT_FALSE(bytes.empty());
    ExpectFramesMatchImageMagick(bytes, 8, 6, 5);
}

TEST_F(GifPictures, FramesStepThenRewindToTheFirst)
{
    std::string bytes = GifBuild(Dir, kDisposalAnimation);
    TGif gif;
    LoadInto(gif, bytes);
    EXPECT_TRUE(gif.HasFrames());
    // The file stores delays in hundredths of a second and FrameDelay gives milliseconds, so the
    // first frame's 10 becomes 100.
    EXPECT_EQ(gif.FrameDelay(), 100);
    // The first frame's holes are transparent.
    EXPECT_TRUE(gif.HasMask);
    std::vector<uint32_t> first = Pixels(gif);
    // Row 2, column 3 lies in the hole of "bcaaaacb", where index 0 is transparent. With nothing
    // drawn beneath it, the pixel is all zero, alpha included.
    EXPECT_EQ(first[2 * 8 + 3], 0u);

    std::vector<int32_t> delays;
    while (gif.ReadNextFrame())
        delays.push_back(gif.FrameDelay());
    // A delay of 0 counts as 10 ms.
    EXPECT_EQ(delays, (std::vector<int32_t>{200, 300, 400, 10}));
    // Asking again past the end must stay false and leave the picture able to rewind; Rewind then
    // has to restore the first frame's pixels and its delay together.
    EXPECT_FALSE(gif.ReadNextFrame());
    ASSERT_TRUE(gif.Rewind());
    EXPECT_EQ(Pixels(gif), first);
    EXPECT_EQ(gif.FrameDelay(), 100);
}

TEST_F(GifPictures, LocalColourTableBelongsToItsOwnFrame)
{
    // Frame 2 has a table of its own; frame 3 (global table, interlaced) lets frame 2 show
    // through its transparent pixels, which must keep frame 2's colours.
    std::string spec = R"(screen width 4
screen height 2
screen colors 4
screen background 0
screen map
	rgb 000 000 000 is a
	rgb 255 000 000 is b
	rgb 000 255 000 is c
	rgb 000 000 255 is d
end
graphics control
	disposal mode 1
	delay 5
	transparent index -1
end
image
image left 0
image top 0
image bits 4 by 2
bbcc
bbcc
graphics control
	disposal mode 1
	delay 5
	transparent index -1
end
image
image left 0
image top 0
image map
	rgb 010 020 030 is p
	rgb 128 000 128 is q
end
image bits 2 by 2
pq
qp
graphics control
	disposal mode 1
	delay 5
	transparent index 0
end
image
image left 0
image top 0
image interlaced
image bits 4 by 2
abad
aaaa
)";
    std::string bytes = GifBuild(Dir, spec);
    ASSERT_FALSE(bytes.empty());
    ExpectFramesMatchImageMagick(bytes, 4, 2, 3);
    TGif gif;
    LoadInto(gif, bytes);
    // Two steps lead from the first frame, shown by loading, to the third.
    gif.ReadNextFrame();
    gif.ReadNextFrame();
    std::vector<uint32_t> pixels = Pixels(gif);
    // Frame 3 starts with the transparent index a, so frame 2's p shows through: 10, 20, 30 is 0A,
    // 14, 1E below an opaque alpha. Looking up the stored index in the global table at this point
    // would give black instead.
    EXPECT_EQ(pixels[0], 0xFF0A141Eu);
    EXPECT_EQ(pixels[1], 0xFFFF0000u); // frame 3's own pixel, in the global colours
    EXPECT_EQ(pixels[3], 0xFF0000FFu);
}

// The second image has no graphics control of its own, so TGif draws it onto the first and counts
// one frame, while ImageMagick counts two. The match is therefore with the second reference
// canvas, which holds both images, and the delay is the single control's 7, as 70 ms.
TEST_F(GifPictures, TwoImagesWithoutControlBetweenThemMakeOneFrame)
{
    std::string spec = R"(screen width 4
screen height 3
screen colors 4
screen map
	rgb 000 000 000 is a
	rgb 255 000 000 is b
	rgb 000 255 000 is c
	rgb 000 000 255 is d
end
graphics control
	disposal mode 1
	delay 7
	transparent index -1
end
image
image left 0
image top 0
image bits 4 by 3
bbbb
bbbb
bbbb
image
image left 1
image top 1
image bits 2 by 2
cd
dc
)";
    std::string bytes = GifBuild(Dir, spec);
    ASSERT_FALSE(bytes.empty());
    WriteWholeFile(Dir / "two.gif", bytes);
    auto reference = CoalescedFrames(Dir, Dir / "two.gif", 4, 3);
    ASSERT_EQ(reference.size(), 2u);
    TGif gif;
    LoadInto(gif, bytes);
    EXPECT_FALSE(gif.HasFrames());
    EXPECT_EQ(gif.FrameDelay(), 70);
    EXPECT_EQ(Pixels(gif), reference[1]);
}

// ColorBits is 2 for a table of four colours, yet the components keep all eight bits: 159, 31, 1
// must come out as 9F, 1F, 01 and not rounded to a coarser scale.
TEST_F(GifPictures, ColoursAreTakenWholeWhateverTheColourResolution)
{
    std::string spec = R"(screen width 2
screen height 1
screen colors 4
screen map
	rgb 159 031 001 is a
	rgb 255 255 255 is b
end
image
image left 0
image top 0
image bits 2 by 1
ab
)";
    std::string bytes = GifBuild(Dir, spec);
    ASSERT_FALSE(bytes.empty());
    TGif gif;
    LoadInto(gif, bytes);
    EXPECT_EQ(gif.ColorBits, 2);
    EXPECT_EQ(Pixels(gif), (std::vector<uint32_t>{0xFF9F1F01u, 0xFFFFFFFFu}));
}

TEST_F(GifPictures, FileWithoutTrailerShowsItsFrames)
{
    std::string bytes = GifBuild(Dir, kDisposalAnimation);
    // Makes sure that the byte removed next is really the trailer and not image data.
    ASSERT_EQ(bytes.back(), '\x3B');
    std::string cut = bytes.substr(0, bytes.size() - 1);
    TGif whole, trailerless;
    LoadInto(whole, bytes);
    LoadInto(trailerless, cut);
    std::vector<std::vector<uint32_t>> expected, got;
    // The body runs before the first step because loading has already put frame 1 on the canvas; a
    // plain while loop would miss it.
    do
        expected.push_back(Pixels(whole));
    while (whole.ReadNextFrame());
    do
        got.push_back(Pixels(trailerless));
    while (trailerless.ReadNextFrame());
    EXPECT_EQ(got, expected);
}

// The clone is taken at the first frame and then moved ahead on its own. Stepping the source in
// between must not disturb it: the clone then stands on a frame with disposal mode 3, whose area
// has to go back to its earlier content before the last frame is drawn, so a canvas shared with
// the source would give wrong pixels.
TEST_F(GifPictures, CloneStepsOverItsOwnCanvas)
{
    std::string bytes = GifBuild(Dir, kDisposalAnimation);
    WriteWholeFile(Dir / "anim.gif", bytes);
    auto reference = CoalescedFrames(Dir, Dir / "anim.gif", 8, 6);
    ASSERT_EQ(reference.size(), 5u);
    TGif gif;
    LoadInto(gif, bytes);
    std::unique_ptr<TAnimatedGraphic> clone = gif.Clone();
    // Clone returns the base type, so the cast confirms that the copy is still a TGif.
    ASSERT_TRUE(dynamic_cast<TGif*>(clone.get()));
    ASSERT_TRUE(clone->ReadNextFrame());
    ASSERT_TRUE(clone->ReadNextFrame());
    ASSERT_TRUE(clone->ReadNextFrame());
    EXPECT_EQ(Pixels(*clone), reference[3]);
    // The source goes on from its own frame on its own canvas.
    ASSERT_TRUE(gif.ReadNextFrame());
    EXPECT_EQ(Pixels(gif), reference[1]);
    ASSERT_TRUE(clone->ReadNextFrame());
    EXPECT_EQ(Pixels(*clone), reference[4]);
}

// --- damaged and hand-made files: no tools needed ---------------------------------------------

const std::vector<uint32_t> kFourColours = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};

// Yields 1, 2, 3, 1, 2, 3 and so on. Index 0 is left out on purpose of the tests: it is the
// background, so a pixel that was never decoded can't be mistaken for a decoded one.
std::vector<uint8_t> Ramp(size_t count)
{
    std::vector<uint8_t> pixels(count);
    for (size_t i = 0; i < count; ++i)
        pixels[i] = uint8_t(1 + i % 3);
    return pixels;
}

// Gives the opaque ARGB value that Pixels reports for a table index. The index must be 0 to 3, as
// the lookup has no range check.
uint32_t Colour(uint8_t index) { return 0xFF000000u | kFourColours[index]; }

TEST(GifDamage, HeaderErrorsRefuseTheFile)
{
    struct Case {
        std::string Bytes;
        const char* Message;
    };
    // The signature and screen descriptor take 13 bytes and the four-colour table 12 more. A cut
    // at 12 therefore leaves the header one byte short, and a cut at 20 leaves 7 of the table's 12
    // bytes.
    std::string good = GifBytes(2, 2, kFourColours).Image(0, 0, 2, 2, Ramp(4)).Trailer().Str();
    std::string wrongVersion = good;
    wrongVersion.replace(3, 3, "88a");
    std::string wrongSignature = good;
    wrongSignature[0] = 'J';
    const Case cases[] = {
        {good.substr(0, 12), "Not a valid .GIF picture"},
        {wrongSignature, "Not a valid .GIF picture"},
        {wrongVersion, "Invalid .GIF version"},
        // The global table breaks off.
        {good.substr(0, 20), "Premature end of file in .GIF file"},
    };
    for (const Case& c : cases) {
        TGif gif;
        try {
            LoadInto(gif, c.Bytes);
            // Reached only when loading did not throw, which is itself the failure.
            ADD_FAILURE() << "loaded: " << c.Message;
        } catch (const EInvalidGraphic& e) {
            EXPECT_EQ(e.Message(), c.Message);
        }
        // After a refused load the object must hold no file data.
        EXPECT_EQ(gif.FileBytes(), nullptr);
    }
}

TEST(GifDamage, HugeLogicalScreenIsRefusedBeforeAllocation)
{
    // 65535 by 65535 is about 4.29 billion pixels, more than a signed 32-bit count can hold. The
    // expected exception type matters: running out of memory would raise another one and fail the
    // test.
    std::string bytes = GifBytes(65535, 65535, kFourColours).Trailer().Str();
    TGif gif;
    EXPECT_THROW(LoadInto(gif, bytes), EInvalidGraphic);
}

TEST(GifDamage, TruncatedFirstFrameKeepsTheRowsItDecoded)
{
    const int w = 40, h = 30;
    std::vector<uint8_t> pixels = Ramp(size_t(w * h));
    std::string bytes = GifBytes(w, h, kFourColours).Image(0, 0, w, h, pixels).Trailer().Str();
    // The first cut, at 30 bytes, ends inside the image descriptor, so no pixel data exists and
    // the size must come from the screen descriptor. The last one drops the file's final three
    // bytes.
    for (size_t cut : {size_t(13 + 12 + 5), size_t(13 + 12 + 10 + 2 + 700), bytes.size() - 3}) {
        TGif gif;
        ASSERT_NO_THROW(LoadInto(gif, bytes.substr(0, cut))) << cut;
        EXPECT_EQ(gif.Width(), w);
        EXPECT_EQ(gif.Height(), h);
        std::vector<uint32_t> got = Pixels(gif);
        // Every pixel is either decoded right or still the background.
        size_t decoded = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            if (got[i] == Colour(pixels[i])) {
                ++decoded;
            } else {
                EXPECT_EQ(got[i], Colour(0)) << "pixel " << i << " cut " << cut;
            }
        }
        // Short cuts may decode nothing, so progress is demanded only beyond 300 bytes of image
        // data: more than 200 pixels, that is five rows of 40.
        if (cut > 13 + 12 + 10 + 2 + 300) {
            EXPECT_GT(decoded, size_t(w * 5));
        }
    }
}

TEST(GifDamage, TruncatedLaterFrameEndsTheAnimationAfterShowingIt)
{
    std::vector<uint8_t> second(16, 2);
    std::string bytes = GifBytes(4, 4, kFourColours)
                            .Control(1, 5)
                            .Image(0, 0, 4, 4, Ramp(16))
                            .Control(1, 5)
                            .Image(0, 0, 4, 4, second)
                            .Trailer()
                            .Str();
    TGif gif;
    // The cut takes the trailer and the tail of the second image. That frame must still count and
    // be shown, and Rewind must still find the intact first frame, whose first pixel is index 1.
    LoadInto(gif, bytes.substr(0, bytes.size() - 6));
    EXPECT_TRUE(gif.HasFrames());
    ASSERT_TRUE(gif.ReadNextFrame());
    std::vector<uint32_t> got = Pixels(gif);
    EXPECT_EQ(got[0], Colour(2));
    EXPECT_FALSE(gif.ReadNextFrame());
    ASSERT_TRUE(gif.Rewind());
    EXPECT_EQ(Pixels(gif)[0], Colour(1));
}

// With two-bit pixels, 4 is clear, 5 is end and 6 is the first free code. The second clear empties
// the table and the 3 after it adds no entry, so 7 refers to nothing. Decoding stops there without
// an exception: the valid 2 that follows is ignored and the last two pixels stay background.
TEST(GifDamage, CodeBeyondTheNextFreeCodeEndsTheImage)
{
    // Two-bit pixels: clear, 1, 2, clear, 3, then 7 while the next free code is 6.
    std::string lzw = CodeWriter().Code(4, 3).Code(1, 3).Code(2, 3).Code(4, 3).Code(3, 3).Code(7, 3).Code(2, 3).Code(5, 3).Bytes();
    std::string bytes = GifBytes(5, 1, kFourColours).RawImage(0, 0, 5, 1, lzw, 2).Trailer().Str();
    TGif gif;
    ASSERT_NO_THROW(LoadInto(gif, bytes));
    EXPECT_EQ(Pixels(gif), (std::vector<uint32_t>{Colour(1), Colour(2), Colour(3), Colour(0), Colour(0)}));
}

// Code 6 arrives just before its entry exists. It stands for the previous string plus that
// string's first pixel, here 1 and 1, which with the leading 1 fills all three pixels.
TEST(GifDamage, CodeEqualToTheNextFreeCodeRepeatsThePreviousString)
{
    // clear, 1, then 6 (the next free code: "1" and its own first pixel), end.
    std::string lzw = CodeWriter().Code(4, 3).Code(1, 3).Code(6, 3).Code(5, 3).Bytes();
    std::string bytes = GifBytes(3, 1, kFourColours).RawImage(0, 0, 3, 1, lzw, 2).Trailer().Str();
    TGif gif;
    LoadInto(gif, bytes);
    EXPECT_EQ(Pixels(gif), (std::vector<uint32_t>{Colour(1), Colour(1), Colour(1)}));
}

TEST(GifDamage, ImageDataBelowTheCanvas)
{
    // 64 rows of data for a screen of 8 rows: data sub-blocks keep coming below the canvas.
    const int w = 16, h = 64;
    std::vector<uint8_t> tall = Ramp(size_t(w * h));
    // A uniform first frame of index 3 makes sure that the ramp checked later was drawn by the
    // second frame and not left from the first.
    std::vector<uint8_t> flat(size_t(w * 8), 3);
    // Image and canvas have the same width, so the canvas's 128 pixels line up with the first 128
    // entries of tall.
    auto checkVisibleRows = [&](TGif& gif) {
        std::vector<uint32_t> got = Pixels(gif);
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], Colour(tall[i])) << i;
    };

    // In the first frame the visible rows are shown.
    TGif first;
    ASSERT_NO_THROW(LoadInto(first, GifBytes(w, 8, kFourColours).Image(0, 0, w, h, tall).Trailer().Str()));
    checkVisibleRows(first);

    // A later frame reports it to the animation, after drawing what it could.
    TGif later;
    LoadInto(later, GifBytes(w, 8, kFourColours)
                        .Control(1, 5)
                        .Image(0, 0, w, 8, flat)
                        .Control(1, 5)
                        .Image(0, 0, w, h, tall)
                        .Trailer()
                        .Str());
    // Unlike the load above, stepping to such a frame throws, but only after the visible rows are
    // on the canvas, which the check after the catch confirms.
    try {
        later.ReadNextFrame();
        ADD_FAILURE() << "no error for data below the canvas";
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.Message(), "Extra data beyond end of .GIf image");
    }
    checkVisibleRows(later);
}

// A 3 by 3 image placed at column 2, row 1 of a 3 by 2 screen overlaps it in one pixel. That is
// the image's top left one, index 1, landing at position 1 * 3 + 2 = 5.
TEST(GifDamage, ImagesReachingPastTheCanvasAreClipped)
{
    std::string bytes = GifBytes(3, 2, kFourColours).Image(2, 1, 3, 3, Ramp(9)).Trailer().Str();
    TGif gif;
    LoadInto(gif, bytes);
    EXPECT_EQ(Pixels(gif), (std::vector<uint32_t>{Colour(0), Colour(0), Colour(0), Colour(0), Colour(0), Colour(1)}));
}

TEST(GifProgress, EventsFollowTheRowsOfTheFirstFrame)
{
    const int w = 5, h = 4;
    std::string bytes = GifBytes(w, h, kFourColours).Image(0, 0, w, h, Ramp(size_t(w * h))).Trailer().Str();
    TGif plain, watched;
    LoadInto(plain, bytes);
    std::vector<std::pair<TProgressStage, int>> events;
    std::vector<TRect> rows;
    // Must be set before loading, since the events are raised while LoadInto decodes the first
    // frame.
    watched.OnProgress = [&](TProgressStage stage, int percent, bool, const TRect& rect, const AnsiString&) {
        events.emplace_back(stage, percent);
        if (stage == psRunning)
            rows.push_back(rect);
    };
    LoadInto(watched, bytes);
    // One event per row plus a start and an end: six for four rows. The first finished row reports
    // 25 percent, and the third row's rectangle spans top 2 to bottom 3, the bottom being
    // exclusive.
    ASSERT_EQ(events.size(), size_t(h + 2));
    EXPECT_EQ(events.front(), std::make_pair(psStarting, 0));
    EXPECT_EQ(events[1], std::make_pair(psRunning, 25));
    EXPECT_EQ(events.back(), std::make_pair(psEnding, 100));
    EXPECT_EQ(rows[2], (TRect{0, 2, w, 3}));
    // Watching the progress must not change what is decoded.
    EXPECT_EQ(Pixels(watched), Pixels(plain));
}

TEST(GifDelay, DelayComesFromTheControlExtension)
{
    // The value -1 stands for a file with no control extension, which gives delay 0. An extension
    // that says 0 gives 10 ms instead, so the two cases must stay distinct; 25 gives 250.
    for (auto [delay, expected] : {std::pair{-1, 0}, {0, 10}, {25, 250}}) {
        GifBytes bytes(1, 1, kFourColours);
        if (delay >= 0)
            bytes.Control(0, delay);
        TGif gif;
        LoadInto(gif, bytes.Image(0, 0, 1, 1, {1}).Trailer().Str());
        EXPECT_FALSE(gif.HasFrames());
        EXPECT_EQ(gif.FrameDelay(), expected) << delay;
    }
}

TEST(GifSignature, CanLoadChecksTheFirstThreeBytes)
{
    for (auto [bytes, expected] : {std::pair<std::string, bool>{"GIF89a", true}, {"GIX89a", false}, {"GI", false}}) {
        TMemoryStream stream;
        stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
        // Writing leaves the position at the end, so without going back CanLoad would find no
        // bytes to check. The two-byte "GI" must give false, not an exception.
        stream.SetPosition(0);
        EXPECT_EQ(TGif().CanLoad(stream), expected) << bytes;
    }
}

} // namespace

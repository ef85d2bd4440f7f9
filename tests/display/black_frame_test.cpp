// A change through black (an exit wipe to black, then an entry wipe from it) makes its black
// frame at the window's size when it starts and gives it up when it ends or is stopped: no full
// frame is held between changes, and a window resized since the last change gets a black frame
// of its new size, all black.
#include <gtest/gtest.h>

#include <memory>

#include "effects/uWipe.h"
#include "foundation/uConfig.h"
#include "tests/display/display_helpers.h"

namespace kym {
namespace black_frame_test {

using namespace displaytest;

class BlackFrameTest : public DisplayTest {
protected:
    void SetUp() override
    {
        DisplayTest::SetUp();
        SavedConfig = Config;
        Config = nullptr;
        View = MakeView(64, 48);
    }
    void TearDown() override
    {
        View.reset();
        Config = SavedConfig;
        DisplayTest::TearDown();
    }
    // A change to the picture through black, stepped to its end; the black frame's size and
    // whether it was all black, seen while the exit wipe ran.
    void ChangeThroughBlack(const AnsiString& picture, int32_t& width, int32_t& height, bool& black)
    {
        width = height = -1;
        black = false;
        const std::unique_ptr<TSched> out(Entry(smWipe, "Fade Out", 15)), in(Entry(smWipe, "Fade In", 15));
        View->QueueWipe(*out);
        View->QueueWipe(*in);
        ASSERT_TRUE(View->ShowPageFile(picture, 0, -1)) << picture;
        uDisplay::TData& d = *View->FData;
        for (int steps = 0; d.FWipeRunning && steps < 1000; ++steps) {
            if (d.FWipeIn && d.FBlackImage && width < 0) {
                TBitmap& frame = d.FBlackImage->Bitmap();
                width = frame.Width();
                height = frame.Height();
                black = true;
                for (int32_t y = 0; y < height && black; ++y)
                    for (int32_t x = 0; x < width && black; ++x)
                        black = Rgb(frame, x, y) == 0;
            }
            Clock.Advance(40);
            View->StepTransition();
        }
        ASSERT_FALSE(d.FWipeRunning);
    }
    TConfig* SavedConfig = nullptr;
    std::unique_ptr<TfrmView> View;
};

} // namespace black_frame_test

using black_frame_test::BlackFrameTest;
using namespace displaytest;

TEST_F(BlackFrameTest, MadeAtTheWindowsSizeForEachChangeAndNotHeldBetween)
{
    ASSERT_TRUE(View->ShowPageFile(MakePictureFile("a.bmp", 64, 48, 0xD03010), 0, -1));
    for (int steps = 0; View->FData->FWipeRunning && steps < 1000; ++steps) {
        Clock.Advance(40);
        View->StepTransition();
    }
    int32_t w = 0, h = 0;
    bool black = false;
    ChangeThroughBlack(MakePictureFile("b.bmp", 64, 48, 0x10A030), w, h, black);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    EXPECT_TRUE(black);
    EXPECT_FALSE(View->FData->FBlackImage) << "the black frame is held after the change";

    View->resize(96, 72);
    View->SetupForm();
    ChangeThroughBlack(MakePictureFile("c.bmp", 96, 72, 0x3010D0), w, h, black);
    EXPECT_EQ(w, 96) << "the black frame of the window's old size";
    EXPECT_EQ(h, 72);
    EXPECT_TRUE(black);
    EXPECT_FALSE(View->FData->FBlackImage);

    // A change through black stopped on its way (the window stops, another change takes over)
    // gives up its black frame too.
    const std::unique_ptr<TSched> out(Entry(smWipe, "Fade Out", 15)), in(Entry(smWipe, "Fade In", 15));
    View->QueueWipe(*out);
    View->QueueWipe(*in);
    ASSERT_TRUE(View->ShowPageFile(MakePictureFile("d.bmp", 96, 72, 0x30D010), 0, -1));
    Clock.Advance(40);
    View->StepTransition();
    ASSERT_TRUE(View->FData->FWipeRunning);
    ASSERT_TRUE(View->FData->FBlackImage);
    View->StopWipe();
    EXPECT_FALSE(View->FData->FBlackImage) << "the black frame of a stopped change is held";
}

} // namespace kym

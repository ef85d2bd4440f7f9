// Wipes that carry what they showed from one step to the next: a sweep run again starts from
// nothing uncovered, and a push whose display was made anew at the same size between two
// steps draws the whole frame rather than move pixels the display no longer holds.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "effects/uShapeWipes.h"
#include "effects/uWipes2.h"
#include "tests/effects/wipetest_helpers.h"

namespace kym {
namespace wipes_rerun_test {

using namespace wipetest;

class WipeRerunTest : public WipeTest {
protected:
    void SetUp() override
    {
        WipeTest::SetUp();
        RegisterSecondWipeFamily();
    }
};

} // namespace wipes_rerun_test

using wipes_rerun_test::WipeRerunTest;
using namespace wipetest;

// The same sweep shows one transition after another (a schedule's wipe entry runs each time
// its turn comes): half-way through each run, half of the display shows the new picture.
TEST_F(WipeRerunTest, ASweepRunAgainUncoversFromTheStart)
{
    for (const char* name : {"Sweep Clockwise", "Sweep Counter"}) {
        SCOPED_TRACE(name);
        std::unique_ptr<TWipe> wipe = Clone(name);
        const bool clockwise = std::string(name) == "Sweep Clockwise";
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE("run " + std::to_string(run + 1));
            MakePictures(40, 30);
            Start(*wipe, 8);
            bool done = false;
            // 2 (W + H) = 140 units at speed 8 (2,000 ms): half-way after 1,000 ms.
            StepAfter(*wipe, 1000, done);
            ASSERT_EQ(static_cast<TDirectionWipe&>(*wipe).CurrentPos, 70);
            for (int32_t y = 0; y < 30; ++y)
                for (int32_t x = 0; x < 40; ++x)
                    ASSERT_EQ(At(x, y), (x >= 20) == clockwise ? Shows::New : Shows::Old) << x << "," << y;
            EXPECT_GE(RunToDone(*wipe, 50), 0);
            EXPECT_TRUE(TargetEqualsNew());
        }
    }
}

// A display made anew at the same size between two steps of a push (a window's back buffer
// given up and taken again, black): the next step shows every pixel where its position puts
// it, not the black pixels moved along.
TEST_F(WipeRerunTest, APushDrawsTheWholeFrameOnADisplayMadeAnewAtItsSize)
{
    const int32_t w = 64, h = 48;
    const struct {
        const char* Name;
        std::function<uint32_t(int32_t x, int32_t y, int32_t p)> Expected;
    } cases[] = {
        {"Push Left", [&](int32_t x, int32_t y, int32_t p) { return x < w - p ? OldPixel(x + p, y) : NewPixel(x - (w - p), y); }},
        {"Push Up", [&](int32_t x, int32_t y, int32_t p) { return y < h - p ? OldPixel(x, y + p) : NewPixel(x, y - (h - p)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        MakePictures(w, h);
        std::unique_ptr<TWipe> wipe = Clone(c.Name);
        Start(*wipe, 10);
        bool done = false;
        StepAfter(*wipe, 300, done);
        const uint8_t* shown = std::as_const(*Target).Image().Row(0);
        // Another block of pixels of the same size: the old block, given up, is taken by a
        // picture held meanwhile, so that its address can't come back to the display.
        std::vector<std::unique_ptr<TBitmap>> held;
        for (int i = 1; i <= 8 && std::as_const(*Target).Image().Row(0) == shown; ++i) {
            Target->SetSize(w + i, h);
            held.push_back(std::make_unique<TBitmap>(w, h, pf32bit));
            Target->SetSize(w, h);
        }
        ASSERT_NE(std::as_const(*Target).Image().Row(0), shown) << "the display's pixels were not made anew";
        Target->Canvas().Brush().SetColor(0);
        Target->Canvas().FillRect(TRect{0, 0, w, h});
        StepAfter(*wipe, 300, done);
        const int32_t p = static_cast<TDirectionWipe&>(*wipe).CurrentPos;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                ASSERT_EQ(Rgb(*Target, x, y), c.Expected(x, y, p)) << "at " << x << "," << y;
    }
}

} // namespace kym

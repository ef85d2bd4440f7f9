// A page change whose wipe stops part way still leaves the window on the whole next page: only a
// wipe that ran to its end has copied that page whole, so only then may the window skip drawing
// it once more.
#include <gtest/gtest.h>

#include <memory>

#include "tests/display/display_helpers.h"

namespace kym {
namespace {

using namespace displaytest;

// Draws the left half of the new picture at its first step and gives up there, as a wipe cut
// off half way does: what it drew stays, the rest of the new picture is never copied by it.
class THalfWayWipe : public TQvWipe {
public:
    int32_t DoStep(bool& done) override
    {
        CopyRect(TRect{0, 0, NewImage->Width() / 2, NewImage->Height()});
        Abort();
        done = true;
        return 1;
    }
};

class WipeCutOffTest : public DisplayTest {};

TEST_F(WipeCutOffTest, AWipeCutOffHalfWayStillEndsOnTheWholeNextPage)
{
    // Freeing the prototype takes it out of the registry again.
    std::unique_ptr<TWipe> prototype(RegisterWipe(WipeClassOf<THalfWayWipe>(), "Half Way", "WipeHalfWay"));
    ASSERT_TRUE(prototype);
    auto view = MakeView(64, 48);
    const AnsiString a = MakePictureFile("a.bmp", 64, 48, 0xD03010);
    const AnsiString b = MakePictureFile("b.bmp", 64, 48, 0x1030D0);
    const auto pictureB = MakePicture(64, 48, 0x1030D0);
    uDisplay::TData& d = *view->FData;
    auto runTransition = [&] {
        for (int steps = 0; d.FWipeRunning && steps < 1000; ++steps) {
            Clock.Advance(40);
            view->StepTransition();
        }
        ASSERT_FALSE(d.FWipeRunning);
    };
    ASSERT_TRUE(view->ShowPageFile(a, 0, -1));
    ASSERT_NO_FATAL_FAILURE(runTransition());

    std::unique_ptr<TSched> entry(Entry(smWipe, "Half Way", 9));
    view->QueueWipe(*entry);
    ASSERT_TRUE(view->ShowPageFile(b, 0, -1));
    ASSERT_TRUE(d.FWipeRunning);
    ASSERT_EQ(d.FWipe->DisplayName, "Half Way");
    ASSERT_NO_FATAL_FAILURE(runTransition());
    EXPECT_EQ(Rgb(view->BackBuffer(), 60, 20), 0x1030D0u) << "the half the wipe never reached";
    EXPECT_TRUE(SamePixels(view->BackBuffer(), *pictureB));
}

} // namespace
} // namespace kym

// A schedule whose pages go missing waits longer and longer between its passes over them (up to
// a second), so as not to look for its files a thousand times a second; once a page is shown
// again the waits start short again, so that pages that go missing a second time and come back
// are shown as soon as the first time.
#include <gtest/gtest.h>

#include <cstdio>

#include "display/uViewExtras.h"
#include "tests/display/display_helpers.h"

namespace kym {
namespace missing_pages_backoff_test {

using namespace displaytest;

class MissingPagesBackoff : public DisplayTest {};

} // namespace missing_pages_backoff_test

using missing_pages_backoff_test::MissingPagesBackoff;
using namespace displaytest;

TEST_F(MissingPagesBackoff, TheWaitsStartShortAgainOncePagesAreShown)
{
    const AnsiString path = Root + "main.scd";
    WriteScheduleFile(path, {Entry(smFile, Root + "gone1.bmp", 10), Entry(smFile, Root + "gone2.bmp", 10)});
    auto view = MakeView(32, 24);
    TSchedRunner& runner = *view->FRunner;
    runner.FSchedulePath = path;
    runner.ReloadSchedule();
    const auto playUntil = [&](uint64_t tick, auto until) {
        for (int steps = 0; GetTickCount64() < tick && steps < 20000 && !until(); ++steps) {
            EXPECT_TRUE(runner.Step());
            Clock.Advance(std::max<uint32_t>(1, std::min<uint32_t>(runner.IdleWaitMs(), uint32_t(tick - GetTickCount64()))));
        }
    };
    // Ten seconds of missing pages: the waits have grown to their longest.
    playUntil(GetTickCount64() + 10000, [] { return false; });
    ASSERT_TRUE(Shown.empty());

    // The second page comes, is shown for its ten seconds, and goes again.
    MakePictureFile("gone2.bmp", 32, 24, 0xA00000);
    playUntil(GetTickCount64() + kEmptyPassWaitCapMs + 500, [&] { return !Shown.empty(); });
    ASSERT_EQ(Shown.size(), 1u);
    ASSERT_EQ(std::remove((Root + "gone2.bmp").c_str()), 0);
    // A few tens of milliseconds after its time ended (both pages missing again), the first
    // page comes: it is shown after a short wait, not after the longest.
    playUntil(Shown[0].Tick + 10000 + 60, [] { return false; });
    MakePictureFile("gone1.bmp", 32, 24, 0x00A000);
    const uint64_t appeared = GetTickCount64();
    playUntil(appeared + 2 * kEmptyPassWaitCapMs, [&] { return Shown.size() >= 2; });
    ASSERT_EQ(Shown.size(), 2u);
    EXPECT_LT(Shown[1].Tick - appeared, uint64_t(kEmptyPassWaitCapMs / 2))
        << "the waits went on at their longest after pages were shown again";
}

} // namespace kym

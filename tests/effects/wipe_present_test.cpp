// What a wipe presents: each present names the part of the target drawn since the last one, so
// that the owner shows only that. Every registered wipe, on every path it draws by, must name
// every pixel it changed; a wipe that changes a band, a box or blades names no more than that,
// and a fade names the whole frame.
#include <gtest/gtest.h>

#include <QRegion>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "effects/uShapeWipes.h"
#include "effects/uWipes2.h"
#include "tests/effects/wipetest_helpers.h"

namespace kym {
namespace {

using namespace wipetest;

// The pixels that differ between two bitmaps of one size (colour only: alpha never shows).
QRegion Differences(const TBitmap& a, const TBitmap& b)
{
    QRegion changed;
    for (int32_t y = 0; y < a.Height(); ++y) {
        int32_t runStart = -1;
        for (int32_t x = 0; x <= a.Width(); ++x) {
            const bool differs = x < a.Width() && Rgb(a, x, y) != Rgb(b, x, y);
            if (differs && runStart < 0)
                runStart = x;
            if (!differs && runStart >= 0) {
                changed += QRect(runStart, y, x - runStart, 1);
                runStart = -1;
            }
        }
    }
    return changed;
}

class WipePresentTest : public WipeTest {
protected:
    void SetUp() override
    {
        WipeTest::SetUp();
        RegisterSecondWipeFamily();
    }

    void TearDown() override
    {
        FrameAheadArea = SavedAheadArea;
        // The tests of the first family alone expect only its wipes registered.
        FreeAllWipes();
        WipeTest::TearDown();
    }

    // One present: what it named, and what really changed on the target since the last one.
    struct TPresent {
        QRegion Named;
        QRegion Changed;
    };

    // Runs the wipe from Old to New on a target larger than the display rectangle (which is
    // moved inside it and may be stretched), stepping every `ms` on the fake clock; every
    // present's named area beside what changed.
    std::vector<TPresent> Run(const char* name, const TRect& displayRect, int32_t ms, bool regions = false)
    {
        TBitmap target(displayRect.Right + 5, displayRect.Bottom + 3, pf32bit);
        target.Canvas().Brush().SetColor(0x305070);
        target.Canvas().FillRect(TRect{0, 0, target.Width(), target.Height()});
        TBitmap shown(target);
        std::vector<TPresent> presents;
        std::unique_ptr<TWipe> wipe = Clone(name);
        wipe->OnPresent = [&](const QRegion& changed) {
            presents.push_back(TPresent{changed, Differences(target, shown)});
            shown = target;
            // The copy takes pixels of its own, so the target keeps its own as a display's back
            // buffer does (wipes that move the frame they showed last look for it there).
            shown.ScanLine(0);
        };
        RegionsRunning = regions;
        wipe->Start(Old.get(), New.get(), displayRect, &target.Canvas(), 4);
        // A frame made ahead by a worker is waited for (with a deadline), so that the steps on
        // the fake clock see it made.
        auto making = [&wipe] {
            if (auto* shape = dynamic_cast<TQuadrantWipe*>(wipe.get()))
                return shape->MakingAhead();
            if (auto* venetian = dynamic_cast<TVenetianWipe*>(wipe.get()))
                return venetian->MakingAhead();
            return false;
        };
        bool done = false;
        for (int32_t step = 0; step < 2000 && !done; ++step) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (making() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            EXPECT_FALSE(making()) << "the worker never ended";
            Clock.Advance(uint64_t(ms));
            wipe->Step(done);
        }
        EXPECT_TRUE(done) << name;
        wipe->Finish();
        RegionsRunning = false;
        return presents;
    }

    int64_t SavedAheadArea = FrameAheadArea;
};

QRect ToQRect(const TRect& r) { return QRect(r.Left, r.Top, r.Width(), r.Height()); }

// The same pixels, however the two regions split them into rectangles.
bool Same(const QRegion& a, const QRegion& b) { return a.xored(b).isEmpty(); }

// Every wipe, drawn at an offset inside its target, stretched to another size, while other
// regions paint the screen, and with every frame made ahead by a worker: no present leaves out
// a pixel that changed, and the last one ends on the whole new picture.
TEST_F(WipePresentTest, EveryPresentNamesEveryPixelTheWipeChanged)
{
    struct TConfig {
        const char* Name;
        TRect Display;
        bool Regions;
        bool Ahead;
    };
    const int32_t w = 61, h = 47;
    const TConfig configs[] = {{"at an offset", TRect{7, 3, 7 + w, 3 + h}, false, false},
                               {"stretched", TRect{2, 5, 2 + 2 * w - 9, 5 + h + 13}, false, false},
                               {"regions running", TRect{7, 3, 7 + w, 3 + h}, true, false},
                               {"made ahead", TRect{7, 3, 7 + w, 3 + h}, false, true}};
    std::vector<std::string> names;
    for (TWipe* wipe = FirstWipe(); wipe; wipe = NextWipe(wipe))
        names.push_back(wipe->DisplayName);
    ASSERT_EQ(names.size(), 77u);
    for (const TConfig& config : configs)
        for (const std::string& name : names) {
            SCOPED_TRACE(name + ", " + config.Name);
            MakePictures(w, h);
            FrameAheadArea = config.Ahead ? 0 : std::numeric_limits<int64_t>::max();
            const std::vector<TPresent> presents = Run(name.c_str(), config.Display, 23, config.Regions);
            ASSERT_GE(presents.size(), 2u);
            for (size_t i = 0; i < presents.size(); ++i) {
                const QRegion missed = presents[i].Changed.subtracted(presents[i].Named);
                ASSERT_TRUE(missed.isEmpty()) << "present " << i << " of " << presents.size()
                                              << " leaves out changed pixels, first at " << missed.boundingRect().x()
                                              << "," << missed.boundingRect().y();
            }
        }
}

// A wipe that uncovers a band names exactly the band each step drew, a pixel wipe the cells it
// drew; wipes that change a box, blades or cells name less than the whole frame at their steps;
// a fade names the whole frame at every step.
TEST_F(WipePresentTest, APartialWipeNamesWhatItsStepChangedAndAFadeTheWholeFrame)
{
    const int32_t w = 61, h = 47;
    const TRect display{7, 3, 7 + w, 3 + h};
    const QRegion whole(ToQRect(display));
    // Bands of the new picture over the old one, which differs at every pixel: what a step
    // names is exactly what changed.
    for (const char* name : {"Wipe Left", "Wipe Down", "Wipe Horz-In", "Slide Right", "Reveal Left", "Reveal Vert Out"}) {
        SCOPED_TRACE(name);
        MakePictures(w, h);
        const std::vector<TPresent> presents = Run(name, display, 23);
        ASSERT_GE(presents.size(), 4u);
        for (size_t i = 1; i + 1 < presents.size(); ++i) {
            EXPECT_TRUE(Same(presents[i].Named, presents[i].Changed)) << "step present " << i;
            // A band never redraws what earlier steps uncovered (a slide moves all of it, and
            // the first step of a reveal moves all of the old picture).
            if (std::string(name) != "Slide Right" && (i > 1 || std::string(name).rfind("Reveal", 0) != 0)) {
                EXPECT_FALSE(Same(presents[i].Named, whole)) << "step present " << i;
            }
        }
    }
    // Cells copied straight into the target: a step names the cells it drew, not the rectangle
    // around them (scattered cells would name most of the frame for a few cells); on the larger
    // picture a step draws well over a thousand cells, as a late step does at 4K.
    for (const char* name : {"Pix Random", "Pix Box-In", "Pix Wind-Out"})
        for (const int32_t scale : {1, 7}) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(scale * w) + "x" + std::to_string(scale * h));
            MakePictures(scale * w, scale * h);
            // Steps far apart: each draws several cells.
            const std::vector<TPresent> presents = Run(name, TRect{7, 3, 7 + scale * w, 3 + scale * h}, 400);
            ASSERT_GE(presents.size(), 4u);
            for (size_t i = 1; i + 1 < presents.size(); ++i)
                EXPECT_TRUE(Same(presents[i].Named, presents[i].Changed))
                    << "step present " << i << " names " << presents[i].Named.boundingRect().width() << "x"
                    << presents[i].Named.boundingRect().height() << " around what changed";
        }
    // Squares whose steps come far apart draw cells of several rows at once: each row's bands
    // are named.
    for (const char* name : {"Small Sq. In", "Large Sq. Out"}) {
        SCOPED_TRACE(name);
        MakePictures(w, h);
        const std::vector<TPresent> presents = Run(name, display, 400);
        ASSERT_GE(presents.size(), 3u);
        for (size_t i = 0; i < presents.size(); ++i)
            EXPECT_TRUE(presents[i].Changed.subtracted(presents[i].Named).isEmpty()) << "present " << i;
    }
    // A sweep's wedge, a region of a rectangle a row: the steps name the wedges, not the
    // rectangles around them (a quarter of the frame and more). On a picture of more rows than
    // a present takes rectangles, the wedge is named in bands of rows, none of it left out. A
    // spin names its page and what the page drew back from, not the old picture beside it.
    for (const char* name : {"Sweep Clockwise", "Sweep Counter", "Spin Horiz", "Spin Vert"})
        for (const int32_t scale : {1, 7}) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(scale * w) + "x" + std::to_string(scale * h));
            MakePictures(scale * w, scale * h);
            const std::vector<TPresent> presents = Run(name, TRect{7, 3, 7 + scale * w, 3 + scale * h}, 23);
            ASSERT_GE(presents.size(), 4u);
            for (size_t i = 0; i < presents.size(); ++i)
                EXPECT_TRUE(presents[i].Changed.subtracted(presents[i].Named).isEmpty()) << "present " << i;
            int64_t named = 0, changed = 0;
            for (size_t i = 1; i + 1 < presents.size(); ++i) {
                for (const QRect& r : presents[i].Named)
                    named += int64_t(r.width()) * r.height();
                for (const QRect& r : presents[i].Changed)
                    changed += int64_t(r.width()) * r.height();
            }
            EXPECT_LE(2 * named, 3 * changed) << "the steps named " << named << " pixels for " << changed << " changed";
        }
    // Shapes, blades and cells: no step names the whole frame (the first of the venetians'
    // closing blades and the last of their opening ones are all of it).
    for (const char* name : {"Expand", "Contract", "Venetian Vert Out", "Venetian Horiz In", "Sweep Clockwise",
                             "Pix Random", "Pix Up", "Spiral In", "Fall Away", "Small Sq. In", "Large Sq. Out"}) {
        SCOPED_TRACE(name);
        for (const bool ahead : {false, true}) {
            MakePictures(w, h);
            FrameAheadArea = ahead ? 0 : std::numeric_limits<int64_t>::max();
            const std::vector<TPresent> presents = Run(name, display, 23);
            ASSERT_GE(presents.size(), 4u);
            int partial = 0;
            for (size_t i = 1; i + 1 < presents.size(); ++i)
                partial += !presents[i].Named.isEmpty() && !Same(presents[i].Named, whole);
            EXPECT_GE(partial, int(presents.size()) / 2) << "of " << presents.size() << " presents";
        }
    }
    for (const char* name : {"Cross Fade", "Fade In", "Fade Out"}) {
        SCOPED_TRACE(name);
        for (const bool regions : {false, true}) {
            MakePictures(w, h);
            const std::vector<TPresent> presents = Run(name, display, 23, regions);
            ASSERT_GE(presents.size(), 4u);
            for (const TPresent& present : presents)
                EXPECT_TRUE(Same(present.Named, whole));
        }
    }
}

} // namespace
} // namespace kym

// The 39 wipes of the first family: every one runs from the old picture to the new one, and
// the edge, blind, square, ring, diagonal, flicker and random wipes draw their own geometry.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "effects/uWipe.h"
#include "effects/uWipes1.h"
#include "platform/rtl/lists.h"
#include "tests/effects/wipetest_helpers.h"

namespace kym {
namespace {

using namespace wipetest;

// What a frame in the middle of a run looks like, by display name.
enum class Middle { Geometric, Whole, Blended, Any };

// Says what the run test may check for one wipe. CompleteBeforeFinish being false skips the check
// before Finish; it does not demand an incomplete picture.
struct TExpectation {
    Middle Mid;
    bool CompleteBeforeFinish; // the wipe itself has drawn the whole new picture when done
};

// Names the exceptions; a wipe not listed here is held to the strictest rule, a mix of old and new
// pixels with none in between, and a complete picture before Finish.
TExpectation ExpectationFor(const AnsiString& name)
{
    if (name == "Page Bang")
        return {Middle::Whole, false};
    // The look depends on the candidate it happens to pick, so nothing can be asked of the middle
    // or of the last frame.
    if (name == "Random")
        return {Middle::Any, false};
    if (name == "Flicker")
        return {Middle::Whole, true};
    if (name == "Fade In" || name == "Cross Fade")
        return {Middle::Blended, true};
    // It ends on a plain colour, so the new picture first appears with Finish.
    if (name == "Fade Out")
        return {Middle::Blended, false};
    return {Middle::Geometric, true};
}

// The parameter is the speed; a run lasts BaseDuration times speed in milliseconds, so a higher
// number means a slower wipe.
class FamilyRunTest : public WipeTest, public ::testing::WithParamInterface<int32_t> {};

// Walks the registry, runs a clone of each prototype on the test clock in 10 ms steps, samples the
// target once around the middle, and then checks the run time, the last frame and the state after
// Finish.
TEST_P(FamilyRunTest, EveryWipeRunsFromTheOldPictureToTheNewOne)
{
    const int32_t speed = GetParam();
    const int32_t stepMs = 10;
    MakePictures(64, 48);
    const int64_t pixels = 64 * 48;
    int runs = 0;
    // The family's 39 come first in the registry; later families have their own tests.
    for (TWipe* prototype = FirstWipe(); prototype && runs < 39; prototype = NextWipe(prototype), ++runs) {
        const AnsiString name = prototype->DisplayName;
        SCOPED_TRACE(name + " at speed " + std::to_string(speed));
        const TExpectation expect = ExpectationFor(name);
        // The run works on a clone, so the registered prototype stays unstarted for other tests.
        std::unique_ptr<TWipe> wipe = Clone(name.c_str());
        auto* timed = dynamic_cast<TQvWipe*>(wipe.get());
        // Must stop the test here, since BaseDuration is read through this pointer below.
        ASSERT_NE(timed, nullptr);
        // Cleared directly before Start, so that the one present expected next can come from Start
        // alone.
        Presents = 0;
        Start(*wipe, speed);
        EXPECT_EQ(Presents, 1);
        ASSERT_EQ(Count().Old, pixels) << "Start shows the old picture";

        const int32_t length = timed->BaseDuration * speed;
        bool done = false, sawMiddle = false;
        int32_t t = 0;
        TCounts middle;
        // The limit turns a wipe that does not end into a failed assertion instead of an endless
        // loop.
        while (!done && t < 40 * length) {
            t += stepMs;
            StepAfter(*wipe, stepMs, done);
            // Takes the first unfinished step at or past half time. Page Bang is done on its first
            // step, so it yields no sample and the check of its middle is skipped.
            if (!sawMiddle && !done && t >= length / 2) {
                sawMiddle = true;
                middle = Count();
            }
        }
        ASSERT_TRUE(done) << "after " << t << " ms";
        if (name == "Page Bang") {
            EXPECT_EQ(t, stepMs) << "the cut is done on its first step";
        } else {
            // The pacing rule: no earlier than the units allow, at most a unit or a step late.
            const int32_t longest = name == "Random" ? 500 * speed : length;
            EXPECT_GE(t, length * 6 / 10);
            // With a base of 250 at speed 9 the length is 2250 ms, and the run has to end between
            // 1350 and 2250 + 140 + 20 = 2410 ms.
            EXPECT_LE(t, longest + longest / 16 + 2 * stepMs);
        }
        if (sawMiddle) {
            switch (expect.Mid) {
            case Middle::Geometric:
                // A pixel matching neither picture would mean blending, which a geometric wipe
                // must not do.
                EXPECT_EQ(middle.Neither, 0);
                EXPECT_GT(middle.Old, 0);
                EXPECT_GT(middle.New, 0);
                break;
            case Middle::Whole:
                EXPECT_TRUE(middle.Old == pixels || middle.New == pixels) << middle.Old << " old, " << middle.New << " new";
                break;
            // Asks for half of the pixels, not all, because a blend can coincide with the old or
            // new colour where the two are close.
            case Middle::Blended: EXPECT_GT(middle.Neither, pixels / 2); break;
            case Middle::Any: break;
            }
        }
        // Checked before Finish, which would otherwise hide a wipe that left parts undrawn.
        if (expect.CompleteBeforeFinish) {
            EXPECT_TRUE(TargetEqualsNew()) << "the wipe drew the whole new picture itself";
        }
        wipe->Finish();
        EXPECT_FALSE(wipe->Active);
        EXPECT_TRUE(TargetEqualsNew());
        // One present belongs to Start, so at least one more must have come from the steps or
        // Finish.
        EXPECT_GE(Presents, 2);
    }
    // Without this, a registry with too few wipes would pass after a shorter loop.
    EXPECT_EQ(runs, 39);
}

// With a base of 250 ms these speeds give runs of 250, 2250 and 4000 ms.
INSTANTIATE_TEST_SUITE_P(Speeds, FamilyRunTest, ::testing::Values(1, 9, 16));

// Runs a wipe to `fraction` of its length at speed 8 (2000 ms for the family's own wipes).
class WipeGeometryTest : public WipeTest {
protected:
    std::unique_ptr<TWipe> RunTo(const char* name, double fraction, int32_t speed = 8)
    {
        std::unique_ptr<TWipe> wipe = Clone(name);
        Start(*wipe, speed);
        bool done = false;
        // The whole fraction is passed in a single step: 250 * 8 * 0.4 is 800 ms. A fraction must
        // stay below the end of the run, as the wipe is expected to be unfinished.
        StepAfter(*wipe, int32_t(static_cast<TQvWipe&>(*wipe).BaseDuration * speed * fraction), done);
        // An ASSERT would not compile here, because it returns without a value and this function
        // returns the wipe.
        EXPECT_FALSE(done);
        return wipe;
    }

    // Every pixel shows the new picture exactly where `isNew` says so, else the old one.
    void ExpectShape(const std::function<bool(int32_t, int32_t)>& isNew)
    {
        // The ASSERT leaves this helper at the first wrong pixel, so one bad shape gives one
        // message instead of thousands; the calling test goes on.
        for (int32_t y = 0; y < Target->Height(); ++y)
            for (int32_t x = 0; x < Target->Width(); ++x)
                ASSERT_EQ(At(x, y), isNew(x, y) ? Shows::New : Shows::Old) << "at " << x << "," << y;
    }
};

TEST_F(WipeGeometryTest, EdgeWipesUncoverTheirBands)
{
    MakePictures(64, 48);
    const int32_t w = 64, h = 48;
    // Travel is the distance the edge covers in a full run; the paired wipes move two edges at
    // once and so cover half the side. IsNew takes the wipe's own position, whichever way it
    // counts.
    const struct {
        const char* Name;
        int32_t Travel;
        std::function<bool(int32_t x, int32_t y, int32_t pos)> IsNew;
    } cases[] = {
        {"Wipe Up", h, [&](int32_t, int32_t y, int32_t p) { return y >= p; }},
        {"Wipe Down", h, [&](int32_t, int32_t y, int32_t p) { return y < p; }},
        {"Wipe Left", w, [&](int32_t x, int32_t, int32_t p) { return x >= p; }},
        {"Wipe Right", w, [&](int32_t x, int32_t, int32_t p) { return x < p; }},
        {"Wipe Horz-In", w / 2, [&](int32_t x, int32_t, int32_t p) { return x < p || x >= w - p; }},
        {"Wipe Horz-Out", w / 2, [&](int32_t x, int32_t, int32_t p) { return x >= p && x < w - p; }},
        {"Wipe Vert-In", h / 2, [&](int32_t, int32_t y, int32_t p) { return y < p || y >= h - p; }},
        {"Wipe Vert-Out", h / 2, [&](int32_t, int32_t y, int32_t p) { return y >= p && y < h - p; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Start paints the old picture over the result of the previous case; the temporary clone
        // is gone after this statement.
        Start(*Clone("Page Bang"), 8); // back to the old picture
        std::unique_ptr<TWipe> wipe = RunTo(c.Name, 0.4);
        auto& edge = static_cast<TDirectionWipe&>(*wipe);
        // At 0.4 of the run Wipe Up has moved 19.2 of 48 rows and Wipe Horz-In 12.8 of 32 columns.
        // The tolerance of one covers rounding to whole pixels, and the shape is then checked
        // exactly at the position reached.
        EXPECT_NEAR(std::abs(edge.CurrentPos - edge.StartPos), 0.4 * c.Travel, 1.0);
        ExpectShape([&](int32_t x, int32_t y) { return c.IsNew(x, y, edge.CurrentPos); });
    }
}

TEST_F(WipeGeometryTest, HorizontalInOnAnOddWidthMeetsInTheMiddleColumn)
{
    MakePictures(801, 4);
    std::unique_ptr<TWipe> wipe = RunTo("Wipe Horz-In", 0.5);
    auto& edge = static_cast<TDirectionWipe&>(*wipe);
    EXPECT_EQ(edge.StartPos, 0);
    // At the end the left band covers columns 0 to 400 and the right one 400 to 800, sharing
    // column 400. With 400 from each side the middle column would stay old.
    EXPECT_EQ(edge.EndPos, 401) << "401 columns from each side";
    // Half of the 2000 ms went by in RunTo, so ten steps of 100 ms remain.
    EXPECT_EQ(RunToDone(*wipe, 100), 1000);
    EXPECT_TRUE(TargetEqualsNew());
}

TEST_F(WipeGeometryTest, BlindsRepeatOneBandInEveryBlind)
{
    MakePictures(10, 600);
    std::unique_ptr<TWipe> wipe = RunTo("Blind Down", 0.1, 9);
    auto& blind = static_cast<TBlindWipe&>(*wipe);
    // At speed 9 the blinds are 24 pixels high, and 600 / 24 gives exactly 25 of them.
    EXPECT_EQ(blind.BlindSize, 24);
    EXPECT_EQ(blind.BlindCount, 25);

    // The predicates use a fixed blind of 8 pixels, which is what speed 1 gives, and the same
    // position p inside every blind.
    const struct {
        const char* Name;
        std::function<bool(int32_t x, int32_t y, int32_t pos)> IsNew;
    } cases[] = {
        {"Blind Up", [](int32_t, int32_t y, int32_t p) { return y % 8 >= p; }},
        {"Blind Down", [](int32_t, int32_t y, int32_t p) { return y % 8 < p; }},
        {"Blind Left", [](int32_t x, int32_t, int32_t p) { return x % 8 >= p; }},
        {"Blind Right", [](int32_t x, int32_t, int32_t p) { return x % 8 < p; }},
    };
    // The last blind cut by the picture's edge; on the larger picture a step's columns are
    // enough pixels for their rows to be shared out.
    for (const TPoint size : {TPoint{64, 44}, TPoint{643, 300}})
    for (const auto& c : cases) {
        // 44 rows make five blinds and a rest of 4, and 643 columns make 80 and a rest of 3, so
        // the last blind is a partial one in both directions.
        SCOPED_TRACE(std::string(c.Name) + " on " + std::to_string(size.X) + "x" + std::to_string(size.Y));
        MakePictures(size.X, size.Y);
        Start(*Clone("Page Bang"), 1);
        std::unique_ptr<TWipe> w = RunTo(c.Name, 0.4, 1); // 8-pixel blinds at speed 1
        auto& b = static_cast<TBlindWipe&>(*w);
        EXPECT_EQ(b.BlindSize, 8);
        // 0.4 of 8 pixels is 3.2, which makes 3 whole pixels.
        EXPECT_EQ(std::abs(b.CurrentPos - b.StartPos), 3);
        ExpectShape([&](int32_t x, int32_t y) { return c.IsNew(x, y, b.CurrentPos); });
        int32_t rest = RunToDone(*w, 10);
        // 100 of the 250 ms are used up, leaving about 150; the range allows for the 10 ms steps.
        EXPECT_GT(rest, 100);
        EXPECT_LE(rest, 160);
        EXPECT_TRUE(TargetEqualsNew());
    }
}

TEST_F(WipeGeometryTest, SquarePatternsFillTheSameCellsOfEveryBlock)
{
    MakePictures(70, 50); // blocks cut by the right and bottom edges
    // Cells holds the two cells filled first, which pins down the start of the pattern and its
    // direction. The preview case expects cells of half the size.
    const struct {
        const char* Name;
        bool Preview;
        int32_t Cell;
        std::set<std::pair<int32_t, int32_t>> Cells; // (column, row) inside the block
    } cases[] = {
        {"Small Sq. In", false, 4, {{0, 0}, {1, 0}}},
        {"Small Sq. Out", false, 4, {{1, 2}, {2, 2}}},
        {"Large Sq. In", false, 12, {{0, 0}, {1, 0}}},
        {"Large Sq. Out", false, 12, {{1, 2}, {2, 2}}},
        {"Small Sq. In", true, 2, {{0, 0}, {1, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + (c.Preview ? " preview" : ""));
        Start(*Clone("Page Bang"), 1);
        std::unique_ptr<TWipe> wipe = Clone(c.Name);
        // Has to be set before the wipe starts and steps, since the cell size depends on it.
        static_cast<TQvWipe&>(*wipe).Preview = c.Preview;
        Start(*wipe, 1); // 15.6 ms a cell
        bool done = false;
        // 250 ms over the 16 cells of a block is 15.625 ms a cell, so 31 ms comes to about two.
        EXPECT_EQ(StepAfter(*wipe, 31, done), 2) << "two cells due in one step";
        auto& squares = static_cast<TSquaresWipe&>(*wipe);
        EXPECT_EQ(squares.CellSize, c.Cell);
        EXPECT_EQ(squares.BlockSize, 4 * c.Cell);
        const int32_t block = 4 * c.Cell;
        ExpectShape([&](int32_t x, int32_t y) {
            // Folds a pixel into its block and then into a cell: with 4-pixel cells x = 21 gives
            // 21 % 16 = 5 and 5 / 4 = 1, column 1.
            return c.Cells.count({(x % block) / c.Cell, (y % block) / c.Cell}) > 0;
        });
        EXPECT_GT(RunToDone(*wipe, 10), 0);
        EXPECT_TRUE(TargetEqualsNew());
    }
}

TEST_F(WipeGeometryTest, SquaresInOutDrawsTheOuterRingFirst)
{
    MakePictures(64, 48);
    std::unique_ptr<TWipe> wipe = Clone("Squares InOut");
    Start(*wipe, 16); // bands of 4
    bool done = false;
    // 4000 ms over six rings is about 667 ms a ring; at 400 ms the first one is expected.
    EXPECT_EQ(StepAfter(*wipe, 400, done), 1);
    auto& rings = static_cast<TSquaresInOut&>(*wipe);
    EXPECT_EQ(rings.BandWidth, 4);
    EXPECT_EQ(rings.RingCount, 6) << "three rings inwards, three back out";
    ExpectShape([](int32_t x, int32_t y) { return x < 4 || x >= 60 || y < 4 || y >= 44; });
    // The next rings inwards leave a gap of one band between them.
    StepAfter(*wipe, 1334, done);
    // 1734 ms have passed, enough for the three inward rings. The three outward ones are left and
    // the direction has not turned yet.
    EXPECT_EQ(rings.RingsLeft, 3);
    EXPECT_FALSE(rings.Outward);
    // Row 24 is in the innermost band from top and bottom, so x decides: 5 lies in band 1, 9 in
    // band 2, 13 in band 3 and 17 in band 4. The way in has filled the even bands.
    EXPECT_EQ(At(5, 24), Shows::Old);
    EXPECT_EQ(At(9, 24), Shows::New);
    EXPECT_EQ(At(13, 24), Shows::Old);
    EXPECT_EQ(At(17, 24), Shows::New);
    EXPECT_GT(RunToDone(*wipe, 10), 0);
    EXPECT_TRUE(TargetEqualsNew());
}

TEST_F(WipeGeometryTest, DiagonalSquaresSweepWholeDiagonalsFromTheTopLeft)
{
    MakePictures(64, 48);
    std::unique_ptr<TWipe> wipe = Clone("Diagonal Squares");
    Start(*wipe, 9); // 8-pixel cells
    auto& diag = static_cast<TDiagonalSquares&>(*wipe);
    bool done = false;
    bool sawFirst = false;
    // The cells form 8 columns and 6 rows, so the diagonals are numbered 0 to 12. The run takes
    // 2250 ms at this speed; the limit merely stops a wipe that hangs.
    for (int32_t t = 0; !done && t < 10000; t += 25) {
        StepAfter(*wipe, 25, done);
        EXPECT_EQ(diag.CellSize, 8);
        // Each 8 x 8 cell is whole, and each diagonal (column + row) is drawn at once.
        std::map<int32_t, Shows> diagonals;
        for (int32_t y = 0; y < 48; ++y)
            for (int32_t x = 0; x < 64; ++x) {
                Shows s = At(x, y);
                ASSERT_NE(s, Shows::Neither);
                // The first pixel met on a diagonal sets its state, since emplace leaves an
                // existing entry alone, and the later ones are compared with it. Pixel (17, 9) is
                // in column 2, row 1, so on diagonal 3.
                auto [it, added] = diagonals.emplace(x / 8 + y / 8, s);
                ASSERT_EQ(it->second, s) << "diagonal " << it->first << " at " << x << "," << y;
            }
        // Even and odd diagonals each advance as a front from the corner; the odd ones follow.
        int32_t evenFront = 0, oddFront = 1;
        // The count test comes first because operator[] would insert a diagonal that does not
        // exist. The front ends at the first even diagonal not yet new, or at 14 when all are
        // drawn.
        while (diagonals.count(evenFront) && diagonals[evenFront] == Shows::New)
            evenFront += 2;
        while (diagonals.count(oddFront) && diagonals[oddFront] == Shows::New)
            oddFront += 2;
        // Rules out gaps: new diagonals must lie before the front of their parity and old ones at
        // or behind it.
        for (auto [d, s] : diagonals)
            ASSERT_EQ(s == Shows::New, d < (d % 2 == 0 ? evenFront : oddFront)) << "diagonal " << d;
        // An odd diagonal may be drawn only after the even one before it: with 3 drawn, oddFront
        // is at least 5, so evenFront must be at least 4 and diagonal 2 is done.
        ASSERT_LE(oddFront - 1, evenFront) << "the odd diagonals stay behind";
        if (!sawFirst && Count().New > 0) {
            sawFirst = true;
            EXPECT_EQ(Count().New, 64) << "the corner cell comes first";
        }
    }
    EXPECT_TRUE(done);
    EXPECT_TRUE(TargetEqualsNew());
}

TEST_F(WipeGeometryTest, FlickerAlternatesWholePicturesAndEndsOnTheNewOne)
{
    MakePictures(16, 8);
    std::unique_ptr<TWipe> wipe = Clone("Flicker");
    Start(*wipe, 9);
    bool done = false;
    int32_t t = 0, changes = 0;
    Shows shown = Shows::Old;
    while (!done && t < 5000) {
        // Steps of 1 ms are far shorter than a unit of 2250 / 36 = 62.5 ms, so no change of
        // picture is skipped and the count below is exact.
        ++t;
        StepAfter(*wipe, 1, done);
        TCounts c = Count();
        ASSERT_TRUE(c.Old == 128 || c.New == 128) << "at " << t << " ms";
        Shows now = c.New == 128 ? Shows::New : Shows::Old;
        if (now != shown)
            ++changes;
        shown = now;
    }
    EXPECT_EQ(wipe->Progress, 36) << "four units per speed step";
    EXPECT_EQ(changes, 35) << "36 alternations starting on the old picture";
    // The last unit may come up to about half a unit, 31.25 ms, before the full 2250 ms.
    EXPECT_GE(t, 2250 - 32);
    EXPECT_LE(t, 2250);
    EXPECT_EQ(shown, Shows::New);
}

TEST_F(WipeGeometryTest, RandomRunsAClonedCandidateWithItsPreviewFlag)
{
    MakePictures(32, 24);
    std::set<AnsiString> chosen;
    // Sixty picks give the random choice room to vary. Run 0 goes to the end, run 1 is aborted,
    // and the others are destroyed while still active.
    for (int i = 0; i < 60; ++i) {
        std::unique_ptr<TWipe> wipe = Clone("Random");
        auto& random = static_cast<TRandomWipe&>(*wipe);
        random.Preview = i % 2 == 1;
        Start(*wipe, 1);
        ASSERT_NE(random.Chosen, nullptr);
        TWipe& inner = *random.Chosen;
        chosen.insert(inner.DisplayName);
        // An unregistered inner wipe shows that a clone runs and not the shared prototype.
        EXPECT_FALSE(inner.Registered);
        EXPECT_TRUE(inner.Active);
        EXPECT_EQ(static_cast<TQvWipe&>(inner).Preview, random.Preview);
        EXPECT_TRUE(inner.DisplayName != "Random" && inner.DisplayName != "Page Bang" &&
                    inner.DisplayName != "Flicker")
            << inner.DisplayName;
        if (i == 0) {
            EXPECT_GT(RunToDone(*wipe, 10), 0);
            wipe->Finish();
            // Both Finish and Abort have to let go of the inner wipe; the abort case is checked
            // below.
            EXPECT_EQ(random.Chosen, nullptr);
            EXPECT_TRUE(TargetEqualsNew());
        } else if (i == 1) {
            bool done = false;
            StepAfter(*wipe, 100, done);
            wipe->Abort();
            EXPECT_EQ(random.Chosen, nullptr);
            EXPECT_TRUE(wipe->Aborted);
        }
    }
    EXPECT_GT(chosen.size(), 5u) << "the choice varies";
}

TEST_F(WipeGeometryTest, RandomWithoutCandidatesIsDoneOnItsFirstStep)
{
    MakePictures(32, 24);
    // Keeps names and prototype pointers in registration order, for the loop that empties the
    // registry as well as for restoring it.
    TStringList saved;
    GetWipeNames(saved);
    TWipe* randomPrototype = FindWipe("Random");
    // Goes through the saved list rather than the registry itself, which changes with each
    // Unregister.
    for (int i = 0; i < saved.Count(); ++i)
        if (saved.Objects(i) != randomPrototype)
            static_cast<TWipe*>(saved.Objects(i))->Unregister();

    std::unique_ptr<TWipe> wipe = Clone("Random");
    Start(*wipe, 8);
    EXPECT_EQ(static_cast<TRandomWipe&>(*wipe).Chosen, nullptr);
    bool done = false;
    // With nothing to run the step draws nothing and reports done at once, so a caller's loop
    // ends; Finish then still shows the new picture.
    EXPECT_EQ(StepAfter(*wipe, 1, done), 0);
    EXPECT_TRUE(done);
    wipe->Finish();
    EXPECT_TRUE(TargetEqualsNew());

    // Back to the registration order.
    randomPrototype->Unregister();
    // Random had stayed registered and was taken out just above; otherwise it would keep a place
    // ahead of all the others.
    for (int i = 0; i < saved.Count(); ++i)
        static_cast<TWipe*>(saved.Objects(i))->Register();
    TStringList names;
    GetWipeNames(names);
    // The order matters beyond this test, because the family run test takes the first 39 registry
    // entries.
    EXPECT_EQ(names.Text(), saved.Text());
}

} // namespace
} // namespace kym

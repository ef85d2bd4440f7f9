// The whole registry of both wipe families: every wipe runs from the old picture to exactly the
// new one at awkward sizes and at the speeds the callers use, the registry lists the second
// family in its order, and the Random wipe picks from both families but never an excluded wipe.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "effects/uShapeWipes.h"
#include "effects/uWipes2.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/strings.h"
#include "tests/effects/wipetest_helpers.h"

namespace kym {
namespace {

using namespace wipetest;

// Runs the registered wipes on a clock the tests move by hand and checks the pixels they leave.
// The drawing tests walk the prototypes with FirstWipe and NextWipe, clone each by its display
// name, start the clone, step it until it reports done and then call Finish. The other tests look
// at the registry itself, its names, order and lookup, and at which wipes Random may hold.
// Registering has to be repeatable: the set-up does it before each test, and a further call must
// add no entries.
class AllWipesTest : public WipeTest {
protected:
    void SetUp() override
    {
        WipeTest::SetUp();
        RegisterSecondWipeFamily();
    }
};

// A picture size to run the wipes at. With a single row or column, half the height or width rounds
// down to nothing (1 / 2 = 0), so a wipe that travels half the picture has no way to go there.
struct TPictureCase {
    const char* Label;
    int32_t Width, Height;
    bool Preview;
};

TEST_F(AllWipesTest, EveryWipeRunsFromTheOldPictureToExactlyTheNewOneWithinItsTime)
{
    const TPictureCase pictures[] = {
        {"odd size", 37, 23, false}, {"1x1", 1, 1, false},   {"one row", 41, 1, false},
        {"one column", 1, 29, false}, {"preview", 66, 42, true},
    };
    const int32_t stepMs = 10;
    int wipes = 0;
    // The count goes up in the loop's own step, once per prototype, so it gives the registry's
    // size whatever the number of pictures and speeds.
    for (TWipe* prototype = FirstWipe(); prototype; prototype = NextWipe(prototype), ++wipes) {
        const AnsiString name = prototype->DisplayName;
        for (const TPictureCase& picture : pictures) {
            MakePictures(picture.Width, picture.Height);
            const int64_t pixels = int64_t(picture.Width) * picture.Height;
            for (int32_t speed : {1, 8, 16}) {
                SCOPED_TRACE(name + ", " + picture.Label + ", speed " + std::to_string(speed));
                // Each run gets its own clone and the prototype is not started here, so no run
                // inherits the state of the one before.
                std::unique_ptr<TWipe> wipe = Clone(name.c_str());
                // The cast is not checked at run time: a wipe has to derive from TQvWipe to be
                // registered.
                auto& timed = static_cast<TQvWipe&>(*wipe);
                timed.Preview = picture.Preview;
                Start(*wipe, speed);
                ASSERT_EQ(Count().Old, pixels) << "Start shows the old picture";
                // Random runs a picked wipe, which may be a pixel wipe of twice the base time.
                const int32_t length = (name == "Random" ? 500 : timed.BaseDuration) * speed;
                // The limit is four times the expected length, so a wipe that is merely late still
                // ends and fails on its time below, not as one that never ends. At speed 8 a base
                // of 250 ms gives a length of 2,000 ms, a limit of 8,000 and a latest accepted end
                // of 2,010.
                const int32_t t = RunToDone(*wipe, stepMs, 4 * length);
                ASSERT_GT(t, 0) << "never done";
                // The end can only be noticed on a step, hence one step of slack.
                EXPECT_LE(t, length + stepMs);
                // The pictures are compared after Finish because a wipe may be done with old
                // pixels left: Slide Horiz In moves whole columns from both sides and leaves the
                // middle one of an odd width.
                wipe->Finish();
                EXPECT_FALSE(wipe->Active);
                ASSERT_TRUE(TargetEqualsNew());
            }
        }
    }
    // 39 wipes of the first family and 38 of the second; a newly registered wipe changes this
    // number and the indexes in the registry test.
    EXPECT_EQ(wipes, 77);
}

// The display ends a wipe without its last step once TimeIsUp says so (Finish draws the new
// picture whole): that must be exactly when the step would end it, neither sooner (the wipe
// would be cut short) nor later (the last step drawn for nothing).
TEST_F(AllWipesTest, TimeIsUpExactlyWhenTheNextStepWouldEndTheWipe)
{
    const TPictureCase pictures[] = {{"odd size", 37, 23, false}, {"preview", 66, 42, true}};
    for (TWipe* prototype = FirstWipe(); prototype; prototype = NextWipe(prototype)) {
        const AnsiString name = prototype->DisplayName;
        for (const TPictureCase& picture : pictures) {
            MakePictures(picture.Width, picture.Height);
            for (int32_t speed : {1, 9}) {
                // The two steps meet the end differently. A wipe of 250 ms at speed 1 is passed by
                // both, at 252 and 280 ms; at speed 9 its 2,250 ms are hit exactly by steps of 3
                // and passed at 2,280 by steps of 40.
                for (int32_t stepMs : {3, 40}) {
                    SCOPED_TRACE(name + ", " + picture.Label + ", speed " + std::to_string(speed) + ", every " +
                                 std::to_string(stepMs) + " ms");
                    std::unique_ptr<TWipe> wipe = Clone(name.c_str());
                    static_cast<TQvWipe&>(*wipe).Preview = picture.Preview;
                    Start(*wipe, speed);
                    // A wipe that is not animated must never say its time is up, not even before
                    // the step that ends it.
                    const bool animated = static_cast<TQvWipe&>(*wipe).Animated;
                    bool done = false;
                    int32_t t = 0;
                    for (bool first = true; !done && t < 40000; first = false) {
                        Clock.Advance(uint64_t(stepMs));
                        t += stepMs;
                        // Asked after the clock has moved and before the step, so that both
                        // answers are about the same moment.
                        const bool up = wipe->TimeIsUp();
                        wipe->Step(done);
                        // Before its first step a wipe has not said what it travels: one with
                        // nothing to travel (a picture of one cell) ends there unannounced.
                        if (first && done && !up)
                            continue;
                        ASSERT_EQ(up, done && animated) << "at " << t << " ms";
                    }
                    ASSERT_TRUE(done);
                    wipe->Finish();
                    EXPECT_TRUE(TargetEqualsNew());
                }
            }
        }
    }
}

TEST_F(AllWipesTest, WipesDrawIntoADisplayRectangleOfAnotherSizeAndNowhereElse)
{
    // A target larger than the rectangle, marked outside it: nothing may be drawn there.
    MakePictures(40, 30);
    // 23 x 61 pixels for a 40 x 30 picture, so it is narrowed and heightened at once. Right (28)
    // and Bottom (68) are exclusive, which leaves a marked margin on all four sides of the 40 x 80
    // target.
    const TRect rect{5, 7, 5 + 23, 7 + 61};
    const uint32_t marker = 0x123456;
    for (TWipe* prototype = FirstWipe(); prototype; prototype = NextWipe(prototype)) {
        SCOPED_TRACE(prototype->DisplayName);
        // A new target for each wipe, so a stray pixel is blamed on the wipe that drew it.
        TBitmap target(40, 80, pf32bit);
        for (int32_t y = 0; y < 80; ++y)
            for (int32_t x = 0; x < 40; ++x)
                target.Image().SetArgb(x, y, 0xFF000000u | marker);
        std::unique_ptr<TWipe> wipe = Clone(prototype->DisplayName.c_str());
        wipe->Start(Old.get(), New.get(), rect, &target.Canvas(), 4);
        bool done = false;
        for (int32_t t = 0; !done && t < 10000; t += 37) {
            StepAfter(*wipe, 37, done);
            for (int32_t y = 0; y < 80; ++y)
                for (int32_t x = 0; x < 40; ++x)
                    if (x < rect.Left || x >= rect.Right || y < rect.Top || y >= rect.Bottom) {
                        // Rgb leaves out the alpha byte, so the marker is compared without the
                        // 0xFF it was written with.
                        ASSERT_EQ(Rgb(target, x, y), marker) << "at " << x << "," << y << " after " << t << " ms";
                    }
        }
        EXPECT_TRUE(done);
        wipe->Finish();
    }
}

// What a wipe must be registered with. KindMask is a set of bits, and the dialog lists agree with
// a wipe being offered when it shares a bit with the mask asked for: 9 & 2 = 0 keeps Fall Away
// out, 9 & 11 = 9 lets Slide Left in.
struct TRegistration {
    const char* Name;
    const char* Key;
    uint8_t KindMask;
};

// The second family in registration order.
constexpr TRegistration kSecondFamily[] = {
    {"Sweep Clockwise", "WIPESWEEPCLOCK", 9},          {"Sweep Counter", "WIPESWEEPCOUNTER", 9},
    {"Squeeze Left", "WIPESQUEEZELEFT", 9},            {"Squeeze Right", "WIPESQUEEZERIGHT", 9},
    {"Squeeze Up", "WIPESQUEEZEUP", 9},                {"Squeeze Down", "WIPESQUEEZEDOWN", 9},
    {"Fall In", "WIPEFALLIN", 1},                      {"Fall Away", "WIPEFALLAWAY", 2},
    {"Expand", "WIPEEXPAND", 1},                       {"Contract", "WIPECONTRACT", 2},
    {"Spin Horiz", "WIPESPINHORIZONTAL", 9},           {"Spin Vert", "WIPESPINVERTICAL", 9},
    {"Slats Horiz", "WIPESLATSHORIZONTAL", 9},         {"Slats Vert", "WIPESLATSVERTICAL", 9},
    {"Slide Left", "WIPESLIDELEFT", 11},               {"Slide Right", "WIPESLIDERIGHT", 11},
    {"Slide Up", "WIPESLIDEUP", 11},                   {"Slide Down", "WIPESLIDEDOWN", 11},
    {"Slide Horiz In", "WIPESLIDEHORIZIN", 11},        {"Slide Vert In", "WIPESLIDEVERTIN", 11},
    {"Reveal Left", "WIPEREVEALLEFT", 11},             {"Reveal Right", "WIPEREVEALRIGHT", 11},
    {"Reveal Up", "WIPEREVEALUP", 11},                 {"Reveal Down", "WIPEREVEALDOWN", 11},
    {"Reveal Horiz Out", "WIPEREVEALHORIZOUT", 11},    {"Reveal Vert Out", "WIPEREVEALVERTOUT", 11},
    {"Spiral In", "WIPESPIRALIN", 9},                  {"Spiral Out", "WIPESPIRALOUT", 9},
    {"Resolve In", "WIPERESOLVEIN", 1},                {"Resolve Out", "WIPERESOLVEOUT", 2},
    {"Push Left", "WIPEPUSHLEFT", 9},                  {"Push Right", "WIPEPUSHRIGHT", 9},
    {"Push Up", "WIPEPUSHUP", 9},                      {"Push Down", "WIPEPUSHDOWN", 9},
    {"Venetian Vert In", "WIPEVENETIANVERTIN", 1},     {"Venetian Vert Out", "WIPEVENETIANVERTOUT", 2},
    {"Venetian Horiz In", "WIPEVENETIANHORIZIN", 1},   {"Venetian Horiz Out", "WIPEVENETIANHORIZOUT", 2},
};

// The first family takes indexes 0 to 38 and the second 39 to 76, so entry i of the table is
// expected at 39 + i. The list holds the names in upper case, while DisplayName keeps its own
// spelling.
TEST_F(AllWipesTest, TheSecondFamilyFollowsTheFirstInItsOrderOnce)
{
    RegisterSecondWipeFamily(); // a second start-up call changes nothing
    RegisterFirstWipeFamily();
    TStringList names;
    GetWipeNames(names);
    ASSERT_EQ(names.Count(), 77);
    EXPECT_EQ(names[0], "PAGE BANG");
    EXPECT_EQ(names[38], "DIAGONAL SQUARES");
    EXPECT_EQ(names[76], "VENETIAN HORIZ OUT");
    for (int i = 0; i < 38; ++i) {
        const TRegistration& r = kSecondFamily[i];
        auto* wipe = static_cast<TWipe*>(names.Objects(39 + i));
        SCOPED_TRACE(r.Name);
        EXPECT_EQ(names[39 + i], AnsiUpperCase(r.Name));
        EXPECT_EQ(wipe->DisplayName, r.Name);
        EXPECT_EQ(wipe->Key, r.Key);
        EXPECT_EQ(wipe->KindMask, r.KindMask);
        // The lookup ignores case and must return the registered prototype itself, hence the
        // comparison of pointers.
        EXPECT_EQ(FindWipe(AnsiLowerCase(r.Name)), wipe);
        auto* timed = dynamic_cast<TQvWipe*>(wipe);
        // Fatal, because the next checks read through the pointer.
        ASSERT_NE(timed, nullptr);
        EXPECT_TRUE(timed->Animated);
        EXPECT_EQ(timed->BaseDuration, 250);
        EXPECT_NE(dynamic_cast<TDirectionWipe*>(wipe), nullptr);
    }
}

TEST_F(AllWipesTest, RandomPicksFromBothFamiliesButNeverAnExcludedWipe)
{
    // Random is on its own list: a Random wipe never holds another one.
    const std::set<AnsiString> excluded{"Random",           "Page Bang",         "Flicker",
                                        "Venetian Vert In", "Venetian Vert Out", "Venetian Horiz In",
                                        "Venetian Horiz Out", "Resolve In",      "Resolve Out"};
    std::set<AnsiString> candidates;
    for (TWipe* w = FirstWipe(); w; w = NextWipe(w))
        if (!excluded.count(w->DisplayName))
            candidates.insert(w->DisplayName);
    // 77 registered less 9 excluded. A misspelt name above would exclude nothing and give 69.
    ASSERT_EQ(candidates.size(), 68u);

    MakePictures(8, 6);
    std::set<AnsiString> chosen;
    std::set<int32_t> contractPoints;
    // Enough draws to see every candidate: if the picks are even, one given wipe is missed with a
    // chance of (67/68)^1500, about 2 in 10^10.
    for (int i = 0; i < 1500; ++i) {
        std::unique_ptr<TWipe> wipe = Clone("Random");
        Start(*wipe, 8);
        // Start makes the choice, so no step is needed. Chosen keeps the picked wipe, and the
        // plain pointer is used only before Abort.
        TWipe* inner = static_cast<TRandomWipe&>(*wipe).Chosen.get();
        ASSERT_NE(inner, nullptr);
        ASSERT_FALSE(excluded.count(inner->DisplayName)) << inner->DisplayName;
        chosen.insert(inner->DisplayName);
        // About 1500 / 68, or 22, of the draws should be Contract, plenty to see more than three
        // of the nine points.
        if (inner->DisplayName == "Contract")
            contractPoints.insert(static_cast<TContractWipe&>(*inner).Direction);
        wipe->Abort();
    }
    EXPECT_EQ(chosen, candidates) << "every candidate of both families can be picked";
    // A picked "Contract" gets a random primary point of the nine.
    EXPECT_GT(contractPoints.size(), 3u);
    for (int32_t point : contractPoints)
        EXPECT_TRUE(point >= 1 && point <= 9) << point;
}

} // namespace
} // namespace kym

// The wipe base, its pacing and copy routines, and the registry.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <array>
#include <filesystem>
#include <stdexcept>

#include "effects/uWipe.h"
#include "effects/uWipes1.h"
#include "foundation/uDebug.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"
#include "platform/sys/paths.h"
#include "platform/sys/process.h"
#include "tests/effects/wipetest_helpers.h"

namespace kym {
namespace {

using namespace wipetest;

// The wipe log is written only while the debug log is on, and the log service reads its level
// once: every test of this program runs with "/DEBUG" and its own data root.
class WipeLogEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // mkdtemp needs a writable buffer ending in six X's and replaces them in place, so after
        // the call pattern holds the name of the new folder. If it fails, the assertion returns
        // before the data root or the parameters are set.
        AnsiString pattern = TempFolder() + "kym-wipes-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Root = pattern + "/";
        SetDataRoot(Root);
        SetParams({"kym", "/DEBUG"});
    }
    // The data root is switched away before its folder is deleted, so that nothing looks for its
    // files in a folder that is gone.
    void TearDown() override
    {
        SetDataRoot(AnsiString());
        std::filesystem::remove_all(Root);
    }
    // Static, so that ReadWipeLog reaches it without the environment object. It ends in a slash
    // because file names are appended to it directly.
    static inline AnsiString Root;
};
::testing::Environment* const kLogEnvironment = ::testing::AddGlobalTestEnvironment(new WipeLogEnvironment);

// Returns the whole log so far, which grows over the program's run. A test that wants its own
// lines takes the text before and after and compares them. The result of the read is not checked.
AnsiString ReadWipeLog()
{
    AnsiString text;
    ReadFileToString(WipeLogEnvironment::Root + "WIPES.LOG", text);
    return text;
}

int Occurrences(const AnsiString& text, const AnsiString& part)
{
    int n = 0;
    // The search resumes one character after each match, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (size_t at = text.find(part); at != AnsiString::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// A wipe that counts option changes and is done at once.
class TCountingWipe : public TQvWipe {
public:
    int Changes = 0;
    // Counts the notifications, which lets a test tell a SetOptions call that stored new text from
    // one that was ignored.
    void OptionsChanged() override { ++Changes; }
    int32_t DoStep(bool& done) override
    {
        done = true;
        return 1;
    }
};

class TFailingWipe : public TQvWipe {
public:
    // The flag is left unnamed because it is never set here: when a caller sees done become true
    // after this step, the base's Step has set it while handling the exception.
    int32_t DoStep(bool&) override { throw std::runtime_error("broken step"); }
};

// The order matters: the registry test compares entry i with the i-th registered wipe and with the
// i-th name. A wipe added to the family needs its row at the same position, and the counts of 39
// in the tests raised.
const struct {
    const char* Name;
    const char* Key;
} kFirstFamily[] = {
    {"Page Bang", "WipeBang"},          {"Random", "WipeRandom"},
    {"Wipe Up", "WipeUp"},              {"Wipe Down", "WipeDown"},
    {"Wipe Left", "WipeLeft"},          {"Wipe Right", "WipeRight"},
    {"Wipe Horz-In", "WipeHIn"},        {"Wipe Horz-Out", "WipeHOut"},
    {"Wipe Vert-In", "WipeVIn"},        {"Wipe Vert-Out", "WipeVOut"},
    {"Blind Up", "WipeBlindUp"},        {"Blind Down", "WipeBlindDown"},
    {"Blind Left", "WipeBlindLeft"},    {"Blind Right", "WipeBlindRight"},
    {"Small Sq. In", "WipeSSqIn"},      {"Small Sq. Out", "WipeSSqOut"},
    {"Small Sq. Random", "WipeSSqRandom"}, {"Large Sq. In", "WipeLSqIn"},
    {"Large Sq. Out", "WipeLSqOut"},    {"Large Sq. Random", "WipeLSqRandom"},
    {"Pix Up", "WipePixUp"},            {"Pix Down", "WipePixDown"},
    {"Pix Left", "WipePixLeft"},        {"Pix Right", "WipePixRight"},
    {"Pix Horz-In", "WipePixHIn"},      {"Pix Horz-Out", "WipePixHOut"},
    {"Pix Vert-In", "WipePixVIn"},      {"Pix Vert-Out", "WipePixVOut"},
    {"Pix Wind-In", "WipePixWIn"},      {"Pix Wind-Out", "WipePixWOut"},
    {"Pix Box-In", "WipePixIn"},        {"Pix Box-Out", "WipePixOut"},
    {"Pix Random", "WipePixRandom"},    {"Fade In", "WipeFadeIn"},
    {"Fade Out", "WipeFadeOut"},        {"Cross Fade", "WipeCrossFade"},
    {"Flicker", "WipeFlicker"},         {"Squares InOut", "WipeSqInOut"},
    {"Diagonal Squares", "WipeDiagSq"},
};

// --- registry ------------------------------------------------------------------------------------

using WipeRegistryTest = WipeTest;

TEST_F(WipeRegistryTest, FamilyIsRegisteredInItsOrderWithNamesKeysAndKinds)
{
    TStringList names;
    // An entry put in beforehand shows that GetWipeNames replaces the contents of the list: if it
    // appended, the count would be 40 and the first name "left over".
    names.Add("left over");
    GetWipeNames(names);
    ASSERT_EQ(names.Count(), 39);
    EXPECT_EQ(names[0], "PAGE BANG");
    EXPECT_EQ(names[38], "DIAGONAL SQUARES");

    int i = 0;
    for (TWipe* w = FirstWipe(); w; w = NextWipe(w), ++i) {
        // Stops before the table is read past its end, should the registry hold more wipes than
        // the table.
        ASSERT_LT(i, 39);
        EXPECT_EQ(w->DisplayName, kFirstFamily[i].Name);
        EXPECT_EQ(w->Key, kFirstFamily[i].Key);
        EXPECT_EQ(names[i], AnsiUpperCase(kFirstFamily[i].Name));
        // Each name carries its prototype as the attached object, the very pointer that the
        // registry walk returns, not a copy.
        EXPECT_EQ(names.Objects(i), w);
        EXPECT_TRUE(w->Registered);
        // Only the two one-way fades have a mask of their own; "Cross Fade" shares 9 with the
        // rest.
        uint8_t kind = w->DisplayName == "Fade In" ? 1 : w->DisplayName == "Fade Out" ? 2 : 9;
        EXPECT_EQ(w->KindMask, kind) << w->DisplayName;
        auto* timed = dynamic_cast<TQvWipe*>(w);
        ASSERT_NE(timed, nullptr) << w->DisplayName;
        EXPECT_EQ(timed->Animated, w->DisplayName != "Page Bang");
        // True for the 13 names starting with "Pix " and for the small and large "Sq. Random", so
        // 15 wipes have a base of 500 and the other 24 one of 250. The wipe called just "Random"
        // is not among them.
        bool pixel = w->DisplayName.rfind("Pix ", 0) == 0 || w->DisplayName.find("Sq. Random") != AnsiString::npos;
        EXPECT_EQ(timed->BaseDuration, pixel ? 500 : 250) << w->DisplayName;
    }
    EXPECT_EQ(i, 39);

    RegisterFirstWipeFamily(); // a second start-up call changes nothing
    GetWipeNames(names);
    EXPECT_EQ(names.Count(), 39);
}

TEST_F(WipeRegistryTest, LookupIgnoresCaseAndFallsBackToPageBang)
{
    TWipe* left = FindWipe("Wipe Left");
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->DisplayName, "Wipe Left");
    EXPECT_EQ(FindWipe("wipe left"), left);
    EXPECT_EQ(FindWipe("WIPE LEFT"), left);
    EXPECT_EQ(FindWipe("wIPE lEFT"), left);
    EXPECT_EQ(FindWipeByKey("wipeleft"), left);
    EXPECT_EQ(FindWipeByKey("WIPELEFT"), left);

    TWipe* bang = FirstWipe();
    ASSERT_NE(bang, nullptr);
    EXPECT_EQ(bang->DisplayName, "Page Bang");
    EXPECT_EQ(FindWipe(""), bang);
    EXPECT_EQ(FindWipe("No Such Wipe"), bang);
    EXPECT_EQ(FindWipe("Wipe Left "), bang) << "names match whole";
    // Unlike the lookup by name, the lookup by key has no fallback, so its callers must be ready
    // for null.
    EXPECT_EQ(FindWipeByKey("NoSuchKey"), nullptr);
    EXPECT_EQ(FindWipeByKey("Wipe Left"), nullptr) << "keys and names are different things";

    EXPECT_EQ(NextWipe(FindWipe("Diagonal Squares")), nullptr);
    auto loose = CloneWipe(left);
    EXPECT_EQ(NextWipe(loose.get()), nullptr) << "a clone is not in the list";
    EXPECT_EQ(NextWipe(nullptr), nullptr);
}

TEST_F(WipeRegistryTest, CloneIsANewUnregisteredInstanceOfTheSameClassWithoutOptions)
{
    TWipe* prototype = FindWipe("Blind Left");
    // The options are set on the shared prototype only while it is cloned and are cleared right
    // after, so the clone's empty text below shows that cloning does not carry them over.
    prototype->SetOptions("DIR=1");
    std::unique_ptr<TWipe> clone = CloneWipe(prototype);
    prototype->SetOptions("");
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(clone.get(), prototype);
    // typeid of the dereferenced pointer gives the class of the object itself, not TWipe, so a
    // clone made as the base class would fail here.
    EXPECT_EQ(typeid(*clone), typeid(TBlindLeft));
    EXPECT_EQ(clone->DisplayName, "Blind Left");
    EXPECT_EQ(clone->Key, "WipeBlindLeft");
    EXPECT_FALSE(clone->Registered);
    EXPECT_EQ(clone->Options, "");
    // The direction is 2 although the prototype had "DIR=1" when it was cloned: the value comes
    // from the clone's own set-up and not from the prototype.
    EXPECT_EQ(static_cast<TBlindLeft*>(clone.get())->Direction, 2) << "Initialize ran";
    EXPECT_EQ(CloneWipe(nullptr), nullptr);
}

TEST_F(WipeRegistryTest, FreeingAPrototypeUnregistersItAndFreeAllEmptiesTheRegistry)
{
    TWipe* extra = RegisterWipe(WipeClassOf<TCountingWipe>(), "Extra Wipe", "WipeExtra");
    ASSERT_NE(extra, nullptr);
    EXPECT_TRUE(extra->Registered);
    EXPECT_EQ(FindWipe("EXTRA WIPE"), extra);
    TStringList names;
    GetWipeNames(names);
    EXPECT_EQ(names[names.Count() - 1], "EXTRA WIPE") << "registration order";
    // Deleting a prototype is enough to take it off the list: the lookup on the next line must
    // fall back to the first wipe and not meet the freed object.
    delete extra;
    EXPECT_EQ(FindWipe("Extra Wipe"), FirstWipe());
    GetWipeNames(names);
    EXPECT_EQ(names.Count(), 39);

    TWipe* left = FindWipe("Wipe Left");
    // Unregister takes the wipe off the list without freeing it, so the pointer stays usable and
    // the same object can be registered again.
    left->Unregister();
    EXPECT_FALSE(left->Registered);
    EXPECT_EQ(FindWipe("Wipe Left")->DisplayName, "Page Bang");
    left->Register();
    left->Register(); // registering twice keeps one entry
    GetWipeNames(names);
    EXPECT_EQ(names.Count(), 39);
    // Registering again appends: "Wipe Left" moves from index 4 to the last place, 38, rather than
    // back to where it was.
    EXPECT_EQ(names[38], "WIPE LEFT");

    // Ends the life of the registered prototypes, so pointers taken earlier, such as left, must
    // not be used from here on.
    FreeAllWipes();
    EXPECT_EQ(FirstWipe(), nullptr);
    EXPECT_EQ(FindWipe("Wipe Left"), nullptr) << "an empty registry has no fallback";
    RegisterFirstWipeFamily();
    GetWipeNames(names);
    ASSERT_EQ(names.Count(), 39);
    // A fresh registration restores the family's own order, so the move to index 38 does not
    // outlast FreeAllWipes.
    EXPECT_EQ(names[4], "WIPE LEFT");
}

TEST_F(WipeRegistryTest, SetOptionsStoresOnlyDifferentTextAndTellsTheWipe)
{
    auto wipe = NewWipe(WipeClassOf<TCountingWipe>(), "Counting", "WipeCount");
    auto& counting = static_cast<TCountingWipe&>(*wipe);
    EXPECT_EQ(wipe->KindMask, 9);
    // A new wipe's options are already empty, so setting empty text is no change and sends no
    // notification.
    wipe->SetOptions("");
    EXPECT_EQ(counting.Changes, 0);
    wipe->SetOptions(" COLOR=FF");
    wipe->SetOptions(" COLOR=FF");
    EXPECT_EQ(counting.Changes, 1);
    wipe->SetOptions(" color=FF");
    EXPECT_EQ(counting.Changes, 2) << "the comparison is exact";
    EXPECT_EQ(wipe->Options, " color=FF");
}

// --- pacing --------------------------------------------------------------------------------------

class WipePacingTest : public WipeTest {
protected:
    // The base fixture comes first, since it sets up what the pictures and the clone rely on. With
    // 100 columns and 10 rows, one unit of "Wipe Left" is one column of 10 pixels, which the pixel
    // counts below build on.
    void SetUp() override
    {
        WipeTest::SetUp();
        MakePictures(100, 10); // "Wipe Left" travels 100 units
        Wipe = Clone("Wipe Left");
    }
    std::unique_ptr<TWipe> Wipe;
};

// Duration is the base of 250 ms times the clamped speed. A speed of 0 becomes 1 and gives 250 ms;
// 20 becomes 16 and gives 4000 ms, so the first 2000 ms step is only halfway and the second ends
// it.
TEST_F(WipePacingTest, SpeedIsClampedIntoOneToSixteen)
{
    bool done = false;
    Start(*Wipe, 0);
    StepAfter(*Wipe, 250, done);
    EXPECT_EQ(Wipe->Speed, 1);
    EXPECT_TRUE(done) << "speed 1 lasts 250 ms";
    Wipe->Finish();

    Start(*Wipe, 20);
    StepAfter(*Wipe, 2000, done);
    EXPECT_EQ(Wipe->Speed, 16);
    EXPECT_FALSE(done) << "speed 16 lasts 4000 ms";
    StepAfter(*Wipe, 2000, done);
    EXPECT_TRUE(done);
}

TEST_F(WipePacingTest, SecondStepInTheSameMillisecondDrawsNothing)
{
    bool done = false;
    Start(*Wipe, 8); // 20 ms a unit
    EXPECT_EQ(Wipe->Step(done), 0) << "nothing is due at the start";
    // At 20 ms a unit, 100 ms makes five units due, and the step returns how many it drew.
    EXPECT_EQ(StepAfter(*Wipe, 100, done), 5);
    TCounts before = Count();
    EXPECT_EQ(Wipe->Step(done), 0);
    EXPECT_EQ(Wipe->Progress, 5);
    TCounts after = Count();
    EXPECT_EQ(after.New, before.New);
    // Five columns of 10 rows are new. The count was taken before the repeated step, which must
    // leave it as it is.
    EXPECT_EQ(before.New, 5 * 10);
}

TEST_F(WipePacingTest, LateStepsCatchUpInJumpsAndEndOnTime)
{
    Start(*Wipe, 8);
    EXPECT_EQ(Presents, 1) << "the old picture is shown at the start";
    std::vector<int32_t> jumps;
    bool done = false;
    int32_t t = 0;
    // The limit of 10000 ms keeps a wipe that never reports done from hanging the test; the check
    // on t then fails instead.
    while (!done && t < 10000) {
        t += 500;
        int32_t units = StepAfter(*Wipe, 500, done);
        if (units > 0)
            jumps.push_back(units);
    }
    EXPECT_EQ(t, 2000);
    // Each 500 ms step owes 500 / 20 = 25 units and draws them in one go, so four steps cover the
    // 100 columns in the planned 2000 ms.
    EXPECT_EQ(jumps, (std::vector<int32_t>{25, 25, 25, 25}));
    EXPECT_EQ(Presents, 5);
    EXPECT_TRUE(TargetEqualsNew()) << "the edge reached the end before Finish";
    Wipe->Finish();
    // Finish presents once more although the last step had already completed the picture: one at
    // the start, four steps, one at the end.
    EXPECT_EQ(Presents, 6);
    EXPECT_EQ(Wipe->Duration, 2000);
    EXPECT_FALSE(Wipe->Active);
}

TEST_F(WipePacingTest, AbortKeepsThePartlyDrawnPictureFinishShowsTheWholeNewOne)
{
    bool done = false;
    Start(*Wipe, 8);
    EXPECT_TRUE(Wipe->Active);
    StepAfter(*Wipe, 1000, done);
    Wipe->Abort();
    EXPECT_TRUE(Wipe->Aborted);
    EXPECT_FALSE(Wipe->Active);
    TCounts c = Count();
    // After 1000 of 2000 ms, 50 of the 100 columns are new, which is 500 pixels. Abort copies
    // nothing more, so the other 500 stay old.
    EXPECT_EQ(c.New, 500);
    EXPECT_EQ(c.Old, 500);
    EXPECT_EQ(c.Neither, 0);

    // The same object runs again and this time finishes early.
    Start(*Wipe, 8);
    EXPECT_FALSE(Wipe->Aborted);
    // Start draws the whole old picture again, so nothing of the aborted run is left on the
    // target.
    EXPECT_EQ(Count().Old, 1000);
    // Only 15 columns are drawn after 300 ms; the rest of the new picture comes from Finish.
    StepAfter(*Wipe, 300, done);
    Wipe->Finish();
    EXPECT_TRUE(TargetEqualsNew());

    // Freeing a running wipe aborts it: no final copy, and its owner is not asked to present.
    Start(*Wipe, 8);
    StepAfter(*Wipe, 1000, done);
    int presents = Presents;
    Wipe.reset();
    EXPECT_EQ(Count().New, 500);
    EXPECT_EQ(Presents, presents);
}

TEST_F(WipePacingTest, ExceptionInsideAStepEndsTheWipe)
{
    auto wipe = NewWipe(WipeClassOf<TFailingWipe>(), "Failing", "WipeFail");
    wipe->Start(Old.get(), New.get(), TRect{0, 0, 100, 10}, &Target->Canvas(), 8);
    bool done = false;
    // The exception must not leave Step: it returns 0 units, leaves Progress alone and reports
    // done, so the owner's loop ends and can call Finish as usual.
    EXPECT_EQ(StepAfter(*wipe, 100, done), 0);
    EXPECT_TRUE(done);
    EXPECT_EQ(wipe->Progress, 0);
    wipe->Finish();
    EXPECT_TRUE(TargetEqualsNew());
}

TEST_F(WipePacingTest, ClockBeforeTheStartTimeRestartsTheCount)
{
    Start(*Wipe, 8);
    // A start time 5000 ms ahead of the clock would make the elapsed time negative. ElapsedMs
    // moves the start to the present instead and returns 0, so reading the time can change
    // StartTime.
    Wipe->StartTime = GetTickCount() + 5000;
    EXPECT_EQ(Wipe->ElapsedMs(), 0);
    EXPECT_EQ(Wipe->StartTime, GetTickCount());
    Clock.Advance(40);
    EXPECT_EQ(Wipe->ElapsedMs(), 40);
    // A start time moved back makes the wipe further along.
    Wipe->StartTime -= 960;
    bool done = false;
    // The 40 ms already counted and the 960 moved back make 1000 ms, which is 50 units at 20 ms
    // each.
    EXPECT_EQ(Wipe->Step(done), 50);
}

TEST_F(WipePacingTest, EmptyOldPictureEndsAtOnceWithTheNewPicture)
{
    TBitmap empty;
    Target->Canvas().Brush().SetColor(0x00123456);
    Target->Canvas().FillRect(TRect{0, 0, 100, 10});
    Wipe->Start(&empty, New.get(), TRect{0, 0, 100, 10}, &Target->Canvas(), 8);
    EXPECT_EQ(Presents, 0);
    // The brush takes its colour as 0xBBGGRR while Rgb reads 0xRRGGBB, so 0x123456 painted above
    // reads back as 0x563412.
    EXPECT_EQ(Rgb(*Target, 50, 5), 0x563412u) << "nothing is drawn at the start";
    bool done = false;
    EXPECT_EQ(Wipe->Step(done), 0);
    EXPECT_TRUE(done) << "the first step, with no time passed, ends it";
    EXPECT_EQ(Wipe->Progress, 0);
    Clock.Advance(30);
    Wipe->Finish();
    EXPECT_TRUE(TargetEqualsNew());
    // Duration runs to Finish, not to the step that reported done: that step came at 0 ms, and the
    // clock moved 30 ms afterwards.
    EXPECT_EQ(Wipe->Duration, 30);
}

// --- copies ---------------------------------------------------------------------------------------

TEST_F(WipeTest, CopiesScaleIntoTheDisplayRectangleAndLeaveTheRestAlone)
{
    Old = MakePicture(64, 32, OldPixel);
    New = MakePicture(64, 32, NewPixel);
    Target = std::make_unique<TBitmap>(200, 100, pf32bit);
    const uint32_t marker = 0x123456; // as 0xRRGGBB
    Target->Canvas().Brush().SetColor(0x563412);
    Target->Canvas().FillRect(TRect{0, 0, 200, 100});
    std::unique_ptr<TWipe> wipe = Clone("Page Bang");
    // The rectangle is 128 by 64, twice the 64 by 32 picture each way, so picture pixel (x, y)
    // covers the 2 by 2 block at (20 + 2x, 10 + 2y).
    const TRect display{20, 10, 148, 74};
    wipe->Start(Old.get(), New.get(), display, &Target->Canvas(), 8);
    EXPECT_DOUBLE_EQ(wipe->HRatio, 2.0);
    EXPECT_DOUBLE_EQ(wipe->VRatio, 2.0);
    // Takes the pixel function of the picture expected, so one check serves for old and new. It
    // samples every fifth row and seventh column, but each sampled pixel's whole block.
    auto check = [&](uint32_t (*pixel)(int32_t, int32_t)) {
        for (int32_t y = 0; y < 32; y += 5)
            for (int32_t x = 0; x < 64; x += 7)
                for (int32_t j = 0; j < 2; ++j)
                    for (int32_t i = 0; i < 2; ++i)
                        ASSERT_EQ(Rgb(*Target, 20 + 2 * x + i, 10 + 2 * y + j), pixel(x, y)) << x << "," << y;
        // Besides two far points, these lie just outside each edge. Right and bottom are
        // exclusive, so column 148 and row 74 must still show the marker.
        for (TPoint p : {TPoint{0, 0}, TPoint{19, 10}, TPoint{148, 10}, TPoint{20, 9}, TPoint{20, 74}, TPoint{199, 99}})
            EXPECT_EQ(Rgb(*Target, p.X, p.Y), marker) << p.X << "," << p.Y;
    };
    check(OldPixel);
    bool done = false;
    EXPECT_EQ(StepAfter(*wipe, 1, done), 1);
    EXPECT_TRUE(done) << "Page Bang is done on its first step";
    // The step counts as one unit but changes no pixel: for "Page Bang" the new picture appears
    // only with Finish.
    check(OldPixel);
    wipe->Finish();
    check(NewPixel);
}

TEST_F(WipeTest, CopyRegionClipsToTheRegionMovedByTheDisplayCorner)
{
    MakePictures(64, 48);
    Target = std::make_unique<TBitmap>(80, 60, pf32bit);
    std::unique_ptr<TWipe> wipe = Clone("Page Bang");
    wipe->Start(Old.get(), New.get(), TRect{10, 10, 74, 58}, &Target->Canvas(), 8);
    QRegion region(0, 0, 16, 16);
    region += QRegion(40, 30, 8, 8);
    wipe->CopyRegion(region);
    // CopyRegion moves the caller's region itself by the display corner, from (0, 0) to (10, 10).
    // A caller that uses the same region twice must move it back or build it anew, or the second
    // copy lands 10 pixels further on.
    EXPECT_EQ(region.boundingRect(), QRect(10, 10, 48, 38)) << "the caller's region is left moved";
    // The clip must be taken off after the copy, or later drawing on this canvas would be cut to
    // the region.
    EXPECT_FALSE(Target->Canvas().HasClipRegion());
    for (int32_t y = 0; y < 48; ++y)
        for (int32_t x = 0; x < 64; ++x) {
            bool inside = (x < 16 && y < 16) || (x >= 40 && x < 48 && y >= 30 && y < 38);
            ASSERT_EQ(Rgb(*Target, x + 10, y + 10), inside ? NewPixel(x, y) : OldPixel(x, y)) << x << "," << y;
        }
}

TEST_F(WipeTest, CanvasCopyInBandsMatchesOneStretch)
{
    std::unique_ptr<TWipe> wipe = Clone("Page Bang");
    // The sizes double both ways, double the width alone, and grow unevenly by 1.5 and 5/3. In the
    // last, source rows cover differing numbers of target rows, where bands that rounded on their
    // own would show seams.
    for (auto [sw, sh, tw, th] : {std::array{100, 150, 200, 300}, std::array{150, 100, 300, 100},
                                 std::array{40, 30, 60, 50}}) {
        auto source = MakePicture(sw, sh, NewPixel);
        TBitmap banded(tw, th, pf32bit), whole(tw, th, pf32bit);
        EXPECT_TRUE(wipe->CopyCanvasRect(banded.Canvas(), TRect{0, 0, tw, th}, TRect{0, 0, sw, sh}, source->Canvas()));
        whole.Canvas().StretchBlt(0, 0, tw, th, source->Canvas(), 0, 0, sw, sh, SRCCOPY);
        for (int32_t y = 0; y < th; ++y)
            for (int32_t x = 0; x < tw; ++x)
                ASSERT_EQ(Rgb(banded, x, y), Rgb(whole, x, y)) << tw << "x" << th << " at " << x << "," << y;
    }
}

TEST_F(WipeTest, WithRegionsRunningTallCopiesAreMadeInBandsAndLogged)
{
    ASSERT_TRUE(Debug->Enabled()) << "the wipe log needs the debug log";
    MakePictures(100, 600);
    // This flag is shared by all wipes, so it is put back to false below; left on, it would change
    // how later copies are made.
    RegionsRunning = true;
    AnsiString before = ReadWipeLog();
    std::unique_ptr<TWipe> wipe = Clone("Page Bang");
    Start(*wipe, 8);
    bool done = false;
    StepAfter(*wipe, 1, done);
    wipe->Finish();
    EXPECT_TRUE(TargetEqualsNew());
    // The log already holds what earlier copies wrote, so only the text added since the snapshot
    // is counted.
    AnsiString added = ReadWipeLog().substr(before.size());
    // Two copies are logged: the old picture at Start and the new one at Finish. The step between
    // them copies nothing.
    EXPECT_EQ(Occurrences(added, "Doing broken screen copy\r\n"), 2) << added;
    EXPECT_EQ(Occurrences(added, "Did in 10 pieces\r\n"), 2) << "600 rows: nine bands of 64 and one of 24";

    // Short copies, and any copy while no regions run, are made at once.
    MakePictures(100, 128);
    // A new snapshot, taken while regions still run. Both the 128-row copies and the 600-row ones
    // made after the flag is off must leave the log exactly like this.
    before = ReadWipeLog();
    Start(*wipe, 8);
    wipe->Finish();
    RegionsRunning = false;
    MakePictures(100, 600);
    Start(*wipe, 8);
    wipe->Finish();
    EXPECT_TRUE(TargetEqualsNew());
    EXPECT_EQ(ReadWipeLog(), before);
}

} // namespace
} // namespace kym

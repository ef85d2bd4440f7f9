/*
 * Exercises the registries of picture effects, text effects and text animations, the defaults and
 * settings text of their base classes, and the range dialog. Small probe classes record what they
 * are handed. The effects are registered once, on first use of a shared suite object, because
 * their registries last as long as the process; the animation tests instead empty and refill their
 * registry around each test. The range dialog is checked first as a computed layout, then as a
 * built form, and last through Configure, where a timer answers the modal dialog.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <set>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include "model/fRangeSetting.h"
#include "model/uEffects.h"
#include "platform/gfx/graphics.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/strings.h"
#include "tests/common/qt_app.h"

using namespace kym;

namespace {

QApplication& App()
{
    return TestApplication();
}

// Remembers what the registry had done before InitDefaults ran.
class TProbeEffect : public TEffect {
public:
    void InitDefaults() override
    {
        NameAtInit = Name();
        // This lookup runs while RegisterEffect is still at work, so it succeeds only if the entry
        // is made before InitDefaults is called.
        FoundAtInit = FindEffect(Name()) != nullptr;
    }
    void ApplyToBitmap(TBitmap& bitmap, const TRect& rect, int32_t p1, int32_t, int32_t, int32_t,
                       const AnsiString& settings) override
    {
        SeenSize = TPoint{bitmap.Width(), bitmap.Height()};
        SeenRect = rect;
        SeenParam1 = p1;
        SeenSettings = settings;
        // Inverts, so that the test sees both what came in and that the result went back.
        for (int32_t y = rect.Top; y < rect.Bottom; ++y)
            for (int32_t x = rect.Left; x < rect.Right; ++x)
                bitmap.Canvas().SetPixel(x, y, bitmap.Canvas().Pixel(x, y) ^ 0xFFFFFF);
    }

    AnsiString NameAtInit;
    // Starts as false, so the test also fails if InitDefaults is not called at all.
    bool FoundAtInit = false;
    TPoint SeenSize;
    TRect SeenRect;
    int32_t SeenParam1 = 0;
    AnsiString SeenSettings;
};

// A second, empty effect class. It overrides neither InitDefaults nor Configure and so shows the
// behaviour of the base class.
class TOtherEffect : public TEffect {
public:
    void ApplyToBitmap(TBitmap&, const TRect&, int32_t, int32_t, int32_t, int32_t, const AnsiString&) override {}
};

// Sets no limits of its own, which leaves the inherited range visible.
class TPlainRangeEffect : public TRangeEffect {
public:
    void ApplyToBitmap(TBitmap&, const TRect&, int32_t, int32_t, int32_t, int32_t, const AnsiString&) override {}
};

class TSignedRangeEffect : public TRangeEffect {
public:
    void InitDefaults() override
    {
        // A derived effect sets its limits here and not in a constructor; registration calls this
        // once the effect has its name.
        RangeMin = -10;
        RangeMax = 10;
        RangeDefault = 0;
    }
    void ApplyToBitmap(TBitmap&, const TRect&, int32_t, int32_t, int32_t, int32_t, const AnsiString&) override {}
};

class TProbeTextEffect : public TRangedTextEffect {
public:
    void ApplyToText(TBitmap&, TBitmap&, TBitmap&, const TRect&, int32_t, int32_t, int32_t, int32_t,
                     const AnsiString&) override
    {
    }
};

// Registered once for the whole suite: the registries live as long as the process.
struct TSuiteEffects {
    TProbeEffect* Brightness;
    TEffect* Blend;
    TEffect* Contrast;
    // Has to stay declared after Contrast. Members are initialised in the order of declaration,
    // and the lookup test expects the earlier of the two equal names to be found.
    TEffect* ContrastAgain;
    TEffect* Sharpen;
    TEffect* Emboss;
    TEffect* Range;
    TEffect* Signed;
    TTextEffect* Text3D;
    TTextEffect* TextBlend;

    // Each RegisterEffect call makes an instance of the class it is given, so the cast of the
    // first result to TProbeEffect holds.
    TSuiteEffects()
        : Brightness(static_cast<TProbeEffect*>(RegisterEffect(EffectClassOf<TProbeEffect>(), "Brightness"))),
          Blend(RegisterEffect(EffectClassOf<TOtherEffect>(), "Blend")),
          Contrast(RegisterEffect(EffectClassOf<TOtherEffect>(), "Contrast")),
          ContrastAgain(RegisterEffect(EffectClassOf<TProbeEffect>(), "CONTRAST")),
          Sharpen(RegisterEffect(EffectClassOf<TProbeEffect>(), "sharpen")),
          Emboss(RegisterEffect(EffectClassOf<TProbeEffect>(), "Emboss")),
          Range(RegisterEffect(EffectClassOf<TPlainRangeEffect>(), "Saturation")),
          Signed(RegisterEffect(EffectClassOf<TSignedRangeEffect>(), "Make 3D")),
          Text3D(RegisterTextEffect(TextEffectClassOf<TProbeTextEffect>(), "3D Text")),
          TextBlend(RegisterTextEffect(TextEffectClassOf<TProbeTextEffect>(), "Blend"))
    {
    }
};

TSuiteEffects& Suite()
{
    // Built on the first call, so the tests can run alone or in any order and still find the
    // effects registered exactly once.
    static TSuiteEffects suite;
    return suite;
}

// The static registration objects of the effect units, in miniature.
class TStaticEffect : public TOtherEffect {};
// This object registers its effect during static initialisation, without going through Suite, so
// the registry must already work at that point.
TEffectRegistration<TStaticEffect> staticRegistration("Static Registered");

} // namespace

TEST(EffectRegistry, FindsByNameInAnyLetterCase)
{
    TSuiteEffects& s = Suite();
    EXPECT_EQ(FindEffect("brightness"), s.Brightness);
    EXPECT_EQ(FindEffect("BRIGHTNESS"), s.Brightness);
    EXPECT_EQ(s.Brightness->Name(), "Brightness");
    EXPECT_EQ(FindEffect("Make 3d"), s.Signed);
    // One letter short: a name has to match as a whole, not as a prefix.
    EXPECT_EQ(FindEffect("Brightnes"), nullptr);
    EXPECT_EQ(FindEffect(""), nullptr);
    EXPECT_NE(FindEffect("static registered"), nullptr);
}

TEST(EffectRegistry, NameAndEntryAreInPlaceBeforeInitDefaults)
{
    // Both values were recorded while the effect was being registered; the test only reads them
    // back.
    TSuiteEffects& s = Suite();
    EXPECT_EQ(s.Brightness->NameAtInit, "Brightness");
    EXPECT_TRUE(s.Brightness->FoundAtInit);
}

TEST(EffectRegistry, IteratesEveryEffectOnceInUpperCasedNameOrder)
{
    // The suite is fetched first because the walk below would otherwise miss its effects when this
    // test runs alone.
    TSuiteEffects& s = Suite();
    std::vector<TEffect*> seen;
    for (TEffect* e = FirstEffect(); e; e = NextEffect(e))
        seen.push_back(e);
    // The set drops repeats, so equal sizes mean that the walk visited no effect twice.
    std::set<TEffect*> unique(seen.begin(), seen.end());
    EXPECT_EQ(unique.size(), seen.size());
    // Only presence is checked, not the total, since effects registered elsewhere, such as the
    // static one above, are in the same list.
    for (TEffect* e : {static_cast<TEffect*>(s.Brightness), s.Blend, s.Contrast, s.ContrastAgain, s.Sharpen,
                       s.Emboss, s.Range, s.Signed})
        EXPECT_EQ(unique.count(e), 1u) << e->Name();
    // Less or equal, because Contrast and CONTRAST are the same once upper-cased and may stand
    // next to each other.
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_LE(CompareStr(AnsiUpperCase(seen[i - 1]->Name()), AnsiUpperCase(seen[i]->Name())), 0)
            << seen[i - 1]->Name() << " before " << seen[i]->Name();
    EXPECT_EQ(NextEffect(nullptr), nullptr);
}

TEST(EffectRegistry, OneInstancePerRegistrationEvenForTheSameClassOrName)
{
    TSuiteEffects& s = Suite();
    // The same class under two names.
    EXPECT_NE(static_cast<TEffect*>(s.Brightness), s.Sharpen);
    // Sharpen and Brightness share a class but are separate objects, so state kept in one does not
    // show in the other.
    EXPECT_NE(dynamic_cast<TProbeEffect*>(s.Sharpen), nullptr);
    // Two classes under one name: both registered, the first registration is found and
    // iteration passes from one to the other.
    EXPECT_EQ(FindEffect("contrast"), s.Contrast);
    EXPECT_EQ(NextEffect(s.Contrast), s.ContrastAgain);
}

TEST(EffectRegistry, FreeingOneOfTwoEqualNamesKeepsTheOther)
{
    TEffect* first = RegisterEffect(EffectClassOf<TOtherEffect>(), "Twin");
    TEffect* second = RegisterEffect(EffectClassOf<TOtherEffect>(), "twin");
    // Deleting an effect also takes it out of the registry. The later checks compare the old
    // address only and do not use the object.
    delete second;
    EXPECT_EQ(FindEffect("TWIN"), first);
    for (TEffect* e = FirstEffect(); e; e = NextEffect(e))
        EXPECT_NE(e, second);
    // Removes the second twin as well, so that neither is left behind for other tests that walk
    // the registry.
    delete first;
    EXPECT_EQ(FindEffect("Twin"), nullptr);
    EXPECT_EQ(NextEffect(first), nullptr);
}

TEST(EffectBase, ConfigureWithoutSettingsClearsThem)
{
    // Blend does not override Configure, so this reaches the base version. The parameters start
    // out nonzero to show that they are really cleared, and true is returned without any dialog.
    TEffect* e = Suite().Blend;
    int32_t p1 = 1, p2 = 2, p3 = 3, p4 = 4;
    AnsiString settings = "A=1";
    EXPECT_TRUE(e->Configure(nullptr, p1, p2, p3, p4, settings));
    EXPECT_EQ((std::vector<int32_t>{p1, p2, p3, p4}), (std::vector<int32_t>{0, 0, 0, 0}));
    EXPECT_EQ(settings, "");
}

// The limits come from two places: the defaults of TRangeEffect for a class that sets nothing, and
// InitDefaults for one that does.
TEST(EffectBase, RangeDefaultsAndOverriddenLimits)
{
    auto* range = dynamic_cast<TRangeEffect*>(Suite().Range);
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->RangeMin, 0);
    EXPECT_EQ(range->RangeMax, 100);
    EXPECT_EQ(range->RangeDefault, 0);
    auto* signedRange = dynamic_cast<TRangeEffect*>(Suite().Signed);
    ASSERT_NE(signedRange, nullptr);
    EXPECT_EQ(signedRange->RangeMin, -10);
    EXPECT_EQ(signedRange->RangeMax, 10);
}

// An effect works on a bitmap of its own that starts at 0,0, so it does not need to know where on
// the canvas the result goes.
TEST(EffectBase, ApplyToCanvasWorksOnACopyOfTheRectangleAndPutsItBack)
{
    TProbeEffect* e = Suite().Brightness;
    TBitmap target(40, 30);
    TCanvas& canvas = target.Canvas();
    canvas.Brush().SetColor(clWhite);
    canvas.FillRect(TRect{0, 0, 40, 30});
    // A red corner on white shows whether the copy is aligned: shifted by one pixel, the inverted
    // red would land elsewhere.
    canvas.SetPixel(10, 5, clRed);
    canvas.SetPixel(9, 5, clBlue); // just outside the rectangle

    // Right and bottom are exclusive: from 10 to 22 is 12 wide and from 5 to 13 is 8 high, which
    // is the size the probe must see.
    e->ApplyToCanvas(canvas, TRect{10, 5, 22, 13}, 7, 0, 0, 0, "X=1");
    EXPECT_EQ(e->SeenSize, (TPoint{12, 8}));
    EXPECT_EQ(e->SeenRect, (TRect{0, 0, 12, 8}));
    EXPECT_EQ(e->SeenParam1, 7);
    EXPECT_EQ(e->SeenSettings, "X=1");
    EXPECT_EQ(canvas.Pixel(10, 5), clRed ^ 0xFFFFFF);
    // The last pixel inside the rectangle: white inverted gives black. Its neighbours at x 22 and
    // y 13 are already outside and stay white.
    EXPECT_EQ(canvas.Pixel(21, 12), clBlack);
    EXPECT_EQ(canvas.Pixel(9, 5), clBlue);
    EXPECT_EQ(canvas.Pixel(22, 12), clWhite);
    EXPECT_EQ(canvas.Pixel(21, 13), clWhite);
}

TEST(TextEffectRegistry, FindIterateAndNameList)
{
    TSuiteEffects& s = Suite();
    EXPECT_EQ(FindTextEffect("3d text"), s.Text3D);
    EXPECT_EQ(FindTextEffect("blend"), s.TextBlend);
    // The two families are apart: "Blend" is a picture effect and a text effect.
    EXPECT_NE(static_cast<TObject*>(FindEffect("Blend")), static_cast<TObject*>(FindTextEffect("Blend")));
    EXPECT_EQ(FindTextEffect("Brightness"), nullptr);

    TStringList names;
    // The old entry has to vanish, as the list is filled anew and not appended to.
    names.Add("stale");
    GetTextEffectNames(names);
    // The exact count holds only while no other text effect is registered in the test program.
    ASSERT_EQ(names.Count(), 2);
    // The list gives names in upper case, whatever the case at registration, in sorted order with
    // the digit before the letters; each entry carries its effect as the object.
    EXPECT_EQ(names[0], "3D TEXT");
    EXPECT_EQ(names.Objects(0), s.Text3D);
    EXPECT_EQ(names[1], "BLEND");
    EXPECT_EQ(names.Objects(1), s.TextBlend);
    EXPECT_EQ(FirstTextEffect(), s.Text3D);
    EXPECT_EQ(NextTextEffect(s.Text3D), s.TextBlend);
    EXPECT_EQ(NextTextEffect(s.TextBlend), nullptr);

    auto* ranged = dynamic_cast<TRangedTextEffect*>(s.Text3D);
    ASSERT_NE(ranged, nullptr);
    EXPECT_EQ(ranged->RangeMin, 0);
    EXPECT_EQ(ranged->RangeMax, 100);
}

// ---------------------------------------------------------------------------------------------

namespace {

class TWipeAnimate : public TTextAnimate {
public:
    void Animate(TCanvas&, int32_t, TRect&, TTextAnimation*, TTextLine*, TTextLine*, TTextPage*) override {}
    // These queries are static and can be asked without an instance. They hide those of the base
    // class, and TextAnimateClassOf picks up the ones of the class it is given.
    static bool CanEnter() { return true; }
    static bool CanExit() { return true; }
    static bool HasProperties() { return true; }
    static bool EditProperties(QWidget*, bool entry, AnsiString& settings)
    {
        // Different texts for entry and exit show that the flag arrives unchanged.
        settings = entry ? "ENTRY" : "EXIT";
        return true;
    }
};

class TTravelAnimate : public TTextAnimate {
public:
    void Animate(TCanvas&, int32_t, TRect&, TTextAnimation*, TTextLine*, TTextLine*, TTextPage*) override {}
    // Keeps the origin as it was at this very moment, which tells the attach test whether it was
    // set before or after Prepare.
    void Prepare() override { PreparedAt = Origin; }
    static bool CanEnter() { return true; }
    static bool CanExit() { return true; }
    static bool UsesTravelPath() { return true; }
    TPoint PreparedAt{-1, -1};
};

// Declares neither CanExit nor HasProperties, so the answers for these come from the base class,
// which says no to both.
class TSpellAnimate : public TTextAnimate {
public:
    void Animate(TCanvas&, int32_t, TRect&, TTextAnimation*, TTextLine*, TTextLine*, TTextPage*) override {}
    static bool CanEnter() { return true; }
    static bool UsesTravelPath() { return true; }
};

class TextAnimationRegistry : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Emptied first because animations may have been registered before the test began; the
        // tests count on exactly these three, in this order.
        FreeTextAnimationRegistry();
        RegisterTextAnimation(TextAnimateClassOf<TWipeAnimate>(), "Wipe");
        RegisterTextAnimation(TextAnimateClassOf<TSpellAnimate>(), "Spell");
        RegisterTextAnimation(TextAnimateClassOf<TTravelAnimate>(), "Travel");
    }
    void TearDown() override { FreeTextAnimationRegistry(); }
};

// Attaching is generic over the line type and needs only a Rect from it, so this stands in for a
// full text line.
struct TFakeLine {
    TRect Rect;
};

} // namespace

TEST_F(TextAnimationRegistry, NamesInRegistrationOrderWithTheirClasses)
{
    std::unique_ptr<TStringList> names = GetTextAnimationNames();
    ASSERT_NE(names, nullptr);
    ASSERT_EQ(names->Count(), 3);
    EXPECT_EQ((*names)[0], "Wipe");
    EXPECT_EQ((*names)[1], "Spell");
    EXPECT_EQ((*names)[2], "Travel");
    EXPECT_EQ(TextAnimationClassAt(*names, 2), TextAnimateClassOf<TTravelAnimate>());

    FreeTextAnimationRegistry();
    // A freed registry gives no list at all, not an empty one, so callers have to check for null.
    EXPECT_EQ(GetTextAnimationNames(), nullptr);
    EXPECT_EQ(FindTextAnimationClass("Wipe"), nullptr);
    // Registering again makes a new registry.
    RegisterTextAnimation(TextAnimateClassOf<TSpellAnimate>(), "Spell");
    EXPECT_EQ(FindTextAnimationClass("SPELL"), TextAnimateClassOf<TSpellAnimate>());
}

// Each call makes a new animation that belongs to the caller, with both sizes at 100 and no view;
// an unknown name gives null.
TEST_F(TextAnimationRegistry, CreatesByNameInAnyLetterCase)
{
    std::unique_ptr<TTextAnimate> travel = CreateTextAnimation("travel");
    ASSERT_NE(travel, nullptr);
    EXPECT_NE(dynamic_cast<TTravelAnimate*>(travel.get()), nullptr);
    EXPECT_EQ(travel->StartSize, 100);
    EXPECT_EQ(travel->EndSize, 100);
    EXPECT_EQ(travel->View, nullptr);
    EXPECT_EQ(CreateTextAnimation("Fly"), nullptr);
    EXPECT_EQ(FindTextAnimationClass("Fly"), nullptr);
}

// A menu or dialog can learn from the class alone what an animation offers. The rows cover both
// classes that override a query and ones that inherit it.
TEST_F(TextAnimationRegistry, ClassQueriesComeFromTheClassBeforeAnyInstance)
{
    struct Row {
        const char* Name;
        bool Enter, Exit, Properties, Path;
    };
    for (const Row& r : {Row{"Wipe", true, true, true, false}, Row{"Spell", true, false, false, true},
                         Row{"Travel", true, true, false, true}}) {
        TTextAnimateClass cls = FindTextAnimationClass(r.Name);
        ASSERT_NE(cls, nullptr) << r.Name;
        EXPECT_EQ(cls->CanEnter(), r.Enter) << r.Name;
        EXPECT_EQ(cls->CanExit(), r.Exit) << r.Name;
        EXPECT_EQ(cls->HasProperties(), r.Properties) << r.Name;
        EXPECT_EQ(cls->UsesTravelPath(), r.Path) << r.Name;
    }
    AnsiString settings = "KEEP";
    // Spell has no editor of its own, so the inherited one reports success and leaves the settings
    // as they were.
    EXPECT_TRUE(FindTextAnimationClass("Spell")->EditProperties(nullptr, true, settings));
    EXPECT_EQ(settings, "KEEP");
    EXPECT_TRUE(FindTextAnimationClass("Wipe")->EditProperties(nullptr, false, settings));
    EXPECT_EQ(settings, "EXIT");
}

TEST_F(TextAnimationRegistry, AttachPlacesTheAnimationAtTheLineBox)
{
    std::unique_ptr<TTextAnimate> a = CreateTextAnimation("Travel");
    TFakeLine line{TRect{12, 34, 100, 80}};
    AttachTextAnimateToLine(a.get(), &line);
    // The origin is the left and top of the line box, here 12 and 34; its right and bottom play no
    // part.
    EXPECT_EQ(a->Origin, (TPoint{12, 34}));
    // Prepare saw the same point, so the origin is set before Prepare is called.
    EXPECT_EQ(static_cast<TTravelAnimate*>(a.get())->PreparedAt, (TPoint{12, 34}));
    // The cast gives the template a line type to work with, which a bare nullptr could not. A null
    // on either side does nothing, and the origin stays.
    AttachTextAnimateToLine(a.get(), static_cast<const TFakeLine*>(nullptr));
    AttachTextAnimateToLine(static_cast<TTextAnimate*>(nullptr), &line);
    EXPECT_EQ(a->Origin, (TPoint{12, 34}));
}

TEST(TextAnimateSettings, WritesTheTextAndCutsItAtTheMaximum)
{
    TSpellAnimate a;
    a.Bounds = TRect{1, -2, 300, 40};
    a.StartTime = 500;
    a.EndTime = 2500;
    a.StartSize = 50;
    const char* expected = "Bounds=(Left=1 Top=-2 Right=300 Bottom=40) StartTime=500 EndTime=2500 StartSize=50 EndSize=100";
    char buffer[200];
    // The maximum counts characters without the closing zero, so the buffer must be one larger
    // than the number passed.
    a.GetSettingsText(buffer, sizeof buffer - 1);
    EXPECT_STREQ(buffer, expected);

    // The filler shows how far the call writes: with a maximum of 10 the text takes places 0 to 9,
    // the zero goes to 10, and 11 must still hold the filler.
    std::memset(buffer, '#', sizeof buffer);
    a.GetSettingsText(buffer, 10);
    EXPECT_STREQ(buffer, "Bounds=(Le");
    EXPECT_EQ(buffer[11], '#');
    // Even a maximum of 0 writes the closing zero, so the buffer needs room for one character.
    a.GetSettingsText(buffer, 0);
    EXPECT_STREQ(buffer, "");
}

TEST(TextAnimateSettings, ReadsItsOwnTextBackInAnyLetterCase)
{
    TSpellAnimate source;
    source.Bounds = TRect{-5, 6, 70, 80};
    source.StartTime = 1000;
    source.EndTime = 4000;
    source.StartSize = 10;
    source.EndSize = 250;
    char buffer[200];
    source.GetSettingsText(buffer, sizeof buffer - 1);

    TSpellAnimate copy;
    // Here too the length leaves out the closing zero.
    copy.SetSettingsText(buffer, int32_t(std::strlen(buffer)));
    EXPECT_EQ(copy.Bounds, source.Bounds);
    EXPECT_EQ(copy.StartTime, 1000);
    EXPECT_EQ(copy.EndTime, 4000);
    EXPECT_EQ(copy.StartSize, 10);
    EXPECT_EQ(copy.EndSize, 250);

    // The keys are also in reverse order, inside the bounds as well, so reading goes by name and
    // not by position.
    const char lower[] = "endsize=1 startsize=2 endtime=3 starttime=4 bounds=(bottom=5 right=6 top=7 left=8)";
    copy.SetSettingsText(lower, int32_t(sizeof lower - 1));
    // The rectangle is taken as given: right 6 is less than left 8, and the sides are not swapped.
    EXPECT_EQ(copy.Bounds, (TRect{8, 7, 6, 5}));
    EXPECT_EQ((std::vector<int32_t>{copy.StartTime, copy.EndTime, copy.StartSize, copy.EndSize}),
              (std::vector<int32_t>{4, 3, 2, 1}));
}

TEST(TextAnimateSettings, NothingToReadAndBadTexts)
{
    TSpellAnimate a;
    a.StartTime = 77;
    // A null text or a length of 0 is not an error: nothing is read and nothing changes.
    a.SetSettingsText(nullptr, 10);
    a.SetSettingsText("StartTime=1", 0);
    EXPECT_EQ(a.StartTime, 77);

    const char* bad[] = {
        "StartTime=1 EndTime=2 StartSize=3 EndSize=4",                                        // no Bounds
        "Bounds=(Left=1 Top=2 Right=3) StartTime=1 EndTime=2 StartSize=3 EndSize=4",          // no Bottom
        "Bounds=(Left=1 Top=2 Right=3 Bottom=4) StartTime=x EndTime=2 StartSize=3 EndSize=4", // not a number
        "Bounds=(Left=1 Top=2 Right=3 Bottom=4) StartTime=1 EndTime=2 StartSize=3",           // no EndSize
    };
    for (const char* text : bad) {
        EXPECT_THROW(a.SetSettingsText(text, int32_t(std::strlen(text))), EConvertError) << text;
        // Three of the texts hold a valid StartTime=1, yet 77 stays, so a text that fails leaves
        // the start time alone.
        EXPECT_EQ(a.StartTime, 77) << text;
    }
    // Only the given length counts: the cut text lacks EndSize.
    const char* full = "Bounds=(Left=1 Top=2 Right=3 Bottom=4) StartTime=1 EndTime=2 StartSize=3 EndSize=4";
    // The last ten characters are the blank and EndSize=4, so the full text is in memory but the
    // given length ends before them.
    EXPECT_THROW(a.SetSettingsText(full, int32_t(std::strlen(full) - 10)), EConvertError);
}

// ---------------------------------------------------------------------------------------------

TEST(RangeDialogLayout, LabelsAndTicksFollowTheRange)
{
    struct Row {
        int32_t Min, Max;
        int32_t Tick;
        std::vector<AnsiString> Labels; // minimum, maximum, middle
    };
    // The tick is a tenth of the span, rounded down but at least 1: 15 gives 1, and 6 also gives
    // 1. A middle label appears only when the span is even: -7 to -1 spans 6 and has -4, 0 to 19
    // has none. The last row spans 4294967295, more than 32-bit signed arithmetic can hold.
    const Row rows[] = {
        {0, 100, 10, {"0", "100", "50"}},
        {-10, 10, 2, {"-10", "10", "0"}},
        {0, 15, 1, {"0", "15"}},
        {0, 20, 2, {"0", "20", "10"}},
        {0, 19, 1, {"0", "19"}},
        {-7, -1, 1, {"-7", "-1", "-4"}},
        {INT32_MIN, INT32_MAX, 429496729, {"-2147483648", "2147483647"}},
    };
    for (const Row& r : rows) {
        // The last two arguments are the bar height and the label height, which depend on the
        // widget style in a real form and are fixed here.
        TRangeDialogLayout layout = LayoutRangeDialog(r.Min, r.Max, 30, 16);
        EXPECT_EQ(layout.TickInterval, r.Tick) << r.Min << ".." << r.Max;
        std::vector<AnsiString> texts;
        for (const TRangeLabel& l : layout.Labels)
            texts.push_back(l.Text);
        EXPECT_EQ(texts, r.Labels) << r.Min << ".." << r.Max;
    }
}

TEST(RangeDialogLayout, Geometry)
{
    TRangeDialogLayout layout = LayoutRangeDialog(0, 100, 30, 16);
    ASSERT_EQ(layout.Labels.size(), 3u);
    // The bar runs from 25 to 175. Minimum, middle and maximum start at 25, 75 and 125, but the
    // labels are stored as minimum, maximum, middle.
    EXPECT_EQ(layout.Labels[0].Left, 25);
    EXPECT_EQ(layout.Labels[0].Align, TRangeLabelAlign::Left);
    EXPECT_EQ(layout.Labels[1].Left, 125);
    EXPECT_EQ(layout.Labels[1].Align, TRangeLabelAlign::Right);
    EXPECT_EQ(layout.Labels[2].Left, 75);
    EXPECT_EQ(layout.Labels[2].Align, TRangeLabelAlign::Center);
    EXPECT_EQ(layout.LabelTop, 35);  // under the bar
    // 35 for the label top plus the label height of 16 plus the gap of 5 gives 56. The bar top of
    // 5 plus its height of 30 gives the 35.
    EXPECT_EQ(layout.ButtonTop, 56); // 5 under the labels
    EXPECT_EQ(layout.ClientHeight, 96);
    EXPECT_EQ(RangeDialogCaption("Blur"), "Blur Setting");
}

TEST(RangeDialog, BuildsTheFormForTheRange)
{
    // Qt needs an application object before the first widget is made.
    App();
    TfrmRangeSetting form(nullptr, "Make 3D", -10, 10, 3);
    EXPECT_EQ(form.windowTitle(), QString("Make 3D Setting"));
    EXPECT_EQ(form.width(), 200);
    EXPECT_EQ(form.TrackBar->minimum(), -10);
    EXPECT_EQ(form.TrackBar->maximum(), 10);
    EXPECT_EQ(form.TrackBar->value(), 3);
    EXPECT_EQ(form.TrackBar->tickInterval(), 2);
    EXPECT_EQ(form.TrackBar->geometry().left(), 25);
    EXPECT_EQ(form.TrackBar->geometry().top(), 5);
    EXPECT_EQ(form.TrackBar->geometry().width(), 150);
    ASSERT_EQ(form.RangeLabels.size(), 3u);
    EXPECT_EQ(form.RangeLabels[0]->text(), QString("-10"));
    EXPECT_EQ(form.RangeLabels[1]->text(), QString("10"));
    EXPECT_EQ(form.RangeLabels[2]->text(), QString("0"));
    EXPECT_EQ(form.RangeLabels[2]->geometry().left(), 75);
    // The top is read back from the button because it depends on the real heights of bar and
    // labels. The horizontal places are fixed: 25 to 90 and 110 to 175, even in a form 200 wide.
    EXPECT_EQ(form.btnOK->geometry(), QRect(25, form.btnOK->geometry().top(), 65, 25));
    EXPECT_EQ(form.btnCancel->geometry(), QRect(110, form.btnOK->geometry().top(), 65, 25));
    // QRect::bottom is top plus height minus 1, so 1 is added to reach the true edge before the
    // gap of 5.
    EXPECT_EQ(form.btnOK->geometry().top(), form.RangeLabels[0]->geometry().bottom() + 1 + 5);
    EXPECT_LE(form.btnOK->geometry().bottom(), form.height());
}

namespace {

// Answers the next modal range dialog: sets the bar (when asked) and presses a button.
void AnswerRangeDialog(bool ok, int position)
{
    // On the heap and without a parent, because this function returns before the dialog opens; the
    // handler deletes the timer when it is done.
    auto* timer = new QTimer;
    auto tries = std::make_shared<int>(0);
    // The lambda holds its own copies of the pointers and arguments, as the locals are gone when
    // it first runs.
    QObject::connect(timer, &QTimer::timeout, [timer, tries, ok, position] {
        auto* form = dynamic_cast<TfrmRangeSetting*>(QApplication::activeModalWidget());
        // No dialog yet: try again at the next tick. After 500 ticks of 10 ms, about five seconds,
        // it gives up so that the timer does not run forever.
        if (!form && ++*tries < 500)
            return;
        // Stopped before the click, since one call must answer one dialog and not the next one
        // too.
        timer->stop();
        timer->deleteLater();
        if (!form)
            return;
        // The bar is moved before a cancel as well, so that the test can show the moved value
        // being dropped.
        form->TrackBar->setValue(position);
        (ok ? form->btnOK : form->btnCancel)->click();
    });
    // Has to be running before Configure is called. Configure blocks in the modal dialog, whose
    // own event loop then fires the timer.
    timer->start(10);
}

} // namespace

TEST(RangeDialog, ConfigureEditsOnlyParam1)
{
    App();
    TEffect* effect = Suite().Signed;
    int32_t p1 = 4, p2 = 22, p3 = 33, p4 = 44;
    AnsiString settings = "KEEP=1";

    // -7 lies within the -10 to 10 range of this effect, so the bar takes it without clipping.
    AnswerRangeDialog(true, -7);
    EXPECT_TRUE(effect->Configure(nullptr, p1, p2, p3, p4, settings));
    EXPECT_EQ(p1, -7);
    EXPECT_EQ((std::vector<int32_t>{p2, p3, p4}), (std::vector<int32_t>{22, 33, 44}));
    EXPECT_EQ(settings, "KEEP=1");

    AnswerRangeDialog(false, 9);
    EXPECT_FALSE(effect->Configure(nullptr, p1, p2, p3, p4, settings));
    // The bar stood at 9 when the dialog was cancelled; the parameter keeps the -7 from the
    // accepted one.
    EXPECT_EQ(p1, -7);

    // Text effects share the same dialog. This one has the default range of 0 to 100, so 60 is
    // accepted, although p1 comes in as -7, below the minimum.
    TTextEffect* text = Suite().Text3D;
    AnswerRangeDialog(true, 60);
    EXPECT_TRUE(text->Configure(nullptr, p1, p2, p3, p4, settings));
    EXPECT_EQ(p1, 60);
}

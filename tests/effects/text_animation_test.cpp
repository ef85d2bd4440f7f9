// The text animations "Wipe", "Spell" and "Travel" on small pages, with a fake clock for the
// wipe; and a line effect through the page image.
#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "effects/fSelectWipe.h"
#include "effects/uTextAnimations.h"
#include "effects/uWipe.h"
#include "effects/uWipes1.h"
#include "model/uBasicTextPage.h"
#include "model/uHotSpots.h"
#include "platform/rtl/rects.h"
#include "platform/sys/clock.h"
#include "tests/common/qt_app.h"
#include "tests/common/wait_for.h"
#include "tests/common/representative_page.h"
#include "tests/effects/effecttest_helpers.h"

namespace kym {
namespace {

using namespace effecttest;

constexpr TColor kWhite = 0xFFFFFF;
constexpr TColor kBlack = 0x000000;

// Calls act with the active modal dialog as soon as there is one (act returns false to be
// called again); the test fails, and the dialog is closed, when none is taken in time.
void WhenAnimationModal(std::function<bool(QWidget*)> act)
{
    kymtest::WhenModalWindow(std::move(act));
}

TEST(TextAnimationTest, ProgressInSixtyFourBits)
{
    struct {
        int32_t From, To;
        int64_t Elapsed, Span;
        int32_t Expected;
    } values[] = {
        {10, 100, 1000, 2000, 55},          // "Travel" 10 % to 100 % over 2 s, after 1 s
        {10, 100, 0, 2000, 10},             {10, 100, 2000, 2000, 100},
        {10, 100, 5000, 2000, 100},         {10, 100, -50, 2000, 10},
        {10, 100, 0, 0, 100},               // end time not after the start: the end state
        {10, 100, 700, -3000, 100},         {0, 100, 1000, int64_t(INT32_MAX) * 1000, 0},
        {0, 100, int64_t(INT32_MAX) * 500, int64_t(INT32_MAX) * 1000, 50},
    };
    for (const auto& v : values)
        EXPECT_EQ(AnimationValue(v.From, v.To, v.Elapsed, v.Span), v.Expected) << v.Elapsed << "/" << v.Span;

    struct {
        int32_t Start, End, Letters;
        int64_t Elapsed;
        int32_t Shown;
        int64_t Remainder, Period;
    } spells[] = {
        {0, 3, 3, 1500, 1, 500, 1000}, // three letters over 3 s: 1,000 ms each
        {0, 3, 3, 0, 0, 0, 1000},      {0, 3, 3, 2999, 2, 999, 1000}, {0, 3, 3, 3000, 3, 0, 1000},
        {0, 3, 3, -20, 0, 0, 1000},    // no letter before the first
        {3, 3, 3, 100, 3, 0, 0},       // no span: everything at once, no division
        {5, 2, 4, 100, 4, 0, 0},       {0, INT32_MAX, 3, 1000, 0, 1000, 715827882333},
        {INT32_MIN, INT32_MAX, 2, 5, 0, 5, 4294967295000 / 2}, {0, 1, 0, 10, 0, 0, 0},
    };
    for (const auto& s : spells) {
        const TSpellProgress p = SpellProgress(s.Start, s.End, s.Letters, s.Elapsed);
        EXPECT_EQ(p.Shown, s.Shown) << s.Start << ".." << s.End << " at " << s.Elapsed;
        EXPECT_EQ(p.Remainder, s.Remainder) << s.Start << ".." << s.End << " at " << s.Elapsed;
        EXPECT_EQ(p.Period, s.Period) << s.Start << ".." << s.End << " at " << s.Elapsed;
    }
}

TEST(TextAnimationTest, PathRunsBackwardsOnEntry)
{
    TPath path;
    path.AddLine(TPoint{100, 0});
    EXPECT_EQ(PathPointAt(&path, false, 0, 1000), (TPoint{0, 0}));
    EXPECT_EQ(PathPointAt(&path, true, 1000, 1000), (TPoint{0, 0}));
    EXPECT_EQ(PathPointAt(&path, true, 0, 1000), PathPointAt(&path, false, 1000, 1000));
    EXPECT_GT(PathPointAt(&path, true, 0, 1000).X, 90);
    EXPECT_EQ(PathPointAt(nullptr, true, 0, 1000), (TPoint{0, 0}));
    TPath dot;
    EXPECT_EQ(PathPointAt(&dot, true, 500, 1000), (TPoint{0, 0}));
}

// A 200 x 100 white page with one black box line at (40, 20)-(160, 80).
class AnimatedPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        SetClock(&Clock);
        RegisterFirstWipeFamily();
        RegisterLineEffects();
        Page.Width = 200;
        Page.Height = 100;
        Line = Page.AddLine();
        Line->Flags = lfBox | lfFilled;
        Line->Layer = 1;
        Line->Rect = TRect{40, 20, 160, 80};
        Line->FillColor = kBlack;
        Canvas().Brush().SetColor(kWhite);
        Canvas().FillRect(TRect{0, 0, 200, 100});
    }
    void TearDown() override { SetClock(nullptr); }

    TCanvas& Canvas() { return Target.Canvas(); }
    std::unique_ptr<TTextLine> Copy() { return Page.CloneLine(Line); }

    TFakeClock Clock;
    TTextPage Page;
    TTextLine* Line = nullptr;
    TBitmap Target{200, 100, pf32bit};
};

TEST_F(AnimatedPage, WipeEntryUncoversFromTheRight)
{
    TTextAnimation record;
    record.Kind = akEntry;
    record.StartTime = 2;
    record.EndTime = 4;
    record.Options = "WIPE=\"Wipe Left\"";
    TTextWipe wipe;
    TRect drawn;
    auto copy = Copy();
    wipe.Animate(Canvas(), 1000, drawn, &record, Line, copy.get(), &Page);
    ASSERT_TRUE(wipe.RunningWipe);
    EXPECT_EQ(wipe.RunningWipe->DisplayName, "Wipe Left");
    EXPECT_EQ(wipe.RunningWipe->Speed, 8);
    EXPECT_EQ(drawn, wipe.LineRect);
    EXPECT_EQ(wipe.ToImage->Canvas().Pixel(60, 30), kBlack) << "the line is drawn into the end image";
    EXPECT_EQ(wipe.FromImage->Canvas().Pixel(60, 30), kWhite);
    // Half of the 2,000 ms have gone (the late start counts): the right half shows the line.
    copy = Copy();
    wipe.Animate(Canvas(), 1000, drawn, &record, Line, copy.get(), &Page);
    EXPECT_EQ(Canvas().Pixel(150, 50), kBlack);
    EXPECT_EQ(Canvas().Pixel(50, 50), kWhite);
    Clock.Advance(1100);
    copy = Copy();
    wipe.Animate(Canvas(), 2100, drawn, &record, Line, copy.get(), &Page);
    EXPECT_EQ(Canvas().Pixel(50, 50), kBlack);
}

TEST_F(AnimatedPage, WipeExitEndsOnTheBackground)
{
    TTextAnimation record;
    record.Kind = akExit;
    record.StartTime = 0;
    record.EndTime = 1;
    record.Options = "WIPE=\"Wipe Left\" WIPECONFIG=()";
    TTextWipe wipe;
    TRect drawn;
    auto copy = Copy();
    wipe.Animate(Canvas(), 0, drawn, &record, Line, copy.get(), &Page);
    ASSERT_TRUE(wipe.FromImage);
    EXPECT_EQ(wipe.FromImage->Canvas().Pixel(60, 30), kBlack);
    EXPECT_EQ(Canvas().Pixel(100, 50), kBlack);
    Clock.Advance(1500);
    copy = Copy();
    wipe.Animate(Canvas(), 1500, drawn, &record, Line, copy.get(), &Page);
    for (int32_t x : {41, 100, 159})
        EXPECT_EQ(Canvas().Pixel(x, 50), kWhite) << x;
}

TEST_F(AnimatedPage, WipeWithoutAWipeDrawsNothingAndImagesStayOnTheCanvas)
{
    TTextAnimation record;
    record.Kind = akEntry;
    record.EndTime = 2;
    TTextWipe wipe;
    TRect drawn{1, 1, 2, 2};
    auto copy = Copy();
    wipe.Animate(Canvas(), 100, drawn, &record, Line, copy.get(), &Page);
    EXPECT_TRUE(IsEmptyRect(drawn));
    EXPECT_FALSE(wipe.RunningWipe);
    EXPECT_EQ(Canvas().Pixel(100, 50), kWhite);

    // A line far larger than the page: the images cover only the canvas.
    Line->Rect = TRect{-100000, -100000, 100000, 100000};
    record.Options = "WIPE=\"No Such Wipe\""; // unknown: the first registered wipe
    copy = Copy();
    wipe.Animate(Canvas(), 0, drawn, &record, Line, copy.get(), &Page);
    ASSERT_TRUE(wipe.RunningWipe);
    EXPECT_EQ(wipe.RunningWipe->DisplayName, FirstWipe()->DisplayName);
    EXPECT_EQ(wipe.FromImage->Width(), 200);
    EXPECT_EQ(wipe.FromImage->Height(), 100);
}

TEST_F(AnimatedPage, SpellAndTravelDraw)
{
    // A text line "ab c" in black.
    TTextLine* text = representative::AddTextLine(Page, 1, 10, 10);
    representative::AddPhrase(Page, *text, "ab c", "Liberation Sans", 30, 0, kBlack);
    TTextAnimation record;
    record.Kind = akEntry;
    record.StartTime = 0;
    record.EndTime = 3;
    record.StartSize = 10;
    record.EndSize = 100;
    TTextSpell spell;
    TRect early, late;
    auto copy = Page.CloneLine(text);
    spell.Animate(Canvas(), 100, early, &record, text, copy.get(), &Page);
    copy = Page.CloneLine(text);
    spell.Animate(Canvas(), 2500, late, &record, text, copy.get(), &Page);
    EXPECT_FALSE(IsEmptyRect(early));
    EXPECT_GT(late.Width(), early.Width());
    // No span: the whole line at once.
    record.EndTime = 0;
    TRect all;
    copy = Page.CloneLine(text);
    spell.Animate(Canvas(), 0, all, &record, text, copy.get(), &Page);
    EXPECT_GE(all.Width(), late.Width());

    // A box line is not spelt.
    TRect box{1, 1, 2, 2};
    copy = Copy();
    spell.Animate(Canvas(), 1500, box, &record, Line, copy.get(), &Page);
    EXPECT_TRUE(IsEmptyRect(box));

    // Travel: at the end time the end size; the centre follows the path's start on entry.
    TTextTravel travel;
    record.EndTime = 2;
    record.StartSize = 10;
    record.EndSize = 100;
    TRect small, full;
    copy = Page.CloneLine(text);
    travel.Animate(Canvas(), 0, small, &record, text, copy.get(), &Page);
    copy = Page.CloneLine(text);
    travel.Animate(Canvas(), 2000, full, &record, text, copy.get(), &Page);
    EXPECT_LT(small.Height(), full.Height());
    record.EndTime = record.StartTime; // the page editor allows it
    TRect same;
    copy = Page.CloneLine(text);
    travel.Animate(Canvas(), 0, same, &record, text, copy.get(), &Page);
    EXPECT_EQ(same.Height(), full.Height());
}

TEST(TextAnimationTest, WipeSettingsThroughSelectWipe)
{
    TestApplication();
    RegisterFirstWipeFamily();
    EXPECT_TRUE(WipesForKind(4).empty());
    AnsiString settings = "A=1 WIPE=Old";
    int listed = -1;
    WhenAnimationModal([&listed](QWidget* dialog) {
        auto* form = dynamic_cast<TfrmSelectWipe*>(dialog);
        if (!form)
            return false;
        listed = form->cbWipe->count();
        QTest::mouseClick(form->btnCancel, Qt::LeftButton);
        return true;
    });
    EXPECT_FALSE(TTextWipe::EditWipeSettings(nullptr, akLoop, settings));
    EXPECT_EQ(listed, 0);
    EXPECT_EQ(settings, "A=1 WIPE=Old");
    EXPECT_FALSE(TTextWipe::EditWipeSettings(nullptr, 3, settings)); // no dialog for other kinds
    WhenAnimationModal([](QWidget* dialog) {
        auto* form = dynamic_cast<TfrmSelectWipe*>(dialog);
        if (!form)
            return false;
        form->cbWipe->setCurrentIndex(form->cbWipe->findText("Wipe Left"));
        QTest::mouseClick(form->btnOk, Qt::LeftButton);
        return true;
    });
    EXPECT_FALSE(TTextWipe::EditProperties(nullptr, true, settings));
    EXPECT_EQ(settings, "A=1 WIPE=\"Wipe Left\" WIPECONFIG=()");
}

// A box line's saved effect through the page image equals the effect applied by hand to the
// box drawn without it.
TEST(TextAnimationTest, PageImageAppliesTheLineEffect)
{
    TestApplication();
    RegisterLineEffects();
    auto build = [](bool withEffect) {
        auto page = std::make_unique<TTextPage>();
        page->Width = 80;
        page->Height = 60;
        TTextLine* back = page->AddLine();
        back->Flags = lfBox | lfFilled;
        back->Rect = TRect{0, 0, 80, 60};
        back->FillColor = 0x204060;
        TTextLine* box = page->AddLine();
        box->Flags = lfBox | lfFilled | lfBorder;
        box->Layer = 1;
        box->Rect = TRect{10, 8, 60, 40};
        box->FillColor = 0x40C080;
        box->BorderStyle = 1;
        box->BorderWidth = 3;
        box->BorderColor = 0xF0F0F0;
        if (withEffect) {
            box->Effect.SetName("Emboss");
            box->Effect.Active = 1;
        }
        return page;
    };
    auto withEffect = build(true), plain = build(false);
    auto a = BuildPageBitmap(withEffect.get(), false, nullptr, 0);
    auto b = BuildPageBitmap(plain.get(), false, nullptr, 0);
    ASSERT_TRUE(a && b);
    FindEffect("Emboss")->ApplyToCanvas(b->Canvas(), TRect{10, 8, 60, 40}, 0, 0, 0, 0, "");
    EXPECT_EQ(RawRows(*a), RawRows(*b));
    EXPECT_NE(RawRows(*a), RawRows(*BuildPageBitmap(plain.get(), false, nullptr, 0)));
}

} // namespace
} // namespace kym

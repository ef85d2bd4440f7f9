// The text animation dialog and the travel path editor.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include "editor/fGDIPath.h"
#include "editor/fTextAnimation.h"
#include "effects/uTextAnimations.h"
#include "model/uBasicTextPage.h"
#include "tests/editor/dialogtest_helpers.h"
#include "tests/editor/edittest_helpers.h"

namespace kym {
namespace {

using dialogtest::WhenModal;

// An animation whose display name is longer than a record holds.
class TLongNamed : public TTextAnimate {
public:
    // Does nothing, because the tests need only the registered name of this effect and run no
    // animation.
    void Animate(TCanvas&, int32_t, TRect&, TTextAnimation*, TTextLine*, TTextLine*, TTextPage*) override {}
    static bool CanEnter() { return true; }
    static bool CanExit() { return true; }
};

// Each test gets its own Line, and every Run opens a new dialog on it. A second Run in the same
// test therefore starts from what the first one stored.
class TextAnimationDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        RegisterTextAnimations();
        // SetUp runs before each test while the registry lasts for the whole process, so the
        // lookup keeps the class from being registered twice. The name has 26 characters, seven
        // more than a record keeps.
        if (!FindTextAnimationClass("Slide In From The Far Left"))
            RegisterTextAnimation(TextAnimateClassOf<TLongNamed>(), "Slide In From The Far Left");
        // The centre of this rectangle, (100+300)/2 and (100+140)/2, is the origin 200,120 that
        // the travel path test expects.
        Line.Rect = TRect{100, 100, 300, 140};
    }
    // Opens the dialog on Line and runs act while it is modal. Execute blocks until a modal result
    // is set, so each act has to end with SetModalResult; mrOk comes back as true and mrCancel as
    // false.
    bool Run(std::function<void(TfrmTextAnimation&)> act)
    {
        TfrmTextAnimation dlg;
        // Stands in for picking a region on the screen, so that a click on btnSetRegion gives a
        // known rectangle at once.
        dlg.PickRectangle = [](QWidget*, TRect& r) {
            r = TRect{5, 6, 7, 8};
            return true;
        };
        // Has to be arranged before Execute, which does not return until the dialog closes. The
        // references to dlg and act stay valid because both outlive that call.
        WhenModal([&](QWidget*) { act(dlg); });
        return dlg.Execute(Line);
    }
    // Turns the line into its stored form, so that one comparison covers everything SaveToStream
    // writes. The length is passed explicitly because the data may contain zero bytes.
    std::string Bytes()
    {
        TMemoryStream s;
        Line.SaveToStream(s);
        return std::string(reinterpret_cast<const char*>(s.Memory()), size_t(s.GetSize()));
    }
    TTextLine Line;
};

TEST_F(TextAnimationDialogTest, RegionFromTheFirstEnabledRecordAndFullDisplayClearsAll)
{
    // Only the exit record is both enabled and bounded. The loop record is bounded but disabled,
    // so its own rectangle must not be the one the dialog shows.
    Line.ExitAnimation->Flags = afEnabled | afBounded;
    Line.ExitAnimation->Bounds = TRect{1, 2, 3, 4};
    Line.LoopAnimation->Flags = afBounded;
    EXPECT_TRUE(Run([](TfrmTextAnimation& d) {
        EXPECT_TRUE(d.rdoBounded->isChecked());
        EXPECT_EQ(d.Bounds, (TRect{1, 2, 3, 4}));
        EXPECT_FALSE(d.chkEntryEffect->isChecked());
        EXPECT_FALSE(d.pnlEntryEffect->isEnabled());
        d.SetModalResult(mrOk);
    }));
    // OK writes the one region into all three records, including the entry record that stays
    // disabled.
    EXPECT_EQ(Line.EntryAnimation->Bounds, (TRect{1, 2, 3, 4}));
    EXPECT_EQ(Line.LoopAnimation->Bounds, (TRect{1, 2, 3, 4}));
    EXPECT_TRUE(Line.LoopAnimation->Flags & afBounded);
    EXPECT_TRUE(Run([](TfrmTextAnimation& d) {
        // This run starts with the bounded flag set in the records, so the loop below proves that
        // OK removes it and not that it was missing from the start.
        d.rdoFullScreen->setChecked(true);
        d.SetModalResult(mrOk);
    }));
    for (TTextAnimation* rec : {Line.EntryAnimation.get(), Line.ExitAnimation.get(), Line.LoopAnimation.get()})
        EXPECT_FALSE(rec->Flags & afBounded);
}

TEST_F(TextAnimationDialogTest, CancelChangesNothingEvenAfterSetRegion)
{
    Line.EntryAnimation->Flags = afEnabled;
    // Taken after the flag is set, so any difference at the end can come only from the dialog.
    const std::string before = Bytes();
    EXPECT_FALSE(Run([](TfrmTextAnimation& d) {
        d.rdoBounded->setChecked(true);
        d.btnSetRegion->click();
        // The picked region lands in the dialog's own Bounds; the line must not see it unless OK
        // follows.
        EXPECT_EQ(d.Bounds, (TRect{5, 6, 7, 8}));
        d.spnEntryStartTime->setValue(9);
        d.SetModalResult(mrCancel);
    }));
    EXPECT_EQ(Bytes(), before);
}

TEST_F(TextAnimationDialogTest, ListsButtonsTimesAndStoredFields)
{
    {
        // Without Execute no record is loaded, so the lists show their starting choice. Executing
        // on a record with an empty name clears that choice, as the next block checks.
        TfrmTextAnimation fresh;
        EXPECT_EQ(fresh.cbEntryEffect->currentText(), "Travel");
        EXPECT_EQ(fresh.cbExitEffect->currentText(), "Travel");
    }
    EXPECT_TRUE(Run([](TfrmTextAnimation& d) {
        EXPECT_EQ(d.cbEntryEffect->currentIndex(), -1) << "a record without a name selects none";
        EXPECT_FALSE(d.btnEntryTravelPath->isEnabled());
        EXPECT_EQ(d.cbExitEffect->findText("Spell"), -1) << "Spell is no exit effect";
        d.chkEntryEffect->setChecked(true);
        d.cbEntryEffect->setCurrentIndex(d.cbEntryEffect->findText("Spell"));
        // The two buttons depend on the chosen effect separately: Spell offers a travel path but
        // no properties, while Wipe has properties.
        EXPECT_TRUE(d.btnEntryTravelPath->isEnabled());
        EXPECT_FALSE(d.btnEntryEffectProperties->isEnabled());
        d.cbEntryEffect->setCurrentIndex(d.cbEntryEffect->findText("Wipe"));
        EXPECT_TRUE(d.btnEntryEffectProperties->isEnabled());
        d.cbEntryEffect->setCurrentIndex(d.cbEntryEffect->findText("Slide In From The Far Left"));
        // Times stay in order.
        d.spnEntryEndTime->setValue(2);
        // Raising the start above the end of 2 pulls the end up to 5. The exit start is then held
        // at the entry end, so 1 becomes 5.
        d.spnEntryStartTime->setValue(5);
        EXPECT_EQ(d.spnEntryEndTime->value(), 5);
        d.spnExitStartTime->setValue(1);
        EXPECT_EQ(d.spnExitStartTime->value(), 5);
        d.spnEntryStartSize->setValue(40);
        d.SetModalResult(mrOk);
    }));
    const TTextAnimation& e = *Line.EntryAnimation;
    EXPECT_TRUE(e.Flags & afEnabled);
    EXPECT_EQ(e.GetName(), "Slide In From The F") << "cut to 19 characters";
    EXPECT_EQ(e.StartTime, 5);
    EXPECT_EQ(e.EndTime, 5);
    EXPECT_EQ(e.StartSize, 40);
    // The end size was not touched in the dialog, so it keeps its full 100 beside the changed
    // start size.
    EXPECT_EQ(e.EndSize, 100);
    EXPECT_FALSE(Line.ExitAnimation->Flags & afEnabled);
    // Saved with a page and read back.
    TTextPage page;
    page.Width = 640;
    page.Height = 480;
    page.AddLine()->Assign(Line);
    auto stream = page.SaveToMemoryStream();
    // Rewinds the stream so that loading begins at the first byte.
    stream->SetPosition(0);
    TTextPage back;
    back.LoadFromStream(*stream);
    // ASSERT and not EXPECT, because the lines below dereference the pointer.
    ASSERT_NE(back.FirstLine, nullptr);
    EXPECT_EQ(back.FirstLine->EntryAnimation->GetName(), "Slide In From The F");
    EXPECT_EQ(back.FirstLine->EntryAnimation->StartSize, 40);
}

TEST_F(TextAnimationDialogTest, TravelPathGoesIntoTheOptions)
{
    EXPECT_TRUE(Run([](TfrmTextAnimation& d) {
        d.chkEntryEffect->setChecked(true);
        d.cbEntryEffect->setCurrentIndex(d.cbEntryEffect->findText("Travel"));
        // SPEED is there to show that editing the path replaces the PATH value and leaves other
        // options alone.
        d.EntryOptions = "SPEED=3 PATH=(COUNT=0)";
        // Replaces the path editor. It receives the text inside the outer parentheses of PATH and
        // hands the new text back through the reference; the dialog puts the parentheses back
        // around it. The bounds are null here because the line has no region.
        d.EditPath = [](QWidget*, TPoint origin, const TRect* bounds, AnsiString& path) {
            EXPECT_EQ(origin, (TPoint{200, 120}));
            EXPECT_EQ(bounds, nullptr);
            EXPECT_EQ(path, "COUNT=0");
            path = "COUNT=1 POINT1=(TYPE=LINE X1=5 Y1=6 X2=0 Y2=0 X3=0 Y3=0)";
            return true;
        };
        d.btnEntryTravelPath->click();
        d.SetModalResult(mrOk);
    }));
    EXPECT_EQ(Line.EntryAnimation->Options, "SPEED=3 PATH=(COUNT=1 POINT1=(TYPE=LINE X1=5 Y1=6 X2=0 Y2=0 X3=0 Y3=0))");
}

TEST(GDIPathTest, MappingScalesAndTheTinyDisplay)
{
    TPathEditor e(320, 240, 1920, 1080);
    // The box is a third of the view, rounded down: 320/3 is 106 and 240/3 is 80. The scales are
    // whole numbers too, 1920/106 giving 18 and 1080/80 giving 13.
    EXPECT_EQ(e.BoxWidth(), 106);
    EXPECT_EQ(e.BoxHeight(), 80);
    EXPECT_EQ(e.ScaleX(), 18);
    EXPECT_EQ(e.ScaleY(), 13);
    // Offsets count from the origin, which starts in the middle of the view at 160,120. 180/18 is
    // 10 and -130/13 is -10, hence 170,110.
    EXPECT_EQ(e.ToView(TPoint{180, -130}), (TPoint{170, 110}));
    EXPECT_EQ(e.FromView(TPoint{170, 110}), (TPoint{180, -130}));
    e.SetOrigin(TPoint{960, 540});
    // The origin is placed in proportion to the box and not with the rounded scale: 540*80/1080 is
    // 40, whereas 540/13 would give 41.
    EXPECT_EQ(e.Origin, (TPoint{106 + 53, 80 + 40}));
    e.SetBounds(TRect{0, 0, 1920, 1080});
    EXPECT_EQ(e.Bounds, (TRect{106, 80, 212, 160}));
    // A display smaller than the box: scale 1, no division by zero.
    TPathEditor tiny(320, 240, 100, 50);
    EXPECT_EQ(tiny.ScaleX(), 1);
    EXPECT_EQ(tiny.ScaleY(), 1);
    EXPECT_EQ(tiny.FromView(TPoint{170, 130}), (TPoint{10, 10}));
    TPathEditor zero(320, 240, 0, 0);
    // With an empty display there is no proportion to compute, yet the origin must still map back
    // to 0,0.
    zero.SetOrigin(TPoint{5, 5});
    EXPECT_EQ(zero.FromView(zero.Origin), (TPoint{0, 0}));
}

TEST(GDIPathTest, ClicksCurvesAndBackspace)
{
    // The display comes to 960 by 720, so both scales are 9 (960/106 and 720/80).
    TPathEditor e(320, 240, 320 * 3 / 3 * 3, 240 * 3 / 3 * 3);
    // Ctrl+click twice, then OK: two LINE points, not a curve.
    e.LeftClick(TPoint{170, 120}, true);
    e.LeftClick(TPoint{180, 120}, true);
    EXPECT_TRUE(e.Collecting);
    e.Finish();
    ASSERT_EQ(e.Path.Count(), 2);
    EXPECT_EQ(e.Path.GetPointType(0), ppLine);
    EXPECT_EQ(e.Path.GetPointType(1), ppLine);
    // A completed curve; Backspace takes it back and leaves its two control points pending.
    e.LeftClick(TPoint{190, 100}, true);
    // Ctrl is needed only to begin collecting; while points are pending, plain clicks add to them.
    // The third point completes the curve, which counts as one entry, so the path grows from 2 to
    // 3.
    e.LeftClick(TPoint{200, 100}, false);
    e.LeftClick(TPoint{210, 120}, false);
    ASSERT_EQ(e.Path.Count(), 3);
    EXPECT_EQ(e.Path.GetPointType(2), ppBezier);
    e.Backspace();
    EXPECT_EQ(e.Path.Count(), 2);
    EXPECT_TRUE(e.Collecting);
    ASSERT_EQ(e.Pending.size(), 2u);
    // The two control points are still pending, so a single click is enough to close the curve
    // again.
    e.LeftClick(TPoint{220, 130}, false);
    EXPECT_EQ(e.Path.Count(), 3);
    EXPECT_EQ(e.Path.GetPointType(2), ppBezier);
    EXPECT_FALSE(e.Collecting);
    // Backspace while collecting drops pending points, then stops collecting.
    e.LeftClick(TPoint{100, 100}, true);
    e.Backspace();
    EXPECT_FALSE(e.Collecting);
    EXPECT_EQ(e.Path.Count(), 3);
    // Right drags move the last matching coordinate.
    TPoint shown = e.ToView(e.Path.GetPoint(0, 0));
    // The press is two pixels off in both directions and must still catch the point.
    ASSERT_TRUE(e.RightPress(TPoint{shown.X + 2, shown.Y - 2}));
    EXPECT_EQ(e.DragPoint, 0);
    e.DragTo(TPoint{shown.X + 10, shown.Y});
    e.EndDrag();
    // The point follows the mouse itself, without keeping the offset of the press. The position
    // survives the way to display units and back because the move is a whole number of pixels.
    EXPECT_EQ(e.ToView(e.Path.GetPoint(0, 0)), (TPoint{shown.X + 10, shown.Y}));
    EXPECT_FALSE(e.RightPress(TPoint{0, 0}));
}

TEST(GDIPathTest, DialogKeysAndOk)
{
    TestApplication();
    TfrmGDIPath dlg;
    AnsiString text = "COUNT=1 POINT1=(TYPE=LINE X1=30 Y1=0 X2=0 Y2=0 X3=0 Y3=0)";
    WhenModal([&](QWidget*) {
        QTest::mouseClick(dlg.pbPath, Qt::LeftButton, Qt::ControlModifier, QPoint(200, 100));
        QTest::keyClick(&dlg, Qt::Key_Backspace); // drops the pending point
        QTest::keyClick(&dlg, Qt::Key_Backspace); // drops the loaded LINE point
        // Asks the editor where 0,0 lies, so the click does not depend on the size of the widget.
        const TPoint at = dlg.Editor().ToView(TPoint{0, 0});
        // A plain click with nothing pending adds a LINE point straight away, which the final text
        // confirms.
        QTest::mouseClick(dlg.pbPath, Qt::LeftButton, {}, QPoint(at.X, at.Y));
        dlg.SetModalResult(mrOk);
    });
    ASSERT_TRUE(dlg.Execute(text));
    EXPECT_EQ(text, "COUNT=1 POINT1=(TYPE=LINE X1=0 Y1=0 X2=0 Y2=0 X3=0 Y3=0)");
}

} // namespace
} // namespace kym

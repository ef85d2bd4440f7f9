// The item menus: entry states, each command one undo step, Move/Size and crop scaling.
#include <QAction>
#include <QImage>
#include <QMenu>

#include "editor/uEditDialogs.h"
#include "tests/editor/edittest_helpers.h"

namespace kym {
namespace {

using namespace edittest;

// A red picture on disk and a page with a picture box showing it at (10,10)-(110,110).
struct TPictureFixture {
    // Must stay the first member: members are destroyed in reverse order, so the window goes
    // before the environment whose folder holds its picture.
    TScratchEnvironment Env;
    std::string Picture;
    // A pointer, because the window can be built only after the constructor body has saved the
    // picture and put the box on the page.
    std::unique_ptr<TEditFixture> Edit;
    TPictureFixture()
    {
        Picture = Env.Root + "red.png";
        // As large as the box, 110 - 10 = 100 pixels each way, and of one colour, so the exact
        // spot under the mouse does not matter.
        QImage image(100, 100, QImage::Format_RGB32);
        image.fill(QColor(255, 0, 0));
        image.save(QString::fromStdString(Picture));
        auto page = SmallPage();
        TTextLine* box = AddBox(*page, 1, TRect{10, 10, 110, 110}, 0);
        // Assigns rather than adds, so whatever flags AddBox set are dropped. The box therefore
        // starts without lfFilled, which the test below expects to see switched on by
        // Transparent2.
        box->Flags = lfBox | lfPicture;
        box->Text = Picture;
        Edit = std::make_unique<TEditFixture>(std::move(page));
    }
    TfrmEditWindow& W() { return *Edit->Window; }
};

TEST(EditItemMenuTest, PictureBoxGrabsTheColourUnderTheMouseAndMakesItTransparent)
{
    TPictureFixture f;
    TfrmEditWindow& w = f.W();
    const std::string before = PageBytes(*w.Page());
    // The press selects the box, opens its menu and takes the colour at that point. That colour
    // shows in the GrabColor1 caption and is what Transparent2 uses afterwards.
    w.PBMouseDown(ebRight, 0, 50, 50);
    EXPECT_TRUE(w.RectanglePopup->isVisible());
    EXPECT_EQ(w.MenuAction("GrabColor1")->text().toStdString(), "&Grab Color (r=255 g=0 b=0)");
    EXPECT_TRUE(w.MenuAction("GrabColor1")->isVisible());
    EXPECT_FALSE(w.MenuAction("Transparent2")->isChecked());
    EXPECT_TRUE(w.MenuAction("Crop1")->isEnabled());
    EXPECT_TRUE(w.MenuAction("Properties1")->isEnabled());
    w.RectanglePopup->hide();
    w.MenuAction("Transparent2")->trigger();
    TTextLine* box = w.Page()->FirstLine;
    // For a picture, being transparent means lfFilled is set and FillColor names the colour to
    // leave out. A plain box is the other way round: there the entry is checked when lfFilled is
    // off.
    EXPECT_TRUE(box->Flags & lfFilled);
    // TColor keeps red in the lowest byte, so r=255 g=0 b=0 is 0x0000FF.
    EXPECT_EQ(box->FillColor, TColor(0x0000FF));
    EXPECT_EQ(w.UndoDepth(), 1u);
    EXPECT_TRUE(w.Modified());
    w.Undo();
    EXPECT_EQ(PageBytes(*w.Page()), before);
}

TEST(EditItemMenuTest, EntryStatesFollowTheItem)
{
    auto page = SmallPage();
    TTextLine* plain = AddBox(*page, 1, TRect{0, 0, 50, 50}, 0x00FF00);
    // The border style and the flag on the next line are there for the Lowered1 and
    // OutlineinBlack1 checks at the end of the test.
    plain->BorderStyle = 3;
    plain->Flags |= lfNoPlaceholder;
    TTextLine* video = AddBox(*page, 1, TRect{100, 0, 150, 50}, 0);
    video->Flags |= lfSpecial;
    video->Special = skVideoWindow;
    // Without its fill the video window shows Transparent2 as checked; the clock keeps its fill
    // and shows it unchecked.
    video->Flags &= ~lfFilled;
    TTextLine* clock = AddBox(*page, 1, TRect{200, 0, 250, 50}, 0);
    clock->Flags |= lfSpecial;
    clock->Special = skAnalogClock;
    TEditFixture f(std::move(page));
    TfrmEditWindow& w = *f.Window;
    // x is the middle of one box: 25 is the plain one, 125 the video window, 225 the clock. None
    // of them shows a picture, so crop is off in each row and the colour entry stays hidden.
    struct Case {
        int x;
        bool properties, crop, reset, transparent;
    } cases[] = {{25, false, false, false, false}, {125, false, false, true, true}, {225, true, false, true, false}};
    for (const Case& c : cases) {
        w.PBMouseDown(ebRight, 0, c.x, 25);
        w.PBMouseUp(ebRight, 0, c.x, 25);
        SCOPED_TRACE(c.x);
        EXPECT_EQ(w.MenuAction("Properties1")->isEnabled(), c.properties);
        EXPECT_EQ(w.MenuAction("Crop1")->isEnabled(), c.crop);
        EXPECT_EQ(w.MenuAction("ResetSize1")->isEnabled(), c.reset);
        EXPECT_EQ(w.MenuAction("Transparent2")->isChecked(), c.transparent);
        EXPECT_FALSE(w.MenuAction("GrabColor1")->isVisible());
        // Closes the menu before the next case presses the button on another item.
        w.RectanglePopup->hide();
    }
    w.PBMouseDown(ebRight, 0, 25, 25);
    EXPECT_TRUE(w.MenuAction("Lowered1")->isChecked());
    EXPECT_TRUE(w.MenuAction("OutlineinBlack1")->isChecked());
    w.RectanglePopup->hide();
    // Empty page area: the paste menu.
    w.PBMouseDown(ebRight, 0, 300, 200);
    // The point (300,200) is outside the three boxes, which end at x = 250 and y = 50.
    EXPECT_TRUE(w.popEmpty->isVisible());
    w.popEmpty->hide();
}

TEST(EditItemMenuTest, EveryCommandIsOneUndoStepAndUnchangedOnesLeaveNone)
{
    auto page = SmallPage();
    AddBox(*page, 1, TRect{0, 0, 50, 50}, 0x00FF00);
    AddBox(*page, 1, TRect{60, 0, 110, 50}, 0x0000FF);
    TEditFixture f(std::move(page));
    TfrmEditWindow& w = *f.Window;
    TTextPage& p = *w.Page();
    const std::string original = PageBytes(p);
    // These pointers serve while the commands run. Once the steps are undone, the page is read
    // again through w.Page().
    TTextLine* first = p.FirstLine;
    TTextLine* second = first->Next;
    w.SetCurrentItem(first);
    w.Bumped1Click(2);
    w.OutlineinBlack1Click();
    w.QuiltedBackground1Click();
    // Border, outline and quilted background are separate commands, so they make three steps.
    EXPECT_EQ(w.UndoDepth(), 3u);
    w.Bumped1Click(2);            // already raised: nothing
    w.SendtoBack1Click();         // already first: nothing
    EXPECT_EQ(w.UndoDepth(), 3u);
    w.SetCurrentItem(second);
    w.SendtoFront1Click();        // already last: nothing
    EXPECT_EQ(w.UndoDepth(), 3u);
    // The second box moves to the head of the list. Being a real change of order, it adds the
    // fourth step.
    w.SendtoBack1Click();
    EXPECT_EQ(w.Page()->FirstLine, second);
    EXPECT_EQ(w.UndoDepth(), 4u);
    // Layer through its input box: 7 is taken; values past 99 stop at 99.
    w.SetCurrentItem(w.Page()->FirstLine);
    // Sets the reply for the next number box, so it has to come before the command that opens the
    // box. A second argument of false stands for Cancel.
    AnswerNumber(7);
    w.Layer1Click();
    EXPECT_EQ(w.Page()->FirstLine->Layer, 7);
    AnswerNumber(150);
    w.Layer1Click();
    EXPECT_EQ(w.Page()->FirstLine->Layer, 99);
    AnswerNumber(3, false);
    w.Layer1Click();
    EXPECT_EQ(w.Page()->FirstLine->Layer, 99);
    // Four steps from before, one for layer 7 and one for layer 99 make six. The cancelled box
    // adds none.
    EXPECT_EQ(w.UndoDepth(), 6u);
    // Undoes the six steps to the bottom; equal bytes afterwards mean that together they left
    // nothing behind.
    while (w.UndoDepth() > 0)
        w.Undo();
    EXPECT_EQ(PageBytes(*w.Page()), original);
}

TEST(EditItemMenuTest, TextAngleMarksModifiedAndUndoes)
{
    auto page = SmallPage();
    AddText(*page, 1, 20, 20, "Hello");
    TEditFixture f(std::move(page));
    TfrmEditWindow& w = *f.Window;
    const std::string original = PageBytes(*w.Page());
    // The text starts at (20,20), so this point, 5 to the right and 10 down, falls on it and
    // brings up the text menu instead of the box menu.
    w.PBMouseDown(ebRight, 0, 25, 30);
    EXPECT_TRUE(w.TextPopup->isVisible());
    EXPECT_TRUE(w.MenuAction("Transparent1")->isChecked());
    w.TextPopup->hide();
    w.MenuAction("TextAngle90")->trigger();
    EXPECT_EQ(w.Page()->FirstLine->Angle, 90);
    EXPECT_TRUE(w.Modified());
    // The fixed entry above applies its angle at once, while this one asks for a number; the reply
    // must be ready before trigger() opens the box.
    AnswerNumber(45);
    w.MenuAction("TextAngleOther")->trigger();
    EXPECT_EQ(w.Page()->FirstLine->Angle, 45);
    EXPECT_EQ(w.UndoDepth(), 2u);
    w.Undo();
    w.Undo();
    EXPECT_EQ(PageBytes(*w.Page()), original);
}

TEST(EditItemMenuTest, ScaleCroppedItemKeepsTheVisiblePartAndStaysInRange)
{
    TEditFixture f(SmallPage());
    TfrmEditWindow& w = *f.Window;
    // This line belongs to no page: ScaleCroppedItem works on the line it is given and the two
    // rectangles.
    TTextLine line;
    // A 200 x 100 picture showing (50,25)-(150,75): the visible part doubled into (0,0)-(200,100).
    line.Rect = TRect{0, 0, 200, 100};
    EXPECT_TRUE(w.ScaleCroppedItem(&line, TRect{50, 25, 150, 75}, TRect{0, 0, 200, 100}));
    // The scale is 200/100 = 2 across and 100/50 = 2 down. The part left of the window is 50 * 2 =
    // 100 wide, so the left edge is -100 and the right -100 + 400 = 300. In the same way the top
    // is -25 * 2 = -50 and the bottom -50 + 200 = 150.
    EXPECT_EQ(line.Rect.Left, -100);
    EXPECT_EQ(line.Rect.Top, -50);
    EXPECT_EQ(line.Rect.Right, 300);
    EXPECT_EQ(line.Rect.Bottom, 150);
    EXPECT_EQ(line.Rect2.Right, 200);
    // Near the limit the target shrinks until the whole picture fits within -8191..8191.
    line.Rect = TRect{0, 0, 1000, 1000};
    line.Rect2 = TRect{};
    // Scaling 10 up to 90 would make the picture 1000 * 9 = 9000 wide, past 8191. A target of 81
    // gives 8100 and fits, while 82 gives 8200 and does not, hence the bounds of 80 and 90 on
    // Rect2 below.
    EXPECT_TRUE(w.ScaleCroppedItem(&line, TRect{0, 0, 10, 10}, TRect{0, 0, 90, 90}));
    EXPECT_LE(line.Rect.Right, 8191);
    EXPECT_GE(line.Rect.Left, -8191);
    EXPECT_LT(line.Rect.Bottom, 8192);
    EXPECT_LT(line.Rect2.Right, 90);
    EXPECT_GT(line.Rect2.Right, 80);
    // Nothing fits: the item stays as it was.
    line.Rect = TRect{0, 0, 100000, 100};
    // Even a target one pixel wide would leave the picture 100000 wide, so shrinking cannot help.
    // The method returns false and does not touch the rectangle.
    EXPECT_FALSE(w.ScaleCroppedItem(&line, TRect{0, 0, 1, 1}, TRect{0, 0, 3, 3}));
    EXPECT_EQ(line.Rect.Right, 100000);
}

TEST(EditItemMenuTest, MoveSizeOfACroppedPictureScalesItByTheHandles)
{
    TPictureFixture f;
    TfrmEditWindow& w = f.W();
    TTextLine* box = w.Page()->FirstLine;
    // Rect2 is the part on show, here 50 of the picture's 100 pixels each way; Rect stays the
    // whole picture.
    box->Rect2 = TRect{10, 10, 60, 60};   // the top-left quarter shows
    w.SetCurrentItem(box);
    // Queued before the call because MoveSize1Click returns only when sizing is over. The timer
    // fires while it waits, plays the drag, and Return ends it.
    QTimer::singleShot(0, [&] {
        w.PBMouseDown(ebLeft, 0, 58, 58);   // bottom-right handle of the visible part
        w.PBMouseMove(ssLeftHeld, 108, 108);
        w.PBMouseUp(ebLeft, 0, 108, 108);
        w.FormKeyDown(Qt::Key_Return, 0);
    });
    w.MoveSize1Click();
    // The handle keeps its grip offset: the visible part becomes (10,10)-(108,108).
    EXPECT_EQ(box->Rect2.Right, 108);
    EXPECT_EQ(box->Rect2.Bottom, 108);
    // The whole picture scales with it (98/50), its top-left corner kept.
    EXPECT_EQ(box->Rect.Left, 10);
    // The visible part grows from 50 to 98 pixels, so the whole becomes 100 * 98 / 50 = 196 wide
    // and its right edge 10 + 196 = 206.
    EXPECT_EQ(box->Rect.Right, 206);
    EXPECT_EQ(box->Rect.Bottom, 206);
    // Press, move, release and Return together count as one step.
    EXPECT_EQ(w.UndoDepth(), 1u);
}

TEST(EditItemMenuTest, PropertiesOpenTheDialogOfTheKindAndCancelChangesNothing)
{
    auto page = SmallPage();
    TTextLine* gauge = AddBox(*page, 1, TRect{0, 0, 50, 50}, 0);
    gauge->Flags |= lfSpecial;
    // The kind decides which dialog opens; skWeather is the kind that the gauge command gives its
    // items.
    gauge->Special = skWeather;
    gauge->Text = "<GAUGE>";
    // A second entry sits beside the gauge's, to show that the dialog gets just the text between
    // the brackets and that A=1 survives the rewrite.
    gauge->Options = "A=1 GAUGE=(old)";
    TEditFixture f(std::move(page));
    TfrmEditWindow& w = *f.Window;
    // The hooks are put back by hand in the last line; the checks in between are EXPECTs, which
    // let the test run on to it.
    TEditDialogHooks kept = EditDialogHooks();
    AnsiString seen;
    EditDialogHooks().Gauge = [&](QWidget*, int32_t, AnsiString& text) {
        seen = text;
        // A negative result is the dialog's Cancel: Options, Param1 and the undo stack stay as
        // they are. The 12 returned further down is an accepted value and goes into Param1.
        return -1;
    };
    w.EditItemProperties(gauge);
    EXPECT_EQ(seen, "old");
    EXPECT_EQ(w.UndoDepth(), 0u);
    EditDialogHooks().Gauge = [&](QWidget*, int32_t, AnsiString& text) {
        text = "new";
        return 12;
    };
    w.EditItemProperties(gauge);
    EXPECT_EQ(gauge->Param1, 12);
    EXPECT_EQ(gauge->Options, "A=1 GAUGE=(new)");
    EXPECT_EQ(w.UndoDepth(), 1u);
    EditDialogHooks() = kept;
}

} // namespace
} // namespace kym

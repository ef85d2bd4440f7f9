// Hit testing, selection, dragging, the rubber band and move/size tracking.
#include <QTest>
#include <QMenu>
#include <QTimer>

#include "tests/editor/edittest_helpers.h"
#include "tests/common/wait_for.h"

namespace kym {
namespace {

using namespace edittest;

// The hit test lists the candidates under a point and returns one of them. The smallest area wins,
// and between equal areas the item later on the page does. The second argument decides which sorts
// of item qualify.
TEST(EditMouseTest, HitTableSmallestThenLaterWins)
{
    auto page = SmallPage();
    AddBox(*page, 1, TRect{0, 0, 200, 200}, 0x808080);        // big box
    AddBox(*page, 1, TRect{50, 50, 100, 100}, 0x00FF00);      // small box
    AddBox(*page, 1, TRect{50, 50, 100, 100}, 0xFF0000);      // same size, later
    TTextLine* locked = AddBox(*page, 1, TRect{60, 60, 70, 70}, 0xFF);
    locked->Flags |= lfProtected;
    TEditFixture f(std::move(page));
    // The page now belongs to the fixture, so the items are reached again through the window
    // instead of the moved-from pointer.
    TTextPage& p = *f.Window->Page();
    TTextLine* big = p.FirstLine;
    // Page order follows the order of the AddBox calls, so two steps from the first box reach the
    // red one, which ties in size with the green.
    TTextLine* later = big->Next->Next;
    struct Case { TPoint at; int kinds; TTextLine* expect; size_t listed; };
    const Case cases[] = {
        {{65, 65}, 2, later, 3},     // the locked one is not offered
        {{10, 10}, 2, big, 1},
        {{10, 10}, 0, nullptr, 0},   // a left click never picks a box
        {{300, 250}, 2, nullptr, 0},
    };
    // At 65,65 the 200 x 200 box and both 50 x 50 boxes are listed, which makes three. The
    // protected box would be the smallest but counts neither as winner nor as entry.
    for (const Case& c : cases) {
        EXPECT_EQ(f.Window->ItemsAtPoint(c.at, c.kinds, nullptr), c.expect);
        EXPECT_EQ(f.Window->ItemsHere().size(), c.listed);
    }
    // The last case hit nothing and left the list empty, so it is filled again before a caption is
    // read.
    f.Window->ItemsAtPoint(TPoint{65, 65}, 2, nullptr);
    // The first caption belongs to the big box although a smaller one wins at this point. The list
    // therefore does not put the winner first.
    EXPECT_EQ(f.Window->ItemsHereCaptions()[0], "Rectangle 0,0->200,200 (Layer 1)");
}

TEST(EditMouseTest, ClicksSelectMarkAndDeselect)
{
    auto page = SmallPage();
    AddText(*page, 1, 20, 20, "first");
    AddText(*page, 1, 20, 100, "second");
    AddBox(*page, 1, TRect{250, 50, 350, 150}, 0xFF);
    TEditFixture f(std::move(page));
    TfrmEditWindow& w = *f.Window;
    TTextLine* first = w.Page()->FirstLine;
    TTextLine* box = first->Next->Next;
    w.PBMouseDown(ebLeft, 0, 25, 30);
    w.PBMouseUp(ebLeft, 0, 25, 30);
    EXPECT_EQ(w.CurrentItem(), first);
    // A Ctrl click marks the second text and leaves the first as the current item, so marking and
    // being current are separate states.
    w.PBMouseDown(ebLeft, ssCtrl, 25, 110);
    w.PBMouseUp(ebLeft, ssCtrl, 25, 110);
    EXPECT_EQ(w.CurrentItem(), first);
    EXPECT_EQ(w.MarkedCount(), 1);
    w.PBMouseDown(ebLeft, 0, 300, 100);   // a left click on a box: deselects
    w.PBMouseUp(ebLeft, 0, 300, 100);
    EXPECT_EQ(w.CurrentItem(), nullptr);
    // The deselecting click still has an effect: the insert point moves to where it landed.
    EXPECT_EQ(w.InsertPoint().X, 300);
    // The same point with the right button does pick the box, so the button and not the position
    // makes the difference.
    w.PBMouseDown(ebRight, 0, 300, 100);
    w.PBMouseUp(ebRight, 0, 300, 100);
    EXPECT_EQ(w.CurrentItem(), box);
}

TEST(EditMouseTest, DragMovesAndUndoPutsBack)
{
    auto page = SmallPage();
    page->GridX = page->GridY = 10;
    AddText(*page, 1, 20, 20, "drag me");
    TEditFixture f(std::move(page));
    TfrmEditWindow& w = *f.Window;
    TTextLine* item = w.Page()->FirstLine;
    // This first press and release only selects the item. The second press, on the item that is
    // now current, starts the drag.
    w.PBMouseDown(ebLeft, 0, 25, 30);
    w.PBMouseUp(ebLeft, 0, 25, 30);
    w.PBMouseDown(ebLeft, 0, 25, 30);
    w.PBMouseMove(ssLeftHeld, 78, 64);
    w.PBMouseUp(ebLeft, 0, 78, 64);
    // The item is fetched again from the page, so the checks do not rely on a pointer taken before
    // the drag.
    item = w.Page()->FirstLine;
    EXPECT_EQ(item->Rect.Left, 70);   // 20 + 53 snapped to 10
    // The pointer went down by 34, from 30 to 64, so the top would be 54 and snaps to 50.
    EXPECT_EQ(item->Rect.Top, 50);
    // One undo step takes back the whole drag, both coordinates together.
    w.Undo();
    EXPECT_EQ(w.Page()->FirstLine->Rect.Left, 20);
    EXPECT_EQ(w.Page()->FirstLine->Rect.Top, 20);
}

TEST(EditMouseTest, RubberBandEitherDirectionSelectsSameItems)
{
    // The second pass drags from the lower right to the upper left. The band has to be normalised,
    // or it would enclose nothing.
    for (bool reverse : {false, true}) {
        auto page = SmallPage();
        AddText(*page, 1, 20, 20, "a");
        AddText(*page, 1, 20, 200, "b");
        TEditFixture f(std::move(page));
        f.Frame->RectSelect = true;
        TfrmEditWindow& w = *f.Window;
        // The band spans 5,5 to 150,100. It takes in the text at 20,20 and misses the one at
        // 20,200, hence exactly one marked item.
        const TPoint p0 = reverse ? TPoint{150, 100} : TPoint{5, 5};
        const TPoint p1 = reverse ? TPoint{5, 5} : TPoint{150, 100};
        w.PBMouseDown(ebLeft, 0, p0.X, p0.Y);
        w.PBMouseMove(ssLeftHeld, p0.X + (reverse ? -4 : 4), p0.Y + (reverse ? -4 : 4));   // under 8: no band
        w.PBMouseMove(ssLeftHeld, p1.X, p1.Y);
        w.PBMouseUp(ebLeft, 0, p1.X, p1.Y);
        EXPECT_TRUE(w.BandSelection());
        EXPECT_EQ(w.MarkedCount(), 1) << reverse;
        EXPECT_TRUE(w.Page()->FirstLine->Selected & 1);
    }
    // Without rectangle select the band makes a silver-framed box.
    TEditFixture g(SmallPage());
    g.Window->PBMouseDown(ebLeft, 0, 10, 10);
    g.Window->PBMouseMove(ssLeftHeld, 60, 70);
    g.Window->PBMouseUp(ebLeft, 0, 60, 70);
    // Stops the test here if no box was made, because FirstLine is dereferenced next.
    ASSERT_EQ(g.Window->Page()->LineCount(), 1);
    TTextLine* box = g.Window->Page()->FirstLine;
    EXPECT_TRUE(box->Flags & lfBox);
    EXPECT_EQ(box->BorderColor, 0xC0C0C0);
    EXPECT_EQ(box->BorderWidth, 5);
}

// Runs TrackRectangle with the given moves, then the final key.
bool Track(TfrmEditWindow& w, TRect& r, const std::function<void()>& moves)
{
    // TrackRectangle does not return until tracking ends, so the moves are queued first and run
    // from its event loop. They must themselves end the tracking, by a key or an undo, or the call
    // would wait on. The reference capture holds because Track is still on the stack at that time.
    QTimer::singleShot(0, [&] { moves(); });
    return w.TrackRectangle(r);
}

TEST(EditMouseTest, TrackingHandlesShiftSwapsAndKeys)
{
    TEditFixture f(SmallPage());
    TfrmEditWindow& w = *f.Window;
    // The same rectangle serves the first three runs. The last of them gets its starting edges
    // only because Escape and the unchanged Enter leave it alone.
    TRect r{100, 100, 200, 150};
    // Escape: unchanged and false.
    EXPECT_FALSE(Track(w, r, [&] {
        w.PBMouseDown(ebLeft, 0, 102, 102);
        w.PBMouseMove(ssLeftHeld, 50, 50);
        w.FormKeyDown(Qt::Key_Escape, 0);
    }));
    EXPECT_EQ(r.Left, 100);
    // Enter without change: false.
    EXPECT_FALSE(Track(w, r, [&] { w.FormKeyDown(Qt::Key_Return, 0); }));
    // Dragging the left edge past the right swaps edges and the held handle.
    EXPECT_TRUE(Track(w, r, [&] {
        w.PBMouseDown(ebLeft, 0, 101, 125);   // handle 4
        w.PBMouseMove(ssLeftHeld, 260, 125);
        // Read while the button is still down: after the swap the pointer holds the right edge,
        // handle 5, and the next move has to pull that one.
        EXPECT_EQ(w.TrackHandle(), 5);
        w.PBMouseMove(ssLeftHeld, 280, 125);
        w.PBMouseUp(ebLeft, 0, 280, 125);
        w.FormKeyDown(Qt::Key_Return, 0);
    }));
    // The old right edge, 200, has become the left one, and the new right edge is where the
    // pointer stopped.
    EXPECT_EQ(r.Left, 200);
    EXPECT_EQ(r.Right, 280);
    // Shift keeps the ratio 2:1 on a corner.
    TRect s{0, 0, 100, 50};
    EXPECT_TRUE(Track(w, s, [&] {
        w.PBMouseDown(ebLeft, 0, 98, 48);     // handle 8
        // The pointer's height of 60 is overruled: a width of 200 at 2:1 calls for a bottom of
        // 100.
        w.PBMouseMove(ssLeftHeld | ssShift, 200, 60);
        w.FormKeyDown(Qt::Key_Return, 0);
    }));
    EXPECT_EQ(s.Right, 200);
    EXPECT_EQ(s.Bottom, 100);
    // A zero-height rectangle tracks with ratio 1.
    TRect z{0, 0, 40, 0};
    // 40 by 0 gives no usable ratio. Only the successful end of tracking is checked here, not the
    // resulting edges.
    EXPECT_TRUE(Track(w, z, [&] {
        w.PBMouseDown(ebLeft, 0, 38, 0);      // handle 3 (top right)
        w.PBMouseMove(ssLeftHeld | ssShift, 60, -20);
        w.FormKeyDown(Qt::Key_Return, 0);
    }));
}

TEST(EditMouseTest, UndoDuringTrackingEndsItFirst)
{
    auto page = SmallPage();
    AddText(*page, 1, 20, 20, "x");
    TEditFixture f(std::move(page));
    TfrmEditWindow& w = *f.Window;
    w.PBMouseDown(ebLeft, 0, 22, 25);
    // Typing gives the undo below something to take back.
    w.TypeChar('y');
    TRect r = w.Page()->FirstLine->Rect;
    // Undo ends the tracking as a cancel, hence false, and then still does its own work: the typed
    // letter is gone afterwards.
    EXPECT_FALSE(Track(w, r, [&] { w.Undo(); }));
    EXPECT_FALSE(w.Tracking());
    EXPECT_EQ(w.Page()->FirstLine->GetText(), "x");
}

} // namespace
} // namespace kym

namespace kym {
namespace {

TEST(EditMouseTest, PickItemByClickAndEscape)
{
    using namespace edittest;
    auto page = SmallPage();
    AddBox(*page, 1, TRect{10, 10, 60, 60}, 0xFF);
    AddBox(*page, 1, TRect{100, 10, 160, 60}, 0xFF00);
    TEditFixture f(std::move(page));
    TfrmEditWindow& w = *f.Window;
    TTextLine* first = w.Page()->FirstLine;
    TTextLine* second = first->Next;
    // Has to be called before PickItemByClick, which blocks while its window is open. The action
    // is captured by value because it runs after this lambda has returned.
    auto answer = [](std::function<void(QWidget*)> act) {
        kymtest::WhenReadyInLoop(
            [act] {
                // Hidden windows are passed over, so a closed pick window from an earlier round
                // cannot receive the click. False means the window is not up yet.
                for (QWidget* top : QApplication::topLevelWidgets())
                    if (top->isVisible() && top->windowTitle().startsWith("Please Click")) {
                        act(top);
                        return true;
                    }
                return false;
            },
            "the \"Please Click\" window");
    };
    answer([](QWidget* form) { QTest::mouseClick(form, Qt::LeftButton, {}, QPoint(20, 20)); });
    EXPECT_EQ(w.PickItemByClick(nullptr, second), first);
    // The excluded item is never picked: the click on it does nothing, Escape then cancels.
    answer([](QWidget* form) {
        QTest::mouseClick(form, Qt::LeftButton, {}, QPoint(20, 20));
        QTest::keyClick(form, Qt::Key_Escape);
    });
    // The click comes before Escape, so a null result shows that it was ignored; had it counted,
    // the first box would have been returned.
    EXPECT_EQ(w.PickItemByClick(nullptr, first), nullptr);
}

} // namespace
} // namespace kym

namespace kym {
namespace {

TEST(EditMouseTest, SelectOtherEntriesSurviveDeletionAndPopBoxMakesABox)
{
    using namespace edittest;
    auto page = SmallPage();
    AddBox(*page, 1, TRect{0, 0, 200, 200}, 0x808080);
    AddBox(*page, 1, TRect{50, 50, 100, 100}, 0xFF);
    TEditFixture f(std::move(page));
    TfrmEditWindow& w = *f.Window;
    // The menu is built from the hit list, so the hit test has to run first. Both boxes cover
    // 60,60 and give two entries, in page order.
    w.ItemsAtPoint(TPoint{60, 60}, 2, nullptr);
    QMenu* menu = w.ItemsHereMenu();
    ASSERT_EQ(menu->actions().size(), 2);
    QAction* second = menu->actions()[1];
    w.SelectOtherClick(second);
    EXPECT_EQ(w.CurrentItem(), w.Page()->FirstLine->Next);
    // After its item is deleted the entry names nothing.
    w.DeleteItem(w.Page()->FirstLine->Next);
    // The menu entry outlives its item. Choosing it must clear the selection instead of reaching
    // for the deleted box.
    w.SelectOtherClick(second);
    EXPECT_EQ(w.CurrentItem(), nullptr);
    // The band's menu makes a box from the band.
    f.Frame->RectSelect = true;
    // The band starts outside the 200 x 200 box, so the press lands on empty page and begins a
    // band.
    w.PBMouseDown(ebLeft, 0, 250, 210);
    w.PBMouseMove(ssLeftHeld, 300, 260);
    w.PBMouseUp(ebLeft, 0, 300, 260);
    ASSERT_TRUE(w.BandSelection());
    // Counted here and not assumed, since one box was deleted above.
    const int before = w.Page()->LineCount();
    w.popBox->actions()[1]->trigger();
    EXPECT_EQ(w.Page()->LineCount(), before + 1);
    // Making the box uses up the band, so its menu cannot act on it twice.
    EXPECT_FALSE(w.BandSelection());
}

} // namespace
} // namespace kym

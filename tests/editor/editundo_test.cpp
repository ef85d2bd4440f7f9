// Undo and redo as whole-page snapshots, driven by a seeded random mix of edits.
#include <QTest>

#include <cstdlib>
#include <random>

#include "tests/editor/edittest_helpers.h"

namespace kym {
namespace {

using namespace edittest;

// Drives an edit window with a random but repeatable mix of clicks, typing and commands, then
// undoes everything and redoes everything. States are compared as saved bytes through PageBytes,
// so a difference in any saved property counts, not just in the text. Page and crawl windows are
// both run because they group changes into undo steps differently. An undo is also expected to
// drop the current item, the items found at a point and the character selection, so callers have
// to select again afterwards.
std::unique_ptr<TTextPage> MixedPage()
{
    auto page = SmallPage(640, 480);
    AddBox(*page, 0, TRect{0, 0, 640, 480}, 0x202020);
    AddText(*page, 1, 20, 20, "alpha beta");
    AddText(*page, 1, 20, 80, "gamma");
    AddBox(*page, 1, TRect{300, 200, 400, 300}, 0x00FF00);
    AddText(*page, 2, 20, 300, "top layer");
    return page;
}

std::unique_ptr<TTextPage> CrawlPage()
{
    auto page = SmallPage(640, 60);
    AddText(*page, 1, 0, 0, "crawl text runs");
    return page;
}

// Random choices come from rng alone, so a seed replays the same edits. Adding or removing a draw
// changes the edits that follow it for a given seed. About one call in three clicks an item first.
void RandomEdit(TfrmEditWindow& w, std::mt19937& rng)
{
    TTextPage& page = *w.Page();
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    // Click somewhere on an item (or empty area) first, now and then.
    if (pick(3) == 0 && page.FirstLine) {
        // FirstLine is set here, so LineCount() is not zero and the modulo in pick is valid.
        int i = pick(page.LineCount());
        TTextLine* l = page.FirstLine;
        while (i-- > 0 && l->Next)
            l = l->Next;
        const bool box = (l->Flags & lfBox) != 0;
        // Boxes are pressed with the right button and text with the left. The point is 2 pixels
        // inside the corner, so that it falls on the item.
        w.PBMouseDown(box ? ebRight : ebLeft, 0, l->Rect.Left + 2, l->Rect.Top + 2);
        w.PBMouseUp(box ? ebRight : ebLeft, 0, l->Rect.Left + 2, l->Rect.Top + 2);
    }
    switch (pick(10)) {
    // Two of the ten values lead here, so typing is twice as likely as any other edit.
    case 0: case 1: w.TypeChar(char('a' + pick(26))); break;
    case 2: w.Backspace(); break;
    case 3: w.DeleteChars(1); break;
    case 4: w.ExecuteCommand(6 + pick(5), 0x1); break;          // italic .. outline
    case 5: w.FormKeyDown(pick(2) ? Qt::Key_Up : Qt::Key_Down, 0); break;
    case 6:
        // Earlier edits can leave no current item, so moving is skipped then.
        if (w.CurrentItem())
            w.MoveItemTo(w.CurrentItem(), pick(500), pick(400));
        break;
    case 7:
        // The insert point is set first so that the paste goes to a random place. What is pasted
        // depends on the copies and cuts made by earlier steps.
        w.SetInsertPoint(TPoint{pick(500), pick(400)});
        w.FormKeyDown(Qt::Key_V, ssCtrl);
        break;
    case 8:
        if (w.CurrentItem()) {
            w.actCopyExecute();
            if (pick(2))
                w.actCutExecute();
        }
        break;
    case 9: w.FormKeyDown(pick(2) ? Qt::Key_Left : Qt::Key_Right, pick(2) ? ssShift : 0); break;
    }
}

TEST(EditUndoTest, RandomEditsUndoToOriginalAndRedoToFinal)
{
    const char* env = std::getenv("KYM_EDIT_SEED");
    // A failing run is repeated by putting the reported seed into KYM_EDIT_SEED. Without it each
    // run draws a new seed.
    const unsigned seed = env ? unsigned(std::strtoul(env, nullptr, 10)) : std::random_device{}();
    for (bool crawl : {false, true}) {
        SCOPED_TRACE("seed " + std::to_string(seed) + (crawl ? " (crawl)" : " (page)"));
        // Seeded again for each kind of window, so the crawl run does not depend on how many
        // numbers the page run used.
        std::mt19937 rng(seed);
        TEditFixture f(crawl ? CrawlPage() : MixedPage(), crawl);
        TfrmEditWindow& w = *f.Window;
        const std::string original = PageBytes(*ClonePage(*w.Page()));
        for (int step = 0; step < 150; ++step)
            RandomEdit(w, rng);
        // Done before the final bytes are taken, so whatever clearing the item does to the page is
        // part of the state that redo has to reach.
        w.ClearCurrentItem();
        const std::string final = PageBytes(*w.Page());
        // Runs on the depth and not on 150 rounds, because several edits can share one step and
        // some change nothing.
        while (w.UndoDepth() > 0)
            w.Undo();
        EXPECT_EQ(PageBytes(*w.Page()), original);
        EXPECT_FALSE(f.Frame->Actions["actUndo"]);
        EXPECT_TRUE(f.Frame->Actions["actRedo"]);
        while (w.RedoDepth() > 0)
            w.Redo();
        const std::string redone = PageBytes(*w.Page());
        // Finds the first differing byte for the failure message. If one string is a prefix of the
        // other, the scan stops at the shorter length and the message shows -1 for the missing
        // byte.
        size_t at = 0;
        while (at < std::min(redone.size(), final.size()) && redone[at] == final[at])
            ++at;
        EXPECT_TRUE(redone == final) << "first difference at byte " << at << " of " << final.size() << " / " << redone.size() << ": " << (at < final.size() ? int(uint8_t(final[at])) : -1) << " vs " << (at < redone.size() ? int(uint8_t(redone[at])) : -1);
        EXPECT_FALSE(f.Frame->Actions["actRedo"]);
    }
}

TEST(EditUndoTest, StepsPerItemInPagesAndPerChangeInCrawls)
{
    for (bool crawl : {false, true}) {
        auto page = crawl ? CrawlPage() : SmallPage();
        TEditFixture f(std::move(page), crawl);
        TfrmEditWindow& w = *f.Window;
        QTest::keyClicks(w.Surface(), "abc");
        // Three typed characters make one step on the single item of a page but three steps in a
        // crawl.
        EXPECT_EQ(w.UndoDepth(), crawl ? 3u : 1u) << crawl;
        EXPECT_TRUE(w.Modified());
        w.Undo();
        w.TypeChar('z');   // a new change after undo empties redo
        EXPECT_EQ(w.RedoDepth(), 0u);
    }
}

TEST(EditUndoTest, UndoDropsReferencesIntoTheOldPage)
{
    auto page = SmallPage();
    AddText(*page, 1, 20, 20, "one");
    AddText(*page, 1, 20, 60, "two");
    TEditFixture f(std::move(page));
    TfrmEditWindow& w = *f.Window;
    // These calls fill the state that refers to the page: a current item, a character selection
    // and the list of items at a point. Without them the checks after Undo would prove nothing.
    w.PBMouseDown(ebLeft, ssCtrl, 22, 25);
    w.PBMouseDown(ebLeft, 0, 22, 65);
    w.MakeSelection(3);
    w.TypeChar('x');
    w.ItemsAtPoint(TPoint{22, 25}, 2, nullptr);
    w.Undo();
    EXPECT_EQ(w.CurrentItem(), nullptr);
    EXPECT_TRUE(w.ItemsHere().empty());
    EXPECT_FALSE(w.CharSelection());
    // Everything still works on the restored page.
    w.PBMouseDown(ebLeft, 0, 22, 65);
    w.TypeChar('y');
    w.Redo();   // redo was emptied by the new change: nothing happens
    EXPECT_NE(w.Page()->FirstLine->Next->GetText().find('y'), std::string::npos);
}

} // namespace
} // namespace kym

// Typing through real key events, and the format commands from the keyboard.
#include <QKeyEvent>
#include <QTest>

#include "tests/editor/edittest_helpers.h"

namespace kym {
namespace {

using namespace edittest;

TEST(EditKeyMapTest, TypingEnterAndBackspaceThroughKeyEvents)
{
    TEditFixture f(SmallPage());
    TfrmEditWindow& w = *f.Window;
    w.SetInsertPoint(TPoint{10, 10});
    QTest::keyClicks(w.Surface(), "Hello");
    ASSERT_NE(w.CurrentItem(), nullptr);
    EXPECT_EQ(w.CurrentItem()->GetText(), "Hello");
    EXPECT_EQ(w.CurrentItem()->Layer, 1);
    // Two steps left from the end of "Hello" put the caret after the third letter, so Return
    // leaves "Hel" above and carries "lo" into a new line, which becomes current.
    QTest::keyClick(w.Surface(), Qt::Key_Left);
    QTest::keyClick(w.Surface(), Qt::Key_Left);
    QTest::keyClick(w.Surface(), Qt::Key_Return);   // splits at the caret
    EXPECT_EQ(w.Page()->LineCount(), 2);
    EXPECT_EQ(w.Page()->FirstLine->GetText(), "Hel");
    EXPECT_EQ(w.CurrentItem()->GetText(), "lo");
    QTest::keyClick(w.Surface(), Qt::Key_Backspace);   // start of a line: nothing
    EXPECT_EQ(w.CurrentItem()->GetText(), "lo");
    // Moves behind "lo", so that Backspace now has a character to remove and "l" is left.
    QTest::keyClick(w.Surface(), Qt::Key_End);
    QTest::keyClick(w.Surface(), Qt::Key_Backspace);
    EXPECT_EQ(w.CurrentItem()->GetText(), "l");
    // Characters outside Windows-1252 are ignored; e-acute is typed as one byte.
    for (const char* utf8 : {"\xC3\xA9", "\xE2\x82\xAC", "\xE4\xB8\xAD"}) {
        // The key code is 0, so the character travels in the event's text alone. Three go in and
        // two bytes come out, E9 and 80, as the third has no place in Windows-1252.
        QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromUtf8(utf8));
        QApplication::sendEvent(w.Surface(), &key);
    }
    EXPECT_EQ(w.CurrentItem()->GetText(), std::string("l\xE9\x80"));
}

TEST(EditKeyMapTest, TypingPastTheRightEdgeWraps)
{
    TEditFixture f(SmallPage(200, 300));
    TfrmEditWindow& w = *f.Window;
    QTest::keyClicks(w.Surface(), "one two three four five six seven eight nine");
    EXPECT_GE(w.Page()->LineCount(), 2);
    // The break comes at a word, not at an exact pixel, so the check allows 40 pixels past the
    // page width of 200.
    EXPECT_LE(w.Page()->FirstLine->Rect.Right, 200 + 40);
    // The space at the break stays at the end of the first line; it is neither dropped nor carried
    // over.
    EXPECT_EQ(w.Page()->FirstLine->GetText().back(), ' ');
}

TEST(EditKeyMapTest, ItalicWithoutSelectionSetsTheDefaultAndInAWordOneCharacter)
{
    TEditFixture f(SmallPage());
    TfrmEditWindow& w = *f.Window;
    // Nothing is current yet, so the style goes to DefaultPhrase and the text typed next starts
    // out italic.
    QTest::keyClick(w.Surface(), Qt::Key_I, Qt::ControlModifier);
    EXPECT_TRUE(w.Page()->DefaultPhrase->Font.Style & fsItalic);
    QTest::keyClicks(w.Surface(), "abc");
    EXPECT_TRUE(w.CurrentItem()->FirstPhrase->Font.Style & fsItalic);
    QTest::keyClick(w.Surface(), Qt::Key_Home);
    // Home and one step right put the caret between "a" and "b"; without a selection the command
    // then acts on the one character after it.
    QTest::keyClick(w.Surface(), Qt::Key_Right);
    QTest::keyClick(w.Surface(), Qt::Key_I, Qt::ControlModifier);   // "b" only
    std::string styles;
    for (TTextPhrase* p = w.CurrentItem()->FirstPhrase; p; p = p->Next)
        for (char c : p->Text)
            styles += (p->Font.Style & fsItalic) ? 'I' : c;
    EXPECT_EQ(styles, "IbI");
}

TEST(EditKeyMapTest, ShadowCycleAndSizeSteppingStops)
{
    TEditFixture f(SmallPage());
    TfrmEditWindow& w = *f.Window;
    QTest::keyClicks(w.Surface(), "s");
    TTextPhrase* p = nullptr;
    // Looks up the caret's phrase anew after each key instead of relying on a pointer taken before
    // the command ran.
    auto phrase = [&] { return w.Caret().Phrase; };
    QTest::keyClick(w.Surface(), Qt::Key_S, Qt::ControlModifier);   // selects the group only
    EXPECT_EQ(w.Command(), 31);
    p = phrase();
    EXPECT_EQ(p->Flags & 0x3, 0);
    QTest::keyClick(w.Surface(), Qt::Key_S, Qt::ControlModifier);
    // From here each press steps the two low flag bits, 0 to 1 to 3 and back to 0. The value 2
    // does not occur in the cycle.
    EXPECT_EQ(phrase()->Flags & 0x3, 0x1);
    QTest::keyClick(w.Surface(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(phrase()->Flags & 0x3, 0x3);
    QTest::keyClick(w.Surface(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(phrase()->Flags & 0x3, 0);
    // Font size: up stops at 250 points, down at 1.
    QTest::keyClick(w.Surface(), Qt::Key_T, Qt::ControlModifier);
    for (int i = 0; i < 60; ++i)
        w.StepUp(true);
    // Stepping stores the size as a negative height, points * 96 / 72 in whole numbers: 250 points
    // give 333 and 1 point gives 1. Sixty calls must reach the limit and hold there.
    EXPECT_EQ(-phrase()->Font.Height, 250 * 96 / 72);
    for (int i = 0; i < 60; ++i)
        w.StepDown(true);
    EXPECT_EQ(-phrase()->Font.Height, 1 * 96 / 72);
}

TEST(EditKeyMapTest, TextColourStepsFromWhiteToNoneInPagesAndBlackInCrawls)
{
    for (bool crawl : {false, true}) {
        TEditFixture f(SmallPage(), crawl);
        TfrmEditWindow& w = *f.Window;
        QTest::keyClicks(w.Surface(), "c");
        ASSERT_NE(w.Caret().Phrase, nullptr);
        w.Caret().Phrase->Color = 0xFFFFFF;
        // Refuses the colour, so the key press makes the colour command current for StepUp while
        // the phrase stays white.
        w.ChooseColour = [](TColor&) { return false; };
        QTest::keyClick(w.Surface(), Qt::Key_C, Qt::ControlModifier);   // dialog cancelled
        w.StepUp(false);
        // 0x1FFFFFFF is the value for no colour. A page steps from white to it, whereas a crawl
        // passes it over and goes on to black.
        EXPECT_EQ(w.Caret().Phrase->Color, crawl ? TColor(0) : TColor(0x1FFFFFFF)) << crawl;
    }
}

TEST(EditKeyMapTest, CancelledDialogLeavesNoUndoStepAndKeepsRedo)
{
    TEditFixture f(SmallPage());
    TfrmEditWindow& w = *f.Window;
    QTest::keyClicks(w.Surface(), "ab");
    w.Undo();
    // The two letters were typed as one step, so a single Undo leaves a single entry to redo. The
    // rest of the test depends on that entry being there.
    ASSERT_EQ(w.RedoDepth(), 1u);
    w.ChooseColour = [](TColor&) { return false; };
    const size_t undo = w.UndoDepth();
    QTest::keyClick(w.Surface(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(w.UndoDepth(), undo);
    // Recording a step would discard what can be redone, so a cancelled dialog must not record
    // one.
    EXPECT_EQ(w.RedoDepth(), 1u);
}

TEST(EditKeyMapTest, ZapPrefixDeletesWordAndZapIsUndoable)
{
    auto page = SmallPage();
    AddText(*page, 1, 10, 10, "keep gone");
    TEditFixture f(std::move(page));
    TfrmEditWindow& w = *f.Window;
    // The click lands on the text at (10,10) and makes it current, so that End has a line to move
    // in.
    w.PBMouseDown(ebLeft, 0, 12, 15);
    w.PBMouseUp(ebLeft, 0, 12, 15);
    QTest::keyClick(w.Surface(), Qt::Key_End);
    QTest::keyClick(w.Surface(), Qt::Key_Z, Qt::ControlModifier);
    // Ctrl+Z does nothing to the text by itself: it arms the prefix, and the next key picks what
    // to delete.
    EXPECT_TRUE(w.ZapPrefix());
    QTest::keyClick(w.Surface(), Qt::Key_W);
    // W removes the word before the caret but not the space in front of it.
    EXPECT_EQ(w.Page()->FirstLine->GetText(), "keep ");
    // Taken after the word was deleted, so the Undo below is checked against "keep " and not
    // against the first text.
    const std::string before = PageBytes(*w.Page());
    QTest::keyClick(w.Surface(), Qt::Key_Z, Qt::ControlModifier);
    // Z after the prefix removes the whole item and not just a word, so the page is left without
    // lines.
    QTest::keyClick(w.Surface(), Qt::Key_Z);
    EXPECT_EQ(w.Page()->LineCount(), 0);
    w.Undo();
    EXPECT_EQ(PageBytes(*w.Page()), before);
}

TEST(EditKeyMapTest, AlignmentCyclesWithF1)
{
    auto page = SmallPage();
    AddText(*page, 1, 10, 10, "x");
    TEditFixture f(std::move(page));
    TfrmEditWindow& w = *f.Window;
    w.PBMouseDown(ebLeft, 0, 12, 15);
    w.PBMouseUp(ebLeft, 0, 12, 15);
    std::vector<int> seen;
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(w.Surface(), Qt::Key_F1);
        seen.push_back(w.Page()->FirstLine->Flags & lfPlacementMask);
    }
    // The placement takes two flag bits that change one at a time: 0x200, both, 0x400, none. The
    // fourth press closes the cycle.
    EXPECT_EQ(seen, (std::vector<int>{0x200, 0x600, 0x400, 0}));
}

} // namespace
} // namespace kym

namespace kym {
namespace {

TEST(EditKeyMapTest, CrawlScrollsToKeepTheCaretInView)
{
    using namespace edittest;
    auto page = SmallPage(300, 40);
    AddText(*page, 1, 0, 0, "x");
    TEditFixture f(std::move(page), true);
    TfrmEditWindow& w = *f.Window;
    w.CaretEnd();
    // A single letter fits in the 300 pixels of the page, so going to its end must not scroll.
    EXPECT_EQ(w.ScrollPosition(), 0);
    for (int i = 0; i < 150; ++i)
        w.TypeChar('m');
    EXPECT_EQ(w.Page()->LineCount(), 1);   // nothing wraps in a crawl
    EXPECT_GT(w.ScrollPosition(), 0);
    // The view follows the caret as the text outgrows the page; here it must not have scrolled
    // past the caret.
    EXPECT_GE(w.CaretX(), w.ScrollPosition());
    w.CaretHome();
    EXPECT_EQ(w.ScrollPosition(), 0);
}

} // namespace
} // namespace kym

namespace kym {
namespace {

TEST(EditKeyMapTest, FontPanelAreasArrowsAndFontNames)
{
    using namespace edittest;
    TEditFixture f(SmallPage());
    TfrmEditWindow& w = *f.Window;
    QTest::keyClicks(w.Surface(), "p");
    w.FontPanelClick(0, 10, 40);   // italic area
    EXPECT_TRUE(w.Caret().Phrase->Font.Style & fsItalic);
    // Kept from before the first size step, while the height is still in its original form; the
    // step changes both its sign and its unit.
    const int32_t h = w.Caret().Phrase->Font.Height;
    w.FontPanelClick(0, 364, 28);   // size arrows, upper-left half: up
    EXPECT_EQ(w.Command(), 14);
    const int32_t up = w.Caret().Phrase->Font.Height;   // negative: points
    // The old height is converted by 72/96 before comparing, so 20 would count as 15. Magnitudes
    // are used because the new height is negative.
    EXPECT_GT(std::abs(up), std::abs(h) * 72 / 96);
    // Both clicks fall in the same arrows area, which is split along its diagonal, so the side
    // decides the direction.
    w.FontPanelClick(0, 377, 41);   // lower-right half: down
    EXPECT_LT(std::abs(w.Caret().Phrase->Font.Height), std::abs(up));
    ASSERT_FALSE(w.FontNames().empty());
    const AnsiString before = w.Caret().Phrase->Font.GetName();
    QTest::keyClick(w.Surface(), Qt::Key_F, Qt::ControlModifier);
    w.StepUp(false);
    // With a single font there is nothing to step to, so the name is compared only when the list
    // has more.
    if (w.FontNames().size() > 1)
        EXPECT_NE(w.Caret().Phrase->Font.GetName(), before);
}

} // namespace
} // namespace kym

namespace kym {
namespace {

TEST(EditKeyMapTest, PatternCommandAsksOnceAndCancelLeavesNoStep)
{
    using namespace edittest;
    auto page = SmallPage();
    AddText(*page, 1, 10, 10, "ab");
    TEditFixture f(std::move(page));
    TfrmEditWindow& w = *f.Window;
    w.SetCurrentItem(w.Page()->FirstLine);
    // The selection covers the whole text, which is why both letters are expected to carry the
    // pattern at the end.
    w.MakeSelection(3);
    int asked = 0;
    bool accept = false;
    // Writes the pattern even when it refuses, so the cancelled round shows that the return value
    // decides and the number is then ignored.
    w.ChoosePattern = [&](int32_t& pattern) {
        ++asked;
        pattern = 5;
        return accept;
    };
    w.ExecuteCommand(16, 0x3);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(w.UndoDepth(), 0u);
    EXPECT_EQ(w.Page()->FirstLine->FirstPhrase->BkPattern, 0);
    accept = true;
    w.ExecuteCommand(16, 0x3);
    EXPECT_EQ(asked, 2);
    AnsiString patterned;
    // The command may split the line, so the phrases with the new pattern are collected and their
    // text joined; together they must give the selected "ab".
    for (TTextPhrase* p = w.Page()->FirstLine->FirstPhrase; p; p = p->Next) {
        if (p->BkPattern != 5)
            continue;
        patterned += p->Text;
        // Of the two bits in the mask, 0x8 must be on and 0x800 off.
        EXPECT_EQ(p->Flags & 0x808, 0x8);
        // A pattern needs a background to be drawn on, so the colour may not stay at the value for
        // none.
        EXPECT_NE(p->BkColor, TColor(0x1FFFFFFF));
    }
    EXPECT_EQ(patterned, "ab");
    EXPECT_EQ(w.UndoDepth(), 1u);
}

} // namespace
} // namespace kym

#include <sys/stat.h>

#include "editor/uEditDialogs.h"
#include "editor/uKymTextEditor.h"
#include "foundation/uOEM.h"
#include "platform/sys/files.h"

namespace kym {
namespace {

using namespace edittest;

// The default command set: F6 to F10 run the shadow and background commands (those that apply
// at once ask for their colour; the others become the command the step keys step); F4, F5,
// F11 and F12 belong to the other set and do nothing here.
TEST(EditKeyMapTest, FunctionKeysOfTheDefaultCommandSet)
{
    auto page = SmallPage();
    AddText(*page, 1, 10, 10, "ab");
    TEditFixture f(std::move(page));
    TfrmEditWindow& w = *f.Window;
    // The table below holds for set 0 alone, so the test stops if the window starts with another
    // one.
    ASSERT_EQ(w.CommandSet(), 0);
    w.SetCurrentItem(w.Page()->FirstLine);
    int colours = 0, patterns = 0, pictures = 0;
    // The hooks count and refuse, so no case alters the text or what the following cases start
    // from.
    w.ChooseColour = [&](TColor&) { ++colours; return false; };
    w.ChoosePattern = [&](int32_t&) { ++patterns; return false; };
    // This hook is shared by the whole program and has to be put back; the colour and pattern
    // hooks belong to the window and go with it.
    auto kept = EditDialogHooks().OpenPicture;
    EditDialogHooks().OpenPicture = [&](QWidget*, AnsiString&, const AnsiString&) { ++pictures; return false; };
    const struct {
        Qt::Key Key;
        int32_t Command;   // -1: the key selects nothing
        int Colours, Patterns;
    } cases[] = {
        {Qt::Key_F6, 20, 1, 0}, {Qt::Key_F7, 21, 0, 0}, {Qt::Key_F8, 22, 0, 0}, {Qt::Key_F9, 15, 1, 0},
        {Qt::Key_F10, 16, 0, 0}, {Qt::Key_F4, -1, 0, 0}, {Qt::Key_F5, -1, 0, 0}, {Qt::Key_F11, -1, 0, 0},
        {Qt::Key_F12, -1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QKeySequence(c.Key).toString().toStdString());
        // Puts a known command in place before each key. A key that selects nothing leaves the 6
        // standing, which is how the rows with -1 are told apart.
        w.ExecuteCommand(6, 0x20);   // a known current command (italic, selected only)
        colours = patterns = 0;
        QTest::keyClick(w.Surface(), c.Key);
        EXPECT_EQ(w.Command(), c.Command < 0 ? 6 : c.Command);
        EXPECT_EQ(colours, c.Colours);
        EXPECT_EQ(patterns, c.Patterns);
    }
    // Not reset inside the loop, so it covers the nine keys together: none of them may ask for a
    // picture, F12 included.
    EXPECT_EQ(pictures, 0);
    EditDialogHooks().OpenPicture = kept;
}

// A branding library that chooses the second command set, put where the lookup looks.
struct TCommandSetOne {
    // The library is copied below this environment's folder. The destructor body runs before
    // members are destroyed, so the file name is reset while Env still exists.
    TScratchEnvironment Env;
    TCommandSetOne()
    {
        const AnsiString folder = Env.Dir + "program/";
        ForceDirectories(folder);
        ::chmod(folder.c_str(), 0755);
        // The modes of the folder and the copy are set explicitly, so they do not depend on the
        // umask the tests run with.
        CopyFileWithTimes(KYM_OEMBRAND_KEYS, folder + "OEM.so");
        ::chmod((folder + "OEM.so").c_str(), 0644);
        // Comes last, once the file is in place with its final mode.
        SetOEMLibraryFileName(folder + "OEM.so");
    }
    ~TCommandSetOne() { SetOEMLibraryFileName(AnsiString()); }
};

// The second command set, chosen by the branding library and handed by the program's editor
// frame to its windows: each function key selects its command and steps it, Shift steps back;
// F12 asks for a background picture.
TEST(EditKeyMapTest, TheSecondCommandSetStepsWithTheFunctionKeys)
{
    // Qt needs its application object before a widget is made, and this test builds the frame
    // itself instead of using TEditFixture.
    TestApplication();
    // Must exist before the frame opens a window, since the frame passes the branding's command
    // set on at that point.
    TCommandSetOne branding;
    ASSERT_EQ(GetEditorCommandSet(), 1);
    TKymTextEditor frame(nullptr, false, 0);
    frame.show();
    frame.btnNewClick();
    ASSERT_EQ(frame.EditWindows().size(), 1u);
    TfrmEditWindow& w = *frame.EditWindows().at(0);
    EXPECT_EQ(w.CommandSet(), 1);
    // In the default set F6 and F9 open the colour box. Here the same keys step the colour, so a
    // call to this hook is itself a failure.
    w.ChooseColour = [](TColor&) {
        ADD_FAILURE() << "the stepping keys ask nothing";
        return false;
    };
    QTest::keyClicks(w.Surface(), "s");
    TTextPhrase* p = w.Caret().Phrase;
    ASSERT_NE(p, nullptr);
    // Direction and depth get a known starting value, from which F7 and F8 step away and Shift has
    // to lead back.
    p->ShadowDir = 3;
    p->ShadowDepth = 3;
    const struct {
        Qt::Key Key;
        int32_t Command;
        // Turns the attribute a key changes into a number, so one loop can check colours, sizes
        // and names. The font name goes in as a hash, as the values are only compared for
        // equality.
        std::function<int64_t(const TTextPhrase&)> Value;
        bool ShiftGoesBack;   // not for the font name (the fonts the system has) nor the size (whole points)
    } cases[] = {
        {Qt::Key_F4, 12, [](const TTextPhrase& q) { return int64_t(q.Color); }, true},
        {Qt::Key_F5, 14, [](const TTextPhrase& q) { return int64_t(q.Font.Height); }, false},
        {Qt::Key_F6, 20, [](const TTextPhrase& q) { return int64_t(q.ShadowColor); }, true},
        {Qt::Key_F7, 21, [](const TTextPhrase& q) { return int64_t(q.ShadowDir); }, true},
        {Qt::Key_F8, 22, [](const TTextPhrase& q) { return int64_t(q.ShadowDepth); }, true},
        {Qt::Key_F9, 15, [](const TTextPhrase& q) { return int64_t(q.BkColor); }, true},
        {Qt::Key_F10, 16, [](const TTextPhrase& q) { return int64_t(q.BkPattern); }, true},
        {Qt::Key_F11, 13, [](const TTextPhrase& q) { return int64_t(std::hash<std::string>()(q.Font.GetName())); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QKeySequence(c.Key).toString().toStdString());
        // Read at the start of each row, so the row is measured against itself and not against
        // what earlier keys left behind.
        const int64_t before = c.Value(*w.Caret().Phrase);
        QTest::keyClick(w.Surface(), c.Key);
        EXPECT_EQ(w.Command(), c.Command);
        EXPECT_NE(c.Value(*w.Caret().Phrase), before);
        if (c.ShiftGoesBack) {
            // One step back must undo one step forward exactly, so the value is compared with
            // before and not just tested for change.
            QTest::keyClick(w.Surface(), c.Key, Qt::ShiftModifier);
            EXPECT_EQ(c.Value(*w.Caret().Phrase), before);
        }
    }
    int pictures = 0;
    auto kept = EditDialogHooks().OpenPicture;
    // F12 opens a dialog and steps nothing, so it is checked apart from the table, with a hook
    // that counts the request and refuses.
    EditDialogHooks().OpenPicture = [&](QWidget*, AnsiString&, const AnsiString&) { ++pictures; return false; };
    QTest::keyClick(w.Surface(), Qt::Key_F12);
    EditDialogHooks().OpenPicture = kept;
    EXPECT_EQ(pictures, 1);
}

// Arrows move a box (no text to move a caret in) by the default font's height, or one pixel
// with Shift, rounded up to the grid; in text Left and Right move the caret and Up and Down
// still move the item.
TEST(EditKeyMapTest, ArrowKeysMoveItemsByTheDefaultFontHeightOnTheGrid)
{
    // Dx and Dy are the expected shift. The step is 20, or 1 with Shift, rounded up to a multiple
    // of the grid: on a grid of 3, 20 becomes 21 and 1 becomes 3.
    const struct {
        int32_t Grid;
        Qt::Key Key;
        bool Shift;
        int32_t Dx, Dy;
    } cases[] = {
        {1, Qt::Key_Right, false, 20, 0}, {1, Qt::Key_Left, false, -20, 0}, {1, Qt::Key_Down, false, 0, 20},
        {1, Qt::Key_Up, false, 0, -20},   {1, Qt::Key_Right, true, 1, 0},   {1, Qt::Key_Up, true, 0, -1},
        {3, Qt::Key_Right, false, 21, 0}, {3, Qt::Key_Left, false, -21, 0}, {3, Qt::Key_Down, false, 0, 21},
        {3, Qt::Key_Left, true, -3, 0},   {3, Qt::Key_Down, true, 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Grid) + " " + QKeySequence(c.Key).toString().toStdString() +
                     (c.Shift ? " shift" : ""));
        auto page = SmallPage();
        // The 20 and 21 in the table come from this height, so another default must stop the test
        // rather than fail each row.
        ASSERT_EQ(page->DefaultPhrase->Font.Height, 20);
        page->GridX = page->GridY = c.Grid;
        // Left and top, at 120, lie on both grids, so the shift is not mixed up with snapping the
        // starting point.
        TTextLine* box = AddBox(*page, 1, TRect{120, 120, 220, 170}, 0x336699);
        TEditFixture f(std::move(page));
        TfrmEditWindow& w = *f.Window;
        w.SetCurrentItem(box);
        // A box has no phrase for the caret to stand in, and that is what makes Left and Right
        // move the item.
        ASSERT_EQ(w.Caret().Phrase, nullptr);
        QTest::keyClick(w.Surface(), c.Key, c.Shift ? Qt::ShiftModifier : Qt::NoModifier);
        // The same shift on both sides shows that the box is moved and not resized.
        EXPECT_EQ(box->Rect, (TRect{120 + c.Dx, 120 + c.Dy, 220 + c.Dx, 170 + c.Dy}));
    }

    auto page = SmallPage();
    TTextLine* text = AddText(*page, 1, 100, 100, "abc");
    TEditFixture f(std::move(page));
    TfrmEditWindow& w = *f.Window;
    w.SetCurrentItem(text);
    // With the caret inside the text, Right has a character to pass: the position goes from 1 to 2
    // and the rectangle stays.
    w.SetCaretIndex(1);
    const TRect at = text->Rect;
    QTest::keyClick(w.Surface(), Qt::Key_Right);
    EXPECT_EQ(text->Rect, at);
    EXPECT_EQ(w.Caret().Pos, 2);
    QTest::keyClick(w.Surface(), Qt::Key_Down);
    // Down moves the item even though the caret is in text, by the same 20 pixels as for a box,
    // and leaves its left edge alone.
    EXPECT_EQ(text->Rect.Top, at.Top + 20);
    EXPECT_EQ(text->Rect.Left, at.Left);
}

} // namespace
} // namespace kym

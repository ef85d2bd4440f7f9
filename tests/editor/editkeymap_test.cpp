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
    QTest::keyClick(w.Surface(), Qt::Key_Left);
    QTest::keyClick(w.Surface(), Qt::Key_Left);
    QTest::keyClick(w.Surface(), Qt::Key_Return);   // splits at the caret
    EXPECT_EQ(w.Page()->LineCount(), 2);
    EXPECT_EQ(w.Page()->FirstLine->GetText(), "Hel");
    EXPECT_EQ(w.CurrentItem()->GetText(), "lo");
    QTest::keyClick(w.Surface(), Qt::Key_Backspace);   // start of a line: nothing
    EXPECT_EQ(w.CurrentItem()->GetText(), "lo");
    QTest::keyClick(w.Surface(), Qt::Key_End);
    QTest::keyClick(w.Surface(), Qt::Key_Backspace);
    EXPECT_EQ(w.CurrentItem()->GetText(), "l");
    // Characters outside Windows-1252 are ignored; e-acute is typed as one byte.
    for (const char* utf8 : {"\xC3\xA9", "\xE2\x82\xAC", "\xE4\xB8\xAD"}) {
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
    EXPECT_LE(w.Page()->FirstLine->Rect.Right, 200 + 40);
    EXPECT_EQ(w.Page()->FirstLine->GetText().back(), ' ');
}

TEST(EditKeyMapTest, ItalicWithoutSelectionSetsTheDefaultAndInAWordOneCharacter)
{
    TEditFixture f(SmallPage());
    TfrmEditWindow& w = *f.Window;
    QTest::keyClick(w.Surface(), Qt::Key_I, Qt::ControlModifier);
    EXPECT_TRUE(w.Page()->DefaultPhrase->Font.Style & fsItalic);
    QTest::keyClicks(w.Surface(), "abc");
    EXPECT_TRUE(w.CurrentItem()->FirstPhrase->Font.Style & fsItalic);
    QTest::keyClick(w.Surface(), Qt::Key_Home);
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
    auto phrase = [&] { return w.Caret().Phrase; };
    QTest::keyClick(w.Surface(), Qt::Key_S, Qt::ControlModifier);   // selects the group only
    EXPECT_EQ(w.Command(), 31);
    p = phrase();
    EXPECT_EQ(p->Flags & 0x3, 0);
    QTest::keyClick(w.Surface(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(phrase()->Flags & 0x3, 0x1);
    QTest::keyClick(w.Surface(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(phrase()->Flags & 0x3, 0x3);
    QTest::keyClick(w.Surface(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(phrase()->Flags & 0x3, 0);
    // Font size: up stops at 250 points, down at 1.
    QTest::keyClick(w.Surface(), Qt::Key_T, Qt::ControlModifier);
    for (int i = 0; i < 60; ++i)
        w.StepUp(true);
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
        w.ChooseColour = [](TColor&) { return false; };
        QTest::keyClick(w.Surface(), Qt::Key_C, Qt::ControlModifier);   // dialog cancelled
        w.StepUp(false);
        EXPECT_EQ(w.Caret().Phrase->Color, crawl ? TColor(0) : TColor(0x1FFFFFFF)) << crawl;
    }
}

TEST(EditKeyMapTest, CancelledDialogLeavesNoUndoStepAndKeepsRedo)
{
    TEditFixture f(SmallPage());
    TfrmEditWindow& w = *f.Window;
    QTest::keyClicks(w.Surface(), "ab");
    w.Undo();
    ASSERT_EQ(w.RedoDepth(), 1u);
    w.ChooseColour = [](TColor&) { return false; };
    const size_t undo = w.UndoDepth();
    QTest::keyClick(w.Surface(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(w.UndoDepth(), undo);
    EXPECT_EQ(w.RedoDepth(), 1u);
}

TEST(EditKeyMapTest, ZapPrefixDeletesWordAndZapIsUndoable)
{
    auto page = SmallPage();
    AddText(*page, 1, 10, 10, "keep gone");
    TEditFixture f(std::move(page));
    TfrmEditWindow& w = *f.Window;
    w.PBMouseDown(ebLeft, 0, 12, 15);
    w.PBMouseUp(ebLeft, 0, 12, 15);
    QTest::keyClick(w.Surface(), Qt::Key_End);
    QTest::keyClick(w.Surface(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(w.ZapPrefix());
    QTest::keyClick(w.Surface(), Qt::Key_W);
    EXPECT_EQ(w.Page()->FirstLine->GetText(), "keep ");
    const std::string before = PageBytes(*w.Page());
    QTest::keyClick(w.Surface(), Qt::Key_Z, Qt::ControlModifier);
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
    EXPECT_EQ(w.ScrollPosition(), 0);
    for (int i = 0; i < 150; ++i)
        w.TypeChar('m');
    EXPECT_EQ(w.Page()->LineCount(), 1);   // nothing wraps in a crawl
    EXPECT_GT(w.ScrollPosition(), 0);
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
    const int32_t h = w.Caret().Phrase->Font.Height;
    w.FontPanelClick(0, 364, 28);   // size arrows, upper-left half: up
    EXPECT_EQ(w.Command(), 14);
    const int32_t up = w.Caret().Phrase->Font.Height;   // negative: points
    EXPECT_GT(std::abs(up), std::abs(h) * 72 / 96);
    w.FontPanelClick(0, 377, 41);   // lower-right half: down
    EXPECT_LT(std::abs(w.Caret().Phrase->Font.Height), std::abs(up));
    ASSERT_FALSE(w.FontNames().empty());
    const AnsiString before = w.Caret().Phrase->Font.GetName();
    QTest::keyClick(w.Surface(), Qt::Key_F, Qt::ControlModifier);
    w.StepUp(false);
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
    w.MakeSelection(3);
    int asked = 0;
    bool accept = false;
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
    for (TTextPhrase* p = w.Page()->FirstLine->FirstPhrase; p; p = p->Next) {
        if (p->BkPattern != 5)
            continue;
        patterned += p->Text;
        EXPECT_EQ(p->Flags & 0x808, 0x8);
        EXPECT_NE(p->BkColor, TColor(0x1FFFFFFF));
    }
    EXPECT_EQ(patterned, "ab");
    EXPECT_EQ(w.UndoDepth(), 1u);
}

} // namespace
} // namespace kym

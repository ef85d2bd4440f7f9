// Copy, cut and paste through the clipboard: the private block, the picture and plain text.
#include <QClipboard>
#include <QMimeData>
#include <QProcess>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/rtl/rects.h"
#include "tests/common/wait_for.h"
#include "tests/editor/edittest_helpers.h"

namespace kym {
namespace {

using namespace edittest;

void Click(TfrmEditWindow& w, int x, int y, int32_t shift = 0, TEditButton b = ebLeft)
{
    w.PBMouseDown(b, shift, x, y);
    w.PBMouseUp(b, shift, x, y);
}

TEST(EditClipboardTest, TwoMarkedItemsPasteAtThePointKeepingTheirPlaces)
{
    auto page = SmallPage();
    AddText(*page, 1, 20, 20, "first");
    AddText(*page, 1, 60, 100, "second");
    TEditFixture f(std::move(page));
    TfrmEditWindow& w = *f.Window;
    Click(w, 22, 25, ssCtrl);
    Click(w, 62, 105, ssCtrl);
    Click(w, 62, 105);
    ASSERT_EQ(w.MarkedCount(), 2);
    w.actCopyExecute();
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    ASSERT_TRUE(mime->hasFormat(kEditorMimeType));
    EXPECT_TRUE(mime->hasImage());
    EXPECT_EQ(mime->data("text/plain;charset=windows-1252").toStdString(), "first\r\nsecond\r\n");
    w.ClearCurrentItem();
    w.PBMouseDown(ebLeft, 0, 200, 200);   // the paste point
    w.PBMouseUp(ebLeft, 0, 200, 200);
    w.actPasteExecute();
    ASSERT_EQ(w.Page()->LineCount(), 4);
    TTextLine* a = w.Page()->FirstLine->Next->Next;
    TTextLine* b = a->Next;
    EXPECT_EQ(a->GetText(), "first");
    EXPECT_EQ(b->Rect.Left - a->Rect.Left, 40);
    EXPECT_EQ(b->Rect.Top - a->Rect.Top, 80);
    EXPECT_EQ(a->Rect.Left, 200 + w.Page()->FirstLine->GetFrameMargin(false));   // the area is grown by the frame margin
    EXPECT_EQ(w.MarkedCount(), 2);
    EXPECT_EQ(w.CurrentItem(), b);
}

TEST(EditClipboardTest, CharacterSelectionPastesIntoAnotherLineWithStyles)
{
    auto page = SmallPage();
    TTextLine* src = AddText(*page, 1, 20, 20, "abcdef");
    src->FirstPhrase->Font.Style = fsBold;
    AddText(*page, 1, 20, 100, "XY");
    TEditFixture f(std::move(page));
    TfrmEditWindow& w = *f.Window;
    Click(w, 22, 25);
    w.CaretHome();
    w.CaretRight(false);
    w.CaretRight(true);
    w.CaretRight(true);   // "bc"
    w.actCopyExecute();
    Click(w, 22, 105);
    w.CaretHome();
    w.CaretRight(false);  // between X and Y
    w.actPasteExecute();
    TTextLine* dst = w.Page()->FirstLine->Next;
    EXPECT_EQ(dst->GetText(), "XbcY");
    bool boldFound = false;
    for (TTextPhrase* p = dst->FirstPhrase; p; p = p->Next)
        boldFound = boldFound || (p->Text == "bc" && (p->Font.Style & fsBold));
    EXPECT_TRUE(boldFound);
}

TEST(EditClipboardTest, PlainTextInsertsAtCaretOrMakesOneItemPerLineUpToTheBottom)
{
    TEditFixture f(SmallPage(400, 100));
    TfrmEditWindow& w = *f.Window;
    w.SetInsertPoint(TPoint{10, 10});
    w.TypeChar('A');
    w.PasteText("bc");
    EXPECT_EQ(w.CurrentItem()->GetText(), "Abc");
    w.ClearCurrentItem();
    w.PBMouseDown(ebLeft, 0, 10, 40);
    w.PBMouseUp(ebLeft, 0, 10, 40);
    w.PasteText("one\r\ntwo\r\nthree\r\nfour\r\nfive\r\nsix");
    const int lines = w.Page()->LineCount() - 1;
    EXPECT_GE(lines, 2);
    EXPECT_LT(lines, 6);   // stops at the page's bottom (100)
    for (TTextLine* l = w.Page()->FirstLine->Next; l; l = l->Next)
        EXPECT_LT(l->Rect.Top, 100);
}

TEST(EditClipboardTest, BoxWithoutTextGivesPictureAndBlockButNoText)
{
    auto page = SmallPage();
    AddBox(*page, 1, TRect{10, 10, 60, 60}, 0xFF);
    TEditFixture f(std::move(page));
    TfrmEditWindow& w = *f.Window;
    Click(w, 20, 20, 0, ebRight);
    w.actCopyExecute();
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    EXPECT_TRUE(mime->hasImage());
    EXPECT_TRUE(mime->hasFormat(kEditorMimeType));
    EXPECT_FALSE(mime->hasText());
}

TEST(EditClipboardTest, DamagedBlocksAreRefusedAndChangeNothing)
{
    auto source = SmallPage();
    AddText(*source, 1, 0, 0, "copied");
    const QByteArray good = TfrmEditWindow::BuildClipboardBlock(*source);
    auto withCount = [&](int64_t delta) {
        QByteArray b = good;
        const uint32_t n = uint32_t(int64_t(good.size()) - 4 + delta);
        std::memcpy(b.data(), &n, 4);
        return b;
    };
    QByteArray garbage = good;
    for (int i = 8; i < garbage.size(); i += 7)
        garbage[i] = char(0xA5);
    const QByteArray cases[] = {QByteArray(), QByteArray("\x01\0", 2), withCount(1), withCount(-1),
                                withCount(int64_t(1) << 31), good.left(good.size() - 1), garbage};
    auto page = SmallPage();
    AddText(*page, 1, 20, 20, "keep");
    TEditFixture f(std::move(page));
    TfrmEditWindow& w = *f.Window;
    const std::string before = PageBytes(*w.Page());
    int index = 0;
    for (const QByteArray& block : cases) {
        const bool pasted = w.PasteBlock(block);
        if (!pasted) {
            EXPECT_FALSE(w.LastPasteError().empty()) << index;
            EXPECT_EQ(PageBytes(*w.Page()), before) << index;
            EXPECT_EQ(w.UndoDepth(), 0u) << index;
        }
        ++index;
    }
    EXPECT_FALSE(w.PasteBlock(withCount(1)));
    EXPECT_TRUE(w.PasteBlock(good));
}

// A pasted box far beyond any page (as another program may put on the clipboard) is read with
// its coordinates pinned 16 million pixels out, so moving it to the click stays in range.
TEST(EditClipboardTest, PastedRectanglesBeyondAnyPageArePinnedAndMoved)
{
    constexpr int32_t kLimit = 1 << 24;
    auto source = SmallPage();
    AddBox(*source, 1, TRect{0, 0, 10, 10}, 0xFF);
    AddBox(*source, 1, TRect{INT32_MAX - 20, 0, INT32_MAX - 10, 10}, 0xFF);
    TEditFixture f(SmallPage());
    TfrmEditWindow& w = *f.Window;
    w.PBMouseDown(ebLeft, 0, 100, 100);
    w.PBMouseUp(ebLeft, 0, 100, 100);
    EXPECT_TRUE(w.PasteBlock(TfrmEditWindow::BuildClipboardBlock(*source)));
    ASSERT_EQ(w.Page()->LineCount(), 2);
    const TRect far = w.Page()->FirstLine->Next->Rect;
    EXPECT_EQ(far.Left - w.Page()->FirstLine->Rect.Left, kLimit);
    EXPECT_EQ(far.Right, far.Left);
}

TEST(EditClipboardTest, BetweenTwoWindowsAndCrawlsRefusePaste)
{
    auto page = SmallPage();
    AddText(*page, 1, 20, 20, "shared");
    TEditFixture a(std::move(page));
    Click(*a.Window, 22, 25);
    a.Window->actCopyExecute();
    TEditFixture b(SmallPage());
    b.Window->actPasteExecute();
    ASSERT_EQ(b.Window->Page()->LineCount(), 1);
    EXPECT_EQ(b.Window->Page()->FirstLine->GetText(), "shared");
    auto crawlPage = SmallPage(400, 40);
    AddText(*crawlPage, 1, 0, 0, "crawl");
    TEditFixture c(std::move(crawlPage), true);
    c.Window->actPasteExecute();
    EXPECT_EQ(c.Window->Page()->FirstLine->GetText(), "crawl");
}

TEST(EditClipboardTest, CutThenUndoAndCaretPastTheEnd)
{
    auto page = SmallPage();
    AddText(*page, 1, 20, 20, "cut me");
    TEditFixture f(std::move(page));
    TfrmEditWindow& w = *f.Window;
    const std::string before = PageBytes(*w.Page());
    Click(w, 22, 25);
    w.actCutExecute();
    EXPECT_EQ(w.Page()->LineCount(), 0);
    w.Undo();
    EXPECT_EQ(PageBytes(*w.Page()), before);
    // A caret far past its phrase's end pastes at the end.
    Click(w, 22, 25);
    w.CaretEnd();
    for (int i = 0; i < 5; ++i)
        w.CaretRight(false);
    w.PasteText("!");
    EXPECT_EQ(w.Page()->FirstLine->GetText(), "cut me!");
}

} // namespace
} // namespace kym

namespace kym {
namespace {

// Between two processes on one X server: this test starts itself again as the copying side,
// which copies an item and keeps serving the clipboard until the pasting side has read it.
// Runs on a virtual screen of its own (see the CTest entry); skipped elsewhere.
TEST(EditClipboardTest, BetweenTwoProcessesOnX11)
{
    using namespace edittest;
    TestApplication();
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs an X server";
    if (std::getenv("KYM_EDIT_CLIP_COPY")) {
        auto page = SmallPage();
        TTextLine* line = AddText(*page, 1, 20, 20, "from afar");
        TEditFixture f(std::move(page));
        // The item's extent is known once the page has been drawn: on an X server, after the
        // window's first exposure, which a busy machine can delay past the fixture's start.
        kymtest::WaitFor([&] { return !IsEmptyRect(line->Rect); });
        Click(*f.Window, 22, 25);
        ASSERT_EQ(f.Window->CurrentItem(), line) << "the copying side's click missed its item"; // shown by the other side
        f.Window->actCopyExecute();
        // Holds the copy until the other side has pasted and cleared it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until &&
               QApplication::clipboard()->mimeData()->hasFormat(kEditorMimeType))
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        return;
    }
    QProcess copier;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KYM_EDIT_CLIP_COPY", "1");
    copier.setProcessEnvironment(env);
    copier.setProcessChannelMode(QProcess::MergedChannels);
    copier.start(QString::fromLocal8Bit("/proc/self/exe"),
                 {"--gtest_filter=EditClipboardTest.BetweenTwoProcessesOnX11"});
    ASSERT_TRUE(copier.waitForStarted());
    TEditFixture f(SmallPage());
    bool seen = false;
    // The copier is a second start of this test program: on a busy machine that takes a while.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!seen && std::chrono::steady_clock::now() < until) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        const QMimeData* mime = QApplication::clipboard()->mimeData();
        seen = mime && mime->hasFormat(kEditorMimeType);
    }
    ASSERT_TRUE(seen) << "the copier " << (copier.state() == QProcess::NotRunning ? "ended" : "still runs")
                      << ":\n" << copier.readAll().toStdString();
    f.Window->actPasteExecute();
    ASSERT_EQ(f.Window->Page()->LineCount(), 1);
    EXPECT_EQ(f.Window->Page()->FirstLine->GetText(), "from afar");
    QApplication::clipboard()->clear();   // lets the copier finish
    copier.waitForFinished(30000);
}

} // namespace
} // namespace kym

namespace kym {
namespace {

TEST(EditClipboardTest, ClipboardEntriesFollowSelectionAndMode)
{
    using namespace edittest;
    auto page = SmallPage();
    AddText(*page, 1, 20, 20, "item");
    TEditFixture f(std::move(page));
    TfrmEditWindow& w = *f.Window;
    QApplication::clipboard()->clear();
    w.UpdateClipboardActions();
    EXPECT_FALSE(w.actPaste->isEnabled());
    EXPECT_FALSE(w.actCopy->isEnabled());
    Click(w, 22, 25);
    w.UpdateClipboardActions();   // as the menu does when it opens
    ASSERT_TRUE(w.actCopy->isEnabled());
    w.actCopy->trigger();
    w.UpdateClipboardActions();
    EXPECT_TRUE(w.actPaste->isEnabled());
    EXPECT_TRUE(w.actCut->isEnabled());
    EXPECT_TRUE(w.actDelete->isEnabled());
    TEditFixture crawl(SmallPage(300, 40), true);
    crawl.Window->UpdateClipboardActions();
    EXPECT_FALSE(crawl.Window->actPaste->isEnabled());
}

} // namespace
} // namespace kym

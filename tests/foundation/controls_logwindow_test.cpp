/*
 * Checks the log window in three layers: the function that splits a line into rows, the pane's
 * logic over a fake view, and the real Qt control with its window. The pane asks its view for text
 * widths and the client size and tells it when text or scroll bars change; the fake answers with
 * round numbers, so rows and scroll positions can be worked out by hand. The clock is replaced as
 * well, which makes time stamps predictable. Files go to a temporary folder that lasts for one
 * test.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <QPushButton>
#include <QScrollBar>

#include "foundation/ui/fLogWindow.h"
#include "foundation/ui/uLogWindow.h"
#include "platform/rtl/exceptions.h"
#include "platform/sys/files.h"
#include "tests/foundation/controls_helpers.h"

namespace kym {
namespace {

using controls_test::EnsureApp;

constexpr int32_t kCharWidth = 7;
// Every byte is 7 pixels wide, so a width limit translates directly into a number of characters.
const auto kMeasure = [](const AnsiString& s) { return int32_t(s.size()) * kCharWidth; };

// --- Rows of one line

struct RowCase {
    const char* name;
    AnsiString text;
    AnsiString stamp;
    int32_t clientWidth;
    bool hScroll;
    int32_t hPosition;
    bool wordWrap;
    std::vector<AnsiString> rows;
};

// Continuation rows start with as many blanks as the stamp has characters: six for "12:00 ". With
// word wrap a row ends after the last blank that fits, otherwise at the last character. With
// sideways scrolling the line stays one row, cut at the right edge. A stamp wider than the pane
// must not stop the split: "abc" still gives three rows of 4 characters (28 < 30).
TEST(LogRows, LinesBreakAtLineFeedsAndTheRightEdge)
{
    // 14 characters of 7 pixels fit in 100 (98 < 100); 5 fit in 40.
    const RowCase cases[] = {
        {"segments", "abc\ndef", "", 100, false, 0, true, {"abc", "def"}},
        {"stamped", "first\nsecond", "12:00 ", 100, false, 0, true, {"12:00 first", "      second"}},
        {"word wrap", "hello world again", "", 100, false, 0, true, {"hello world ", "again"}},
        {"any character", "hello world again", "", 100, false, 0, false, {"hello world ag", "ain"}},
        {"blank skipped", "aaaa bbbb", "", 40, false, 0, true, {"aaaa ", "bbbb"}},
        {"sideways", "hello world again", "", 100, true, 0, true, {"hello world ag"}},
        {"scrolled", "hello world again", "", 100, true, 3, true, {"lo world again"}},
        {"empty", "", "10:00 ", 100, false, 0, true, {"10:00 "}},
        {"stamp wider than the pane", "abc", "2024/01/05 10:30:00 ", 30, false, 0, true, {"2024", "    ", "    "}},
    };
    for (const RowCase& c : cases) {
        TLogRowOptions options;
        options.ClientWidth = c.clientWidth;
        options.HScroll = c.hScroll;
        options.HPosition = c.hPosition;
        options.WordWrap = c.wordWrap;
        int32_t widest = 0;
        EXPECT_EQ(BuildLogRows(c.text, c.stamp, options, kMeasure, widest), c.rows) << c.name;
        if (c.hScroll) {
            // The widest row is counted in characters, not pixels: "hello world again" has 17.
            // With position 3 the visible part has just 14, and taking that would shrink the
            // scroll range as the user scrolls.
            EXPECT_EQ(widest, 17) << c.name; // measured before the scrolled-away part is cut
        }
    }
    // A path can therefore be broken after a folder name, while a name joined by underscores stays
    // in one piece.
    EXPECT_TRUE(IsLogBreakChar('\\'));
    EXPECT_FALSE(IsLogBreakChar('_'));
}

// --- The pane over a view with fixed metrics

TDateTime gLogNow = 0;
// The clock is set as a function, so the time it returns sits in a global that the fixture fills
// before installing it.
TDateTime FakeLogNow()
{
    return gLogNow;
}

class TFakeLogView : public ILogPaneView {
public:
    int32_t TextWidth(const AnsiString& text) override { return kMeasure(text); }
    int32_t RowHeight() override { return 10; }
    int32_t CharWidth() override { return kCharWidth; }
    // A visible bar takes 16 pixels from the client area. This feeds back into the pane: showing
    // one bar changes the space that the rows and the other bar are computed from.
    TPoint ClientSize() override { return TPoint{Width - (VBar ? 16 : 0), Height - (HBar ? 16 : 0)}; }
    // Plays the part of the real control: a bar is visible only if it is switched on and has a
    // range. It reads the pane through the pointer, which the fixture sets before a test calls the
    // pane.
    void ScrollBarsChanged() override
    {
        VBar = Pane->VScroll() && Pane->VertInfo().HasRange();
        HBar = Pane->HScroll() && Pane->HorzInfo().HasRange();
        ++Realigns;
    }
    void TextChanged() override { ++Repaints; }

    TLogPane* Pane = nullptr;
    int32_t Width = 700;
    int32_t Height = 100;
    bool VBar = false;
    bool HBar = false;
    int Realigns = 0;
    int Repaints = 0;
};

class LogPaneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gLogNow = EncodeDateTime(2024, 1, 5, 10, 30, 0, 0);
        SetLogWindowClock(FakeLogNow);
        View.Pane = &Pane;
        // Same format and time as the pane's own stamp, with the blank that separates it from the
        // text. It is 20 characters long.
        Stamp = FormatDateTime("yyyy/mm/dd hh:nn:ss", gLogNow) + " ";
        AnsiString pattern = TempFolder() + "kym-ctl-log-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Dir = pattern + "/";
    }
    void TearDown() override
    {
        // Puts the normal clock back, since the replacement is shared by the whole test program.
        SetLogWindowClock(nullptr);
        std::filesystem::remove_all(Dir);
    }
    AnsiString FileText(const AnsiString& name)
    {
        AnsiString text;
        ReadFileToString(name, text);
        return text;
    }

    // Declared before the pane, which is built with a reference to it; members are destroyed in
    // reverse order, so the view also outlives the pane.
    TFakeLogView View;
    TLogPane Pane{View};
    AnsiString Stamp;
    AnsiString Dir;
};

TEST_F(LogPaneTest, KeepsAtMostLogLines)
{
    EXPECT_EQ(Pane.LogLines(), 50);
    for (int i = 0; i <= 50; ++i)
        Pane.AddLine("line " + std::to_string(i), clNone);
    ASSERT_EQ(Pane.Lines().Count(), 50);
    EXPECT_EQ(Pane.Lines()[0], "line 1");
    Pane.SetLogLines(0); // no limit
    for (int i = 0; i < 10; ++i)
        Pane.AddLine("more", clNone);
    EXPECT_EQ(Pane.Lines().Count(), 60);
    Pane.Clear();
    EXPECT_EQ(Pane.Lines().Count(), 0);
    EXPECT_EQ(Pane.Text(), "");
}

TEST_F(LogPaneTest, AddingALineScrollsToTheLatestRow)
{
    Pane.SetScrollBar(true, true);
    for (int i = 0; i < 25; ++i)
        Pane.AddLine("line " + std::to_string(i), clNone);
    // The view is 100 high and a row 10, so a page has 10 rows. With 25 rows the last index is 24
    // and the lowest position is 25 - 10 = 15. The rows have 27 characters at most and fit the
    // width, so no horizontal bar takes height away.
    EXPECT_EQ(Pane.PageRows(), 10);
    EXPECT_TRUE(View.VBar);
    EXPECT_EQ(Pane.VertInfo().Max, 24);
    EXPECT_EQ(Pane.VertInfo().Pos, 15);
    ASSERT_EQ(Pane.DisplayRows().Count(), 10);
    EXPECT_EQ(Pane.DisplayRows()[0], Stamp + "line 15");
    EXPECT_EQ(Pane.DisplayRows()[9], Stamp + "line 24");
    EXPECT_TRUE(Pane.Text().ends_with(Stamp + "line 24\n"));

    struct Step {
        TScrollCode code;
        int32_t thumb;
        int32_t position;
    };
    const Step steps[] = {
        {scLineUp, 0, 14}, {scPageUp, 0, 4}, {scPageUp, 0, 0}, {scLineUp, 0, 0}, {scBottom, 0, 15},
        {scLineDown, 0, 15}, {scPosition, 7, 7}, {scTrack, 3, 7}, {scTop, 0, 0}, {scPageDown, 0, 10},
    };
    // The steps build on each other, starting at 15. Moves are clamped to 0 and 15: the second
    // page up from 4 stops at 0, and a line down at the bottom stays at 15. scTrack leaves the
    // position at 7 although its thumb is 3; scPosition is the one that moves it.
    for (const Step& step : steps) {
        Pane.Scroll(true, step.code, step.thumb);
        EXPECT_EQ(Pane.VertInfo().Pos, step.position) << int(step.code);
    }
    EXPECT_EQ(Pane.DisplayRows()[0], Stamp + "line 10");

    // The pane stood at 10, yet a new line jumps to the end: 26 rows less a page of 10 gives 16.
    Pane.AddLine("line 25", clNone);
    EXPECT_EQ(Pane.VertInfo().Pos, 16);
    EXPECT_TRUE(Pane.Text().ends_with("line 25\n"));

    // Few rows: the bar loses its range and the view is asked to realign.
    const int realigns = View.Realigns;
    Pane.Clear();
    EXPECT_FALSE(Pane.VertInfo().HasRange());
    EXPECT_FALSE(View.VBar);
    EXPECT_GT(View.Realigns, realigns);
}

TEST_F(LogPaneTest, EmbeddedLineFeedsGiveIndentedRowsAndFileLines)
{
    const AnsiString file = Dir + "status.log";
    Pane.SetOutputFile(file);
    Pane.AddLine("one\ntwo", clNone);
    ASSERT_EQ(Pane.DisplayRows().Count(), 2);
    EXPECT_EQ(Pane.DisplayRows()[0], Stamp + "one");
    EXPECT_EQ(Pane.DisplayRows()[1], AnsiString(Stamp.size(), ' ') + "two");
    // The file gets the same stamp and indentation as the display, but with a carriage return and
    // line feed after each part.
    EXPECT_EQ(FileText(file), Stamp + "one\r\n" + AnsiString(Stamp.size(), ' ') + "two\r\n");
}

TEST_F(LogPaneTest, FileLinesDropOneTrailingLineEnd)
{
    const AnsiString file = Dir + "status.log";
    Pane.SetTimeStamp(false);
    Pane.SetOutputFile(file);
    Pane.AddLine("hello\r\n", clNone);
    EXPECT_EQ(Pane.Lines()[0], "hello\r\n"); // the stored line keeps it
    // One line end is taken off the tail before the file's own is added, so the blank line in the
    // middle survives. The empty line that follows is stored but writes nothing to the file.
    Pane.AddLine("a\r\n\r\nb\n", clNone);
    Pane.AddLine("", clNone);
    Pane.AddLine("x\ty", clNone);
    // The stored text has the tab replaced by seven blanks, bringing "y" to column 8, while the
    // file keeps the tab itself.
    EXPECT_EQ(Pane.Lines()[3], "x       y");
    EXPECT_EQ(FileText(file), "hello\r\na\r\n\r\nb\r\nx\ty\r\n");
    EXPECT_TRUE(Pane.FileOpen()); // it stays open between lines
}

TEST_F(LogPaneTest, AFileThatCannotBeOpenedIsNotTriedAgainUntilReset)
{
    const AnsiString file = Dir + "missing/status.log";
    Pane.SetOutputFile(file);
    Pane.AddLine("first", clNone);
    EXPECT_FALSE(Pane.FileOpen());
    EXPECT_EQ(Pane.Lines().Count(), 1);
    std::filesystem::create_directory(Dir + "missing");
    // The folder exists by now, but the earlier failure is remembered, so no file appears. Setting
    // the name again, even the same one, clears that; the lines logged in between are not written
    // later.
    Pane.AddLine("second", clNone);
    EXPECT_FALSE(FileExists(file));
    Pane.SetOutputFile(file);
    Pane.AddLine("third", clNone);
    EXPECT_EQ(FileText(file), Stamp + "third\r\n");
}

TEST_F(LogPaneTest, SuspendedPanesShowButDoNotWrite)
{
    const AnsiString file = Dir + "status.log";
    Pane.SetOutputFile(file);
    Pane.AddLine("before", clNone);
    // Suspending closes the file, so others can work with it. Lines added meanwhile are shown but
    // are not caught up on resuming; writing goes on by appending.
    Pane.SetSuspended(true);
    EXPECT_FALSE(Pane.FileOpen());
    Pane.AddLine("during", clNone);
    EXPECT_EQ(Pane.Lines().Count(), 2);
    Pane.SetSuspended(false);
    Pane.AddLine("after", clNone);
    EXPECT_EQ(FileText(file), Stamp + "before\r\n" + Stamp + "after\r\n");
}

TEST_F(LogPaneTest, WriteErrorsReachTheCaller)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    Pane.SetOutputFile("/dev/full");
    // /dev/full can be opened, but writing to it fails for lack of space. The error has to surface
    // in this very call, so the text cannot stay in a buffer, and the line must be stored and
    // displayed before the write is tried.
    EXPECT_THROW(Pane.AddLine("lost", clNone), EInOutError);
    EXPECT_EQ(Pane.Lines().Count(), 1);
    EXPECT_EQ(Pane.DisplayRows().Count(), 1);
}

TEST_F(LogPaneTest, SidewaysScrollingCutsRowsAndFollowsTheWidest)
{
    View.Width = 100;
    Pane.SetTimeStamp(false);
    Pane.SetScrollBar(false, true);
    Pane.AddLine(AnsiString("abcdefghijklmnopqrstuvwxyz0123"), clNone); // 30 characters
    // 14 characters fit in the width of 100. The range covers the whole line, 0 to 29, and a page
    // moves by 10 here, so the row then starts with "k" and the last characters of the previous
    // view remain in sight.
    ASSERT_EQ(Pane.DisplayRows().Count(), 1);
    EXPECT_EQ(Pane.DisplayRows()[0], "abcdefghijklmn");
    EXPECT_EQ(Pane.HorzInfo().Max, 29);
    EXPECT_TRUE(View.HBar);
    Pane.Scroll(false, scPageDown);
    EXPECT_EQ(Pane.HorzInfo().Pos, 10);
    EXPECT_EQ(Pane.DisplayRows()[0], "klmnopqrstuvwx");
    Pane.AddLine("short", clNone); // a new line scrolls back to the left
    EXPECT_EQ(Pane.HorzInfo().Pos, 0);
}

TEST_F(LogPaneTest, ColouredLinesAreRemembered)
{
    Pane.AddLine("plain", clNone);
    EXPECT_FALSE(Pane.Coloured());
    Pane.AddLine("alert", clRed);
    EXPECT_TRUE(Pane.Coloured());
    // A display row carries the stored line it came from as its object, which is how the colour is
    // found when drawing. Both lines fit in one row, so row 1 belongs to "alert".
    EXPECT_EQ(static_cast<TLogLine*>(Pane.DisplayRows().Objects(1))->LineColor, clRed);
    Pane.Clear();
    // The mark is not reset by clearing, even though no coloured line is left.
    EXPECT_TRUE(Pane.Coloured());
}

// --- The control and the System Log window

TEST(LogWindowControl, ShowsTheLatestRowsWithAScrollBar)
{
    EnsureApp();
    TLogWindow pane;
    EXPECT_EQ(pane.width(), 200);
    EXPECT_EQ(pane.height(), 50);
    EXPECT_EQ(pane.Font().Name(), "Courier New");
    EXPECT_EQ(pane.Font().Pitch(), fpFixed);
    pane.resize(300, 100);
    pane.SetVScroll(true);
    pane.SetTimeStamp(false);
    for (int i = 0; i < 60; ++i)
        pane.AddLine("row " + std::to_string(i));
    // Of the 60 lines the last 50 are kept, "row 10" to "row 59", so "row 10" is what scrolling to
    // the top has to show.
    EXPECT_EQ(pane.Pane().Lines().Count(), 50);
    EXPECT_TRUE(pane.VertScrollBar()->isVisibleTo(&pane));
    EXPECT_EQ(pane.VertScrollBar()->value(), pane.VertScrollBar()->maximum());
    EXPECT_TRUE(pane.Text().ends_with("row 59\n"));
    EXPECT_FALSE(pane.grab().isNull());

    // Goes through the real scroll bar, which checks that its signal reaches the pane and not just
    // that the pane can scroll.
    pane.VertScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_EQ(pane.Pane().VertInfo().Pos, 0);
    EXPECT_TRUE(pane.Text().starts_with("row 10\n"));
}

TEST(SystemLogWindow, OtherThreadsSuspendItsFileThroughTheUserInterfaceThread)
{
    EnsureApp();
    SuspendSystemLogOutput(); // no window yet: nothing happens
    TfrmLogWindow window;
    EXPECT_EQ(window.windowTitle(), QLatin1String("System Log"));
    EXPECT_EQ(window.LogWindow1->LogLines(), 50);
    EXPECT_TRUE(window.LogWindow1->VScroll());
    EXPECT_FALSE(window.LogWindow1->HScroll());
    SetSystemLogWindow(&window);

    // Written by the other thread and read by this one, hence atomic.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        SuspendSystemLogOutput();
        done = true;
    });
    // The event loop has to run before join: the other thread's request is served by this thread,
    // and waiting in join first could block both for good.
    EXPECT_TRUE(controls_test::PumpUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_TRUE(window.LogWindow1->Pane().Suspended());

    done = false;
    std::thread resumer([&] {
        ResumeSystemLogOutput();
        done = true;
    });
    EXPECT_TRUE(controls_test::PumpUntil([&] { return done.load(); }));
    resumer.join();
    EXPECT_FALSE(window.LogWindow1->Pane().Suspended());

    window.show();
    window.btnClose->click();
    EXPECT_FALSE(window.isVisible()); // closing only hides it
    // The window is a local of this test, so the registration must go before it is destroyed;
    // later calls would otherwise use a dangling pointer.
    SetSystemLogWindow(nullptr);
}

} // namespace
} // namespace kym

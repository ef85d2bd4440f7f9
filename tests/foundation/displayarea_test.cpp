/*
 * Checks how the display area is worked out from a list of monitors and the /RES and /ARRAY
 * switches, and how the video wall counts in a record shared between processes change the sizes
 * read back. The fixture puts a fake monitor list in place of the real one, and Start loads
 * monitors and switches and then runs InitDisplayArea, after which a test reads the global
 * results. As that state is global, the fixture resets it around each test. The sharing tests fork
 * children that report by exit code, and the last tests need a QApplication for real screens and
 * dialogs.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "foundation/uDisplayArea.h"
#include "foundation/ui/uDisplayAreaDialogs.h"
#include "foundation/ui/uDisplayAreaScreens.h"
#include "platform/sys/process.h"
#include "tests/common/wait_for.h"

namespace kym {
namespace {

class TFakeMonitors : public IMonitorSource {
public:
    std::vector<TMonitorInfo> List;
    std::vector<TMonitorInfo> Monitors() override { return List; }
};

// Takes a size where Rect wants edges, so right and bottom are exclusive: Monitor(-1280, 0, 1280,
// 1024) spans -1280 to 0 and touches a screen that starts at 0.
TMonitorInfo Monitor(int32_t left, int32_t top, int32_t width, int32_t height, bool primary)
{
    return TMonitorInfo{Rect(left, top, left + width, top + height), primary};
}

class DisplayAreaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A block name of this process only, so that parallel tests never share the record.
        setenv("KYM_IPC_SCOPE", ("displaytest" + std::to_string(getpid())).c_str(), 1);
        // Closes a record that may still be open, after the scope has been set, so that the next
        // one opened belongs to this test.
        CloseMultiVideoMap();
        SetMonitorSource(&Monitors);
    }
    void TearDown() override
    {
        CloseMultiVideoMap();
        // The source is held by pointer and Monitors dies with the fixture, so the global must let
        // go of it here.
        SetMonitorSource(nullptr);
        SetParams({"kym"});
        unsetenv("KYM_IPC_SCOPE");
    }
    // Works as a program start and may run several times in one test, also in a forked child.
    // Monitors and switches must be in place before InitDisplayArea, which reads them.
    void Start(std::vector<TMonitorInfo> monitors, std::vector<AnsiString> switches)
    {
        Monitors.List = std::move(monitors);
        // SetParams takes the whole command line, so the program name has to stand before the
        // switches.
        switches.insert(switches.begin(), "kym");
        SetParams(switches);
        InitDisplayArea();
    }

    TFakeMonitors Monitors;
};

TEST_F(DisplayAreaTest, AreaFromMonitorsAndSwitches)
{
    struct Case {
        const char* name;
        std::vector<TMonitorInfo> monitors;
        std::vector<AnsiString> switches;
        TRect area;
        int32_t width, height, columns, rows;
    };
    const TMonitorInfo screen1024 = Monitor(0, 0, 1024, 768, true);
    // A /RES area is centred on the primary monitor: (1024 - 640) / 2 = 192 and (768 - 480) / 2 =
    // 144. /ARRAY divides with the remainder dropped, 1024 / 3 = 341. With both, the area is one
    // cell of the centred block, 288 + 1024 / 2 = 800 on the right, while DisplayWidth still gives
    // the 1024 asked for. A bad number falls back alone: in abc,480 the width stays at 1024 and
    // the height becomes 480.
    const Case cases[] = {
        {"no switches, primary listed second", {Monitor(-1280, 0, 1280, 1024, false), screen1024}, {},
         Rect(0, 0, 1024, 768), 1024, 768, 1, 1},
        {"RES centred", {screen1024}, {"/RES=640,480"}, Rect(192, 144, 832, 624), 640, 480, 1, 1},
        {"ARRAY 2x2", {screen1024}, {"/ARRAY=2,2"}, Rect(0, 0, 512, 384), 512, 384, 2, 2},
        {"ARRAY columns only", {screen1024}, {"/ARRAY=3"}, Rect(0, 0, 341, 768), 341, 768, 3, 1},
        {"RES and ARRAY", {Monitor(0, 0, 1600, 1200, true)}, {"/RES=1024,768", "/ARRAY=2,2"},
         Rect(288, 216, 800, 600), 1024, 768, 2, 2},
        {"ARRAY with colon keeps the counts", {screen1024}, {"/ARRAY:2,2"}, Rect(0, 0, 1024, 768), 1024, 768, 1, 1},
        {"RES without comma", {screen1024}, {"/RES=640"}, Rect(0, 0, 1024, 768), 1024, 768, 1, 1},
        {"RES width not a number", {screen1024}, {"/res:abc,480"}, Rect(0, 144, 1024, 624), 1024, 480, 1, 1},
        {"ARRAY counts below 1 ignored", {screen1024}, {"/ARRAY=0,-2"}, Rect(0, 0, 1024, 768), 1024, 768, 1, 1},
        {"ARRAY counts not numbers ignored", {screen1024}, {"/ARRAY=x,3"}, Rect(0, 0, 1024, 256), 1024, 256, 1, 3},
        {"primary away from the origin", {Monitor(0, 0, 1280, 1024, false), Monitor(1280, 0, 1024, 768, true)},
         {"/RES=640,480"}, Rect(1472, 144, 2112, 624), 640, 480, 1, 1},
        {"no monitors", {}, {}, Rect(0, 0, 0, 0), 0, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.monitors, c.switches);
        EXPECT_EQ(DisplayAreaRect, c.area);
        EXPECT_EQ(DisplayWidth(), c.width);
        EXPECT_EQ(DisplayHeight(), c.height);
        EXPECT_EQ(VideoWallColumns(), c.columns);
        EXPECT_EQ(VideoWallRows(), c.rows);
        // An area worked out at the start leaves this flag false, even with /RES; SetDisplayArea
        // is what raises it.
        EXPECT_FALSE(DisplayAreaSet);
    }
}

TEST_F(DisplayAreaTest, PrimaryMonitorIndexIsRemembered)
{
    Start({Monitor(-1280, 0, 1280, 1024, false), Monitor(0, 0, 1024, 768, true)}, {});
    // The index counts from 0 in the order of the source's list, so a primary monitor listed
    // second is 1.
    EXPECT_EQ(DisplayAreaMonitor, 1);
}

TEST_F(DisplayAreaTest, ExplicitAreaAndMargins)
{
    Start({Monitor(0, 0, 1024, 768, true)}, {"/RES=640,480", "/ARRAY=2,2"});
    // An explicit area overrides both switches: the width is 900 - 100 = 800, neither the 640 of
    // /RES nor halved by the two columns.
    SetDisplayArea(Rect(100, 50, 900, 650), 2);
    EXPECT_TRUE(DisplayAreaSet);
    EXPECT_EQ(DisplayAreaMonitor, 2);
    EXPECT_EQ(DisplayWidth(), 800);
    EXPECT_EQ(DisplayHeight(), 600);

    SetDisplayClientRect(Rect(110, 60, 890, 640));
    // Margins are distances inward from each side, not a position: 110 - 100 on the left and 900 -
    // 890 on the right.
    EXPECT_EQ(GetDisplayMargins(), Rect(10, 10, 10, 10));
    EXPECT_EQ(DisplayClientWidth(), 780);
    EXPECT_EQ(DisplayClientHeight(), 580);
    EXPECT_EQ(GetDisplayClientRect(), Rect(110, 60, 890, 640));

    SetDisplayClientRect(Rect(2000, 2000, 2100, 2100)); // outside: nothing changes
    EXPECT_EQ(GetDisplayMargins(), Rect(10, 10, 10, 10));
    // Clipping to the area gives 100, 50, 500, 650, so only the right side keeps a margin, 900 -
    // 500 = 400.
    SetDisplayClientRect(Rect(0, 0, 500, 2000)); // clipped to the area
    EXPECT_EQ(GetDisplayMargins(), Rect(0, 0, 400, 0));

    // A new area drops the old margins, as 400 would not fit into a width of 10. Without a second
    // argument the monitor index stays as it was.
    SetDisplayArea(Rect(0, 0, 10, 10));
    EXPECT_EQ(GetDisplayMargins(), Rect(0, 0, 0, 0));
    EXPECT_EQ(DisplayAreaMonitor, 2);
}

TEST_F(DisplayAreaTest, DamagedCountsReadAsOne)
{
    Start({Monitor(0, 0, 1024, 768, true)}, {});
    // Zero and negative counts must not reach the division that gives the display size.
    MultiVideoRecord damaged{0, -3, 0, 0};
    SetMultiVideoInfo(&damaged);
    EXPECT_EQ(VideoWallColumns(), 1);
    EXPECT_EQ(DisplayWidth(), 1024);
    EXPECT_EQ(DisplayHeight(), 768);
    // The record is a local variable, so it has to be detached before the test returns.
    SetMultiVideoInfo(nullptr);
}

TEST_F(DisplayAreaTest, WidthFollowsCountsChangedLater)
{
    Start({Monitor(0, 0, 1200, 900, true)}, {});
    // The width is worked out at each call, 1200 / 4 = 300, whereas the rectangle keeps what
    // InitDisplayArea stored.
    MultiVideoInfo()->Columns = 4;
    EXPECT_EQ(DisplayWidth(), 300);
    EXPECT_EQ(DisplayAreaRect, Rect(0, 0, 1200, 900));
}

// --- The record shared between processes ---------------------------------------------------------

pid_t RunChild(const std::function<int()>& body)
{
    // The child gets a copy of the fixture. A failed EXPECT in it would not reach the parent's
    // test result, so the body answers with an exit code instead.
    pid_t pid = fork();
    if (pid == 0) {
        int status = 99;
        // An exception must not leave this block, or the child would go on running the test
        // program as a second copy.
        try {
            status = body();
        } catch (...) {
            status = 98;
        }
        // Ends the child without running static destructors or exit handlers, which belong to the
        // parent's run.
        _exit(status);
    }
    return pid;
}

int WaitChild(pid_t pid)
{
    int status = 0;
    // A child ended by a signal gives -1, which differs from 98 for an exception and from the
    // codes the bodies return.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST_F(DisplayAreaTest, SecondProcessAdoptsAndChangesTheSharedCounts)
{
    // As a library would: the wall counts go into a new shared record.
    Start({Monitor(0, 0, 1200, 900, true)}, {"/ARRAY=3,2"});
    OpenMultiVideoMap(true);
    ASSERT_NE(MultiVideoInfo()->Columns, 0);
    EXPECT_EQ(MultiVideoInfo()->Reserved1, 2.0);

    pid_t child = RunChild([this] {
        CloseMultiVideoMap(); // the parent's view; this process opens its own
        Start({Monitor(0, 0, 1200, 900, true)}, {});
        // The child has no /ARRAY of its own, so 3 by 2 can only come from the shared record: 1200
        // / 3 = 400 and 900 / 2 = 450.
        if (VideoWallColumns() != 3 || VideoWallRows() != 2 || DisplayWidth() != 400 || DisplayHeight() != 450)
            return 1;
        MultiVideoInfo()->Columns = 4;
        CloseMultiVideoMap();
        return 0;
    });
    ASSERT_EQ(WaitChild(child), 0);
    // The parent sees the child's write through its own open view, without another start.
    EXPECT_EQ(VideoWallColumns(), 4);
    EXPECT_EQ(DisplayWidth(), 300);

    // A program started with /ARRAY writes its counts over the shared ones.
    child = RunChild([this] {
        CloseMultiVideoMap();
        Start({Monitor(0, 0, 1200, 900, true)}, {"/ARRAY=2,5"});
        return VideoWallColumns() == 2 && VideoWallRows() == 5 ? 0 : 1;
    });
    ASSERT_EQ(WaitChild(child), 0);
    EXPECT_EQ(VideoWallColumns(), 2);
    EXPECT_EQ(VideoWallRows(), 5);
}

TEST_F(DisplayAreaTest, ProgramWithoutAnOpenRecordKeepsItsOwn)
{
    Start({Monitor(0, 0, 1024, 768, true)}, {"/ARRAY=2,2"});
    // Opening the shared record swaps the pointer that MultiVideoInfo returns, and closing it
    // brings this same one back.
    MultiVideoRecord* local = MultiVideoInfo();
    OpenMultiVideoMap(true);
    EXPECT_NE(MultiVideoInfo(), local);
    CloseMultiVideoMap();
    EXPECT_EQ(MultiVideoInfo(), local);

    // The record went with its last user: a program start finds none.
    Start({Monitor(0, 0, 1024, 768, true)}, {});
    EXPECT_EQ(MultiVideoInfo(), local);
    // The new start has set the program's own counts anew, so the 2 by 2 of the first start is
    // gone.
    EXPECT_EQ(VideoWallColumns(), 1);
}

TEST_F(DisplayAreaTest, RecordOfADeadLibraryIsNotAdopted)
{
    pid_t child = RunChild([this] {
        CloseMultiVideoMap();
        Start({Monitor(0, 0, 1024, 768, true)}, {"/ARRAY=5,5"});
        OpenMultiVideoMap(true);
        return 0; // exits without closing, as a crashed process would
    });
    ASSERT_EQ(WaitChild(child), 0);
    // The child has ended by now, so its 5 by 5 must not shape this start.
    Start({Monitor(0, 0, 1024, 768, true)}, {});
    EXPECT_EQ(VideoWallColumns(), 1);
    EXPECT_EQ(DisplayWidth(), 1024);
}

// --- Qt screens and dialogs ----------------------------------------------------------------------

QApplication* EnsureApplication()
{
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return app;
    // QApplication keeps referring to argc and argv for as long as it lives, hence the static
    // storage.
    static int argc = 1;
    static char name[] = "foundation_tests";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv); // lives until the test program ends
}

TEST_F(DisplayAreaTest, QtScreensSupplyTheMonitors)
{
    EnsureApplication();
    TQtMonitorSource source;
    std::vector<TMonitorInfo> monitors = source.Monitors();
    ASSERT_EQ(monitors.size(), size_t(QGuiApplication::screens().size()));
    ASSERT_FALSE(monitors.empty());
    const QRect primary = QGuiApplication::primaryScreen()->geometry();
    int primaries = 0;
    for (const TMonitorInfo& m : monitors)
        primaries += m.Primary;
    EXPECT_EQ(primaries, 1);

    UseQtMonitors();
    SetParams({"kym"});
    InitDisplayArea();
    // QRect::right() is left + width - 1, so a screen 1920 wide at 0 gives 1919; adding 1 yields
    // the exclusive edge that Rect uses.
    EXPECT_EQ(DisplayAreaRect, Rect(primary.left(), primary.top(), primary.right() + 1, primary.bottom() + 1));
    EXPECT_EQ(DisplayWidth(), primary.width());
}

// Answers the next modal dialog by clicking the button with the given caption, noting where
// the dialog stood.
void AnswerDialog(const QString& caption, QPoint& position, QSize& size)
{
    // The lambda runs later, while the dialog is open. The caption is copied, but position and
    // size are written by reference, so the caller's variables must outlive the dialog.
    kymtest::WhenModal([=, &position, &size](QWidget* dialog) {
        // Place and size are read before the click, since the click ends the dialog.
        position = dialog->pos();
        size = dialog->size();
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            if (button->text() == caption)
                button->click();
    });
}

TEST_F(DisplayAreaTest, MessageDialogsAreCentredOnTheDisplayArea)
{
    EnsureApplication();
    Start({Monitor(0, 0, 1024, 768, true)}, {"/RES=800,600"});
    QPoint position;
    QSize size;
    // The answer has to be arranged first, because the dialog call blocks until a button is
    // pressed. The caption is compared with its ampersand.
    AnswerDialog("&No", position, size);
    EXPECT_EQ(DisplayMessageDlgCentred("Overwrite?", mtConfirmation, MsgDlgButton(mbYes) | MsgDlgButton(mbNo), 0),
              mrNo);
    EXPECT_EQ(position, QPoint((800 - size.width()) / 2, (600 - size.height()) / 2));

    AnswerDialog("Cancel", position, size);
    // A coordinate of -1 asks for centring on that axis, while 30 is used as it stands.
    EXPECT_EQ(DisplayMessageDlgAt("Stop?", mtWarning, MsgDlgButton(mbOK) | MsgDlgButton(mbCancel), 0, 30, -1),
              mrCancel);
    EXPECT_EQ(position, QPoint(30, (600 - size.height()) / 2));
}

TEST_F(DisplayAreaTest, CentringMovesWidgetsOnly)
{
    EnsureApplication();
    Start({Monitor(0, 0, 1024, 768, true)}, {"/ARRAY=2,1"});
    QWidget widget;
    widget.resize(200, 100);
    CenterOnDisplay(&widget);
    // Two columns and one row leave 512 by 768, so the widget lands at 156, 334.
    EXPECT_EQ(widget.pos(), QPoint((512 - 200) / 2, (768 - 100) / 2));
    QObject plain;
    // An object that is no widget, or none at all, must simply be passed over.
    CenterOnDisplay(&plain);
    CenterOnDisplay(nullptr);
}

} // namespace
} // namespace kym

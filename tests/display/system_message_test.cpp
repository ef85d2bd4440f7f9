// The command channel of the running program: the requests of "KymSystemMessage" in this
// process and over the channel from a second process (the real program on a virtual X
// screen, moving a window of the test's own), the remote status repaint, status text from
// workers, the controllers' stop request and the video wall's window hook.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include <QDialog>

#include <xcb/xcb.h>

#include "display/uDisplay.h"
#include "foundation/dutils_paths.h"
#include "model/uBasicTextPage.h"
#include "model/uPageFile.h"
#include "model/uSched.h"
#include "model/uSchedFile.h"
#include "platform/ui/controls.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/strings.h"
#include "platform/sys/channel.h"
#include "platform/sys/clock.h"
#include "platform/sys/shell.h"
#include "tests/display/program_process_helpers.h"
#include "tests/display/shell_commands_helpers.h"

namespace kym {
namespace {

using program_test::PumpUntil;

// Adds nothing to the environment; it only gives these tests a suite name of their own.
class SystemMessageTest : public program_test::ShellCommandsEnvironment {};

TEST_F(SystemMessageTest, TheChannelServesTheRequestsWithoutAddresses)
{
    MakeMain();
    // Missing, negative and non-numeric request numbers are answered "?", as are 100, 104, 106 and
    // 107 with the parameters given here. A plain number such as 999 gets "0".
    const struct {
        const char* Line;
        const char* Answer;
    } cases[] = {
        {"SYSTEM 101", "0"},      {"system 105", "0"},   {"SYSTEM 100 .\\a.scd", "?"}, {"SYSTEM 104 4096", "?"},
        {"SYSTEM 106 4096", "?"}, {"SYSTEM 107 1", "?"}, {"SYSTEM 999", "0"},          {"SYSTEM", "?"},
        {"SYSTEM x", "?"},        {"SYSTEM 102 x", "?"}, {"SYSTEM -1", "?"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AnswerChannelRequest(c.Line), c.Answer) << c.Line;
    // Checked before the valid 102 below, so that a command left behind by a refused line such as
    // "SYSTEM 102 x" would show here.
    EXPECT_TRUE(Main->FHeartbeat.FPendingCommand.empty());

    // 65543 is 65536 + 7. Only the low 16 bits count, so this asks for Message7.scd.
    EXPECT_EQ(AnswerChannelRequest("SYSTEM 102 65543"), "0");
    PumpUntil([&] { return !Ran.empty(); });
    EXPECT_EQ(Ran, (std::vector<AnsiString>{Root + "Message7.scd"}));
}

TEST_F(SystemMessageTest, TheSameRemoteStatusTwiceRepaintsOnce)
{
    MakeMain();
    // The repaint counter is compared with its value at the start, not with zero, so repaints made
    // earlier do not matter.
    const int32_t before = RemoteStatusRepaints();
    SetRemoteStatus(*Main, "Idle");
    SetRemoteStatus(*Main, "Idle");
    PumpUntil([&] { return RemoteStatusRepaints() > before; });
    // Gives a second repaint the chance to arrive. Without this the count could be read too early
    // and the test would pass even if both calls had queued one.
    QCoreApplication::processEvents();
    EXPECT_EQ(RemoteStatusRepaints(), before + 1);
    EXPECT_EQ(Main->FRemoteStatus, "Idle");

    // The text is drawn into the menu picture inside the status box.
    const QRect box = Main->pbRemoteStatus->geometry();
    // Counts the pure white pixels in the box. QRect's bottom() and right() are the last row and
    // column inside it, so the loops leave those out: top 10 and height 20 give rows 10 to 28.
    auto ink = [&] {
        int lit = 0;
        TBitmap& picture = Main->Image1->Picture().Bitmap();
        for (int y = box.top(); y < box.bottom(); ++y)
            for (int x = box.left(); x < box.right(); ++x)
                lit += picture.Canvas().Pixel(x, y) == clWhite;
        return lit;
    };
    EXPECT_GT(ink(), 0);
    // An empty text is a change too and costs the second repaint. No white being left afterwards
    // shows that the pixels counted before came from the text, not from the background.
    SetRemoteStatus(*Main, "");
    PumpUntil([&] { return RemoteStatusRepaints() == before + 2; });
    EXPECT_EQ(ink(), 0);
}

TEST_F(SystemMessageTest, AWorkersStatusIsQueuedWhileTheGuiThreadWaitsForTheWorker)
{
    MakeMain();
    // The GUI thread waits for the worker: a status text sent synchronously would never return.
    std::thread worker([] { PostThreadStatus("Connected to 000042"); });
    worker.join();
    // The join above ran no events, so the text can only arrive while this pumps. The result is
    // checked, so a text that never comes fails the test.
    EXPECT_TRUE(PumpUntil([&] { return Main->FRemoteStatus == "Connected to 000042"; }));
}

TEST_F(SystemMessageTest, AReCreateRequestIsPostedToTheWindow)
{
    MakeMain();
    int recreated = 0;
    ShellHooks().RecreateComm = [&](TfrmMain& main) {
        EXPECT_EQ(&main, Main.get());
        ++recreated;
    };
    PostRecreateComm();
    // Still zero right after the call: the request waits in the event queue and does not run
    // inside PostRecreateComm.
    EXPECT_EQ(recreated, 0);
    PumpUntil([&] { return recreated > 0; });
    EXPECT_EQ(recreated, 1);
}

TEST_F(SystemMessageTest, AControllersPendingStopEndsTheWaitOfEveryDisplayWindow)
{
    auto view = std::make_unique<TfrmView>(nullptr);
    // The slot holds a plain pointer to a window this test owns, so it has to be cleared before
    // the window is destroyed at the end.
    ViewSlots[3] = view.get();
    // One hour ahead, so the wait cannot run out by itself during the test.
    const uint64_t far = GetTickCount64() + 3600000;
    view->FData->FNextTime = far;
    bool pending = false;
    int asked = 0;
    // The exchange hands a pending stop out once and resets it, while asked counts every query,
    // including those that find nothing.
    ToolHooks().TakePendingStops = [&] {
        ++asked;
        return std::exchange(pending, false);
    };
    EXPECT_EQ(HandleSystemRequest(KYM_REQUEST_STOP_PENDING, 0), 0);
    EXPECT_EQ(view->FData->FNextTime, far);
    pending = true;
    // The same request in its text form, this time with a stop pending. A next time no later than
    // now means the wait is over.
    EXPECT_EQ(AnswerSystemRequest("105"), "0");
    EXPECT_LE(view->FData->FNextTime, GetTickCount64());
    EXPECT_EQ(asked, 2);
    ViewSlots[3] = nullptr;
}

TEST_F(SystemMessageTest, TheWindowHookKeepsShownWindowsOnTheDisplayButNotDisplayWindows)
{
    InstallWndHook();
    EXPECT_TRUE(WndHookInstalled());
    QDialog dialog;
    // 900 + 400 is 1300 and 700 + 300 is 1000, so the dialog reaches past the 1024 by 768 display
    // area in both directions.
    dialog.setGeometry(900, 700, 400, 300);
    dialog.show();
    const QRect moved = dialog.frameGeometry();
    EXPECT_LE(moved.right(), 1024);
    EXPECT_LE(moved.bottom(), 768);

    // Same geometry as the dialog, but with the title of a display window: it must stay where it
    // was put, even though it reaches past the area.
    QWidget display(nullptr, Qt::Window);
    display.setWindowTitle(QStringLiteral("frmView"));
    display.setGeometry(900, 700, 400, 300);
    display.show();
    EXPECT_EQ(display.geometry().topLeft(), QPoint(900, 700));

    RemoveWndHook();
    EXPECT_FALSE(WndHookInstalled());
    QDialog later;
    later.setGeometry(900, 700, 400, 300);
    later.show();
    EXPECT_EQ(later.geometry().topLeft(), QPoint(900, 700));
}

// --- The running program, asked over its channel by another process

constexpr int kScreenWidth = 800;
// SetUp below starts the virtual screen with the same size written as literals, so the two must
// change together.
constexpr int kScreenHeight = 600;

// Writes a page file holding one filled box that covers the whole screen: first the four signature
// bytes, then the page itself. The stream closes on return, so the file is complete before the
// program starts.
void WriteColourPage(const AnsiString& file)
{
    std::unique_ptr<TTextPage> page = PageClass();
    page->Width = kScreenWidth;
    page->Height = kScreenHeight;
    TTextLine* fill = page->AddLine();
    fill->Flags = lfBox | lfFilled;
    fill->Rect = TRect{0, 0, kScreenWidth, kScreenHeight};
    fill->FillColor = 0x208020;
    TFileStream stream(file, fmCreate);
    const uint32_t signature = kPageSignature;
    stream.WriteBuffer(&signature, 4);
    page->SaveToStream(stream);
}

// Uses the plain program environment, because the program under test runs in its own process,
// where fakes set up here would have no effect.
class SystemMessageProcessTest : public program_test::ProgramEnvironment {
protected:
    void SetUp() override
    {
        ProgramEnvironment::SetUp();
        Program = program_test::KymProgram();
        // A skip returns from SetUp at once and the test body does not run. A missing program or
        // Xvfb therefore skips, while an installed Xvfb that gives no screen fails.
        if (Program.empty())
            GTEST_SKIP() << "the kym program is not built";
        if (SearchPath("Xvfb").empty())
            GTEST_SKIP() << "Xvfb is not installed";
        Display = program_test::TVirtualScreen(Children, 800, 600).Display;
        ASSERT_FALSE(Display.empty()) << "no virtual screen could be started";
    }

    std::string Program;
    std::string Display;
    program_test::TChildren Children;
};

TEST_F(SystemMessageProcessTest, AnotherProgramRunsAMessageScheduleSeesItPlayAndMovesAWindow)
{
    const AnsiString page = ExpandDataPath(".\\Pages\\Message.mvq");
    CreateFolderPath(ExpandDataPath(".\\Pages\\"));
    WriteColourPage(page);
    {
        // The inner block closes the stream, so the schedule is fully written before the program
        // is started.
        TSchedChain schedule;
        auto* entry = new TSched();
        entry->Mode = smFile;
        entry->SetFileName(page);
        entry->Parm = 60;
        AppendSched(schedule, entry);
        TFileStream stream(ExpandDataPath(".\\Message7.scd"), fmCreate);
        WriteSchedule(stream, schedule.get());
    }
    // Both variables must be set before Start, as the child takes its environment from this
    // process.
    program_test::TScopedEnv display("DISPLAY", Display);
    program_test::TScopedEnv platform("QT_QPA_PLATFORM", "xcb");
    const int kym = Children.Start({Program, "/NOCLIP"});
    ASSERT_GT(kym, 0);
    const AnsiString channel = ProgramChannelPath(0);

    // Nothing plays without a master schedule; request 102 counts only the low 16 bits.
    ASSERT_EQ(program_test::AskUntil(channel, "SYSTEM 101", "0", 60000), "0");
    AnsiString reply;
    ASSERT_TRUE(SendChannelRequest(channel, "SYSTEM 102 65543", reply));
    EXPECT_EQ(reply, "0");
    // Polled, because the reply to 102 can come before the schedule is playing.
    EXPECT_EQ(program_test::AskUntil(channel, "SYSTEM 101", "1", 60000), "1");
    // Refused although the file exists and has just been played by number.
    ASSERT_TRUE(SendChannelRequest(channel, "SYSTEM 100 .\\Message7.scd", reply));
    EXPECT_EQ(reply, "?");

    // A window of another program that reaches past the display is centred on it.
    xcb_connection_t* x = xcb_connect(Display.c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(x), 0);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const xcb_window_t window = xcb_generate_id(x);
    const uint32_t override = 1;
    // The window ends at 1000 by 750 on an 800 by 600 screen. Override-redirect keeps any window
    // manager from placing it, so only the program's request can move it.
    xcb_create_window(x, XCB_COPY_FROM_PARENT, window, screen->root, 600, 450, 400, 300, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_OVERRIDE_REDIRECT, &override);
    xcb_map_window(x, window);
    // A round trip: the server has made the window before the program is told of it (the
    // program's requests come on a connection of its own, which the server may serve first).
    std::free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
    ASSERT_TRUE(SendChannelRequest(channel, "SYSTEM 103 " + IntToStr(int64_t(window)), reply));
    EXPECT_EQ(reply, "0");
    int16_t left = 0, top = 0;
    // The answer may come before the move is visible, so the position is read up to 100 times, 50
    // ms apart, about 5 seconds in all.
    for (int i = 0; i < 100; ++i) {
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(x, xcb_get_geometry(x, window), nullptr);
        ASSERT_NE(g, nullptr);
        left = g->x;
        top = g->y;
        std::free(g);
        // Centred means (800 - 400) / 2 = 200 and (600 - 300) / 2 = 150.
        if (left == 200 && top == 150)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(left, 200);
    EXPECT_EQ(top, 150);
    xcb_disconnect(x);

    ASSERT_EQ(program_test::AskUntil(channel, "CLOSE", "1", 60000), "1");
    int code = -1;
    // Only the end of the process within 60 seconds is required; its exit code is not compared.
    EXPECT_TRUE(WaitProgram(kym, 60000, code));
}

} // namespace
} // namespace kym

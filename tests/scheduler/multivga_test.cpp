/*
 * Checks the dialog that assigns one schedule to each display adapter. RunMultiVGA fills the form
 * from the host's run-schedule entries, hands it to a callback that plays the operator, and on
 * mrOk replaces the host's entries with what the form holds. Records are indexed by adapter, with
 * 0 as the master, while the grid lists the highest slave first and the master last. Later tests
 * send real mouse events to the grid to check how a press is tracked.
 */
#include <gtest/gtest.h>

#include <QTest>

#include <QImage>

#include <QMouseEvent>

#include <QApplication>

#include <QTableWidget>

#include "scheduler/uMultiVGA.h"
#include "tests/common/qt_app.h"
#include "tests/scheduler/tool_host.h"

using namespace kym;
using namespace kymtest;

namespace {

// Parm carries the adapter number. The flag is a negative one, so audio switched on means Flags is
// 0.
TSched* AddRun(FakeHost& host, int adapter, const std::string& name, bool audio)
{
    TSched* e = host.Add(smRunSchedule, name);
    e->Parm = adapter;
    e->Flags = audio ? 0 : kRunScheduleNoAudio;
    return e;
}

} // namespace

TEST(MultiVGATest, AdaptersZeroThreeSevenOpenWithSevenSlaves)
{
    TestApplication();
    FakeHost host;
    AddRun(host, 0, "/m.scd", true);
    AddRun(host, 3, "/three.scd", false);
    AddRun(host, 7, "/seven.scd", true);
    int slaves = 0;
    std::vector<std::string> rows;
    bool done = RunMultiVGA(host, [&](TfrmMultiVGA& form) {
        int32_t r = mrCancel;
        form.SetSlaves(1);
        // Only one slave was asked for, but adapter 7 has a schedule, so the count is raised to 7
        // and no used adapter is left out of the grid.
        form.FitSlaves();
        slaves = form.Slaves();
        // Rows are copied out here because the form is only at hand during the callback. Column 0
        // is the adapter's label and column 3 its schedule.
        for (int row = 0; row < form.dg->rowCount(); ++row)
            rows.push_back(form.dg->item(row, 0)->text().toStdString() + "|" +
                           form.dg->item(row, 3)->text().toStdString());
        // Audio flips on one row only; an "On" row without a schedule makes no entry.
        form.CellClicked(form.RowOfAdapter(3), 2);
        form.CellClicked(form.RowOfAdapter(5), 1);
        EXPECT_FALSE(form.Records[7].Audio == false);
        r = mrOk;
        return r;
    });
    EXPECT_TRUE(done);
    EXPECT_EQ(slaves, 7);
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows.front(), "Slave 7|/seven.scd");
    // Eight rows run from slave 7 at index 0 down to the master at index 7, so slave 3 sits at 7 -
    // 3 = 4.
    EXPECT_EQ(rows[4], "Slave 3|/three.scd");
    EXPECT_EQ(rows.back(), "Master|/m.scd");
    ASSERT_EQ(host.Entries.size(), 3u);
    // Entries are written back in grid order, 7, 3, 0, although they were added as 0, 3, 7.
    EXPECT_EQ(host.Entries[0]->Parm, 7);
    EXPECT_EQ(host.Entries[1]->Parm, 3);
    EXPECT_EQ(host.Entries[1]->Flags, 0);  // audio now on
    EXPECT_EQ(host.Entries[2]->Parm, 0);
    EXPECT_EQ(host.Entries[2]->Name, "/m.scd");
    EXPECT_TRUE(host.Modified);
}

TEST(MultiVGATest, OrdinaryScheduleBecomesTheMaster)
{
    TestApplication();
    FakeHost host;
    host.File = "/shows/lobby.scd";
    host.Modified = true;
    host.Add(smFile, "/a.pcx");
    // The schedule has unsaved changes and is about to be replaced by a new one, so a question
    // comes first; Yes leads to the one save counted below.
    host.Answers = {mrYes};
    EXPECT_TRUE(RunMultiVGA(host, [&](TfrmMultiVGA& form) {
        // The host held a plain page and no run-schedule entries, so the schedule file itself is
        // taken as the master's schedule.
        EXPECT_TRUE(form.Records[0].On);
        EXPECT_EQ(form.Records[0].Schedule, "/shows/lobby.scd");
        // Stands in for the file dialog that a click in column 4 would open.
        form.BrowseHook = [](const AnsiString&) { return AnsiString("/shows/side.scd"); };
        form.CellClicked(form.RowOfAdapter(1), 4);
        return mrOk;
    }));
    EXPECT_EQ(host.Saves, 1);
    ASSERT_EQ(host.Entries.size(), 2u);
    EXPECT_EQ(host.Entries[0]->Name, "/shows/side.scd");
    EXPECT_EQ(host.Entries[0]->Parm, 1);
    EXPECT_EQ(host.Entries[1]->Name, "/shows/lobby.scd");
    EXPECT_EQ(host.File, "");  // a new, unnamed schedule
}

TEST(MultiVGATest, CancelAndReadOnlyLeaveTheSchedule)
{
    TestApplication();
    FakeHost host;
    AddRun(host, 2, "/two.scd", true);
    EXPECT_FALSE(RunMultiVGA(host, [](TfrmMultiVGA& form) {
        // Switches adapter 2 off in the form only; after Cancel the host's entry must be as it
        // was.
        form.CellClicked(form.RowOfAdapter(2), 1);
        return mrCancel;
    }));
    ASSERT_EQ(host.Entries.size(), 1u);
    EXPECT_EQ(host.Entries[0]->Name, "/two.scd");
    host.ReadOnly = true;
    int shown = 0;
    // The callback would accept, but for a read-only schedule it must not be called at all; a
    // message explains why.
    EXPECT_FALSE(RunMultiVGA(host, [&](TfrmMultiVGA&) { ++shown; return mrOk; }));
    EXPECT_EQ(shown, 0);
    EXPECT_NE(host.Messages.back().find("read-only"), std::string::npos);
}

namespace {

// Sends one mouse event and returns after it has been handled, so the caller can check the state
// at once. Qt reports no button for a move, and held is the state after the event, which is why a
// release passes NoButton.
void SendMouse(QWidget* to, QEvent::Type type, QPoint at, Qt::MouseButtons held)
{
    Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(at), QPointF(to->mapToGlobal(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(to, &e);
}

} // namespace

// A press looks pressed while the mouse stays in its cell; released outside it does nothing,
// released inside it flips the flag. The flag cells show drawn check glyphs.
TEST(MultiVGATest, PressTrackingOnTheGrid)
{
    TestApplication();
    TfrmMultiVGA form;
    form.SetSlaves(2);
    form.resize(520, 380);
    form.show();
    // Lets the window finish showing and laying out; the cell positions taken below depend on it.
    QApplication::processEvents();
    // RowOfAdapter counts one higher than the table's item rows, hence row - 1 for item() but
    // plain row for the form's own methods.
    const int row = form.RowOfAdapter(1);
    QWidget* view = form.dg->viewport();
    QPoint audio = form.dg->visualItemRect(form.dg->item(row - 1, 2)).center();
    QPoint name = form.dg->visualItemRect(form.dg->item(row - 1, 3)).center();
    const bool before = form.Records[1].Audio;

    SendMouse(view, QEvent::MouseButtonPress, audio, Qt::LeftButton);
    EXPECT_TRUE(form.CellLooksPressed(row, 2));
    SendMouse(view, QEvent::MouseMove, name, Qt::LeftButton);
    EXPECT_FALSE(form.CellLooksPressed(row, 2));
    SendMouse(view, QEvent::MouseMove, audio, Qt::LeftButton);
    EXPECT_TRUE(form.CellLooksPressed(row, 2));
    // The cursor leaves the cell before the button comes up, so this press must be dropped and the
    // flag left alone.
    SendMouse(view, QEvent::MouseMove, name, Qt::LeftButton);
    SendMouse(view, QEvent::MouseButtonRelease, name, Qt::NoButton);
    EXPECT_EQ(form.Records[1].Audio, before);

    // Both pictures are taken with nothing pressed, so the pressed look cannot account for the
    // difference between them.
    QImage off = form.dg->grab().toImage();
    SendMouse(view, QEvent::MouseButtonPress, audio, Qt::LeftButton);
    SendMouse(view, QEvent::MouseButtonRelease, audio, Qt::NoButton);
    EXPECT_NE(form.Records[1].Audio, before);
    EXPECT_FALSE(form.CellLooksPressed(row, 2));
    QImage on = form.dg->grab().toImage();
    EXPECT_NE(off, on);
}

// Run by hand under X to look at the dialog (KYM_SHOT names the picture).
TEST(MultiVGATest, DISABLED_Screenshot)
{
    TestApplication();
    TfrmMultiVGA form;
    form.Records[0] = {"master.scd", true, true};
    form.Records[2] = {"second.scd", true, false};
    form.SetSlaves(3);
    form.setGeometry(0, 0, 520, 300);
    form.show();
    // Runs the event loop long enough for the window to be painted; the capture is done by a
    // separate program that sees only what is on screen.
    QTest::qWait(800);
    const char* out = std::getenv("KYM_SHOT");
    std::string cmd = std::string("import -window root ") + (out ? out : "/tmp/multivga.png");
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

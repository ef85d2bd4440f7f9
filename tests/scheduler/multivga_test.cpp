#include <gtest/gtest.h>

#include <QTableWidget>

#include "scheduler/uMultiVGA.h"
#include "tests/common/qt_app.h"
#include "tests/scheduler/tool_host.h"

using namespace kym;
using namespace kymtest;

namespace {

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
        form.FitSlaves();
        slaves = form.Slaves();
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
    EXPECT_EQ(rows[4], "Slave 3|/three.scd");
    EXPECT_EQ(rows.back(), "Master|/m.scd");
    ASSERT_EQ(host.Entries.size(), 3u);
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
    host.Answers = {mrYes};
    EXPECT_TRUE(RunMultiVGA(host, [&](TfrmMultiVGA& form) {
        EXPECT_TRUE(form.Records[0].On);
        EXPECT_EQ(form.Records[0].Schedule, "/shows/lobby.scd");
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
        form.CellClicked(form.RowOfAdapter(2), 1);
        return mrCancel;
    }));
    ASSERT_EQ(host.Entries.size(), 1u);
    EXPECT_EQ(host.Entries[0]->Name, "/two.scd");
    host.ReadOnly = true;
    int shown = 0;
    EXPECT_FALSE(RunMultiVGA(host, [&](TfrmMultiVGA&) { ++shown; return mrOk; }));
    EXPECT_EQ(shown, 0);
    EXPECT_NE(host.Messages.back().find("read-only"), std::string::npos);
}

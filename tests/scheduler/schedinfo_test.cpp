/*
 * Checks the page counts and running times worked out for a schedule. Count takes a list of
 * entries and fills This for the schedule itself, Sub for the schedules it runs, and Lines with
 * one text for each loop or package. Times are kept in milliseconds while an entry's Parm is in
 * seconds. Entries owns the top-level entries of a test, and the last test shows the same sums in
 * the dialog.
 */
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QListWidget>

#include "model/uSched.h"
#include "model/uSchedFile.h"
#include "platform/rtl/streams.h"
#include "scheduler/uSchedInfo.h"
#include "tests/common/qt_app.h"
#include "tests/scheduler/zl_helpers.h"

using namespace kym;
using namespace kymtest;

namespace {

// Add keeps each entry in List, and the destructor deletes them. Entries put inside a package are
// not listed here; they go to the package's Contents.
struct Entries {
    ~Entries()
    {
        for (auto* e : List)
            delete e;
    }
    TSched* Add(int32_t mode, int32_t parm = 0, const std::string& name = "")
    {
        auto* e = new TSched;
        e->Mode = mode;
        e->Parm = parm;
        e->Name = name;
        List.push_back(e);
        return e;
    }
    std::vector<TSched*> List;
};

void Expire(TSched* e)
{
    // A range from 1 to 2 lies far in the past, so the entry counts as expired.
    e->Expiry.Flags = efDateRange;
    e->Expiry.FromDate = 1;
    e->Expiry.ToDate = 2;
}

// A schedule file of the given entries, written the program's way.
void WriteScheduleFile(const std::string& path, std::vector<TSched*> entries)
{
    // Links the entries only for the time of writing. The list must hold at least one entry,
    // because front() is taken below.
    for (size_t i = 0; i + 1 < entries.size(); ++i)
        entries[i]->Next = entries[i + 1], entries[i + 1]->Prev = entries[i];
    TFileStream out(path, fmCreate);
    WriteSchedule(out, entries.front());
    for (auto* e : entries)
        e->Next = e->Prev = nullptr;
}

} // namespace

TEST(SchedInfoTest, PagesWipesAndLoops)
{
    Entries s;
    s.Add(smFile, 10, "/a.pcx");
    s.Add(smWipe, 16, "no such wipe");
    s.Add(smFile, 10, "/b.pcx");
    // Ends the first loop. The entries after it form "Loop #2" although no second mark follows,
    // and wipes are not counted among a loop's entries.
    s.Add(smTimeLoop);
    s.Add(smWipe, 16, "no such wipe");
    s.Add(smFile, 10, "/c.pcx");
    TSchedInfo info;
    info.Count(s.List);
    EXPECT_EQ(info.This.Pages, 3);
    EXPECT_EQ(info.This.Wipes, 2);
    // Three pages of 10 seconds make 30000, which leaves 500 for the two wipes, 250 each. The
    // formatted text drops the half second.
    EXPECT_EQ(info.This.Time, 30500);
    EXPECT_EQ(TSchedInfo::FormatSeconds(info.This.Time), "0:00:30");
    // Hours are not wrapped at 24, so a long schedule shows 100 hours.
    EXPECT_EQ(TSchedInfo::FormatSeconds(int64_t(100) * 3600 * 1000 + 61000), "100:01:01");
    std::vector<AnsiString> lines{"\"Loop #1\", 2 entries, estimated time 00:00:20",
                                  "\"Loop #2\", 1 entries, estimated time 00:00:10"};
    EXPECT_EQ(info.Lines, lines);
}

TEST(SchedInfoTest, ContainersExpiryAndRegions)
{
    Entries s;
    TSched* pack = s.Add(smPackage, 0, "P");
    Expire(pack);
    auto* inner = new TSched;
    inner->Mode = smFile;
    inner->Parm = 5;
    pack->Contents.Add(inner);
    auto* clock = new TSched;
    clock->Mode = smAnalogClock;
    clock->Parm = 3;
    Expire(clock);
    pack->Contents.Add(clock);
    s.Add(smRegion)->Config = "TYPE=1";
    s.Add(smSubSchedule, 0, "/no/such/file.scd");
    // As milliseconds this time no longer fits 32 bits, so the sums have to be 64-bit.
    s.Add(smFile, INT32_MAX, "/long.pcx");
    TSchedInfo info;
    info.Count(s.List);
    EXPECT_EQ(info.This.Pages, 3);
    EXPECT_EQ(info.This.Contents, 2);
    // The package and the clock inside it are both expired but count once, as the package; its
    // whole 5 + 3 seconds go into the expired time and also stay in the total.
    EXPECT_EQ(info.This.Expired, 1);
    EXPECT_EQ(info.This.ExpiredTime, 8000);
    EXPECT_EQ(info.This.SubSchedules, 1);  // the missing file; not the scrolling-text region
    EXPECT_EQ(info.This.Time, 8000 + int64_t(INT32_MAX) * 1000);
    ASSERT_EQ(info.Lines.size(), 1u);
    EXPECT_EQ(info.Lines[0], "\"Package: P\", 2 entries, estimated time 00:00:08");
}

// A sub-schedule that runs itself is read once; its pages count into the sub-schedule set.
TEST(SchedInfoTest, SelfIncludingSubSchedule)
{
    ScratchDir dir;
    std::string path = dir / "self.scd";
    Entries file;
    file.Add(smFile, 7, "/page.pcx");
    file.Add(smSubSchedule, 0, path);
    WriteScheduleFile(path, file.List);

    Entries s;
    s.Add(smSubSchedule, 0, path);
    TSchedInfo info;
    info.Count(s.List);
    EXPECT_EQ(info.This.SubSchedules, 1);
    // The file's own entry for itself is counted, but the file is not opened again, so its single
    // page and 7 seconds are not added repeatedly.
    EXPECT_EQ(info.Sub.SubSchedules, 1);
    EXPECT_EQ(info.Sub.Pages, 1);
    EXPECT_EQ(info.Sub.Time, 7000);
}

// Record sizes that cannot be right end the walk instead of looping or reading past the end.
TEST(SchedInfoTest, DamagedRecordsEndTheFile)
{
    // Puts the signature in front of raw 32-bit words, so a test can state headers that the normal
    // writer would not produce.
    auto image = [](std::vector<int32_t> words) {
        std::string s;
        uint32_t sig = kScheduleSignature;
        s.append(reinterpret_cast<const char*>(&sig), 4);
        for (int32_t w : words)
            s.append(reinterpret_cast<const char*>(&w), 4);
        return s;
    };
    // The second word of a pair is the size: zero, too small, negative, or larger than what is
    // left in the stream. The last case ends before its size.
    for (auto words : {std::vector<int32_t>{300, 0}, std::vector<int32_t>{300, 3}, std::vector<int32_t>{300, -8},
                       std::vector<int32_t>{300, 1000}, std::vector<int32_t>{256, 1000}, std::vector<int32_t>{300}}) {
        TStringStream in(image(words));
        TSchedInfo info;
        info.CountScheduleStream(in, false);
        EXPECT_EQ(info.Sub.Pages, 0);
    }
}

TEST(SchedInfoTest, DialogShowsSumsAndHidesEmptyDetails)
{
    TestApplication();
    Entries s;
    s.Add(smFile, 61, "/a.pcx");
    s.Add(smSubSchedule, 0, "/missing.scd");
    TSchedInfo info;
    info.Count(s.List);
    TfrmSchedInfo form;
    form.Show(info);
    EXPECT_EQ(form.ThisTime->text(), "0:01:01");
    EXPECT_EQ(form.SubSubSched->text(), "1");
    EXPECT_EQ(form.TotalPages->text(), "1");
    // There are no loops or packages, so there are no detail lines to show. isHidden() asks about
    // the group box itself, while isVisible() would also depend on its parent being on screen.
    EXPECT_TRUE(form.grpBlock->isHidden());
}

/*
 * Adds up what a schedule contains and how long it runs, and shows the result in a dialog. Count
 * puts the given entries into This; an entry that names another schedule file has that file's
 * records walked and counted into Sub, recursively. Beside these two sets, pages and time also
 * flow into a block: the running time-loop in FLoop, or a local one for a package or repeat, each
 * of which may become a line in Lines. The totals accumulate and are not reset, and the dialog's
 * Show reads them after counting.
 */
#include "scheduler/uSchedInfo.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <limits.h>
#include <stdlib.h>

#include "effects/uWipe.h"
#include "foundation/dutils_keyvalue.h"
#include "model/uSched.h"
#include "model/uSchedFile.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/strings.h"

namespace kym {

namespace {
// Nested sub-schedules deeper than this are counted but not read.
constexpr size_t kMaxSubScheduleDepth = 32;
} // namespace

// Takes milliseconds and drops the fraction of a second; the hours are not padded. 3725999 gives
// 3725 seconds and the text "1:02:05".
AnsiString TSchedInfo::FormatSeconds(int64_t ms)
{
    int64_t s = ms / 1000;
    char text[64];
    std::snprintf(text, sizeof text, "%lld:%2.2d:%2.2d", static_cast<long long>(s / 3600), int((s / 60) % 60),
                  int(s % 60));
    return text;
}

void TSchedInfo::List(const AnsiString& name, const TBlock& block)
{
    int64_t s = block.Time / 1000;
    char time[64];
    // The hours have two digits here, unlike in FormatSeconds: 3725 seconds read "01:02:05".
    std::snprintf(time, sizeof time, "%2.2lld:%2.2d:%2.2d", static_cast<long long>(s / 3600), int((s / 60) % 60),
                  int(s % 60));
    Lines.push_back("\"" + name + "\", " + std::to_string(block.Pages) + " entries, estimated time " + time);
}

void TSchedInfo::Count(const std::vector<TSched*>& entries)
{
    for (const TSched* e : entries)
        CountEntry(e, This, FLoop, false, false);
    // A loop is listed when the next time-loop entry is met, so the last one has to be listed
    // here. Without any time-loop, here or in a sub-schedule, the block is just the whole schedule
    // and gets no line.
    if (This.TimeLoops + Sub.TimeLoops > 0 && FLoop.Pages > 0) {
        ++FLoopNumber;
        List("Loop #" + std::to_string(FLoopNumber), FLoop);
    }
}

// The set receives the counters and the block the pages and time for a detail line. The expired
// argument is inherited from an enclosing entry, and inside is true for the contents of a package
// or repeat.
void TSchedInfo::CountEntry(const TSched* e, TSchedInfoCounts& set, TBlock& block, bool expired, bool inside)
{
    int64_t pages = 0, time = 0;
    const bool entryExpired = e->Expiry.IsExpired();
    switch (e->Mode) {
    case smFile:
    case smAnalogClock:
        pages = 1;
        // Parm holds seconds, while the sums are kept in milliseconds.
        time = int64_t(e->Parm) * 1000;
        if (entryExpired)
            ++set.Expired;
        else if (e->Expiry.HasDateRange())
            ++set.Expiring;
        if (inside)
            ++set.Contents;
        break;
    case smMovie:
    case smWebPage:
        pages = 1;
        time = int64_t(e->Parm) * 1000;
        if (inside)
            ++set.Contents;
        break;
    case smPowerpoint:
        pages = 1;
        if (inside)
            ++set.Contents;
        break;
    case smSubSchedule:
    case smRunSchedule:
    case smRegion:
        // A region whose TYPE is not 0 is neither counted as a sub-schedule nor read.
        if (e->Mode == smRegion && GetKeyInt(e->Config, "TYPE", 0) != 0)
            break;
        ++set.SubSchedules;
        // The file's own records bring in the pages and time, so both stay 0 for this entry.
        CountSubSchedule(e->GetFileName(), block, expired || entryExpired);
        break;
    case smWipe: {
        ++set.Wipes;
        auto* qv = dynamic_cast<TQvWipe*>(FindWipe(e->Name));
        // Without a TQvWipe this is the same rule with a base of 250 ms: Parm 9 gives 4250 - 2250
        // = 2000.
        time = qv ? int64_t(17 - e->Parm) * qv->BaseDuration : 4250 - 250 * int64_t(e->Parm);
        break;
    }
    case smTimeLoop:
        ++set.TimeLoops;
        // A time-loop entry closes the block before it and starts a new one. Two pages, a
        // time-loop and one page give "Loop #1" with 2 entries and, from Count, "Loop #2" with 1.
        if (FLoop.Pages > 0) {
            ++FLoopNumber;
            List("Loop #" + std::to_string(FLoopNumber), FLoop);
        }
        FLoop = TBlock{};
        break;
    default:
        break;
    }
    set.Pages += pages;
    set.Time += time;
    // Time counts as expired when an enclosing entry has expired too, whereas the Expired counter
    // looks at the entry's own expiry.
    if (expired || entryExpired)
        set.ExpiredTime += time;
    block.Pages += pages;
    block.Time += time;

    if (!e->Contents.Empty()) {
        TBlock inner;
        for (const TSched* c : e->Contents)
            CountEntry(c, set, inner, expired || entryExpired, true);
        if (inner.Pages > 0) {
            List((e->Mode == smRepeat ? "Repeat: " : "Package: ") + e->Name, inner);
            // The recursive calls have already added the contents to the set, so only the
            // enclosing block still needs them. A repeat's contents count once, whatever its
            // number of rounds.
            block.Pages += inner.Pages;
            block.Time += inner.Time;
        }
    }
}

void TSchedInfo::CountSubSchedule(const AnsiString& fileName, TBlock& block, bool expired)
{
    char buf[PATH_MAX];
    // The resolved path gives one key to a file reached by different names or links. If it cannot
    // be resolved, the name itself is the key.
    AnsiString key = realpath(fileName.c_str(), buf) ? AnsiString(buf) : fileName;
    // A schedule that runs itself (directly or further down) is not read again.
    if (FPath.size() >= kMaxSubScheduleDepth || std::find(FPath.begin(), FPath.end(), key) != FPath.end())
        return;
    std::unique_ptr<TFileStream> file;
    try {
        file = std::make_unique<TFileStream>(fileName, fmOpenRead | fmShareDenyWrite);
    } catch (const Exception&) {
        return;
    }
    // FPath holds just the files being read at the moment. A schedule used twice side by side is
    // therefore counted twice, while one inside itself is stopped.
    FPath.push_back(key);
    WalkRecords(*file, block, expired);
    FPath.pop_back();
}

void TSchedInfo::CountScheduleStream(TStream& stream, bool expired)
{
    WalkRecords(stream, FLoop, expired);
}

void TSchedInfo::WalkRecords(TStream& stream, TBlock& block, bool expired)
{
    // An exception while reading ends the walk, and what was counted before it stays.
    // CountSubSchedule relies on this to reach its pop_back.
    try {
        uint32_t sig = 0;
        if (stream.Read(&sig, 4) != 4 || sig != kScheduleSignature)
            return;
        for (;;) {
            int32_t tag = 0;
            if (stream.Read(&tag, 4) != 4 || tag == 0)
                break;
            if (tag == 256) {
                TSched entry;
                entry.ReadFromStream(stream);
                CountEntry(&entry, Sub, block, expired, false);
                continue;
            }
            // The size counts itself; one that cannot be, or runs past the end, ends the file.
            int32_t size = 0;
            if (stream.Read(&size, 4) != 4 || size < 4 || int64_t(size) - 4 > stream.Size() - stream.Position())
                break;
            // Records of other kinds are skipped by their size, of which 4 bytes are already read:
            // a size of 20 skips 16 more.
            stream.Seek(size - 4, soCurrent);
        }
    } catch (const Exception&) {
    }
}

// --- TfrmSchedInfo -------------------------------------------------------------------------------

TfrmSchedInfo::TfrmSchedInfo(QWidget* owner) : TModalForm(owner)
{
    setWindowTitle("Schedule Information");
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    layout->addLayout(grid);
    const char* rows[] = {"Total # of Pages", "Total # of Wipes", "Estimated Time", "# of Expired Pages",
                          "Expired Page Display Time", "# of Pages With Expiry, but not Expired",
                          "# of Sub-Schedules", "Total Number of Time-Loops", "Entries in Packages/Repeat Loops"};
    // Addresses of the label members, so that the loops below can create them. The order within a
    // column must match rows, and Show repeats it for its first two columns.
    QLabel** columns[3][9] = {
        {&ThisPages, &ThisWipes, &ThisTime, &ThisExpired, &ThisExpiredTime, &ThisExpiring, &ThisSubSched,
         &ThisTimeLoop, &ThisContents},
        {&SubPages, &SubWipes, &SubTime, &SubExpired, &SubExpiredTime, &SubExpiring, &SubSubSched, &SubTimeLoop,
         &SubContents},
        {&TotalPages, &TotalWipes, &TotalTime, &TotalExpired, &TotalExpiredTime, &TotalExpiring, &TotalSubSched,
         &TotalTimeLoop, &TotalContents}};
    const char* heads[] = {"This Schedule", "Sub-Schedules", "Total"};
    for (int c = 0; c < 3; ++c)
        grid->addWidget(new QLabel(heads[c], this), 0, c + 1);
    for (int r = 0; r < 9; ++r) {
        grid->addWidget(new QLabel(rows[r], this), r + 1, 0);
        for (int c = 0; c < 3; ++c) {
            *columns[c][r] = new QLabel(this);
            // Row 0 and column 0 hold the captions, so the values start one further in each
            // direction.
            grid->addWidget(*columns[c][r], r + 1, c + 1);
        }
    }
    grpBlock = new QGroupBox("Time-Loop / Package / Repeat Block Details", this);
    auto* g = new QVBoxLayout(grpBlock);
    lbBlock = new QListWidget(grpBlock);
    g->addWidget(lbBlock);
    layout->addWidget(grpBlock);
}

void TfrmSchedInfo::Show(const TSchedInfo& info)
{
    auto n = [](int64_t v) { return QString::number(v); };
    auto t = [](int64_t ms) { return QString::fromStdString(TSchedInfo::FormatSeconds(ms)); };
    const TSchedInfoCounts* sets[2] = {&info.This, &info.Sub};
    QLabel** cols[2][9] = {{&ThisPages, &ThisWipes, &ThisTime, &ThisExpired, &ThisExpiredTime, &ThisExpiring,
                            &ThisSubSched, &ThisTimeLoop, &ThisContents},
                           {&SubPages, &SubWipes, &SubTime, &SubExpired, &SubExpiredTime, &SubExpiring, &SubSubSched,
                            &SubTimeLoop, &SubContents}};
    TSchedInfoCounts total;
    for (int i = 0; i < 2; ++i) {
        const TSchedInfoCounts& s = *sets[i];
        (*cols[i][0])->setText(n(s.Pages));
        (*cols[i][1])->setText(n(s.Wipes));
        (*cols[i][2])->setText(t(s.Time));
        (*cols[i][3])->setText(n(s.Expired));
        (*cols[i][4])->setText(t(s.ExpiredTime));
        (*cols[i][5])->setText(n(s.Expiring));
        (*cols[i][6])->setText(n(info.This.SubSchedules + info.Sub.SubSchedules));
        (*cols[i][7])->setText(n(s.TimeLoops));
        (*cols[i][8])->setText(n(s.Contents));
        total.Pages += s.Pages;
        total.Wipes += s.Wipes;
        total.Time += s.Time;
        total.Expired += s.Expired;
        total.ExpiredTime += s.ExpiredTime;
        total.Expiring += s.Expiring;
        total.TimeLoops += s.TimeLoops;
        total.Contents += s.Contents;
    }
    TotalPages->setText(n(total.Pages));
    TotalWipes->setText(n(total.Wipes));
    TotalTime->setText(t(total.Time));
    TotalExpired->setText(n(total.Expired));
    TotalExpiredTime->setText(t(total.ExpiredTime));
    TotalExpiring->setText(n(total.Expiring));
    TotalSubSched->setText(n(info.This.SubSchedules + info.Sub.SubSchedules));
    TotalTimeLoop->setText(n(total.TimeLoops));
    TotalContents->setText(n(total.Contents));
    // Emptied first so that a second Show does not add to the old lines.
    lbBlock->clear();
    for (const AnsiString& line : info.Lines)
        lbBlock->addItem(QString::fromStdString(line));
    grpBlock->setVisible(!info.Lines.empty());
    // Comes after the block is shown or hidden, so the window's size fits what is visible.
    adjustSize();
}

} // namespace kym

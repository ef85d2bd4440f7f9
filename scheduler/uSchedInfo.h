// "Info": counts what a schedule (or its selected entries) shows and estimates one pass:
// pages, wipes, display time, expired and expiring pages, sub-schedules, time loops and
// entries of packages and repeat blocks, for the schedule and for the sub-schedules it runs,
// with estimated times per time-loop block, package and repeat block.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "platform/rtl/types.h"
#include "platform/ui/forms.h"

class QLabel;
class QListWidget;
class QGroupBox;

namespace kym {

class TSched;
class TStream;

struct TSchedInfoCounts {
    int64_t Pages = 0;
    int64_t Wipes = 0;
    int64_t Time = 0;         // milliseconds
    int64_t ExpiredTime = 0;  // milliseconds
    int64_t Expired = 0;
    int64_t Expiring = 0;
    int64_t SubSchedules = 0;
    int64_t TimeLoops = 0;
    int64_t Contents = 0;
};

class TSchedInfo {
public:
    TSchedInfoCounts This;
    TSchedInfoCounts Sub;
    std::vector<AnsiString> Lines;  // the block details

    // Counts the entries in order; call Finish after the last.
    void Count(const std::vector<TSched*>& entries);
    // Walks the records of a schedule file, counting its entries into the sub-schedule set.
    // A damaged record ends the file.
    void CountScheduleStream(TStream& stream, bool expired);

    // "%d:%2.2d:%2.2d" of whole seconds.
    static AnsiString FormatSeconds(int64_t milliseconds);

private:
    struct TBlock {
        int64_t Pages = 0;
        int64_t Time = 0;
    };
    void CountEntry(const TSched* e, TSchedInfoCounts& set, TBlock& block, bool expired, bool inside);
    void CountSubSchedule(const AnsiString& fileName, TBlock& block, bool expired);
    void List(const AnsiString& name, const TBlock& block);
    void WalkRecords(TStream& stream, TBlock& block, bool expired);

    TBlock FLoop;
    int FLoopNumber = 0;
    std::vector<AnsiString> FPath;  // sub-schedule files being read, outermost first
};

class TfrmSchedInfo : public TModalForm {
public:
    explicit TfrmSchedInfo(QWidget* owner = nullptr);
    // Fills the fields from the counts.
    void Show(const TSchedInfo& info);

    QLabel* ThisPages, *ThisWipes, *ThisTime, *ThisExpired, *ThisExpiredTime, *ThisExpiring, *ThisSubSched,
        *ThisTimeLoop, *ThisContents;
    QLabel* SubPages, *SubWipes, *SubTime, *SubExpired, *SubExpiredTime, *SubExpiring, *SubSubSched,
        *SubTimeLoop, *SubContents;
    QLabel* TotalPages, *TotalWipes, *TotalTime, *TotalExpired, *TotalExpiredTime, *TotalExpiring,
        *TotalSubSched, *TotalTimeLoop, *TotalContents;
    QGroupBox* grpBlock;
    QListWidget* lbBlock;
};

} // namespace kym

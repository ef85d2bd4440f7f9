/*
 * Carries out a schedule's blocks and time loops by steering the runner through its entries. A
 * block entry puts a TBlock on the shared package list, its start marker fills in the bounds and
 * the start time, and its end marker counts the pass and closes the block or sends the runner
 * back. Jumps are made by setting FCurrent to a marker, behind which the runner goes on. Time
 * loops are windows between neighbouring loop entries, kept in the runner's FLoopStart and
 * FLoopStop. InstallBlocks has to run before any of this takes effect.
 */
#include "display/uBlocks.h"

#include <algorithm>

#include "foundation/uDebug.h"
#include "platform/rtl/strings.h"
#include "platform/sys/clock.h"

namespace kym {

namespace {

constexpr uint64_t kMinuteMs = 60000;

// The innermost open block of the runner, or nullptr.
TBlock* InnermostBlock(TSchedRunner& runner)
{
    // Runners share this list, so the owner is checked; new blocks go to the back, so the search
    // from there meets the innermost first.
    auto& packages = runner.FData->FPackages;
    for (auto it = packages.rbegin(); it != packages.rend(); ++it)
        if ((*it)->Owner == &runner)
            return dynamic_cast<TBlock*>(it->get());
    return nullptr;
}

// The block-end marker that matches the block-start marker `start`, or nullptr when the chain
// ends first.
TSched* MatchingBlockEnd(TSched* start)
{
    // Counts the start marker itself: for start, start, end, end the depth runs 1, 2, 1, 0, and
    // the last end is the match.
    int64_t depth = 0;
    for (TSched* entry = start; entry; entry = entry->Next) {
        if (entry->Mode == smPackageStart)
            ++depth;
        else if (entry->Mode == smPackageEnd && --depth == 0)
            return entry;
    }
    return nullptr;
}

TEntryResult OpenBlock(TSchedRunner& runner, TSched& entry)
{
    // Staying keeps the runner on this entry, to be tried again until it is due and nothing is
    // busy.
    if (!runner.Due() || runner.Busy())
        return TEntryResult::Stay;
    auto block = std::make_unique<TBlock>();
    block->Owner = &runner;
    block->Entry = &entry;
    block->Kind = entry.Mode;
    block->Parm = entry.Parm;
    block->Parm2 = entry.Parm2;
    block->Expiry = entry.Expiry;
    runner.FData->FPackages.push_back(std::move(block));
    return TEntryResult::Next;
}

TEntryResult BlockStart(TSchedRunner& runner, TSched& entry)
{
    TBlock* block = InnermostBlock(runner);
    if (!block)
        return TEntryResult::Next;
    block->BlockStart = &entry;
    block->BlockEnd = MatchingBlockEnd(&entry);
    // The time limit counts from this marker, not from the opening. Later passes begin behind the
    // marker, so the clock is not restarted.
    block->StartTick = GetTickCount64();
    if (!block->BlockEnd)
        runner.FView->LogLine("Block without end marker: it closes at the end of the pass");
    else if (block->IsBlockDone(runner))
        runner.FCurrent = block->BlockEnd; // passed over: the runner goes on behind its end
    return TEntryResult::Next;
}

TEntryResult BlockEnd(TSchedRunner& runner, TSched&)
{
    TBlock* block = InnermostBlock(runner);
    if (!block)
        return TEntryResult::Next;
    // Counted before the test, so that the pass just finished is included.
    ++block->Passes;
    if (block->IsBlockDone(runner)) {
        auto& packages = runner.FData->FPackages;
        // Destroys the block, so the pointer must not be used afterwards; an enclosing block of
        // this runner becomes the innermost again.
        std::erase_if(packages, [&](const std::unique_ptr<TPackage>& p) { return p.get() == block; });
    } else if (block->BlockStart) {
        runner.FCurrent = block->BlockStart; // the runner goes on with the block's first entry
    }
    return TEntryResult::Next;
}

bool SameEntry(const TSched* a, const TSched* b) { return a == b; }

} // namespace

// Parm is a number of passes when Parm2 is 0 and minutes when it is 1; an expiry ends either kind.
// The markers ask between passes, so a pass is not cut short: with 10 minutes and passes of 4, the
// tests at 4 and 8 go on and the one at 12 ends it.
bool TBlock::IsBlockDone(TSchedRunner&)
{
    if (!BlockEnd)
        return false;
    bool done = true;
    if (Parm2 == 0)
        done = Passes >= std::max(Parm, 1);
    else if (Parm2 == 1)
        done = int64_t(GetTickCount64() - StartTick) >= int64_t(Parm) * int64_t(kMinuteMs);
    return done || Expiry.IsExpired();
}

// The end is excluded. When a is not below b the range wraps: from 1320 to 360, 1380 is inside and
// 360 is outside. Equal bounds take in every value.
bool InTimeRange(int64_t a, int64_t x, int64_t b)
{
    if (a < b)
        return x >= a && x < b;
    return x >= a || x < b;
}

// Both overloads must use the same scale for a kind, because InTimeLoopWindowAt compares their
// results.
int64_t TimeLoopValue(const TSched& entry, int32_t kind)
{
    switch (kind) {
    case 1: return entry.GetTimeMinute();
    case 2: return entry.GetMinuteOfDay();
    case 3: return entry.GetMinuteOfWeek();
    case 4: return entry.GetMinuteOfMonth();
    default: return 0;
    }
}

int64_t TimeLoopValue(TDateTime moment, int32_t kind)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
    DecodeDateTime(moment, year, month, day, hour, minute, second, ms);
    switch (kind) {
    case 1: return minute;
    case 2: return hour * 60 + minute;
    // Minutes since the week's first day began: DayOfWeek 2 at 01:30 gives 1440 + 90 = 1530.
    case 3: return int64_t(DayOfWeek(moment) - 1) * 1440 + hour * 60 + minute;
    case 4: return int64_t(day) * 1440 + hour * 60 + minute;
    default: return 0;
    }
}

bool InTimeLoopWindowAt(const TSchedRunner& runner, TDateTime moment)
{
    const TSched* start = runner.FLoopStart;
    const TSched* stop = runner.FLoopStop;
    // Without two different markers there is no window, and no moment is shut out.
    if (!start || !stop || SameEntry(start, stop))
        return true;
    const int32_t kind = start->GetTimeLoopKind();
    if (kind != stop->GetTimeLoopKind() || kind < 1 || kind > 4)
        return true;
    return InTimeRange(TimeLoopValue(*start, kind), TimeLoopValue(moment, kind), TimeLoopValue(*stop, kind));
}

// Tries each loop entry with the next one, then the last with the first; the first window holding
// the moment wins. With entries at 480, 720 and 1080 and the moment at 1200, the first two windows
// fail and the wrapped one from 1080 to 480 matches.
void FindTimeLoopAt(TSchedRunner& runner, TDateTime moment)
{
    runner.FLoopStart = runner.FLoopStop = nullptr;
    TSched* first = nullptr;
    int64_t firstPosition = 0, startPosition = 0, position = 0;
    for (TSched* entry = runner.FHead; entry; entry = entry->Next, ++position) {
        if (entry->Mode != smTimeLoop)
            continue;
        if (runner.FLoopStart) {
            // The candidate pair is written into the runner before the test, because
            // InTimeLoopWindowAt reads it from there.
            runner.FLoopStop = entry;
            if (InTimeLoopWindowAt(runner, moment)) {
                runner.FCurrent = runner.FLoopStart;
                LogTime("Setting time loop start point: " + IntToStr(startPosition) + " " +
                        runner.FLoopStart->GetTimeText());
                LogTime("Setting time loop stop point: " + IntToStr(position) + " " + entry->GetTimeText());
                return;
            }
        }
        runner.FLoopStart = entry;
        runner.FLoopStop = nullptr;
        startPosition = position;
        if (!first) {
            first = entry;
            firstPosition = position;
        }
    }
    // A single loop entry is both first and last and makes no window.
    if (first && first != runner.FLoopStart) {
        runner.FLoopStop = first;
        if (InTimeLoopWindowAt(runner, moment)) {
            runner.FCurrent = runner.FLoopStart;
            LogTime("Setting wrap time loop start point: " + IntToStr(position) + " " +
                    runner.FLoopStart->GetTimeText());
            LogTime("Setting wrap time loop stop point: " + IntToStr(firstPosition) + " " + first->GetTimeText());
            return;
        }
    }
    if (!runner.FIsSubRunner)
        LogTime("Clearing time loop");
    // Removes the last candidate tried, which would otherwise stay behind as a window that does
    // not hold the moment.
    runner.FLoopStart = runner.FLoopStop = nullptr;
}

void LogTime(const AnsiString& text)
{
    // Looked up at each line (rare ones): the data root may change while the program runs.
    Debug->LogTo(Debug->OpenLog(".\\TIMELOG.LOG"), text, true);
}

// The hooks are static, so they serve every runner. They supply the current time, while the
// functions behind them work for any moment given.
void InstallBlocks()
{
    RegisterEntryAction(smPackage, OpenBlock);
    RegisterEntryAction(smRepeat, OpenBlock);
    RegisterEntryAction(smPackageStart, BlockStart);
    RegisterEntryAction(smPackageEnd, BlockEnd);
    TSchedRunner::FindTimeLoopHook = [](TSchedRunner& runner) { FindTimeLoopAt(runner, Now()); };
    TSchedRunner::InTimeLoopWindowHook = [](TSchedRunner& runner) { return InTimeLoopWindowAt(runner, Now()); };
}

} // namespace kym

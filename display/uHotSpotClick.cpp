/*
 * Turns clicks on a display window into page changes. A schedule entry first leaves a wake-up
 * file, flags and duration in the window's data; a click then shows that page, or on an
 * interactive page looks up the hot-spot line under the pointer and carries out its action. Pages
 * reached through hot spots form a linked list headed by view.FHotSpotHistory, latest first, which
 * the helpers search, extend and cut back before the chosen page is shown.
 */
#include "display/uHotSpotClick.h"

#include <QDialog>

#include "display/uDisplay.h"
#include "display/uViewExtras.h"
#include "display/uViewSounds.h"
#include "foundation/dutils_paths.h"
#include "foundation/ui/fUtils.h"
#include "model/uBasicTextPage.h"
#include "model/uHotSpots.h"
#include "model/uPrintGraphic.h"
#include "model/uSched.h"
#include "platform/rtl/mathutil.h"
#include "platform/rtl/strings.h"
#include "platform/sys/clock.h"
#include "platform/ui/forms.h"

namespace kym {

namespace {

TEntryResult WakeUpEntry(TSchedRunner& runner, TSched& entry)
{
    uDisplay::TData& d = *runner.FData;
    d.FWakeFile = ExpandDataPath(entry.Name);
    d.FWakeFlags = entry.Flags;
    d.FWakeDuration = entry.Parm;
    return TEntryResult::Next;
}

void Push(TfrmView& view, THotSpotPath* record)
{
    record->Previous = view.FHotSpotHistory;
    view.FHotSpotHistory = record;
}

THotSpotPath* NewRecord(const AnsiString& target)
{
    auto* record = new THotSpotPath;
    record->PageName = target;
    return record;
}

// Frees the records newer than record, so that it is the latest.
void DropNewerThan(TfrmView& view, THotSpotPath* record)
{
    // A record that is not in the list would never be met and the whole history would be freed, so
    // callers pass one that is already pushed or found in it.
    while (view.FHotSpotHistory && view.FHotSpotHistory != record) {
        THotSpotPath* newest = view.FHotSpotHistory;
        view.FHotSpotHistory = newest->Previous;
        delete newest;
    }
}

THotSpotPath* FindTarget(TfrmView& view, const AnsiString& target)
{
    const AnsiString wanted = AnsiUpperCase(target);
    for (THotSpotPath* record = view.FHotSpotHistory; record; record = record->Previous)
        if (AnsiUpperCase(record->PageName) == wanted)
            return record;
    return nullptr;
}

// Copies the entries valid at the click into a list of its own, so later steps neither look at the
// page's line nor check expiry again. With A valid, B expired and C valid the group is A, C; with
// none valid nothing is pushed.
THotSpotPath* StartGroup(TfrmView& view, const TTextLine& line)
{
    TGroupEntry* valid = nullptr;
    for (const TGroupEntry* entry = line.GroupEntries; entry; entry = entry->Next) {
        if (!entry->Expiry.IsValidNow())
            continue;
        TGroupEntry* copy = entry->Clone().release();
        if (valid)
            valid->Append(copy);
        else
            valid = copy;
    }
    if (!valid)
        return nullptr;
    THotSpotPath* record = NewRecord(valid->Name);
    record->Entries = valid;
    // The first record is the group's head: it alone holds Entries and the moving Current, and
    // later pages point back to it. It lies below them in the history, so freeing from the latest
    // down removes it after them.
    record->Group = record;
    record->Current = valid;
    Push(view, record);
    return record;
}

THotSpotPath* NextInGroup(TfrmView& view)
{
    THotSpotPath* latest = view.FHotSpotHistory;
    // Null when the latest record has no group and on the group's last entry, which makes the
    // click do nothing.
    if (!latest || !latest->Group || !latest->Group->Current || !latest->Group->Current->Next)
        return nullptr;
    THotSpotPath* group = latest->Group;
    group->Current = group->Current->Next;
    THotSpotPath* record = NewRecord(group->Current->Name);
    record->Group = group;
    Push(view, record);
    return record;
}

void PrintTarget(TfrmView& view, const AnsiString& target)
{
    TViewExtras& extras = ViewExtras(view);
    // The loop below keeps handling events; HotSpotClick ignores clicks while this is set.
    extras.PrintWaiting = true;
    // Taken before printing, so the printing time counts towards the wait: after 3 seconds of
    // printing only 2 of the 5 are left.
    const uint64_t clicked = GetTickCount64();
    std::unique_ptr<QDialog> prompt(CreatePromptWindow(&view, "Please Wait", "Printing Requested Page"));
    if (prompt)
        prompt->show();
    try {
        PrintPageOrPicture(&view, ExpandDataPath(target));
    } catch (const std::exception& e) {
        view.ShowErrorOnce(AnsiString("Printing failed: ") + e.what());
    }
    while (GetTickCount64() - clicked < kPrintWaitMs && !Application.Terminated() && !view.Destroying()) {
        view.Idle();
        view.WaitForEvents(20);
    }
    extras.PrintWaiting = false;
}

// The clicked page's hot-spot line at the point, or nullptr.
TTextLine* HotSpotAt(TfrmView& view, int32_t x, int32_t y)
{
    uDisplay::TData& d = *view.FData;
    if (!d.FPage)
        return nullptr;
    const TImagePlacement& p = d.FCurrentPlacement;
    for (TTextLine* line = d.FPage->FirstLine; line; line = line->Next) {
        if (!line->IsSpecial(skHotSpot))
            continue;
        const TRect& r = line->Rect;
        // Page coordinates to window coordinates: with Left 100, XScale 0.5 and an offset of 20
        // the edge is at 70. The right and bottom edges are outside, so of two touching spots just
        // one gets the click.
        const auto left = int32_t(Round(r.Left * p.XScale + p.Left));
        const auto top = int32_t(Round(r.Top * p.YScale + p.Top));
        const auto right = int32_t(Round(r.Right * p.XScale + p.Left));
        const auto bottom = int32_t(Round(r.Bottom * p.YScale + p.Top));
        if (x >= left && x < right && y >= top && y < bottom)
            return line;
    }
    return nullptr;
}

void WakeUp(TfrmView& view)
{
    uDisplay::TData& d = *view.FData;
    CallHook(DisplayHooks.StopViewCrawl, view);
    StopSound(view);
    StopBackgroundSound(view);
    d.FSoundFile.clear();
    d.FBgSoundFile.clear();
    d.FPendingCrawlFile.clear();
    view.StopWipe();
    CallHook(DisplayHooks.CloseWebPage, view);
    d.FBlackDirty = true;
    view.ClearBlack();
    ShowClickedPage(view, d.FWakeFile);
}

void FollowHotSpot(TfrmView& view, const TTextLine& line)
{
    uDisplay::TData& d = *view.FData;
    THotSpotPath* chosen = nullptr;
    switch (line.Param1) {
    case hsGoTo:
        // A page already in the history is gone back to instead of entered twice: with C < B < A
        // and a link to A, C and B are freed below and A is the latest again.
        chosen = FindTarget(view, line.Text);
        if (!chosen) {
            chosen = NewRecord(line.Text);
            Push(view, chosen);
        }
        break;
    case hsGroup: chosen = StartGroup(view, line); break;
    case hsBack:
        if (view.FHotSpotHistory)
            chosen = view.FHotSpotHistory->Previous;
        break;
    case hsNextInGroup: chosen = NextInGroup(view); break;
    case hsHome:
        ClearHistory(view);
        chosen = NewRecord(d.FWakeFile);
        Push(view, chosen);
        break;
    case hsSound:
        if (!HasSwitch("NOSOUND")) {
            d.FSoundFile = ExpandDataPath(line.Text);
            PlaySounds(view);
        }
        break;
    case hsPrint: PrintTarget(view, line.Text); break;
    default: break;
    }
    if (!chosen)
        return;
    DropNewerThan(view, chosen);
    ShowClickedPage(view, ExpandDataPath(chosen->PageName));
}

} // namespace

void ClearHistory(TfrmView& view)
{
    THotSpotPath* record = view.FHotSpotHistory;
    while (record) {
        THotSpotPath* below = record->Previous;
        delete record;
        record = below;
    }
    view.FHotSpotHistory = nullptr;
}

bool ShowClickedPage(TfrmView& view, const AnsiString& fileName)
{
    uDisplay::TData& d = *view.FData;
    if (!view.ShowPageFile(fileName, d.FWakeFlags, -1))
        return false;
    // The duration is in seconds and a negative one counts as 0: 30 puts the next time 30000 ms
    // ahead. A page that failed to show leaves the old time standing.
    d.FNextTime = GetTickCount64() + uint64_t(std::max(0, d.FWakeDuration)) * 1000;
    return true;
}

AnsiString HistoryText(const TfrmView& view)
{
    AnsiString text;
    for (const THotSpotPath* record = view.FHotSpotHistory; record; record = record->Previous)
        text += (text.empty() ? "" : " < ") + record->PageName;
    return text;
}

void HotSpotClick(TfrmView& view, int32_t x, int32_t y)
{
    uDisplay::TData& d = *view.FData;
    if (TViewExtras* extras = FindViewExtras(view); extras && extras->PrintWaiting)
        return; // a print action's wait is running: one wait at a time
    if (!d.FWakeFile.empty() && !d.FInteractive) {
        WakeUp(view);
        return;
    }
    if (!d.FInteractive)
        return;
    if (TTextLine* line = HotSpotAt(view, x, y))
        FollowHotSpot(view, *line);
}

void InstallHotSpots()
{
    RegisterEntryAction(smWakeUpPage, WakeUpEntry);
    DisplayHooks.PageClick = [](TfrmView& view, int32_t x, int32_t y) { HotSpotClick(view, x, y); };
}

} // namespace kym

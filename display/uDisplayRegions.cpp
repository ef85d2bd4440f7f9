// Screen regions of the display windows and the runner: collecting the layout from the
// schedule, region windows and their turns, the slot events that stop region child processes,
// the Pellorin program's termination event and REGIONSYNC.
#include <QCursor>

#include <chrono>
#include <thread>

#include "display/uDisplay.h"
#include "display/uRegionList.h"
#include "display/uRegionProcess.h"
#include "display/uRegionViews.h"
#include "foundation/dutils_keyvalue.h"
#include "foundation/uConfig.h"
#include "model/uSched.h"
#include "platform/rtl/strings.h"
#include "platform/sys/namedevent.h"

namespace kym {

namespace {

// The ALIGN setting sits above the low twelve bits of the alignment value, so ALIGN=2 becomes
// 0x2000.
constexpr int32_t kAlignShift = 12;

bool HasPellorinRegion(const TSched* head)
{
    // An entry without a TYPE counts as rtSchedule and is passed over; a null head gives false.
    for (const TSched* entry = head; entry; entry = entry->Next)
        if (entry->Mode == smRegion && ReadKeyInt(entry->Config, "TYPE", rtSchedule) == rtPellorin)
            return true;
    return false;
}

} // namespace

// Defined here, where uRegionList.h makes the type complete, so that the delete runs the list's
// destructor.
void TRegionListDeleter::operator()(TRegionList* list) const
{
    delete list;
}

bool TfrmView::CheckTermination()
{
    // The qualification is needed: inside the class the bare name would find this method instead
    // of the namespace's function.
    return ::kym::CheckTermination(FSlot);
}

bool TfrmView::HasSlotEvent() const
{
    return ::kym::HasSlotEvent(FSlot);
}

void TfrmView::SignalSlotEvent()
{
    SetSlotEvent(FSlot);
}

void TfrmView::PrepareScheduleRegions()
{
    const bool pellorinRegion = HasPellorinRegion(FRunner->FHead);
    QCursor::setPos(0, ClientRect().Height() - 1);
    if (Config && Config->AutoLoadPellorin && !pellorinRegion)
        StartPellorin(*FRunner, nullptr, AnsiString(), false);
}

void TfrmView::EndPellorin()
{
    EndPellorinEvent(*FData);
}

int32_t TfrmRegion::RegionIndex() const
{
    // Gives -1 while no region is attached to the window.
    return FRegion ? FRegion->FIndex : -1;
}

void TfrmRegion::EndRegionProcess()
{
    LogRegion("TfrmRegion.Destroy #" + IntToStr(RegionIndex()));
    // Ends the region children of the whole layout: they share the slot's event.
    EndSlotEvent(FSlot);
}

// Windows are deleted before the list, so an FRegion pointing into it stays valid while they go.
// Clearing FRegionsStarted lets RegionEntry collect a new layout.
void TSchedRunner::ClearRegions()
{
    FView->LogLine("Clear Regions");
    for (TfrmRegion* view : FRegionViews)
        delete view;
    FRegionViews.clear();
    FRegions.reset();
    FRegionsStarted = false;
}

// Gives the region windows one turn each, in list order. A stop in one region becomes a stop of
// the whole runner, and the windows after it get no turn in this pass.
bool TSchedRunner::PumpRegions()
{
    for (size_t i = 0; i < FRegionViews.size() && !FData->FStopped; ++i) {
        TfrmRegion* view = FRegionViews[i];
        view->Idle();
        if (view->FData->FStopped) {
            FView->LogLine("Got Region Abort in #" + IntToStr(int32_t(i)));
            FData->FStopped = true;
            return false;
        }
    }
    return true;
}

// Works in two steps: all windows are created first, in list order, so FRegionViews[k] belongs to
// region k; then they are started by FStartOrder.
void TSchedRunner::StartRegions()
{
    FRegionsStarted = true;
    const TRect client = FView->ClientRect();
    for (int32_t k = 0; k < FRegions->Count(); ++k) {
        TSubRegion& region = *FRegions->GetRegion(k);
        auto* window = new TfrmRegion(FView, MapRegionRect(region, client));
        if (const int32_t align = ReadKeyInt(region.FConfig, "ALIGN", 0); align != 0)
            window->FData->FDefaultAlign = align << kAlignShift;
        window->SetSlotNumber(FView->Slot());
        // The lowest order puts the region into the last round below.
        if (ReadKeyInt(region.FConfig, "TYPE", rtSchedule) == rtPellorin)
            region.FStartOrder = -1;
        FRegionViews.push_back(window);
    }
    // The Pellorin program takes its part of the screen after every other region started.
    for (const int32_t order : {1, 0, -1}) {
        // All regions of one order are started before any of them gets its first turn. With orders
        // 0, 1, 0 the second region starts and idles first, then the first and third start, then
        // those two idle.
        std::vector<TfrmRegion*> started;
        for (size_t k = 0; k < FRegionViews.size(); ++k) {
            TSubRegion& region = *FRegions->GetRegion(int32_t(k));
            if (region.FStartOrder != order)
                continue;
            StartRegion(*FRegionViews[k], region);
            started.push_back(FRegionViews[k]);
        }
        for (TfrmRegion* view : started)
            view->Idle();
    }
}

// The first end of a pass starts the collected layout, as by then the region entries of that pass
// have been applied; later passes only pump the windows.
bool TSchedRunner::RegionsEndOfPass()
{
    if (!FRegionsStarted) {
        StartRegions();
        return true;
    }
    return PumpRegions();
}

TEntryResult TSchedRunner::RegionEntry(TSched& entry)
{
    if (FRegionsStarted) {
        // Once the layout runs, region entries have nothing left to do, and the short sleep keeps
        // the schedule from spinning through them.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return TEntryResult::NextEnd;
    }
    if (!FRegions)
        FRegions.reset(new TRegionList);
    // A hand-edited schedule may split a region that is not there; that entry is left out.
    if (ApplyRegionEntry(*FRegions, entry) < 0)
        LogRegion("Screen region entry splits missing region " + IntToStr(entry.Parm) + ": " + entry.Name);
    return TEntryResult::Next;
}

void TSchedRunner::ApplyRegionSync(TSched& entry)
{
    const AnsiString sync = ReadKeyValue(entry.Config, "REGIONSYNC", "");
    if (sync.empty())
        return;
    // The sync entry runs inside a region, so the sibling windows are reached through the parent
    // display's runner.
    auto* display = dynamic_cast<TfrmView*>(FView->parentWidget());
    if (!display || !display->FRunner)
        return;
    const std::vector<TfrmRegion*>& views = display->FRunner->FRegionViews;
    for (size_t i = 0; i < views.size(); ++i) {
        // Groups count from 1: RGN1 addresses views[0]. A group without ENABLED is skipped, and so
        // is the window that runs this entry.
        const AnsiString group = ReadKeyValue(sync, "RGN" + IntToStr(int32_t(i + 1)), "");
        if (HasKey(group, "ENABLED") && views[i] != FView)
            SyncRegionFile(*views[i], ReadKeyValue(group, "FILE", ""), entry.Parm);
    }
}

void TSchedRunner::CheckPellorin()
{
    uDisplay::TData& d = *FData;
    if (!d.FPellorinRunning || !InheritableEventIsSet(int(d.FPellorinEvent)))
        return;
    FView->LogLine("Got Termination Event");
    d.FPellorinRunning = false;
    // The event is closed once only, because the cleared running flag makes the next call return
    // at the first test.
    CloseInheritableEvent(int(d.FPellorinEvent));
    d.FPellorinEvent = -1;
}

} // namespace kym

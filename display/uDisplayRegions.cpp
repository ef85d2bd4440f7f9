// Screen regions of the display windows: stand-in bodies until the screen-region unit
// replaces this file with the real ones. Without regions no window has a region event, no
// region entry is collected and every pass goes on.
#include "display/uDisplay.h"

namespace kym {

void TRegionListDeleter::operator()(TRegionList*) const {}

bool TfrmView::CheckTermination() { return false; }

bool TfrmView::HasSlotEvent() const { return false; }

void TfrmView::SignalSlotEvent() {}

void TfrmView::PrepareScheduleRegions() {}

void TfrmView::EndPellorin()
{
    FData->FPellorinRunning = false;
    FData->FPellorinEvent = -1;
}

int32_t TfrmRegion::RegionIndex() const { return -1; }

void TfrmRegion::EndRegionProcess() {}

void TSchedRunner::ClearRegions()
{
    for (TfrmRegion* view : FRegionViews)
        delete view;
    FRegionViews.clear();
    FRegions.reset();
    FRegionsStarted = false;
}

bool TSchedRunner::PumpRegions() { return true; }

void TSchedRunner::StartRegions() {}

bool TSchedRunner::RegionsEndOfPass() { return true; }

TEntryResult TSchedRunner::RegionEntry(TSched&) { return TEntryResult::Next; }

void TSchedRunner::ApplyRegionSync(TSched&) {}

void TSchedRunner::CheckPellorin() {}

} // namespace kym

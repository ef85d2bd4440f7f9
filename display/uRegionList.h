// The screen-region layout: a tree of splits kept as an ordered list. The root covers the
// whole layout rectangle; every further region is cut off an earlier one (all of it, its
// bottom part or its right part). Replaying the splits in list order reproduces the layout
// for any outer rectangle, which is how a layout drawn for one monitor fits another view.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "model/uSched.h"
#include "platform/rtl/object.h"
#include "platform/rtl/types.h"

namespace kym {

// TSubRegion::FSplitKind.
enum : uint8_t {
    rskWhole = 0,  // takes the parent's whole area; the parent is left empty
    rskBottom = 1, // takes the bottom part of the parent
    rskRight = 2,  // takes the right part of the parent
};

// Shares are in 1/10000 of the parent's height or width.
constexpr int32_t kRegionShareScale = 10000;

// Region settings (TSubRegion::FConfig) TYPE values.
enum : int32_t {
    rtMovie = -1, // only made by the runner for an interruption program
    rtSchedule = 0,
    rtScrollingText = 1,
    rtSlideshow = 2,
    rtPellorin = 3,
    rtVideoStream = 4,
    rtStockTicker = 5,
};

class TSubRegion : public TObject {
public:
    int32_t FParent = -1;
    int32_t FIndex = 0;
    uint8_t FSplitKind = rskWhole;
    int32_t FSplitShare = 0;
    TRect FLayout;     // the list's outer rectangle at the last computation
    TRect FRect;       // current area; later splits of this region shrink it
    TRect FOwnRect;    // the area right after its own split
    TRect FParentRect; // the parent's area just before this region was cut off it
    AnsiString FName;
    AnsiString FConfig;
    int32_t FStartOrder = 0; // the runner starts regions from the highest order down
};

class TRegionList : public TObject {
public:
    TRegionList() = default;
    TRegionList(const TRegionList&) = delete;
    TRegionList& operator=(const TRegionList&) = delete;

    TRect FRect; // the outer layout rectangle

    // Frees every region and makes the root cover rect; gives the root's index (0).
    int32_t Reset(const TRect& rect);
    // Cuts a new region off the region whose FIndex is parentIndex. Gives the new region's
    // index, or -1 (nothing added) when no region has that index.
    int32_t Split(int32_t parentIndex, uint8_t kind, int32_t share);
    // Replays every region's rectangles for a new outer rectangle; an empty one changes
    // nothing.
    void Resize(const TRect& rect);
    // Replays the layout from scratch, keeping names and settings: what callers do after
    // changing a share or removing regions. A region whose parent index no longer exists is
    // dropped, as the reader drops one.
    void Rebuild();
    // Frees the region when it is in the list. Renumbering the others and dropping its
    // children is the caller's work.
    void Remove(const TSubRegion* region);
    void Clear();

    int32_t Count() const { return int32_t(FRegions.size()); }
    // Null out of range.
    TSubRegion* GetRegion(int32_t index) const;

private:
    TSubRegion* FindByIndex(int32_t index) const;

    std::vector<std::unique_ptr<TSubRegion>> FRegions;
};

// True for a rectangle without area (right <= left or bottom <= top).
bool IsRegionRectEmpty(const TRect& rect);

// The region's FRect scaled from its layout into target: left and top as scalings from the
// origins, right and bottom as distances from the far edges, so regions flush with the right
// or bottom edge stay flush.
TRect MapRegionRect(const TSubRegion& region, const TRect& target);
// The same scaling for any rectangle in the region's layout coordinates.
TRect MapLayoutRect(const TSubRegion& region, const TRect& target, const TRect& rect);

// The stored form: one screen-region entry (kind 513) per region, in list order.
// Applies one entry to the list: Parm -1 resets the layout to (0, 0, Parm2, Parm3), any other
// Parm splits that region by the low byte of Parm2 and the share Parm3; the region made takes
// the entry's Name and Config. Gives its index, or -1 when the entry names no existing region
// (the entry is then left out).
int32_t ApplyRegionEntry(TRegionList& list, const TSched& entry);
// Reads the run of screen-region entries that starts at first into the list (left empty
// when first is not a screen-region entry). Gives the entry after the run.
const TSched* ReadRegionEntries(TRegionList& list, const TSched* first);
// The entry that stores one region of the list.
std::unique_ptr<TSched> MakeRegionEntry(const TRegionList& list, int32_t position);
// The whole layout as a chain of entries; empty for an empty list.
TSchedChain WriteRegionEntries(const TRegionList& list);

} // namespace kym

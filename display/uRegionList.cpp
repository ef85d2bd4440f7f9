/*
 * Divides a rectangle into regions by a sequence of splits, each cutting a share off what its
 * parent still has left. The list order is therefore part of the layout: Resize and Rebuild replay
 * the splits from the root onward, and parents must come before their children. Regions also
 * convert to and from chains of schedule entries, which store the splits rather than the
 * rectangles. The mapping functions scale finished rectangles from layout coordinates into a
 * target.
 */
#include "display/uRegionList.h"

#include <algorithm>
#include <utility>

#include "platform/rtl/mathutil.h"

namespace kym {

namespace {

// Cuts the child's part off the parent's current area, leaving the child the part it takes.
void CutFromParent(TSubRegion& parent, TSubRegion& child)
{
    // Copied before anything is cut, because the parent's rectangle changes below while the child
    // still needs the uncut area. With an area from 0 to 800 in height and a share of a quarter of
    // the scale, d is 200: the parent keeps 0 to 600 and the child gets 600 to 800.
    const TRect area = parent.FRect;
    child.FParentRect = area;
    child.FRect = area;
    // A share from a damaged layout can ask for less than nothing or more than all of the
    // parent; either would put the child outside its parent (and can overflow the edges).
    const int32_t share = std::clamp(child.FSplitShare, 0, kRegionShareScale);
    switch (child.FSplitKind) {
    case rskWhole:
        // The parent has nothing left, so any later split of it yields an empty region.
        parent.FRect = TRect{};
        break;
    case rskBottom: {
        const int32_t d = MulDiv(area.Height(), share, kRegionShareScale);
        parent.FRect.Bottom = area.Bottom - d;
        child.FRect.Top = parent.FRect.Bottom;
        break;
    }
    case rskRight: {
        const int32_t d = MulDiv(area.Width(), share, kRegionShareScale);
        parent.FRect.Right = area.Right - d;
        child.FRect.Left = parent.FRect.Right;
        break;
    }
    // An unknown kind cuts nothing: the child covers the same area as its parent.
    default:
        break;
    }
    // Keeps the area as first given to the child. Later splits of the child shrink FRect but not
    // this.
    child.FOwnRect = child.FRect;
}

// Scales a layout rectangle into the target: near edges from the origins, far edges from the
// far edges.
TRect ScaleIntoTarget(const TRect& layout, const TRect& target, const TRect& rect)
{
    // Measuring far edges from the far side makes a rectangle that touches the layout's right or
    // bottom edge land exactly on the target's edge. Halving a layout 1000 wide to 500, a right
    // edge at 600 is 400 from the far side, which scales to 200 and gives 300.
    const int32_t wl = layout.Width();
    const int32_t hl = layout.Height();
    const int32_t wt = target.Width();
    const int32_t ht = target.Height();
    return TRect{
        target.Left + MulDiv(rect.Left - layout.Left, wt, wl),
        target.Top + MulDiv(rect.Top - layout.Top, ht, hl),
        target.Right - MulDiv(layout.Right - rect.Right, wt, wl),
        target.Bottom - MulDiv(layout.Bottom - rect.Bottom, ht, hl),
    };
}

} // namespace

bool IsRegionRectEmpty(const TRect& rect)
{
    return rect.Right <= rect.Left || rect.Bottom <= rect.Top;
}

// Starts the list afresh with a root that covers the whole rectangle. The parent index of -1 is
// what marks a root in the rest of the code, and all earlier regions are destroyed.
int32_t TRegionList::Reset(const TRect& rect)
{
    FRect = rect;
    FRegions.clear();
    auto root = std::make_unique<TSubRegion>();
    root->FParent = -1;
    root->FIndex = 0;
    root->FLayout = rect;
    root->FRect = rect;
    root->FOwnRect = rect;
    root->FParentRect = rect;
    FRegions.push_back(std::move(root));
    return 0;
}

// Searches by the stored index, whereas GetRegion goes by position. The two agree while the list
// is only built up, but can differ after Remove.
TSubRegion* TRegionList::FindByIndex(int32_t index) const
{
    for (const auto& region : FRegions)
        if (region->FIndex == index)
            return region.get();
    return nullptr;
}

int32_t TRegionList::Split(int32_t parentIndex, uint8_t kind, int32_t share)
{
    TSubRegion* parent = FindByIndex(parentIndex);
    if (!parent)
        return -1;
    auto region = std::make_unique<TSubRegion>();
    region->FParent = parentIndex;
    // Taken before the region is added, so it equals the position the region is about to get.
    region->FIndex = Count();
    region->FSplitKind = kind;
    region->FSplitShare = share;
    region->FLayout = FRect;
    // Shrinks the parent at once, so each split works on the remainder: two half splits from the
    // bottom of an area 800 high take 400 and then 200.
    CutFromParent(*parent, *region);
    FRegions.push_back(std::move(region));
    return Count() - 1;
}

void TRegionList::Resize(const TRect& rect)
{
    // An empty rectangle is ignored, and the regions keep their last usable layout.
    if (IsRegionRectEmpty(rect))
        return;
    FRect = rect;
    for (const auto& region : FRegions) {
        region->FLayout = rect;
        if (region->FParent == -1) {
            region->FRect = rect;
            region->FParentRect = rect;
            region->FOwnRect = rect;
            continue;
        }
        // Parents precede their children, so the parent's area here is already final for the
        // splits made before this one. A parent that is not there (a list that the caller
        // has not renumbered yet) leaves the region as it was.
        TSubRegion* parent = GetRegion(region->FParent);
        if (parent && parent != region.get())
            CutFromParent(*parent, *region);
    }
}

// Builds every region anew from its parent, kind and share, giving fresh indexes and rectangles;
// only name and configuration are copied over. Parent indexes are looked up in the new list, so
// they must already fit the new numbering. The old objects are destroyed on return, which leaves
// pointers to them dangling.
void TRegionList::Rebuild()
{
    std::vector<std::unique_ptr<TSubRegion>> old = std::move(FRegions);
    FRegions.clear();
    for (size_t i = 0; i < old.size(); ++i) {
        const TSubRegion& from = *old[i];
        // The first entry becomes the root over the current FRect, whatever it was before.
        const int32_t index = i == 0 ? Reset(FRect) : Split(from.FParent, from.FSplitKind, from.FSplitShare);
        if (index < 0)
            continue;
        TSubRegion& to = *FRegions[size_t(index)];
        to.FName = from.FName;
        to.FConfig = from.FConfig;
    }
}

// Destroys just this region. The others keep their stored indexes, parent indexes and rectangles,
// so the area it had cut off does not go back to its parent here.
void TRegionList::Remove(const TSubRegion* region)
{
    auto found = std::find_if(FRegions.begin(), FRegions.end(),
                              [region](const auto& item) { return item.get() == region; });
    if (found != FRegions.end())
        FRegions.erase(found);
}

void TRegionList::Clear()
{
    FRegions.clear();
}

TSubRegion* TRegionList::GetRegion(int32_t index) const
{
    if (index < 0 || index >= Count())
        return nullptr;
    return FRegions[size_t(index)].get();
}

TRect MapRegionRect(const TSubRegion& region, const TRect& target)
{
    return ScaleIntoTarget(region.FLayout, target, region.FRect);
}

TRect MapLayoutRect(const TSubRegion& region, const TRect& target, const TRect& rect)
{
    return ScaleIntoTarget(region.FLayout, target, rect);
}

// A Parm of -1 describes the root, with its width and height in Parm2 and Parm3. Otherwise Parm is
// the parent's index, the low byte of Parm2 the split kind and Parm3 the share. A root entry
// discards the regions applied before it.
int32_t ApplyRegionEntry(TRegionList& list, const TSched& entry)
{
    const int32_t index = entry.Parm == -1
                              ? list.Reset(Rect(0, 0, entry.Parm2, entry.Parm3))
                              : list.Split(entry.Parm, uint8_t(entry.Parm2 & 0xFF), entry.Parm3);
    if (index < 0)
        return -1;
    TSubRegion* region = list.GetRegion(index);
    region->FName = entry.Name;
    region->FConfig = entry.Config;
    return index;
}

// Reads the run of region entries at the front of a chain and returns the first entry of another
// mode, or null at the end, so the caller can read on from there. An entry whose parent is not in
// the list adds no region.
const TSched* ReadRegionEntries(TRegionList& list, const TSched* first)
{
    list.Clear();
    const TSched* entry = first;
    for (; entry && entry->Mode == smRegion; entry = entry->Next)
        ApplyRegionEntry(list, *entry);
    return entry;
}

// The reverse of ApplyRegionEntry, so the meaning of the three parameters must stay the same in
// both. The root is stored by size alone, and reading it back places it at 0, 0.
std::unique_ptr<TSched> MakeRegionEntry(const TRegionList& list, int32_t position)
{
    const TSubRegion* region = list.GetRegion(position);
    if (!region)
        return nullptr;
    auto entry = std::make_unique<TSched>();
    entry->Mode = smRegion;
    if (region->FParent == -1) {
        entry->Parm = -1;
        entry->Parm2 = list.FRect.Width();
        entry->Parm3 = list.FRect.Height();
    } else {
        entry->Parm = region->FParent;
        entry->Parm2 = region->FSplitKind;
        entry->Parm3 = region->FSplitShare;
    }
    entry->Name = region->FName;
    entry->Config = region->FConfig;
    return entry;
}

TSchedChain WriteRegionEntries(const TRegionList& list)
{
    TSchedChain head;
    TSched* last = nullptr;
    for (int32_t i = 0; i < list.Count(); ++i) {
        // Ownership is released because the links between entries are raw pointers; head holds
        // only the first entry. An empty list gives an empty chain.
        TSched* entry = MakeRegionEntry(list, i).release();
        if (last) {
            last->Next = entry;
            entry->Prev = last;
        } else {
            head.reset(entry);
        }
        last = entry;
    }
    return head;
}

} // namespace kym

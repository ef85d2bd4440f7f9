/*
 * Checks how a list of regions divides a rectangle, how a region is mapped into a view, and how
 * the layout is stored as schedule entries. A layout starts with Reset, which makes region 0, and
 * grows by Split calls that take a share, in ten-thousandths, from the parent's current area.
 * Because the order of splits decides the result, Resize and Rebuild are compared field by field
 * with a fresh list that was given the same steps. The last tests send layouts through entry
 * chains, text and a stream, and compare what comes back.
 */
#include <gtest/gtest.h>

#include "display/uRegionList.h"
#include "model/uSched.h"
#include "model/uSchedFile.h"
#include "platform/rtl/streams.h"

namespace kym {
namespace {

// The arguments of one Split call, kept as data so that the same sequence can be applied to two
// lists and the results compared.
struct TSplitStep {
    int32_t Parent;
    uint8_t Kind;
    int32_t Share;
};

// Reset comes first, so whatever the list held before is gone. A failed ASSERT returns from this
// helper only: the remaining steps are left out, but the calling test goes on.
void BuildLayout(TRegionList& list, const TRect& outer, std::initializer_list<TSplitStep> steps)
{
    list.Reset(outer);
    for (const TSplitStep& step : steps)
        ASSERT_GE(list.Split(step.Parent, step.Kind, step.Share), 0);
}

void ExpectSameRegions(const TRegionList& actual, const TRegionList& expected)
{
    // The loop below dereferences the same index in both lists, so a differing count has to stop
    // the comparison here. The calling test still continues after that.
    ASSERT_EQ(actual.Count(), expected.Count());
    EXPECT_EQ(actual.FRect, expected.FRect);
    for (int32_t i = 0; i < expected.Count(); ++i) {
        // Adds the region's index to the failure messages, which otherwise would not tell which
        // region differs.
        SCOPED_TRACE(i);
        const TSubRegion& a = *actual.GetRegion(i);
        const TSubRegion& e = *expected.GetRegion(i);
        EXPECT_EQ(a.FParent, e.FParent);
        EXPECT_EQ(a.FIndex, e.FIndex);
        EXPECT_EQ(a.FSplitKind, e.FSplitKind);
        EXPECT_EQ(a.FSplitShare, e.FSplitShare);
        EXPECT_EQ(a.FLayout, e.FLayout);
        EXPECT_EQ(a.FRect, e.FRect);
        EXPECT_EQ(a.FOwnRect, e.FOwnRect);
        EXPECT_EQ(a.FParentRect, e.FParentRect);
        EXPECT_EQ(a.FName, e.FName);
        EXPECT_EQ(a.FConfig, e.FConfig);
    }
}

TEST(RegionList, ResetMakesOneRootCoveringTheRectangle)
{
    TRegionList list;
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Split(0, rskBottom, 5000), -1); // nothing to split yet
    list.Reset(Rect(0, 0, 800, 600));
    // Gives the list a second region, so that the count of 1 after the next Reset shows the old
    // regions were dropped.
    list.Split(0, rskRight, 2500);
    EXPECT_EQ(list.Reset(Rect(0, 0, 1920, 1080)), 0);
    ASSERT_EQ(list.Count(), 1);
    const TSubRegion& root = *list.GetRegion(0);
    EXPECT_EQ(root.FParent, -1);
    EXPECT_EQ(root.FIndex, 0);
    EXPECT_EQ(root.FRect, Rect(0, 0, 1920, 1080));
    EXPECT_EQ(root.FOwnRect, root.FRect);
    EXPECT_EQ(root.FParentRect, root.FRect);
    EXPECT_EQ(root.FLayout, root.FRect);
    EXPECT_EQ(list.GetRegion(1), nullptr);
    EXPECT_EQ(list.GetRegion(-1), nullptr);
}

// A share applies to what the parent has left, not to its first size: 1080 * 5000 / 10000 gives
// 540 rows, and the same share of the remaining 540 gives 270.
TEST(RegionList, BottomSplitsHalveTheParentEachTime)
{
    TRegionList list;
    list.Reset(Rect(0, 0, 1920, 1080));
    EXPECT_EQ(list.Split(0, rskBottom, 5000), 1);
    // Read only before the next Split; the later checks fetch their regions from the list again.
    const TSubRegion& first = *list.GetRegion(1);
    EXPECT_EQ(first.FRect, Rect(0, 540, 1920, 1080));
    EXPECT_EQ(first.FParentRect, Rect(0, 0, 1920, 1080));
    EXPECT_EQ(list.GetRegion(0)->FRect, Rect(0, 0, 1920, 540));

    EXPECT_EQ(list.Split(0, rskBottom, 5000), 2);
    EXPECT_EQ(list.GetRegion(0)->FRect, Rect(0, 0, 1920, 270));
    EXPECT_EQ(list.GetRegion(2)->FRect, Rect(0, 270, 1920, 540));
    // FParentRect holds the parent's area just before this split, so it is 540 high here and not
    // 1080.
    EXPECT_EQ(list.GetRegion(2)->FParentRect, Rect(0, 0, 1920, 540));
    EXPECT_EQ(list.GetRegion(2)->FParent, 0);
    EXPECT_EQ(list.GetRegion(2)->FIndex, 2);
}

TEST(RegionList, RightSplitKeepsTheChildsNominalSizeAfterItIsSplitItself)
{
    TRegionList list;
    list.Reset(Rect(0, 0, 1000, 600));
    // 1000 * 3333 / 10000 = 333.3: the child takes 333 columns.
    ASSERT_EQ(list.Split(0, rskRight, 3333), 1);
    EXPECT_EQ(list.GetRegion(0)->FRect, Rect(0, 0, 667, 600));
    EXPECT_EQ(list.GetRegion(1)->FRect, Rect(667, 0, 1000, 600));
    ASSERT_EQ(list.Split(1, rskBottom, 2500), 2);
    EXPECT_EQ(list.GetRegion(1)->FRect, Rect(667, 0, 1000, 450));
    // FOwnRect keeps the area the region got when it was made, while FRect shrinks with its own
    // splits: 600 * 2500 / 10000 = 150 rows go to region 2, which leaves 450.
    EXPECT_EQ(list.GetRegion(1)->FOwnRect, Rect(667, 0, 1000, 600));
    EXPECT_EQ(list.GetRegion(2)->FRect, Rect(667, 450, 1000, 600));
    EXPECT_EQ(list.GetRegion(2)->FLayout, Rect(0, 0, 1000, 600));
}

TEST(RegionList, WholeSplitEmptiesTheParentAndItsMappedView)
{
    TRegionList list;
    list.Reset(Rect(0, 0, 1920, 1080));
    // The share plays no part for this kind: with 0 the child still gets the whole area.
    ASSERT_EQ(list.Split(0, rskWhole, 0), 1);
    EXPECT_EQ(list.GetRegion(0)->FRect, TRect{});
    EXPECT_EQ(list.GetRegion(1)->FRect, Rect(0, 0, 1920, 1080));
    // The emptied parent must stay empty when mapped, whatever the size of the target.
    const TRect view = MapRegionRect(*list.GetRegion(0), Rect(0, 0, 960, 540));
    EXPECT_TRUE(IsRegionRectEmpty(view));
    EXPECT_EQ(MapRegionRect(*list.GetRegion(1), Rect(0, 0, 960, 540)), Rect(0, 0, 960, 540));
}

TEST(RegionList, SplitOfAMissingRegionOrWithAnUnknownKind)
{
    TRegionList list;
    list.Reset(Rect(0, 0, 100, 100));
    // A refused split returns -1 and adds nothing, as the count below confirms.
    EXPECT_EQ(list.Split(5, rskBottom, 5000), -1);
    EXPECT_EQ(list.Split(-1, rskBottom, 5000), -1);
    EXPECT_EQ(list.Count(), 1);
    // A kind the layout does not know takes the parent's area and leaves the parent whole.
    ASSERT_EQ(list.Split(0, 7, 5000), 1);
    EXPECT_EQ(list.GetRegion(0)->FRect, Rect(0, 0, 100, 100));
    EXPECT_EQ(list.GetRegion(1)->FRect, Rect(0, 0, 100, 100));
}

TEST(RegionList, ResizeReplaysTheSplitsForTheNewRectangle)
{
    const std::initializer_list<TSplitStep> steps{
        {0, rskRight, 3000}, {0, rskBottom, 2500}, {1, rskBottom, 5000}, {3, rskWhole, 0}};
    TRegionList list;
    BuildLayout(list, Rect(0, 0, 1024, 768), steps);
    const TRect before = list.GetRegion(2)->FRect;

    // A rectangle without width or height is ignored, so the layout keeps its last usable size.
    // The second call has a height of 500 but a width of 0.
    list.Resize(TRect{});
    list.Resize(Rect(0, 0, 0, 500));
    EXPECT_EQ(list.FRect, Rect(0, 0, 1024, 768));
    EXPECT_EQ(list.GetRegion(2)->FRect, before);

    list.Resize(Rect(0, 0, 2048, 1536));
    TRegionList fresh;
    BuildLayout(fresh, Rect(0, 0, 2048, 1536), steps);
    ExpectSameRegions(list, fresh);
    // Regions on the right and bottom edges stay flush with them.
    EXPECT_EQ(list.GetRegion(4)->FRect.Right, 2048);
    EXPECT_EQ(list.GetRegion(2)->FRect.Bottom, 1536);
    // 2048 * 3000 / 10000 = 614.4, so the right child takes 614 columns and the root keeps 1434. A
    // quarter of 1536 is 384 rows, which puts the top at 1152.
    EXPECT_EQ(list.GetRegion(2)->FRect, Rect(0, 1152, 1434, 1536));
}

TEST(RegionList, RebuildAfterAShareChangeKeepsTheOtherSplitsAndAllSettings)
{
    TRegionList list;
    BuildLayout(list, Rect(0, 0, 1920, 1080), {{0, rskBottom, 2000}, {0, rskRight, 5000}, {2, rskBottom, 5000}});
    for (int32_t i = 0; i < list.Count(); ++i) {
        list.GetRegion(i)->FName = ".\\Pages\\r" + std::to_string(i) + ".scd";
        list.GetRegion(i)->FConfig = "TYPE=" + std::to_string(i) + " PROCESS=1";
    }
    // The share is stored on the child that the split made. Rebuild then works out the later
    // splits from it: the root keeps 540 rows instead of 864, so region 2 becomes 540 high too.
    list.GetRegion(1)->FSplitShare = 5000;
    list.Rebuild();

    TRegionList expected;
    BuildLayout(expected, Rect(0, 0, 1920, 1080), {{0, rskBottom, 5000}, {0, rskRight, 5000}, {2, rskBottom, 5000}});
    for (int32_t i = 0; i < expected.Count(); ++i) {
        expected.GetRegion(i)->FName = ".\\Pages\\r" + std::to_string(i) + ".scd";
        expected.GetRegion(i)->FConfig = "TYPE=" + std::to_string(i) + " PROCESS=1";
    }
    ExpectSameRegions(list, expected);
}

TEST(RegionList, RemoveFreesOneRegionAndRebuildDropsItsOrphans)
{
    TRegionList list;
    BuildLayout(list, Rect(0, 0, 800, 600), {{0, rskRight, 5000}, {1, rskBottom, 5000}});
    // Belongs to no list. Remove has to leave the list alone for such a pointer, so the count
    // stays 3.
    TSubRegion outsider;
    list.Remove(&outsider);
    EXPECT_EQ(list.Count(), 3);
    list.Remove(list.GetRegion(1));
    ASSERT_EQ(list.Count(), 2);
    // The remaining child still names index 1, which no region has any more.
    list.Rebuild();
    ASSERT_EQ(list.Count(), 1);
    // With the right split gone, nothing takes columns from the root and it has the full 800
    // again.
    EXPECT_EQ(list.GetRegion(0)->FRect, Rect(0, 0, 800, 600));
}

TEST(RegionList, MapRegionRectScalesFromTheNearAndFarEdges)
{
    struct TCase {
        TRect Layout, Region, Target, Expected;
    };
    // Left and top are scaled from the near edge, right and bottom by their distance from the far
    // edge. In the second case 640 * 1280 / 1920 = 426.67 gives 427. In the fourth, the right edge
    // is 1 from the far side, 1 * 2 / 4 = 0.5 rounds to 1, and 2 - 1 = 1, so the result has no
    // width.
    const TCase cases[] = {
        {Rect(0, 0, 1920, 1080), Rect(0, 540, 1920, 1080), Rect(0, 0, 960, 540), Rect(0, 270, 960, 540)},
        {Rect(0, 0, 1920, 1080), Rect(640, 0, 1920, 540), Rect(0, 0, 1280, 720), Rect(427, 0, 1280, 360)},
        // 1 * 2 / 3 = 0.67 rounds up; the far edge stays on the target's edge.
        {Rect(0, 0, 3, 3), Rect(1, 1, 3, 3), Rect(0, 0, 2, 2), Rect(1, 1, 2, 2)},
        // Half-way values round away from zero as MulDiv does.
        {Rect(0, 0, 4, 4), Rect(1, 0, 3, 4), Rect(0, 0, 2, 2), Rect(1, 0, 1, 2)},
        // A target away from the origin keeps its offset on all four edges.
        {Rect(0, 0, 100, 100), Rect(50, 50, 100, 100), Rect(10, 20, 210, 220), Rect(110, 120, 210, 220)},
    };
    for (const TCase& c : cases) {
        TSubRegion region;
        region.FLayout = c.Layout;
        region.FRect = c.Region;
        EXPECT_EQ(MapRegionRect(region, c.Target), c.Expected);
        // This form takes the rectangle as an argument, so passing the region's own one must give
        // the same result.
        EXPECT_EQ(MapLayoutRect(region, c.Target, c.Region), c.Expected);
    }
}

// The root entry has Parm -1 and carries width and height. The other entries carry the parent's
// index, the split kind and the share in the same three fields.
TEST(RegionList, EntriesStoreTheRootsSizeAndEachSplit)
{
    TRegionList list;
    BuildLayout(list, Rect(0, 0, 1280, 1024), {{0, rskBottom, 2500}, {1, rskRight, 4000}});
    list.GetRegion(0)->FName = ".\\Pages\\main.scd";
    list.GetRegion(0)->FConfig = "TYPE=0";
    list.GetRegion(2)->FName = ".\\News\\*.txt";
    list.GetRegion(2)->FConfig = "TYPE=1 SPEED=3 TEMPLATE=\".\\Pages\\a b.mvq\"";

    TSchedChain chain = WriteRegionEntries(list);
    const TSched* root = chain.get();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->Mode, smRegion);
    EXPECT_EQ(root->Parm, -1);
    EXPECT_EQ(root->Parm2, 1280);
    EXPECT_EQ(root->Parm3, 1024);
    EXPECT_EQ(root->Name, ".\\Pages\\main.scd");
    const TSched* third = root->Next->Next;
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->Prev, root->Next);
    EXPECT_EQ(third->Parm, 1);
    EXPECT_EQ(third->Parm2, rskRight);
    EXPECT_EQ(third->Parm3, 4000);
    EXPECT_EQ(third->Config, list.GetRegion(2)->FConfig);
    EXPECT_EQ(third->Next, nullptr);
    EXPECT_EQ(WriteRegionEntries(TRegionList{}).get(), nullptr);
    // Three regions have the indexes 0 to 2, so 3 is the first one past the end.
    EXPECT_EQ(MakeRegionEntry(list, 3), nullptr);
}

TEST(RegionList, LayoutSurvivesTheTextFormAndAScheduleFile)
{
    TRegionList list;
    BuildLayout(list, Rect(0, 0, 1920, 1080), {{0, rskRight, 2500}, {0, rskBottom, 1500}, {1, rskBottom, 5000}});
    for (int32_t i = 0; i < list.Count(); ++i) {
        list.GetRegion(i)->FName = ".\\Region " + std::to_string(i) + "\\schedule.txt";
        // The spaces, quotes and parentheses have to come back unchanged from both the text form
        // and the file.
        list.GetRegion(i)->FConfig = "TYPE=2 ALIGN=" + std::to_string(i) + " TEMPLATE=\"x (y).mvq\"";
    }
    TSchedChain chain = WriteRegionEntries(list);

    // Through the entries' text form.
    TSchedChain copied;
    for (const TSched* entry = chain.get(); entry; entry = entry->Next) {
        auto copy = std::make_unique<TSched>();
        copy->SetText(entry->GetText());
        AppendSched(copied, copy.release());
    }
    TRegionList fromText;
    // A null result means the reader used up the whole chain.
    EXPECT_EQ(ReadRegionEntries(fromText, copied.get()), nullptr);
    ExpectSameRegions(fromText, list);

    // Through a schedule file, with an ordinary entry after the layout.
    auto page = std::make_unique<TSched>();
    page->Mode = smFile;
    page->Name = ".\\Pages\\after.mvq";
    AppendSched(chain, page.release());
    TMemoryStream file;
    WriteSchedule(file, chain.get());
    // Writing leaves the position at the end, so reading has to start from the front again.
    file.Seek(0, soBeginning);
    TSchedChain read = ReadSchedule(file, false, nullptr);
    TRegionList fromFile;
    // Points into the chain held by read: the first entry after the layout, where a caller goes
    // on.
    const TSched* rest = ReadRegionEntries(fromFile, read.get());
    ExpectSameRegions(fromFile, list);
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(rest->Mode, smFile);
}

TEST(RegionList, ReaderTakesTheKindFromTheLowByteAndSkipsEntriesWithoutAParent)
{
    TSchedChain chain;
    // Builds a region entry by hand, so that chains can be made which a written layout would not
    // contain. The release passes the entry on to the chain.
    auto add = [&chain](int32_t parm, int32_t parm2, int32_t parm3, const char* name) {
        auto entry = std::make_unique<TSched>();
        entry->Mode = smRegion;
        entry->Parm = parm;
        entry->Parm2 = parm2;
        entry->Parm3 = parm3;
        entry->Name = name;
        AppendSched(chain, entry.release());
    };
    add(3, rskBottom, 5000, "before any root"); // nothing to split yet
    add(-1, 1000, 500, "root");
    // The bits above the low byte must not change the kind, which is read back as rskRight below.
    add(0, 0x7700 | rskRight, 5000, "right");
    add(9, rskBottom, 5000, "orphan");
    add(1, rskBottom, 5000, "under right");

    TRegionList list;
    ReadRegionEntries(list, chain.get());
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.GetRegion(0)->FName, "root");
    EXPECT_EQ(list.GetRegion(1)->FSplitKind, rskRight);
    // The right half is 500 by 500 at first; "under right" then takes its lower 250 rows. Its
    // parent index 1 finds "right" because the skipped first entry used up no index.
    EXPECT_EQ(list.GetRegion(1)->FRect, Rect(500, 0, 1000, 250));
    EXPECT_EQ(list.GetRegion(2)->FName, "under right");
    EXPECT_EQ(list.GetRegion(2)->FRect, Rect(500, 250, 1000, 500));

    TSched page;
    page.Mode = smFile;
    TRegionList none;
    // A chain that does not start with a region entry is handed back as it is, and the list stays
    // empty.
    EXPECT_EQ(ReadRegionEntries(none, &page), &page);
    EXPECT_EQ(none.Count(), 0);
}

} // namespace
} // namespace kym

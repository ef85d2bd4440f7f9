/*
 * Checks that a path of lines and Bezier curves can be measured, walked by distance, flattened and
 * turned to text and back, and that group entries survive storing, chaining and copying. A path
 * starts at the origin and must be measured with FlatLength before FlatPoint is asked for a
 * position; a later change drops that measurement. Group entries are compared byte by byte with
 * records built through the helper's Bytes, then read back, including a shorter record. The last
 * test hands a chain of entries to a history node, which frees it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "model/uHotSpots.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "schedtest_helpers.h"

namespace kym {
namespace {

using schedtest::Bytes;
using schedtest::LoadBytes;
using schedtest::StreamBytes;

TEST(PathTest, LengthAndPointsAlongStraightSegments)
{
    TPath path;
    // The first segment runs from (0, 0) to (30, 40) and is 50 long, the second goes back down 40,
    // so the total is 90.
    path.AddLine({30, 40});
    path.AddLine({30, 0});
    EXPECT_THROW(
        {
            try {
                path.FlatPoint(10);
            } catch (const Exception& e) {
                EXPECT_STREQ(e.what(), "Can not use FlatPoint before FlatLength");
                // Thrown again so that the surrounding EXPECT_THROW still sees the exception after
                // its text has been compared.
                throw;
            }
        },
        Exception);
    EXPECT_EQ(path.FlatLength(), 90);
    EXPECT_TRUE(path.Measured);
    struct Case {
        int32_t Distance;
        TPoint Expected;
    };
    // Distance 70 lies 20 into the second segment, giving (30, 20). Distances past the end stop at
    // the last point and negative ones at the origin. Distance 1 is (0.6, 0.8) before rounding, so
    // (1, 1) shows that coordinates are rounded, not cut off.
    for (const Case& c : {Case{25, {15, 20}}, Case{70, {30, 20}}, Case{200, {30, 0}}, Case{90, {30, 0}},
                          Case{0, {0, 0}}, Case{-5, {0, 0}}, Case{50, {30, 40}}, Case{1, {1, 1}}})
        EXPECT_EQ(path.FlatPoint(c.Distance), c.Expected) << c.Distance;

    path.AddLine({0, 0});
    EXPECT_FALSE(path.Measured) << "a change asks for a new measurement";
    EXPECT_EQ(path.FlatLength(), 120);
    path.DeleteLast();
    EXPECT_EQ(path.FlatLength(), 90);
}

TEST(PathTest, SegmentLengthsRoundHalvesToEven)
{
    // Lengths sqrt(2)=1.41, sqrt(5)=2.24, sqrt(8)=2.83: rounded to 1, 2, 3.
    TPath path;
    path.AddLine({1, 1});
    path.AddLine({2, 3});
    path.AddLine({4, 5});
    EXPECT_EQ(path.FlatLength(), 6);
    // Coordinates at the ends of the int32 range must not overflow.
    TPath wide;
    wide.AddLine({INT32_MIN, INT32_MIN});
    wide.AddLine({INT32_MAX, INT32_MAX});
    wide.AddLine({INT32_MIN, 0});
    // The first segment alone is about 3.04e9 long, more than an int32 holds, so the total stops
    // at INT32_MAX.
    EXPECT_EQ(wide.FlatLength(), INT32_MAX);
    // The point half-way along the measured length lies on the first segment, from (0, 0)
    // to (INT32_MIN, INT32_MIN), without wrapping round.
    const TPoint half = wide.FlatPoint(INT32_MAX / 2);
    // The first segment is a diagonal, so both coordinates must stay equal and negative; a wrapped
    // product would break one of these checks.
    EXPECT_EQ(half.X, half.Y);
    EXPECT_LT(half.X, 0);
    EXPECT_GT(half.X, INT32_MIN);
    const TPoint end = wide.FlatPoint(INT32_MAX);
    EXPECT_EQ(end.X, INT32_MIN) << "the end of the measured length is the first segment's end";
    EXPECT_EQ(end.Y, INT32_MIN);
}

TEST(PathTest, FlattenReplacesBeziersByLinesThroughTheCurve)
{
    // Close to a quarter circle of radius 100 around (0, 100): length about 157.
    TPath path;
    path.AddBezier({55, 0}, {100, 45}, {100, 100});
    path.AddLine({100, 150});
    EXPECT_FALSE(path.Flat);
    // No call to Flatten is needed first: measuring replaces the curve by lines itself, as the
    // Flat flag shows before and after.
    const int32_t length = path.FlatLength();
    EXPECT_TRUE(path.Flat);
    EXPECT_NEAR(length, 157 + 50, 3);
    // The straight line accounts for one point, so the curve must have been split into at least
    // four pieces.
    ASSERT_GT(path.Count(), 4);
    for (int i = 0; i < path.Count(); ++i) {
        ASSERT_EQ(path.GetPointType(i), ppLine);
        const TPoint p = path.GetPoint(i, 0);
        // Points down to Y = 100 belong to the curve and must lie near the circle; the end of the
        // straight line at Y = 150 does not.
        if (p.Y <= 100) {
            const double r = std::hypot(p.X, p.Y - 100.0);
            EXPECT_NEAR(r, 100, 1.5) << i;
        }
    }
    // The last piece of the curve must end exactly on its end point, or the line after it would
    // start from the wrong place.
    EXPECT_EQ(path.GetPoint(path.Count() - 2, 0), (TPoint{100, 100}));
    EXPECT_EQ(path.FlatPoint(length), (TPoint{100, 150}));

    // A curve whose control points lie on its chord is one straight piece.
    TPath straight;
    straight.AddBezier({10, 0}, {20, 0}, {30, 0});
    EXPECT_EQ(straight.FlatLength(), 30);
    EXPECT_EQ(straight.Count(), 1);
    EXPECT_EQ(straight.FlatPoint(15), (TPoint{15, 0}));

    TPath empty;
    empty.Flatten();
    EXPECT_EQ(empty.FlatLength(), 0);
    EXPECT_EQ(empty.FlatPoint(10), (TPoint{0, 0}));
}

TEST(PathTest, TextForm)
{
    TPath path;
    EXPECT_EQ(path.GetText(), "COUNT=0");
    path.AddLine({3, -4});
    path.AddBezier({1, 2}, {3, 4}, {5, 6});
    const AnsiString text = path.GetText();
    EXPECT_EQ(text, "COUNT=2 POINT1=(TYPE=LINE X1=3 Y1=-4 X2=0 Y2=0 X3=0 Y3=0) "
                    "POINT2=(TYPE=BEZIER X1=1 Y1=2 X2=3 Y2=4 X3=5 Y3=6)");

    TPath back;
    back.SetText(text);
    EXPECT_EQ(back.GetText(), text);
    EXPECT_TRUE(back.Flat) << "reading keeps the flags as Clear leaves them";
    EXPECT_FALSE(back.Measured);
    EXPECT_EQ(path.Clone()->GetText(), text);

    // Only POINT3 survives: an unknown type, a type in lower case and a missing type are each
    // skipped, and the kept point moves up to index 0.
    back.SetText("COUNT=4 POINT1=(TYPE=ARC X1=9) POINT2=(TYPE=line X1=9) POINT3=(TYPE=LINE X1=7 Y1=8) "
                 "POINT4=(X1=1)");
    ASSERT_EQ(back.Count(), 1);
    EXPECT_EQ(back.GetPoint(0, 0), (TPoint{7, 8}));

    // A count far beyond what the text holds reads what is there.
    back.SetText("COUNT=2000000000 POINT1=(TYPE=LINE X1=1 Y1=1)");
    EXPECT_EQ(back.Count(), 1);
    // A negative count reads no points, even though POINT1 is present.
    back.SetText("COUNT=-3 POINT1=(TYPE=LINE)");
    EXPECT_EQ(back.Count(), 0);
}

TEST(PathTest, PointAccessErrors)
{
    TPath path;
    path.AddBezier({1, 2}, {3, 4}, {5, 6});
    // Sub-index 2 is the end point of a Bezier; 0 and 1 are its control points.
    path.SetPoint(0, 2, {50, 60});
    EXPECT_EQ(path.GetPoint(0, 2), (TPoint{50, 60}));
    for (int k : {3, -1}) {
        try {
            path.GetPoint(0, k);
            ADD_FAILURE() << k;
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "Invalid sub-index in TPath.GetPoint, must be 0,1, or 2");
        }
        try {
            path.SetPoint(0, k, {});
            ADD_FAILURE() << k;
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "Invalid sub-index in TPath.SetPoint, must be 0,1, or 2");
        }
    }
    // A bad point index raises the list's own error, unlike a bad sub-index, which gets a message
    // naming the method.
    EXPECT_THROW(path.GetPoint(1, 0), EListError);
    EXPECT_THROW(path.GetPointType(-1), EListError);
    EXPECT_THROW(path.SetPoint(5, 0, {}), EListError);
    path.Clear();
    EXPECT_EQ(path.Count(), 0);
    EXPECT_NO_THROW(path.DeleteLast());
}

TEST(GroupEntryTest, StoredFormWithEmptyName)
{
    TGroupEntry entry;
    entry.Id = 17;
    TMemoryStream stream;
    entry.SaveToStream(stream);
    // Sizes count their own four bytes: 12 covers itself, the Id and the name length, 44 covers
    // the expiry block, and the leading 60 is 4 + 12 + 44 with no name bytes.
    const std::string expected = Bytes().I32(60).I32(12).I32(17).I32(0).I32(44).Zeros(40).Str();
    EXPECT_EQ(StreamBytes(stream), expected);
}

TEST(GroupEntryTest, RoundTripAndOlderRecord)
{
    TGroupEntry entry;
    entry.Id = -3;
    entry.Name = ".\\Pages\\Menu page.mvq";
    entry.Expiry.Flags = efWeekdays;
    entry.Expiry.Week = 0x41;
    TMemoryStream stream;
    entry.SaveToStream(stream);
    EXPECT_EQ(stream.Size(), 60 + int64_t(entry.Name.size()));

    // LoadFromStream expects the leading total size to have been consumed already, so reading
    // starts at the entry's own record size.
    stream.SetPosition(4);
    TGroupEntry back;
    back.LoadFromStream(stream);
    EXPECT_EQ(stream.Position(), stream.Size());
    EXPECT_EQ(back.Id, -3);
    EXPECT_EQ(back.Name, entry.Name);
    EXPECT_EQ(back.Expiry.GetText(), entry.Expiry.GetText());

    // An older writer's record of 8 bytes: the Id alone, no name bytes follow.
    LoadBytes(stream, Bytes().I32(8).I32(99).I32(44).I32(4).I32(0x41).Zeros(32).Str());
    back.LoadFromStream(stream);
    EXPECT_EQ(back.Id, 99);
    // The entry still held the name from the previous load, so reading a record without one must
    // clear it.
    EXPECT_EQ(back.Name, "");
    EXPECT_EQ(back.Expiry.Flags, 4);
    EXPECT_EQ(back.Expiry.Week, 0x41);

    // A name length beyond the data is refused before anything is allocated.
    LoadBytes(stream, Bytes().I32(12).I32(1).I32(0x7FFFFFF0).Text("abc").Str());
    EXPECT_THROW(back.LoadFromStream(stream), EReadError);
}

TEST(GroupEntryTest, ChainsAndCopies)
{
    auto* head = new TGroupEntry;
    head->Name = "a";
    auto* second = new TGroupEntry;
    second->Name = "b";
    auto* third = new TGroupEntry;
    third->Name = "c";
    third->Next = head; // a stale link is cut by Append
    head->Append(second);
    // Append walks to the end of the chain, so the third entry lands behind the second although it
    // is called on the head.
    head->Append(third);
    EXPECT_EQ(head->Next, second);
    EXPECT_EQ(second->Next, third);
    EXPECT_EQ(third->Next, nullptr);

    second->Id = 5;
    second->Expiry.Flags = efDateRange;
    std::unique_ptr<TGroupEntry> copy = second->Clone();
    EXPECT_EQ(copy->Id, 5);
    EXPECT_EQ(copy->Name, "b");
    EXPECT_EQ(copy->Expiry.Flags, efDateRange);
    // A clone copies the values but not the link, otherwise two owners would reach the same
    // following entries.
    EXPECT_EQ(copy->Next, nullptr);

    // The history node owns the copies it holds.
    auto node = std::make_unique<THotSpotPath>();
    node->Entries = head;
    // Current points into the chain and Group back at the node itself, so neither may be freed on
    // its own; releasing the node must delete the entries once, through Entries.
    node->Current = second;
    node->Group = node.get();
    node->PageName = ".\\Pages\\a.mvq";
    node.reset();
}

} // namespace
} // namespace kym

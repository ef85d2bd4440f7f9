/*
 * Stores and restores the pages of a hot-spot group, frees the chains they form, and turns a
 * travel path into positions along it. A path is filled point by point or from its text form,
 * flattened into straight pieces, measured, and then asked for the point at a distance. FlatPoint
 * needs a measurement first, which FlatLength makes after flattening where required. The total and
 * the position lookup add up the same rounded segment lengths, so a distance within the total
 * lands on the path.
 */
#include "model/uHotSpots.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "foundation/dutils_keyvalue.h"
#include "foundation/dutils_routines.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"
#include "platform/rtl/mathutil.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/strings.h"

namespace kym {

// TGroupEntryFields is written as raw memory, so the host's byte order becomes the byte order of
// the stored record.
static_assert(std::endian::native == std::endian::little, "stored records are little-endian");

// --- TGroupEntry

namespace {

struct TGroupEntryFields {
    int32_t Id;
    int32_t NameLength;
};
// kRecordSize counts its own 4-byte size word, which the struct leaves out: 12 - 4 = 8 bytes, two
// int32 fields without padding.
static_assert(sizeof(TGroupEntryFields) == TGroupEntry::kRecordSize - 4);

} // namespace

void TGroupEntry::SaveToStream(TStream& stream) const
{
    TMemoryStream buffer;
    const TGroupEntryFields fields{Id, int32_t(Name.size())};
    buffer.WriteValue<int32_t>(kRecordSize);
    buffer.WriteBuffer(&fields, sizeof(fields));
    buffer.WriteBuffer(Name.data(), int64_t(Name.size()));
    Expiry.SaveToStream(buffer);
    // The payload is buffered because its size has to precede it. The size word counts itself: a
    // 5-byte name gives 4 + 8 + 5 = 17 bytes plus the expiry, and 21 plus the expiry is written.
    stream.WriteValue<int32_t>(int32_t(buffer.Size() + 4));
    stream.WriteBuffer(buffer.Memory(), buffer.Size());
}

void TGroupEntry::LoadFromStream(TStream& stream)
{
    const auto storedSize = stream.ReadValue<int32_t>();
    // When the stored size covers no more than its own word, these zeros stay: Id is 0 and the
    // name is empty.
    TGroupEntryFields fields{};
    if (storedSize > 4)
        ReadSizedRecord(stream, &fields, storedSize - 4, int32_t(sizeof(fields)));
    Id = fields.Id;
    Name.clear();
    if (fields.NameLength > 0) {
        if (fields.NameLength > stream.Remaining())
            throw EReadError(Format("Group entry name of %d bytes runs past the end of the data", fields.NameLength));
        Name.resize(size_t(fields.NameLength));
        stream.ReadBuffer(Name.data(), fields.NameLength);
    }
    Expiry.LoadFromStream(stream);
}

void TGroupEntry::Append(TGroupEntry* entry)
{
    TGroupEntry* last = this;
    while (last->Next)
        last = last->Next;
    last->Next = entry;
    entry->Next = nullptr;
}

// Next is left alone, so a copy made by Clone stands outside the source's chain.
void TGroupEntry::Assign(const TGroupEntry& source)
{
    Id = source.Id;
    Name = source.Name;
    Expiry.Assign(source.Expiry);
}

std::unique_ptr<TGroupEntry> TGroupEntry::Clone() const
{
    auto copy = std::make_unique<TGroupEntry>();
    copy->Assign(*this);
    return copy;
}

void TGroupEntry::FreeChain(TGroupEntry* head)
{
    while (head) {
        // Next has to be read before the delete, while the entry still exists. A null head frees
        // nothing.
        TGroupEntry* next = head->Next;
        delete head;
        head = next;
    }
}

// --- THotSpotPath

THotSpotPath::~THotSpotPath()
{
    // Previous and Group are borrowed and stay. A Current in another node that points into this
    // chain dangles from here on.
    TGroupEntry::FreeChain(Entries);
}

// --- TPath

namespace {

// Straight pieces may leave a Bezier curve by at most this many pixels.
constexpr double kFlatness = 0.5;
// Halving a curve this often leaves pieces far below a pixel on any screen-sized path.
constexpr int kMaxSubdivision = 16;

struct TPointF {
    double X, Y;
};

TPointF Mid(TPointF a, TPointF b)
{
    return {(a.X + b.X) / 2, (a.Y + b.Y) / 2};
}

double DistanceToChord(TPointF p, TPointF a, TPointF b)
{
    const double dx = b.X - a.X, dy = b.Y - a.Y;
    const double length = std::hypot(dx, dy);
    // A closed curve has no chord direction, so the distance to its shared end point is used,
    // which also avoids dividing by zero.
    if (length == 0)
        return std::hypot(p.X - a.X, p.Y - a.Y);
    // Cross product over chord length: for the chord (0,0)-(10,0) and p = (5,3) this is |5*0 -
    // 3*10| / 10 = 3.
    return std::fabs((p.X - a.X) * dy - (p.Y - a.Y) * dx) / length;
}

// Appends the ends of straight pieces through the cubic curve p0..p3, p0 excluded.
void SubdivideBezier(TPointF p0, TPointF p1, TPointF p2, TPointF p3, int depth, std::vector<TPointF>& out)
{
    if (depth >= kMaxSubdivision ||
        std::max(DistanceToChord(p1, p0, p3), DistanceToChord(p2, p0, p3)) <= kFlatness) {
        out.push_back(p3);
        return;
    }
    // Halves the curve by repeated midpoints. For (0,0) (0,8) (8,8) (8,0) the first row is (0,4)
    // (4,8) (8,4), the second (2,6) (6,6), and the curve is split at (4,6).
    const TPointF p01 = Mid(p0, p1), p12 = Mid(p1, p2), p23 = Mid(p2, p3);
    const TPointF p012 = Mid(p01, p12), p123 = Mid(p12, p23);
    const TPointF middle = Mid(p012, p123);
    // The first half goes before the second, so the vertices come out in travel order.
    SubdivideBezier(p0, p01, p012, middle, depth + 1, out);
    SubdivideBezier(middle, p123, p23, p3, depth + 1, out);
}

TPointF ToF(TPoint p)
{
    return {double(p.X), double(p.Y)};
}

int32_t RoundToInt32(double value)
{
    const double limit = double(std::numeric_limits<int32_t>::max());
    return int32_t(Round(std::clamp(value, -limit, limit)));
}

// The rounded length from a to b, as the measured total counts it.
int32_t SegmentLength(TPoint a, TPoint b)
{
    // Coordinates span the whole int32 range, so their squares are taken in floating point.
    const double dx = double(b.X) - double(a.X), dy = double(b.Y) - double(a.Y);
    const double squares = dx * dx + dy * dy;
    if (squares <= 0)
        return 0;
    // Two int32 corners can lie further apart than an int32 can hold; such a length is capped at
    // 2147483647.
    return RoundToInt32(std::sqrt(squares));
}

[[noreturn]] void RaiseSubIndex(const char* operation)
{
    throw EListError(Format("Invalid sub-index in TPath.%s, must be 0,1, or 2", operation));
}

} // namespace

const TPathPoint& TPath::At(int n) const
{
    if (n < 0 || n >= Count())
        throw EListError("List index out of bounds (" + std::to_string(n) + ")");
    return FPoints[size_t(n)];
}

void TPath::Clear()
{
    FPoints.clear();
    Flat = true;
    Measured = false;
}

void TPath::AddLine(TPoint end)
{
    TPathPoint point;
    point.Kind = ppLine;
    point.Points[0] = end;
    FPoints.push_back(point);
    Measured = false;
}

void TPath::AddBezier(TPoint control1, TPoint control2, TPoint end)
{
    TPathPoint point;
    point.Kind = ppBezier;
    point.Points[0] = control1;
    point.Points[1] = control2;
    point.Points[2] = end;
    FPoints.push_back(point);
    Flat = false;
    Measured = false;
}

void TPath::DeleteLast()
{
    if (!FPoints.empty())
        FPoints.pop_back();
    Measured = false;
}

uint8_t TPath::GetPointType(int n) const
{
    return At(n).Kind;
}

TPoint TPath::GetPoint(int n, int k) const
{
    if (k < 0 || k > 2)
        RaiseSubIndex("GetPoint");
    return At(n).Points[k];
}

void TPath::SetPoint(int n, int k, TPoint point)
{
    if (k < 0 || k > 2)
        RaiseSubIndex("SetPoint");
    // Called just for its range check, which raises before the vector is written.
    At(n);
    FPoints[size_t(n)].Points[k] = point;
}

// A single line to (5,7) gives "COUNT=1 POINT1=(TYPE=LINE X1=5 Y1=7 X2=0 Y2=0 X3=0 Y3=0)". A point
// of another kind gets no TYPE, and SetText then drops it.
AnsiString TPath::GetText() const
{
    AnsiString text = "COUNT=" + IntToStr(Count());
    for (size_t i = 0; i < FPoints.size(); ++i) {
        const TPathPoint& point = FPoints[i];
        text += " POINT" + IntToStr(int64_t(i) + 1) + "=(";
        if (point.Kind == ppLine)
            text += "TYPE=LINE";
        else if (point.Kind == ppBezier)
            text += "TYPE=BEZIER";
        for (int k = 1; k <= 3; ++k)
            text += Format(" X%d=%d Y%d=%d", k, point.Points[k - 1].X, k, point.Points[k - 1].Y);
        text += ')';
    }
    return text;
}

void TPath::SetText(const AnsiString& text)
{
    Clear();
    // Each point item takes at least "POINTn=()" and a blank, so a larger count than the text
    // can hold names only absent points, which are skipped anyway.
    const int32_t count = std::min<int64_t>(GetKeyInt(text, "COUNT", 0), int64_t(text.size() / 10) + 1);
    for (const AnsiString& item : ReadNumberedKeyValues(text, "POINT", count)) {
        const AnsiString type = GetKeyValue(item, "TYPE");
        TPathPoint point;
        if (type == "LINE")
            point.Kind = ppLine;
        else if (type == "BEZIER")
            point.Kind = ppBezier;
        else
            continue;
        for (int k = 1; k <= 3; ++k) {
            point.Points[k - 1].X = GetKeyInt(item, "X" + IntToStr(k), 0);
            point.Points[k - 1].Y = GetKeyInt(item, "Y" + IntToStr(k), 0);
        }
        FPoints.push_back(point);
    }
}

void TPath::Flatten()
{
    // The vertices are gathered in full before Clear empties the list they are computed from.
    std::vector<TPointF> vertices;
    TPointF start{0, 0};
    for (const TPathPoint& point : FPoints) {
        if (point.Kind == ppLine) {
            vertices.push_back(ToF(point.Points[0]));
        } else if (point.Kind == ppBezier) {
            SubdivideBezier(start, ToF(point.Points[0]), ToF(point.Points[1]), ToF(point.Points[2]), 0, vertices);
        } else {
            continue;
        }
        // Both handled kinds add at least one vertex, so back() exists and becomes the start of
        // the next segment.
        start = vertices.back();
    }
    if (vertices.empty())
        return;
    Clear();
    // The first vertex is kept even at the origin, so a path that had segments keeps at least one
    // point.
    TPoint last{0, 0};
    for (const TPointF& v : vertices) {
        const TPoint p{RoundToInt32(v.X), RoundToInt32(v.Y)};
        // Rounding can fold neighbouring pieces of a tight curve onto one pixel.
        if (p == last && !FPoints.empty())
            continue;
        AddLine(p);
        last = p;
    }
    Flat = true;
}

void TPath::MeasureLength()
{
    int64_t sum = 0;
    TPoint start{0, 0};
    for (const TPathPoint& point : FPoints) {
        if (point.Kind != ppLine && point.Kind != ppBezier)
            continue;
        const TPoint end = point.EndPoint();
        // Rounding is done per segment: three diagonal steps of one pixel count 1 + 1 + 1 = 3,
        // although the exact length is about 4.24.
        sum += SegmentLength(start, end);
        start = end;
    }
    Total = int32_t(std::min<int64_t>(sum, std::numeric_limits<int32_t>::max()));
    Measured = true;
}

int32_t TPath::FlatLength()
{
    if (!Flat)
        Flatten();
    if (!Measured)
        MeasureLength();
    return Total;
}

// For lines to (10,0) and (10,20), distance 15 passes the first segment (sum 10) and goes 5 of 20
// into the second, giving (10,5). A distance of 0 or less gives the origin, one past the end gives
// the last end point.
TPoint TPath::FlatPoint(int32_t distance) const
{
    if (!Measured)
        throw EInvalidOperation("Can not use FlatPoint before FlatLength");
    TPoint p{0, 0};
    int64_t sum = 0;
    for (const TPathPoint& point : FPoints) {
        if (sum >= distance)
            break;
        if (point.Kind != ppLine && point.Kind != ppBezier)
            continue;
        const TPoint end = point.EndPoint();
        const int32_t length = SegmentLength(p, end);
        if (distance < sum + length) {
            // Here sum < distance < sum + length, so length is above 0 and MulDiv gets no zero
            // divisor.
            const auto along = int32_t(distance - sum);
            return {int32_t(int64_t(p.X) + MulDiv(int32_t(int64_t(end.X) - p.X), along, length)),
                    int32_t(int64_t(p.Y) + MulDiv(int32_t(int64_t(end.Y) - p.Y), along, length))};
        }
        p = end;
        sum += length;
    }
    return p;
}

std::unique_ptr<TPath> TPath::Clone() const
{
    auto copy = std::make_unique<TPath>();
    // The copy goes through the text form, so Total and Measured are not carried over and
    // FlatPoint raises until the copy is measured.
    copy->SetText(GetText());
    return copy;
}

} // namespace kym

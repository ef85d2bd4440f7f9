// The small model classes that page lines carry: the entries of a hot-spot line's page group,
// the history nodes the display keeps while a viewer follows hot spots, and the travel path
// of a line's travel animation.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "model/uExpiry.h"
#include "platform/rtl/object.h"
#include "platform/rtl/types.h"

namespace kym {

class TStream;

// One page of a hot-spot line's group. Entries are chained through Next; whoever holds the
// head frees the chain (FreeChain).
class TGroupEntry : public TObject {
public:
    // The fixed record behind its own size word: Id and the name length.
    static constexpr int32_t kRecordSize = 12;

    int32_t Id = 0;        // kept with the entry, not interpreted
    AnsiString Name;       // relative data path of the page or picture
    TGroupEntry* Next = nullptr;
    TExpiry Expiry;

    // The payload of a page chunk of kind 18, beginning with the chunk's size word.
    void SaveToStream(TStream& stream) const;
    // Reads from just after the chunk's size word. A name longer than what remains in the
    // stream raises EReadError before anything is allocated.
    void LoadFromStream(TStream& stream);

    // Links the entry behind the last entry of the chain that starts here.
    void Append(TGroupEntry* entry);
    void Assign(const TGroupEntry& source);
    std::unique_ptr<TGroupEntry> Clone() const;

    // Frees the entry and every entry after it.
    static void FreeChain(TGroupEntry* head);
};

// One node of the history of pages the display keeps while hot spots are followed.
class THotSpotPath : public TObject {
public:
    THotSpotPath() = default;
    ~THotSpotPath() override;
    THotSpotPath(const THotSpotPath&) = delete;
    THotSpotPath& operator=(const THotSpotPath&) = delete;

    THotSpotPath* Previous = nullptr;  // borrowed: the node below this one
    THotSpotPath* Group = nullptr;     // borrowed: the node owning the group's entries
    TGroupEntry* Current = nullptr;    // borrowed: an entry of Group's Entries
    TGroupEntry* Entries = nullptr;    // owned chain: copies of the valid group entries
    AnsiString PageName;
};

enum : uint8_t { ppLine = 0, ppBezier = 1 };

// A LINE point ends its segment at point 1; a BEZIER point has control points 1 and 2 and
// ends at point 3. Unused points are zero.
class TPathPoint : public TObject {
public:
    uint8_t Kind = ppLine;
    TPoint Points[3];

    TPoint EndPoint() const { return Kind == ppBezier ? Points[2] : Points[0]; }
};

// A path of straight and Bezier segments starting at the origin, in pixel offsets from the
// travelling line's position.
class TPath : public TObject {
public:
    bool Flat = true;       // no Bezier point in the list
    bool Measured = false;  // Total is up to date
    int32_t Total = 0;

    void Clear();
    int Count() const { return int(FPoints.size()); }
    void AddLine(TPoint end);
    void AddBezier(TPoint control1, TPoint control2, TPoint end);
    void DeleteLast();
    // n is 0-based; a bad n raises EListError.
    uint8_t GetPointType(int n) const;
    // k is 0, 1 or 2; any other k raises.
    TPoint GetPoint(int n, int k) const;
    void SetPoint(int n, int k, TPoint point);

    AnsiString GetText() const;
    // Leaves the flags as Clear left them: a caller reading Bezier points flattens the path
    // before measuring it.
    void SetText(const AnsiString& text);

    // Replaces Bezier segments by straight ones through the curves.
    void Flatten();
    void MeasureLength();
    int32_t FlatLength();
    // The point at that distance along the path; raises before a measurement.
    TPoint FlatPoint(int32_t distance) const;
    std::unique_ptr<TPath> Clone() const;

private:
    const TPathPoint& At(int n) const;

    std::vector<TPathPoint> FPoints;
};

} // namespace kym

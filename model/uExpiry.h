// Validity windows: when a schedule entry or a page-group entry takes part.
#pragma once

#include <cstdint>

#include "platform/rtl/datetime.h"
#include "platform/rtl/object.h"
#include "platform/rtl/types.h"

namespace kym {

class TStream;

// Rule bits of TExpiry::Flags. With both week-parity bits set there is no week rule.
enum : int32_t {
    efDateRange = 1,
    efDailyWindow = 2,
    efWeekdays = 4,
    efEvenWeeks = 8,
    efOddWeeks = 16,
};

// Up to four independent rules; an expiry with none switched on is always valid.
class TExpiry : public TObject {
public:
    // The stored record with its own size word.
    static constexpr int32_t kRecordSize = 44;

    int32_t Flags = 0;
    int32_t Week = 0;          // bit n-1 excludes weekday n (1 Sunday .. 7 Saturday)
    TDateTime FromDate = 0;    // first valid moment of the date range
    TDateTime ToDate = 0;      // first moment after it
    TDateTime FromTime = 0;    // daily window start (fraction only)
    TDateTime ToTime = 0;      // daily window end, exclusive

    void Clear();
    void Assign(const TExpiry& source);

    void SaveToStream(TStream& stream) const;
    // Reads a record of any stored size: missing fields stay zero, surplus bytes are skipped.
    // Never raises on a short stream.
    void LoadFromStream(TStream& stream);

    AnsiString GetText() const;
    void SetText(const AnsiString& text);

    bool IsValidAt(TDateTime t) const;
    bool IsValidNow() const;
    bool HasDateRange() const { return (Flags & efDateRange) != 0; }
    // The week-parity rule does not count as a restriction.
    bool IsRestricted() const { return (Flags & (efDateRange | efDailyWindow | efWeekdays)) != 0; }
    bool IsExpired() const;
};

} // namespace kym

#include "model/uExpiry.h"

#include "platform/rtl/mathutil.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "foundation/dutils_keyvalue.h"
#include "foundation/dutils_routines.h"
#include "foundation/uDate.h"
#include "platform/rtl/format.h"
#include "platform/rtl/streams.h"

namespace kym {

static_assert(std::endian::native == std::endian::little, "stored records are little-endian");

namespace {

// The fields behind the size word, in their stored order.
struct TExpiryFields {
    int32_t Flags;
    int32_t Week;
    double FromDate;
    double ToDate;
    double FromTime;
    double ToTime;
};
static_assert(sizeof(TExpiryFields) == TExpiry::kRecordSize - 4);

// One millisecond in days: keeps a moment exactly at midnight inside its own week.
constexpr double kOneMillisecond = 1.0 / 86400000.0;

bool IsEvenWeek(TDateTime t)
{
    // Week 0 runs from Sunday 1899-12-31 to Saturday 1900-01-06.
    const int64_t week = int64_t(std::trunc((t - DayOfWeek(t) + kOneMillisecond) / 7.0));
    return week % 2 == 0;
}

} // namespace

void TExpiry::Clear()
{
    Flags = 0;
    Week = 0;
    FromDate = ToDate = FromTime = ToTime = 0;
}

void TExpiry::Assign(const TExpiry& source)
{
    Flags = source.Flags;
    Week = source.Week;
    FromDate = source.FromDate;
    ToDate = source.ToDate;
    FromTime = source.FromTime;
    ToTime = source.ToTime;
}

void TExpiry::SaveToStream(TStream& stream) const
{
    const TExpiryFields fields{Flags, Week, FromDate, ToDate, FromTime, ToTime};
    stream.WriteValue<int32_t>(kRecordSize);
    stream.WriteBuffer(&fields, sizeof(fields));
}

void TExpiry::LoadFromStream(TStream& stream)
{
    Clear();
    int32_t storedSize = 0;
    stream.Read(&storedSize, sizeof(storedSize));
    if (storedSize < 5)
        return;
    // A record cut short by the end of the stream keeps what is there; the rest stays zero.
    const auto present = int32_t(std::min<int64_t>(storedSize - 4, std::max<int64_t>(stream.Remaining(), 0)));
    TExpiryFields fields{};
    ReadSizedRecord(stream, &fields, present, int32_t(sizeof(fields)));
    Flags = fields.Flags;
    Week = fields.Week;
    FromDate = fields.FromDate;
    ToDate = fields.ToDate;
    FromTime = fields.FromTime;
    ToTime = fields.ToTime;
}

AnsiString TExpiry::GetText() const
{
    return Format("Flags=%d Week=%d FromDate=%s ToDate=%s FromTime=%s ToTime=%s", Flags, Week,
                  QuoteValue(DateTimeToKeyText(FromDate)).c_str(), QuoteValue(DateTimeToKeyText(ToDate)).c_str(),
                  TimeToKeyText(FromTime).c_str(), TimeToKeyText(ToTime).c_str());
}

void TExpiry::SetText(const AnsiString& text)
{
    Flags = GetKeyInt(text, "Flags", 0);
    Week = GetKeyInt(text, "Week", 0);
    FromDate = StrToDateTimeFmt(kKeyDateTimeFormat, GetKeyValue(text, "FromDate"));
    ToDate = StrToDateTimeFmt(kKeyDateTimeFormat, GetKeyValue(text, "ToDate"));
    FromTime = StrToDateTimeFmt(kKeyTimeFormat, GetKeyValue(text, "FromTime"));
    ToTime = StrToDateTimeFmt(kKeyTimeFormat, GetKeyValue(text, "ToTime"));
}

namespace {

int64_t MillisecondOfDay(TDateTime value)
{
    return Round(TimeOf(value) * MSecsPerDay) % int64_t(MSecsPerDay);
}

} // namespace

bool TExpiry::IsValidAt(TDateTime t) const
{
    if ((Flags & efDateRange) && !(FromDate <= t && t < ToDate))
        return false;
    if (Flags & efDailyWindow) {
        // Times of day are compared in whole milliseconds: 22:00:00 encoded as a date plus a
        // fraction is not bit-equal to the same time encoded alone.
        const int64_t f = MillisecondOfDay(t);
        const int64_t from = MillisecondOfDay(FromTime);
        const int64_t to = MillisecondOfDay(ToTime);
        // A window that passes midnight, or equal times, which allow the whole day.
        const bool inside = from < to ? (from <= f && f < to) : (f < to || f >= from);
        if (!inside)
            return false;
    }
    if ((Flags & efWeekdays) && (Week & (1 << (DayOfWeek(t) - 1))))
        return false;
    const int32_t parity = Flags & (efEvenWeeks | efOddWeeks);
    if (parity == efEvenWeeks && !IsEvenWeek(t))
        return false;
    if (parity == efOddWeeks && IsEvenWeek(t))
        return false;
    return true;
}

bool TExpiry::IsValidNow() const
{
    return IsValidAt(Now());
}

bool TExpiry::IsExpired() const
{
    return HasDateRange() && Now() >= ToDate;
}

} // namespace kym

// Reading dates back from text whatever separators the writing PC's locale used, and the
// forms in which the system writes its dates.
#pragma once

#include <string_view>

#include "platform/rtl/datetime.h"
#include "platform/rtl/types.h"

namespace kym {

// The forms of dates stored in key=value texts, schedules and logs. "/" and ":" stand for the
// locale's date and time separators when written; StrToDateTimeFmt reads any separators.
inline constexpr std::string_view kKeyDateTimeFormat = "yyyy/mm/dd hh:nn:ss";
inline constexpr std::string_view kKeyDateTimeMsFormat = "yyyy/mm/dd hh:nn:ss.zzz";
inline constexpr std::string_view kKeyDateFormat = "yyyy/mm/dd";
inline constexpr std::string_view kKeyTimeFormat = "hh:nn:ss";

// The value in those forms (no quotes: a date-time holds a blank, so a key=value writer passes
// it through QuoteValue).
AnsiString DateTimeToKeyText(TDateTime value);
AnsiString DateTimeMsToKeyText(TDateTime value);
AnsiString DateToKeyText(TDateTime value);
AnsiString TimeToKeyText(TDateTime value);

// The date and time read from the text by the format letters, tolerantly: separators in the
// text are skipped, month and day names and AM/PM come from FormatSettings(). "." gives Now,
// an empty text 0; a missing or impossible date gives 0 for the date part, and the time is
// added only when the hour is valid. Never raises.
TDateTime StrToDateTimeFmt(std::string_view format, std::string_view text);

} // namespace kym

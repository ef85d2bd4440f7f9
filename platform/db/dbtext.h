// Values of table fields that are stored as text: numbers, dates, times and booleans.
#pragma once

#include <string_view>

#include "platform/db/dataset.h"

namespace kym {

// "YYYYMMDD" (blanks or an impossible date: null).
TDbValue DateFromDigits(std::string_view raw);
// "T", "Y" true, "F", "N" false (either case), anything else null.
TDbValue BooleanFromLetter(std::string_view raw);
// A decimal number, blanks around it allowed; empty or unreadable text is null. Integer
// types give integers (a fraction is cut), the others floating point.
TDbValue NumberFromText(std::string_view raw, TFieldType type);
// A date in the locale's short date order (or "yyyy-mm-dd" when the first number has four
// digits), a time "h:nn[:ss] [AM|PM]", or both with a blank between; null when unreadable.
TDbValue DateTimeFromText(std::string_view raw, TFieldType type);
// "TRUE", "T", "YES", "Y", "ON", "1" true; "FALSE", "F", "NO", "N", "OFF", "0" false; else null.
TDbValue BooleanFromText(std::string_view raw);

} // namespace kym

// printf-style formatting into AnsiString.
#pragma once

#include <cstdarg>

#include "platform/rtl/types.h"

namespace kym {

// printf semantics (the C library's conversions).
AnsiString Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
AnsiString FormatV(const char* fmt, va_list args);

// The original's "%.*n" form: the number with the locale's thousands separator and
// `decimals` decimals ("1,234,567.89").
AnsiString FormatNumber(double value, int decimals = 2);

} // namespace kym

// Wide (UTF-16) text beside the 8-bit strings the program stores: the marked form that carries
// any Unicode text inside an 8-bit hint or action caption, conversions to and from code pages,
// and the routines on zero-terminated wide buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/rtl/types.h"

namespace kym {

using WideString = std::u16string;

// The first byte of an 8-bit string that holds UTF-8 after it.
constexpr char kWideTextMarker = '\x15';
// The code page argument that means the program's own 8-bit code page (Windows-1252).
constexpr int kDefaultCodePage = -1;

// Text that Windows-1252 holds exactly stays plain 8-bit text; anything else (a unit of 256 or
// more, a C1 control unit that Windows-1252 lacks, or a text that itself begins with the
// marker) becomes the marker followed by UTF-8, each UTF-16 unit encoded on its own, so that
// lone and paired surrogates come back unchanged.
AnsiString WideToMarkedAnsi(const WideString& text);
// The reverse: marked text is decoded from UTF-8 (surrogates written one by one and four-byte
// sequences both read as UTF-16 units); malformed UTF-8 gives an empty string. Other text is
// Windows-1252.
WideString MarkedAnsiToWide(const AnsiString& text);

// Conversions in a code page by its number (-1 and 1252: Windows-1252; others through the C
// library's converters). Characters the code page cannot hold become '?' going out and U+FFFD
// coming in; an unknown code page gives an empty string.
AnsiString WideToCodePage(const WideString& text, int codePage);
WideString CodePageToWide(const AnsiString& text, int codePage);

// Zero-terminated wide buffers. A null buffer counts as empty.
size_t WideStrLenZ(const char16_t* text);
WideString WidePCharToString(const char16_t* text);
// The first `length` units of the buffer (empty for a null buffer or a length below 1).
WideString WideSetString(const char16_t* text, ptrdiff_t length);
// Copies at most maxLength units of source and a terminating zero into dest (which must hold
// maxLength + 1 units); a null source writes an empty string; a null dest or maxLength 0
// changes nothing. Returns dest.
char16_t* WideStrLCopy(char16_t* dest, const char16_t* source, size_t maxLength);
char16_t* WideStrPLCopy(char16_t* dest, const WideString& source, size_t maxLength);
// 0 when the first n units match, ignoring the case of a-z; both texts ending together within
// n units match; otherwise non-zero.
int WideCompareTextN(const char16_t* a, const char16_t* b, size_t n);
// Windows-1252 has no lead bytes: always false.
bool WideIsLeadByte(char16_t unit);

} // namespace kym

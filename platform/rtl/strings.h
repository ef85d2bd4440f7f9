// Windows-1252 text: case folding, comparisons, conversions to and from UTF-8, number texts
// and the small string helpers the rest of the code shares.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/rtl/types.h"

namespace kym {

// Windows-1252 <-> UTF-8. Characters that Windows-1252 cannot hold become '?'.
AnsiString AnsiToUtf8(std::string_view ansi);
AnsiString Utf8ToAnsi(std::string_view utf8);
// The Unicode code point of one Windows-1252 byte (undefined bytes map to themselves).
uint32_t AnsiCharToUnicode(unsigned char c);
// Appends the UTF-8 encoding of one code point (up to U+10FFFF).
void AppendUtf8(AnsiString& out, uint32_t cp);

// Case folding of Windows-1252 letters (A-Z, accented Latin letters, Š/š, Œ/œ, Ž/ž, Ÿ/ÿ).
char AnsiUpperChar(char c);
char AnsiLowerChar(char c);
AnsiString AnsiUpperCase(std::string_view s);
AnsiString AnsiLowerCase(std::string_view s);
// ASCII-only folding.
AnsiString UpperCase(std::string_view s);
AnsiString LowerCase(std::string_view s);

// Case-insensitive (Windows-1252 folding) comparison: <0, 0, >0.
int CompareText(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);
// Case-sensitive byte comparison: <0, 0, >0.
int CompareStr(std::string_view a, std::string_view b);
// Case-insensitive prefix and suffix tests.
bool StartsText(std::string_view prefix, std::string_view s);
bool EndsText(std::string_view suffix, std::string_view s);
// Case-insensitive search; npos when absent.
size_t FindText(std::string_view s, std::string_view what, size_t from = 0);

// Trimming of characters of code 32 and below.
AnsiString Trim(std::string_view s);
AnsiString TrimLeft(std::string_view s);
AnsiString TrimRight(std::string_view s);

// Numbers. The Str* readers accept optional blanks around the number, a sign, decimal digits
// or "$"/"0x" hexadecimal, as the original's conversions did.
AnsiString IntToStr(int64_t value);
AnsiString IntToHex(uint64_t value, int digits); // upper-case, at least `digits` digits
bool TryStrToInt(std::string_view s, int32_t& value);
bool TryStrToInt64(std::string_view s, int64_t& value);
int32_t StrToInt(std::string_view s);   // raises EConvertError
int32_t StrToIntDef(std::string_view s, int32_t def);
int64_t StrToInt64Def(std::string_view s, int64_t def);
// Floating point with the decimal separator of FormatSettings (a '.' is accepted too).
bool TryStrToFloat(std::string_view s, double& value);
double StrToFloat(std::string_view s);  // raises EConvertError
double StrToFloatDef(std::string_view s, double def);
// Shortest general form with up to 15 significant digits ("%.15g" with the locale's separator).
AnsiString FloatToStr(double value);

enum TReplaceFlags : unsigned { rfReplaceAll = 1, rfIgnoreCase = 2 };
AnsiString StringReplace(std::string_view s, std::string_view from, std::string_view to, unsigned flags);

// Quoting with a quote character, doubling it inside ('it''s').
AnsiString QuotedStr(std::string_view s, char quote = '\'');

// File-name pieces in Windows syntax; both "\" and "/" count as delimiters, ":" ends a drive.
AnsiString ExtractFilePath(std::string_view name);  // with its trailing delimiter
AnsiString ExtractFileDir(std::string_view name);   // without it
AnsiString ExtractFileName(std::string_view name);
AnsiString ExtractFileExt(std::string_view name);   // with the dot; empty when none
AnsiString ChangeFileExt(std::string_view name, std::string_view ext);
AnsiString IncludeTrailingBackslash(std::string_view s);
AnsiString ExcludeTrailingBackslash(std::string_view s);

} // namespace kym

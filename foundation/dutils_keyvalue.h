// The key=value text form: one line of KEY=VALUE items separated by blanks, values quoted or
// parenthesised as needed, in which the system stores, copies and sends its objects.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "platform/rtl/types.h"

namespace kym {

class TRegistry;
class TStringList;

// The value as it is to stand after "=": unchanged when it holds no blank, control character,
// double quote or parenthesis; otherwise in double quotes, quotes doubled, characters below 32
// written outside the quotes as #code. With trim set, characters of code 32 and below are
// first cut from both ends. The empty value is two double quotes.
AnsiString QuoteKeyValue(std::string_view value, bool trim);
// QuoteKeyValue with trimming.
AnsiString QuoteValue(std::string_view value);

// The decoded value of the first item KEY= at nesting depth 0 (keys compared without case),
// else the default. A parenthesised value is returned without its parentheses, undecoded.
AnsiString ReadKeyValue(std::string_view text, std::string_view key, std::string_view def);
AnsiString GetKeyValue(std::string_view text, std::string_view key);
// The value as an integer; the default when the key is absent or the value empty or no integer.
int32_t ReadKeyInt(std::string_view text, std::string_view key, int32_t def);
int32_t GetKeyInt(std::string_view text, std::string_view key, int32_t def);
// True when an item starts with the key followed by the end, "=" or a character of code 32 or
// below (a bare word equal to the key counts).
bool HasKey(std::string_view text, std::string_view key);

// The decoded values of PREFIX1 .. PREFIXcount, each as ReadKeyValue with an empty default
// gives it, found in one pass over the text (the list readers' ITEMk and TEXTk); present,
// when given, tells which of them the text holds.
std::vector<AnsiString> ReadNumberedKeyValues(std::string_view text, std::string_view prefix, int count,
                                              std::vector<bool>* present = nullptr);

// The text without every item whose key is one of the keys, trimmed.
AnsiString DeleteKeyValues(std::string_view text, std::span<const std::string_view> keys);
AnsiString DeleteKeyValues(std::string_view text, std::initializer_list<std::string_view> keys);
AnsiString DeleteKeyValue(std::string_view text, std::string_view key);
AnsiString RemoveKeyValue(std::string_view text, std::string_view key);
// The text without the key's items, then KEY=value, trimmed. The value goes in as given: pass
// it through QuoteValue unless it is a number or a word that needs no quotes.
AnsiString WriteKeyValue(std::string_view text, std::string_view key, std::string_view value);
AnsiString SetKeyValue(std::string_view text, std::string_view key, std::string_view value);

// The values and subkeys of the key at which the registry stands, as one text: strings
// quoted, integers in decimal, 8-byte binary values as reals, subkeys as nested groups. The
// registry is left open at the key it started at.
AnsiString RegistryToKeyText(TRegistry& reg);
// Lines of the form NAME=value (a value in double quotes is unquoted first) as one text.
AnsiString StringsToKeyText(const TStringList& lines);

} // namespace kym

// The desktop's address book as it exports it: vCard files (".vcf", versions 2.1, 3.0 and
// 4.0), read into address-book entries. A file comes from outside: its size, its lines, the
// number of cards and the fields taken from a card are bounded.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/rtl/types.h"
#include "remote/uPhoneEntry.h"

namespace kym {

// Bounds of an import.
inline constexpr size_t kVCardMaxFileBytes = 4 * 1024 * 1024;
inline constexpr size_t kVCardMaxCards = 5000;
inline constexpr size_t kVCardMaxLineBytes = 16 * 1024;
inline constexpr size_t kVCardMaxValuesPerCard = 32;

// The cards of a vCard text as entries: the display name from FN (else N as "Given Family",
// else the organisation, else the first e-mail address), the phone number from the preferred
// TEL (else the first voice or untyped one, else the first), and in the notes the other
// numbers, the e-mail addresses, the postal addresses and the card's NOTE, one per line. Text
// is UTF-8 (3.0, 4.0 and 2.1 with CHARSET=UTF-8) or quoted-printable (2.1), kept as the
// program's 8-bit text. A card without a name and a number is left out.
std::vector<TPhoneEntry> ParseVCards(std::string_view text);

// The cards of a file; false with the reason when it cannot be read or is too large.
bool ReadVCardFile(const AnsiString& path, std::vector<TPhoneEntry>& entries, AnsiString& error);

} // namespace kym

// The address book's vCard reader on any bytes: every entry keeps within the bounds of an
// import (the count of cards, the length of a name, a number and the notes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "remote/uVCard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<kym::TPhoneEntry> entries = kym::ParseVCards(text);
    if (entries.size() > kym::kVCardMaxCards)
        std::abort();
    for (const kym::TPhoneEntry& e : entries)
        if (e.DisplayName.empty() || e.DisplayName.size() > 255 || e.PhoneNumber.size() > 255 || e.Notes.size() > 4096)
            std::abort();
    return 0;
}

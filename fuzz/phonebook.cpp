// The address book's readers on any bytes: the book (also written back and read again) and
// the old list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "remote/uPhoneEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<kym::TPhoneEntry> entries;
    kym::ReadPhoneBook(bytes, entries);
    std::vector<kym::TPhoneEntry> again;
    if (kym::ReadPhoneBook(kym::WritePhoneBook(entries), again) != kym::TPhoneBookState::Ok || again != entries)
        std::abort();
    kym::ReadOldPhoneList(bytes);
    return 0;
}

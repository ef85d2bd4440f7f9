// The address book's entries and its file ".\PhoneBk.Lst" (with the import of an older
// "phone.lst"), and TPhoneBook, the opening and closing that the window and the
// kymphonebook tool share.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/rtl/types.h"

namespace kym {

inline constexpr uint32_t kPhoneBookMagic = 0x7B3E446F;
inline constexpr uint32_t kOldPhoneListMagic = 0x1A50424B;
// Bit 0 of EntryFlags: the TCP connection goes through the SSL proxy.
inline constexpr uint32_t kPhoneUseProxy = 1;

struct TPhoneEntry {
    AnsiString DisplayName;
    AnsiString PhoneNumber;
    AnsiString TCPAddress;
    AnsiString Notes;
    uint32_t EntryFlags = 0;

    // Appends the entry (its size first, then fields 1..4, 1000 and the end mark).
    void WriteToStream(AnsiString& out) const;
    // Parses one entry at pos (advanced past it); false when its size or a field's length
    // runs below 4 or past the entry or the bytes.
    bool ReadFromStream(std::string_view bytes, size_t& pos);
    // "<name>\t<phone>\tTCP/IP=<address>\tFLAGS=<flags>", the whole-site choice.
    AnsiString SiteText() const;
    bool operator==(const TPhoneEntry&) const = default;
};

enum class TPhoneBookState { Ok, Foreign, Damaged, Missing };
const char* PhoneBookStateName(TPhoneBookState state); // "ok", "foreign", "damaged", "missing"

// The entries of a book's bytes; a damaged book keeps the entries before the damage.
TPhoneBookState ReadPhoneBook(std::string_view bytes, std::vector<TPhoneEntry>& entries);
// The book's bytes: the magic, tag 1 and each entry in the order given, tag 0.
AnsiString WritePhoneBook(const std::vector<TPhoneEntry>& entries);
// An old list in either layout (with its magic: 160-byte records, else 100-byte ones);
// reading stops at a short record.
std::vector<TPhoneEntry> ReadOldPhoneList(std::string_view bytes);

// Display-name order of the list (without regard to case).
bool PhoneEntryLess(const TPhoneEntry& a, const TPhoneEntry& b);

class TPhoneBook {
public:
    // The book in the folder (native, ending in "/"); the data root when empty.
    explicit TPhoneBook(const AnsiString& folder = AnsiString());

    // Reads ".\PhoneBk.Lst"; a missing or damaged book imports the old ".\phone.lst" after
    // what was read. Entries come sorted by display name.
    TPhoneBookState Open();
    // Rewrites the book sorted by display name through a temporary file and a rename; a book
    // that was not read whole is first kept as "Backup/PhoneBk.Lst.bak". False with the
    // reason when the new book could not be written (the old one is then kept).
    bool Close(AnsiString& error);

    AnsiString FileName() const { return FFolder + "PhoneBk.Lst"; }
    std::vector<std::unique_ptr<TPhoneEntry>> Entries;
    TPhoneBookState State = TPhoneBookState::Missing;

private:
    AnsiString FFolder;
};

} // namespace kym

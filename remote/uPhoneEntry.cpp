/*
 * Turns address-book entries into tagged, length-prefixed bytes and back, imports the older
 * fixed-record list, and loads and saves the whole book. Each length is checked against the bytes
 * that remain before it is used, so a cut-off file ends in a state instead of a read past the end.
 * TPhoneBook::Open must come before Close: Close rewrites the file from Entries, and the State
 * that Open left decides whether the old file is backed up first.
 */
#include "remote/uPhoneEntry.h"

#include <algorithm>
#include <cstring>

#include "platform/rtl/strings.h"
#include "platform/sys/files.h"
#include "platform/sys/paths.h"

namespace kym {

namespace {

// Fields 1 to 4 are followed by a length and that many bytes, 1000 by the flags value itself, and
// 0 by nothing.
enum : uint32_t { idName = 1, idPhone = 2, idTCP = 3, idNotes = 4, idFlags = 1000, idEnd = 0 };

void PutU32(AnsiString& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out += char((v >> (8 * i)) & 0xFF);
}

bool GetU32(std::string_view bytes, size_t& pos, uint32_t& v)
{
    // The position is compared first, because the subtraction would wrap if it lay past the end.
    // On failure pos and v are left alone.
    if (pos > bytes.size() || bytes.size() - pos < 4)
        return false;
    v = 0;
    for (int i = 0; i < 4; ++i)
        v |= uint32_t(uint8_t(bytes[pos + size_t(i)])) << (8 * i);
    pos += 4;
    return true;
}

void PutText(AnsiString& out, uint32_t id, const AnsiString& text)
{
    PutU32(out, id);
    PutU32(out, uint32_t(text.size()));
    out += text;
}

// A zero-terminated text within a fixed field.
AnsiString FixedText(std::string_view record, size_t from, size_t length)
{
    std::string_view field = record.substr(from, length);
    // A text that fills its field has no zero; find then gives npos and the whole field is taken.
    return AnsiString(field.substr(0, field.find('\0')));
}

} // namespace

void TPhoneEntry::WriteToStream(AnsiString& out) const
{
    AnsiString body;
    PutText(body, idName, DisplayName);
    PutText(body, idPhone, PhoneNumber);
    PutText(body, idTCP, TCPAddress);
    PutText(body, idNotes, Notes);
    PutU32(body, idFlags);
    PutU32(body, EntryFlags);
    PutU32(body, idEnd);
    // The size counts its own four bytes. An entry with empty texts has a body of 4 * 8 + 8 + 4 =
    // 44 bytes and stores 48.
    PutU32(out, uint32_t(body.size() + 4));
    out += body;
}

bool TPhoneEntry::ReadFromStream(std::string_view bytes, size_t& pos)
{
    uint32_t size = 0;
    const size_t start = pos;
    // The test for sizes below 4 must precede size - 4, which would wrap. By then pos is past the
    // size field, so the rest is compared with the body alone.
    if (!GetU32(bytes, pos, size) || size < 4 || size - 4 > bytes.size() - pos)
        return false;
    const std::string_view entry = bytes.substr(start + 4, size - 4);
    // The caller's position moves to the entry's end before the fields are parsed, so bytes after
    // the end mark are skipped.
    pos = start + size;
    size_t at = 0;
    while (at < entry.size()) {
        uint32_t id = 0;
        if (!GetU32(entry, at, id))
            return false;
        if (id == idEnd)
            break;
        uint32_t value = 0;
        if (!GetU32(entry, at, value))
            return false;
        // For the flags the second number is the value; for other ids it is a length, so this must
        // be settled before the bounds check.
        if (id == idFlags) {
            EntryFlags = value;
            continue;
        }
        // The check applies to unknown ids too, since their bytes are stepped over by the same
        // length.
        if (value > entry.size() - at)
            return false;
        const AnsiString text(entry.substr(at, value));
        at += value;
        switch (id) {
        case idName: DisplayName = text; break;
        case idPhone: PhoneNumber = text; break;
        case idTCP: TCPAddress = text; break;
        case idNotes: Notes = text; break;
        default: break; // a field of a later version
        }
    }
    return true;
}

AnsiString TPhoneEntry::SiteText() const
{
    return DisplayName + "\t" + PhoneNumber + "\tTCP/IP=" + TCPAddress + "\tFLAGS=" + std::to_string(EntryFlags);
}

const char* PhoneBookStateName(TPhoneBookState state)
{
    switch (state) {
    case TPhoneBookState::Ok: return "ok";
    case TPhoneBookState::Foreign: return "foreign";
    case TPhoneBookState::Damaged: return "damaged";
    case TPhoneBookState::Missing: return "missing";
    }
    return "missing";
}

TPhoneBookState ReadPhoneBook(std::string_view bytes, std::vector<TPhoneEntry>& entries)
{
    size_t pos = 0;
    uint32_t magic = 0;
    if (!GetU32(bytes, pos, magic))
        return TPhoneBookState::Damaged;
    // Returned before any item is read, so entries stays as the caller passed it.
    if (magic != kPhoneBookMagic)
        return TPhoneBookState::Foreign;
    for (;;) {
        uint32_t tag = 0;
        if (!GetU32(bytes, pos, tag))
            return TPhoneBookState::Damaged; // ends without its 0 tag
        if (tag == 0)
            return TPhoneBookState::Ok;
        if (tag == 1) {
            TPhoneEntry entry;
            if (!entry.ReadFromStream(bytes, pos))
                return TPhoneBookState::Damaged;
            // Entries are handed over one by one, which is how those before a damaged item
            // survive; the failed one is discarded.
            entries.push_back(std::move(entry));
            continue;
        }
        // Another item: its length counts itself.
        const size_t at = pos;
        uint32_t length = 0;
        // A length of at least 4 also guarantees progress. A length of 20 stored at offset 12 puts
        // the next tag at 32.
        if (!GetU32(bytes, pos, length) || length < 4 || length > bytes.size() - at)
            return TPhoneBookState::Damaged;
        pos = at + length;
    }
}

AnsiString WritePhoneBook(const std::vector<TPhoneEntry>& entries)
{
    AnsiString out;
    PutU32(out, kPhoneBookMagic);
    for (const TPhoneEntry& entry : entries) {
        PutU32(out, 1);
        entry.WriteToStream(out);
    }
    // Without this closing tag ReadPhoneBook would call the book damaged.
    PutU32(out, 0);
    return out;
}

std::vector<TPhoneEntry> ReadOldPhoneList(std::string_view bytes)
{
    std::vector<TPhoneEntry> entries;
    size_t pos = 0;
    uint32_t magic = 0;
    const bool marked = GetU32(bytes, pos, magic) && magic == kOldPhoneListMagic;
    // Without the magic, the first four bytes belong to the first record and must be read again.
    if (!marked)
        pos = 0;
    const size_t record = marked ? 160 : 100;
    // The name takes the rest of the record, 80 bytes in both layouts. An unmarked list of 250
    // bytes gives two entries and leaves 50 bytes unread.
    const size_t numberLength = marked ? 80 : 20;
    while (bytes.size() - pos >= record) {
        const std::string_view r = bytes.substr(pos, record);
        TPhoneEntry entry;
        entry.PhoneNumber = FixedText(r, 0, numberLength);
        entry.DisplayName = FixedText(r, numberLength, record - numberLength);
        entries.push_back(std::move(entry));
        pos += record;
    }
    return entries;
}

bool PhoneEntryLess(const TPhoneEntry& a, const TPhoneEntry& b)
{
    return CompareText(a.DisplayName, b.DisplayName) < 0;
}

TPhoneBook::TPhoneBook(const AnsiString& folder) : FFolder(folder.empty() ? DataRoot() : folder)
{
    if (FFolder.back() != '/')
        FFolder += '/';
}

TPhoneBookState TPhoneBook::Open()
{
    Entries.clear();
    std::vector<TPhoneEntry> read;
    AnsiString bytes;
    State = ReadFileToString(FileName(), bytes) ? ReadPhoneBook(bytes, read) : TPhoneBookState::Missing;
    // A foreign book imports nothing and leaves Entries empty. After an import State still tells
    // how the book itself was read, which Close needs.
    if (State == TPhoneBookState::Missing || State == TPhoneBookState::Damaged) {
        AnsiString old;
        if (ReadFileToString(FFolder + "phone.lst", old))
            for (TPhoneEntry& entry : ReadOldPhoneList(old))
                read.push_back(std::move(entry));
    }
    // The stable sort keeps entries of equal name in reading order, so the book's own come before
    // imported ones. Duplicates are kept.
    std::stable_sort(read.begin(), read.end(), PhoneEntryLess);
    for (TPhoneEntry& entry : read)
        Entries.push_back(std::make_unique<TPhoneEntry>(std::move(entry)));
    return State;
}

bool TPhoneBook::Close(AnsiString& error)
{
    std::vector<TPhoneEntry> list;
    // Copies are sorted, so Entries keeps its order and its pointers stay valid.
    for (const auto& entry : Entries)
        list.push_back(*entry);
    std::stable_sort(list.begin(), list.end(), PhoneEntryLess);
    if (State == TPhoneBookState::Foreign || State == TPhoneBookState::Damaged) {
        // Keep what could not be read before it is replaced.
        const AnsiString backup = FFolder + "Backup/";
        AnsiString old;
        // The steps run in this order and stop at the first failure, returning before the book on
        // disk is touched.
        if (!ForceDirectories(backup) || !ReadFileToString(FileName(), old)
            || !WriteFileAtomic(backup + "PhoneBk.Lst.bak", old)) {
            error = "The address book could not be kept as " + backup + "PhoneBk.Lst.bak; it was not rewritten.";
            return false;
        }
    }
    if (!WriteFileAtomic(FileName(), WritePhoneBook(list))) {
        error = "The address book " + FileName() + " could not be written; the old book is kept.";
        return false;
    }
    // Set after a successful write, so that a second Close does not replace the backup with the
    // newly written book.
    State = TPhoneBookState::Ok;
    return true;
}

} // namespace kym

/*
 * Converts batch jobs between the TBatchData record, a line of key=value text and the bytes of a
 * batch file, which it reads in a tagged form and an older fixed-size form. Phone holds a whole
 * site as TAB-separated fields, and the getters pick the name, number, address or flags out of it.
 * All the readers finish by normalising the command, so later code sees 1 or 3 with the dependants
 * bit in place of 7 or 8.
 */
#include "remote/uBatch.h"

#include "foundation/dutils_keyvalue.h"
#include "remote/uPacket.h"
#include "remote/uRemoteRecords.h"

namespace kym {

namespace {
// The fields after the first TAB.
std::vector<AnsiString> Fields(const AnsiString& text)
{
    // Element 0 is the text before the first TAB, so "Name\t555\tFLAGS=2" gives three elements
    // with the number at index 1. There is always at least one element, and adjacent TABs give
    // empty ones.
    std::vector<AnsiString> out;
    size_t start = 0;
    for (;;) {
        size_t tab = text.find('\t', start);
        out.push_back(text.substr(start, tab == AnsiString::npos ? AnsiString::npos : tab - start));
        if (tab == AnsiString::npos)
            return out;
        start = tab + 1;
    }
}

// Parms goes in parentheses, the form readers of the text expect, when its text keeps the
// closing parenthesis where it is: its own parentheses balanced and its quotes closed.
// Anything else is quoted, or the job would run into the text that follows it.
bool FitsInParentheses(const AnsiString& text)
{
    size_t depth = 0;
    bool inQuotes = false;
    for (char c : text) {
        if (inQuotes) {
            inQuotes = c != '"';
        } else if (c == '"') {
            inQuotes = true;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            // Counting alone would accept "a)(b"; a closing parenthesis at depth 0 has to fail at
            // once, which also keeps the unsigned depth from wrapping.
            if (depth == 0)
                return false;
            --depth;
        }
    }
    return depth == 0 && !inQuotes;
}

AnsiString ShortString(std::string_view bytes, size_t at, size_t room)
{
    // The first byte is the length, and room includes it. The length is capped at room - 1, so a
    // length byte of 200 in a 19-byte field yields 18 characters and does not run into the next
    // field.
    uint8_t n = uint8_t(bytes[at]);
    return AnsiString(bytes.substr(at + 1, std::min<size_t>(n, room - 1)));
}
} // namespace

void TBatchData::NormalizeCommand()
{
    if (Command == bcOldSendDeps || Command == bcOldEraseDeps) {
        Command = Command == bcOldSendDeps ? bcSend : bcErase;
        Flags |= 1;
    }
}

AnsiString TBatchData::GetText() const
{
    // Command and Flags as the signed numbers the text is read with: "Flags=-20" read as
    // 4294967276 and written so would read back as 0.
    return "Phone=" + QuoteKeyValue(Phone, false) + " Command=" + std::to_string(int32_t(Command)) +
           " Flags=" + std::to_string(int32_t(Flags)) + " Source=" + QuoteKeyValue(Source, false) +
           " Dest=" + QuoteKeyValue(Dest, false) + " Parms=" + (FitsInParentheses(Parms) ? "(" + Parms + ")" : QuoteKeyValue(Parms, false));
}

void TBatchData::SetText(const AnsiString& text)
{
    Command = uint32_t(GetKeyInt(text, "Command", 0));
    Flags = uint32_t(GetKeyInt(text, "Flags", 0));
    Phone = GetKeyValue(text, "Phone");
    Source = GetKeyValue(text, "Source");
    Dest = GetKeyValue(text, "Dest");
    Parms = GetKeyValue(text, "Parms");
    // The presence of Parms decides bit 1, whatever number the text gave: "Flags=2" without Parms
    // ends as 0.
    if (Parms.empty())
        Flags &= ~2u;
    else
        Flags |= 2u;
    NormalizeCommand();
}

AnsiString TBatchData::GetSiteName() const
{
    size_t tab = Phone.find('\t');
    return tab == AnsiString::npos ? Phone : Phone.substr(0, tab);
}

AnsiString TBatchData::GetDialNumber() const
{
    if (Phone.find('\t') == AnsiString::npos)
        return Phone;
    // Index 1 exists because a TAB was found above. Only the part after the last '@' is dialled.
    AnsiString number = Fields(Phone)[1];
    size_t at = number.find_last_of('@');
    return at == AnsiString::npos ? number : number.substr(at + 1);
}

AnsiString TBatchData::GetTCPAddress() const
{
    if (Phone.find('\t') == AnsiString::npos)
        return Phone;
    auto fields = Fields(Phone);
    // Starts after the site name, so a name that itself begins with "TCP/IP=" is not taken for the
    // address.
    for (size_t i = 1; i < fields.size(); ++i)
        if (fields[i].rfind("TCP/IP=", 0) == 0)
            return fields[i].substr(7);
    return AnsiString();
}

uint32_t TBatchData::GetSiteFlags() const
{
    if (Phone.find('\t') == AnsiString::npos)
        return 0;
    auto fields = Fields(Phone);
    for (size_t i = 1; i < fields.size(); ++i)
        if (fields[i].rfind("FLAGS=", 0) == 0) {
            try {
                size_t used = 0;
                long v = std::stol(fields[i].substr(6), &used);
                // The whole field must be a number: "FLAGS=12x" uses two of three characters and
                // gives 0. An empty or out-of-range number makes stol throw, which gives 0 as
                // well.
                return used == fields[i].size() - 6 ? uint32_t(v) : 0;
            } catch (...) {
                return 0;
            }
        }
    return 0;
}

std::string TBatchData::WriteToStream()
{
    // ReadFromStream uses bit 1 to tell whether a Parms text follows, so the bit must be right
    // before Flags is written.
    if (!Parms.empty())
        Flags |= 2;
    // Four bytes are reserved for the size, which counts itself and is filled in once the record
    // is complete.
    std::string s(4, '\0');
    AppendU32(s, Command);
    AppendU32(s, Flags);
    AppendText(s, Phone);
    AppendText(s, Source);
    AppendText(s, Dest);
    if ((Flags & 2) != 0)
        AppendText(s, Parms);
    PutU32(s, 0, uint32_t(s.size()));
    // Runs after the bytes are built, so a command 7 is written as 7 while the record in memory
    // becomes 1; writing it again gives different bytes.
    NormalizeCommand();
    return s;
}

bool TBatchData::ReadFromStream(std::string_view bytes, size_t& pos)
{
    *this = TBatchData{};
    // The subtraction is unsigned, so the caller must pass a pos no greater than the length of
    // bytes.
    if (bytes.size() - pos < 4)
        return false;
    int32_t size = int32_t(GetU32(bytes.data() + pos));
    if (size < 4 || size_t(size) > bytes.size() - pos)
        return false;
    // The reader sees this record alone: a size of 40 at pos 4 gives it 36 bytes from 8, and pos
    // moves to 44. Surplus bytes inside the record are skipped, and pos has moved on even if a
    // field then fails to read.
    TDataReader r(bytes.substr(pos + 4, size_t(size) - 4));
    pos += size_t(size);
    std::string phone, source, dest, parms;
    if (!r.U32(Command) || !r.U32(Flags) || !r.Text(phone) || !r.Text(source) || !r.Text(dest))
        return false;
    if ((Flags & 2) != 0 && !r.Text(parms))
        return false;
    Phone = phone;
    Source = source;
    Dest = dest;
    Parms = (Flags & 2) != 0 ? parms : AnsiString();
    NormalizeCommand();
    return true;
}

AnsiString BatchCommandName(uint32_t command)
{
    switch (command) {
    case bcSend: return "Send File(s)";
    case bcReceive: return "Receive File(s)";
    case bcErase: return "Erase File(s)";
    case bcDirectory: return "Directory of Remote";
    case bcGetTime: return "Get Time";
    case bcUpdateTime: return "Update Time";
    case bcReboot: return "Boot Remote Computer";
    case bcInsertPage: return "Insert Page";
    default: return AnsiString();
    }
}

TBatchFileState ReadBatchFile(std::string_view bytes, std::vector<TBatchData>& out)
{
    if (bytes.size() >= 4 && GetU32(bytes.data()) == kBatchMagic) {
        size_t pos = 4;
        while (pos < bytes.size()) {
            if (bytes.size() - pos < 4)
                return TBatchFileState::Damaged;
            uint32_t tag = GetU32(bytes.data() + pos);
            pos += 4;
            // A zero tag ends the file and whatever follows it is ignored; running out of bytes
            // exactly between entries is accepted too.
            if (tag == 0)
                return TBatchFileState::Ok;
            if (tag == kBatchRecordTag) {
                TBatchData rec;
                if (!rec.ReadFromStream(bytes, pos))
                    return TBatchFileState::Damaged;
                out.push_back(std::move(rec));
                continue;
            }
            if (bytes.size() - pos < 4)
                return TBatchFileState::Damaged;
            // Entries with other tags are stepped over by their length, which counts its own four
            // bytes, so less than 4 is damage.
            uint32_t length = GetU32(bytes.data() + pos);
            if (length < 4 || length > bytes.size() - pos)
                return TBatchFileState::Damaged;
            pos += length;
        }
        return TBatchFileState::Ok;
    }
    if (bytes.size() < 2)
        return TBatchFileState::Foreign;
    const uint16_t version = GetU16(bytes.data());
    // The short record is 19 + 1 + 80 + 80 = 180 bytes; the long one adds an 80-byte phone field
    // that replaces the first.
    size_t recordSize = version == 0x0110 ? 180 : (version == 0x0210 || version == 0x1A20) ? 260 : 0;
    if (recordSize == 0)
        return TBatchFileState::Foreign;
    size_t pos = 2;
    for (; bytes.size() - pos >= recordSize; pos += recordSize) {
        TBatchData rec;
        rec.Phone = ShortString(bytes, pos, 19);
        rec.Command = uint8_t(bytes[pos + 19]);
        rec.Source = ShortString(bytes, pos + 20, 80);
        rec.Dest = ShortString(bytes, pos + 100, 80);
        if (recordSize == 260)
            rec.Phone = ShortString(bytes, pos + 180, 80);
        rec.NormalizeCommand();
        out.push_back(std::move(rec));
    }
    // Leftover bytes too few for a record mean damage: 2 + 2 * 180 + 5 bytes give two records and
    // Damaged.
    return pos == bytes.size() ? TBatchFileState::Ok : TBatchFileState::Damaged;
}

std::vector<TBatchData> LoadBatchRecords(std::string_view bytes)
{
    std::vector<TBatchData> out;
    // The state is dropped, so records read before any damage are still returned.
    ReadBatchFile(bytes, out);
    return out;
}

std::string SaveBatchRecords(std::vector<TBatchData>& records)
{
    std::string s;
    AppendU32(s, kBatchMagic);
    // The records are taken by non-const reference because writing normalises them.
    for (auto& r : records) {
        AppendU32(s, kBatchRecordTag);
        s += r.WriteToStream();
    }
    AppendU32(s, 0);
    return s;
}

} // namespace kym

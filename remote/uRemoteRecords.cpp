/*
 * Builds the byte records exchanged between units and stations (hello, file start, directory,
 * font, tracking and registry records) and takes them apart again. The builders append fields to a
 * string in a fixed order; the variable-length parsers read them back in that order through a
 * TDataReader, whose failure flag sticks, so a chain of reads needs one check. The hello and the
 * 16-byte system times are read at fixed offsets instead, so a field moved in a builder must move
 * in its reader too. Directory entries are also formatted as fixed-column text lines, which two
 * further functions read by column.
 */
#include "remote/uRemoteRecords.h"

#include <cstring>

#include <QGuiApplication>
#include <QScreen>

#include "foundation/dutils_paths.h"
#include "foundation/uDisplayArea.h"
#include "platform/rtl/format.h"
#include "remote/uPacket.h"

namespace kym {

namespace {
constexpr int64_t kEpochDelta = 11644473600LL; // seconds from 1601 to 1970

void AppendU16(std::string& s, uint16_t v)
{
    // Low byte first: 0x1234 is stored as 34 12.
    s.push_back(char(v));
    s.push_back(char(v >> 8));
}

// The wall-clock fields of a FILETIME taken as they stand.
bool FileTimeFields(uint64_t ft, struct tm& out)
{
    // A FILETIME counts 100 ns steps from 1601, so the division drops the fraction of a second. A
    // time before 1970 comes out negative. gmtime_r applies no zone, which keeps the stored fields
    // as they are.
    int64_t seconds = int64_t(ft / 10000000ULL) - kEpochDelta;
    time_t t = time_t(seconds);
    return gmtime_r(&t, &out) != nullptr;
}

// TIME_ZONE_INFORMATION of this machine (172 bytes).
std::string TimeZoneInformation(time_t now)
{
    std::string s;
    struct tm local {};
    localtime_r(&now, &local);
    // The bias is minutes west of UTC while tm_gmtoff is seconds east, hence the sign: an offset
    // of 3600 gives -60.
    int32_t bias = int32_t(-local.tm_gmtoff / 60);
    AppendU32(s, uint32_t(bias));
    auto name = [&](const char* text) {
        // 32 UTF-16 units, each byte of the name going into the low half of one. Copying stops at
        // 31 characters so that a terminating zero unit remains.
        std::string w(64, '\0');
        for (size_t i = 0; text != nullptr && text[i] != 0 && i < 31; ++i)
            w[2 * i] = text[i];
        s += w;
    };
    name(tzname[0]);
    // An all-zero date names no changeover. The sizes add up as 4 + 64 + 16 + 4 for the bias and
    // standard half, then 64 + 16 + 4 for the daylight half: 172.
    s.append(16, '\0');
    AppendU32(s, 0);
    name(tzname[1]);
    s.append(16, '\0');
    AppendU32(s, uint32_t(-60));
    return s;
}
} // namespace

// ---- TDataReader

bool TDataReader::U32(uint32_t& v)
{
    // The assignment yields true, so this both records the failure and returns false. Once set,
    // the flag makes later reads fail even if enough bytes are left for them; v and the position
    // stay as they were.
    if (FFailed || Left() < 4)
        return !(FFailed = true);
    v = GetU32(FData.data() + FPos);
    FPos += 4;
    return true;
}

bool TDataReader::I32(int32_t& v)
{
    uint32_t u = 0;
    if (!U32(u))
        return false;
    v = int32_t(u);
    return true;
}

bool TDataReader::I64(int64_t& v)
{
    // The low half comes first. If only that half is there its 4 bytes are consumed, but the
    // failure flag stops anything from being read out of step afterwards.
    uint32_t lo = 0, hi = 0;
    if (!U32(lo) || !U32(hi))
        return false;
    v = int64_t(uint64_t(hi) << 32 | lo);
    return true;
}

bool TDataReader::U8(uint8_t& v)
{
    if (FFailed || Left() < 1)
        return !(FFailed = true);
    v = uint8_t(FData[FPos++]);
    return true;
}

bool TDataReader::Bytes(size_t count, std::string& out)
{
    // The count may come straight from received data (see Text), so it is held against the bytes
    // left before anything is allocated or copied.
    if (FFailed || Left() < count)
        return !(FFailed = true);
    out.assign(FData.data() + FPos, count);
    FPos += count;
    return true;
}

bool TDataReader::Text(std::string& out)
{
    uint32_t n = 0;
    return U32(n) && Bytes(n, out);
}

bool TDataReader::Skip(size_t count)
{
    if (FFailed || Left() < count)
        return !(FFailed = true);
    FPos += count;
    return true;
}

// ---- times

std::string SystemTimeUTC(time_t t, int ms)
{
    struct tm u {};
    gmtime_r(&t, &u);
    std::string s;
    // SYSTEMTIME order: the day of the week stands between month and day. struct tm counts years
    // from 1900 and months from 0, hence the additions here and the subtractions in
    // ParseSystemTime.
    AppendU16(s, uint16_t(u.tm_year + 1900));
    AppendU16(s, uint16_t(u.tm_mon + 1));
    AppendU16(s, uint16_t(u.tm_wday));
    AppendU16(s, uint16_t(u.tm_mday));
    AppendU16(s, uint16_t(u.tm_hour));
    AppendU16(s, uint16_t(u.tm_min));
    AppendU16(s, uint16_t(u.tm_sec));
    AppendU16(s, uint16_t(ms));
    return s;
}

// A date or time that does not exist (31 February, hour 24) gives false.
bool ParseSystemTime(std::string_view b, time_t& utc)
{
    if (b.size() < 16)
        return false;
    struct tm u {};
    u.tm_year = GetU16(b.data()) - 1900;
    u.tm_mon = GetU16(b.data() + 2) - 1;
    // Offset 4, the day of the week, is passed over, as are the milliseconds at 14.
    u.tm_mday = GetU16(b.data() + 6);
    u.tm_hour = GetU16(b.data() + 8);
    u.tm_min = GetU16(b.data() + 10);
    u.tm_sec = GetU16(b.data() + 12);
    // The fields are unsigned 16-bit values, so hour, minute and second need no lower bound.
    // Second 60 is let through, and timegm carries it into the next minute.
    if (u.tm_year < 70 || u.tm_mon < 0 || u.tm_mon > 11 || u.tm_mday < 1 || u.tm_hour > 23 || u.tm_min > 59 ||
        u.tm_sec > 60)
        return false;
    // No day the month doesn't have (31 February is no 3 March).
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int year = u.tm_year + 1900;
    // 2024 is a leap year; 2100 divides by 100 but not by 400, so 29 February 2100 is refused.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (u.tm_mday > kDays[u.tm_mon] + (u.tm_mon == 1 && leap ? 1 : 0))
        return false;
    utc = timegm(&u);
    return true;
}

// Returns an empty string when the record holds an acceptable time, with utc set; otherwise the
// reason as text, and utc is untouched. The size must match exactly, unlike in ParseSystemTime,
// which takes longer input.
AnsiString ClockRequestFault(std::string_view b, time_t& utc)
{
    constexpr size_t kSystemTimeSize = 16;
    if (b.size() != kSystemTimeSize)
        return Format("a record of %u bytes (a SYSTEMTIME holds 16)", unsigned(b.size()));
    // The fields in their order in the record; the day of the week is only range-checked, as
    // the system that sets the time ignores it.
    static const struct {
        const char* Name;
        int Low, High;
    } kFields[] = {{"year", 1970, 30827}, {"month", 1, 12},  {"day of the week", 0, 6}, {"day", 1, 31},
                   {"hour", 0, 23},       {"minute", 0, 59}, {"second", 0, 59},         {"milliseconds", 0, 999}};
    int value[8] = {};
    for (int i = 0; i < 8; ++i) {
        value[i] = GetU16(b.data() + 2 * i);
        if (value[i] < kFields[i].Low || value[i] > kFields[i].High)
            return Format("a date or time that does not exist (%s %d, not %d-%d)", kFields[i].Name, value[i],
                          kFields[i].Low, kFields[i].High);
    }
    // The table admits years up to 30827, so this limit needs its own test.
    if (value[0] > 2099)
        return "a time past 2099";
    // After the range checks only a day its month lacks can fail here: day 31 of month 2 passes
    // the table's 1-31 but not the calendar.
    if (!ParseSystemTime(b, utc))
        return Format("a date or time that does not exist (day %d of month %d of %d)", value[3], value[1], value[0]);
    return AnsiString();
}

// Stores local wall-clock time as a FILETIME in whole seconds. With an offset of 3600, t = 0
// becomes (0 + 3600 + 11644473600) * 10000000. A result before 1601 is held at 0, as the unsigned
// value would wrap.
uint64_t FileTimeLocal(time_t t)
{
    struct tm local {};
    localtime_r(&t, &local);
    int64_t seconds = int64_t(t) + local.tm_gmtoff + kEpochDelta;
    return seconds < 0 ? 0 : uint64_t(seconds) * 10000000ULL;
}

time_t FileTimeLocalToUnix(uint64_t ft)
{
    struct tm f {};
    if (!FileTimeFields(ft, f))
        return 0;
    // Lets mktime work out whether daylight time applied on that date. The 0 left by gmtime_r
    // would mean standard time and shift summer times by the daylight offset.
    f.tm_isdst = -1;
    return mktime(&f);
}

// Hour and date are ignored, so times whole hours apart match. Seconds compare in steps of two: 6
// and 7 both give 3 and match, 7 and 8 give 3 and 4 and do not.
bool SameMinuteAndSecond(time_t a, time_t b)
{
    struct tm x {}, y {};
    localtime_r(&a, &x);
    localtime_r(&b, &y);
    return x.tm_min == y.tm_min && x.tm_sec / 2 == y.tm_sec / 2;
}

// ---- hello

THelloScreen LocalHelloScreen()
{
    const int32_t width = DisplayWidth();
    const int32_t height = DisplayHeight();
    // qGuiApp casts whatever application there is: a process with a QCoreApplication alone
    // (no screens) is asked nothing.
    const QScreen* screen =
        qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr ? QGuiApplication::primaryScreen() : nullptr;
    // A headless unit has no screen to compare: all three stay 0, which the caller passes over.
    if (width <= 0 || height <= 0 || screen == nullptr)
        return {};
    return {uint32_t(width), uint32_t(height), uint32_t(screen->depth())};
}

// Offsets: unit 0, current time 4, last shown 20, screen 36, version 48, flags 56, a zero field
// 60, time zone 64, 236 bytes in all. StoreHello reads by these offsets.
std::string BuildHello(uint32_t unit, bool password, time_t lastShown)
{
    time_t now = time(nullptr);
    std::string s;
    AppendU32(s, unit);
    s += SystemTimeUTC(now);
    s += SystemTimeUTC(lastShown);
    const THelloScreen screen = LocalHelloScreen();
    AppendU32(s, screen.Width);
    AppendU32(s, screen.Height);
    AppendU32(s, screen.Depth);
    Word v[4] = {0, 0, 0, 0};
    if (!GetAppVersion(v[0], v[1], v[2], v[3]))
        v[0] = v[1] = v[2] = v[3] = 0;
    for (Word w : v)
        AppendU16(s, w);
    struct tm local {};
    localtime_r(&now, &local);
    // tm_isdst is negative when unknown, so only a positive value sets the daylight flag.
    uint32_t flags = hfAlways | hfUnanswered | (password ? hfPassword : 0) | (local.tm_isdst > 0 ? hfDaylight : 0);
    AppendU32(s, flags);
    AppendU32(s, 0);
    s += TimeZoneInformation(now);
    return s;
}

// Decodes from the kept raw copy, not from the data: a short hello overwrites only its first bytes
// and the rest keep what an earlier one brought. With 36 bytes, unit and times change while
// screen, version and flags stay. Bytes past kHelloSize are dropped.
void StoreHello(THelloRecord& r, std::string_view data)
{
    if (r.Raw.size() != size_t(kHelloSize))
        r.Raw.assign(kHelloSize, '\0');
    size_t n = std::min(data.size(), size_t(kHelloSize));
    std::memcpy(r.Raw.data(), data.data(), n);
    const char* p = r.Raw.data();
    r.Unit = GetU32(p);
    // A time that does not parse becomes 0 rather than keeping the previous value.
    if (!ParseSystemTime(std::string_view(p + 4, 16), r.Now))
        r.Now = 0;
    if (!ParseSystemTime(std::string_view(p + 20, 16), r.LastShown))
        r.LastShown = 0;
    r.Width = GetU32(p + 36);
    r.Height = GetU32(p + 40);
    r.Depth = GetU32(p + 44);
    for (int i = 0; i < 4; ++i)
        r.Version[i] = GetU16(p + 48 + 2 * i);
    r.Flags = GetU32(p + 56);
}

// ---- file start

std::string BuildFileStart(uint32_t size, uint64_t time, std::string_view name)
{
    std::string s;
    AppendU32(s, size);
    AppendU64(s, time);
    AppendText(s, name);
    return s;
}

// Bytes after the name are ignored. On false, out may already hold the size.
bool ParseFileStart(std::string_view data, TFileStart& out)
{
    TDataReader r(data);
    int64_t t = 0;
    if (!r.U32(out.Size) || !r.I64(t) || !r.Text(out.Name))
        return false;
    out.Time = uint64_t(t);
    return true;
}

// ---- directory entries

void AppendDirectoryEntry(std::string& s, const TDirectoryEntry& e)
{
    AppendU64(s, e.Time);
    AppendU64(s, uint64_t(e.Size));
    AppendText(s, e.Name);
}

// Entries are added to what out already holds, and those read before a broken one stay there on
// false. Empty data is a valid, empty list.
bool ParseDirectoryEntries(std::string_view data, std::vector<TDirectoryEntry>& out)
{
    TDataReader r(data);
    while (r.Left() > 0) {
        TDirectoryEntry e;
        int64_t t = 0;
        if (!r.I64(t) || !r.I64(e.Size) || !r.Text(e.Name))
            return false;
        e.Time = uint64_t(t);
        out.push_back(std::move(e));
    }
    return true;
}

AnsiString FormatDirectoryLine(const TDirectoryEntry& e)
{
    // An entry without a name carries the free space in its size field.
    if (e.Name.empty())
        return Format("%16s %13lld", "Free Space", (long long)e.Size);
    // Size -1 marks a folder. The time takes columns 0-15, the size 17-29 and the name starts at
    // 31; DirectoryLineName and IsDirectoryLine depend on these widths.
    AnsiString size = e.Size == -1 ? AnsiString("<DIR>") : Format("%13lld", (long long)e.Size);
    struct tm f {};
    AnsiString when;
    if (FileTimeFields(e.Time, f))
        when = Format("%04d/%02d/%02d %02d:%02d", f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min);
    return Format("%16s %13s %s", when.c_str(), size.c_str(), e.Name.c_str());
}

AnsiString DirectoryLineName(const AnsiString& line)
{
    if (line.size() < 31)
        return AnsiString();
    // Starts at the blank before the name and cuts at the first blank only, so blanks within the
    // name survive. A 14-digit size pushes that blank to column 31, and the search still finds it.
    // A free space line has no blank from here on and gives an empty name.
    AnsiString rest = line.substr(30, 260);
    size_t blank = rest.find(' ');
    return blank == AnsiString::npos ? AnsiString() : rest.substr(blank + 1);
}

bool IsDirectoryLine(const AnsiString& line)
{
    if (line.size() < 18)
        return false;
    // Looks at the size column alone, so a file whose name contains "<DIR>" is not taken for a
    // folder.
    AnsiString part = line.substr(17, 13);
    size_t a = part.find_first_not_of(' ');
    size_t b = part.find_last_not_of(' ');
    return a != AnsiString::npos && part.substr(a, b - a + 1) == "<DIR>";
}

// ---- fonts

void AppendFontEntry(std::string& s, const TFontEntry& e)
{
    // Four bytes that ParseFontEntries skips without looking at them.
    AppendU32(s, 0);
    AppendText(s, e.Name);
    AppendText(s, e.File);
}

bool ParseFontEntries(std::string_view data, std::vector<TFontEntry>& out)
{
    TDataReader r(data);
    while (r.Left() > 0) {
        TFontEntry e;
        if (!r.Skip(4) || !r.Text(e.Name) || !r.Text(e.File))
            return false;
        out.push_back(std::move(e));
    }
    return true;
}

// ---- tracking

std::string BuildTracking(const TTrackingRecord& r)
{
    std::string s;
    // The size counts itself: five fields of 4 bytes. ParseTracking reads it only to step past it.
    AppendU32(s, 20);
    AppendU32(s, r.Method);
    AppendU32(s, r.Printer);
    AppendU32(s, r.Disk);
    AppendU32(s, r.Remote);
    return s;
}

bool ParseTracking(std::string_view data, TTrackingRecord& out)
{
    TDataReader r(data);
    uint32_t size = 0;
    return r.U32(size) && r.U32(out.Method) && r.U32(out.Printer) && r.U32(out.Disk) && r.U32(out.Remote);
}

// ---- registry records

std::string BuildRegistryRecord(const TRegistryRecord& rec)
{
    std::string s;
    AppendU32(s, rec.Root);
    AppendText(s, rec.Key);
    for (const auto& item : rec.Items) {
        AppendU32(s, uint32_t(item.Operation));
        AppendText(s, item.Name);
        s.push_back(char(item.Type));
        AppendText(s, item.Data);
    }
    // Operation 0 ends the list, so an item with that operation would cut off the ones after it.
    AppendU32(s, 0);
    return s;
}

bool ParseRegistryRecord(std::string_view data, TRegistryRecord& out)
{
    TDataReader r(data);
    if (!r.U32(out.Root) || !r.Text(out.Key))
        return false;
    while (r.Left() > 0) {
        TRegistryItem item;
        if (!r.I32(item.Operation))
            return false;
        // Any operation but 1 and -1 ends the list successfully and leaves the remaining bytes
        // unread. Data that stops right after an item, without the closing 0, is accepted as well.
        if (item.Operation != 1 && item.Operation != -1)
            return true;
        if (!r.Text(item.Name) || !r.U8(item.Type) || !r.Text(item.Data))
            return false;
        out.Items.push_back(std::move(item));
    }
    return true;
}

} // namespace kym

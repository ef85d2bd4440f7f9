/*
 * Translates between the compact form in which a schedule entry stores its settings, bit fields in
 * Parm, Parm2 and Parm3 and key=value text in Config, and the plain field structures its dialogs
 * show. An Unpack function reads the stored form and its Pack partner writes it back, so the two
 * must agree on each bit position and key. The later functions do the same for region
 * synchronisation, templated text and validity windows. The last ones work on whole lists: they
 * remove a region with its splits and apply block settings to one entry at a time. Results travel
 * through arguments and return values; no state is kept between calls.
 */
#include "scheduler/uEntryFields.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "display/uRegionList.h"
#include "foundation/dutils_keyvalue.h"
#include "model/uSched.h"
#include "platform/rtl/mathutil.h"
#include "platform/rtl/strings.h"

namespace kym {

// --- durations ----------------------------------------------------------------------------------

AnsiString SecondsToHMS(int32_t seconds)
{
    // Widened before the sign is changed, because the negated lowest 32-bit value does not fit in
    // 32 bits.
    int64_t s = seconds;
    bool negative = s < 0;
    if (negative)
        s = -s;
    char buf[48];
    // Hours are neither padded nor wrapped at a day: 90061 gives "25:01:01" and -75 gives
    // "-0:01:15".
    std::snprintf(buf, sizeof buf, "%s%lld:%2.2lld:%2.2lld", negative ? "-" : "", (long long)(s / 3600),
                  (long long)(s / 60 % 60), (long long)(s % 60));
    return buf;
}

int64_t ParseHMS(std::string_view text)
{
    // Limiting the value after each part keeps the next multiplication by 60 far inside 64 bits,
    // however many parts the text has.
    constexpr int64_t kLimit = int64_t(1) << 40;
    int64_t value = 0;
    size_t start = 0;
    while (true) {
        size_t colon = text.find(':', start);
        std::string_view part = text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        int32_t n = 0;
        // A part that is no number counts as 0 but still holds its place, so "1:x:5" gives 3605.
        if (!TryStrToInt(part, n))
            n = 0;
        // Each further part moves the earlier ones up by a factor of 60. "1:30:05" runs through 1,
        // 90 and 5405; a single "90" is 90 seconds, and parts above 59 are accepted, so "1:90" is
        // 150.
        value = std::clamp<int64_t>(value * 60 + n, -kLimit, kLimit);
        if (colon == std::string_view::npos)
            break;
        start = colon + 1;
    }
    return value;
}

int32_t HMSToSeconds(std::string_view text, int32_t min, int32_t max)
{
    int64_t v = ParseHMS(text);
    // Equal limits mean that no range applies; the value is then only cut to what 32 bits hold.
    // Otherwise min must be below max, as std::clamp requires.
    if (min == max)
        return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    return int32_t(std::clamp<int64_t>(v, min, max));
}

// --- time loop ------------------------------------------------------------------------------------

TTimeLoopFields UnpackTimeLoop(int32_t parm)
{
    // Unsigned, so that the top byte shifts down without sign bits. 0x1E0C0035 gives Day 5, both
    // Use flags, Date 0, Hour 12 and Minute 30.
    uint32_t p = uint32_t(parm);
    TTimeLoopFields f;
    f.Day = int32_t(p & 0x0F);
    f.UseHour = (p & 0x10) != 0;
    f.UseMinute = (p & 0x20) != 0;
    f.Date = int32_t((p >> 8) & 0xFF);
    f.Hour = int32_t((p >> 16) & 0xFF);
    f.Minute = int32_t((p >> 24) & 0xFF);
    return f;
}

int32_t PackTimeLoop(TTimeLoopFields f)
{
    // A day needs an hour and an hour needs a minute, and the tests run in that order so that a
    // day alone switches on both. f is a copy, so the caller's fields keep their values.
    if (f.Day != 0)
        f.UseHour = true;
    if (f.UseHour)
        f.UseMinute = true;
    uint32_t p = uint32_t(f.Day) & 0x0F;
    if (f.UseHour)
        p |= 0x10;
    if (f.UseMinute)
        p |= 0x20;
    // The date, hour and minute are stored even when their flags are off, so their values survive
    // a round trip. Masking each to a byte keeps an oversized number out of its neighbours.
    p |= (uint32_t(f.Date) & 0xFF) << 8;
    p |= (uint32_t(f.Hour) & 0xFF) << 16;
    p |= (uint32_t(f.Minute) & 0xFF) << 24;
    return int32_t(p);
}

// --- analog clock ---------------------------------------------------------------------------------

TClockFields UnpackClock(int32_t parm2)
{
    TClockFields f;
    f.Arabic = (parm2 & 1) != 0;
    f.Option = (parm2 & 2) != 0;
    f.AllHours = (parm2 & 4) != 0;
    // These two bits are stored inverted: a zero value means that both are on.
    f.Upper = (parm2 & 8) == 0;
    f.Lower = (parm2 & 16) == 0;
    f.Face = (parm2 >> 8) & 0xFF;
    return f;
}

int32_t PackClock(const TClockFields& f, int32_t oldParm2)
{
    // Clears just the bits this function writes, 0 to 4 and 8 to 15; the remaining bits of the old
    // value are carried over.
    uint32_t p = uint32_t(oldParm2) & ~uint32_t(0xFF1F);
    if (f.Arabic)
        p |= 1;
    if (f.Option)
        p |= 2;
    if (f.AllHours)
        p |= 4;
    // Both parts can't be off together: Upper is forced on when Lower is off. With the first three
    // flags off, both parts off, Face 3 and an old value of 0, the result is 0x0310, in which only
    // the Lower bit is set.
    bool upper = f.Upper || !f.Lower;
    if (!upper)
        p |= 8;
    if (!f.Lower)
        p |= 16;
    p |= uint32_t(std::clamp(f.Face, 0, 255)) << 8;
    return int32_t(p);
}

AnsiString ClockOptionCaption(bool arabic)
{
    // The one Option bit has two meanings, chosen by the Arabic setting, so the caption has to
    // follow that setting.
    return arabic ? "24-Hour Clock" : "Display 4 as IV";
}

// --- crawl ------------------------------------------------------------------------------------------

TCrawlFields UnpackCrawl(const TSched& e)
{
    TCrawlFields f;
    // 0x00030152 in Parm2 reads as Method 2, Position 1, Colour 1, Pause on, Repeat and Dynamic
    // off, and RepeatCount 3. The unsigned copy keeps a large count from turning negative.
    uint32_t p2 = uint32_t(e.Parm2);
    f.Speed = e.Parm;
    f.Method = int32_t(p2 & 0x0F);
    f.Position = int32_t((p2 >> 4) & 3);
    f.Colour = int32_t((p2 >> 6) & 3);
    f.Pause = (p2 & 0x100) != 0;
    f.Repeat = (p2 & 0x200) != 0;
    f.Dynamic = (p2 & 0x400) != 0;
    f.RepeatCount = int32_t(p2 >> 16);
    f.Vertical = e.Parm3;
    f.DynamicFile = ReadKeyValue(e.Config, "DYNACRAWL", "");
    return f;
}

void PackCrawl(const TCrawlFields& f, TSched& e)
{
    e.Parm = f.Speed;
    // Parm2 is built from nothing, so bits 11 to 15 end up zero. The count is limited to 9999 on
    // writing, while reading accepts the full 16 bits.
    uint32_t p2 = (uint32_t(f.Method) & 0x0F) | (uint32_t(f.Position) & 3) << 4 | (uint32_t(f.Colour) & 3) << 6 |
                  uint32_t(std::clamp(f.RepeatCount, 0, 9999)) << 16;
    if (f.Pause)
        p2 |= 0x100;
    if (f.Repeat)
        p2 |= 0x200;
    if (f.Dynamic)
        p2 |= 0x400;
    e.Parm2 = int32_t(p2);
    e.Parm3 = f.Vertical;
    // The file name is written whether or not Dynamic is on, so switching the option off does not
    // lose it.
    e.Config = WriteKeyValue(e.Config, "DYNACRAWL", QuoteValue(f.DynamicFile));
}

// --- contact closure -----------------------------------------------------------------------------------

int32_t HexFieldValue(std::string_view text)
{
    std::string t;
    // Blanks and control characters are dropped wherever they stand, so " 03 F8h" is read as 3F8,
    // which is 1016. The unsigned comparison keeps bytes above 127 in the text, where they fail as
    // digits.
    for (char c : text)
        if (uint8_t(c) > ' ')
            t += c;
    if (!t.empty() && (t.back() == 'h' || t.back() == 'H'))
        t.pop_back();
    // Eight digits fill 32 bits; a longer text gives 0 instead of losing its leading digits. The
    // length is taken after a closing h is removed.
    if (t.empty() || t.size() > 8)
        return 0;
    uint32_t v = 0;
    for (char c : t) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return 0;
        // A wrong character anywhere makes the whole result 0, never a partial number. Eight
        // digits may set the sign bit: "FFFFFFFF" returns -1, and callers mask the bits they need.
        v = v << 4 | uint32_t(d);
    }
    return int32_t(v);
}

namespace {

AnsiString Hex(uint32_t v, int digits)
{
    char buf[16];
    // digits is a minimum width, not a limit, so callers mask v first: 0x3F8 with 4 digits gives
    // "03F8".
    std::snprintf(buf, sizeof buf, "%0*X", digits, v);
    return buf;
}

AnsiString ComName(int32_t i)
{
    // Stored port numbers start at 0, names at 1.
    return "COM" + std::to_string(i + 1);
}

} // namespace

TContactFields UnpackContact(const TSched& e)
{
    TContactFields f;
    uint32_t p2 = uint32_t(e.Parm2), p3 = uint32_t(e.Parm3);
    f.Seconds = e.Parm;
    f.Function = int32_t(p2 & 0x0F);
    f.Page = int32_t((p3 >> 16) & 0xFF);
    // An unknown page number is read as page 0, so the switch below always finds a case.
    if (f.Page > 2)
        f.Page = 0;
    // The page decides what the remaining bits mean. Bits 8 and up of Parm2, for instance, are an
    // address on page 0, the RTS and DTR flags on page 1 and a port on page 2, so they must not be
    // read before the page is known.
    switch (f.Page) {
    case 0:
        f.IoPort = int32_t((p2 >> 4) & 0x0F);
        f.Address = Hex((p2 >> 8) & 0xFFFF, 4);
        f.Mask = Hex(p3 & 0xFF, 2);
        f.Value = Hex((p3 >> 8) & 0xFF, 2);
        break;
    case 1: {
        // A number below kComPortCount is a standard port; any other means that the name is in
        // Config under PORT. PackContact writes 15 for that case, so kComPortCount must not exceed
        // 15.
        int32_t port = int32_t((p2 >> 4) & 0x0F);
        // Read as the port is written back: without blanks or control characters around it.
        f.ComPort = port < kComPortCount ? ComName(port) : Trim(ReadKeyValue(e.Config, "PORT", ""));
        f.RTS = (p2 & 0x100) != 0;
        f.DTR = (p2 & 0x200) != 0;
        // Each line takes two bits, the first one lowest: 0xE4 gives 0, 1, 2 and 3.
        for (int i = 0; i < 4; ++i)
            f.Lines[size_t(i)] = int32_t((p3 >> (2 * i)) & 3);
        break;
    }
    case 2:
        f.InterfacePort = int32_t((p2 >> 8) & 0xFF);
        for (int n = 0; n < 8; ++n) {
            // Bits n and n + 8 form a pair of which at most one is reported; with both set, the
            // lower one wins.
            if (p3 & (1u << n))
                f.Signals[size_t(n)] = true;
            else if (p3 & (1u << (n + 8)))
                f.Signals[size_t(n + 8)] = true;
        }
        break;
    }
    return f;
}

void PackContact(const TContactFields& f, TSched& e)
{
    e.Parm = f.Seconds;
    uint32_t p2 = uint32_t(f.Function) & 0x0F;
    uint32_t p3 = (uint32_t(f.Page) & 0xFF) << 16;
    // Only the fields of the chosen page are stored. Parm2 and Parm3 start from zero, so settings
    // of another page do not linger in them.
    switch (f.Page) {
    case 0:
        p2 |= (uint32_t(f.IoPort) & 0x0F) << 4 | (uint32_t(HexFieldValue(f.Address)) & 0xFFFF) << 8;
        p3 |= (uint32_t(HexFieldValue(f.Mask)) & 0xFF) | (uint32_t(HexFieldValue(f.Value)) & 0xFF) << 8;
        break;
    case 1: {
        int32_t index = -1;
        for (int i = 0; i < kComPortCount; ++i)
            if (SameText(f.ComPort, ComName(i)))
                index = i;
        if (index >= 0) {
            p2 |= uint32_t(index) << 4;
            // A PORT key left from an earlier named port would be stale now that the number says
            // it all.
            e.Config = DeleteKeyValue(e.Config, "PORT");
        } else {
            // 15 is the mark that sends UnpackContact to the PORT key.
            p2 |= 15u << 4;
            e.Config = WriteKeyValue(e.Config, "PORT", QuoteValue(f.ComPort));
        }
        if (f.RTS)
            p2 |= 0x100;
        if (f.DTR)
            p2 |= 0x200;
        for (int i = 0; i < 4; ++i)
            p3 |= (uint32_t(f.Lines[size_t(i)]) & 3) << (2 * i);
        break;
    }
    case 2:
        p2 |= (uint32_t(f.InterfacePort) & 0xFF) << 8;
        for (int i = 0; i < 16; ++i)
            if (f.Signals[size_t(i)])
                p3 |= 1u << i;
        break;
    default: break;
    }
    e.Parm2 = int32_t(p2);
    e.Parm3 = int32_t(p3);
}

// --- VCR -------------------------------------------------------------------------------------------------

TVCRFields UnpackVCR(const TSched& e)
{
    TVCRFields f;
    uint32_t p2 = uint32_t(e.Parm2), p3 = uint32_t(e.Parm3);
    f.Unit = int32_t(p2 & 0xFF);
    f.Command = int32_t((p2 >> 8) & 0x0F);
    f.Pause = int32_t((p2 >> 12) & 3);
    f.Switcher = int32_t((p2 >> 14) & 3);
    // Controllers are stored from 0 and shown from 1.
    f.Controller = int32_t((p2 >> 16) & 0xFF) + 1;
    // A negative duration is read as zero, which keeps the remainders below from turning negative.
    int64_t t = std::max<int64_t>(e.Parm, 0);
    // Only the hours are capped; minutes and seconds still come from the full value. 90061
    // seconds, 25:01:01, therefore shows as 24:01:01.
    f.Hours = int32_t(std::min<int64_t>(t / 3600, 24));
    f.Minutes = int32_t(t / 60 % 60);
    f.Seconds = int32_t(t % 60);
    f.PreRoll = int32_t(p3 & 0xFF);
    f.Output = int32_t((p3 >> 8) & 0xFF);
    f.Video = int32_t((p3 >> 16) & 0xFF);
    f.Audio = int32_t((p3 >> 24) & 0xFF);
    f.FileName = ReadKeyValue(e.Config, "NAME", "");
    return f;
}

void PackVCR(const TVCRFields& f, TSched& e)
{
    // The controller is limited to 1 to 256 before 1 is taken off, so 0 is stored as 0 and 300 as
    // 255. Masking alone would wrap such values to another controller.
    e.Parm2 = int32_t((uint32_t(f.Unit) & 0xFF) | (uint32_t(f.Command) & 0x0F) << 8 | (uint32_t(f.Pause) & 3) << 12 |
                      (uint32_t(f.Switcher) & 3) << 14 | (uint32_t(std::clamp(f.Controller, 1, 256) - 1) & 0xFF) << 16);
    // Each part is limited on its own before the sum: 1:02:03 is stored as 3723, and the largest
    // result is 24:59:59, or 89999.
    e.Parm = std::clamp(f.Hours, 0, 24) * 3600 + std::clamp(f.Minutes, 0, 59) * 60 + std::clamp(f.Seconds, 0, 59);
    e.Parm3 = int32_t((uint32_t(f.PreRoll) & 0xFF) | (uint32_t(f.Output) & 0xFF) << 8 | (uint32_t(f.Video) & 0xFF) << 16 |
                      (uint32_t(f.Audio) & 0xFF) << 24);
    e.Config = WriteKeyValue(e.Config, "NAME", QuoteValue(f.FileName));
}

// --- region synchronisation ----------------------------------------------------------------------------

namespace {
AnsiString RgnKey(int32_t region)
{
    return "RGN" + std::to_string(region);
}
} // namespace

AnsiString RegionSyncItem(const AnsiString& sync, int32_t region)
{
    return ReadKeyValue(sync, RgnKey(region), "");
}

AnsiString SetRegionSyncItem(const AnsiString& sync, int32_t region, const AnsiString& item)
{
    // The brackets hold the item's own keys together as the single value of its region, as in
    // RGN2=(ENABLED).
    return WriteKeyValue(sync, RgnKey(region), "(" + item + ")");
}

bool RegionSyncEnabled(const AnsiString& item)
{
    return HasKey(item, "ENABLED");
}

AnsiString RegionSyncFile(const AnsiString& item)
{
    return ReadKeyValue(item, "FILE", "");
}

namespace {
// ENABLED after the item; in front of it when a damaged item (an unclosed quote or bracket)
// would swallow what is appended, so that the word is seen whatever the text.
AnsiString WithRegionSyncEnabled(const AnsiString& item)
{
    AnsiString out = Trim(item + " ENABLED");
    // The result is read back instead of the item being examined, so the check follows the same
    // parsing rules as later readers.
    if (!RegionSyncEnabled(out))
        out = Trim("ENABLED " + item);
    return out;
}
} // namespace

AnsiString ToggleRegionSyncEnabled(const AnsiString& item)
{
    if (RegionSyncEnabled(item))
        return DeleteKeyValue(item, "ENABLED");
    return WithRegionSyncEnabled(item);
}

AnsiString SetRegionSyncFile(const AnsiString& item, const AnsiString& storedPath)
{
    // Choosing a file also switches synchronisation on. The test below keeps a second ENABLED word
    // from being added to an item that has one.
    AnsiString out = WriteKeyValue(item, "FILE", QuoteValue(storedPath));
    if (!RegionSyncEnabled(out))
        out = WithRegionSyncEnabled(out);
    return out;
}

// --- templated text --------------------------------------------------------------------------------------

std::vector<AnsiString> TopLevelKeys(std::string_view t)
{
    // Lists the keys in text order, duplicates included, and steps over each value as a whole.
    // COUNT=2 TPLOPTIONS=(MODE=1 FLAGS=0) ENTRY1="a b" gives COUNT, TPLOPTIONS and ENTRY1; MODE
    // and FLAGS stay hidden inside the brackets.
    std::vector<AnsiString> keys;
    size_t i = 0, n = t.size();
    auto skipQuoted = [&] { // at '"': past the closing quote (doubled quotes stay inside)
        ++i;
        // A quote that is never closed runs to the end of the text, so nothing after it is taken
        // for a key.
        while (i < n) {
            if (t[i] == '"') {
                if (i + 1 < n && t[i + 1] == '"') {
                    i += 2;
                    continue;
                }
                ++i;
                return;
            }
            ++i;
        }
    };
    while (i < n) {
        while (i < n && uint8_t(t[i]) <= ' ')
            ++i;
        if (i >= n)
            break;
        size_t start = i;
        while (i < n && uint8_t(t[i]) > ' ' && t[i] != '=')
            ++i;
        // A word without "=" is a key too. Text that starts with "=" gives an empty key, but i
        // still moves past the sign, so the loop comes to its end.
        keys.emplace_back(t.substr(start, i - start));
        if (i >= n || t[i] != '=')
            continue;
        ++i; // the value
        int depth = 0;
        while (i < n) {
            char c = t[i];
            // Quotes are handled ahead of brackets and blanks, so that either of these inside a
            // quoted name neither changes the depth nor ends the value.
            if (c == '"') {
                skipQuoted();
                continue;
            }
            if (c == '(')
                ++depth;
            else if (c == ')') {
                // An unmatched closing bracket is ignored. A negative depth would keep blanks from
                // ending the value, and the following keys would be swallowed.
                if (depth > 0)
                    --depth;
            } else if (uint8_t(c) <= ' ' && depth == 0)
                break;
            ++i;
        }
    }
    return keys;
}

void ReadTemplatedConfig(const AnsiString& config, TTemplatedOptions& options, std::vector<TTemplatedSource>& sources)
{
    sources.clear();
    int32_t count = ReadKeyInt(config, "COUNT", 0);
    AnsiString opt = ReadKeyValue(config, "TPLOPTIONS", "");
    options = TTemplatedOptions{};
    // A missing MODE reads as 1, the other options as 0.
    options.Mode = ReadKeyInt(opt, "MODE", 1);
    options.Flags = ReadKeyInt(opt, "FLAGS", 0);
    options.CutOff = ReadKeyInt(opt, "CUTOFF", 0);
    options.ParaSpace = ReadKeyInt(opt, "PARASPACE", 0);
    options.StorySpace = ReadKeyInt(opt, "STORYSPACE", 0);
    // Going through the keys that exist, not counting up to COUNT, keeps the work bound to the
    // length of the text even when COUNT is huge. The map puts the sources in number order,
    // wherever they stand.
    std::map<int32_t, AnsiString> present; // the first item of each number
    for (const AnsiString& key : TopLevelKeys(config)) {
        // The length leaves room for "ENTRY" and one to ten digits, enough for a 32-bit number;
        // TryStrToInt turns down those that are still too large.
        if (key.size() < 6 || key.size() > 15 || !SameText(key.substr(0, 5), "ENTRY"))
            continue;
        AnsiString digits = key.substr(5);
        // Only plain digits pass, which rules out signs and other notations that a number parser
        // may accept.
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        int32_t i = 0;
        if (!TryStrToInt(digits, i) || i < 1 || i > count)
            continue;
        // ENTRY1 and ENTRY01 are the same number, and the first in the text wins. Its own spelling
        // is kept because the value is looked up by that key below.
        if (!present.count(i))
            present[i] = key;
    }
    // Missing numbers leave no gap: COUNT=3 with only ENTRY1 and ENTRY3 gives two sources, which
    // WriteTemplatedConfig later numbers 1 and 2.
    for (auto& [i, key] : present) {
        AnsiString item = ReadKeyValue(config, key, "");
        TTemplatedSource s;
        s.Name = ReadKeyValue(item, "NAME", "");
        s.Type = ReadKeyInt(item, "TYPE", 0);
        s.Flags = ReadKeyInt(item, "FLAGS", 0);
        sources.push_back(std::move(s));
    }
}

AnsiString WriteTemplatedConfig(const TTemplatedOptions& o, const std::vector<TTemplatedSource>& sources)
{
    // COUNT comes from the list itself and the entries are numbered from 1 in list order, so the
    // limit that ReadTemplatedConfig checks against always covers them.
    AnsiString out = "COUNT=" + std::to_string(sources.size()) + " TPLOPTIONS=(MODE=" + std::to_string(o.Mode) +
                     " FLAGS=" + std::to_string(o.Flags) + " CUTOFF=" + std::to_string(o.CutOff) +
                     " PARASPACE=" + std::to_string(o.ParaSpace) + " STORYSPACE=" + std::to_string(o.StorySpace) + ")";
    for (size_t i = 0; i < sources.size(); ++i)
        out += " ENTRY" + std::to_string(i + 1) + "=(NAME=" + QuoteValue(sources[i].Name) +
               " TYPE=" + std::to_string(sources[i].Type) + " FLAGS=" + std::to_string(sources[i].Flags) + ")";
    return out;
}

// --- validity windows --------------------------------------------------------------------------------------

int64_t ExpiryWeekNumber(TDateTime d)
{
    // Subtracting DayOfWeek, 1 for Sunday to 7 for Saturday, gives the same multiple of 7 for a
    // whole week. Day 8, a Sunday, and day 14, a Saturday, both give week 1, and day 15 gives week
    // 2. The time of day adds less than one seventh, which trunc removes; the added millisecond
    // lifts a value that rounding left just below a whole week.
    double q = (double(d) - DayOfWeek(d) + 1.0 / 86400000.0) / 7.0;
    return int64_t(std::trunc(q));
}

bool IsOddWeek(TDateTime d)
{
    return (ExpiryWeekNumber(d) & 1) != 0;
}

AnsiString WeekParityText(TDateTime d)
{
    return IsOddWeek(d) ? "It is currently an ODD week" : "It is currently an EVEN week";
}

TExpiryFields LoadExpiryFields(const TExpiry& x, TDateTime today)
{
    TExpiryFields f;
    f.DateOn = (x.Flags & efDateRange) != 0;
    // A range that is off is shown with usable defaults, today to tomorrow, and not with whatever
    // dates are stored. The times below default to the full day, 0:00:00 to 23:59:59.
    f.FromDate = f.DateOn ? x.FromDate : DateOf(today);
    f.ToDate = f.DateOn ? x.ToDate : DateOf(today) + 1;
    f.TimeOn = (x.Flags & efDailyWindow) != 0;
    f.FromTime = f.TimeOn ? x.FromTime : TDateTime(0);
    f.ToTime = f.TimeOn ? x.ToTime : TDateTime(86399.0 / 86400.0);
    // The week choice sits in bits 3 and 4; the value 3 has no meaning here and is read as 0.
    f.Weeks = (x.Flags >> 3) & 3;
    if (f.Weeks == 3)
        f.Weeks = 0;
    for (int n = 0; n < 7; ++n)
        f.Days[size_t(n)] = (x.Week & (1 << n)) == 0;
    return f;
}

void StoreExpiryFields(const TExpiryFields& f, TExpiry& x)
{
    // The low five flag bits are rebuilt from the fields; the bits above them are kept.
    int32_t flags = x.Flags & ~0x1F;
    // Switching a range off drops only its flag; the old dates remain in x, and LoadExpiryFields
    // ignores them while the flag is clear.
    if (f.DateOn) {
        flags |= efDateRange;
        x.FromDate = f.FromDate;
        x.ToDate = f.ToDate;
    }
    if (f.TimeOn) {
        flags |= efDailyWindow;
        x.FromTime = f.FromTime;
        x.ToTime = f.ToTime;
    }
    // Switching off days 0 and 6 alone sets 0x41. Bits above the seven days are carried over.
    int32_t week = x.Week & ~0x7F;
    for (int n = 0; n < 7; ++n)
        if (!f.Days[size_t(n)])
            week |= 1 << n;
    x.Week = week;
    if (week != 0)
        flags |= efWeekdays;
    // The limit keeps the value 3 and anything that would spill over bit 4 out of the flags.
    flags |= (std::clamp(f.Weeks, 0, 2)) << 3;
    x.Flags = flags;
}

// --- screen regions ----------------------------------------------------------------------------------------

int32_t RemoveRegionTree(TRegionList& list, int32_t index)
{
    // Position 0 is the root, on which the other regions depend, so it can't be removed; -1 tells
    // the caller that nothing changed.
    if (index <= 0 || index >= list.Count())
        return -1;
    TSubRegion* removed = list.GetRegion(index);
    // Read now, because the removed region must not be touched once Remove has been called on it.
    int32_t parentOld = removed->FParent;
    // Every region whose chain of parents reaches the removed one goes too.
    std::vector<bool> gone(size_t(list.Count()), false);
    // FParent refers to an FIndex, which need not equal the position in the list, hence the
    // lookup.
    std::map<int32_t, int32_t> position; // FIndex -> position
    for (int32_t i = 0; i < list.Count(); ++i)
        position[list.GetRegion(i)->FIndex] = i;
    gone[size_t(index)] = true;
    for (int32_t i = 0; i < list.Count(); ++i) {
        // Parents come before their splits, so one pass in layout order is enough.
        auto it = position.find(list.GetRegion(i)->FParent);
        // With parents -1, 0, 1 and 0, removing position 1 also takes position 2, whose parent it
        // is, and leaves 0 and 3.
        if (i != 0 && it != position.end() && gone[size_t(it->second)])
            gone[size_t(i)] = true;
    }
    // The pointers are collected first because each removal shifts the positions that gone is
    // indexed by.
    std::vector<TSubRegion*> drop;
    for (int32_t i = 0; i < list.Count(); ++i)
        if (gone[size_t(i)])
            drop.push_back(list.GetRegion(i));
    for (TSubRegion* r : drop)
        list.Remove(r);
    // Renumber in layout order; parents follow.
    std::map<int32_t, int32_t> renumber;
    // The map must be complete before the next loop overwrites the old FIndex values that it is
    // built from.
    for (int32_t i = 0; i < list.Count(); ++i)
        renumber[list.GetRegion(i)->FIndex] = i;
    for (int32_t i = 0; i < list.Count(); ++i) {
        TSubRegion* r = list.GetRegion(i);
        r->FIndex = i;
        if (i == 0)
            r->FParent = -1;
        else if (auto it = renumber.find(r->FParent); it != renumber.end())
            r->FParent = it->second;
    }
    list.Rebuild();
    // Gives the new position of the removed region's parent, or the root if that parent is not
    // found.
    auto it = renumber.find(parentOld);
    return it == renumber.end() ? 0 : it->second;
}

int32_t RegionShare(int32_t size, int32_t parentSize)
{
    if (parentSize <= 0)
        return 0;
    // Multiplying before dividing keeps the fraction: half the parent's size gives half of
    // kRegionShareScale.
    return MulDiv(size, kRegionShareScale, parentSize);
}

// --- block details -----------------------------------------------------------------------------------------

bool ApplyRedRangeEntry(const TRedRange& r, TRedRangeTarget& target, int32_t& position, int32_t defaultWipeSpeed)
{
    // position is both input and output: it must follow the entry when a wipe goes in before it,
    // since the caller works out its offset from the difference.
    TSched* e = target.EntryAt(position);
    if (!e)
        return false;
    bool changed = false;
    // Assigning a validity window counts as a change even if it equals the old one, unlike the
    // settings below, which are compared first.
    if (e->Mode >= 1 && e->Mode <= smLastFileKind && r.SetExpiry) {
        e->Expiry.Assign(r.Expiry);
        changed = true;
    }
    if (e->Mode == smFile) {
        if (r.SetPageTime && e->Parm != r.PageTime) {
            e->Parm = r.PageTime;
            changed = true;
        }
        if (r.WipeMode != rwNone) {
            bool hasWipe = false;
            // Looks back for a wipe that already belongs to this page and stops at the previous
            // page, movie, presentation or clock. Entries of other kinds are passed over: wipe,
            // comment, page needs no new wipe, while wipe, page, page gets one before the second
            // page.
            for (int32_t i = position - 1; i >= 0; --i) {
                TSched* p = target.EntryAt(i);
                if (!p)
                    continue;
                if (p->Mode == smWipe) {
                    hasWipe = true;
                    break;
                }
                if (p->Mode == smFile || p->Mode == smMovie || p->Mode == smPowerpoint || p->Mode == smAnalogClock)
                    break;
            }
            if (!hasWipe) {
                auto w = std::make_unique<TSched>();
                w->Mode = smWipe;
                w->Name = r.WipeName;
                w->Parm = r.SetWipeSpeed ? r.WipeSpeed : defaultWipeSpeed;
                target.InsertAt(position, std::move(w));
                ++position;
                // The insertion moved the page up by one, so it is fetched again; the settings
                // that follow must reach the page and not the new wipe.
                e = target.EntryAt(position);
                changed = true;
            }
        }
        // Only bits 12 to 15 hold the alignment; the comparison and the replacement leave the
        // other flags alone.
        if (r.SetAlignment && (e->Flags & 0xF000) != (r.Alignment & 0xF000)) {
            e->Flags = (e->Flags & ~0xF000) | (r.Alignment & 0xF000);
            changed = true;
        }
    } else if (e->Mode == smWipe) {
        if (r.SetWipeSpeed && e->Parm != r.WipeSpeed) {
            e->Parm = r.WipeSpeed;
            changed = true;
        }
        // Existing wipes are renamed only in this mode; any other mode except rwNone just adds
        // wipes where a page has none.
        if (r.WipeMode == rwChangeAndAdd && e->Name != r.WipeName) {
            e->Name = r.WipeName;
            changed = true;
        }
    }
    if (r.SetLogging && (e->Mode == smFile || e->Mode == smMovie || e->Mode == smPowerpoint)) {
        // The flag is stored as a prohibition, so logging is on when the bit is clear. Flipping it
        // is correct only because the test below has found that the states differ.
        bool logging = (e->Flags & sfNoLog) == 0;
        if (logging != r.LoggingOn) {
            e->Flags ^= sfNoLog;
            changed = true;
        }
    }
    return changed;
}

} // namespace kym

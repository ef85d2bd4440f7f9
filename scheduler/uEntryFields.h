// The plain rules behind the schedule-entry dialogs: durations typed as h:mm:ss, the bit
// layouts that pack many small settings into an entry's integers, the key=value texts of
// region synchronisation and templated text, the week rule of validity windows, the screen
// region removal and the block-detail settings applied to a range. The dialogs only move
// values between their controls and these functions, which tests and the fuzz target call
// directly.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "model/uExpiry.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/types.h"

namespace kym {

class TRegionList;
class TSched;

// --- durations ----------------------------------------------------------------------------------

// The range of duration fields: 0 to 16 hours.
constexpr int32_t kMaxDurationSeconds = 57600;

// "%d:%2.2d:%2.2d": hours, minutes, seconds.
AnsiString SecondsToHMS(int32_t seconds);
// The text read from the left, part by part at each ":", value = value * 60 + part; a part that
// is no 32-bit number counts as 0 ("90", "1:30" and "0:01:30" all give 90). Computed in 64
// bits and held within +-2^40 at every step, so no text overflows.
int64_t ParseHMS(std::string_view text);
// ParseHMS clamped to min..max (min == max: to the 32-bit range).
int32_t HMSToSeconds(std::string_view text, int32_t min = 0, int32_t max = kMaxDurationSeconds);

// --- time loop (kind 257): everything in Parm ----------------------------------------------------

struct TTimeLoopFields {
    int32_t Day = 0;      // 0 disabled, 1..7 Sunday..Saturday, 8 date
    bool UseHour = false;
    bool UseMinute = false;
    int32_t Date = 1;     // day of the month 1..31
    int32_t Hour = 0;     // 0..23
    int32_t Minute = 0;   // 0..59
};
TTimeLoopFields UnpackTimeLoop(int32_t parm);
// The rules of the dialog applied (a day forces the hour, the hour the minute), each field cut
// to its bits.
int32_t PackTimeLoop(TTimeLoopFields fields);

// --- analog clock (kind 262): Parm2 ---------------------------------------------------------------

struct TClockFields {
    bool Arabic = false;
    bool Option = false;   // 24-hour clock with Arabic numerals, else 4 as IV
    bool AllHours = false;
    bool Upper = true;     // may display in the upper quadrants
    bool Lower = true;
    int32_t Face = 0;      // 0 random
};
TClockFields UnpackClock(int32_t parm2);
// Bits 0-4 and 8-15 from the fields (the face clamped to 0..255), the other bits of oldParm2
// kept; at least one quadrant stays allowed.
int32_t PackClock(const TClockFields& fields, int32_t oldParm2 = 0);
// The caption of the option box for the numeral choice.
AnsiString ClockOptionCaption(bool arabic);

// --- horizontal crawl (kind 6) ---------------------------------------------------------------------

struct TCrawlFields {
    int32_t Speed = 8;
    int32_t Method = 0;     // 0 continuous horizontal, 1 phrased vertical (bits 0-3)
    int32_t Position = 0;   // 0 bottom, 1 other (bits 4-5)
    int32_t Colour = 0;     // scroll on/off colour 0..2 (bits 6-7)
    bool Pause = false;     // bit 8
    bool Repeat = false;    // bit 9
    bool Dynamic = false;   // bit 10
    int32_t RepeatCount = 0; // bits 16-31, 0..9999
    int32_t Vertical = 0;   // Parm3
    AnsiString DynamicFile; // DYNACRAWL, as stored
};
TCrawlFields UnpackCrawl(const TSched& entry);
// Parm, Parm2, Parm3 and DYNACRAWL of the entry (Name and Expiry are the dialog's).
void PackCrawl(const TCrawlFields& fields, TSched& entry);

// --- contact closure (kind 260) --------------------------------------------------------------------

constexpr int32_t kComPortCount = 8; // "COM1".."COM8"

struct TContactFields {
    int32_t Seconds = 0;
    int32_t Function = 0;     // Parm2 bits 0-3
    int32_t Page = 0;         // 0 I/O port, 1 COM port, 2 interface (Parm3 bits 16-23)
    // I/O port page
    int32_t IoPort = 0;       // 0..3
    AnsiString Address = "0000"; // four hexadecimal digits
    AnsiString Mask = "00";
    AnsiString Value = "00";
    // COM port page
    AnsiString ComPort = "COM1"; // a list name, or a typed name or device path
    bool RTS = false, DTR = false;
    std::array<int32_t, 4> Lines{}; // CD, DSR, CTS, RI: 0 no check, 1 high, 2 low
    // interface page
    int32_t InterfacePort = 0;
    std::array<bool, 16> Signals{}; // items "Signal 1 High".."Signal 8 High", "Signal 1 Low".."8 Low"
};
TContactFields UnpackContact(const TSched& entry);
// Parm, Parm2, Parm3 and PORT (written for a name outside the list, removed otherwise).
void PackContact(const TContactFields& fields, TSched& entry);
// The text as hexadecimal ("h" suffix and blanks ignored); 0 when it is no number.
int32_t HexFieldValue(std::string_view text);

// --- VCR and switcher (kind 261) -------------------------------------------------------------------

struct TVCRFields {
    int32_t Unit = 0;        // 0..255
    int32_t Command = 0;     // 0..10
    int32_t Pause = 0;       // 0 continue, 1 pause
    int32_t Switcher = 0;    // 0 none, 1 use
    int32_t Controller = 1;  // 1..255, stored minus 1
    int32_t Hours = 0, Minutes = 0, Seconds = 0;
    int32_t PreRoll = 0;     // 0..255
    int32_t Output = 1;      // 1..16
    int32_t Video = 0;       // 0..16
    int32_t Audio = 0;       // 0..16
    AnsiString FileName;     // NAME
};
TVCRFields UnpackVCR(const TSched& entry);
void PackVCR(const TVCRFields& fields, TSched& entry);

// --- region synchronisation (page entries of a region's schedule) ---------------------------------

constexpr int32_t kSyncRegions = 5;
// The text of RGN<n> inside the synchronisation text (empty when absent).
AnsiString RegionSyncItem(const AnsiString& sync, int32_t region);
AnsiString SetRegionSyncItem(const AnsiString& sync, int32_t region, const AnsiString& item);
bool RegionSyncEnabled(const AnsiString& item);
AnsiString RegionSyncFile(const AnsiString& item);
// The ENABLED word removed when present, else " ENABLED" appended.
AnsiString ToggleRegionSyncEnabled(const AnsiString& item);
// FILE = the quoted stored path, and ENABLED appended when missing.
AnsiString SetRegionSyncFile(const AnsiString& item, const AnsiString& storedPath);

// --- templated text (kind 515) ---------------------------------------------------------------------

struct TTemplatedOptions {
    int32_t Mode = 1;      // 0 headline only, 1 short story, 2 full story
    int32_t Flags = 0;     // 1 images, 2 cut-off, 4 story on new page, 8 headline
    int32_t CutOff = 0;
    int32_t ParaSpace = 0;
    int32_t StorySpace = 0;
};
struct TTemplatedSource {
    AnsiString Name;
    int32_t Type = 0;      // page format 0..4
    int32_t Flags = 0;     // kept as loaded
};
// Reads COUNT, TPLOPTIONS and the ENTRY<i> items present for 1 <= i <= COUNT, in the order of i
// (no item is made for a missing one; the work is bounded by the text, whatever COUNT says).
void ReadTemplatedConfig(const AnsiString& config, TTemplatedOptions& options, std::vector<TTemplatedSource>& sources);
// "COUNT=n TPLOPTIONS=(...) ENTRY1=(NAME=... TYPE=t FLAGS=f) ...".
AnsiString WriteTemplatedConfig(const TTemplatedOptions& options, const std::vector<TTemplatedSource>& sources);
// The keys of the items at nesting depth 0, in order (bare words included).
std::vector<AnsiString> TopLevelKeys(std::string_view text);

// --- validity windows --------------------------------------------------------------------------------

// trunc((d - DayOfWeek(d) + 1 ms) / 7).
int64_t ExpiryWeekNumber(TDateTime d);
bool IsOddWeek(TDateTime d);
// "It is currently an ODD week" / "... EVEN week".
AnsiString WeekParityText(TDateTime d);

struct TExpiryFields {
    bool DateOn = false;
    TDateTime FromDate = 0, ToDate = 0;
    bool TimeOn = false;
    TDateTime FromTime = 0, ToTime = 0;
    int32_t Weeks = 0;                 // 0 all, 1 even, 2 odd
    std::array<bool, 7> Days{};        // Sunday first: may show that day
};
// What the dialog shows for the window: unset ranges as today..tomorrow and 0:00:00..23:59:59.
TExpiryFields LoadExpiryFields(const TExpiry& expiry, TDateTime today);
// Bits 0-4 and Week from the fields; a range switched off keeps its stored values; higher bits
// kept.
void StoreExpiryFields(const TExpiryFields& fields, TExpiry& expiry);

// --- screen regions ----------------------------------------------------------------------------------

// Removes the region (not the root) and every region split off it, directly or not; the others
// are renumbered in layout order, their parents follow, and the layout is rebuilt. Gives the new
// index of the removed region's parent, or -1 when nothing was removed.
int32_t RemoveRegionTree(TRegionList& list, int32_t index);
// The share in 1/10000 of a size within the parent's size (rounded; 0 for an empty parent).
int32_t RegionShare(int32_t size, int32_t parentSize);

// --- block details ----------------------------------------------------------------------------------

enum : int32_t { rwNone = -1, rwInsertMissing = 1, rwChangeAndAdd = 3 };

class TRedRange {
public:
    TRedRange() = default;
    bool SetPageTime = false;
    int32_t PageTime = 5;
    bool SetWipeSpeed = false;
    int32_t WipeSpeed = 4;
    int32_t WipeMode = rwNone;
    AnsiString WipeName;
    bool SetExpiry = false;
    TExpiry Expiry;
    bool SetLogging = false;
    bool LoggingOn = true;
    bool SetAlignment = false;
    int32_t Alignment = 0; // already shifted: bits 12-15
};

// The schedule a block-detail change works on, by position.
struct TRedRangeTarget {
    std::function<int32_t()> Count;
    std::function<TSched*(int32_t)> EntryAt;      // nullptr for an empty position
    std::function<void(int32_t, std::unique_ptr<TSched>)> InsertAt;
};
// Applies the settings to the entry at the position; a wipe inserted before it moves the
// entry, and the position, one on. Gives whether anything changed.
bool ApplyRedRangeEntry(const TRedRange& range, TRedRangeTarget& target, int32_t& position, int32_t defaultWipeSpeed);

} // namespace kym

// The records carried by remote packets: hello, file start, directory and font entries,
// tracking settings, registry writes; the directory text form; and the time forms
// (FILETIME, SYSTEMTIME) the records use. Readers check every length against the bytes left.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/types.h"

namespace kym {

constexpr int kHelloSize = 236;
// Hello flags.
enum : uint32_t {
    hfPassword = 0x01,
    hfAlways = 0x02,
    hfDaylight = 0x04,
    hfUnanswered = 0x08,
};

// Reads a data part front to back; a read past the end fails and leaves the reader failed.
class TDataReader {
public:
    explicit TDataReader(std::string_view data) : FData(data) {}
    bool U32(uint32_t& v);
    bool I32(int32_t& v);
    bool I64(int64_t& v);
    bool U8(uint8_t& v);
    bool Bytes(size_t count, std::string& out);
    // u32 length and that many bytes.
    bool Text(std::string& out);
    bool Skip(size_t count);
    size_t Left() const { return FData.size() - FPos; }
    bool Failed() const { return FFailed; }

private:
    std::string_view FData;
    size_t FPos = 0;
    bool FFailed = false;
};

// SYSTEMTIME (16 bytes) of a UTC time_t, and back.
std::string SystemTimeUTC(time_t t, int ms = 0);
bool ParseSystemTime(std::string_view bytes, time_t& utc);
// What makes a set-clock request's SYSTEMTIME no time to set, as a log line's words ("a time
// past 2099", "a date or time that does not exist (milliseconds 1000, not 0-999)"): a record of
// another size, any field out of its range, a day its month doesn't have; empty when it is a
// time to set, which `utc` then holds (whole seconds: the milliseconds are checked, not kept).
AnsiString ClockRequestFault(std::string_view bytes, time_t& utc);
// FILETIME in local time (100 ns since 1601) of a UTC time_t, and back.
uint64_t FileTimeLocal(time_t t);
time_t FileTimeLocalToUnix(uint64_t ft);
// Same minute and 2-second field of two UTC times taken as local times (hours, dates ignored).
bool SameMinuteAndSecond(time_t a, time_t b);

struct THelloRecord {
    uint32_t Unit = 0;
    time_t Now = 0;
    time_t LastShown = 0;
    uint32_t Width = 0, Height = 0, Depth = 0;
    uint16_t Version[4] = {};
    uint32_t Flags = 0;
    std::string Raw; // the 236 bytes as received or sent
};
// What a unit says of its screen: the display area's size and the colour depth (all 0 without
// a screen).
struct THelloScreen {
    uint32_t Width = 0, Height = 0, Depth = 0;
};
THelloScreen LocalHelloScreen();
// A fresh record: now, the last page shown, the screen, the program version, the flags.
std::string BuildHello(uint32_t unit, bool password, time_t lastShown);
// Stores min(size, 236) bytes over the record (the rest stays as it was).
void StoreHello(THelloRecord& record, std::string_view data);

struct TFileStart {
    uint32_t Size = 0;
    uint64_t Time = 0; // FILETIME, sender's local time
    std::string Name;
};
std::string BuildFileStart(uint32_t size, uint64_t time, std::string_view name);
bool ParseFileStart(std::string_view data, TFileStart& out);

struct TDirectoryEntry {
    std::string Name;
    int64_t Size = 0;   // -1 folder
    uint64_t Time = 0;  // FILETIME, local time
};
void AppendDirectoryEntry(std::string& data, const TDirectoryEntry& e);
// Every entry of a class 14 data part; false when an entry overruns the data.
bool ParseDirectoryEntries(std::string_view data, std::vector<TDirectoryEntry>& out);
AnsiString FormatDirectoryLine(const TDirectoryEntry& e);
AnsiString DirectoryLineName(const AnsiString& line);
bool IsDirectoryLine(const AnsiString& line);

struct TFontEntry {
    std::string Name, File;
};
void AppendFontEntry(std::string& data, const TFontEntry& e);
bool ParseFontEntries(std::string_view data, std::vector<TFontEntry>& out);

struct TTrackingRecord {
    uint32_t Method = 0, Printer = 0, Disk = 0, Remote = 0;
};
std::string BuildTracking(const TTrackingRecord& r);
bool ParseTracking(std::string_view data, TTrackingRecord& out);

// One item of a registry record.
struct TRegistryItem {
    int32_t Operation = 0; // 1 write, -1 recreate the key then write
    std::string Name;
    uint8_t Type = 0;      // 1 string, 2 expandable, 3 integer, 4 binary
    std::string Data;
};
struct TRegistryRecord {
    uint32_t Root = 0;
    std::string Key;
    std::vector<TRegistryItem> Items;
};
std::string BuildRegistryRecord(const TRegistryRecord& r);
// Reads up to an operation 0 (or another ending value) or the end of the data; false when
// a length overruns the data (the items read so far are kept).
bool ParseRegistryRecord(std::string_view data, TRegistryRecord& out);

} // namespace kym

// Schedule entries: what the display does next (a page, a movie, a wipe, a time loop, a
// package of further entries, ...), their text form and stored record, the conversion of the
// old 200-byte records, and chains of entries.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "model/uExpiry.h"
#include "platform/rtl/object.h"
#include "platform/rtl/types.h"

namespace kym {

class TSched;
class TStream;
class TStringList;

// Entry kinds (TSched::Mode). Kinds 1 to 255 name a file.
enum : int32_t {
    smNone = 0,
    smFile = 1,            // a page file or a picture
    smMovie = 2,
    smSound = 3,
    smSubSchedule = 4,
    smRunSchedule = 5,     // a schedule run on another display
    smCrawl = 6,           // horizontal crawl
    smWakeUpPage = 7,
    smPowerpoint = 8,
    smLastFileKind = 255,
    smWipe = 256,          // Name: the wipe; Config: its options, Parm3 its length
    smTimeLoop = 257,      // the time is coded in Parm (tl* bits)
    smManual = 258,
    smSwitcher = 259,
    smContactClosure = 260,
    smVCR = 261,
    smAnalogClock = 262,
    smPassword = 263,
    smExecute = 264,       // Name: the command
    smComment = 265,       // Name: the text
    smWebPage = 266,       // Name: an address or a file
    smTVListings = 267,
    smPackage = 384,       // Contents: its entries
    smRepeat = 385,
    smSystemSchedule = 512, // put in front of compressed entries by the reader
    smRegion = 513,        // screen region: Parm number, Parm2 width, Parm3 height
    smTemplatedText = 515, // Config: COUNT and ENTRYn items with file patterns under NAME
    smPackageStart = 769,  // exists only in files
    smPackageEnd = 1025,   // exists only in files
};

// TSched::Flags bits.
enum : int32_t {
    sfNoLog = 0x10,
    sfDuckAudio = 0x20,
    sfHasConfig = 0x100,       // kept by the writer
    sfDisabled = 0x800,
    sfScheduleWebFile = 0x40000, // web page: Name is a local file of the schedule's file set
    sfRunSchedule = 0x80000,
};

// Time-loop coding of Parm: bits 0-3 the day (tlDayOfMonth, or a weekday 1-7), bits 8-15 the
// day of month, 16-23 the hour, 24-31 the minute.
enum : int32_t {
    tlDayMask = 0x0F,
    tlDayOfMonth = 8,
    tlHour = 0x10,
    tlMinute = 0x20,
};

// Chunk kinds of the schedule file frame that the entry itself writes.
enum : int32_t {
    sckEnd = 0,
    sckEntry = 256,
    sckFile = 5,          // a file the schedule uses, as stored
    sckWildcardFile = -7, // a file found through a wildcard, full path
};

// Packages nest entries inside entries. Real schedules nest a few levels; texts and files
// that nest deeper than this are refused, so hostile input cannot exhaust the stack.
constexpr int kMaxPackageDepth = 64;
// The largest stored entry the readers accept: entries are a few hundred bytes, their
// settings texts a few kilobytes.
constexpr int32_t kMaxSchedEntrySize = 16 * 1024 * 1024;

bool IsDisplayEntryType(int32_t mode);
bool CanTakeWipe(int32_t mode);
bool IsFileEntryType(int32_t mode);
bool IsOldScheduleVersion(int32_t version);

// How the remote schedule listing introduces an entry of a kind: the label, then Parm when
// WithParm is set, then Name unless WithoutName is set. Kinds without a label give null.
struct TSchedListingLabel {
    const char* Label;
    bool WithParm;
    bool WithoutName;
};
const TSchedListingLabel* FindSchedListingLabel(int32_t mode);

// One row of the old wipe-number table.
struct TWipeMap {
    int16_t Number;
    const char* Name;
};
constexpr int kWipeMapCount = 37;
extern const TWipeMap WipeMap[kWipeMapCount];
// The wipe's display name for an old wipe number; "Page Bang" when no row has it.
AnsiString OldWipeName(int16_t number);

// The owning list of a package's entries. Contained entries may also be linked to each other
// through Next and Prev (the reader does that); the list alone frees them.
class TSchedList {
public:
    TSchedList() = default;
    ~TSchedList();
    TSchedList(const TSchedList&) = delete;
    TSchedList& operator=(const TSchedList&) = delete;

    int Count() const { return int(FItems.size()); }
    bool Empty() const { return FItems.empty(); }
    TSched* Items(int index) const;           // raises EListError out of range
    TSched* operator[](int index) const { return Items(index); }
    int Add(TSched* entry);                   // takes ownership
    void Insert(int index, TSched* entry);    // takes ownership
    TSched* Extract(int index);               // gives ownership back
    void Delete(int index);
    int IndexOf(const TSched* entry) const;
    void Clear();

    std::vector<TSched*>::const_iterator begin() const { return FItems.begin(); }
    std::vector<TSched*>::const_iterator end() const { return FItems.end(); }

private:
    std::vector<TSched*> FItems;
};

// Frees a chain from its head (TSched::FreeChain).
struct TSchedChainDeleter {
    void operator()(TSched* head) const;
};
using TSchedChain = std::unique_ptr<TSched, TSchedChainDeleter>;

// The number of live TSched objects.
extern std::atomic<int32_t> SchedCount;

// The texts of freed entries that the entry pool keeps for entries read later, and the room
// reserved for them (for tests and diagnostics).
struct TSchedKeptTexts {
    size_t Names = 0;
    size_t NameRoom = 0;
    size_t Configs = 0;
    size_t ConfigRoom = 0;
};
TSchedKeptTexts SchedKeptTexts();
// Hands the kept texts back to the heap; the room reserved for them stays.
void ReleaseKeptSchedTexts();

class TSched : public TObject {
public:
    TSched();
    ~TSched() override;
    TSched(const TSched&) = delete;
    TSched& operator=(const TSched&) = delete;

    // Entries live in blocks that the program keeps: a freed entry's room is handed to the
    // next one made, so loading and freeing a long schedule costs the same for each entry
    // however long it is, instead of going through the general heap for each.
    static void* operator new(size_t size);
    static void operator delete(void* memory, size_t size) noexcept;

    TSched* Next = nullptr;
    TSched* Prev = nullptr;
    int32_t Flags = 0;
    int32_t Mode = smNone;
    int32_t Parm = 0;
    int32_t Parm2 = 0;
    int32_t Parm3 = 0;
    AnsiString Name;
    AnsiString Config;   // key=value settings of the kind
    TExpiry Expiry;
    TSchedList Contents; // the entries of a package

    // Never stored: the runner's link to the entry it expanded this one from, the region
    // index the screen-region dialog sets, and a scratch word.
    TSched* OwnerEntry = nullptr;
    int32_t RegionIndex = 0;
    intptr_t Tag = 0;

    // Everything but the links and the run-time words back to empty.
    void Clear();

    AnsiString GetText() const;
    // Raises EConvertError for packages nested deeper than kMaxPackageDepth.
    void SetText(const AnsiString& text);
    std::unique_ptr<TSched> Clone() const;
    void Assign(const TSched* source);

    // The payload of a chunk of kind 256, whose kind word the caller handles. A record that
    // does not fit the stream, or fields that run past their record, raise EReadError; short
    // fixed records leave their missing fields zero.
    void ReadFromStream(TStream& stream);
    // Keeps Parm3 (wipes) or the sfHasConfig bit (other kinds) in step with Config. With files,
    // the file chunks of the entry follow its record; a package's entries follow between
    // start and end markers.
    void WriteToStream(TStream& stream, bool withFiles);
    // Converts one old 200-byte record of schedule version 256 or 6656. Gives back the
    // time-loop entry that goes in front of this one, when the record carries a time.
    std::unique_ptr<TSched> ReadOldRecord(TStream& stream, int32_t version);

    // Kinds 1-255: Name as a usable path, and a path stored relative to the data root.
    AnsiString GetFileName() const;
    void SetFileName(const AnsiString& name);
    bool IsFile() const { return Mode == smFile; }
    bool IsActive() const;

    // Adds the files the entry uses to the list (meant sorted, ignoring duplicates); files
    // found through a wildcard carry WildcardFileMarker as their object.
    void AddFiles(TStringList& list, bool recurse) const;
    // The files of the whole chain from this entry, packages included, sorted without case
    // and without duplicates.
    std::unique_ptr<TStringList> GetFileList() const;

    // Time loops: -1 for another kind; 4 day of month, 3 weekday, 2 hour, 1 minute, 0 none.
    int32_t GetTimeLoopKind() const;
    int32_t GetTimeMinute() const;
    int32_t GetMinuteOfDay() const;
    int32_t GetMinuteOfMonth() const;
    int32_t GetMinuteOfWeek() const;
    AnsiString GetTimeText() const;
    AnsiString GetTimeDisplay() const;

    // Frees the entry and every entry after it.
    static void FreeChain(TSched* head);
    // Frees every entry after this one.
    void FreeNext();
    // Copies of the chain from this entry, made through the schedule file format: with
    // packages rebuilt, or with their markers left in the chain as plain entries.
    TSchedChain CloneChain();
    TSchedChain CloneChainFlat();

private:
    void SetTextAtDepth(const AnsiString& text, int depth);
    void WriteFileChunks(TStream& stream) const;
};

// The object of a file-list item found through a wildcard. Lists holding it must not own
// their objects.
extern TObject* const WildcardFileMarker;
bool IsWildcardFile(const TStringList& list, int index);
// Adds every file (not folder) matching the expanded pattern, as the pattern's folder
// followed by the found name.
void AddWildcardFiles(TStringList& list, const AnsiString& pattern);
// The positions of a file list's items in case-insensitive order, each name once (the first
// added wins). Filling a list without order and ordering it once keeps long schedules from
// paying an insertion into a sorted list per file.
std::vector<int> FileListOrder(const TStringList& list);
// Reorders an unordered list that way, dropping the later duplicates.
void SortFileList(TStringList& list);

// A text chunk of the schedule file frame: kind, size counting itself, the bytes.
void WriteScheduleTextChunk(TStream& stream, int32_t kind, const AnsiString& text);

// Links the entry behind the last entry of the chain (as the head of an empty one).
void AppendSched(TSched*& head, TSched* entry);
void AppendSched(TSchedChain& head, TSched* entry);
// Unlinks and frees the entry when it is in the chain; the head moves on when it is the head.
void RemoveSchedEntry(TSched*& head, TSched* entry);
void RemoveSchedEntry(TSchedChain& head, TSched* entry);

} // namespace kym

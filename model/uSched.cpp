/*
 * Turns schedule entries into three forms and back: TSched objects linked by Next and Prev,
 * size-prefixed binary records in a stream, and key=value text; a fourth form, the 200-byte record
 * of old schedules, is only read. A package owns its items through Contents, so writing, text
 * output and file gathering recurse into it. Entry memory and the room of entry texts come from
 * one pool shared by all threads: the destructor hands texts in and ReadFromStream takes them out
 * again. Copies are made by a round trip, through text for one entry and through a memory stream
 * for a chain. File names are gathered by AddFiles, then ordered and stripped of duplicates by
 * FileListOrder.
 */
#include "model/uSched.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <thread>

#include "foundation/dutils_keyvalue.h"
#include "foundation/dutils_paths.h"
#include "foundation/dutils_routines.h"
#include "model/uSchedFile.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"

namespace kym {

// Integers and whole structs are copied between memory and stream without byte swapping, so a
// big-endian build must stop here.
static_assert(std::endian::native == std::endian::little, "stored records are little-endian");

// Counts the TSched objects alive, including short-lived ones such as the marker in
// WriteMarkerEntry. It is atomic because entries are made and freed on any thread.
std::atomic<int32_t> SchedCount{0};

namespace {

// The fixed record behind its size word, as far as this version knows it.
struct TSchedFields {
    // The order of these fields is the stored order, since WriteToStream writes the struct's bytes
    // as they lie in memory.
    int32_t Flags;
    int32_t Mode;
    int32_t Parm;
    int32_t Parm2;
    int32_t Parm3;
};
// The stored size counts its own four-byte word as well: five fields of 4 bytes make 20, plus 4
// gives 24.
constexpr int32_t kFixedRecordSize = int32_t(sizeof(TSchedFields)) + 4;
static_assert(kFixedRecordSize == 24);

// Row i belongs to the mode at index i of kListingModes. The assertion below compares only the
// lengths, so a new row must go to the same place in both tables.
const TSchedListingLabel kListingLabels[] = {
    {"File: ", true, false},          {"Movie: ", false, false},        {"Sound: ", false, false},
    {"Sub-Schedule: ", false, false}, {"Run-Schedule: ", true, false},  {"Horizontal Crawl: ", true, false},
    {"Wake-Up Page: ", false, false}, {"Powerpoint: ", true, false},    {"Wipe: ", true, false},
    {"Time-Loop", false, false},      {"Manual", false, false},         {"Switcher", false, false},
    {"Contact Closure", false, false}, {"VCR", false, false},           {"Analog Clock: ", true, true},
    {"Execute: ", false, false},      {"Comment: ", false, false},      {"Web-Page: ", true, false},
    {"Package: ", false, false},      {"Repeat: ", false, false},
};
const int32_t kListingModes[] = {smFile, smMovie, smSound, smSubSchedule, smRunSchedule, smCrawl, smWakeUpPage,
                                 smPowerpoint, smWipe, smTimeLoop, smManual, smSwitcher, smContactClosure, smVCR,
                                 smAnalogClock, smExecute, smComment, smWebPage, smPackage, smRepeat};
static_assert(std::size(kListingLabels) == std::size(kListingModes));

// A tolerant read of a little-endian int32: bytes missing at the end count as zero.
int32_t ReadInt32OrZero(TStream& stream)
{
    // Starting from zero is what makes missing bytes count as zero: if only the bytes 05 01 are
    // left, the value is 5 + 256 = 261.
    int32_t value = 0;
    stream.Read(&value, sizeof(value));
    return value;
}

// A view of the next `size` bytes of a stream, whose reads stop at its end. Reading an entry
// through it costs no copy of the entry.
class TStreamWindow : public TStream {
public:
    // The window begins at the stream's current position and keeps no position of its own: reading
    // through it moves the stream beneath.
    TStreamWindow(TStream& stream, int64_t size) : FStream(stream), FStart(stream.Position()), FSize(size) {}
    TStreamWindow(const TStreamWindow&) = delete;
    TStreamWindow& operator=(const TStreamWindow&) = delete;

    int64_t Read(void* buffer, int64_t count) override
    {
        // Worked out anew from the underlying position on every read. It is negative when that
        // stream stands behind the window, and the clamp then turns the read into one of zero
        // bytes.
        const int64_t left = FStart + FSize - FStream.Position();
        return FStream.Read(buffer, std::clamp<int64_t>(count, 0, std::max<int64_t>(left, 0)));
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override
    {
        // Offsets are relative to the window and clamped to its edges. For a window of 50 bytes at
        // position 100, seeking -10 from the end gives target 40 and moves the stream to 140.
        const int64_t base = origin == soBeginning ? 0 : origin == soEnd ? FSize : FStream.Position() - FStart;
        const int64_t target = std::clamp<int64_t>(base + offset, 0, FSize);
        return FStream.Seek(FStart + target, soBeginning) - FStart;
    }
    int64_t GetSize() override { return FSize; }
    // Puts the stream right behind the window.
    void Leave() { FStream.SetPosition(FStart + FSize); }

private:
    TStream& FStream;
    int64_t FStart;
    int64_t FSize;
};

// `count` bytes of text that must lie inside what remains of the entry, read into `text`
// (whose room is used when it has enough).
void ReadEntryText(TStream& entry, int32_t count, const char* what, AnsiString& text)
{
    // Room handed over by the pool still holds a freed entry's characters, so they must go even
    // when count is zero and nothing is read.
    text.clear();
    if (count <= 0)
        return;
    // Tested before the resize, so that a damaged count raises a read error instead of asking for
    // up to 2 GB of memory.
    if (count > entry.Remaining())
        throw EReadError(Format("Schedule entry is damaged: its %s of %d bytes runs past the end of the entry", what,
                                count));
    text.resize(size_t(count));
    entry.ReadBuffer(text.data(), count);
}

void WriteMarkerEntry(TStream& stream, int32_t mode)
{
    // A marker is an ordinary entry with nothing but its Mode set. Its Contents are empty, so the
    // WriteToStream call below cannot start writing markers in turn.
    TSched marker;
    marker.Mode = mode;
    stream.WriteValue<int32_t>(sckEntry);
    marker.WriteToStream(stream, false);
}

// A range test on the mode number. For these kinds Name is a file path: it is expanded and
// compacted by GetFileName and SetFileName and saved as an sckFile chunk.
bool IsFileKind(int32_t mode)
{
    return mode >= 1 && mode <= smLastFileKind;
}

// The native files matching a stored wildcard pattern, as full paths.
std::vector<AnsiString> FindWildcardFiles(const AnsiString& pattern)
{
    std::vector<AnsiString> found;
    if (pattern.empty())
        return found;
    // The folder part is put back in front of each match. Where the expanded pattern has no
    // folder, the search runs in "./" but the results stay bare file names.
    const AnsiString expanded = ExpandDataPath(pattern);
    const AnsiString folder = ExtractFilePath(expanded);
    const AnsiString mask = ExtractFileName(expanded);
    for (const TSearchRec& rec : FindFiles(folder.empty() ? AnsiString("./") : folder, mask))
        found.push_back(folder + rec.Name);
    return found;
}

// The old 200-byte record, read field by field from its fixed offsets.
class TOldRecord {
public:
    static constexpr int kSize = 200;
    static constexpr uint8_t kWindowValid = 0xAA;
    // The length byte is at offset 120 and the characters start at 121, so 79 of them end exactly
    // at byte 200.
    static constexpr int kMaxNameLength = 79;

    explicit TOldRecord(TStream& stream)
    {
        // FBytes is zeroed before the constructor body runs, so a record cut short reads as zeros
        // from the point where the data ends.
        stream.Read(FBytes, kSize);
        // The daily window bytes count only when their validity byte says so.
        if (FBytes[37] != kWindowValid)
            std::memset(FBytes + 32, 0, 6);
    }

    // Copied with memcpy because fields may lie at offsets that do not suit their type: the 32-bit
    // ones start at 14, 18, 22 and 26.
    int16_t Int16(int offset) const
    {
        int16_t v;
        std::memcpy(&v, FBytes + offset, sizeof(v));
        return v;
    }
    uint16_t UInt16(int offset) const { return uint16_t(Int16(offset)); }
    uint32_t UInt32(int offset) const
    {
        uint32_t v;
        std::memcpy(&v, FBytes + offset, sizeof(v));
        return v;
    }
    uint8_t Byte(int offset) const { return FBytes[offset]; }

    int16_t DayOfMonth() const { return Int16(0); }
    int16_t Weekday() const { return Int16(2); }
    // Signed, because -1 in the hour or the minute means that none was set; 0 is a real value,
    // midnight or the full hour.
    int16_t Hour() const { return Int16(4); }
    int16_t Minute() const { return Int16(6); }
    int16_t Kind() const { return Int16(8); }
    int16_t Extra() const { return Int16(10); }
    int16_t Parameter() const { return Int16(12); }
    uint32_t OldFlags() const { return UInt32(14); }
    uint32_t FromSeconds() const { return UInt32(18); }
    uint32_t ToSeconds() const { return UInt32(22); }
    uint32_t Options() const { return UInt32(26); }
    uint16_t Count() const { return UInt16(30); }
    // Indices 0 to 3 are the hour and minute of the window's start, then the hour and minute of
    // its end.
    uint8_t WindowByte(int i) const { return Byte(32 + i); }
    // Bit 0 switches the daily window on; the bits above it are the weekday mask.
    uint8_t WeekByte() const { return Byte(36); }

    AnsiString Name() const
    {
        // A length byte above the field's 79 characters would read past the record.
        const int length = std::min<int>(FBytes[120], kMaxNameLength);
        return AnsiString(reinterpret_cast<const char*>(FBytes + 121), size_t(length));
    }

private:
    uint8_t FBytes[kSize] = {};
};

constexpr int32_t kOldVersion256 = 256;
constexpr int32_t kOldVersion6656 = 6656;

// Builds the separate time-loop entry for a record that carries a time, or returns null when day,
// weekday, hour and minute are all unset.
std::unique_ptr<TSched> OldTimeLoop(const TOldRecord& rec)
{
    const bool hasHour = rec.Hour() != -1, hasMinute = rec.Minute() != -1;
    if (rec.DayOfMonth() == 0 && rec.Weekday() == 0 && !hasHour && !hasMinute)
        return nullptr;
    auto loop = std::make_unique<TSched>();
    loop->Mode = smTimeLoop;
    // Parm is packed by bytes: weekday or the day-of-month code lowest, then day, hour and minute.
    // Day 15 at 8:30 adds 15 * 256, 8 * 65536 and 30 * 16777216. A day of the month wins over a
    // weekday. Unsigned arithmetic lets negative or oversized stored values wrap instead of
    // overflowing.
    uint32_t parm = rec.DayOfMonth() != 0 ? uint32_t(tlDayOfMonth) + uint32_t(rec.DayOfMonth()) * 256u
                                          : uint32_t(int32_t(rec.Weekday()));
    if (hasHour)
        parm += uint32_t(tlHour) + uint32_t(int32_t(rec.Hour())) * 65536u;
    if (hasMinute)
        parm += uint32_t(tlMinute) + uint32_t(int32_t(rec.Minute())) * 16777216u;
    loop->Parm = int32_t(parm);
    return loop;
}

// Swaps the byte order: 0x11223344 becomes 0x44332211.
uint32_t ReverseBytes(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

} // namespace

// --- Kind predicates and tables

bool IsDisplayEntryType(int32_t mode)
{
    return mode == smFile || mode == smMovie || mode == smPowerpoint || mode == smAnalogClock;
}

bool CanTakeWipe(int32_t mode)
{
    return mode == smFile || mode == smAnalogClock;
}

// Not interchangeable with IsFileKind, which tests a range: this accepts five modes only and
// leaves out smMovie and smSound.
bool IsFileEntryType(int32_t mode)
{
    return mode == smFile || mode == smSubSchedule || mode == smRunSchedule || mode == smCrawl ||
           mode == smWakeUpPage;
}

bool IsOldScheduleVersion(int32_t version)
{
    return version == kOldVersion256 || version == kOldVersion6656;
}

// Returns null for a mode without a row, so the result must be tested. The row itself is static
// and stays valid.
const TSchedListingLabel* FindSchedListingLabel(int32_t mode)
{
    for (size_t i = 0; i < std::size(kListingModes); ++i)
        if (kListingModes[i] == mode)
            return &kListingLabels[i];
    return nullptr;
}

// The first row must stay first: OldWipeName falls back on it, so 105 gives "Wipe Left" while a
// number with no row, such as 50, gives "Page Bang".
const TWipeMap WipeMap[kWipeMapCount] = {
    {1, "Page Bang"},          {702, "Fade In"},          {802, "Fade Out"},          {3, "Squares InOut"},
    {4, "Flicker"},            {105, "Wipe Left"},        {205, "Wipe Right"},        {305, "Wipe Up"},
    {405, "Wipe Down"},        {8005, "Wipe Horz-In"},    {8105, "Wipe Horz-Out"},    {9005, "Wipe Vert-In"},
    {9105, "Wipe Vert-Out"},   {106, "Blind Left"},       {206, "Blind Right"},       {306, "Blind Up"},
    {406, "Blind Down"},       {707, "Small Sq. In"},     {807, "Small Sq. Out"},     {907, "Small Sq. Random"},
    {708, "Large Sq. In"},     {808, "Large Sq. Out"},    {908, "Large Sq. Random"},  {9, "Random"},
    {110, "Pix Left"},         {210, "Pix Right"},        {310, "Pix Up"},            {410, "Pix Down"},
    {710, "Pix Box-In"},       {810, "Pix Box-Out"},      {910, "Pix Random"},        {8010, "Pix Horz-In"},
    {8110, "Pix Horz-Out"},    {9010, "Pix Vert-In"},     {9110, "Pix Vert-Out"},     {10010, "Pix Wind-In"},
    {10011, "Pix Wind-Out"},
};

AnsiString OldWipeName(int16_t number)
{
    for (const TWipeMap& row : WipeMap)
        if (row.Number == number)
            return row.Name;
    return WipeMap[0].Name;
}

// --- TSchedList

TSchedList::~TSchedList()
{
    Clear();
}

TSched* TSchedList::Items(int index) const
{
    if (index < 0 || index >= Count())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return FItems[size_t(index)];
}

// The list owns the entry from here on and deletes it in Delete, Clear or its destructor.
int TSchedList::Add(TSched* entry)
{
    FItems.push_back(entry);
    return Count() - 1;
}

void TSchedList::Insert(int index, TSched* entry)
{
    // An index equal to Count() is allowed and appends.
    if (index < 0 || index > Count())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    FItems.insert(FItems.begin() + index, entry);
}

// Passes ownership to the caller. Items checks the index first, so a bad one raises before the
// list changes.
TSched* TSchedList::Extract(int index)
{
    TSched* entry = Items(index);
    FItems.erase(FItems.begin() + index);
    return entry;
}

void TSchedList::Delete(int index)
{
    delete Extract(index);
}

int TSchedList::IndexOf(const TSched* entry) const
{
    auto it = std::find(FItems.begin(), FItems.end(), entry);
    return it == FItems.end() ? -1 : int(it - FItems.begin());
}

void TSchedList::Clear()
{
    // The list is emptied before the first entry is deleted, so at no time does it hold pointers
    // to freed entries.
    std::vector<TSched*> items;
    items.swap(FItems);
    for (TSched* entry : items)
        delete entry;
}

// --- TSched

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPoolEntries = false; // every entry its own block, so that misuse is caught
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPoolEntries = false;
#else
constexpr bool kPoolEntries = true;
#endif
#else
constexpr bool kPoolEntries = true;
#endif

// Room for entries: whole blocks taken from the heap and kept, cut into entries in order, and
// a list of the entries given back, reused first; and the room of freed entries' texts.
// Entries are made and freed on any thread; a spin lock guards the few instructions each
// takes.
class TSchedPool {
public:
    // Returns raw memory for one entry: the slot given back last if there is one, else the next
    // slot of the newest block, else the first slot of a new block.
    void* Take()
    {
        TGuard guard(FBusy);
        if (TFree* item = FFree) {
            FFree = item->Next;
            Prefetch(FFree);
            return item;
        }
        // Both pointers start as null, so the very first call also comes here and makes a block.
        if (FNext == FEnd) {
            // The block is stored and FNext set before the reserves below. If one of those raises,
            // the guard unlocks and the next call cuts entries from this block.
            FBlocks.push_back(std::unique_ptr<TSlot[]>(new TSlot[kBlockEntries]));
            FNext = FBlocks.back().get();
            FEnd = FNext + kBlockEntries;
            // Room to keep the texts of as many freed entries, made here where running out of
            // memory may raise, so that keeping texts while an entry is freed never does.
            ReserveKept(FNames);
            ReserveKept(FConfigs);
        }
        TSlot* slot = FNext++;
        if (FNext != FEnd)
            Prefetch(FNext);
        return slot;
    }

    // The link is written into the freed entry's own bytes, so nothing is allocated here; the
    // entry's destructor must have finished by then.
    void Give(void* memory)
    {
        TGuard guard(FBusy);
        auto* item = static_cast<TFree*>(memory);
        item->Next = FFree;
        FFree = item;
    }

    // The texts of a freed entry keep their room for the texts of entries read later. The
    // heap hands small blocks back in the order of its own lists, scattered over memory after
    // a long schedule was freed, and reading the next long schedule would wait on memory for
    // every text; kept room is handed out from a stack whose next items are fetched ahead.
    void KeepTexts(AnsiString& name, AnsiString& config)
    {
        // Tested before locking: the texts still belong to the dying entry alone, and entries with
        // short texts then skip this lock.
        if (!IsKept(name) && !IsKept(config))
            return;
        TGuard guard(FBusy);
        Keep(FNames, name);
        Keep(FConfigs, config);
    }

    // Room for the texts of an entry being read, when texts of those sizes need room of
    // their own. The texts then hold what a freed entry's did: the reader overwrites them.
    void TakeTexts(AnsiString& name, size_t nameSize, AnsiString& config, size_t configSize)
    {
        const bool forName = nameSize > kInPlaceText, forConfig = configSize > kInPlaceText;
        if (!forName && !forConfig)
            return;
        // Both texts are served under one lock, so an entry being read waits at most once here.
        TGuard guard(FBusy);
        if (forName)
            Take(FNames, name);
        if (forConfig)
            Take(FConfigs, config);
    }

    TSchedKeptTexts Kept()
    {
        TGuard guard(FBusy);
        return TSchedKeptTexts{FNames.size(), FNames.capacity(), FConfigs.size(), FConfigs.capacity()};
    }

    // clear() destroys the texts but leaves the stacks' capacity. Keep depends on that: it stores
    // texts only within capacity reserved earlier.
    void ReleaseKept()
    {
        TGuard guard(FBusy);
        FNames.clear();
        FConfigs.clear();
    }

private:
    static constexpr size_t kBlockEntries = 1024;
    // Texts up to this size live inside the string itself.
    static inline const size_t kInPlaceText = AnsiString().capacity();
    // Larger room goes back to the heap: rare long texts are not kept for ever.
    static constexpr size_t kMaxKeptText = 256;
    // How many texts ahead of the one handed out are fetched.
    static constexpr size_t kTextsAhead = 8;

    static bool IsKept(const AnsiString& text)
    {
        return text.capacity() > kInPlaceText && text.capacity() <= kMaxKeptText;
    }

    // Never more kept than there are entries, within the room reserved for them: entries
    // made otherwise than by reading cannot make the stacks grow without end.
    void ReserveKept(std::vector<AnsiString>& stack) const
    {
        // Growing by at least half keeps the stacks from being moved for every new block. With
        // room for 4608 and a fifth block, 5120 entries are needed and 6912 reserved, so the sixth
        // block, at 6144, reserves nothing.
        const size_t entries = FBlocks.size() * kBlockEntries;
        if (stack.capacity() < entries)
            stack.reserve(std::max(entries, stack.capacity() + stack.capacity() / 2));
    }

    static void Keep(std::vector<AnsiString>& stack, AnsiString& text)
    {
        // Staying below the capacity means push_back never reallocates and so cannot raise, which
        // matters because the caller is a destructor. A text not kept is freed by its own string.
        if (IsKept(text) && stack.size() < stack.capacity())
            stack.push_back(std::move(text));
    }

    static void Take(std::vector<AnsiString>& stack, AnsiString& text)
    {
        // An entry read again over its old texts has room of its own.
        if (stack.empty() || text.capacity() > kInPlaceText)
            return;
        // The text arrives with its old characters and length; ReadEntryText clears it before use.
        text = std::move(stack.back());
        stack.pop_back();
        if (stack.size() >= kTextsAhead)
            __builtin_prefetch(stack[stack.size() - kTextsAhead].data(), 1);
    }

    // The entry made next is filled while this one is read: its memory is on its way meanwhile.
    static void Prefetch(const void* slot)
    {
        // Null when the list of free slots has just run out.
        if (!slot)
            return;
        for (size_t line = 0; line < sizeof(TSched); line += 64)
            __builtin_prefetch(static_cast<const char*>(slot) + line, 1);
    }
    // The alignment makes every element of a block fit to hold a TSched.
    struct alignas(TSched) TSlot {
        unsigned char Bytes[sizeof(TSched)];
    };
    // Laid over the first bytes of a freed slot, so the list of free slots takes no memory of its
    // own.
    struct TFree {
        TFree* Next;
    };
    // Locks for the length of a scope. Acquire and release pair up, so each holder sees the pool
    // as the one before left it. The lock is not recursive: code holding it must not free an entry
    // or call another locking method.
    struct TGuard {
        explicit TGuard(std::atomic_flag& flag) : Flag(flag)
        {
            while (Flag.test_and_set(std::memory_order_acquire))
                std::this_thread::yield();
        }
        ~TGuard() { Flag.clear(std::memory_order_release); }
        std::atomic_flag& Flag;
    };

    std::atomic_flag FBusy;
    TFree* FFree = nullptr;
    // FNext up to FEnd is the part of the newest block not yet handed out; the two are equal when
    // none is left.
    TSlot* FNext = nullptr;
    TSlot* FEnd = nullptr;
    std::vector<std::unique_ptr<TSlot[]>> FBlocks;
    std::vector<AnsiString> FNames;
    std::vector<AnsiString> FConfigs;
};

TSchedPool& SchedPool()
{
    // Never destroyed: entries may still be freed while the program ends.
    static auto* pool = new TSchedPool;
    return *pool;
}

} // namespace

TSchedKeptTexts SchedKeptTexts() { return SchedPool().Kept(); }

void ReleaseKeptSchedTexts() { SchedPool().ReleaseKept(); }

// A class derived from TSched with another size goes to the general heap. operator delete makes
// the same test, so memory returns to where it came from; the two conditions must change together.
void* TSched::operator new(size_t size)
{
    if (!kPoolEntries || size != sizeof(TSched))
        return ::operator new(size);
    return SchedPool().Take();
}

void TSched::operator delete(void* memory, size_t size) noexcept
{
    if (!memory)
        return;
    if (!kPoolEntries || size != sizeof(TSched))
        ::operator delete(memory);
    else
        SchedPool().Give(memory);
}

void TSchedChainDeleter::operator()(TSched* head) const
{
    TSched::FreeChain(head);
}

TSched::TSched()
{
    SchedCount.fetch_add(1);
}

TSched::~TSched()
{
    // The members are still alive in the destructor body, so their room can be moved out; what is
    // left in them is destroyed afterwards. The lock taken here is released again before operator
    // delete takes it to give back the slot.
    if (kPoolEntries)
        SchedPool().KeepTexts(Name, Config);
    SchedCount.fetch_sub(1);
}

// Resets the data only. Next and Prev are untouched, so an entry can be cleared and read again
// while it stays in its chain.
void TSched::Clear()
{
    Mode = smNone;
    Parm = Parm2 = Parm3 = 0;
    Flags = 0;
    Name.clear();
    Config.clear();
    Expiry.Clear();
    Contents.Clear();
}

// The counterpart of SetText. Package items are written in full, numbered from 1, as "Contents=2
// Content1=(...) Content2=(...)"; Next and Prev are not part of the text.
AnsiString TSched::GetText() const
{
    // Built by concatenation: Config goes in unchanged and may hold any byte.
    AnsiString text = Format("Flags=%d Mode=%d Parm=%d Parm2=%d Parm3=%d Name=", Flags, Mode, Parm, Parm2, Parm3);
    text += QuoteValue(Name);
    text += " Config=(";
    text += Config;
    text += ") Expiry=(";
    text += Expiry.GetText();
    text += ')';
    if (!Contents.Empty()) {
        text += " Contents=" + IntToStr(Contents.Count());
        int i = 0;
        for (const TSched* entry : Contents) {
            text += " Content" + IntToStr(++i) + "=(";
            text += entry->GetText();
            text += ')';
        }
    }
    return text;
}

void TSched::SetText(const AnsiString& text)
{
    SetTextAtDepth(text, 0);
}

// Overwrites the whole entry: a number missing from the text becomes 0, and old package items are
// dropped even if the text names none.
void TSched::SetTextAtDepth(const AnsiString& text, int depth)
{
    Flags = GetKeyInt(text, "Flags", 0);
    Mode = GetKeyInt(text, "Mode", 0);
    Parm = GetKeyInt(text, "Parm", 0);
    Parm2 = GetKeyInt(text, "Parm2", 0);
    Parm3 = GetKeyInt(text, "Parm3", 0);
    Config = GetKeyValue(text, "Config");
    Name = GetKeyValue(text, "Name");
    Expiry.SetText(GetKeyValue(text, "Expiry"));
    Contents.Clear();
    // The number is capped below by the length of the text: in 200 characters there is room for at
    // most 200 / 10 + 1 = 21 items, whatever the count says.
    int32_t count = GetKeyInt(text, "Contents", 0);
    if (count <= 0)
        return;
    // The outermost entry has depth 0. An entry at the limit may still exist but not hold items,
    // which bounds the recursion that a hostile or damaged text could cause.
    if (depth >= kMaxPackageDepth)
        throw EConvertError(Format("Schedule entry text nests packages deeper than %d levels", kMaxPackageDepth));
    // Every item takes at least "ContentN=" and a blank: a larger count can only name absent
    // items, and is not allowed to make entries by the billion.
    count = int32_t(std::min<int64_t>(count, int64_t(text.size() / 10) + 1));
    for (const AnsiString& item : ReadNumberedKeyValues(text, "Content", count)) {
        // Held by a smart pointer until it is filled, so an error in a nested text frees the
        // half-read item.
        auto entry = std::make_unique<TSched>();
        entry->SetTextAtDepth(item, depth + 1);
        Contents.Add(entry.release());
    }
}

// A deep copy, package items included, that does not take over the original's place in a chain.
std::unique_ptr<TSched> TSched::Clone() const
{
    auto copy = std::make_unique<TSched>();
    copy->SetText(GetText());
    return copy;
}

// A null source leaves the entry as it is. Assigning an entry to itself works, because the text is
// complete before SetText changes anything.
void TSched::Assign(const TSched* source)
{
    if (source)
        SetText(source->GetText());
}

// Expects the stream right behind the sckEntry word. The record is a total size, the sized fixed
// fields, the sized name, the expiry and perhaps the settings. Contents stay empty here, as
// package items are stored as entries of their own between two markers.
void TSched::ReadFromStream(TStream& stream)
{
    Clear();
    const auto entrySize = stream.ReadValue<int32_t>();
    const int64_t remaining = stream.Remaining();
    // The size counts its own four bytes, already read: with 100 bytes left, 104 is the largest
    // size that fits. Testing for less than 4 first keeps the subtraction from going below zero.
    if (entrySize < 4 || entrySize - 4 > remaining)
        throw EReadError(Format("Schedule entry is damaged: its size %d does not fit the %lld bytes that remain",
                                entrySize, static_cast<long long>(remaining)));
    if (entrySize > kMaxSchedEntrySize)
        throw EReadError(Format("Schedule entry of %d bytes is larger than any schedule entry", entrySize));

    // Everything below reads inside the entry, so a damaged field cannot reach the next one and
    // newer records with more data are skipped whole.
    TStreamWindow entry(stream, entrySize - 4);

    // Zeroed, so that fields which a shorter record lacks read as 0. A stored size of 16 leaves 12
    // bytes, enough for Flags, Mode and Parm.
    TSchedFields fields{};
    const int32_t fixedSize = ReadInt32OrZero(entry);
    if (fixedSize > 4) {
        const auto present = int32_t(std::min<int64_t>(fixedSize - 4, entry.Remaining()));
        ReadSizedRecord(entry, &fields, present, int32_t(sizeof(fields)));
    }
    Flags = fields.Flags;
    Mode = fields.Mode;
    Parm = fields.Parm;
    Parm2 = fields.Parm2;
    Parm3 = fields.Parm3;

    // The name's length word counts itself: 12 means 8 characters, and 4 or less means no name.
    const int32_t nameLength = ReadInt32OrZero(entry);
    const int32_t nameSize = nameLength > 4 ? nameLength - 4 : 0;
    // Must come after the fixed fields, since Mode, Parm3 and Flags decide whether the settings
    // need room.
    if (kPoolEntries) {
        // Settings other than a wipe's give their size only behind the expiry: kept room is
        // taken for them whatever their size.
        const size_t configSize = Mode == smWipe ? size_t(std::max(Parm3, 0)) : (Flags & sfHasConfig) ? SIZE_MAX : 0;
        SchedPool().TakeTexts(Name, size_t(nameSize), Config, configSize);
    }
    ReadEntryText(entry, nameSize, "name", Name);
    Expiry.LoadFromStream(entry);
    // A wipe keeps the length of its options in Parm3, and no length word follows. Other kinds
    // have one, and unlike the name's it counts the text alone.
    if (Mode == smWipe)
        ReadEntryText(entry, Parm3, "wipe options", Config);
    else if (Flags & sfHasConfig)
        ReadEntryText(entry, ReadInt32OrZero(entry), "settings", Config);
    // Moves to the stated end of the entry whatever was read of it, so that the next record is
    // found even behind data not understood here.
    entry.Leave();
}

void TSched::WriteToStream(TStream& stream, bool withFiles)
{
    // Brings Parm3 or the flag into line with Config, which is why writing is not const. It must
    // happen before the fields are copied below, as the reader finds the settings by these values.
    if (Mode == smWipe)
        Parm3 = int32_t(Config.size());
    else if (Config.empty())
        Flags &= ~sfHasConfig;
    else
        Flags |= sfHasConfig;

    // The size goes first, so it is counted from the parts rather than from a buffer: saving
    // a long schedule then makes no allocation per entry.
    const bool configLength = !Config.empty() && Mode != smWipe;
    // Must match the writes below byte for byte. A name of 5 characters without settings gives 4 +
    // 24 + 4 + 5 = 37 plus the expiry record; settings of 10 bytes add 14, or 10 for a wipe.
    const int64_t entrySize = 4 + kFixedRecordSize + 4 + int64_t(Name.size()) + TExpiry::kRecordSize +
                              (configLength ? 4 : 0) + int64_t(Config.size());
    const TSchedFields fields{Flags, Mode, Parm, Parm2, Parm3};
    stream.WriteValue<int32_t>(int32_t(entrySize));
    stream.WriteValue<int32_t>(kFixedRecordSize);
    stream.WriteBuffer(&fields, sizeof(fields));
    stream.WriteValue<int32_t>(int32_t(Name.size() + 4));
    stream.WriteBuffer(Name.data(), int64_t(Name.size()));
    Expiry.SaveToStream(stream);
    if (configLength)
        stream.WriteValue<int32_t>(int32_t(Config.size()));
    stream.WriteBuffer(Config.data(), int64_t(Config.size()));

    // These chunks follow the entry and are not counted in its size.
    if (withFiles)
        WriteFileChunks(stream);

    if (!Contents.Empty()) {
        WriteMarkerEntry(stream, smPackageStart);
        for (TSched* entry : Contents) {
            // WriteToStream does not write the word that announces an entry, so each caller puts
            // it in front.
            stream.WriteValue<int32_t>(sckEntry);
            entry->WriteToStream(stream, withFiles);
        }
        WriteMarkerEntry(stream, smPackageEnd);
    }
}

void TSched::WriteFileChunks(TStream& stream) const
{
    if (Name.empty())
        return;
    if (IsFileKind(Mode)) {
        WriteScheduleTextChunk(stream, sckFile, Name);
    } else if (Mode == smRegion) {
        // A region without a TYPE counts as type 0 and names one file. Types 1 and 2 hold a
        // pattern, which is expanded now, so the chunks list the files that match at the time of
        // saving; other types write none.
        const int32_t type = GetKeyInt(Config, "TYPE", 0);
        if (type == 0) {
            WriteScheduleTextChunk(stream, sckFile, Name);
        } else if (type == 1 || type == 2) {
            for (const AnsiString& path : FindWildcardFiles(Name))
                WriteScheduleTextChunk(stream, sckWildcardFile, path);
        }
    }
}

// Fills this entry from the record and returns the time loop stored with it, or null; the caller
// owns that second entry. A kind not listed below leaves Mode at smNone.
std::unique_ptr<TSched> TSched::ReadOldRecord(TStream& stream, int32_t version)
{
    Clear();
    const TOldRecord rec(stream);
    std::unique_ptr<TSched> extra = OldTimeLoop(rec);

    const int16_t parameter = rec.Parameter();
    const uint32_t options = rec.Options();
    auto setFileEntry = [&](int32_t mode) {
        Mode = mode;
        Parm = parameter;
        Name = rec.Name();
    };
    // Kinds 11, 16 and 33 depend on the version: in 6656 they are a wake-up page or a password, in
    // the other version 11 and 33 are a contact closure and 16 sets nothing.
    switch (rec.Kind()) {
    case 1:
        setFileEntry(smMovie);
        break;
    case 5:
        setFileEntry(smFile);
        break;
    case 14:
        setFileEntry(smSubSchedule);
        break;
    case 18:
        setFileEntry(smRunSchedule);
        break;
    case 19:
        setFileEntry(smSound);
        break;
    case 8:
        setFileEntry(smCrawl);
        // The second option bit is stored the other way round: it sets 0x100 when clear. Options 0
        // therefore give 0x100, and options 15 give 0x1 + 0x200 + 0x10 = 0x211.
        Parm2 = ((options & 1) ? 0x1 : 0) + ((options & 2) ? 0 : 0x100) + ((options & 4) ? 0x200 : 0) +
                ((options & 8) ? 0x10 : 0);
        Parm3 = rec.Count();
        break;
    case 3: {
        Mode = smVCR;
        Parm = rec.Count();
        // The parameter goes in the low byte and the extra number above it: 2 and 3 give 2 + 768 =
        // 770, and the flag 0x20000 raises that to 4866.
        uint32_t parm2 = uint32_t(int32_t(parameter)) + uint32_t(int32_t(rec.Extra())) * 256u;
        if (rec.OldFlags() & 0x20000)
            parm2 += 0x1000;
        if (rec.OldFlags() & 0x10000)
            parm2 += 0x4000;
        Parm2 = int32_t(parm2);
        Parm3 = int32_t(ReverseBytes(options));
        break;
    }
    case 11:
    case 33:
        if (version == kOldVersion6656) {
            setFileEntry(smWakeUpPage);
        } else {
            Mode = smContactClosure;
            Parm = parameter;
            // A count of 4 or more is stored as 3, with the extra number in the bits from 8 up.
            // Count 6, extra 5 and options 1 give 0x1 + 0x30 + 0x500 = 0x531; for count 2 the
            // middle part is 1 and the upper part 0.
            const int32_t count = rec.Count();
            const int32_t c = count >= 4 ? 3 : count - 1;
            const int32_t b = count >= 4 ? rec.Extra() : 0;
            Parm2 = int32_t((options & 1) | (uint32_t(c) << 4) | (uint32_t(b) << 8));
            Parm3 = int32_t(options >> 16);
        }
        break;
    case 13:
        Mode = smManual;
        break;
    case 16:
        if (version == kOldVersion6656) {
            Mode = smPassword;
            Name = rec.Name();
        }
        break;
    case 20:
        Mode = smAnalogClock;
        Parm = parameter;
        break;
    case 23:
        Mode = smWipe;
        Name = OldWipeName(rec.Extra());
        Parm = parameter;
        break;
    default:
        break;
    }

    // Bit 0 of the old flags switches the date range on. A record of unknown kind gets no expiry
    // at all.
    if (Mode != smNone && (rec.OldFlags() & 1)) {
        Expiry.Flags |= efDateRange;
        Expiry.FromDate = UnixTimeToDateTime(rec.FromSeconds());
        Expiry.ToDate = UnixTimeToDateTime(rec.ToSeconds());
        // Zero when the validity byte was wrong, because TOldRecord has then wiped the window
        // bytes; so no window is set from them.
        if (rec.WeekByte() & 1) {
            Expiry.Flags |= efDailyWindow | efWeekdays;
            // Times are fractions of a day: 8:30 is 510 minutes, and 510 / 1440 is about 0.354.
            Expiry.FromTime = (rec.WindowByte(0) * 60 + rec.WindowByte(1)) / 1440.0;
            Expiry.ToTime = (rec.WindowByte(2) * 60 + rec.WindowByte(3)) / 1440.0;
            // The shift drops the switch bit and leaves the seven weekday bits.
            Expiry.Week = rec.WeekByte() >> 1;
        }
    }
    return extra;
}

// For file kinds Name is kept in the compact form that SetFileName makes and is expanded here; for
// other kinds both methods pass it through unchanged.
AnsiString TSched::GetFileName() const
{
    return IsFileKind(Mode) ? ExpandDataPath(Name) : Name;
}

void TSched::SetFileName(const AnsiString& name)
{
    Name = IsFileKind(Mode) ? CompactDataPath(name) : name;
}

bool TSched::IsActive() const
{
    return Expiry.IsValidNow() && !(Flags & sfDisabled);
}

void TSched::AddFiles(TStringList& list, bool recurse) const
{
    // An empty name skips everything that belongs to this entry, a region's template and a text's
    // ENTRY items included; package items are still visited below.
    if (!Name.empty()) {
        if (IsFileKind(Mode)) {
            list.Add(Name);
        } else if (Mode == smRegion) {
            const AnsiString templateName = GetKeyValue(Config, "TEMPLATE");
            if (!templateName.empty())
                list.Add(templateName);
            const int32_t type = GetKeyInt(Config, "TYPE", 0);
            if (type == 0)
                list.Add(Name);
            else if (type == 1 || type == 2)
                AddWildcardFiles(list, Name);
        } else if (Mode == smTemplatedText) {
            list.Add(Name);
            // Each ENTRYn item takes more than ten characters of the text.
            const auto count = int32_t(std::min<int64_t>(GetKeyInt(Config, "COUNT", 0), int64_t(Config.size() / 10) + 1));
            // The count is capped by the length of Config, so a COUNT of a million in 95
            // characters asks for 95 / 10 + 1 = 10 items.
            for (const AnsiString& item : ReadNumberedKeyValues(Config, "ENTRY", count))
                AddWildcardFiles(list, GetKeyValue(item, "NAME"));
        } else if (Mode == 514) { // a file set the screen-region display makes at run time
            AddWildcardFiles(list, Name);
        } else if (Mode == smWebPage && (Flags & sfScheduleWebFile)) {
            list.Add(Name);
        }
    }
    if (recurse)
        for (const TSched* entry : Contents)
            entry->AddFiles(list, true);
}

// Starts at this entry and follows Next, so entries before it in the chain are left out.
std::unique_ptr<TStringList> TSched::GetFileList() const
{
    auto list = std::make_unique<TStringList>();
    for (const TSched* entry = this; entry; entry = entry->Next)
        entry->AddFiles(*list, true);
    // Ordered and stripped of duplicates first; the settings below then keep the list that way
    // when names are added later.
    SortFileList(*list);
    list->SetDuplicates(TDuplicates::dupIgnore);
    list->SetSorted(true);
    return list;
}

// The coarsest unit set decides: 4 day of the month, 3 weekday, 2 hour, 1 minute, 0 none, and -1
// for an entry that is no time loop. A weekday with hour and minute is thus 3.
int32_t TSched::GetTimeLoopKind() const
{
    if (Mode != smTimeLoop)
        return -1;
    const int32_t day = Parm & tlDayMask;
    if (day == tlDayOfMonth)
        return 4;
    if (day != 0)
        return 3;
    if (Parm & tlHour)
        return 2;
    return (Parm & tlMinute) ? 1 : 0;
}

// Shifted as unsigned, so that a top byte of 128 or more does not come out negative.
int32_t TSched::GetTimeMinute() const
{
    return int32_t(uint32_t(Parm) >> 24);
}

namespace {

int32_t TimeHour(int32_t parm)
{
    return (parm >> 16) & 0xFF;
}

int32_t TimeDayOfMonth(int32_t parm)
{
    return (parm >> 8) & 0xFF;
}

} // namespace

int32_t TSched::GetMinuteOfDay() const
{
    return TimeHour(Parm) * 60 + GetTimeMinute();
}

int32_t TSched::GetMinuteOfMonth() const
{
    // Days count from 1 with nothing taken off: day 2 at 8:30 is 2880 + 510 = 3390. The values
    // serve for comparing with each other, not as an offset from the start of the month.
    return TimeDayOfMonth(Parm) * 1440 + GetMinuteOfDay();
}

int32_t TSched::GetMinuteOfWeek() const
{
    // Here one day is taken off, so that day 1 at 0:00 is minute 0: day 3 at 8:30 is 4320 + 510 -
    // 1440 = 3390.
    return (Parm & tlDayMask) * 1440 + GetMinuteOfDay() - 1440;
}

// Each part brings its own leading blank, so the result can be appended to other text and is empty
// when nothing is set. Weekdays run from 1 to 7, the name table from 0.
AnsiString TSched::GetTimeText() const
{
    AnsiString text;
    const int32_t day = Parm & tlDayMask;
    if (day == tlDayOfMonth)
        text += " Date=" + IntToStr(TimeDayOfMonth(Parm));
    else if (day >= 1 && day <= 7)
        text += " Day=" + FormatSettings().LongDayNames[day - 1];
    if (Parm & tlHour)
        text += " Hour=" + IntToStr(TimeHour(Parm));
    if (Parm & tlMinute)
        text += " Minute=" + IntToStr(GetTimeMinute());
    return text;
}

AnsiString TSched::GetTimeDisplay() const
{
    AnsiString text;
    const int32_t day = Parm & tlDayMask;
    if (day == tlDayOfMonth)
        text += " Date=" + IntToStr(TimeDayOfMonth(Parm));
    else if (day >= 1 && day <= 7)
        text += " " + FormatSettings().ShortDayNames[day - 1];
    const bool hasHour = Parm & tlHour, hasMinute = Parm & tlMinute;
    // Hour and minute together print as " 08:30"; one alone is labelled, as in " H=08" or " M=30",
    // so that it cannot be mistaken for a full time.
    if (hasHour && hasMinute) {
        text += Format(" %2.2d:%2.2d", TimeHour(Parm), GetTimeMinute());
    } else {
        if (hasHour)
            text += Format(" H=%2.2d", TimeHour(Parm));
        if (hasMinute)
            text += Format(" M=%2.2d", GetTimeMinute());
    }
    return text;
}

// The destructor does not free Next, so the chain is walked here. A loop rather than recursion
// keeps the stack flat for long chains, and Next must be fetched before its entry is deleted.
void TSched::FreeChain(TSched* head)
{
    while (head) {
        TSched* next = head->Next;
        delete head;
        head = next;
    }
}

void TSched::FreeNext()
{
    FreeChain(Next);
    // Without this the entry would keep pointing at freed memory.
    Next = nullptr;
}

TSchedChain TSched::CloneChain()
{
    TMemoryStream stream;
    WriteSchedule(stream, this);
    // Writing leaves the position at the end, so the stream is wound back before reading.
    stream.SetPosition(0);
    return ReadSchedule(stream, false, nullptr);
}

TSchedChain TSched::CloneChainFlat()
{
    TMemoryStream stream;
    WriteSchedule(stream, this);
    stream.SetPosition(0);
    return ReadSchedule(stream, true, nullptr);
}

// Like an entry's size, the length counts its own word: "a.bmp" is stored as the kind, then 9,
// then 5 bytes.
void WriteScheduleTextChunk(TStream& stream, int32_t kind, const AnsiString& text)
{
    stream.WriteValue<int32_t>(kind);
    stream.WriteValue<int32_t>(int32_t(text.size() + 4));
    stream.WriteBuffer(text.data(), int64_t(text.size()));
}

// --- File lists

namespace {

// Only the address of this object matters: it marks list items that came from a pattern, and
// IsWildcardFile compares against it.
TObject WildcardMarkerObject;

} // namespace

TObject* const WildcardFileMarker = &WildcardMarkerObject;

bool IsWildcardFile(const TStringList& list, int index)
{
    return list.Objects(index) == WildcardFileMarker;
}

void AddWildcardFiles(TStringList& list, const AnsiString& pattern)
{
    for (const AnsiString& path : FindWildcardFiles(pattern))
        list.AddObject(path, WildcardFileMarker);
}

// Returns indices into the list, which is not changed, sorted without regard to case and with
// repeated names left out. For "b.bmp", "A.bmp", "B.BMP" the result is 1, 0: the stable sort keeps
// equal names in list order, and the first one stays.
std::vector<int> FileListOrder(const TStringList& list)
{
    // Every name is folded once into one block; comparing the folded bytes orders as
    // CompareText does, and one block keeps a sort of many names within the caches.
    struct TKey {
        // An offset rather than a view or pointer, because the block of folded names may move
        // while it grows.
        size_t Offset;
        size_t Length;
        int Index;
    };
    AnsiString folded;
    std::vector<TKey> keys;
    keys.reserve(size_t(list.Count()));
    for (int i = 0; i < list.Count(); ++i) {
        const AnsiString& name = list[i];
        keys.push_back({folded.size(), name.size(), i});
        for (char c : name)
            folded += AnsiUpperChar(c);
    }
    // Taken only once the block is complete, as a later append could leave the view dangling.
    const std::string_view all(folded);
    auto text = [&](const TKey& key) { return all.substr(key.Offset, key.Length); };
    std::stable_sort(keys.begin(), keys.end(), [&](const TKey& a, const TKey& b) { return text(a) < text(b); });
    std::vector<int> order;
    order.reserve(keys.size());
    for (size_t k = 0; k < keys.size(); ++k)
        if (k == 0 || text(keys[k]) != text(keys[k - 1]))
            order.push_back(keys[k].Index);
    return order;
}

void SortFileList(TStringList& list)
{
    TStringList sorted;
    // The marker travels with its name. When a name was added both directly and through a pattern,
    // the one added first decides whether it counts as a wildcard file.
    for (int i : FileListOrder(list))
        sorted.AddObject(list[i], list.Objects(i));
    list.Assign(sorted);
}

// --- Chains

void AppendSched(TSched*& head, TSched* entry)
{
    // Only this one entry is appended; anything that hung behind it is cut off and not freed.
    entry->Next = nullptr;
    if (!head) {
        entry->Prev = nullptr;
        head = entry;
        return;
    }
    // No tail pointer is kept, so each append walks the whole chain.
    TSched* last = head;
    while (last->Next)
        last = last->Next;
    last->Next = entry;
    entry->Prev = last;
}

void AppendSched(TSchedChain& head, TSched* entry)
{
    // The owner lets go while the raw chain is changed, so the reset below finds it empty and
    // frees nothing.
    TSched* raw = head.release();
    AppendSched(raw, entry);
    head.reset(raw);
}

// Unlinks the entry and deletes it. A null argument, or an entry that is not in this chain,
// changes nothing.
void RemoveSchedEntry(TSched*& head, TSched* entry)
{
    if (!head || !entry)
        return;
    if (entry == head) {
        head = entry->Next;
        if (head)
            head->Prev = nullptr;
        delete entry;
        return;
    }
    for (TSched* prev = head; prev->Next; prev = prev->Next) {
        if (prev->Next != entry)
            continue;
        prev->Next = entry->Next;
        // The last entry has no follower whose Prev needs mending.
        if (entry->Next)
            entry->Next->Prev = prev;
        delete entry;
        return;
    }
}

void RemoveSchedEntry(TSchedChain& head, TSched* entry)
{
    // Removing the first entry deletes what the owner pointed at, so it must let go beforehand or
    // the reset would free that entry a second time.
    TSched* raw = head.release();
    RemoveSchedEntry(raw, entry);
    head.reset(raw);
}

} // namespace kym

/*
 * Watch conditions on files and disk space, kept as key text and tested against the file system,
 * with the UTF-8 and UTC helpers they need. A condition is a kind number with FROM and TO texts;
 * the base class reads and writes these, and each descendant maps the kind to a description, a
 * unit for TO and the test in Check. A process-wide registry keeps the classes in display-name
 * order and passes them on to the text-form class registry, so that stored text can lead back to
 * an object. It fills itself on first use, at the latest during this module's static
 * initialisation.
 */
#include "foundation/uNotifyTypes.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "foundation/dutils_keyvalue.h"
#include "foundation/dutils_paths.h"
#include "foundation/uDate.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"

namespace kym {

namespace {

constexpr char16_t kReplacementChar = 0xFFFD;

// Code points above U+FFFF need two units: 0x1F600 less 0x10000 is 0xF600, whose upper bits 0x3D
// give 0xD83D and lower ten bits 0x200 give 0xDE00. Surrogates and values above 0x10FFFF must be
// ruled out by the caller.
void AppendUtf16(std::u16string& out, uint32_t cp)
{
    if (cp < 0x10000) {
        out += char16_t(cp);
    } else {
        cp -= 0x10000;
        out += char16_t(0xD800 + (cp >> 10));
        out += char16_t(0xDC00 + (cp & 0x3FF));
    }
}

// Converts byte by byte, so one byte gives one unit; UTF-8 text has to go through Utf8ToWide
// instead.
std::u16string AnsiToWide(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (char c : text)
        out += char16_t(AnsiCharToUnicode(static_cast<unsigned char>(c)));
    return out;
}

// --- The registry of condition classes

struct TNotificationRegistry {
    // Guards Entries once the registry is built. It is not recursive, so AddClass leaves the
    // locking to its caller.
    std::mutex Lock;
    std::vector<TNotificationClassEntry> Entries; // kept in display-name order
};

// Display names order as the settings editor lists them: without regard to ASCII case.
bool DisplayNameLess(const std::u16string& a, const std::u16string& b)
{
    // Only a to z are folded; other characters compare by code unit, so a name that starts with an
    // accented letter sorts after those that start with A to Z.
    auto fold = [](char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - u'a' + u'A') : c; };
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
        [&](char16_t x, char16_t y) { return fold(x) < fold(y); });
}

void AddClass(TNotificationRegistry& reg, std::u16string_view displayName, const TNotificationClass& cls)
{
    auto& entries = reg.Entries;
    // Dropping the old entry of the same class name first, in any letter case, keeps one entry per
    // class and lets it move to the place of its new display name.
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                      [&](const TNotificationClassEntry& e) { return SameText(e.Class.ClassName, cls.ClassName); }),
        entries.end());
    TNotificationClassEntry entry{std::u16string(displayName), cls};
    // The upper bound puts a class after those with an equal display name, so equals stay in order
    // of registration.
    auto at = std::upper_bound(entries.begin(), entries.end(), entry,
        [](const TNotificationClassEntry& a, const TNotificationClassEntry& b) {
            return DisplayNameLess(a.DisplayName, b.DisplayName);
        });
    entries.insert(at, std::move(entry));
    RegisterTextFormClass(cls.ClassName, cls.CreateObject);
}

// Made on first use, with the program's own condition classes, so that settings read during
// any module's start-up already find them.
TNotificationRegistry& Registry()
{
    // Never deleted, so the registry stays valid while other static objects are destroyed.
    // AddClass needs no lock here, since other threads wait until this initialiser is done.
    static TNotificationRegistry* registry = [] {
        auto* reg = new TNotificationRegistry();
        AddClass(*reg, u"Disk Space Notification", NotificationClassOf<TDiskNotification>());
        AddClass(*reg, u"File Notification", NotificationClassOf<TFileNotification>());
        return reg;
    }();
    return *registry;
}

// Forces the registry into being at static initialisation; without it the two built-in classes
// would be unknown to the text-form registry until something called Registry.
const bool kRegisteredAtStart = (Registry(), true);

// --- File conditions

struct TFileCounts {
    int64_t Files = 0;
    int64_t MissingMasks = 0;
    int64_t OldFiles = 0;
    int64_t SmallerFiles = 0;
    int64_t LargerFiles = 0;
    int64_t TotalSize = 0;
};

std::vector<AnsiString> SplitMasks(const AnsiString& from)
{
    std::vector<AnsiString> masks;
    AnsiString rest = Trim(from);
    size_t start = 0;
    // Start may equal the size, which covers an empty last piece; the step after it goes past the
    // size and ends the loop. Blank pieces are dropped, so "a.txt; ;b.txt" gives two masks and a
    // blank FROM gives none.
    while (start <= rest.size()) {
        size_t end = rest.find(';', start);
        if (end == AnsiString::npos)
            end = rest.size();
        AnsiString mask = Trim(std::string_view(rest).substr(start, end - start));
        if (!mask.empty())
            masks.push_back(mask);
        start = end + 1;
    }
    return masks;
}

// A mask without a folder searches the current folder, as the original's file search did.
std::vector<TSearchRec> FindMaskFiles(const AnsiString& mask)
{
    AnsiString folder = ExtractFilePath(mask);
    if (!folder.empty())
        folder = ExpandDataPath(folder);
    return FindFiles(folder, ExtractFileName(mask), 0);
}

// File times come as local time; the service compares them in UTC. Seconds are enough for
// ages counted in minutes.
TDateTime LocalToUtc(TDateTime local)
{
    return UnixDateDelta + double(DateTimeToUnixLocal(local)) / 86400.0;
}

} // namespace

AnsiString WideToUtf8(std::u16string_view text)
{
    AnsiString out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        // A high surrogate counts only with a low one behind it: 0xD83D 0xDE00 becomes 0x10000 +
        // 0xF400 + 0x200 = 0x1F600. The extra step of i skips the low half, which would otherwise
        // be read as unpaired.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacementChar;
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::u16string Utf8ToWide(std::string_view text)
{
    // Smallest code point, by number of continuation bytes, that needs that length. C0 80 decodes
    // to 0, below 0x80, and is refused as overlong.
    static constexpr uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out += char16_t(b);
            ++i;
            continue;
        }
        size_t extra;
        uint32_t cp;
        if ((b & 0xE0) == 0xC0) {
            extra = 1;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3;
            cp = b & 0x07;
        } else {
            // A stray continuation byte or a lead byte from F8 up costs one byte and gives one
            // mark.
            out += kReplacementChar;
            ++i;
            continue;
        }
        size_t k = 1;
        // Reaches k = extra + 1 only when all continuation bytes are present; otherwise k is the
        // number of bytes used. E2 82 41 stops at k = 2, so one mark replaces two bytes and 41 is
        // then read as a letter.
        for (; k <= extra && i + k < text.size(); ++k) {
            auto n = static_cast<unsigned char>(text[i + k]);
            if ((n & 0xC0) != 0x80)
                break;
            cp = (cp << 6) | (n & 0x3F);
        }
        if (k <= extra || cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            // Skip the lead and the continuation bytes read, so each broken sequence gives one mark.
            out += kReplacementChar;
            i += k;
            continue;
        }
        AppendUtf16(out, cp);
        i += extra + 1;
    }
    return out;
}

TDateTime UtcNow()
{
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return UnixDateDelta + double(ms) / MSecsPerDay;
}

// --- TBasicNotification

AnsiString TBasicNotification::GetText() const
{
    // The keys must match those read in SetText. FROM, TO and the rest sit in a nested BASIC
    // group, apart from CLASS and NAME.
    return Format("CLASS=%s NAME=%s BASIC=(FROM=%s TO=%s COMPARE=%d CHECK=%s FAIL=%s SUCCESS=%s FLAGS=%d)",
        ClassName().c_str(), QuoteValue(WideToUtf8(FName)).c_str(), QuoteValue(FCompareFrom).c_str(),
        QuoteValue(FCompareTo).c_str(), FCompare, QuoteValue(DateTimeMsToKeyText(LastCheck)).c_str(),
        QuoteValue(DateTimeMsToKeyText(LastFail)).c_str(), QuoteValue(DateTimeMsToKeyText(LastSuccess)).c_str(),
        FFlags);
}

void TBasicNotification::SetText(const AnsiString& text)
{
    FName = Utf8ToWide(GetKeyValue(text, "NAME"));
    AnsiString basic = GetKeyValue(text, "BASIC");
    // Without a BASIC group the kind, FROM, TO, stamps and flags keep their former values; only
    // the name has been replaced by now.
    if (basic.empty())
        return;
    FCompareFrom = GetKeyValue(basic, "FROM");
    FCompareTo = GetKeyValue(basic, "TO");
    FCompare = ReadKeyInt(basic, "COMPARE", 0);
    LastCheck = StrToDateTimeFmt(kKeyDateTimeMsFormat, GetKeyValue(basic, "CHECK"));
    LastFail = StrToDateTimeFmt(kKeyDateTimeMsFormat, GetKeyValue(basic, "FAIL"));
    LastSuccess = StrToDateTimeFmt(kKeyDateTimeMsFormat, GetKeyValue(basic, "SUCCESS"));
    FFlags = ReadKeyInt(basic, "FLAGS", 0);
}

std::u16string TBasicNotification::GetDisplayText() const
{
    if (!FName.empty())
        return FName;
    // A file condition of kind 4 with FROM a.log and TO 1000 reads "4 FROM:a.log TO:1000"; kind 0
    // has no unit, so its TO is left out.
    AnsiString text = IntToStr(FCompare);
    if (FromKind(FCompare) != nfFromNone)
        text += " FROM:" + FCompareFrom;
    if (ToUnit(FCompare) != nuNone)
        text += " TO:" + FCompareTo;
    return AnsiToWide(text);
}

int64_t TBasicNotification::CompareToValue() const
{
    int64_t value = 0;
    // Raises instead of falling back to 0, because 0 is itself a usable limit.
    if (!TryStrToInt64(FCompareTo, value))
        throw EConvertError("'" + FCompareTo + "' is not a valid integer value");
    return value;
}

// --- TFileNotification

AnsiString TFileNotification::CompareText(int32_t kind) const
{
    // Indexed by kind, so the order must match ToUnit, Check and the COMPARE numbers already
    // stored. CompareCount is the upper bound tested below and must not exceed the number of
    // texts.
    static constexpr const char* kTexts[] = {
        "If ANY FILE in FROM exists",
        "If ALL FILE(S) in FROM exist",
        "If ANY FILE in FROM absent",
        "If ALL FILE(S) in FROM absent",
        "If ANY FILE in FROM exceeds TO(MB)",
        "If ANY FILE in FROM is smaller than TO(MB)",
        "If Total of ALL FILE(S) in FROM exceeds TO(MB)",
        "If Count of ALL FILE(S) in FROM exceeds TO(#)",
        "If ANY FILE in FROM greater than TO(time) old",
        "If ALL FILE(S) in FROM greater than TO(time) old",
    };
    return kind >= 0 && kind < CompareCount() ? AnsiString(kTexts[kind]) : AnsiString();
}

int32_t TFileNotification::FromKind(int32_t) const
{
    return nfFromFileMasks;
}

int32_t TFileNotification::ToUnit(int32_t kind) const
{
    switch (kind) {
    case 4:
    case 5:
    case 6: return nuSize;
    case 7: return nuCount;
    case 8:
    case 9: return nuMinutes;
    default: return nuNone;
    }
}

bool TFileNotification::Check()
{
    const int32_t kind = Compare();
    const bool byAge = kind == 8 || kind == 9;
    int64_t to = 0;
    // Kinds 0 to 3 do not use TO, so whatever text it holds cannot raise an error for them.
    if (kind >= 4 && kind <= 9)
        to = CompareToValue();
    // TO counts minutes for kinds 8 and 9: 720 puts the cut-off half a day back. The other kinds
    // do not use the result.
    const TDateTime cutOff = UtcNow() - double(to) / 1440.0;

    TFileCounts n;
    for (const AnsiString& mask : SplitMasks(CompareFrom())) {
        std::vector<TSearchRec> found = FindMaskFiles(mask);
        if (found.empty())
            ++n.MissingMasks;
        for (const TSearchRec& rec : found) {
            // Counted per mask: a.txt found under both "*.txt" and "a.*" counts twice, and so does
            // its size.
            ++n.Files;
            if (byAge) {
                if (LocalToUtc(rec.Time) < cutOff)
                    ++n.OldFiles;
                continue;
            }
            // A file of exactly TO bytes is neither smaller nor larger, so kinds 4 and 5 are both
            // strict.
            if (rec.Size < to)
                ++n.SmallerFiles;
            else if (rec.Size > to)
                ++n.LargerFiles;
            n.TotalSize += rec.Size;
        }
    }

    switch (kind) {
    case 0: return n.Files > 0;
    // Kinds 1 and 2 judge by mask, not by file: one mask that finds nothing makes kind 1 fail and
    // kind 2 hold, whatever the other masks find.
    case 1: return n.MissingMasks == 0;
    case 2: return n.MissingMasks > 0;
    case 3: return n.Files == 0;
    case 4: return n.LargerFiles > 0;
    case 5: return n.SmallerFiles > 0;
    case 6: return n.TotalSize > to;
    case 7: return n.Files > to;
    case 8: return n.OldFiles > 0;
    case 9: return n.OldFiles >= n.Files;
    default: return true;
    }
}

// --- TDiskNotification

AnsiString TDiskNotification::CompareText(int32_t kind) const
{
    switch (kind) {
    case 0: return "If Free Disk Space on Drive FROM is Less than TO(%)";
    case 1: return "If Free Disk Space on Drive FROM is Less than TO(MB)";
    default: return AnsiString();
    }
}

int32_t TDiskNotification::FromKind(int32_t) const
{
    return nfFromDrive;
}

int32_t TDiskNotification::ToUnit(int32_t kind) const
{
    switch (kind) {
    case 0: return nuPercent;
    case 1: return nuSize;
    default: return nuNone;
    }
}

bool TDiskNotification::QueryDiskSpace(const AnsiString& path, int64_t& freeBytes, int64_t& totalBytes)
{
    struct statvfs fs{};
    AnsiString native = ExpandDataPath(path);
    if (native.empty() || ::statvfs(native.c_str(), &fs) != 0)
        return false;
    // The blocks available to ordinary users are counted, not those reserved for root. Both
    // factors are widened to 64 bits before the multiplication, and a failed call leaves the
    // outputs untouched.
    freeBytes = int64_t(fs.f_bavail) * int64_t(fs.f_frsize);
    totalBytes = int64_t(fs.f_blocks) * int64_t(fs.f_frsize);
    return true;
}

bool TDiskNotification::Check()
{
    int64_t freeBytes = 0;
    int64_t totalBytes = 0;
    // A volume that cannot be asked says nothing about its space; raising the alarm for it
    // would only report a typing error in FROM as a full disk.
    if (!QueryDiskSpace(CompareFrom(), freeBytes, totalBytes))
        return false;
    // Read only after the volume has answered, so a TO that is no integer raises nothing while the
    // volume cannot be asked.
    const int64_t to = CompareToValue();
    switch (Compare()) {
    // Dividing first keeps the product small: 500,000,000,000 bytes in total and a TO of 10 give a
    // limit of 50,000,000,000.
    case 0: return freeBytes < (totalBytes / 100) * to;
    case 1: return freeBytes < to;
    default: return true;
    }
}

// --- Registry

void RegisterNotificationClass(std::u16string_view displayName, const TNotificationClass& cls)
{
    // A class without a name or either factory is ignored without an error.
    if (cls.ClassName.empty() || !cls.Create || !cls.CreateObject)
        return;
    TNotificationRegistry& reg = Registry();
    std::lock_guard guard(reg.Lock);
    AddClass(reg, displayName, cls);
}

std::vector<TNotificationClassEntry> NotificationClasses()
{
    TNotificationRegistry& reg = Registry();
    std::lock_guard guard(reg.Lock);
    // The copy is made under the lock, so the caller can walk it freely and later registrations do
    // not change it.
    return reg.Entries;
}

} // namespace kym

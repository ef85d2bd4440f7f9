// The weather history files. Each operation opens, locks, works and closes: processes that
// share the data folder (screen regions) take turns on a file under an exclusive lock.
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "effects/uWeather.h"
#include "foundation/dutils_paths.h"
#include "platform/rtl/strings.h"
#include "platform/sys/paths.h"

namespace kym {

// These are stored names, not paths to open directly: WeatherUnitFileName inserts the unit number
// and resolves them. Unit 0 uses them without a number.
const char* const kPressureFile = ".\\Barom.wtr";
const char* const kOutTempFile = ".\\OutTemp.wtr";
const char* const kRainfallFile = ".\\Rainfall.wtr";
// Only this file's modification time is used, as the moment of the last page reset.
const char* const kWeatherMarkFile = ".\\Weather.wtr";

namespace {

constexpr int32_t kDoubles = kWeatherFileSize / int32_t(sizeof(double));
constexpr int64_t kMsPerDay = 86400000;
constexpr int64_t kHistoryIntervalMs = 2 * 60 * 1000;
// The first two record places hold the day's low and high, so the history proper starts behind
// them, newest record first.
constexpr int32_t kHistoryOffset = 32;

// An open, locked weather file; closed (and unlocked) with the object.
class TWeatherFile {
public:
    // Read takes a shared lock and never creates or alters the file. Prepare takes an exclusive
    // lock and makes sure the file has its full size.
    enum class Mode { Read, Prepare };

    // Failure does not throw; it leaves the object closed, and Read and Write then return false.
    // The lock belongs to this one open, so a second object on the same file waits even within one
    // process: while a prepared file is held, call nothing that opens it again.
    TWeatherFile(const AnsiString& path, Mode mode)
    {
        if (mode == Mode::Read) {
            // Close-on-exec matters for the lock as well: a child that inherited the descriptor
            // would keep the file locked after this object is gone.
            FFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (FFd >= 0 && ::flock(FFd, LOCK_SH) != 0)
                Close();
            return;
        }
        // Only a missing or wrongly sized file is made anew: any other failure to open
        // (permissions, a full table of files) must not cost the totals.
        FFd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        // O_CREAT without O_TRUNC keeps the contents if another process creates the file between
        // the two opens.
        if (FFd < 0 && errno == ENOENT)
            FFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (FFd < 0)
            return;
        struct stat st {};
        // The size is examined only under the lock, so another process is never caught halfway
        // through preparing the file.
        if (::flock(FFd, LOCK_EX) != 0 || ::fstat(FFd, &st) != 0) {
            Close();
            return;
        }
        // Cutting to zero first drops contents of the wrong size; growing again then fills the
        // file with zero bytes, which readers take as empty totals and very old records.
        if (st.st_size != kWeatherFileSize && (::ftruncate(FFd, 0) != 0 || ::ftruncate(FFd, kWeatherFileSize) != 0))
            Close();
    }
    ~TWeatherFile() { Close(); }
    TWeatherFile(const TWeatherFile&) = delete;
    TWeatherFile& operator=(const TWeatherFile&) = delete;

    bool IsOpen() const { return FFd >= 0; }
    bool Read(int64_t offset, void* buffer, size_t size) const
    {
        // A partial read counts as failure, so callers never work on a half-filled buffer.
        return FFd >= 0 && ::pread(FFd, buffer, size, offset) == ssize_t(size);
    }
    // Up to size bytes; what was read, or -1.
    ssize_t ReadSome(int64_t offset, void* buffer, size_t size) const
    {
        return FFd >= 0 ? ::pread(FFd, buffer, size, offset) : -1;
    }
    bool Write(int64_t offset, const void* buffer, size_t size) const
    {
        return FFd >= 0 && ::pwrite(FFd, buffer, size, offset) == ssize_t(size);
    }

private:
    void Close()
    {
        if (FFd >= 0)
            ::close(FFd);
        // Resetting the descriptor keeps the destructor from closing it again after a failed
        // constructor has done so.
        FFd = -1;
    }
    int FFd = -1;
};

bool SameDay(TDateTime a, TDateTime b) { return std::trunc(a) == std::trunc(b); }

bool ReadDoubles(const TWeatherFile& file, std::vector<double>& doubles)
{
    doubles.assign(kDoubles, 0.0);
    return file.Read(0, doubles.data(), kWeatherFileSize);
}

bool ValidPair(int32_t n) { return n >= 0 && n < kRainPairCount; }

AnsiString ResolveWeatherFileName(const AnsiString& baseName, int32_t unit)
{
    AnsiString name = baseName;
    if (unit > 0) {
        const size_t dot = name.rfind('.');
        const size_t slash = name.find_last_of("\\/");
        // A dot counts as the start of an extension only behind the last separator. For unit 2
        // \".\\Barom.wtr\" becomes \".\\Barom2.wtr\", while \".\\Barom\" has its only dot in the
        // folder part and gets the number at the end.
        const size_t at = dot == AnsiString::npos || (slash != AnsiString::npos && dot < slash) ? name.size() : dot;
        name.insert(at, IntToStr(unit));
    }
    return ExpandDataPath(name);
}

} // namespace

AnsiString WeatherUnitFileName(const AnsiString& baseName, int32_t unit)
{
    // Resolving a stored name lists folders; the weather files are asked for many times a
    // minute, so each name is resolved once per data root.
    static std::map<std::pair<AnsiString, int32_t>, AnsiString> resolved;
    static AnsiString resolvedRoot;
    const AnsiString root = DataRoot();
    // A changed data root makes each remembered path stale, so the whole map is dropped. The
    // statics have no lock of their own; calls must not overlap between threads.
    if (root != resolvedRoot) {
        resolved.clear();
        resolvedRoot = root;
    }
    auto [it, added] = resolved.try_emplace({baseName, unit});
    if (added)
        it->second = ResolveWeatherFileName(baseName, unit);
    return it->second;
}

void RecordWeatherHistory(int32_t unit, int32_t code, int32_t value)
{
    // Only these three channels leave a trace on disk. FinishRead passes in station readings of
    // the current conditions, not derived or forecast values.
    switch (code) {
    case 20: PushHistoryRecord(unit, kOutTempFile, value); break;
    case 40: PushHistoryRecord(unit, kPressureFile, value); break;
    case 90: RecordDailyRain(unit, value); break;
    default: break;
    }
}

void PushHistoryRecord(int32_t unit, const AnsiString& baseName, int32_t value)
{
    TWeatherFile file(WeatherUnitFileName(baseName, unit), TWeatherFile::Mode::Prepare);
    if (!file.IsOpen())
        return;
    const TDateTime now = WeatherNow();
    const THistoryRecord fresh{now, value, 0};

    THistoryRecord newest;
    if (!file.Read(kHistoryOffset, &newest, sizeof newest))
        return;
    // Whole milliseconds, so that readings exactly two minutes apart are not lost to the
    // rounding of day fractions. A zero record is old.
    const double age = std::round((now - newest.Time) * kMsPerDay);
    // The negated test lets a NaN age from a damaged record count as old. After 90 seconds the age
    // is 90000 and nothing is pushed; at 120000 a record is added.
    if (!(age < double(kHistoryIntervalMs))) {
        std::vector<uint8_t> history(kWeatherFileSize - kHistoryOffset);
        if (!file.Read(kHistoryOffset, history.data(), history.size()))
            return;
        // Everything moves back by one record and the oldest falls off the end. The regions
        // overlap, so memcpy would not do.
        std::memmove(history.data() + kHistoryRecordSize, history.data(), history.size() - kHistoryRecordSize);
        std::memcpy(history.data(), &fresh, sizeof fresh);
        if (!file.Write(kHistoryOffset, history.data(), history.size()))
            return;
    }
    THistoryRecord low, high;
    // The extremes are checked even when no history record was due, so a short peak between two
    // pushes still counts. The first reading of a new day replaces both, and an equal value keeps
    // the earlier time.
    if (file.Read(0, &low, sizeof low) && (!SameDay(low.Time, now) || value < low.Value))
        file.Write(0, &fresh, sizeof fresh);
    if (file.Read(kHistoryRecordSize, &high, sizeof high) && (!SameDay(high.Time, now) || value > high.Value))
        file.Write(kHistoryRecordSize, &fresh, sizeof fresh);
}

void RecordDailyRain(int32_t unit, int32_t count)
{
    TWeatherFile file(WeatherUnitFileName(kRainfallFile, unit), TWeatherFile::Mode::Prepare);
    double pair[2];
    if (!file.Read(0, pair, sizeof pair))
        return;
    const TDateTime now = WeatherNow();
    // Pair 0 keeps the highest count of the day. If it holds 120 and the station restarts at 0 an
    // hour later, the 120 stays for the rollover; after a full day any count replaces it.
    if (count >= pair[0] || pair[1] + 1 <= now || !std::isfinite(pair[0])) {
        const double fresh[2] = {double(count), now};
        file.Write(0, fresh, sizeof fresh);
    }
}

int64_t WeekIndex(TDateTime date)
{
    // Going back to the first day of the week before dividing gives all seven days one number:
    // with DayOfWeek 1 for Sunday, days 1 to 7 have index 0 and day 8 starts index 1.
    return int64_t(std::trunc(std::trunc(date) - (DayOfWeek(date) - 1))) / 7;
}

// The array holds value and time pairs: the day at 0, week at 2, month at 4, year at 6, and from
// 10 on a log of rainy days with the newest last. It closes the past day, adding its rain to each
// period that is still running.
void RollOverRainfallContents(double* d, int32_t rain, TDateTime now)
{
    double r = rain;
    // A stored peak less than a day old wins over a lower station count, so rain measured before a
    // station restart is not lost.
    if (d[0] > r && d[1] > now - 1)
        r = d[0];

    // Stored times outside the calendar (damage) start a new period, as for the month and year.
    const bool weekTime = std::isfinite(d[3]) && d[3] > -693594 && d[3] < 2958466;
    if (weekTime && d[3] + 7 > now && WeekIndex(now) == WeekIndex(d[3])) {
        d[2] += r;
    } else {
        // A new period starts at zero, not at r, because the rain being closed fell before it
        // began. The time is set only here and so marks the start of the period.
        d[2] = 0;
        d[3] = now;
    }
    int year = 0, month = 0, day = 0, tYear = 0, tMonth = 0, tDay = 0;
    DecodeDate(now, year, month, day);
    const bool monthTime = std::isfinite(d[5]) && d[5] > -693594 && d[5] < 2958466;
    if (monthTime)
        DecodeDate(d[5], tYear, tMonth, tDay);
    if (monthTime && tYear == year && tMonth == month) {
        d[4] += r;
    } else {
        d[4] = 0;
        d[5] = now;
    }
    const bool yearTime = std::isfinite(d[7]) && d[7] > -693594 && d[7] < 2958466;
    if (yearTime)
        DecodeDate(d[7], tYear, tMonth, tDay);
    // The check of yearTime is essential: without a valid stamp no date was decoded above, and
    // tYear may still hold the year from the month's stamp.
    if (yearTime && tYear == year) {
        d[6] += r;
    } else {
        d[6] = 0;
        d[7] = now;
    }
    // Dry days are not logged. Otherwise the pair at 10, the oldest, is overwritten by the shift
    // and the last pair becomes free.
    if (r != 0) {
        std::memmove(d + 10, d + 12, (kDoubles - 12) * sizeof(double));
        d[kDoubles - 2] = r;
        d[kDoubles - 1] = now;
    }
    d[0] = 0;
    d[1] = now;
}

void RollOverRainfallTotals()
{
    if (!WeatherPluginLoaded())
        return;
    const int32_t units = CallWeatherMaxUnit();
    std::vector<double> doubles;
    for (int32_t unit = 0; unit < units; ++unit) {
        int32_t rain = CallWeatherUnitData(unit, 90, 0);
        if (rain == kWeatherNotAvailable)
            continue;
        // A count this high is taken as no rain; the stored peak can still step in when the day is
        // closed.
        if (rain > 127000)
            rain = 0;
        TWeatherFile file(WeatherUnitFileName(kRainfallFile, unit), TWeatherFile::Mode::Prepare);
        if (!ReadDoubles(file, doubles))
            continue;
        RollOverRainfallContents(doubles.data(), rain, WeatherNow());
        // Reading and writing happen under one lock, so no count recorded by another process can
        // fall between them and be overwritten.
        file.Write(0, doubles.data(), kWeatherFileSize);
    }
    // The station may clear its daily counters only after the loop has read them.
    WeatherResetDaily();
}

bool ReadRainfallPair(int32_t unit, int32_t n, double& value, double& time)
{
    if (!ValidPair(n))
        return false;
    TWeatherFile file(WeatherUnitFileName(kRainfallFile, unit), TWeatherFile::Mode::Read);
    double pair[2];
    // Pair 2, for example, starts at byte 32. On failure value and time are left untouched.
    if (!file.Read(int64_t(n) * int64_t(sizeof pair), pair, sizeof pair) || !std::isfinite(pair[0]))
        return false;
    value = pair[0];
    time = pair[1];
    return true;
}

double ReadRainfallTotal(int32_t n)
{
    double value = 0, time = 0;
    // Zero stands both for no rain and for a total that could not be read.
    return ReadRainfallPair(0, n, value, time) ? value : 0;
}

void WriteRainfallTotal(int32_t n, double value)
{
    if (!ValidPair(n))
        return;
    TWeatherFile file(WeatherUnitFileName(kRainfallFile, 0), TWeatherFile::Mode::Prepare);
    // The fresh time matters: the next rollover uses it to decide whether the total belongs to the
    // running period.
    const double pair[2] = {value, WeatherNow()};
    file.Write(int64_t(n) * int64_t(sizeof pair), pair, sizeof pair);
}

int32_t ComputePressureTendency(int32_t unit, int32_t pressure)
{
    TWeatherFile file(WeatherUnitFileName(kPressureFile, unit), TWeatherFile::Mode::Read);
    if (!file.IsOpen())
        return kWeatherNotAvailable;
    const TDateTime oldest = WeatherNow() - 1.0 / 24;
    // One read of the whole file; a short file ends the scan where its records end.
    std::vector<THistoryRecord> records(kWeatherFileSize / kHistoryRecordSize);
    const ssize_t got = file.ReadSome(0, records.data(), kWeatherFileSize);
    // A failed read gives no records, and the division drops an incomplete one at the end.
    const size_t count = got > 0 ? size_t(got) / sizeof(THistoryRecord) : 0;
    for (size_t i = 0; i < count; ++i) {
        const THistoryRecord& record = records[i];
        // The negation makes a NaN time end the scan too.
        if (!(record.Time >= oldest))
            break;
        // The first record at least 3 away decides. With a pressure of 10130, a record of 10133
        // means falling and 10127 rising; anything between is passed over. The wider type keeps
        // extreme values from overflowing.
        if (int64_t(record.Value) - 3 >= pressure)
            return -1;
        if (int64_t(pressure) >= int64_t(record.Value) + 3)
            return 1;
    }
    return 0;
}

} // namespace kym

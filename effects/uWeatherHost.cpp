// The weather plug-in host: one station plug-in per process, reference counted by its users,
// with a per-page value cache and the shared store "KymWeather" of unit 0's current values.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "effects/uWeather.h"
#include "foundation/dutils_keyvalue.h"
#include "foundation/dutils_paths.h"
#include "platform/rtl/strings.h"
#include "platform/sys/clock.h"
#include "platform/sys/dynlib.h"
#include "platform/sys/files.h"
#include "platform/sys/paths.h"
#include "platform/sys/registry.h"

namespace kym {

// The day changes, history ages and forecast days are all judged by this clock, so replacing it
// moves them together. Null falls back to Now.
TDateTime (*WeatherClock)() = &Now;

TDateTime WeatherNow()
{
    return WeatherClock ? WeatherClock() : Now();
}

namespace {

// Caps the count a plug-in reports, which bounds the loops over units and the files they open.
constexpr int32_t kMaxUnits = 256;
constexpr int32_t kMinPlausibleTemperature = 21316; // -60.00 C
constexpr int32_t kMaxPlausibleTemperature = 32316; // +50.00 C

// A cached value belongs to a unit, a forecast and a channel together, since the same channel
// reads differently once another forecast is selected.
struct TCacheEntry {
    int32_t Unit;
    int32_t Forecast;
    int32_t Code;
    int32_t Value;
};

// The process-wide state of the one loaded plug-in. An export it lacks stays null, so each pointer
// is tested before its call, and none may be used after the module is released.
struct THost {
    HMODULE Module = nullptr;
    // Counts the calls to LoadWeatherPlugin, failed ones included, so each load needs its own
    // unload.
    int32_t References = 0;
    KymWeatherVoidProc Done = nullptr;
    KymWeatherDataProc Data = nullptr;
    KymWeatherMaxUnitProc MaxUnit = nullptr;
    KymWeatherUnitDataProc UnitData = nullptr;
    KymWeatherVoidProc ResetDaily = nullptr;
    KymWeatherVoidProc Timer = nullptr;
    KymWeatherVoidProc ResetPage = nullptr;
    KymWeatherUnitMaxForecastProc UnitMaxForecast = nullptr;
    KymWeatherUnitSetForecastProc UnitSetForecast = nullptr;
    AnsiString Name;
    AnsiString FileName;
    std::vector<TCacheEntry> Cache; // oldest first; searched from the back
    // The names are collected at the first read with a UNIT option and then kept until the plug-in
    // is unloaded.
    bool UnitNamesBuilt = false;
    std::vector<std::pair<AnsiString, int32_t>> UnitNames;
    // The index of the forecast the plug-in was last told to select, or -1 for none. The cache and
    // the history both depend on it, so it must follow each successful selection.
    int32_t LastForecast = -1;
    bool Found = false;
    TDateTime LastReset = 0;

    // Everything but the reference count back to the unloaded state; the last reset is
    // taken from the marker file again.
    void ClearExports()
    {
        // Starting from a new object resets later additions to the struct as well; a field that
        // has to survive must be copied here.
        THost fresh;
        fresh.References = References;
        *this = std::move(fresh);
    }
};

THost Host;
std::unique_ptr<TWeatherStore> Store;
// Remembers a failed attempt, so that the store is not tried again on each read.
bool StoreFailed = false;
// Borrowed from the caller; nothing here frees it.
void* TranslationModule = nullptr;

// The plug-in's name and file name from the interface value: "Name (file)" or a bare file.
void SplitInterfaceValue(const AnsiString& value, AnsiString& name, AnsiString& file)
{
    name.clear();
    file = value;
    if (!value.empty() && value.back() == ')' && value.find('(') != AnsiString::npos) {
        // The name ends at the first parenthesis and the file starts after the last one: \"A (B)
        // (c.dll)\" gives \"A\" and \"c.dll\".
        name = Trim(value.substr(0, value.find('(')));
        file = value.substr(0, value.size() - 1);
        file = file.substr(file.rfind('(') + 1);
    }
}

// Only a plain file name of the plug-in folders may be loaded.
bool IsBareFileName(const AnsiString& file)
{
    // Both kinds of slash are refused, as is the colon of a drive. The test for two dots is
    // strict, so \"a..dll\" fails as well.
    return !file.empty() && file.find_first_of("/\\") == AnsiString::npos && file.find("..") == AnsiString::npos &&
           file.find(':') == AnsiString::npos;
}

AnsiString NativeModuleName(const AnsiString& file)
{
    // Registry values keep the Windows name, and \"Station.DLL\" becomes \"Station.so\". Other
    // names pass unchanged, as does a bare \".dll\" with nothing before it.
    if (file.size() > 4 && SameText(std::string_view(file).substr(file.size() - 4), ".DLL"))
        return file.substr(0, file.size() - 4) + ".so";
    return file;
}

std::vector<uint8_t> ReadInitConfig(TRegistry& reg, int32_t& port)
{
    std::vector<uint8_t> config;
    port = 0;
    try {
        // The settings block is looked at only when a port is stored; otherwise the plug-in starts
        // with port 0 and no settings.
        if (!reg.ValueExists("Weather Port"))
            return config;
        port = reg.ReadInteger("Weather Port");
        const int size = reg.GetDataSize("Weather Config");
        if (size > 0) {
            config.resize(size_t(size));
            reg.ReadBinaryData("Weather Config", config.data(), size);
        }
    } catch (const std::exception&) {
        // An unreadable block is dropped whole, but a port already read is kept, and loading goes
        // on.
        config.clear();
    }
    return config;
}

bool CanReadValues()
{
    return Host.Module && (Host.UnitData || Host.Data);
}

// The search runs from the newest entry back. The pointer leads into the cache and is good only
// until the cache next changes.
const TCacheEntry* FindCached(int32_t unit, int32_t code, bool anyForecast)
{
    for (auto it = Host.Cache.rbegin(); it != Host.Cache.rend(); ++it)
        if (it->Code == code && it->Unit == unit && (anyForecast || it->Forecast == Host.LastForecast))
            return &*it;
    return nullptr;
}

// Steps 5 to 8 of a read: derivation, the temperature screen, history and the cache.
int32_t FinishRead(int32_t unit, int32_t code, int32_t value, const std::function<int32_t()>& again)
{
    if (value == kWeatherNotAvailable) {
        // A derived value is cached below but passes neither the temperature limits nor the
        // history.
        value = ComputeDerivedWeatherValue(unit, code);
    } else {
        const auto plausible = [](int32_t v) { return v >= kMinPlausibleTemperature && v <= kMaxPlausibleTemperature; };
        if (IsTemperatureChannel(code) && !plausible(value)) {
            // A reading outside the limits is requested once more. A second bad answer becomes not
            // available; it is not derived instead.
            value = again();
            if (!plausible(value))
                value = kWeatherNotAvailable;
        }
        // Forecast values stay out of the files, which record only what was measured.
        if (value != kWeatherNotAvailable && IsCurrentForecast())
            RecordWeatherHistory(unit, code, value);
    }
    // One entry per unit, forecast and channel: the newest value replaces an older one, so
    // that store refreshes between pages do not grow the cache.
    const auto same = [&](const TCacheEntry& e) { return e.Unit == unit && e.Forecast == Host.LastForecast && e.Code == code; };
    Host.Cache.erase(std::remove_if(Host.Cache.begin(), Host.Cache.end(), same), Host.Cache.end());
    // An unavailable result is stored too, so cached reads do not trouble the station again before
    // the cache is cleared.
    Host.Cache.push_back(TCacheEntry{unit, Host.LastForecast, code, value});
    return value;
}

int32_t ReadUnit0Channel(int32_t code, bool useCache)
{
    if (!Host.Module || !Host.Data)
        return kWeatherNotAvailable;
    // Any forecast will do here, because this path does not let the caller choose one.
    if (useCache)
        if (const TCacheEntry* cached = FindCached(0, code, true))
            return cached->Value;
    if (Host.LastForecast == -1 && Host.UnitSetForecast) {
        // Set before the call on purpose: if selecting forecast 0 fails, GetWeatherForecast leaves
        // this value alone, and the attempt is not repeated at each read.
        Host.LastForecast = 0;
        KymWeatherForecast scratch;
        GetWeatherForecast(0, 0, 0, scratch);
    }
    // The same call serves for the first reading and for the repeat after an implausible one.
    const auto read = [code] { return Host.Data(code); };
    return FinishRead(0, code, read(), read);
}

bool DayOfForecast(const KymWeatherForecast& record, double today, int32_t offset)
{
    return std::trunc(record.DateTime) == today + offset;
}

bool AfterDay(const KymWeatherForecast& record, double today, int32_t offset)
{
    return std::trunc(record.DateTime) > today + offset;
}

// The named selectors -2 to -8: which record is taken, and which is remembered as fallback.
struct TNamedSelector {
    // Days after today, with 0 for today.
    int32_t Day;
    bool (*Take)(int32_t period);
    // Null where the selector accepts no second choice.
    bool (*Fallback)(int32_t period);
};

bool WholeOrUnspecified(int32_t p) { return p == -1 || p == 7; }
bool DayLike(int32_t p) { return p == -1 || p == 5 || p == 7; }

const TNamedSelector* FindNamedSelector(int32_t selector)
{
    static const TNamedSelector kSelectors[] = {
        {0, [](int32_t p) { return p == 2; }, DayLike},
        {0, [](int32_t p) { return p == 4 || p == 6; }, nullptr},
        {1, [](int32_t p) { return p == 1; }, DayLike},
        {1, WholeOrUnspecified, nullptr},
        {2, WholeOrUnspecified, nullptr},
        {3, WholeOrUnspecified, nullptr},
        {4, WholeOrUnspecified, nullptr},
    };
    if (selector > -2 || selector < -8)
        return nullptr;
    // Selector -2 takes row 0 and -8 row 6, so the order of the rows is part of the interface.
    return &kSelectors[-selector - 2];
}

int32_t FetchForecast(int32_t unit, int32_t index, int32_t x, KymWeatherForecast& record)
{
    // The caller's record is reused for one index after another; clearing it keeps fields of the
    // previous forecast from showing through.
    std::memset(&record, 0, sizeof record);
    record.Size = KYM_WEATHER_FORECAST_SIZE;
    return Host.UnitSetForecast(unit, index, x, &record);
}

} // namespace

// --- Plug-in life ------------------------------------------------------------------------------

bool LoadWeatherPlugin(const AnsiString& registryKey, const AnsiString& pluginFolder)
{
    // Only the first caller loads anything. Later ones get its outcome, even a failure, and their
    // arguments are ignored until the count has returned to zero.
    if (++Host.References > 1)
        return Host.Module != nullptr;
    Host.ClearExports();
    if (registryKey.empty())
        return false;
    try {
        TRegistry reg(HKEY_LOCAL_MACHINE);
        if (!reg.OpenKeyReadOnly(registryKey) || !reg.ValueExists("Weather Interface"))
            return false;
        const AnsiString value = reg.ReadString("Weather Interface");
        AnsiString name, file;
        SplitInterfaceValue(value, name, file);
        if (!IsBareFileName(file))
            return false;
        // The configured folder first, then the plug-ins installed with the program.
        const AnsiString native = NativeModuleName(file);
        // The lookup works on the name with the native extension, while the name from the registry
        // is what Host.FileName reports.
        AnsiString path = pluginFolder.empty() ? AnsiString() : ResolvePathCase(pluginFolder + native);
        if (path.empty() || !FileExists(path))
            path = FindPluginFile(pluginFolder, native);
        if (path.empty())
            return false;
        HMODULE module = LoadLibrary(path);
        if (!module)
            return false;
        int32_t port = 0;
        std::vector<uint8_t> config = ReadInitConfig(reg, port);
        auto init = GetProc<KymWeatherInitProc>(module, "WeatherInit");
        config.push_back(0); // the settings text ends in a NUL even when the stored block does not
        // The added NUL is not counted in the length, and a block that holds nothing else is
        // passed as null.
        if (!init || !init(port, config.size() > 1 ? config.data() : nullptr, int32_t(config.size() - 1),
                           registryKey.c_str())) {
            // The module enters Host only after a successful start, so a plug-in that refused to
            // start is released without a call to WeatherDone.
            FreeLibrary(module);
            return false;
        }
        Host.Module = module;
        Host.Name = name;
        Host.FileName = file;
        Host.Done = GetProc<KymWeatherVoidProc>(module, "WeatherDone");
        Host.Data = GetProc<KymWeatherDataProc>(module, "WeatherData");
        Host.MaxUnit = GetProc<KymWeatherMaxUnitProc>(module, "WeatherMaxUnit");
        Host.UnitData = GetProc<KymWeatherUnitDataProc>(module, "WeatherUnitData");
        Host.ResetDaily = GetProc<KymWeatherVoidProc>(module, "WeatherResetDaily");
        Host.Timer = GetProc<KymWeatherVoidProc>(module, "WeatherTimer");
        Host.ResetPage = GetProc<KymWeatherVoidProc>(module, "WeatherResetPage");
        Host.UnitMaxForecast = GetProc<KymWeatherUnitMaxForecastProc>(module, "WeatherUnitMaxForecast");
        Host.UnitSetForecast = GetProc<KymWeatherUnitSetForecastProc>(module, "WeatherUnitSetForecast");
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void UnloadWeatherPlugin()
{
    // The cache goes at each call, even while other users keep the plug-in loaded; they simply
    // read again.
    Host.Cache.clear();
    // A surplus call is harmless: the count never drops below zero.
    if (Host.References == 0)
        return;
    if (--Host.References > 0)
        return;
    if (Host.Module) {
        // The plug-in has to finish before its code is unmapped.
        if (Host.Done)
            Host.Done();
        FreeLibrary(Host.Module);
    }
    // Drops the pointers into the released module, so later reads report not available instead of
    // calling through them.
    Host.ClearExports();
}

bool WeatherPluginLoaded() { return Host.Module != nullptr; }
AnsiString WeatherPluginName() { return Host.Name; }
AnsiString WeatherPluginFileName() { return Host.FileName; }

// --- Units and forecasts -----------------------------------------------------------------------

int32_t CallWeatherMaxUnit()
{
    if (!Host.Module || !Host.MaxUnit)
        return 1;
    // Even an answer of 0 or less counts as one unit, so unit 0 is always served.
    return std::clamp(Host.MaxUnit(0), 1, kMaxUnits);
}

int32_t CallWeatherUnitMaxForecast(int32_t unit)
{
    // With -1 as the last index, the scan in GetWeatherForecast runs zero times.
    if (!Host.Module || !Host.UnitMaxForecast)
        return -1;
    return Host.UnitMaxForecast(unit, 0, -1);
}

AnsiString GetWeatherUnitName(int32_t unit)
{
    auto proc = Host.Module ? GetProc<KymWeatherUnitNameProc>(Host.Module, "WeatherUnitName") : nullptr;
    // People count from one: unit 0 is called \"Unit #1\".
    if (!proc)
        return "Unit #" + IntToStr(unit + 1);
    char buffer[KYM_WEATHER_UNIT_NAME_CAPACITY] = {};
    // The plug-in reports the length itself; clamping it keeps the string inside the buffer
    // whatever the answer.
    const int32_t length = std::clamp(proc(unit, 0, buffer, KYM_WEATHER_UNIT_NAME_CAPACITY), 0,
                                      KYM_WEATHER_UNIT_NAME_CAPACITY);
    return AnsiString(buffer, size_t(length));
}

// A name that matches no unit falls back to defaultUnit, so the caller cannot tell a miss from a
// hit on that unit. Among equal names the lowest unit wins.
int32_t FindWeatherUnitByName(int32_t defaultUnit, const AnsiString& name)
{
    const int32_t units = CallWeatherMaxUnit();
    if (name.empty() && defaultUnit <= units)
        return defaultUnit;
    if (!name.empty())
        for (int32_t unit = 0; unit <= units; ++unit)
            if (SameText(GetWeatherUnitName(unit), name))
                return unit;
    return defaultUnit;
}

int32_t GetWeatherForecast(int32_t unit, int32_t selector, int32_t x, KymWeatherForecast& record)
{
    Host.Found = false;
    std::memset(&record, 0, sizeof record);
    record.Size = KYM_WEATHER_FORECAST_SIZE;
    if (!Host.Module || !Host.UnitSetForecast)
        return -1;
    // Selectors from -1 up go straight to the plug-in, lower ones are searched for by date. A
    // failed direct request leaves the earlier LastForecast in place.
    if (selector >= -1) {
        const int32_t result = FetchForecast(unit, selector, x, record);
        if (result != -1) {
            Host.LastForecast = selector;
            Host.Found = true;
        }
        return result;
    }
    const TNamedSelector* named = FindNamedSelector(selector);
    const double today = std::trunc(WeatherNow());
    int32_t fallback = -1;
    if (named) {
        const int32_t last = CallWeatherUnitMaxForecast(unit);
        Host.Found = true;
        for (int32_t i = 0; i <= last; ++i) {
            const int32_t result = FetchForecast(unit, i, x, record);
            if (result == -1)
                continue;
            // The first record that suits the day and the selector ends the search; the plug-in
            // then still has this index selected, so later reads match LastForecast.
            if (DayOfForecast(record, today, named->Day) && named->Take(record.Period)) {
                Host.LastForecast = i;
                return result;
            }
            // Stopping here relies on the plug-in listing its forecasts in date order.
            if (AfterDay(record, today, named->Day))
                break;
            // Only the first second-best record is remembered, and the scan goes on in case a
            // better one follows.
            if (fallback == -1 && named->Fallback && DayOfForecast(record, today, named->Day) &&
                named->Fallback(record.Period))
                fallback = i;
        }
        if (fallback != -1) {
            // The scan has moved past the fallback, so it is fetched again to restore both the
            // record and the plug-in's selection.
            const int32_t result = FetchForecast(unit, fallback, x, record);
            Host.LastForecast = fallback;
            return result;
        }
    }
    Host.Found = false;
    // With nothing matched, reads count as current again.
    Host.LastForecast = -1;
    return -1;
}

// No selection at all counts as current, the same as index 0.
bool IsCurrentForecast() { return Host.LastForecast == 0 || Host.LastForecast == -1; }
bool WeatherForecastFound() { return Host.Found; }

// --- Values ------------------------------------------------------------------------------------

int32_t CallWeatherUnitData(int32_t unit, int32_t code, int32_t x)
{
    // The raw read: no cache, limits or history. ComputeDerivedWeatherValue depends on that for
    // its inputs.
    if (!Host.Module)
        return kWeatherNotAvailable;
    if (Host.UnitData)
        return Host.UnitData(unit, code, x);
    // The older export knows neither unit nor x, so both are dropped.
    if (Host.Data)
        return Host.Data(code);
    return kWeatherNotAvailable;
}

int32_t ReadWeatherChannel(int32_t code)
{
    return ReadUnit0Channel(code, true);
}

int32_t ReadWeatherUnitChannel(int32_t unit, int32_t code, int32_t x, const AnsiString& options)
{
    const AnsiString unitName = ReadKeyValue(options, "UNIT", "");
    if (!unitName.empty()) {
        if (!Host.UnitNamesBuilt) {
            Host.UnitNamesBuilt = true;
            // Filled from the highest unit down, so a name shared by several units is found at the
            // highest one.
            for (int32_t u = CallWeatherMaxUnit() - 1; u >= 0; --u)
                Host.UnitNames.emplace_back(GetWeatherUnitName(u), u);
        }
        const auto byNumber = std::find_if(Host.UnitNames.begin(), Host.UnitNames.end(),
                                           [unit](const auto& entry) { return entry.second == unit; });
        const auto byName = std::find_if(Host.UnitNames.begin(), Host.UnitNames.end(),
                                         [&](const auto& entry) { return SameText(entry.first, unitName); });
        // The requested number wins when its own name already fits, which settles shared names in
        // its favour. A name that is not found changes nothing.
        if ((byNumber == Host.UnitNames.end() || !SameText(byNumber->first, unitName)) && byName != Host.UnitNames.end())
            unit = byName->second;
    }
    if (!CanReadValues())
        return kWeatherNotAvailable;
    // Unlike the unit 0 path, this accepts only an entry made under the forecast that is selected
    // now.
    if (const TCacheEntry* cached = FindCached(unit, code, false))
        return cached->Value;
    const auto read = [unit, code, x] { return CallWeatherUnitData(unit, code, x); };
    return FinishRead(unit, code, read(), read);
}

int32_t ReadAndPublishWeatherValue(int32_t unit, int32_t code, int32_t x, const AnsiString& options)
{
    const int32_t value = ReadWeatherUnitChannel(unit, code, x, options);
    // The store holds current values, which a forecast reading would overwrite. Without a store
    // the value is still returned, just not shared.
    if (unit == 0 && IsCurrentForecast())
        if (TWeatherStore* store = GetWeatherStore())
            store->SetToken(code, value);
    return value;
}

// --- Timers and resets -------------------------------------------------------------------------

void WeatherTimer()
{
    if (Host.Module && Host.Timer)
        Host.Timer();
}

void WeatherResetDaily()
{
    if (Host.Module && Host.ResetDaily)
        Host.ResetDaily();
}

void WeatherTimerTick()
{
    if (!Host.Module)
        return;
    WeatherTimer();
    TWeatherStore* store = GetWeatherStore();
    if (!store || !store->Lock())
        return;
    // Releases the lock on every way out of the function, an exception from a read included.
    struct TUnlock {
        TWeatherStore* Store;
        ~TUnlock() { Store->Unlock(); }
    } unlock{store};
    uint8_t* data = store->Memory();
    int32_t count = 0;
    std::memcpy(&count, data + 4, sizeof count);
    // The count lies in shared memory that other processes write, so it is limited before it is
    // used as a loop bound.
    count = std::clamp(count, 0, store->Capacity());
    auto* entries = reinterpret_cast<TSharedTokens::TTokenEntry*>(data + TSharedTokens::kTableHeaderSize);
    for (int32_t i = 0; i < count; ++i) {
        TSharedTokens::TTokenEntry& entry = entries[i];
        // A tick of 0 marks an entry never filled, which is due at once. The unsigned difference
        // stays right when the counter wraps: from 0xFFFFFFF0 to 0x10 is 32.
        if (entry.Tick != 0 && GetTickCount() - entry.Tick < kWeatherStoreRefreshMs)
            continue;
        // A due channel comes from the station, never from the page's cache.
        entry.Value = ReadUnit0Channel(entry.Key, false);
        // Taken after the read, so time spent waiting for the station does not count toward the
        // value's age.
        entry.Tick = GetTickCount();
    }
}

void ResetWeatherHostForPage()
{
    // Cleared first, so the new page starts from fresh readings.
    Host.Cache.clear();
    const TDateTime now = WeatherNow();
    const AnsiString marker = ExpandDataPath(kWeatherMarkFile);
    // The marker is the day's rollover record for every process that shares the data folder:
    // under its lock, a process whose own last reset is older still sees another's newer one.
    int fd = ::open(marker.c_str(), O_RDWR | O_CLOEXEC);
    // A marker created just now carries the present time and would look as if today's rollover
    // were done, so its time is used only if the file was there before.
    const bool existed = fd >= 0;
    if (fd < 0)
        fd = ::open(marker.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // Without the lock the reset goes on, judged by this process's own last reset alone.
    if (fd >= 0 && ::flock(fd, LOCK_EX) != 0) {
        ::close(fd);
        fd = -1;
    }
    TDateTime last = Host.LastReset;
    struct stat st {};
    if (existed && fd >= 0 && ::fstat(fd, &st) == 0)
        last = std::max(last, UnixToDateTimeLocal(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9 / 86400);
    // Runs with the marker still locked, so a second process waits and then finds the new time.
    // The rainfall files are locked inside it; keep that order, marker first, to avoid a deadlock.
    if (std::trunc(last) != std::trunc(now))
        RollOverRainfallTotals();
    Host.LastReset = now;
    if (Host.Module && Host.ResetPage)
        Host.ResetPage();
    if (fd >= 0) {
        if (::ftruncate(fd, 0) == 0) {
            // The stamp comes from WeatherNow, not from the system, so a replaced clock also
            // governs the next comparison.
            const double seconds = (now - UnixDateDelta) * 86400.0;
            const time_t local = DateTimeToUnixLocal(now);
            // Subtracting the floor keeps the fraction from going negative, even for times before
            // the Unix epoch.
            const double fraction = seconds - std::floor(seconds);
            const struct timespec times[2] = {{local, long(fraction * 1e9)}, {local, long(fraction * 1e9)}};
            ::futimens(fd, times);
        }
        ::close(fd);
    }
}

// --- Store -------------------------------------------------------------------------------------

TWeatherStore* GetWeatherStore()
{
    // Created at first use. After a failure callers get null, which they have to test, until
    // FreeWeatherStore allows a new attempt.
    if (!Store && !StoreFailed) {
        try {
            Store = std::make_unique<TWeatherStore>(false);
        } catch (const std::exception&) {
            StoreFailed = true;
        }
    }
    return Store.get();
}

void FreeWeatherStore()
{
    // Pointers handed out by GetWeatherStore are dead after this; ask for the store again.
    Store.reset();
    StoreFailed = false;
}

// The module must stay loaded while it is set here; pass null before unloading it.
void SetWeatherTranslationModule(void* module) { TranslationModule = module; }

KymTranslateWeatherProc WeatherTranslation()
{
    // Looked up at each call, so the result follows a change of module. Null means that there is
    // no translation to use.
    return TranslationModule ? GetProc<KymTranslateWeatherProc>(TranslationModule, "KymTranslateWeather") : nullptr;
}

} // namespace kym

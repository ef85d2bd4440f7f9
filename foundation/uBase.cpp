/*
 * Provides process-wide services: dated log files, a last log line on a fatal signal, modem
 * session objects, hooks into other units, window fitting, a configuration profile and plug-in
 * loading. A request for a log name works out the current day or week; when that has changed, old
 * logs are pruned and a new System log is opened under the log lock. LogSystemLine writes to the
 * target this left behind. A System log must be open before LogFatalSignals runs, because the
 * handler uses a copy of its file name.
 */
#include "foundation/uBase.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <fstream>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "foundation/dutils_paths.h"
#include "foundation/uConfig.h"
#include "foundation/uDate.h"
#include "foundation/uDebug.h"
#include "foundation/uDisplayArea.h"
#include "foundation/uSysHelpers.h"
#include "platform/rtl/format.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"
#include "platform/sys/paths.h"

namespace kym {

AnsiString PagesFolder;
AnsiString BackupFolder;
AnsiString LogFolder;
// Printed with six digits in log names and in the profile, so 42 appears as 000042.
int32_t UnitNumber = 0;

// FreeTAPIObjects deletes these three, so a pointer copied from them must not be used after that
// call.
TObject* TAPISession = nullptr;
TObject* TAPILine = nullptr;
TObject* TAPICall = nullptr;

// CallKymInit passes both values to a module, so they must be set before a module is initialised.
uintptr_t MainWindowHandle = 0;
uint32_t KymSystemMessage = 0;

namespace {

// The system log lock: the period, the names derived from it and the first opening of the
// System log, which the communication threads reach as well as the GUI thread.
struct TLogState {
    std::mutex Lock;
    // No current date equals -1, so the first request for a log name starts a period.
    TDateTime PeriodStart = -1;
    AnsiString StatusLog;
    TDebugInfo* SystemTarget = nullptr;
    // Records the attempt, not its success: OpenSystemLog does its work once per process.
    bool SystemOpened = false;
    TStatusHandler Status;
};

TLogState& LogState()
{
    // Never freed: threads may log while the program shuts down.
    static TLogState* state = new TLogState();
    return *state;
}

// A null hook selects the default: the system clock, no session, no schedule read, or a lookup of
// installed players. Users load the pointer once into a local, so the one they test is the one
// they call even if another thread swaps it.
std::atomic<TNowSource> NowSource{nullptr};
std::atomic<TTAPISessionFactory> SessionFactory{nullptr};
std::atomic<TLoadInterruptionScheduleHook> InterruptionReader{nullptr};
std::atomic<TMediaPlayerTextHook> MediaPlayerText{nullptr};
std::mutex TAPILock;

constexpr int kMinTextScheduleLine = 30;

bool WeeklyLogs()
{
    // Weekly is also the answer while no settings are loaded.
    return Config == nullptr || Config->LogFrequency == lfWeekly;
}

TDateTime PeriodStartOf(TDateTime now)
{
    TDateTime day = DateOf(now);
    // The days of one week share one start: a day numbered 4 goes back 3 days to the day numbered
    // 1.
    if (WeeklyLogs())
        day -= DayOfWeek(day) - 1;
    return day;
}

// The tracking code becomes part of a file name, and settings can be changed from a remote
// unit: it must never lead the name out of the log folder.
AnsiString FileNamePart(const AnsiString& text)
{
    AnsiString part = text;
    // A code of "../x" becomes ".._x", which has no separator left and stays a plain part of the
    // name.
    for (char& c : part)
        if (c == '/' || c == '\\' || c == ':')
            c = '_';
    return part;
}

// With unit 42, "System" and the unit flag, a period starting 2024/03/03 gives
// "20240303-System000042.Log". Without the flag and with tracking code "AB" it gives
// "20240303-AB-System.Log". An extension already in logName is kept, after the unit number.
// LogFolder is joined as it stands, so it must end with its delimiter.
AnsiString LogNameFor(TDateTime period, const AnsiString& logName, bool unitFlag)
{
    const AnsiString ext = ExtractFileExt(logName);
    AnsiString file;
    if (unitFlag) {
        const AnsiString stem = logName.substr(0, logName.size() - ext.size());
        file = stem + Format("%6.6d", UnitNumber) + (ext.empty() ? AnsiString(".Log") : ext);
    } else {
        const AnsiString code = Config ? FileNamePart(Config->TrackingCode) : AnsiString();
        if (!code.empty())
            file = code + "-";
        file += logName;
        if (ext.empty())
            file += ".Log";
    }
    return LogFolder + FormatDateTime("yyyymmdd", period) + "-" + file;
}

// The names start with their date, so name order is age order.
void PruneLogFolder()
{
    std::vector<TSearchRec> logs = FindFiles(LogFolder, "*.Log");
    // Comparing before subtracting keeps the unsigned result from wrapping when there are fewer
    // logs than may be kept. The loop deletes from the front, so it relies on FindFiles returning
    // the names in order.
    const size_t excess = logs.size() > size_t(kKeptLogFiles) ? logs.size() - size_t(kKeptLogFiles) : 0;
    for (size_t i = 0; i < excess; ++i)
        DeleteFile(IncludeTrailingDelimiter(LogFolder, '/') + logs[i].Name);
}

// Called with the lock held.
void StartPeriod(TLogState& state, TDateTime period)
{
    // Set before the work that can fail, so a folder that cannot be pruned or a log that cannot be
    // opened is not tried again on each request in this period. If pruning throws, the status name
    // and target of the previous period stay.
    state.PeriodStart = period;
    try {
        PruneLogFolder();
        state.StatusLog = LogNameFor(period, "Status", true);
        // Runs with the log lock held. The mutex is not recursive, so OpenLog must not come back
        // for a log name or target.
        TDebugInfo* target = Debug->OpenLog(LogNameFor(period, "System", true), dfFullName);
        state.SystemTarget = target;
        Debug->SetDefaultLog(target);
    } catch (...) {
        // A log that cannot be pruned or opened must not stop the caller.
    }
}

void WriteLine(TStream& out, const AnsiString& line)
{
    AnsiString text = line + "\r\n";
    out.WriteBuffer(text.data(), int64_t(text.size()));
}

void CopyReport(TStream& out, TMemoryStream* report)
{
    // An absent or empty report adds nothing to the profile.
    if (report && report->Size() > 0)
        out.WriteBuffer(report->Memory(), report->Size());
}

// "avail/total" in mebibytes: physical memory plus swap, as the profile reports memory.
AnsiString MemoryText()
{
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    int64_t value = 0;
    std::string unit;
    int64_t memTotal = 0, memAvailable = 0, swapTotal = 0, swapFree = 0;
    // Each line is read as a name, a number and a discarded rest, and the loop ends at the first
    // line that does not fit. A name that never turns up counts as 0, so an unreadable table gives
    // "0M/0M". A MemTotal of 16384000 with no swap gives a total of 16000M.
    while (meminfo >> key >> value) {
        std::getline(meminfo, unit);
        if (key == "MemTotal:")
            memTotal = value;
        else if (key == "MemAvailable:")
            memAvailable = value;
        else if (key == "SwapTotal:")
            swapTotal = value;
        else if (key == "SwapFree:")
            swapFree = value;
    }
    // The table counts kibibytes: 10 bits less than the bytes' shift by 20.
    return Format("%dM/%dM", int((memAvailable + swapFree) >> 10), int((memTotal + swapTotal) >> 10));
}

void WriteProfileLines(TStream& out, const TScreenFacts& screen)
{
    WriteLine(out, "Configuration Profile for Key #" + Format("%6.6d", UnitNumber));
    WriteLine(out, "Generated at: " + DateTimeToKeyText(LogClockNow()));
    WriteLine(out, "");
    WriteLine(out, "Version: " + AppVersionText());
    WriteLine(out, Format("Screen: %dx%dx%d", DisplayWidth(), DisplayHeight(), screen.BitsPerPixel));
    WriteLine(out, screen.PixelFormatLine);
    // Without a monitor source the profile simply has no monitor lines.
    if (IMonitorSource* source = MonitorSource()) {
        std::vector<TMonitorInfo> monitors = source->Monitors();
        for (size_t i = 0; i < monitors.size(); ++i) {
            const TRect& r = monitors[i].BoundsRect;
            WriteLine(out, Format("Monitor #%d: %dx%d (%d,%d -> %d,%d) Primary=%d", int(i), r.Width(), r.Height(),
                               r.Left, r.Top, r.Right, r.Bottom, monitors[i].Primary ? 1 : 0));
        }
    }
    WriteLine(out, "Memory: " + MemoryText());
    WriteLine(out, "Media Player: " + MediaPlayerVersionText());
    WriteLine(out, "");
    // The temporary that Report returns lives until the end of the statement, so the raw pointer
    // taken from it holds for the whole copy.
    if (Config)
        CopyReport(out, Config->Report().get());
    CopyReport(out, InternetSettingsReport().get());
}

// Resolves links and ".." and ends the result with a slash, the form the folder comparisons in
// LoadKymModule need. A folder that does not exist gives an empty string.
AnsiString RealFolder(const AnsiString& path)
{
    char resolved[PATH_MAX];
    if (path.empty() || !::realpath(path.c_str(), resolved))
        return AnsiString();
    return IncludeTrailingDelimiter(resolved, '/');
}

bool IsAtOrBelow(const AnsiString& folder, const AnsiString& top)
{
    // The slash ending top makes the prefix test stop at a whole folder name: "/data/pages2/" is
    // not below "/data/pages/". An empty top would match everything, so it is excluded first.
    return !top.empty() && folder.compare(0, top.size(), top) == 0;
}

} // namespace

// --- Period logs

void SetLogClock(TNowSource source)
{
    NowSource = source;
}

TDateTime LogClockNow()
{
    TNowSource source = NowSource.load();
    return source ? source() : Now();
}

AnsiString GetLogFileName(const AnsiString& logName, bool unitFlag)
{
    try {
        const TDateTime period = PeriodStartOf(LogClockNow());
        TLogState& state = LogState();
        std::lock_guard guard(state.Lock);
        // No timer starts a new log; the first name request in a new period does. Testing for a
        // difference, not for a later date, also covers a clock set back or a changed log
        // frequency.
        if (period != state.PeriodStart)
            StartPeriod(state, period);
        return LogNameFor(period, logName, unitFlag);
    } catch (...) {
        return AnsiString();
    }
}

AnsiString StatusLogFile()
{
    TLogState& state = LogState();
    std::lock_guard guard(state.Lock);
    // Empty until GetLogFileName has started a period. Reading it does not look at the clock, so
    // it may name the previous period's file.
    return state.StatusLog;
}

TDebugInfo* SystemLogTarget()
{
    TLogState& state = LogState();
    std::lock_guard guard(state.Lock);
    return state.SystemTarget;
}

void OpenSystemLog()
{
    TLogState& state = LogState();
    {
        std::lock_guard guard(state.Lock);
        if (state.SystemOpened)
            return;
        // Set inside the lock, so a second caller returns at once, even while the first is still
        // opening. The lock must be released before GetLogFileName, which takes it too.
        state.SystemOpened = true;
    }
    try {
        AnsiString name = GetLogFileName("System", true);
        if (name.empty())
            return;
        // In a new period StartPeriod has usually opened this name already. Opening it here still
        // yields a target when StartPeriod stopped earlier, for instance while pruning.
        TDebugInfo* target = Debug->OpenLog(name, dfFullName);
        {
            std::lock_guard guard(state.Lock);
            state.SystemTarget = target;
        }
        Debug->SetDefaultLog(target);
    } catch (...) {
        // Opening a log never raises.
    }
}

void LogSystemLine(const AnsiString& text)
{
    // The period is not checked here: lines go to the current target until a name request moves it
    // to a new log.
    Debug->LogTo(SystemLogTarget(), text, false);
}

namespace {

// What the fatal-signal handler needs, made before any signal can come: it may only call
// functions that are safe inside a signal handler, so the file name and the local time's
// offset are kept ready and the line is put together by hand.
struct TFatalSignalLog {
    char FileName[PATH_MAX] = {};
    long UtcOffsetSeconds = 0;
};
TFatalSignalLog gFatalLog;
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Returns string literals and allocates nothing, as the signal handler requires.
const char* FatalSignalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return "SIGSEGV (segmentation fault)";
    case SIGBUS: return "SIGBUS (bus error)";
    case SIGFPE: return "SIGFPE (arithmetic error)";
    case SIGILL: return "SIGILL (illegal instruction)";
    case SIGABRT: return "SIGABRT (aborted)";
    default: return "a fatal signal";
    }
}

// Fills the field from the right, pads with zeros and drops digits that do not fit: 7 in width 2
// gives "07", 123 gives "23". The value must not be negative. Returns the place just after the
// field, so calls can be chained.
char* PutDigits(char* out, long value, int width)
{
    for (int i = width - 1; i >= 0; --i, value /= 10)
        out[i] = char('0' + value % 10);
    return out + width;
}

// "yyyy/mm/dd hh:nn:ss" of a count of seconds since 1970 (days to a civil date after
// Howard Hinnant's algorithm).
char* PutTimeStamp(char* out, long long seconds)
{
    long long days = seconds / 86400;
    long daySeconds = long(seconds % 86400);
    // Division rounds towards zero, so times before 1970 need a step back: -1 second first gives
    // day 0 and second -1, then day -1 and second 86399.
    if (daySeconds < 0) {
        daySeconds += 86400;
        --days;
    }
    // Moves day 0 to 1 March of year 0. With years starting in March the leap day comes last, so
    // it does not shift the other months.
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    // Traced for day 11016, which is 2000/02/29: the shifted day is 730484, the era 4, the day of
    // the era 146096, the year of the era 399 and the day of the year 365.
    const long dayOfEra = long(days - era * 146097);
    const long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long mp = (5 * dayOfYear + 2) / 153;
    const long day = dayOfYear - (153 * mp + 2) / 5 + 1;
    // Months count from March as 0. Day 365 of the example gives mp 11, day 29 and month 2;
    // January and February belong to the next calendar year, so 1999 becomes 2000.
    const long month = mp < 10 ? mp + 3 : mp - 9;
    const long year = long(yearOfEra + era * 400) + (month <= 2 ? 1 : 0);
    out = PutDigits(out, year, 4);
    *out++ = '/';
    out = PutDigits(out, month, 2);
    *out++ = '/';
    out = PutDigits(out, day, 2);
    *out++ = ' ';
    out = PutDigits(out, daySeconds / 3600, 2);
    *out++ = ':';
    out = PutDigits(out, daySeconds / 60 % 60, 2);
    *out++ = ':';
    return PutDigits(out, daySeconds % 60, 2);
}

void FatalSignalHandler(int signal)
{
    // The longest line is 67 characters: 19 for the time, 18 for the lead-in, 28 for the signal
    // name and 2 for the line end. The copying loop still checks the end of the buffer in case a
    // text grows.
    char line[160];
    char* out = PutTimeStamp(line, (long long)::time(nullptr) + gFatalLog.UtcOffsetSeconds);
    for (const char* text : {" Program ended by ", FatalSignalName(signal), "\r\n"})
        for (; *text != '\0' && out < line + sizeof line; ++text)
            *out++ = *text;
    // Appending puts the line after whatever the log already holds; a log that has been removed is
    // made again, open to its owner only.
    const int fd = ::open(gFatalLog.FileName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(fd, line, size_t(out - line));
        ::close(fd);
    }
    // The handler was reset on entry: the signal now ends the process as it always would.
    ::raise(signal);
}

} // namespace

void LogFatalSignals()
{
#if defined(__SANITIZE_ADDRESS__)
    return; // the sanitizer's own report says more
#endif
    TDebugInfo* target = SystemLogTarget();
    // The size test leaves room for the terminating zero. With no target, or a name too long, no
    // handler is installed and the signals keep their usual effect.
    if (target == nullptr || target->FileName().size() >= sizeof gFatalLog.FileName)
        return;
    // Copied once, so the handler writes to the log that was current at this call, even after a
    // later period has begun.
    std::copy(target->FileName().begin(), target->FileName().end(), gFatalLog.FileName);
    gFatalLog.FileName[target->FileName().size()] = '\0';
    const time_t now = ::time(nullptr);
    struct tm local {};
    // Fixed here because localtime_r may not be called in a signal handler. Added to the UTC
    // seconds, it makes PutTimeStamp give local time.
    if (::localtime_r(&now, &local) != nullptr)
        gFatalLog.UtcOffsetSeconds = local.tm_gmtoff;
    // A stack overflow leaves no stack for the handler: it runs on a stack of its own.
    static std::vector<char> handlerStack(size_t(SIGSTKSZ) < 65536 ? 65536 : size_t(SIGSTKSZ));
    stack_t alternate{};
    // The system keeps this address after the function returns, which is why the buffer is static;
    // it must never be resized.
    alternate.ss_sp = handlerStack.data();
    alternate.ss_size = handlerStack.size();
    ::sigaltstack(&alternate, nullptr);
    struct sigaction action {};
    action.sa_handler = &FatalSignalHandler;
    // SA_RESETHAND restores the default action on entry, so the raise at the handler's end, or a
    // second fault of the same kind inside it, ends the process. SA_NODEFER leaves the signal
    // unblocked, so that raise acts at once. SA_ONSTACK selects the separate stack.
    action.sa_flags = SA_RESETHAND | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int signal : kFatalSignals)
        ::sigaction(signal, &action, nullptr);
}

void SetStatusHandler(TStatusHandler handler)
{
    TLogState& state = LogState();
    std::lock_guard guard(state.Lock);
    state.Status = std::move(handler);
}

void LogStatus(const AnsiString& text)
{
    TStatusHandler handler;
    {
        TLogState& state = LogState();
        std::lock_guard guard(state.Lock);
        // Copied under the lock but called after it is released, so a handler may log or replace
        // itself without a deadlock. A replaced handler can therefore still receive a call already
        // under way.
        handler = state.Status;
    }
    if (handler)
        handler(text);
    else
        LogSystemLine(text);
}

AnsiString TimeStampText()
{
    return DateTimeToKeyText(LogClockNow());
}

// --- Window placement

TRect FitRectToDisplay(const TRect& rect, int32_t width, int32_t height)
{
    // Centres a rectangle that runs over the right or bottom edge, and first cuts one larger than
    // the display. On a width of 1024, 900 to 1300 becomes 312 to 712. One that starts left of or
    // above the display but is small enough stays where it is, so -50 to 350 is unchanged.
    TRect r = rect;
    int32_t w = r.Width();
    if ((r.Right > width && r.Left >= 0) || w > width) {
        w = std::min(w, width);
        r.Left = (width - w) / 2;
        r.Right = r.Left + w;
    }
    int32_t h = r.Height();
    if ((r.Bottom > height && r.Top >= 0) || h > height) {
        h = std::min(h, height);
        r.Top = (height - h) / 2;
        r.Bottom = r.Top + h;
    }
    return r;
}

// --- Modem session objects

TTAPISessionFactory SetTAPISessionFactory(TTAPISessionFactory factory)
{
    // Returns the previous factory, so a caller can put it back later; the other two hook setters
    // do the same.
    return SessionFactory.exchange(factory);
}

void EnsureTAPISession()
{
    std::lock_guard guard(TAPILock);
    // An existing session is kept. The lock stays held while the factory runs, so a factory must
    // not call this function or FreeTAPIObjects. Without a factory the session stays null and a
    // later call tries again.
    if (TAPISession != nullptr)
        return;
    if (TTAPISessionFactory factory = SessionFactory.load())
        TAPISession = factory(HasSwitch("DEBUG")).release();
}

void FreeTAPIObjects()
{
    std::lock_guard guard(TAPILock);
    // The order is call, line, session, so the session goes last. Clearing each pointer lets
    // EnsureTAPISession make a new session afterwards.
    for (TObject** object : {&TAPICall, &TAPILine, &TAPISession}) {
        try {
            delete *object;
        } catch (...) {
            // A line or call that fails to close must not keep the others open.
        }
        *object = nullptr;
    }
}

// --- Outside schedule lists

TLoadInterruptionScheduleHook SetLoadInterruptionScheduleHook(TLoadInterruptionScheduleHook hook)
{
    return InterruptionReader.exchange(hook);
}

bool LoadInterruptionSchedule(TObject* view, const AnsiString& fileName, TObjectList& entries, bool flag,
                              TDateTime& fileDate)
{
    TLoadInterruptionScheduleHook reader = InterruptionReader.load();
    // With no reader set, the entries and the date stay untouched and the answer is false.
    return reader ? reader(view, fileName, entries, flag, fileDate) : false;
}

bool CollectInterruptionPrograms(TStringList& programs, const AnsiString& fileName)
{
    try {
        // The list owns its entries and frees them on return, so only the ids taken from them
        // survive.
        TObjectList entries(true);
        TDateTime fileDate = 0; // nothing remembered: the file is always read
        LoadInterruptionSchedule(nullptr, fileName, entries, false, fileDate);
        bool added = false;
        for (int i = 0; i < entries.Count(); ++i) {
            auto* entry = dynamic_cast<IInterruptionEntry*>(entries.Items(i));
            if (entry == nullptr)
                continue;
            AnsiString id = entry->ProgramId();
            // The test against the whole list drops ids that the caller already had as well as
            // repeats within the file. The result is true only when this call added something.
            if (!id.empty() && programs.IndexOf(id) < 0) {
                programs.Add(id);
                added = true;
            }
        }
        return added;
    } catch (...) {
        return false;
    }
}

// Two line forms are recognised: a fixed-column export whose lines begin with "SS" (at the
// first or second character) and carry digits in columns 23-24 and 29-30, the entry being
// columns 5-20; and tab-separated lines whose first field, four characters or longer, is the
// entry.
bool ReadTextScheduleEntries(TStringList& entries, const AnsiString& fileName)
{
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    try {
        TStringList lines;
        lines.LoadFromFile(ExpandDataPath(fileName));
        for (int i = 0; i < lines.Count(); ++i) {
            const AnsiString& line = lines[i];
            // The length is tested first because the checks reach index 29. Columns count from 1
            // and indexes from 0, so column 23 is line[22] and columns 5-20 are substr(4, 16).
            const bool ssForm = line.size() >= size_t(kMinTextScheduleLine) &&
                                (line.compare(0, 2, "SS") == 0 || line.compare(1, 2, "SS") == 0) &&
                                isDigit(line[22]) && isDigit(line[23]) && isDigit(line[28]) && isDigit(line[29]);
            if (ssForm) {
                entries.Add(Trim(std::string_view(line).substr(4, 16)));
                continue;
            }
            // "News" followed by a tab gives the entry "News"; "AB" and a tab is too short and is
            // passed over, as is a line with no tab.
            const size_t tab = line.find('\t');
            if (tab != AnsiString::npos && tab >= 4)
                entries.Add(line.substr(0, tab));
        }
    } catch (...) {
        // What was read so far stays.
    }
    return entries.Count() > 0;
}

// --- Configuration profile

void WriteConfigurationProfile(const AnsiString& fileName, const TScreenFacts& screen)
{
    // Declared outside the try block so that a failure while writing can still be noted in the
    // same file, after the lines already there.
    std::unique_ptr<TFileStream> file;
    try {
        file = std::make_unique<TFileStream>(ExpandDataPath(fileName), fmCreate);
    } catch (const std::exception&) {
        // A profile that cannot be created is given up without telling the caller.
        return;
    }
    try {
        WriteProfileLines(*file, screen);
    } catch (const std::exception& e) {
        try {
            WriteLine(*file, AnsiString("Exception: ") + e.what());
        } catch (...) {
            // The file is closed below either way.
        }
    }
}

TMediaPlayerTextHook SetMediaPlayerTextHook(TMediaPlayerTextHook hook)
{
    return MediaPlayerText.exchange(hook);
}

AnsiString MediaPlayerVersionText()
{
    if (TMediaPlayerTextHook player = MediaPlayerText.load()) {
        AnsiString text = player();
        // An empty answer from the hook counts as no answer and falls through to the installed
        // programs, where the first one found wins.
        if (!text.empty())
            return text;
    }
    for (const char* program : {"wmplayer.exe", "mplayer2.exe", "mplayer.exe"}) {
        AnsiString path = LookupAppPath(program, AnsiString());
        if (!path.empty())
            return path + " " + FileVersionText(ExpandDataPath(path), true);
    }
    return "Unknown/Uninstalled";
}

// --- General plug-in modules

HMODULE LoadKymModule(const AnsiString& path, const AnsiString& pluginFolder)
{
    char resolved[PATH_MAX];
    // Resolving links and ".." first means that the folder checks and the loading below work on
    // the same real file.
    if (path.empty() || !::realpath(path.c_str(), resolved)) {
        Debug->Log("Plug-in not found: " + path);
        return nullptr;
    }
    const AnsiString file(resolved);
    const AnsiString folder = file.substr(0, file.rfind('/') + 1);

    const AnsiString plugins = pluginFolder.empty() ? AnsiString() : RealFolder(ExpandDataPath(pluginFolder));
    // The folders must be equal, so a module in a subfolder of either one is refused. RealFolder
    // gives an empty string for a missing folder, which equals no real folder.
    bool allowed = folder == RealFolder(ProgramDir()) || (!plugins.empty() && folder == plugins);
    // A data folder overrules the permission above: a plug-in folder set to a place inside
    // LogFolder is refused. A data folder that is unset or missing rules nothing out.
    for (const AnsiString* data : {&PagesFolder, &BackupFolder, &LogFolder})
        if (IsAtOrBelow(folder, RealFolder(*data)))
            allowed = false;
    if (!allowed) {
        Debug->Log("Plug-in refused, not in the program or plug-in folder: " + file);
        return nullptr;
    }
    HMODULE module = LoadLibrary(file);
    if (!module)
        Debug->Log("Plug-in not loaded: " + LastModuleError());
    return module;
}

HMODULE WeatherTranslationLibrary = nullptr;

bool CallKymInit(HMODULE module, bool* ready)
{
    auto init = GetProc<TKymInitProc>(module, kKymInitExport);
    // The return value tells only whether the export exists. The module's own answer goes to
    // ready, which stays untouched when there is no export, so callers should set it beforehand.
    if (!init)
        return false;
    const bool answer = init(MainWindowHandle, KymSystemMessage);
    if (ready != nullptr)
        *ready = answer;
    return true;
}

} // namespace kym

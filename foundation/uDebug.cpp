#include "foundation/uDebug.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/dutils_keyvalue.h"
#include "foundation/dutils_paths.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/strings.h"
#include "platform/sys/clock.h"
#include "platform/sys/process.h"

namespace kym {

std::atomic<int64_t> LogFileCap{kDefaultLogFileCap};

AnsiString MovedLogFile(const AnsiString& file)
{
    const AnsiString ext = ExtractFileExt(file);
    return ChangeFileExt(file, ".1" + (ext.empty() ? AnsiString(".Log") : ext));
}

namespace {

constexpr uint32_t kOpenRetryMilliseconds = 50;

// Failures that another process may clear in a moment; anything else drops the line at once.
bool MayClearSoon(int error)
{
    return error == EACCES || error == EBUSY || error == ETXTBSY || error == EAGAIN || error == EINTR;
}

AnsiString BuildLine(const AnsiString& text, uint32_t flags)
{
    const char* format = (flags & dfMilliseconds) ? "yyyy/mm/dd hh:nn:ss.zzz" : "yyyy/mm/dd hh:nn:ss";
    return FormatDateTime(format, Now(), FormatSettings()) + " " + text + "\r\n";
}

// Moves the file aside when the line would take it past the cap. Processes sharing the file
// take turns (a lock on the file itself), and only the file still at the name and still full
// goes: one that another writer moved meanwhile is not moved again over the full one.
void MoveAsideWhenFull(const AnsiString& fileName, size_t lineSize, int64_t cap)
{
    struct stat named {};
    if (::stat(fileName.c_str(), &named) != 0 || int64_t(named.st_size) + int64_t(lineSize) <= cap)
        return;
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat held {};
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &held) == 0 && ::stat(fileName.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino && int64_t(held.st_size) + int64_t(lineSize) > cap)
        ::rename(fileName.c_str(), MovedLogFile(fileName).c_str());
    ::close(fd);
}

// One open, one append and one close per line. O_APPEND moves to the end and writes in one
// step, so lines of other threads and processes sharing the file never overwrite or split
// each other. A line that would take the file past LogFileCap moves it aside first.
void AppendLogLine(const AnsiString& fileName, const AnsiString& line)
{
    const int64_t cap = LogFileCap.load();
    if (int64_t(line.size()) > cap)
        return;
    MoveAsideWhenFull(fileName, line.size(), cap);
    uint32_t start = GetTickCount();
    int fd;
    while ((fd = ::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644)) < 0) {
        if (!MayClearSoon(errno) || GetTickCount() - start >= kOpenRetryMilliseconds)
            return;
        Sleep(1);
    }
    std::string_view rest(line);
    while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        rest.remove_prefix(size_t(n));
    }
    ::close(fd);
}

int32_t ProgramDebugLevel()
{
    AnsiString value = SwitchArgument("DEBUG");
    if (value.empty())
        value = SwitchArgument("DEBUGLOG");
    if (!value.empty())
        return StrToIntDef(value, 1);
    return HasSwitch("DEBUG") || HasSwitch("DEBUGLOG") ? 1 : -1;
}

} // namespace

TDebugInfo::TDebugInfo(TDebug* owner, int index, const AnsiString& fileName, uint32_t flags)
    : FOwner(owner), FIndex(index), FFileName(fileName), FFlags(flags)
{
}

void TDebugInfo::Write(const AnsiString& text, bool force)
{
    if (!force && !(FOwner && FOwner->Enabled()))
        return;
    try {
        AppendLogLine(FFileName, BuildLine(text, FFlags));
    } catch (...) {
        // A log line is never worth a failure of its caller.
    }
}

int32_t DebugLevelFromCommandLine(std::string_view commandLine)
{
    AnsiString upper = AnsiUpperCase(commandLine);
    size_t at = upper.find("/DEBUG");
    if (at == AnsiString::npos)
        return -1;
    size_t after = at + 6;
    if (after + 1 < upper.size() && upper[after] == '=' && upper[after + 1] >= '0' && upper[after + 1] <= '9')
        return upper[after + 1] - '0';
    return 1;
}

TDebug::TDebug()
{
    FTargets.SetOwnsObjects(true);
    if (CodeRunsInLibrary()) {
        AnsiString commandLine = ProcessCommandLine();
        FLevel = DebugLevelFromCommandLine(commandLine);
        FShowLeaks = HasKey(AnsiUpperCase(commandLine), "/SHOWLEAKS");
        FDefault = AddTarget(ChangeFileExt(CurrentModuleFileName(), ".LOG"), 0);
    } else {
        FLevel = ProgramDebugLevel();
        FShowLeaks = HasSwitch("SHOWLEAKS");
        FDefault = AddTarget(ExpandDataPath(".\\DEBUG.LOG"), 0);
    }
}

TDebug::~TDebug() = default;

TDebug& TDebug::Instance()
{
    // Never freed: modules and threads may still log while the process shuts down.
    static TDebug* instance = new TDebug();
    return *instance;
}

void TDebug::Log(const AnsiString& text, bool force)
{
    LogTo(nullptr, text, force);
}

void TDebug::LogTo(TDebugInfo* target, const AnsiString& text, bool force)
{
    if (!force && !Enabled())
        return;
    if (target == nullptr)
        target = DefaultLog();
    if (target != nullptr)
        target->Write(text, true);
}

void TDebug::LogLevel(int32_t level, TDebugInfo* target, const AnsiString& text)
{
    if (FLevel >= level)
        LogTo(target, text, true);
}

TDebugInfo* TDebug::OpenLog(const AnsiString& fileName, uint32_t flags)
{
    AnsiString fullName = (flags & dfFullName) ? fileName : ExpandDataPath(fileName);
    std::lock_guard<std::mutex> guard(FLock);
    int index = FTargets.IndexOf(fullName);
    if (index >= 0)
        return static_cast<TDebugInfo*>(FTargets.Objects(index));
    return AddTarget(fullName, flags);
}

TDebugInfo* TDebug::AddTarget(const AnsiString& fullName, uint32_t flags)
{
    auto* target = new TDebugInfo(this, FTargets.Count(), fullName, flags);
    FTargets.AddObject(fullName, target);
    return target;
}

void TDebug::SetDefaultLog(TDebugInfo* target)
{
    if (target == nullptr)
        return;
    std::lock_guard<std::mutex> guard(FLock);
    FDefault = target;
}

TDebugInfo* TDebug::DefaultLog() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return FDefault;
}

} // namespace kym

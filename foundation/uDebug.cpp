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
#include "platform/sys/files.h"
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

// Opens the file for appending (made when missing, readable by its owner only: a log may say
// more of a link than others should read), retrying a moment on failures another process may
// clear; -1 when it cannot be opened.
int OpenForAppend(const AnsiString& fileName)
{
    const uint32_t start = GetTickCount();
    int fd;
    while ((fd = ::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600)) < 0) {
        if (!MayClearSoon(errno) || GetTickCount() - start >= kOpenRetryMilliseconds)
            return -1;
        Sleep(1);
    }
    return fd;
}

// Moving a full file aside and writing into the new one; a writer that loses every round to
// others filling the file drops its bytes.
constexpr int kAppendRounds = 3;
} // namespace

int OpenLogFile(const AnsiString& fileName)
{
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    struct stat held {};
    if (fd >= 0 && ::fstat(fd, &held) == 0)
        NarrowLogToOwner(fd, held);
    return fd;
}

void NarrowLogToOwner(int fd, const struct stat& held)
{
    // A log made readable by others (by an older version, or by hand) is its owner's only
    // from its next line on, as a new one is.
    if (S_ISREG(held.st_mode) && (held.st_mode & 077) != 0)
        ::fchmod(fd, held.st_mode & 0700);
}

void AppendLogBytes(const AnsiString& fileName, std::string_view bytes)
{
    AppendLogBytes(fileName, bytes, LogFileCap.load());
}

void AppendLogBytes(const AnsiString& fileName, std::string_view bytes, int64_t cap)
{
    if (int64_t(bytes.size()) > cap)
        return;
    for (int round = 0; round < kAppendRounds; ++round) {
        const int fd = OpenForAppend(fileName);
        if (fd < 0)
            return;
        struct stat held {}, named {};
        if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &held) != 0) {
            ::close(fd);
            return;
        }
        NarrowLogToOwner(fd, held);
        // Another writer may have moved the file between the open and the lock: the bytes go
        // into the one now at the name.
        const bool current = ::stat(fileName.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
                             held.st_ino == named.st_ino;
        if (current && int64_t(held.st_size) + int64_t(bytes.size()) <= cap) {
            WriteWholeFd(fd, bytes);
            ::close(fd);
            return;
        }
        if (current)
            ::rename(fileName.c_str(), MovedLogFile(fileName).c_str());
        ::close(fd);
    }
}

namespace {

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
        AppendLogBytes(FFileName, BuildLine(text, FFlags));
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

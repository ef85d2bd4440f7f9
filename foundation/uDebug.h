// The log service: one process-wide TDebug with the debug level chosen on the command line
// and a list of log files (targets) to which modules append time-stamped lines.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>

#include <sys/stat.h>

#include "platform/rtl/lists.h"
#include "platform/rtl/object.h"
#include "platform/rtl/types.h"

namespace kym {

class TDebug;

// Bytes one log file may hold (lines with their time stamps and CR LF): what outside callers
// cause is written too, and they decide how often. A line that would take a file past the cap
// first moves it aside to MovedLogFile (replacing the one moved before) and starts it anew; a
// line longer than the cap is dropped.
constexpr int64_t kDefaultLogFileCap = 8 << 20;
extern std::atomic<int64_t> LogFileCap;
// "<name>.1.Log" for "<name>.Log".
AnsiString MovedLogFile(const AnsiString& file);
// Appends the bytes whole under that bound. Every writer of the file, thread or process, takes
// its turn on a lock of the file itself, so that its size check and its write agree and two
// writers of one file never pass the cap together. Errors lose the bytes. Log targets write
// their lines through it; modules with files of their own beside the logs (a capture) use it
// for the same bound. A new file is readable by its owner only.
void AppendLogBytes(const AnsiString& file, std::string_view bytes);
// The same with a bound of the caller's own (a log with a cap of its own).
void AppendLogBytes(const AnsiString& file, std::string_view bytes, int64_t cap);
// Opens a log file for appending as every log is opened: made when missing, readable and
// writable by its owner only, and one left readable or writable by others (by an older version,
// or by hand) narrowed to its owner as it is opened. A descriptor, or -1 (errno tells why).
int OpenLogFile(const AnsiString& file);
// Narrows the open file to its owner when others may read or write it (`held`: its status).
void NarrowLogToOwner(int fd, const struct stat& held);

// Bits of TDebugInfo::Flags.
enum : uint32_t {
    dfMilliseconds = 0x01, // time stamps carry ".zzz"
    dfFullName = 0x02,     // the file name is used as given, not through ExpandDataPath
};

// One log file. Targets belong to their TDebug and live as long as it does.
class TDebugInfo : public TObject {
public:
    TDebugInfo(TDebug* owner, int index, const AnsiString& fileName, uint32_t flags);

    int Index() const { return FIndex; }
    const AnsiString& FileName() const { return FFileName; }
    uint32_t Flags() const { return FFlags; }

    // Appends one line when the owning log is enabled or the line is forced.
    void Write(const AnsiString& text, bool force = false);

private:
    TDebug* FOwner;
    int FIndex;
    AnsiString FFileName;
    uint32_t FFlags;
};

// Lines are the targets' full file names, objects the TDebugInfo targets.
using TDebugFileList = TStringList;

class TDebug {
public:
    // Reads the debug switches (the process command line inside a plug-in library) and adds
    // the default target: ".\DEBUG.LOG" in the data root, or the library's file name with
    // the extension ".LOG".
    TDebug();
    ~TDebug();
    TDebug(const TDebug&) = delete;
    TDebug& operator=(const TDebug&) = delete;

    // The process-wide log, made on first use and kept until the process ends.
    static TDebug& Instance();

    bool Enabled() const { return FLevel >= 0; }
    int32_t Level() const { return FLevel; }
    // "/SHOWLEAKS" was given: the program then reports its counted objects left at exit.
    bool ShowLeaks() const { return FShowLeaks; }

    void Log(const AnsiString& text, bool force = false);
    // A null target writes to the default one.
    void LogTo(TDebugInfo* target, const AnsiString& text, bool force = false);
    // Writes (forced) when the current level is at least the given one.
    void LogLevel(int32_t level, TDebugInfo* target, const AnsiString& text);
    // The target of that file, added when not yet known (names compare without case; the
    // flags of the first opening stay).
    TDebugInfo* OpenLog(const AnsiString& fileName, uint32_t flags = 0);
    // A null target changes nothing.
    void SetDefaultLog(TDebugInfo* target);
    TDebugInfo* DefaultLog() const;

private:
    TDebugInfo* AddTarget(const AnsiString& fullName, uint32_t flags);

    int32_t FLevel = -1;
    bool FShowLeaks = false;
    mutable std::mutex FLock; // guards FTargets and FDefault
    TDebugFileList FTargets;
    TDebugInfo* FDefault = nullptr;
};

// The level that code inside a plug-in library takes from its host's command line: -1
// without "/DEBUG", else the single digit after a directly following "=", else 1.
int32_t DebugLevelFromCommandLine(std::string_view commandLine);

// The global log, usable as `Debug->Log(...)` from anywhere, also from other modules' start-up
// code: it is constant-initialised and makes the TDebug on first use, so it is never null.
struct TDebugHandle {
    TDebug* operator->() const { return &TDebug::Instance(); }
    TDebug& operator*() const { return TDebug::Instance(); }
    operator TDebug*() const { return &TDebug::Instance(); }
};
inline constexpr TDebugHandle Debug{};

} // namespace kym

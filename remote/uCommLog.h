// The remote link's own log files beside the trace: the main-thread engine's comm log
// ("comm.log", turned on by /COMMDEBUG or /COMMDEBUG:<level>) with what goes over each carrier,
// and the threaded engine's server log (".\tcserver.log"), session log (".\threadcomm.log") and
// version file ("$threadcomm.ver"), written while debug logging is on.
//
// Whoever can connect decides how much is written, so each file is bounded as every log is: the
// log files are the log service's (TDebug) targets, whose one writer moves a file that a line
// would take past LogFileCap aside to "<name>.1<ext>" (replacing the one moved before) and
// starts it anew. The serial port's own lines (".\COMM.LOG") and the comm log are one file, as
// the data path ignores case: both write it through that one target.
//
// The data of session-password packets never reaches a hex dump: TSecretMask writes it as
// zeros (the cipher's key is made of the two unit numbers, which the same log shows).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/types.h"

namespace kym {

class TDebugInfo;

// A longer line (the hex dump of a large read) is cut to this many characters and "...": a
// whole packet's dump still fits.
constexpr size_t kMaxCommLine = 100000;

// Appends raw bytes (a capture) under the logs' bound (AppendLogBytes).
void AppendBoundedBytes(const AnsiString& file, std::string_view bytes);

// ---- the comm log of the main-thread engine

// Reads the switch from the command line: "/COMMDEBUG" gives level 1, "/COMMDEBUG:<n>" level
// n (1 when it is no number); without it the log stays closed (-1). Writes "Init" (level 0)
// when open, and "Done" when the program ends.
void OpenCommLog();
// -1: closed.
int CommLogLevel();
// Tests set the level (and with it open the log) without a command line.
void SetCommLogLevel(int level);
AnsiString CommLogFile();
// The comm log's file as a log target, also the serial port's log.
TDebugInfo* CommLogTarget();
inline bool CommLogging(int level)
{
    return CommLogLevel() >= level;
}
// A line of that level, written when the log's level is at least it.
void CommLog(int level, const AnsiString& text);

// ---- the threaded engine's logs (only while debug logging is on)

AnsiString ServerLogFile();
AnsiString SessionLogFile();
AnsiString VersionFile();
void ServerLog(const AnsiString& text);
void SessionLog(const AnsiString& text);
// A trace line of a threaded engine in its session log: "Batch:<text>" for the trace's own
// lines (level 0), the detail levels as they are.
void SessionTraceEcho(int level, const AnsiString& text);
// "$threadcomm.ver" written anew with "Remote Comm Version: <generation>".
void WriteCommVersion(int32_t generation);
// A line of the Remote log ("Remote:<text>" in the session log; with Track Remote on, the
// Remote log of the period) caused by anyone who connects: after a burst, one a while, with
// the count of those left out.
void RemoteLogBounded(const AnsiString& text);
class TRateLimit;
TRateLimit& RemoteLogLimit();
// Sends this thread's trace lines to the session log too while the scope lives (a threaded
// engine's work).
class TSessionLogScope {
public:
    TSessionLogScope();
    ~TSessionLogScope();
    TSessionLogScope(const TSessionLogScope&) = delete;
    TSessionLogScope& operator=(const TSessionLogScope&) = delete;

private:
    void (*FBefore)(int, const AnsiString&);
};

// ---- secrets out of the dumps

// The bytes of a stream given in pieces, with the data of every session-password packet
// written as zeros, also where a packet is cut between pieces. One mask per direction.
class TSecretMask {
public:
    std::string Apply(std::string_view bytes);
    void Reset();

private:
    std::string FTail;     // the end of the last piece, which may hold the start of a header
    size_t FSecretLeft = 0; // data bytes of a password packet still to come
};

// The hex dump of the bytes (BytesToHex), cut to the longest line.
AnsiString DumpHex(std::string_view bytes);

} // namespace kym

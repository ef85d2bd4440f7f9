// The remote link's own log files beside the trace: the main-thread engine's comm log
// ("comm.log", turned on by /COMMDEBUG or /COMMDEBUG:<level>) with what goes over each carrier,
// and the threaded engine's server log (".\tcserver.log"), session log (".\threadcomm.log") and
// version file ("$threadcomm.ver"), written while debug logging is on.
//
// Whoever can connect decides how much is written, so each file is bounded as the trace is: a
// line that would take it past CommLogCap bytes first moves it aside to "<name>.1<ext>"
// (replacing the one moved before) and starts it anew.
//
// The data of session-password packets never reaches a hex dump: TSecretMask writes it as
// zeros (the cipher's key is made of the two unit numbers, which the same log shows).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/uDebug.h"
#include "platform/rtl/types.h"

namespace kym {

// Bytes one file may hold (lines with their time stamps and CR LF).
constexpr int64_t kDefaultCommLogCap = 8 << 20;
extern std::atomic<int64_t> CommLogCap;
// A longer line (the hex dump of a large read) is cut to this many characters and "...": a
// whole packet's dump still fits.
constexpr size_t kMaxCommLine = 100000;

// Appends "yyyy/mm/dd hh:nn:ss text" and CR LF as the log service stamps its lines, moving a file
// that cannot take the line whole aside first. Errors lose the line.
void AppendBoundedLine(const AnsiString& file, const AnsiString& text);
// Appends raw bytes (a capture) under the same bound.
void AppendBoundedBytes(const AnsiString& file, std::string_view bytes);
// Where a full file is moved is the log service's rule (MovedLogFile: "comm.log" -> "comm.1.log").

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

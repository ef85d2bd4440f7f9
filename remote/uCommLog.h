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
// No secret a packet carries reaches a dump: TSecretMask writes as zeros the data of
// session-password packets (the cipher's key is made of the two unit numbers, which the same
// log shows) and of registry writes (what a workstation's registry send carries: the e-mail
// robot's and the remote profiles' passwords among the other values). The files are made
// readable by their owner only.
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

// Packet classes whose data is a secret: the session password and registry writes.
bool CarriesSecret(int32_t packetClass);

// The bytes of a stream given in pieces, with the data of every packet of a secret class
// written as zeros, also where a packet is cut between pieces. Headers are looked for at every
// place, inside other packets' data too: bytes that only look like a header hide more, never
// less. One mask per direction, carried from piece to piece.
class TSecretMask {
public:
    std::string Apply(std::string_view bytes);
    void Reset();

private:
    std::string FTail;      // the last bytes seen, which may hold the start of a header
    size_t FSecretLeft = 0; // secret data bytes still to come
};

// Whole packets (one or more, as a capture keeps them) with their secrets hidden.
std::string HideSecrets(std::string_view packets);

// The hex dump of the bytes (BytesToHex), cut to the longest line.
AnsiString DumpHex(std::string_view bytes);

} // namespace kym

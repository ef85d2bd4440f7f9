/*
 * Filters and writes the link's log lines, and blanks secret packet data before it is dumped. Comm
 * log lines pass CommLog's level test and go to the target cached by SetCommLogLevel; the threaded
 * engine's lines depend on Tracing() and look their target up at each write. Both end in WriteTo,
 * which cuts long lines and swallows a failed write. TSecretMask keeps state between pieces, so a
 * stream's pieces must reach it in order, with Reset before another stream.
 */
#include "remote/uCommLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "foundation/dutils_paths.h"
#include "foundation/dutils_routines.h"
#include "foundation/uDebug.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"
#include "platform/sys/paths.h"
#include "remote/uBatch.h"
#include "remote/uPacket.h"
#include "remote/uRemoteAdmission.h"
#include "remote/uRemoteEngine.h"
#include "remote/uTraceLog.h"

namespace kym {

namespace {

std::atomic<int> CommLevel{-1};
std::once_flag DoneAtExit;
std::atomic<TDebugInfo*> CommTarget{nullptr};

void WriteDone()
{
    CommLog(0, "Done");
}

AnsiString CutLine(const AnsiString& text)
{
    return text.size() > kMaxCommLine ? text.substr(0, kMaxCommLine) + "..." : text;
}

// A forced line of the log service's file of that name: its one writer keeps the bound.
void WriteTo(TDebugInfo* target, const AnsiString& text)
{
    try {
        if (target != nullptr)
            target->Write(CutLine(text), true);
    } catch (...) {
        // A log line is never worth a failure of the link it describes.
    }
}

const std::string_view kSyncRun("\x46\x12\x53\x97", 4);
} // namespace

void AppendBoundedBytes(const AnsiString& file, std::string_view bytes)
{
    if (!file.empty())
        AppendLogBytes(file, bytes);
}

// ---- comm log

TDebugInfo* CommLogTarget()
{
    return Debug->OpenLog(".\\comm.log");
}

void OpenCommLog()
{
    int level = -1;
    const AnsiString argument = SwitchArgument("COMMDEBUG");
    if (!argument.empty())
        level = StrToIntDef(argument, 1);
    else if (HasSwitch("COMMDEBUG"))
        level = 1;
    // Set before the Init line, which CommLog would otherwise drop.
    SetCommLogLevel(level);
    if (level < 0)
        return;
    CommLog(0, "Init");
    // Registered once however often the log is opened; WriteDone goes through CommLog, so it
    // writes nothing if the log is closed by then.
    std::call_once(DoneAtExit, [] { std::atexit(&WriteDone); });
}

int CommLogLevel()
{
    return CommLevel.load();
}

void SetCommLogLevel(int level)
{
    // Target before level: on opening, a thread that sees the new level also finds the target. On
    // closing, a thread may pass the level test and load null, which WriteTo ignores.
    CommTarget = level >= 0 ? CommLogTarget() : nullptr;
    CommLevel = level;
}

AnsiString CommLogFile()
{
    TDebugInfo* target = CommTarget.load();
    return target != nullptr ? target->FileName() : AnsiString();
}

void CommLog(int level, const AnsiString& text)
{
    if (CommLogging(level))
        WriteTo(CommTarget.load(), text);
}

// ---- the threaded engine's logs

AnsiString ServerLogFile()
{
    return Debug->OpenLog(".\\tcserver.log")->FileName();
}

AnsiString SessionLogFile()
{
    return Debug->OpenLog(".\\threadcomm.log")->FileName();
}

AnsiString VersionFile()
{
    return ExpandDataPath(".\\$threadcomm.ver");
}

void ServerLog(const AnsiString& text)
{
    if (Tracing())
        WriteTo(Debug->OpenLog(".\\tcserver.log"), text);
}

void SessionLog(const AnsiString& text)
{
    if (Tracing())
        WriteTo(Debug->OpenLog(".\\threadcomm.log"), text);
}

void SessionTraceEcho(int level, const AnsiString& text)
{
    SessionLog(level == 0 ? "Batch:" + text : text);
}

void WriteCommVersion(int32_t generation)
{
    if (!Tracing())
        return;
    const AnsiString file = VersionFile();
    const AnsiString text = "Remote Comm Version: " + std::to_string(generation) + "\r\n";
    const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    WriteWholeFd(fd, text);
    ::close(fd);
}

TRateLimit& RemoteLogLimit()
{
    static TRateLimit limit(kRefusalBurst, kRefusalEveryMs);
    return limit;
}

void RemoteLogBounded(const AnsiString& text)
{
    int64_t skipped = 0;
    // One limit serves every text, so the count may include lines worded differently.
    if (!RemoteLogLimit().Take(SteadyTicks(), skipped))
        return;
    const AnsiString line =
        skipped > 0 ? text + " (" + std::to_string(skipped) + " similar lines left out before)" : text;
    SessionLog("Remote:" + line);
    AppendRemoteLog(line);
}

// Each scope restores the echo it found, so nested scopes must end in reverse order.
TSessionLogScope::TSessionLogScope() : FBefore(TraceEcho)
{
    TraceEcho = &SessionTraceEcho;
}

TSessionLogScope::~TSessionLogScope()
{
    TraceEcho = FBefore;
}

// ---- secrets

void TSecretMask::Reset()
{
    FTail.clear();
    FSecretLeft = 0;
}

bool CarriesSecret(int32_t packetClass)
{
    return packetClass == pcPassword || packetClass == pcRegistryWrite;
}

std::string TSecretMask::Apply(std::string_view bytes)
{
    std::string out(bytes);
    // What the pieces before left to hide.
    const size_t carried = std::min(FSecretLeft, out.size());
    std::fill_n(out.begin(), carried, '\0');
    // The end of the last piece, then this piece: seen[k] is bytes[k - base] for k >= base. A
    // header needs 24 bytes, so the tail (23 at most) never holds a whole one and no header
    // is looked at twice.
    const size_t base = FTail.size();
    std::string seen = FTail;
    seen.append(bytes);
    size_t until = base + FSecretLeft; // hidden up to here
    // A run without its whole header ends the search; its bytes stay in the tail for the next
    // piece.
    for (size_t k = seen.find(kSyncRun); k != std::string::npos && k + kHeaderSize <= seen.size();
         k = seen.find(kSyncRun, k + kSyncRun.size())) {
        const size_t length = GetU16(seen.data() + k + 12);
        // The length field counts the header too, so 24 or less means no data to hide.
        if (!CarriesSecret(int32_t(GetU32(seen.data() + k + 4))) || length <= size_t(kHeaderSize))
            continue;
        const size_t dataEnd = k + length;
        // i starts at 24 or more and base is at most 23, so i - base can't go below zero.
        for (size_t i = k + kHeaderSize; i < std::min(dataEnd, seen.size()); ++i)
            out[i - base] = '\0';
        until = std::max(until, dataEnd);
    }
    // For a 100-byte secret packet opening a first piece of 60 bytes, bytes 24 to 59 are zeroed,
    // until is 100 and 40 bytes are left to hide.
    FSecretLeft = until > seen.size() ? until - seen.size() : 0;
    const size_t keep = std::min<size_t>(seen.size(), kHeaderSize - 1);
    // Taken from the bytes as received, since zeros in out could erase the start of a header.
    FTail = seen.substr(seen.size() - keep);
    return out;
}

std::string HideSecrets(std::string_view packets)
{
    return TSecretMask().Apply(packets);
}

// The bound is 33334 bytes, whose dump exceeds 100000 characters, so CutLine still marks it as
// cut.
AnsiString DumpHex(std::string_view bytes)
{
    // Three characters a byte: more than a line holds is never dumped.
    return BytesToHex(AnsiString(bytes.substr(0, kMaxCommLine / 3 + 1)), true);
}

} // namespace kym

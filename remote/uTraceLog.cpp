#include "remote/uTraceLog.h"

#include <cstdio>

#include "foundation/crc_32.h"
#include "foundation/uBase.h"
#include "foundation/uDebug.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/strings.h"
#include "remote/uPacket.h"

namespace kym {

std::atomic<int64_t> TraceLogCap{kDefaultTraceLogCap};
thread_local TTraceEcho TraceEcho = nullptr;

namespace {
std::atomic<int> LevelSet{kFollowDebug};

// Appends the line, moving a file that cannot take it whole aside first. The log service's
// writer does it: every writer of the file, of this process or another (a batch run from the
// command line beside the program), takes its turn on the file's own lock, so that no line
// goes into a file another writer has just moved aside.
void AppendBounded(const AnsiString& file, const AnsiString& line)
{
    AppendLogBytes(file, line, TraceLogCap.load());
}
} // namespace

void SetTraceLevel(int level)
{
    LevelSet = level;
}

int TraceLevel()
{
    const int set = LevelSet.load();
    return set == kFollowDebug ? Debug->Level() : set;
}

AnsiString TraceLogFile()
{
    return GetLogFileName("Batch", false);
}

AnsiString TraceLogMovedFile(const AnsiString& file)
{
    const AnsiString ext = ExtractFileExt(file);
    return ChangeFileExt(file, ".1" + (ext.empty() ? AnsiString(".Log") : ext));
}

void TraceLog(const AnsiString& text)
{
    TraceLog(0, text);
}

void TraceLog(int level, const AnsiString& text)
{
    if (!Tracing(level))
        return;
    try {
        AnsiString body = text.size() > kMaxTraceLine ? text.substr(0, kMaxTraceLine) + "..." : text;
        // The detail levels are the threaded engine's own: its session log has them, the trace
        // only its level-0 lines.
        if (level <= 0) {
            const AnsiString line =
                FormatDateTime("yyyy/mm/dd hh:nn:ss.zzz", LogClockNow(), FormatSettings()) + " " + body + "\r\n";
            AppendBounded(TraceLogFile(), line);
        }
        if (TraceEcho != nullptr)
            TraceEcho(level, body);
    } catch (...) {
        // A trace line is never worth a failure of the link it describes.
    }
}

AnsiString TraceHeaderFields(const char* h)
{
    char text[200];
    std::snprintf(text, sizeof text,
                  "sig: %8.8x, class: %8.8x, id: %8.8x, len: %8.8x, cmp: %8.8x, datacrc: %8.8x, hdrcrc: %8.8x, "
                  "calc: %8.8x",
                  GetU32(h), GetU32(h + 4), GetU32(h + 8), unsigned(GetU16(h + 12)), unsigned(GetU16(h + 14)),
                  GetU32(h + 16), GetU32(h + 20), BlockCrc32(0xFFFFFFFF, 20, h));
    return text;
}

AnsiString TraceHex(std::string_view bytes)
{
    static const char kDigits[] = "0123456789ABCDEF";
    // More than a line holds is never shown.
    const size_t shown = std::min(bytes.size(), kMaxTraceLine / 3 + 1);
    AnsiString hex;
    hex.reserve(shown * 3);
    for (size_t i = 0; i < shown; ++i) {
        if (i > 0)
            hex += ' ';
        const auto b = uint8_t(bytes[i]);
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

} // namespace kym

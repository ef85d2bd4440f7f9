// The remote link's trace: the "Batch" log of the day or week, written only while debug
// logging is on (/DEBUG), with what both packet engines send, receive, resend and drop. It is
// what someone diagnosing a bad serial, modem or TCP link reads.
//
// A peer decides how many packets arrive, so the file is bounded: a line that would take it
// past TraceLogCap bytes first moves it aside to "<name>.1.Log" (replacing the one moved
// before) and starts it anew. A period keeps at most two such files, and the log folder's own
// pruning removes old periods.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "platform/rtl/types.h"

namespace kym {

// Bytes one trace file may hold (lines with their time stamps and CR LF).
constexpr int64_t kDefaultTraceLogCap = 8 << 20;
extern std::atomic<int64_t> TraceLogCap;
// A longer line (a hex dump of a large read) is cut to this many characters and "...".
constexpr size_t kMaxTraceLine = 4096;

// The debug level the trace follows: the command line's (-1: off), unless a test set another
// (SetTraceLevel(kFollowDebug) goes back to the command line's).
constexpr int kFollowDebug = -100;
void SetTraceLevel(int level);
int TraceLevel();
// Whether lines of that level are written now (0: every trace line, whenever debug logging is
// on; 1 to 3: the threaded engine's detail in its session log, down to the bytes themselves).
inline bool Tracing(int level = 0)
{
    return TraceLevel() >= level;
}

// A line of the trace, at level 0 or the given one. Lines of levels 1 to 3 go to the echo
// only (a threaded engine's session log).
void TraceLog(const AnsiString& text);
void TraceLog(int level, const AnsiString& text);
// Where this thread's trace lines go as well (a threaded engine's session log), or none.
using TTraceEcho = void (*)(int level, const AnsiString& text);
extern thread_local TTraceEcho TraceEcho;

// The file the trace writes now, and where a full one is moved.
AnsiString TraceLogFile();
AnsiString TraceLogMovedFile(const AnsiString& file);

// The header fields of a packet as the trace names them: "sig: %8.8x, class: %8.8x, id: %8.8x,
// len: %8.8x, cmp: %8.8x, datacrc: %8.8x, hdrcrc: %8.8x, calc: %8.8x" (calc: the header CRC
// as computed). The 24 bytes must be there.
AnsiString TraceHeaderFields(const char* header);
// Up to `count` bytes in hex ("46 12 53 97 ...").
AnsiString TraceHex(std::string_view bytes);

} // namespace kym

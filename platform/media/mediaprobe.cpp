#include "platform/media/mediaprobe.h"

#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <unordered_map>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

namespace kym {

namespace {

// A display unit sees a bounded set of movies; a cache that only grows would still be
// unbounded over months of schedule changes, so it starts afresh when it is this full.
constexpr size_t kMaxCachedFiles = 4096;

struct TMediaStamp {
    int64_t Size = 0;
    int64_t ModifiedSeconds = 0;
    int64_t ModifiedNanoseconds = 0;
    friend bool operator==(const TMediaStamp&, const TMediaStamp&) = default;
};

struct TCachedDuration {
    TMediaStamp Stamp;
    double Seconds = 0;
};

std::mutex CacheLock;
std::unordered_map<AnsiString, TCachedDuration> Cache;
std::atomic<size_t> ProbeCount{0};

// Only regular files: a name from a page or schedule that points at a FIFO or a device
// would otherwise block the caller or read without end.
bool StampOf(const AnsiString& fileName, TMediaStamp& stamp)
{
    struct stat st {};
    if (fileName.empty() || ::stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    stamp.Size = int64_t(st.st_size);
    stamp.ModifiedSeconds = int64_t(st.st_mtim.tv_sec);
    stamp.ModifiedNanoseconds = int64_t(st.st_mtim.tv_nsec);
    return true;
}

double ContainerSeconds(const AVFormatContext& ctx)
{
    if (ctx.duration != AV_NOPTS_VALUE && ctx.duration > 0)
        return double(ctx.duration) / AV_TIME_BASE;
    double longest = 0;
    for (unsigned i = 0; i < ctx.nb_streams; ++i) {
        const AVStream* st = ctx.streams[i];
        if (st->duration == AV_NOPTS_VALUE || st->duration <= 0 || st->time_base.den == 0)
            continue;
        double seconds = double(st->duration) * av_q2d(st->time_base);
        if (seconds > longest)
            longest = seconds;
    }
    return longest;
}

} // namespace

double ProbeMediaDuration(const AnsiString& fileName)
{
    TMediaStamp stamp;
    if (!StampOf(fileName, stamp))
        return 0;
    // The caller learns "unknown" from the 0; the library's own messages on stderr would
    // only clutter the program's console.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });

    ++ProbeCount;
    // The name comes from stored pages and schedules: it is read as a local file and
    // nothing it holds (a playlist, a concatenation list) may reach the network.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* ctx = nullptr;
    AnsiString url = "file:" + fileName;
    int rc = avformat_open_input(&ctx, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (rc < 0)
        return 0;
    double seconds = 0;
    // Some containers (transport streams, raw elementary streams) carry no length in their
    // header; reading the first packets estimates it.
    if (avformat_find_stream_info(ctx, nullptr) >= 0 || ctx->duration != AV_NOPTS_VALUE)
        seconds = ContainerSeconds(*ctx);
    avformat_close_input(&ctx);
    return seconds;
}

double MediaDuration(const AnsiString& fileName)
{
    TMediaStamp stamp;
    if (!StampOf(fileName, stamp))
        return 0;
    {
        std::lock_guard<std::mutex> guard(CacheLock);
        auto it = Cache.find(fileName);
        if (it != Cache.end() && it->second.Stamp == stamp)
            return it->second.Seconds;
    }
    // Measured outside the lock: a slow file must not hold up callers asking for others.
    double seconds = ProbeMediaDuration(fileName);
    std::lock_guard<std::mutex> guard(CacheLock);
    if (Cache.size() >= kMaxCachedFiles && Cache.find(fileName) == Cache.end())
        Cache.clear();
    Cache[fileName] = TCachedDuration{stamp, seconds};
    return seconds;
}

size_t MediaProbeCount() { return ProbeCount.load(); }

void ClearMediaDurationCache()
{
    std::lock_guard<std::mutex> guard(CacheLock);
    Cache.clear();
}

} // namespace kym

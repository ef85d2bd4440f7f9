#include "platform/media/mediaprobe.h"

#include <dlfcn.h>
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

// libavformat, and the codec libraries it brings (dozens, megabytes of them), is loaded the
// first time a file is measured, by the names the build linked against: a display that shows
// no movie never maps it.
struct TAvFormat {
    decltype(&::av_log_set_level) LogSetLevel = nullptr;
    decltype(&::av_dict_set) DictSet = nullptr;
    decltype(&::av_dict_free) DictFree = nullptr;
    decltype(&::avformat_open_input) OpenInput = nullptr;
    decltype(&::avformat_find_stream_info) FindStreamInfo = nullptr;
    decltype(&::avformat_close_input) CloseInput = nullptr;
    bool Loaded = false;
};

template <typename F> bool Bind(void* library, const char* name, F& function)
{
    function = library ? reinterpret_cast<F>(dlsym(library, name)) : nullptr;
    return function != nullptr;
}

TAvFormat LoadAvFormat()
{
    TAvFormat av;
    void* util = dlopen(KYM_LIBAVUTIL_SONAME, RTLD_NOW | RTLD_LOCAL);
    void* format = dlopen(KYM_LIBAVFORMAT_SONAME, RTLD_NOW | RTLD_LOCAL);
    av.Loaded = Bind(util, "av_log_set_level", av.LogSetLevel) && Bind(util, "av_dict_set", av.DictSet) &&
                Bind(util, "av_dict_free", av.DictFree) && Bind(format, "avformat_open_input", av.OpenInput) &&
                Bind(format, "avformat_find_stream_info", av.FindStreamInfo) &&
                Bind(format, "avformat_close_input", av.CloseInput);
    if (av.Loaded)
        // The caller learns "unknown" from the 0; the library's own messages on stderr would
        // only clutter the program's console.
        av.LogSetLevel(AV_LOG_QUIET);
    // Kept loaded for the program's life once tried (a library that did not load stays
    // unused: every length is then unknown).
    return av;
}

const TAvFormat& AvFormat()
{
    static const TAvFormat av = LoadAvFormat();
    return av;
}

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
    const TAvFormat& av = AvFormat();
    if (!av.Loaded)
        return 0;

    ++ProbeCount;
    // The name comes from stored pages and schedules: it is read as a local file and
    // nothing it holds (a playlist, a concatenation list) may reach the network.
    AVDictionary* options = nullptr;
    av.DictSet(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* ctx = nullptr;
    AnsiString url = "file:" + fileName;
    int rc = av.OpenInput(&ctx, url.c_str(), nullptr, &options);
    av.DictFree(&options);
    if (rc < 0)
        return 0;
    double seconds = 0;
    // Some containers (transport streams, raw elementary streams) carry no length in their
    // header; reading the first packets estimates it.
    if (av.FindStreamInfo(ctx, nullptr) >= 0 || ctx->duration != AV_NOPTS_VALUE)
        seconds = ContainerSeconds(*ctx);
    av.CloseInput(&ctx);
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

#include "platform/sys/process.h"
#include "platform/sys/threadpace.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

namespace kym {

namespace {

std::mutex ParamsLock;
bool ParamsSet = false;
std::vector<AnsiString> Params;

// The arguments the kernel recorded for this process, NUL-separated.
std::vector<AnsiString> ReadProcCmdline()
{
    std::vector<AnsiString> args;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t start = 0;
    while (start < raw.size()) {
        size_t end = raw.find('\0', start);
        if (end == std::string::npos)
            end = raw.size();
        args.emplace_back(raw, start, end - start);
        start = end + 1;
    }
    return args;
}

// Code running before main (or in a library whose host never told us) still sees the
// real parameters.
const std::vector<AnsiString>& CurrentParams()
{
    if (!ParamsSet) {
        Params = ReadProcCmdline();
        ParamsSet = true;
    }
    return Params;
}

} // namespace

void SetCommandLine(int argc, const char* const* argv)
{
    std::vector<AnsiString> params;
    for (int i = 0; i < argc && argv && argv[i]; ++i)
        params.emplace_back(argv[i]);
    SetParams(params);
}

void SetParams(const std::vector<AnsiString>& params)
{
    std::lock_guard lock(ParamsLock);
    Params = params;
    ParamsSet = true;
}

int ParamCount()
{
    std::lock_guard lock(ParamsLock);
    const auto& params = CurrentParams();
    return params.empty() ? 0 : int(params.size()) - 1;
}

AnsiString ParamStr(int index)
{
    std::lock_guard lock(ParamsLock);
    const auto& params = CurrentParams();
    if (index < 0 || size_t(index) >= params.size())
        return AnsiString();
    return params[size_t(index)];
}

AnsiString ProcessCommandLine()
{
    AnsiString line;
    for (const AnsiString& arg : ReadProcCmdline()) {
        if (!line.empty())
            line += ' ';
        line += arg;
    }
    return line;
}

uint32_t GetCurrentProcessId()
{
    return uint32_t(getpid());
}

namespace {
// The calling thread's id, asked of the kernel once per thread: locks ask for it on every
// socket read and write. The child of a fork is the forking thread under a new id: it asks
// again.
thread_local uint32_t CachedThreadId = 0;
} // namespace

uint32_t GetCurrentThreadId()
{
    if (CachedThreadId == 0) {
        static const bool forgetInChild = pthread_atfork(nullptr, nullptr, [] { CachedThreadId = 0; }) == 0;
        (void)forgetInChild;
        CachedThreadId = uint32_t(syscall(SYS_gettid));
    }
    return CachedThreadId;
}

size_t UsableProcessors()
{
    static const size_t count = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
            return size_t(CPU_COUNT(&set));
        return size_t(std::max(1u, std::thread::hardware_concurrency()));
    }();
    return count;
}

bool ProcessorHasAvx2()
{
#if defined(__x86_64__)
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
#else
    return false;
#endif
}

namespace {

std::atomic<bool> PaceRaising{true};

// The calling thread's pace, and what it had before it was raised.
struct TPaceState {
    TThreadPace Pace = TThreadPace::Normal;
    int Policy = SCHED_OTHER;
    sched_param Param{};
    int Nice = 0;
};
thread_local TPaceState ThreadPace;

pid_t ThreadId() { return pid_t(syscall(SYS_gettid)); }

} // namespace

TThreadPace RaiseThreadPace(int* refusal)
{
    TPaceState& state = ThreadPace;
    if (state.Pace != TThreadPace::Normal || !PaceRaising.load(std::memory_order_relaxed))
        return state.Pace;
    pthread_getschedparam(pthread_self(), &state.Policy, &state.Param);
    errno = 0;
    state.Nice = getpriority(PRIO_PROCESS, id_t(ThreadId()));
    if (state.Policy == SCHED_FIFO || state.Policy == SCHED_RR) {
        // Real time already (made by a raised thread, or the whole process started so):
        // restoring leaves it as it is.
        state.Pace = TThreadPace::RealTime;
        return state.Pace;
    }
    int priority = kRaisedRtPriority;
    rlimit limit{};
    // A non-zero limit below ours is what the system grants; zero may still be overridden by
    // CAP_SYS_NICE, which the call itself finds out.
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > 0)
        priority = std::min<int>(priority, int(limit.rlim_cur));
    sched_param rt{};
    rt.sched_priority = priority;
    int error = pthread_setschedparam(pthread_self(), SCHED_RR, &rt);
    if (error == 0) {
        state.Pace = TThreadPace::RealTime;
        return state.Pace;
    }
    // Nice values a thread may take: down to 20 - RLIMIT_NICE, or any with CAP_SYS_NICE.
    int nice = kRaisedNice;
    if (getrlimit(RLIMIT_NICE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        nice = std::max(nice, 20 - int(limit.rlim_cur));
    if (nice < state.Nice && setpriority(PRIO_PROCESS, id_t(ThreadId()), kRaisedNice) == 0) {
        state.Pace = TThreadPace::Nice;
        return state.Pace;
    }
    if (nice < state.Nice && setpriority(PRIO_PROCESS, id_t(ThreadId()), nice) == 0) {
        state.Pace = TThreadPace::Nice;
        return state.Pace;
    }
    if (refusal)
        *refusal = error;
    return TThreadPace::Normal;
}

void RestoreThreadPace()
{
    TPaceState& state = ThreadPace;
    if (state.Pace == TThreadPace::RealTime)
        pthread_setschedparam(pthread_self(), state.Policy, &state.Param);
    else if (state.Pace == TThreadPace::Nice)
        setpriority(PRIO_PROCESS, id_t(ThreadId()), state.Nice);
    state.Pace = TThreadPace::Normal;
}

TThreadPace CurrentThreadPace() { return ThreadPace.Pace; }

void SetThreadPaceRaising(bool allowed) { PaceRaising.store(allowed, std::memory_order_relaxed); }

namespace {

// One call's parts: whoever takes a number below Parts runs that part.
struct TPartJob {
    void (*Call)(const void*, size_t) = nullptr;
    const void* Context = nullptr;
    size_t Parts = 0;
    // The caller's pace: the helpers take it for the job, so that a raised caller never waits
    // for a part whose helper ordinary work keeps from running.
    TThreadPace Pace = TThreadPace::Normal;
    std::atomic<size_t> Next{0};
    std::atomic<size_t> Done{0};

    void Work()
    {
        for (size_t i; (i = Next.fetch_add(1, std::memory_order_acq_rel)) < Parts;) {
            Call(Context, i);
            if (Done.fetch_add(1, std::memory_order_acq_rel) + 1 == Parts)
                Done.notify_all();
        }
    }
};

// How long a helper keeps looking for the next call before it sleeps: long enough to span the
// gaps between the pieces of one frame's work, short against a frame.
constexpr auto kHelperLinger = std::chrono::microseconds(50);

void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// The helper threads, made at the first call that shares out work and never ended (they sleep
// while there is none). A job outlives its call for as long as a late helper holds it; such a
// helper finds every part taken and does nothing.
class TPartPool {
public:
    explicit TPartPool(size_t helpers) : FProcess(getpid())
    {
        // Each helper looks for calls made after this point, whenever it gets to run.
        const uint32_t start = FGeneration.load();
        // A thread inherits its maker's scheduling: helpers made by a raised caller would stay
        // raised for good (restoring a pace they never raised does nothing). They start as the
        // caller was before it was raised and take each call's pace with its work.
        const TPaceState maker = ThreadPace;
        for (size_t i = 0; i < helpers; ++i)
            std::thread([this, start, maker] {
                if (maker.Pace == TThreadPace::RealTime)
                    pthread_setschedparam(pthread_self(), maker.Policy, &maker.Param);
                else if (maker.Pace == TThreadPace::Nice)
                    setpriority(PRIO_PROCESS, id_t(ThreadId()), maker.Nice);
                Serve(start);
            }).detach();
    }

    // False when the work cannot be shared now: another call is sharing out its parts, or this
    // is a child process, which has none of its parent's threads.
    bool Run(size_t parts, void (*call)(const void*, size_t), const void* context)
    {
        if (getpid() != FProcess)
            return false;
        std::unique_lock busy(FBusy, std::try_to_lock);
        if (!busy.owns_lock())
            return false;
        auto job = std::make_shared<TPartJob>();
        job->Call = call;
        job->Context = context;
        job->Parts = parts;
        job->Pace = CurrentThreadPace();
        {
            std::lock_guard lock(FJobLock);
            FJob = job;
        }
        FGeneration.fetch_add(1, std::memory_order_seq_cst);
        if (FSleepers.load(std::memory_order_seq_cst) > 0)
            FGeneration.notify_all();
        job->Work();
        // Only parts that helpers are still running are left; wait for them, briefly spinning
        // and then asleep (a raised caller that went on spinning would keep ordinary threads
        // off its processor).
        for (uint32_t spins = 0;; ++spins) {
            const size_t done = job->Done.load(std::memory_order_acquire);
            if (done >= parts)
                break;
            if (spins < 4096)
                CpuRelax();
            else
                job->Done.wait(done, std::memory_order_acquire);
        }
        std::lock_guard lock(FJobLock);
        FJob.reset();
        return true;
    }

private:
    void Serve(uint32_t seen)
    {
        for (;;) {
            const auto until = std::chrono::steady_clock::now() + kHelperLinger;
            uint32_t spins = 0;
            while (FGeneration.load(std::memory_order_acquire) == seen) {
                CpuRelax();
                if (++spins % 64 == 0 && std::chrono::steady_clock::now() >= until) {
                    FSleepers.fetch_add(1, std::memory_order_seq_cst);
                    FGeneration.wait(seen, std::memory_order_seq_cst);
                    FSleepers.fetch_sub(1, std::memory_order_seq_cst);
                }
            }
            seen = FGeneration.load(std::memory_order_acquire);
            std::shared_ptr<TPartJob> job;
            {
                std::lock_guard lock(FJobLock);
                job = FJob;
            }
            if (job) {
                if (job->Pace != CurrentThreadPace()) {
                    RestoreThreadPace();
                    if (job->Pace != TThreadPace::Normal)
                        RaiseThreadPace();
                }
                job->Work();
            }
        }
    }

    const pid_t FProcess;
    std::mutex FBusy;                // held by the call sharing out its parts
    std::mutex FJobLock;             // guards FJob
    std::shared_ptr<TPartJob> FJob;  // the current call's parts, if any
    std::atomic<uint32_t> FGeneration{0};
    std::atomic<int32_t> FSleepers{0};
};

} // namespace

void RunPartsOf(size_t parts, void (*call)(const void* context, size_t part), const void* context)
{
    const size_t threads = std::min(parts, UsableProcessors());
    if (threads > 1) {
        // Never freed: helpers may still be looking at it while the process exits.
        static TPartPool* const pool = new TPartPool(std::min<size_t>(UsableProcessors() - 1, 63));
        if (pool->Run(parts, call, context))
            return;
    }
    for (size_t i = 0; i < parts; ++i)
        call(context, i);
}

namespace {

// A picture area at least this large is shared out in kRowBands bands; a smaller one costs
// less than handing it over.
constexpr int64_t kBandArea = 64 * 1024;
constexpr int32_t kRowBands = 4;

} // namespace

void ForRowBands(int32_t height, int64_t area, const std::function<void(int32_t, int32_t)>& rows)
{
    const int32_t parts = area >= kBandArea && height >= kRowBands && UsableProcessors() > 1 ? kRowBands : 1;
    if (parts == 1) {
        rows(0, height);
        return;
    }
    RunParts(size_t(parts), [&](size_t part) { rows(int32_t(part) * height / parts, (int32_t(part) + 1) * height / parts); });
}

} // namespace kym

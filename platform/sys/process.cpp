#include "platform/sys/process.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <mutex>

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

uint32_t GetCurrentThreadId()
{
    return uint32_t(syscall(SYS_gettid));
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

} // namespace kym

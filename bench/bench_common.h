// Small measuring helpers shared by the benchmark programs.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <algorithm>
#include <vector>

namespace kymbench {

// The processor time of a process so far, in seconds: all its threads, ended ones included, to
// the nanosecond (the 10-ms ticks of /proc/<pid>/stat could not show a tenth of a per cent, and
// a sum over the living threads falls when one ends); -1 when it cannot be read.
inline double ProcessCpuSeconds(pid_t pid)
{
    clockid_t clock;
    timespec t{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &t) != 0)
        return -1;
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The middle value (the upper of the two middle ones for an even count); 0 for none.
inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace kymbench

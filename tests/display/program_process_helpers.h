// Running the built program as a process of its own: where it is, starting it, asking its
// channel, and ending what a failed test leaves behind.
#pragma once

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/types.h"
#include "platform/sys/channel.h"
#include "platform/sys/shell.h"

namespace kym::program_test {

// The kym program of this build, or empty when it was not built.
inline std::string KymProgram()
{
    const std::filesystem::path program = std::filesystem::path(KYM_TEST_BINARY_DIR) / ".." / "display" / "kym";
    std::error_code ec;
    return std::filesystem::exists(program, ec) ? std::filesystem::canonical(program).string() : std::string();
}

// The processes a test started; those still running at its end are killed and reaped.
class TChildren {
public:
    ~TChildren()
    {
        for (int pid : FPids) {
            int code = 0;
            if (!WaitProgram(pid, 0, code)) {
                ::kill(pid, SIGKILL);
                WaitProgram(pid, 10000, code);
            }
        }
    }
    int Start(const std::vector<AnsiString>& argv)
    {
        const int pid = SpawnProgram(argv);
        if (pid > 0)
            FPids.push_back(pid);
        return pid;
    }

private:
    std::vector<int> FPids;
};

// Asks until the answer is `wanted` or the time is up; the last answer ("" for none).
inline AnsiString AskUntil(const AnsiString& path, const AnsiString& request, const AnsiString& wanted, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    AnsiString reply;
    while (std::chrono::steady_clock::now() < deadline) {
        if (SendChannelRequest(path, request, reply, 5000) && reply == wanted)
            return reply;
        reply.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return reply;
}

} // namespace kym::program_test

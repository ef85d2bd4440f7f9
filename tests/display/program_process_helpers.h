// Running the built program as a process of its own: where it is, starting it, asking its
// channel, and ending what a failed test leaves behind.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QImage>

#include "platform/rtl/types.h"
#include "platform/sys/channel.h"
#include "platform/sys/shell.h"

namespace kym::program_test {

// The kym program of this build (display_tests depend on it), or empty when it is missing.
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

    // Waits for a process it started; one that ended is no longer the test's to end.
    bool Wait(int pid, int timeoutMs, int& code)
    {
        if (!WaitProgram(pid, timeoutMs, code))
            return false;
        std::erase(FPids, pid);
        return true;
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

// A virtual X screen (Xvfb) on a display number nobody uses, ended with the test's children.
// Display is empty when none could be started.
struct TVirtualScreen {
    std::string Display;

    TVirtualScreen(TChildren& children, int width, int height)
    {
        for (int n = 90 + int(getpid() % 50); n < 200; ++n) {
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            if (std::filesystem::exists(socket) || std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
                continue;
            const std::string display = ":" + std::to_string(n);
            if (children.Start({"Xvfb", display, "-screen", "0",
                                std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp"}) <= 0)
                return;
            for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (std::filesystem::exists(socket)) {
                Display = display;
                return;
            }
        }
    }

    // The root window as a picture now (taken with ImageMagick's import); null when none.
    QImage Shot(const std::string& file) const
    {
        const int pid = SpawnProgram({"import", "-display", Display, "-window", "root", file});
        int code = -1;
        if (pid <= 0 || !WaitProgram(pid, 30000, code) || code != 0)
            return QImage();
        return QImage(QString::fromStdString(file));
    }
};

// The text of the program's log files in <data root>/Log whose names hold `kind` ("Status",
// "System"), one after the other.
inline std::string LogText(const std::string& dataRoot, const std::string& kind)
{
    std::string text;
    std::error_code ec;
    for (const auto& file : std::filesystem::directory_iterator(dataRoot + "Log", ec)) {
        if (file.path().filename().string().find(kind) == std::string::npos)
            continue;
        std::ifstream in(file.path(), std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        text += all.str();
    }
    return text;
}

// How often `text` occurs in `in`.
inline int Occurrences(const std::string& in, const std::string& text)
{
    int count = 0;
    for (size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + text.size()))
        ++count;
    return count;
}

// Waits until the log holds `text` at least `times` times; whether it did in time.
inline bool WaitForLog(const std::string& dataRoot, const std::string& kind, const std::string& text, int times,
                       int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Occurrences(LogText(dataRoot, kind), text) >= times)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

} // namespace kym::program_test

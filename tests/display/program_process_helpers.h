// Running the built program as a process of its own: where it is, starting it, asking its
// channel, and ending what a failed test leaves behind.
#pragma once

#include <errno.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QImage>
#include <QProcess>
#include <QStringList>

#include "platform/rtl/types.h"
#include "platform/sys/channel.h"
#include "platform/sys/shell.h"
#include "tests/common/wait_for.h"

namespace kym::program_test {

// The kym program of this build (display_tests depend on it), or empty when it is missing.
inline std::string KymProgram()
{
    const std::filesystem::path program = std::filesystem::path(KYM_TEST_BINARY_DIR) / ".." / "display" / "kym";
    std::error_code ec;
    return std::filesystem::exists(program, ec) ? std::filesystem::canonical(program).string() : std::string();
}

// The processes a test started; those still running at its end are ended and reaped, the
// last started first. Each is asked to end first: an X server that is killed leaves its lock
// file and socket behind, and those stale files use up the display numbers of later tests.
class TChildren {
public:
    ~TChildren()
    {
        for (auto pid = FPids.rbegin(); pid != FPids.rend(); ++pid) {
            int code = 0;
            if (WaitProgram(*pid, 0, code))
                continue;
            ::kill(*pid, SIGTERM);
            if (!WaitProgram(*pid, 5000, code)) {
                ::kill(*pid, SIGKILL);
                WaitProgram(*pid, 10000, code);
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
        // Numbers 90 to 199; the screens of scripts/on-virtual-screen.sh take the lowest free ones.
        for (int n = 90 + int(getpid() % 50); n < 200; ++n) {
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            // A lock file whose server is gone is stale: Xvfb takes such a number over itself.
            const int holder = LockHolder(lock);
            if ((holder > 0 && (::kill(holder, 0) == 0 || errno == EPERM)) || Listening(socket))
                continue;
            const std::string display = ":" + std::to_string(n);
            // -noreset: by default the server resets when its last client leaves, and a client
            // connecting meanwhile is turned away; a screenshot taken before the program has
            // connected would then keep the program off the screen.
            const int pid = children.Start({"Xvfb", display, "-screen", "0",
                                            std::to_string(width) + "x" + std::to_string(height) + "x24",
                                            "-nolisten", "tcp", "-noreset"});
            if (pid <= 0)
                return;
            // Two tests (or two test runs) may pick the same number at once: the display is this
            // test's once the lock file names its Xvfb and the socket takes connections; the Xvfb
            // that lost ends, and its test goes on looking instead of sharing the other's screen.
            // A loaded machine may take long to start one.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            int code = 0;
            while (std::chrono::steady_clock::now() < deadline && !children.Wait(pid, 0, code)) {
                if (LockHolder(lock) == pid && Listening(socket)) {
                    Display = display;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
    }

    // The process id an X server wrote into its lock file, or 0.
    static int LockHolder(const std::string& lock)
    {
        std::ifstream in(lock);
        int pid = 0;
        return in >> pid ? pid : 0;
    }

    // Whether a server takes connections on the Unix socket (a stale socket file refuses them).
    static bool Listening(const std::string& socket)
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        socket.copy(address.sun_path, sizeof address.sun_path - 1);
        const bool listening = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return listening;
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

// What a tool printed, run to its end; empty when it did not end within a minute.
inline std::string ToolOutput(const QStringList& argv)
{
    QProcess p;
    p.start(argv.front(), argv.mid(1));
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        return {};
    }
    return p.readAllStandardOutput().trimmed().toStdString();
}

// Starts openbox on the X display the environment names (again, should it end) until it manages
// the screen; false when it did not within the deadline.
inline bool StartWindowManager(TChildren& children, std::chrono::seconds deadline)
{
    int wm = 0, code = 0;
    return kymtest::WaitFor([&] {
        if (wm <= 0 || children.Wait(wm, 0, code))
            wm = children.Start({"openbox"});
        return ToolOutput({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos;
    }, deadline);
}

} // namespace kym::program_test

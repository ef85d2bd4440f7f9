// Real peers for the network tests: python scripts and daemons from tests/net/peers started on
// 127.0.0.1, and a tiny scripted TCP server thread for byte-exact exchanges.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include "tests/common/free_port.h"

extern char** environ;

namespace kym::testnet {

// Debian's python3, which has the peer libraries (pyftpdlib, aiosmtpd).
inline std::string Python() { return "/usr/bin/python3"; }

inline std::string PeersDir() { return std::string(KYM_TEST_FIXTURES) + "/../net/peers"; }

// A fresh, empty folder `name` of this test process alone: CTest runs each test as a process
// of its own, many at once, so no two may write the same files. Removed when the process ends.
inline std::string ScratchDir(const std::string& name)
{
    struct TBase {
        std::string Path;
        TBase()
        {
            std::string pattern = (std::filesystem::temp_directory_path() / "kym-net-XXXXXX").string();
            if (mkdtemp(pattern.data()))
                Path = pattern;
        }
        ~TBase()
        {
            std::error_code ec;
            if (!Path.empty())
                std::filesystem::remove_all(Path, ec);
        }
    };
    static TBase base;
    const std::string dir = base.Path + "/" + name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// A started program that prints "PORT <n>" when it is ready (or, with readyPort, one that
// listens on a known port).
class TPeer {
public:
    TPeer() = default;
    TPeer(const TPeer&) = delete;
    TPeer& operator=(const TPeer&) = delete;
    ~TPeer() { Stop(); }

    // Starts argv; waits up to 30 s (a busy machine starts python slowly) for the "PORT" line
    // (or for readyPort to accept).
    bool Start(const std::vector<std::string>& argv, int readyPort = 0)
    {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        int rc = posix_spawnp(&FPid, args[0], &fa, &attr, args.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        close(out[1]);
        FOut = out[0];
        if (rc != 0) {
            FPid = -1;
            return false;
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        if (readyPort) {
            while (std::chrono::steady_clock::now() < deadline) {
                if (CanConnect(readyPort)) {
                    Port = readyPort;
                    return true;
                }
                int status;
                if (waitpid(FPid, &status, WNOHANG) == FPid) {   // it ended: the port was taken
                    FPid = -1;
                    return false;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            return false;
        }
        std::string text;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{FOut, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char c;
                if (read(FOut, &c, 1) != 1)
                    return false;
                if (c == '\n') {
                    if (text.rfind("PORT ", 0) == 0) {
                        Port = std::atoi(text.c_str() + 5);
                        return true;
                    }
                    Lines.push_back(text);
                    text.clear();
                } else {
                    text += c;
                }
            }
        }
        return false;
    }

    // Further lines the peer printed after its PORT line (waits up to `ms` for one).
    std::string ReadLine(int ms)
    {
        std::string text;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{FOut, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char c;
                if (read(FOut, &c, 1) != 1)
                    break;
                if (c == '\n')
                    return text;
                text += c;
            }
        }
        return text;
    }

    void Stop()
    {
        if (FPid > 0) {
            kill(-FPid, SIGTERM);
            int status;
            for (int i = 0; i < 100 && waitpid(FPid, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            kill(-FPid, SIGKILL);
            waitpid(FPid, &status, WNOHANG);
            FPid = -1;
        }
        if (FOut >= 0)
            close(FOut);
        FOut = -1;
    }

    static bool CanConnect(int port)
    {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        return ok;
    }

    int Port = 0;
    std::vector<std::string> Lines;

private:
    pid_t FPid = -1;
    int FOut = -1;
};

// Starts tinyproxy on 127.0.0.1 with the further configuration lines `more`. Its port is free
// when picked, but another test's connection may take it before tinyproxy binds it: then
// tinyproxy ends and another port is tried.
inline bool StartTinyproxy(TPeer& proxy, const std::string& more)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int port = FreePort();
        const std::string conf = ScratchDir("tinyproxy-" + std::to_string(port)) + "/tinyproxy.conf";
        std::ofstream(conf) << "Port " << port
                            << "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nLogLevel Critical\nMaxClients 20\n"
                            << more;
        if (proxy.Start({"tinyproxy", "-d", "-c", conf}, port))
            return true;
        proxy.Stop();
    }
    return false;
}

// One-connection scripted server: accepts once and runs the script with the connected fd.
class TScriptServer {
public:
    explicit TScriptServer(std::function<void(int fd)> script, const char* address = "127.0.0.1")
    {
        FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address, &a.sin_addr);
        bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(FListen, 4);
        socklen_t len = sizeof a;
        getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
        Port = ntohs(a.sin_port);
        FThread = std::thread([this, script] {
            pollfd p{FListen, POLLIN, 0};
            if (poll(&p, 1, 15000) <= 0)
                return;
            int fd = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            script(fd);
            close(fd);
        });
    }
    ~TScriptServer()
    {
        shutdown(FListen, SHUT_RDWR);
        if (FThread.joinable())
            FThread.join();
        close(FListen);
    }
    static void SendText(int fd, const std::string& text) { send(fd, text.data(), text.size(), MSG_NOSIGNAL); }
    static void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    // Reads until the text holds `until` or the peer closes; returns what came.
    static std::string ReadUntil(int fd, const std::string& until, int ms = 5000)
    {
        std::string got;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (got.find(until) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char buf[4096];
                ssize_t r = recv(fd, buf, sizeof buf, 0);
                if (r <= 0)
                    break;
                got.append(buf, size_t(r));
            }
        }
        return got;
    }

    int Port = 0;

private:
    int FListen = -1;
    std::thread FThread;
};

} // namespace kym::testnet

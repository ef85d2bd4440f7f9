// The e-mail robot's memory while a mail server sends it a 1000 MiB message: the process's
// resident memory before the poll and at its peak during it.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "net/uInternet.h"
#include "remote/uEmailSchedule.h"

using namespace kym;

namespace {

constexpr size_t kMessageBytes = size_t(1000) << 20;

// The value (kB) of a line of /proc/self/status.
double StatusMegabytes(const std::string& key)
{
    // Opened anew at each call, so the figure is the current one. A line such as "VmRSS:   20480
    // kB" gives 20.0: stod skips the blanks and stops at the unit. A key that is not there gives
    // 0.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0)
            return std::stod(line.substr(key.size() + 1)) / 1024.0;
    return 0;
}

void SendAll(int fd, const std::string& text)
{
    // send may take only part of the text, so the loop goes on from the first byte not taken. An
    // error ends it silently; MSG_NOSIGNAL keeps a peer that hung up from killing the process with
    // SIGPIPE.
    for (size_t at = 0; at < text.size();) {
        const ssize_t n = send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        at += size_t(n);
    }
}

// One POP3 session holding one message of kMessageBytes bytes of 78-byte lines.
void ServeOneMessage(int listener)
{
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0)
        return;
    SendAll(fd, "+OK ready\r\n");
    std::string pending;
    char buffer[4096];
    for (;;) {
        // TCP keeps no command boundaries: pending holds half a command until the rest arrives, or
        // several that are then answered one by one.
        const size_t eol = pending.find("\r\n");
        if (eol == std::string::npos) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            pending.append(buffer, size_t(n));
            continue;
        }
        const std::string command = pending.substr(0, eol);
        pending.erase(0, eol + 2);
        if (command.rfind("STAT", 0) == 0)
            SendAll(fd, "+OK 1 " + std::to_string(kMessageBytes) + "\r\n");
        else if (command.rfind("RETR", 0) == 0) {
            SendAll(fd, "+OK\r\nFrom: a@b\r\nSubject: Help\r\n\r\n");
            std::string block;
            while (block.size() < (1u << 20))
                block += std::string(76, 'x') + "\r\n";
            // Whole blocks only: 13444 lines of 78 bytes make 1048632, and 1000 of them pass
            // kMessageBytes by 56000 bytes, so the body is slightly longer than STAT said.
            for (size_t sent = 0; sent < kMessageBytes; sent += block.size())
                SendAll(fd, block);
            // The block ends in CRLF, so this dot stands alone on its line and ends the message.
            SendAll(fd, ".\r\n");
        } else {
            SendAll(fd, "+OK\r\n");
            if (command.rfind("QUIT", 0) == 0)
                break;
        }
    }
    close(fd);
}

void BM_EmailRobotHugeMessage(benchmark::State& state)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is left 0 for the kernel to choose, and getsockname reads it back. Listening before
    // the server thread starts lets an early connection wait in the queue.
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        state.SkipWithError("no loopback listener");
        return;
    }
    using namespace InternetSettings;
    MailServer = "127.0.0.1";
    MailPort = ntohs(address.sin_port);
    MailAccount = "user";
    MailPassword = "secret";
    TEmailRobot robot;
    robot.OnReply = [](const TEmailRobot&) {};
    double before = 0, peak = 0;
    for (auto _ : state) {
        std::thread server(ServeOneMessage, listener);
        // The peak is measured from here on.
        std::ofstream("/proc/self/clear_refs") << "5";
        before = StatusMegabytes("VmRSS");
        robot.PollMailbox();
        // The server thread shares this process, so its block of about 1 MiB counts in the peak
        // too.
        peak = StatusMegabytes("VmHWM");
        server.join();
    }
    close(listener);
    state.counters["rss_before_MB"] = before;
    state.counters["rss_peak_MB"] = peak;
}

} // namespace

BENCHMARK(BM_EmailRobotHugeMessage)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

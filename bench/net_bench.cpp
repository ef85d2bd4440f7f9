// HTTP client throughput over loopback: a server thread in this process serves a 64 MiB body
// (with a Content-Length, or chunked in 64 KiB chunks); TSimpleWeb and libcurl each fetch it
// into memory. Bytes per second are reported for both: the median of five runs, so that one
// disturbance of the machine does not decide them.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "net/uInternetConnection.h"
#include "net/uSimpleWeb.h"

#include "bench/net_bench_server.h"

namespace {

// Runs two HTTP clients against one server inside the process and turns the bytes fetched into
// throughput. The server is a single static object: its first use fills the body, binds a loopback
// port and starts a thread, and later calls reuse it. The benchmarks build their URLs from that
// port, and the path alone picks how the body is framed. Connections are served one at a time.
constexpr size_t kBodySize = kLoopBodySize;
constexpr size_t kChunk = 64 * 1024;

class TLoopServer {
public:
    TLoopServer()
    {
        FBody.resize(kBodySize);
        for (size_t i = 0; i < kBodySize; ++i)
            FBody[i] = char(i * 31);
        FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in a is still zero, so the kernel picks a free one; getsockname below reads it
        // back for Port.
        bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(FListen, 16);
        socklen_t len = sizeof a;
        getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
        Port = ntohs(a.sin_port);
        FThread = std::thread([this] { Serve(); });
    }
    // FStop is set first so that Serve leaves its loop once it wakes, when idle at the latest as
    // the 100 ms poll runs out. The socket is closed only after the join, since the thread still
    // uses the descriptor.
    ~TLoopServer()
    {
        FStop = true;
        shutdown(FListen, SHUT_RDWR);
        FThread.join();
        close(FListen);
    }
    int Port = 0;

private:
    static void SendAll(int fd, const char* p, size_t n)
    {
        while (n) {
            // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client
            // that hung up into an error return, where SIGPIPE would end the whole benchmark.
            ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
            if (w <= 0)
                return;
            p += w;
            n -= size_t(w);
        }
    }
    void Serve()
    {
        while (!FStop) {
            pollfd p{FListen, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            int fd = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            std::string request;
            char buf[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t r = recv(fd, buf, sizeof buf, 0);
                if (r <= 0)
                    break;
                request.append(buf, size_t(r));
            }
            // The spaces tie the match to the whole path, as in "GET /chunked HTTP/1.1"; other
            // paths get the Content-Length answer.
            if (request.find(" /chunked ") != std::string::npos) {
                std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
                SendAll(fd, head.data(), head.size());
                char size[32];
                for (size_t at = 0; at < kBodySize; at += kChunk) {
                    // Chunk sizes are sent in hexadecimal, so 65536 goes out as "10000". The body
                    // makes 1024 full chunks; kBodySize must stay a multiple of kChunk, or the
                    // last send would read past FBody.
                    int n = snprintf(size, sizeof size, "%zx\r\n", kChunk);
                    SendAll(fd, size, size_t(n));
                    SendAll(fd, FBody.data() + at, kChunk);
                    SendAll(fd, "\r\n", 2);
                }
                SendAll(fd, "0\r\n\r\n", 5);
            } else {
                std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBodySize) +
                                   "\r\nConnection: close\r\n\r\n";
                SendAll(fd, head.data(), head.size());
                SendAll(fd, FBody.data(), FBody.size());
            }
            // Ending the sending side first and then reading until the client closes lets the body
            // arrive whole: closing with unread input could reset the connection and lose data
            // still on its way.
            shutdown(fd, SHUT_WR);
            while (recv(fd, buf, sizeof buf, 0) > 0) {
            }
            close(fd);
        }
    }
    std::string FBody;
    int FListen = -1;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

TLoopServer& Server()
{
    static TLoopServer server;
    return server;
}

void SimpleWebGet(benchmark::State& state, const char* path)
{
    kym::InternetConnection().SetHTTPProxyKind(-1);
    std::string url = "http://127.0.0.1:" + std::to_string(Server().Port) + path;
    for (auto _ : state) {
        kym::TSimpleWeb web(true);
        if (!web.Get(url, 30) || web.Body()->Size() != int64_t(kBodySize))
            state.SkipWithError("transfer failed");
        benchmark::DoNotOptimize(web.Body()->Memory());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBodySize));
}

// libcurl calls this for each piece it receives, with user being the string set by
// CURLOPT_WRITEDATA. Returning less than size * count would abort the transfer.
size_t CurlWrite(char* data, size_t size, size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

void CurlGet(benchmark::State& state, const char* path)
{
    std::string url = "http://127.0.0.1:" + std::to_string(Server().Port) + path;
    for (auto _ : state) {
        std::string body;
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CurlWrite);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        if (curl_easy_perform(curl) != CURLE_OK || body.size() != kBodySize)
            state.SkipWithError("transfer failed");
        curl_easy_cleanup(curl);
        benchmark::DoNotOptimize(body.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBodySize));
}

void BM_SimpleWebGet_Length(benchmark::State& state) { SimpleWebGet(state, "/length"); }
void BM_CurlGet_Length(benchmark::State& state) { CurlGet(state, "/length"); }
void BM_SimpleWebGet_Chunked(benchmark::State& state) { SimpleWebGet(state, "/chunked"); }
void BM_CurlGet_Chunked(benchmark::State& state) { CurlGet(state, "/chunked"); }

// Real time is used because the thread's processor time would leave out waiting on the socket and
// overstate the rate.
BENCHMARK(BM_SimpleWebGet_Length)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CurlGet_Length)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SimpleWebGet_Chunked)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CurlGet_Chunked)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

// Stands outside the unnamed namespace so that net_bench_session.cpp can link to it and share this
// server.
int LoopServerPort()
{
    return Server().Port;
}

BENCHMARK_MAIN();

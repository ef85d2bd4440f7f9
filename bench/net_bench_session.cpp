// The internet session's HTTP client fetching a 64 MiB body into a file over loopback, against
// libcurl writing the same body into a file. Bytes per second are reported for both.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "net/uInternetControls.h"
#include "platform/rtl/streams.h"
#include "platform/sys/files.h"

namespace {

constexpr size_t kFileBody = 64 * 1024 * 1024;

class TFileServer {
public:
    TFileServer()
    {
        FBody.resize(kFileBody);
        for (size_t i = 0; i < kFileBody; ++i)
            FBody[i] = char(i * 37);
        FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(FListen, 16);
        socklen_t len = sizeof a;
        getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
        Port = ntohs(a.sin_port);
        FThread = std::thread([this] { Serve(); });
    }
    ~TFileServer()
    {
        FStop = true;
        shutdown(FListen, SHUT_RDWR);
        FThread.join();
        close(FListen);
    }
    int Port = 0;

private:
    void Serve()
    {
        while (!FStop) {
            int fd = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            std::string request;
            char buf[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t r = recv(fd, buf, sizeof buf, 0);
                if (r <= 0)
                    break;
                request.append(buf, size_t(r));
            }
            std::string head = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(kFileBody) + "\r\n\r\n";
            send(fd, head.data(), head.size(), MSG_NOSIGNAL);
            const char* p = FBody.data();
            size_t n = FBody.size();
            while (n) {
                ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
                if (w <= 0)
                    break;
                p += w;
                n -= size_t(w);
            }
            close(fd);
        }
    }
    std::string FBody;
    int FListen = -1;
    std::thread FThread;
    std::atomic<bool> FStop{false};
};

TFileServer& FileServer()
{
    static TFileServer server;
    return server;
}

const std::string& TargetFile()
{
    static const std::string name = std::string(kym::TempFolder()) + "kym-bench-session.bin";
    return name;
}

void BM_HTTPControlGet_File(benchmark::State& state)
{
    FileServer();
    for (auto _ : state) {
        kym::THTTPControl http;
        http.Host = "127.0.0.1:" + std::to_string(FileServer().Port);
        kym::TFileStream out(TargetFile(), kym::fmCreate);
        const auto headers = http.Get("/file", "", out);
        if (headers.empty() || out.GetSize() != int64_t(kFileBody))
            state.SkipWithError("short transfer");
        http.Close();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBody));
}

size_t WriteToFile(char* data, size_t size, size_t count, void* file)
{
    return std::fwrite(data, size, count, static_cast<FILE*>(file)) * size;
}

void BM_CurlGet_File(benchmark::State& state)
{
    FileServer();
    const std::string url = "http://127.0.0.1:" + std::to_string(FileServer().Port) + "/file";
    for (auto _ : state) {
        FILE* f = std::fopen(TargetFile().c_str(), "wb");
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToFile);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, f);
        if (curl_easy_perform(curl) != CURLE_OK)
            state.SkipWithError("curl failed");
        curl_easy_cleanup(curl);
        std::fclose(f);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBody));
}

} // namespace

BENCHMARK(BM_HTTPControlGet_File)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlGet_File)->Unit(benchmark::kMillisecond)->UseRealTime();

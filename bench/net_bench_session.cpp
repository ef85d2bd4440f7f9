// The internet session's HTTP client fetching the loopback server's 64 MiB body into a file,
// against libcurl writing the same body into a file. Bytes per second are reported for both.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <string>

#include "net/uInternetControls.h"
#include "platform/rtl/streams.h"
#include "platform/sys/files.h"

#include "bench/net_bench_server.h"

namespace {

// Times two clients that fetch "/file" from the shared loopback server and write it to the same
// temporary path, so both meet the same file system. The server has no special case for that path
// and answers with a Content-Length. Opening the file and setting up the client are repeated, and
// timed, in each round.
constexpr size_t kFileBody = kLoopBodySize;

const std::string& TargetFile()
{
    static const std::string name = std::string(kym::TempFolder()) + "kym-bench-session.bin";
    return name;
}

void BM_HTTPControlGet_File(benchmark::State& state)
{
    // Called before the loop so that filling the body and starting the server thread stay out of
    // the first round's time.
    LoopServerPort();
    for (auto _ : state) {
        kym::THTTPControl http;
        http.Host = "127.0.0.1:" + std::to_string(LoopServerPort());
        kym::TFileStream out(TargetFile(), kym::fmCreate);
        const auto headers = http.Get("/file", "", out);
        if (headers.empty() || out.GetSize() != int64_t(kFileBody))
            state.SkipWithError("short transfer");
        http.Close();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBody));
}

// fwrite counts items, so the result is multiplied by size to give libcurl bytes. After a short
// write the number is below size * count, and curl_easy_perform then fails instead of timing a
// truncated file.
size_t WriteToFile(char* data, size_t size, size_t count, void* file)
{
    return std::fwrite(data, size, count, static_cast<FILE*>(file)) * size;
}

void BM_CurlGet_File(benchmark::State& state)
{
    LoopServerPort();
    const std::string url = "http://127.0.0.1:" + std::to_string(LoopServerPort()) + "/file";
    for (auto _ : state) {
        FILE* f = std::fopen(TargetFile().c_str(), "wb");
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToFile);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, f);
        if (curl_easy_perform(curl) != CURLE_OK)
            state.SkipWithError("curl failed");
        curl_easy_cleanup(curl);
        // Closing inside the loop counts the flush of stdio's buffer in the time; the handle that
        // holds f is gone by then.
        std::fclose(f);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBody));
}

} // namespace

BENCHMARK(BM_HTTPControlGet_File)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CurlGet_File)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

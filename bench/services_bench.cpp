// Service benchmarks: reading a news feed into a tree against libxml2, and the Diamond cipher
// streams and key schedule.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <chrono>
#include <random>
#include <string>

#include "foundation/uDiamond.h"
#include "foundation/uXMLParser.h"
#include "platform/rtl/streams.h"

namespace kym {
namespace {

// ---- XML feeds ----

// An RSS 2.0 feed of about 1 MB as news services send it: items with titles, links, entity
// references, CDATA descriptions holding markup, dates and categories.
const std::string& Feed()
{
    static const std::string feed = [] {
        static const char* const kWords[] = {"council", "weather", "storm", "market", "school", "road", "match",
                                             "festival", "election", "bridge", "&amp;", "museum", "&quot;fair&quot;"};
        std::mt19937 rng(17);
        auto words = [&](int n) {
            std::string s;
            for (int i = 0; i < n; ++i) {
                if (i)
                    s += ' ';
                s += kWords[rng() % (sizeof kWords / sizeof kWords[0])];
            }
            return s;
        };
        std::string f = "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n"
                        "<rss version=\"2.0\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n<channel>\n"
                        "  <title>Local News</title>\n  <link>http://news.example.com/</link>\n"
                        "  <description>Headlines &amp; more</description>\n";
        for (int i = 0; f.size() < (1u << 20); ++i) {
            f += "  <item>\n    <title>" + words(6) + "</title>\n";
            f += "    <link>http://news.example.com/story.php?id=" + std::to_string(i) + "&amp;src=rss</link>\n";
            f += "    <description><![CDATA[<p>" + words(30) + "</p><p><a href=\"http://x/" + std::to_string(i) +
                 "\">more</a></p>]]></description>\n";
            f += "    <category domain=\"http://news.example.com/cat\">" + words(1) + "</category>\n";
            f += "    <pubDate>Mon, 0" + std::to_string(1 + i % 9) + " Jan 2024 08:30:00 GMT</pubDate>\n";
            f += "    <guid isPermaLink=\"false\">story-" + std::to_string(i) + "</guid>\n";
            f += "    <dc:creator>" + words(2) + "</dc:creator>\n  </item>\n";
        }
        f += "</channel>\n</rss>\n";
        return f;
    }();
    return feed;
}

void ParseWithLibXml2(const std::string& feed)
{
    xmlDocPtr doc = xmlReadMemory(feed.data(), int(feed.size()), "feed.xml", nullptr, XML_PARSE_NONET);
    benchmark::DoNotOptimize(doc);
    xmlFreeDoc(doc);
}

void BM_FeedLibXml2(benchmark::State& state)
{
    const std::string& feed = Feed();
    for (auto _ : state)
        ParseWithLibXml2(feed);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(feed.size()));
}
BENCHMARK(BM_FeedLibXml2)->Unit(benchmark::kMillisecond);

// Builds the whole tree and frees it, as the display does for each feed it reads; reports
// its throughput as a ratio of libxml2's over the same passes.
void BM_FeedXMLParser(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const AnsiString feed = Feed();
    auto start = Clock::now();
    for (auto _ : state) {
        TXMLParser parser;
        parser.Parse(feed);
        benchmark::DoNotOptimize(parser.GetSymbol(0));
    }
    std::chrono::duration<double> ours = Clock::now() - start;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(feed.size()));

    start = Clock::now();
    for (benchmark::IterationCount i = 0; i < state.iterations(); ++i)
        ParseWithLibXml2(feed);
    std::chrono::duration<double> reference = Clock::now() - start;
    state.counters["throughput_vs_libxml2"] = reference.count() / ours.count();
}
BENCHMARK(BM_FeedXMLParser)->Unit(benchmark::kMillisecond);

// ---- Diamond ----

// A stream that takes everything and keeps nothing: only the cipher is measured.
class TNullStream : public TStream {
public:
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void*, int64_t count) override
    {
        FPosition += count;
        return count;
    }
    int64_t Seek(int64_t, TSeekOrigin) override { return FPosition; }

private:
    int64_t FPosition = 0;
};

constexpr int64_t kStreamBytes = 64ll << 20;
constexpr int64_t kChunk = 64 << 10;

void BM_DiamondEncryptionStream64MiB(benchmark::State& state)
{
    std::string chunk(size_t(kChunk), '\0');
    std::mt19937 rng(2);
    for (char& c : chunk)
        c = char(rng());
    for (auto _ : state) {
        TNullStream sink;
        TDiamondEncryptionStream stream(sink, "archive key");
        for (int64_t done = 0; done < kStreamBytes; done += kChunk)
            stream.WriteBuffer(chunk.data(), kChunk);
        stream.Finish();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kStreamBytes);
}
BENCHMARK(BM_DiamondEncryptionStream64MiB)->Unit(benchmark::kMillisecond)->Iterations(2);

// The remote link makes a cipher per packet: the first key costs the whole schedule, later
// ciphers of the same key copy it from the cache.
void BM_DiamondKeySchedule(benchmark::State& state)
{
    const bool cached = state.range(0) != 0;
    for (auto _ : state) {
        if (!cached)
            TDiamond::ClearKeyScheduleCache();
        TDiamond cipher;
        cipher.SetKey("remote link key");
        benchmark::DoNotOptimize(cipher.EncryptString("packet"));
    }
}
BENCHMARK(BM_DiamondKeySchedule)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace kym

BENCHMARK_MAIN();

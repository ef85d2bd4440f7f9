// The clean-up tool's scan of the data root.
//
// BM_CleanupProcessFiles: the scan of a tree of 20,000 files (100 folders of 200, two levels
// deep) with a counting action in place of moving or deleting, in Unprotect mode so that every
// file passes the extension rules: folder descriptors, a status of each entry without
// following links, the file rules and the used-file lookup. BM_TreeWalkReference: the standard
// library's recursive_directory_iterator with each entry's status over the same tree. Goal:
// the scan takes at most twice the reference's real time.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "display/uCleanup.h"
#include "platform/sys/paths.h"

namespace kym {
namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 200;

// The tree, made once for both benchmarks and removed at the end of the program.
const std::string& Tree()
{
    static const std::string root = [] {
        char pattern[] = "/tmp/kym-bench-cleanup-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            std::abort();
        const std::string dir = std::string(pattern) + "/";
        const char* extensions[] = {".mvq", ".jpg", ".txt", ".gif", ".bak"};
        for (int f = 0; f < kFolders; ++f) {
            const std::string folder = dir + "Group" + std::to_string(f / 10) + "/Folder" + std::to_string(f) + "/";
            std::filesystem::create_directories(folder);
            for (int i = 0; i < kFilesPerFolder; ++i)
                std::ofstream(folder + "file" + std::to_string(i) + extensions[i % 5]) << i;
        }
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(Tree(), ec);
        });
        return dir;
    }();
    return root;
}

void BM_CleanupProcessFiles(benchmark::State& state)
{
    SetDataRoot(Tree());
    TCleanupOptions options;
    TCleanupStep step;
    step.Enabled = true;
    step.Protect = false;
    int64_t files = 0;
    for (auto _ : state) {
        TCleanup cleanup(options, nullptr);
        files = 0;
        cleanup.ProcessFiles(step, [&files](int, const AnsiString&, const AnsiString&) { ++files; });
        benchmark::DoNotOptimize(files);
    }
    SetDataRoot(AnsiString());
    state.counters["files"] = double(files);
    state.SetItemsProcessed(state.iterations() * files);
}
BENCHMARK(BM_CleanupProcessFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TreeWalkReference(benchmark::State& state)
{
    int64_t files = 0;
    for (auto _ : state) {
        files = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(Tree()))
            files += std::filesystem::is_regular_file(entry.symlink_status());
        benchmark::DoNotOptimize(files);
    }
    state.counters["files"] = double(files);
    state.SetItemsProcessed(state.iterations() * files);
}
BENCHMARK(BM_TreeWalkReference)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace kym

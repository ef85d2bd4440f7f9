// Select Graphic listing a folder of 2,000 pictures and 50 GBP packs of 10 entries, against a
// plain std::filesystem walk with the same extension test that reads the packs' entries into
// a vector, in the same run.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "editor/uGraphicSelect.h"
#include "model/uGBP.h"
#include "platform/rtl/streams.h"
#include "tests/editor/gbp_fixture.h"

using namespace kym;

namespace {

// Times two ways of listing one generated folder: the dialog's ListFiles, and a bare directory
// walk that reads the packs itself and sorts by name. Both take the folder from Folder(), which
// builds it once a process, and both filter with kMask, so they face the same files. Each checks
// its last result against 2,000 + 50 x 10 = 2,500 items and reports an error on a mismatch, so a
// listing that drops items cannot pass as a fast one.
constexpr int kPictures = 2000;
constexpr int kPacks = 50;
constexpr int kEntriesPerPack = 10;
constexpr const char* kMask = "*.bmp;*.gbp";

const std::string& Folder()
{
    // The initialiser runs on the first call only, which both benchmarks make before their timed
    // loops. Files left from an earlier run would change the item count, so the folder is emptied
    // first. The path keeps its trailing slash because file names are appended to it directly.
    static const std::string folder = [] {
        const std::string path = (std::filesystem::temp_directory_path() / "kym_editor_bench_pictures/").string();
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
        // The .bmp files hold 70 letters B rather than a bitmap; the plain walk takes them by name
        // and never opens them.
        const std::string bytes(70, 'B');
        for (int i = 0; i < kPictures; ++i)
            std::ofstream(path + "picture" + std::to_string(i) + ".bmp", std::ios::binary) << bytes;
        std::vector<std::string> names;
        for (int e = 0; e < kEntriesPerPack; ++e)
            names.push_back("Entry " + std::to_string(e));
        for (int p = 0; p < kPacks; ++p)
            gbpfixture::WritePack(path + "pack" + std::to_string(p) + ".gbp", names);
        return path;
    }();
    return folder;
}

void EnsureApplication()
{
    // Qt allows one QApplication at a time, so an existing one is kept. The platform must be set
    // before construction, and argc and argv are static because Qt refers to them for the
    // application's whole life.
    if (QApplication::instance())
        return;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "editor_bench";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// A loose picture has an empty Pack and Number 0; a pack entry carries its pack's path and a
// Number counted from 1 within that pack.
struct TPlainItem {
    std::string Name;
    std::string Pack;
    int Number = 0;
};

void BM_SelectGraphicListing(benchmark::State& state)
{
    EnsureApplication();
    gbpfixture::RegisterPackFormat();
    const std::string& folder = Folder();
    TfrmSelectGraphic dialog;
    dialog.Filter = std::string("Pictures|") + kMask;
    dialog.FilterIndex = 1;
    dialog.SetDirectory(folder);
    for (auto _ : state) {
        dialog.ListFiles();
        benchmark::DoNotOptimize(dialog.ItemCount());
    }
    if (dialog.ItemCount() != kPictures + kPacks * kEntriesPerPack)
        state.SkipWithError("wrong item count");
}
BENCHMARK(BM_SelectGraphicListing)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainPictureListing(benchmark::State& state)
{
    gbpfixture::RegisterPackFormat();
    const std::string& folder = Folder();
    const TExtensionFilter filter = MaskExtensions(kMask);
    size_t count = 0;
    for (auto _ : state) {
        std::vector<TPlainItem> items;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.is_directory())
                continue;
            const std::string name = entry.path().filename().string();
            if (!filter.Accepts(name))
                continue;
            // The size test keeps the subtraction from wrapping below zero: "pack0.gbp" has 9
            // characters, so the comparison starts at 5.
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".gbp") == 0) {
                TGBP pack;
                TFileStream stream(entry.path().string(), fmOpenRead | fmShareDenyWrite);
                TGraphicInfo info;
                int number = 0;
                for (bool more = pack.FirstEntry(stream, info); more; more = pack.NextEntry(stream, info))
                    items.push_back({info.Name, entry.path().string(), ++number});
            } else {
                items.push_back({name, std::string(), 0});
            }
        }
        std::sort(items.begin(), items.end(), [](const TPlainItem& a, const TPlainItem& b) { return a.Name < b.Name; });
        count = items.size();
        benchmark::DoNotOptimize(items.data());
    }
    if (count != size_t(kPictures + kPacks * kEntriesPerPack))
        state.SkipWithError("wrong item count");
}
BENCHMARK(BM_PlainPictureListing)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

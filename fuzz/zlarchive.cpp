// Migration archives from anywhere: the first byte picks where the image is split into two
// volumes (0: one volume). Every entry is listed and extracted into a scratch folder; nothing
// may be written outside it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "scheduler/uZL.h"
#include "fuzz/common/scratch_file.h"

using namespace kym;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    namespace fs = std::filesystem;
    static const fs::path root = kym::fuzz::ScratchFolder();
    const fs::path out = root / "out";
    // Entries extracted from the previous input are removed, so they cannot affect how this one
    // extracts.
    fs::remove_all(out);
    fs::create_directory(out);
    std::string image(reinterpret_cast<const char*>(data + 1), size - 1);
    // A first byte of 10 splits after 30 bytes. The minimum keeps the split inside the image, and
    // a split at its end leaves the second volume empty.
    size_t split = data[0] == 0 ? image.size() : std::min<size_t>(image.size(), data[0] * 3);
    const std::string name = (root / "a.zl").string();
    std::ofstream(name, std::ios::binary | std::ios::trunc) << image.substr(0, split);
    std::ofstream(ArchiveVolumeName(name, 2), std::ios::binary | std::ios::trunc) << image.substr(split);
    try {
        // The callback says yes to volume 2 and no to other numbers, which matches the two files
        // just written.
        TArchiveVolumes volumes(name, false, 0, [](int v) { return v == 2; });
        TStream& in = volumes.Stream();
        uint32_t sig = 0;
        // The four bytes are taken off the stream but not compared, so images with a different
        // signature still reach the header reader.
        in.ReadBuffer(&sig, 4);
        // The limit ends the run for an image that keeps yielding headers without an end mark.
        for (int i = 0; i < 1000; ++i) {
            TArchiveHeader h;
            ReadArchiveHeader(in, h, false);
            if (h.IsEnd())
                break;
            int r = ExtractArchiveEntryToFolder(out.string(), in, h, "fuzz");
            if (r != 0 && r != 254 && r != 255 && r != kArchiveRefused)
                std::abort();
        }
    } catch (const Exception&) {
    }
    // The scan is one level deep: it catches an entry that landed beside the output folder instead
    // of in it.
    for (const auto& e : fs::directory_iterator(root)) {
        std::string n = e.path().filename().string();
        if (n != "out" && n != "a.zl" && n != "a_2.ZL")
            std::abort();
    }
    return 0;
}

// The clean-up tool's walk over hostile schedule and page bytes, placed in a scratch data root
// as a schedule and as a page. Whatever the bytes name (parent folders, absolute paths, links,
// devices, the file itself), the walk ends without crashing, reads no file outside the data
// root and changes nothing: the rewrites it prepares are never committed here.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <QApplication>

#include "display/uCleanup.h"
#include "model/uPageFile.h"
#include "model/uSchedFile.h"
#include "platform/sys/paths.h"
#include "fuzz/common/scratch_file.h"

using namespace kym;

namespace {

std::string gRoot;

void Setup()
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "fuzz_cleanupcollect";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance())
        new QApplication(argc, argv);
    ReportPageError = nullptr;
    OnScheduleReadError = [](const AnsiString&) {};
    const std::string scratch = kym::fuzz::ScratchFolder();
    gRoot = scratch + "/root/";
    mkdir(gRoot.c_str(), 0700);
    mkdir((gRoot + "Pages").c_str(), 0700);
    // Bait outside the data root, and a link inside that leads to it.
    std::ofstream(scratch + "/outside.scd") << "outside";
    symlink((scratch + "/outside.scd").c_str(), (gRoot + "Pages/link.scd").c_str());
    setenv("KYM_DATA_ROOT", gRoot.c_str(), 1);
    SetDataRoot(gRoot);
}

void Walk(const char* name)
{
    TCleanupOptions options;
    options.Schedule = name;
    options.SubSchedules = true;
    options.RemoveExpired = true;
    options.RemoveMissing = true;
    TCleanup cleanup(options, nullptr);
    cleanup.CollectUsedFiles();
    char root[PATH_MAX];
    if (realpath(gRoot.c_str(), root) == nullptr)
        std::abort();
    const std::string inside = std::string(root) + "/";
    for (const AnsiString& file : cleanup.ReadFiles())
        if (file.compare(0, inside.size(), inside) != 0)
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (gRoot.empty())
        Setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LLVMFuzzerInitialize(nullptr, nullptr);
    const std::pair<const char*, const char*> files[] = {{"Pages/input.scd", ".\\Pages\\input.scd"},
                                                         {"Pages/input.mvq", ".\\Pages\\input.mvq"}};
    for (const auto& [native, stored] : files) {
        std::ofstream(gRoot + native, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(data), std::streamsize(size));
        Walk(stored);
    }
    return 0;
}

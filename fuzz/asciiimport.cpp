// Text import over hostile text: the first byte gives the import flags, the rest is the
// source text, imported into a page series in a scratch data root. Pages are written only as
// the series' own numbered files, and every one reads back as a page.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include <QGuiApplication>

#include "fuzz/common/scratch_file.h"
#include "model/uAsciiImport.h"
#include "model/uBasicTextPage.h"
#include "model/uPageFile.h"
#include "platform/sys/paths.h"

using namespace kym;

namespace {

void EnsureApplication()
{
    static int argc = 1;
    static char name[] = "fuzz_asciiimport";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        new QGuiApplication(argc, argv);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    EnsureApplication();
    const std::string root = fuzz::ScratchFolder() + "/";
    SetDataRoot(root);
    fuzz::WriteScratchFile(data + 1, size - 1, ".txt");
    std::unique_ptr<TTextPage> page = PageClass();
    page->Width = 320;
    page->Height = 240;
    page->GridY = data[0] >> 5;
    TAsciiImport settings;
    settings.Flags = data[0] & (aiJoinLines | aiFillBox | aiNoWrap);
    settings.SourceFile = ".\\input.txt";
    settings.NamePattern = ".\\Pages\\F";
    settings.Area = TRect{8, 8, 300, 200};
    const int32_t pages = ImportAsciiToPages(settings, page.get(), true);
    for (int32_t n = 1; n <= pages; ++n)
        if (!LoadPageFile(root + "Pages/F" + std::to_string(n) + ".mvq"))
            std::abort();
    if (std::filesystem::exists(root + "Pages/F" + std::to_string(pages + 1) + ".mvq"))
        std::abort();
    SetDataRoot("");
    return 0;
}

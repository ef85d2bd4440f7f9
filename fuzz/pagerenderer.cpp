// The page renderer over hostile documents: the first byte picks the document type and the
// news options, the rest is the document. Splitting into pages always ends, never goes
// backwards, and drawing into a small rectangle always moves on until the text is done.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QGuiApplication>

#include "display/uPageRenderer.h"
#include "fuzz/common/scratch_file.h"
#include "platform/gfx/graphics.h"
#include "platform/sys/paths.h"

using namespace kym;

namespace {

void EnsureApplication()
{
    static int argc = 1;
    static char name[] = "fuzz_pagerenderer";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        new QGuiApplication(argc, argv);
    }
}

const char* const kOptions[] = {"MODE=0", "MODE=1 FLAGS=6 CUTOFF=1", "MODE=2 FLAGS=12 PARASPACE=2",
                                "MODE=1 STORYSPACE=3"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    EnsureApplication();
    SetDataRoot(fuzz::ScratchFolder() + "/");
    const AnsiString text(reinterpret_cast<const char*>(data + 1), size - 1);
    const int32_t type = data[0] % 5;

    TPageRenderer splitter(nullptr);
    splitter.SetFileName(fuzz::ScratchFolder() + "/doc.xml");
    splitter.SetOptions(kOptions[(data[0] >> 3) & 3]);
    splitter.SetText(text, type);
    AnsiString page;
    int32_t flags = 0;
    int32_t last = -1;
    for (int guard = 0; splitter.GetNextPage(page, flags); ++guard) {
        if (splitter.Position() <= last || guard > int(size) + 2)
            std::abort();
        last = splitter.Position();
    }

    TBitmap bitmap(160, 60, pf32bit);
    TPageRenderer renderer(&bitmap.Canvas());
    renderer.SetText(text, type);
    last = -1;
    for (int guard = 0; !renderer.FDone; ++guard) {
        renderer.Render(TRect{0, 0, 160, 60});
        if ((renderer.FMode == dtPlain && renderer.Position() <= last) || guard > int(size) + 2)
            std::abort();
        last = renderer.Position();
    }
    return 0;
}

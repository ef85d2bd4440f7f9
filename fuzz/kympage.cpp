// The program's page classes over hostile page files: definitions in chunk 22, database field
// phrases and repeat lines with their options. Whatever loads is built three times into a
// small fitted target (three page images of a repeating page), without crashing, each image
// of the target's size or none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <QApplication>

#include "foundation/uDisplayArea.h"
#include "model/uBasicTextPage.h"
#include "model/uKymTextPage.h"
#include "model/uPageFile.h"
#include "platform/rtl/streams.h"

using namespace kym;

namespace {

constexpr int32_t kTargetWidth = 64;
constexpr int32_t kTargetHeight = 48;

void Setup()
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "fuzz_kympage";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance())
        new QApplication(argc, argv);
    ReportPageError = nullptr;
    SetDisplayArea(TRect{0, 0, 640, 480});
    InstallKymPageClasses();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The replay driver does not call LLVMFuzzerInitialize.
    static const bool ready = (Setup(), true);
    (void)ready;

    TMemoryStream stream;
    stream.WriteBuffer(data, int64_t(size));
    stream.SetPosition(0);
    std::unique_ptr<TTextPage> page = LoadPageFromStream(stream, ".mvq", false);
    if (!page)
        std::abort();
    // Movie lines start players and look for their files; they are not what is drawn here.
    for (TTextLine* line = page->FirstLine; line; line = line->Next)
        if (line->IsSpecial(skMovie))
            line->Special = 0;

    const TRect target{0, 0, kTargetWidth, kTargetHeight};
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<TPageBitmap> image = BuildPageBitmap(page.get(), true, &target, 0);
        if (image && (image->Width() != kTargetWidth || image->Height() != kTargetHeight))
            std::abort();
    }
    return 0;
}

// The page-file readers over hostile bytes: the chunk format (also inside compressed
// chunks) and the older formats, with and without their preview. A page that loads is
// written and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "foundation/uDisplayArea.h"
#include "model/uBasicTextPage.h"
#include "model/uOldPageFormats.h"
#include "model/uPageFile.h"
#include "platform/rtl/streams.h"

using namespace kym;

namespace {

bool Setup()
{
    ReportPageError = nullptr;
    SetDisplayArea(TRect{0, 0, 640, 480});
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = Setup();
    (void)ready;

    TMemoryStream stream;
    stream.WriteBuffer(data, int64_t(size));
    stream.SetPosition(0);
    std::unique_ptr<TTextPage> page = LoadPageFromStream(stream, ".mvq", false);
    if (!page)
        std::abort();
    // Movie lines would be measured (and their folders made) on saving; they are not what is
    // tested here.
    for (TTextLine* line = page->FirstLine; line; line = line->Next)
        if (line->IsSpecial(skMovie))
            line->Special = 0;
    page->GetFileList();
    std::unique_ptr<TTextPage> clone = ClonePage(*page);
    if (clone->LineCount() != page->LineCount())
        std::abort();

    if (size >= 2) {
        const int32_t version = data[0] | (data[1] << 8);
        if (IsOldPageVersion(version)) {
            stream.SetPosition(2);
            TTextPage scratch;
            scratch.LoadOldFormat(stream, version, ".pge", true);
        }
    }
    return 0;
}

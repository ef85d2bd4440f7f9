// The readers of stored previews over hostile bytes: the preview lookup of page files, old
// page files and JPEG files, and page files loaded as pictures in preview mode. Whatever the
// bytes, a preview that comes back is at most 96 x 96, and a failed load is one of the
// picture's own errors and keeps no file bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "foundation/uDisplayArea.h"
#include "model/uMVQ.h"
#include "model/uPageFile.h"
#include "model/uPagePreview.h"
#include "model/uThumbnail.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

using namespace kym;

namespace {

bool Setup()
{
    ReportPageError = nullptr;
    SetDisplayArea(TRect{0, 0, 640, 480});
    return true;
}

void CheckSize(int32_t width, int32_t height)
{
    if (width < 1 || height < 1 || width > kThumbnailSide || height > kThumbnailSide)
        std::abort();
}

void Preview(const uint8_t* data, size_t size)
{
    TMemoryStream stream;
    stream.WriteBuffer(data, int64_t(size));
    stream.SetPosition(0);
    if (std::unique_ptr<TDibImage> image = ReadPagePreview(stream, ".mvq"))
        CheckSize(image->Width(), image->Height());
}

// Only chunked page files: the others are rendered whole, which the page-file target covers.
void PageAsPicture(const uint8_t* data, size_t size)
{
    TMemoryStream stream;
    stream.WriteBuffer(data, int64_t(size));
    stream.SetPosition(0);
    TMVQ picture;
    GraphicPreviewMode = true;
    try {
        picture.LoadFromStream(stream);
        if (!picture.IsPreview)
            std::abort();
        CheckSize(picture.Width(), picture.Height());
    } catch (const EInvalidGraphic&) {
        if (picture.FileBytes())
            std::abort();
    } catch (const EAbort&) {
        if (picture.FileBytes())
            std::abort();
    }
    GraphicPreviewMode = false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = Setup();
    (void)ready;

    Preview(data, size);
    if (size >= 4 && data[0] == 0x30 && data[1] == 0x20 && data[2] == 0x1A && data[3] == 0x41)
        PageAsPicture(data, size);
    return 0;
}

// The content sniffer over hostile bytes: every registered reader and every fallback may be
// asked; whatever loads must be a whole picture, and nothing but a damaged PNG may raise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "model/uExtGraphic.h"
#include "model/uGif.h"
#include "model/uSchedPicture.h"
#include "platform/rtl/exceptions.h"

using namespace kym;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool hooked = [] {
        HookSCD();
        return true;
    }();
    (void)hooked;
    // Readers are linked in by use; the GIF reader is part of what is fuzzed.
    (void)GraphicClassOf<TGif>();

    TMemoryStream stream;
    stream.WriteBuffer(data, int64_t(size));
    stream.SetPosition(0);
    TPicture picture;
    bool loaded = false;
    try {
        loaded = LoadPictureFromStream(picture, stream);
    } catch (const EInvalidGraphic&) {
        if (size < 4 || std::memcmp(data + 1, "PNG", 3) != 0)
            std::abort();
        return 0;
    }
    if (loaded != (picture.Graphic() != nullptr))
        std::abort();
    if (loaded && (picture.Width() < 0 || picture.Height() < 0))
        std::abort();
    return 0;
}

// The GIF reader over hostile files: the header, the first frame, then every further frame
// with a rewind in between, on the picture and on a clone that steps its own canvas.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "model/uGif.h"
#include "platform/rtl/exceptions.h"

using namespace kym;

namespace {

// Enough frames to reach the rewind and the disposal of the last frame, few enough to stay
// fast on files that are one long animation.
constexpr int kMaxFrames = 64;
// Screens beyond this are legal but only make each run slow; the code paths are the same.
constexpr int64_t kMaxFuzzScreenPixels = int64_t(1) << 20;

void StepFrames(TAnimatedGraphic& picture)
{
    for (int i = 0; i < kMaxFrames && picture.ReadNextFrame(); ++i)
        if (picture.Width() != static_cast<TGif&>(picture).ScreenWidth)
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size >= 10 && int64_t(data[6] | data[7] << 8) * (data[8] | data[9] << 8) > kMaxFuzzScreenPixels)
        return 0;
    TMemoryStream stream;
    stream.WriteBuffer(data, int64_t(size));
    stream.SetPosition(0);
    TGif gif;
    try {
        gif.LoadFromStream(stream);
    } catch (const Exception&) {
        if (gif.FileBytes())
            std::abort(); // a refused file keeps no bytes
        return 0;
    }
    if (gif.Width() != gif.ScreenWidth || gif.Height() != gif.ScreenHeight)
        std::abort();
    try {
        std::unique_ptr<TAnimatedGraphic> clone = gif.Clone();
        StepFrames(gif);
        gif.Rewind();
        StepFrames(*clone);
    } catch (const EInvalidGraphic&) {
        // Later frames report damage to the animation.
    }
    return 0;
}

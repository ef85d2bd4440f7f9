// Page transitions over hostile parameters: the bytes choose a registered wipe, the sizes of
// its pictures (up to 64 x 64), a display rectangle that may reach past the target, a speed
// outside the stepping range, the preview flag, the step interval and the option text that a
// schedule from another unit carries. Every wipe must run to its end within its time plus a
// margin, draw only on its target and end on the new picture after Finish.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <QApplication>

#include "effects/uWipes2.h"
#include "platform/gfx/graphics.h"
#include "platform/sys/clock.h"

using namespace kym;

namespace {

constexpr int32_t kMaxSide = 64;
constexpr int32_t kTargetSide = 96;
// The longest wipe: a pixel wipe (500 ms a speed unit) at speed 16, and the Random wipe that
// may run one.
constexpr uint64_t kLongestMs = 500 * 16;

TFakeClock& Clock()
{
    static TFakeClock clock;
    return clock;
}

void Setup()
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "fuzz_wipes";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance())
        new QApplication(argc, argv);
    SetClock(&Clock());
    RegisterSecondWipeFamily();
}

// Reads the input front to back; zeros once it is used up.
struct TBytes {
    const uint8_t* Data;
    size_t Size;
    size_t At = 0;
    uint8_t Next() { return At < Size ? Data[At++] : 0; }
    std::string Rest() { return std::string(reinterpret_cast<const char*>(Data + At), Size - At); }
};

std::unique_ptr<TBitmap> Picture(int32_t w, int32_t h, uint32_t seed)
{
    auto bitmap = std::make_unique<TBitmap>(w, h, pf32bit);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            bitmap->Image().SetArgb(x, y, 0xFF000000u | ((uint32_t(x * 37 + y * 11) * seed) & 0xFFFFFF));
    return bitmap;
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

    TBytes in{data, size};
    int32_t index = in.Next();
    TWipe* prototype = FirstWipe();
    for (; index > 0 && prototype; --index)
        prototype = NextWipe(prototype);
    if (!prototype)
        prototype = FirstWipe();
    const int32_t w = 1 + in.Next() % kMaxSide, h = 1 + in.Next() % kMaxSide;
    const int32_t left = int8_t(in.Next()) % 16, top = int8_t(in.Next()) % 16;
    const TRect rect{left, top, left + in.Next() % 128, top + in.Next() % 128};
    const int32_t speed = int8_t(in.Next()) % 24;
    const uint8_t flags = in.Next();
    const int32_t stepMs = 1 + in.Next() % 64;

    std::unique_ptr<TBitmap> oldPicture = Picture(w, h, 3), newPicture = Picture(w, h, 7);
    TBitmap target(kTargetSide, kTargetSide, pf32bit);
    std::unique_ptr<TWipe> wipe = CloneWipe(prototype);
    if (auto* timed = dynamic_cast<TQvWipe*>(wipe.get()))
        timed->Preview = (flags & 1) != 0;
    wipe->SetOptions(in.Rest());
    if (flags & 2) {
        TBitmap between(w, h, pf32bit);
        wipe->PrepareTarget(between);
    }
    wipe->Start(oldPicture.get(), newPicture.get(), rect, &target.Canvas(), speed);
    const uint64_t start = Clock().NowMilliseconds();
    bool done = false;
    while (!done) {
        Clock().Advance(uint64_t(stepMs));
        wipe->Step(done);
        if (Clock().NowMilliseconds() - start > kLongestMs + 64 + uint64_t(stepMs))
            std::abort(); // a wipe that does not end
    }
    wipe->Finish();
    // Unscaled onto a rectangle inside the target, the last frame is the new picture.
    if (rect.Left >= 0 && rect.Top >= 0 && rect.Width() == w && rect.Height() == h)
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                if (target.Image().GetArgb(rect.Left + x, rect.Top + y) != newPicture->Image().GetArgb(x, y))
                    std::abort();
    return 0;
}

// Line effects over hostile settings: the bytes choose a picture effect, a text effect or a
// text animation, its four numbers and its settings text (as a page from another unit may
// carry them), and a small bitmap of any layout (palette, 15, 16, 24, 32 bits) with a
// rectangle that may reach past it. Nothing may crash, hang or write outside the bitmap.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>

#include "effects/uLineEffects.h"
#include "effects/uWipes1.h"
#include "model/uBasicTextPage.h"
#include "model/uEffects.h"
#include "platform/gfx/graphics.h"
#include "platform/rtl/lists.h"
#include "platform/sys/clock.h"

using namespace kym;

namespace {

constexpr int32_t kMaxSide = 24;

TFakeClock& Clock()
{
    static TFakeClock clock;
    return clock;
}

void Setup()
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "fuzz_effects";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance())
        new QApplication(argc, argv);
    SetClock(&Clock());
    RegisterFirstWipeFamily();
    RegisterLineEffects();
}

struct TBytes {
    const uint8_t* Data;
    size_t Size;
    size_t At = 0;
    uint8_t Next() { return At < Size ? Data[At++] : 0; }
    int32_t Int()
    {
        // One byte picks the kind of number: small, near a range limit, or any 32 bits.
        const uint8_t kind = Next();
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = v << 8 | Next();
        switch (kind % 4) {
        case 0: return int32_t(int8_t(v));
        case 1: return int32_t(v % 401) - 200;
        case 2: return int32_t(v & 0xFFFF);
        default: return int32_t(v);
        }
    }
    std::string Text(size_t max)
    {
        const size_t n = std::min<size_t>(Next(), max);
        std::string s;
        for (size_t i = 0; i < n && At < Size; ++i)
            s += char(Next());
        return s;
    }
};

std::unique_ptr<TBitmap> MakeBitmap(TBytes& in, int32_t w, int32_t h)
{
    static const TPixelFormat formats[] = {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit};
    const TPixelFormat f = formats[in.Next() % 7];
    auto b = std::make_unique<TBitmap>(w, h, f);
    if (f == pf8bit || f == pf4bit || f == pf1bit) {
        std::vector<TRGBQuad> palette(size_t(1) << (f == pf8bit ? 8 : f == pf4bit ? 4 : 1));
        for (size_t i = 0; i < palette.size(); ++i)
            palette[i] = TRGBQuad{uint8_t(i * 7), uint8_t(i * 3), uint8_t(i), 0};
        b->SetPalette(palette);
    }
    const uint8_t seed = in.Next();
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = b->ScanLine(y);
        for (int32_t i = 0; i < b->RowBytes(); ++i)
            row[i] = uint8_t((i * 31 + y * 17) ^ seed ^ in.Next());
    }
    return b;
}

template <class T> std::vector<T*> Collect(T* (*first)(), T* (*next)(const T*))
{
    std::vector<T*> all;
    for (T* e = first(); e; e = next(e))
        all.push_back(e);
    return all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = (Setup(), true);
    (void)ready;
    TBytes in{data, size};
    const uint8_t what = in.Next() % 3;
    const uint8_t which = in.Next();
    const int32_t w = 1 + in.Next() % kMaxSide, h = 1 + in.Next() % kMaxSide;
    const TRect rect{int32_t(int8_t(in.Next())) % 8, int32_t(int8_t(in.Next())) % 8, w - int32_t(int8_t(in.Next())) % 8,
                     h - int32_t(int8_t(in.Next())) % 8};
    const int32_t p1 = in.Int(), p2 = in.Int(), p3 = in.Int(), p4 = in.Int();
    const AnsiString text = in.Text(64);
    auto bitmap = MakeBitmap(in, w, h);

    if (what == 0) {
        static const std::vector<TEffect*> effects = Collect<TEffect>(&FirstEffect, &NextEffect);
        TEffect* e = effects[which % effects.size()];
        auto under = MakeBitmap(in, 1 + in.Next() % kMaxSide, 1 + in.Next() % kMaxSide);
        e->UnderlyingPicture = (which & 0x80) ? under.get() : nullptr;
        if (in.Next() & 1)
            e->ApplyToCanvas(bitmap->Canvas(), rect, p1, p2, p3, p4, text);
        else
            e->ApplyToBitmap(*bitmap, rect, p1, p2, p3, p4, text);
        e->UnderlyingPicture = nullptr;
    } else if (what == 1) {
        static const std::vector<TTextEffect*> effects = Collect<TTextEffect>(&FirstTextEffect, &NextTextEffect);
        TTextEffect* e = effects[which % effects.size()];
        auto mask = MakeBitmap(in, w, h);
        auto background = MakeBitmap(in, w, h);
        e->ApplyToText(*bitmap, *mask, *background, rect, p1, p2, p3, p4, text);
    } else {
        static const char* const names[] = {"Wipe", "Spell", "Travel"};
        auto animation = CreateTextAnimation(names[which % 3]);
        if (!animation)
            abort();
        TTextPage page;
        page.Width = w;
        page.Height = h;
        TTextLine* line = page.AddLine();
        line->Flags = (in.Next() & 1) ? lfBox | lfFilled : 0;
        line->Rect = TRect{p1 % 64, p2 % 64, p1 % 64 + (p3 & 0x3F), p2 % 64 + (p4 & 0x3F)};
        line->FillColor = 0x123456;
        TTextPhrase* phrase = page.AddPhrase(*line);
        phrase->Text = in.Text(12);
        phrase->Font.Height = int32_t(in.Next() % 40) - 8;
        TTextAnimation record;
        record.Kind = 1 + (in.Next() & 1);
        record.StartTime = p3;
        record.EndTime = p4;
        record.StartSize = int32_t(int8_t(in.Next())) * 4;
        record.EndSize = int32_t(in.Next()) * 2;
        record.Options = text;
        record.EnsurePath();
        TBitmap target(kMaxSide * 2, kMaxSide * 2, pf32bit);
        for (int frame = 0; frame < 3; ++frame) {
            auto copy = page.CloneLine(line);
            TRect drawn;
            const int64_t elapsed = int64_t(p1) + int64_t(frame) * in.Next() * 100;
            animation->Animate(target.Canvas(), int32_t(std::clamp<int64_t>(elapsed, INT32_MIN, INT32_MAX)), drawn,
                               &record, line, copy.get(), &page);
            Clock().Advance(in.Next() * 37);
        }
    }
    return 0;
}

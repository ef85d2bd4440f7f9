// Shared by the line and phrase drawing tests: a GUI application for text, small canvases
// filled with a colour, pixel snapshots and regions, hard-edged text while a test runs and a
// fake tick count.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdint>
#include <vector>

#include "model/uBasicTextPage.h"
#include "platform/gfx/fonts.h"
#include "platform/gfx/graphics.h"
#include "platform/gfx/textlayout.h"
#include "platform/sys/clock.h"
#include "tests/common/qt_app.h"

namespace kym::drawtest {

// Text needs a GUI application; one lives for the whole test program (other suites make
// the same kind).
inline void EnsureApplication()
{
    TestApplication();
}

inline void Fill(TBitmap& bitmap, TColor color, const TRect* area = nullptr)
{
    TCanvas& canvas = bitmap.Canvas();
    canvas.Brush().SetStyle(bsSolid);
    canvas.Brush().SetColor(color);
    canvas.FillRect(area ? *area : TRect{0, 0, bitmap.Width(), bitmap.Height()});
}

inline TColor PixelAt(TBitmap& bitmap, int32_t x, int32_t y)
{
    return bitmap.Canvas().Pixel(x, y);
}

inline std::vector<TColor> Snapshot(TBitmap& bitmap, const TRect* area = nullptr)
{
    const TRect r = area ? *area : TRect{0, 0, bitmap.Width(), bitmap.Height()};
    std::vector<TColor> pixels;
    for (int32_t y = r.Top; y < r.Bottom; ++y)
        for (int32_t x = r.Left; x < r.Right; ++x)
            pixels.push_back(bitmap.Canvas().Pixel(x, y));
    return pixels;
}

// Pixels inside r that differ from color.
inline int CountOther(TBitmap& bitmap, const TRect& r, TColor color)
{
    int n = 0;
    for (int32_t y = r.Top; y < r.Bottom; ++y)
        for (int32_t x = r.Left; x < r.Right; ++x)
            n += bitmap.Canvas().Pixel(x, y) != color;
    return n;
}

inline int CountColor(TBitmap& bitmap, const TRect& r, TColor color)
{
    int n = 0;
    for (int32_t y = r.Top; y < r.Bottom; ++y)
        for (int32_t x = r.Left; x < r.Right; ++x)
            n += bitmap.Canvas().Pixel(x, y) == color;
    return n;
}

// The smallest rectangle holding every pixel of r that differs from color; empty when none.
inline TRect InkBounds(TBitmap& bitmap, const TRect& r, TColor background)
{
    TRect ink{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (int32_t y = r.Top; y < r.Bottom; ++y)
        for (int32_t x = r.Left; x < r.Right; ++x)
            if (bitmap.Canvas().Pixel(x, y) != background) {
                ink.Left = std::min(ink.Left, x);
                ink.Top = std::min(ink.Top, y);
                ink.Right = std::max(ink.Right, x + 1);
                ink.Bottom = std::max(ink.Bottom, y + 1);
            }
    if (ink.Left == INT32_MAX)
        return TRect{};
    return ink;
}

// Text with hard edges, so that every text pixel has exactly the colour it was drawn in.
class TSmoothingOff {
public:
    TSmoothingOff() : FKept(FontSmoothing()) { SetFontSmoothing(false); }
    ~TSmoothingOff() { SetFontSmoothing(FKept); }

private:
    bool FKept;
};

// The tick count stands still unless the test moves it.
class TFakeTicks {
public:
    explicit TFakeTicks(uint64_t start = 100000) : FClock(start) { SetClock(&FClock); }
    ~TFakeTicks() { SetClock(nullptr); }
    void Advance(uint64_t ms) { FClock.Advance(ms); }

private:
    TFakeClock FClock;
};

// A phrase appended to a line with the given text, font, height and colour.
inline TTextPhrase& AddPhrase(TTextLine& line, const AnsiString& text, int32_t height, TColor color,
                              const char* face = "Arial")
{
    auto* phrase = new TTextPhrase();
    phrase->Text = text;
    phrase->Font.Set(face, height);
    phrase->Color = color;
    line.AddPhrase(phrase);
    return *phrase;
}

} // namespace kym::drawtest

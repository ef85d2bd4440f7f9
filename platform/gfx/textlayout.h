// The text layer every drawing of the system goes through: formatted text in a rectangle
// with the device context's rules (word break at blanks, tab expansion, "&" prefixes,
// alignment, measuring), font metrics, text alignment to a reference point (baseline
// included) and fonts turned by an escapement. Logical resolution is 96 DPI, so stored pixel
// heights keep their size.
#pragma once

#include <cstdint>

#include "platform/gfx/graphics.h"
#include "platform/rtl/types.h"

namespace kym {

// Format flags of DrawText.
constexpr uint32_t DT_TOP = 0x0;
constexpr uint32_t DT_LEFT = 0x0;
constexpr uint32_t DT_CENTER = 0x1;
constexpr uint32_t DT_RIGHT = 0x2;
constexpr uint32_t DT_VCENTER = 0x4;
constexpr uint32_t DT_BOTTOM = 0x8;
constexpr uint32_t DT_WORDBREAK = 0x10;
constexpr uint32_t DT_SINGLELINE = 0x20;
constexpr uint32_t DT_EXPANDTABS = 0x40;
constexpr uint32_t DT_NOCLIP = 0x100;
constexpr uint32_t DT_CALCRECT = 0x400;
constexpr uint32_t DT_NOPREFIX = 0x800;

// Text alignment of TextOut (SetTextAlign).
constexpr uint32_t TA_LEFT = 0;
constexpr uint32_t TA_RIGHT = 2;
constexpr uint32_t TA_CENTER = 6;
constexpr uint32_t TA_TOP = 0;
constexpr uint32_t TA_BOTTOM = 8;
constexpr uint32_t TA_BASELINE = 24;

struct TTextMetric {
    int32_t tmHeight = 0;
    int32_t tmAscent = 0;
    int32_t tmDescent = 0;
    int32_t tmInternalLeading = 0;
    int32_t tmExternalLeading = 0;
    int32_t tmAveCharWidth = 0;
    int32_t tmMaxCharWidth = 0;
    int32_t tmOverhang = 0;
};

// Metrics of the canvas's current font.
bool GetTextMetrics(TCanvas& canvas, TTextMetric& metric);

// Draws (or with DT_CALCRECT measures, widening/narrowing r's right and bottom) text in r with
// the canvas font, text colour and background mode. Returns the height of the text drawn; for a
// single line placed with DT_VCENTER or DT_BOTTOM, the distance from r's top to its bottom.
// Lines end at CR LF, LF or CR (not with DT_SINGLELINE) and are each one cell high; in OPAQUE
// mode each line's cell is filled. The canvas's text alignment does not apply; a turned font
// turns each line about its own start.
int32_t DrawText(TCanvas& canvas, const AnsiString& text, TRect& r, uint32_t format);

// How many characters of the text DrawText with this format draws as whole lines into r's
// height (line breaks and the blanks at a wrap included): where a page of text ends. Lines are
// laid out only as far as they fit.
int32_t TextFitLength(TCanvas& canvas, const AnsiString& text, const TRect& r, uint32_t format);

// TextOut's reference point: TA_* flags; the previous value is returned.
uint32_t SetTextAlign(TCanvas& canvas, uint32_t align);
uint32_t GetTextAlign(const TCanvas& canvas);

} // namespace kym

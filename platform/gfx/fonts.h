// The fonts the stored pages name, mapped to the metric-compatible fonts of this platform,
// and TFont turned into a Qt font at the fixed logical resolution.
#pragma once

#include <cstdint>
#include <memory>

#include <QFont>
#include <QFontMetrics>

#include "platform/rtl/types.h"

namespace kym {

class TFont;

// The installed family that draws a Windows face name. A face that is installed is used as
// it is; the faces of the stored pages go to their metric-compatible stand-ins ("Arial" ->
// "Liberation Sans", "Courier New" -> "Liberation Mono", "Times New Roman" -> "Liberation
// Serif", "Verdana"/"Tahoma" -> "DejaVu Sans"); any other name goes to the family fontconfig
// picks for it. Without a GUI application only the table of stand-ins is applied.
AnsiString SubstituteFontFamily(const AnsiString& faceName);

// A TFont as Qt draws it, with its metrics in the device context's terms (whole pixels).
struct TFontFace {
    TFontFace(const QFont& font, int32_t em, bool antialiased);

    QFont Font;
    QFontMetrics Metrics;
    int32_t Em;      // the character height: pixels per em
    int32_t Ascent;  // baseline to the top of the cell
    int32_t Descent; // baseline to the bottom of the cell
    int32_t Height;  // the cell: Ascent + Descent
    int32_t ExternalLeading;
    int32_t AveCharWidth;
    int32_t MaxCharWidth;
    bool Antialiased;
};

// The face of a TFont: negative Height is the character height (em) in pixels, positive the
// cell height, which the chosen size reaches as closely as it can without exceeding it.
// Faces are cached per thread (Qt fonts are not shared between threads), so the result is
// only for the calling thread. Needs a GUI application.
std::shared_ptr<const TFontFace> FontFace(const TFont& font);

// A Qt font with the pixel size that makes the character height (negative Height) or the
// cell height (positive Height) come out as the class library's. Needs a GUI application.
QFont MakeQFont(const TFont& font);
// The system font-smoothing setting, which drawing code switches off for mask text.
bool FontSmoothing();
void SetFontSmoothing(bool on);

// --- Symbol faces: "Wingdings" and "Symbol" are drawn with SymbolStandInFamily, their codes
// mapped through one table (page drawing, bullets, shadow arrows).
enum TSymbolFace { sfNone = 0, sfWingdings = 1, sfSymbol = 2 };
inline constexpr const char* SymbolStandInFamily = "DejaVu Sans";
// What a code without a counterpart draws: a white square.
inline constexpr char32_t kSymbolMissing = 0x25A1;
TSymbolFace SymbolFaceOf(const AnsiString& faceName);
// The Unicode character of a code of the face (sfNone: the code itself).
char32_t SymbolCharToUnicode(TSymbolFace face, uint8_t code);
QString SymbolTextToQString(TSymbolFace face, const AnsiString& text);

} // namespace kym

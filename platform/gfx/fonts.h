// The fonts the stored pages name, mapped to the metric-compatible fonts of this platform,
// and TFont turned into a Qt font at the fixed logical resolution.
#pragma once

#include <QFont>

#include "platform/rtl/types.h"

namespace kym {

class TFont;

// The installed family that stands in for a Windows face name ("Arial" -> "Liberation Sans");
// other names pass through unchanged.
AnsiString SubstituteFontFamily(const AnsiString& faceName);
// A Qt font with the pixel size that makes the character height (negative Height) or the
// cell height (positive Height) come out as the class library's. Needs a GUI application.
QFont MakeQFont(const TFont& font);
// The system font-smoothing setting, which drawing code switches off for mask text.
bool FontSmoothing();
void SetFontSmoothing(bool on);

} // namespace kym

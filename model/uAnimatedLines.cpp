// Animated lines on a shown page. (Being written: placeholders keep the library linking.)
#include "model/uBasicTextPage.h"

namespace kym {

void TTextPage::DrawAnimatedLine(TTextLine&, TCanvas&, TRect& previous, TTextLine& pageLine, int32_t)
{
    previous = pageLine.DrawnRect;
}
void TTextPage::DrawAnimatedLines(TCanvas&, bool) {}

} // namespace kym

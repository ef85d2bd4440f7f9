// Line drawing. (Being written: placeholders keep the library linking.)
#include "model/uBasicTextPage.h"

namespace kym {

TShadowStep ShadowStep(int32_t direction)
{
    static constexpr TShadowStep kSteps[8] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};
    return kSteps[direction & 7];
}
TColor ScaleColorPercent(TColor color, int32_t) { return color; }
int32_t TTextLine::Draw(TCanvas&, TTextPage&, int32_t, int32_t, int32_t) { return Rect.Right; }
int32_t TTextLine::GetFrameMargin(bool) const { return 0; }
void TTextLine::DrawFrame(TCanvas&, const TRect&) {}
void TTextLine::DrawSelectionFrame(TCanvas&, const TRect&) {}
void TTextLine::DrawCaption(TCanvas&, TTextPage&, const AnsiString&, const TRect&, uint32_t) {}
void TTextLine::FitPictureRect(TGraphic*) {}
void TTextLine::DrawPicture(TCanvas&, const TRect&, TGraphic*) {}

} // namespace kym

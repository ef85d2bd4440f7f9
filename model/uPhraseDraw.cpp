// Phrase drawing and measuring. (Being written: placeholders keep the library linking.)
#include "model/uBasicTextPage.h"

namespace kym {

std::unique_ptr<TSelectData> TTextPhrase::SelectFont(TCanvas& canvas, bool, bool)
{
    FontRecordToFont(Font, canvas.Font());
    return std::make_unique<TSelectData>();
}
void TTextPhrase::DeselectFont(TCanvas&, std::unique_ptr<TSelectData>) {}
void TTextPhrase::SaveBackground(TCanvas&, const TRect&) {}
int32_t TTextPhrase::Draw(TCanvas&, int32_t, int32_t, int32_t, const TRect&) { return 0; }
void TTextPhrase::DrawTextAt(TCanvas&, int32_t, int32_t, int32_t, int32_t, const TRect&) {}
void TTextPhrase::DrawWrapped(TCanvas&, const TRect&, bool) {}
int32_t TTextLine::MeasureExtent(TCanvas&, int32_t, int32_t, bool, TRect*, int32_t*, int32_t*) { return 0; }
int32_t TTextLine::DrawPhrases(TCanvas&, int32_t, int32_t, int32_t) { return 0; }
void TTextLine::DrawPhraseText(int32_t, int32_t, const TRect&, TCanvas&, TTextPhrase&, int32_t, int32_t, int32_t, bool) {}
void TTextLine::DrawWrappedText(TCanvas&, const TRect&, TTextPhrase&) {}
bool TTextLine::BlinkStep(uint32_t) { return false; }
int32_t MeasurePhrase(TTextPhrase&, TCanvas&, int32_t, int32_t, TRect*, int32_t*, int32_t*, int32_t) { return 0; }
int32_t MeasureLineChars(TTextLine&, TCanvas&, int32_t) { return 0; }
int32_t LineCharIndexAt(TTextLine&, TCanvas&, int32_t, int32_t) { return 1; }
void FillTwoToneBackground(TCanvas&, const TRect&, int32_t, TColor, int32_t, TColor, int32_t) {}
void InstallLineMeasureHooks() {}

} // namespace kym

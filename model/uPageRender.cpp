// Page rendering. (Being written: placeholders keep the library linking.)
#include "model/uBasicTextPage.h"

namespace kym {

std::unique_ptr<TBitmap> TTextPage::CreateBitmap() { return std::make_unique<TBitmap>(); }
void TTextPage::TakePageIndex() { PageIndex = PageNumber++; }
void TTextPage::MarkLinesShown() {}
void TTextPage::DrawLayers(TBitmap&, int32_t) {}
void TTextPage::DrawLineToBitmap(TTextLine*, TBitmap&, int32_t) {}
int32_t TTextPage::DrawLineWithEffect(TTextLine*, TCanvas&, int32_t) { return -1; }
bool TTextPage::CanDrawLine(TTextLine* line) const { return line != nullptr; }
void TTextPage::TileLines(TTextLine*, TCanvas&) {}
void TTextPage::CalcLineRect(TCanvas&, TTextLine&, TRect*) {}
int32_t TTextPage::MonitorWidth() const { return Width; }
int32_t TTextPage::MonitorHeight() const { return Height; }
void TTextPage::ComputeFit(double& sx, double& sy, int32_t& ox, int32_t& oy) const { sx = sy = 1.0; ox = oy = 0; }
TRect TTextPage::MapToDisplay(const TRect& rect, bool) const { return rect; }
TRect TTextPage::PageToTarget(const TRect& rect) const { return rect; }
void TTextPage::Resize(int32_t, int32_t, int32_t) {}
TPoint TTextPage::GetLineCenter(TCanvas&, TTextLine&) { return TPoint{0, 0}; }
void TTextPage::CenterLineAt(TCanvas&, TTextLine&, TPoint) {}
void TTextPage::RelocateFiles(const AnsiString&) {}
int32_t TTextPage::LineFrameMargin(TTextLine*) const { return 0; }
void TTextPage::BeforeDrawLayers() {}
void TTextPage::AfterDrawLayers() {}
int32_t TTextPage::GetMarginLeft() { return 0; }
int32_t TTextPage::GetMarginRight() { return Width; }
int32_t TTextPage::GetUsableWidth() { return Width; }
std::unique_ptr<TPageBitmap> BuildPageBitmap(TTextPage*, bool, const TRect*, int32_t) { return nullptr; }
TRect MapRect(const TRect& rect, int32_t, int32_t, double, double) { return rect; }
TRect ScaleRect(const TRect& rect, double, double) { return rect; }
void DrawGraphicInRect(TCanvas&, const TRect&, TGraphic*) {}
void ScaleLine(TTextPage&, TTextLine&, int32_t) {}
int32_t CallLineRepeatCount(TTextPage*, TTextLine*) { return 1; }

} // namespace kym

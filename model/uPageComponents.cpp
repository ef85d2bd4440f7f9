// Page components and the page timer. (Being written: placeholders keep the library linking.)
#include "model/uBasicTextPage.h"

namespace kym {

QObject* TTextPage::GetComponent(int32_t) const { return nullptr; }
void TTextPage::AddComponent(QObject*) {}
void TTextPage::RemoveComponent(QObject*) {}
void TTextPage::SetComponentsParent(QWidget*) {}
void TTextPage::SetScreenArea(QScreen*, int32_t, const TRect&) {}
void TTextPage::SetDisplayArea(TCanvas* canvas, int32_t mode, bool, const TRect& rect)
{
    DisplayRect = rect;
    DisplayMode = mode;
    DisplayCanvas = canvas;
}
void TTextPage::ShowComponents() {}
void TTextPage::StartDisplay(TCanvas* canvas, int32_t) { Canvas = canvas; }
void TTextPage::StopDisplay() {}
void TTextPage::PauseDisplay() {}
void TTextPage::ResumeDisplay() {}
void TTextPage::HideComponents() {}
void TTextPage::PaintComponents(TCanvas&) {}
void TTextPage::UpdateAnimation(bool) {}
void TTextPage::TimerTick() {}
void TTextPage::MigrateComponents(TTextPage*) {}
bool TTextPage::HasHotSpots() const { return false; }
bool TTextPage::HasLiveContent() const { return false; }
bool TTextPage::AcceptsSpecialLine(TTextLine&) { return true; }
bool TTextPage::CreateLineComponent(TCanvas&, const TRect&, int32_t, TTextLine&) { return true; }
void TTextPage::MovieDone(QObject*) {}
void TTextPage::ReleaseDisplayState() {}

} // namespace kym

#include "model/uDisplayComponent.h"

#include "model/uBasicTextPage.h"

namespace kym {

TMovieComponentFactory CreateMovieComponentHook = nullptr;
TOverlayComponentFactory CreateOverlayComponentHook = nullptr;
TPageCanvasChangedHook PageCanvasChangedHook = nullptr;

TPageComponent* AsPageComponent(QObject* object)
{
    return dynamic_cast<TPageComponent*>(object);
}

void TPageComponent::SetMonitor(QScreen* monitor, int32_t value, const TRect& rect)
{
    Monitor = monitor;
    ScreenValue = value;
    ScreenRect = rect;
}

void TPageComponent::SetCanvasPlacement(TCanvas* canvas, int32_t mode, const TRect& rect)
{
    PlacementCanvas = canvas;
    PlacementMode = mode;
    PlacementRect = rect;
}

void TPageComponent::LeavePage()
{
    if (Page) {
        Page->RemoveComponent(AsObject());
        Page = nullptr;
    }
}

// --- TDisplayComponent

TDisplayComponent::TDisplayComponent(TTextPage* page, QWidget* owner) : QWidget(owner)
{
    Page = page;
    // The component paints all of its window itself: an erase first would only flicker.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
}

TDisplayComponent::~TDisplayComponent()
{
    LeavePage();
}

void TDisplayComponent::SetParentControl(QWidget* parent)
{
    // A control keeps its own visibility across a change of parent, while Qt hides a widget
    // it re-parents: only one that was hidden on purpose stays hidden.
    const bool hiddenOnPurpose = isHidden() && testAttribute(Qt::WA_WState_ExplicitShowHide);
    setParent(parent);
    if (parent && !hiddenOnPurpose)
        show();
}

void TDisplayComponent::HideDisplay()
{
    setVisible(false);
}

void TDisplayComponent::ShowDisplay()
{
    setVisible(true);
}

TRect TDisplayComponent::BoundsRect() const
{
    const QRect g = geometry();
    return TRect{g.x(), g.y(), g.x() + g.width(), g.y() + g.height()};
}

void TDisplayComponent::SetBoundsRect(const TRect& rect)
{
    setGeometry(rect.Left, rect.Top, rect.Width(), rect.Height());
}

// --- TGraphicComponent

TGraphicComponent::TGraphicComponent(TTextPage* page, QObject* owner)
    : QObject(owner), Font(std::make_unique<TFont>()), Brush(std::make_unique<TBrush>())
{
    Page = page;
    Font->SetColor(clWhite);
    Brush->SetColor(clBlack);
}

TGraphicComponent::~TGraphicComponent()
{
    LeavePage();
}

void TGraphicComponent::SetParentControl(QWidget* parent)
{
    FParent = parent;
    setParent(parent);
}

} // namespace kym

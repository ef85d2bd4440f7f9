#include "foundation/ui/uScaleForm.h"

#include <algorithm>
#include <cmath>

#include <QAbstractButton>
#include <QGuiApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QScreen>
#include <QTableView>
#include <QWidget>

#include "foundation/uDisplayArea.h"
#include "foundation/ui/uBaseWindows.h"
#include "platform/rtl/mathutil.h"

namespace kym {

namespace {

// The narrowest display for which a form keeps its designed size.
constexpr double kReferenceWidth = 400.0;
constexpr int kPointsPerInch = 72;
constexpr int kPixelsPerInch = 96;

void ScaleHeader(QHeaderView* header, double factor)
{
    header->setDefaultSectionSize(ScaledValue(factor, header->defaultSectionSize()));
    for (int i = 0; i < header->count(); ++i)
        header->resizeSection(i, ScaledValue(factor, header->sectionSize(i)));
}

void ScaleOwnDrawing(QWidget* control, double factor)
{
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        if (!button->icon().isNull()) {
            const QSize size = button->iconSize();
            button->setIconSize(QSize(ScaledValue(factor, size.width()), ScaledValue(factor, size.height())));
        }
    } else if (auto* table = qobject_cast<QTableView*>(control)) {
        ScaleHeader(table->horizontalHeader(), factor);
        ScaleHeader(table->verticalHeader(), factor);
    }
}

// Panels whose children are the form's own controls; other widgets keep their inner parts
// (scroll bars, viewports, editors) to themselves.
bool HoldsFormControls(const QWidget* control)
{
    const char* name = control->metaObject()->className();
    return dynamic_cast<const TFrame*>(control) != nullptr || qobject_cast<const QGroupBox*>(control) != nullptr ||
           qstrcmp(name, "QWidget") == 0 || qstrcmp(name, "QFrame") == 0;
}

// The part of the area on the free part of the screen it lies on (panels and docks left out);
// the screen's free part when the area is not on it.
TRect FreePartOf(const TRect& area)
{
    const QPoint centre((area.Left + area.Right) / 2, (area.Top + area.Bottom) / 2);
    const QScreen* screen = QGuiApplication::screenAt(centre);
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return area;
    const QRect free = screen->availableGeometry();
    const QRect part = free.intersected(QRect(area.Left, area.Top, area.Width(), area.Height()));
    const QRect chosen = part.isEmpty() ? free : part;
    return TRect{chosen.left(), chosen.top(), chosen.left() + chosen.width(), chosen.top() + chosen.height()};
}

} // namespace

double ScaleFormFactor(int32_t areaWidth, int32_t areaHeight, int32_t formWidth, int32_t formHeight)
{
    const double w = areaWidth;
    const double h = areaHeight;
    double factor = w / kReferenceWidth;
    if (formWidth > 0)
        factor = std::min(factor, w / formWidth);
    if (formHeight > 0)
        factor = std::min(factor, h / formHeight);
    return factor;
}

int32_t ScaledValue(double factor, int32_t value)
{
    return int32_t(Trunc(factor * value));
}

void ScaleControls(QWidget* component, double factor)
{
    if (component == nullptr)
        return;
    for (QWidget* control : component->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (control->isWindow())
            continue;
        const bool frame = dynamic_cast<TFrame*>(control) != nullptr;
        if (ComponentTag(control) < 0 && frame)
            continue;
        if (ComponentTag(control) >= 0) {
            const QRect g = control->geometry();
            const QRect scaled(ScaledValue(factor, g.left()), ScaledValue(factor, g.top()), ScaledValue(factor, g.width()),
                               ScaledValue(factor, g.height()));
            // A control held at a fixed size (a button frame's height) would keep it and cut off
            // its scaled contents: the fixed size scales too.
            if (control->minimumHeight() == control->maximumHeight())
                control->setFixedHeight(scaled.height());
            if (control->minimumWidth() == control->maximumWidth())
                control->setFixedWidth(scaled.width());
            control->setGeometry(scaled);
            ScaleOwnDrawing(control, factor);
        }
        if (HoldsFormControls(control))
            ScaleControls(control, factor);
    }
}

TScaleForm::TScaleForm(QWidget* owner, Qt::WindowFlags flags) : TModalForm(owner, flags) {}

void TScaleForm::Loaded()
{
    const TRect area = GetDisplayClientRect();
    const int32_t w = area.Width();
    const int32_t h = area.Height();
    const double factor = ScaleFormFactor(w, h, width(), height());

    QFont font = this->font();
    const int32_t height = font.pixelSize() > 0
                               ? -font.pixelSize()
                               : -int32_t(std::lround(font.pointSizeF() * kPixelsPerInch / kPointsPerInch));
    const int32_t scaledHeight = ScaledValue(factor, std::abs(height));
    setFont(FormFont("Arial", height < 0 ? -scaledHeight : scaledHeight));

    const int32_t newWidth = ScaledValue(factor, this->width());
    const int32_t newHeight = ScaledValue(factor, this->height());
    resize(newWidth, newHeight);
    move(area.Left + (w - newWidth) / 2, area.Top + (h - newHeight) / 2);
    ScaleControls(this, factor);
    // A form scaled to the whole height of the display would put its title bar or its buttons
    // off the screen once a window manager frames it: the whole window, frame included, is kept
    // on the screen's free area.
    FitWindowFrameWithin(this, FreePartOf(area), newWidth, newHeight);
}

} // namespace kym

// A form that scales itself and its controls to the display area once it has been built (the
// weather-station test, the custom page size and the history viewer descend from it), and the
// scaling of a form's controls by a factor.
#pragma once

#include <cstdint>

#include "platform/rtl/types.h"
#include "platform/ui/forms.h"

class QWidget;

namespace kym {

// The smallest of areaWidth / 400, areaWidth / formWidth and areaHeight / formHeight.
double ScaleFormFactor(int32_t areaWidth, int32_t areaHeight, int32_t formWidth, int32_t formHeight);
// Trunc(factor x value): positions, sizes and font heights (a height keeps its sign).
int32_t ScaledValue(double factor, int32_t value);

// Left, top, width and height of every control of the component scaled by the factor, with
// what those controls draw at a size of their own (button pictures, table rows and columns).
// Controls with a negative tag are left alone; a frame with a negative tag keeps its
// controls too.
void ScaleControls(QWidget* component, double factor);

class TScaleForm : public TModalForm {
public:
    explicit TScaleForm(QWidget* owner = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    // Called by the descendant once its controls are in place: the form takes the "Arial"
    // font, grows or shrinks by the factor for the display client area, is centred in that
    // area and scales its controls; its whole window, frame included, is kept on the free area
    // of the screen (shrunk as far as it must be).
    virtual void Loaded();
};

} // namespace kym

// A bottom-aligned button frame that keeps its visible buttons centred as a group; the
// OK/Cancel, Cancel/Close and OK/Cancel-with-expiry frames descend from it.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/rtl/types.h"
#include "platform/ui/forms.h"

namespace kym {

// Left edge and width of one visible control.
struct TControlSpan {
    int32_t Left = 0;
    int32_t Width = 0;
};
// How far the group must move to be centred in a frame of frameWidth: 0 when there is no
// visible control or it is centred already.
int32_t CenterPanelShift(const std::vector<TControlSpan>& visible, int32_t frameWidth);

class TframeCenterPanel : public TFrame {
public:
    explicit TframeCenterPanel(QWidget* parent = nullptr);

    // The frame's resize handler: moves every visible child by the group's shift.
    void FrameResize();

protected:
    void resizeEvent(QResizeEvent* event) override;
};

} // namespace kym

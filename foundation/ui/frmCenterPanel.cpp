/*
 * On each resize the visible direct children are measured as one span and moved by one common
 * shift, so their spacing and vertical positions stay as laid out.
 */
#include "foundation/ui/frmCenterPanel.h"

#include <algorithm>
#include <climits>

#include <QResizeEvent>

namespace kym {

namespace {

constexpr int kFrameWidth = 443;
constexpr int kFrameHeight = 36;

} // namespace

int32_t CenterPanelShift(const std::vector<TControlSpan>& visible, int32_t frameWidth)
{
    if (visible.empty())
        return 0;
    int32_t smallestLeft = INT32_MAX;
    int32_t largestRight = INT32_MIN;
    for (const TControlSpan& span : visible) {
        smallestLeft = std::min(smallestLeft, span.Left);
        largestRight = std::max(largestRight, span.Left + span.Width);
    }
    // For one button at 6, 75 wide, in a frame of 443: (443 + 6 - 81) / 2 = 184, a shift of 178. A
    // group wider than the frame gets a negative left edge and overhangs both sides.
    const int32_t groupLeft = (frameWidth + smallestLeft - largestRight) / 2;
    return groupLeft - smallestLeft;
}

TframeCenterPanel::TframeCenterPanel(QWidget* parent) : TFrame(parent)
{
    resize(kFrameWidth, kFrameHeight);
    setFixedHeight(kFrameHeight);
}

void TframeCenterPanel::FrameResize()
{
    std::vector<TControlSpan> spans;
    std::vector<QWidget*> controls;
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!ControlVisible(child))
            continue;
        spans.push_back(TControlSpan{child->x(), child->width()});
        controls.push_back(child);
    }
    // The target depends only on the group's width, so a repeated call yields 0 and the buttons
    // don't drift.
    const int32_t shift = CenterPanelShift(spans, width());
    if (shift == 0)
        return;
    for (QWidget* control : controls)
        control->move(control->x() + shift, control->y());
}

void TframeCenterPanel::resizeEvent(QResizeEvent* event)
{
    TFrame::resizeEvent(event);
    FrameResize();
}

} // namespace kym

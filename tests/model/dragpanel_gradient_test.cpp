/*
 * Checks that a drag panel with custom colours paints its title as a left-to-right gradient
 * through the installed hook, by sampling three pixels of one row.
 */
#include <gtest/gtest.h>

#include "foundation/ui/uAddCtrls.h"
#include "model/uBlend.h"
#include "platform/gfx/colors.h"
#include "tests/common/qt_app.h"

namespace kym {
namespace {

TEST(AddedControlsTest, DragPanelTitleFilledByTheBlendingGradient)
{
    TestApplication();
    InstallFillGradientHook();
    TDragPanel panel;
    panel.resize(200, 18);
    panel.SetColorSet(dpCustom);
    panel.SetColor(clBlack);
    panel.SetColor2(clWhite);
    TBitmap shown;
    panel.DrawTo(shown);
    // The hook is global, so it is cleared before the checks.
    SetFillGradientHook(nullptr);
    const TColor left = shown.Canvas().Pixel(2, 1), middle = shown.Canvas().Pixel(100, 1),
                 right = shown.Canvas().Pixel(197, 1);
    EXPECT_LT(GetGValue(left), 16);
    // Halfway from black to white is about 128; the bounds allow 27 either way.
    EXPECT_GT(GetGValue(middle), 100);
    EXPECT_LT(GetGValue(middle), 156);
    EXPECT_GT(GetGValue(right), 240);
}

} // namespace
} // namespace kym

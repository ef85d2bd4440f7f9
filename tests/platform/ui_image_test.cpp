/*
 * Paints a TImage off screen and reads pixels back to check where its picture lands and that its
 * change counter moves.
 */
#include <gtest/gtest.h>

#include <memory>

#include <QImage>

#include "platform/gfx/colors.h"
#include "platform/gfx/graphics.h"
#include "platform/ui/controls.h"
#include "tests/common/qt_app.h"

namespace kym {
namespace {

TEST(ImageControl, DrawsItsPictureAtTheCornerOrCentred)
{
    TestApplication();
    TImage image;
    image.resize(100, 60);
    auto picture = std::make_unique<TBitmap>(40, 20, pf32bit);
    picture->Canvas().Brush().SetColor(clRed);
    picture->Canvas().FillRect(TRect{0, 0, 40, 20});
    // The image takes over the bitmap, so picture is empty from here on.
    image.Picture().SetGraphicOwned(std::move(picture));

    QImage shown = image.grab().toImage();
    EXPECT_EQ(shown.pixelColor(0, 0), QColor(Qt::red));
    // Still inside the control, but beyond the 40 x 20 picture.
    EXPECT_NE(shown.pixelColor(50, 30), QColor(Qt::red));

    const uint64_t before = image.Generation();
    image.SetCenter(true);
    shown = image.grab().toImage();
    EXPECT_NE(shown.pixelColor(0, 0), QColor(Qt::red));
    // Centring leaves (100 - 40) / 2 = 30 and (60 - 20) / 2 = 20, so the picture covers 30 to 69
    // across and 20 to 39 down.
    EXPECT_EQ(shown.pixelColor(30, 20), QColor(Qt::red));
    EXPECT_EQ(shown.pixelColor(69, 39), QColor(Qt::red));
    EXPECT_NE(shown.pixelColor(70, 40), QColor(Qt::red));
    // Drawing on the picture counts as a change of it.
    image.Canvas().Pixel(0, 0);
    EXPECT_GT(image.Generation(), before);
}

} // namespace
} // namespace kym

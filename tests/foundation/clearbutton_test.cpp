/*
 * Checks a button that cuts its faces from the picture behind it and lightens or darkens them into
 * a bevel. TPictureForm supplies a form with a known picture, so the tests can read single face
 * pixels and compare their lightness or dominant colour with the picture's. Later tests change the
 * place, picture or size and call DrawTo, which brings the faces up to date, and the last ones
 * send key and mouse events. EnsureApp must run before any widget is made.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include "foundation/dHLS.h"
#include "foundation/ui/ClearButton.h"
#include "platform/gfx/colors.h"
#include "platform/ui/controls.h"
#include "platform/ui/forms.h"
#include "tests/foundation/controls_helpers.h"

namespace kym {
namespace {

using controls_test::EnsureApp;

// The plain background most tests use. Its own lightness is the base from which the expected ring
// values are counted.
constexpr TColor kBase = RGB(90, 140, 200);

// Drops the top byte of the colour before converting, so only the three colour channels count.
int Lightness(TColor colour)
{
    THLS hls;
    RGBToHLS(hls, colour & 0xFFFFFF);
    return hls.Lightness;
}

// A form with a picture behind its buttons: left half `left`, right half `right`.
struct TPictureForm {
    explicit TPictureForm(TColor left = kBase, TColor right = kBase, int w = 200, int h = 100)
    {
        form.resize(w, h);
        image = new TImage(&form);
        image->setGeometry(0, 0, w, h);
        auto picture = std::make_unique<TBitmap>(w, h, pf32bit);
        picture->Canvas().Brush().SetColor(left);
        // Integer halves meet without a gap: for a width of 200 the left part fills x 0 to 99 and
        // the right part 100 to 199.
        picture->Canvas().FillRect(TRect{0, 0, w / 2, h});
        picture->Canvas().Brush().SetColor(right);
        picture->Canvas().FillRect(TRect{w / 2, 0, w, h});
        image->Picture().SetGraphicOwned(std::move(picture));
    }
    // Loaded comes last, when the button already has its place and its picture, the two things its
    // faces are cut from.
    TClearButton* Button(int x, int y, int w, int h)
    {
        auto* button = new TClearButton(&form);
        button->setGeometry(x, y, w, h);
        button->SetImage(image);
        button->Loaded();
        return button;
    }
    TModalForm form;
    TImage* image = nullptr;
};

TEST(ClearButtonTest, RingsOfTheNormalAndPressedFaces)
{
    EnsureApp();
    // The pressed face keeps three rings even when the bevel of the normal face is six deep.
    struct TCase {
        int32_t Bevel;
        int32_t PressedRings;
    };
    for (const TCase& c : {TCase{3, 3}, TCase{6, 3}}) {
        TPictureForm f;
        TClearButton* button = f.Button(10, 10, 72, 30);
        button->SetBevelHeight(c.Bevel);
        ASSERT_EQ(button->BevelHeight(), c.Bevel);
        const int base = Lightness(kBase);
        // The faces are handed out as const, but Canvas can only be called on a bitmap that is
        // not. The pixels are only read.
        const TCanvas& normal = const_cast<TBitmap&>(button->NormalFace()).Canvas();
        const TCanvas& pressed = const_cast<TBitmap&>(button->PressedFace()).Canvas();
        // Going from RGB to HLS and back rounds, so a difference of up to 2 is accepted.
        auto near = [](int actual, int expected) { return std::abs(actual - expected) <= 2; };
        // Samples the middle of each side of the 72 x 30 button, at x 36 and y 15, away from the
        // corners where two sides meet. The bottom and right rings are counted inwards from 29 and
        // 71.
        for (int32_t r = 0; r < c.Bevel; ++r) {
            EXPECT_TRUE(near(Lightness(normal.Pixel(36, r)), base + 32)) << c.Bevel << " top ring " << r;
            EXPECT_TRUE(near(Lightness(normal.Pixel(r, 15)), base + 32)) << "left ring " << r;
            EXPECT_TRUE(near(Lightness(normal.Pixel(36, 29 - r)), base - 32)) << "bottom ring " << r;
            EXPECT_TRUE(near(Lightness(normal.Pixel(71 - r, 15)), base - 32)) << "right ring " << r;
        }
        // The first pixel inside the bevel is raised by 16, half of what the light rings get.
        EXPECT_TRUE(near(Lightness(normal.Pixel(36, c.Bevel)), base + 16)) << "inside";
        // Light and shade change places when pressed: the top is now dark and the right side
        // light.
        for (int32_t r = 0; r < c.PressedRings; ++r) {
            EXPECT_TRUE(near(Lightness(pressed.Pixel(36, r)), base - 32)) << c.Bevel << " pressed top ring " << r;
            EXPECT_TRUE(near(Lightness(pressed.Pixel(71 - r, 15)), base + 32)) << "pressed right ring " << r;
        }
        EXPECT_TRUE(near(Lightness(pressed.Pixel(36, c.PressedRings)), base - 16)) << "pressed inside";
    }
}

TEST(ClearButtonTest, AmountsStayWithinTheirRanges)
{
    // Its three bytes are 200, 140 and 90. Adding 100 to each gives 300, 240 and 190, held at FF,
    // F0 and BE. Taking 100 away gives 100, 40 and -10, held at 64, 28 and 00.
    const uint32_t pixel = 0x00C88C5A;
    THLS hls;
    RGBToHLS(hls, AdjustPixelHLS(pixel, 1000, hlsLuminance));
    EXPECT_EQ(hls.Lightness, HLSMAX);
    RGBToHLS(hls, AdjustPixelHLS(pixel, -1000, hlsLuminance));
    EXPECT_EQ(hls.Lightness, 0);
    RGBToHLS(hls, TintPixel(pixel, 1000, 60));
    EXPECT_EQ(hls.Lightness, HLSMAX);
    EXPECT_EQ(AdjustPixelHLS(pixel, 100, hlsRGB), 0x00FFF0BEu);
    EXPECT_EQ(AdjustPixelHLS(pixel, -100, hlsRGB), 0x00642800u);
    // Hue and saturation saturate at 255 instead of wrapping round.
    THLS start;
    RGBToHLS(start, pixel);
    RGBToHLS(hls, AdjustPixelHLS(pixel, 1000, hlsSaturation));
    // A value that wrapped round would come out lower than at the start.
    EXPECT_GE(hls.Saturation, start.Saturation);

    EnsureApp();
    TPictureForm f;
    TClearButton* button = f.Button(10, 10, 72, 30);
    // The same limits hold through the button's own settings: the lit top ring ends at pure white
    // and the shaded bottom ring at pure black.
    button->SetHighlight(5000);
    button->SetShadow(-5000);
    const TCanvas& normal = const_cast<TBitmap&>(button->NormalFace()).Canvas();
    EXPECT_EQ(normal.Pixel(36, 0), clWhite);
    EXPECT_EQ(normal.Pixel(36, 29), clBlack);
}

TEST(ClearButtonTest, TintsShowTheirHuesOnScreen)
{
    EnsureApp();
    struct TCase {
        uint8_t Tint;
        const char* Expected;
    };
    for (const TCase& c : {TCase{60, "green"}, TCase{160, "red"}, TCase{220, "violet"}}) {
        TPictureForm f;
        TClearButton* button = f.Button(10, 10, 72, 30);
        button->SetTint(c.Tint);
        button->SetTintEnabled(true);
        // Goes through Qt's painting rather than the face bitmap, so red and blue exchanged on the
        // way to the screen would show as the wrong colour.
        const QImage shown = button->grab().toImage();
        // One pixel below the top edge, inside the lit bevel.
        const QColor ring = shown.pixelColor(36, 1);
        const int r = ring.red(), g = ring.green(), b = ring.blue();
        SCOPED_TRACE(c.Expected);
        if (c.Tint == 60)
            EXPECT_TRUE(g > r && g > b) << r << " " << g << " " << b;
        else if (c.Tint == 160)
            EXPECT_TRUE(r > g && r > b) << r << " " << g << " " << b;
        else
            EXPECT_TRUE(b > r && r > g) << r << " " << g << " " << b;
    }
}

TEST(ClearButtonTest, TintOnlyWithLuminanceSelections)
{
    EnsureApp();
    TPictureForm f;
    TClearButton* button = f.Button(10, 10, 72, 30);
    button->SetTintEnabled(true);
    EXPECT_TRUE(button->TintEnabled());
    // Leaving luminance for the highlight switches the tint off by itself, and the later attempt
    // to switch it on is ignored.
    button->SetHighlightHLS(hlsRGB);
    EXPECT_FALSE(button->TintEnabled());
    button->SetTintEnabled(true);
    EXPECT_FALSE(button->TintEnabled());
}

TEST(ClearButtonTest, BevelsThatWouldRunPastTheFacesAreRefused)
{
    EnsureApp();
    TPictureForm f;
    // Twice the bevel must stay below the shorter side. With 30 that allows 14 (28) but not 15
    // (30), and with 20 it allows 9 but not 10. A refused value leaves the former one in place.
    struct TCase {
        int W, H, Value;
        bool Taken;
    };
    const std::vector<TCase> cases = {
        {72, 30, 14, true}, {72, 30, 15, false}, {20, 40, 9, true}, {20, 40, 10, false}, {72, 30, -1, false},
    };
    for (const TCase& c : cases) {
        TClearButton* button = f.Button(0, 0, c.W, c.H);
        button->SetBevelHeight(c.Value);
        EXPECT_EQ(button->BevelHeight() == c.Value, c.Taken) << c.W << "x" << c.H << " bevel " << c.Value;
        // Drawn after refusals too, to show that the button still paints at its full width.
        TBitmap shown;
        button->DrawTo(shown);
        EXPECT_EQ(shown.Width(), c.W);
    }
}

TEST(ClearButtonTest, FacesFollowPlacePictureAndSize)
{
    EnsureApp();
    TPictureForm f(clRed, clBlue);
    TClearButton* button = f.Button(10, 10, 40, 20);
    // Fetches the face anew on each call, since a reference kept from before could show an old
    // state. The point is the middle of the 40 x 20 button, clear of the bevel.
    auto inside = [&] { return const_cast<TBitmap&>(button->NormalFace()).Canvas().Pixel(20, 10); };
    auto redDominant = [](TColor c) { return GetRValue(c) > GetBValue(c); };
    TBitmap shown;
    EXPECT_TRUE(redDominant(inside()));
    // Each change shows on the next paint at the latest.
    button->move(150, 10);
    // At x 150 the button lies over the blue half, which starts at 100.
    button->DrawTo(shown);
    EXPECT_FALSE(redDominant(inside()));

    // Paints into the existing picture without setting a new one, so the button has to notice the
    // changed content by itself.
    f.image->Canvas().Brush().SetColor(clRed);
    f.image->Canvas().FillRect(TRect{0, 0, 200, 100});
    button->DrawTo(shown);
    EXPECT_TRUE(redDominant(inside()));

    button->resize(60, 24);
    button->DrawTo(shown);
    // Checks the width of one face and the height of the other, so both must have been made again.
    EXPECT_EQ(button->NormalFace().Width(), 60);
    EXPECT_EQ(button->PressedFace().Height(), 24);
}

TEST(ClearButtonTest, FaceIsCutFromThePictureScaledToTheImageControl)
{
    EnsureApp();
    // A 200 x 100 picture shown by a 100 x 50 image control: the button at x 50..70 of the
    // control covers x 100..140 of the picture, which is blue.
    TModalForm form;
    form.resize(100, 50);
    auto* image = new TImage(&form);
    image->setGeometry(0, 0, 100, 50);
    auto picture = std::make_unique<TBitmap>(200, 100, pf32bit);
    picture->Canvas().Brush().SetColor(clRed);
    picture->Canvas().FillRect(TRect{0, 0, 100, 100});
    picture->Canvas().Brush().SetColor(clBlue);
    picture->Canvas().FillRect(TRect{100, 0, 200, 100});
    image->Picture().SetGraphicOwned(std::move(picture));
    auto* button = new TClearButton(&form);
    button->setGeometry(50, 10, 20, 20);
    button->SetImage(image);
    button->Loaded();
    // Without the scaling, the cut would come from x 50 to 70 of the picture, which is red.
    const TColor inside = const_cast<TBitmap&>(button->NormalFace()).Canvas().Pixel(10, 10);
    EXPECT_GT(GetBValue(inside), GetRValue(inside));
}

TEST(ClearButtonTest, UnderlinesTheAcceleratorOnly)
{
    EnsureApp();
    TPictureForm f;
    // Both buttons lie at the same spot over a plain picture, so only their captions can make the
    // drawings differ.
    TClearButton* plain = f.Button(10, 10, 72, 30);
    TClearButton* accel = f.Button(10, 10, 72, 30);
    plain->SetCaption("Yes");
    accel->SetCaption("&Yes");
    TBitmap a, b;
    plain->DrawTo(a);
    accel->DrawTo(b);
    // Measures with the button's own font to find where the centred caption starts and where its Y
    // ends.
    TCanvas probe(a);
    probe.Font().Assign(plain->Font());
    const int32_t textLeft = (72 - probe.TextWidth("Yes")) / 2;
    const int32_t yRight = textLeft + probe.TextWidth("Y");
    int differing = 0;
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 72; ++x)
            if (a.Canvas().Pixel(x, y) != b.Canvas().Pixel(x, y)) {
                // Each differing pixel must lie in the columns of the Y, with one extra column
                // allowed on the right.
                ++differing;
                EXPECT_GE(x, textLeft);
                EXPECT_LT(x, yRight + 1);
            }
    // Without this, two equal drawings would pass, as the checks in the loop would never run.
    EXPECT_GT(differing, 0);
}

// Sends the key to the widget with the focus, as the keyboard would. Only a press is sent, so the
// expected clicks must come without a release.
void SendKey(int key, Qt::KeyboardModifiers modifiers, const QString& text = QString())
{
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(target, &press);
}

TEST(ClearButtonTest, DialogKeysAndAccelerators)
{
    EnsureApp();
    // Enter goes to the focused button, Escape to the cancel button, and a letter works with or
    // without Alt. Ctrl with any of these keys, or Shift with Space, must click nothing.
    struct TCase {
        const char* Name;
        bool FocusNo;
        int Key;
        Qt::KeyboardModifiers Modifiers;
        QString Text;
        const char* Clicked;
    };
    const std::vector<TCase> cases = {
        {"Enter", false, Qt::Key_Return, Qt::NoModifier, "\r", "Yes"},
        {"Enter on No", true, Qt::Key_Return, Qt::NoModifier, "\r", "No"},
        {"keypad Enter", false, Qt::Key_Enter, Qt::KeypadModifier, "\r", "Yes"},
        {"Escape", false, Qt::Key_Escape, Qt::NoModifier, "\x1b", "No"},
        {"Space", true, Qt::Key_Space, Qt::NoModifier, " ", "No"},
        {"Ctrl+Enter", false, Qt::Key_Return, Qt::ControlModifier, "\r", ""},
        {"Ctrl+Escape", false, Qt::Key_Escape, Qt::ControlModifier, "\x1b", ""},
        {"Shift+Space", false, Qt::Key_Space, Qt::ShiftModifier, " ", ""},
        {"n", false, Qt::Key_N, Qt::NoModifier, "n", "No"},
        {"Alt+Y", true, Qt::Key_Y, Qt::AltModifier, "y", "Yes"},
        {"Ctrl+N", false, Qt::Key_N, Qt::ControlModifier, "\x0e", ""},
        {"x", false, Qt::Key_X, Qt::NoModifier, "x", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TPictureForm f;
        TClearButton* yes = f.Button(10, 60, 72, 30);
        TClearButton* no = f.Button(100, 60, 72, 30);
        yes->SetCaption("&Yes");
        no->SetCaption("&No");
        yes->SetDefault(true);
        no->SetCancel(true);
        AnsiString clicked;
        // The names are appended, so a key that clicked twice or clicked both buttons would show
        // as a longer text.
        yes->OnClick = [&](QObject*) { clicked += "Yes"; };
        no->OnClick = [&](QObject*) { clicked += "No"; };
        // A widget gets the focus only in an active window, so the form is shown and activated
        // first, and the waiting events are handled before the focus is checked.
        f.form.show();
        QApplication::setActiveWindow(&f.form);
        (c.FocusNo ? no : yes)->setFocus();
        QApplication::processEvents();
        ASSERT_TRUE((c.FocusNo ? no : yes)->hasFocus());
        // The frame follows the focus, not the default setting: with the focus on No, Yes loses
        // its frame although it is the default button.
        EXPECT_TRUE((c.FocusNo ? no : yes)->Framed());
        EXPECT_FALSE((c.FocusNo ? yes : no)->Framed());
        SendKey(c.Key, c.Modifiers, c.Text);
        EXPECT_EQ(clicked, c.Clicked);
        // The buttons were given no modal result, so a click must not close the form.
        EXPECT_EQ(f.form.ModalResult(), mrNone);
    }
}

TEST(ClearButtonTest, MouseClicksOnlyWhenReleasedInside)
{
    EnsureApp();
    TPictureForm f;
    TClearButton* button = f.Button(10, 10, 72, 30);
    int clicks = 0;
    button->OnClick = [&](QObject*) { ++clicks; };
    // A move changes no button, so it reports none and carries the held button only in the state.
    // Press and release name the left button as the one that changed.
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons held) {
        QMouseEvent event(type, QPointF(at), QPointF(button->mapToGlobal(at)),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(button, &event);
    };
    send(QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton);
    EXPECT_TRUE(button->Pressed());
    // x 100 lies outside the 72 pixel wide button. While the mouse button is held, the pressed
    // look goes away outside and comes back on return.
    send(QEvent::MouseMove, QPoint(100, 5), Qt::LeftButton);
    EXPECT_FALSE(button->Pressed());
    send(QEvent::MouseMove, QPoint(6, 6), Qt::LeftButton);
    EXPECT_TRUE(button->Pressed());
    send(QEvent::MouseMove, QPoint(100, 5), Qt::LeftButton);
    // Released outside, so the press that began inside is dropped without a click.
    send(QEvent::MouseButtonRelease, QPoint(100, 5), Qt::NoButton);
    EXPECT_EQ(clicks, 0);
    send(QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, QPoint(5, 5), Qt::NoButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(button->Pressed());
}

} // namespace
} // namespace kym

/*
 * Paints push buttons as lightened and darkened copies of the picture they cover, and turns mouse
 * and keyboard input into clicks. RebuildFaces copies the background, duplicates it and bevels the
 * two copies with light and dark exchanged; DrawTo picks one and adds frame and caption. Face
 * building stays suspended until Loaded or the first DrawTo, so properties set before that cost
 * nothing. Keys arrive through the button's own focus or through an event filter on its window,
 * which WatchWindow moves along when the window changes. UpdateClearButtonFrames keeps the framed
 * flag, which decides who answers Enter, consistent within one window.
 */
#include "foundation/ui/ClearButton.h"

#include <algorithm>
#include <utility>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "foundation/dHLS.h"
#include "platform/gfx/colors.h"
#include "platform/rtl/mathutil.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

// The keypad modifier is left out on purpose of the test in DialogKey: Qt reports the numeric
// pad's Enter with it, and that key has to work too.
constexpr Qt::KeyboardModifiers kShiftCtrlAlt = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier;

uint32_t ApplyAmount(uint32_t pixel, TBevelAmount amount, bool tintEnabled, uint8_t tint)
{
    // With tint on, amount.Select plays no part, since TintPixel puts the amount on the lightness.
    return tintEnabled ? TintPixel(pixel, amount.Amount, tint) : AdjustPixelHLS(pixel, amount.Amount, amount.Select);
}

// The caption without its first '&', and the place of the character that followed it (npos
// when there is none).
std::pair<AnsiString, size_t> StripAccel(const AnsiString& caption)
{
    const size_t amp = caption.find('&');
    if (amp == AnsiString::npos)
        return {caption, AnsiString::npos};
    // "Save &As" gives "Save As" and place 5. In "Save&" nothing follows the '&', so the place
    // equals the text's size and npos is returned instead.
    AnsiString text = caption.substr(0, amp) + caption.substr(amp + 1);
    return {text, amp < text.size() ? amp : AnsiString::npos};
}

} // namespace

uint32_t AdjustPixelHLS(uint32_t pixel, int32_t amount, tHlsSelect select)
{
    const uint32_t extra = pixel & 0xFF000000u;
    if (select == hlsRGB) {
        uint32_t out = extra;
        // Channels are clamped one by one: 240 + 32 stops at 255 instead of carrying into the next
        // channel.
        for (int shift = 0; shift < 24; shift += 8)
            out |= uint32_t(std::clamp(int32_t((pixel >> shift) & 0xFF) + amount, 0, 255)) << shift;
        return out;
    }
    THLS hls;
    RGBToHLS(hls, pixel & 0xFFFFFF);
    // The sums are made in int32_t and clamped before the cast back, because a byte would wrap:
    // 250 + 32 would turn into 26.
    switch (select) {
    case hlsHue: hls.Hue = uint8_t(std::clamp(int32_t(hls.Hue) + amount, 0, 255)); break;
    case hlsSaturation: hls.Saturation = uint8_t(std::clamp(int32_t(hls.Saturation) + amount, 0, 255)); break;
    default: hls.Lightness = uint8_t(std::clamp(int32_t(hls.Lightness) + amount, 0, HLSMAX)); break;
    }
    // The conversion saw the low 24 bits alone, so the top byte is put back here.
    return HLSToRGB(PackHLS(hls)) | extra;
}

uint32_t TintPixel(uint32_t pixel, int32_t amount, uint8_t hue)
{
    THLS hls;
    RGBToHLS(hls, pixel & 0xFFFFFF);
    // The hue is replaced, not shifted, while the saturation stays as the picture had it.
    hls.Hue = hue;
    hls.Lightness = uint8_t(std::clamp(int32_t(hls.Lightness) + amount, 0, HLSMAX));
    return HLSToRGB(PackHLS(hls)) | (pixel & 0xFF000000u);
}

void BevelFace(TBitmap& face, TBevelAmount topLeft, TBevelAmount bottomRight, int32_t rings, bool tintEnabled,
               uint8_t tint)
{
    const int32_t w = face.Width(), h = face.Height();
    // Rows are read as uint32_t below, so a face of another pixel format is left untouched.
    if (w <= 0 || h <= 0 || face.PixelFormat() != pf32bit)
        return;
    // A 5 x 9 face takes at most 2 rings; more would make opposite edges overlap and change pixels
    // twice.
    const int32_t n = std::clamp(rings, 0, std::min(w, h) / 2);
    auto row = [&](int32_t y) { return reinterpret_cast<uint32_t*>(face.ScanLine(y)); };
    auto apply = [&](uint32_t& pixel, TBevelAmount amount) { pixel = ApplyAmount(pixel, amount, tintEnabled, tint); };
    for (int32_t r = 0; r < n; ++r) {
        uint32_t* top = row(r);
        uint32_t* bottom = row(h - 1 - r);
        // The rows include the corners: top right goes to topLeft, bottom left to bottomRight. The
        // column loop below therefore starts one row in and ends one row early, since pixels are
        // changed in place and a second visit would add the amount again.
        for (int32_t x = r; x <= w - 1 - r; ++x) {
            apply(top[x], topLeft);
            apply(bottom[x], bottomRight);
        }
        for (int32_t y = r + 1; y <= h - 2 - r; ++y) {
            uint32_t* line = row(y);
            apply(line[r], topLeft);
            apply(line[w - 1 - r], bottomRight);
        }
    }
    // Half the amount, truncated toward zero: 32 gives 16. On the pressed face topLeft is the
    // shadow, so its inside turns darker, -32 giving -16.
    const TBevelAmount inner{topLeft.Amount / 2, topLeft.Select};
    for (int32_t y = n; y <= h - 1 - n; ++y) {
        uint32_t* line = row(y);
        for (int32_t x = n; x <= w - 1 - n; ++x)
            apply(line[x], inner);
    }
}

bool IsAccel(char ch, const AnsiString& caption)
{
    for (size_t i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] != '&')
            continue;
        // Both characters of the pair are skipped: in "&&&S" the first two stand for '&' and the
        // third marks S.
        if (caption[i + 1] == '&') {
            ++i;
            continue;
        }
        return AnsiUpperChar(caption[i + 1]) == AnsiUpperChar(ch);
    }
    return false;
}

TClearButton::TClearButton(QWidget* owner) : QWidget(owner), FNormalFace(0, 0, pf32bit), FPressedFace(0, 0, pf32bit)
{
    setFocusPolicy(Qt::StrongFocus);
    // paintEvent covers the whole widget, so Qt need not erase the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setGeometry(0, 0, 75, 25);
    for (TBitmap* face : {&FNormalFace, &FPressedFace})
        face->Canvas().Brush().SetColor(clBtnFace);
    // The caption is drawn in DrawTo and is not part of the faces, so a repaint is enough.
    FFont.OnChange = [this] { update(); };
    WatchWindow();
}

void TClearButton::SetCaption(const AnsiString& caption)
{
    if (caption == FCaption)
        return;
    FCaption = caption;
    update();
}

void TClearButton::SetImage(TImage* image)
{
    if (image == FImage)
        return;
    // FImage is a QPointer: once the image control is destroyed it reads as null, FacesStale
    // notices the difference and the button falls back to a plain fill.
    FImage = image;
    RebuildFaces();
}

void TClearButton::SetBevelHeight(int32_t value)
{
    // A bevel of half the button's height or width would run past the faces.
    if (value == FBevelHeight || value < 0 || value >= height() / 2 || value >= width() / 2)
        return;
    FBevelHeight = value;
    RebuildFaces();
}

void TClearButton::SetHighlight(int32_t value)
{
    if (value == FHighlight)
        return;
    FHighlight = value;
    RebuildFaces();
}

void TClearButton::SetShadow(int32_t value)
{
    if (value == FShadow)
        return;
    FShadow = value;
    RebuildFaces();
}

void TClearButton::SetHighlightHLS(tHlsSelect value)
{
    if (value == FHighlightHLS)
        return;
    // Tinting works on lightness alone. Going back to hlsLuminance later does not turn the tint on
    // again.
    if (value != hlsLuminance)
        FTintEnabled = false;
    FHighlightHLS = value;
    RebuildFaces();
}

void TClearButton::SetShadowHLS(tHlsSelect value)
{
    if (value == FShadowHLS)
        return;
    if (value != hlsLuminance)
        FTintEnabled = false;
    FShadowHLS = value;
    RebuildFaces();
}

void TClearButton::SetTint(uint8_t value)
{
    if (value == FTint)
        return;
    FTint = value;
    // While the tint is off the value is just kept for a later SetTintEnabled.
    if (FTintEnabled)
        RebuildFaces();
}

void TClearButton::SetTintEnabled(bool value)
{
    if (value == FTintEnabled || FHighlightHLS != hlsLuminance || FShadowHLS != hlsLuminance)
        return;
    FTintEnabled = value;
    RebuildFaces();
}

void TClearButton::SetDefault(bool value)
{
    if (value == FDefault)
        return;
    FDefault = value;
    // Whether this button is framed also depends on where the focus is, so the whole window is
    // worked out again.
    UpdateClearButtonFrames(window());
}

void TClearButton::Loaded()
{
    // Must come first: RebuildFaces returns at once while the flag is set.
    FFacesSuspended = false;
    RebuildFaces();
}

void TClearButton::CopyBackground(TBitmap& face)
{
    const TRect whole{0, 0, face.Width(), face.Height()};
    TGraphic* graphic = FImage ? std::as_const(*FImage).Picture().Graphic() : nullptr;
    if (graphic == nullptr || graphic->Empty()) {
        face.Canvas().FillRect(whole);
        return;
    }
    TRect source{x(), y(), x() + width(), y() + height()};
    const int32_t pw = graphic->Width(), ph = graphic->Height();
    const int32_t iw = FImage->width(), ih = FImage->height();
    // The picture is shown at another size than its own, so the rectangle is scaled to picture
    // pixels. With an 800 pixel wide picture in a 400 pixel wide control, a button from x 100 to
    // 175 reads columns 200 to 350. The checks above zero keep MulDiv from a zero divisor.
    if ((pw != iw || ph != ih) && pw > 0 && ph > 0 && iw > 0 && ih > 0)
        source = TRect{MulDiv(source.Left, pw, iw), MulDiv(source.Top, ph, ih), MulDiv(source.Right, pw, iw),
                       MulDiv(source.Bottom, ph, ih)};
    if (auto* bitmap = dynamic_cast<TBitmap*>(graphic)) {
        face.Canvas().CopyRect(whole, bitmap->Canvas(), source);
        return;
    }
    // CopyRect needs a canvas to read from, so other kinds of graphic are first drawn at their
    // natural size.
    TBitmap drawn(pw, ph, pf32bit);
    drawn.Canvas().Draw(0, 0, *graphic);
    face.Canvas().CopyRect(whole, drawn.Canvas(), source);
}

void TClearButton::RebuildFaces()
{
    if (FFacesSuspended || width() <= 0 || height() <= 0)
        return;
    FNormalFace.SetSize(width(), height());
    CopyBackground(FNormalFace);
    // Has to happen before the bevels, which work in place; both faces must start from the bare
    // background.
    FPressedFace = FNormalFace;
    const TBevelAmount light{FHighlight, FHighlightHLS}, dark{FShadow, FShadowHLS};
    BevelFace(FNormalFace, light, dark, FBevelHeight, FTintEnabled, FTint);
    // Light and dark change places to make the button look sunk. From 4 rings up the pressed bevel
    // is halved: 6 becomes 3, while 3 stays 3.
    BevelFace(FPressedFace, dark, light, FBevelHeight < 4 ? FBevelHeight : FBevelHeight / 2, FTintEnabled, FTint);
    FBuiltGeneration = FImage ? FImage->Generation() : 0;
    FBuiltRect = geometry();
    FBuiltImageRect = FImage ? FImage->geometry() : QRect();
    update();
}

bool TClearButton::FacesStale() const
{
    // Catches what no setter or event of the button reports: a changed picture, or an image
    // control that was moved or resized.
    return FNormalFace.Width() != width() || FNormalFace.Height() != height() || FBuiltRect != geometry() ||
           FBuiltGeneration != (FImage ? FImage->Generation() : 0) ||
           FBuiltImageRect != (FImage ? FImage->geometry() : QRect());
}

void TClearButton::DrawTo(TBitmap& target)
{
    // The first drawing ends the suspension, so a button whose creator does not call Loaded still
    // gets its faces.
    if (FFacesSuspended)
        Loaded();
    else if (FacesStale())
        RebuildFaces();
    target.SetPixelFormat(pf32bit);
    target.SetSize(width(), height());
    TCanvas& canvas = target.Canvas();
    canvas.Draw(0, 0, FPressed ? FPressedFace : FNormalFace);
    const TRect client{0, 0, width(), height()};
    if (FFramed) {
        canvas.Brush().SetColor(clBlack);
        canvas.FrameRect(client);
    }
    canvas.Brush().SetStyle(bsClear);
    canvas.SetBkMode(TRANSPARENT);
    canvas.Font().Assign(FFont);
    const auto [text, accel] = StripAccel(FCaption);
    const int32_t shift = FPressed ? 1 : 0;
    const int32_t tx = (width() - canvas.TextWidth(text)) / 2 + shift;
    const int32_t ty = (height() - canvas.TextHeight(text)) / 2 + shift;
    canvas.TextRect(client, tx, ty, text);
    // The accelerator is drawn a second time, underlined, over the plain caption. Its offset is
    // the width of the text before it.
    if (accel != AnsiString::npos) {
        canvas.Font().SetStyle(FFont.Style() | fsUnderline);
        canvas.TextRect(client, tx + canvas.TextWidth(text.substr(0, accel)), ty, text.substr(accel, 1));
        canvas.Font().SetStyle(FFont.Style());
    }
}

void TClearButton::paintEvent(QPaintEvent*)
{
    TBitmap picture(width(), height(), pf32bit);
    DrawTo(picture);
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), BitmapToQImage(picture));
}

void TClearButton::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The button may have been given another parent since it was constructed.
    WatchWindow();
    UpdateClearButtonFrames(window());
}

void TClearButton::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    RebuildFaces();
}

void TClearButton::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    // The faces hold the part of the picture under the old position; without a rebuild the button
    // would carry it along.
    RebuildFaces();
}

void TClearButton::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    UpdateClearButtonFrames(window());
}

void TClearButton::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    UpdateClearButtonFrames(window());
}

void UpdateClearButtonFrames(QWidget* window)
{
    if (window == nullptr)
        return;
    auto* focused = dynamic_cast<TClearButton*>(QApplication::focusWidget());
    if (focused != nullptr && focused->window() != window)
        focused = nullptr;
    // Without a meta-object of their own, clear buttons are told apart by their C++ type.
    for (QWidget* child : window->findChildren<QWidget*>()) {
        auto* button = dynamic_cast<TClearButton*>(child);
        if (button == nullptr)
            continue;
        // With OK as Default, focusing Cancel takes the frame, and with it Enter, away from OK;
        // moving on to an edit field gives it back.
        const bool framed = focused != nullptr ? button == focused : button->FDefault;
        if (framed != button->FFramed) {
            button->FFramed = framed;
            button->update();
        }
    }
}

bool TClearButton::CanFocus() const
{
    return isEnabled() && isVisible() && focusPolicy() != Qt::NoFocus;
}

bool TClearButton::DialogKey(int key, Qt::KeyboardModifiers modifiers)
{
    if ((modifiers & kShiftCtrlAlt) || !CanFocus())
        return false;
    const bool enter = (key == Qt::Key_Return || key == Qt::Key_Enter) && FFramed;
    const bool space = key == Qt::Key_Space && hasFocus();
    const bool escape = key == Qt::Key_Escape && FCancel;
    if (!enter && !space && !escape)
        return false;
    // OnClick may delete the button, so no member is touched after this call.
    Click();
    return true;
}

bool TClearButton::DialogChar(char ch, Qt::KeyboardModifiers modifiers)
{
    // Alt is not required: a plain "o" that reaches the window clicks "&OK".
    if ((modifiers & Qt::ControlModifier) || !CanFocus() || !IsAccel(ch, FCaption))
        return false;
    Click();
    return true;
}

void TClearButton::Click()
{
    QPointer<TClearButton> alive(this);
    // The result is set before OnClick runs, so a handler can still replace it and keep the form
    // open.
    if (auto* form = dynamic_cast<TModalForm*>(window()); form != nullptr && FModalResult != mrNone)
        form->SetModalResult(FModalResult);
    if (alive && OnClick)
        OnClick(this);
}

void TClearButton::keyPressEvent(QKeyEvent* event)
{
    // Space belongs to the focused button; Enter, Escape and accelerators go on to the window,
    // where every clear button is asked in turn.
    if (event->key() == Qt::Key_Space && DialogKey(event->key(), event->modifiers())) {
        event->accept();
        return;
    }
    event->ignore();
}

void TClearButton::WatchWindow()
{
    QWidget* top = window();
    if (top == FWatchedWindow)
        return;
    // Without this the button would go on answering keys of its former window. A button that is
    // itself the window watches nothing, or it would see its keys twice.
    if (FWatchedWindow)
        FWatchedWindow->removeEventFilter(this);
    FWatchedWindow = top != this ? top : nullptr;
    if (FWatchedWindow)
        FWatchedWindow->installEventFilter(this);
}

bool TClearButton::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == FWatchedWindow && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Returning true ends the event, so the first button to take a key keeps it from the
        // others. Qt asks the filter installed last first.
        if (DialogKey(key->key(), key->modifiers()))
            return true;
        const AnsiString text = QStringToAnsi(key->text());
        // Control characters and longer texts are no accelerators. The cast keeps characters above
        // 127 from counting as negative.
        if (text.size() == 1 && (unsigned char)text[0] >= 32 && DialogChar(text[0], key->modifiers()))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TClearButton::mousePressEvent(QMouseEvent* event)
{
    WatchWindow();
    if (event->button() != Qt::LeftButton)
        return;
    FPressed = true;
    FTracking = true;
    update();
    if (focusPolicy() != Qt::NoFocus)
        setFocus(Qt::MouseFocusReason);
}

void TClearButton::mouseMoveEvent(QMouseEvent* event)
{
    if (!FTracking)
        return;
    const bool inside = rect().contains(event->position().toPoint());
    // While the left button is held, FTracking stays set and FPressed follows the pointer: leaving
    // raises the button, coming back sinks it again.
    if (inside != FPressed) {
        FPressed = inside;
        update();
    }
}

void TClearButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !FTracking)
        return;
    // The state is cleared before Click, whose handler may open a dialog or delete the button.
    // Releasing outside cancels the click.
    FTracking = false;
    FPressed = false;
    update();
    if (rect().contains(event->position().toPoint()))
        Click();
}

} // namespace kym

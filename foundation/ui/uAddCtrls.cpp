/*
 * In the date box, values pass through Cut and the limits into FEditDate, and Redisplay turns them
 * into text; leaving the box takes the way back from text to value. The drag panel composes
 * frames, fill and caption in a bitmap before painting it, and gets its gradient through a hook
 * shared by all panels. The scroll box reports keys to its callbacks before the base class handles
 * them, and the border form refits its client child on each resize.
 */
#include "foundation/ui/uAddCtrls.h"

#include <cmath>
#include <utility>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "foundation/uDate.h"
#include "foundation/uSysHelpers.h"
#include "platform/gfx/colors.h"
#include "platform/gfx/textlayout.h"
#include "platform/rtl/strings.h"
#include "platform/ui/controls.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

constexpr TColor clActiveCaption = clSystemColor | COLOR_ACTIVECAPTION;
constexpr TColor clInactiveCaption = clSystemColor | COLOR_INACTIVECAPTION;
constexpr TColor clCaptionText = clSystemColor | COLOR_CAPTIONTEXT;
constexpr TColor clInactiveCaptionText = clSystemColor | COLOR_INACTIVECAPTIONTEXT;
// The caption bar height of the classic scheme at 96 DPI.
constexpr int32_t kCaptionHeight = 18;

TFillGradientHook gFillGradient = nullptr;

} // namespace

// --- Date and time edit box -------------------------------------------------------------------

TDateTimeEdit::TDateTimeEdit(QWidget* owner) : QLineEdit(owner) {}

// The whole part of a TDateTime counts days and the fraction is the time of day: 45000.75 becomes
// 45000 for a date box and 0.75 for a time box.
TDateTime TDateTimeEdit::Cut(TDateTime value) const
{
    switch (FEditType) {
    case dteDateOnly: return std::trunc(value);
    case dteTimeOnly: return value - std::trunc(value);
    default: return value;
    }
}

void TDateTimeEdit::SetFirstDate(TDateTime value)
{
    value = Cut(value);
    FFirstDate = value;
    // 0 means no limit, so only a real last date is pushed up to the new first date.
    if (FLastDate != 0 && value > FLastDate)
        FLastDate = value;
}

void TDateTimeEdit::SetLastDate(TDateTime value)
{
    value = Cut(value);
    FLastDate = value;
    if (FFirstDate != 0 && value < FFirstDate)
        FFirstDate = value;
}

void TDateTimeEdit::SetEditDate(TDateTime value)
{
    // Cutting comes before the comparisons so that like is compared with like: in a time box with
    // a last time of 0.75, 45000.9 is cut to 0.9 and then clamped to 0.75.
    value = Cut(value);
    if (FFirstDate != 0 && value < FFirstDate)
        value = FFirstDate;
    if (FLastDate != 0 && value > FLastDate)
        value = FLastDate;
    FBlank = false;
    FEditDate = value;
    Redisplay();
}

void TDateTimeEdit::SetEditType(TDateTimeEditTypes kind)
{
    FEditType = kind;
    // dteDateTime keeps both parts, so nothing stored has to be cut again.
    if (kind != dteDateTime) {
        SetFirstDate(FFirstDate);
        SetLastDate(FLastDate);
        // The text on show decides here, because IsBlank reads it; the stored date of a blank box
        // is not brought back.
        if (!IsBlank())
            SetEditDate(FEditDate);
    }
    Redisplay();
}

void TDateTimeEdit::SetEditMask(const AnsiString& mask)
{
    FEditMask = mask;
    Redisplay();
}

void TDateTimeEdit::SetAllowMidnight(bool value)
{
    FAllowMidnight = value;
    Redisplay();
}

void TDateTimeEdit::SetAllowBlank(bool value)
{
    if (value == FAllowBlank)
        return;
    FAllowBlank = value;
    if (!value && FBlank) {
        FBlank = false;
        Redisplay();
    }
}

bool TDateTimeEdit::IsBlank()
{
    if (!FAllowBlank)
        return false;
    // Reading the text catches typing that has not been committed yet, and updates FBlank as a
    // side effect. A box that shows nothing because its date is 0 also counts as blank.
    FBlank = Trim(QStringToAnsi(text())).empty();
    return FBlank;
}

void TDateTimeEdit::SetIsBlank(bool value)
{
    if (!FAllowBlank)
        value = false;
    if (value == FBlank)
        return;
    FBlank = value;
    if (value)
        FEditDate = 0;
    Redisplay();
}

void TDateTimeEdit::Clear()
{
    if (FAllowBlank) {
        FBlank = true;
        FEditDate = 0;
        Redisplay();
        return;
    }
    // Redisplay is bypassed here: with AllowMidnight a time box would show the value 0 as midnight
    // instead of an empty text.
    FEditDate = 0;
    setText(QString());
}

AnsiString TDateTimeEdit::GetDisplayFormat() const
{
    if (!FEditMask.empty())
        return FEditMask;
    switch (FEditType) {
    case dteDateOnly: return "ddddd";
    case dteTimeOnly: return "tt";
    default: return "ddddd tt";
    }
}

void TDateTimeEdit::Redisplay()
{
    // A stored 0 doubles as "no date" and shows as empty; only a time box with AllowMidnight
    // treats it as a real value.
    if (!FBlank && (FEditDate != 0 || (FAllowMidnight && FEditType == dteTimeOnly)))
        setText(AnsiToQString(FormatDateTime(GetDisplayFormat(), FEditDate)));
    else
        setText(QString());
}

void TDateTimeEdit::CMExit()
{
    // Stops a second run started from inside the first, for example by a focus change while the
    // text is being read.
    if (FExiting)
        return;
    FExiting = true;
    const AnsiString format = GetDisplayFormat();
    const AnsiString typed = Trim(QStringToAnsi(text()));
    if (FAllowBlank && typed.empty()) {
        FBlank = true;
        FEditDate = 0;
        Redisplay();
    } else {
        // Going through SetEditDate cuts and clamps what was typed and rewrites the text in the
        // display format, so an entry past a limit turns into that limit.
        SetEditDate(StrToDateTimeFmt(format, typed));
    }
    FExiting = false;
}

void TDateTimeEdit::focusOutEvent(QFocusEvent* event)
{
    // The date is committed before the base class runs, since QLineEdit emits editingFinished
    // there and its listeners should find the new value.
    CMExit();
    QLineEdit::focusOutEvent(event);
}

// --- Drag panel -------------------------------------------------------------------------------

TFillGradientHook SetFillGradientHook(TFillGradientHook hook)
{
    // The caller can keep the returned hook and put it back later. Panels already on screen are
    // not repainted by the change.
    return std::exchange(gFillGradient, hook);
}

TFillGradientHook FillGradientHook()
{
    return gFillGradient;
}

TDragPanel::TDragPanel(QWidget* owner)
    : QWidget(owner), FColor(clActiveCaption), FColor2(ReadSystemColor("GradientActiveTitle"))
{
    // Qt need not erase the background first, because paintEvent covers the whole panel with its
    // bitmap.
    setAttribute(Qt::WA_OpaquePaintEvent);
    FFont.SetColor(clCaptionText);
    FFont.SetStyle(fsBold);
    // Callers change the font through Font(), past any setter, so the font itself has to ask for
    // the repaint.
    FFont.OnChange = [this] { update(); };
    resize(owner != nullptr ? owner->width() : 100, kCaptionHeight);
    // A child is not told when its parent is resized; watching the parent's events is what keeps
    // an alTop panel as wide as the parent.
    if (owner != nullptr)
        owner->installEventFilter(this);
    Realign();
}

void TDragPanel::SetAlign(TAlign value)
{
    FAlign = value;
    Realign();
}

void TDragPanel::Realign()
{
    if (FAlign == alTop && parentWidget() != nullptr)
        setGeometry(0, 0, parentWidget()->width(), height());
}

bool TDragPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        Realign();
    return QWidget::eventFilter(watched, event);
}

void TDragPanel::SetCaption(const AnsiString& caption)
{
    FCaption = caption;
    update();
}

void TDragPanel::SetColor(TColor color)
{
    FColor = color;
    update();
}

void TDragPanel::SetColor2(TColor color)
{
    FColor2 = color;
    update();
}

void TDragPanel::SetColorSet(dpColorSet value)
{
    // Choosing the current set again changes nothing, so colours given through SetColor or
    // SetColor2 survive it. dpCustom also keeps the colours as they are.
    if (value == FColorSet)
        return;
    FColorSet = value;
    if (value == dpActiveTitle) {
        FColor = clActiveCaption;
        FColor2 = ReadSystemColor("GradientActiveTitle");
        FFont.SetColor(clCaptionText);
    } else if (value == dpInactiveTitle) {
        FColor = clInactiveCaption;
        FColor2 = ReadSystemColor("GradientInactiveTitle");
        FFont.SetColor(clInactiveCaptionText);
    }
    update();
}

void TDragPanel::SetAlignment(TAlignment value)
{
    FAlignment = value;
    update();
}

void TDragPanel::SetBevelOuter(TBevelCut value)
{
    FBevelOuter = value;
    update();
}

void TDragPanel::SetBevelInner(TBevelCut value)
{
    FBevelInner = value;
    update();
}

void TDragPanel::SetBevelWidth(int32_t value)
{
    FBevelWidth = std::max(1, value);
    update();
}

void TDragPanel::SetBorderWidth(int32_t value)
{
    FBorderWidth = std::max(0, value);
    update();
}

void TDragPanel::SetDragParent(bool value)
{
    FDragParent = value;
    // Switching one kind of dragging off does not switch the other on; with both off the panel has
    // no drag target.
    if (value)
        FDragSelf = false;
}

void TDragPanel::SetDragSelf(bool value)
{
    FDragSelf = value;
    if (value)
        FDragParent = false;
}

QWidget* TDragPanel::GetDragTarget() const
{
    if (FDragParent)
        return parentWidget();
    return FDragSelf ? const_cast<TDragPanel*>(this) : nullptr;
}

bool TDragPanel::PaintsTitle() const
{
    // Both colours are resolved to RGB first, because a system colour and a plain value can stand
    // for the same shade.
    return FColor2 != clNone && ColorToRGB(FColor2) != ColorToRGB(FColor);
}

namespace {

// `width` rings: top and left in one colour, bottom and right in the other; rect shrinks.
void Frame3D(TCanvas& canvas, TRect& rect, TColor topLeft, TColor bottomRight, int32_t width)
{
    // Each ring takes one pixel from every side, so a width of 2 leaves 96 x 14 of a 100 x 18
    // rectangle. The loop ends early once the rectangle is used up.
    for (int32_t i = 0; i < width && rect.Width() > 0 && rect.Height() > 0; ++i) {
        canvas.Brush().SetColor(topLeft);
        canvas.FillRect(TRect{rect.Left, rect.Top, rect.Right, rect.Top + 1});
        canvas.FillRect(TRect{rect.Left, rect.Top, rect.Left + 1, rect.Bottom});
        canvas.Brush().SetColor(bottomRight);
        canvas.FillRect(TRect{rect.Left, rect.Bottom - 1, rect.Right, rect.Bottom});
        // Starting one pixel down leaves the top right corner in the top colour, while the bottom
        // strip has already taken the bottom left one.
        canvas.FillRect(TRect{rect.Right - 1, rect.Top + 1, rect.Right, rect.Bottom});
        rect = TRect{rect.Left + 1, rect.Top + 1, rect.Right - 1, rect.Bottom - 1};
    }
}

void Bevel(TCanvas& canvas, TRect& rect, TBevelCut cut, int32_t width)
{
    // bvNone draws nothing and leaves the rectangle whole.
    if (cut == bvLowered)
        Frame3D(canvas, rect, clBtnShadow, clBtnHighlight, width);
    else if (cut == bvRaised)
        Frame3D(canvas, rect, clBtnHighlight, clBtnShadow, width);
}

} // namespace

void TDragPanel::PaintBackground(TCanvas& canvas, TRect& rect)
{
    // The frames go from the outside in, each shrinking rect for the next. With both bevels on, a
    // bevel width of 1 and a border of 2, the fill starts 1 + 2 + 1 = 4 pixels in.
    Bevel(canvas, rect, FBevelOuter, FBevelWidth);
    Frame3D(canvas, rect, FColor, FColor, FBorderWidth);
    Bevel(canvas, rect, FBevelInner, FBevelWidth);
    if (PaintsTitle() && gFillGradient != nullptr) {
        gFillGradient(canvas, rect, FColor, FColor2);
        return;
    }
    canvas.Brush().SetColor(FColor);
    canvas.FillRect(rect);
}

void TDragPanel::PaintCaption(TCanvas& canvas, const TRect& rect)
{
    canvas.Brush().SetStyle(bsClear);
    canvas.SetBkMode(TRANSPARENT);
    canvas.Font().Assign(FFont);
    // A fixed letter gives the line height, so the vertical position does not depend on the
    // caption's letters.
    const int32_t height = canvas.TextHeight("W");
    TRect box = rect;
    // With rect from 0 to 18 and a text height of 14 the text runs from 2 to 16; taller text
    // sticks out evenly above and below.
    box.Top = (rect.Top + rect.Bottom - height) / 2;
    box.Bottom = box.Top + height;
    const uint32_t align = FAlignment == taLeftJustify ? DT_LEFT : FAlignment == taRightJustify ? DT_RIGHT : DT_CENTER;
    DrawText(canvas, FCaption, box, DT_EXPANDTABS | align);
}

void TDragPanel::DrawTo(TBitmap& target)
{
    target.SetPixelFormat(pf32bit);
    target.SetSize(width(), height());
    TRect rect{0, 0, width(), height()};
    PaintBackground(target.Canvas(), rect);
    PaintCaption(target.Canvas(), rect);
}

void TDragPanel::paintEvent(QPaintEvent*)
{
    TBitmap picture(width(), height(), pf32bit);
    // Screen painting shares DrawTo with callers that want a picture of the panel, so the two look
    // alike.
    DrawTo(picture);
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), BitmapToQImage(picture));
}

void TDragPanel::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    if (event->button() == Qt::LeftButton && GetDragTarget() != nullptr) {
        FPressPoint = event->position().toPoint();
        FDragging = true;
    }
}

void TDragPanel::mouseMoveEvent(QMouseEvent* event)
{
    QWidget::mouseMoveEvent(event);
    QWidget* target = GetDragTarget();
    // The button state is checked besides FDragging, so that a release the panel did not receive
    // cannot leave it dragging.
    if (!FDragging || !(event->buttons() & Qt::LeftButton) || target == nullptr)
        return;
    // The position is relative to the panel, which moves along with the target. After a press at
    // (10, 5), a move to (14, 6) shifts the target by (4, 1) and brings the press point back under
    // the pointer, so FPressPoint stays valid for the whole drag.
    target->move(target->pos() + (event->position().toPoint() - FPressPoint));
}

void TDragPanel::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton)
        FDragging = false;
}

// --- Key scroll box ---------------------------------------------------------------------------

TKeyScrollBox::TKeyScrollBox(QWidget* owner) : QScrollArea(owner) {}

bool TKeyScrollBox::event(QEvent* event)
{
    // Tab and Backtab would otherwise move the focus before the box sees them.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    return QScrollArea::event(event);
}

void TKeyScrollBox::keyPressEvent(QKeyEvent* event)
{
    if (OnKeyDown)
        OnKeyDown(this, event->key(), event->modifiers());
    const AnsiString text = QStringToAnsi(event->text());
    // Keys that produce no text, such as the arrows, are reported through OnKeyDown alone.
    if (OnKeyPress && text.size() == 1) {
        char key = text[0];
        OnKeyPress(this, key);
    }
    QScrollArea::keyPressEvent(event);
    // The base class ignores keys it has no use for, which would pass them on to the parent;
    // accepting afterwards keeps them here.
    event->accept();
}

void TKeyScrollBox::keyReleaseEvent(QKeyEvent* event)
{
    if (OnKeyUp)
        OnKeyUp(this, event->key(), event->modifiers());
    event->accept();
}

// --- Form with a thin border ------------------------------------------------------------------

TBorderForm::TBorderForm(QWidget* owner, Qt::WindowFlags flags)
    : TModalForm(owner, flags | Qt::FramelessWindowHint), FClient(new QWidget(this))
{
    FClient->setObjectName(QStringLiteral("ClientArea"));
    FClient->move(1, 1);
}

void TBorderForm::SetClientSize(int32_t width, int32_t height)
{
    // One border pixel on each side: a client area of 300 x 200 needs a window of 302 x 202.
    resize(width + 2, height + 2);
}

int32_t TBorderForm::ClientWidth() const
{
    return FClient->width();
}

int32_t TBorderForm::ClientHeight() const
{
    return FClient->height();
}

void TBorderForm::resizeEvent(QResizeEvent* event)
{
    TModalForm::resizeEvent(event);
    // The lower bound of 0 covers a window too small to hold more than its border.
    FClient->setGeometry(1, 1, std::max(0, width() - 2), std::max(0, height() - 2));
}

void TBorderForm::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(ToQColor(clBlack));
    // A one-pixel pen draws the right and bottom edges at x + width and y + height, so the full
    // size would put them outside the window.
    painter.drawRect(0, 0, width() - 1, height() - 1);
}

// --- Process privileges -----------------------------------------------------------------------

bool TSecurityToken::EnablePrivilege(const AnsiString&)
{
    return true;
}

bool TSecurityToken::DisablePrivilege(const AnsiString&)
{
    return true;
}

bool TSecurityToken::RestorePrivileges()
{
    return true;
}

TSecurityToken& SecurityToken()
{
    // Constructed on the first call and kept until the program ends, so the returned reference can
    // be held.
    static TSecurityToken token;
    return token;
}

} // namespace kym

// Small controls of the program's own: a date/time edit box, a caption bar that drags its
// floating panel, a scroll box that keeps every key, the form with a thin border, and the
// process-privilege holder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <QLineEdit>
#include <QScrollArea>
#include <QWidget>

#include "foundation/ui/cClock.h" // TDateTimeEditTypes
#include "platform/gfx/graphics.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/types.h"
#include "platform/ui/forms.h"

namespace kym {

// --- Date and time edit box -------------------------------------------------------------------

// Holds a date, a time or both, or nothing (the blank state); the text typed is read back with
// the display format when the box loses the focus.
class TDateTimeEdit : public QLineEdit {
public:
    explicit TDateTimeEdit(QWidget* owner = nullptr);

    // Limits; 0 = none. Each keeps the other consistent and leaves EditDate alone.
    TDateTime FirstDate() const { return FFirstDate; }
    void SetFirstDate(TDateTime value);
    TDateTime LastDate() const { return FLastDate; }
    void SetLastDate(TDateTime value);
    // Cut to the kind, clamped to the limits; ends the blank state.
    TDateTime EditDate() const { return FEditDate; }
    void SetEditDate(TDateTime value);
    TDateTimeEditTypes EditType() const { return FEditType; }
    void SetEditType(TDateTimeEditTypes kind);
    // The display and reading format; empty: by the kind.
    const AnsiString& EditMask() const { return FEditMask; }
    void SetEditMask(const AnsiString& mask);
    bool AllowMidnight() const { return FAllowMidnight; }
    void SetAllowMidnight(bool value);
    bool AllowBlank() const { return FAllowBlank; }
    void SetAllowBlank(bool value);
    // Read from the text (a trimmed empty text is blank), never while blanks are disallowed.
    bool IsBlank();
    void SetIsBlank(bool value);

    void Clear();
    AnsiString GetDisplayFormat() const;
    void Redisplay();
    // What leaving the box does: blank it or read its text.
    void CMExit();

protected:
    void focusOutEvent(QFocusEvent* event) override;

private:
    TDateTime Cut(TDateTime value) const;

    TDateTime FFirstDate = 0;
    TDateTime FLastDate = 0;
    TDateTime FEditDate = 0;
    TDateTimeEditTypes FEditType = dteDateTime;
    AnsiString FEditMask;
    bool FAllowMidnight = false;
    bool FAllowBlank = true;
    bool FBlank = true;
    bool FExiting = false;
};

// --- Drag panel -------------------------------------------------------------------------------

// The horizontal gradient fill of the blending code, which lives above this library; unset,
// drag panels paint as plain panels. Returns the one it replaces.
using TFillGradientHook = void (*)(TCanvas& canvas, const TRect& rect, TColor startColor, TColor endColor);
TFillGradientHook SetFillGradientHook(TFillGradientHook hook);
TFillGradientHook FillGradientHook();

enum dpColorSet { dpActiveTitle, dpInactiveTitle, dpCustom };
enum TBevelCut { bvNone, bvLowered, bvRaised };
enum TAlignment { taLeftJustify, taRightJustify, taCenter };
// alTop keeps the panel along the top of its parent, as wide as the parent.
enum TAlign { alNone, alTop };

// A caption bar drawn like a window title that drags its parent (or itself) with the left
// mouse button.
class TDragPanel : public QWidget {
public:
    explicit TDragPanel(QWidget* owner = nullptr);

    const AnsiString& Caption() const { return FCaption; }
    void SetCaption(const AnsiString& caption);
    TFont& Font() { return FFont; }
    TColor Color() const { return FColor; }
    void SetColor(TColor color);
    // The gradient's right-hand colour; clNone or the RGB value of Color: no gradient.
    TColor Color2() const { return FColor2; }
    void SetColor2(TColor color);
    dpColorSet ColorSet() const { return FColorSet; }
    void SetColorSet(dpColorSet value);
    bool IsColorStored() const { return FColorSet == dpCustom; }
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment value);
    TBevelCut BevelOuter() const { return FBevelOuter; }
    void SetBevelOuter(TBevelCut value);
    TBevelCut BevelInner() const { return FBevelInner; }
    void SetBevelInner(TBevelCut value);
    int32_t BevelWidth() const { return FBevelWidth; }
    void SetBevelWidth(int32_t value);
    int32_t BorderWidth() const { return FBorderWidth; }
    void SetBorderWidth(int32_t value);
    // DragParent and DragSelf exclude each other.
    bool DragParent() const { return FDragParent; }
    void SetDragParent(bool value);
    bool DragSelf() const { return FDragSelf; }
    void SetDragSelf(bool value);
    TAlign Align() const { return FAlign; }
    void SetAlign(TAlign value);
    bool Locked() const { return FLocked; }
    void SetLocked(bool value) { FLocked = value; }
    // The parent (DragParent), the panel (DragSelf) or nothing.
    QWidget* GetDragTarget() const;

    // Whether the panel paints its own title look (a gradient that differs from Color).
    bool PaintsTitle() const;
    // Draws the panel as it shows now onto a bitmap of its size.
    void DrawTo(TBitmap& target);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Realign();
    // Frames and fill; leaves rect as what remains for the caption.
    void PaintBackground(TCanvas& canvas, TRect& rect);
    void PaintCaption(TCanvas& canvas, const TRect& rect);

    AnsiString FCaption;
    TFont FFont;
    TColor FColor;
    TColor FColor2;
    dpColorSet FColorSet = dpActiveTitle;
    TAlignment FAlignment = taCenter;
    TBevelCut FBevelOuter = bvNone;
    TBevelCut FBevelInner = bvNone;
    int32_t FBevelWidth = 1;
    int32_t FBorderWidth = 0;
    bool FDragParent = true;
    bool FDragSelf = false;
    bool FLocked = false;
    TAlign FAlign = alTop;
    QPoint FPressPoint;
    bool FDragging = false;
};

// --- Key scroll box ---------------------------------------------------------------------------

using TKeyEvent = std::function<void(QObject* sender, int key, Qt::KeyboardModifiers shift)>;
using TKeyPressEvent = std::function<void(QObject* sender, char& key)>;

// A scroll box that takes every key itself, Tab included.
class TKeyScrollBox : public QScrollArea {
public:
    explicit TKeyScrollBox(QWidget* owner = nullptr);
    // Empty by design: the box's key events for a user that wants them. The page editor, the
    // one user, scrolls a surface that holds the focus and hands each key to the window's key
    // map itself; the box never has the focus.
    TKeyEvent OnKeyDown;
    // Empty by design: as OnKeyDown.
    TKeyEvent OnKeyUp;
    // Empty by design: as OnKeyDown.
    TKeyPressEvent OnKeyPress;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
};

// --- Form with a thin border ------------------------------------------------------------------

// A form whose window always has a one-pixel border: its client area is a child inset by one
// pixel, and the form draws the border around it. Controls go on ClientArea().
class TBorderForm : public TModalForm {
public:
    explicit TBorderForm(QWidget* owner = nullptr, Qt::WindowFlags flags = Qt::Dialog);
    QWidget* ClientArea() const { return FClient; }
    void SetClientSize(int32_t width, int32_t height);
    int32_t ClientWidth() const;
    int32_t ClientHeight() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* FClient;
};

// --- Process privileges -----------------------------------------------------------------------

// Enables named privileges of the program's own process and disables them again at the end.
// This platform has no adjustable process token, so every call succeeds without changing
// anything (restarting the system goes through the configured system command instead).
class TSecurityToken {
public:
    bool EnablePrivilege(const AnsiString& name);
    bool DisablePrivilege(const AnsiString& name);
    bool RestorePrivileges();
    bool HasToken() const { return false; }
};

// The single instance, made on first use.
TSecurityToken& SecurityToken();

} // namespace kym

// Dialog routines that many windows share: enabling a control tree, the average character
// size and the dialog units built on it, text and number input boxes built in code,
// pseudo-modal showing, and a small prompt window for progress messages.
#pragma once

#include <cstdint>

#include "platform/rtl/mathutil.h"
#include "platform/rtl/types.h"

class QDialog;
class QFont;
class QWidget;

namespace kym {

class TCanvas;

// Sets Enabled on the control's children (all levels when recursive, else the direct ones)
// and on the control itself.
void EnableControls(QWidget* control, bool recursive, bool enabled);

// The average character width (the 52 letters "A".."Z", "a".."z" measured together, div 52)
// and the text height.
TPoint GetAveCharSize(TCanvas& canvas);
TPoint GetAveCharSize(const QFont& font);

// Sizes of dialogs built in code, in units of the dialog's font: a quarter of the average
// character width across, an eighth of the text height down.
struct TDialogUnits {
    TPoint AveCharSize;
    int32_t X(int32_t units) const { return MulDiv(units, AveCharSize.X, 4); }
    int32_t Y(int32_t units) const { return MulDiv(units, AveCharSize.Y, 8); }
};

// Where the parts of an input box go (client coordinates).
struct TInputBoxLayout {
    TPoint ClientSize;
    TRect Prompt;
    int32_t EditLeft = 0;
    int32_t EditTop = 0;
    int32_t EditWidth = 0;
    TRect OkButton;
    TRect CancelButton;
};
// The text box: as wide as the widest of 150 units, the caption and the prompt, plus 30
// units; 63 units high plus the prompt's height; the edit 44 units above the bottom.
TInputBoxLayout InputTextQueryLayout(const TDialogUnits& units, int32_t captionWidth, const TPoint& promptSize);
// The number box: the same width, 63 units high; the spin edit at 19 units, the buttons at 41.
TInputBoxLayout InputNumberQueryLayout(const TDialogUnits& units, int32_t captionWidth, const TPoint& promptSize);
// The prompt window: the same width, 24 units high, the prompt at (8, 8) units.
TInputBoxLayout PromptWindowLayout(const TDialogUnits& units, int32_t captionWidth, const TPoint& promptSize);

// The longest text an input box takes.
constexpr int kInputTextMaxLength = 255;

// Modal input boxes centred on the display area; true and the new value on OK, false with
// the value unchanged otherwise.
bool InputTextQuery(const AnsiString& caption, const AnsiString& prompt, AnsiString& value, bool password = false);
bool InputNumberQuery(const AnsiString& caption, const AnsiString& prompt, int32_t& value, int32_t maximum,
                      int32_t minimum);

// Show: shows the form's window and disables the window of its parent (or owning form).
// Not show: enables that window again, hides the form and brings that window to the top.
void ShowPseudoModal(QWidget* form, bool show);

// A small tool window (owned by owner) with a label named "Prompt", centred on the display
// area and not shown; the caller shows and frees it.
QDialog* CreatePromptWindow(QWidget* owner, const AnsiString& caption, const AnsiString& prompt);
// Sets the "Prompt" label's text and repaints at once, handling pending events; a window
// without that label, or none, is left alone.
void SetPromptText(QWidget* promptWindow, const AnsiString& text);

} // namespace kym

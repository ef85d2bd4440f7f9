// The editor's colour and font dialogs: the colour dialog with the page's custom colours, and
// the font dialog with a colour choice beside the face, size and style (as the text's colour
// travels with its font).
#pragma once

#include <QFontDialog>

#include "platform/gfx/graphics.h"
#include "platform/rtl/types.h"

class QPushButton;

namespace kym {

// The colour dialog starting at colour, its custom colours loaded from and stored back to
// customColours (comma text "ColorA=BBGGRR"...); false when cancelled.
bool ExecuteColourDialog(QWidget* owner, TColor& colour, AnsiString& customColours);

// The font dialog with a "Color..." button under its sample.
class TFontColourDialog : public QFontDialog {
public:
    explicit TFontColourDialog(QWidget* owner);
    TColor Colour() const { return FColour; }
    void SetColour(TColor colour);
    QPushButton* btnColor = nullptr;

private:
    TColor FColour = clBlack;
};

// Runs the font dialog on font (face, size, style) and colour; false when cancelled. A face
// the system draws with a stand-in keeps its stored name when the stand-in is chosen again.
bool ExecuteFontDialog(QWidget* owner, TFont& font, TColor& colour);

} // namespace kym

// The routines of uBase that need windows: keeping a window on the display, the check of a
// configured data folder with its warning, the initial folder of file dialogs, and the
// configuration profile with the screen facts that only the GUI layer can ask.
#pragma once

#include "foundation/uBase.h"
#include "platform/rtl/types.h"

class QFileDialog;
class QWidget;

namespace kym {

class TBitmap;

// Moves and shrinks a window so that it fits the display area (FitRectToDisplay); a window
// that already fits is not touched.
void KeepWindowOnScreen(QWidget* window);

// Gives the window's outer rectangle, frame and title bar included, the given rectangle: now,
// and again once the window manager has framed the shown window (until then Qt knows only
// the client area, and a client area of the whole rectangle would reach past its bottom).
void FitWindowFrameTo(QWidget* window, const TRect& area);
// Gives the window a client area of the wanted size, shrunk in proportion as far as its
// outer rectangle, frame and title bar included, must to fit the area, and centres the outer
// rectangle in the area: now, and again once the window manager has framed the shown window.
void FitWindowFrameWithin(QWidget* window, const TRect& area, int clientWidth, int clientHeight);

// Keeps the stored folder when it exists; otherwise warns the operator and makes it ".\".
void CheckDataFolder(AnsiString& folder);

// The dialog starts in the stored folder, or in the program folder when that does not exist.
void SetDialogInitialDir(QFileDialog* dialog, const AnsiString& folder);

// "PixelFormat: R=<mask>><shift> G=... B=... N=<bytes> (<name>)" for a bitmap in a layout
// with colour fields, else "PixelFormat: Unknown (<name>)". The bitmap becomes a DIB.
AnsiString PixelFormatLine(TBitmap& bitmap);
// The screen's depth and the layout of a new 8-by-8 bitmap.
TScreenFacts CurrentScreenFacts();
// WriteConfigurationProfile with the current screen facts.
void WriteConfigurationProfile(const AnsiString& fileName);

} // namespace kym

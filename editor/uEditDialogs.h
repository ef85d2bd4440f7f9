// The dialogs the page edit window and its frame open, reached by name. Each dialog's own unit
// fills its entry at start-up; an empty entry answers Cancel (false, or -1 for the dialogs that
// return a parameter), so a command whose dialog is missing changes nothing.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/gfx/graphics.h"
#include "platform/rtl/types.h"

class QWidget;

namespace kym {

class TExpiry;
class TfrmEditWindow;
class TTextLine;
class TTextPage;
class TTextPhrase;

// Results of the "Image Not Found" dialog.
enum : int32_t { inChange = 1, inDelete = 2 };
// Modes of the "Effects" dialog.
enum : int32_t { emItem = 0, emBackground = 1 };

struct TEditDialogHooks {
    // --- Phrase, inside-text and small dialogs
    // "Edit Inside Text" on the box's phrases.
    std::function<bool(QWidget* owner, TTextPage& page, TTextLine& box)> InsideText;
    // "Font Properties" on one phrase; the page's custom colours go in and come back.
    std::function<bool(QWidget* owner, TTextPhrase& phrase, AnsiString& customColours)> FontProperties;
    // "Set Frame Width".
    std::function<bool(QWidget* owner, int32_t& width)> FrameWidth;
    // "Image Not Found" for a picture entry: inChange with the replacement, inDelete, else ignore.
    std::function<int32_t(QWidget* owner, const AnsiString& entry, const AnsiString& filter, AnsiString& replacement)>
        ImageNotFound;
    // "Custom Size".
    std::function<bool(QWidget* owner, int32_t& width, int32_t& height)> CustomSize;
    // "Ascii Import": edits (or creates) the page's import settings.
    std::function<bool(QWidget* owner, TTextPage& page)> AsciiImport;
    // A picture (or page) to open; the name goes in and comes back. The filter is in
    // "Name|*.ext|..." form: empty keeps the picture dialog's own, one starting with "|" is added
    // to it.
    std::function<bool(QWidget* owner, AnsiString& fileName, const AnsiString& filter)> OpenPicture;
    // A file to open for sounds and movies.
    std::function<bool(QWidget* owner, AnsiString& fileName, const AnsiString& filter)> OpenFile;

    // --- Weather, database and preview dialogs
    // "Weather Gauge", "Weather Forecast": the parameter word and the setting text; -1 cancels.
    std::function<int32_t(QWidget* owner, int32_t parameter, AnsiString& text)> Gauge;
    std::function<int32_t(QWidget* owner, int32_t parameter, AnsiString& text)> WeatherForecast;
    // The condition dialog: parameter word and setting in and out, graphic or text choice.
    std::function<bool(QWidget* owner, int32_t& parameter, AnsiString& setting, bool crawl, bool& graphic)> Condition;
    // The validity window of a hot spot's group entry.
    std::function<bool(QWidget* owner, TExpiry& expiry)> EditExpiry;
    // "Analog Clock Details": the clock parameter; -1 cancels.
    std::function<int32_t(QWidget* owner, int32_t parameter)> AnalogClock;
    // "Repeated Database Data" for the item (a new block when it is not one); the line it worked
    // on comes back.
    std::function<bool(QWidget* owner, TTextPage& page, TTextLine*& item)> DatabaseRepeat;
    // "Database Definition", shown for field insertion.
    std::function<void(TfrmEditWindow& window)> DefineDatabases;
    // The page preview: the clone as rendered, and its expanded sound file (may be empty).
    std::function<void(QWidget* owner, TTextPage& clone, TBitmap& image, const AnsiString& sound)> PreviewPage;

    // --- Effects, layers, grid, hot spots and printing
    std::function<bool(QWidget* owner, TTextPage& page, TTextLine& item, TTextPhrase* phrase, int32_t mode)> EditEffect;
    std::function<bool(QWidget* owner, TTextPage& page)> EditLayers;
    std::function<bool(QWidget* owner, TTextPage& page)> EditGrid;
    // "Rectangle" for the viewable area.
    std::function<bool(QWidget* owner, TRect& rect)> Rectangle;
    std::function<bool(QWidget* owner, TTextLine& item)> TextAnimation;
    std::function<bool(QWidget* owner, TTextPage& page, TTextLine& item)> HotSpot;
    // "Bullets": a font name and the bullet text.
    std::function<bool(QWidget* owner, AnsiString& font, AnsiString& text)> Bullets;
    // "Printer Selection": the print option.
    std::function<bool(QWidget* owner, int32_t& option)> PrinterSelection;

    // --- The font settings form the program's frame docks
    // Creates the form inside the frame (owned by it) with the frame's registry base and modes;
    // nullptr leaves the frame without one.
    std::function<QWidget*(QWidget* frame, const AnsiString& registryBase, bool crawl, bool caretFormat)>
        CreateFontSettings;
    // Binds the form to the edit window that became current (its changes go through the window).
    std::function<void(QWidget* form, TfrmEditWindow& window)> AttachFontSettings;
    // Shows the current window's format: its line, phrase and selection.
    std::function<void(QWidget* form, TfrmEditWindow& window)> ShowFontSettings;
};

TEditDialogHooks& EditDialogHooks();

} // namespace kym

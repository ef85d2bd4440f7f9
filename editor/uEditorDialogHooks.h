// Dialogs of the page editor that later units supply: the phrase appearance dialog, the
// open-picture dialog and the expiry dialog. Until one is installed the buttons that need it
// are disabled. Also the "Copy Appearance From..." steps the inside-text and hot-spot dialogs
// share.
#pragma once

#include <functional>

#include "platform/rtl/types.h"

class QWidget;

namespace kym {

class TExpiry;
class TfrmEditWindow;
class TTextLine;
class TTextPhrase;

struct TEditorDialogHooks {
    // The phrase appearance dialog on a phrase with the page's custom colours (in and out);
    // true on OK.
    std::function<bool(QWidget* owner, TTextPhrase& phrase, AnsiString& customColours)> EditPhraseAppearance;
    // The open-picture dialog with a filter, starting at the file name; true and the chosen
    // file (full path) on OK. pageFiles: only page files (previewed).
    std::function<bool(QWidget* owner, bool pageFiles, const AnsiString& extraFilter, AnsiString& fileName)> OpenPicture;
    // The validity window of a group entry; true on OK.
    std::function<bool(QWidget* owner, TExpiry& expiry)> EditExpiry;
};
TEditorDialogHooks& EditorDialogHooks();

// Lets the operator pick an item of the edit window and copies its line style, and the first
// phrase's style, font and colour, into the samples. True when the samples changed (repaint).
bool CopyAppearanceFrom(TfrmEditWindow& window, QWidget* dialog, TTextLine& sampleLine, TTextPhrase& samplePhrase);

} // namespace kym

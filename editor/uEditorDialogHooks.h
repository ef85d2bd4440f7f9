// "Copy Appearance From...": the steps the inside-text and hot-spot dialogs share. The dialogs
// these units open go through the edit window's table, EditDialogHooks() (uEditDialogs.h).
#pragma once

class QWidget;

namespace kym {

class TfrmEditWindow;
class TTextLine;
class TTextPhrase;

// Lets the operator pick an item of the edit window and copies its line style, and the first
// phrase's style, font and colour, into the samples. True when the samples changed (repaint).
bool CopyAppearanceFrom(TfrmEditWindow& window, QWidget* dialog, TTextLine& sampleLine, TTextPhrase& samplePhrase);

} // namespace kym

// Typed text: what a key press types. The key handlers follow the classic keyboard model, in
// which an editing key (Delete, the arrows, the keypad's) types nothing and Backspace, Tab,
// Return and Escape type their control codes. An X server gives Delete (and the keypad's
// Delete) the text "\x7f" and a Ctrl or Alt short-cut its letter, so a key's text is not what
// it types.
#pragma once

#include <QString>

#include "platform/rtl/types.h"

class QKeyEvent;

namespace kym {

// The key's text when each of its characters is printable and neither Ctrl nor Alt is held
// alone (Ctrl+Alt together is AltGr on some keyboards); dead-key and AltGr compositions arrive
// as their composed text. Empty for anything else.
QString TypedText(const QKeyEvent& event);
// The typed text in the stored code page, without the characters that code page cannot hold.
AnsiString TypedAnsiText(const QKeyEvent& event);
// Text an input method commits (a dead-key composition where the widget takes input methods)
// in the stored code page as typed text: empty when any of its characters is not printable.
AnsiString PrintableAnsiText(const QString& text);

} // namespace kym

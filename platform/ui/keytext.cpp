/*
 * Reduces a key event to the text it types: TypedText filters by modifiers and printability, then
 * PrintableAnsiText converts what is left to the code page, one character at a time.
 */
#include "platform/ui/keytext.h"

#include <QKeyEvent>

#include "platform/ui/qtstrings.h"

namespace kym {

QString TypedText(const QKeyEvent& event)
{
    const Qt::KeyboardModifiers held = event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (held != Qt::NoModifier && held != (Qt::ControlModifier | Qt::AltModifier))
        return {};
    const QString text = event.text();
    for (char32_t c : text.toUcs4())
        if (!QChar::isPrint(c))
            return {};
    return text;
}

AnsiString TypedAnsiText(const QKeyEvent& event)
{
    return PrintableAnsiText(TypedText(event));
}

AnsiString PrintableAnsiText(const QString& text)
{
    AnsiString typed;
    // Works on whole code points, so a surrogate pair is one character. A tab anywhere empties the
    // result, while an unmappable letter is only left out.
    for (char32_t c : text.toUcs4()) {
        if (!QChar::isPrint(c))
            return {};
        const AnsiString ansi = QStringToAnsi(QString::fromUcs4(&c, 1));
        // The code page's stand-in for a character it lacks is a question mark.
        if (ansi.size() == 1 && (ansi[0] != '?' || c == U'?'))
            typed += ansi;
    }
    return typed;
}

} // namespace kym

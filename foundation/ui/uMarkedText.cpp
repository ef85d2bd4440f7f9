/*
 * Converts 8-bit marked text to and from QString by way of UTF-16, and sets or reads widget
 * tooltips and action texts through those two conversions.
 */
#include "foundation/ui/uMarkedText.h"

#include <QAction>
#include <QWidget>

#include "foundation/uWideText.h"

namespace kym {

QString MarkedToQString(const AnsiString& text)
{
    return QString::fromStdU16String(MarkedAnsiToWide(text));
}

AnsiString QStringToMarked(const QString& text)
{
    return WideToMarkedAnsi(text.toStdU16String());
}

// A null control is ignored here, and MarkedHint gives an empty text for one.
void SetMarkedHint(QWidget* control, const AnsiString& hint)
{
    if (control != nullptr)
        control->setToolTip(MarkedToQString(hint));
}

AnsiString MarkedHint(const QWidget* control)
{
    return control != nullptr ? QStringToMarked(control->toolTip()) : AnsiString();
}

void SetMarkedCaption(QAction* action, const AnsiString& caption)
{
    if (action != nullptr)
        action->setText(MarkedToQString(caption));
}

AnsiString MarkedCaption(const QAction* action)
{
    return action != nullptr ? QStringToMarked(action->text()) : AnsiString();
}

} // namespace kym

// Hints and action captions at the Qt edge. They are 8-bit texts that may hold any Unicode
// text in the marked form (0x15 followed by UTF-8); every one reaches a tooltip or a QAction
// through this pair, so a marked text shows as the text it carries.
#pragma once

#include <QString>

#include "platform/rtl/types.h"

class QAction;
class QWidget;

namespace kym {

// Marked text as its Unicode text; any other text as Windows-1252.
QString MarkedToQString(const AnsiString& text);
// Unicode text as 8-bit text: plain Windows-1252 when that holds it exactly, else marked.
AnsiString QStringToMarked(const QString& text);

void SetMarkedHint(QWidget* control, const AnsiString& hint);
AnsiString MarkedHint(const QWidget* control);
void SetMarkedCaption(QAction* action, const AnsiString& caption);
AnsiString MarkedCaption(const QAction* action);

} // namespace kym

// Plain text sent to a printer, as the class library's printer text file did: lines in one
// font from the top of the page down, a new page when one is full.
#pragma once

#include <vector>

#include "platform/rtl/types.h"

class QPrinter;
class QWidget;

namespace kym {

// Runs the printer set-up dialog on the printer; true when it was confirmed.
bool ExecutePrinterSetup(QPrinter& printer, QWidget* parent);

// Prints the lines on the printer in the font (its face name, substituted as for the screen,
// at the size in points) and ends the job. Raises EInOutError when the printer cannot be
// opened.
void PrintTextLines(QPrinter& printer, const std::vector<AnsiString>& lines, const AnsiString& fontName,
                    int32_t points);

} // namespace kym

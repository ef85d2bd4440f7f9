#include "platform/ui/printing.h"

#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>

#include "platform/gfx/fonts.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/qtstrings.h"

namespace kym {

bool ExecutePrinterSetup(QPrinter& printer, QWidget* parent)
{
    QPrintDialog dialog(&printer, parent);
    return dialog.exec() == QDialog::Accepted;
}

void PrintTextLines(QPrinter& printer, const std::vector<AnsiString>& lines, const AnsiString& fontName,
                    int32_t points)
{
    QPainter painter;
    if (!painter.begin(&printer))
        throw EInOutError("The printer could not be opened");
    QFont font(AnsiToQString(SubstituteFontFamily(fontName)));
    font.setPointSize(points > 0 ? points : 10);
    painter.setFont(font);
    const QFontMetrics metrics(font, painter.device());
    const int lineHeight = metrics.height();
    const int pageHeight = painter.viewport().height();
    int y = 0;
    for (const AnsiString& line : lines) {
        if (y > 0 && y + lineHeight > pageHeight) {
            if (!printer.newPage())
                throw EInOutError("The printer refused a new page");
            y = 0;
        }
        painter.drawText(0, y + metrics.ascent(), AnsiToQString(line));
        y += lineHeight;
    }
    if (!painter.end())
        throw EInOutError("The print job could not be completed");
}

} // namespace kym

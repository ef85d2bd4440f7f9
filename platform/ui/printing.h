// Printing: the program's printer object (the system's default printer through Qt's print
// support and CUPS, or a PDF file), plain text sent to a printer, and documents handed to the
// printing system as they are.
#pragma once

#include <memory>
#include <vector>

#include "platform/gfx/dib.h"
#include "platform/rtl/types.h"

class QPainter;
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

// The class library's printer object. It prints at the printer's own resolution; positions
// and sizes are printer dots of the printable area. Drawing happens between BeginDoc and
// EndDoc, on the GUI thread.
class TPrinter {
public:
    TPrinter();
    ~TPrinter();
    TPrinter(const TPrinter&) = delete;
    TPrinter& operator=(const TPrinter&) = delete;

    // The device behind it, for its settings (printer name, resolution, PDF output file).
    QPrinter& Device() { return *FDevice; }

    // Switches to the printing system's printer of that name (empty: the system's default
    // printer). The name is kept either way for documents handed to the printing system;
    // false when the printing system does not know the printer, which puts the device on the
    // system's default printer.
    bool SelectPrinter(const AnsiString& name);
    // The printer chosen last; empty: the system's default.
    const AnsiString& PrinterName() const { return FName; }

    // EInOutError when the printer cannot be opened or the job cannot be finished.
    void BeginDoc();
    void EndDoc();
    // Drops the job.
    void Abort();
    bool Printing() const { return FPainter != nullptr; }

    int32_t PageWidth() const;
    int32_t PageHeight() const;
    int32_t PixelsPerInchX() const;
    int32_t PixelsPerInchY() const;

    // Copies the source rectangle of the pixels into the destination rectangle, stretched by
    // repeating pixels (no smoothing, as a colour-on-colour stretch). 1-bit and 8-bit pixels
    // keep their colour table; a grey ramp prints as grey levels.
    void StretchDraw(const TRect& dest, const TDibImage& image, const TRect& source);

private:
    std::unique_ptr<QPrinter> FDevice;
    std::unique_ptr<QPainter> FPainter;
    AnsiString FName;
};

// The program's printer, made on first use.
TPrinter& Printer();

// The type of a document that the printing system takes as it is, by the document's first
// bytes: "application/pdf", "application/postscript", "image/jpeg", "image/png", "image/gif",
// "image/tiff" or "text/plain"; empty for anything else (and for an empty or unreadable file).
AnsiString PrintableDocumentType(const AnsiString& fileName);

// Hands a document to the printing system's "lp" (started with an argument vector) for the
// printer of Printer() (the default printer when none was chosen). Only documents of a PrintableDocumentType are handed over; anything else,
// a missing "lp" or a refusal raises EInOutError saying why.
void PrintDocumentFile(const AnsiString& fileName);

} // namespace kym

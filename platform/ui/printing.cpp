/*
 * Prints in two separate ways: by painting on a QPrinter, or by handing a finished file to the
 * "lp" program. Painting through the shared printer object runs from BeginDoc to EndDoc or Abort,
 * and the painter exists just for that time, which is how the other methods know that a job is
 * open. PrintDocumentFile does not paint; it takes only the chosen printer's name from that
 * object. Failures are raised as EInOutError.
 */
#include "platform/ui/printing.h"

#include <signal.h>

#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>

#include <cstring>
#include <filesystem>

#include "platform/gfx/fonts.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/sys/shell.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

// How much of a document is looked at to tell its type.
constexpr int64_t kTypeProbeBytes = 4096;
// "lp" only queues the job; a printing system that does not answer within this is taken as
// failed rather than holding the program.
constexpr int kLpTimeoutMs = 60000;

bool StartsWith(const std::vector<uint8_t>& head, const char* magic, size_t length)
{
    // The length is passed in because some signatures contain a zero byte, where a string
    // comparison would stop. A head shorter than the signature does not match.
    return head.size() >= length && std::memcmp(head.data(), magic, length) == 0;
}

// Text as the printing system's text filter takes it: printable characters and the usual
// layout controls (tab, line feed, form feed, carriage return, backspace).
bool LooksLikePlainText(const std::vector<uint8_t>& head)
{
    // Bytes from 0x80 up pass, so accented text in an 8-bit code page or UTF-8 counts as text. A
    // single zero byte is enough to refuse the document.
    for (uint8_t c : head) {
        const bool layout = c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '\b';
        if ((c < 0x20 && !layout) || c == 0x7F)
            return false;
    }
    return true;
}

bool IsGreyRamp(const std::vector<TRGBQuad>& palette)
{
    // Only equal red, green and blue are asked for, not an ascending order: a table running from
    // white to black passes too.
    for (const TRGBQuad& q : palette)
        if (q.rgbRed != q.rgbGreen || q.rgbGreen != q.rgbBlue)
            return false;
    return true;
}

// Indexed pixels with a grey colour table become grey levels (a PDF then holds them as such);
// every other layout goes through 32 bits.
QImage PrintableImage(const TDibImage& image, const TRect& source, TDibImage& keep)
{
    if (image.Indexed() && IsGreyRamp(image.Palette())) {
        QImage grey(source.Width(), source.Height(), QImage::Format_Grayscale8);
        for (int32_t y = 0; y < source.Height(); ++y) {
            uint8_t* row = grey.scanLine(y);
            // The table is grey, so the lowest byte (blue) equals the other two and is the grey
            // level itself.
            for (int32_t x = 0; x < source.Width(); ++x)
                row[x] = uint8_t(image.GetArgb(source.Left + x, source.Top + y) & 0xFF);
        }
        return grey;
    }
    keep = image.Converted(pf32bit);
    return keep.ConstView().copy(source.Left, source.Top, source.Width(), source.Height());
}

} // namespace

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
    // Measured against the printer, not the screen, so that the line height is in the dots the
    // page is painted in.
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

// --- The printer object

TPrinter::TPrinter() : FDevice(std::make_unique<QPrinter>(QPrinter::HighResolution)) {}

TPrinter::~TPrinter()
{
    // The painter has to end while the device it paints on still exists.
    if (FPainter)
        FPainter->end();
}

void TPrinter::BeginDoc()
{
    if (FPainter)
        throw EInOutError("Printing in progress");
    auto painter = std::make_unique<QPainter>();
    if (!painter->begin(FDevice.get()))
        throw EInOutError("The printer could not be opened");
    // Dots and grey levels reach the page as they are, not recompressed as photographs.
    painter->setRenderHint(QPainter::LosslessImageRendering);
    // Kept only after begin() succeeded, so a failed start leaves Printing() false and BeginDoc
    // can be tried again.
    FPainter = std::move(painter);
}

void TPrinter::EndDoc()
{
    if (!FPainter)
        return;
    const bool finished = FPainter->end();
    // Dropped before the error is raised, so a failed job does not block the next BeginDoc.
    FPainter.reset();
    if (!finished)
        throw EInOutError("The print job could not be completed");
}

void TPrinter::Abort()
{
    if (!FPainter)
        return;
    // The device is told to abort before the painter ends, since ending the painter is what
    // completes a job.
    FDevice->abort();
    FPainter->end();
    FPainter.reset();
}

bool TPrinter::SelectPrinter(const AnsiString& name)
{
    // Stored before the name is looked up: PrintDocumentFile passes it to "lp" even when Qt does
    // not list that printer.
    FName = name;
    const QString wanted = AnsiToQString(name);
    const bool known = name.empty() || QPrinterInfo::availablePrinterNames().contains(wanted);
    // A printer the printing system does not know leaves prints on its default printer, not
    // on the one chosen before.
    const QString device = known && !name.empty() ? wanted : QPrinterInfo::defaultPrinterName();
    // Without any default printer the name is empty and the device keeps its present setting.
    if (!device.isEmpty())
        FDevice->setPrinterName(device);
    return known;
}

int32_t TPrinter::PageWidth() const { return FDevice->width(); }
int32_t TPrinter::PageHeight() const { return FDevice->height(); }
int32_t TPrinter::PixelsPerInchX() const { return FDevice->logicalDpiX(); }
int32_t TPrinter::PixelsPerInchY() const { return FDevice->logicalDpiY(); }

void TPrinter::StretchDraw(const TRect& dest, const TDibImage& image, const TRect& source)
{
    if (!FPainter)
        throw EInOutError("Printer is not printing");
    // Clipped to the image so that the pixel reads in PrintableImage stay inside it: for an image
    // 100 wide, a Right of 120 becomes 100.
    const TRect from{std::max(source.Left, 0), std::max(source.Top, 0), std::min(source.Right, image.Width()),
                     std::min(source.Bottom, image.Height())};
    if (from.Width() <= 0 || from.Height() <= 0 || dest.Width() <= 0 || dest.Height() <= 0)
        return;
    TDibImage keep;
    const QImage pixels = PrintableImage(image, from, keep);
    FPainter->drawImage(QRect(dest.Left, dest.Top, dest.Width(), dest.Height()), pixels);
}

TPrinter& Printer()
{
    static TPrinter printer;
    return printer;
}

// --- Documents handed to the printing system

AnsiString PrintableDocumentType(const AnsiString& fileName)
{
    std::vector<uint8_t> head(kTypeProbeBytes);
    try {
        TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
        // Cut to the bytes really read, or the zeros filling the rest of the buffer would make a
        // short text file look binary.
        head.resize(size_t(file.Read(head.data(), int64_t(head.size()))));
    } catch (const Exception&) {
        return {};
    }
    if (head.empty())
        return {};
    if (StartsWith(head, "%PDF-", 5))
        return "application/pdf";
    if (StartsWith(head, "%!", 2))
        return "application/postscript";
    if (StartsWith(head, "\xFF\xD8\xFF", 3))
        return "image/jpeg";
    if (StartsWith(head, "\x89PNG\r\n\x1A\n", 8))
        return "image/png";
    if (StartsWith(head, "GIF87a", 6) || StartsWith(head, "GIF89a", 6))
        return "image/gif";
    if (StartsWith(head, "II*\0", 4) || StartsWith(head, "MM\0*", 4))
        return "image/tiff";
    // Tested last because the PDF and PostScript signatures are themselves printable characters
    // and such a head could pass as plain text.
    if (LooksLikePlainText(head))
        return "text/plain";
    return {};
}

void PrintDocumentFile(const AnsiString& fileName)
{
    // Checked before anything is started; an unreadable or empty file has no type and ends here
    // too.
    if (PrintableDocumentType(fileName).empty())
        throw EInOutError("\"" + fileName +
                          "\" cannot be printed: the printing system takes PDF, PostScript, plain text and JPEG, "
                          "PNG, GIF or TIFF pictures only");
    // An absolute path can never be taken for one of lp's options.
    std::error_code ec;
    const AnsiString path = std::filesystem::absolute(std::filesystem::path(fileName), ec).string();
    if (ec)
        throw EInOutError("\"" + fileName + "\" cannot be found");
    std::vector<AnsiString> command = {"lp"};
    if (!Printer().PrinterName().empty())
        command.insert(command.end(), {"-d", Printer().PrinterName()});
    command.push_back(path);
    const int pid = SpawnProgram(command);
    if (pid < 0)
        throw EInOutError("The printing system's \"lp\" program is not available");
    int exitCode = 0;
    if (!WaitProgram(pid, kLpTimeoutMs, exitCode)) {
        ::kill(pid, SIGKILL);
        // The killed process is waited for once more before the error is raised; the exit code
        // from this wait is not looked at.
        WaitProgram(pid, -1, exitCode);
        throw EInOutError("The printing system did not answer");
    }
    if (exitCode != 0)
        throw EInOutError("The printing system refused \"" + fileName + "\" (lp ended with code " +
                          std::to_string(exitCode) + ")");
}

} // namespace kym

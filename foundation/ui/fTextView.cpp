/*
 * Shows lines of text in a read-only memo and prints them from there. ShowTextFile and
 * ShowTextLines both end in ShowLines, which sets up a form and runs it modally until it is
 * closed. The memo holds the only copy of the text, so printing reads the lines back from it, and
 * the font chosen for the memo is also the one used on paper.
 */
#include "foundation/ui/fTextView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/dutils_paths.h"
#include "platform/rtl/lists.h"
#include "platform/ui/printing.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

constexpr int kClientWidth = 528;
constexpr int kClientHeight = 339;
constexpr int32_t kPrintPoints = 14;
constexpr const char* kFormFontName = "MS Sans Serif";
constexpr const char* kMonospacedFontName = "Courier New";

} // namespace

TfrmTextView::TfrmTextView(QWidget* owner)
    : TModalForm(owner), lblPrompt(Named(new QLabel(this), "lblPrompt")),
      Memo1(Named(new QPlainTextEdit(this), "Memo1")), pnlBottom(Named(new QWidget(this), "pnlBottom")),
      btnClose(Named(new QPushButton(QStringLiteral("&Close"), pnlBottom), "btnClose")),
      btnPrint(Named(new QPushButton(QStringLiteral("&Print"), pnlBottom), "btnPrint")),
      btnOK(Named(new QPushButton(QStringLiteral("OK"), pnlBottom), "btnOK")),
      btnCancel(Named(new QPushButton(QStringLiteral("Cancel"), pnlBottom), "btnCancel")),
      FMemoFontName(kFormFontName)
{
    setObjectName(QStringLiteral("frmTextView"));
    setWindowTitle(QStringLiteral("View Text File"));
    setFont(FormFont());
    resize(kClientWidth, kClientHeight);

    // The prompt, OK and Cancel start hidden but are fully wired, with modal results set, so code
    // that makes one visible needs no further set-up.
    lblPrompt->hide();
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    btnOK->hide();
    btnCancel->hide();
    SetButtonModalResult(btnOK, mrOk);
    SetButtonModalResult(btnCancel, mrCancel);

    auto* buttons = new QHBoxLayout(pnlBottom);
    buttons->addStretch();
    for (QPushButton* button : {btnOK, btnCancel, btnPrint, btnClose})
        buttons->addWidget(button);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblPrompt);
    // The stretch factor gives the memo all the extra height when the window is enlarged.
    layout->addWidget(Memo1, 1);
    layout->addWidget(pnlBottom);

    QObject::connect(btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(); });
    QObject::connect(btnPrint, &QPushButton::clicked, this, [this] { btnPrintClick(); });
}

TfrmTextView::~TfrmTextView() = default;

QPrinter& TfrmTextView::PrinterSetupDialog1()
{
    // The set-up dialog and the print call must work on the same device, or the job name and the
    // operator's choices would not reach the printout.
    return Printer().Device();
}

void TfrmTextView::SetMonospaced(bool monospaced)
{
    // Kept by name because btnPrintClick passes it on to the printing; changing only the memo's
    // font would leave the printout in the old one.
    FMemoFontName = monospaced ? kMonospacedFontName : kFormFontName;
    Memo1->setFont(FormFont(FMemoFontName));
}

void TfrmTextView::SetLines(const std::vector<AnsiString>& lines)
{
    QStringList text;
    for (const AnsiString& line : lines)
        text << AnsiToQString(line);
    Memo1->setPlainText(text.join(QLatin1Char('\n')));
}

std::vector<AnsiString> TfrmTextView::Lines() const
{
    std::vector<AnsiString> lines;
    // Not an exact inverse of SetLines: an empty list comes back as one empty line, and a line
    // that holds a line feed comes back as two.
    const QStringList text = Memo1->toPlainText().split(QLatin1Char('\n'));
    for (const QString& line : text)
        lines.push_back(QStringToAnsi(line));
    return lines;
}

void TfrmTextView::btnCloseClick()
{
    close();
}

AnsiString TfrmTextView::PrintJobTitle() const
{
    const AnsiString title = QStringToAnsi(windowTitle());
    // With the title "View Text File" and the file name "a.txt" the job is called "View Text File
    // - a.txt"; lines shown without a file use the title alone.
    return FFileName.empty() ? title : title + " - " + FFileName;
}

void TfrmTextView::btnPrintClick()
{
    // The job has its own name, before the set-up dialog proposes a file name from it: the
    // program's printer keeps the name of whatever it printed last.
    PrinterSetupDialog1().setDocName(AnsiToQString(PrintJobTitle()));
    // Cancelling the set-up prints nothing, but the job name set above stays on the program's
    // printer.
    if (ExecutePrinterSetup(PrinterSetupDialog1(), this))
        PrintTextLines(PrinterSetupDialog1(), Lines(), FMemoFontName, kPrintPoints);
}

namespace {

void ShowLines(QWidget* owner, const std::vector<AnsiString>& lines, bool monospaced,
               const AnsiString& fileName = AnsiString())
{
    // The form lives on the stack, so it and its child widgets are gone when the modal loop ends.
    TfrmTextView form(owner);
    form.SetFileName(fileName);
    form.SetMonospaced(monospaced);
    form.SetLines(lines);
    form.ShowModal();
}

} // namespace

void ShowTextFile(QWidget* owner, const AnsiString& fileName, bool monospaced)
{
    TStringList file;
    // Loaded before the form is made, so a failure leaves no window behind.
    file.LoadFromFile(fileName);
    std::vector<AnsiString> lines;
    for (int i = 0; i < file.Count(); ++i)
        lines.push_back(file[i]);
    // The shortened path only feeds the job title; the file itself was read by the name given.
    ShowLines(owner, lines, monospaced, CompactDataPath(fileName));
}

void ShowTextLines(QWidget* owner, const std::vector<AnsiString>& lines, bool monospaced)
{
    ShowLines(owner, lines, monospaced);
}

} // namespace kym

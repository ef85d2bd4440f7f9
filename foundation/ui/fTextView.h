// The "View Text File" window: a text file or a list of lines, read-only, with printing.
#pragma once

#include <memory>
#include <vector>

#include "platform/rtl/types.h"
#include "platform/ui/forms.h"

class QLabel;
class QPrinter;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace kym {

class TfrmTextView : public TModalForm {
public:
    explicit TfrmTextView(QWidget* owner = nullptr);
    ~TfrmTextView() override;

    QLabel* lblPrompt;
    QPlainTextEdit* Memo1;
    QWidget* pnlBottom;
    QPushButton* btnClose;
    QPushButton* btnPrint;
    QPushButton* btnOK;
    QPushButton* btnCancel;

    // "Courier New" instead of the form's font.
    void SetMonospaced(bool monospaced);
    void SetLines(const std::vector<AnsiString>& lines);
    std::vector<AnsiString> Lines() const;

    void btnCloseClick();
    // Prints every line at 14 points in the memo's font once the printer set-up is confirmed;
    // a printer that fails raises EInOutError.
    void btnPrintClick();
    // The program's printer (the one chosen in the configuration), which the set-up dialog
    // starts from.
    QPrinter& PrinterSetupDialog1();
    // The print job's name: the window's title, and the file shown (as stored) when there is one.
    AnsiString PrintJobTitle() const;
    void SetFileName(const AnsiString& fileName) { FFileName = fileName; }

private:
    AnsiString FMemoFontName;
    AnsiString FFileName;
};

// Show the window modally (owned by owner) with the file's lines or the given ones. A file
// that cannot be read raises EFOpenError before anything is shown.
void ShowTextFile(QWidget* owner, const AnsiString& fileName, bool monospaced);
void ShowTextLines(QWidget* owner, const std::vector<AnsiString>& lines, bool monospaced);

} // namespace kym

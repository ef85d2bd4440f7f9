// The "Address Book" window: the sorted list of sites with the entry panel, for editing and
// for choosing a phone number, a TCP address or a whole site. The book opens with the window
// and is written back when it closes (TPhoneBook).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/rtl/types.h"
#include "platform/ui/forms.h"
#include "remote/uPhoneEntry.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace kym {

class TfrmPhonebook : public TModalForm {
public:
    // Opens the book of the folder (the data root when empty).
    explicit TfrmPhonebook(QWidget* parent = nullptr, const AnsiString& folder = AnsiString());
    ~TfrmPhonebook() override;

    // Modal choices; empty when cancelled.
    AnsiString SelectPhoneNumber();
    AnsiString SelectTCPAddress();
    AnsiString SelectEntry();
    uint32_t SelectedFlags() const { return FResultFlags; }
    // The editor only.
    void Edit();

    void ShowEntry(int row);
    void StoreEntry();
    void btnNewClick();
    void btnDeleteClick();
    void btnSelectClick();
    // "MAPI": the desktop's address book as it exports it, vCard files, added to the book. When
    // a phone number is being chosen, the first imported number is the choice.
    void btnMAPIClick();
    // Stores the panel and writes the book; false when it could not be written (said).
    bool CloseBook();
    // Cancel: the book on disk stays as it was opened.
    void DropEdits();

    TPhoneBookState BookState() const { return FBook.State; }
    TPhoneEntry* EntryAt(int row) const;
    int Mode = 0;                       // 0 editing, 1 phone number, 2 TCP address, 3 site
    AnsiString Result;
    // Seams (the real boxes by default): the delete question (true = Yes), messages and the
    // choice of vCard files (none when cancelled).
    std::function<bool(const AnsiString& question)> Ask;
    std::function<void(const AnsiString& message)> Tell;
    std::function<std::vector<AnsiString>()> ChooseVCardFiles;

    QListWidget* lb;
    QWidget* pnlPhoneEntry;
    QLineEdit* edtDisplayName;
    QLineEdit* edtPhoneNumber;
    QLineEdit* edtTCPAddress;
    QPlainTextEdit* Memo1;
    QCheckBox* chkProxyConnect;
    QPushButton* btnSelect;
    QPushButton* btnCancel;
    QPushButton* btnNew;
    QPushButton* btnMAPI;
    QPushButton* btnDelete;

private:
    AnsiString Run(int mode);
    void AddItem(TPhoneEntry* entry);
    void SortList();

    TPhoneBook FBook;
    int FShown = -1;
    uint32_t FResultFlags = 0;
    bool FClosed = false;
};

// Fills the menu's "Address Book" and the configuration dialog's site choice.
void InstallPhonebookHooks();

} // namespace kym

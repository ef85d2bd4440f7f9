/*
 * Lets the user browse, edit, import into and pick from an address book held in FBook, in a modal
 * window. List rows carry pointers to the entries FBook owns, and FShown is the row whose entry
 * fills the edit fields, or -1. Fields are written back to that entry before another is shown,
 * before a button acts on the list and before the book closes. Run sets the mode, shows the
 * window, then either closes the book with its edits or skips that step, and returns the picked
 * text.
 */
#include "remote/fPhonebook.h"

#include <algorithm>

#include <QCheckBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "display/fConfig.h"
#include "display/uMenuCommands.h"
#include "foundation/uBase.h"
#include "foundation/ui/uDisplayAreaDialogs.h"
#include "platform/rtl/strings.h"
#include "platform/sys/shell.h"
#include "platform/ui/qtstrings.h"
#include "remote/uVCard.h"

namespace kym {

namespace {

QString Q(const AnsiString& s)
{
    return AnsiToQString(s);
}

AnsiString A(const QString& s)
{
    return QStringToAnsi(s);
}

} // namespace

TfrmPhonebook::TfrmPhonebook(QWidget* parent, const AnsiString& folder) : TModalForm(parent), FBook(folder)
{
    setObjectName("frmPhonebook");
    setWindowTitle("Address Book");
    resize(620, 380);
    auto* layout = new QHBoxLayout(this);
    lb = Named(new QListWidget(this), "lb");
    layout->addWidget(lb, 1);
    auto* right = new QVBoxLayout;
    pnlPhoneEntry = Named(new QWidget(this), "pnlPhoneEntry");
    auto* form = new QFormLayout(pnlPhoneEntry);
    edtDisplayName = Named(new QLineEdit(pnlPhoneEntry), "edtDisplayName");
    edtPhoneNumber = Named(new QLineEdit(pnlPhoneEntry), "edtPhoneNumber");
    edtTCPAddress = Named(new QLineEdit(pnlPhoneEntry), "edtTCPAddress");
    Memo1 = Named(new QPlainTextEdit(pnlPhoneEntry), "Memo1");
    chkProxyConnect = Named(new QCheckBox("Use SSL: Proxy for TCP Connection", pnlPhoneEntry), "chkProxyConnect");
    form->addRow("Display Name", edtDisplayName);
    form->addRow("Phone Number", edtPhoneNumber);
    form->addRow("TCP Address", edtTCPAddress);
    form->addRow("Notes", Memo1);
    form->addRow(chkProxyConnect);
    right->addWidget(pnlPhoneEntry);
    auto* buttons = new QHBoxLayout;
    btnSelect = Named(new QPushButton("&Select", this), "btnSelect");
    btnSelect->setDefault(true);
    btnCancel = Named(new QPushButton("Cancel", this), "btnCancel");
    btnNew = Named(new QPushButton("New Entry", this), "btnNew");
    btnMAPI = Named(new QPushButton("MAPI", this), "btnMAPI");
    btnDelete = Named(new QPushButton("Delete", this), "btnDelete");
    btnMAPI->setToolTip("Import the desktop's address book from vCard (.vcf) files");
    for (QPushButton* b : {btnSelect, btnCancel, btnNew, btnMAPI, btnDelete})
        buttons->addWidget(b);
    right->addLayout(buttons);
    layout->addLayout(right, 2);

    // Choosing a row goes through ShowEntry, which first stores the fields of the row being left.
    // Code that moves rows blocks this signal.
    connect(lb, &QListWidget::currentRowChanged, this, [this](int row) { ShowEntry(row); });
    // The shown entry's item follows the name as it is typed; it moves to its sorted place
    // when the entry is stored.
    connect(edtDisplayName, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (FShown >= 0 && FShown < lb->count())
            lb->item(FShown)->setText(text);
    });
    connect(lb, &QListWidget::itemDoubleClicked, this, [this] { btnSelectClick(); });
    connect(btnSelect, &QPushButton::clicked, this, [this] { btnSelectClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });
    connect(btnNew, &QPushButton::clicked, this, [this] { btnNewClick(); });
    connect(btnDelete, &QPushButton::clicked, this, [this] { btnDeleteClick(); });
    connect(btnMAPI, &QPushButton::clicked, this, [this] { btnMAPIClick(); });

    // Closing the box without choosing Yes counts as a no.
    Ask = [](const AnsiString& question) {
        return DisplayMessageDlgCentred(question, mtConfirmation, MsgDlgButton(mbYes) | MsgDlgButton(mbNo), 0) ==
               mrYes;
    };
    Tell = [](const AnsiString& message) { DisplayMessageDlgCentred(message, mtError, MsgDlgButton(mbOK), 0); };
    ChooseVCardFiles = [this] {
        std::vector<AnsiString> files;
        const QStringList chosen = QFileDialog::getOpenFileNames(
            this, "Import Address Book", Q(XdgUserDir("DOCUMENTS")),
            "vCard Files (*.vcf *.vcard *.VCF);;All Files (*)");
        for (const QString& file : chosen)
            files.push_back(A(file));
        return files;
    };

    // Items are added in the book's own order, with no sort. The final ShowEntry(-1) leaves the
    // fields empty and disabled until a row is chosen.
    FBook.Open();
    for (const auto& entry : FBook.Entries)
        AddItem(entry.get());
    ShowEntry(-1);
}

// Covers a window destroyed without Run having ended it: pending edits are stored and the book
// closed. The edit fields still exist here, because Qt deletes child widgets later, in the base
// destructor.
TfrmPhonebook::~TfrmPhonebook()
{
    if (!FClosed)
        CloseBook();
}

// Gives null for -1 (no current row) and for rows past the end, so callers test the pointer
// instead of the row. The pointer stays good while FBook.Entries grows, since each entry has its
// own heap allocation; it ends when the entry is erased.
TPhoneEntry* TfrmPhonebook::EntryAt(int row) const
{
    if (row < 0 || row >= lb->count())
        return nullptr;
    return reinterpret_cast<TPhoneEntry*>(lb->item(row)->data(Qt::UserRole).value<quintptr>());
}

// Appends at the end of the list, which then owns the item but not the entry. Callers that add to
// a filled list sort afterwards.
void TfrmPhonebook::AddItem(TPhoneEntry* entry)
{
    auto* item = new QListWidgetItem(Q(entry->DisplayName), lb);
    item->setData(Qt::UserRole, QVariant::fromValue<quintptr>(quintptr(entry)));
}

// Reorders by rewriting the texts and pointers of the existing items, so no item is created or
// removed. Entries that compare equal keep their order.
void TfrmPhonebook::SortList()
{
    TPhoneEntry* current = EntryAt(lb->currentRow());
    // Copied out first, because the loop below overwrites the pointers that EntryAt reads.
    std::vector<TPhoneEntry*> entries;
    for (int i = 0; i < lb->count(); ++i)
        entries.push_back(EntryAt(i));
    std::stable_sort(entries.begin(), entries.end(),
                     [](const TPhoneEntry* a, const TPhoneEntry* b) { return PhoneEntryLess(*a, *b); });
    // Without the block, setCurrentRow would call ShowEntry halfway through the rewrite.
    const QSignalBlocker block(lb);
    for (int i = 0; i < lb->count(); ++i) {
        lb->item(i)->setText(Q(entries[size_t(i)]->DisplayName));
        lb->item(i)->setData(Qt::UserRole, QVariant::fromValue<quintptr>(quintptr(entries[size_t(i)])));
        // The selection follows the entry, not the row: if the current entry at row 0 of three now
        // sorts last, both the current row and FShown become 2.
        if (entries[size_t(i)] == current) {
            lb->setCurrentRow(i);
            FShown = i;
        }
    }
}

// Copies the fields into the shown entry in memory; nothing is written when FShown is -1.
void TfrmPhonebook::StoreEntry()
{
    TPhoneEntry* entry = EntryAt(FShown);
    if (!entry)
        return;
    const AnsiString name = A(edtDisplayName->text());
    entry->PhoneNumber = A(edtPhoneNumber->text());
    entry->TCPAddress = A(edtTCPAddress->text());
    entry->Notes = A(Memo1->toPlainText());
    // Changes the proxy bit alone, so other flags on the entry survive an edit.
    entry->EntryFlags = chkProxyConnect->isChecked() ? entry->EntryFlags | kPhoneUseProxy
                                                      : entry->EntryFlags & ~kPhoneUseProxy;
    // Comes last because SortList can change FShown. An unchanged name skips the sort.
    if (name != entry->DisplayName) {
        entry->DisplayName = name;
        SortList();
    }
}

void TfrmPhonebook::ShowEntry(int row)
{
    StoreEntry();
    // While the fields are being filled no row counts as shown, so the name field's change signal
    // can't rename an item. FShown is set again once all fields match the entry.
    FShown = -1;
    TPhoneEntry* entry = EntryAt(row);
    pnlPhoneEntry->setEnabled(entry != nullptr);
    edtDisplayName->setText(entry ? Q(entry->DisplayName) : QString());
    edtPhoneNumber->setText(entry ? Q(entry->PhoneNumber) : QString());
    edtTCPAddress->setText(entry ? Q(entry->TCPAddress) : QString());
    Memo1->setPlainText(entry ? Q(entry->Notes) : QString());
    chkProxyConnect->setChecked(entry && (entry->EntryFlags & kPhoneUseProxy));
    if (entry)
        FShown = row;
}

void TfrmPhonebook::btnNewClick()
{
    // Saves the fields while FShown still points at their entry, before the new item shifts rows.
    StoreEntry();
    FBook.Entries.push_back(std::make_unique<TPhoneEntry>());
    TPhoneEntry* entry = FBook.Entries.back().get();
    entry->DisplayName = "New Entry";
    AddItem(entry);
    SortList();
    for (int i = 0; i < lb->count(); ++i)
        if (EntryAt(i) == entry)
            lb->setCurrentRow(i);
    // Fills the fields even if setCurrentRow changed nothing and so sent no signal.
    ShowEntry(lb->currentRow());
}

void TfrmPhonebook::btnDeleteClick()
{
    TPhoneEntry* entry = EntryAt(lb->currentRow());
    if (!entry)
        return;
    // Stored before the question is built, so it quotes the name as just typed. A rename may move
    // the row, which is why the current row is read again for the removal.
    StoreEntry();
    const AnsiString question = "Do you want to delete the phonebook entry: \"" + entry->DisplayName + "\"?";
    if (!Ask(question))
        return;
    // Keeps the ShowEntry(-1) below from storing the old fields into the erased entry or a
    // neighbour.
    FShown = -1;
    {
        // Taking the current item makes Qt select a neighbour; blocked, that doesn't load it, and
        // the list ends with no selection.
        const QSignalBlocker block(lb);
        delete lb->takeItem(lb->currentRow());
        lb->setCurrentRow(-1);
    }
    // The item goes first, so no row is left holding a dangling pointer. Here the pointer is just
    // compared.
    std::erase_if(FBook.Entries, [entry](const auto& e) { return e.get() == entry; });
    ShowEntry(-1);
}

void TfrmPhonebook::btnSelectClick()
{
    StoreEntry();
    if (Mode == 0) {
        // The editor's default button keeps the edits and closes the book.
        SetModalResult(mrOk);
        return;
    }
    TPhoneEntry* entry = EntryAt(lb->currentRow());
    if (!entry)
        return;
    // Mode 1 gives the phone number, 2 the TCP address with the entry's flags, and other nonzero
    // modes the SiteText.
    switch (Mode) {
    case 1: Result = entry->PhoneNumber; break;
    case 2:
        Result = entry->TCPAddress;
        FResultFlags = entry->EntryFlags;
        break;
    default: Result = entry->SiteText(); break;
    }
    // An entry lacking the wanted value, such as one with no phone number in mode 1, leaves the
    // window open.
    if (!Result.empty())
        SetModalResult(mrYes);
}

void TfrmPhonebook::btnMAPIClick()
{
    StoreEntry();
    TPhoneEntry* first = nullptr;
    int added = 0;
    AnsiString errors;
    for (const AnsiString& file : ChooseVCardFiles()) {
        std::vector<TPhoneEntry> cards;
        AnsiString error;
        // A failing file doesn't stop the import: two failures among three files give two messages
        // on separate lines, and the third file's cards are still added.
        if (!ReadVCardFile(file, cards, error)) {
            errors += (errors.empty() ? "" : "\r\n") + error;
            continue;
        }
        for (TPhoneEntry& card : cards) {
            // A card already in the book (same name and number) is not added twice.
            const auto same = [&card](const auto& e) {
                return SameText(e->DisplayName, card.DisplayName) && e->PhoneNumber == card.PhoneNumber;
            };
            // Also catches repeats within one import, as earlier cards are already in the book.
            // Names match regardless of case, numbers exactly.
            if (std::any_of(FBook.Entries.begin(), FBook.Entries.end(), same))
                continue;
            FBook.Entries.push_back(std::make_unique<TPhoneEntry>(std::move(card)));
            TPhoneEntry* entry = FBook.Entries.back().get();
            AddItem(entry);
            ++added;
            // When a phone number is wanted, cards without one are added but passed over as the
            // pick.
            if (first == nullptr && (Mode != 1 || !entry->PhoneNumber.empty()))
                first = entry;
        }
    }
    if (added > 0)
        SortList();
    for (int i = 0; first != nullptr && i < lb->count(); ++i)
        if (EntryAt(i) == first) {
            lb->setCurrentRow(i);
            ShowEntry(i);
        }
    if (!errors.empty())
        Tell(errors);
    // Picking a number ends with the import itself: the first new card's number is returned
    // without pressing Select.
    if (Mode == 1 && first != nullptr) {
        Result = first->PhoneNumber;
        SetModalResult(mrYes);
    }
}

// Marks the book as dealt with, so the destructor neither stores the fields nor calls FBook.Close.
void TfrmPhonebook::DropEdits()
{
    FClosed = true;
}

bool TfrmPhonebook::CloseBook()
{
    StoreEntry();
    // Set before the attempt, so a failed close is reported once and not repeated by the
    // destructor.
    FClosed = true;
    AnsiString error;
    if (FBook.Close(error))
        return true;
    LogStatus(error);
    Tell(error);
    return false;
}

AnsiString TfrmPhonebook::Run(int mode)
{
    Mode = mode;
    Result.clear();
    btnMAPI->setVisible(mode != 2);
    const int32_t result = ShowModal();
    if (result == mrYes || result == mrOk)
        CloseBook();
    else
        DropEdits();
    // Text is returned for mrYes alone; an editing session ending in mrOk, or a cancel, gives an
    // empty string.
    return result == mrYes ? Result : AnsiString();
}

AnsiString TfrmPhonebook::SelectPhoneNumber()
{
    return Run(1);
}

AnsiString TfrmPhonebook::SelectTCPAddress()
{
    return Run(2);
}

AnsiString TfrmPhonebook::SelectEntry()
{
    return Run(3);
}

void TfrmPhonebook::Edit()
{
    Run(0);
}

void InstallPhonebookHooks()
{
    MenuHooks().AddressBook = [](QWidget* owner) {
        TfrmPhonebook book(owner);
        book.Edit();
    };
    // A cancelled pick overwrites system with an empty string and returns false.
    ConfigHooks().SelectPhoneEntry = [](QWidget* owner, AnsiString& system) {
        TfrmPhonebook book(owner);
        system = book.SelectEntry();
        return !system.empty();
    };
}

} // namespace kym

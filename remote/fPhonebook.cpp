#include "remote/fPhonebook.h"

#include <algorithm>

#include <QCheckBox>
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
#include "platform/ui/qtstrings.h"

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
    // There is no mail system's address book here: the button has no effect.
    btnMAPI->setEnabled(false);
    for (QPushButton* b : {btnSelect, btnCancel, btnNew, btnMAPI, btnDelete})
        buttons->addWidget(b);
    right->addLayout(buttons);
    layout->addLayout(right, 2);

    connect(lb, &QListWidget::currentRowChanged, this, [this](int row) { ShowEntry(row); });
    connect(lb, &QListWidget::itemDoubleClicked, this, [this] { btnSelectClick(); });
    connect(btnSelect, &QPushButton::clicked, this, [this] { btnSelectClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });
    connect(btnNew, &QPushButton::clicked, this, [this] { btnNewClick(); });
    connect(btnDelete, &QPushButton::clicked, this, [this] { btnDeleteClick(); });

    FBook.Open();
    for (const auto& entry : FBook.Entries)
        AddItem(entry.get());
    ShowEntry(-1);
}

TfrmPhonebook::~TfrmPhonebook()
{
    if (!FClosed)
        CloseBook();
}

TPhoneEntry* TfrmPhonebook::EntryAt(int row) const
{
    if (row < 0 || row >= lb->count())
        return nullptr;
    return reinterpret_cast<TPhoneEntry*>(lb->item(row)->data(Qt::UserRole).value<quintptr>());
}

void TfrmPhonebook::AddItem(TPhoneEntry* entry)
{
    auto* item = new QListWidgetItem(Q(entry->DisplayName), lb);
    item->setData(Qt::UserRole, QVariant::fromValue<quintptr>(quintptr(entry)));
}

void TfrmPhonebook::SortList()
{
    TPhoneEntry* current = EntryAt(lb->currentRow());
    std::vector<TPhoneEntry*> entries;
    for (int i = 0; i < lb->count(); ++i)
        entries.push_back(EntryAt(i));
    std::stable_sort(entries.begin(), entries.end(),
                     [](const TPhoneEntry* a, const TPhoneEntry* b) { return PhoneEntryLess(*a, *b); });
    const QSignalBlocker block(lb);
    for (int i = 0; i < lb->count(); ++i) {
        lb->item(i)->setText(Q(entries[size_t(i)]->DisplayName));
        lb->item(i)->setData(Qt::UserRole, QVariant::fromValue<quintptr>(quintptr(entries[size_t(i)])));
        if (entries[size_t(i)] == current) {
            lb->setCurrentRow(i);
            FShown = i;
        }
    }
}

void TfrmPhonebook::StoreEntry()
{
    TPhoneEntry* entry = EntryAt(FShown);
    if (!entry)
        return;
    const AnsiString name = A(edtDisplayName->text());
    entry->PhoneNumber = A(edtPhoneNumber->text());
    entry->TCPAddress = A(edtTCPAddress->text());
    entry->Notes = A(Memo1->toPlainText());
    entry->EntryFlags = chkProxyConnect->isChecked() ? entry->EntryFlags | kPhoneUseProxy
                                                      : entry->EntryFlags & ~kPhoneUseProxy;
    if (name != entry->DisplayName) {
        entry->DisplayName = name;
        SortList();
    }
}

void TfrmPhonebook::ShowEntry(int row)
{
    StoreEntry();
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
    StoreEntry();
    FBook.Entries.push_back(std::make_unique<TPhoneEntry>());
    TPhoneEntry* entry = FBook.Entries.back().get();
    entry->DisplayName = "New Entry";
    AddItem(entry);
    SortList();
    for (int i = 0; i < lb->count(); ++i)
        if (EntryAt(i) == entry)
            lb->setCurrentRow(i);
    ShowEntry(lb->currentRow());
}

void TfrmPhonebook::btnDeleteClick()
{
    TPhoneEntry* entry = EntryAt(lb->currentRow());
    if (!entry)
        return;
    StoreEntry();
    const AnsiString question = "Do you want to delete the phonebook entry: \"" + entry->DisplayName + "\"?";
    const bool yes = Ask ? Ask(question)
                         : DisplayMessageDlgCentred(question, mtConfirmation, MsgDlgButton(mbYes) | MsgDlgButton(mbNo), 0)
                               == mrYes;
    if (!yes)
        return;
    FShown = -1;
    {
        const QSignalBlocker block(lb);
        delete lb->takeItem(lb->currentRow());
        lb->setCurrentRow(-1);
    }
    std::erase_if(FBook.Entries, [entry](const auto& e) { return e.get() == entry; });
    ShowEntry(-1);
}

void TfrmPhonebook::btnSelectClick()
{
    StoreEntry();
    TPhoneEntry* entry = EntryAt(lb->currentRow());
    if (!entry || Mode == 0)
        return;
    switch (Mode) {
    case 1: Result = entry->PhoneNumber; break;
    case 2:
        Result = entry->TCPAddress;
        FResultFlags = entry->EntryFlags;
        break;
    default: Result = entry->SiteText(); break;
    }
    if (!Result.empty())
        SetModalResult(mrYes);
}

bool TfrmPhonebook::CloseBook()
{
    StoreEntry();
    FClosed = true;
    AnsiString error;
    if (FBook.Close(error))
        return true;
    LogStatus(error);
    if (Tell)
        Tell(error);
    else
        DisplayMessageDlgCentred(error, mtError, MsgDlgButton(mbOK), 0);
    return false;
}

AnsiString TfrmPhonebook::Run(int mode)
{
    Mode = mode;
    Result.clear();
    btnMAPI->setVisible(mode != 2);
    const int32_t result = ShowModal();
    CloseBook();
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
    ConfigHooks().SelectPhoneEntry = [](QWidget* owner, AnsiString& system) {
        TfrmPhonebook book(owner);
        system = book.SelectEntry();
        return !system.empty();
    };
}

} // namespace kym

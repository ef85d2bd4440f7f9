/*
 * Finds schedule entries whose file is missing, whose validity window has expired or which await
 * authorization, and lets the operator deal with them one by one. MaintCategories classifies an
 * entry; CountMaintenance uses it to decide whether the dialog is needed and BuildMaintList to
 * fill its list. The form's actions edit entries directly, mark them through Flags and advance the
 * selection. RunScheduleMaintenance links the grid's entries into a temporary chain, runs the
 * form, restores the links and only then applies the marks to the grid.
 */
#include "scheduler/uSchedMaint.h"

#include <sys/stat.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/dutils_paths.h"
#include "model/uSched.h"
#include "platform/sys/paths.h"
#include "scheduler/uSchedToolHost.h"

namespace kym {

namespace {

AnsiString FilePart(const AnsiString& name) { return name.substr(0, name.find('\t')); }
// The result keeps its leading tab, so a file part plus an index part rebuilds the name:
// "a.pps\t3" splits into "a.pps" and "\t3". Without a tab it is empty.
AnsiString IndexPart(const AnsiString& name)
{
    size_t tab = name.find('\t');
    return tab == AnsiString::npos ? AnsiString() : name.substr(tab);
}

void CountInto(TSched* e, TMaintCounts& c)
{
    int cat = MaintCategories(e);
    c.Missing += (cat & mcMissing) != 0;
    c.Expired += (cat & mcExpired) != 0;
    c.Unauthorized += (cat & mcUnauthorized) != 0;
    // Stopping here cannot turn Any() false for a schedule with problems, because the unauthorized
    // entry itself has already been counted.
    if (cat & mcUnauthorized)
        return;
    for (TSched* child : e->Contents)
        CountInto(child, c);
}

// Contents are listed before their holder, and unlike CountInto this also descends into
// unauthorized entries. An entry in two categories gets one item with both names, such as
// "Un-Authorized,Missing" before its own name.
void ListInto(TSched* e, TSched* container, std::vector<tMaintEntry>& out)
{
    for (TSched* child : e->Contents)
        ListInto(child, e, out);
    if (int cat = MaintCategories(e)) {
        AnsiString names;
        for (auto [bit, text] : {std::pair{mcUnauthorized, "Un-Authorized"}, std::pair{mcMissing, "Missing"},
                                 std::pair{mcExpired, "Expired"}})
            if (cat & bit)
                names += (names.empty() ? "" : ",") + AnsiString(text);
        out.push_back({e, container, cat, names + " " + e->Name});
    }
}

QString Q(const AnsiString& s) { return QString::fromLocal8Bit(s.data(), qsizetype(s.size())); }

} // namespace

// The result is a bit set, so one entry can be missing, expired and unauthorized at once; 0 means
// no problem. Only modes from 1 to smLastFileKind are checked on disk, without the tab and what
// follows it, and an empty file name never counts as missing.
int MaintCategories(const TSched* e)
{
    int cat = 0;
    if (e->Mode >= 1 && e->Mode <= smLastFileKind) {
        AnsiString file = FilePart(e->Name);
        struct stat st{};
        // An address is fetched when shown: no file here to miss.
        if (!file.empty() && !IsAddressName(file) && stat(ExpandDataPath(file).c_str(), &st) != 0)
            cat |= mcMissing;
    }
    if (e->Expiry.IsExpired())
        cat |= mcExpired;
    if (e->Flags & kMaintAuthorize)
        cat |= mcUnauthorized;
    return cat;
}

TMaintCounts CountMaintenance(TSched* head)
{
    TMaintCounts c;
    for (TSched* e = head; e; e = e->Next)
        CountInto(e, c);
    return c;
}

std::vector<tMaintEntry> BuildMaintList(TSched* head)
{
    std::vector<tMaintEntry> out;
    for (TSched* e = head; e; e = e->Next)
        ListInto(e, nullptr, out);
    return out;
}

TfrmSchedMaint::TfrmSchedMaint(QWidget* owner) : TModalForm(owner)
{
    setWindowTitle("Schedule Maintenance");
    auto* layout = new QHBoxLayout(this);
    lbEntries = new QListWidget(this);
    layout->addWidget(lbEntries, 1);
    auto* side = new QVBoxLayout;
    btnAuthorize = new QPushButton("&Authorize", this);
    btnDelete = new QPushButton("&Delete", this);
    btnExpiration = new QPushButton("E&xpiration", this);
    btnFind = new QPushButton("&Find", this);
    btnIgnore = new QPushButton("&Ignore", this);
    imgThumb = new QLabel(this);
    imgThumb->setFixedSize(120, 90);
    imgThumb->setScaledContents(true);
    btnView = new QPushButton("&View", this);
    btnEdit = new QPushButton("&Edit", this);
    btnClose = new QPushButton("Close", this);
    for (QWidget* w : std::initializer_list<QWidget*>{btnAuthorize, btnDelete, btnExpiration, btnFind, btnIgnore,
                                                     imgThumb, btnView, btnEdit, btnClose})
        side->addWidget(w);
    layout->addLayout(side);
    resize(640, 360);
    connect(lbEntries, &QListWidget::currentRowChanged, this, [this](int row) {
        FSelected = row;
        UpdateButtons();
    });
    connect(btnIgnore, &QPushButton::clicked, this, [this] { Ignore(); });
    connect(btnAuthorize, &QPushButton::clicked, this, [this] { Authorize(); });
    connect(btnDelete, &QPushButton::clicked, this, [this] { Delete(); });
    connect(btnExpiration, &QPushButton::clicked, this, [this] { Expiration(); });
    connect(btnFind, &QPushButton::clicked, this, [this] { Find(); });
    connect(btnView, &QPushButton::clicked, this, [this] {
        if (FSelected >= 0 && FItems[FSelected].Entry && Hooks.ViewFile)
            Hooks.ViewFile(FItems[FSelected].Entry->GetFileName());
    });
    connect(btnEdit, &QPushButton::clicked, this, [this] {
        if (FSelected >= 0 && FItems[FSelected].Entry && Hooks.EditPage)
            Hooks.EditPage(FItems[FSelected].Entry->GetFileName());
        // The page may have been altered in the editor, so its thumbnail is loaded again.
        UpdateButtons();
    });
    // Execute ignores the modal result and reports FChanged, because the actions have already
    // altered the entries by the time the dialog closes.
    SetButtonModalResult(btnClose, mrOk);
}

void TfrmSchedMaint::Load(TSched* head)
{
    FItems = BuildMaintList(head);
    lbEntries->clear();
    for (const auto& item : FItems)
        lbEntries->addItem(Q(item.Text));
    FChanged = false;
    Select(FItems.empty() ? -1 : 0);
}

bool TfrmSchedMaint::Execute(TSched* head)
{
    Load(head);
    ShowModal();
    return FChanged;
}

// An index out of range becomes -1, meaning no selection. UpdateButtons is called explicitly
// because currentRowChanged is not emitted when the row stays the same.
void TfrmSchedMaint::Select(int index)
{
    FSelected = index >= 0 && index < int(FItems.size()) ? index : -1;
    lbEntries->setCurrentRow(FSelected);
    if (FSelected < 0)
        lbEntries->clearSelection();
    UpdateButtons();
}

void TfrmSchedMaint::UpdateButtons()
{
    const tMaintEntry* item = FSelected >= 0 ? &FItems[FSelected] : nullptr;
    // A deleted item keeps its row and text but has no Entry, so every action on it is disabled.
    bool live = item && item->Entry;
    btnIgnore->setEnabled(live);
    btnDelete->setEnabled(live);
    btnExpiration->setEnabled(live);
    btnFind->setEnabled(live && (item->Categories & mcMissing));
    btnAuthorize->setEnabled(live && (item->Categories & mcUnauthorized));
    bool preview = live && !(item->Categories & mcMissing);
    btnView->setEnabled(preview);
    btnEdit->setEnabled(preview);
    QPixmap thumb;
    // A file that cannot be loaded as an image just leaves the thumbnail empty.
    if (preview && thumb.load(Q(item->Entry->GetFileName())))
        imgThumb->setPixmap(thumb);
    else
        imgThumb->clear();
}

void TfrmSchedMaint::SetText(int index, const AnsiString& text)
{
    FItems[index].Text = text;
    lbEntries->item(index)->setText(Q(text));
}

// Stepping past the end clears the selection: with 3 items and index 2 selected, 3 < 3 fails and
// Select gets -1.
void TfrmSchedMaint::Next()
{
    Select(FSelected + 1 < int(FItems.size()) ? FSelected + 1 : -1);
}

void TfrmSchedMaint::Ignore()
{
    if (FSelected >= 0)
        Next();
}

void TfrmSchedMaint::Authorize()
{
    if (FSelected < 0 || !FItems[FSelected].Entry)
        return;
    tMaintEntry& item = FItems[FSelected];
    if (!(item.Entry->Flags & kMaintAuthorize))
        return;
    item.Entry->Flags = (item.Entry->Flags & ~kMaintAuthorize) | kMaintChanged;
    // The final pass in RunScheduleMaintenance reads marks on grid entries only, so a change
    // inside a top-level package has to mark that package to get it redrawn.
    if (item.Container)
        item.Container->Flags |= kMaintChanged;
    item.Categories &= ~mcUnauthorized;
    SetText(FSelected, "AUTHRORIZED " + item.Entry->Name);
    FChanged = true;
    Next();
}

// An entry inside a container is taken out at once, while a top-level one is only marked, since
// the grid belongs to the host and the temporary chain is still in use. The row text is set first
// because it needs the name from Entry, which is given up below.
void TfrmSchedMaint::Delete()
{
    if (FSelected < 0 || !FItems[FSelected].Entry)
        return;
    tMaintEntry& item = FItems[FSelected];
    SetText(FSelected, "DELETED " + item.Entry->Name);
    if (item.Container) {
        TSchedList& list = item.Container->Contents;
        int at = list.IndexOf(item.Entry);
        if (at >= 0) {
            TSched* e = item.Entry;
            // The neighbours are joined to each other before the entry leaves the list, so the
            // chain through Contents stays unbroken.
            if (e->Prev)
                e->Prev->Next = e->Next;
            if (e->Next)
                e->Next->Prev = e->Prev;
            e->Next = e->Prev = nullptr;
            // Items for entries inside the deleted one go with it.
            for (auto& other : FItems)
                if (other.Container == e)
                    other.Entry = nullptr, other.Container = nullptr;
            list.Delete(at);
        }
        item.Container->Flags |= kMaintChanged;
    } else {
        item.Entry->Flags |= kMaintDelete;
    }
    item.Entry = nullptr;
    FChanged = true;
    Next();
}

void TfrmSchedMaint::Expiration()
{
    if (FSelected < 0 || !FItems[FSelected].Entry)
        return;
    tMaintEntry& item = FItems[FSelected];
    if (Hooks.EditExpiry && Hooks.EditExpiry(item.Entry->Expiry)) {
        item.Entry->Flags |= kMaintChanged;
        if (item.Container)
            item.Container->Flags |= kMaintChanged;
        SetText(FSelected, "EXPIRY " + item.Entry->Name);
        FChanged = true;
    }
    // The selection moves on even when the expiry dialog was cancelled.
    Next();
}

// Replaces only the file part of the name; the index part is saved beforehand and appended to the
// chosen file. Cancel is the one answer that stays on the current item.
void TfrmSchedMaint::Find()
{
    if (FSelected < 0 || !FItems[FSelected].Entry || !(FItems[FSelected].Categories & mcMissing))
        return;
    tMaintEntry& item = FItems[FSelected];
    AnsiString index = IndexPart(item.Entry->Name);
    AnsiString chosen;
    TFixAnswer answer = Hooks.FindFile(this, FilePart(item.Entry->Name), chosen);
    switch (answer) {
    case TFixAnswer::Chosen:
        item.Entry->Name = chosen + index;
        item.Entry->Flags |= kMaintChanged;
        if (item.Container)
            item.Container->Flags |= kMaintChanged;
        item.Categories &= ~mcMissing;
        SetText(FSelected, "FOUND " + item.Entry->Name);
        FChanged = true;
        Next();
        break;
    case TFixAnswer::Ignore: Next(); break;
    case TFixAnswer::Delete: Delete(); break;
    case TFixAnswer::Cancel: break;
    }
}

bool RunScheduleMaintenance(TSchedulerToolHost& host, const TSchedMaintHooks& hooks)
{
    // The grid's entries as a chain for the walk, restored afterwards.
    std::vector<TSched*> entries;
    for (int p = 0; p < host.PositionCount(); ++p)
        if (TSched* e = host.EntryAt(p))
            entries.push_back(e);
    if (entries.empty())
        return false;
    // Each entry's own links are saved because the loop below overwrites them with grid order,
    // leaving out empty positions.
    std::vector<std::pair<TSched*, TSched*>> links;
    for (TSched* e : entries)
        links.emplace_back(e->Next, e->Prev);
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i]->Next = i + 1 < entries.size() ? entries[i + 1] : nullptr;
        entries[i]->Prev = i ? entries[i - 1] : nullptr;
    }
    bool changed = false;
    if (CountMaintenance(entries.front()).Any()) {
        // The form exists only within this block, so its entry pointers are gone before any grid
        // entry is removed.
        TfrmSchedMaint form(host.Window());
        form.Hooks = hooks;
        changed = form.Execute(entries.front());
    }
    // This runs whether or not the dialog was shown or changed anything, and before RemoveEntry.
    // The pointers still hold because the dialog only marks top-level entries for deletion.
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i]->Next = links[i].first, entries[i]->Prev = links[i].second;
    if (!changed)
        return false;
    // Going backwards keeps the remaining positions valid: removing position 2 moves the old 3 to
    // 2, but that one has already been handled.
    for (int p = host.PositionCount() - 1; p >= 0; --p) {
        TSched* e = host.EntryAt(p);
        if (!e)
            continue;
        // Deletion is tested first, so an entry that was both changed and deleted is removed
        // without a redraw.
        if (e->Flags & kMaintDelete) {
            host.RemoveEntry(p);
        } else if (e->Flags & kMaintChanged) {
            e->Flags &= ~kMaintChanged;
            host.RefreshEntry(p);
        }
    }
    host.MarkModified();
    return true;
}

} // namespace kym

/*
 * Lets the operator pick a file from a folder or a table from a database alias. The drive box
 * offers both kinds of place. A folder choice rebuilds the tree, sets FCurrentFolder and calls
 * ListFiles, while an alias choice goes to SelectAlias, which disables the tree and lists tables.
 * FAlias is filled in the alias case and cleared in the folder case, and GetSelectedPath forms its
 * result accordingly. FRootPath and the paths built from tree nodes end in a slash, because names
 * are appended to them directly.
 */
#include "editor/frmSelectDatabase.h"

#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <filesystem>

#include "display/uMenuCommands.h"
#include "foundation/dutils_paths.h"
#include "platform/db/sqlitetable.h"
#include "platform/db/table.h"
#include "platform/rtl/strings.h"
#include "platform/sys/inifile.h"
#include "platform/sys/paths.h"
#include "platform/sys/shell.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

namespace fs = std::filesystem;

QString Q(const AnsiString& text)
{
    return AnsiToQString(text);
}

// An empty path stays empty rather than turning into the root folder "/".
AnsiString WithSlash(const AnsiString& path)
{
    return path.empty() || path.back() == '/' ? path : path + "/";
}

// Every so many files the count label is shown while a folder fills.
constexpr int kCountStep = 100;

} // namespace

// Returns the key names of the Aliases section; what an alias points to is looked up separately
// through AliasPath.
std::vector<AnsiString> AliasNames()
{
    TIniFile ini(ResolvePathCase(DataRoot() + "kym.ini"));
    TStringList names;
    ini.ReadSection("Aliases", names);
    std::vector<AnsiString> out;
    for (int i = 0; i < names.Count(); ++i)
        out.push_back(names[i]);
    return out;
}

// The order is the data root, the drive letters sorted, "/", then the aliases. An entry has either
// a Folder or an Alias and leaves the other empty, which is how the frame tells them apart.
std::vector<TDriveEntry> DriveBoxEntries()
{
    std::vector<TDriveEntry> entries;
    const AnsiString root = DataRoot();
    entries.push_back({"Data: " + root, root, AnsiString()});
    // Letters come from two sources: one-letter keys in the Drives section and folders named like
    // _c_ in the data root. Both are turned to upper case, so a key c and a folder _C_ give a
    // single C.
    std::vector<char> letters;
    TIniFile ini(ResolvePathCase(root + "kym.ini"));
    TStringList drives;
    ini.ReadSection("Drives", drives);
    for (int i = 0; i < drives.Count(); ++i)
        if (drives[i].size() == 1 && std::isalpha(static_cast<unsigned char>(drives[i][0])))
            letters.push_back(char(std::toupper(static_cast<unsigned char>(drives[i][0]))));
    // With an error_code the iterator does not throw on an unreadable root; the loop is simply
    // skipped.
    std::error_code error;
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() == 3 && name[0] == '_' && name[2] == '_' && std::isalpha(static_cast<unsigned char>(name[1])) &&
            it->is_directory(error))
            letters.push_back(char(std::toupper(static_cast<unsigned char>(name[1]))));
    }
    std::sort(letters.begin(), letters.end());
    // unique removes only neighbouring repeats, so the sort has to come first.
    letters.erase(std::unique(letters.begin(), letters.end()), letters.end());
    for (char letter : letters) {
        const AnsiString folder = DriveFolder(letter);
        AnsiString label = StripTrailingBackslash(folder);
        // Keeps the last part of the path: /data/_c_ gives the label _c_ and the entry "C: [_c_]".
        // Without a slash, find_last_of returns npos, and adding 1 wraps to 0, which keeps the
        // whole text.
        label = label.substr(label.find_last_of('/') + 1);
        entries.push_back({AnsiString(1, letter) + ": [" + label + "]", folder, AnsiString()});
    }
    entries.push_back({"/", "/", AnsiString()});
    for (const AnsiString& alias : AliasNames())
        entries.push_back({alias, AnsiString(), alias});
    return entries;
}

// An alias target ending in a slash is a folder, and its files count as tables whatever their
// extension; another target is opened as an SQLite database. An alias without a target throws,
// which SelectAlias turns into a message.
std::vector<AnsiString> AliasTables(const AnsiString& alias)
{
    const AnsiString target = DefaultSession().AliasPath(alias);
    if (target.empty())
        throw EDatabaseError("Unknown database alias: " + alias);
    if (target.back() != '/')
        return ListSqliteTables(target);
    std::vector<AnsiString> names;
    std::error_code error;
    for (fs::directory_iterator it(target, error), end; !error && it != end; it.increment(error))
        if (!it->is_directory(error))
            names.push_back(it->path().filename().string());
    // Directory order is unspecified, so the names are sorted, ignoring case.
    std::sort(names.begin(), names.end(), [](const AnsiString& a, const AnsiString& b) { return CompareText(a, b) < 0; });
    return names;
}

TframeSelectDatabase::TframeSelectDatabase(QWidget* parent) : TFrame(parent)
{
    auto* grid = new QGridLayout(this);
    lblCurrentDir = Named(new QLabel(this), "lblCurrentDir");
    cbDriveAlias = Named(new QComboBox(this), "cbDriveAlias");
    btnOtherDir = Named(new QPushButton("Other Dir", this), "btnOtherDir");
    btnAliasAdmin = Named(new QPushButton("Alias Admin", this), "btnAliasAdmin");
    tvDir = Named(new QTreeWidget(this), "tvDir");
    tvDir->setHeaderHidden(true);
    lvFiles = Named(new QTreeWidget(this), "lvFiles");
    lvFiles->setRootIsDecorated(false);
    lblFileCount = Named(new QLabel(this), "lblFileCount");
    sbViewMenu = Named(new QToolButton(this), "sbViewMenu");
    sbViewMenu->setToolTip("View Menu");
    sbViewMenu->setText("...");
    popViewMenu = Named(new QMenu(this), "popViewMenu");
    popViewMenu->addAction("Large Icons", this, [this] { lvFiles->setIconSize(QSize(32, 32)); });
    popViewMenu->addAction("Small Icons", this, [this] { lvFiles->setIconSize(QSize(16, 16)); });
    popViewMenu->addAction("List", this, [this] { lvFiles->setHeaderHidden(true); });
    popViewMenu->addAction("Details", this, [this] { lvFiles->setHeaderHidden(false); });
    connect(sbViewMenu, &QToolButton::clicked, this,
            [this] { popViewMenu->popup(sbViewMenu->mapToGlobal(QPoint(0, sbViewMenu->height()))); });

    // Each caption underlines its letter and takes the operator to its box (Alt and the letter).
    const auto caption = [this](const char* text, QWidget* box) {
        auto* label = new QLabel(text, this);
        label->setBuddy(box);
        return label;
    };
    grid->addWidget(lblCurrentDir, 0, 0, 1, 4);
    grid->addWidget(caption("Dri&ve or Alias:", cbDriveAlias), 1, 0);
    grid->addWidget(cbDriveAlias, 1, 1);
    grid->addWidget(btnOtherDir, 1, 2);
    grid->addWidget(btnAliasAdmin, 1, 3);
    grid->addWidget(caption("D&irectory:", tvDir), 2, 0);
    grid->addWidget(caption("&File:", lvFiles), 2, 1);
    grid->addWidget(lblFileCount, 2, 2);
    grid->addWidget(sbViewMenu, 2, 3, Qt::AlignRight);
    grid->addWidget(tvDir, 3, 0);
    grid->addWidget(lvFiles, 3, 1, 1, 3);
    grid->setColumnStretch(1, 1);

    // A replaceable member, so the warning box can be swapped for another way of reporting.
    ShowMessage = [this](const AnsiString& message) { QMessageBox::warning(this, QString(), Q(message)); };

    // The box rows are added in the order of FEntries, so a row's index is also its entry's index.
    // Keep the two in step.
    FEntries = DriveBoxEntries();
    for (const TDriveEntry& entry : FEntries) {
        const QIcon icon = entry.Alias.empty() ? QFileIconProvider().icon(QFileIconProvider::Drive)
                                               : QFileIconProvider().icon(QFileIconProvider::Network);
        cbDriveAlias->addItem(icon, Q(entry.Text));
    }
    cbDriveAlias->setCurrentIndex(-1);
    // activated fires only for the operator's choice, so SelectFolder can set the index without
    // starting a second change.
    connect(cbDriveAlias, &QComboBox::activated, this, [this] { cbDriveAliasChange(); });
    // Folders are read when first opened, not all at once. SelectFolder depends on this
    // connection, because expanding a node is what loads its children.
    connect(tvDir, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* node) {
        if (node->childCount() == 0)
            AddChildren(node);
    });
    connect(tvDir, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* node) {
        const AnsiString path = NodePath(node);
        // A click on the folder already shown does not read it again, so the file selection
        // survives.
        if (path != FCurrentFolder) {
            FCurrentFolder = path;
            lblCurrentDir->setText(Q(path));
            ListFiles();
        }
    });
    connect(btnOtherDir, &QPushButton::clicked, this, [this] { btnOtherDirClick(); });
    connect(btnAliasAdmin, &QPushButton::clicked, this, [this] { btnAliasAdminClick(); });
    // Comes last because it needs the entries, the widgets and the itemExpanded connection.
    SelectFolder(DataRoot());
}

bool TframeSelectDatabase::HasSelection() const
{
    // An item can stay current after its selection is removed, so both are checked.
    return lvFiles->currentItem() && lvFiles->currentItem()->isSelected();
}

// Empty without a selection. Table ORDERS of alias Sales gives ":Sales:ORDERS"; a file gives its
// full path, passed through CompactDataPath.
AnsiString TframeSelectDatabase::GetSelectedPath() const
{
    if (!HasSelection())
        return AnsiString();
    const AnsiString name = QStringToAnsi(lvFiles->currentItem()->text(0));
    if (AliasMode())
        return ":" + FAlias + ":" + name;
    return CompactDataPath(FCurrentFolder + name);
}

// Both listings start here. The columns are dropped too, since files use four and tables one, and
// OnFilesCleared is told before new rows arrive.
void TframeSelectDatabase::ClearFiles()
{
    lvFiles->clear();
    lvFiles->setColumnCount(0);
    lblFileCount->clear();
    if (OnFilesCleared)
        OnFilesCleared();
}

void TframeSelectDatabase::cbDriveAliasChange()
{
    const int index = cbDriveAlias->currentIndex();
    if (index < 0 || index >= int(FEntries.size()))
        return;
    const TDriveEntry& entry = FEntries[size_t(index)];
    if (!entry.Alias.empty()) {
        SelectAlias(entry.Alias);
        return;
    }
    // Coming from an alias, the tree is rebuilt even for the same root, because it then holds just
    // the alias node.
    if (!AliasMode() && FRootPath == entry.Folder)
        return;   // the same place again keeps the current folder
    FAlias.clear();
    BuildTree(entry.Folder, entry.Text);
    FCurrentFolder = entry.Folder;
    lblCurrentDir->setText(Q(FCurrentFolder));
    ListFiles();
}

void TframeSelectDatabase::BuildTree(const AnsiString& root, const AnsiString& caption)
{
    // Set before AddChildren, which gets its path from NodePath and so from FRootPath.
    FRootPath = WithSlash(root);
    tvDir->clear();
    tvDir->setEnabled(true);
    auto* node = new QTreeWidgetItem(tvDir, QStringList(Q(caption)));
    node->setIcon(0, QFileIconProvider().icon(QFileIconProvider::Folder));
    // The children are added before the node is expanded, so the itemExpanded handler finds them
    // and does not add them twice.
    AddChildren(node);
    node->setExpanded(true);
    tvDir->setCurrentItem(node);
}

// Appends without clearing, so the node must have no children yet. An unreadable folder adds none.
void TframeSelectDatabase::AddChildren(QTreeWidgetItem* node)
{
    const AnsiString path = NodePath(node);
    std::vector<AnsiString> names;
    std::error_code error;
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error))
        if (it->is_directory(error))
            names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end(), [](const AnsiString& a, const AnsiString& b) { return CompareText(a, b) < 0; });
    for (const AnsiString& name : names) {
        auto* child = new QTreeWidgetItem(node, QStringList(Q(name)));
        child->setIcon(0, QFileIconProvider().icon(QFileIconProvider::Folder));
        // Shows the expand arrow although nothing is loaded below the folder yet; otherwise the
        // operator could not open it.
        child->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }
}

// Walks up to the top node but leaves out its text, which is a caption and not a folder name;
// FRootPath stands for it. Under root /data/, node b inside a gives "b/", then "a/b/", then
// "/data/a/b/".
AnsiString TframeSelectDatabase::NodePath(const QTreeWidgetItem* node) const
{
    AnsiString path;
    for (; node && node->parent(); node = node->parent())
        path = QStringToAnsi(node->text(0)) + "/" + path;
    return FRootPath + path;
}

void TframeSelectDatabase::SelectFolder(const AnsiString& folder)
{
    const AnsiString target = WithSlash(folder);
    // The entry with the longest matching folder wins. For /data/_c_/x/, the entries "/", /data/
    // and /data/_c_/ all match, and the last is taken. Alias entries have no folder and are passed
    // over.
    size_t best = 0;
    int bestIndex = -1;
    for (size_t i = 0; i < FEntries.size(); ++i) {
        const AnsiString& root = FEntries[i].Folder;
        if (!root.empty() && target.compare(0, root.size(), root) == 0 && root.size() > best) {
            best = root.size();
            bestIndex = int(i);
        }
    }
    FAlias.clear();
    // With no matching entry, the folder becomes its own root and the box shows no selection.
    if (bestIndex < 0)
        BuildTree(target, target);
    else
        BuildTree(FEntries[size_t(bestIndex)].Folder, FEntries[size_t(bestIndex)].Text);
    cbDriveAlias->setCurrentIndex(bestIndex);
    QTreeWidgetItem* node = tvDir->topLevelItem(0);
    AnsiString reached = FRootPath;
    // Goes down one level per round, expanding a node to load its children and then looking for
    // the one that leads to the target. For /data/a/b/, reached grows from /data/ to /data/a/ and
    // then to the target, which ends the loop.
    while (node && reached.size() < target.size()) {
        node->setExpanded(true);
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; i < node->childCount() && !next; ++i) {
            // The closing slash makes whole names match: folder a gives /data/a/, which does not
            // fit the target /data/ab/.
            const AnsiString candidate = reached + QStringToAnsi(node->child(i)->text(0)) + "/";
            if (target.size() >= candidate.size() && SameText(target.substr(0, candidate.size()), candidate)) {
                next = node->child(i);
                reached = candidate;
            }
        }
        // If part of the path does not exist, the search stops at the deepest folder found, and
        // that one is shown and listed.
        if (!next)
            break;
        node = next;
    }
    tvDir->setCurrentItem(node);
    FCurrentFolder = reached;
    lblCurrentDir->setText(Q(FCurrentFolder));
    ListFiles();
}

void TframeSelectDatabase::SelectAlias(const AnsiString& alias)
{
    lblCurrentDir->setText(Q("Database Alias: " + alias));
    FAlias = alias;
    const AnsiString target = DefaultSession().AliasPath(alias);
    // The same trailing slash rule as in AliasTables.
    FAliasHasPath = !target.empty() && target.back() == '/';
    tvDir->clear();
    auto* node = new QTreeWidgetItem(tvDir, QStringList(Q(alias)));
    node->setIcon(0, QFileIconProvider().icon(QFileIconProvider::Network));
    // An alias has no folders to walk, so the tree holds one node and takes no clicks. BuildTree
    // enables it again.
    tvDir->setEnabled(false);
    ClearFiles();
    lvFiles->setColumnCount(1);
    lvFiles->setHeaderLabels({"Table Name"});
    std::vector<AnsiString> tables;
    try {
        tables = AliasTables(alias);
    } catch (const std::exception& e) {
        // A failed lookup is reported and the frame carries on with an empty list and "0 Tables".
        ShowMessage(e.what());
    }
    const QIcon icon = QFileIconProvider().icon(QFileIconProvider::Network);
    for (const AnsiString& table : tables)
        new QTreeWidgetItem(lvFiles, QStringList(Q(table)));
    for (int i = 0; i < lvFiles->topLevelItemCount(); ++i)
        lvFiles->topLevelItem(i)->setIcon(0, icon);
    lblFileCount->setText(QString::number(tables.size()) + " Tables");
}

// Lists FCurrentFolder, so callers set that first. An unreadable folder gives an empty list and "0
// Files".
void TframeSelectDatabase::ListFiles()
{
    ClearFiles();
    lvFiles->setColumnCount(4);
    lvFiles->setHeaderLabels({"Name", "Size", "Type", "Modified"});
    std::vector<fs::directory_entry> files;
    std::error_code error;
    for (fs::directory_iterator it(FCurrentFolder, error), end; !error && it != end; it.increment(error))
        if (!it->is_directory(error))
            files.push_back(*it);
    std::sort(files.begin(), files.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
        return CompareText(a.path().filename().string(), b.path().filename().string()) < 0;
    });
    const QMimeDatabase mimes;
    const QFileIconProvider icons;
    const QLocale locale;
    int count = 0;
    for (const fs::directory_entry& file : files) {
        const QFileInfo info(QString::fromStdString(file.path().string()));
        // Matching by extension goes by the name alone and spares opening each file. Where no
        // description is known, the suffix serves, as in "xyz File".
        QString type = mimes.mimeTypeForFile(info, QMimeDatabase::MatchExtension).comment();
        if (type.isEmpty())
            type = info.suffix() + " File";
        auto* item = new QTreeWidgetItem(
            lvFiles, {info.fileName(), locale.toString(info.size()), type, info.lastModified().toString("yyyy-MM-dd hh:mm:ss")});
        item->setTextAlignment(1, Qt::AlignRight);
        item->setIcon(0, icons.icon(info));
        if (++count % kCountStep == 0)
            lblFileCount->setText(QString::number(count) + " Files");
    }
    lblFileCount->setText(QString::number(count) + " Files");
    // Done after the rows are in, since the widths are taken from the contents.
    for (int c = 0; c < 4; ++c)
        lvFiles->resizeColumnToContents(c);
}

void TframeSelectDatabase::btnOtherDirClick()
{
    // An alias has no current folder to start from, so the button does nothing then.
    if (AliasMode())
        return;
    const QString chosen = QFileDialog::getExistingDirectory(this, QString(), Q(FCurrentFolder));
    // Empty means the operator cancelled.
    if (chosen.isEmpty())
        return;
    SelectFolder(QStringToAnsi(chosen));
}

void TframeSelectDatabase::btnAliasAdminClick()
{
    // Opens the settings that AliasNames reads. The drive box is filled in the constructor and is
    // not refilled by this call.
    RunDesktopProgram(kTextEditor, ResolvePathCase(DataRoot() + "kym.ini"));
}

} // namespace kym

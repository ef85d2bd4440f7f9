// The database and table chooser frame: a file from a folder of one of the places stored
// paths can name, or a table of a database alias (kym.ini [Aliases]). The result is a stored
// path, or ":alias:table".
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/rtl/types.h"
#include "platform/ui/forms.h"

class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace kym {

// One entry of the drive box: a folder (the data root, a drive letter's folder, the file
// system root) or an alias.
struct TDriveEntry {
    AnsiString Text;
    AnsiString Folder;   // native, ending in "/"; empty for an alias
    AnsiString Alias;
};
// The data root, the drive letters of [Drives] and the data root's "_X_" folders (labelled by
// folder name), the file system root, then the aliases of kym.ini.
std::vector<TDriveEntry> DriveBoxEntries();
// The aliases of kym.ini's [Aliases], in file order.
std::vector<AnsiString> AliasNames();
// The tables of an alias: the files of its folder (with extensions), or the tables of its
// SQLite database (without). Raises on an alias that cannot be read.
std::vector<AnsiString> AliasTables(const AnsiString& alias);

class TframeSelectDatabase : public TFrame {
public:
    explicit TframeSelectDatabase(QWidget* parent = nullptr);

    bool HasSelection() const;
    AnsiString GetSelectedPath() const;
    virtual void ClearFiles();
    // Drive mode on a native folder (the tree rooted at the entry holding it).
    void SelectFolder(const AnsiString& folder);
    void SelectAlias(const AnsiString& alias);
    AnsiString CurrentFolder() const { return FCurrentFolder; }
    bool AliasMode() const { return !FAlias.empty(); }
    void ListFiles();

    // For the owner: the file list was emptied (the database dialog disables its OK then).
    std::function<void()> OnFilesCleared;
    // Messages (alias errors and the administration's failure); tests replace it.
    std::function<void(const AnsiString& message)> ShowMessage;

    QLabel* lblCurrentDir;
    QComboBox* cbDriveAlias;
    QPushButton* btnOtherDir;
    QPushButton* btnAliasAdmin;
    QTreeWidget* tvDir;
    QTreeWidget* lvFiles;
    QLabel* lblFileCount;
    QToolButton* sbViewMenu;
    QMenu* popViewMenu;

    void cbDriveAliasChange();
    void btnOtherDirClick();
    void btnAliasAdminClick();

private:
    void BuildTree(const AnsiString& root, const AnsiString& caption);
    void AddChildren(QTreeWidgetItem* node);
    AnsiString NodePath(const QTreeWidgetItem* node) const;

    std::vector<TDriveEntry> FEntries;
    AnsiString FRootPath;
    AnsiString FCurrentFolder;
    AnsiString FAlias;
    bool FAliasHasPath = false;
};

} // namespace kym

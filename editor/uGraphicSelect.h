// "Select Graphic": the program's own picture chooser. It lists the single pictures inside
// picture packs as items of their own, previews pictures (animations run), and creates,
// renames and deletes folders and renames and deletes files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "editor/frmSelectDatabase.h"
#include "editor/uGraphicSelectRules.h"
#include "platform/rtl/types.h"
#include "platform/ui/forms.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace kym {

class TPicture;
class TGraphicPreviewBox;

// The open-dialog options the picture dialogs use.
enum TOpenOption : uint32_t {
    ofHideReadOnly = 0x1,
    ofAllowMultiSelect = 0x2,
    ofOverwritePrompt = 0x4,
    ofFileMustExist = 0x8,
    ofCreatePrompt = 0x10,
    ofNoChangeDir = 0x20,    // the process's folder stays; the file dialog never changes it
    ofPathMustExist = 0x40,  // a typed new name must lie in an existing folder
    ofReadOnly = 0x80,       // the read-only box, when shown, was checked
};
using TOpenOptions = uint32_t;
using TFilterEvent = std::function<bool(QObject* sender, const AnsiString& fileName)>;

// One listed entry of a pack.
struct TGBPNode {
    AnsiString Path;
    AnsiString Name;
    int32_t Number = 0;
};

class TfrmSelectGraphic : public TModalForm {
public:
    explicit TfrmSelectGraphic(QWidget* owner = nullptr);
    ~TfrmSelectGraphic() override;

    bool Execute();

    // Published settings.
    AnsiString Directory() const;   // native, ending in "/"
    void SetDirectory(const AnsiString& folder);
    AnsiString Filter;
    int32_t FilterIndex = 1;
    AnsiString Filename;
    bool LimitGraphics = false;
    TOpenOptions Options = ofHideReadOnly;
    // Empty by design: an optional event; without it every file of the filter is listed.
    TFilterEvent OnFilter;
    std::vector<AnsiString> Files;   // filled on OK

    // Seams the tests replace: questions, messages, name prompts and the folder browser.
    std::function<bool(const AnsiString& question)> Confirm;
    std::function<void(const AnsiString& message)> ShowMessage;
    std::function<bool(const AnsiString& caption, const AnsiString& prompt, AnsiString& value)> AskName;
    std::function<AnsiString(const AnsiString& start)> BrowseFolder;

    QListWidget* DirList;
    QLabel* lblDirName;
    QComboBox* DriveList;
    QComboBox* FilterList;
    QTreeWidget* treeFiles;
    QLineEdit* edtFilename;
    QPushButton* btnOtherDir;
    QWidget* pnlPreview;
    TGraphicPreviewBox* pntPreview;
    QLabel* PicDescription;
    QLabel* PicDimensions;
    QPushButton* btnPreview;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    QTimer* Timer1;
    QMenu* popDir;
    QMenu* popFiles;

    // The listed items and their pack entries.
    int ItemCount() const;
    AnsiString ItemText(int index) const;
    const TGBPNode* ItemNode(int index) const;
    TPicture* PreviewPicture() const { return FPicture.get(); }

    void ListFiles();
    void ChooseItem(int index);
    // Takes the typed name (leaving the box or OK while modified); true when the folder moved.
    bool TakeTypedName();
    void btnOKClick();
    void btnPreviewClick();
    void DirOpen(int row);
    void NewFolderClick();
    void RenameFolderClick(int row);
    void DeleteFolderClick(int row);
    void RenameFileClick(int index);
    void DeleteFileClick(int index);
    void btnOtherDirClick();

private:
    void FillDirList();
    void ClearPreview();
    void BuildPreview(const AnsiString& entry);
    AnsiString CurrentMask() const;
    AnsiString DirListPath(int row) const;
    void AddItem(const TGraphicItem& item);

    AnsiString FDirectory;
    std::vector<std::unique_ptr<TGBPNode>> FNodes;
    std::unique_ptr<TPicture> FPicture;
    std::vector<AnsiString> FMasks;
    std::vector<TDriveEntry> FDrives;
    bool FBrowsed = false;
    bool FPreviewOnly = false;
    uint32_t FLastStep = 0;
    bool FModified = false;
};

} // namespace kym

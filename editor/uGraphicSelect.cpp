/*
 * Shows a modal dialog for choosing a picture file, or one picture inside a graphic package, with
 * folder browsing, renaming, deleting and a preview. Execute fills the filter list, opens the
 * folder of Filename, runs the dialog and, after OK, collects the choice in Files. Folder changes
 * go through SetDirectory, which selects the drive and then rebuilds the folder list and the file
 * list. A clicked row or a typed name sets Filename, while FModified marks typed text that has not
 * been taken over yet. Rows for package pictures point into FNodes by slot, so rows and nodes are
 * cleared and rebuilt together.
 */
#include "editor/uGraphicSelect.h"

#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "editor/frmSelectDatabase.h"
#include "editor/uPicturePreview.h"
#include "foundation/dutils_paths.h"
#include "model/uExtGraphic.h"
#include "platform/gfx/graphics.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"
#include "platform/sys/clock.h"
#include "platform/sys/paths.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

namespace fs = std::filesystem;

// Holds a slot in FNodes counted from 1; a row without this data reads as 0 and is a plain file.
constexpr int kNodeRole = Qt::UserRole + 1;
// Holds the full folder path of a DirList row, with its closing slash, because the visible text is
// only an indented name.
constexpr int kPathRole = Qt::UserRole + 2;
constexpr int kPreviewWidth = 200;
constexpr int kPreviewHeight = 160;
constexpr int kAnimationTick = 10;
// File systems whose names are this short get 8.3 style new folder names.
constexpr long kShortNameMax = 12;

QString Q(const AnsiString& text)
{
    return AnsiToQString(text);
}

AnsiString A(const QString& text)
{
    return QStringToAnsi(text);
}

// Folder paths in this dialog end in a slash, so a file name can be appended directly. An empty
// path stays empty and does not turn into the root.
AnsiString WithSlash(const AnsiString& path)
{
    return path.empty() || path.back() == '/' ? path : path + "/";
}

// Drops closing slashes, then cuts after the last one left: "/data/pics/" gives "/data/". The root
// is its own parent, so a loop that climbs with this function needs its own stop at "/".
AnsiString ParentOf(const AnsiString& folder)
{
    AnsiString path = folder;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const size_t slash = path.rfind('/');
    return slash == AnsiString::npos ? AnsiString("/") : path.substr(0, slash + 1);
}

} // namespace

// The preview paint box: the picture scaled into it, drawn by its class.
class TGraphicPreviewBox : public QWidget {
public:
    explicit TGraphicPreviewBox(QWidget* parent, const TfrmSelectGraphic& dialog) : QWidget(parent), FDialog(dialog) {}
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        TPicture* picture = FDialog.PreviewPicture();
        if (!picture || !picture->Graphic()) {
            p.fillRect(rect(), palette().button());
            return;
        }
        // The box itself has already been sized to the fitted picture by BuildPreview, so filling
        // its whole area keeps the proportions.
        p.drawImage(0, 0, RenderPicture(*picture->Graphic(), width(), height(), 0xF0F0F0));
    }

private:
    const TfrmSelectGraphic& FDialog;
};

// Builds the widgets and wires them up, but lists no folder yet; the lists are first filled when
// Execute calls SetDirectory.
TfrmSelectGraphic::TfrmSelectGraphic(QWidget* owner) : TModalForm(owner), FPicture(std::make_unique<TPicture>())
{
    setWindowTitle("Select Graphic");
    Filter = BuildGraphicFileFilter();
    auto* grid = new QGridLayout(this);

    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel("Filename:", this));
    edtFilename = Named(new QLineEdit(this), "edtFilename");
    left->addWidget(edtFilename);
    treeFiles = Named(new QTreeWidget(this), "treeFiles");
    treeFiles->setHeaderHidden(true);
    treeFiles->setRootIsDecorated(false);
    treeFiles->setContextMenuPolicy(Qt::CustomContextMenu);
    left->addWidget(treeFiles);
    left->addWidget(new QLabel("List files of type:", this));
    FilterList = Named(new QComboBox(this), "FilterList");
    left->addWidget(FilterList);
    grid->addLayout(left, 0, 0);

    auto* middle = new QVBoxLayout;
    lblDirName = Named(new QLabel(this), "lblDirName");
    middle->addWidget(lblDirName);
    DirList = Named(new QListWidget(this), "DirList");
    DirList->setContextMenuPolicy(Qt::CustomContextMenu);
    middle->addWidget(DirList);
    middle->addWidget(new QLabel("Drives:", this));
    DriveList = Named(new QComboBox(this), "DriveList");
    middle->addWidget(DriveList);
    btnOtherDir = Named(new QPushButton("Other Network Directory", this), "btnOtherDir");
    middle->addWidget(btnOtherDir);
    grid->addLayout(middle, 0, 1);

    auto* right = new QVBoxLayout;
    btnOK = Named(new QPushButton("OK", this), "btnOK");
    btnCancel = Named(new QPushButton("Cancel", this), "btnCancel");
    btnOK->setDefault(true);
    SetButtonModalResult(btnCancel, mrCancel);
    right->addWidget(btnOK);
    right->addWidget(btnCancel);
    pnlPreview = Named(new QWidget(this), "pnlPreview");
    pnlPreview->setFixedSize(kPreviewWidth, kPreviewHeight);
    pntPreview = Named(new TGraphicPreviewBox(pnlPreview, *this), "pntPreview");
    pntPreview->setGeometry(0, 0, kPreviewWidth, kPreviewHeight);
    right->addWidget(pnlPreview);
    PicDescription = Named(new QLabel(this), "PicDescription");
    PicDimensions = Named(new QLabel(this), "PicDimensions");
    btnPreview = Named(new QPushButton("Preview", this), "btnPreview");
    btnPreview->setEnabled(false);
    right->addWidget(PicDescription);
    right->addWidget(PicDimensions);
    right->addWidget(btnPreview);
    right->addStretch();
    grid->addLayout(right, 0, 2);

    Timer1 = Named(new QTimer(this), "Timer1");
    Timer1->setInterval(kAnimationTick);
    popDir = Named(new QMenu(this), "popDir");
    popFiles = Named(new QMenu(this), "popFiles");

    // The handlers ask and report through these callables and do not open message boxes
    // themselves. Confirm counts anything but Yes as a refusal.
    Confirm = [this](const AnsiString& question) {
        return QMessageBox::question(this, QString(), Q(question)) == QMessageBox::Yes;
    };
    ShowMessage = [this](const AnsiString& message) { QMessageBox::information(this, QString(), Q(message)); };
    // On cancel Qt returns an empty text, which still overwrites value, so callers must test the
    // result before they look at the name.
    AskName = [this](const AnsiString& caption, const AnsiString& prompt, AnsiString& value) {
        bool ok = false;
        const QString text = QInputDialog::getText(this, Q(caption), Q(prompt), QLineEdit::Normal, Q(value), &ok);
        value = A(text);
        return ok;
    };
    // A cancelled folder dialog gives an empty path, which btnOtherDirClick takes as no change.
    BrowseFolder = [this](const AnsiString& start) {
        return A(QFileDialog::getExistingDirectory(this, QString(), Q(start)));
    };

    // Entries without a folder are left out of both FDrives and DriveList, so an index in the box
    // is also the index in FDrives.
    for (const TDriveEntry& entry : DriveBoxEntries())
        if (!entry.Folder.empty()) {
            FDrives.push_back(entry);
            DriveList->addItem(Q(entry.Text));
        }

    // The activated signal comes only from the user's choice, so the setCurrentIndex call in
    // SetDirectory does not lead back here.
    connect(DriveList, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < int(FDrives.size())) {
            FBrowsed = false;
            SetDirectory(FDrives[size_t(index)].Folder);
        }
    });
    connect(DirList, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) { DirOpen(DirList->row(item)); });
    // Unlike activated, this signal also fires when code changes the index, which is why Execute
    // blocks it while it refills the box.
    connect(FilterList, &QComboBox::currentIndexChanged, this, [this] { ListFiles(); });
    connect(treeFiles, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { ChooseItem(treeFiles->indexOfTopLevelItem(item)); });
    connect(treeFiles, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        ChooseItem(treeFiles->indexOfTopLevelItem(item));
        btnOKClick();
    });
    // The textEdited signal is not sent for setText, so names filled in by ChooseItem or Execute
    // do not count as typed.
    connect(edtFilename, &QLineEdit::textEdited, this, [this] { FModified = true; });
    // Leaving the name box also ends editing, so the flag keeps an untouched name from being
    // parsed again.
    connect(edtFilename, &QLineEdit::editingFinished, this, [this] {
        if (FModified)
            TakeTypedName();
    });
    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    connect(btnPreview, &QPushButton::clicked, this, [this] { btnPreviewClick(); });
    connect(btnOtherDir, &QPushButton::clicked, this, [this] { btnOtherDirClick(); });
    // The timer only polls. StepAnimation gets the current tick and FLastStep, and the box is
    // repainted only when it reports a change.
    connect(Timer1, &QTimer::timeout, this, [this] {
        if (FPicture->Graphic() && StepAnimation(*FPicture->Graphic(), GetTickCount(), FLastStep))
            pntPreview->update();
    });
    // The menu is rebuilt for each request, and its actions keep the row by value because popup
    // returns before one is chosen. Row 0 is the top of the tree, the drive's folder or "/", so it
    // can be opened but not renamed or deleted.
    connect(DirList, &QListWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QListWidgetItem* item = DirList->itemAt(at);
        if (item)
            DirList->setCurrentItem(item);
        const int row = item ? DirList->row(item) : -1;
        popDir->clear();
        popDir->addAction("&Open", this, [this, row] { DirOpen(row); })->setEnabled(row >= 0);
        popDir->addAction("&New Folder", this, [this] { NewFolderClick(); });
        popDir->addAction("&Rename", this, [this, row] { RenameFolderClick(row); })->setEnabled(row > 0);
        popDir->addAction("&Delete", this, [this, row] { DeleteFolderClick(row); })->setEnabled(row > 0);
        popDir->addAction("&Update", this, [this] { FillDirList(); });
        popDir->popup(DirList->mapToGlobal(at));
    });
    connect(treeFiles, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QTreeWidgetItem* item = treeFiles->itemAt(at);
        if (item)
            treeFiles->setCurrentItem(item);
        const int index = item ? treeFiles->indexOfTopLevelItem(item) : -1;
        // Pictures inside a package are not files of their own, so rename and delete are offered
        // for plain rows only.
        const bool plain = index >= 0 && !ItemNode(index);
        popFiles->clear();
        popFiles->addAction("&Select");
        popFiles->addAction("&Rename", this, [this, index] { RenameFileClick(index); })->setEnabled(plain);
        popFiles->addAction("&Delete", this, [this, index] { DeleteFileClick(index); })->setEnabled(plain);
        popFiles->addAction("&Update", this, [this] { ListFiles(); });
        popFiles->popup(treeFiles->mapToGlobal(at));
    });
    resize(620, 420);
}

// The child widgets are deleted by the base class, after this class's members are gone. Cutting
// their connections first keeps a late signal, such as one sent while a box is torn down, from
// running a handler on destroyed members.
TfrmSelectGraphic::~TfrmSelectGraphic()
{
    for (QObject* child : findChildren<QObject*>())
        child->disconnect(this);
}

AnsiString TfrmSelectGraphic::Directory() const
{
    return WithSlash(FDirectory);
}

// Selects the drive with the longest folder that begins the path: with "/" and "/mnt/disk/", the
// path "/mnt/disk/pics/" matches both and the second wins. The drive must be set before
// FillDirList, which takes its top folder from the box. When FBrowsed is set no drive is selected;
// callers set or clear that flag first.
void TfrmSelectGraphic::SetDirectory(const AnsiString& folder)
{
    FDirectory = WithSlash(folder);
    lblDirName->setText(Q(FDirectory));
    int best = -1;
    size_t length = 0;
    for (size_t i = 0; i < FDrives.size(); ++i)
        if (FDirectory.compare(0, FDrives[i].Folder.size(), FDrives[i].Folder) == 0 && FDrives[i].Folder.size() > length) {
            best = int(i);
            length = FDrives[i].Folder.size();
        }
    DriveList->setCurrentIndex(FBrowsed ? -1 : best);
    FillDirList();
    ListFiles();
}

// Lists the folders from the drive's top down to the current one, then the current folder's
// subfolders, each level two spaces further in. With "/" as the top and "/data/pics/" open, the
// rows are "/", "data" and "pics" at depths 0, 1 and 2, and the subfolders follow at depth 3.
void TfrmSelectGraphic::FillDirList()
{
    DirList->clear();
    std::vector<AnsiString> chain;
    const AnsiString root = DriveList->currentIndex() >= 0 ? FDrives[size_t(DriveList->currentIndex())].Folder : "/";
    // Climbs from the current folder and inserts at the front, so the chain ends up top first. The
    // length test ends the climb if it gets above the top, and the test for "/" is needed because
    // ParentOf never goes past it.
    for (AnsiString p = FDirectory; p.size() >= root.size(); p = ParentOf(p)) {
        chain.insert(chain.begin(), p);
        if (p == root || p == "/")
            break;
    }
    int depth = 0;
    for (const AnsiString& p : chain) {
        AnsiString name = p == root ? p : p.substr(0, p.size() - 1);
        name = p == root ? name : name.substr(name.rfind('/') + 1);
        auto* item = new QListWidgetItem(QString(depth * 2, ' ') + Q(name), DirList);
        item->setData(kPathRole, Q(p));
        ++depth;
    }
    std::vector<AnsiString> children;
    std::error_code error;
    // The error_code forms do not throw: a folder that cannot be read simply shows no subfolders.
    // An entry whose type cannot be read is left out, and the increment resets the error so that
    // the walk goes on.
    for (fs::directory_iterator it(FDirectory, error), end; !error && it != end; it.increment(error))
        if (it->is_directory(error))
            children.push_back(it->path().filename().string());
    std::sort(children.begin(), children.end(), [](const AnsiString& a, const AnsiString& b) { return CompareText(a, b) < 0; });
    for (const AnsiString& child : children) {
        auto* item = new QListWidgetItem(QString(depth * 2, ' ') + Q(child), DirList);
        item->setData(kPathRole, Q(FDirectory + child + "/"));
    }
}

// Gives an empty path for a row outside the list, which the folder commands use as their signal to
// do nothing.
AnsiString TfrmSelectGraphic::DirListPath(int row) const
{
    if (row < 0 || row >= DirList->count())
        return AnsiString();
    return A(DirList->item(row)->data(kPathRole).toString());
}

void TfrmSelectGraphic::DirOpen(int row)
{
    // The path is a copy, which matters because SetDirectory clears the rows it was read from.
    const AnsiString path = DirListPath(row);
    if (!path.empty()) {
        FBrowsed = false;
        SetDirectory(path);
    }
}

// FMasks runs parallel to FilterList. With no filter selected the mask is "*.*".
AnsiString TfrmSelectGraphic::CurrentMask() const
{
    const int index = FilterList->currentIndex();
    return index >= 0 && index < int(FMasks.size()) ? FMasks[size_t(index)] : AnsiString("*.*");
}

int TfrmSelectGraphic::ItemCount() const
{
    return treeFiles->topLevelItemCount();
}

AnsiString TfrmSelectGraphic::ItemText(int index) const
{
    return A(treeFiles->topLevelItem(index)->text(0));
}

// Returns null for a plain file and for an index out of range. The node belongs to FNodes, so the
// pointer is good only until the next ListFiles.
const TGBPNode* TfrmSelectGraphic::ItemNode(int index) const
{
    if (index < 0 || index >= ItemCount())
        return nullptr;
    const qulonglong slot = treeFiles->topLevelItem(index)->data(0, kNodeRole).toULongLong();
    return slot ? FNodes[size_t(slot - 1)].get() : nullptr;
}

// The slot is taken after the push, so the first package picture stores 1 and lives in FNodes[0].
// Only items with a positive number get a node.
void TfrmSelectGraphic::AddItem(const TGraphicItem& item)
{
    auto* row = new QTreeWidgetItem(treeFiles, QStringList(Q(item.Name)));
    if (item.Number > 0) {
        FNodes.push_back(std::make_unique<TGBPNode>(TGBPNode{item.PackPath, item.Name, item.Number}));
        row->setData(0, kNodeRole, qulonglong(FNodes.size()));
    }
}

// Rebuilds the rows for the current folder and mask. The preview is cleared too, since the row it
// belonged to is gone; Filename is left alone.
void TfrmSelectGraphic::ListFiles()
{
    treeFiles->clear();
    FNodes.clear();
    ClearPreview();
    if (FDirectory.empty())
        return;
    // The handler is copied into the lambda. Without one, accept stays empty and is passed on that
    // way.
    const TFilterEvent filter = OnFilter;
    TGraphicFileFilter accept;
    if (filter)
        accept = [this, filter](const AnsiString& path) { return filter(this, path); };
    for (const TGraphicItem& item : ListGraphicFolder(FDirectory, CurrentMask(), accept))
        AddItem(item);
}

// Stops the timer before the picture is dropped and gives the box its full size again, so the
// empty ground covers the whole panel.
void TfrmSelectGraphic::ClearPreview()
{
    Timer1->stop();
    FPicture->SetGraphic(nullptr);
    PicDescription->clear();
    PicDimensions->clear();
    btnPreview->setEnabled(false);
    pntPreview->setGeometry(0, 0, kPreviewWidth, kPreviewHeight);
    pntPreview->update();
}

// Loads the entry and shows it fitted and centred by the rectangle from FitPictureRect. If loading
// fails, the preview stays cleared and the Preview button stays disabled.
void TfrmSelectGraphic::BuildPreview(const AnsiString& entry)
{
    ClearPreview();
    if (!LoadPreviewPicture(*FPicture, entry, true))
        return;
    TGraphic* graphic = FPicture->Graphic();
    FPreviewOnly = IsStoredPreview(graphic);
    PicDescription->setText(Q(PictureDescription(graphic)));
    if (!FPreviewOnly)
        PicDimensions->setText(QString("%1x%2").arg(FPicture->Width()).arg(FPicture->Height()));
    const TRect r = FitPictureRect(FPicture->Width(), FPicture->Height(), kPreviewWidth, kPreviewHeight);
    pntPreview->setGeometry(r.Left, r.Top, r.Width(), r.Height());
    btnPreview->setEnabled(true);
    if (IsAnimatedPicture(graphic)) {
        // Set before the timer starts, so the first frame is timed from now and not from the
        // previous picture's last step.
        FLastStep = GetTickCount();
        Timer1->start();
    }
    pntPreview->update();
}

// Makes a row the current choice. A package picture is stored as package path plus number, a plain
// file as its full path. Clearing FModified drops any half-typed name, so OK does not parse the
// box again.
void TfrmSelectGraphic::ChooseItem(int index)
{
    if (index < 0 || index >= ItemCount())
        return;
    edtFilename->setText(Q(ItemText(index)));
    const TGBPNode* node = ItemNode(index);
    Filename = node ? PackEntryText(node->Path, node->Number) : FDirectory + ItemText(index);
    FModified = false;
    treeFiles->setCurrentItem(treeFiles->topLevelItem(index));
    BuildPreview(Filename);
}

// Takes over the text of the name box. True means the text was dealt with as a folder, or as a
// folder that does not exist, and OK must not close the dialog; false means OK may go on with
// Filename. Empty text leaves Filename as it was.
bool TfrmSelectGraphic::TakeTypedName()
{
    // Cleared first, because the message below can take the focus from the box and so end editing
    // again while this call is still running.
    FModified = false;
    AnsiString text = Trim(A(edtFilename->text()));
    if (text.empty())
        return false;
    // An address names a picture on a server: it is kept as typed, to be fetched when shown.
    if (IsAddressName(text)) {
        Filename = text;
        return false;
    }
    text = SlashPath(text);
    // A relative name counts from the folder shown: with "/data/" open, "pics/" becomes
    // "/data/pics/" and is entered.
    if (text[0] != '/')
        text = FDirectory + text;
    std::error_code error;
    if (text.back() == '/' || fs::is_directory(text, error)) {
        if (!fs::is_directory(text, error)) {
            ShowMessage(std::strerror(ENOENT));
            return true;
        }
        FBrowsed = false;
        // Resolves "." and ".." parts, so that the folder chain built by FillDirList has real
        // names only. SetDirectory puts the closing slash back.
        SetDirectory(fs::weakly_canonical(text, error).string());
        edtFilename->clear();
        return true;
    }
    Filename = ApplyMaskExtension(text, CurrentMask());
    return false;
}

// Takes over typed text, then applies the Options checks before closing. A return without
// SetModalResult keeps the dialog open.
void TfrmSelectGraphic::btnOKClick()
{
    if (FModified && TakeTypedName())
        return;
    if (Filename.empty())
        return;
    // A tab separates the package path from the picture number, so its presence marks a package
    // entry.
    const bool packEntry = Filename.find('\t') != AnsiString::npos;
    std::error_code error;
    if (IsAddressName(Filename)) {
        // Whether the server has it is known only when it is fetched.
    } else if (packEntry) {
        if ((Options & ofOverwritePrompt) != 0) {
            ShowMessage("Cannot overwrite a file inside a graphic package");
            return;
        }
    } else if (!fs::exists(Filename, error)) {
        // The question comes before the must-exist test, so with both options set even a Yes ends
        // in the message and the dialog stays open.
        if ((Options & ofCreatePrompt) != 0 && !Confirm("Do you want to create this file?"))
            return;
        if ((Options & ofFileMustExist) != 0) {
            ShowMessage("You must select an existing file.");
            return;
        }
    } else if ((Options & ofOverwritePrompt) != 0 && !Confirm("Do you want to overwrite this file?")) {
        return;
    }
    SetModalResult(mrOk);
}

// Returns true only after OK, with at least one entry in Files. On cancel Files keeps its earlier
// content, while Filename may already have followed the clicks.
bool TfrmSelectGraphic::Execute()
{
    FMasks.clear();
    // Without the block, adding the first item would run ListFiles while FMasks is still being
    // filled. SetDirectory lists the files later anyway.
    FilterList->blockSignals(true);
    FilterList->clear();
    TStringList parts;
    parts.SetDelimitedText(Filter, '|', '\0', true);
    // The filter is made of pairs of text and mask: "A|*.a|B|*.b" gives two entries. A last part
    // without a partner is ignored.
    for (int i = 0; i + 1 < parts.Count(); i += 2) {
        FilterList->addItem(Q(parts[i]));
        FMasks.push_back(parts[i + 1]);
    }
    FilterList->setCurrentIndex(FilterList->count() > 0 ? 0 : -1);
    FilterList->blockSignals(false);
    treeFiles->setSelectionMode((Options & ofAllowMultiSelect) != 0 ? QAbstractItemView::ExtendedSelection
                                                                     : QAbstractItemView::SingleSelection);
    const bool packEntry = Filename.find('\t') != AnsiString::npos;
    if (!Filename.empty() && !IsAddressName(Filename)) {
        AnsiString file = packEntry ? Filename.substr(0, Filename.find('\t')) : Filename;
        if (!packEntry)
            file = ExpandDataPath(file);
        // A name without a slash gives an empty folder here, which is not a directory, so the
        // folder already shown is kept.
        const AnsiString folder = file.substr(0, file.find_last_of('/') + 1);
        std::error_code error;
        // This has to come before the searches below, because it creates the rows they look
        // through.
        SetDirectory(fs::is_directory(folder, error) ? folder : Directory());
        if (packEntry) {
            edtFilename->setText(Q(GetPictureEntryName(Filename)));
            // The number after the tab is stored negative: "-3" looks for node number 3. Text that
            // is no number gives 0, which matches no row, as nodes have positive numbers.
            const int number = -StrToIntDef(Filename.substr(Filename.find('\t') + 1), 0);
            for (int i = 0; i < ItemCount(); ++i) {
                const TGBPNode* node = ItemNode(i);
                if (node && SameText(node->Path, file) && node->Number == number) {
                    treeFiles->setCurrentItem(treeFiles->topLevelItem(i));
                    break;
                }
            }
        } else {
            Filename = file;
            const AnsiString name = file.substr(file.find_last_of('/') + 1);
            edtFilename->setText(Q(name));
            for (int i = 0; i < ItemCount(); ++i)
                if (!ItemNode(i) && ItemText(i) == name)
                    treeFiles->setCurrentItem(treeFiles->topLevelItem(i));
        }
        BuildPreview(Filename);
    } else {
        // Without a file, or with an address: the folder shown stays where it was. An address
        // stands whole in the name box and is not fetched for a preview.
        SetDirectory(Directory().empty() || Directory() == "/" ? (FDrives.empty() ? "/" : FDrives[0].Folder) : Directory());
        edtFilename->setText(Q(Filename));
    }
    FModified = false;
    const int32_t result = ShowModal();
    // A picture that is still animated would otherwise keep the timer running after the dialog has
    // closed.
    Timer1->stop();
    // Counts from 1, so the first filter gives 1 and an empty filter list gives 0.
    FilterIndex = FilterList->currentIndex() + 1;
    if (result != mrOk)
        return false;
    Files.clear();
    for (QTreeWidgetItem* item : treeFiles->selectedItems()) {
        const int index = treeFiles->indexOfTopLevelItem(item);
        const TGBPNode* node = ItemNode(index);
        Files.push_back(node ? PackEntryText(node->Path, node->Number) : FDirectory + ItemText(index));
    }
    if (Files.empty())
        Files.push_back(Filename);
    return true;
}

void TfrmSelectGraphic::btnPreviewClick()
{
    if (!FPicture->Graphic())
        return;
    // Declared outside the condition so that a fully loaded picture lives until the window closes.
    // If that load fails, the stored preview is shown instead.
    TPicture full;
    TGraphic* shown = FPicture->Graphic();
    if (FPreviewOnly && LoadPreviewPicture(full, Filename, false))
        shown = full.Graphic();
    TPicturePreviewWindow window(this, *shown,
                                 QString("Preview - %1x%2").arg(shown->Width()).arg(shown->Height()));
    window.exec();
}

void TfrmSelectGraphic::NewFolderClick()
{
    // The result is -1 on failure or when there is no limit, hence the test for a positive value.
    // A limit of 255 gives case-preserving names, one of 12 or less gives short names.
    const long nameMax = pathconf(FDirectory.c_str(), _PC_NAME_MAX);
    const TNewFolderStyle style = nameMax > 0 && nameMax <= kShortNameMax ? nfShortNames : nfCasePreserving;
    if (CreateNewFolder(FDirectory, style).empty())
        ShowMessage(std::strerror(EEXIST));
    FillDirList();
}

void TfrmSelectGraphic::RenameFolderClick(int row)
{
    const AnsiString path = DirListPath(row);
    if (row <= 0 || path.empty())
        return;
    AnsiString name;
    if (!AskName("Rename Folder", "Enter the new name for the folder", name) || name.empty())
        return;
    if (!RenameNameAllowed(name)) {
        ShowMessage(std::strerror(EINVAL));
        return;
    }
    std::error_code error;
    // The stored path ends in a slash, which is removed so that the path names the folder itself.
    AnsiString old = path.substr(0, path.size() - 1);
    fs::rename(old, ParentOf(path) + name, error);
    if (error)
        ShowMessage(error.message());
    if (FDirectory.compare(0, path.size(), path) == 0)
        FDirectory = ParentOf(path) + name + "/" + FDirectory.substr(path.size());
    SetDirectory(FDirectory);
}

void TfrmSelectGraphic::DeleteFolderClick(int row)
{
    const AnsiString path = DirListPath(row);
    if (row <= 0 || path.empty())
        return;
    if (!Confirm(Format("Are you sure that you want to delete the folder:\r\n%s ?", path.c_str())))
        return;
    std::error_code error;
    // Removes an empty folder only; one with content fails, and the error text is shown.
    fs::remove(path.substr(0, path.size() - 1), error);
    if (error) {
        ShowMessage(error.message());
        return;
    }
    // Both paths end in a slash, so "/a/b/" matches itself and folders below it but not "/a/bc/".
    // When the folder shown is the deleted one, the dialog moves to its parent.
    if (FDirectory.compare(0, path.size(), path) == 0)
        FDirectory = ParentOf(path);
    SetDirectory(FDirectory);
}

void TfrmSelectGraphic::RenameFileClick(int index)
{
    if (index < 0 || index >= ItemCount() || ItemNode(index))
        return;
    const AnsiString old = ItemText(index);
    AnsiString name = old;
    if (!AskName("Rename File", "What do you want to rename \"" + old + "\" to?", name) || name == old)
        return;
    std::error_code error;
    // The existence test is needed because a rename onto an existing file would replace it without
    // asking.
    if (!RenameNameAllowed(name) || fs::exists(FDirectory + name, error)) {
        ShowMessage(kRenameFileError);
        return;
    }
    fs::rename(FDirectory + old, FDirectory + name, error);
    if (error) {
        ShowMessage(kRenameFileError);
        return;
    }
    treeFiles->topLevelItem(index)->setText(0, Q(name));
    // Brings Filename, the name box and the preview in line with the new name. The row keeps its
    // place until the list is next rebuilt.
    ChooseItem(index);
}

void TfrmSelectGraphic::DeleteFileClick(int index)
{
    if (index < 0 || index >= ItemCount() || ItemNode(index))
        return;
    const AnsiString name = ItemText(index);
    if (!Confirm(Format("Do you want to delete the file \"%s\"?", name.c_str())))
        return;
    std::error_code error;
    fs::remove(FDirectory + name, error);
    if (error) {
        ShowMessage(error.message());
        return;
    }
    // Taking the row out of the tree hands it to the caller, so it must be deleted here.
    delete treeFiles->takeTopLevelItem(index);
    ClearPreview();
}

void TfrmSelectGraphic::btnOtherDirClick()
{
    const AnsiString folder = BrowseFolder(FDirectory);
    if (folder.empty())
        return;
    // Makes SetDirectory leave the drive box empty, so the folder chain is shown from "/" until a
    // drive, a row or a typed folder clears the flag.
    FBrowsed = true;
    SetDirectory(folder);
}

} // namespace kym

/*
 * Shows a modal folder picker built on a Qt directory tree, with the path helpers it needs.
 * Execute runs one or more rounds of BrowseOnce, which builds a fresh dialog on the stack, runs it
 * and stores an accepted folder in Directory. While the dialog is up, a change of selection
 * updates FCurrentPath, the status line and the OK button, then calls OnSelectionChanged.
 * RestartAt closes the running dialog and leaves a flag and a folder that make Execute open
 * another. The custom button's settings live in fields, so they carry over from one dialog to the
 * next.
 */
#include "foundation/ui/BrowseFolder.h"

#include <QApplication>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "platform/sys/files.h"
#include "platform/sys/shell.h"
#include "platform/ui/forms.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

constexpr int kStatusPathLimit = 35;
constexpr int kCustomButtonHeight = 23;
constexpr int32_t kDefaultCustomButtonWidth = 75;
constexpr const char* kFileSystemRoot = "/";

// "/a//" becomes "/a", while "/" stays whole because the last character is never removed.
AnsiString WithoutTrailingSlash(AnsiString path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// An empty or missing folder falls back to "/", so the tree always gets a usable root.
AnsiString ExistingOrWhole(const AnsiString& folder)
{
    AnsiString path = WithoutTrailingSlash(folder);
    return !path.empty() && DirectoryExists(path) ? path : AnsiString(kFileSystemRoot);
}

// Right and bottom are exclusive here; QRect::right() and bottom() would give one less than left +
// width and top + height.
TRect RectOf(const QRect& r)
{
    return TRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

} // namespace

AnsiString BrowseRootFolder(TSHFolders root)
{
    switch (root) {
    case foDesktop:
    case foDesktopDirectory:
        return ExistingOrWhole(XdgUserDir("DESKTOP"));
    case foPersonal:
        return ExistingOrWhole(XdgUserDir("DOCUMENTS"));
    case foTemplates:
        return ExistingOrWhole(XdgUserDir("TEMPLATES"));
    case foPrograms:
    case foStartMenu:
        // No separator is inserted, so this relies on XdgDataHome() ending in "/"; the same holds
        // for the other joined paths below.
        return ExistingOrWhole(XdgDataHome() + "applications");
    case foStartup:
        return ExistingOrWhole(XdgConfigHome() + "autostart");
    case foFonts:
        return ExistingOrWhole(UserFontsFolder());
    case foRecycleBin:
        return ExistingOrWhole(XdgDataHome() + "Trash/files");
    default:
        return kFileSystemRoot;
    }
}

std::vector<AnsiString> SplitText(const AnsiString& text, const AnsiString& separator)
{
    std::vector<AnsiString> parts;
    // An empty separator would be found at every start without advancing, and the loop would never
    // end.
    if (separator.empty())
        return {text};
    size_t start = 0;
    for (;;) {
        size_t at = text.find(separator, start);
        if (at == AnsiString::npos) {
            // The rest after the last separator is always added, even when empty, so an empty text
            // gives one empty part and "/a" gives "" and "a".
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

AnsiString JoinText(const std::vector<AnsiString>& parts, const AnsiString& separator)
{
    AnsiString text;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            text += separator;
        text += parts[i];
    }
    return text;
}

// Replaces the second part with the filler, then drops the parts after it until the text fits.
// With limit 35, the 42 bytes of "/home/anna/projects/source/library/include" become 41 with "..."
// for "home", 36 without "anna" and 27 without "projects": "/.../source/library/include". The last
// part is never cut, so a long name can still exceed the limit.
AnsiString ShortenPath(const AnsiString& path, const AnsiString& separator, const AnsiString& filler, int limit)
{
    std::vector<AnsiString> parts = SplitText(path, separator);
    if (int(path.size()) <= limit || parts.size() <= 2)
        return path;
    // In an absolute path part 0 is the empty text before the leading "/", so part 1 is the
    // topmost folder.
    parts[1] = filler;
    AnsiString result = JoinText(parts, separator);
    while (int(result.size()) > limit && parts.size() > 3) {
        parts.erase(parts.begin() + 2);
        result = JoinText(parts, separator);
    }
    return result;
}

// Centres across the foreground window but puts the top a quarter of the way down: for left 100,
// top 50, 800 by 600 and a dialog width of 300, the result is 350, 200.
TPoint CenterOnForegroundPos(const TRect& foreground, int32_t width)
{
    return TPoint{foreground.Left + (foreground.Width() - width) / 2, foreground.Top + foreground.Height() / 4};
}

TBrowseFolder::TBrowseFolder(QObject* owner) : QObject(owner) {}

void TBrowseFolder::SetCustomButtonEnabled(bool enabled)
{
    FCustomButtonEnabled = enabled;
    if (FCustomButton)
        FCustomButton->setEnabled(enabled);
}

void TBrowseFolder::SetCustomButtonCaption(const AnsiString& caption)
{
    FCustomButtonCaption = caption;
    if (FCustomButton)
        FCustomButton->setText(AnsiToQString(caption));
}

void TBrowseFolder::SetCustomButtonWidth(int32_t width)
{
    FCustomButtonWidth = width <= 0 ? kDefaultCustomButtonWidth : width;
    if (FCustomButton)
        FCustomButton->setFixedWidth(FCustomButtonWidth);
}

// With SyncCustomButton the custom button's stored state is overwritten too, so it follows the
// selection just as OK does.
void TBrowseFolder::SetOKEnabled(bool enabled)
{
    if (FOkButton)
        FOkButton->setEnabled(enabled);
    if (SyncCustomButton)
        SetCustomButtonEnabled(enabled);
}

bool TBrowseFolder::Execute()
{
    bool chosen = false;
    do {
        if (FRestart) {
            // Cleared before the dialog runs, so that a RestartAt during this round is seen by the
            // loop condition.
            FRestart = false;
            // An empty restart folder leaves Directory alone, so the next dialog opens at the
            // folder stored last.
            if (!FRestartFolder.empty()) {
                Directory = FRestartFolder;
                FRestartFolder.clear();
            }
        }
        chosen = BrowseOnce();
    } while (FRestart);
    return chosen;
}

// Does nothing unless the modal loop is running, which also excludes calls from OnInitialized.
void TBrowseFolder::RestartAt(const AnsiString& folder)
{
    if (!FBrowsing || !FDialog)
        return;
    FRestart = true;
    FRestartFolder = folder;
    // The close is queued so that a handler calling this returns before the dialog ends. The
    // guarded pointer covers a dialog already destroyed by then, as it lives on BrowseOnce's
    // stack.
    QPointer<QDialog> dialog = FDialog;
    QMetaObject::invokeMethod(
        dialog,
        [dialog] {
            if (dialog)
                dialog->done(mrOk);
        },
        Qt::QueuedConnection);
}

bool TBrowseFolder::BrowseOnce()
{
    auto* ownerWidget = dynamic_cast<QWidget*>(parent());
    QWidget* ownerWindow = ownerWidget != nullptr ? ownerWidget->window() : TApplication::MainForm();
    TModalForm dialog(ownerWindow);
    dialog.setWindowTitle(QStringLiteral("Browse for Folder"));

    auto* layout = new QVBoxLayout(&dialog);
    auto* title = new QLabel(AnsiToQString(Title), &dialog);
    title->setWordWrap(true);
    layout->addWidget(title);
    QLabel* status = nullptr;
    if ((Flags & BrowseFlag(bfStatusText)) != 0) {
        status = new QLabel(&dialog);
        layout->addWidget(status);
    }

    auto* model = new QFileSystemModel(&dialog);
    model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    const AnsiString root = BrowseRootFolder(RootFolder);
    model->setRootPath(AnsiToQString(root));
    auto* tree = new QTreeView(&dialog);
    tree->setModel(model);
    for (int column = 1; column < model->columnCount(); ++column)
        tree->hideColumn(column);
    tree->header()->hide();
    // For "/" the root index stays unset, so "/" itself appears as an item that can be selected.
    if (root != kFileSystemRoot)
        tree->setRootIndex(model->index(AnsiToQString(root)));
    layout->addWidget(tree);

    auto* buttons = new QHBoxLayout();
    if (CustomButtonVisible) {
        FCustomButton = new QPushButton(AnsiToQString(FCustomButtonCaption), &dialog);
        FCustomButton->setFixedSize(FCustomButtonWidth, kCustomButtonHeight);
        FCustomButton->setEnabled(FCustomButtonEnabled);
        QObject::connect(FCustomButton, &QPushButton::clicked, this, [this] {
            if (OnCustomButtonClick)
                OnCustomButtonClick(this, FDialog);
        });
        buttons->addWidget(FCustomButton);
    }
    buttons->addStretch();
    FOkButton = new QPushButton(QStringLiteral("OK"), &dialog);
    FOkButton->setDefault(true);
    SetButtonModalResult(FOkButton, mrOk);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), &dialog);
    SetButtonModalResult(cancel, mrCancel);
    buttons->addWidget(FOkButton);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    FDialog = &dialog;
    FCurrentPath.clear();
    // Must follow the creation of both buttons; OK stays disabled until a folder is current.
    SetOKEnabled(false);
    // The selection model exists only after setModel, and the connection must precede
    // setCurrentIndex below so that the starting folder also passes through this handler.
    QObject::connect(tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
                     [this, model, status](const QModelIndex& current) {
                         FCurrentPath = current.isValid() ? QStringToAnsi(model->filePath(current)) : AnsiString();
                         if (status != nullptr && ShowPathInStatusArea)
                             status->setText(AnsiToQString(ShortenPath(FCurrentPath, "/", "...", kStatusPathLimit)));
                         SetOKEnabled(!FCurrentPath.empty());
                         if (OnSelectionChanged)
                             OnSelectionChanged(this, FDialog, FCurrentPath);
                     });

    // Sizes the dialog first, because the centring below uses its width.
    dialog.adjustSize();
    QWidget* foreground = QApplication::activeWindow() != nullptr ? QApplication::activeWindow() : ownerWindow;
    if (foreground != nullptr) {
        TPoint at = CenterOnForegroundPos(RectOf(foreground->frameGeometry()), dialog.width());
        dialog.move(at.X, at.Y);
    } else {
        CenterOnScreen(&dialog);
    }
    if (!Directory.empty()) {
        QModelIndex start = model->index(AnsiToQString(Directory));
        if (start.isValid()) {
            tree->setCurrentIndex(start);
            tree->scrollTo(start);
        }
    }
    if (OnInitialized)
        OnInitialized(this, FDialog);

    FBrowsing = true;
    const int32_t result = dialog.ShowModal();
    FBrowsing = false;
    FDialog = nullptr;

    // The dialog is closed but not yet destroyed, so tree and model can still be read. On cancel,
    // Directory and FDisplayName keep their earlier values.
    const QModelIndex chosen = tree->currentIndex();
    if (result != mrOk || !chosen.isValid())
        return false;
    Directory = QStringToAnsi(model->filePath(chosen));
    FCurrentPath = Directory;
    FDisplayName = QStringToAnsi(model->fileName(chosen));
    return true;
}

} // namespace kym

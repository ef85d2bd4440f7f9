// Asking the operator for a folder: a tree of folders under a choosable root, an optional
// extra push button, the current path in the dialog's status line, and a way to close and
// reopen the dialog at another folder while it is open. Used wherever the program asks for a
// folder.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <QObject>
#include <QPointer>

#include "platform/rtl/types.h"

class QDialog;
class QPushButton;

namespace kym {

enum TBrowseInfoFlag {
    bfFileSysDirsOnly, bfDontGoBelowDomain, bfStatusText, bfFileSysAncestors, bfBrowseForComputer,
    bfBrowseForPrinter,
};
// A set of TBrowseInfoFlag: bit (1 << flag) for each.
using TBrowseInfoFlags = uint32_t;
constexpr TBrowseInfoFlags BrowseFlag(TBrowseInfoFlag flag) { return TBrowseInfoFlags(1) << flag; }

enum TSHFolders {
    foDesktop, foDesktopExpanded, foPrograms, foControlPanel, foPrinters, foPersonal, foFavorites, foStartup,
    foRecent, foSendto, foRecycleBin, foStartMenu, foDesktopDirectory, foMyComputer, foNetwork,
    foNetworkNeighborhood, foFonts, foTemplates,
};

// The folder standing for a root on this desktop, without a trailing '/': the whole file
// system ("/") for foDesktopExpanded and for the roots the desktop has no folder for (control
// panel, printers, network ...).
AnsiString BrowseRootFolder(TSHFolders root);

// Pieces of a path at the separator, and back.
std::vector<AnsiString> SplitText(const AnsiString& text, const AnsiString& separator);
AnsiString JoinText(const std::vector<AnsiString>& parts, const AnsiString& separator);
// A path no longer than limit where possible: from the second part on, parts give way to the
// filler, but the first part, the filler and the last part always stay.
AnsiString ShortenPath(const AnsiString& path, const AnsiString& separator, const AnsiString& filler, int limit);

// Where a dialog of the given width goes over the foreground window: centred across it, its
// top a quarter of the window's height below the window's top.
TPoint CenterOnForegroundPos(const TRect& foreground, int32_t width);

class TBrowseFolder : public QObject {
public:
    using TDialogEvent = std::function<void(TBrowseFolder* sender, QDialog* dialog)>;
    using TSelectionEvent = std::function<void(TBrowseFolder* sender, QDialog* dialog, const AnsiString& directory)>;

    explicit TBrowseFolder(QObject* owner = nullptr);

    // Native paths.
    AnsiString Directory;
    AnsiString Title;
    TBrowseInfoFlags Flags = 0;
    bool ShowPathInStatusArea = false;
    TSHFolders RootFolder = foDesktopExpanded;
    bool CustomButtonVisible = false;
    bool SyncCustomButton = false;
    // Empty by design: an event of the dialog for a user that wants it; the folder pickers of
    // the program need nothing once the dialog is up.
    TDialogEvent OnInitialized;
    TSelectionEvent OnSelectionChanged;
    TDialogEvent OnCustomButtonClick;

    bool CustomButtonEnabled() const { return FCustomButtonEnabled; }
    void SetCustomButtonEnabled(bool enabled);
    const AnsiString& CustomButtonCaption() const { return FCustomButtonCaption; }
    void SetCustomButtonCaption(const AnsiString& caption);
    int32_t CustomButtonWidth() const { return FCustomButtonWidth; }
    void SetCustomButtonWidth(int32_t width);

    // The folder selected at the moment; after a successful Execute, the chosen one.
    const AnsiString& CurrentPath() const { return FCurrentPath; }
    // The chosen folder's name.
    const AnsiString& DisplayName() const { return FDisplayName; }
    // The open dialog, or null.
    QDialog* Dialog() const { return FDialog; }

    // Shows the dialog modally; true when a folder was chosen (Directory and CurrentPath
    // then hold it). Cancelling leaves Directory as it was.
    bool Execute();
    // While the dialog is open: closes it with the current selection and opens it again at
    // folder. Ignored outside a browse.
    void RestartAt(const AnsiString& folder);
    void SetOKEnabled(bool enabled);

private:
    bool BrowseOnce();

    bool FCustomButtonEnabled = true;
    AnsiString FCustomButtonCaption;
    int32_t FCustomButtonWidth = 75;
    AnsiString FCurrentPath;
    AnsiString FDisplayName;
    QPointer<QDialog> FDialog;
    QPointer<QPushButton> FOkButton;
    QPointer<QPushButton> FCustomButton;
    bool FBrowsing = false;
    bool FRestart = false;
    AnsiString FRestartFolder;
};

} // namespace kym

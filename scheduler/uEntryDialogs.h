// What the schedule-entry dialogs need from the rest of the program, and the dialogs put
// behind the Graphic Scheduler window's hooks (the dialog of each entry kind, the validity
// window dialog, the screen-region layout, Block Detail).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/rtl/types.h"

class QString;
class QWidget;

namespace kym {

class TDetailForm;
class TExpiry;
class TRedRange;
class TSched;
class TfrmScheduler;

// The real dialogs and windows behind the entry dialogs' seams.
// The open dialog: the chosen native path, empty on Cancel; filterIndex (from 1) in and out.
AnsiString OpenFileDialog(QWidget* owner, const AnsiString& caption, const AnsiString& filter, const AnsiString& start,
                          int32_t& filterIndex);
// The folder browser (TBrowseFolder) starting at start: the chosen folder, empty on Cancel.
AnsiString BrowseFolderDialog(QWidget* owner, const AnsiString& caption, const AnsiString& start);
// The web window (TfrmWebBrowser) as a sizeable modal window on an address or a file.
// A typed name of an existing file (stored path syntax) becomes its file address; anything
// else passes through as typed.
AnsiString WebPageAddress(const AnsiString& typed);
void ShowWebPageWindow(QWidget* owner, const AnsiString& address);
// Plays through Qt Multimedia; waiting, returns at the end of the media; errors are raised.
void PlayMediaFile(QWidget* owner, const AnsiString& file, bool wait);
bool AskYesNoBox(QWidget* owner, const AnsiString& text);
void ShowMessageBox(QWidget* owner, const AnsiString& text);

// Each seam holds its real dialog; a test may put another in its place.
struct TEntryDialogHooks {
    // (owner, caption, filter in "Caption|*.a;*.b|..." form, start file or folder, in/out
    // filter index from 1) -> the chosen native path, empty on Cancel.
    std::function<AnsiString(QWidget*, const AnsiString& caption, const AnsiString& filter,
                             const AnsiString& start, int32_t& filterIndex)> OpenFile = OpenFileDialog;
    std::function<AnsiString(QWidget*, const AnsiString& caption, const AnsiString& start)> BrowseFolder =
        BrowseFolderDialog;
    // The page editor on a file: mode 0 pages, 1 crawls (TKymTextEditor.EditPage); the editor
    // is a library above this one and fills it at start-up.
    std::function<void(QWidget*, const AnsiString& file, int32_t mode)> EditPage;
    std::function<void(QWidget*, const AnsiString& address)> ShowWebPage = ShowWebPageWindow;
    std::function<void(QWidget*, const AnsiString& file, bool wait)> PlayMedia = PlayMediaFile;
    std::function<bool(QWidget*, const AnsiString& text)> AskYesNo = AskYesNoBox;
    std::function<void(QWidget*, const AnsiString& text)> ShowMessage = ShowMessageBox;
};
TEntryDialogHooks& EntryDialogHooks();

// The dialog of an entry kind, or nullptr for kinds without one.
std::unique_ptr<TDetailForm> CreateDetailForm(int32_t kind, QWidget* owner);

// The whole zoom protocol over a schedule window (owner may be any widget; a Graphic Scheduler
// window hands its entries to the dialog as the range): true when the entry was changed.
bool EditScheduleEntry(QWidget* owner, TSched& entry);
bool EditExpiryWindow(QWidget* owner, TExpiry& expiry);
// Block Detail on the window's marked boxes; gives the number of entries changed (-1 on Cancel).
int32_t RunBlockDetail(TfrmScheduler& window);
// The settings applied to the marked entries in grid order, one undo step, boxes redrawn; gives
// the number of entries changed.
int32_t ApplyBlockDetail(TfrmScheduler& window, const TRedRange& range);

// Fills the scheduler hooks: EditEntry, EditExpiry, EditRegions, BlockDetail and the comment
// editor (TextEditor).
void InstallEntryDialogs();

// Dialog helpers shared by the entry dialogs.
AnsiString ChooseOpenFile(QWidget* owner, const AnsiString& caption, const AnsiString& filter,
                          const AnsiString& start, int32_t* filterIndex = nullptr);
bool AskEntryYesNo(QWidget* owner, const AnsiString& text);
void ShowEntryMessage(QWidget* owner, const AnsiString& text);
// "A|*.a;*.b|B|*.*" -> "A (*.a *.b);;B (*)".
QString QtFileFilter(const AnsiString& filter);

} // namespace kym

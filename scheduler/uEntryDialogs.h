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

struct TEntryDialogHooks {
    // The open dialog: (owner, caption, filter in "Caption|*.a;*.b|..." form, start file or
    // folder, in/out filter index from 1) -> the chosen native path, empty on Cancel. Unset:
    // QFileDialog.
    std::function<AnsiString(QWidget*, const AnsiString& caption, const AnsiString& filter,
                             const AnsiString& start, int32_t& filterIndex)> OpenFile;
    // A folder chooser; unset: QFileDialog.
    std::function<AnsiString(QWidget*, const AnsiString& caption, const AnsiString& start)> BrowseFolder;
    // The page editor on a file: mode 0 pages, 1 crawls (TKymTextEditor.EditPage). Unset: nothing.
    std::function<void(QWidget*, const AnsiString& file, int32_t mode)> EditPage;
    // The web-browser window on an address (TfrmWebBrowser). Unset: nothing.
    std::function<void(QWidget*, const AnsiString& url)> ShowWebPage;
    // Plays a media file to its end (wait) or in the background; unset: Qt Multimedia.
    std::function<void(QWidget*, const AnsiString& file, bool wait)> PlayMedia;
    // A Yes/No question; unset: a message box.
    std::function<bool(QWidget*, const AnsiString& text)> AskYesNo;
    // A message; unset: a message box.
    std::function<void(QWidget*, const AnsiString& text)> ShowMessage;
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

// Fills the scheduler hooks: EditEntry, EditExpiry, EditRegions and BlockDetail.
void InstallEntryDialogs();

// Dialog helpers shared by the entry dialogs.
AnsiString ChooseOpenFile(QWidget* owner, const AnsiString& caption, const AnsiString& filter,
                          const AnsiString& start, int32_t* filterIndex = nullptr);
bool AskEntryYesNo(QWidget* owner, const AnsiString& text);
void ShowEntryMessage(QWidget* owner, const AnsiString& text);
// "A|*.a;*.b|B|*.*" -> "A (*.a *.b);;B (*)".
QString QtFileFilter(const AnsiString& filter);

} // namespace kym

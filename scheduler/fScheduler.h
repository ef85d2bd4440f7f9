// The Graphic Scheduler window: the entry grid over the files and wipes panels, its commands
// on a tool bar and a menu bar, loading, saving, test play and print-out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QDialog>
#include <QImage>
#include <QMediaPlayer>
#include <QPointer>

#include "model/uSched.h"
#include "platform/rtl/types.h"
#include "scheduler/uBoxSchedule.h"
#include "scheduler/uSchedEdit.h"
#include "scheduler/uSchedToolHost.h"

class QAction;
class QTimer;
class QLabel;
class QMenuBar;
class QPrinter;

namespace kym {

class TBitmap;
class TClock;
class TCommandBar;
class TWipe;
class TfrmFindReplace;
class TfrmScheduler;
struct TSchedMaintHooks;

// The dialogs and previews of the scheduler's commands. Each is filled at start-up, by this
// library's own installs (InstallScheduler, InstallEntryDialogs, InstallSchedulerPreviews)
// or, for the page editor, the history and the previews, by the editor's.
struct TSchedulerHooks {
    // The detail dialog of an entry's kind (zoom button, and the inserts that ask first); true
    // on OK.
    std::function<bool(QWidget* owner, TSched& entry)> EditEntry;
    std::function<bool(QWidget* owner, TExpiry& range)> EditExpiry;
    // The screen-region layout: fills the new region entries in layout order; false on Cancel.
    std::function<bool(QWidget* owner, const std::vector<TSched*>& entries,
                       std::vector<std::unique_ptr<TSched>>& regions)> EditRegions;
    // Block details of the marked range.
    std::function<void(TfrmScheduler&)> BlockDetail;
    // The page editor on a page file, shown modally; false when it could not open the page.
    std::function<bool(QWidget* owner, const AnsiString& file)> EditPage;
    // The history of opened schedules: an item added, and the popup under the Load button.
    std::function<void(const AnsiString& path)> AddHistory;
    std::function<void(TfrmScheduler&, const QPoint& at)> HistoryPopup;
    // Previews.
    std::function<void(QWidget* owner, const AnsiString& file)> PreviewFile;
    std::function<void(QWidget* owner, int32_t face, int32_t flags)> PreviewClock;
    std::function<void(QWidget* owner, const AnsiString& file, int32_t flags)> ShowMovie;
    // The crawl over the page; placing, the operator moves it and accepts its place with Enter.
    // Gives the crawl's position afterwards (its own Parm3 when it was not placed).
    std::function<int32_t(QWidget* owner, const TSched& crawl, const AnsiString& page, bool placing)> PreviewCrawlEntry;
    // The page or picture open dialog with its title, opened at `start` (a folder ending in
    // "/", or a file); the chosen file (native path) or empty.
    std::function<AnsiString(QWidget* owner, const AnsiString& title, const AnsiString& start)> OpenPicture;
    // The comment dialog on a comment's text; true on OK.
    std::function<bool(QWidget* owner, AnsiString& text)> TextEditor;
    // Web posting: the settings edited (true on OK), then the posting of a chain in the
    // posting window.
    std::function<bool(QWidget* owner, AnsiString& settings)> InternetPostEdit;
    std::function<void(QWidget* owner, TSched* chain, const AnsiString& settings)> PostSchedule;
};
TSchedulerHooks& SchedulerHooks();

// The display time of a new page or picture entry: the default, or the page's background
// sound or play length when longer.
int32_t PageDisplayTime(const AnsiString& path, int32_t fileTime);

// The sizes of the window's grids and bottom panels for a display area.
struct TBoxSizes {
    int DataWidth = 0, DataHeight = 0;
    int FileWidth = 0, FileHeight = 0;
    int WipeWidth = 0, WipeHeight = 0;
    int ArrowWidth = 0;
    int WipesPanelWidth = 0;   // wipes beside the files
    int WipesPanelHeight = 0;  // wipes above the files
    int BottomHeight = 0;
    bool WipesAbove = false;
};
TBoxSizes BoxSizesFor(int areaWidth, int areaHeight);

// Installs the window behind the main menu's "Create Schedules" and its web posting.
void InstallScheduler();

class TfrmScheduler : public QDialog, public TSchedulerToolHost {
public:
    explicit TfrmScheduler(QWidget* owner, bool nested = false);
    ~TfrmScheduler() override;

    TBoxSchedule* scdData = nullptr;
    TBoxSchedule* scdFiles = nullptr;
    TBoxSchedule* scdWipes = nullptr;
    TCommandBar* CommandBar = nullptr;
    QMenuBar* MainMenu = nullptr;
    QLabel* pnlCommandTitle = nullptr;
    QLabel* pnlFilesTitle = nullptr;
    QLabel* pnlDataTitle = nullptr;
    // The clock at the top right of the command panel.
    TClock* Clock1 = nullptr;
    // Whether a title strip shows the active colours (its panel has the focus).
    bool ActiveTitle(QLabel* title) const;

    TScheduleEdit& Edit() { return *FEdit; }
    QAction* Action(const AnsiString& name) const;
    bool Nested() const { return FNested; }
    AnsiString Title() const;
    // The beginner view hides the advanced commands and the menus left empty.
    void ApplyMenuView(bool advanced);
    bool AdvancedView() const { return FAdvanced; }
    // A region's schedule editor: the page dialog of its entries shows the region panel.
    bool RegionMode() const { return FRegionMode; }
    void SetRegionMode(bool on) { FRegionMode = on; }

    // File commands.
    bool LoadSchedule(const AnsiString& path, bool interactive);
    bool SaveSchedule();
    // A nested editor's Revert: its own file loaded again.
    bool RevertSchedule();
    bool SaveScheduleAs(const AnsiString& path);
    bool QuerySave();
    // The "New" command: QuerySave, then an empty schedule.
    void NewCommand();
    // Plays the marked entries (all when none is marked) in a display window owned by the
    // scheduler, in front of it and taking the keys (Escape ends the play); a Test asked for
    // while one plays does nothing.
    void TestSchedule();
    bool TestPlaying() const { return FTesting; }
    std::vector<AnsiString> PrintLines() const;
    void PrintSchedule(QPrinter& printer);
    // "Schedule: " and the file name as stored.
    AnsiString PrintJobTitle() const;

    // Files panel.
    AnsiString FilesFolder;
    AnsiString Filter = "*.*";
    // The files panel's date-range filter ("Date Range..."): files whose time it rejects are
    // left out.
    TExpiry FilesDateRange;
    int32_t SortMethod = 1;
    void FillFilesGrid();
    void MakeThumbnail(TBoxSchedule* grid, int32_t index);
    bool ThumbnailOutdated(TBoxSchedule* grid, int32_t index) const;
    AnsiString BoxFile(TBoxSchedule* grid, int32_t index) const;
    bool CopyFile(const AnsiString& from, const AnsiString& to, bool move);
    // Deletes the file and its sidecar; the grid is rebuilt.
    bool DeleteFile(const AnsiString& file);
    void SelectFileByName(const AnsiString& name);
    // The filter items of the registered picture formats: caption and pattern.
    std::vector<std::pair<AnsiString, AnsiString>> FilterItems() const;
    void FilesPanelMenu(const QPoint& globalAt);
    // The wipes panel's menu: default speed, auto manual, auto wipe.
    void WipesPanelMenu(const QPoint& globalAt);
    // The entry panel's menu: the commands of the Edit menu, which work on its entries.
    void DataPanelMenu(const QPoint& globalAt);
    // "Make Thumbnails": every box without a picture gets one, under a prompt window.
    void MakeAllThumbnails();
    // Wipes panel.
    int32_t WipeSpeed = 4;
    bool AutoManual = false;
    AnsiString AutoWipe;
    void FillWipesGrid();
    // The selected wipe runs back and forth inside its box (50 ms steps) until another is chosen.
    void StartWipePreview(int32_t index);
    void StopWipePreview();
    bool WipePreviewRunning() const { return FPreview != nullptr; }
    // An entry for a file (folder + name) at the current box, with the auto inserts before it.
    void InsertFile(const AnsiString& path);
    void InsertWipe(const AnsiString& name);
    // Multi-wipe commands 0..3 over the marked pages.
    void MultiWipe(int tag, const AnsiString& name);

    // The save dialog: given the proposed path, the chosen one or empty. SaveScheduleDialog
    // unless a test puts another in its place.
    std::function<AnsiString(const AnsiString& proposed)> ChooseSaveFile;
    AnsiString SaveScheduleDialog(const AnsiString& proposed);
    // Counters for measurements.
    int64_t ThumbnailLoads = 0;

    // The schedule tools of the commands.
    void ShowFindReplace();
    TfrmFindReplace* FindReplaceWindow() const { return FFindReplace; }
    void ScheduleInfo();
    void FixSchedule();
    void MigrateSchedule();
    void MultiVGA();
    // The maintenance check after a load; the hooks of its View, Edit and expiry buttons.
    bool MaintenanceCheck();
    TSchedMaintHooks MaintenanceHooks();

    // The tools' view of the window.
    int PositionCount() override { return FEdit->Count() + 1; }
    TSched* EntryAt(int position) override { return FEdit->Entry(position); }
    int CurrentPosition() override { return scdData->ItemIndex(); }
    void MoveTo(int position) override;
    void SaveUndo() override { FEdit->BeginChange(); }
    void RefreshEntry(int position) override;
    void MarkModified() override { FEdit->SetModified(); }
    void RemoveEntry(int position) override { FEdit->RemoveEntry(position); }
    void InsertEntry(int position, TSched* entry) override;
    AnsiString FileName() override;
    bool IsReadOnly() override { return FEdit->ReadOnly; }
    bool IsModified() override { return FEdit->Modified(); }
    bool SaveFile() override { return SaveSchedule(); }
    // An empty, unnamed schedule without asking (undo and redo cleared).
    void NewSchedule() override;
    QWidget* Window() override { return this; }

    // Messages: shown in a message box unless a test routes them.
    void ShowMessage(const AnsiString& text) override;
    bool AskYesNo(const AnsiString& text);
    int AskYesNoCancel(const AnsiString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildCommands();
    void ActivateTitle(QWidget* panel);
    std::vector<std::pair<QLabel*, QWidget*>> FTitles;
    static std::optional<bool> ReadAdvancedMode();
    void WriteAdvancedMode() const;
    void RememberLastSchedule();
    void RefreshTitle();
    void UpdateCommands();
    void RequestEntryPicture(int32_t index);
    void ZoomEntry(int32_t index);
    void StartDrag(TBoxSchedule* grid, int32_t index);
    void InsertKind(int32_t kind);
    void AutoInsert();
    void EraseSchedules();
    void InternetPost();
public:
    void EditContents(int32_t index);
    void SplitRegions();
    void EntryDoubleClick(int32_t index);
    // Plays a sound file on a hidden player of the window until it ends; a previous one stops.
    void PlaySound(const AnsiString& file);
    bool SoundPlaying() const { return FSoundPlayer != nullptr; }

private:
    // Page files are pictures while the window exists: the files panel, its filter and the
    // picture dialogs of the entries list and show them.
    struct TPageFormatHold {
        TPageFormatHold();
        ~TPageFormatHold();
        TPageFormatHold(const TPageFormatHold&) = delete;
        TPageFormatHold& operator=(const TPageFormatHold&) = delete;
    };
    TPageFormatHold FPageFormats;

    void WipePreviewTick();
    std::unique_ptr<TScheduleEdit> FEdit;
    std::unique_ptr<TWipe> FPreview;
    std::unique_ptr<TBitmap> FPreviewA, FPreviewB, FPreviewTarget;
    int32_t FPreviewBox = -1;
    int FPreviewDirection = 1;
    QImage FPreviewOwn;
    QTimer* Timer1 = nullptr;
    bool FNested = false;
    bool FTesting = false;
    bool FAdvanced = true;
    bool FContents = false; // editing a package's contents: no save questions
    bool FRegionMode = false;
    QAction* FViewBeginner = nullptr;
    QAction* FViewAdvanced = nullptr;
    QPointer<QMediaPlayer> FSoundPlayer;
    TfrmFindReplace* FFindReplace = nullptr;
    std::vector<std::pair<AnsiString, QAction*>> FActions;
};

} // namespace kym

// Display windows and the schedule runner.
//
// A display window (TfrmView) covers the display rectangle, a monitor or a screen region and
// plays one schedule. It never paints pages directly: every page is built into an off-screen
// image, transitions draw into the window's back buffer (its canvas), and the window presents
// that buffer in its paint event. A window is driven by its modal play loop (PlayUntilDone) or
// by a 1-ms timer (StartTimerDrive); either way the runner's Step acts on at most one entry
// that puts something on the screen per call, and the window pumps messages between calls.
//
// Seams for the units built around this one:
// - DisplayHooks: sounds, ducking, movies, crawls, tracking, interruptions, devices, the clock,
//   the web window, interactive pages, the weather host and media support. An empty hook does
//   nothing (or answers the neutral value given with it).
// - The entry-action registry (RegisterEntryAction): what schedule entries of a kind do.
// - Screen regions: the members marked "uDisplayRegions.cpp" are defined by the screen-region
//   unit in that file.
#pragma once

#include <utility>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QRegion>
#include <QWidget>

#include "model/uSched.h"
#include "platform/gfx/graphics.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/object.h"
#include "platform/rtl/types.h"

class QImage;
class QPainter;
class QStatusBar;
class QTimer;

namespace kym {

class TDebugInfo;
class THotSpotPath;
class TRegionList;
class TSched;
class TSchedRunner;
class TSemaphore;
class TSubRegion;
class TTextLine;
class TTextPage;
class TWipe;
class TfrmRegion;
class TfrmView;

namespace uDisplay {
class TData;
}

// --- Process-wide state ----------------------------------------------------------------------

constexpr int kViewSlotCount = 16;
// Slot 0 is the main display window, 1..15 windows started for further displays.
extern std::array<TfrmView*, kViewSlotCount> ViewSlots;

extern std::atomic<int32_t> ViewCount;    // live display windows
extern std::atomic<int32_t> PlayingCount; // windows inside RunSchedule
extern std::atomic<int32_t> MovieGuard;   // > 0 while a movie entry is being started
// Live counts shown in the debug status line.
extern std::atomic<int32_t> DataCount;
extern std::atomic<int32_t> PackageCount;
extern std::atomic<int32_t> TickerEntryCount;
extern std::atomic<int32_t> TickerLineCount;
extern std::atomic<int32_t> TickerPhraseCount;

// Set once this process runs as a screen-region child process.
extern std::atomic<bool> RegionProcess;

// When a page or movie was last shown (UTC); the remote link reports it.
TDateTime LastDisplayTime();
void StampLastDisplayTime();

// ".\TRACKGDI.LOG" (image tracking) and ".\RGNEXE.LOG" (region log).
TDebugInfo* TrackGdiLog();
TDebugInfo* RegionLog();
void LogRegion(const AnsiString& text);

// --- Counted images --------------------------------------------------------------------------

// An image of a display window: a picture with a label, counted and logged to the tracking log.
class TTrackImage : public TObject {
public:
    explicit TTrackImage(const AnsiString& label);
    ~TTrackImage() override;
    TTrackImage(const TTrackImage&) = delete;
    TTrackImage& operator=(const TTrackImage&) = delete;

    AnsiString Label;
    bool Visible = false;
    TPicture Picture;

    // The picture as a bitmap (made one when it is anything else).
    TBitmap& Bitmap() { return Picture.Bitmap(); }
    int32_t Width() const { return Picture.Width(); }
    int32_t Height() const { return Picture.Height(); }

    static int32_t LiveCount() { return FLiveCount.load(); }

private:
    static inline std::atomic<int32_t> FLiveCount{0};
};

class TTrackPicture : public TPicture {
public:
    TTrackPicture() { ++FLiveCount; }
    ~TTrackPicture() { --FLiveCount; }
    static int32_t LiveCount() { return FLiveCount.load(); }

private:
    static inline std::atomic<int32_t> FLiveCount{0};
};

// An open package or repeat block. The block unit derives its own kinds and decides when a
// block is done.
class TPackage : public TObject {
public:
    TPackage();
    ~TPackage() override;

    TSched* Entry = nullptr;      // the package or repeat entry (borrowed)
    TSched* BlockStart = nullptr; // first entry inside the block (borrowed)
    TSched* BlockEnd = nullptr;   // the block-end marker (borrowed)
    int32_t Passes = 0;
    // The runner that opened the block; only it closes the block, and its chain going away
    // frees the block.
    TSchedRunner* Owner = nullptr;

    virtual bool IsBlockDone(TSchedRunner& runner);
};

// Where the picture of an image was drawn and at what scale.
struct TImagePlacement {
    int32_t Left = 0;
    int32_t Top = 0;
    double XScale = 1.0;
    double YScale = 1.0;
};

// When a page was last shown (UTC seconds since 1970; the program's start until the first);
// the remote hello record carries it.
extern std::atomic<int64_t> LastPageShownTime;

// --- Hooks of the units built around the display ---------------------------------------------

struct TDisplayHooks {
    // Media support (sample rate chosen by the media unit).
    std::function<void()> AcquireMediaSupport;
    std::function<void()> ReleaseMediaSupport;
    // Tracking and display logs: first window created, last window freed, a page shown
    // (file, view slot, region index or -1).
    std::function<void()> StartTracking;
    std::function<void()> EndTracking;
    std::function<void(const AnsiString& fileName, int32_t slot, int32_t region)> TrackDisplay;
    // Sounds and audio ducking.
    std::function<void(TfrmView&)> PrepareSounds;
    std::function<void(TfrmView&)> PlaySounds;
    std::function<void(TfrmView&)> StopSounds;
    std::function<void(TfrmView&)> DuckAudio;
    std::function<void(TfrmView&)> RestoreAudio;
    // The analog clock entry on screen: start it, and let it draw its last state into the
    // current image, hide and free it.
    std::function<void(TfrmView&)> StartClock;
    std::function<void(TfrmView&)> StopClock;
    std::function<void(TfrmView&)> TickClock;
    // The web window: close it, and its turn in every step (a page that never finishes
    // loading frees the runner at the end of its time).
    std::function<void(TfrmView&)> CloseWebPage;
    std::function<void(TfrmView&)> WebPageTick;
    // No web page is wanted for now (the last display window ends, a schedule without web pages
    // was loaded): the web host kept for the next one ends.
    std::function<void()> EndWebHosts;
    // A schedule with web pages was loaded: a web host starts for its first web page (unless
    // one is kept or at work), so that the engine's start is not that page's.
    std::function<void()> StartWebHosts;
    // Crawls: start the queued one, stop the window's, give it its idle turn, keys in crawl
    // preview mode. CrawlAllowsAdvance answers false while a crawl holds the schedule.
    std::function<void(TfrmView&)> StartPendingCrawl;
    std::function<void(TfrmView&)> StopViewCrawl;
    std::function<void(TfrmView&)> CrawlIdle;
    std::function<void(TfrmView&, int key)> CrawlPreviewKey;
    std::function<bool(TfrmView&)> CrawlAllowsAdvance;
    // Interactive pages: a left click at window coordinates.
    std::function<void(TfrmView&, int32_t x, int32_t y)> PageClick;
    // Interruptions: load the window's interruption schedule; one turn of the interruption
    // check of Step, answering -1 to go on with the step, 0 or 1 to end it with false or true.
    std::function<void(TfrmView&)> LoadInterruptions;
    std::function<int(TSchedRunner&)> StepInterruptions;
    // Foreground movie turn of Step (while FMovieRunning).
    std::function<void(TSchedRunner&)> ForegroundMovie;
    // Device hosts: their tick, the first-step set-up of output ports, closing at window end.
    std::function<void(TfrmView&)> DeviceTick;
    std::function<void(TSchedRunner&)> InitPorts;
    std::function<void(TfrmView&)> FreeDevices;
    // The weather host, reference-counted by display states.
    std::function<void()> LoadWeatherPlugin;
    std::function<void()> UnloadWeatherPlugin;
    // The animation players' part of the status line.
    std::function<AnsiString()> AnimationStatusText;
    // One attempt at the password for leaving the display; unset: the password dialog.
    std::function<bool(TfrmView&, const AnsiString& password)> CheckPassword;
    // A page with imported data: true when its data changed and the page file must be read
    // again.
    std::function<bool(TTextPage&, const AnsiString& fileName)> RefreshImportedPage;
};
extern TDisplayHooks DisplayHooks;

// Calls a hook when one is installed.
template <class F, class... A> void CallHook(const F& hook, A&&... args)
{
    if (hook)
        hook(std::forward<A>(args)...);
}

// --- Entry actions ---------------------------------------------------------------------------

// What the runner does after an entry's action: try the entry again at the next Step, go on
// with the next entry in this Step, or go on with the next entry at the next Step.
enum class TEntryResult { Stay, Next, NextEnd };

using TEntryAction = std::function<TEntryResult(TSchedRunner& runner, TSched& entry)>;
// Installs the action for an entry kind (an empty action removes it) and gives back the one
// it replaces. Kinds without an action do nothing and go to the next entry; the runner has
// its own actions for pages (1), sub-schedules (4), wipes (256) and passwords (263), which an
// installed action replaces.
TEntryAction RegisterEntryAction(int32_t kind, TEntryAction action);
const TEntryAction* FindEntryAction(int32_t kind);

// --- The display state -----------------------------------------------------------------------

namespace uDisplay {

class TData : public TObject {
public:
    explicit TData(TfrmView* view);
    ~TData() override;
    TData(const TData&) = delete;
    TData& operator=(const TData&) = delete;

    TfrmView* FView;
    QWidget* FStreamWindow = nullptr;  // video stream window (owned by the media unit)
    uint32_t FShownTick = 0;           // GetTickCount when the page on screen was shown
    // End of the current wait, on the monotonic clock (GetTickCount64 milliseconds).
    uint64_t FNextTime = 0;
    std::unique_ptr<TSched> FWipeOut, FWipeIn;         // wipes queued for the next change
    std::unique_ptr<TSched> FLastWipeOut, FLastWipeIn; // the wipes used last
    std::vector<std::unique_ptr<TPackage>> FPackages;  // open blocks, innermost last
    AnsiString FCurrentFile, FPreviousFile;
    AnsiString FNextPage;
    int32_t FNextRecord = 0;
    AnsiString FPassword;    // upper case
    AnsiString FPellorinIni;
    int32_t FTextPosition = 0;
    std::unique_ptr<TWipe> FWipe;
    std::unique_ptr<TTrackImage> FCurrentImage, FNextImage;
    // The black target of the first stage of a change with an exit and an entry wipe: made
    // when such a change starts, released when it ends (a full frame the other changes
    // never use).
    std::unique_ptr<TTrackImage> FBlackImage;
    TImagePlacement FCurrentPlacement, FNextPlacement;
    int32_t FEntryState = 0; // bit 31: stay on this entry
    int32_t FDuration = 0;   // seconds
    int32_t FManualKey = 0;  // 1 forward, -1 back
    bool FWipeRunning = false;
    bool FHoldsLock = false;
    bool FStopped = false;
    bool FRunning = false;
    bool FInteractive = false;
    bool FManualBack = false;
    bool FLiveRedisplay = false;
    bool FComponentsRunning = false;
    bool FWebShown = false;
    bool FWebDucked = false;
    std::unique_ptr<TTextPage> FPage, FPreviousPage;
    TRect FImageRect;
    int32_t FDefaultAlign = 0x2000;
    int32_t FEntryFlags = 0;
    std::unique_ptr<QObject> FClock;
    TStringList FErrors;     // sorted: messages already reported
    uint32_t FPortsSet = 0;
    bool FBlackDirty = false;
    QWidget* FWebBrowser = nullptr; // owned by the web unit, closed through CloseWebPage
    // A web page made ready during the entry before its own (owned by the web unit, closed
    // through CloseWebPage unless its entry took it).
    QWidget* FPreparedWeb = nullptr;
    AnsiString FSoundFile, FBgSoundFile;
    bool FSoundPlaying = false, FBgPlaying = false, FSoundOpen = false, FBgOpen = false, FDucked = false;
    bool FPellorinRunning = false;
    intptr_t FPellorinEvent = -1;
    bool FDisplaying = false;
    std::unique_ptr<TObject> FDucker;
    AnsiString FWakeFile;
    int32_t FWakeDuration = 0, FWakeFlags = 0;
    AnsiString FPendingCrawlFile, FPendingCrawlConfig;
    int32_t FPendingCrawlSpeed = 0, FPendingCrawlFlags = 0, FPendingCrawlOffset = 0;
    bool FCrawlActive = false;
    QWidget* FCrawl = nullptr;
    std::unique_ptr<TSemaphore> FCrawlLock;
    // Extra state of the units around the display, freed with the state.
    std::unique_ptr<TObject> FExtra;
};

// Puts the parts `region` of the back buffer `image` straight into the picture `painter` paints
// into, byte for byte, when that is a 32-bit picture of the image's layout, moved but not
// scaled; false, with nothing done, otherwise (the caller then draws the parts itself).
bool CopyIntoWindowPicture(QPainter& painter, const QImage& image, const QRegion& region);

} // namespace uDisplay

// --- The display window ----------------------------------------------------------------------

class TfrmView : public QWidget {
public:
    // Create: an empty FCreateRect becomes the display rectangle.
    explicit TfrmView(QWidget* owner = nullptr);
    // CreateOnRect: a monitor's rectangle, or a region inside a window.
    TfrmView(QWidget* owner, const TRect& rect);
    ~TfrmView() override;
    TfrmView(const TfrmView&) = delete;
    TfrmView& operator=(const TfrmView&) = delete;

    QTimer* FTimer = nullptr;
    std::unique_ptr<TTrackPicture> FLoadedPicture;
    std::atomic<TTextPage*> FLoadedPage{nullptr}; // owned
    std::unique_ptr<TObject> FInterruption;       // the interruption unit's state
    QStatusBar* FStatusBar = nullptr;
    bool FMuted = false;
    bool FPaused = false;
    bool FWipeDone = false;
    std::unique_ptr<uDisplay::TData> FData;
    bool FMovieRunning = false;
    std::unique_ptr<TSchedRunner> FRunner;
    THotSpotPath* FHotSpotHistory = nullptr; // owned chain (interactive pages)
    bool FCrawlPreview = false;
    int32_t FPreviewOffset = 0;
    bool FEnterPressed = false;
    std::array<std::unique_ptr<TTextLine>, 7> FTickerTemplates;
    bool FDuckAtStart = false;
    bool FDuckedByPage = false;
    TCanvas* FCanvas = nullptr; // the back buffer's canvas: the window canvas of the display
    TRect FCreateRect;

    // The view slot this window fills or belongs to (the original's Tag).
    int32_t Slot() const { return FSlot; }
    // Puts the window in the slot (it leaves it when freed).
    void SetSlot(int32_t slot);
    // A region window takes its display window's slot number; the slot stays the display's.
    void SetSlotNumber(int32_t slot) { FSlot = slot; }

    // Added virtual operations.
    virtual void DrawCurrentImage();
    virtual void RunNext();
    virtual void ProcessMessagesFor(uint32_t ms);
    virtual void TrackLog(const AnsiString& fileName);

    void Idle();
    // The page on screen changes by itself (animations, blinking, components, the clock):
    // then the play loop turns at its full pace.
    bool PageNeedsTurns() const;
    // Milliseconds until the page on screen changes by itself next: a blink edge, an animation
    // frame, a clock's next second. kNothingDue when nothing on it moves; 0 when it is due now
    // or when what moves has no known pace.
    uint32_t MsToNextPageChange() const;
    static constexpr uint32_t kNothingDue = 0xFFFFFFFFu;
    // The pace of what moves without a time of its own (animated lines, other components).
    static constexpr uint32_t kFrameMs = 16;
    // Part of the back buffer changed (target coordinates): presented at the next Idle.
    void CanvasChanged(const TRect& rect);
    // Sleeps on the event queue for at most ms; any event (input, the program channel, a
    // timer) ends the wait at once.
    void WaitForEvents(uint32_t ms);
    void PlayUntilDone();
    void RunSchedule(const AnsiString& path);
    void ChangeSchedule(const AnsiString& path);
    // Takes the chain (owned) unless it is the runner's already.
    void SetSchedule(TSched* chain);
    void StartTimerDrive();
    void StopBackground();
    void Abort();
    void PauseView();
    void ResumeView();
    void ResetWait();
    void ResetWaits();
    void ShowErrorOnce(const AnsiString& message);
    bool IsBusy() const;
    void LogLine(const AnsiString& text);
    void SetupForm();
    void ResetDisplay();
    // The status text of Idle.
    AnsiString StatusText() const;

    // Page change and transitions.
    bool ShowPageFile(const AnsiString& fileName, int32_t flags, int32_t recordIndex);
    bool ThreadLoad(const AnsiString& fileName, int32_t recordIndex);
    bool AfterThreadLoad(const AnsiString& fileName, int32_t flags);
    void PreparePage(std::unique_ptr<TTextPage>& page, const AnsiString& fileName);
    bool BuildAnyImage(std::unique_ptr<TTrackImage>& image, TGraphic* graphic, TTextPage* page, int32_t flags,
                       bool isNext);
    bool BuildNextImage(TGraphic* graphic, int32_t flags, TTextPage* page);
    std::unique_ptr<TTrackPicture> BuildPicture(const AnsiString& fileName, TColor color);
    void ShowBlank(TColor color);
    void BeginPageTransition();
    void StepTransition();
    // After a transition that StepTransition ended: its thread back to its normal pace, which it
    // keeps from the transition's last step until it rests (Idle does this first).
    void RestFromTransition();
    void RunWipe();
    void StopWipe();
    void SwitchImage();
    void ClearCurrentImage();
    void ClearBlack();
    void RetirePage();
    void StartPageComponents();
    void StopPageComponents();
    void RedisplayCurrentImage();
    void QueueWipe(const TSched& entry);
    void PreviewWipe(const AnsiString& pageBefore, const TSched& wipeEntry, const AnsiString& pageAfter);

    // The client rectangle at the origin, and the frame the window shows: the back buffer, or
    // the window's own picture while a page transition draws straight on it.
    TRect ClientRect() const;
    TBitmap& BackBuffer() { return FWipeOnWindow && FWindowPicture ? *FWindowPicture : *FScreen; }
    // Whether the running page transition draws on the window's own picture.
    bool WipeDrawsOnWindow() const { return FWipeOnWindow; }
    // Asks for the back buffer to be presented at the next paint event.
    void Present();
    // Asks for only `changed` of it (what a wipe step drew), with whatever CanvasChanged has
    // gathered since the last Idle.
    void PresentChanged(const QRegion& changed);
    // The window is being destroyed.
    bool Destroying() const { return FDestroying; }

    // --- Screen regions (uDisplayRegions.cpp) ---
    // The slot's region event or the parent process says this window must end.
    bool CheckTermination();
    bool HasSlotEvent() const;
    // Signals the slot's event, ending the region child processes of the slot.
    void SignalSlotEvent();
    // Before a schedule plays in the main display window: the Pellorin program and the cursor.
    void PrepareScheduleRegions();
    // Signals and closes the Pellorin program's termination event when it runs.
    void EndPellorin();

protected:
    // A region window is a child of its display window; other windows are top-level.
    TfrmView(QWidget* owner, const TRect& rect, bool child);

    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

    // Handlers with the form's names.
    void FormCreate();
    void FormDestroy();
    void FormActivate();
    bool FormCloseQuery();
    void FormKeyDown(int key);
    void FormKeyPress(int key, bool ctrl);
    void FormMouseDown(Qt::MouseButton button, int32_t x, int32_t y);

    int32_t FSlot = 0;
    bool FDestroying = false;
    QWidget* FOwner = nullptr;

private:
    void CreateSubSched();
    void EnsureBackBuffer();
    void StepWipeOnce(bool& done);
    void CompleteWipe(bool viaRunWipe);
    // A page transition draws straight on the window's own picture where the window is shown,
    // alone on its picture (no child windows painting there), and that picture is a plain
    // 32-bit one of the back buffer's layout: the step's drawing is then all a frame costs,
    // with no copy of the back buffer into the window at every paint. The back buffer is not
    // drawn on meanwhile; the transition's end goes back to it (LeaveWindowPicture).
    bool WindowPictureFree() const;
    // Begins a paint of the whole window on its own picture and holds that picture as
    // FWindowPicture (made over it the first time, the same memory only after): false, with
    // nothing begun, where the picture is not such a one or is no longer the same memory.
    bool OpenWindowPicture();
    void CloseWindowPicture();
    // Puts the running transition back on the back buffer; with keepShown the back buffer takes
    // what the window's picture shows first (a transition stopped halfway keeps its frame).
    void LeaveWindowPicture(bool keepShown);
    // Puts `next` (a plain 32-bit picture of the window's size) into the back buffer and the
    // window's picture in one pass over its rows, each row read once while it is in the cache:
    // a transition that drew on the window's picture ends so, and the window shows its end
    // without a paint of the back buffer. False, with nothing drawn, where the layouts differ.
    bool EndOnWindowPicture(const TBitmap& next);
    void DrawNextOverWindow();
    void PaintLoadedComponents(TTextPage& page);
    void ReleaseLoaded();
    // The page of the file, or of the bytes fetched for an address when given.
    bool LoadAsPage(const AnsiString& fileName, int32_t recordIndex, std::unique_ptr<TBitmap>& bitmap,
                    TStream* fetched = nullptr);

    std::unique_ptr<TBitmap> FScreen;
    // The window's own picture as a bitmap over its memory, and whether the running transition
    // draws on it (see WindowPictureFree) and a paint of it is begun.
    std::unique_ptr<TBitmap> FWindowPicture;
    bool FWipeOnWindow = false;
    bool FWindowPictureOpen = false;
    uint32_t FPresentTick = 0;
    // Counts the asks for a paint (Present, PresentChanged): the end of a transition paints only
    // when something asked after it.
    uint64_t FPresents = 0;
    // Tick of the last turn of the page's animation (Idle).
    uint32_t FAnimationTick = 0;
    // What changed on the back buffer since the last present.
    QRegion FDirty;
    bool FInhibiting = false;
    // When the play loop last rested on the event queue (WaitForEvents): the queue was
    // emptied and the processor given up then, so idle turns within kFreshRest of it pump
    // and yield no more.
    std::chrono::steady_clock::time_point FRestEnded{};
    static constexpr std::chrono::microseconds kFreshRest{1000};
    // The rest's timer and its watch on the queue, kept from one rest to the next (a page
    // that stands rests four times a second); a rest inside a rest has its own.
    std::unique_ptr<QObject> FWakeTimer;
    std::unique_ptr<QObject> FWakeWatch;
    bool FResting = false;
};

// The window of one screen region inside a display window.
class TfrmRegion : public TfrmView {
public:
    TfrmRegion(QWidget* owner, const TRect& rect);
    ~TfrmRegion() override;

    TSubRegion* FRegion = nullptr; // borrowed from the runner's region list
    // The child process showing the region (-1 until one is started).
    int64_t FProcessHandle = -1;
    int64_t FThreadHandle = -1;

    void DrawCurrentImage() override;
    void RunNext() override;
    // A region window never pumps messages itself; its parent's loop does.
    void ProcessMessagesFor(uint32_t ms) override;
    void TrackLog(const AnsiString& fileName) override;

    // --- uDisplayRegions.cpp ---
    // The region's index for the tracking log.
    int32_t RegionIndex() const;
    // Ends the region's child process, if any (on destruction).
    void EndRegionProcess();

protected:
    TfrmRegion(QWidget* owner, const TRect& rect, bool child);
};

// The main form of a screen-region child process.
class TfrmRegionApp : public TfrmRegion {
public:
    TfrmRegionApp(QWidget* owner, const TRect& rect);
    ~TfrmRegionApp() override;
    void DrawCurrentImage() override;
};

// --- The schedule runner ---------------------------------------------------------------------

// Frees a region list (defined with the region list's users).
struct TRegionListDeleter {
    void operator()(TRegionList* list) const;
};

class TSchedRunner : public TObject {
public:
    explicit TSchedRunner(TfrmView* view);
    ~TSchedRunner() override;
    TSchedRunner(const TSchedRunner&) = delete;
    TSchedRunner& operator=(const TSchedRunner&) = delete;

    // How often Step looks at the schedule file's age.
    static constexpr uint32_t kScheduleCheckMs = 1000;
    // How long a page with live content stays before it is built again.
    static constexpr uint32_t kLiveRedisplayMs = 60000;
    // The longest the play loop sleeps on its event queue between steps (its heartbeat): what
    // the runner polls (interruptions, devices, region and Pellorin events, the schedule file)
    // is looked at no later than this. Events (input, the program channel, timers) end the
    // sleep at once.
    static constexpr uint32_t kIdleWaitCapMs = 250;
    // The pace of a transition's steps while the loop waits between them (above 60 a second).
    static constexpr uint32_t kWipeStepMs = 8;

    AnsiString FSchedulePath;
    int64_t FScheduleAge = -1;  // file age when last read; -1 none
    TSched* FHead = nullptr;    // owned chain
    TSched* FTempSchedule = nullptr; // owned chain
    TSched* FSavedPosition = nullptr;
    TSched* FCurrent = nullptr;
    TSched* FLoopStart = nullptr;
    TSched* FLoopStop = nullptr;
    TfrmView* FView;
    std::unique_ptr<TRegionList, TRegionListDeleter> FRegions;
    std::vector<TfrmRegion*> FRegionViews;      // owned windows
    std::vector<TfrmRegion*> FSavedRegionViews; // owned windows, put aside while interrupted
    uDisplay::TData* FData;
    std::unique_ptr<TSchedRunner> FSubRunner;
    bool FIsSubRunner = false;
    bool FFirstStep = true;
    bool FRegionsStarted = false;
    bool FSavedRegionsStarted = false;
    bool FInStep = false;
    // Set by the play loop after it slept on its event queue: the next step has yielded the
    // processor already and leaves out its own 1-ms sleep.
    bool FRested = false;
    AnsiString FCrawlSchedulePath;
    int64_t FCrawlScheduleAge = -1;
    // Set by actions that moved FCurrent themselves: the runner then does not advance.
    bool FAdvance = true;
    uint32_t FLastAgeCheck = 0;
    bool FAgeChecked = false;

    void ReloadSchedule();
    void FreeSchedule();
    void FreeTempSchedule();
    void StopRunnerDisplay();
    bool CrawlAllowsAdvance();
    bool Step();
    // How long the play loop may sleep on its event queue before the next Step: until the next
    // thing is due (a blink edge, a clock's next second, an animation frame, a transition step,
    // the end of the entry it stands on), at most kIdleWaitCapMs; 0 while anything needs the
    // 1-ms pace (a page being shown, a movie, regions, an entry that polls). A running crawl
    // steps on its own pacing timer while the loop sleeps.
    uint32_t IdleWaitMs() const;

    // Helpers for entry actions.
    bool Due() const;
    bool Busy() const;
    // FNextTime := now + seconds.
    void WaitSeconds(int32_t seconds);
    bool AcquireLock();
    void ReleaseLock();
    // The built-in actions.
    TEntryResult ShowPageEntry(TSched& entry);
    TEntryResult StartSubSchedule(TSched& entry);

    // Time loops: the block unit installs these; without them no time loop applies.
    static inline std::function<void(TSchedRunner&)> FindTimeLoopHook;
    static inline std::function<bool(TSchedRunner&)> InTimeLoopWindowHook;
    void FindTimeLoop();
    bool InTimeLoopWindow();

    // --- Screen regions (uDisplayRegions.cpp) ---
    void ClearRegions();
    bool PumpRegions();
    void StartRegions();
    // The end-of-pass turn of the regions; false ends the play.
    bool RegionsEndOfPass();
    // Kind 513.
    TEntryResult RegionEntry(TSched& entry);
    // After a page entry was shown: its REGIONSYNC setting.
    void ApplyRegionSync(TSched& entry);
    // The Pellorin program's termination event: when it fired, the next Pellorin entry starts
    // the program again.
    void CheckPellorin();

private:
    TEntryResult Dispatch(TSched& entry);
    // The entry loop of Step.
    bool RunEntries();
    // False while the pending follow-on page must wait.
    bool ShowFollowOnPage();
    void CloseDoneBlocks();
    void CheckScheduleFile();
};

// The file's age as the runner compares it (modification time in nanoseconds); -1 when the
// file is missing.
int64_t ScheduleFileAge(const AnsiString& path);
// The page canvas hook of the display: what a page's animation or components drew on a
// display window's back buffer is presented, that part only (InstallDisplayWindows fills
// PageCanvasChangedHook with it).
void DisplayPageCanvasChanged(TTextPage& page, const TRect& targetRect);
// A schedule file read whole in one read and parsed from memory (the parser reads field by
// field); raises what opening or parsing the file raises.
TSchedChain ReadScheduleFile(const AnsiString& path);

// Placement of a picture of w x h in a client area of cw x ch by an alignment code: the target
// rectangle and the scales (BuildAnyImage's rule).
struct TPicturePlacement {
    TRect Target;
    double XScale = 1.0;
    double YScale = 1.0;
};
TPicturePlacement PlacePicture(int32_t clientWidth, int32_t clientHeight, int32_t width, int32_t height,
                               int32_t alignment);

} // namespace kym

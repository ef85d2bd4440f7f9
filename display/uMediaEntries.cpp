/*
 * Carries out the schedule entries that play or show media: movies, sounds, schedules in further
 * windows, slide shows, web pages, video streams and the analog clock. InstallMediaEntries puts
 * the handlers into the entry table and the hooks, and the runner then calls them with itself and
 * the entry; the answer says whether the schedule stays on the entry or moves on. Handlers for
 * movies, slide shows, web pages and the clock answer Stay until the runner is due and not busy.
 * What a handler starts is kept in the view's FData and ViewExtras, where the hooks later find it
 * to tick, end or replace it. A web page may be loaded hidden ahead of its turn, then shown, timed
 * from its load, and closed by CloseWebPage.
 */
#include "display/uMediaEntries.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include "display/fVideoStream.h"
#include "display/fWebBrowser.h"
#include "display/uDisplay.h"
#include "display/uInterruption.h"
#include "display/uPresentation.h"
#include "display/uRegionProcess.h"
#include "display/uViewExtras.h"
#include "display/uViewSounds.h"
#include "display/uWebView.h"
#include "effects/uClock.h"
#include "foundation/dutils_paths.h"
#include "foundation/uBase.h"
#include "foundation/uDisplayArea.h"
#include "foundation/uOEM.h"
#include "model/uBasicTextPage.h"
#include "model/uSched.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"
#include "platform/sys/clock.h"
#include "platform/sys/files.h"
#include "platform/ui/forms.h"

namespace kym {

namespace {

constexpr int32_t kFlashKind = 10;
constexpr int32_t kVideoStreamKind = 517;
// Entry flags of the movie kinds.
constexpr int32_t kMovieFixedTime = 0x20000;
// Tested in the entry's flags, and also set there by MovieEntry when the view itself is muted.
constexpr int32_t kMovieMute = 0x80000;
// Kind 5: the window started plays muted.
constexpr int32_t kMuteWindow = 0x80000;
// Line flags of the movie page's line (0x21: box and special) and the mute bit of Param1.
constexpr int32_t kMovieLineFlags = lfBox | lfSpecial;
constexpr int32_t kMovieLineMuted = 0x80;
// Flags of web pages and slide shows.
constexpr int32_t kNoTracking = 0x10;
constexpr int32_t kDuck = 0x20;
constexpr int32_t kWebNavigateFlags = nfNoHistory | nfNoReadFromCache | nfNoWriteToCache;
// The view slots a kind-5 entry may fill.
constexpr int32_t kFurtherSlots = kViewSlotCount - 1;

// The library's own Exception carries its text in Message(), so it is tried first; other standard
// exceptions give what().
AnsiString MessageOf(const std::exception& e)
{
    if (auto* ex = dynamic_cast<const Exception*>(&e))
        return ex->Message();
    return e.what();
}

bool IsRegionWindow(const TfrmView& view) { return dynamic_cast<const TfrmRegion*>(&view) != nullptr; }

bool PageHasMovie(const TTextPage& page)
{
    for (const TTextLine* line = page.FirstLine; line; line = line->Next)
        if (line->IsSpecial(skMovie))
            return true;
    return false;
}

// Builds a page in memory that holds a single movie line filling the client area, so a plain movie
// file goes through the same page display as a designed page. The caller owns the result. The
// error handler keeps a reference to the view, so the page must not report errors after the view
// is gone.
std::unique_ptr<TTextPage> MakeMoviePage(TfrmView& view, const AnsiString& fileName, int32_t flags, int32_t volume)
{
    const TRect client = view.ClientRect();
    std::unique_ptr<TTextPage> page = PageClass();
    page->Width = client.Width();
    page->Height = client.Height();
    TTextLine* line = page->AddLine();
    line->Flags = kMovieLineFlags;
    line->Special = skMovie;
    line->Rect = client;
    // Either source of muting is enough: the window's own state or the entry's flag.
    if (view.FMuted || (flags & kMovieMute))
        line->Param1 |= kMovieLineMuted;
    line->Text = fileName;
    // Volume 0 writes no option at all, so it means "not specified" here rather than silence; 40
    // gives "volume=40".
    if (volume != 0)
        line->Options = "volume=" + IntToStr(volume);
    page->OwnerWindow = &view;
    page->View = &view;
    page->MainForm = Application.MainForm();
    page->RegKey = GetRegKey();
    page->MessageHandler = [&view](const AnsiString& text) { view.ShowErrorOnce(text); };
    return page;
}

// --- Movies (kinds 2 and 10) -----------------------------------------------------------------

TEntryResult MovieEntry(TSchedRunner& runner, TSched& entry)
{
    // MovieGuard is above zero while a movie entry is being started, so a call that arrives during
    // that time stays on its entry and tries again later.
    if (!runner.Due() || runner.Busy() || MovieGuard.load() != 0)
        return TEntryResult::Stay;
    // Counts the guard up for the rest of this call and down again on every way out, including an
    // exception.
    struct TGuard {
        TGuard() { ++MovieGuard; }
        ~TGuard() { --MovieGuard; }
    } guard;
    TfrmView& view = *runner.FView;
    // Parm counts as a duration only with the fixed-time flag. Otherwise seconds is 0, which makes
    // ShowMovie mark the movie as running so that its end, not the clock, lets the schedule go on.
    const int32_t seconds = (entry.Flags & kMovieFixedTime) ? entry.Parm : 0;
    if (view.FMuted)
        entry.Flags |= kMovieMute;
    // A movie that could not be shown gets no time: the next entry is due from this moment.
    if (ShowMovie(view, ExpandDataPath(entry.Name), entry.Flags, entry.Parm2, seconds))
        runner.WaitSeconds(seconds);
    else
        runner.FData->FNextTime = GetTickCount64();
    runner.FData->FManualBack = false;
    return TEntryResult::NextEnd;
}

// The foreground-movie turn of a step: the movie page holds the runner until its movies end;
// an interruption it showed is then dismissed.
void ForegroundMovie(TSchedRunner& runner)
{
    // Called repeatedly while the movie page is up. Each early return leaves FMovieRunning set,
    // and clearing it at the end is what releases the runner.
    TfrmView& view = *runner.FView;
    uDisplay::TData& d = *runner.FData;
    if (view.isVisible() && !view.hasFocus())
        view.setFocus(Qt::OtherFocusReason);
    if (d.FWipeRunning || (d.FPage && !d.FComponentsRunning))
        return; // the movie starts with the page's components
    // A page with three movies holds the runner until MoviesDone reaches 3. Without a page there
    // is nothing to wait for, and the code falls through to the release.
    if (d.FPage && d.FPage->MoviesDone < d.FPage->MovieCount)
        return;
    // A region window has no interruption of its own to dismiss here; the one looked at belongs to
    // the view that is its parent. The result is null when the parent is not a view.
    TfrmView* owner = IsRegionWindow(view) ? dynamic_cast<TfrmView*>(view.parentWidget()) : &view;
    if (owner) {
        if (auto* interruption = dynamic_cast<TInterruption*>(owner->FInterruption.get());
            interruption && !interruption->FCurrent.empty()) {
            // Noting the current one as dismissed marks it as finished with, now that its movies
            // have ended.
            interruption->FDismissed = interruption->FCurrent;
            interruption->FDismissedSet = true;
        }
    }
    view.FMovieRunning = false;
}

// --- Sounds (kind 3) -------------------------------------------------------------------------

TEntryResult SoundEntry(TSchedRunner& runner, TSched& entry)
{
    TfrmView& view = *runner.FView;
    // A silent view skips the entry before the busy test, so muted sounds never hold up the
    // schedule.
    if (HasSwitch("NOSOUND") || view.FMuted)
        return TEntryResult::Next;
    if (runner.Busy())
        return TEntryResult::Stay;
    // Only the low four bits choose the target: 0x10 gives 0 and sets FSoundFile, 0x11 gives 1 and
    // sets FBgSoundFile. Other values change nothing. The handler only stores the path and does
    // not start the sound itself.
    switch (entry.Parm2 & 0x0F) {
    case 0: runner.FData->FSoundFile = ExpandDataPath(entry.Name); break;
    case 1: runner.FData->FBgSoundFile = ExpandDataPath(entry.Name); break;
    default: break;
    }
    return TEntryResult::Next;
}

// --- Schedules on further displays (kind 5) --------------------------------------------------

std::vector<TMonitorInfo> Monitors()
{
    IMonitorSource* source = MonitorSource();
    return source ? source->Monitors() : std::vector<TMonitorInfo>();
}

// Makes the window for slot n, as a cell of the video wall when there is at most one monitor,
// otherwise on a monitor of its own. The result is null when no monitor is left for n.
TfrmView* MakeFurtherWindow(TfrmView& mainView, int32_t n)
{
    const std::vector<TMonitorInfo> monitors = Monitors();
    QWidget* owner = mainView.parentWidget();
    if (monitors.size() <= 1) {
        const int32_t columns = VideoWallColumns();
        const int32_t rows = VideoWallRows();
        const int32_t width = ScreenWidth() / columns;
        const int32_t height = ScreenHeight() / rows;
        // Cells are numbered row by row from 0 at the top left. On a 1920 by 1080 screen with 2
        // columns and 2 rows, n = 3 gives left 960 * (3 % 2) = 960 and top 540 * (3 / 2) = 540.
        const int32_t left = width * (n % columns);
        const int32_t top = height * (n / columns);
        auto* window = new TfrmView(owner, TRect{left, top, left + width, top + height});
        window->SetSlot(n);
        return window;
    }
    // Counts monitors from 1, leaving out the one that holds the display area. With three monitors
    // and DisplayAreaMonitor 1, n = 1 is monitor 0 and n = 2 is monitor 2.
    int32_t index = 0;
    for (int32_t i = 0; i < int32_t(monitors.size()); ++i) {
        if (i == DisplayAreaMonitor)
            continue;
        if (++index == n) {
            auto* window = new TfrmView(owner, monitors[size_t(i)].BoundsRect);
            window->SetSlot(n);
            return window;
        }
    }
    return nullptr;
}

// Starts another schedule file in the window numbered by Parm, where 0 is the main view itself.
// Only the main view in slot 0 may do this; further windows and regions pass over the entry, so
// schedules can't open windows from within one another.
TEntryResult RunScheduleEntry(TSchedRunner& runner, TSched& entry)
{
    TfrmView& view = *runner.FView;
    const AnsiString path = ExpandDataPath(entry.Name);
    if (view.Slot() != 0 || IsRegionWindow(view) || !FileExists(path))
        return TEntryResult::Next;
    const int32_t n = entry.Parm;
    // The highest usable number is the smallest of three limits: the slots, the wall's cells less
    // the main one, and the monitors less the main one. A 2 by 2 wall allows at most 3, and with
    // two monitors that drops to 1.
    int32_t count = kFurtherSlots;
    const int32_t cells = VideoWallColumns() * VideoWallRows();
    if (cells > 1)
        count = std::min(count, cells - 1);
    LogSystemLine("RunSched " + IntToStr(n) + " of " + IntToStr(count));
    if (const size_t monitors = Monitors().size(); monitors > 1)
        count = std::min(count, int32_t(monitors) - 1);
    if (n < 0 || n > count)
        return TEntryResult::Next;
    // For n above 0 this closes whatever window held the slot and makes a new one, so a repeated
    // entry starts its schedule afresh.
    TfrmView* window = FurtherDisplayWindow(view, n);
    if (!window)
        return TEntryResult::Next;
    window->FMuted = (entry.Flags & kMuteWindow) != 0;
    window->ChangeSchedule(path);
    // Entry 0 has just replaced the chain this runner is walking, so the entry in hand must not be
    // used after this point.
    if (window == &view) {
        // The runner's own chain was read anew: it starts from the top.
        runner.FCurrent = nullptr;
        runner.FAdvance = false;
        view.raise();
        return TEntryResult::NextEnd;
    }
    // A further window needs its own timer to run its schedule; the main view is already being
    // driven.
    window->StartTimerDrive();
    return TEntryResult::Next;
}

// --- Slide shows (kind 8) --------------------------------------------------------------------

TEntryResult PresentationEntry(TSchedRunner& runner, TSched& entry)
{
    if (!runner.Due() || runner.Busy())
        return TEntryResult::Stay;
    TfrmView& view = *runner.FView;
    // The page before must stop its components before the show takes over the display.
    view.StopPageComponents();
    if (entry.Flags & kDuck)
        DuckAudio(view);
    if ((entry.Flags & kNoTracking) == 0)
        view.TrackLog(entry.Name);
    const QRect screen = view.screen() ? view.screen()->geometry() : QRect(view.geometry());
    // Puts the pointer at the lower left corner of the view's screen, out of the way of the
    // slides.
    QCursor::setPos(screen.left(), screen.top() + screen.height());
    // A failed show is logged and swallowed here, so the audio is still brought back up below and
    // the schedule continues.
    try {
        view.ShowBlank(0);
        PlayPresentation(&view, ExpandDataPath(entry.Name));
    } catch (const std::exception& e) {
        LogStatus("Error displaying powerpoint presentation. Powerpoint may not be installed: " + MessageOf(e));
    }
    if (entry.Flags & kDuck)
        UnduckAudio(view);
    return TEntryResult::NextEnd;
}

// --- Web pages (kind 266) --------------------------------------------------------------------

// A web page is made ready this long before its time at most, while the entry before it stands:
// the engine's start and the page's load take seconds on a loaded machine, and are then not
// the page before's time or the page's own.
constexpr uint64_t kWebPrepareLeadMs = 30000;

// The cast is unchecked: it may be used only on FPreparedWeb and other widgets known to be web
// pages.
TfrmWebBrowser* Browser(QWidget* widget) { return static_cast<TfrmWebBrowser*>(widget); }

// Clears the caller's pointer before hiding, so code that runs during the hide no longer finds the
// widget. Deletion waits for the event loop, because the call may come from one of the widget's
// own events. A null pointer is accepted.
void DropWidget(QWidget*& widget)
{
    if (!widget)
        return;
    QWidget* dropped = widget;
    widget = nullptr;
    dropped->hide();
    dropped->deleteLater();
}

// The web page made ready for this address, taken from the window; another made ready for
// another address is dropped.
TfrmWebBrowser* TakePreparedWebPage(uDisplay::TData& d, const AnsiString& address)
{
    if (d.FPreparedWeb && Browser(d.FPreparedWeb)->Address() != address)
        DropWidget(d.FPreparedWeb);
    TfrmWebBrowser* browser = Browser(d.FPreparedWeb);
    // The window gives up its claim here, so the caller must either show the browser or delete it.
    d.FPreparedWeb = nullptr;
    return browser;
}

// Creates the browser as a child of the view, covering its client area, with failures reported to
// WebPageFailed from the start. That matters for a page loaded ahead, which can fail before its
// entry comes up.
TfrmWebBrowser* NewWebPage(TfrmView& view)
{
    auto* browser = new TfrmWebBrowser(&view);
    const TRect client = view.ClientRect();
    browser->setGeometry(client.Left, client.Top, client.Width(), client.Height());
    browser->FOnFailed = [&view](TfrmWebBrowser* sender) { WebPageFailed(view, *sender); };
    return browser;
}

// While the entry before stands (or its transition runs), the web page's host starts and
// loads the page out of sight, at most kWebPrepareLeadMs before the page's time.
void PrepareWebPage(TSchedRunner& runner, TSched& entry)
{
    uDisplay::TData& d = *runner.FData;
    // This runs on every step while the entry waits, so a page already made for the address is
    // left to load.
    if (d.FPreparedWeb && Browser(d.FPreparedWeb)->Address() == entry.Name)
        return;
    // Written as a sum to keep unsigned ticks from wrapping below zero. With FNextTime at 100000,
    // preparation begins once the tick count reaches 70000.
    if (GetTickCount64() + kWebPrepareLeadMs < d.FNextTime)
        return;
    DropWidget(d.FPreparedWeb);
    TfrmWebBrowser* browser = NewWebPage(*runner.FView);
    d.FPreparedWeb = browser;
    // Without the web view the entry says so when its time comes.
    if (!browser->web)
        return;
    runner.FView->LogLine("Preparing web page " + entry.Name);
    // Placed out of view before navigation starts, so the loading page never covers the entry
    // still standing.
    browser->HoldOutOfView();
    browser->NavigateFlags(entry.Name, kWebNavigateFlags);
}

TEntryResult WebPageEntry(TSchedRunner& runner, TSched& entry)
{
    if (!runner.Due() || runner.Busy()) {
        PrepareWebPage(runner, entry);
        return TEntryResult::Stay;
    }
    TfrmView& view = *runner.FView;
    uDisplay::TData& d = *runner.FData;
    // May be null, when nothing was prepared or it was for another address; the page is then made
    // and loaded now.
    TfrmWebBrowser* browser = TakePreparedWebPage(d, entry.Name);
    const bool prepared = browser != nullptr;
    if (!browser)
        browser = NewWebPage(view);
    if (!browser->web) {
        // Without the web view module the page can't be shown: the schedule goes on.
        LogStatus("Error displaying web page " + entry.Name + ": " + browser->LoadError());
        // The browser was never shown or stored in FData, so it can be deleted directly.
        delete browser;
        return TEntryResult::Next;
    }
    if (browser->Failed()) {
        // Its address did not load while the page before stood (the status log says why):
        // the page before has had its time, and the schedule goes on as after a page that
        // can't be shown.
        delete browser;
        ViewExtras(view).PassMissed = true;
        return TEntryResult::NextEnd;
    }
    view.StopPageComponents();
    if (entry.Flags & kDuck) {
        DuckAudio(view);
        // Remembered so that CloseWebPage brings the audio back only if this entry lowered it.
        d.FWebDucked = true;
    }
    if ((entry.Flags & kNoTracking) == 0)
        view.TrackLog(entry.Name);
    d.FWebShown = true;
    // The callback keeps the runner's address, so the runner has to outlive the browser's last
    // completion.
    TSchedRunner* target = &runner;
    browser->FOnComplete = [target](TfrmWebBrowser* sender) { WebPageDone(*target, *sender); };
    d.FWebBrowser = browser;
    // Makes the coming load count. It has to be reset before the page can report completion, or
    // the new page's load time would be ignored as a repeat.
    ViewExtras(view).WebLoadCounted = false;
    // Moves the pointer to the lower right corner only when it lies over this view, leaving it
    // alone on other displays.
    const QPoint cursor = view.mapFromGlobal(QCursor::pos());
    if (view.rect().contains(cursor))
        QCursor::setPos(view.mapToGlobal(QPoint(view.width() - 1, view.height() - 1)));
    // The wait comes first because the load deadline is worked out from the FNextTime it sets.
    runner.WaitSeconds(entry.Parm);
    ViewExtras(view).WebDeadline = WebLoadDeadline(d.FNextTime);
    // A prepared page has already been sent to its address and only needs bringing forward;
    // navigating again would load it twice.
    if (prepared) {
        browser->BringIntoView();
    } else {
        browser->NavigateFlags(entry.Name, kWebNavigateFlags);
        browser->show();
    }
    return TEntryResult::NextEnd;
}

} // namespace

// Guards against a page that never reports completion. FWebShown is set while the load is awaited
// and cleared by completion, failure or this deadline; the browser itself stays up until
// CloseWebPage.
void WebPageTick(TfrmView& view)
{
    uDisplay::TData& d = *view.FData;
    if (!d.FWebShown || !d.FWebBrowser)
        return;
    TViewExtras& extras = ViewExtras(view);
    if (!extras.WebLoadCounted && GetTickCount64() >= extras.WebDeadline) {
        view.LogLine("Web page did not finish loading in its time");
        // Its time is long over: the schedule goes on at once.
        extras.WebLoadCounted = true;
        d.FWebShown = false;
    }
}

namespace {

// --- Video streams (kind 517) ----------------------------------------------------------------

TEntryResult VideoStreamEntry(TSchedRunner& runner, TSched& entry)
{
    TfrmView& view = *runner.FView;
    uDisplay::TData& d = *runner.FData;
    // The first call opens the stream and later calls only poll it. Both answer Stay, so this
    // handler never moves the schedule on by itself.
    if (auto* stream = dynamic_cast<TfrmVideoStream*>(d.FStreamWindow)) {
        stream->Poll();
        return TEntryResult::Stay;
    }
    auto* stream = new TfrmVideoStream(&view);
    stream->FOnEscape = [&view](TfrmVideoStream*, int) { view.Abort(); };
    const TRect client = view.ClientRect();
    stream->setGeometry(client.Left, client.Top, client.Width(), client.Height());
    // Stored before opening, so that the next call finds this window and does not make a second
    // one.
    d.FStreamWindow = stream;
    stream->show();
    stream->Open(entry.Name, entry.Parm);
    return TEntryResult::Stay;
}

// --- The analog clock (kind 262) -------------------------------------------------------------

TAnalogClock* ClockOf(TfrmView& view) { return dynamic_cast<TAnalogClock*>(view.FData->FClock.get()); }

// Parm2 packs two bytes: the face in the upper and the options in the lower. 0x0305 gives face 3
// and options 5, which is bits 0x01 and 0x04.
TEntryResult ClockEntry(TSchedRunner& runner, TSched& entry)
{
    if (!runner.Due() || runner.Busy())
        return TEntryResult::Stay;
    ShowClock(*runner.FView, (entry.Parm2 >> 8) & 0xFF, entry.Parm2 & 0xFF);
    runner.FData->FDuration = entry.Parm;
    runner.WaitSeconds(entry.Parm);
    return TEntryResult::NextEnd;
}

// Turns the clock over to the view's canvas once its picture is in place. The first tick is forced
// under the canvas lock; TickClock later makes the unforced ones.
void StartClock(TfrmView& view)
{
    TAnalogClock* clock = ClockOf(view);
    if (!clock)
        return;
    clock->SetCanvasPlacement(view.FCanvas, 0, TRect{});
    clock->StartDisplay();
    TCanvasLock lock(*view.FCanvas);
    clock->Tick(true);
}

void TickClock(TfrmView& view)
{
    if (TAnalogClock* clock = ClockOf(view)) {
        TCanvasLock lock(*view.FCanvas);
        clock->Tick(false);
    }
}

void StopClock(TfrmView& view)
{
    TAnalogClock* clock = ClockOf(view);
    if (!clock)
        return;
    clock->StopDisplay();
    // The hands are also taken out of the stored picture, under that picture's own lock, so what
    // follows does not start from an image with a stopped clock in it.
    if (view.FData->FCurrentImage) {
        TCanvas& canvas = view.FData->FCurrentImage->Bitmap().Canvas();
        TCanvasLock lock(canvas);
        clock->SilentHide(canvas);
    }
}

} // namespace

// Loads a movie as a one-line page and passes it to the view's usual after-load step. Returns
// false for a file that does not exist, for a page that was not shown, and for an exception, which
// is reported through ShowErrorOnce. A seconds value of 0 means the movie runs to its end.
bool ShowMovie(TfrmView& view, const AnsiString& fileName, int32_t flags, int32_t volume, int32_t seconds)
{
    if (!FileExists(fileName))
        return false;
    uDisplay::TData& d = *view.FData;
    try {
        view.LogLine("Display MVQ Movie " + fileName);
        OpenSystemLog();
        StampLastDisplayTime();
        d.FEntryFlags = flags;
        d.FCurrentFile = fileName;
        d.FNextPage.clear();
        view.FLoadedPicture = std::make_unique<TTrackPicture>();
        // Swapping in null first means nobody can pick up the old page while it is being deleted.
        delete view.FLoadedPage.exchange(nullptr);
        std::unique_ptr<TTextPage> page = MakeMoviePage(view, fileName, flags, volume);
        d.FImageRect = TRect{view.x(), view.y(), view.x() + view.width(), view.y() + view.height()};
        std::unique_ptr<TPageBitmap> bitmap = BuildPageBitmap(page.get(), false, &d.FImageRect, 0);
        if (bitmap)
            view.FLoadedPicture->SetGraphicOwned(std::move(bitmap));
        // Ownership passes from the smart pointer to FLoadedPage. The bitmap had to be built
        // before this, while the page was still held here.
        delete view.FLoadedPage.exchange(page.release());
        const bool shown = view.AfterThreadLoad(fileName, flags);
        if (shown)
            LastPageShownTime = int64_t(time(nullptr));
        // Only a movie without a fixed time holds the runner. The page is checked as well, since
        // without a movie line there would be no end to wait for.
        if (shown && seconds == 0 && d.FPage && PageHasMovie(*d.FPage))
            view.FMovieRunning = true;
        return shown;
    } catch (const std::exception& e) {
        view.ShowErrorOnce(MessageOf(e));
    }
    return false;
}

void ShowClock(TfrmView& view, int32_t face, int32_t options)
{
    view.LogLine("Displaying Clock");
    view.StopPageComponents();
    const TRect client = view.ClientRect();
    auto clock = std::make_unique<TAnalogClock>(nullptr, nullptr);
    clock->SetBoundsRect(client);
    clock->Transparent = true;
    clock->SetVisible(false);
    // Bits 0x01, 0x08 and 0x10 switch something off, while 0x02 and 0x04 switch something on.
    // Options 0 therefore gives Roman numerals and both quadrant halves; options 5 turns Roman off
    // and AllHours on.
    clock->Roman = (options & 0x01) == 0;
    clock->Option = (options & 0x02) != 0;
    clock->AllHours = (options & 0x04) != 0;
    clock->SetUpperQuadrants((options & 0x08) == 0);
    clock->SetLowerQuadrants((options & 0x10) == 0);
    clock->Quadrant = true;
    clock->SetFace(face);
    clock->SetParentControl(&view);
    // The picture must be drawn before the clock is moved into FData, since the local pointer is
    // null afterwards. The transition then brings in that picture.
    NewClockImage(view, *clock);
    view.FData->FClock = std::move(clock);
    view.BeginPageTransition();
}

// Paints the clock on a fresh white bitmap of the client's size and leaves it in FNextImage for
// the transition. The object must be a TAnalogClock; the reference cast throws otherwise.
void NewClockImage(TfrmView& view, QObject& clockObject)
{
    uDisplay::TData& d = *view.FData;
    auto& clock = dynamic_cast<TAnalogClock&>(clockObject);
    const TRect client = view.ClientRect();
    d.FNextImage = std::make_unique<TTrackImage>("ClockThread: NewImage");
    d.FNextImage->Picture.SetGraphicOwned(std::make_unique<TBitmap>(client.Width(), client.Height(), pf32bit));
    TCanvas& canvas = d.FNextImage->Bitmap().Canvas();
    TCanvasLock lock(canvas);
    canvas.Brush().SetColor(clWhite);
    canvas.FillRect(client);
    clock.Ready();
    clock.PaintControl(canvas, 0, 0);
}

void WebPageDone(TSchedRunner& runner, TfrmWebBrowser& browser) { WebPageLoaded(runner, browser.ElapsedSinceBegin()); }

// Gives the page its full time on view by adding the load time to its end. An end at 50000 with a
// load of 4000 ms moves to 54000. Only the first completion counts, and none counts after the
// deadline or a failure.
void WebPageLoaded(TSchedRunner& runner, uint32_t loadMs)
{
    TViewExtras& extras = ViewExtras(*runner.FView);
    // A page that loads itself again (a refresh, a script) completes again and again: its
    // first load is what the entry waited for.
    if (extras.WebLoadCounted)
        return;
    extras.WebLoadCounted = true;
    runner.FData->FNextTime += loadMs;
    runner.FData->FWebShown = false;
}

namespace {

// What the web page shows, taken from the screen, becomes the window's picture: the next page's
// transition starts from it (not from the page before the web page), and the window shows it
// once the page's own window has gone.
void KeepWebPageInView(TfrmView& view)
{
    uDisplay::TData& d = *view.FData;
    QScreen* screen = view.screen();
    if (!d.FWebBrowser || !d.FWebBrowser->isVisible() || !d.FCurrentImage || !screen || !view.FCanvas)
        return;
    const QPoint at = view.mapToGlobal(QPoint(0, 0));
    const QImage shown = screen->grabWindow(0, at.x(), at.y(), view.width(), view.height()).toImage();
    TBitmap& picture = d.FCurrentImage->Bitmap();
    // A grab of another size, as a scaled screen can give, would not fit the picture pixel for
    // pixel, so the old picture is kept.
    if (shown.size() != QSize(picture.Width(), picture.Height()))
        return;
    {
        // The inner block ends the painter and frees the picture's lock before the picture is
        // drawn to the view's canvas.
        TCanvasLock lock(picture.Canvas());
        QImage target = picture.Image().PaintView();
        if (target.isNull())
            return;
        QPainter painter(&target);
        // Source mode replaces the old pixels outright instead of blending with them.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(0, 0, shown);
    }
    TCanvasLock lock(*view.FCanvas);
    view.FCanvas->Draw(0, 0, picture);
    view.Present();
}

} // namespace

void WebPageFailed(TfrmView& view, TfrmWebBrowser& browser)
{
    view.ShowErrorOnce("Error displaying web page " + browser.Address() + ": " + browser.Failure());
    uDisplay::TData& d = *view.FData;
    // A page still being prepared only has its error reported; the entry on display keeps its
    // time, and WebPageEntry deals with the failure when the page's turn comes.
    if (d.FWebBrowser != &browser)
        return;
    // The page won't come: what stood before it stays, and the schedule goes on at once.
    ViewExtras(view).WebLoadCounted = true;
    d.FWebShown = false;
    d.FNextTime = GetTickCount64();
}

void CloseWebPage(TfrmView& view)
{
    uDisplay::TData& d = *view.FData;
    // A page made ready for an entry that has not taken it is not what comes next.
    DropWidget(d.FPreparedWeb);
    if (d.FWebBrowser) {
        // The screen must be grabbed while the browser is still visible, so this comes before it
        // is dropped.
        KeepWebPageInView(view);
        DropWidget(d.FWebBrowser);
    }
    d.FWebShown = false;
    if (d.FWebDucked)
        UnduckAudio(view);
    d.FWebDucked = false;
}

// Gives the window for slot n: the main view for 0, null outside the slots, otherwise a new window
// in place of any old one. Pointers to the old window are invalid after the call.
TfrmView* FurtherDisplayWindow(TfrmView& mainView, int32_t n)
{
    if (n == 0)
        return &mainView;
    if (n < 1 || n > kFurtherSlots)
        return nullptr;
    if (TfrmView* old = ViewSlots[size_t(n)]) {
        // Looked up before the window is deleted and used again after it: the slot's event is set
        // first, and ended only once the window has gone.
        const bool hadEvent = HasSlotEvent(n);
        if (hadEvent)
            SetSlotEvent(n);
        delete old;
        if (hadEvent)
            EndSlotEvent(n);
    }
    return MakeFurtherWindow(mainView, n);
}

// Has to run before schedules do, since it is what ties the entry kinds to their handlers. The two
// movie kinds share one handler.
void InstallMediaEntries()
{
    RegisterEntryAction(smMovie, MovieEntry);
    RegisterEntryAction(kFlashKind, MovieEntry);
    RegisterEntryAction(smSound, SoundEntry);
    RegisterEntryAction(smRunSchedule, RunScheduleEntry);
    RegisterEntryAction(smPowerpoint, PresentationEntry);
    RegisterEntryAction(smWebPage, WebPageEntry);
    RegisterEntryAction(kVideoStreamKind, VideoStreamEntry);
    RegisterEntryAction(smAnalogClock, ClockEntry);
    DisplayHooks.ForegroundMovie = [](TSchedRunner& runner) { ForegroundMovie(runner); };
    DisplayHooks.CloseWebPage = [](TfrmView& view) { CloseWebPage(view); };
    DisplayHooks.WebPageTick = [](TfrmView& view) { WebPageTick(view); };
    DisplayHooks.EndWebHosts = [] { EndSpareWebHost(); };
    DisplayHooks.StartWebHosts = [] { StartSpareWebHost(); };
    DisplayHooks.StartClock = [](TfrmView& view) { StartClock(view); };
    DisplayHooks.TickClock = [](TfrmView& view) { TickClock(view); };
    DisplayHooks.StopClock = [](TfrmView& view) { StopClock(view); };
}

} // namespace kym

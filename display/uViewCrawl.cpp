/*
 * Runs the one crawl a display window can hold. A crawl entry only fills the FPending fields, and
 * StartPendingCrawl later builds a TfrmHCrawl from them; a rendered text entry builds its crawl at
 * once and takes over the picture of the one before. Both paths free the old crawl with
 * StopViewCrawl before they store the new one in FCrawl, and FCrawlActive tells the other
 * functions whether it counts as running. A crawl that stops by itself comes back through FOnStop
 * to CrawlStopped. InstallViewCrawl connects this to the schedule entries and the display hooks.
 */
#include "display/uViewCrawl.h"

#include <QKeyEvent>

#include "display/fHCrawl.h"
#include "display/uDisplay.h"
#include "display/uGeneratedEntries.h"
#include "foundation/dutils_keyvalue.h"
#include "foundation/dutils_paths.h"
#include "foundation/dutils_threads.h"
#include "model/uBasicTextPage.h"
#include "model/uExtGraphic.h"
#include "model/uSched.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/mathutil.h"
#include "platform/rtl/strings.h"
#include "platform/sys/clock.h"
#include "platform/sys/files.h"
#include "platform/ui/forms.h"

namespace kym {

namespace {

// Crawl flags of a rendered text item and of a preview.
constexpr int32_t kRenderedCrawlFlags = 0x30;
constexpr int32_t kPreviewCrawlFlags = cfAboveBottom | cfHoldSchedule | cfRepeat;
// One day. The preview puts FNextTime 86400 * 1000 = 86,400,000 ms ahead, so that the page is not
// due to change while the crawl is being adjusted.
constexpr uint64_t kPreviewSeconds = 86400;
// Preview keys move the crawl this many pixels.
constexpr int32_t kPageStep = 20;

AnsiString MessageOf(const std::exception& e)
{
    if (auto* ex = dynamic_cast<const Exception*>(&e))
        return ex->Message();
    return e.what();
}

// Frees the crawl window, now or (from inside its own stop handler) once its call is over.
void FreeCrawl(TfrmView& view, bool later)
{
    // FCrawlActive goes down first, so a stop that arrives from here on is ignored by
    // CrawlStopped. FCrawl is emptied under the lock, so whoever takes the same lock finds either
    // a whole crawl or nullptr.
    uDisplay::TData& d = *view.FData;
    d.FCrawlActive = false;
    d.FCrawlLock->Lock();
    auto* crawl = static_cast<TfrmHCrawl*>(d.FCrawl);
    d.FCrawl = nullptr;
    if (crawl) {
        // Without this, hiding or deleting the crawl could call back into CrawlStopped.
        crawl->FOnStop = nullptr;
        crawl->hide();
        // The stop handler is called by the crawl itself, so deleting it there would destroy an
        // object whose method is still running. deleteLater leaves that to the Qt event loop.
        if (later)
            crawl->deleteLater();
        else
            delete crawl;
    }
    d.FCrawlLock->Unlock();
}

TfrmHCrawl* NewCrawl(TfrmView& view)
{
    auto* crawl = new TfrmHCrawl(&view);
    // The handler keeps a bare pointer to the window, so it must be cleared or the crawl gone
    // before the window is.
    TfrmView* target = &view;
    crawl->FOnStop = [target](TfrmHCrawl*) { CrawlStopped(*target); };
    return crawl;
}

// --- Crawl entries (kind 6) and rendered text items (kind 516) --------------------------------

TEntryResult CrawlEntry(TSchedRunner& runner, TSched& entry)
{
    if (runner.Busy())
        return TEntryResult::Stay;
    uDisplay::TData& d = *runner.FData;
    // Only one crawl can be queued. When a second crawl entry follows before the first was
    // started, the first is started now, as its fields are overwritten below.
    if (!d.FPendingCrawlFile.empty())
        StartPendingCrawl(*runner.FView);
    d.FPendingCrawlFile = entry.Name;
    d.FPendingCrawlConfig = entry.Config;
    d.FPendingCrawlSpeed = entry.Parm;
    d.FPendingCrawlFlags = entry.Parm2;
    d.FPendingCrawlOffset = entry.Parm3;
    runner.FCrawlSchedulePath = runner.FSchedulePath;
    runner.FCrawlScheduleAge = runner.FScheduleAge;
    return TEntryResult::Next;
}

TEntryResult RenderedTextEntry(TSchedRunner& runner, TSched& entry)
{
    TfrmView& view = *runner.FView;
    // The next text waits until the end of the running one is in the window. Replaced sooner, the
    // part still outside would be lost, because only the picture on screen is handed over.
    if (CrawlTextEntering(view))
        return TEntryResult::Stay;
    ShowRenderedCrawl(view, entry.Name, entry.Parm, entry.Config, entry.Parm2 | kRenderedCrawlFlags);
    return TEntryResult::Next;
}

void CrawlPreviewKey(TfrmView& view, int key)
{
    // Enter is expected as the code 13, the other keys as Qt key codes. Enter stores the offset as
    // the crawl has it, in window pixels; PreviewCrawl converts it to page units when the preview
    // ends.
    TfrmHCrawl* crawl = ViewCrawl(view);
    if (!crawl)
        return;
    if (key == 13) {
        view.FPreviewOffset = crawl->FBottomOffset;
        return;
    }
    int32_t move = 0;
    switch (key) {
    case Qt::Key_PageUp: move = kPageStep; break;
    case Qt::Key_PageDown: move = -kPageStep; break;
    case Qt::Key_Up: move = 1; break;
    case Qt::Key_Down: move = -1; break;
    default: return;
    }
    crawl->FBottomOffset += move;
    crawl->Reposition();
}

} // namespace

TfrmHCrawl* ViewCrawl(TfrmView& view) { return static_cast<TfrmHCrawl*>(view.FData->FCrawl); }

bool CrawlTextEntering(TfrmView& view)
{
    TfrmHCrawl* crawl = ViewCrawl(view);
    return view.FData->FCrawlActive && crawl && crawl->FRunning && !crawl->FTailEntered;
}

// FPendingCrawlFile doubles as the mark that something is queued. It is cleared on success, on
// failure and when the crawl already runs, so a crawl that cannot be shown is not tried again at
// every page.
void StartPendingCrawl(TfrmView& view)
{
    uDisplay::TData& d = *view.FData;
    if (d.FPendingCrawlFile.empty())
        return;
    const AnsiString file = ExpandDataPath(d.FPendingCrawlFile);
    TfrmHCrawl* running = ViewCrawl(view);
    // The running crawl keeps its expanded path: a name stored relative or absolute that
    // expands to it keeps the crawl going.
    if (d.FCrawlActive && running && running->FRunning && running->FCrawlFile == file) {
        d.FPendingCrawlFile.clear();
        return;
    }
    try {
        StopViewCrawl(view);
        TfrmHCrawl* crawl = NewCrawl(view);
        // Stored before loading, so that a crawl whose load throws still has an owner:
        // FCrawlActive stays false and the next StopViewCrawl deletes it.
        d.FCrawl = crawl;
        crawl->LoadCrawl(file);
        if (d.FPendingCrawlFlags & cfDynamicText)
            crawl->LoadTextFile(ExpandDataPath(ReadKeyValue(d.FPendingCrawlConfig, "DYNACRAWL", "")));
        crawl->FSpeed = d.FPendingCrawlSpeed;
        crawl->FFlags = d.FPendingCrawlFlags;
        crawl->FBottomOffset = d.FPendingCrawlOffset;
        crawl->ScaleCrawl(view.width(), view.height());
        if (const AnsiString why = crawl->NothingToShow(); !why.empty()) {
            view.ShowErrorOnce("Crawl " + file + " not shown: " + why);
            StopViewCrawl(view);
        } else {
            crawl->StartCrawl();
            // Set only after StartCrawl, and from FRunning, since a start may not lead to a
            // running crawl. A stop during the start would find FCrawlActive false and leave the
            // crawl alive for this line to read.
            d.FCrawlActive = crawl->FRunning;
        }
    } catch (const std::exception& e) {
        view.ShowErrorOnce(MessageOf(e));
    }
    d.FPendingCrawlFile.clear();
}

// Deletes the crawl at once, so it must not be called from the crawl's own code; CrawlStopped is
// the way for that. Without a crawl it only clears FCrawlActive.
void StopViewCrawl(TfrmView& view) { FreeCrawl(view, false); }

void CrawlStopped(TfrmView& view)
{
    if (view.FData && view.FData->FCrawlActive)
        FreeCrawl(view, true);
}

// The result is as high as the running frame and wider by the marker. A 1920 by 1080 frame with a
// marker of 40 by 80 gives 1960 by 1080, the marker at x 1920 and y (1080 - 80) / 2 = 500.
std::unique_ptr<TBitmap> CrawlLeadPicture(TfrmHCrawl& running, int32_t windowHeight, const AnsiString& config)
{
    const TBitmap& frame = running.Frame();
    const int32_t width = frame.Width(), height = frame.Height();
    std::unique_ptr<TPicture> marker;
    const AnsiString folder = ExtractFilePath(ReadKeyValue(config, "FILE", ""));
    // A config without FILE, or with a bare file name, has no folder and so gets no marker.
    const AnsiString markerFile = folder.empty() ? AnsiString() : ExpandDataPath(folder + "placeholder.png");
    if (!markerFile.empty() && FileExists(markerFile)) {
        try {
            marker = std::make_unique<TPicture>();
            // A marker that cannot be read or has no size is dropped; the hand-over then consists
            // of the frame alone.
            LoadPictureEntry(*marker, markerFile);
            if (marker->Width() <= 0 || marker->Height() <= 0)
                marker.reset();
        } catch (const std::exception&) {
            marker.reset();
        }
    }
    const int32_t strip = marker ? marker->Width() : 0;
    auto lead = std::make_unique<TBitmap>(std::max(1, width + strip), std::max(1, height), pf32bit);
    TCanvas& canvas = lead->Canvas();
    TCanvasLock lock(canvas);
    if (marker) {
        // The whole strip is filled first, so the lead colour shows above and below a marker lower
        // than the frame.
        canvas.Brush().SetColor(running.FLeadColor);
        canvas.FillRect(TRect{width, 0, width + strip, height});
        if (marker->Height() > windowHeight) {
            canvas.StretchDraw(TRect{width, 0, width + strip, height}, *marker->Graphic());
        } else {
            const int32_t top = (height - marker->Height()) / 2;
            canvas.Draw(width, top, *marker->Graphic());
        }
    }
    TBitmap current(1, 1, pf32bit);
    running.CopyImage(current);
    canvas.Draw(0, 0, current);
    return lead;
}

void ShowRenderedCrawl(TfrmView& view, const AnsiString& text, int32_t speed, const AnsiString& config,
                       int32_t crawlFlags)
{
    uDisplay::TData& d = *view.FData;
    try {
        std::unique_ptr<TBitmap> lead;
        // The picture must be taken before StopViewCrawl, which deletes the crawl it is copied
        // from. Without a running crawl the new one starts with no lead.
        if (TfrmHCrawl* running = ViewCrawl(view); running && d.FCrawlActive && running->FRunning)
            lead = CrawlLeadPicture(*running, view.height(), config);
        StopViewCrawl(view);
        TfrmHCrawl* crawl = NewCrawl(view);
        d.FCrawl = crawl;
        crawl->LoadCrawl(ExpandDataPath(ReadKeyValue(config, "TEMPLATE", "")));
        crawl->SetCrawlText(text);
        crawl->FSpeed = speed;
        crawl->FFlags = crawlFlags;
        crawl->FBottomOffset = 0;
        crawl->LayoutCrawl();
        const TRect client = view.ClientRect();
        // A rendered crawl covers the whole client area at offset 0, while a queued one is placed
        // by ScaleCrawl.
        crawl->setGeometry(client.Left, client.Top, client.Width(), client.Height());
        if (lead)
            crawl->SetLeadingGraphic(std::move(lead));
        crawl->StartCrawl();
        d.FCrawlActive = crawl->FRunning;
    } catch (const std::exception& e) {
        view.ShowErrorOnce(MessageOf(e));
    }
}

// Does not return until the window stops, the application ends or the window is being destroyed;
// it handles events itself meanwhile. The crawl is stopped and the window hidden after an error
// too.
void PreviewCrawl(TfrmView& view, const TSched* pageEntry, const AnsiString& crawlFile, const AnsiString& config,
                  int32_t extraFlags, bool previewMode, int32_t method, int32_t speed)
{
    uDisplay::TData& d = *view.FData;
    view.show();
    try {
        // Black is shown first, so the page comes in over black and not over whatever the window
        // showed before.
        std::unique_ptr<TTrackPicture> black = view.BuildPicture(AnsiString(), clBlack);
        view.BuildNextImage(black->Graphic(), 0, nullptr);
        view.SwitchImage();
        view.DrawCurrentImage();
        std::unique_ptr<TTrackPicture> picture = view.BuildPicture(pageEntry ? pageEntry->GetFileName() : AnsiString(), clBlack);
        // The page is taken out of the window while StopPageComponents runs, which therefore finds
        // none there, and put back for StartPageComponents.
        std::unique_ptr<TTextPage> page = std::move(d.FPage);
        view.BuildNextImage(picture->Graphic(), 0, page.get());
        view.StopPageComponents();
        d.FPage = std::move(page);
        view.BeginPageTransition();
        view.FCrawlPreview = previewMode;
        // Queues the crawl in the same fields as CrawlEntry. No call here starts it directly, so
        // the fields must be complete before the wipe and the page components run.
        d.FPendingCrawlFile = crawlFile;
        d.FPendingCrawlSpeed = speed;
        // Only the method bits of the caller's value count; its other flags are masked off.
        d.FPendingCrawlFlags = (method & cfMethodMask) | kPreviewCrawlFlags | extraFlags;
        d.FPendingCrawlOffset = view.FPreviewOffset;
        d.FPendingCrawlConfig = config;
        d.FNextTime = GetTickCount64() + kPreviewSeconds * 1000;
        view.RunWipe();
        view.StartPageComponents();
        while (!d.FStopped && !Application.Terminated() && !view.Destroying()) {
            view.Idle();
            view.WaitForEvents(10);
        }
        TfrmHCrawl* crawl = ViewCrawl(view);
        // Only after Enter is FPreviewOffset in window pixels. With a crawl page 600 high in a
        // window of 1080, an offset of 54 becomes 54 * 600 / 1080 = 30. This needs the crawl's
        // page, so it comes before StopViewCrawl.
        if (view.FEnterPressed && crawl && crawl->FPage && crawl->FPage->Height > 0 &&
            crawl->FPage->Height != view.height())
            view.FPreviewOffset = MulDiv(view.FPreviewOffset, crawl->FPage->Height, view.height());
    } catch (const std::exception& e) {
        view.ShowErrorOnce(MessageOf(e));
    }
    StopViewCrawl(view);
    view.hide();
}

void PreviewCrawlEntry(TfrmView& view, const TSched* pageEntry, const TSched& crawlEntry)
{
    // PreviewCrawl takes its starting offset from this field, not from a parameter.
    view.FPreviewOffset = crawlEntry.Parm3;
    PreviewCrawl(view, pageEntry, crawlEntry.Name, AnsiString(), 0, false, crawlEntry.Parm2, crawlEntry.Parm);
}

void InstallViewCrawl()
{
    RegisterEntryAction(smCrawl, CrawlEntry);
    RegisterEntryAction(skRenderedTextKind, RenderedTextEntry);
    DisplayHooks.StartPendingCrawl = [](TfrmView& view) { StartPendingCrawl(view); };
    DisplayHooks.StopViewCrawl = [](TfrmView& view) { StopViewCrawl(view); };
    DisplayHooks.CrawlIdle = [](TfrmView& view) {
        if (TfrmHCrawl* crawl = ViewCrawl(view))
            crawl->StepNow();
    };
    DisplayHooks.CrawlPreviewKey = [](TfrmView& view, int key) { CrawlPreviewKey(view, key); };
    DisplayHooks.CrawlAllowsAdvance = [](TfrmView& view) {
        TfrmHCrawl* crawl = ViewCrawl(view);
        // The schedule is held only while all four conditions are true, so a crawl that has
        // stopped or failed to start cannot block it.
        return !(view.FData->FCrawlActive && crawl && crawl->FRunning && crawl->FHoldSchedule);
    };
}

} // namespace kym

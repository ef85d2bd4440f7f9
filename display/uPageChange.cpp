// How a display window changes what it shows: the page or picture is built off screen into
// the next image, placed by the entry's alignment, and a wipe runs from the current image to
// it on the window's back buffer; only then does the next image become the current one and the
// new page's components start.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>

#include <QTimer>

#include "display/uAddressFetch.h"
#include "display/uChangeLock.h"
#include "display/uDisplay.h"
#include "effects/uWipe.h"
#include "foundation/dutils_paths.h"
#include "foundation/uBase.h"
#include "foundation/uConfig.h"
#include "foundation/uDebug.h"
#include "model/uBasicTextPage.h"
#include "model/uExtGraphic.h"
#include "model/uHotSpots.h"
#include "model/uPageFile.h"
#include "model/uSched.h"
#include "net/uSimpleSock.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"
#include "platform/rtl/mathutil.h"
#include "platform/rtl/strings.h"
#include "platform/sys/clock.h"
#include "platform/sys/files.h"
#include "platform/sys/threadpace.h"
#include "platform/ui/forms.h"

namespace kym {

namespace {

constexpr int32_t kAlignMask = 0xF000;
constexpr int32_t kAlignStretchAspect = 0x1000;
constexpr int32_t kAlignTopLeft = 0x2000;
constexpr int32_t kAlignBottomLeft = 0x3000;
constexpr int32_t kAlignTopRight = 0x4000;
constexpr int32_t kAlignBottomRight = 0x5000;
constexpr int32_t kAlignStretchFill = 0x6000;
// Entry flags of a page change.
constexpr int32_t kFlagNoTracking = 0x10;
constexpr int32_t kFlagDuckAudio = 0x20;
// The line flag that leaves a line out of the page's static picture (its animation draws it).
constexpr int32_t kLineStill = 0x80;
// Movie lines of a muted window get this bit in Param1.
constexpr int32_t kMovieMuted = 0x80;
// The renderer's flags for a page with live content that is built again.
constexpr int32_t kRedisplayRenderFlags = 96;
constexpr int32_t kNoRecord = -1;

void Fill(TBitmap& bitmap, TColor color)
{
    TCanvasLock lock(bitmap.Canvas());
    bitmap.Canvas().Brush().SetColor(color);
    bitmap.Canvas().FillRect(TRect{0, 0, bitmap.Width(), bitmap.Height()});
}

std::unique_ptr<TTrackImage> NewImage(const char* label, int32_t w, int32_t h)
{
    auto image = std::make_unique<TTrackImage>(label);
    image->Picture.SetGraphicOwned(std::make_unique<TBitmap>(w, h, pf32bit));
    return image;
}

AnsiString PhraseTexts(const TTextPage& page)
{
    AnsiString text;
    for (TTextLine* line = page.FirstLine; line; line = line->Next)
        for (TTextPhrase* phrase = line->FirstPhrase; phrase; phrase = phrase->Next)
            text += phrase->Text;
    return text;
}

bool IsBackgroundSound(const AnsiString& path)
{
    const AnsiString ext = UpperCase(ExtractFileExt(path));
    return ext == ".MID" || ext == ".MIDI" || ext == ".MDI" || ext == ".RMI";
}

// The operator's setting that shows the mouse pointer while a page with hot spots is on screen.
bool MouseOnHotSpots() { return Config != nullptr && Config->MouseVisible; }

AnsiString MessageOf(const std::exception& e)
{
    if (auto* ex = dynamic_cast<const Exception*>(&e))
        return ex->Message();
    return e.what();
}

} // namespace

TPicturePlacement PlacePicture(int32_t clientWidth, int32_t clientHeight, int32_t width, int32_t height,
                               int32_t alignment)
{
    const int32_t W = clientWidth, H = clientHeight, w = width, h = height;
    const TRect client{0, 0, W, H};
    TPicturePlacement result;
    bool proportional = true;
    switch (alignment) {
    case kAlignTopLeft: result.Target = TRect{0, 0, w, h}; break;
    case kAlignBottomLeft: result.Target = TRect{0, H - h, w, H}; break;
    case kAlignTopRight: result.Target = TRect{W - w, 0, W, h}; break;
    case kAlignBottomRight: result.Target = TRect{W - w, H - h, W, H}; break;
    case kAlignStretchFill:
        result.Target = client;
        proportional = false;
        break;
    default: result.Target = client; break;
    }
    if (result.Target != client || w <= 0 || h <= 0)
        return result;
    double sx = double(W) / w;
    double sy = double(H) / h;
    if (proportional)
        sx = sy = std::min(sx, sy);
    if (alignment != kAlignStretchAspect && alignment != kAlignStretchFill && sx > 1)
        sx = sy = 1;
    const int32_t drawnWidth = int32_t(Round(w * sx));
    const int32_t drawnHeight = int32_t(Round(h * sy));
    const int32_t left = (W - drawnWidth) / 2;
    const int32_t top = (H - drawnHeight) / 2;
    result.Target = TRect{left, top, left + drawnWidth, top + drawnHeight};
    result.XScale = sx;
    result.YScale = sy;
    return result;
}

// --- Showing a file --------------------------------------------------------------------------

std::atomic<int64_t> LastPageShownTime{int64_t(time(nullptr))};

bool TfrmView::ShowPageFile(const AnsiString& fileName, int32_t flags, int32_t recordIndex)
{
    uDisplay::TData& d = *FData;
    // An address is fetched when it is shown: whether it is there is known only then.
    const bool address = IsAddressName(fileName);
    if (!address && !FileExists(fileName)) {
        LogLine("Not displaying missing picture " + fileName);
        return false;
    }
    LogLine("Display Picture " + fileName);
    OpenSystemLog();
    StampLastDisplayTime();
    if (SameText(fileName, d.FCurrentFile) && d.FPage && !d.FPage->HasLiveContent() && flags == d.FEntryFlags &&
        recordIndex == kNoRecord)
        return true;
    // What the page needs from servers is fetched on workers: until it is in, the page is
    // passed over (the play loop waits for it while the page before stands).
    if (!AddressesReady(*this, fileName)) {
        LogLine("Not displaying " + MaskSecrets(fileName) + " until it is fetched");
        return false;
    }
    // The page is read and drawn from what was fetched: nothing here waits on a server.
    const int32_t shownFlags = d.FEntryFlags;
    const AnsiString shownFile = d.FCurrentFile;
    const AnsiString shownNext = d.FNextPage;
    d.FEntryFlags = flags;
    d.FCurrentFile = fileName;
    d.FNextPage.clear();
    CallHook(DisplayHooks.PrepareSounds, *this);
    try {
        LogLine("Before ThreadLoad");
        if (!ThreadLoad(fileName, recordIndex) && address) {
            // A picture its server did not give is passed over as a missing file is: what is
            // shown stays (the reason is in the status log).
            ReleaseLoaded();
            d.FEntryFlags = shownFlags;
            d.FCurrentFile = shownFile;
            d.FNextPage = shownNext;
            LogLine("Not displaying unfetched picture " + fileName);
            AddressesUsed(*this, fileName, false);
            return false;
        }
        LogLine("Loaded");
        const bool shown = AfterThreadLoad(fileName, flags);
        AddressesUsed(*this, fileName, shown);
        if (shown)
            LastPageShownTime = int64_t(time(nullptr));
        return shown;
    } catch (const std::exception& e) {
        ShowErrorOnce(MessageOf(e));
    } catch (...) {
        ShowErrorOnce("Unknown error while showing " + fileName);
    }
    AddressesUsed(*this, fileName, false);
    return false;
}

bool TfrmView::LoadAsPage(const AnsiString& fileName, int32_t recordIndex, std::unique_ptr<TBitmap>& bitmap,
                          TStream* fetched)
{
    std::unique_ptr<TTextPage> page;
    if (!fetched)
        page = LoadPageFileEx(fileName, lpDropIncomplete | lpQuiet);
    else if (IsPageStream(*fetched))
        page = LoadPageFromStream(*fetched, ExtractFileExt(fileName), true);
    if (!page)
        return false;
    PreparePage(page, fileName);
    if (!page)
        return false;
    if (recordIndex != kNoRecord)
        page->SetRecordIndex(recordIndex);
    page->OwnerWindow = this;
    page->View = this;
    page->MainForm = Application.MainForm();
    page->MessageHandler = [this](const AnsiString& text) { ShowErrorOnce(text); };
    FData->FImageRect = TRect{x(), y(), x() + width(), y() + height()};
    std::unique_ptr<TPageBitmap> built = BuildPageBitmap(page.get(), false, &FData->FImageRect, 0);
    if (!built)
        return false;
    bitmap = std::move(built);
    delete FLoadedPage.exchange(page.release());
    return true;
}

bool TfrmView::ThreadLoad(const AnsiString& fileName, int32_t recordIndex)
{
    try {
        FLoadedPicture = std::make_unique<TTrackPicture>();
        LogLine("ThreadLoad: " + fileName);
        delete FLoadedPage.exchange(nullptr);
        // A page or picture on a server is fetched once and read from memory as either.
        std::unique_ptr<TStream> fetched;
        if (IsAddressName(fileName) && OpenPictureStreamHook)
            fetched = OpenPictureStreamHook(fileName);
        std::unique_ptr<TBitmap> bitmap;
        try {
            LoadAsPage(fileName, recordIndex, bitmap, fetched.get());
        } catch (...) {
            // Not a page, or a page that cannot be drawn: the file is tried as a picture.
            bitmap.reset();
        }
        LogLine("ThreadLoad: Picture Assign");
        if (bitmap) {
            FLoadedPicture->SetGraphicOwned(std::move(bitmap));
        } else if (fetched) {
            fetched->SetPosition(0);
            LoadPictureFromStream(*FLoadedPicture, *fetched);
            if (FLoadedPicture->Width() <= 0 || FLoadedPicture->Height() <= 0) {
                ShowErrorOnce("Unable to display " + fileName);
                return false;
            }
        } else {
            LoadPictureEntry(*FLoadedPicture, fileName);
            if (FLoadedPicture->Width() <= 0 || FLoadedPicture->Height() <= 0) {
                ShowErrorOnce("Unable to display " + fileName);
                // An address the picture loader could not fetch is passed over.
                if (IsAddressName(fileName))
                    return false;
            }
        }
        return true;
    } catch (const std::exception& e) {
        // The window shows black for a file that is neither a page nor a readable picture.
        ShowErrorOnce(MessageOf(e));
    } catch (...) {
        ShowErrorOnce("Cannot read " + fileName);
    }
    return false;
}

void TfrmView::PreparePage(std::unique_ptr<TTextPage>& page, const AnsiString& fileName)
{
    // A page fetched from a server is shown as it came: it is not this unit's file to refresh.
    if (page->AsciiImport && !IsAddressName(fileName) && DisplayHooks.RefreshImportedPage &&
        DisplayHooks.RefreshImportedPage(*page, fileName))
        page = LoadPageFileEx(fileName, lpDropIncomplete | lpQuiet);
    if (!page || !FMuted)
        return;
    for (TTextLine* line = page->FirstLine; line; line = line->Next)
        if (line->IsSpecial(skMovie))
            line->Param1 |= kMovieMuted;
    page->Sound.clear();
}

void TfrmView::PaintLoadedComponents(TTextPage& page)
{
    auto* bitmap = dynamic_cast<TBitmap*>(FLoadedPicture ? FLoadedPicture->Graphic() : nullptr);
    if (!bitmap)
        return;
    page.SetComponentsParent(this);
    TCanvasLock lock(bitmap->Canvas());
    LogLine("Painting Page Components");
    page.PaintComponents(bitmap->Canvas());
}

void TfrmView::ReleaseLoaded()
{
    FLoadedPicture.reset();
    delete FLoadedPage.exchange(nullptr);
}

bool TfrmView::AfterThreadLoad(const AnsiString& fileName, int32_t flags)
{
    uDisplay::TData& d = *FData;
    std::unique_ptr<TTextPage> page(FLoadedPage.exchange(nullptr));
    struct TFinally {
        TfrmView* View;
        ~TFinally()
        {
            View->LogLine("Clearing ThreadPicture in AfterThreadLoad");
            View->ReleaseLoaded();
        }
    } finally{this};

    if (page) {
        LogLine("AfterLoad:Activating Page \"" + PhraseTexts(*page) + "\"");
        d.FShownTick = GetTickCount();
        if (!page->Sound.empty() && !HasSwitch("NOSOUND")) {
            const AnsiString sound = ExpandDataPath(page->Sound);
            (IsBackgroundSound(sound) ? d.FBgSoundFile : d.FSoundFile) = sound;
        }
        if (!page->NextPage.empty()) {
            d.FNextPage = page->NextPage == "*" ? fileName : page->NextPage;
            d.FNextRecord = page->RecordIndex;
        }
        for (TTextLine* line = page->FirstLine; line; line = line->Next)
            line->Flags |= kLineStill;
        PaintLoadedComponents(*page);
    }
    LogLine("Building Page Image");
    const bool result = BuildNextImage(FLoadedPicture ? FLoadedPicture->Graphic() : nullptr, flags, page.get());
    // The next image may share the loaded picture's pixels; freed now, drawing on the image
    // does not copy them.
    FLoadedPicture.reset();
    if (d.FPage && page)
        d.FPage->MigrateComponents(page.get());
    StopPageComponents();
    d.FPage = std::move(page);
    if (d.FPage)
        d.FPage->ShowComponents();
    BeginPageTransition();
    if ((flags & kFlagNoTracking) == 0)
        TrackLog(fileName);
    if (flags & kFlagDuckAudio)
        FDuckAtStart = true;
    return result;
}

// --- Images ----------------------------------------------------------------------------------

bool TfrmView::BuildAnyImage(std::unique_ptr<TTrackImage>& image, TGraphic* graphic, TTextPage* page, int32_t flags,
                             bool isNext)
{
    uDisplay::TData& d = *FData;
    int32_t alignment = flags & kAlignMask;
    if (alignment == 0)
        alignment = d.FDefaultAlign;
    const TRect client = ClientRect();
    const int32_t W = client.Width(), H = client.Height();

    if (!graphic || graphic->Width() <= 0 || graphic->Height() <= 0) {
        LogLine("Building Blank Image");
        image = NewImage("BuildAnyImage: Blank", W, H);
        Fill(image->Bitmap(), clBlack);
        if (isNext)
            d.FNextPlacement = TImagePlacement{};
        return false;
    }
    auto* bitmap = dynamic_cast<TBitmap*>(graphic);
    if (bitmap && bitmap->Width() == W && bitmap->Height() == H) {
        // The image shares the picture's pixels (copied only when either is drawn on): a
        // page turn then costs one page build, not a build and a full-screen copy.
        image = std::make_unique<TTrackImage>("BuildAnyImage");
        image->Picture.SetGraphicOwned(std::make_unique<TBitmap>(*bitmap));
        // The picture covers the client area; the window's own bounds would misplace the
        // components of a window that does not sit at the desktop origin.
        d.FImageRect = client;
        if (isNext) {
            d.FNextPlacement = TImagePlacement{};
            LogLine("Building Correct Image Size");
        }
        return true;
    }
    image = NewImage("BuildAnyImage", W, H);
    TBitmap& target = image->Bitmap();
    const int32_t w = graphic->Width(), h = graphic->Height();
    const TPicturePlacement place = PlacePicture(W, H, w, h, alignment);
    if (place.XScale != 1.0 || place.YScale != 1.0 || place.Target == client)
        LogLine("Building Ratioed Image " + FloatToStr(place.XScale) + "x" + FloatToStr(place.YScale));
    d.FImageRect = place.Target;
    {
        TCanvasLock lock(target.Canvas());
        target.Canvas().Brush().SetColor(clBlack);
        target.Canvas().FillRect(client);
        target.Canvas().StretchDraw(place.Target, *graphic);
    }
    if (isNext)
        d.FNextPlacement = TImagePlacement{place.Target.Left, place.Target.Top, place.XScale, place.YScale};
    if (page) {
        page->ScaleX = double(place.Target.Width()) / w;
        page->ScaleY = double(place.Target.Height()) / h;
        page->OffsetX = place.Target.Left;
        page->OffsetY = place.Target.Top;
    }
    return true;
}

bool TfrmView::BuildNextImage(TGraphic* graphic, int32_t flags, TTextPage* page)
{
    return BuildAnyImage(FData->FNextImage, graphic, page, flags, true);
}

void TfrmView::SwitchImage()
{
    uDisplay::TData& d = *FData;
    LogLine("Switching Image");
    // Without a next image the window keeps showing what it has.
    if (!d.FNextImage)
        return;
    d.FCurrentImage = std::move(d.FNextImage);
    d.FCurrentPlacement = d.FNextPlacement;
    d.FNextPlacement = TImagePlacement{};
}

void TfrmView::ClearCurrentImage()
{
    if (FData->FCurrentImage)
        Fill(FData->FCurrentImage->Bitmap(), clBlack);
}

void TfrmView::ClearBlack()
{
    if (!FData->FBlackDirty)
        return;
    FData->FBlackDirty = false;
    // The next change through black makes a black image again; a full frame is not held
    // between changes for it.
    FData->FBlackImage.reset();
}

void TfrmView::RetirePage()
{
    uDisplay::TData& d = *FData;
    d.FPreviousPage = std::move(d.FPage);
    d.FPreviousFile = d.FCurrentFile;
    d.FInteractive = false;
    d.FLiveRedisplay = false;
}

void TfrmView::DrawNextOverWindow()
{
    if (!FData->FNextImage)
        return;
    {
        TCanvasLock lock(*FCanvas);
        FCanvas->StretchDraw(ClientRect(), FData->FNextImage->Bitmap());
    }
    Present();
}

// --- Transitions -----------------------------------------------------------------------------

namespace {

// What one line of one rectangle of a painted region costs beyond its pixels, in pixels: a
// region of several rectangles is painted line by line through each of them.
constexpr int64_t kPaintLineCost = 256;

// The region, or its bounding rectangle where painting that costs less: many narrow
// rectangles side by side (the columns of vertical blinds) cost more, line by line, than the
// whole rectangle around them.
QRegion CheapestToPaint(const QRegion& region)
{
    if (region.rectCount() <= 1)
        return region;
    const QRect bounds = region.boundingRect();
    int64_t cost = 0;
    for (const QRect& r : region)
        cost += (int64_t(r.width()) + kPaintLineCost) * r.height();
    return cost < int64_t(bounds.width()) * bounds.height() ? region : QRegion(bounds);
}

} // namespace

void TfrmView::PresentChanged(const QRegion& changed)
{
    // A wipe step that changes a band or a box costs the screen only that band or box; a
    // fade changes, and presents, the whole frame.
    // One join for the whole region: a step of many scattered cells would cost the square of
    // their count added one at a time.
    FDirty = FDirty.united(changed.intersected(QWidget::rect()));
    if (FDirty.isEmpty())
        return;
    FPresentTick = GetTickCount();
    ++FPresents;
    update(CheapestToPaint(FDirty));
    FDirty = QRegion();
}

void TfrmView::QueueWipe(const TSched& entry)
{
    TWipe* wipe = FindWipe(entry.Name);
    if (!wipe)
        return;
    uDisplay::TData& d = *FData;
    if (wipe->KindMask & 2) {
        if (d.FWipeOut)
            d.FWipeIn = entry.Clone();
        else
            d.FWipeOut = entry.Clone();
    } else if (wipe->KindMask & 1) {
        d.FWipeIn = entry.Clone();
    }
}

namespace {

// A transition's steps and their presentation run on this thread (and the helpers it shares
// them with) at raised scheduling where the system allows it, so that other work on the same
// processors does not hold its frames back; back to normal when it ends. Told once in the log
// when the system refuses.
void PaceTransition(TfrmView& view, bool running)
{
    if (!running) {
        RestoreThreadPace();
        return;
    }
    int refusal = 0;
    if (RaiseThreadPace(&refusal) != TThreadPace::Normal || refusal == 0)
        return;
    static std::atomic<bool> told{false};
    if (!told.exchange(true))
        view.LogLine("Transitions run at normal priority: the system refused real-time and raised scheduling (" +
                     AnsiString(strerror(refusal)) + "); see the README on LimitRTPRIO");
}

// Paints at once what the window was asked to show (a window that is not shown has nothing to
// paint).
void PaintLastFrame(QWidget& view)
{
    if (view.isVisible() && view.updatesEnabled())
        view.repaint();
}

} // namespace

void TfrmView::BeginPageTransition()
{
    uDisplay::TData& d = *FData;
    LogLine("Beginning Page Transition");
    AnsiString options;
    int32_t speed = 8;
    TWipe* wipe = nullptr;
    auto take = [&](std::unique_ptr<TSched>& queued, std::unique_ptr<TSched>& last) {
        wipe = FindWipe(queued->Name);
        speed = 17 - queued->Parm;
        options = queued->Config;
        last = std::move(queued);
    };
    if (d.FWipeOut)
        take(d.FWipeOut, d.FLastWipeOut);
    if (!wipe && d.FWipeIn)
        take(d.FWipeIn, d.FLastWipeIn);

    // The wipe leaves and enters with the animated lines in their right state.
    try {
        if (d.FPreviousPage && d.FCurrentImage)
            d.FPreviousPage->DrawAnimatedLines(d.FCurrentImage->Bitmap().Canvas(), true);
        if (d.FPage && !d.FWipeIn && d.FNextImage)
            d.FPage->DrawAnimatedLines(d.FNextImage->Bitmap().Canvas(), false);
    } catch (const std::exception& e) {
        LogLine("Exception while drawing animated lines: " + MessageOf(e));
    }

    if (!wipe)
        wipe = FirstWipe();
    if (!d.FNextImage)
        BuildNextImage(nullptr, 0, nullptr);
    if (wipe && d.FCurrentImage) {
        LogLine("Wipe:" + wipe->DisplayName);
        d.FWipe = CloneWipe(wipe);
        d.FWipe->SetOptions(options);
        d.FWipe->OnPresent = [this](const QRegion& changed) { PresentChanged(changed); };
        // Raised before Start: a wipe starts making its first frame there, in a worker that
        // takes the pace of the thread that starts it.
        PaceTransition(*this, true);
        // Where the window allows it the transition draws straight on the window's picture,
        // from its start (the old picture shown whole) on.
        TCanvas* target = FCanvas;
        LeaveWindowPicture(false);
        if (WindowPictureFree() && OpenWindowPicture()) {
            FWipeOnWindow = true;
            target = &FWindowPicture->Canvas();
        }
        WipeLog(FWipeOnWindow ? "Drawing on the window's own picture" : "Drawing on the back buffer");
        try {
            if (d.FWipeIn) {
                const TRect client = ClientRect();
                if (!d.FBlackImage || d.FBlackImage->Width() != client.Width() ||
                    d.FBlackImage->Height() != client.Height()) {
                    d.FBlackImage = NewImage("BeginPageTransition: BlackImage", client.Width(), client.Height());
                    Fill(d.FBlackImage->Bitmap(), clBlack);
                }
                d.FWipe->PrepareTarget(d.FBlackImage->Bitmap());
                d.FBlackDirty = true;
                d.FWipe->Start(&d.FCurrentImage->Bitmap(), &d.FBlackImage->Bitmap(), ClientRect(), target, speed);
            } else {
                d.FWipe->Start(&d.FCurrentImage->Bitmap(), &d.FNextImage->Bitmap(), ClientRect(), target, speed);
            }
        } catch (...) {
            LeaveWindowPicture(true);
            throw;
        }
        CloseWindowPicture();
        d.FWipeRunning = true;
        return;
    }
    LogLine("Ending Page Transition");
    d.FWipeRunning = false;
    PaceTransition(*this, false);
    ClearBlack();
    LogLine("Drawing Image As Graphic");
    DrawNextOverWindow();
    SwitchImage();
    StartPageComponents();
}

void TfrmView::StepWipeOnce(bool& done)
{
    uDisplay::TData& d = *FData;
    if (!d.FHoldsLock && AcquirePageChange(this)) {
        // The time spent waiting for the lock is not part of the transition.
        d.FWipe->StartTime = GetTickCount();
        d.FHoldsLock = true;
    }
    done = false;
    if (!d.FHoldsLock)
        return;
    // Once its time is over the wipe's last step would only draw the rest of the new picture,
    // which its end (CompleteWipe) draws whole: a frame's work less at the end.
    if (d.FWipe->TimeIsUp()) {
        done = true;
        return;
    }
    // Drawn on the window's picture while the window still allows it (shown, no child window
    // over it, the same picture); else back on the back buffer, with the frame shown so far.
    if (FWipeOnWindow && !(WindowPictureFree() && OpenWindowPicture()))
        LeaveWindowPicture(true);
    try {
        d.FWipe->Step(done);
    } catch (const std::exception& e) {
        ShowErrorOnce(MessageOf(e));
        done = true;
    }
    CloseWindowPicture();
    if (RegionProcess)
        Sleep(1);
}

void TfrmView::CompleteWipe(bool viaRunWipe)
{
    uDisplay::TData& d = *FData;
    bool shownWhole = false;
    const TRect client = ClientRect();
    const TBitmap* next = d.FNextImage ? &d.FNextImage->Bitmap() : nullptr;
    // Whether the wipe, ending normally, shows the next image whole over the whole window.
    auto endsOnNextWhole = [&](const TWipe& wipe) {
        return !wipe.Aborted && next && wipe.NewImage == next && wipe.DisplayRect.Left == client.Left &&
               wipe.DisplayRect.Top == client.Top && wipe.DisplayRect.Right == client.Right &&
               wipe.DisplayRect.Bottom == client.Bottom && next->Width() == client.Width() &&
               next->Height() == client.Height();
    };
    // A transition on the window's picture that ends normally on the next image ends there: that
    // image goes into the window's picture and the back buffer in one pass, and the window shows
    // it without a paint of the back buffer.
    bool endedOnWindow = false;
    if (FWipeOnWindow && d.FHoldsLock && d.FWipe && endsOnNextWhole(*d.FWipe) && WindowPictureFree() &&
        EndOnWindowPicture(*next)) {
        endedOnWindow = true;
        CloseWindowPicture();
        // The paint finds the picture it would paint held: it only shows it.
        PaintLastFrame(*this);
    }
    const uint64_t presentsAtEnd = FPresents;
    // Otherwise the transition's end is drawn on the back buffer, which the window shows again:
    // a wipe that ends normally copies its new picture whole there; one that never stepped, or
    // gave up part way, keeps what the window shows.
    LeaveWindowPicture(!endedOnWindow && (!d.FHoldsLock || (d.FWipe && d.FWipe->Aborted)));
    if (d.FHoldsLock) {
        LogLine(viaRunWipe ? "Ending Wipe" : "Completing Wipe");
        if (endedOnWindow)
            // Ends keeping what its target shows: the new picture, put there above.
            d.FWipe->Abort();
        else
            d.FWipe->Finish();
        // The page's time on screen starts when its transition ends.
        d.FNextTime += uint64_t(std::max(0, d.FWipe->Duration));
        // A wipe that ended normally has copied its new picture whole onto the window: when that
        // is the next image at the window's size, drawing it again would only cost a frame.
        shownWhole = endedOnWindow || (d.FWipe->Canvas == FCanvas && endsOnNextWhole(*d.FWipe));
    }
    d.FWipe.reset();
    if (d.FWipeIn) {
        if (viaRunWipe)
            d.FPreviousPage.reset();
        ClearCurrentImage();
        BeginPageTransition();
        return;
    }
    d.FWipeRunning = false;
    ClearBlack();
    if (d.FHoldsLock) {
        d.FHoldsLock = false;
        ReleasePageChange(this);
    }
    if (viaRunWipe) {
        if (!endedOnWindow || FPresents != presentsAtEnd)
            PaintLastFrame(*this);
        PaceTransition(*this, false);
        SwitchImage();
        return;
    }
    if (!shownWhole)
        DrawNextOverWindow();
    LogLine("View.SwitchImage");
    SwitchImage();
    LogLine("View.StartDisplay");
    StartPageComponents();
    // The last frame, with what the page's start drew, is painted before the thread goes back
    // to its normal pace: left to the event loop it would wait behind whatever else shares the
    // processors. The pace itself goes back when the thread next rests (RestFromTransition):
    // going back now would hand the processor to that other work in the middle of the step.
    // A transition that ended on the window's picture has shown its end: only what was asked
    // for since is painted.
    if (!endedOnWindow || FPresents != presentsAtEnd)
        PaintLastFrame(*this);
}

void TfrmView::RestFromTransition()
{
    if (!FData->FWipeRunning && CurrentThreadPace() != TThreadPace::Normal)
        PaceTransition(*this, false);
}

void TfrmView::StepTransition()
{
    if (!FData->FWipeRunning || !FData->FWipe)
        return;
    bool done = false;
    StepWipeOnce(done);
    if (done) {
        LogSystemLine("Done Wipe");
        CompleteWipe(false);
    }
}

void TfrmView::RunWipe()
{
    while (FData->FWipeRunning && FData->FWipe) {
        Idle();
        if (Application.Terminated() || FDestroying) {
            StopWipe();
            return;
        }
        StepWipeOnce(FWipeDone);
        if (FWipeDone)
            CompleteWipe(true);
        else if (CurrentThreadPace() != TThreadPace::Normal)
            // Raised, a loop that never slept would keep other work off this processor.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void TfrmView::StopWipe()
{
    uDisplay::TData& d = *FData;
    if (d.FWipeRunning) {
        // A stopped transition keeps the frame it had drawn.
        LeaveWindowPicture(true);
        if (d.FWipe)
            d.FWipe->Abort();
        d.FWipeRunning = false;
        PaceTransition(*this, false);
        if (d.FHoldsLock) {
            d.FHoldsLock = false;
            ReleasePageChange(this);
        }
        ClearBlack();
    }
    d.FWipe.reset();
}

// --- Page components -------------------------------------------------------------------------

namespace {

// The start-up's passing pictures (the splash, its wipe, the menu's first paints) leave free
// blocks inside the heap that stay resident: once the first page stands they are handed back.
// Only once: the blocks a page change frees are those the next change uses again, and handing
// them back would make every page build fault them in anew.
void ReleaseStartUpMemory()
{
    static bool released = false;
    if (released)
        return;
    released = true;
    malloc_trim(0);
}

} // namespace

void TfrmView::StartPageComponents()
{
    uDisplay::TData& d = *FData;
    const uint64_t drawnBefore = FScreen ? FScreen->ChangeCount() : 0;
    if (FDuckAtStart) {
        LogLine("Ducking Audio");
        CallHook(DisplayHooks.DuckAudio, *this);
        FDuckAtStart = false;
        FDuckedByPage = true;
    }
    if (d.FPage) {
        LogLine("Starting Page Components");
        TTextPage& page = *d.FPage;
        page.SetComponentsParent(this);
        const TRect area = d.FImageRect.Width() > 0 && d.FImageRect.Height() > 0 ? d.FImageRect : ClientRect();
        int32_t alignment = d.FEntryFlags & kAlignMask;
        const bool aligned = alignment != 0;
        if (alignment == 0)
            alignment = d.FDefaultAlign;
        page.AllowEnlarge = alignment == kAlignStretchAspect;
        page.KeepAspect = alignment != kAlignStretchFill;
        page.View = this;
        page.SetDisplayArea(FCanvas, 0, aligned, area);
        // The window steps the page itself in Idle, so the page's own 10-ms timer would only
        // wake the play loop for nothing.
        constexpr int32_t kStartWithoutTimer = 0x8;
        page.StartDisplay(FCanvas, kStartWithoutTimer);
        if (page.HasLiveContent())
            d.FLiveRedisplay = true;
        if (page.HasHotSpots()) {
            d.FInteractive = true;
            if (MouseOnHotSpots())
                setCursor(Qt::ArrowCursor);
        }
    }
    if (d.FClock) {
        LogLine("Starting Clock");
        CallHook(DisplayHooks.StartClock, *this);
    }
    CallHook(DisplayHooks.StartPendingCrawl, *this);
    CallHook(DisplayHooks.PlaySounds, *this);
    d.FComponentsRunning = true;
    // What the start drew on the back buffer is shown (the frame under it has been, by the
    // transition or the drawing of the next image).
    if (!FScreen || FScreen->ChangeCount() != drawnBefore)
        Present();
    ReleaseStartUpMemory();
}

void TfrmView::StopPageComponents()
{
    uDisplay::TData& d = *FData;
    d.FComponentsRunning = false;
    d.FInteractive = false;
    if (MouseOnHotSpots())
        setCursor(Qt::BlankCursor);
    if (d.FClock) {
        if (d.FCurrentImage)
            CallHook(DisplayHooks.StopClock, *this);
        d.FClock.reset();
    }
    const bool hadWebPage = d.FWebBrowser != nullptr || d.FPreparedWeb != nullptr;
    CallHook(DisplayHooks.CloseWebPage, *this);
    const bool hadMovie = d.FPage && d.FPage->MovieCount > 0;
    if (hadWebPage || hadMovie)
        // A player's or a web view's memory, freed as it goes, is handed back to the system
        // once it has gone: it is not what the next pages use.
        QTimer::singleShot(0, [] { malloc_trim(0); });
    if (d.FPage) {
        LogLine("Stopping Page Components");
        try {
            d.FPage->StopDisplay();
        } catch (const std::exception& e) {
            LogLine("Exception while stopping page components: " + MessageOf(e));
        }
        try {
            d.FPage->HideComponents();
        } catch (const std::exception& e) {
            LogLine("Exception while hiding page components: " + MessageOf(e));
        }
    }
    if (FDuckedByPage) {
        LogLine("Unducking Audio");
        CallHook(DisplayHooks.RestoreAudio, *this);
        FDuckedByPage = false;
    }
    RetirePage();
}

void TfrmView::RedisplayCurrentImage()
{
    uDisplay::TData& d = *FData;
    if (!d.FCurrentImage || IsBusy())
        return;
    LogLine("Redisplaycurrentimage");
    d.FShownTick = GetTickCount();
    const TRect client = ClientRect();
    if (d.FPage) {
        try {
            const TRect bounds{x(), y(), x() + width(), y() + height()};
            std::unique_ptr<TPageBitmap> bitmap = BuildPageBitmap(d.FPage.get(), false, &bounds,
                                                                  kRedisplayRenderFlags);
            if (bitmap) {
                {
                    TCanvasLock lock(bitmap->Canvas());
                    LogLine("Repainting Page Components");
                    d.FPage->PaintComponents(bitmap->Canvas());
                }
                BuildAnyImage(d.FCurrentImage, bitmap.get(), d.FPage.get(), d.FEntryFlags, false);
            }
        } catch (const std::exception& e) {
            ShowErrorOnce(MessageOf(e));
        }
    }
    {
        TCanvasLock lock(*FCanvas);
        if (d.FPage) {
            TBitmap scratch(d.FCurrentImage->Bitmap());
            const bool hasArea = d.FImageRect.Width() > 0 && d.FImageRect.Height() > 0;
            const TRect area = hasArea ? d.FImageRect : TRect{0, 0, scratch.Width(), scratch.Height()};
            const bool aligned = (d.FEntryFlags & kAlignMask) != 0;
            d.FPage->SetDisplayArea(&scratch.Canvas(), 0, aligned, area);
            d.FPage->DrawAnimatedLines(scratch.Canvas(), true);
            FCanvas->CopyRect(hasArea ? d.FImageRect : client, scratch.Canvas(), area);
            d.FPage->SetDisplayArea(FCanvas, 0, aligned, hasArea ? d.FImageRect : client);
        } else {
            FCanvas->StretchDraw(client, d.FCurrentImage->Bitmap());
        }
    }
    Present();
}

// --- Previews and blank screens --------------------------------------------------------------

std::unique_ptr<TTrackPicture> TfrmView::BuildPicture(const AnsiString& fileName, TColor color)
{
    uDisplay::TData& d = *FData;
    d.FPage.reset();
    auto picture = std::make_unique<TTrackPicture>();
    if (!fileName.empty()) {
        // A picture on a server that is not in yet is the colour this time; its fetch starts on
        // a worker, and the next build shows it. Nothing here waits on a server.
        try {
            std::unique_ptr<TBitmap> bitmap;
            if (LoadAsPage(fileName, kNoRecord, bitmap)) {
                d.FPage.reset(FLoadedPage.exchange(nullptr));
                for (TTextLine* line = d.FPage->FirstLine; line; line = line->Next)
                    line->Flags |= kLineStill;
                picture->SetGraphicOwned(std::move(bitmap));
            } else {
                LoadPictureEntry(*picture, fileName);
            }
        } catch (const std::exception& e) {
            ShowErrorOnce(MessageOf(e));
        }
    }
    if (picture->Width() <= 0 || picture->Height() <= 0) {
        const TRect client = ClientRect();
        auto bitmap = std::make_unique<TBitmap>(client.Width(), client.Height(), pf32bit);
        Fill(*bitmap, color);
        picture->SetGraphicOwned(std::move(bitmap));
    }
    return picture;
}

void TfrmView::ShowBlank(TColor color)
{
    std::unique_ptr<TTrackPicture> picture = BuildPicture(AnsiString(), color);
    BuildNextImage(picture->Graphic(), 0, nullptr);
    StopPageComponents();
    BeginPageTransition();
    RunWipe();
    StartPageComponents();
}

void TfrmView::PreviewWipe(const AnsiString& pageBefore, const TSched& wipeEntry, const AnsiString& pageAfter)
{
    uDisplay::TData& d = *FData;
    show();
    try {
        // Each picture's page stays the page on screen once it is shown, as a scheduled one does.
        auto showPicture = [&](const AnsiString& file, TColor color, const TSched* wipe) {
            std::unique_ptr<TTrackPicture> picture = BuildPicture(file, color);
            std::unique_ptr<TTextPage> page = std::move(d.FPage);
            BuildNextImage(picture->Graphic(), 0, page.get());
            StopPageComponents();
            d.FPage = std::move(page);
            if (wipe)
                QueueWipe(*wipe);
            BeginPageTransition();
            if (wipe)
                d.FNextTime = GetTickCount64() + 1000;
            RunWipe();
            StartPageComponents();
        };
        showPicture(pageBefore, 0x00FFFF, nullptr);
        showPicture(pageAfter, 0xFF0000, &wipeEntry);
        while (!d.FStopped && !Application.Terminated() && GetTickCount64() < d.FNextTime)
            Idle();
    } catch (const std::exception& e) {
        ShowErrorOnce(MessageOf(e));
    }
    hide();
}

} // namespace kym

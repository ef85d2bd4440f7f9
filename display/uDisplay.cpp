#include "display/uDisplay.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>

#include <QBackingStore>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "display/fHCrawl.h"
#include "display/uChangeLock.h"
#include "display/uHeartbeat.h"
#include "display/uRegionViews.h"
#include "display/uScreenSaver.h"
#include "foundation/dutils_paths.h"
#include "foundation/dutils_routines.h"
#include "foundation/dutils_threads.h"
#include "foundation/uBase.h"
#include "foundation/uDebug.h"
#include "foundation/uDisplayArea.h"
#include "foundation/uOEM.h"
#include "foundation/ui/fPassword.h"
#include "foundation/ui/uDisplayAreaDialogs.h"
#include "model/uBasicTextPage.h"
#include "model/uHotSpots.h"
#include "model/uSched.h"
#include "effects/uClock.h"
#include "effects/uWipe.h"
#include "model/uAnimatedItem.h"
#include "model/uDisplayComponent.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"
#include "platform/sys/clock.h"
#include "platform/sys/process.h"
#include "platform/ui/forms.h"
#include "platform/ui/qtstrings.h"

namespace kym {

// --- Process-wide state ----------------------------------------------------------------------

std::array<TfrmView*, kViewSlotCount> ViewSlots{};
std::atomic<int32_t> ViewCount{0};
std::atomic<int32_t> PlayingCount{0};
std::atomic<int32_t> MovieGuard{0};
std::atomic<int32_t> DataCount{0};
std::atomic<int32_t> PackageCount{0};
std::atomic<int32_t> TickerEntryCount{0};
std::atomic<int32_t> TickerLineCount{0};
std::atomic<int32_t> TickerPhraseCount{0};
std::atomic<bool> RegionProcess{false};
TDisplayHooks DisplayHooks;

namespace {

// Days between 1899-12-30 and 1970-01-01.
constexpr double kUnixEpochDays = 25569.0;
// How often a window whose page components draw on its canvas presents it (about 60 Hz).
constexpr uint32_t kComponentPresentMs = 16;
// Line flag of a line that blinks as a whole.
constexpr int32_t kLineBlinks = 0x100;

std::atomic<double> gLastDisplayTime{0.0};

// The clock's time (the clocks' own time source, replaceable in tests).
TDateTime ClockNow() { return ClockTime ? ClockTime() : Now(); }

// Milliseconds until the clocks' next second begins (at least 1).
uint32_t MsToNextSecond()
{
    int h = 0, m = 0, sec = 0, ms = 0;
    DecodeTime(ClockNow(), h, m, sec, ms);
    return uint32_t(std::clamp(1000 - ms, 1, 1000));
}

TDateTime UtcNow()
{
    using namespace std::chrono;
    const double seconds = duration<double>(system_clock::now().time_since_epoch()).count();
    return kUnixEpochDays + seconds / 86400.0;
}

std::map<int32_t, TEntryAction>& EntryActions()
{
    static std::map<int32_t, TEntryAction> actions;
    return actions;
}

void FillBlack(TBitmap& bitmap)
{
    TCanvas& canvas = bitmap.Canvas();
    canvas.Lock();
    canvas.Brush().SetColor(clBlack);
    canvas.FillRect(TRect{0, 0, bitmap.Width(), bitmap.Height()});
    canvas.Unlock();
}

} // namespace

TDateTime LastDisplayTime() { return gLastDisplayTime.load(); }

void StampLastDisplayTime() { gLastDisplayTime.store(UtcNow()); }

TDebugInfo* TrackGdiLog()
{
    static TDebugInfo* target = Debug->OpenLog(".\\TRACKGDI.LOG");
    return target;
}

TDebugInfo* RegionLog()
{
    static TDebugInfo* target = Debug->OpenLog(".\\RGNEXE.LOG");
    return target;
}

void LogRegion(const AnsiString& text) { Debug->LogTo(RegionLog(), text); }

TEntryAction RegisterEntryAction(int32_t kind, TEntryAction action)
{
    auto& actions = EntryActions();
    TEntryAction previous;
    auto it = actions.find(kind);
    if (it != actions.end()) {
        previous = std::move(it->second);
        actions.erase(it);
    }
    if (action)
        actions.emplace(kind, std::move(action));
    return previous;
}

const TEntryAction* FindEntryAction(int32_t kind)
{
    auto& actions = EntryActions();
    auto it = actions.find(kind);
    return it == actions.end() ? nullptr : &it->second;
}

// --- Counted images --------------------------------------------------------------------------

TTrackImage::TTrackImage(const AnsiString& label) : Label(label)
{
    int32_t count = ++FLiveCount;
    Debug->LogTo(TrackGdiLog(), Format("TTrackImage $%08X #%d Create ", unsigned(uintptr_t(this)), count) + Label);
}

TTrackImage::~TTrackImage()
{
    int32_t count = FLiveCount--;
    Debug->LogTo(TrackGdiLog(), Format("TTrackImage $%08X #%d Destroy ", unsigned(uintptr_t(this)), count) + Label);
}

TPackage::TPackage() { ++PackageCount; }

TPackage::~TPackage() { --PackageCount; }

bool TPackage::IsBlockDone(TSchedRunner&) { return false; }

// --- The display state -----------------------------------------------------------------------

namespace {

// The picture a paint device is, where it is one (a window's picture in memory).
QImage* ImageOfDevice(QPaintDevice* device)
{
    return device && device->devType() == QInternal::Image ? static_cast<QImage*>(device) : nullptr;
}

// The picture a painter paints into, where it paints into one.
const QImage* PaintedImage(QPainter& painter)
{
    QPaintEngine* engine = painter.paintEngine();
    return ImageOfDevice(engine ? engine->paintDevice() : nullptr);
}

} // namespace

namespace uDisplay {

// Puts the parts of the back buffer that a paint event asks for straight into the window's own
// picture, byte for byte as drawImage copies between pictures of one layout, a large part's
// rows shared out over the processors: when the painter paints into a 32-bit picture of the
// back buffer's layout, moved but not scaled. False, with nothing done, otherwise. The event's
// region already leaves out what opaque child windows cover.
bool CopyIntoWindowPicture(QPainter& painter, const QImage& image, const QRegion& region)
{
    const QImage* painted = PaintedImage(painter);
    if (!painted)
        return false;
    const QImage& target = *painted;
    const QTransform placed = painter.deviceTransform();
    if (placed.type() > QTransform::TxTranslate || target.format() != image.format() || image.depth() != 32 ||
        target.devicePixelRatio() != 1.0 || image.devicePixelRatio() != 1.0 || target.isNull())
        return false;
    const int dx = int(placed.dx()), dy = int(placed.dy());
    if (dx != placed.dx() || dy != placed.dy())
        return false;
    // The painter's own pixels (the picture is never detached from it).
    auto* bits = const_cast<uchar*>(target.constBits());
    const qsizetype stride = target.bytesPerLine();
    // The region's rectangles come in bands of rows, those of one band side by side. A band is
    // copied a row at a time across all of its rectangles, in memory order: one of many narrow
    // columns (vertical blinds or venetians) would otherwise be read and written down each
    // column in turn, a new page every row.
    std::vector<QRect> band;
    auto copyBand = [&] {
        if (band.empty())
            return;
        const int32_t top = band.front().top(), height = band.front().height();
        int64_t area = 0;
        for (const QRect& to : band)
            area += int64_t(to.width()) * height;
        ForRowBands(height, area, [&](int32_t first, int32_t last) {
            for (int32_t y = top + first; y < top + last; ++y) {
                uchar* out = bits + y * stride;
                const uchar* in = image.constScanLine(y - dy);
                for (const QRect& to : band)
                    std::memcpy(out + to.left() * 4, in + (to.left() - dx) * 4, size_t(to.width()) * 4);
            }
        });
        band.clear();
    };
    for (const QRect& asked : region) {
        const QRect to = asked.intersected(image.rect()).translated(dx, dy).intersected(target.rect());
        if (to.isEmpty())
            continue;
        if (!band.empty() && (band.front().top() != to.top() || band.front().bottom() != to.bottom()))
            copyBand();
        band.push_back(to);
    }
    copyBand();
    return true;
}

TData::TData(TfrmView* view) : FView(view)
{
    ++DataCount;
    FCrawlLock = std::make_unique<TSemaphore>(1);
    FErrors.SetSorted(true);
    FErrors.SetDuplicates(TDuplicates::dupError);
    CallHook(DisplayHooks.LoadWeatherPlugin);
    FPellorinIni = ResolveIniPath("pellorin.ini", "\\Software\\Halvane\\Pellorin");
}

TData::~TData()
{
    // A Pellorin program that failed to start or ended by itself can leave its event open.
    if (FPellorinEvent != -1) {
        Debug->Log("Setting Termination Event");
        EndPellorinEvent(*this);
    }
    if (FDucker)
        CallHook(DisplayHooks.RestoreAudio, *FView);
    FDucker.reset();
    CallHook(DisplayHooks.UnloadWeatherPlugin);
    --DataCount;
}

} // namespace uDisplay

// --- The display window ----------------------------------------------------------------------

TfrmView::TfrmView(QWidget* owner) : TfrmView(owner, TRect{}, false) {}

TfrmView::TfrmView(QWidget* owner, const TRect& rect) : TfrmView(owner, rect, false) {}

TfrmView::TfrmView(QWidget* owner, const TRect& rect, bool child)
    : QWidget(child ? owner : nullptr), FCreateRect(rect), FOwner(owner)
{
    if (FCreateRect.Width() <= 0 || FCreateRect.Height() <= 0)
        FCreateRect = DisplayAreaRect;
    LogLine("TfrmView.Create");
    if (!child) {
        Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint;
        // With the debug log on the window stays behind others, so a debugger can be used.
        if (!Debug->Enabled())
            flags |= Qt::WindowStaysOnTopHint;
        setWindowFlags(flags);
    }
    setGeometry(FCreateRect.Left, FCreateRect.Top, std::max(1, FCreateRect.Width()),
                std::max(1, FCreateRect.Height()));
    CreateSubSched();
}

void TfrmView::CreateSubSched()
{
    LogLine("TfrmView.CreateSubSched");
    if (ViewCount.load() == 0)
        CallHook(DisplayHooks.StartTracking);
    ++ViewCount;
    FData = std::make_unique<uDisplay::TData>(this);
    FRunner = std::make_unique<TSchedRunner>(this);
    FormCreate();
    Debug->LogTo(TrackGdiLog(), "SubSched SetupForm");
    SetupForm();
    DrawCurrentImage();
}

TfrmView::~TfrmView()
{
    LogLine("TfrmView.Destroy");
    FDestroying = true;
    FormDestroy();
    FRunner.reset();
    delete FTimer;
    FTimer = nullptr;
    ReleaseLoaded();
    LogLine("Freeing Data");
    if (FSlot >= 0 && FSlot < kViewSlotCount && ViewSlots[size_t(FSlot)] == this)
        ViewSlots[size_t(FSlot)] = nullptr;
    ResetDisplay();
    FData.reset();
    if (--ViewCount == 0) {
        CallHook(DisplayHooks.EndTracking);
        CallHook(DisplayHooks.EndWebHosts);
    }
    LogLine("TfrmView.Destroyed");
    ChangeLock().Remove(this);
    if (FInhibiting)
        ReleaseScreenSaver();
    CallHook(DisplayHooks.ReleaseMediaSupport);
    if (FSlot == 0 && FOwner && FOwner->isWindow() && ViewSlots[0] == nullptr)
        FOwner->activateWindow();
}

void TfrmView::SetSlot(int32_t slot)
{
    if (slot < 0 || slot >= kViewSlotCount)
        return;
    FSlot = slot;
    ViewSlots[size_t(slot)] = this;
    // Further displays never take input: the operator works with the main display window.
    if (slot >= 1 && isWindow())
        setEnabled(false);
}

void TfrmView::FormCreate()
{
    if (HasSwitch("DEBUGSB")) {
        FStatusBar = new QStatusBar(this);
        FStatusBar->setObjectName("FStatusBar");
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addStretch(1);
        layout->addWidget(FStatusBar);
    }
    setObjectName("frmView");
    // The window list names the program (the original's form name "Bounds" meant nothing to an
    // operator); the role tells it from the program's other windows of that title.
    setWindowTitle(AnsiToQString(GetProgramCaption(0)));
    setWindowRole(QStringLiteral("display"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::BlankCursor);
    EnsureBackBuffer();
}

void TfrmView::FormDestroy()
{
    FData->FStopped = true;
    CallHook(DisplayHooks.FreeDevices, *this);
    CallHook(DisplayHooks.StopSounds, *this);
    if (FData->FDucked)
        CallHook(DisplayHooks.RestoreAudio, *this);
    for (auto& line : FTickerTemplates)
        line.reset();
    FInterruption.reset();
    if (FHotSpotHistory) {
        // The history is a chain through Previous; each node owns only its entries.
        THotSpotPath* node = FHotSpotHistory;
        while (node) {
            THotSpotPath* below = node->Previous;
            delete node;
            node = below;
        }
        FHotSpotHistory = nullptr;
    }
}

void TfrmView::FormActivate()
{
    if (FSlot < 1 || !isWindow())
        return;
    QWidget* front = ViewSlots[0] ? ViewSlots[0] : Application.MainForm();
    if (front && front != this)
        front->raise();
}

bool TfrmView::FormCloseQuery() { return FData->FStopped; }

void TfrmView::FormKeyPress(int key, bool ctrl)
{
    if (key == 27) {
        Abort();
        return;
    }
    if (ctrl && HasSwitch("DEBUGSB")) {
        if (key == 'P')
            PauseView();
        else if (key == 'R')
            ResumeView();
        else if (key == 'Z')
            std::_Exit(0);
        return;
    }
    if (key == 13 && FCrawlPreview) {
        CallHook(DisplayHooks.CrawlPreviewKey, *this, 13);
        FData->FStopped = true;
        FEnterPressed = true;
    }
}

void TfrmView::FormKeyDown(int key)
{
    if (FCrawlPreview && FData->FCrawl) {
        CallHook(DisplayHooks.CrawlPreviewKey, *this, key);
        return;
    }
    if (key == Qt::Key_Space || key == Qt::Key_Down)
        FData->FManualKey = 1;
    else if (key == Qt::Key_Up)
        FData->FManualKey = -1;
}

void TfrmView::FormMouseDown(Qt::MouseButton button, int32_t x, int32_t y)
{
    if (button == Qt::LeftButton)
        CallHook(DisplayHooks.PageClick, *this, x, y);
}

void TfrmView::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    const bool ctrl = (event->modifiers() & Qt::ControlModifier) != 0;
    if (key == Qt::Key_Escape)
        FormKeyPress(27, false);
    else if (key == Qt::Key_Return || key == Qt::Key_Enter)
        FormKeyPress(13, false);
    else if (ctrl && (key == Qt::Key_P || key == Qt::Key_R || key == Qt::Key_Z))
        FormKeyPress(key, true);
    else
        FormKeyDown(key);
}

void TfrmView::mousePressEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    FormMouseDown(event->button(), p.x(), p.y());
}

void TfrmView::closeEvent(QCloseEvent* event)
{
    if (FormCloseQuery())
        event->accept();
    else
        event->ignore();
}

bool TfrmView::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate)
        FormActivate();
    return QWidget::event(event);
}

void TfrmView::resizeEvent(QResizeEvent* event)
{
    EnsureBackBuffer();
    QWidget::resizeEvent(event);
}

void TfrmView::paintEvent(QPaintEvent* event)
{
    if (!FScreen || Application.Terminated())
        return;
    QPainter painter(this);
    if (FWipeOnWindow && FWindowPicture) {
        // A page transition draws straight on the window's picture: what is asked for is there
        // already. Anything else painted from the window (a grab) takes it from that picture,
        // as long as the window still has it: a resize makes the window a new picture and
        // frees the old one, and the transition goes on on the back buffer.
        const QImage shown = std::as_const(*FWindowPicture).Image().ConstView();
        QBackingStore* store = backingStore();
        const QImage* stored = ImageOfDevice(store ? store->paintDevice() : nullptr);
        if (stored && stored->constBits() == shown.constBits()) {
            const QImage* target = PaintedImage(painter);
            if (target && target->constBits() == shown.constBits())
                return;
            if (!uDisplay::CopyIntoWindowPicture(painter, shown, event->region()))
                for (const QRect& r : event->region())
                    painter.drawImage(r.topLeft(), shown, r);
            return;
        }
        LeaveWindowPicture(false);
    }
    FCanvas->Lock();
    const TBitmap& screen = *FScreen;
    // Only the parts asked for are copied: a blink or a clock hand repaints its own rectangle.
    const QImage image = screen.Image().ConstView();
    if (!uDisplay::CopyIntoWindowPicture(painter, image, event->region()))
        for (const QRect& r : event->region())
            painter.drawImage(r.topLeft(), image, r);
    FCanvas->Unlock();
}

void TfrmView::EnsureBackBuffer()
{
    const int32_t w = std::max(1, width());
    const int32_t h = std::max(1, height());
    if (!FScreen) {
        FScreen = std::make_unique<TBitmap>(w, h, pf32bit);
        FCanvas = &FScreen->Canvas();
        FillBlack(*FScreen);
        return;
    }
    if (FScreen->Width() == w && FScreen->Height() == h)
        return;
    // The bitmap keeps its canvas, which a running wipe may hold.
    FCanvas->Lock();
    FScreen->SetSize(w, h);
    FCanvas->Unlock();
    FillBlack(*FScreen);
}

bool TfrmView::WindowPictureFree() const
{
    if (!FScreen || !isWindow() || !isVisible() || !updatesEnabled() || Application.Terminated())
        return false;
    // A child window paints into the same picture: a transition that reads back the frame it
    // showed would take the child's pixels for its own.
    for (const QObject* child : children()) {
        const auto* widget = qobject_cast<const QWidget*>(child);
        if (widget && !widget->isWindow() && widget->isVisible())
            return false;
    }
    return true;
}

bool TfrmView::OpenWindowPicture()
{
    if (FWindowPictureOpen)
        return true;
    QBackingStore* store = backingStore();
    const QRect whole = rect();
    if (!store || !FScreen || whole.isEmpty() || store->size() != whole.size())
        return false;
    store->beginPaint(QRegion(whole));
    QImage* image = ImageOfDevice(store->paintDevice());
    const QImage::Format layout = std::as_const(*FScreen).Image().ConstView().format();
    // The X server's window of an opaque window takes a picture's colour only, which Qt keeps
    // in the alpha-holding twin of the back buffer's layout (a faster one to paint on): the
    // same bytes where the colour is.
    const QWindow* handle = windowHandle();
    const bool opaque = handle && !handle->format().hasAlpha() && !testAttribute(Qt::WA_TranslucentBackground);
    const bool sameLayout =
        image && (image->format() == layout || (opaque && layout == QImage::Format_RGB32 &&
                                                 image->format() == QImage::Format_ARGB32_Premultiplied));
    // Rows packed top down, as a bitmap over the memory takes them.
    const bool plain = sameLayout && !image->isNull() && image->size() == whole.size() && image->depth() == 32 &&
                       image->devicePixelRatio() == 1.0 && image->bytesPerLine() == qsizetype(whole.width()) * 4;
    uchar* bits = plain ? image->bits() : nullptr;
    if (bits && FWindowPicture) {
        const TDibImage& held = std::as_const(*FWindowPicture).Image();
        if (held.Bits() != bits || held.Width() != whole.width() || held.Height() != whole.height())
            bits = nullptr;
    }
    if (!bits) {
        store->endPaint();
        return false;
    }
    if (!FWindowPicture) {
        FWindowPicture = std::make_unique<TBitmap>();
        FWindowPicture->SetPixelFormat(pf32bit);
        FWindowPicture->Image() = TDibImage::Over(bits, whole.width(), whole.height());
    }
    FWindowPictureOpen = true;
    return true;
}

void TfrmView::CloseWindowPicture()
{
    if (!FWindowPictureOpen)
        return;
    FWindowPictureOpen = false;
    if (QBackingStore* store = backingStore())
        store->endPaint();
}

void TfrmView::LeaveWindowPicture(bool keepShown)
{
    if (!FWipeOnWindow)
        return;
    if (keepShown && OpenWindowPicture()) {
        const TDibImage& shown = std::as_const(*FWindowPicture).Image();
        TCanvasLock lock(*FCanvas);
        TDibImage& back = FScreen->Image();
        const int32_t rows = std::min(shown.Height(), back.Height());
        const size_t bytes = size_t(std::min(shown.Width(), back.Width())) * 4;
        if (back.BitsPerPixel() == 32)
            for (int32_t y = 0; y < rows; ++y)
                std::memcpy(back.Row(y), shown.Row(y), bytes);
    }
    CloseWindowPicture();
    FWipeOnWindow = false;
    if (FData->FWipe && FWindowPicture && FData->FWipe->Canvas == &FWindowPicture->Canvas())
        FData->FWipe->Retarget(FCanvas);
    FWindowPicture.reset();
}

bool TfrmView::EndOnWindowPicture(const TBitmap& next)
{
    if (!FWipeOnWindow || !FScreen || !OpenWindowPicture())
        return false;
    TCanvasLock lock(*FCanvas);
    const TDibImage& from = next.Image();
    TDibImage& back = FScreen->Image();
    TDibImage& shown = FWindowPicture->Image();
    const int32_t w = back.Width(), h = back.Height();
    // The back buffer takes the picture's bytes as they are: whole where it keeps alpha (from a
    // picture that has it), and where it ignores alpha that byte means nothing there.
    const bool layouts = from.Format() == pf32bit && back.Format() == pf32bit && shown.Format() == pf32bit &&
                         (back.Alpha() == afIgnored || from.Alpha() != afIgnored);
    if (!layouts || FCanvas->HasClipRegion() || from.Width() != w || from.Height() != h || shown.Width() != w ||
        shown.Height() != h)
        return false;
    const size_t bytes = size_t(w) * 4;
    ForRowBands(h, int64_t(w) * h, [&](int32_t first, int32_t last) {
        for (int32_t y = first; y < last; ++y) {
            const uint8_t* row = from.Row(y);
            std::memcpy(back.Row(y), row, bytes);
            std::memcpy(shown.Row(y), row, bytes);
        }
    });
    return true;
}

TRect TfrmView::ClientRect() const { return TRect{0, 0, std::max(1, width()), std::max(1, height())}; }

void TfrmView::Present()
{
    FPresentTick = GetTickCount();
    ++FPresents;
    update();
}

// --- Added virtual operations ----------------------------------------------------------------

void TfrmView::DrawCurrentImage()
{
    CallHook(DisplayHooks.AcquireMediaSupport);
    if (!FData->FCurrentImage)
        return;
    FCanvas->Lock();
    FCanvas->Draw(0, 0, FData->FCurrentImage->Bitmap());
    FCanvas->Unlock();
    Present();
}

void TfrmView::RunNext()
{
    if (!Application.Terminated())
        FRunner->Step();
}

void TfrmView::ProcessMessagesFor(uint32_t ms)
{
    // What is waiting is handled in one call. A time limit would let the 1-ms timers of
    // other windows keep this loop for the whole of it.
    (void)ms;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (RegionProcess && !FData->FCrawlActive)
        Sleep(0);
}

void TfrmView::TrackLog(const AnsiString& fileName) { CallHook(DisplayHooks.TrackDisplay, fileName, FSlot, -1); }

// --- Operations ------------------------------------------------------------------------------

AnsiString TfrmView::StatusText() const
{
    AnsiString animation = DisplayHooks.AnimationStatusText ? DisplayHooks.AnimationStatusText() : AnsiString();
    return "Mem:<" + MemoryUsageText() + "> GDI=0 USER=0 MKT=" + IntToStr(TickerEntryCount.load()) + ":" +
           IntToStr(TickerLineCount.load()) + "/" + IntToStr(TickerPhraseCount.load()) + animation +
           Format(" DISP=(PG=%d LN=%d PH=%d PIC=%d IMG=%d PKG=%d SCD=%d DTA=%d PBMP=%d PPIC=%d) ANIM=(AW=%d AP=%d "
                  "WMP=%d)",
                  0, 0, 0, TTrackPicture::LiveCount(), TTrackImage::LiveCount(), PackageCount.load(),
                  SchedCount.load(), DataCount.load(), TPageBitmap::LiveCount(), TPagePicture::LiveCount(), 0, 0,
                  0) +
           " _";
}

void TfrmView::Idle()
{
    RestFromTransition();
    // The status text costs a memory query; it is built only where it is shown.
    const bool debugText = Debug->Enabled() && !FStatusBar && HasSwitch("DEBUG");
    AnsiString text;
    if (FStatusBar || debugText)
        text = StatusText();
    uDisplay::TData& d = *FData;
    if (!d.FStopped) {
        if (d.FComponentsRunning) {
            FAnimationTick = GetTickCount();
            if (d.FPage) {
                d.FPage->UpdateAnimation(false);
            } else {
                CallHook(DisplayHooks.TickClock, *this);
                // The clock entry's clock draws straight on the back buffer: what it drew is
                // presented.
                if (auto* clock = dynamic_cast<TAnalogClock*>(d.FClock.get()))
                    CanvasChanged(clock->TakeDrawnRect());
            }
            // The page's components draw on the back buffer and say where (CanvasChanged);
            // only that is presented. Without that hook, the whole frame is, at a frame's pace.
            const bool tracked = PageCanvasChangedHook == &DisplayPageCanvasChanged;
            if (debugText || (!tracked && PageNeedsTurns())) {
                if (GetTickCount() - FPresentTick >= kComponentPresentMs)
                    Present();
            }
        }
        if (!FDirty.isEmpty()) {
            update(FDirty);
            FDirty = QRegion();
        }
        if (d.FCrawlActive && d.FCrawlLock->Lock(0)) {
            CallHook(DisplayHooks.CrawlIdle, *this);
            d.FCrawlLock->Unlock();
        }
        if (FStatusBar) {
            FStatusBar->showMessage(QString::fromLatin1(text.c_str()));
            FStatusBar->repaint();
        } else if (debugText) {
            FCanvas->Lock();
            FCanvas->SetTextColor(clWhite);
            FCanvas->SetBkColor(clBlack);
            FCanvas->TextOut(0, 0, text);
            FCanvas->Unlock();
        }
    }
    // Right after the loop's rest the queue is empty and the processor was just given up:
    // the turns of the step that follows within a millisecond do neither again.
    if (std::chrono::steady_clock::now() - FRestEnded >= kFreshRest) {
        ProcessMessagesFor(1000);
        Sleep(0);
    }
    if (debugText && !text.empty()) {
        text.back() = '#';
        FCanvas->Lock();
        FCanvas->TextOut(0, 0, text);
        FCanvas->Unlock();
    }
}

bool TfrmView::PageNeedsTurns() const
{
    const uDisplay::TData& d = *FData;
    if (!d.FComponentsRunning)
        return false;
    if (!d.FPage)
        return d.FClock != nullptr;
    TTextPage& page = *d.FPage;
    if (page.AnimatedItems.Count() > 0 || !page.Components.empty())
        return true;
    for (const TTextLine* line = page.FirstLine; line; line = line->Next) {
        if (line->Flags & (kLineBlinks | lfAnimated | lfAnimatedPicture))
            return true;
        for (const TTextPhrase* phrase = line->FirstPhrase; phrase; phrase = phrase->Next)
            if (phrase->Flags & pfBlink)
                return true;
    }
    return false;
}

void TfrmView::CanvasChanged(const TRect& rect)
{
    const QRect r = QRect(rect.Left, rect.Top, rect.Width(), rect.Height()).intersected(QWidget::rect());
    if (!r.isEmpty())
        FDirty += r;
}

uint32_t TfrmView::MsToNextPageChange() const
{
    const uDisplay::TData& d = *FData;
    if (!d.FComponentsRunning)
        return kNothingDue;
    const uint32_t tick = GetTickCount();
    // The rest of a period that started at `start` (0 when it is over).
    const auto rest = [tick](uint32_t start, uint32_t period) -> uint32_t {
        const uint32_t elapsed = tick - start;
        return elapsed >= period ? 0 : period - elapsed;
    };
    const uint32_t frame = rest(FAnimationTick, kFrameMs);
    if (!d.FPage) {
        if (!d.FClock)
            return kNothingDue;
        return dynamic_cast<const TAnalogClock*>(d.FClock.get()) ? MsToNextSecond() : 0;
    }
    const TTextPage& page = *d.FPage;
    uint32_t wait = kNothingDue;
    for (TObject* object : const_cast<TObjectList&>(page.AnimatedItems).List()) {
        const auto* item = static_cast<const TAnimatedItem*>(object);
        // A disabled item is not stepped, so it changes nothing.
        if (!item->Enabled)
            continue;
        if (item->LastStep == 0)
            return 0;
        wait = std::min(wait, rest(item->LastStep, uint32_t(std::max(0, item->Delay))));
    }
    for (const TTextLine* line = page.FirstLine; line; line = line->Next) {
        if (line->Flags & (lfAnimated | lfAnimatedPicture))
            wait = std::min(wait, frame);
        for (const TTextPhrase* phrase = line->FirstPhrase; phrase; phrase = phrase->Next)
            if ((phrase->Flags & pfBlink) && phrase->BlinkRate > 0)
                wait = std::min(wait, rest(phrase->BlinkTick, 1000u / uint32_t(phrase->BlinkRate)));
    }
    for (QObject* object : page.Components) {
        if (dynamic_cast<const TAnalogClock*>(object))
            wait = std::min(wait, MsToNextSecond());
        else if (dynamic_cast<const TPageComponent*>(object))
            wait = std::min(wait, frame);
        // Other windows on the page paint themselves.
    }
    return wait;
}

void DisplayPageCanvasChanged(TTextPage& page, const TRect& targetRect)
{
    if (auto* view = dynamic_cast<TfrmView*>(page.View))
        view->CanvasChanged(targetRect);
    else if (auto* widget = qobject_cast<QWidget*>(page.View))
        widget->update();
}

namespace {

// Notes whether anything reached the application other than a tick of the main window's
// heartbeat, a crawl's own step or the painting of what was drawn (a crawl's frame, a blink):
// none changes what the loop waits for. The filter only looks; every event goes on to its
// receiver.
class TWakeWatch : public QObject {
public:
    bool Woken = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::UpdateRequest:
        case QEvent::Paint: break;
        case QEvent::Timer:
            if (!IsHeartbeatTimer(watched) && !IsCrawlPaceTimer(watched))
                Woken = true;
            break;
        default: Woken = true;
        }
        return false;
    }
};

} // namespace

void TfrmView::WaitForEvents(uint32_t ms)
{
    // A timer event is what ends the wait when nothing else comes; a precise one keeps page
    // times to the millisecond.
    std::unique_ptr<QObject> ownTimer, ownWatch;
    const bool nested = std::exchange(FResting, true);
    if (!FWakeTimer) {
        FWakeTimer = std::make_unique<QTimer>();
        FWakeWatch = std::make_unique<TWakeWatch>();
    }
    if (nested) {
        ownTimer = std::make_unique<QTimer>();
        ownWatch = std::make_unique<TWakeWatch>();
    }
    QTimer& wake = *static_cast<QTimer*>(nested ? ownTimer.get() : FWakeTimer.get());
    TWakeWatch& watch = *static_cast<TWakeWatch*>(nested ? ownWatch.get() : FWakeWatch.get());
    watch.Woken = false;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(int(ms));
    // What is left of the wait, counted here: asking the timer walks the thread's timers.
    const uint64_t deadline = GetTickCount64() + ms;
    const auto remaining = [deadline] {
        const uint64_t now = GetTickCount64();
        return now >= deadline ? int64_t(0) : int64_t(deadline - now);
    };
    // The heartbeat's ticks are served while the page stands without waking the loop: a
    // tick that changes what plays posts an event or leaves the runner with nothing to wait
    // for, and either ends the wait.
    // A wait that is only the longest sleep (nothing due) ends with the last tick before it
    // would: the step shares that wake-up instead of having one of its own.
    const bool nothingDue = ms >= TSchedRunner::kIdleWaitCapMs;
    QCoreApplication::instance()->installEventFilter(&watch);
    while (true) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (watch.Woken || !wake.isActive())
            break;
        if (nothingDue && remaining() <= kHeartbeatIntervalMs)
            break;
        const uint32_t due = FRunner->IdleWaitMs();
        if (due == 0 || int64_t(due) + 1 < remaining())
            break;
    }
    QCoreApplication::instance()->removeEventFilter(&watch);
    wake.stop();
    FResting = nested;
    FRestEnded = std::chrono::steady_clock::now();
}

void TfrmView::PlayUntilDone()
{
    Debug->LogTo(TrackGdiLog(), "TfrmView.Run SetupForm");
    SetupForm();
    FData->FStopped = false;
    FData->FRunning = true;
    show();
    HoldScreenSaver();
    while (true) {
        Idle();
        if (!FRunner->Step())
            break;
        // While a page only stands, the loop sleeps until something happens or the page is
        // due, instead of turning a thousand times a second for nothing.
        if (const uint32_t wait = FRunner->IdleWaitMs()) {
            WaitForEvents(wait);
            FRunner->FRested = true;
        }
    }
    ReleaseScreenSaver();
    FData->FRunning = false;
    hide();
}

void TfrmView::RunSchedule(const AnsiString& path)
{
    CallHook(DisplayHooks.LoadInterruptions, *this);
    ++PlayingCount;
    FRunner->FSchedulePath = path;
    FRunner->ReloadSchedule();
    if (FRunner->FHead) {
        if (FSlot == 0)
            PrepareScheduleRegions();
        PlayUntilDone();
    } else {
        DisplayMessageDlgCentred("There is nothing to display", mtWarning, MsgDlgButton(mbOK), 0);
    }
    --PlayingCount;
    LogLine("Freeing View #" + IntToStr(FSlot));
    delete this;
}

void TfrmView::ChangeSchedule(const AnsiString& path)
{
    FRunner->FSchedulePath = path;
    FRunner->ReloadSchedule();
    FData->FNextTime = GetTickCount64();
}

void TfrmView::SetSchedule(TSched* chain)
{
    if (chain == FRunner->FHead)
        return;
    FRunner->FreeSchedule();
    FRunner->FHead = chain;
}

void TfrmView::StartTimerDrive()
{
    show();
    if (isWindow() && !FInhibiting) {
        HoldScreenSaver();
        FInhibiting = true;
    }
    delete FTimer;
    FTimer = new QTimer(this);
    FTimer->setInterval(1);
    QObject::connect(FTimer, &QTimer::timeout, this, [this] { RunNext(); });
    FTimer->start();
}

void TfrmView::StopBackground()
{
    LogLine("Stop Background");
    if (FMovieRunning) {
        LogLine("Stopping background movie");
        FMovieRunning = false;
    }
    delete FTimer;
    FTimer = nullptr;
    if (FInhibiting) {
        ReleaseScreenSaver();
        FInhibiting = false;
    }
    StopPageComponents();
    RetirePage();
}

void TfrmView::Abort()
{
    // The region children of the slot end only when the window really stops: a wrong
    // password keeps the whole display, regions included, running.
    if (!FData->FPassword.empty()) {
        bool accepted = DisplayHooks.CheckPassword ? DisplayHooks.CheckPassword(*this, FData->FPassword)
                                                   : TfrmPassword(this).CheckPassword(FData->FPassword);
        if (!accepted)
            return;
    }
    if (HasSlotEvent()) {
        LogRegion("Setting close event trigger");
        SignalSlotEvent();
    }
    FData->FStopped = true;
}

void TfrmView::PauseView()
{
    FPaused = true;
    // A paused window does not step: it gives up the change lock and its place in line, so
    // that the other windows go on changing.
    if (FData->FHoldsLock) {
        ReleasePageChange(this);
        FData->FHoldsLock = false;
    }
    ChangeLock().Remove(this);
    if (FData->FPage)
        FData->FPage->PauseDisplay();
    hide();
}

void TfrmView::ResumeView()
{
    show();
    if (FData->FPage)
        FData->FPage->ResumeDisplay();
    FPaused = false;
}

void TfrmView::ResetWait() { FData->FNextTime = GetTickCount64(); }

void TfrmView::ResetWaits()
{
    FData->FNextTime = GetTickCount64();
    FData->FNextPage.clear();
    FData->FPendingCrawlFile.clear();
    FData->FSoundFile.clear();
    FData->FBgSoundFile.clear();
}

void TfrmView::ShowErrorOnce(const AnsiString& message)
{
    try {
        int index = 0;
        if (FData->FErrors.Find(message, index))
            return;
        FData->FErrors.Add(message);
        LogStatus(message);
    } catch (...) {
    }
}

bool TfrmView::IsBusy() const { return FData->FWipeRunning || FData->FWebShown || FData->FDisplaying; }

void TfrmView::LogLine(const AnsiString& text) { Debug->Log(IntToStr(FSlot) + " " + text); }

void TfrmView::SetupForm()
{
    const TRect client = ClientRect();
    auto ensure = [&](std::unique_ptr<TTrackImage>& image, const char* label) {
        if (image && image->Width() == client.Width() && image->Height() == client.Height())
            return;
        image = std::make_unique<TTrackImage>(label);
        image->Visible = false;
        image->Picture.SetGraphicOwned(std::make_unique<TBitmap>(client.Width(), client.Height(), pf32bit));
        FillBlack(image->Bitmap());
    };
    ensure(FData->FCurrentImage, "SetupForm: OldImage");
    // The black image of a change through black is made when one starts.
    if (FData->FBlackImage && (FData->FBlackImage->Width() != client.Width() ||
                               FData->FBlackImage->Height() != client.Height()))
        FData->FBlackImage.reset();
}

void TfrmView::ResetDisplay()
{
    uDisplay::TData& d = *FData;
    StopWipe();
    d.FPage.reset();
    d.FPreviousPage.reset();
    d.FNextImage.reset();
    d.FWipe.reset();
    if (d.FWebBrowser || d.FPreparedWeb)
        CallHook(DisplayHooks.CloseWebPage, *this);
    d.FWebShown = false;
    d.FPackages.clear();
    d.FClock.reset();
    d.FWipeOut.reset();
    d.FWipeIn.reset();
    if (d.FPellorinRunning) {
        LogLine("Setting Termination Event");
        EndPellorin();
    }
}

// --- Region windows --------------------------------------------------------------------------

TfrmRegion::TfrmRegion(QWidget* owner, const TRect& rect) : TfrmRegion(owner, rect, true) {}

TfrmRegion::TfrmRegion(QWidget* owner, const TRect& rect, bool child) : TfrmView(owner, rect, child) {}

TfrmRegion::~TfrmRegion()
{
    const int32_t index = RegionIndex();
    EndRegionProcess();
    LogRegion("TfrmRegion.Destroyed #" + IntToStr(index));
}

void TfrmRegion::DrawCurrentImage()
{
    FProcessHandle = -1;
    FThreadHandle = -1;
    TfrmView::DrawCurrentImage();
}

void TfrmRegion::RunNext()
{
    if (!FData->FStopped && CheckTermination()) {
        LogRegion("Event trigger set, setting abort flag");
        FData->FStopped = true;
    }
    TfrmView::RunNext();
}

void TfrmRegion::ProcessMessagesFor(uint32_t) {}

void TfrmRegion::TrackLog(const AnsiString& fileName)
{
    CallHook(DisplayHooks.TrackDisplay, fileName, FSlot, RegionIndex());
}

TfrmRegionApp::TfrmRegionApp(QWidget* owner, const TRect& rect) : TfrmRegion(owner, rect, false) {}

TfrmRegionApp::~TfrmRegionApp() = default;

void TfrmRegionApp::DrawCurrentImage() { TfrmRegion::DrawCurrentImage(); }

} // namespace kym

// Page components and the page timer: a shown page keeps its live components, starts, pauses,
// resumes and stops them with itself, hands a running one over to the next page, and steps
// its animated pictures, blinking phrases and animated lines from a 10-ms timer on the GUI
// thread.
//
// A step draws on one work buffer per page that lives as long as the page runs: the step
// first restores from the background only what the previous step drew over, so that no
// page-size image is copied every 10 ms; what reaches the target is what a fresh copy of the
// background would have given.
#include <algorithm>
#include <exception>

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "foundation/dutils_keyvalue.h"
#include "model/uAnimatedItem.h"
#include "model/uBasicTextPage.h"
#include "model/uDisplayComponent.h"
#include "model/uPageLive.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "platform/sys/clock.h"

namespace kym {

namespace {

constexpr int kTimerInterval = 10;        // milliseconds
constexpr int32_t kLineBlink = 0x100;     // a line that blinks as a whole
constexpr int32_t kLineAnimatedShown = lfAnimated | lfPrepared;
constexpr int32_t kSpecialInPlace = 0x20; // draw flag: make no components again
constexpr int32_t kMovieMuted = 0x80;     // Param1 bit of a movie line
constexpr int32_t kEditDrawFlags = 13;

// The page timer: a precise 10-ms QTimer on the thread that started the page. It steps the
// page while the page is neither loading, stopped nor paused.
class TPageTimer : public QObject {
public:
    explicit TPageTimer(TTextPage& page) : FPage(page)
    {
        FTimer.setTimerType(Qt::PreciseTimer);
        FTimer.setInterval(kTimerInterval);
        QObject::connect(&FTimer, &QTimer::timeout, this, [this] { Fire(); });
    }
    // False when the thread has no event dispatcher to run a timer on.
    bool Start()
    {
        FTimer.start();
        return FTimer.isActive();
    }
    // Stops the timer and frees it; a timer that is firing right now is freed once its
    // signal has returned.
    void Release()
    {
        FTimer.stop();
        if (FFiring)
            deleteLater();
        else
            delete this;
    }

private:
    void Fire()
    {
        if (FPage.Loading)
            return;
        FFiring = true;
        // Nothing may leave through the event loop; a failing step waits for the next tick.
        try {
            FPage.TimerTick();
        } catch (const std::exception&) {
        }
        FFiring = false;
    }

    TTextPage& FPage;
    QTimer FTimer;
    bool FFiring = false;
};

// The work buffer of this step: equal to the background wherever the step will read it.
// Made once per running page; later steps restore only what the previous one drew over.
TPageBitmap& EnsureWorkBitmap(TTextPage& page, TCanvas& target, bool& readyThisStep)
{
    if (!page.BackgroundImage)
        SetPageBackground(page, CopyPageFromTarget(page, target));
    if (!page.WorkImage) {
        page.WorkImage = std::make_unique<TPageBitmap>(*page.BackgroundImage);
        page.WorkStale = QRegion();
    } else if (!readyThisStep && !page.WorkStale.isEmpty()) {
        TCanvas& work = page.WorkImage->Canvas();
        TCanvas& background = page.BackgroundImage->Canvas();
        work.SetCopyMode(SRCCOPY);
        for (const QRect& r : page.WorkStale) {
            const TRect t{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
            work.CopyRect(t, background, t);
        }
        page.WorkStale = QRegion();
    }
    readyThisStep = true;
    return *page.WorkImage;
}

void TellCanvasChanged(TTextPage& page, const TRect& targetRect)
{
    if (PageCanvasChangedHook && !IsEmptyRect(targetRect))
        PageCanvasChangedHook(page, targetRect);
}

void Widen(TRect& dirty, QRegion& drawn, const TRect& r)
{
    if (IsEmptyRect(r))
        return;
    const TRect wide = InflateRect(r, 2);
    dirty = UnionRects(dirty, wide);
    drawn += QRect(wide.Left, wide.Top, wide.Width(), wide.Height());
}

// A guarded copy of the list: a component may leave it, or be freed by another, while the
// page serves them.
std::vector<QPointer<QObject>> Snapshot(const std::vector<QObject*>& components)
{
    return std::vector<QPointer<QObject>>(components.begin(), components.end());
}

template <class F> void ForEachPageComponent(const std::vector<QObject*>& components, F f)
{
    for (const QPointer<QObject>& object : Snapshot(components))
        if (TPageComponent* c = AsPageComponent(object.data()))
            f(*c);
}

// Windowed controls in the list that are not page components.
template <class F> void ForEachOtherWidget(const std::vector<QObject*>& components, F f)
{
    for (const QPointer<QObject>& object : Snapshot(components))
        if (object && !AsPageComponent(object.data()))
            if (auto* widget = qobject_cast<QWidget*>(object.data()))
                f(*widget);
}

} // namespace

// --- helpers shared with the animated lines

std::unique_ptr<TPageBitmap> CopyPageFromTarget(TTextPage& page, TCanvas& target)
{
    auto image = std::make_unique<TPageBitmap>();
    image->SetSize(page.Width, page.Height);
    image->Canvas().Brush().SetColor(clBlack);
    TCanvasLock lock(target);
    TCanvas& canvas = image->Canvas();
    canvas.SetCopyMode(SRCCOPY);
    canvas.CopyRect(TRect{0, 0, page.Width, page.Height}, target, page.PageToTarget(TRect{0, 0, page.Width, page.Height}));
    return image;
}

void SetPageBackground(TTextPage& page, std::unique_ptr<TPageBitmap> image)
{
    page.BackgroundImage = std::move(image);
    page.WorkImage.reset();
    page.WorkStale = QRegion();
}

void CopyPageRectToTarget(TTextPage& page, TCanvas& target, TBitmap& work, const TRect& r)
{
    const TRect inside = IntersectRects(r, TRect{0, 0, work.Width(), work.Height()});
    if (IsEmptyRect(inside))
        return;
    const TRect dest = page.PageToTarget(inside);
    const uint32_t mode = target.CopyMode();
    target.SetCopyMode(SRCCOPY);
    target.CopyRect(dest, work.Canvas(), inside);
    target.SetCopyMode(mode);
    TellCanvasChanged(page, dest);
}

std::unique_ptr<TTextLine> CloneUnchanged(TTextPage& page, TTextLine& line)
{
    const int32_t flags = line.Flags;
    std::unique_ptr<TTextLine> clone = page.CloneLine(&line);
    line.Flags = flags;
    return clone;
}

int32_t PageElapsedMs(const TTextPage& page)
{
    const uint32_t elapsed = GetTickCount() - page.StartTick;
    return int32_t(std::min<uint32_t>(elapsed, uint32_t(INT32_MAX)));
}

// --- the component list

QObject* TTextPage::GetComponent(int32_t index) const
{
    if (index < 0 || size_t(index) >= Components.size())
        return nullptr;
    return Components[size_t(index)];
}

void TTextPage::AddComponent(QObject* control)
{
    Components.push_back(control);
}

void TTextPage::RemoveComponent(QObject* control)
{
    Components.erase(std::remove(Components.begin(), Components.end(), control), Components.end());
}

void TTextPage::SetComponentsParent(QWidget* parent)
{
    for (const QPointer<QObject>& object : Snapshot(Components)) {
        if (!object)
            continue;
        try {
            if (TPageComponent* c = AsPageComponent(object.data()))
                c->SetParentControl(parent);
            else if (auto* widget = qobject_cast<QWidget*>(object.data()))
                widget->setParent(parent);
        } catch (const std::exception&) {
            // One component that cannot move must not keep the others off the view.
        }
    }
}

void TTextPage::SetScreenArea(QScreen* monitor, int32_t value, const TRect& rect)
{
    // A page without a size cannot be scaled; its components keep their own bounds.
    const double sx = Width > 0 ? double(rect.Width()) / Width : 1.0;
    const double sy = Height > 0 ? double(rect.Height()) / Height : 1.0;
    ForEachPageComponent(Components, [&](TPageComponent& c) {
        c.SetMonitor(monitor, value, MapRect(c.BoundsRect(), 0, 0, sy, sx));
    });
}

void TTextPage::SetDisplayArea(TCanvas* canvas, int32_t mode, bool addPageOffsets, const TRect& rect)
{
    DisplayRect = rect;
    DisplayMode = mode;
    DisplayCanvas = canvas;
    ForEachPageComponent(Components, [&](TPageComponent& c) {
        c.SetCanvasPlacement(canvas, mode, MapToDisplay(c.PageRect, addPageOffsets));
    });
}

void TTextPage::ShowComponents()
{
    ForEachPageComponent(Components, [](TPageComponent& c) { c.PrepareDisplay(); });
    ForEachOtherWidget(Components, [](QWidget& w) { w.setVisible(true); });
}

// --- start, stop, pause, resume

void TTextPage::StartDisplay(TCanvas* canvas, int32_t flags)
{
    enum : int32_t { sdAlwaysTimer = 0x1, sdNoBackground = 0x2, sdNoComponents = 0x4, sdNoTimer = 0x8 };

    StopDisplay();
    Canvas = canvas;

    int blinking = 0, animated = 0;
    for (TTextLine* line = FirstLine; line; line = line->Next) {
        if (line->Flags & kLineBlink)
            ++blinking;
        if ((line->Flags & kLineAnimatedShown) == kLineAnimatedShown)
            ++animated;
        for (TTextPhrase* phrase = line->FirstPhrase; phrase; phrase = phrase->Next)
            if (phrase->Flags & pfBlink)
                ++blinking;
    }

    if ((animated > 0 || (blinking > 0 && !Editing)) && !BackgroundKept) {
        SetPageBackground(*this, nullptr);
        if (!(flags & sdNoBackground) && canvas)
            SetPageBackground(*this, CopyPageFromTarget(*this, *canvas));
    }

    if ((animated > 0 || blinking > 0 || (flags & sdAlwaysTimer)) && !(flags & sdNoTimer)) {
        auto* timer = new TPageTimer(*this);
        TimerWindow = timer;
        if (!timer->Start()) {
            timer->Release();
            TimerWindow = nullptr;
            throw EOSError("The page timer cannot run on this thread", 0);
        }
    }

    if (!(flags & sdNoComponents)) {
        ForEachPageComponent(Components, [](TPageComponent& c) { c.StartDisplay(); });
        ForEachOtherWidget(Components, [](QWidget& w) { w.setVisible(true); });
    }

    StartTime = Now();
    StartTick = GetTickCount();
    Loading = 0;
}

void TTextPage::StopDisplay()
{
    Loading = 1;
    if (TimerWindow) {
        static_cast<TPageTimer*>(TimerWindow)->Release();
        TimerWindow = nullptr;
    }
    // A stopped page holds no page-size buffer; the next start makes a fresh one.
    WorkImage.reset();
    WorkStale = QRegion();
    ForEachPageComponent(Components, [](TPageComponent& c) { c.StopDisplay(); });
}

void TTextPage::PauseDisplay()
{
    Loading = 1;
    ForEachPageComponent(Components, [](TPageComponent& c) { c.PauseDisplay(); });
}

void TTextPage::ResumeDisplay()
{
    Loading = 0;
    ForEachPageComponent(Components, [](TPageComponent& c) { c.ResumeDisplay(); });
}

void TTextPage::HideComponents()
{
    ForEachPageComponent(Components, [](TPageComponent& c) { c.SetVisible(false); });
}

void TTextPage::PaintComponents(TCanvas& canvas)
{
    TCanvasLock lock(canvas);
    ForEachPageComponent(Components, [&](TPageComponent& c) {
        c.Ready();
        const TRect bounds = c.BoundsRect();
        c.PaintControl(canvas, bounds.Left, bounds.Top);
    });
}

// --- the timer step

void TTextPage::TimerTick()
{
    if (ManualAnimation)
        return;
    struct TInTimer {
        uint8_t& Flag;
        explicit TInTimer(uint8_t& flag) : Flag(flag) { Flag = 1; }
        ~TInTimer() { Flag = 0; }
    } inTimer(InTimer);
    UpdateAnimation(false);
}

void TTextPage::UpdateAnimation(bool forced)
{
    if (Loading)
        return;
    if (!InTimer)
        ManualAnimation = 1;
    BackgroundKept = 0;

    std::unique_ptr<TCanvasLock> lock;
    if (Canvas) {
        lock = std::make_unique<TCanvasLock>(*Canvas);
        TCanvas& target = *Canvas;
        bool workReady = false;
        TRect dirty;
        QRegion drawn;
        try {
            for (TObject* object : AnimatedItems.List()) {
                auto* item = static_cast<TAnimatedItem*>(object);
                if (forced || item->IsDue()) {
                    item->Step(target);
                    TellCanvasChanged(*this, item->Rect);
                }
            }

            const uint32_t tick = GetTickCount();
            for (TTextLine* line = FirstLine; line; line = line->Next) {
                if (!line->BlinkStep(tick) || (line->Flags & kLineAnimatedShown) == kLineAnimatedShown)
                    continue;
                if (Editing) {
                    line->Draw(target, *this, kEditDrawFlags, OffsetX, OffsetY);
                    const TRect& r = line->Rect;
                    TellCanvasChanged(*this, InflateRect(TRect{r.Left + OffsetX, r.Top + OffsetY, r.Right + OffsetX,
                                                                r.Bottom + OffsetY}, 2));
                    continue;
                }
                TPageBitmap& work = EnsureWorkBitmap(*this, target, workReady);
                line->Draw(work.Canvas(), *this, 0, 0, 0);
                line->Draw(BackgroundImage->Canvas(), *this, 0, 0, 0);
                CopyPageRectToTarget(*this, target, work, InflateRect(line->Rect, 2));
            }

            const int32_t t = PageElapsedMs(*this);
            for (TTextLine* line = FirstLine; line; line = line->Next) {
                if ((line->Flags & kLineAnimatedShown) != kLineAnimatedShown)
                    continue;
                TPageBitmap& work = EnsureWorkBitmap(*this, target, workReady);
                std::unique_ptr<TTextLine> clone = CloneUnchanged(*this, *line);
                TRect previous;
                DrawAnimatedLine(*clone, work.Canvas(), previous, *line, t);
                Widen(dirty, drawn, previous);
                Widen(dirty, drawn, line->DrawnRect);
                if (clone->Picture && !line->Picture)
                    line->Picture = std::move(clone->Picture);
            }
            if (workReady)
                WorkStale = drawn;

            if (WorkImage)
                CopyPageRectToTarget(*this, target, *WorkImage, dirty);
        } catch (const std::exception&) {
            // The step's drawing ends here; the components still get their tick. What it
            // left half drawn in the work buffer is unknown, so the next step starts afresh.
            if (WorkImage)
                WorkStale = QRegion(0, 0, WorkImage->Width(), WorkImage->Height());
        }
    }

    try {
        ForEachPageComponent(Components, [&](TPageComponent& c) { c.Tick(forced); });
    } catch (const std::exception&) {
        // The components not yet ticked wait for the next step.
    }
}

// --- hand-over

void TTextPage::MigrateComponents(TTextPage* next)
{
    if (!next)
        return;
    const std::vector<QObject*> mine = Components;
    for (QObject* object : mine) {
        auto* c = dynamic_cast<TDisplayComponent*>(object);
        if (!c || !c->CanMigrateTo())
            continue;
        const std::vector<QObject*> theirs = next->Components;
        for (QObject* other : theirs) {
            auto* n = dynamic_cast<TDisplayComponent*>(other);
            if (!n || !n->CanMigrateTo() || !c->SameContent(*n))
                continue;
            if (c->Migrate(*n) == 1) {
                delete n;
                RemoveComponent(c);
                c->Page = next;
                next->AddComponent(c);
            }
            return;
        }
    }
}

// --- queries and special lines

bool TTextPage::HasHotSpots() const
{
    for (TTextLine* line = FirstLine; line; line = line->Next)
        if (line->IsSpecial(skHotSpot))
            return true;
    return false;
}

bool TTextPage::HasLiveContent() const
{
    for (TTextLine* line = FirstLine; line; line = line->Next) {
        if (line->IsSpecial(skWeather))
            return true;
        for (TTextPhrase* phrase = line->FirstPhrase; phrase; phrase = phrase->Next)
            if (phrase->Flags & pfSpecial)
                return true;
    }
    return false;
}

bool TTextPage::AcceptsSpecialLine(TTextLine&)
{
    return true;
}

bool TTextPage::CreateLineComponent(TCanvas&, const TRect& rect, int32_t flags, TTextLine& line)
{
    if (!(line.Flags & lfPrepared) || (flags & kSpecialInPlace))
        return true;
    if (line.SpecialKind() != skMovie)
        return true;
    // Without a movie player the line is drawn as a line: a component that cannot play
    // would keep the display waiting for an end that never comes.
    if (!CreateMovieComponentHook)
        return true;

    TMovieLineSettings settings;
    settings.DisplayRect = line.Rect;
    settings.Stretch = true;
    settings.Mute = (line.Param1 & kMovieMuted) != 0;
    settings.Volume = ReadKeyInt(line.Options, "volume", 0);
    settings.FileName = line.Text;
    settings.OnDone = [](TDisplayComponent& sender) {
        if (sender.Page)
            sender.Page->MovieDone(&sender);
    };
    std::unique_ptr<TDisplayComponent> movie = CreateMovieComponentHook(*this, settings);
    if (!movie)
        return true;
    ++MovieCount;
    movie->Page = this;
    movie->PageRect = line.Rect;
    movie->DrawRect = rect;
    movie->SetBoundsRect(rect);
    AddComponent(movie.release());
    return false;
}

void TTextPage::MovieDone(QObject*)
{
    ++MoviesDone;
}

void TTextPage::ReleaseDisplayState()
{
    try {
        StopDisplay();
    } catch (const std::exception&) {
        // A page being freed goes whatever its components say.
    }
    SetComponentsParent(nullptr);
    while (!Components.empty()) {
        QObject* object = Components.back();
        Components.pop_back();
        if (TPageComponent* c = AsPageComponent(object))
            c->Page = nullptr;
        delete object;
    }
    SetPageBackground(*this, nullptr);
}

} // namespace kym

#include "effects/uWipe.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "foundation/uDebug.h"
#include "platform/gfx/graphics.h"
#include "platform/rtl/format.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/mathutil.h"
#include "platform/rtl/rects.h"
#include "platform/rtl/strings.h"
#include "platform/sys/clock.h"

namespace kym {

namespace {

// Copies taller than this (and wider than kBandMinWidth) are split into bands of kBandRows
// while other processes paint the same screen.
constexpr int32_t kBandMinHeight = 128;
constexpr int32_t kBandMinWidth = 64;
constexpr int32_t kBandRows = 64;

TRect PictureBounds(const TBitmap& picture) { return TRect{0, 0, picture.Width(), picture.Height()}; }

bool IsEmpty(const TRect& r) { return r.Right <= r.Left || r.Bottom <= r.Top; }

TRect Intersect(const TRect& a, const TRect& b)
{
    return TRect{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
                 std::min(a.Bottom, b.Bottom)};
}

// The registry list: upper-cased display names with their prototypes, in registration order.
// Made on first use, so that registration works from any start-up code; its end frees the
// prototypes that are still registered (the unit's finalization).
struct TWipeRegistry {
    TStringList List;
    ~TWipeRegistry() { FreeAllWipes(); }
};

TWipeRegistry& Registry()
{
    static TWipeRegistry registry;
    return registry;
}

std::mt19937& Generator()
{
    static std::mt19937 generator{std::random_device{}()};
    return generator;
}

TDebugInfo* WipeLogTarget()
{
    static TDebugInfo* target = Debug->OpenLog(".\\WIPES.LOG");
    return target;
}

} // namespace

std::unique_ptr<TWipe> NewWipe(TWipeClass cls, const AnsiString& displayName, const AnsiString& key)
{
    if (!cls || !cls->Make)
        return nullptr;
    std::unique_ptr<TWipe> wipe = cls->Make();
    wipe->FClass = cls;
    wipe->Create(displayName, key);
    return wipe;
}

// --- TWipe -------------------------------------------------------------------------------------

TWipe::~TWipe()
{
    // The derived parts are gone by now, so this is the base's Abort: the canvas keeps what
    // was drawn and Active is cleared. The owner of the target may be going away too, so it is
    // not asked to present.
    OnPresent = nullptr;
    if (Active)
        Abort();
    if (Registered)
        Unregister();
}

void TWipe::Create(const AnsiString& displayName, const AnsiString& key)
{
    Registered = false;
    KindMask = 9;
    DisplayName = displayName;
    Key = key;
    Initialize();
}

void TWipe::Register()
{
    if (Registered)
        return;
    Registry().List.AddObject(AnsiUpperCase(DisplayName), this);
    Registered = true;
}

void TWipe::Unregister()
{
    if (!Registered)
        return;
    TStringList& list = Registry().List;
    int index = list.IndexOfObject(this);
    if (index >= 0)
        list.Delete(index);
    Registered = false;
}

void TWipe::SetOptions(const AnsiString& text)
{
    if (text == Options)
        return;
    Options = text;
    OptionsChanged();
}

void TWipe::BeforeCopy()
{
    if (RegionsRunning)
        Sleep(0);
}

void TWipe::AfterCopy()
{
    if (RegionsRunning)
        Sleep(0);
}

void TWipe::Pause()
{
    if (RegionsRunning)
        Sleep(0);
}

void TWipe::BeforeStart() { Active = true; }

void TWipe::AfterFinish() { Active = false; }

void TWipe::PrepareTarget(TBitmap&) {}

bool TWipe::EditProperties(QWidget*, AnsiString&) { return false; }

void TWipe::Present()
{
    const QRegion changed = TakeChanged();
    if (OnPresent)
        OnPresent(changed);
}

void TWipe::NoteChanged(const TRect& targetRect)
{
    TRect r{std::min(targetRect.Left, targetRect.Right), std::min(targetRect.Top, targetRect.Bottom),
            std::max(targetRect.Left, targetRect.Right), std::max(targetRect.Top, targetRect.Bottom)};
    // Nothing is drawn outside the target's bitmap, nor outside its clip (a region copy's
    // wedge or diagonal: what changed is that region, not the rectangle around it).
    if (Canvas && !Canvas->Bitmap().Empty())
        r = Intersect(r, PictureBounds(Canvas->Bitmap()));
    if (IsEmpty(r))
        return;
    if (Canvas && Canvas->HasClipRegion()) {
        NoteArea(Canvas->ClipRegion().intersected(QRect(r.Left, r.Top, r.Width(), r.Height())));
        return;
    }
    NoteRect(r);
}

void TWipe::NoteRect(const TRect& r)
{
    if (IsEmpty(r))
        return;
    FChangedBounds = UnionRects(FChangedBounds, r);
    if (FChangedMany)
        return;
    if (!FChanged.empty()) {
        // The bands of one copy, and rectangles that continue the last one, join it.
        TRect& last = FChanged.back();
        if (r.Top == last.Top && r.Bottom == last.Bottom && r.Left <= last.Right && r.Right >= last.Left) {
            last.Left = std::min(last.Left, r.Left);
            last.Right = std::max(last.Right, r.Right);
            return;
        }
        if (r.Left == last.Left && r.Right == last.Right && r.Top <= last.Bottom && r.Bottom >= last.Top) {
            last.Top = std::min(last.Top, r.Top);
            last.Bottom = std::max(last.Bottom, r.Bottom);
            return;
        }
    }
    // A catching-up step of a pixel wipe at 4K notes a few thousand scattered cells: presented
    // one by one they are still a small part of the rectangle around them.
    constexpr size_t kChangedRects = 4096;
    if (FChanged.size() >= kChangedRects) {
        FChangedMany = true;
        FChanged.clear();
        return;
    }
    FChanged.push_back(r);
}

namespace {

// A region of many rectangles (a wedge or a diagonal is one a row) is noted as no more than
// this many: bands of rows, each as wide as the region within it.
constexpr int32_t kNotedBands = 128;

} // namespace

void TWipe::NoteChanged(const QRegion& targetArea)
{
    if (targetArea.rectCount() <= kNotedBands) {
        for (const QRect& r : targetArea)
            NoteChanged(TRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
        return;
    }
    // Clipped as its rectangles would be, then noted in bands.
    QRegion area = targetArea;
    if (Canvas && !Canvas->Bitmap().Empty())
        area &= QRect(0, 0, Canvas->Bitmap().Width(), Canvas->Bitmap().Height());
    if (Canvas && Canvas->HasClipRegion())
        area &= Canvas->ClipRegion();
    NoteArea(area);
}

void TWipe::NoteArea(const QRegion& area)
{
    if (area.rectCount() <= kNotedBands) {
        for (const QRect& r : area)
            NoteRect(TRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
        return;
    }
    const QRect bounds = area.boundingRect();
    const int32_t bandRows = (bounds.height() + kNotedBands - 1) / kNotedBands;
    std::vector<TRect> bands(size_t(kNotedBands), TRect{0, 0, 0, 0});
    for (const QRect& r : area) {
        const int32_t first = (r.top() - bounds.top()) / bandRows, last = (r.bottom() - bounds.top()) / bandRows;
        for (int32_t i = first; i <= last; ++i) {
            const int32_t top = bounds.top() + i * bandRows;
            const TRect part{r.left(), std::max(r.top(), top), r.left() + r.width(),
                             std::min(r.top() + r.height(), top + bandRows)};
            TRect& band = bands[size_t(i)];
            band = IsEmpty(band) ? part : UnionRects(band, part);
        }
    }
    for (const TRect& band : bands)
        NoteRect(band);
}

QRegion TWipe::TakeChanged()
{
    QRegion changed;
    if (FChangedMany) {
        changed = QRegion(FChangedBounds.Left, FChangedBounds.Top, FChangedBounds.Width(), FChangedBounds.Height());
    } else if (!FChanged.empty()) {
        // Joined in pairs, then pairs of pairs: each join costs what the two hold, where adding
        // the rectangles one at a time to a growing region would cost the square of their count.
        std::vector<QRegion> parts;
        parts.reserve(FChanged.size());
        for (const TRect& r : FChanged)
            parts.emplace_back(r.Left, r.Top, r.Width(), r.Height());
        while (parts.size() > 1) {
            size_t kept = 0;
            for (size_t i = 0; i < parts.size(); i += 2)
                parts[kept++] = i + 1 < parts.size() ? parts[i].united(parts[i + 1]) : std::move(parts[i]);
            parts.resize(kept);
        }
        changed = std::move(parts.front());
    }
    FChanged.clear();
    FChangedBounds = TRect{};
    FChangedMany = false;
    return changed;
}

void TWipe::Start(TBitmap* oldImage, TBitmap* newImage, const TRect& displayRect, TCanvas* canvas, int32_t speed)
{
    Aborted = false;
    BeforeStart();
    OldImage = oldImage;
    NewImage = newImage;
    Speed = speed;
    Canvas = canvas;
    DisplayRect = displayRect;
    FNothingToWipe = !oldImage || oldImage->Width() == 0 || oldImage->Height() == 0;
    if (FNothingToWipe) {
        // No old picture to wipe from: the wipe ends at its first step and Finish shows the
        // new picture, scaled by its own size.
        StartTime = GetTickCount();
        Progress = 0;
        if (newImage && newImage->Width() > 0 && newImage->Height() > 0) {
            HRatio = double(displayRect.Width()) / newImage->Width();
            VRatio = double(displayRect.Height()) / newImage->Height();
        }
        return;
    }
    HRatio = double(displayRect.Width()) / oldImage->Width();
    VRatio = double(displayRect.Height()) / oldImage->Height();
    StartTime = GetTickCount();
    Progress = 0;
    CopySource(PictureBounds(*oldImage));
    Present();
    AfterStart();
}

int32_t TWipe::Step(bool& done)
{
    Speed = std::clamp(Speed, 1, 16);
    done = false;
    if (FNothingToWipe) {
        done = true;
        Present();
        return 0;
    }
    int32_t result;
    try {
        result = DoStep(done);
    } catch (...) {
        // A failing wipe ends; the caller's Finish then shows the whole new picture.
        done = true;
        result = 0;
    }
    if (result > 0)
        Progress += result;
    if (result > 0 || done)
        Present();
    return result;
}

void TWipe::Finish()
{
    BeforeFinish();
    if (!Aborted && NewImage)
        CopyRect(PictureBounds(*NewImage));
    Duration = int32_t(GetTickCount() - StartTime);
    Present();
    AfterFinish();
}

void TWipe::Abort()
{
    Aborted = true;
    Finish();
}

int32_t TWipe::ElapsedMs()
{
    uint32_t now = GetTickCount();
    int32_t elapsed = int32_t(now - StartTime);
    if (elapsed < 0) {
        StartTime = now;
        elapsed = 0;
    }
    return elapsed;
}

void TWipe::CopyRect(const TRect& rect) { CopyPicture(NewImage, rect, "CopyRect Failed: "); }

void TWipe::CopySource(const TRect& rect) { CopyPicture(OldImage, rect, "CopySource Failed: "); }

bool TWipe::BlockCopy(TCanvas& source, const TRect& r)
{
    int32_t x = int32_t(std::trunc(r.Left * HRatio)) + DisplayRect.Left;
    int32_t y = int32_t(std::trunc(r.Top * VRatio)) + DisplayRect.Top;
    int32_t w = int32_t(std::trunc(r.Width() * HRatio + 0.99));
    int32_t h = int32_t(std::trunc(r.Height() * VRatio + 0.99));
    if (w <= 0 || h <= 0)
        return true; // a zero-sized target: nothing to show
    NoteChanged(TRect{x, y, x + w, y + h});
    return Canvas->StretchBlt(x, y, w, h, source, r.Left, r.Top, r.Width(), r.Height(), SRCCOPY);
}

void TWipe::CopyPicture(TBitmap* picture, const TRect& rect, const char* failureText)
{
    if (!Canvas || !picture || picture->Empty())
        return;
    // Parts of a cell that reach past the picture have nothing to show; copying them would
    // paint beyond the display rectangle.
    TRect r = Intersect(rect, PictureBounds(*picture));
    if (IsEmpty(r))
        return;
    TCanvasLock lock(*Canvas);
    BeforeCopy();
    Canvas->SetStretchBltMode(COLORONCOLOR);
    TCanvas& source = picture->Canvas();
    bool ok = true;
    if (r.Height() > kBandMinHeight && r.Width() > kBandMinWidth && RegionsRunning) {
        WipeLog("Doing broken screen copy");
        int bands = 0;
        for (int32_t top = r.Top; top < r.Bottom; top += kBandRows) {
            if (bands > 0)
                Pause();
            ok = BlockCopy(source, TRect{r.Left, top, r.Right, std::min(top + kBandRows, r.Bottom)}) && ok;
            ++bands;
        }
        WipeLog("Did in " + IntToStr(bands) + " pieces");
    } else {
        ok = BlockCopy(source, r);
    }
    if (!ok)
        WipeLog(AnsiString(failureText) +
                Format("HRatio=%f, VRatio=%f, Rect=%d,%d->%d,%d", HRatio, VRatio, rect.Left, rect.Top, rect.Right,
                       rect.Bottom) +
                " Error:" + "the block copy could not be made");
    AfterCopy();
}

void TWipe::DrawGraphic(TGraphic& picture)
{
    if (!Canvas)
        return;
    TCanvasLock lock(*Canvas);
    BeforeCopy();
    Canvas->SetStretchBltMode(COLORONCOLOR);
    Canvas->StretchDraw(DisplayRect, picture);
    NoteChanged(DisplayRect);
    AfterCopy();
}

void TWipe::CopyRegion(QRegion& region)
{
    if (!Canvas || !NewImage)
        return;
    TCanvasLock lock(*Canvas);
    BeforeCopy();
    region.translate(DisplayRect.Left, DisplayRect.Top);
    Canvas->SelectClipRgn(&region);
    if (!Canvas->ClipRegion().isEmpty())
        CopyRect(PictureBounds(*NewImage));
    Canvas->SelectClipRgn(nullptr);
    AfterCopy();
}

bool TWipe::StretchBand(TCanvas& target, int32_t x, int32_t y, int32_t width, int32_t height, TCanvas& source,
                        int32_t sx, int32_t sy, int32_t sw, int32_t sh, uint32_t rop)
{
    bool ok = target.StretchBlt(x, y, width, height, source, sx, sy, sw, sh, rop);
    if (&target == Canvas)
        NoteChanged(TRect{x, y, x + width, y + height});
    Pause();
    return ok;
}

bool TWipe::CopyCanvasRect(TCanvas& target, const TRect& targetRect, const TRect& sourceRect, TCanvas& source)
{
    BeforeCopy();
    const int32_t tw = targetRect.Width(), th = targetRect.Height();
    const int32_t sw = sourceRect.Width(), sh = sourceRect.Height();
    // Bands only give other processes painting the screen their turn between the pieces. Else
    // a copy whose bands would not be scaled across them goes in one piece (the same pixels),
    // which the canvas shares out among the processors.
    const bool rowBands = th > kBandMinHeight && tw > kBandMinWidth;
    const bool columnBands = !rowBands && tw > kBandMinHeight && th > kBandMinWidth;
    const bool whole = !RegionsRunning && target.GetStretchBltMode() != HALFTONE &&
                       ((rowBands && th == sh) || (columnBands && tw == sw));
    if (whole) {
        StretchBand(target, targetRect.Left, targetRect.Top, tw, th, source, sourceRect.Left, sourceRect.Top, sw, sh,
                    SRCCOPY);
    } else if (rowBands) {
        // Bands of target rows; each takes the proportional share of the source rows.
        for (int32_t top = 0; top < th; top += kBandRows) {
            int32_t bottom = std::min(top + kBandRows, th);
            int32_t srcTop = int32_t(Round(double(top) * sh / th));
            int32_t srcBottom = int32_t(Round(double(bottom) * sh / th));
            StretchBand(target, targetRect.Left, targetRect.Top + top, tw, bottom - top, source, sourceRect.Left,
                        sourceRect.Top + srcTop, sw, srcBottom - srcTop, SRCCOPY);
        }
    } else if (columnBands) {
        for (int32_t left = 0; left < tw; left += kBandRows) {
            int32_t right = std::min(left + kBandRows, tw);
            int32_t srcLeft = int32_t(Round(double(left) * sw / tw));
            int32_t srcRight = int32_t(Round(double(right) * sw / tw));
            StretchBand(target, targetRect.Left + left, targetRect.Top, right - left, th, source,
                        sourceRect.Left + srcLeft, sourceRect.Top, srcRight - srcLeft, sh, SRCCOPY);
        }
    } else {
        target.StretchBlt(targetRect.Left, targetRect.Top, tw, th, source, sourceRect.Left, sourceRect.Top, sw, sh,
                          SRCCOPY);
        if (&target == Canvas)
            NoteChanged(targetRect);
    }
    AfterCopy();
    return true;
}

// --- TQvWipe -----------------------------------------------------------------------------------

void TQvWipe::Initialize()
{
    TWipe::Initialize();
    Animated = true;
    BaseDuration = 250;
}

int32_t TQvWipe::DueUnits(int32_t total)
{
    FLastTotal = total;
    return UnitsDue(total);
}

int32_t TQvWipe::UnitsDue(int32_t total)
{
    int32_t elapsed = ElapsedMs();
    // Nothing to travel: one unit lets the step see that it is complete.
    if (total <= 0)
        return 1;
    double msPerUnit = double(BaseDuration) * Speed / total;
    if (msPerUnit <= 0)
        return total;
    if (Round(Progress * msPerUnit) > elapsed)
        return 0;
    // Rounding can leave the drawn units half a unit ahead of the clock; that is not a
    // step backwards.
    return int32_t(std::max<int64_t>(0, Round(elapsed / msPerUnit - Progress)));
}

void TQvWipe::BeforeStart()
{
    TWipe::BeforeStart();
    FLastTotal = 0;
}

bool TQvWipe::TimeIsUp()
{
    if (!Animated)
        return false;
    // Before its first step the wipe has named no total: its whole time then.
    if (FLastTotal <= 0)
        return ElapsedMs() >= int64_t(BaseDuration) * std::clamp(Speed, 1, 16);
    return int64_t(UnitsDue(FLastTotal)) >= int64_t(FLastTotal) - Progress;
}

// --- shared routines ---------------------------------------------------------------------------

bool NewRowsGoStraight(const TWipe& wipe, uint32_t& keep)
{
    const TCanvas* canvas = wipe.Canvas;
    const TBitmap* picture = wipe.NewImage;
    const TRect& place = wipe.DisplayRect;
    if (!canvas || !picture || RegionsRunning || picture->Empty() || &canvas->Bitmap() == picture ||
        place.Width() != picture->Width() || place.Height() != picture->Height())
        return false;
    const TDibImage& to = canvas->Bitmap().Image();
    const TDibImage& from = picture->Image();
    const bool keepsAlpha = to.Format() == pf32bit && to.Alpha() != afIgnored;
    if (to.Format() != pf32bit || from.Format() != pf32bit || (from.Alpha() == afIgnored && keepsAlpha) ||
        canvas->HasClipRegion() || place.Left < 0 || place.Top < 0 || place.Right > to.Width() ||
        place.Bottom > to.Height())
        return false;
    keep = keepsAlpha ? 0xFFFFFFFFu : 0x00FFFFFFu;
    return true;
}

void StepPause()
{
    if (RegionsRunning)
        Sleep(1);
}

void WipeLog(const AnsiString& text)
{
    Debug->LogTo(WipeLogTarget(), text);
}

int32_t WipeRandom(int32_t n)
{
    if (n < 1)
        return 0;
    return std::uniform_int_distribution<int32_t>(0, n - 1)(Generator());
}

// --- registry ----------------------------------------------------------------------------------

TWipe* RegisterWipe(TWipeClass cls, const AnsiString& displayName, const AnsiString& key)
{
    std::unique_ptr<TWipe> wipe = NewWipe(cls, displayName, key);
    if (!wipe)
        return nullptr;
    wipe->Register();
    return wipe.release();
}

TWipe* FirstWipe()
{
    TStringList& list = Registry().List;
    return list.Count() > 0 ? static_cast<TWipe*>(list.Objects(0)) : nullptr;
}

TWipe* FindWipe(const AnsiString& name)
{
    TStringList& list = Registry().List;
    AnsiString wanted = AnsiUpperCase(name);
    for (int i = 0; i < list.Count(); ++i)
        if (list.Strings(i) == wanted)
            return static_cast<TWipe*>(list.Objects(i));
    return FirstWipe();
}

TWipe* FindWipeByKey(const AnsiString& key)
{
    TStringList& list = Registry().List;
    for (int i = 0; i < list.Count(); ++i) {
        auto* wipe = static_cast<TWipe*>(list.Objects(i));
        if (SameText(wipe->Key, key))
            return wipe;
    }
    return nullptr;
}

TWipe* NextWipe(const TWipe* prototype)
{
    TStringList& list = Registry().List;
    int index = list.IndexOfObject(prototype);
    if (index < 0 || index + 1 >= list.Count())
        return nullptr;
    return static_cast<TWipe*>(list.Objects(index + 1));
}

void GetWipeNames(TStringList& list)
{
    list.Clear();
    list.AddStrings(Registry().List);
}

std::unique_ptr<TWipe> CloneWipe(const TWipe* prototype)
{
    if (!prototype)
        return nullptr;
    return NewWipe(prototype->ClassRef(), prototype->DisplayName, prototype->Key);
}

void FreeAllWipes()
{
    TStringList& list = Registry().List;
    while (list.Count() > 0) {
        auto* wipe = static_cast<TWipe*>(list.Objects(list.Count() - 1));
        list.Delete(list.Count() - 1);
        wipe->Registered = false;
        delete wipe;
    }
}

} // namespace kym

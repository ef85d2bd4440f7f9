// Animated lines on a shown page: a line with an entry or exit animation is left out of the
// static page image and drawn anew, over the page without its animated lines, at the time
// elapsed since the page started.
#include <exception>

#include <QWidget>

#include "model/uBasicTextPage.h"
#include "model/uPageLive.h"

namespace kym {

namespace {

// Whole seconds of an animation record as milliseconds; wide, so that no stored value
// overflows.
int64_t Ms(int32_t seconds)
{
    return int64_t(seconds) * 1000;
}

// Holds a clip region on a canvas for the time of one drawing, also when it raises.
class TClipGuard {
public:
    TClipGuard(TCanvas& canvas, const TRect* bounds) : FCanvas(canvas), FActive(bounds != nullptr)
    {
        if (FActive) {
            const QRegion region = CreateRectRgn(*bounds);
            FCanvas.SelectClipRgn(&region);
        }
    }
    ~TClipGuard()
    {
        if (FActive)
            FCanvas.SelectClipRgn(nullptr);
    }
    TClipGuard(const TClipGuard&) = delete;
    TClipGuard& operator=(const TClipGuard&) = delete;

private:
    TCanvas& FCanvas;
    bool FActive;
};

// Copies a page rectangle widened by 2 pixels; an empty one is skipped.
void CopyWidened(TTextPage& page, TCanvas& target, TBitmap& work, const TRect& r)
{
    if (!IsEmptyRect(r))
        CopyPageRectToTarget(page, target, work, InflateRect(r, 2));
}

} // namespace

void TTextPage::DrawAnimatedLine(TTextLine& clone, TCanvas& canvas, TRect& previous, TTextLine& pageLine, int32_t t)
{
    previous = pageLine.DrawnRect;
    TTextAnimation* active = nullptr;
    const TRect* clip = nullptr;

    // Not yet on the page, or already gone: nothing is drawn and nothing was there before.
    auto hide = [&] {
        clone.Flags |= lfHidden;
        previous = TRect{};
    };
    // The record of the running animation, with its path ready for the animator.
    auto take = [&](TTextAnimation& cloneRecord, TTextAnimation& pageRecord, int32_t kind) {
        clone.Flags |= lfPrepared;
        pageRecord.Kind = kind;
        pageRecord.EnsurePath();
        active = &pageRecord;
        if (cloneRecord.Flags & afBounded)
            clip = &cloneRecord.Bounds;
        clone.Flags &= ~lfPrepared;
    };

    TTextAnimation& entry = *clone.EntryAnimation;
    TTextAnimation& exit = *clone.ExitAnimation;
    if (entry.Enabled() && t < Ms(entry.EndTime)) {
        if (t < Ms(entry.StartTime)) {
            hide();
            return;
        }
        take(entry, *pageLine.EntryAnimation, akEntry);
    } else if (exit.Enabled() && Ms(exit.StartTime) <= t) {
        if (Ms(exit.EndTime) < t) {
            hide();
            return;
        }
        take(exit, *pageLine.ExitAnimation, akExit);
    }

    if (active && !active->Animator) {
        active->Animator = CreateTextAnimation(active->GetName());
        if (active->Animator)
            active->Animator->View = qobject_cast<QWidget*>(View);
    }

    clone.Flags &= ~(lfAnimated | lfPlacementMask);
    // The clip bounds are the clone's copy: they outlive the guard.
    const TRect bounds = clip ? *clip : TRect{};
    {
        TClipGuard guard(canvas, clip ? &bounds : nullptr);
        clone.Flags |= lfPrepared;
        if (active && active->Animator) {
            TRect drawn;
            active->Animator->Animate(canvas, int32_t(t - Ms(active->StartTime)), drawn, active, &pageLine, &clone,
                                      this);
            pageLine.DrawnRect = drawn;
        } else {
            clone.Draw(canvas, *this, 0, 0, 0);
            CalcLineRect(canvas, clone, &pageLine.DrawnRect);
        }
        clone.Flags &= ~lfPrepared;
    }
    if (clip)
        pageLine.DrawnRect = IntersectRects(pageLine.DrawnRect, bounds);
}

void TTextPage::DrawAnimatedLines(TCanvas& canvas, bool atElapsed)
{
    const int32_t t = atElapsed ? PageElapsedMs(*this) : 0;
    TCanvasLock lock(canvas);
    std::unique_ptr<TPageBitmap> work;
    try {
        for (TTextLine* line = FirstLine; line; line = line->Next) {
            if (!(line->Flags & lfAnimated))
                continue;
            std::unique_ptr<TTextLine> clone = CloneUnchanged(*this, *line);
            if (!BackgroundImage) {
                BackgroundKept = 1;
                SetPageBackground(*this, CopyPageFromTarget(*this, canvas));
            }
            if (!work)
                work = std::make_unique<TPageBitmap>(*BackgroundImage);
            TRect previous;
            DrawAnimatedLine(*clone, work->Canvas(), previous, *line, t);
            if (atElapsed)
                CopyWidened(*this, canvas, *work, line->PrevDrawnRect);
            else
                line->PrevDrawnRect = line->DrawnRect;
            CopyWidened(*this, canvas, *work, line->DrawnRect);
            line->Flags |= lfPrepared;
        }
    } catch (const std::exception&) {
        // The remaining lines stay where the static image has them.
    }
}

} // namespace kym

#include "model/uAnimatedItem.h"

#include "model/gUtils.h"
#include "platform/sys/clock.h"

namespace kym {

namespace {

// 0 marks an item never stepped, so a step that happens to fall on tick 0 is recorded one
// millisecond later.
uint32_t StepTick()
{
    const uint32_t now = GetTickCount();
    return now != 0 ? now : 1;
}

// Lends the frame bitmap's mask to a bitmap of its own for one drawing and gives it back,
// also when the drawing raises.
class TBorrowedMask {
public:
    explicit TBorrowedMask(TBitmap& owner) : FOwner(owner) { FBitmap.SetHandle(owner.ReleaseMaskHandle()); }
    ~TBorrowedMask() { FOwner.SetMaskHandle(FBitmap.ReleaseHandle()); }
    TBorrowedMask(const TBorrowedMask&) = delete;
    TBorrowedMask& operator=(const TBorrowedMask&) = delete;
    TBitmap& Bitmap() { return FBitmap; }

private:
    TBitmap& FOwner;
    TBitmap FBitmap;
};

} // namespace

TAnimatedItem::TAnimatedItem(TAnimatedGraphic& picture) : Frames(picture.Clone())
{
    Delay = Frames->FrameDelay();
}

TAnimatedItem::~TAnimatedItem() = default;

bool TAnimatedItem::IsDue()
{
    if (LastStep == 0)
        return true;
    const uint32_t elapsed = GetTickCount() - LastStep;
    return int64_t(elapsed) >= int64_t(Delay);
}

void TAnimatedItem::Step(TCanvas& canvas)
{
    if (!Enabled)
        return;
    if (Frames->ReadNextFrame() || Frames->Rewind())
        Draw(canvas);
    LastStep = StepTick();
    Delay = Frames->FrameDelay();
}

void TAnimatedItem::Draw(TCanvas& canvas)
{
    canvas.Lock();
    struct TUnlock {
        TCanvas& C;
        ~TUnlock() { C.Unlock(); }
    } unlock{canvas};

    if (!Backdrop) {
        DrawGraphicInRect(canvas, Rect, Frames.get());
        return;
    }
    TPageBitmap work(*Backdrop);
    const TRect whole{0, 0, work.Width(), work.Height()};
    TBitmap& frame = Frames->Bitmap;
    const TRect source{0, 0, frame.Width(), frame.Height()};
    if (MaskHandleOf(*Frames)) {
        TBorrowedMask borrowed(frame);
        DrawMaskedPixels(work.Canvas(), whole, frame, borrowed.Bitmap(), source);
    } else {
        TCanvas& target = work.Canvas();
        const uint32_t mode = target.CopyMode();
        target.SetCopyMode(SRCCOPY);
        target.CopyRect(whole, frame.Canvas(), source);
        target.SetCopyMode(mode);
    }
    DrawGraphicInRect(canvas, Rect, &work);
}

} // namespace kym

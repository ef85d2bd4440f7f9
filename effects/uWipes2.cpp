#include "effects/uWipes2.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "effects/uShapeWipes.h"
#include "platform/gfx/graphics.h"
#include "platform/rtl/mathutil.h"
#include "platform/sys/process.h"

namespace kym {

namespace {

enum : int32_t { kUp = 0, kDown = 1, kLeft = 2, kRight = 3, kHorizIn = 4, kHorizOut = 5, kVertIn = 6, kVertOut = 7 };
constexpr int32_t kFallIn = 8;
constexpr int32_t kFallAway = 9;

// Slide and reveal wipes serve entry, exit and either kind of text animation.
constexpr uint8_t kAnyKindMask = 11;

bool IsEmpty(const TRect& r) { return r.Right <= r.Left || r.Bottom <= r.Top; }

// A plain copy of the whole of one picture-size bitmap into another.
void CopyWhole(TBitmap& target, TBitmap& source)
{
    target.Canvas().BitBlt(0, 0, source.Width(), source.Height(), source.Canvas(), 0, 0, SRCCOPY);
}

} // namespace

// --- the trapezoid mapping ---------------------------------------------------------------------

namespace {

// One row of a trapezoid: target row y, columns left .. right, source rows from .. to.
struct TTrapezoidRow {
    int32_t Y, Left, Right, From, To;
};

// Whether the canvas would put a row in with a plain copy rather than its nearest-pixel stretch:
// the same width and a single source row.
bool CopiedAsItIs(const TTrapezoidRow& row, int32_t sourceWidth)
{
    return row.Right - row.Left == sourceWidth && row.To - row.From == 1;
}

// The rows written straight into a plain 32-bit target, shared out over a few threads, with the
// pixels the canvas's nearest-pixel stretch gives each of them: the source row under the row's
// centre, the source column under each target column's centre. Rows the canvas would copy as
// they are go through the canvas, a rectangle of them at a time. False (nothing drawn) unless
// the canvas would read the source in place and write the target's rows itself: both plain
// 32-bit bitmaps, no clip, no halftone, every row inside both, no other process painting.
bool TrapezoidRowsDirect(TWipe& wipe, TCanvas& target, const std::vector<TTrapezoidRow>& rows, const TRect& sourceRect,
                         TCanvas& source)
{
    if (RegionsRunning || rows.empty() || target.HasClipRegion() || target.GetStretchBltMode() == HALFTONE ||
        &target.Bitmap() == &source.Bitmap() || target.Bitmap().Empty() || source.Bitmap().Empty())
        return false;
    const TDibImage& from = std::as_const(source.Bitmap()).Image();
    const TDibImage& to = std::as_const(target.Bitmap()).Image();
    const bool keepsAlpha = to.Format() == pf32bit && to.Alpha() != afIgnored;
    if (to.Format() != pf32bit || from.Format() != pf32bit || (from.Alpha() == afIgnored && keepsAlpha) ||
        sourceRect.Left < 0 || sourceRect.Top < 0 || sourceRect.Right > from.Width() ||
        sourceRect.Bottom > from.Height())
        return false;
    for (const TTrapezoidRow& row : rows)
        if (row.Y < 0 || row.Y >= to.Height() || row.Left < 0 || row.Right > to.Width())
            return false;
    const uint32_t keep = keepsAlpha ? 0xFFFFFFFFu : 0x00FFFFFFu;
    const int32_t sw = sourceRect.Width();
    target.Bitmap().ScanLine(0); // the pixels made the target's own, its watchers told once
    auto* pixels = const_cast<uint8_t*>(to.Row(0));
    const int64_t stride = to.Stride();
    // Every row depends on the source only: the rows are shared out when there are enough.
    ForRowBands(int32_t(rows.size()), int64_t(rows.size()) * to.Width(), [&](int32_t first, int32_t last) {
        for (int32_t i = first; i < last; ++i) {
            const TTrapezoidRow& row = rows[size_t(i)];
            if (CopiedAsItIs(row, sw))
                continue;
            // The source row under the row's centre, as the canvas picks it.
            const auto* s = reinterpret_cast<const uint32_t*>(from.Row(row.From + (row.To - row.From) / 2));
            StretchNearestRow(reinterpret_cast<uint32_t*>(pixels + stride * row.Y) + row.Left, s + sourceRect.Left, sw,
                              row.Right - row.Left, keep);
        }
    });
    // Rows copied as they are: runs of them with the same columns and following source rows
    // go in as one rectangle.
    for (size_t i = 0; i < rows.size();) {
        if (!CopiedAsItIs(rows[i], sw)) {
            ++i;
            continue;
        }
        size_t end = i + 1;
        const int32_t dy = rows[i].Y - rows[i].From;
        while (end < rows.size() && CopiedAsItIs(rows[end], sw) && rows[end].Left == rows[i].Left &&
               rows[end].Y - rows[end].From == dy && rows[end].Y == rows[end - 1].Y + 1)
            ++end;
        const int32_t count = int32_t(end - i);
        target.StretchBlt(rows[i].Left, rows[i].Y, sw, count, source, sourceRect.Left, rows[i].From, sw, count, SRCCOPY);
        i = end;
    }
    if (&target == wipe.Canvas)
        for (const TTrapezoidRow& row : rows)
            wipe.NoteChanged(TRect{row.Left, row.Y, row.Right, row.Y + 1});
    return true;
}

} // namespace

bool StretchTrapezoid(TWipe& wipe, TCanvas& target, const TPoint corners[4], const TRect& sourceRect,
                      TCanvas& source, int32_t highIndex)
{
    if (highIndex > 3 || corners[0].Y != corners[1].Y || corners[2].Y != corners[3].Y)
        return false;
    const TPoint topLeft = corners[0], topRight = corners[1], bottomRight = corners[2], bottomLeft = corners[3];
    const int32_t count = std::abs(bottomLeft.Y - topLeft.Y);
    const int32_t step = bottomLeft.Y >= topLeft.Y ? 1 : -1;
    const int32_t sourceHeight = sourceRect.Height();
    std::vector<TTrapezoidRow> rows;
    rows.reserve(size_t(std::max(0, count)));
    for (int32_t i = 0; i < count && sourceHeight > 0; ++i) {
        const int32_t y = topLeft.Y + i * step;
        const int32_t left = topLeft.X + MulDiv(i, bottomLeft.X - topLeft.X, count);
        const int32_t right = topRight.X + MulDiv(i, bottomRight.X - topRight.X, count);
        int32_t from = sourceRect.Top + MulDiv(i, sourceHeight, count);
        int32_t to = i == count - 1 ? sourceRect.Bottom : sourceRect.Top + MulDiv(i + 1, sourceHeight, count);
        // More target rows than source rows: a row shows the nearest source row.
        if (to <= from) {
            from = std::min(from, sourceRect.Bottom - 1);
            to = from + 1;
        }
        if (right > left)
            rows.push_back(TTrapezoidRow{y, left, right, from, to});
    }
    wipe.BeforeCopy();
    if (!TrapezoidRowsDirect(wipe, target, rows, sourceRect, source))
        for (const TTrapezoidRow& row : rows)
            wipe.StretchBand(target, row.Left, row.Y, row.Right - row.Left, 1, source, sourceRect.Left, row.From,
                             sourceRect.Width(), row.To - row.From, SRCCOPY);
    wipe.AfterCopy();
    return true;
}

// --- the family's base -------------------------------------------------------------------------

void TSecondFamilyWipe::Start(TBitmap* oldImage, TBitmap* newImage, const TRect& displayRect, TCanvas* canvas,
                              int32_t speed)
{
    OldImage = oldImage;
    NewImage = newImage;
    // Prepare asks FrameOnDisplay, which looks at the target and the display rectangle.
    Canvas = canvas;
    DisplayRect = displayRect;
    if (oldImage && newImage && !oldImage->Empty() && !newImage->Empty())
        Prepare();
    TDirectionWipe::Start(oldImage, newImage, displayRect, canvas, speed);
}

void TSecondFamilyWipe::AfterFinish()
{
    WorkBitmap.reset();
    TDirectionWipe::AfterFinish();
}

void TSecondFamilyWipe::DrawBand(int32_t p, int32_t d) { DrawAt(p + d); }

TBitmap& TSecondFamilyWipe::Work()
{
    const int32_t w = OldWidth(), h = OldHeight();
    if (!WorkBitmap || WorkBitmap->Width() != w || WorkBitmap->Height() != h)
        WorkBitmap = std::make_unique<TBitmap>(w, h, pf32bit);
    return *WorkBitmap;
}

TRect TSecondFamilyWipe::ToDisplay(const TRect& r) const
{
    return TRect{DisplayRect.Left + int32_t(Round(r.Left * HRatio)), DisplayRect.Top + int32_t(Round(r.Top * VRatio)),
                 DisplayRect.Left + int32_t(Round(r.Right * HRatio)),
                 DisplayRect.Top + int32_t(Round(r.Bottom * VRatio))};
}

void TSecondFamilyWipe::ToWork(const TRect& target, TBitmap& source, const TRect& sourceRect)
{
    if (IsEmpty(target) || IsEmpty(sourceRect))
        return;
    CopyCanvasRect(Work().Canvas(), target, sourceRect, source.Canvas());
}

void TSecondFamilyWipe::ShowWork() { Show(Work()); }

bool TSecondFamilyWipe::FrameOnDisplay() const
{
    // While other processes paint the screen the frame is made off-screen and shown at once.
    return Canvas && !RegionsRunning && DisplayRect.Width() == OldWidth() && DisplayRect.Height() == OldHeight();
}

void TSecondFamilyWipe::ToFrame(const TRect& target, TBitmap& source, const TRect& sourceRect)
{
    if (!FrameOnDisplay()) {
        ToWork(target, source, sourceRect);
        return;
    }
    if (IsEmpty(target) || IsEmpty(sourceRect))
        return;
    TCanvasLock lock(*Canvas);
    Canvas->SetStretchBltMode(COLORONCOLOR);
    const TRect place{DisplayRect.Left + target.Left, DisplayRect.Top + target.Top, DisplayRect.Left + target.Right,
                      DisplayRect.Top + target.Bottom};
    CopyCanvasRect(*Canvas, place, sourceRect, source.Canvas());
}

void TSecondFamilyWipe::ShowFrame()
{
    if (!FrameOnDisplay())
        ShowWork();
}

void TSecondFamilyWipe::ShowWorkPart(const TRect& part)
{
    const TRect picture = Picture();
    if (DisplayRect.Width() != picture.Width() || DisplayRect.Height() != picture.Height()) {
        ShowWork();
        return;
    }
    const TRect r{std::max(part.Left, 0), std::max(part.Top, 0), std::min(part.Right, picture.Right),
                  std::min(part.Bottom, picture.Bottom)};
    if (IsEmpty(r) || !Canvas)
        return;
    TCanvasLock lock(*Canvas);
    Canvas->SetStretchBltMode(COLORONCOLOR);
    CopyCanvasRect(*Canvas, TRect{DisplayRect.Left + r.Left, DisplayRect.Top + r.Top, DisplayRect.Left + r.Right,
                                  DisplayRect.Top + r.Bottom},
                   r, Work().Canvas());
}

void TSecondFamilyWipe::NoteShownFrame(int32_t p)
{
    FShownAt = -1;
    if (!FrameOnDisplay() || Canvas->Bitmap().Empty())
        return;
    const TDibImage& shown = std::as_const(Canvas->Bitmap()).Image();
    FShownAt = p;
    FShownPixels = shown.Row(0);
    FShownWidth = shown.Width();
    FShownHeight = shown.Height();
}

bool TSecondFamilyWipe::CanMoveShownFrame(int32_t p, uint32_t& keep) const
{
    if (FShownAt < 0 || p <= FShownAt || !FrameOnDisplay() || !OldImage || !NewImage ||
        NewImage->Width() != OldWidth() || NewImage->Height() != OldHeight() || !NewRowsGoStraight(*this, keep))
        return false;
    const TDibImage& shown = std::as_const(Canvas->Bitmap()).Image();
    return shown.Row(0) == FShownPixels && shown.Width() == FShownWidth && shown.Height() == FShownHeight;
}

void TSecondFamilyWipe::Show(TBitmap& bitmap)
{
    if (!Canvas)
        return;
    TCanvasLock lock(*Canvas);
    Canvas->SetStretchBltMode(COLORONCOLOR);
    CopyCanvasRect(*Canvas, DisplayRect, Picture(), bitmap.Canvas());
}

// --- squeeze -----------------------------------------------------------------------------------

void TSqueezeWipe::ComputePositions()
{
    StartPos = 0;
    EndPos = Direction == kUp || Direction == kDown ? OldHeight() : OldWidth();
}

void TSqueezeWipe::DrawAt(int32_t p)
{
    const int32_t w = OldWidth(), h = OldHeight();
    TRect oldPlace, newPlace;
    switch (Direction) {
    case kUp: oldPlace = {0, 0, w, h - p}; newPlace = {0, h - p, w, h}; break;
    case kDown: oldPlace = {0, p, w, h}; newPlace = {0, 0, w, p}; break;
    case kLeft: oldPlace = {0, 0, w - p, h}; newPlace = {w - p, 0, w, h}; break;
    default: oldPlace = {p, 0, w, h}; newPlace = {0, 0, p, h}; break;
    }
    ToFrame(oldPlace, *OldImage, Picture());
    ToFrame(newPlace, *NewImage, Picture());
    ShowFrame();
}

void TSqueezeUp::Initialize()
{
    Direction = kUp;
    TSqueezeWipe::Initialize();
}

void TSqueezeDown::Initialize()
{
    Direction = kDown;
    TSqueezeWipe::Initialize();
}

void TSqueezeLeft::Initialize()
{
    Direction = kLeft;
    TSqueezeWipe::Initialize();
}

void TSqueezeRight::Initialize()
{
    Direction = kRight;
    TSqueezeWipe::Initialize();
}

// --- fall --------------------------------------------------------------------------------------

void TFallAwayWipe::Initialize()
{
    TSecondFamilyWipe::Initialize();
    Direction = kFallAway;
    KindMask = 2;
}

void TFallAwayWipe::AfterFinish()
{
    FrameBitmap.reset();
    TSecondFamilyWipe::AfterFinish();
}

void TFallAwayWipe::ComputePositions()
{
    StartPos = 0;
    EndPos = OldHeight();
}

void TFallAwayWipe::Prepare()
{
    // The bitmaps of the off-screen path are made when a step first needs them: a wipe drawn
    // on the display never does, and full-frame allocations at the page turn would delay its
    // first step.
    FOnDisplay = false;
}

void TFallAwayWipe::DrawAt(int32_t p)
{
    const int32_t w = OldWidth(), h = OldHeight();
    const int32_t inset = MulDiv(w / 4, p, h);
    const TPoint corners[4] = {{inset, p}, {w - inset, p}, {w, h}, {0, h}};
    // On the display, the first frame is the new picture whole with the old page over it. From
    // then on each page is drawn straight onto it. Each page lies inside the one before, whose
    // rest gets the new picture again: the rows above the new top and, beside the slanted
    // edges, boxes as wide as the new inset (the page drawn next covers what of them is its own).
    if (FrameOnDisplay()) {
        const int32_t dx = DisplayRect.Left, dy = DisplayRect.Top;
        TCanvasLock lock(*Canvas);
        if (!FOnDisplay) {
            ToFrame(Picture(), *NewImage, Picture());
            FOnDisplay = true;
        } else {
            const TRect uncovered[3] = {TRect{0, FLastTop, w, p}, TRect{0, p, inset, h}, TRect{w - inset, p, w, h}};
            for (const TRect& r : uncovered)
                ToFrame(r, *NewImage, r);
        }
        const TPoint placed[4] = {{dx + inset, dy + p}, {dx + w - inset, dy + p}, {dx + w, dy + h}, {dx, dy + h}};
        Canvas->SetStretchBltMode(COLORONCOLOR);
        StretchTrapezoid(*this, *Canvas, placed, Picture(), OldImage->Canvas(), 3);
        FLastTop = p;
        return;
    }
    // Off the display (other regions paint the screen): each frame is made whole in a bitmap
    // of its own over a copy of the new picture, and shown at once.
    if (!WorkBitmap || WorkBitmap->Width() != w || WorkBitmap->Height() != h)
        CopyWhole(Work(), *NewImage);
    if (!FrameBitmap || FrameBitmap->Width() != w || FrameBitmap->Height() != h)
        FrameBitmap = std::make_unique<TBitmap>(w, h, pf32bit);
    CopyWhole(*FrameBitmap, Work());
    StretchTrapezoid(*this, FrameBitmap->Canvas(), corners, Picture(), OldImage->Canvas(), 3);
    Show(*FrameBitmap);
    FOnDisplay = FrameOnDisplay();
    FLastTop = p;
}

void TFallInWipe::Initialize()
{
    TSecondFamilyWipe::Initialize();
    Direction = kFallIn;
    KindMask = 1;
}

void TFallInWipe::ComputePositions()
{
    StartPos = 0;
    EndPos = OldHeight();
}

void TFallInWipe::Prepare()
{
    // Start shows the old picture whole: where the frame goes onto the display, the display
    // holds the frame before the first trapezoid, and no work bitmap is needed.
    FOnDisplay = FrameOnDisplay();
    if (!FOnDisplay)
        CopyWhole(Work(), *OldImage);
}

void TFallInWipe::DrawAt(int32_t p)
{
    const int32_t w = OldWidth(), h = OldHeight();
    // Made when a frame first has to be made off the display: the old picture, which the
    // trapezoid drawn next covers as far as the new page has come.
    if (!WorkBitmap && !(FOnDisplay && FrameOnDisplay()))
        CopyWhole(Work(), *OldImage);
    // Each trapezoid holds the one before, so the new page is drawn over the last frame.
    const int32_t inset = MulDiv(w / 4, h - p, h);
    const TPoint corners[4] = {{0, 0}, {w, 0}, {w - inset, p}, {inset, p}};
    // Once the display shows a whole frame, the trapezoids are drawn straight onto it. The
    // work bitmap then lags behind, but it only ever holds earlier trapezoids, which the next
    // one drawn there covers.
    if (FOnDisplay && FrameOnDisplay()) {
        const int32_t dx = DisplayRect.Left, dy = DisplayRect.Top;
        const TPoint placed[4] = {{dx, dy}, {dx + w, dy}, {dx + w - inset, dy + p}, {dx + inset, dy + p}};
        TCanvasLock lock(*Canvas);
        Canvas->SetStretchBltMode(COLORONCOLOR);
        StretchTrapezoid(*this, *Canvas, placed, Picture(), NewImage->Canvas(), 3);
        return;
    }
    StretchTrapezoid(*this, Work().Canvas(), corners, Picture(), NewImage->Canvas(), 3);
    ShowWork();
    FOnDisplay = FrameOnDisplay();
}

// --- spin --------------------------------------------------------------------------------------

void TSpinWipe::ComputePositions()
{
    StartPos = 0;
    EndPos = 3 * (Vertical ? OldHeight() : OldWidth());
}

void TSpinWipe::AfterStart()
{
    TSecondFamilyWipe::AfterStart();
    // Start has shown the old picture whole: the frame of position 0 (an edge-on page).
    NoteShownFrame(0);
}

void TSpinWipe::DrawAt(int32_t p)
{
    const int32_t w = OldWidth(), h = OldHeight();
    const int32_t size = Vertical ? h : w;
    // The signed width of the turning page at a position: negative while it shows its back
    // (mirrored); the page stands centred.
    const auto width = [size](int32_t q) { return q < size ? -q : q - 2 * size; };
    const int32_t g = width(p);
    const int32_t extent = std::abs(g);
    const int32_t offset = (size - extent) / 2;
    const auto span = [&](int32_t from, int32_t to) {
        return Vertical ? TRect{0, from, w, to} : TRect{from, 0, to, h};
    };
    // The old picture beside the turning page, then the page itself. Where the display still
    // shows an earlier frame of this wipe, the old picture beside that page stands: only what
    // the page has drawn back from since is put in.
    uint32_t keep = 0;
    if (CanMoveShownFrame(p, keep)) {
        const int32_t lastExtent = std::abs(width(ShownAt()));
        const int32_t lastOffset = (size - lastExtent) / 2;
        if (offset > lastOffset) {
            ToFrame(span(lastOffset, offset), *OldImage, span(lastOffset, offset));
            ToFrame(span(offset + extent, lastOffset + lastExtent), *OldImage,
                    span(offset + extent, lastOffset + lastExtent));
        }
    } else {
        ToFrame(span(0, offset), *OldImage, span(0, offset));
        ToFrame(span(offset + extent, size), *OldImage, span(offset + extent, size));
    }
    if (extent > 0) {
        const bool onDisplay = FrameOnDisplay();
        TCanvas& target = onDisplay ? *Canvas : Work().Canvas();
        const int32_t dx = onDisplay ? DisplayRect.Left : 0, dy = onDisplay ? DisplayRect.Top : 0;
        TCanvas& source = NewImage->Canvas();
        TCanvasLock lock(target);
        target.SetStretchBltMode(COLORONCOLOR);
        if (Vertical)
            StretchBand(target, dx, dy + offset, w, extent, source, 0, g < 0 ? h - 1 : 0, w, g < 0 ? -h : h, SRCCOPY);
        else
            StretchBand(target, dx + offset, dy, extent, h, source, g < 0 ? w - 1 : 0, 0, g < 0 ? -w : w, h, SRCCOPY);
    }
    ShowFrame();
    NoteShownFrame(p);
}

void TSpinHorizontal::Initialize()
{
    Vertical = false;
    TSpinWipe::Initialize();
}

void TSpinVertical::Initialize()
{
    Vertical = true;
    TSpinWipe::Initialize();
}

// --- slats -------------------------------------------------------------------------------------

void TSlatsWipe::ComputePositions()
{
    SlatSize = Preview ? 4 : ((17 - Speed) / 4 + 1) * 8;
    StartPos = 0;
    EndPos = Vertical ? OldHeight() : OldWidth();
}

namespace {

// A picture whose pixels can be copied as 32-bit words, as the block copy would copy them.
bool Words32(const TBitmap& picture) { return picture.Image().Format() == pf32bit; }

// Part of a row as a block copy leaves it: the fourth byte cleared.
void CopyRowWords(uint32_t* to, const uint32_t* from, int32_t count)
{
    CopyPixels(to, from, size_t(std::max(count, 0)), 0x00FFFFFFu);
}

const uint32_t* RowWords(const TBitmap& picture, int32_t y)
{
    return reinterpret_cast<const uint32_t*>(picture.ScanLine(y));
}

} // namespace

// The slats as block copies through the canvas: any pixel layout.
void TSlatsWipe::DrawBlocks(int32_t p)
{
    const int32_t w = OldWidth(), h = OldHeight();
    TCanvas& work = Work().Canvas();
    TCanvas& oldCanvas = OldImage->Canvas();
    TCanvas& newCanvas = NewImage->Canvas();
    const int32_t across = Vertical ? w : h;
    for (int32_t from = 0, k = 0; from < across; from += SlatSize, ++k) {
        const int32_t size = std::min(SlatSize, across - from);
        // The first slat and every second one after it move right (or down), the others back.
        const bool forward = k % 2 == 0;
        if (!Vertical) {
            if (forward) {
                work.BitBlt(0, from, p, size, newCanvas, w - p, from, SRCCOPY);
                work.BitBlt(p, from, w - p, size, oldCanvas, 0, from, SRCCOPY);
            } else {
                work.BitBlt(0, from, w - p, size, oldCanvas, p, from, SRCCOPY);
                work.BitBlt(w - p, from, p, size, newCanvas, 0, from, SRCCOPY);
            }
        } else {
            if (forward) {
                work.BitBlt(from, 0, size, p, newCanvas, from, h - p, SRCCOPY);
                work.BitBlt(from, p, size, h - p, oldCanvas, from, 0, SRCCOPY);
            } else {
                work.BitBlt(from, 0, size, h - p, oldCanvas, from, p, SRCCOPY);
                work.BitBlt(from, h - p, size, p, newCanvas, from, 0, SRCCOPY);
            }
        }
        StepPause();
    }
}

// The same frame from 32-bit pictures, written row by row: narrow vertical slats copied slat by
// slat would walk the memory down one column after another.
void TSlatsWipe::DrawWords(int32_t p, TBitmap& target, int32_t dx, int32_t dy)
{
    const int32_t w = OldWidth(), h = OldHeight();
    target.ScanLine(0); // the pixels made the target's own, its watchers told once
    const TBitmap& rows = target;
    const TBitmap& oldPicture = *OldImage;
    const TBitmap& newPicture = *NewImage;
    // While other processes paint the screen the rows go in order, with a pause after every
    // slat's rows; else a large frame's rows are shared out.
    const bool pauses = RegionsRunning;
    auto draw = [&](int32_t first, int32_t last) {
        for (int32_t y = first; y < last; ++y) {
            auto* to = reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(rows.ScanLine(dy + y))) + dx;
            if (!Vertical) {
                const bool forward = (y / SlatSize) % 2 == 0;
                const uint32_t* oldRow = RowWords(oldPicture, y);
                const uint32_t* newRow = RowWords(newPicture, y);
                if (forward) {
                    CopyRowWords(to, newRow + (w - p), p);
                    CopyRowWords(to + p, oldRow, w - p);
                } else {
                    CopyRowWords(to, oldRow + p, w - p);
                    CopyRowWords(to + (w - p), newRow, p);
                }
            } else {
                // The rows that the slats moving down and those moving up show at this row.
                const uint32_t* down = y < p ? RowWords(newPicture, h - p + y) : RowWords(oldPicture, y - p);
                const uint32_t* up = y < h - p ? RowWords(oldPicture, y + p) : RowWords(newPicture, y - (h - p));
                for (int32_t from = 0, k = 0; from < w; from += SlatSize, ++k) {
                    const int32_t size = std::min(SlatSize, w - from);
                    CopyRowWords(to + from, (k % 2 == 0 ? down : up) + from, size);
                }
            }
            if (pauses && (y + 1) % SlatSize == 0)
                StepPause();
        }
    };
    if (pauses)
        draw(0, h);
    else
        ForRowBands(h, int64_t(w) * h, draw);
}

void TSlatsWipe::DrawAt(int32_t p)
{
    const TBitmap& oldPicture = *OldImage;
    const TBitmap& newPicture = *NewImage;
    const bool words = Words32(oldPicture) && Words32(newPicture) && newPicture.Width() == OldWidth() &&
                       newPicture.Height() == OldHeight();
    // Every pixel of the frame is written each step: onto a plain 32-bit display of the
    // pictures' size straight away, else into the work bitmap, which is then shown.
    if (words && FrameOnDisplay() && Words32(Canvas->Bitmap()) && Canvas->Bitmap().AlphaFormat() == afIgnored &&
        !Canvas->HasClipRegion() && DisplayRect.Left >= 0 &&
        DisplayRect.Top >= 0 && DisplayRect.Right <= Canvas->Bitmap().Width() &&
        DisplayRect.Bottom <= Canvas->Bitmap().Height()) {
        TCanvasLock lock(*Canvas);
        DrawWords(p, Canvas->Bitmap(), DisplayRect.Left, DisplayRect.Top);
        NoteChangedAll();
        return;
    }
    if (words && Words32(Work()))
        DrawWords(p, Work(), 0, 0);
    else
        DrawBlocks(p);
    ShowWork();
}

void TSlatsHorizontal::Initialize()
{
    Vertical = false;
    TSlatsWipe::Initialize();
}

void TSlatsVertical::Initialize()
{
    Vertical = true;
    TSlatsWipe::Initialize();
}

// --- slide -------------------------------------------------------------------------------------

void TSlideWipe::Initialize()
{
    TSecondFamilyWipe::Initialize();
    KindMask = kAnyKindMask;
}

void TSlideWipe::ComputePositions()
{
    const int32_t w = OldWidth(), h = OldHeight();
    StartPos = 0;
    switch (Direction) {
    case kUp:
    case kDown: EndPos = h; break;
    case kHorizIn: EndPos = w / 2; break;
    case kVertIn: EndPos = h / 2; break;
    default: EndPos = w; break;
    }
}

// The band is scaled onto the display like every other copy, so that a display rectangle of
// another size than the pictures shows the same part of it.
void TSlideWipe::Band(const TRect& pictureBand, const TRect& placeInPicture)
{
    if (!Canvas || IsEmpty(pictureBand))
        return;
    TCanvasLock lock(*Canvas);
    Canvas->SetStretchBltMode(COLORONCOLOR);
    CopyCanvasRect(*Canvas, ToDisplay(placeInPicture), pictureBand, NewImage->Canvas());
}

void TSlideWipe::DrawAt(int32_t p)
{
    const int32_t w = OldWidth(), h = OldHeight();
    switch (Direction) {
    case kUp: Band({0, 0, w, p}, {0, h - p, w, h}); break;
    case kDown: Band({0, h - p, w, h}, {0, 0, w, p}); break;
    case kLeft: Band({0, 0, p, h}, {w - p, 0, w, h}); break;
    case kRight: Band({w - p, 0, w, h}, {0, 0, p, h}); break;
    // The second half starts after the middle column (or row) of an odd size, which is left
    // to Finish; each half thus ends where it belongs.
    case kHorizIn:
        Band({w / 2 - p, 0, w / 2, h}, {0, 0, p, h});
        Band({w - w / 2, 0, w - w / 2 + p, h}, {w - p, 0, w, h});
        break;
    case kVertIn:
        Band({0, h / 2 - p, w, h / 2}, {0, 0, w, p});
        Band({0, h - h / 2, w, h - h / 2 + p}, {0, h - p, w, h});
        break;
    default: break;
    }
}

void TSlideUp::Initialize()
{
    Direction = kUp;
    TSlideWipe::Initialize();
}

void TSlideDown::Initialize()
{
    Direction = kDown;
    TSlideWipe::Initialize();
}

void TSlideLeft::Initialize()
{
    Direction = kLeft;
    TSlideWipe::Initialize();
}

void TSlideRight::Initialize()
{
    Direction = kRight;
    TSlideWipe::Initialize();
}

void TSlideHorizIn::Initialize()
{
    Direction = kHorizIn;
    TSlideWipe::Initialize();
}

void TSlideVertIn::Initialize()
{
    Direction = kVertIn;
    TSlideWipe::Initialize();
}

// --- reveal ------------------------------------------------------------------------------------

void TRevealWipe::Initialize()
{
    TSecondFamilyWipe::Initialize();
    KindMask = kAnyKindMask;
}

void TRevealWipe::ComputePositions()
{
    const int32_t w = OldWidth(), h = OldHeight();
    StartPos = 0;
    switch (Direction) {
    case kUp:
    case kDown: EndPos = h; break;
    case kHorizOut: EndPos = w / 2; break;
    case kVertOut: EndPos = h / 2; break;
    default: EndPos = w; break;
    }
}

void TRevealWipe::AfterStart()
{
    TSecondFamilyWipe::AfterStart();
    // Start has shown the old picture whole: the frame of position 0.
    NoteShownFrame(0);
}

bool TRevealWipe::MoveShownFrame(int32_t p)
{
    uint32_t keep = 0;
    if (!CanMoveShownFrame(p, keep))
        return false;
    const int32_t w = OldWidth(), h = OldHeight(), last = ShownAt(), d = p - last;
    const bool vertical = Direction == kUp || Direction == kDown || Direction == kVertOut;
    if (d >= (vertical ? h : w))
        return false;
    TCanvasLock lock(*Canvas);
    Canvas->Bitmap().ScanLine(0); // the pixels made the target's own, its watchers told once
    const TDibImage& to = std::as_const(Canvas->Bitmap()).Image();
    const TDibImage& oldRows = std::as_const(*OldImage).Image();
    const TDibImage& newRows = std::as_const(*NewImage).Image();
    const int32_t left = DisplayRect.Left, top = DisplayRect.Top;
    auto shown = [&](int32_t y) {
        return reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(to.Row(top + y))) + left;
    };
    auto row = [](const TDibImage& picture, int32_t y) { return reinterpret_cast<const uint32_t*>(picture.Row(y)); };
    const size_t bytes = size_t(w) * 4;
    if (vertical) {
        // Rows of the old picture that move up (the frame's row y shows old row y + p), those
        // that move down (old row y - p), and the rows of the new picture uncovered since the
        // last frame: two spans at most.
        int32_t upEnd = 0, downFrom = h;
        int32_t spans[2][2] = {{0, 0}, {0, 0}};
        switch (Direction) {
        case kUp: upEnd = h - p; spans[0][0] = h - p; spans[0][1] = h - last; break;
        case kDown: downFrom = p; spans[0][0] = last; spans[0][1] = p; break;
        default:
            upEnd = h / 2 - p;
            downFrom = h / 2 + p;
            spans[0][0] = h / 2 - p; spans[0][1] = h / 2 - last;
            spans[1][0] = h / 2 + last; spans[1][1] = h / 2 + p;
            break;
        }
        // Each band of rows moves its own rows in the order that reads every row before it is
        // written (upwards first, then downwards, then what is uncovered); a row whose source
        // lies in another band is taken from the old picture, so that the bands never read
        // each other's rows.
        ForRowBands(h, int64_t(w) * h, [&](int32_t first, int32_t end) {
            for (int32_t y = first; y < std::min(end, upEnd); ++y) {
                if (y + d < end)
                    std::memcpy(shown(y), shown(y + d), bytes);
                else
                    CopyPixels(shown(y), row(oldRows, y + p), size_t(w), keep);
            }
            for (int32_t y = end - 1; y >= std::max(first, downFrom); --y) {
                if (y - d >= first)
                    std::memcpy(shown(y), shown(y - d), bytes);
                else
                    CopyPixels(shown(y), row(oldRows, y - p), size_t(w), keep);
            }
            for (const auto& span : spans)
                for (int32_t y = std::max(first, span[0]); y < std::min(end, span[1]); ++y)
                    CopyPixels(shown(y), row(newRows, y), size_t(w), keep);
        });
    } else {
        ForRowBands(h, int64_t(w) * h, [&](int32_t first, int32_t end) {
            for (int32_t y = first; y < end; ++y) {
                uint32_t* line = shown(y);
                const uint32_t* in = row(newRows, y);
                auto uncover = [&](int32_t from, int32_t to) {
                    if (to > from)
                        CopyPixels(line + from, in + from, size_t(to - from), keep);
                };
                switch (Direction) {
                case kLeft:
                    std::memmove(line, line + d, size_t(w - p) * 4);
                    uncover(w - p, w - last);
                    break;
                case kRight:
                    std::memmove(line + p, line + last, size_t(w - p) * 4);
                    uncover(last, p);
                    break;
                default:
                    std::memmove(line, line + d, size_t(w / 2 - p) * 4);
                    std::memmove(line + w / 2 + p, line + w / 2 + last, size_t(w - w / 2 - p) * 4);
                    uncover(w / 2 - p, w / 2 - last);
                    uncover(w / 2 + last, w / 2 + p);
                    break;
                }
            }
        });
    }
    // What moved and what was uncovered; what was uncovered before stands.
    auto changed = [this](int32_t l, int32_t t, int32_t r, int32_t b) {
        if (r > l && b > t)
            NoteChanged(TRect{DisplayRect.Left + l, DisplayRect.Top + t, DisplayRect.Left + r, DisplayRect.Top + b});
    };
    switch (Direction) {
    case kUp: changed(0, 0, w, h - last); break;
    case kDown: changed(0, last, w, h); break;
    case kVertOut: changed(0, 0, w, h / 2 - last); changed(0, h / 2 + last, w, h); break;
    case kLeft: changed(0, 0, w - last, h); break;
    case kRight: changed(last, 0, w, h); break;
    default: changed(0, 0, w / 2 - last, h); changed(w / 2 + last, 0, w, h); break;
    }
    NoteShownFrame(p);
    return true;
}

void TRevealWipe::DrawAt(int32_t p)
{
    if (MoveShownFrame(p))
        return;
    const int32_t w = OldWidth(), h = OldHeight();
    TBitmap& oldPicture = *OldImage;
    TBitmap& newPicture = *NewImage;
    switch (Direction) {
    case kUp:
        ToFrame({0, 0, w, h - p}, oldPicture, {0, p, w, h});
        ToFrame({0, h - p, w, h}, newPicture, {0, h - p, w, h});
        break;
    case kDown:
        ToFrame({0, p, w, h}, oldPicture, {0, 0, w, h - p});
        ToFrame({0, 0, w, p}, newPicture, {0, 0, w, p});
        break;
    case kLeft:
        ToFrame({0, 0, w - p, h}, oldPicture, {p, 0, w, h});
        ToFrame({w - p, 0, w, h}, newPicture, {w - p, 0, w, h});
        break;
    case kRight:
        ToFrame({p, 0, w, h}, oldPicture, {0, 0, w - p, h});
        ToFrame({0, 0, p, h}, newPicture, {0, 0, p, h});
        break;
    // The new picture shows between the halves (the halves cover the rest).
    case kHorizOut:
        ToFrame({w / 2 - p, 0, w / 2 + p, h}, newPicture, {w / 2 - p, 0, w / 2 + p, h});
        ToFrame({0, 0, w / 2 - p, h}, oldPicture, {p, 0, w / 2, h});
        ToFrame({w / 2 + p, 0, w, h}, oldPicture, {w / 2, 0, w - p, h});
        break;
    case kVertOut:
        ToFrame({0, h / 2 - p, w, h / 2 + p}, newPicture, {0, h / 2 - p, w, h / 2 + p});
        ToFrame({0, 0, w, h / 2 - p}, oldPicture, {0, p, w, h / 2});
        ToFrame({0, h / 2 + p, w, h}, oldPicture, {0, h / 2, w, h - p});
        break;
    default: break;
    }
    ShowFrame();
    NoteShownFrame(p);
}

void TRevealUp::Initialize()
{
    Direction = kUp;
    TRevealWipe::Initialize();
}

void TRevealDown::Initialize()
{
    Direction = kDown;
    TRevealWipe::Initialize();
}

void TRevealLeft::Initialize()
{
    Direction = kLeft;
    TRevealWipe::Initialize();
}

void TRevealRight::Initialize()
{
    Direction = kRight;
    TRevealWipe::Initialize();
}

void TRevealHorizOut::Initialize()
{
    Direction = kHorizOut;
    TRevealWipe::Initialize();
}

void TRevealVertOut::Initialize()
{
    Direction = kVertOut;
    TRevealWipe::Initialize();
}

// --- push --------------------------------------------------------------------------------------

void TPushWipe::ComputePositions()
{
    StartPos = 0;
    EndPos = Direction == kUp || Direction == kDown ? OldHeight() : OldWidth();
}

void TPushWipe::AfterStart()
{
    TSecondFamilyWipe::AfterStart();
    // Start has shown the old picture whole: the frame of position 0.
    NoteShownFrame(0);
}

bool TPushWipe::MoveShownFrame(int32_t p)
{
    uint32_t keep = 0;
    if (!CanMoveShownFrame(p, keep))
        return false;
    const int32_t w = OldWidth(), h = OldHeight(), d = p - ShownAt();
    const bool vertical = Direction == kUp || Direction == kDown;
    if (d >= (vertical ? h : w))
        return false;
    TCanvasLock lock(*Canvas);
    Canvas->Bitmap().ScanLine(0); // the pixels made the target's own, its watchers told once
    const TDibImage& to = std::as_const(Canvas->Bitmap()).Image();
    const TDibImage& oldRows = std::as_const(*OldImage).Image();
    const TDibImage& newRows = std::as_const(*NewImage).Image();
    const int32_t left = DisplayRect.Left, top = DisplayRect.Top;
    auto shown = [&](int32_t y) {
        return reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(to.Row(top + y))) + left;
    };
    auto row = [](const TDibImage& picture, int32_t y) { return reinterpret_cast<const uint32_t*>(picture.Row(y)); };
    const size_t bytes = size_t(w) * 4;
    if (vertical) {
        // Row y of the frame at p, from the pictures.
        auto frameRow = [&](int32_t y) {
            const uint32_t* from = Direction == kUp ? (y < h - p ? row(oldRows, y + p) : row(newRows, y - (h - p)))
                                                    : (y >= p ? row(oldRows, y - p) : row(newRows, h - p + y));
            CopyPixels(shown(y), from, size_t(w), keep);
        };
        // Each band of rows moves its own rows, in the order that reads every row before it is
        // written; a row whose frame row lies in another band, or comes in new, is taken from
        // the pictures, so that the bands never read each other's rows.
        ForRowBands(h, int64_t(w) * h, [&](int32_t first, int32_t last) {
            if (Direction == kUp) {
                for (int32_t y = first; y < last; ++y) {
                    if (y + d < last)
                        std::memcpy(shown(y), shown(y + d), bytes);
                    else
                        frameRow(y);
                }
            } else {
                for (int32_t y = last - 1; y >= first; --y) {
                    if (y - d >= first)
                        std::memcpy(shown(y), shown(y - d), bytes);
                    else
                        frameRow(y);
                }
            }
        });
    } else {
        const size_t kept = size_t(w - d) * 4;
        ForRowBands(h, int64_t(w) * h, [&](int32_t first, int32_t last) {
            for (int32_t y = first; y < last; ++y) {
                uint32_t* line = shown(y);
                const uint32_t* in = row(newRows, y);
                if (Direction == kLeft) {
                    std::memmove(line, line + d, kept);
                    CopyPixels(line + (w - d), in + (p - d), size_t(d), keep);
                } else {
                    std::memmove(line + d, line, kept);
                    CopyPixels(line, in + (w - p), size_t(d), keep);
                }
            }
        });
    }
    NoteChangedAll();
    NoteShownFrame(p);
    return true;
}

void TPushWipe::DrawAt(int32_t p)
{
    if (MoveShownFrame(p))
        return;
    const int32_t w = OldWidth(), h = OldHeight();
    TBitmap& oldPicture = *OldImage;
    TBitmap& newPicture = *NewImage;
    switch (Direction) {
    case kUp:
        ToFrame({0, 0, w, h - p}, oldPicture, {0, p, w, h});
        ToFrame({0, h - p, w, h}, newPicture, {0, 0, w, p});
        break;
    case kDown:
        ToFrame({0, p, w, h}, oldPicture, {0, 0, w, h - p});
        ToFrame({0, 0, w, p}, newPicture, {0, h - p, w, h});
        break;
    case kLeft:
        ToFrame({0, 0, w - p, h}, oldPicture, {p, 0, w, h});
        ToFrame({w - p, 0, w, h}, newPicture, {0, 0, p, h});
        break;
    default:
        ToFrame({p, 0, w, h}, oldPicture, {0, 0, w - p, h});
        ToFrame({0, 0, p, h}, newPicture, {w - p, 0, w, h});
        break;
    }
    ShowFrame();
    NoteShownFrame(p);
}

void TPushUp::Initialize()
{
    Direction = kUp;
    TPushWipe::Initialize();
}

void TPushDown::Initialize()
{
    Direction = kDown;
    TPushWipe::Initialize();
}

void TPushLeft::Initialize()
{
    Direction = kLeft;
    TPushWipe::Initialize();
}

void TPushRight::Initialize()
{
    Direction = kRight;
    TPushWipe::Initialize();
}

// --- registration ------------------------------------------------------------------------------

void RegisterSecondWipeFamily()
{
    RegisterFirstWipeFamily();
    if (FindWipeByKey("WIPESWEEPCLOCK"))
        return;
    RegisterWipe(WipeClassOf<TSweepClockwise>(), "Sweep Clockwise", "WIPESWEEPCLOCK");
    RegisterWipe(WipeClassOf<TSweepCounter>(), "Sweep Counter", "WIPESWEEPCOUNTER");
    RegisterWipe(WipeClassOf<TSqueezeLeft>(), "Squeeze Left", "WIPESQUEEZELEFT");
    RegisterWipe(WipeClassOf<TSqueezeRight>(), "Squeeze Right", "WIPESQUEEZERIGHT");
    RegisterWipe(WipeClassOf<TSqueezeUp>(), "Squeeze Up", "WIPESQUEEZEUP");
    RegisterWipe(WipeClassOf<TSqueezeDown>(), "Squeeze Down", "WIPESQUEEZEDOWN");
    RegisterWipe(WipeClassOf<TFallInWipe>(), "Fall In", "WIPEFALLIN");
    RegisterWipe(WipeClassOf<TFallAwayWipe>(), "Fall Away", "WIPEFALLAWAY");
    RegisterWipe(WipeClassOf<TExpandWipe>(), "Expand", "WIPEEXPAND");
    RegisterWipe(WipeClassOf<TContractWipe>(), "Contract", "WIPECONTRACT");
    RegisterWipe(WipeClassOf<TSpinHorizontal>(), "Spin Horiz", "WIPESPINHORIZONTAL");
    RegisterWipe(WipeClassOf<TSpinVertical>(), "Spin Vert", "WIPESPINVERTICAL");
    RegisterWipe(WipeClassOf<TSlatsHorizontal>(), "Slats Horiz", "WIPESLATSHORIZONTAL");
    RegisterWipe(WipeClassOf<TSlatsVertical>(), "Slats Vert", "WIPESLATSVERTICAL");
    RegisterWipe(WipeClassOf<TSlideLeft>(), "Slide Left", "WIPESLIDELEFT");
    RegisterWipe(WipeClassOf<TSlideRight>(), "Slide Right", "WIPESLIDERIGHT");
    RegisterWipe(WipeClassOf<TSlideUp>(), "Slide Up", "WIPESLIDEUP");
    RegisterWipe(WipeClassOf<TSlideDown>(), "Slide Down", "WIPESLIDEDOWN");
    RegisterWipe(WipeClassOf<TSlideHorizIn>(), "Slide Horiz In", "WIPESLIDEHORIZIN");
    RegisterWipe(WipeClassOf<TSlideVertIn>(), "Slide Vert In", "WIPESLIDEVERTIN");
    RegisterWipe(WipeClassOf<TRevealLeft>(), "Reveal Left", "WIPEREVEALLEFT");
    RegisterWipe(WipeClassOf<TRevealRight>(), "Reveal Right", "WIPEREVEALRIGHT");
    RegisterWipe(WipeClassOf<TRevealUp>(), "Reveal Up", "WIPEREVEALUP");
    RegisterWipe(WipeClassOf<TRevealDown>(), "Reveal Down", "WIPEREVEALDOWN");
    RegisterWipe(WipeClassOf<TRevealHorizOut>(), "Reveal Horiz Out", "WIPEREVEALHORIZOUT");
    RegisterWipe(WipeClassOf<TRevealVertOut>(), "Reveal Vert Out", "WIPEREVEALVERTOUT");
    RegisterWipe(WipeClassOf<TSpiralIn>(), "Spiral In", "WIPESPIRALIN");
    RegisterWipe(WipeClassOf<TSpiralOut>(), "Spiral Out", "WIPESPIRALOUT");
    RegisterWipe(WipeClassOf<TResolveIn>(), "Resolve In", "WIPERESOLVEIN");
    RegisterWipe(WipeClassOf<TResolveOut>(), "Resolve Out", "WIPERESOLVEOUT");
    RegisterWipe(WipeClassOf<TPushLeft>(), "Push Left", "WIPEPUSHLEFT");
    RegisterWipe(WipeClassOf<TPushRight>(), "Push Right", "WIPEPUSHRIGHT");
    RegisterWipe(WipeClassOf<TPushUp>(), "Push Up", "WIPEPUSHUP");
    RegisterWipe(WipeClassOf<TPushDown>(), "Push Down", "WIPEPUSHDOWN");
    RegisterWipe(WipeClassOf<TVenetianVertIn>(), "Venetian Vert In", "WIPEVENETIANVERTIN");
    RegisterWipe(WipeClassOf<TVenetianVertOut>(), "Venetian Vert Out", "WIPEVENETIANVERTOUT");
    RegisterWipe(WipeClassOf<TVenetianHorizIn>(), "Venetian Horiz In", "WIPEVENETIANHORIZIN");
    RegisterWipe(WipeClassOf<TVenetianHorizOut>(), "Venetian Horiz Out", "WIPEVENETIANHORIZOUT");
}

} // namespace kym

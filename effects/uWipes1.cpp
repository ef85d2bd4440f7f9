/*
 * Draws the geometric page transitions (moving edges, blinds, squares, rings, diagonals, flicker),
 * the instant cut and a wipe that plays another one picked at random. The timed ones lay
 * themselves out in a DoStep that finds Progress at 0, ask DueUnits how many units of their total
 * are due, draw those and return the count. Step adds it to Progress afterwards, so inside DoStep
 * Progress holds only the units of earlier steps. Drawing goes through CopyRect and CopySource, or
 * straight into the target's rows where blinds and squares can do so, and then they note the
 * changed area themselves. The function at the end registers the prototypes, those of the pixel
 * and fade wipes included.
 */
#include "effects/uWipes1.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "effects/uFadeWipes.h"
#include "effects/uPixelWipes.h"
#include "platform/gfx/graphics.h"
#include "platform/sys/process.h"

namespace kym {

namespace {

// A null picture gives an empty rectangle, so the cell loops that run up to its Right and Bottom
// draw nothing.
TRect WholePicture(const TBitmap* picture)
{
    return picture ? TRect{0, 0, picture->Width(), picture->Height()} : TRect{};
}

bool IsEmpty(const TRect& r) { return r.Right <= r.Left || r.Bottom <= r.Top; }

// A negative amount shrinks the rectangle. Shrinking by more than half its size crosses the edges
// (0..10 by -8 becomes 8..2), which IsEmpty reports and a later positive amount undoes exactly;
// the ring wipe depends on both.
void Inflate(TRect& r, int32_t by)
{
    r.Left -= by;
    r.Top -= by;
    r.Right += by;
    r.Bottom += by;
}

// The 16 cells of a 4 x 4 block as (column, row): the outer ring clockwise from the top-left
// corner, then the inner four.
constexpr int32_t kSquareOrder[16][2] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {3, 2}, {3, 3}, {2, 3},
                                         {1, 3}, {0, 3}, {0, 2}, {0, 1}, {1, 1}, {2, 1}, {2, 2}, {1, 2}};
// The SquareOrder value that walks the table forwards, from the outer ring to the middle. Any
// other value walks it backwards.
constexpr int32_t kSquaresIn = 8;

} // namespace

// --- the instant cut ---------------------------------------------------------------------------

void TPageBang::Initialize()
{
    // The base runs first so that nothing it sets can override Animated. That flag also keeps the
    // cut out of the Random wipe's choice (see IsCandidate).
    TQvWipe::Initialize();
    Animated = false;
}

int32_t TPageBang::DoStep(bool& done)
{
    // Nothing is drawn here: the wipe is over with its first step, and the new picture appears
    // when Finish shows it whole.
    done = true;
    return 1;
}

// --- moving edges ------------------------------------------------------------------------------

int32_t TDirectionWipe::OldWidth() const { return OldImage ? OldImage->Width() : 0; }

int32_t TDirectionWipe::OldHeight() const { return OldImage ? OldImage->Height() : 0; }

// Sets where the edge starts and ends, in pixels of the old picture. Directions 4 to 7 move two
// mirrored edges, so one edge travels only half the size, rounded up: a width of 5 gives 3, and
// both bands then cover the middle column instead of leaving it out. Without an old picture both
// positions are 0 and the first step reports done.
void TDirectionWipe::ComputePositions()
{
    const int32_t w = OldWidth(), h = OldHeight();
    switch (Direction) {
    case 0: StartPos = h; EndPos = 0; break;
    case 1: StartPos = 0; EndPos = h; break;
    case 2: StartPos = w; EndPos = 0; break;
    case 3: StartPos = 0; EndPos = w; break;
    case 4: StartPos = 0; EndPos = (w + 1) / 2; break;
    case 5: StartPos = (w + 1) / 2; EndPos = 0; break;
    case 6: StartPos = 0; EndPos = (h + 1) / 2; break;
    case 7: StartPos = (h + 1) / 2; EndPos = 0; break;
    default: StartPos = 0; EndPos = 0; break;
    }
}

// Copies the strip the edge crosses when it moves from p by d, which is negative for a backward
// move: p = 100 and d = -10 copy 90..100. The paired directions add the mirror image of the strip:
// with a width of 100, 0..10 also brings 90..100.
void TDirectionWipe::DrawBand(int32_t p, int32_t d)
{
    const int32_t w = OldWidth(), h = OldHeight();
    const int32_t lo = std::min(p, p + d), hi = std::max(p, p + d);
    switch (Direction) {
    case 0:
    case 1: CopyRect(TRect{0, lo, w, hi}); break;
    case 6:
    case 7:
        CopyRect(TRect{0, lo, w, hi});
        CopyRect(TRect{0, h - hi, w, h - lo});
        break;
    case 2:
    case 3: CopyRect(TRect{lo, 0, hi, h}); break;
    case 4:
    case 5:
        CopyRect(TRect{lo, 0, hi, h});
        CopyRect(TRect{w - hi, 0, w - lo, h});
        break;
    default: break;
    }
}

int32_t TDirectionWipe::DoStep(bool& done)
{
    // Progress stays 0 until a step has drawn something, so this may run several times; that does
    // no harm because the edge has not moved yet. The layout waits for the first step because the
    // blinds derive theirs from Speed, which Step clamps just before.
    if (Progress == 0) {
        ComputePositions();
        CurrentPos = StartPos;
    }
    int32_t due = DueUnits(std::abs(EndPos - StartPos));
    if (due > 0) {
        // The move is cut to the distance left, so the edge lands on EndPos exactly: at 95 of 100
        // with 8 units due it moves 5. The test for done is an equality and would miss an edge
        // that had gone past.
        int32_t move = std::min(due, std::abs(EndPos - CurrentPos));
        int32_t d = EndPos >= CurrentPos ? move : -move;
        if (d != 0)
            DrawBand(CurrentPos, d);
        CurrentPos += d;
    }
    done = CurrentPos == EndPos;
    return due;
}

void TWipeUp::Initialize()
{
    // The direction number decides both the path of the edge in ComputePositions and the shape of
    // the band in DrawBand; 0 moves one edge from the bottom row to the top.
    Direction = 0;
    TDirectionWipe::Initialize();
}

void TWipeDown::Initialize()
{
    Direction = 1;
    TDirectionWipe::Initialize();
}

void TWipeLeft::Initialize()
{
    Direction = 2;
    TDirectionWipe::Initialize();
}

void TWipeRight::Initialize()
{
    Direction = 3;
    TDirectionWipe::Initialize();
}

void TWipeHorizIn::Initialize()
{
    // Two upright edges start at the left and right sides and meet in the middle; direction 5 runs
    // the same path outwards from the middle.
    Direction = 4;
    TDirectionWipe::Initialize();
}

void TWipeHorizOut::Initialize()
{
    Direction = 5;
    TDirectionWipe::Initialize();
}

void TWipeVertIn::Initialize()
{
    // The same pair of edges lying flat: from top and bottom to the middle, and back outwards with
    // direction 7.
    Direction = 6;
    TDirectionWipe::Initialize();
}

void TWipeVertOut::Initialize()
{
    Direction = 7;
    TDirectionWipe::Initialize();
}

// --- blinds ------------------------------------------------------------------------------------

void TBlindWipe::ComputePositions()
{
    // Integer division makes four sizes: 8 pixels for Speed 1 to 4, then 16, 24, and 32 for Speed
    // 13 to 16. It needs Speed to be at least 1.
    BlindSize = ((Speed - 1) / 4) * 8 + 8;
    const bool vertical = Direction == 0 || Direction == 1;
    const int32_t travel = vertical ? OldHeight() : OldWidth();
    // Rounded up so that a partial blind covers the rest of the picture: 100 pixels in blinds of
    // 16 need 7, the last one reaching from 96 to 112.
    BlindCount = (travel + BlindSize - 1) / BlindSize;
    const bool backwards = Direction == 0 || Direction == 2;
    // Positions here run inside one blind, not across the picture. The inherited DoStep moves this
    // single position and DrawBand repeats it in all blinds, so the whole wipe has BlindSize
    // units.
    StartPos = backwards ? BlindSize : 0;
    EndPos = backwards ? 0 : BlindSize;
}

namespace {

// The new picture's rows go straight onto the display (NewRowsGoStraight), and the old
// picture is of the same size (the blinds and squares are laid out on it).
bool DirectRows(const TWipe& wipe, uint32_t& keep)
{
    const TBitmap* old = wipe.OldImage;
    return old && wipe.NewImage && old->Width() == wipe.NewImage->Width() &&
           old->Height() == wipe.NewImage->Height() && NewRowsGoStraight(wipe, keep);
}

// Row y of the display rectangle (made writable by the caller) and of the new picture.
uint32_t* DisplayRow(TWipe& wipe, int32_t y)
{
    // Reading through the const image leaves the preparation for writing to the one ScanLine call
    // the caller makes beforehand; without that call the cast would write into pixels that may not
    // be the target's own. The pointer is moved by DisplayRect.Left, so it is indexed by picture
    // column.
    const TDibImage& into = std::as_const(wipe.Canvas->Bitmap()).Image();
    return reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(into.Row(wipe.DisplayRect.Top + y))) +
           wipe.DisplayRect.Left;
}

const uint32_t* PictureRow(const TWipe& wipe, int32_t y)
{
    return reinterpret_cast<const uint32_t*>(std::as_const(*wipe.NewImage).Image().Row(y));
}

} // namespace

// Draws columns lo..hi of all the blinds in one pass over the rows. When it returns false nothing
// has been drawn and DrawBand has to copy the columns itself.
bool TBlindWipe::DrawColumnsByRows(int32_t lo, int32_t hi)
{
    uint32_t keep = 0;
    if (!DirectRows(*this, keep))
        return false;
    TBitmap& target = Canvas->Bitmap();
    const TDibImage& from = std::as_const(*NewImage).Image();
    const int32_t w = from.Width();
    std::vector<std::pair<int32_t, int32_t>> columns;
    for (int32_t i = 0; i < BlindCount; ++i) {
        // Raw row copies have no clipping, so the columns are cut to the picture here. With a
        // width of 100 and blinds of 16, the seventh blind's 2..6 becomes 98..100, and its 5..8
        // lies outside and is dropped.
        const int32_t a = std::max(lo + i * BlindSize, 0), b = std::min(hi + i * BlindSize, w);
        if (b > a)
            columns.emplace_back(a, b);
    }
    TCanvasLock lock(*Canvas);
    target.ScanLine(0); // the pixels made the target's own, its watchers told once
    // Each row's narrow pieces cost a cache line or two apiece on both sides, far more than
    // their pixels: the rows are shared out (each part writes rows of its own).
    int64_t area = 0;
    // One factor is widened to 64 bits before the multiplication, so the pixel count is not
    // computed in 32 bits.
    for (const auto& [a, b] : columns)
        area += int64_t(b - a) * from.Height();
    // The parts share the column list and only read it. Work that changes the wipe itself, such as
    // noting the drawn area, has to stay outside this lambda.
    ForRowBands(from.Height(), area, [&](int32_t first, int32_t last) {
        for (int32_t y = first; y < last; ++y) {
            uint32_t* out = DisplayRow(*this, y);
            const uint32_t* in = PictureRow(*this, y);
            for (const auto& [a, b] : columns)
                CopyPixels(out + a, in + a, size_t(b - a), keep);
        }
    });
    // The rows were written without CopyRect, so they have to be noted here or the next present
    // would leave them out.
    for (const auto& [a, b] : columns)
        NoteChanged(TRect{DisplayRect.Left + a, DisplayRect.Top, DisplayRect.Left + b, DisplayRect.Bottom});
    return true;
}

void TBlindWipe::DrawBand(int32_t p, int32_t d)
{
    const int32_t w = OldWidth(), h = OldHeight();
    const int32_t lo = std::min(p, p + d), hi = std::max(p, p + d);
    const bool vertical = Direction == 0 || Direction == 1;
    // Narrow columns of a large picture copied one after another would walk the memory down
    // each column in turn: at the display's own scale they go in row by row.
    if (!vertical && DrawColumnsByRows(lo, hi))
        return;
    // The strip of the last blind may reach past the picture's edge; on this path it is handed to
    // CopyRect uncut.
    for (int32_t i = 0; i < BlindCount; ++i) {
        const int32_t offset = i * BlindSize;
        if (vertical)
            CopyRect(TRect{0, lo + offset, w, hi + offset});
        else
            CopyRect(TRect{lo + offset, 0, hi + offset, h});
    }
}

void TBlindUp::Initialize()
{
    Direction = 0;
    TBlindWipe::Initialize();
}

void TBlindDown::Initialize()
{
    Direction = 1;
    TBlindWipe::Initialize();
}

void TBlindLeft::Initialize()
{
    Direction = 2;
    TBlindWipe::Initialize();
}

void TBlindRight::Initialize()
{
    Direction = 3;
    TBlindWipe::Initialize();
}

// --- square patterns ---------------------------------------------------------------------------

int32_t TSquaresWipe::DoStep(bool& done)
{
    if (Progress == 0) {
        CellSize = Preview ? SquareSize / 2 : SquareSize;
        // Halving a SquareSize of 1 would give 0, and the loops below advance by BlockSize, so
        // they would never end.
        CellSize = std::max(CellSize, 1);
        BlockSize = 4 * CellSize;
    }
    // One unit is one of the 16 places in a block, drawn in all blocks at once. The wipe therefore
    // has 16 units whatever the picture's size.
    int32_t due = DueUnits(16);
    if (due == 0)
        return 0;
    const TRect picture = WholePicture(NewImage);
    // More than 16 units in one step would only draw the same cells again.
    const int32_t cells = std::min(due, 16);
    // At the display's own scale the cells go in row by row, each row of cells at once: a
    // canvas copy a cell costs more than the cell.
    uint32_t keep = 0;
    if (DirectRows(*this, keep)) {
        TCanvasLock lock(*Canvas);
        Canvas->Bitmap().ScanLine(0); // the pixels made the target's own, its watchers told once
        for (int32_t i = 0; i < cells; ++i) {
            // Continues in the table after the units of earlier steps; the remainder keeps the
            // index inside its 16 entries.
            const int32_t index = (Progress + i) % 16;
            const int32_t* cell = kSquareOrder[SquareOrder == kSquaresIn ? index : 15 - index];
            const int32_t dx = cell[0] * CellSize, dy = cell[1] * CellSize;
            // Cells at the right and bottom edges are cut to the picture by the std::min calls,
            // since copying into raw rows would otherwise run past the picture. A place that
            // starts beyond the edge is skipped by the loop conditions.
            for (int32_t top = dy; top < picture.Bottom; top += BlockSize)
                for (int32_t y = top; y < std::min(top + CellSize, picture.Bottom); ++y) {
                    uint32_t* out = DisplayRow(*this, y);
                    const uint32_t* in = PictureRow(*this, y);
                    for (int32_t left = dx; left < picture.Right; left += BlockSize)
                        CopyPixels(out + left, in + left, size_t(std::min(left + CellSize, picture.Right) - left), keep);
                }
        }
        // The cells lie all over the frame, a row of them in every block's band of rows: those
        // bands are presented, whole across (a rectangle a cell would be too many), once for
        // the cells of one row.
        uint32_t rowsNoted = 0;
        for (int32_t i = 0; i < cells; ++i) {
            const int32_t index = (Progress + i) % 16;
            const int32_t row = kSquareOrder[SquareOrder == kSquaresIn ? index : 15 - index][1];
            // One bit for each of the four cell rows of a block. The first four places of the
            // table all lie in row 0, so a step that draws them notes that row's bands once
            // instead of four times.
            if (rowsNoted & (1u << row))
                continue;
            rowsNoted |= 1u << row;
            const int32_t dy = row * CellSize;
            for (int32_t top = dy; top < picture.Bottom; top += BlockSize)
                NoteChanged(TRect{DisplayRect.Left, DisplayRect.Top + top, DisplayRect.Left + picture.Right,
                                  DisplayRect.Top + std::min(top + CellSize, picture.Bottom)});
        }
        done = Progress >= 15;
        return due;
    }
    // The way for scaled or otherwise unsuitable targets: the same cells in the same order, each
    // through CopyRect, which scales it and notes it as drawn.
    for (int32_t i = 0; i < cells; ++i) {
        int32_t index = (Progress + i) % 16;
        const int32_t* cell = kSquareOrder[SquareOrder == kSquaresIn ? index : 15 - index];
        const int32_t dx = cell[0] * CellSize, dy = cell[1] * CellSize;
        for (int32_t y = 0; y < picture.Bottom; y += BlockSize)
            for (int32_t x = 0; x < picture.Right; x += BlockSize)
                CopyRect(TRect{x + dx, y + dy, x + dx + CellSize, y + dy + CellSize});
    }
    done = Progress >= 15;
    return due;
}

void TSmallSqIn::Initialize()
{
    SquareSize = 4;
    // 8 equals kSquaresIn: the outer ring of each block first, then its middle.
    SquareOrder = 8;
    TSquaresWipe::Initialize();
}

void TSmallSqOut::Initialize()
{
    SquareSize = 4;
    // 9 differs from kSquaresIn, so the table is read from its end: the middle four cells first,
    // then the outer ring.
    SquareOrder = 9;
    TSquaresWipe::Initialize();
}

void TLargeSqIn::Initialize()
{
    SquareSize = 12;
    SquareOrder = 8;
    TSquaresWipe::Initialize();
}

void TLargeSqOut::Initialize()
{
    SquareSize = 12;
    SquareOrder = 9;
    TSquaresWipe::Initialize();
}

// --- rings -------------------------------------------------------------------------------------

void TSquaresInOut::DrawRing()
{
    // Top, left, bottom and right strips along the inside of RingRect, each BandWidth thick and as
    // long as its side. They overlap at the corners, which are simply copied twice.
    const TRect& r = RingRect;
    CopyRect(TRect{r.Left, r.Top, r.Right, r.Top + BandWidth});
    CopyRect(TRect{r.Left, r.Top, r.Left + BandWidth, r.Bottom});
    CopyRect(TRect{r.Left, r.Bottom - BandWidth, r.Right, r.Bottom});
    CopyRect(TRect{r.Right - BandWidth, r.Top, r.Right, r.Bottom});
}

int32_t TSquaresInOut::DoStep(bool& done)
{
    if (Progress == 0) {
        // Four widths: 16 pixels for Speed 1 to 4, then 12, 8, and 4 for Speed 13 to 16, so a
        // longer wipe has more and thinner rings. The std::min keeps the difference from going
        // negative.
        BandWidth = Preview ? 2 : 4 * (1 + (16 - std::min(Speed, 16)) / 4);
        RingRect = WholePicture(NewImage);
        Outward = false;
        // The same walk as the drawing below, counting the rings it draws.
        TRect r = RingRect;
        RingCount = 0;
        // Shrinking by two band widths leaves a gap of one band between rings, which the way back
        // fills. A 100 x 100 picture with a band of 4 has rings at 0, 8, ... 48, seven in all; the
        // next rectangle, 56..44, is empty.
        for (; !IsEmpty(r); Inflate(r, -2 * BandWidth))
            ++RingCount;
        Inflate(r, BandWidth);
        // One band outwards can still be short of a real rectangle: 56..44 becomes 52..48, so two
        // more bands are added and the first outward ring is 44..56. The rings at 44, 36, ... 4
        // then bring the total to 13.
        if (IsEmpty(r))
            Inflate(r, 2 * BandWidth);
        for (; r.Left > 0 && r.Top > 0; Inflate(r, 2 * BandWidth))
            ++RingCount;
        RingsLeft = RingCount;
    }
    int32_t due = DueUnits(RingCount);
    if (due == 0)
        return 0;
    // The outward part has no edge test of its own and stops only because RingsLeft runs out. The
    // count above and this drawing must therefore change together.
    for (int32_t i = 0; i < due && RingsLeft > 0; ++i) {
        if (!Outward && !IsEmpty(RingRect)) {
            DrawRing();
            Inflate(RingRect, -2 * BandWidth);
        } else {
            // Done once, at the turn. Outward then stays set, because RingRect is no longer empty
            // and the first branch would otherwise start shrinking it again.
            if (!Outward) {
                Inflate(RingRect, BandWidth);
                if (IsEmpty(RingRect))
                    Inflate(RingRect, 2 * BandWidth);
                Outward = true;
            }
            DrawRing();
            Inflate(RingRect, 2 * BandWidth);
        }
        --RingsLeft;
    }
    done = RingsLeft == 0;
    return due;
}

// --- diagonals ---------------------------------------------------------------------------------

void TDiagonalSquares::DrawDiagonal(int32_t x0)
{
    const TRect picture = WholePicture(NewImage);
    // Walks from (x0, 0) down and to the left: x0 = 20 with cells of 5 gives (20, 0), (15, 5),
    // (10, 10), (5, 15), (0, 20). A cell right of the picture is skipped without ending the loop,
    // since later ones may lie inside.
    for (int32_t k = 0; x0 - k * CellSize >= 0 && k * CellSize < picture.Bottom; ++k) {
        const int32_t x = x0 - k * CellSize, y = k * CellSize;
        if (x < picture.Right)
            CopyRect(TRect{x, y, x + CellSize, y + CellSize});
    }
}

int32_t TDiagonalSquares::DoStep(bool& done)
{
    if (Progress == 0) {
        // Cells shrink from 16 pixels at Speed 1 to 1 pixel at Speed 16.
        CellSize = Preview ? BaseCellSize / 2 : 17 - Speed;
        CellSize = std::max(CellSize, 1);
        const TRect picture = WholePicture(NewImage);
        // A cell at (x, y) is on the diagonal that starts at x + y, so start positions below width
        // plus height reach the bottom-right corner.
        DiagonalSpan = picture.Right + picture.Bottom;
        // Two fronts share the diagonals, each taking every second one. The estimate only sets
        // when the second front starts: for a span of 100 and cells of 10 it is 5 + 4 = 9, and the
        // second front waits until more than 9 / 4 = 2 diagonals are drawn.
        DiagonalEstimate = DiagonalSpan / (2 * CellSize) + (DiagonalSpan - CellSize) / (2 * CellSize);
        // A dry run of the drawing below gives the number of steps.
        int32_t a = 0, b = CellSize, diagonals = 0;
        StepCount = 0;
        // Follows the same conditions as the drawing loop, which must stay in step with it because
        // StepCount sets both pace and end. With a span of 100 and cells of 10, the first front
        // works in steps 1 to 5 and the second in steps 3 to 7, so StepCount is 7.
        while (a < DiagonalSpan || b < DiagonalSpan) {
            if (a < DiagonalSpan) {
                ++diagonals;
                a += 2 * CellSize;
            }
            // The second test lets the other front run once the first is through, whatever the
            // count; without it the loop could wait forever.
            if ((diagonals > DiagonalEstimate / 4 || a >= DiagonalSpan) && b < DiagonalSpan) {
                ++diagonals;
                b += 2 * CellSize;
            }
            ++StepCount;
        }
        FrontA = 0;
        FrontB = CellSize;
        DiagonalsDrawn = 0;
    }
    int32_t due = DueUnits(StepCount);
    if (due == 0)
        return 0;
    for (int32_t i = 0; i < due; ++i) {
        // A late step can have more units due than diagonals left.
        if (FrontA >= DiagonalSpan && FrontB >= DiagonalSpan)
            break;
        if (FrontA < DiagonalSpan) {
            DrawDiagonal(FrontA);
            FrontA += 2 * CellSize;
            ++DiagonalsDrawn;
        }
        if ((DiagonalsDrawn > DiagonalEstimate / 4 || FrontA >= DiagonalSpan) && FrontB < DiagonalSpan) {
            DrawDiagonal(FrontB);
            FrontB += 2 * CellSize;
            ++DiagonalsDrawn;
        }
    }
    done = Progress + due >= StepCount;
    return due;
}

// --- flicker -----------------------------------------------------------------------------------

int32_t TFlicker::DoStep(bool& done)
{
    // Units alternate between old (even) and new (odd). The total is a multiple of 4, so the last
    // unit is odd and the wipe ends on the new picture. One unit lasts a quarter of BaseDuration
    // at any speed.
    const int32_t total = Speed * 4;
    int32_t due = DueUnits(total);
    if (due == 0)
        return 0;
    // Only the last unit of a step can be seen; the units before it would be overdrawn.
    const int32_t last = std::min(Progress + due, total) - 1;
    if (last >= Progress) {
        if (last % 2 == 1)
            CopyRect(WholePicture(NewImage));
        else
            CopySource(WholePicture(OldImage));
    }
    done = Progress + due >= total;
    return due;
}

// --- random ------------------------------------------------------------------------------------

TRandomWipe::~TRandomWipe()
{
    // Cleared first, so that ending the wipe here cannot call back into the owner while this
    // object is being destroyed.
    OnPresent = nullptr;
    if (Active)
        TRandomWipe::Abort();
}

bool TRandomWipe::IsCandidate(TWipe* wipe)
{
    if (wipe == this || !wipe->IsAvailable())
        return false;
    // Leaves out wipes without animation. One that is not a TQvWipe has no such flag and passes
    // this test.
    if (auto* timed = dynamic_cast<TQvWipe*>(wipe); timed && !timed->Animated)
        return false;
    return wipe->RandomAllowed() && !dynamic_cast<TFlicker*>(wipe);
}

// Ends the chosen wipe and frees it. Aborting keeps what it has drawn, finishing shows the new
// picture. Afterwards Chosen is null, so a second call does nothing.
void TRandomWipe::DropChosen(bool abort)
{
    if (!Chosen)
        return;
    if (abort)
        Chosen->Abort();
    else
        Chosen->Finish();
    if (auto* timed = dynamic_cast<TQvWipe*>(Chosen.get()))
        timed->Preview = false;
    Chosen.reset();
}

void TRandomWipe::Start(TBitmap* oldImage, TBitmap* newImage, const TRect& displayRect, TCanvas* canvas,
                        int32_t speed)
{
    Chosen.reset();
    int32_t count = 0;
    // The first pass counts the candidates and the second walks to the one drawn by lot, which
    // gives them equal chances. Both must apply the same test. With three candidates and n = 1,
    // the first lowers n to 0 and the second is picked.
    for (TWipe* w = FirstWipe(); w; w = NextWipe(w))
        if (IsCandidate(w))
            ++count;
    TWipe* picked = nullptr;
    if (count > 0) {
        int32_t n = WipeRandom(count);
        for (TWipe* w = FirstWipe(); w && !picked; w = NextWipe(w))
            if (IsCandidate(w) && n-- == 0)
                picked = w;
    }
    // Started even when nothing was picked, so the old picture is shown and the wipe is active;
    // DoStep then ends it.
    TQvWipe::Start(oldImage, newImage, displayRect, canvas, speed);
    if (!picked)
        return;
    // A private instance, so the registered prototype keeps its own state.
    Chosen = CloneWipe(picked);
    if (!Chosen)
        return;
    // Set before the start because the first step reads Preview for its cell and band sizes.
    if (auto* timed = dynamic_cast<TQvWipe*>(Chosen.get()))
        timed->Preview = Preview;
    Chosen->RandomizeVariant();
    // What the chosen wipe draws is presented with this one's presents.
    Chosen->OnPresent = [this](const QRegion& changed) { NoteChanged(changed); };
    Chosen->Start(oldImage, newImage, displayRect, canvas, speed);
}

int32_t TRandomWipe::DoStep(bool& done)
{
    // Without a chosen wipe the transition ends at once, and Finish brings up the new picture.
    if (!Chosen) {
        done = true;
        return 0;
    }
    // Step rather than DoStep, so the chosen wipe keeps its own Progress, on which its layout and
    // pacing depend. The units it returns are counted in this wipe's Progress as well.
    return Chosen->Step(done);
}

void TRandomWipe::Finish()
{
    // The chosen wipe is ended before the base ends this one, as in Abort.
    DropChosen(false);
    TQvWipe::Finish();
}

void TRandomWipe::Abort()
{
    DropChosen(true);
    TQvWipe::Abort();
}

void TRandomWipe::Retarget(TCanvas* canvas)
{
    // Both have to move: the chosen wipe draws through its own Canvas pointer and would otherwise
    // go on painting the old target.
    TQvWipe::Retarget(canvas);
    if (Chosen)
        Chosen->Retarget(canvas);
}

// --- registration ------------------------------------------------------------------------------

void RegisterFirstWipeFamily()
{
    // The first wipe's key stands for the whole family, so a repeated call adds no duplicates.
    if (FindWipeByKey("WipeBang"))
        return;
    // The order is that of the name list, and in an empty registry this one becomes the first
    // wipe, which FindWipe returns for an unknown name. Schedules store the display names, so a
    // renamed wipe would no longer be found by them.
    RegisterWipe(WipeClassOf<TPageBang>(), "Page Bang", "WipeBang");
    // Can come before the wipes it chooses from, because it reads the registry only in Start.
    RegisterWipe(WipeClassOf<TRandomWipe>(), "Random", "WipeRandom");
    RegisterWipe(WipeClassOf<TWipeUp>(), "Wipe Up", "WipeUp");
    RegisterWipe(WipeClassOf<TWipeDown>(), "Wipe Down", "WipeDown");
    RegisterWipe(WipeClassOf<TWipeLeft>(), "Wipe Left", "WipeLeft");
    RegisterWipe(WipeClassOf<TWipeRight>(), "Wipe Right", "WipeRight");
    RegisterWipe(WipeClassOf<TWipeHorizIn>(), "Wipe Horz-In", "WipeHIn");
    RegisterWipe(WipeClassOf<TWipeHorizOut>(), "Wipe Horz-Out", "WipeHOut");
    RegisterWipe(WipeClassOf<TWipeVertIn>(), "Wipe Vert-In", "WipeVIn");
    RegisterWipe(WipeClassOf<TWipeVertOut>(), "Wipe Vert-Out", "WipeVOut");
    RegisterWipe(WipeClassOf<TBlindUp>(), "Blind Up", "WipeBlindUp");
    RegisterWipe(WipeClassOf<TBlindDown>(), "Blind Down", "WipeBlindDown");
    RegisterWipe(WipeClassOf<TBlindLeft>(), "Blind Left", "WipeBlindLeft");
    RegisterWipe(WipeClassOf<TBlindRight>(), "Blind Right", "WipeBlindRight");
    RegisterWipe(WipeClassOf<TSmallSqIn>(), "Small Sq. In", "WipeSSqIn");
    RegisterWipe(WipeClassOf<TSmallSqOut>(), "Small Sq. Out", "WipeSSqOut");
    RegisterWipe(WipeClassOf<TSmallSqRandom>(), "Small Sq. Random", "WipeSSqRandom");
    RegisterWipe(WipeClassOf<TLargeSqIn>(), "Large Sq. In", "WipeLSqIn");
    RegisterWipe(WipeClassOf<TLargeSqOut>(), "Large Sq. Out", "WipeLSqOut");
    RegisterWipe(WipeClassOf<TLargeSqRandom>(), "Large Sq. Random", "WipeLSqRandom");
    RegisterWipe(WipeClassOf<TPixelUp>(), "Pix Up", "WipePixUp");
    RegisterWipe(WipeClassOf<TPixelDown>(), "Pix Down", "WipePixDown");
    RegisterWipe(WipeClassOf<TPixelLeft>(), "Pix Left", "WipePixLeft");
    RegisterWipe(WipeClassOf<TPixelRight>(), "Pix Right", "WipePixRight");
    RegisterWipe(WipeClassOf<TPixelHorizIn>(), "Pix Horz-In", "WipePixHIn");
    RegisterWipe(WipeClassOf<TPixelHorizOut>(), "Pix Horz-Out", "WipePixHOut");
    RegisterWipe(WipeClassOf<TPixelVertIn>(), "Pix Vert-In", "WipePixVIn");
    RegisterWipe(WipeClassOf<TPixelVertOut>(), "Pix Vert-Out", "WipePixVOut");
    RegisterWipe(WipeClassOf<TPixelWindowIn>(), "Pix Wind-In", "WipePixWIn");
    RegisterWipe(WipeClassOf<TPixelWindowOut>(), "Pix Wind-Out", "WipePixWOut");
    RegisterWipe(WipeClassOf<TPixelBoxIn>(), "Pix Box-In", "WipePixIn");
    RegisterWipe(WipeClassOf<TPixelBoxOut>(), "Pix Box-Out", "WipePixOut");
    RegisterWipe(WipeClassOf<TPixelRandom>(), "Pix Random", "WipePixRandom");
    RegisterWipe(WipeClassOf<TFadeIn>(), "Fade In", "WipeFadeIn");
    RegisterWipe(WipeClassOf<TFadeOut>(), "Fade Out", "WipeFadeOut");
    RegisterWipe(WipeClassOf<TCrossFade>(), "Cross Fade", "WipeCrossFade");
    RegisterWipe(WipeClassOf<TFlicker>(), "Flicker", "WipeFlicker");
    RegisterWipe(WipeClassOf<TSquaresInOut>(), "Squares InOut", "WipeSqInOut");
    RegisterWipe(WipeClassOf<TDiagonalSquares>(), "Diagonal Squares", "WipeDiagSq");
}

} // namespace kym

#include "effects/uPixelWipes.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/gfx/graphics.h"
#include "platform/rtl/rects.h"
#include "platform/sys/process.h"

namespace kym {

namespace {

enum : int32_t {
    kOrderBoxIn = 8,
    kOrderBoxOut = 9,
    kOrderRandom = 10,
    kOrderWindowIn = 11,
    kOrderWindowOut = 12,
};

// Cells drawn in one step between two pauses while regions run.
constexpr int32_t kCellBatch = 256;

// List entries one part of a parallel fill writes at least (half a megabyte).
constexpr size_t kCellsPerPart = size_t(1) << 16;

// One line of a row or column order: a row (its cells left to right) or a column (top to
// bottom) and, when the order pairs lines, the mirror line's cell after each of its own.
struct TLine {
    int32_t Index = 0;
    int32_t Mirror = -1; // -1: none
    size_t First = 0;    // the list entry of the line's first cell
};

// One ring of the ring walks: the ring `Index` cells in from the grid's edges.
struct TRing {
    int32_t Index = 0;
    size_t First = 0; // the walk position of the ring's first cell
};

// Runs fill(i) for each segment of a list (a line or a ring; `First`, ascending, is where it
// starts among `cells` entries), split into parts of about equal cells across the processors.
template <class TSegment, class TFill>
void FillInParts(const std::vector<TSegment>& segments, size_t cells, const TFill& fill)
{
    if (segments.empty())
        return;
    const size_t parts = std::clamp<size_t>(cells / kCellsPerPart, 1, segments.size());
    auto segmentAt = [&](size_t part) {
        const size_t entry = part * cells / parts;
        return size_t(std::partition_point(segments.begin(), segments.end(),
                                           [entry](const TSegment& s) { return s.First < entry; }) -
                      segments.begin());
    };
    RunParts(parts, [&](size_t part) {
        for (size_t i = segmentAt(part), end = segmentAt(part + 1); i < end; ++i)
            fill(i);
    });
}

int32_t CeilDiv(int32_t a, int32_t b) { return (a + b - 1) / b; }

// Spreads consecutive walk positions alternately to both sides of the centre.
int32_t MapFromCentre(int32_t position, int32_t half)
{
    return position % 2 == 0 ? half + position / 2 : half - position / 2 - 1;
}

// The new picture's cells put straight into the target's rows: the pixels the canvas's copy
// would put in (the colour only where the target ignores alpha).
struct TDirectCells {
    uint32_t* Target = nullptr; // the display rectangle's top-left pixel
    ptrdiff_t TargetStride = 0;
    const uint32_t* Source = nullptr;
    ptrdiff_t SourceStride = 0;
    int32_t Width = 0, Height = 0; // of the picture
    uint32_t Keep = 0;

    void Copy(const TRect& cell) const
    {
        const int32_t left = std::max(cell.Left, 0), right = std::min(cell.Right, Width);
        for (int32_t y = std::max(cell.Top, 0); y < std::min(cell.Bottom, Height); ++y) {
            const uint32_t* in = Source + SourceStride * y;
            uint32_t* out = Target + TargetStride * y;
            if (right > left)
                CopyPixels(out + left, in + left, size_t(right - left), Keep);
        }
    }
};

} // namespace

void TPixelWipe::TCellList::Allocate(size_t count, int32_t columns)
{
    Free();
    FColumns = uint32_t(std::max(columns, 1));
    FEntries.resize(count);
}

void TPixelWipe::TCellList::Free()
{
    decltype(FEntries)().swap(FEntries);
}

void TPixelWipe::Initialize()
{
    TDirectionWipe::Initialize();
    BaseDuration = 500;
    FreeCells();
}

// The walk round the rings of the grid, from the outer ring inwards: right along the top,
// down the right side, left along the bottom, up the left side to just below the top, then
// one ring further in. A ring one cell wide or high ends after its top row and right side.
// Each ring's place in the list follows from the sizes of the rings outside it, so a long
// list is filled in parts across the processors.
void TPixelWipe::FillRingWalk(bool mapped, bool backwards)
{
    std::vector<TRing> rings;
    size_t cells = 0;
    for (int32_t k = 0; 2 * k < GridColumns && 2 * k < GridRows; ++k) {
        const int32_t w = GridColumns - 2 * k, h = GridRows - 2 * k;
        rings.push_back(TRing{k, cells});
        cells += size_t(w == 1 || h == 1 ? w * h : 2 * (w + h) - 4);
    }
    Cells.Allocate(cells, GridColumns);
    CellCount = int32_t(cells);
    auto fillRing = [&](size_t index) {
        const TRing& ring = rings[index];
        const int32_t left = ring.Index, top = ring.Index;
        const int32_t right = GridColumns - 1 - ring.Index, bottom = GridRows - 1 - ring.Index;
        uint32_t* entries = Cells.Entries();
        size_t n = ring.First;
        auto add = [&](int32_t column, int32_t row) {
            if (mapped) {
                column = MapFromCentre(column, HalfColumns);
                row = MapFromCentre(row, HalfRows);
            }
            entries[backwards ? cells - 1 - n : n] = Cells.Entry(column, row);
            ++n;
        };
        for (int32_t c = left; c <= right; ++c)
            add(c, top);
        for (int32_t r = top + 1; r <= bottom; ++r)
            add(right, r);
        if (left == right || top == bottom)
            return;
        for (int32_t c = right - 1; c >= left; --c)
            add(c, bottom);
        for (int32_t r = bottom - 1; r > top; --r)
            add(left, r);
    };
    FillInParts(rings, cells, fillRing);
}

// The row and column orders, line by line. Lines do not depend on each other, so a long list
// is filled in parts across the processors: the page faults of a fresh list (16 MB at 1080p
// with one-pixel cells) are most of its cost.
void TPixelWipe::FillLines()
{
    const bool rowLines = Direction == 0 || Direction == 1 || Direction == 6 || Direction == 7 ||
                          Direction == kOrderRandom;
    const int32_t length = rowLines ? GridColumns : GridRows;
    std::vector<TLine> lines;
    size_t cells = 0;
    auto add = [&](int32_t index, int32_t mirror) {
        lines.push_back(TLine{index, mirror, cells});
        cells += size_t(length) * (mirror < 0 ? 1 : 2);
    };
    // Line k with its mirror, when the mirror lies past the middle (so each line comes once).
    auto addPair = [&](int32_t k, int32_t half, int32_t count) { add(k, half < count - 1 - k ? count - 1 - k : -1); };
    switch (Direction) {
    case 0:
        for (int32_t row = 0; row < GridRows; ++row)
            add(row, -1);
        break;
    case 1:
    case kOrderRandom:
        for (int32_t row = GridRows - 1; row >= 0; --row)
            add(row, -1);
        break;
    case 2:
        for (int32_t column = 0; column < GridColumns; ++column)
            add(column, -1);
        break;
    case 3:
        for (int32_t column = GridColumns - 1; column >= 0; --column)
            add(column, -1);
        break;
    case 4:
        for (int32_t k = HalfColumns; k >= 0; --k)
            addPair(k, HalfColumns, GridColumns);
        break;
    case 5:
        for (int32_t k = 0; k <= HalfColumns; ++k)
            addPair(k, HalfColumns, GridColumns);
        break;
    case 6:
        for (int32_t k = HalfRows; k >= 0; --k)
            addPair(k, HalfRows, GridRows);
        break;
    case 7:
        for (int32_t k = 0; k <= HalfRows; ++k)
            addPair(k, HalfRows, GridRows);
        break;
    default: break;
    }
    Cells.Allocate(cells, GridColumns);
    CellCount = int32_t(cells);
    // Along a row the entries count up by one, down a column by a row's width.
    const uint32_t pace = rowLines ? 1 : uint32_t(GridColumns);
    auto fillLine = [&](const TLine& line) {
        uint32_t* out = Cells.Entries() + line.First;
        uint32_t own = rowLines ? Cells.Entry(0, line.Index) : Cells.Entry(line.Index, 0);
        if (line.Mirror < 0) {
            for (int32_t m = 0; m < length; ++m, own += pace)
                *out++ = own;
            return;
        }
        uint32_t mirror = rowLines ? Cells.Entry(0, line.Mirror) : Cells.Entry(line.Mirror, 0);
        for (int32_t m = 0; m < length; ++m, own += pace, mirror += pace) {
            *out++ = own;
            *out++ = mirror;
        }
    };
    FillInParts(lines, cells, [&](size_t index) { fillLine(lines[index]); });
}

void TPixelWipe::FillCells()
{
    switch (Direction) {
    case kOrderBoxIn:
    case kOrderBoxOut:
    case kOrderWindowIn:
    case kOrderWindowOut:
        FillRingWalk(Direction == kOrderWindowIn || Direction == kOrderWindowOut,
                     Direction == kOrderBoxIn || Direction == kOrderWindowIn);
        break;
    default: FillLines(); break;
    }
}

void TPixelWipe::FreeCells()
{
    Cells.Free();
    FLaidOut = TLayout{};
}

void TPixelWipe::ChooseGrid()
{
    if (FixedCellSize != 0)
        CellSize = Preview && FixedCellSize > 1 ? FixedCellSize / 2 : FixedCellSize;
    else if (Preview)
        CellSize = 1;
    else
        CellSize = (16 - std::min(Speed, 16)) / 2 + 1;
    CellSize = std::max(CellSize, 1);
    const int32_t width = OldImage ? OldImage->Width() : 0;
    const int32_t height = OldImage ? OldImage->Height() : 0;
    GridRows = CeilDiv(height, CellSize);
    GridColumns = CeilDiv(width, CellSize);
    HalfRows = GridRows / 2;
    HalfColumns = GridColumns / 2;
}

// Runs at every step until something is drawn. The list depends on the order and the grid
// only, so one laid out for the same grid and not yet drawn from is kept rather than made again.
void TPixelWipe::BuildCells()
{
    ChooseGrid();
    const TLayout layout{Direction, CellSize, GridColumns, GridRows};
    const bool untouched = !Cells.empty() && Cells.size() == size_t(CellCount) && CellsLeft == CellCount;
    if (!untouched || layout != FLaidOut) {
        FreeCells();
        CellCount = GridRows * GridColumns;
        if (CellCount > 0)
            FillCells();
        FLaidOut = layout;
    }
    const int32_t band = Preview ? (GridRows + GridColumns) * 4 : (GridRows + GridColumns) * Speed * 8;
    switch (Direction) {
    case 0:
    case 1: RandomWindow = GridColumns * Speed * 4; break;
    case kOrderBoxIn:
    case kOrderBoxOut:
    case kOrderWindowIn:
    case kOrderWindowOut: RandomWindow = band; break;
    case kOrderRandom: RandomWindow = CellCount; break;
    default: RandomWindow = GridRows * Speed * 4; break;
    }
    CellsLeft = CellCount;
}

int32_t TPixelWipe::DoStep(bool& done)
{
    if (Progress == 0)
        BuildCells();
    int32_t due = DueUnits(CellCount);
    if (due == 0)
        return 0;
    // Cells at the display's own scale, from and into plain 32-bit bitmaps without a clip, go
    // in as row copies (a canvas copy a cell costs more than the cell); any other through
    // CopyRect. While other processes paint the screen the copies keep their pauses.
    std::optional<TCanvasLock> lock;
    TDirectCells direct;
    if (uint32_t keep = 0; NewRowsGoStraight(*this, keep)) {
        lock.emplace(*Canvas);
        TBitmap& target = Canvas->Bitmap();
        target.ScanLine(0); // the pixels made the target's own, its watchers told once
        const TDibImage& into = std::as_const(target).Image();
        const TDibImage& from = std::as_const(*NewImage).Image();
        direct.Target = reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(into.Row(DisplayRect.Top))) + DisplayRect.Left;
        direct.TargetStride = into.Stride() / 4;
        direct.Source = reinterpret_cast<const uint32_t*>(from.Row(0));
        direct.SourceStride = from.Stride() / 4;
        direct.Width = from.Width();
        direct.Height = from.Height();
        direct.Keep = keep;
    }
    for (int32_t drawn = 0; drawn < due && CellsLeft > 0;) {
        int32_t index = CellsLeft < RandomWindow ? WipeRandom(CellsLeft)
                                                 : CellsLeft - 1 - WipeRandom(RandomWindow);
        const TCell cell = Cells[size_t(index)];
        const TRect r{cell.Column * CellSize, cell.Row * CellSize, (cell.Column + 1) * CellSize,
                      (cell.Row + 1) * CellSize};
        if (direct.Target) {
            direct.Copy(r);
            // Each cell is presented by itself: the cells of a step lie scattered over the
            // picture, and the rectangle around them would present most of a frame for a few
            // hundred cells. Past the wipe's count of rectangles (a few thousand) that
            // rectangle is presented.
            NoteChanged(TRect{DisplayRect.Left + std::max(r.Left, 0), DisplayRect.Top + std::max(r.Top, 0),
                              DisplayRect.Left + std::min(r.Right, direct.Width),
                              DisplayRect.Top + std::min(r.Bottom, direct.Height)});
        } else {
            CopyRect(r);
        }
        Cells.Move(size_t(CellsLeft - 1), size_t(index));
        --CellsLeft;
        if (++drawn % kCellBatch == 0)
            StepPause();
    }
    done = CellsLeft == 0;
    if (done)
        FreeCells();
    return due;
}

void TPixelUp::Initialize()
{
    Direction = 0;
    TPixelWipe::Initialize();
}

void TPixelDown::Initialize()
{
    Direction = 1;
    TPixelWipe::Initialize();
}

void TPixelLeft::Initialize()
{
    Direction = 2;
    TPixelWipe::Initialize();
}

void TPixelRight::Initialize()
{
    Direction = 3;
    TPixelWipe::Initialize();
}

void TPixelHorizIn::Initialize()
{
    Direction = 4;
    TPixelWipe::Initialize();
}

void TPixelHorizOut::Initialize()
{
    Direction = 5;
    TPixelWipe::Initialize();
}

void TPixelVertIn::Initialize()
{
    Direction = 6;
    TPixelWipe::Initialize();
}

void TPixelVertOut::Initialize()
{
    Direction = 7;
    TPixelWipe::Initialize();
}

void TPixelBoxIn::Initialize()
{
    Direction = kOrderBoxIn;
    TPixelWipe::Initialize();
}

void TPixelBoxOut::Initialize()
{
    Direction = kOrderBoxOut;
    TPixelWipe::Initialize();
}

void TPixelRandom::Initialize()
{
    Direction = kOrderRandom;
    TPixelWipe::Initialize();
}

void TSmallSqRandom::Initialize()
{
    TPixelRandom::Initialize();
    FixedCellSize = 4;
}

void TLargeSqRandom::Initialize()
{
    TPixelRandom::Initialize();
    FixedCellSize = 12;
}

void TPixelWindowIn::Initialize()
{
    Direction = kOrderWindowIn;
    TPixelWipe::Initialize();
}

void TPixelWindowOut::Initialize()
{
    Direction = kOrderWindowOut;
    TPixelWipe::Initialize();
}

} // namespace kym

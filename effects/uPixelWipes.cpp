#include "effects/uPixelWipes.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/gfx/graphics.h"
#include "platform/rtl/rects.h"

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
            for (int32_t x = left; x < right; ++x)
                out[x] = in[x] & Keep;
        }
    }
};

} // namespace

void TPixelWipe::Initialize()
{
    TDirectionWipe::Initialize();
    BaseDuration = 500;
}

// The walk round the rings of the grid, from the outer ring inwards: right along the top,
// down the right side, left along the bottom, up the left side to just below the top, then
// one ring further in.
void TPixelWipe::FillRingWalk(bool mapped, bool backwards)
{
    int32_t left = 0, top = 0, right = GridColumns, bottom = GridRows;
    int32_t c = 0, r = 0, n = 0;
    auto addCell = [&](int32_t column, int32_t row) {
        if (n >= CellCount)
            return;
        TCell cell{column, row};
        if (mapped)
            cell = TCell{MapFromCentre(column, HalfColumns), MapFromCentre(row, HalfRows)};
        Cells[size_t(backwards ? CellCount - 1 - n : n)] = cell;
        ++n;
    };
    addCell(c, r);
    while (n < CellCount) {
        const int32_t before = n;
        while (n < CellCount && c < right - 1)
            addCell(++c, r);
        while (n < CellCount && r < bottom - 1)
            addCell(c, ++r);
        while (n < CellCount && c > left)
            addCell(--c, r);
        while (n < CellCount && r > top + 1)
            addCell(c, --r);
        ++left;
        ++top;
        --right;
        --bottom;
        if (n == before)
            break; // the rings are used up
    }
    // A walk that ended early leaves its cells to Finish.
    if (n < CellCount) {
        if (backwards)
            Cells.erase(Cells.begin(), Cells.begin() + (CellCount - n));
        else
            Cells.resize(size_t(n));
        CellCount = n;
    }
}

void TPixelWipe::FillCells()
{
    const int32_t rows = GridRows, cols = GridColumns;
    size_t n = 0;
    auto push = [&](int32_t column, int32_t row) {
        if (n < Cells.size())
            Cells[n++] = TCell{column, row};
    };
    auto columnPair = [&](int32_t k) {
        for (int32_t row = 0; row < rows; ++row) {
            push(k, row);
            if (HalfColumns < cols - 1 - k)
                push(cols - 1 - k, row);
        }
    };
    auto rowPair = [&](int32_t k) {
        for (int32_t column = 0; column < cols; ++column) {
            push(column, k);
            if (HalfRows < rows - 1 - k)
                push(column, rows - 1 - k);
        }
    };
    switch (Direction) {
    case 0:
        for (int32_t row = 0; row < rows; ++row)
            for (int32_t column = 0; column < cols; ++column)
                push(column, row);
        break;
    case 1:
    case kOrderRandom:
        for (int32_t row = rows - 1; row >= 0; --row)
            for (int32_t column = 0; column < cols; ++column)
                push(column, row);
        break;
    case 2:
        for (int32_t column = 0; column < cols; ++column)
            for (int32_t row = 0; row < rows; ++row)
                push(column, row);
        break;
    case 3:
        for (int32_t column = cols - 1; column >= 0; --column)
            for (int32_t row = 0; row < rows; ++row)
                push(column, row);
        break;
    case 4:
        for (int32_t k = HalfColumns; k >= 0; --k)
            columnPair(k);
        break;
    case 5:
        for (int32_t k = 0; k <= HalfColumns; ++k)
            columnPair(k);
        break;
    case 6:
        for (int32_t k = HalfRows; k >= 0; --k)
            rowPair(k);
        break;
    case 7:
        for (int32_t k = 0; k <= HalfRows; ++k)
            rowPair(k);
        break;
    case kOrderBoxIn: FillRingWalk(false, true); return;
    case kOrderBoxOut: FillRingWalk(false, false); return;
    case kOrderWindowIn: FillRingWalk(true, true); return;
    case kOrderWindowOut: FillRingWalk(true, false); return;
    default: break;
    }
    // Every order lists each cell once; anything short of that is left to Finish.
    Cells.resize(n);
    CellCount = int32_t(n);
}

void TPixelWipe::BuildCells()
{
    Cells.clear();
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
    CellCount = GridRows * GridColumns;
    Cells.resize(size_t(CellCount));
    if (CellCount > 0)
        FillCells();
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
    // The cells copied directly, for the present: their bounds.
    TRect directCells{0, 0, 0, 0};
    for (int32_t drawn = 0; drawn < due && CellsLeft > 0;) {
        int32_t index = CellsLeft < RandomWindow ? WipeRandom(CellsLeft)
                                                 : CellsLeft - 1 - WipeRandom(RandomWindow);
        const TCell cell = Cells[size_t(index)];
        const TRect r{cell.Column * CellSize, cell.Row * CellSize, (cell.Column + 1) * CellSize,
                      (cell.Row + 1) * CellSize};
        if (direct.Target) {
            direct.Copy(r);
            directCells = UnionRects(directCells, r);
        } else {
            CopyRect(r);
        }
        Cells[size_t(index)] = Cells[size_t(CellsLeft - 1)];
        --CellsLeft;
        if (++drawn % kCellBatch == 0)
            StepPause();
    }
    if (direct.Target && directCells.Right > directCells.Left)
        NoteChanged(TRect{DisplayRect.Left + std::max(directCells.Left, 0),
                          DisplayRect.Top + std::max(directCells.Top, 0),
                          DisplayRect.Left + std::min(directCells.Right, direct.Width),
                          DisplayRect.Top + std::min(directCells.Bottom, direct.Height)});
    done = CellsLeft == 0;
    if (done)
        std::vector<TCell>().swap(Cells);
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

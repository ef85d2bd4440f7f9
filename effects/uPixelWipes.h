// Pixel wipes: the picture is cut into square cells, listed in an order that gives the wipe
// its direction, and each step uncovers the due number of cells, each picked at random among
// the last RandomWindow entries of what is left. Picking from the end means the list's last
// entries are uncovered first.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "effects/uWipes1.h"

namespace kym {

// An allocator whose containers leave new elements default-initialised: a list that is
// written in full right after it is sized is not zero-filled first (at 1080p with one-pixel
// cells that would touch 16 MB once more).
template <class T>
struct TUninitAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = TUninitAllocator<U>;
    };
    TUninitAllocator() noexcept = default;
    template <class U>
    TUninitAllocator(const TUninitAllocator<U>&) noexcept {}

    template <class U>
    void construct(U* place) noexcept
    {
        ::new (static_cast<void*>(place)) U;
    }
    template <class U, class... TArgs>
    void construct(U* place, TArgs&&... args)
    {
        ::new (static_cast<void*>(place)) U(std::forward<TArgs>(args)...);
    }
};

// Direction is the list order: 0..7 as the edge wipes, 8 box in, 9 box out, 10 random,
// 11 window in, 12 window out.
class TPixelWipe : public TDirectionWipe {
public:
    struct TCell {
        int32_t Column;
        int32_t Row;
    };

    int32_t CellSize = 0;
    int32_t CellCount = 0;
    int32_t CellsLeft = 0;
    int32_t RandomWindow = 0;
    int32_t FixedCellSize = 0; // 0, or the cell side of the square-random wipes
    int32_t GridRows = 0;
    int32_t GridColumns = 0;
    int32_t HalfRows = 0;
    int32_t HalfColumns = 0;
    std::vector<TCell, TUninitAllocator<TCell>> Cells;

    void Initialize() override;
    int32_t DoStep(bool& done) override;

private:
    // What the list's content follows from; a list laid out for the same grid and not yet
    // drawn from is the one a new layout would make.
    struct TLayout {
        int32_t Order = -1;
        int32_t CellSize = 0;
        int32_t GridColumns = 0;
        int32_t GridRows = 0;
        bool operator==(const TLayout&) const = default;
    };
    TLayout FLaidOut;

    void ChooseGrid();
    void BuildCells();
    void FillCells();
    void FillLines();
    void FillRingWalk(bool mapped, bool backwards);
    void FreeCells();
};

class TPixelUp : public TPixelWipe {
public:
    void Initialize() override;
};
class TPixelDown : public TPixelWipe {
public:
    void Initialize() override;
};
class TPixelLeft : public TPixelWipe {
public:
    void Initialize() override;
};
class TPixelRight : public TPixelWipe {
public:
    void Initialize() override;
};
class TPixelHorizIn : public TPixelWipe {
public:
    void Initialize() override;
};
class TPixelHorizOut : public TPixelWipe {
public:
    void Initialize() override;
};
class TPixelVertIn : public TPixelWipe {
public:
    void Initialize() override;
};
class TPixelVertOut : public TPixelWipe {
public:
    void Initialize() override;
};
class TPixelBoxIn : public TPixelWipe {
public:
    void Initialize() override;
};
class TPixelBoxOut : public TPixelWipe {
public:
    void Initialize() override;
};
class TPixelRandom : public TPixelWipe {
public:
    void Initialize() override;
};
class TSmallSqRandom : public TPixelRandom {
public:
    void Initialize() override;
};
class TLargeSqRandom : public TPixelRandom {
public:
    void Initialize() override;
};
class TPixelWindowIn : public TPixelWipe {
public:
    void Initialize() override;
};
class TPixelWindowOut : public TPixelWipe {
public:
    void Initialize() override;
};

} // namespace kym

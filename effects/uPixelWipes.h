// Pixel wipes: the picture is cut into square cells, listed in an order that gives the wipe
// its direction, and each step uncovers the due number of cells, each picked at random among
// the last RandomWindow entries of what is left. Picking from the end means the list's last
// entries are uncovered first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "effects/uWipes1.h"

namespace kym {

// An allocator whose containers leave new elements default-initialised: a list that is
// written in full right after it is sized is not zero-filled first, which would touch all of
// its memory once more.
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

    // The cell list, read as TCell values. Each entry is kept as one 32-bit number (row x
    // columns + column): a fresh list's page faults are most of the cost of laying it out
    // (2,073,600 cells at 1080p with one-pixel cells), and this halves them.
    class TCellList {
    public:
        class const_iterator {
        public:
            using iterator_category = std::forward_iterator_tag;
            using value_type = TCell;
            using difference_type = std::ptrdiff_t;
            using pointer = void;
            using reference = TCell;

            const_iterator() = default;
            const_iterator(const TCellList* list, size_t index) : FList(list), FIndex(index) {}
            TCell operator*() const { return (*FList)[FIndex]; }
            const_iterator& operator++()
            {
                ++FIndex;
                return *this;
            }
            const_iterator operator++(int)
            {
                const_iterator before = *this;
                ++FIndex;
                return before;
            }
            bool operator==(const const_iterator&) const = default;

        private:
            const TCellList* FList = nullptr;
            size_t FIndex = 0;
        };

        size_t size() const { return FEntries.size(); }
        bool empty() const { return FEntries.empty(); }
        TCell operator[](size_t index) const
        {
            const uint32_t entry = FEntries[index];
            return TCell{int32_t(entry % FColumns), int32_t(entry / FColumns)};
        }
        TCell front() const { return (*this)[0]; }
        TCell back() const { return (*this)[size() - 1]; }
        const_iterator begin() const { return const_iterator(this, 0); }
        const_iterator end() const { return const_iterator(this, size()); }

        // Room for `count` cells of a grid `columns` wide, their entries not yet written.
        void Allocate(size_t count, int32_t columns);
        void Free();
        void Set(size_t index, TCell cell) { FEntries[index] = Entry(cell.Column, cell.Row); }
        void Move(size_t from, size_t to) { FEntries[to] = FEntries[from]; }
        uint32_t Entry(int32_t column, int32_t row) const { return uint32_t(row) * FColumns + uint32_t(column); }
        uint32_t* Entries() { return FEntries.data(); }

    private:
        std::vector<uint32_t, TUninitAllocator<uint32_t>> FEntries;
        uint32_t FColumns = 1;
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
    TCellList Cells;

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

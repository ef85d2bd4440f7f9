// The first wipe family: the instant cut, the moving-edge wipes and their base
// TDirectionWipe (which the pixel wipes and the second family build on), the blinds, the
// square patterns, the flicker and the Random wipe; and the family's registration, which also
// registers the pixel and fade wipes in their places.
#pragma once

#include <cstdint>
#include <memory>

#include "effects/uWipe.h"

namespace kym {

// Registers the family's 39 wipes in their fixed order, "Page Bang" first. Start-up calls it
// once before any other wipe family; later calls do nothing.
void RegisterFirstWipeFamily();

// The instant cut: done at once; Finish shows the new picture.
class TPageBang : public TQvWipe {
public:
    void Initialize() override;
    int32_t DoStep(bool& done) override;
};

// Wipes that move one coordinate (image pixels) from StartPos to EndPos.
class TDirectionWipe : public TQvWipe {
public:
    // 0 up, 1 down, 2 left, 3 right, 4 horizontal in, 5 horizontal out, 6 vertical in,
    // 7 vertical out; the pixel wipes and the second family use further values.
    int32_t Direction = 0;
    int32_t StartPos = 0;
    int32_t CurrentPos = 0;
    int32_t EndPos = 0;

    int32_t DoStep(bool& done) override;

protected:
    int32_t OldWidth() const;
    int32_t OldHeight() const;
    // Sets StartPos and EndPos from the picture size (run while nothing is drawn yet).
    virtual void ComputePositions();
    // Draws the band between position p and p + d (d signed, not 0).
    virtual void DrawBand(int32_t p, int32_t d);
};

class TWipeUp : public TDirectionWipe {
public:
    void Initialize() override;
};
class TWipeDown : public TDirectionWipe {
public:
    void Initialize() override;
};
class TWipeLeft : public TDirectionWipe {
public:
    void Initialize() override;
};
class TWipeRight : public TDirectionWipe {
public:
    void Initialize() override;
};
class TWipeHorizIn : public TDirectionWipe {
public:
    void Initialize() override;
};
class TWipeHorizOut : public TDirectionWipe {
public:
    void Initialize() override;
};
class TWipeVertIn : public TDirectionWipe {
public:
    void Initialize() override;
};
class TWipeVertOut : public TDirectionWipe {
public:
    void Initialize() override;
};

// Blinds: one band travels across the first blind and is repeated in every blind.
class TBlindWipe : public TDirectionWipe {
public:
    int32_t BlindSize = 0;
    int32_t BlindCount = 0;

protected:
    void ComputePositions() override;
    void DrawBand(int32_t p, int32_t d) override;

private:
    // The columns lo..hi of every blind straight from the new picture's rows, where both are
    // plain 32-bit bitmaps at the display's own scale without a clip; false: nothing drawn.
    bool DrawColumnsByRows(int32_t lo, int32_t hi);
};

class TBlindUp : public TBlindWipe {
public:
    void Initialize() override;
};
class TBlindDown : public TBlindWipe {
public:
    void Initialize() override;
};
class TBlindLeft : public TBlindWipe {
public:
    void Initialize() override;
};
class TBlindRight : public TBlindWipe {
public:
    void Initialize() override;
};

// Square patterns: the 16 cells of every 4 x 4 block of cells are filled in a fixed order,
// from the block's rim inwards (order 8) or from its centre outwards (order 9).
class TSquaresWipe : public TQvWipe {
public:
    int32_t SquareSize = 4;
    int32_t CellSize = 4;
    int32_t SquareOrder = 8;
    int32_t BlockSize = 16;

    int32_t DoStep(bool& done) override;
};

class TSmallSqIn : public TSquaresWipe {
public:
    void Initialize() override;
};
class TSmallSqOut : public TSquaresWipe {
public:
    void Initialize() override;
};
class TLargeSqIn : public TSquaresWipe {
public:
    void Initialize() override;
};
class TLargeSqOut : public TSquaresWipe {
public:
    void Initialize() override;
};

// Concentric rings: every other ring from the border to the centre, then the rings between
// them from the centre back to the border.
class TSquaresInOut : public TQvWipe {
public:
    int32_t RingCount = 0;
    int32_t RingsLeft = 0;
    int32_t BandWidth = 0;
    TRect RingRect;
    bool Outward = false;

    int32_t DoStep(bool& done) override;

private:
    void DrawRing();
};

// Diagonals of squares from the top-left corner: the even diagonals first, the odd ones a
// quarter of the way behind.
class TDiagonalSquares : public TQvWipe {
public:
    int32_t BaseCellSize = 8;
    int32_t CellSize = 0;
    int32_t StepCount = 0;
    int32_t DiagonalSpan = 0;
    int32_t DiagonalEstimate = 0;
    int32_t DiagonalsDrawn = 0;
    int32_t FrontA = 0;
    int32_t FrontB = 0;

    int32_t DoStep(bool& done) override;

private:
    void DrawDiagonal(int32_t x0);
};

// Alternates the whole old and new pictures, ending on the new one.
class TFlicker : public TQvWipe {
public:
    int32_t DoStep(bool& done) override;
};

// Runs a randomly chosen other wipe.
class TRandomWipe : public TQvWipe {
public:
    ~TRandomWipe() override;
    std::unique_ptr<TWipe> Chosen; // the wipe it runs

    bool RandomAllowed() override { return false; }
    void Start(TBitmap* oldImage, TBitmap* newImage, const TRect& displayRect, TCanvas* canvas,
               int32_t speed) override;
    int32_t DoStep(bool& done) override;
    void Finish() override;
    void Abort() override;
    void Retarget(TCanvas* canvas) override;
    bool TimeIsUp() override { return Chosen ? Chosen->TimeIsUp() : TQvWipe::TimeIsUp(); }

private:
    bool IsCandidate(TWipe* wipe);
    void DropChosen(bool abort);
};

} // namespace kym

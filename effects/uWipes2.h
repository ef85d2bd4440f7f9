// The second wipe family: wipes that move or deform whole pictures (squeeze, fall, spin, slats,
// slide, reveal, push) and, in uShapeWipes.h, the shape wipes of the family; and the family's
// registration after the first one.
#pragma once

#include <cstdint>
#include <memory>

#include "effects/uWipes1.h"

namespace kym {

// Registers the family's 38 wipes in their fixed order after the first family's 39 ("Venetian
// Horiz Out" last), registering the first family too when start-up has not yet. Later calls do
// nothing.
void RegisterSecondWipeFamily();

// Maps the source rectangle onto a trapezoid with horizontal top and bottom edges, one target
// row at a time. The corners are given as a polygon: top-left, top-right, bottom-right,
// bottom-left; the bottom edge's y is the row below the last one drawn. Draws nothing and
// returns false unless `highIndex` is 3 or less and the top two and bottom two corners each
// share their y. `wipe` supplies the copy hooks (BeforeCopy, Pause, AfterCopy).
bool StretchTrapezoid(TWipe& wipe, TCanvas& target, const TPoint corners[4], const TRect& sourceRect,
                      TCanvas& source, int32_t highIndex);

// The common base of the family: a position wipe that draws the whole state at the position
// reached after each move, mostly through a picture-size work bitmap made at the first step and
// freed in AfterFinish.
class TSecondFamilyWipe : public TDirectionWipe {
public:
    std::unique_ptr<TBitmap> WorkBitmap;

    // Prepares what the first step needs before the clock starts, so that the first step
    // costs no more than the others.
    void Start(TBitmap* oldImage, TBitmap* newImage, const TRect& displayRect, TCanvas* canvas,
               int32_t speed) override;
    void AfterFinish() override;

protected:
    // Makes the work bitmap (and whatever else the wipe keeps) for pictures of a usable size.
    virtual void Prepare() { Work(); }
    void DrawBand(int32_t p, int32_t d) final;
    // Draws what position p shows.
    virtual void DrawAt(int32_t p) = 0;
    TRect Picture() const { return TRect{0, 0, OldWidth(), OldHeight()}; }
    // The work bitmap at the pictures' size, made on first use.
    TBitmap& Work();
    // A rectangle of picture coordinates at its place in the display rectangle.
    TRect ToDisplay(const TRect& r) const;
    // A stretching copy of part of a picture (or the work bitmap) into the work bitmap.
    void ToWork(const TRect& target, TBitmap& source, const TRect& sourceRect);
    // For wipes whose every step paints the whole frame: the frame's parts go straight onto
    // the display when the display rectangle has the pictures' size (one whole-frame copy a
    // step less), else into the work bitmap, which ShowFrame then shows.
    void ToFrame(const TRect& target, TBitmap& source, const TRect& sourceRect);
    void ShowFrame();
    bool FrameOnDisplay() const;
    // A whole picture-size bitmap (the work bitmap by default) over the display rectangle.
    void ShowWork();
    void Show(TBitmap& bitmap);
    // Only a part of the work bitmap, where only that part changed. A display rectangle of
    // another size than the pictures gets the whole bitmap, stretched as a whole.
    void ShowWorkPart(const TRect& part);
    // Notes that the display now holds the frame of position p at the pictures' own scale (or,
    // where the frame is not on the display, that it holds none).
    void NoteShownFrame(int32_t p);
    // Whether a step to position p can move the frame that the display holds in place: it
    // holds the frame of an earlier position (ShownAt), in the same pixels (a window resized
    // in between has others), and the new picture's rows go straight onto the display (`keep`
    // as NewRowsGoStraight gives it).
    bool CanMoveShownFrame(int32_t p, uint32_t& keep) const;
    // The position whose frame the display holds at the pictures' own scale; -1: none.
    int32_t ShownAt() const { return FShownAt; }

private:
    int32_t FShownAt = -1;
    const void* FShownPixels = nullptr; // the display's pixels that hold it, and their size
    int32_t FShownWidth = 0;
    int32_t FShownHeight = 0;
};

// Squeeze: the old picture is squeezed away while the new one is stretched in beside it.
// Direction 0 up, 1 down, 2 left, 3 right.
class TSqueezeWipe : public TSecondFamilyWipe {
protected:
    void Prepare() override {} // a work bitmap only where the frame cannot go onto the display
    void ComputePositions() override;
    void DrawAt(int32_t p) override;
};

class TSqueezeUp : public TSqueezeWipe {
public:
    void Initialize() override;
};
class TSqueezeDown : public TSqueezeWipe {
public:
    void Initialize() override;
};
class TSqueezeLeft : public TSqueezeWipe {
public:
    void Initialize() override;
};
class TSqueezeRight : public TSqueezeWipe {
public:
    void Initialize() override;
};

// The old page tips backwards on its bottom edge until it vanishes over the new one.
class TFallAwayWipe : public TSecondFamilyWipe {
public:
    // The frame of each step: the new picture (WorkBitmap, copied at the first step) with the
    // tipping old page drawn over it.
    std::unique_ptr<TBitmap> FrameBitmap;

    void Initialize() override;
    void AfterFinish() override;

protected:
    void Prepare() override;
    void ComputePositions() override;
    void DrawAt(int32_t p) override;

private:
    bool FOnDisplay = false; // the display shows the frame drawn last
    int32_t FLastTop = 0;    // the top row of the page drawn last
};

// The new page swings down from the top edge over the old one.
class TFallInWipe : public TSecondFamilyWipe {
public:
    void Initialize() override;

protected:
    void Prepare() override;
    void ComputePositions() override;
    void DrawAt(int32_t p) override;

private:
    bool FOnDisplay = false; // the display shows the whole last frame: steps draw straight onto it
};

// The new page turns in mirrored, turns edge-on and then turns to face the viewer.
class TSpinWipe : public TSecondFamilyWipe {
public:
    bool Vertical = false; // turns about the horizontal axis (heights) instead of the vertical one

protected:
    void Prepare() override {} // a work bitmap only where the frame cannot go onto the display
    void ComputePositions() override;
    void AfterStart() override;
    void DrawAt(int32_t p) override;
};

class TSpinHorizontal : public TSpinWipe {
public:
    void Initialize() override;
};
class TSpinVertical : public TSpinWipe {
public:
    void Initialize() override;
};

// Slats that slide alternately one way and the other, each pushing the old picture out.
class TSlatsWipe : public TSecondFamilyWipe {
public:
    bool Vertical = false; // vertical slats moving up and down
    int32_t SlatSize = 0;

protected:
    void ComputePositions() override;
    void DrawAt(int32_t p) override;

private:
    void DrawBlocks(int32_t p);
    void DrawWords(int32_t p, TBitmap& target, int32_t dx, int32_t dy);
};

class TSlatsHorizontal : public TSlatsWipe {
public:
    void Initialize() override;
};
class TSlatsVertical : public TSlatsWipe {
public:
    void Initialize() override;
};

// The new picture slides over the old one, straight onto the display.
// Direction 0 up, 1 down, 2 left, 3 right, 4 horizontal in, 6 vertical in.
class TSlideWipe : public TSecondFamilyWipe {
public:
    void Initialize() override;

protected:
    void Prepare() override {} // draws straight onto the display
    void ComputePositions() override;
    void DrawAt(int32_t p) override;

private:
    void Band(const TRect& pictureBand, const TRect& placeInPicture);
};

class TSlideUp : public TSlideWipe {
public:
    void Initialize() override;
};
class TSlideDown : public TSlideWipe {
public:
    void Initialize() override;
};
class TSlideLeft : public TSlideWipe {
public:
    void Initialize() override;
};
class TSlideRight : public TSlideWipe {
public:
    void Initialize() override;
};
class TSlideHorizIn : public TSlideWipe {
public:
    void Initialize() override;
};
class TSlideVertIn : public TSlideWipe {
public:
    void Initialize() override;
};

// The old picture slides away and uncovers the new one where it was.
// Direction 0 up, 1 down, 2 left, 3 right, 5 horizontal out, 7 vertical out.
class TRevealWipe : public TSecondFamilyWipe {
public:
    void Initialize() override;
    void AfterStart() override;

protected:
    void Prepare() override {} // a work bitmap only where the frame cannot go onto the display
    void ComputePositions() override;
    void DrawAt(int32_t p) override;

private:
    // The frame of position p made from the one the display holds: the old picture's parts
    // moved in place, and only what they uncover copied from the new picture. False (nothing
    // drawn) where CanMoveShownFrame says no.
    bool MoveShownFrame(int32_t p);
};

class TRevealUp : public TRevealWipe {
public:
    void Initialize() override;
};
class TRevealDown : public TRevealWipe {
public:
    void Initialize() override;
};
class TRevealLeft : public TRevealWipe {
public:
    void Initialize() override;
};
class TRevealRight : public TRevealWipe {
public:
    void Initialize() override;
};
class TRevealHorizOut : public TRevealWipe {
public:
    void Initialize() override;
};
class TRevealVertOut : public TRevealWipe {
public:
    void Initialize() override;
};

// Both pictures move together, the new one pushing the old one out.
// Direction 0 up, 1 down, 2 left, 3 right.
class TPushWipe : public TSecondFamilyWipe {
public:
    void AfterStart() override;

protected:
    void Prepare() override {} // a work bitmap only where the frame cannot go onto the display
    void ComputePositions() override;
    void DrawAt(int32_t p) override;

private:
    // The frame of position p made from the one the display holds: the whole frame moved in
    // place, and only the strip of the new picture that comes in copied. False (nothing drawn)
    // unless the display holds the frame of an earlier position at the pictures' own scale
    // and the rows can be copied as words.
    bool MoveShownFrame(int32_t p);
};

class TPushUp : public TPushWipe {
public:
    void Initialize() override;
};
class TPushDown : public TPushWipe {
public:
    void Initialize() override;
};
class TPushLeft : public TPushWipe {
public:
    void Initialize() override;
};
class TPushRight : public TPushWipe {
public:
    void Initialize() override;
};

} // namespace kym

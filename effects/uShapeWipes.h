// Shape wipes of the second family: the new picture is uncovered through a turning clock hand
// (sweep), a growing or shrinking picture at a primary point (expand, contract), a spiral of
// cells, a changing resolution (resolve) or opening and closing blinds (venetian); and the
// averaging shrink they draw with.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <QRegion>

#include "effects/uWipes2.h"

namespace kym {

// A box filter: the source rectangle averaged into the target rectangle, never enlarging (a
// target larger than the source keeps black where no source pixel falls). Nothing is done
// unless both rectangles are non-empty and both bitmaps have a direct-colour layout.
void ShrinkAverage(TBitmap& target, const TRect& targetRect, TBitmap& source, const TRect& sourceRect);
// Several shrinks between the same two bitmaps, each target rectangle apart from the others,
// done over a few threads when there is enough work; the pixels are those of ShrinkAverage
// called for each pair (target, source) in turn.
void ShrinkAverageMany(TBitmap& target, TBitmap& source, const std::vector<std::pair<TRect, TRect>>& shrinks);
// The whole source into the whole target.
void ShrinkAverageWhole(TBitmap& target, TBitmap& source);

// The next frame's costly part made in a worker thread while the current frame stands: the
// position it is for and the work, which touches only what the wipe keeps for it (and reads
// the pictures). The wipe waits for it before it uses or drops what the work writes.
class TFrameAhead {
public:
    TFrameAhead() = default;
    TFrameAhead(const TFrameAhead&) = delete;
    TFrameAhead& operator=(const TFrameAhead&) = delete;
    ~TFrameAhead() { Cancel(); }

    // Starts the work for position p (after waiting for any still running).
    void Begin(int32_t p, std::function<void()> make);
    // Started and not yet taken or cancelled.
    bool Pending() const { return FThread.joinable(); }
    // The work is over (Pending stays true until Take or Cancel).
    bool Ready() const { return FReady.load(std::memory_order_acquire); }
    int32_t Position() const { return FPosition; }
    // Waits for the work; true when it made position p without failing. Nothing stays pending.
    bool Take(int32_t p);
    // Waits for the work and drops it.
    void Cancel();
    // Wall milliseconds the last finished work took.
    int32_t LastMs() const { return FLastMs.load(std::memory_order_relaxed); }

private:
    std::thread FThread;
    std::atomic<bool> FReady{false};
    std::atomic<bool> FFailed{false};
    std::atomic<int32_t> FLastMs{0};
    int32_t FPosition = 0;
};

// Keeps a wipe's picture-size bitmap for frames made ahead for the next wipe that makes them
// (one is kept; a bitmap of another size is replaced when next asked for).
void KeepSpareAheadBitmap(std::unique_ptr<TBitmap> bitmap);

// Expand, Contract and the venetians on pictures of at least this many pixels make each frame in a
// worker while the last one stands, for the position due when the work is expected to be
// over: the frame stands until that one is made and due, so frames come as fast as they can
// be made and a step only puts a made frame in. Smaller pictures draw the position due at
// each step. A full-HD frame takes a few milliseconds on a quiet machine, but its shrinks
// shared out over threads can keep one step waiting past a frame on a busy one.
inline int64_t FrameAheadArea = int64_t(1920) * 1080;

// The primary point of "Expand" and "Contract": 1..9 in reading order of a 3 x 3 grid; any
// other value stands for 5 (the centre).
AnsiString PrimaryPointOption(const AnsiString& options, int32_t point);
// The " DIR=" item as a number; 5 when missing or not a number.
int32_t PrimaryPointOf(const AnsiString& options);
// A rectangle of the given size inside the picture, placed at the primary point.
TRect PlaceAtPrimaryPoint(int32_t point, int32_t width, int32_t height, int32_t pictureWidth, int32_t pictureHeight);

// The new picture is uncovered through a polygon that turns around the centre like a clock
// hand from twelve o'clock. Direction 3 clockwise, 2 counter-clockwise.
class TSweepWipe : public TSecondFamilyWipe {
protected:
    void Prepare() override {} // draws through a region
    void ComputePositions() override;
    void DrawAt(int32_t p) override;

public:
    // The polygon at position p of a picture w x h.
    static std::vector<TPoint> SweepPolygon(int32_t w, int32_t h, int32_t p, bool clockwise);

private:
    // What the steps have uncovered so far (display coordinates, before the display
    // rectangle's offset): each step copies only what its polygon adds to it.
    QRegion FUncovered;
};

class TSweepClockwise : public TSweepWipe {
public:
    void Initialize() override;
};
class TSweepCounter : public TSweepWipe {
public:
    void Initialize() override;
};

// Wipes with a primary point, kept in Direction and set by the " DIR=" option.
class TQuadrantWipe : public TSecondFamilyWipe {
public:
    void Initialize() override;
    void OptionsChanged() override;
    void RandomizeVariant() override;
    bool HasProperties() override { return true; }
    // Opens "Select Primary Point" on the option text; true whatever was chosen.
    bool EditProperties(QWidget* parent, AnsiString& options) override;
    // While a shape is made ahead the frame stands; it is shown once made and due.
    int32_t DoStep(bool& done) override;
    void AfterStart() override;
    void AfterFinish() override;
    // A shape is being made ahead / one is made ahead and waits for the step that shows it.
    bool MakingAhead() const { return FAhead.Pending() && !FAhead.Ready(); }
    bool MadeAhead() const { return FAhead.Pending() && FAhead.Ready(); }

protected:
    // The picture stretched into the shapes.
    virtual TBitmap* AheadPicture() const { return nullptr; }
    // Starts making the shape due when the work would be over, if it is worth it.
    void MakeAhead(int32_t current);
    // Puts in the shape made ahead for p when it can go in as rows; false: the step draws it.
    bool TakeAhead(int32_t p, const TRect& shape);
    // The rectangle of position p at the primary point.
    TRect ShapeAt(int32_t p) const;
    // The whole of `picture` stretched with the averaging filter into `shape`: straight onto
    // the display when the frame can go there, else into the work bitmap.
    void StretchInto(const TRect& shape, TBitmap& picture, bool onDisplay);

private:
    std::unique_ptr<TBitmap> FAheadBitmap; // picture-size: the stretched picture at its shape
    TFrameAhead FAhead;                    // declared last: ends before what it writes
};

// The new page grows out of the primary point over the old one.
class TExpandWipe : public TQuadrantWipe {
public:
    void Initialize() override;

protected:
    void Prepare() override;
    void ComputePositions() override;
    void DrawAt(int32_t p) override;
    TBitmap* AheadPicture() const override { return NewImage; }
};

// The old page shrinks towards the primary point and uncovers the new one.
class TContractWipe : public TQuadrantWipe {
public:
    void Initialize() override;

protected:
    void Prepare() override;
    void ComputePositions() override;
    void DrawAt(int32_t p) override;
    TBitmap* AheadPicture() const override { return OldImage; }

private:
    TRect FLastShape; // where the old page was drawn last: only there the frame changes
};

// Cells uncovered along a clockwise spiral: from the top-left corner inwards ("In", Direction
// 8) or from the centre outwards ("Out", Direction 9).
class TSpiralWipe : public TSecondFamilyWipe {
public:
    struct TCell {
        int32_t Column;
        int32_t Row;
    };
    std::vector<TCell> Path;
    int32_t LastDrawn = -1;
    int32_t CellSize = 0;

    void AfterFinish() override;
    // The clockwise walk from the top-left cell inwards over a grid, listing every cell once.
    static std::vector<TCell> SpiralPath(int32_t columns, int32_t rows);

protected:
    void Prepare() override {} // draws cells straight onto the display
    void ComputePositions() override;
    void DrawAt(int32_t p) override;
};

class TSpiralIn : public TSpiralWipe {
public:
    void Initialize() override;
};
class TSpiralOut : public TSpiralWipe {
public:
    void Initialize() override;
};

// The new page sharpens out of large blocks ("In", Direction 8), or the old one coarsens into
// them ("Out", Direction 9): levels 1 to 8, a level's picture being 2^level / 256 of the size.
class TResolutionWipe : public TSecondFamilyWipe {
public:
    bool RandomAllowed() override { return false; }
    // The size of a level's picture on one axis: at least one pixel.
    static int32_t LevelSize(int32_t size, int32_t level);
    void AfterStart() override;
    void AfterFinish() override;

protected:
    void Prepare() override {} // a bitmap of each level's size
    void ComputePositions() override;
    void DrawAt(int32_t p) override;

private:
    // Starts making the level after p while p stands.
    void MakeAhead(int32_t p);
    std::unique_ptr<TBitmap> FAheadLevel;
    TFrameAhead FAhead; // declared last: ends before what it writes
};

class TResolveIn : public TResolutionWipe {
public:
    void Initialize() override;
};
class TResolveOut : public TResolutionWipe {
public:
    void Initialize() override;
};

// Blinds opening from their centre lines ("In") or closing onto them ("Out"), each showing its
// whole band squeezed. Direction 4 horizontal in, 5 horizontal out, 6 vertical in, 7 vertical out.
class TVenetianWipe : public TSecondFamilyWipe {
public:
    int32_t Period = 0;

    bool RandomAllowed() override { return false; }
    // While blades are made ahead the frame stands; they are shown once made and due.
    int32_t DoStep(bool& done) override;
    // Blades are being made ahead / they are made ahead and wait for the step that shows them.
    bool MakingAhead() const { return FAhead.Pending() && !FAhead.Ready(); }
    bool MadeAhead() const { return FAhead.Pending() && FAhead.Ready(); }
    void AfterStart() override;
    void AfterFinish() override;

protected:
    void Prepare() override;
    void ComputePositions() override;
    void DrawAt(int32_t p) override;

private:
    // The work bitmap holding the background, for frames made off the display.
    void PrepareWork();
    // The blades' extent along the cut (rows or columns) at position p of the band at f.
    std::pair<int32_t, int32_t> Blade(int32_t f, int32_t p, int32_t size) const;
    // Every blade of position p (moved by dx, dy) with the band squeezed into it.
    std::vector<std::pair<TRect, TRect>> Shrinks(int32_t p, int32_t dx, int32_t dy) const;
    // Starts making the blades due when the work would be over in a picture-size bitmap, when
    // they go onto the display of a large picture.
    void MakeAhead(int32_t current);
    // The whole change from position `last` to p put onto the display from the frame made
    // ahead, each band's changed span in memory order; false (nothing drawn) unless that frame
    // holds the uncovered background since `last` and the rows can be copied.
    bool PutMadeWhole(int32_t last, int32_t p);
    // The rectangle of the picture between from and to along the cut (rows or columns).
    TRect Across(int32_t from, int32_t to) const;
    // What closing blades uncover from position `last` to p: the parts of the last blades
    // outside the new ones, along the cut (none for opening blades, which hold the last ones).
    std::vector<std::pair<int32_t, int32_t>> Uncovered(int32_t last, int32_t p) const;
    // The position drawn last: the frame changes only inside its blades and the new ones.
    int32_t FLastDrawn = 0;
    // The position the frame being made ahead starts from, and whether it holds what the
    // blades uncover from there (a 32-bit background) besides the blades.
    int32_t FAheadFrom = 0;
    bool FAheadWhole = false;
    std::unique_ptr<TBitmap> FAheadBitmap;
    TFrameAhead FAhead; // declared last: ends before what it writes
};

class TVenetianHorizIn : public TVenetianWipe {
public:
    void Initialize() override;
};
class TVenetianHorizOut : public TVenetianWipe {
public:
    void Initialize() override;
};
class TVenetianVertIn : public TVenetianWipe {
public:
    void Initialize() override;
};
class TVenetianVertOut : public TVenetianWipe {
public:
    void Initialize() override;
};

} // namespace kym

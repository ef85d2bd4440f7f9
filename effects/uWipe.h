// Page transitions: the wipe base classes, the copy routines every wipe draws with, the
// registry of wipes by display name and the wipe log ".\WIPES.LOG".
//
// A wipe draws onto a target canvas (an off-screen bitmap that its owner presents) inside a
// display rectangle, from an old picture to a new one of the same size. It has no timer: the
// caller calls Step again and again, and each call draws what is due by the monotonic clock
// since Start. Callers follow one protocol:
//   1. FindWipe (or FirstWipe), then CloneWipe for a private instance;
//   2. SetOptions;
//   3. PrepareTarget, only on the first stage of a two-stage page change;
//   4. Start (shows the old picture at once);
//   5. Step until it reports done, handling messages in between;
//   6. Finish (or Abort), then free the clone.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QRegion>

#include "platform/rtl/object.h"
#include "platform/rtl/types.h"

class QWidget;

namespace kym {

class TBitmap;
class TCanvas;
class TGraphic;
class TStringList;
class TWipe;

// A class reference: makes a new, bare instance of one wipe class (NewWipe finishes it).
struct TWipeClassInfo {
    std::unique_ptr<TWipe> (*Make)();
};
using TWipeClass = const TWipeClassInfo*;

template <class T> TWipeClass WipeClassOf()
{
    static const TWipeClassInfo info{[]() -> std::unique_ptr<TWipe> { return std::make_unique<T>(); }};
    return &info;
}

// The virtual constructor: an instance of the class with its display name and icon key, its
// Initialize run. Unregistered.
std::unique_ptr<TWipe> NewWipe(TWipeClass cls, const AnsiString& displayName, const AnsiString& key);

// Set once other processes paint the same screen (a screen-region child process runs, or
// this process is one): copies then yield the processor between their pieces.
inline std::atomic<bool> RegionsRunning{false};

class TWipe : public TObject {
public:
    ~TWipe() override;
    TWipe(const TWipe&) = delete;
    TWipe& operator=(const TWipe&) = delete;

    bool Registered = false; // in the registry as a prototype
    bool Active = false;     // between BeforeStart and AfterFinish
    bool Aborted = false;
    double HRatio = 0;       // display-rectangle width / old-picture width
    double VRatio = 0;       // display-rectangle height / old-picture height
    AnsiString Options;      // key=value items (" DIR=", " COLOR=", ...)
    AnsiString Key;          // name of the wipe's icon
    AnsiString DisplayName;  // what users see and schedules store
    // Monotonic milliseconds (GetTickCount) at Start. Callers may move it: the display resets it
    // to when it is really ready, the text wipe animation moves it back.
    uint32_t StartTime = 0;
    int32_t Duration = 0;    // milliseconds from Start to Finish
    // Text-animation kinds the wipe is offered for: 1 entry, 2 exit, 8 either.
    uint8_t KindMask = 9;
    int32_t Progress = 0;    // units drawn so far (sum of DoStep's positive results)
    TBitmap* OldImage = nullptr; // borrowed
    TBitmap* NewImage = nullptr; // borrowed
    int32_t Speed = 0;       // duration factor, 1..16 while stepping
    TCanvas* Canvas = nullptr;   // borrowed target
    TRect DisplayRect;
    // Called after Start, after every Step that drew and after Finish, so that the owner of
    // the target shows the frame (a widget update): `changed` is the part of the target drawn
    // since the last call (target coordinates), all of the frame that needs showing anew. Never
    // copied to clones.
    std::function<void(const QRegion& changed)> OnPresent;

    // Draws what is due now; the progress units drawn (0: nothing due yet); sets done when
    // the transition is complete.
    virtual int32_t DoStep(bool& done) = 0;
    // A rectangle of the new (CopyRect) or old (CopySource) picture, in picture coordinates,
    // to its scaled place in the display rectangle.
    virtual void CopyRect(const TRect& rect);
    virtual void CopySource(const TRect& rect);
    // Stretches a whole picture over the display rectangle.
    virtual void DrawGraphic(TGraphic& picture);
    // The new picture through a clip region given in picture coordinates; the region is left
    // moved by the display rectangle's top-left corner.
    virtual void CopyRegion(QRegion& region);
    // Stores a different text (exact comparison) and calls OptionsChanged.
    virtual void SetOptions(const AnsiString& text);
    virtual void OptionsChanged() {}
    // Lets the Random wipe vary a wipe it picked.
    virtual void RandomizeVariant() {}
    // False keeps the wipe out of the Random wipe's choice.
    virtual bool RandomAllowed() { return true; }
    // Around every copy and between its pieces: yield while regions run.
    virtual void BeforeCopy();
    virtual void AfterCopy();
    virtual void Pause();
    // The body of the virtual constructor: names, KindMask 9, then Initialize.
    virtual void Create(const AnsiString& displayName, const AnsiString& key);
    // Each wipe class sets its variant and constants here.
    virtual void Initialize() {}
    virtual void BeforeStart();
    virtual void AfterStart() {}
    virtual void BeforeFinish() {}
    // Wipes with work bitmaps free them here.
    virtual void AfterFinish();
    // Called before Start on the first stage of a two-stage page change with the intermediate
    // picture that this stage wipes to (black unless the wipe paints it).
    virtual void PrepareTarget(TBitmap& image);
    virtual bool IsAvailable() { return true; }
    // Shows the old picture over the display rectangle and starts the clock.
    virtual void Start(TBitmap* oldImage, TBitmap* newImage, const TRect& displayRect, TCanvas* canvas, int32_t speed);
    // One step: clamps Speed into 1..16, runs DoStep (an exception ends the wipe), adds a
    // positive result to Progress and returns it.
    virtual int32_t Step(bool& done);
    // Ends the wipe; unless aborted the whole new picture is shown.
    virtual void Finish();
    // Ends the wipe and keeps what it has drawn.
    virtual void Abort();
    // Moves the drawing to another target of the same size holding the same frame (the
    // display's back buffer again after the window's own picture); a wipe running another
    // wipe moves that one too.
    virtual void Retarget(TCanvas* canvas) { Canvas = canvas; }
    // Whether the wipe's whole time is over: its next step would only draw the rest of the new
    // picture, which Finish draws whole anyway. Wipes that keep no time of their own: never.
    virtual bool TimeIsUp() { return false; }
    virtual bool HasProperties() { return false; }
    // A wipe with options shows its dialog and rewrites the option text; true on OK.
    virtual bool EditProperties(QWidget* parent, AnsiString& options);

    // Notes a part of the target (target coordinates) as drawn, for the next present. The copy
    // routines above and below note what they draw on the target; a wipe that writes the
    // target's pixels itself notes them (NoteChangedAll where it changes the whole frame).
    void NoteChanged(const TRect& targetRect);
    void NoteChanged(const QRegion& targetArea);
    void NoteChangedAll() { NoteChanged(DisplayRect); }
    // What was drawn on the target since the last present, taken (the next starts afresh).
    QRegion TakeChanged();

    // Registry membership of this instance (the registry frees what it holds, so only
    // heap instances made by NewWipe belong there).
    void Register();
    void Unregister();
    TWipeClass ClassRef() const { return FClass; }

    // Milliseconds since StartTime; a clock reading before StartTime moves StartTime to now.
    int32_t ElapsedMs();
    // A stretching canvas-to-canvas copy, in bands of 64 target rows (or columns) when the
    // target is large; true.
    bool CopyCanvasRect(TCanvas& target, const TRect& targetRect, const TRect& sourceRect, TCanvas& source);
    // One stretching block copy followed by Pause; the copy's success.
    bool StretchBand(TCanvas& target, int32_t x, int32_t y, int32_t width, int32_t height, TCanvas& source,
                     int32_t sx, int32_t sy, int32_t sw, int32_t sh, uint32_t rop);

protected:
    TWipe() = default;

private:
    friend std::unique_ptr<TWipe> NewWipe(TWipeClass, const AnsiString&, const AnsiString&);
    void CopyPicture(TBitmap* picture, const TRect& rect, const char* failureText);
    bool BlockCopy(TCanvas& source, const TRect& rect);
    void Present();
    // Notes a part already within the target and its clip; a region of many rectangles in
    // bands of rows.
    void NoteRect(const TRect& r);
    void NoteArea(const QRegion& area);

    TWipeClass FClass = nullptr;
    // What was drawn since the last present: a few rectangles, or only their bounds once
    // there are many (a step of small cells).
    std::vector<TRect> FChanged;
    TRect FChangedBounds{};
    bool FChangedMany = false;
    // Start found no old picture: the first Step ends the wipe.
    bool FNothingToWipe = false;
};

// The base of every registered wipe: paced by DueUnits over BaseDuration x Speed milliseconds.
class TQvWipe : public TWipe {
public:
    bool Animated = true;        // false only for the instant cut
    // Set while the schedule editor plays the wipe on its icon-sized preview: smaller cells,
    // fewer bands.
    bool Preview = false;
    int32_t BaseDuration = 250;  // milliseconds per speed unit
    AnsiString CustomColors;     // the colour dialog's custom colours, comma text

    void Initialize() override;
    // Units of `total` that are due now and not yet drawn; 0 while it is too early. The whole
    // transition lasts BaseDuration x Speed milliseconds; a late step catches up in one jump.
    int32_t DueUnits(int32_t total);
    // An animated wipe whose units due now are all that remain of the total its steps pace
    // themselves by (before its first step: BaseDuration x Speed milliseconds have passed).
    bool TimeIsUp() override;
    void BeforeStart() override;

private:
    // DueUnits without noting the total.
    int32_t UnitsDue(int32_t total);
    int32_t FLastTotal = 0; // the total of the last DueUnits
};

// Whether the new picture's pixels can go onto the wipe's target straight from its rows, as the
// canvas's block copy would put them in: both plain 32-bit bitmaps, the display rectangle of
// the new picture's size inside the target without a clip, no other process painting the
// screen. `keep` is then what of each pixel is kept (the colour only where the target ignores
// alpha).
bool NewRowsGoStraight(const TWipe& wipe, uint32_t& keep);
// Sleeps 1 ms while regions run; wipes that draw many cells call it between batches.
void StepPause();
// Appends a line to ".\WIPES.LOG" (written only while the debug log is enabled).
void WipeLog(const AnsiString& text);
// A uniform random number in 0..n-1 (0 when n < 1), from one generator seeded once per run.
int32_t WipeRandom(int32_t n);

// --- the registry (GUI thread only) ------------------------------------------------------------

// Makes the prototype through the class reference and registers it; the registry owns it.
TWipe* RegisterWipe(TWipeClass cls, const AnsiString& displayName, const AnsiString& key);
// The prototype registered under the name (letter case ignored); the first registered wipe
// when there is none, nullptr only with an empty registry.
TWipe* FindWipe(const AnsiString& name);
// The prototype whose icon key is `key` (letter case ignored), else nullptr.
TWipe* FindWipeByKey(const AnsiString& key);
TWipe* FirstWipe();
// The prototype after the given one; nullptr after the last or for one not registered.
TWipe* NextWipe(const TWipe* prototype);
// Replaces the list's lines with the upper-cased display names in registration order, each
// with its prototype as object (borrowed).
void GetWipeNames(TStringList& list);
// A new, unregistered instance of the prototype's class with its names; options not copied.
std::unique_ptr<TWipe> CloneWipe(const TWipe* prototype);
// Unregisters and frees every prototype, the last registered first.
void FreeAllWipes();

} // namespace kym

// The text animations: "Wipe" (a registered wipe uncovers or covers the line), "Spell" (the
// line is written letter by letter) and "Travel" (the line moves along its path while changing
// size).
#pragma once

#include <cstdint>
#include <memory>

#include "model/uEffects.h"
#include "platform/rtl/types.h"

namespace kym {

class TBitmap;
class TPath;
class TWipe;

// Progress of an animation running from startSeconds to endSeconds at elapsedMs, in 64 bits:
// start + (end - start) x elapsed / span. A span that is not positive gives the end value; an
// elapsed time before the start gives the start value, after the end the end value.
int32_t AnimationValue(int32_t from, int32_t to, int64_t elapsedMs, int64_t spanMs);

// The letters of "Spell" due at elapsedMs: Shown whole letters and Remainder ms into the next;
// Period is the time per letter (0 when the span is not positive: everything is shown).
struct TSpellProgress {
    int32_t Shown = 0;
    int64_t Remainder = 0;
    int64_t Period = 0;
};
TSpellProgress SpellProgress(int32_t startSeconds, int32_t endSeconds, int32_t letters, int64_t elapsedMs);

// The point of a path at the animation's progress: entry runs the path from its end to its
// start. (0, 0) without a path or with a flat length below 2.
TPoint PathPointAt(TPath* path, bool entry, int64_t elapsedMs, int64_t spanMs);

class TTextWipe : public TTextAnimate {
public:
    TTextWipe();
    ~TTextWipe() override;

    TRect LineRect;
    std::unique_ptr<TBitmap> FromImage;
    std::unique_ptr<TBitmap> ToImage;
    std::unique_ptr<TBitmap> ResultBitmap;
    std::unique_ptr<TWipe> RunningWipe;

    void Animate(TCanvas& canvas, int32_t elapsedMs, TRect& drawnRect, TTextAnimation* record, TTextLine* pageLine,
                 TTextLine* line, TTextPage* page) override;

    static bool CanEnter() { return true; }
    static bool CanExit() { return true; }
    static bool HasProperties() { return true; }
    static bool UsesTravelPath() { return false; }
    // Runs "Select Wipe" for an entry (wipes of kind mask 9) or an exit (10); always false.
    static bool EditProperties(QWidget* parent, bool entry, AnsiString& settings);
    // The same for a kind: 1 entry, 2 exit, 4 loop; any other kind shows nothing. Always false.
    static bool EditWipeSettings(QWidget* parent, int32_t kind, AnsiString& settings);
};

class TTextSpell : public TTextAnimate {
public:
    void Animate(TCanvas& canvas, int32_t elapsedMs, TRect& drawnRect, TTextAnimation* record, TTextLine* pageLine,
                 TTextLine* line, TTextPage* page) override;

    static bool CanEnter() { return true; }
    static bool CanExit() { return false; }
    static bool HasProperties() { return false; }
    static bool UsesTravelPath() { return true; }
};

class TTextTravel : public TTextAnimate {
public:
    void Animate(TCanvas& canvas, int32_t elapsedMs, TRect& drawnRect, TTextAnimation* record, TTextLine* pageLine,
                 TTextLine* line, TTextPage* page) override;

    static bool CanEnter() { return true; }
    static bool CanExit() { return true; }
    static bool HasProperties() { return false; }
    static bool UsesTravelPath() { return true; }
};

// Registers "Wipe", "Spell" and "Travel". Idempotent.
void RegisterTextAnimations();

} // namespace kym

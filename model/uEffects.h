// The bases of picture effects, text effects and text animations, and the three registries
// through which pages and the page editor find them by name. The concrete classes live with
// the effects and register themselves at start-up through the registration objects below.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/rtl/object.h"
#include "platform/rtl/types.h"

class QWidget;

namespace kym {

class TBitmap;
class TCanvas;
class TStringList;
class TTextAnimation;
class TTextLine;
class TTextPage;

// ---------------------------------------------------------------------------------------------
// Picture effects

class TEffect;

// A class reference: makes a new, unregistered instance of one effect class.
struct TEffectClassInfo {
    std::unique_ptr<TEffect> (*Create)();
};
using TEffectClass = const TEffectClassInfo*;

template <class T> TEffectClass EffectClassOf()
{
    static const TEffectClassInfo info{[]() -> std::unique_ptr<TEffect> { return std::make_unique<T>(); }};
    return &info;
}

// A picture effect, applied to the image of a box line. The four numbers and the settings
// text are those of the line's saved effect, handed over unchanged; what they mean is each
// effect's own business. Instances are made and owned by the registry (RegisterEffect).
class TEffect : public TObject {
public:
    ~TEffect() override;
    TEffect(const TEffect&) = delete;
    TEffect& operator=(const TEffect&) = delete;

    // The display name; its upper-cased form is the registry key.
    const AnsiString& Name() const { return FName; }

    // The colour dialog's custom colours as comma text: the page editor puts its remembered
    // colours here before Configure and takes them back afterwards.
    AnsiString CustomColors;
    // Borrowed: what lies under the line being drawn, set by the line drawing only around
    // ApplyToCanvas, for effects that blend with the background; nullptr at all other times.
    TBitmap* UnderlyingPicture = nullptr;

    virtual void InitDefaults() {}
    // Changes the bitmap inside the rectangle.
    virtual void ApplyToBitmap(TBitmap& bitmap, const TRect& rect, int32_t param1, int32_t param2, int32_t param3,
                               int32_t param4, const AnsiString& settings) = 0;
    // Runs ApplyToBitmap on a copy of the canvas rectangle and copies the result back.
    virtual void ApplyToCanvas(TCanvas& canvas, const TRect& rect, int32_t param1, int32_t param2, int32_t param3,
                               int32_t param4, const AnsiString& settings);
    // The settings dialog; true on OK. The base has no settings: all zero, empty text, true.
    virtual bool Configure(QWidget* parent, int32_t& param1, int32_t& param2, int32_t& param3, int32_t& param4,
                           AnsiString& settings);

protected:
    TEffect() = default;

private:
    friend TEffect* RegisterEffect(TEffectClass cls, const AnsiString& name);
    AnsiString FName;
};

// An effect with one number (Param1) inside a range, edited with the range dialog.
class TRangeEffect : public TEffect {
public:
    int32_t RangeMin = 0;
    int32_t RangeMax = 100;
    int32_t RangeDefault = 0;

    void InitDefaults() override;
    // Edits Param1 only; the other settings are left as they are.
    bool Configure(QWidget* parent, int32_t& param1, int32_t& param2, int32_t& param3, int32_t& param4,
                   AnsiString& settings) override;
};

// Makes the class's instance under the display name and keeps it in the registry, sorted by
// upper-cased name (equal names allowed: each registration has its own instance).
TEffect* RegisterEffect(TEffectClass cls, const AnsiString& name);
// The instance registered under the name (letter case ignored), else nullptr.
TEffect* FindEffect(const AnsiString& name);
// Iteration in name order; nullptr after the last or for an effect that is not registered.
TEffect* FirstEffect();
TEffect* NextEffect(const TEffect* effect);

// ---------------------------------------------------------------------------------------------
// Text effects

class TTextEffect;

struct TTextEffectClassInfo {
    std::unique_ptr<TTextEffect> (*Create)();
};
using TTextEffectClass = const TTextEffectClassInfo*;

template <class T> TTextEffectClass TextEffectClassOf()
{
    static const TTextEffectClassInfo info{[]() -> std::unique_ptr<TTextEffect> { return std::make_unique<T>(); }};
    return &info;
}

// A text effect, applied to the drawn text of a line. Made and owned by its registry.
class TTextEffect : public TObject {
public:
    ~TTextEffect() override;
    TTextEffect(const TTextEffect&) = delete;
    TTextEffect& operator=(const TTextEffect&) = delete;

    const AnsiString& Name() const { return FName; }
    AnsiString CustomColors;

    virtual void InitDefaults() {}
    // text: the drawn text; mask: the same text white on black; background: a copy of what
    // lies under the text.
    virtual void ApplyToText(TBitmap& text, TBitmap& mask, TBitmap& background, const TRect& rect, int32_t param1,
                             int32_t param2, int32_t param3, int32_t param4, const AnsiString& settings) = 0;
    virtual bool Configure(QWidget* parent, int32_t& param1, int32_t& param2, int32_t& param3, int32_t& param4,
                           AnsiString& settings);

protected:
    TTextEffect() = default;

private:
    friend TTextEffect* RegisterTextEffect(TTextEffectClass cls, const AnsiString& name);
    AnsiString FName;
};

class TRangedTextEffect : public TTextEffect {
public:
    int32_t RangeMin = 0;
    int32_t RangeMax = 100;
    int32_t RangeDefault = 0;

    void InitDefaults() override;
    bool Configure(QWidget* parent, int32_t& param1, int32_t& param2, int32_t& param3, int32_t& param4,
                   AnsiString& settings) override;
};

TTextEffect* RegisterTextEffect(TTextEffectClass cls, const AnsiString& name);
TTextEffect* FindTextEffect(const AnsiString& name);
TTextEffect* FirstTextEffect();
TTextEffect* NextTextEffect(const TTextEffect* effect);
// Replaces the list's lines with the registry: upper-cased names, the instances as objects
// (borrowed: the list must not own them).
void GetTextEffectNames(TStringList& list);

// ---------------------------------------------------------------------------------------------
// Text animations

class TTextAnimate;

// A class reference of a text animation. The class queries are answered before any instance
// exists (the editor enables its buttons from them). It is a TObject so that it can stand as
// the object of a string-list line (GetTextAnimationNames).
struct TTextAnimateClassInfo : TObject {
    std::unique_ptr<TTextAnimate> (*Create)() = nullptr;
    bool (*CanEnter)() = nullptr;       // may serve as entry animation
    bool (*CanExit)() = nullptr;        // may serve as exit animation
    bool (*HasProperties)() = nullptr;  // the editor enables "Effect Properties"
    bool (*UsesTravelPath)() = nullptr; // the editor enables "Travel Path"
    // A properties dialog that may change the settings text; true.
    bool (*EditProperties)(QWidget* parent, bool entry, AnsiString& settings) = nullptr;
};
using TTextAnimateClass = const TTextAnimateClassInfo*;

// The class reference of T, taking T's static class queries (a subclass hides the base's).
template <class T> TTextAnimateClass TextAnimateClassOf()
{
    static const TTextAnimateClassInfo info = [] {
        TTextAnimateClassInfo i;
        i.Create = []() -> std::unique_ptr<TTextAnimate> { return std::make_unique<T>(); };
        i.CanEnter = &T::CanEnter;
        i.CanExit = &T::CanExit;
        i.HasProperties = &T::HasProperties;
        i.UsesTravelPath = &T::UsesTravelPath;
        i.EditProperties = &T::EditProperties;
        return i;
    }();
    return &info;
}

// How a line comes onto the page or leaves it. One live instance belongs to each running
// animation record of a line.
class TTextAnimate : public TObject {
public:
    TTextAnimate() = default;

    // Borrowed: the view that shows the page; set by the page when it creates the animation.
    QWidget* View = nullptr;
    int32_t StartTime = 0; // ms
    int32_t EndTime = 0;   // ms
    int32_t StartSize = 100; // percent
    int32_t EndSize = 100;   // percent
    TRect Bounds;
    // The top-left corner of the animated line.
    TPoint Origin;

    // Draws the line at elapsedMs after the animation's start and returns the rectangle it
    // covered. pageLine is the page's own line (whose drawn rectangle the page records),
    // line the copy being drawn.
    virtual void Animate(TCanvas& canvas, int32_t elapsedMs, TRect& drawnRect, TTextAnimation* record,
                         TTextLine* pageLine, TTextLine* line, TTextPage* page) = 0;
    // Called once Origin is set from the line.
    virtual void Prepare() {}
    // "Bounds=(Left=.. Top=.. Right=.. Bottom=..) StartTime=.. EndTime=.. StartSize=..
    // EndSize=..", at most maxLength characters and a terminating zero (the buffer holds
    // maxLength + 1).
    virtual void GetSettingsText(char* buffer, int32_t maxLength) const;
    // Reads what GetSettingsText writes (keys in any letter case) from the first length
    // characters; nothing happens for a null buffer or length 0. Every key is required:
    // a missing or non-numeric value raises EConvertError and leaves the fields unchanged.
    virtual void SetSettingsText(const char* buffer, int32_t length);

    static bool CanEnter() { return false; }
    static bool CanExit() { return false; }
    static bool HasProperties() { return false; }
    static bool UsesTravelPath() { return false; }
    static bool EditProperties(QWidget* parent, bool entry, AnsiString& settings);
};

// Appends the class under the display name (registration order is kept).
void RegisterTextAnimation(TTextAnimateClass cls, const AnsiString& name);
// A new list of the names with their classes as objects (TTextAnimateClassInfo) in
// registration order; nullptr when nothing is registered.
std::unique_ptr<TStringList> GetTextAnimationNames();
// The class of a line of that list.
TTextAnimateClass TextAnimationClassAt(const TStringList& names, int index);
// Letter case is ignored; nullptr when no class has the name.
TTextAnimateClass FindTextAnimationClass(const AnsiString& name);
std::unique_ptr<TTextAnimate> CreateTextAnimation(const AnsiString& name);
// Logs "Finalizing Text Animation" and drops every registration; the program's end does the
// same when nobody called it.
void FreeTextAnimationRegistry();

// Sets Origin to the top-left corner of the line's box and calls Prepare; nothing happens
// when either is missing. A template because the page document includes this header, so the
// line's class is complete only where this is used.
template <class Line> void AttachTextAnimateToLine(TTextAnimate* animation, const Line* line)
{
    if (!animation || !line)
        return;
    animation->Origin = TPoint{line->Rect.Left, line->Rect.Top};
    animation->Prepare();
}

// ---------------------------------------------------------------------------------------------
// Registration objects: a static instance in the implementing unit registers the class when
// the program starts.
//
//   static TEffectRegistration<TBlendEffect> blendRegistration("Blend");

template <class T> struct TEffectRegistration {
    explicit TEffectRegistration(const AnsiString& name) { RegisterEffect(EffectClassOf<T>(), name); }
};

template <class T> struct TTextEffectRegistration {
    explicit TTextEffectRegistration(const AnsiString& name) { RegisterTextEffect(TextEffectClassOf<T>(), name); }
};

template <class T> struct TTextAnimationRegistration {
    explicit TTextAnimationRegistration(const AnsiString& name)
    {
        RegisterTextAnimation(TextAnimateClassOf<T>(), name);
    }
};

} // namespace kym

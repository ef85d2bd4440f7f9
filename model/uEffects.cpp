/*
 * Keeps the program's page effects, text effects and text animations findable by name, and
 * supplies their default behaviour. An effect is registered as one live, shared instance in a
 * sorted registry that owns it, and callers get plain pointers to it by lookup or by walking from
 * first to next. Text animations differ: their registry holds only class references, and each
 * creation makes a new object for the caller. The effect destructors call back into the
 * registries, so freeing an effect elsewhere also removes its entry.
 */
#include "model/uEffects.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "foundation/dutils_keyvalue.h"
#include "foundation/uDebug.h"
#include "model/fRangeSetting.h"
#include "platform/gfx/graphics.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/strings.h"

namespace kym {

namespace {

// The instances of one effect family, sorted by upper-cased display name. The registry owns
// them; an instance freed by someone else takes itself out (Remove), except while the
// registry itself is being torn down at the program's end.
template <class T> class TInstanceRegistry {
public:
    TInstanceRegistry() = default;
    TInstanceRegistry(const TInstanceRegistry&) = delete;
    TInstanceRegistry& operator=(const TInstanceRegistry&) = delete;

    ~TInstanceRegistry()
    {
        // Must be set before the clear: each freed instance's destructor calls Remove, which would
        // otherwise erase from the vector while it is being cleared.
        FDestroying = true;
        FItems.clear();
    }

    // Takes ownership and returns a plain pointer that stays valid while the instance lives, since
    // growth of the vector moves only the entries. With keys BLUR, BLUR, FADE, adding "blur" lands
    // at index 2, behind both equal keys.
    T* Add(const AnsiString& name, std::unique_ptr<T> instance)
    {
        AnsiString key = AnsiUpperCase(name);
        // After any equal keys, so that equal names keep their registration order.
        auto at = std::upper_bound(FItems.begin(), FItems.end(), key,
                                   [](const AnsiString& k, const Entry& e) { return CompareStr(k, e.Key) < 0; });
        T* result = instance.get();
        FItems.insert(at, Entry{std::move(key), std::move(instance)});
        return result;
    }

    T* Find(const AnsiString& name) const
    {
        AnsiString key = AnsiUpperCase(name);
        // Finds the first key not less than the wanted one. That may be a greater key or the end,
        // hence the equality test below. Among equal names the one registered first is returned.
        auto at = std::lower_bound(FItems.begin(), FItems.end(), key,
                                   [](const Entry& e, const AnsiString& k) { return CompareStr(e.Key, k) < 0; });
        return at != FItems.end() && at->Key == key ? at->Instance.get() : nullptr;
    }

    T* First() const { return FItems.empty() ? nullptr : FItems.front().Instance.get(); }

    T* Next(const T* instance) const
    {
        // Searches by address, so an unregistered instance gives nullptr, as the last one does.
        // Fetch the successor before freeing an instance during a walk, because afterwards its
        // place is lost.
        auto at = IndexOf(instance);
        if (at == FItems.end() || ++at == FItems.end())
            return nullptr;
        return at->Instance.get();
    }

    // By identity, not by name: with equal names allowed, removing the first entry of the
    // name would leave the registry holding a freed instance.
    void Remove(const T* instance)
    {
        if (FDestroying)
            return;
        // Called from the base destructor, when the derived part is already gone: only the address
        // may be compared, with no virtual call on the instance.
        auto at = IndexOf(instance);
        if (at == FItems.end())
            return;
        at->Instance.release(); // its destructor is running already
        FItems.erase(at);
    }

    // Passes the upper-cased key, not the name as registered. The visitor must not add or free
    // instances, which would invalidate the running iteration.
    template <class F> void ForEach(F&& visit) const
    {
        for (const Entry& e : FItems)
            visit(e.Key, e.Instance.get());
    }

private:
    struct Entry {
        AnsiString Key;
        std::unique_ptr<T> Instance;
    };

    typename std::vector<Entry>::const_iterator IndexOf(const T* instance) const
    {
        // Linear, because the entries are ordered by key and not by address.
        return std::find_if(FItems.begin(), FItems.end(), [&](const Entry& e) { return e.Instance.get() == instance; });
    }
    typename std::vector<Entry>::iterator IndexOf(const T* instance)
    {
        return std::find_if(FItems.begin(), FItems.end(), [&](const Entry& e) { return e.Instance.get() == instance; });
    }

    std::vector<Entry> FItems;
    bool FDestroying = false;
};

// Made on first use, so that registration objects of any unit may run before this unit's
// own static initialisation.
TInstanceRegistry<TEffect>& Effects()
{
    static TInstanceRegistry<TEffect> registry;
    return registry;
}

TInstanceRegistry<TTextEffect>& TextEffects()
{
    static TInstanceRegistry<TTextEffect> registry;
    return registry;
}

// The name keeps its letter case here, and the entries stay in registration order.
struct TTextAnimationEntry {
    AnsiString Name;
    TTextAnimateClass Class;
};
using TTextAnimationRegistry = std::vector<TTextAnimationEntry>;

void FreeRegistry(std::unique_ptr<TTextAnimationRegistry>& registry)
{
    // Makes a second call harmless: after an explicit free the holder's destructor finds nothing
    // and logs nothing.
    if (!registry)
        return;
    Debug->Log("Finalizing Text Animation");
    registry.reset();
}

// The registry exists between the first registration and FreeTextAnimationRegistry; the
// holder's destructor frees whatever is left at the program's end.
struct TTextAnimationHolder {
    std::unique_ptr<TTextAnimationRegistry> Registry;
    ~TTextAnimationHolder() { FreeRegistry(Registry); }
};

TTextAnimationHolder& TextAnimations()
{
    static TTextAnimationHolder holder;
    return holder;
}

} // namespace

// ---------------------------------------------------------------------------------------------

TEffect::~TEffect() { Effects().Remove(this); }

// Lets an effect that works on bitmaps run on part of a canvas: copy out, process, copy back. The
// effect sees coordinates from zero: a rectangle from (10, 20) to (110, 70) becomes a 100 by 50
// bitmap with the rectangle (0, 0, 100, 50).
void TEffect::ApplyToCanvas(TCanvas& canvas, const TRect& rect, int32_t param1, int32_t param2, int32_t param3,
                            int32_t param4, const AnsiString& settings)
{
    int32_t w = rect.Width();
    // An empty or inverted rectangle leaves before a bitmap of no size is made.
    int32_t h = rect.Height();
    if (w <= 0 || h <= 0)
        return;
    TBitmap work(w, h);
    work.Canvas().BitBlt(0, 0, w, h, canvas, rect.Left, rect.Top, SRCCOPY);
    ApplyToBitmap(work, TRect{0, 0, w, h}, param1, param2, param3, param4, settings);
    canvas.BitBlt(rect.Left, rect.Top, w, h, work.Canvas(), 0, 0, SRCCOPY);
}

bool TEffect::Configure(QWidget*, int32_t& param1, int32_t& param2, int32_t& param3, int32_t& param4,
                        AnsiString& settings)
{
    // An effect without settings of its own shows no dialog, yet reports success and wipes
    // whatever values the caller passed in.
    param1 = param2 = param3 = param4 = 0;
    settings.clear();
    return true;
}

void TRangeEffect::InitDefaults()
{
    RangeMin = 0;
    RangeMax = 100;
    RangeDefault = 0;
}

bool TRangeEffect::Configure(QWidget* parent, int32_t& param1, int32_t&, int32_t&, int32_t&, AnsiString&)
{
    // Only param1 is handed on. The other parameters and the settings text stay as the caller had
    // them, unlike in the base version, and RangeDefault is not used here.
    return ExecuteRangeSetting(parent, Name(), RangeMin, RangeMax, param1);
}

TEffect* RegisterEffect(TEffectClass cls, const AnsiString& name)
{
    if (!cls || !cls->Create)
        throw EInvalidArgument("No effect class to register under \"" + name + "\"");
    std::unique_ptr<TEffect> instance = cls->Create();
    // The name is set before Add, which takes the instance over and leaves the local pointer
    // empty; from then on only the returned pointer may be used.
    instance->FName = name;
    TEffect* effect = Effects().Add(name, std::move(instance));
    effect->InitDefaults();
    return effect;
}

TEffect* FindEffect(const AnsiString& name) { return Effects().Find(name); }
TEffect* FirstEffect() { return Effects().First(); }
TEffect* NextEffect(const TEffect* effect) { return Effects().Next(effect); }

// ---------------------------------------------------------------------------------------------

TTextEffect::~TTextEffect() { TextEffects().Remove(this); }

bool TTextEffect::Configure(QWidget*, int32_t& param1, int32_t& param2, int32_t& param3, int32_t& param4,
                            AnsiString& settings)
{
    param1 = param2 = param3 = param4 = 0;
    settings.clear();
    return true;
}

void TRangedTextEffect::InitDefaults()
{
    RangeMin = 0;
    RangeMax = 100;
    RangeDefault = 0;
}

bool TRangedTextEffect::Configure(QWidget* parent, int32_t& param1, int32_t&, int32_t&, int32_t&, AnsiString&)
{
    return ExecuteRangeSetting(parent, Name(), RangeMin, RangeMax, param1);
}

// Works as RegisterEffect does, but on a separate registry, so a text effect and a page effect may
// share a name.
TTextEffect* RegisterTextEffect(TTextEffectClass cls, const AnsiString& name)
{
    if (!cls || !cls->Create)
        throw EInvalidArgument("No text effect class to register under \"" + name + "\"");
    std::unique_ptr<TTextEffect> instance = cls->Create();
    instance->FName = name;
    TTextEffect* effect = TextEffects().Add(name, std::move(instance));
    effect->InitDefaults();
    return effect;
}

TTextEffect* FindTextEffect(const AnsiString& name) { return TextEffects().Find(name); }
TTextEffect* FirstTextEffect() { return TextEffects().First(); }
TTextEffect* NextTextEffect(const TTextEffect* effect) { return TextEffects().Next(effect); }

void GetTextEffectNames(TStringList& list)
{
    // Old content is dropped first. The names arrive upper-cased and sorted, and the attached
    // objects still belong to the registry.
    list.Clear();
    TextEffects().ForEach([&](const AnsiString& key, TTextEffect* effect) { list.AddObject(key, effect); });
}

// ---------------------------------------------------------------------------------------------

void TTextAnimate::GetSettingsText(char* buffer, int32_t maxLength) const
{
    if (!buffer)
        return;
    AnsiString text = Format("Bounds=(Left=%d Top=%d Right=%d Bottom=%d)", Bounds.Left, Bounds.Top, Bounds.Right,
                             Bounds.Bottom) +
                      Format(" StartTime=%d EndTime=%d StartSize=%d EndSize=%d", StartTime, EndTime, StartSize,
                             EndSize);
    // maxLength does not count the terminator, so the buffer needs maxLength + 1 bytes. With
    // maxLength 10 a longer text is cut to 10 characters and the zero goes to buffer[10]; a
    // negative maxLength still writes the zero at buffer[0].
    size_t n = std::min(text.size(), size_t(std::max(maxLength, 0)));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

void TTextAnimate::SetSettingsText(const char* buffer, int32_t length)
{
    if (!buffer || length <= 0)
        return;
    // Stops at a zero byte or at length, whichever comes first, so the buffer need not be
    // terminated.
    AnsiString text(buffer, strnlen(buffer, size_t(length)));
    // The four sides are looked up inside the Bounds value only. These key names must match those
    // GetSettingsText writes.
    AnsiString bounds = GetKeyValue(text, "Bounds");
    TRect r{StrToInt(GetKeyValue(bounds, "Left")), StrToInt(GetKeyValue(bounds, "Top")),
            StrToInt(GetKeyValue(bounds, "Right")), StrToInt(GetKeyValue(bounds, "Bottom"))};
    int32_t startTime = StrToInt(GetKeyValue(text, "StartTime"));
    int32_t endTime = StrToInt(GetKeyValue(text, "EndTime"));
    int32_t startSize = StrToInt(GetKeyValue(text, "StartSize"));
    int32_t endSize = StrToInt(GetKeyValue(text, "EndSize"));
    // Fields are assigned only after every number has been read, so a conversion that throws
    // leaves the animation unchanged.
    Bounds = r;
    StartTime = startTime;
    EndTime = endTime;
    StartSize = startSize;
    EndSize = endSize;
}

// Accepts without a dialog and leaves the text untouched.
bool TTextAnimate::EditProperties(QWidget*, bool, AnsiString&) { return true; }

void RegisterTextAnimation(TTextAnimateClass cls, const AnsiString& name)
{
    if (!cls || !cls->Create)
        throw EInvalidArgument("No text animation class to register under \"" + name + "\"");
    auto& holder = TextAnimations();
    // Also makes a new registry when a class is registered after FreeTextAnimationRegistry.
    if (!holder.Registry)
        holder.Registry = std::make_unique<TTextAnimationRegistry>();
    // Only the pointer is stored, so the class object must outlive the registry. Duplicate names
    // are not rejected.
    holder.Registry->push_back(TTextAnimationEntry{name, cls});
}

std::unique_ptr<TStringList> GetTextAnimationNames()
{
    const auto& registry = TextAnimations().Registry;
    // Callers must expect nullptr, not an empty list, when nothing is registered.
    if (!registry || registry->empty())
        return nullptr;
    auto list = std::make_unique<TStringList>();
    for (const TTextAnimationEntry& e : *registry)
        // The list only lends the class references out; nothing writes through them.
        list->AddObject(e.Name, const_cast<TTextAnimateClassInfo*>(e.Class));
    return list;
}

TTextAnimateClass TextAnimationClassAt(const TStringList& names, int index)
{
    // Gives nullptr when the object attached to that name is not an animation class.
    return dynamic_cast<const TTextAnimateClassInfo*>(names.Objects(index));
}

TTextAnimateClass FindTextAnimationClass(const AnsiString& name)
{
    const auto& registry = TextAnimations().Registry;
    if (!registry)
        return nullptr;
    // Ignores letter case; with duplicate names the earliest registration wins.
    for (const TTextAnimationEntry& e : *registry)
        if (SameText(e.Name, name))
            return e.Class;
    return nullptr;
}

// Each call makes a separate animation owned by the caller; an unknown name gives nullptr.
std::unique_ptr<TTextAnimate> CreateTextAnimation(const AnsiString& name)
{
    TTextAnimateClass cls = FindTextAnimationClass(name);
    return cls ? cls->Create() : nullptr;
}

void FreeTextAnimationRegistry() { FreeRegistry(TextAnimations().Registry); }

} // namespace kym

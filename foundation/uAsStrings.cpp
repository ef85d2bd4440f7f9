/*
 * Turns objects and lists into key=value text and builds them again from it. Writing asks each
 * object for its text and files it under its 1-based position. Reading takes a bounded COUNT,
 * fetches the numbered items and hands them to a prototype, a class function or the factory
 * registered under the item's own CLASS. The registry of those factories is the only shared state
 * and has its own mutex. A class has to be registered before a text naming it is read, or its
 * items are skipped.
 */
#include "foundation/uAsStrings.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/dutils_keyvalue.h"
#include "platform/rtl/strings.h"

namespace kym {

namespace {

// Lists arrive in schedules and settings from other units; a count beyond this is damage, and
// honouring it would only exhaust memory.
constexpr int kMaxListCount = 1000000;

int ListCount(std::string_view text)
{
    // Callers use the result as a size, so it must not be negative: COUNT=-3 gives 0 and
    // COUNT=5000000 gives 1000000.
    return std::clamp(ReadKeyInt(text, "COUNT", 0), 0, kMaxListCount);
}

struct TClassEntry {
    AnsiString Name;
    TTextFormFactory Factory;
};

// Lock guards Entries; registering and finding both take it.
struct TClassRegistry {
    std::mutex Lock;
    std::vector<TClassEntry> Entries;
};

TClassRegistry& ClassRegistry()
{
    // Built on first use, so static registration objects in other source files find it ready
    // whatever the order of static construction.
    static TClassRegistry registry;
    return registry;
}

// The text form of an object, when it has one.
bool ObjectText(const TObject* obj, AnsiString& text)
{
    // TAsStringObject is tried first and wins for an object that offers both forms. When neither
    // fits, text keeps its old value.
    if (auto a = dynamic_cast<const TAsStringObject*>(obj)) {
        text = a->GetText();
        return true;
    }
    if (auto f = dynamic_cast<const ITextForm*>(obj)) {
        text = f->GetText();
        return true;
    }
    return false;
}

void AppendItem(AnsiString& out, int position, const TObject* obj)
{
    AnsiString text;
    // A position without a text form leaves a gap and shifts nothing: with texts at 1 and 3 only,
    // ITEM1 and ITEM3 are written and COUNT still says 3.
    if (obj && ObjectText(obj, text))
        out += " ITEM" + IntToStr(position) + "=(" + text + ")";
}

// Makes one object of a registered class from its item; nullptr when the item names no such
// class or the object cannot take the text.
std::unique_ptr<TObject> ObjectFromItem(const AnsiString& item)
{
    AnsiString className = GetKeyValue(item, "CLASS");
    if (className.empty())
        return nullptr;
    TTextFormFactory factory = FindTextFormClass(className);
    if (!factory)
        return nullptr;
    try {
        // The unique_ptr holds the object from the start, so it is freed when SetText throws or
        // when it offers no text form.
        std::unique_ptr<TObject> obj(factory());
        if (auto a = dynamic_cast<TAsStringObject*>(obj.get()))
            a->SetText(item);
        else if (auto f = dynamic_cast<ITextForm*>(obj.get()))
            f->SetText(item);
        else
            return nullptr;
        return obj;
    } catch (const std::exception&) {
        return nullptr;
    }
}

} // namespace

std::unique_ptr<TAsStringObject> TAsStringObject::Clone() const
{
    std::unique_ptr<TAsStringObject> copy = Create();
    copy->SetText(GetText());
    return copy;
}

void RegisterTextFormClass(std::string_view className, TTextFormFactory factory)
{
    TClassRegistry& reg = ClassRegistry();
    std::lock_guard guard(reg.Lock);
    // Replacing in place keeps one entry per name, so the search order in FindTextFormClass cannot
    // matter.
    for (auto& e : reg.Entries)
        if (SameText(e.Name, className)) {
            e.Factory = factory;
            return;
        }
    reg.Entries.push_back({AnsiString(className), factory});
}

TTextFormFactory FindTextFormClass(std::string_view className)
{
    TClassRegistry& reg = ClassRegistry();
    std::lock_guard guard(reg.Lock);
    // Only the function pointer leaves the lock. The caller runs the factory after the mutex is
    // free, so a factory may use the registry itself.
    for (const auto& e : reg.Entries)
        if (SameText(e.Name, className))
            return e.Factory;
    return nullptr;
}

AnsiString ObjectListToText(const TObjectList* list)
{
    if (!list)
        return "COUNT=0";
    AnsiString out = "COUNT=" + IntToStr(list->Count());
    for (int k = 1; k <= list->Count(); ++k)
        AppendItem(out, k, list->Items(k - 1));
    return out;
}

AnsiString StringsToText(const TStringList* list)
{
    if (!list)
        return "COUNT=0";
    AnsiString out = "COUNT=" + IntToStr(list->Count());
    for (int k = 1; k <= list->Count(); ++k) {
        out += " TEXT" + IntToStr(k) + "=" + QuoteKeyValue(list->Strings(k - 1), true);
        // TEXTk is written for each position, ITEMk only where the object has a text, so the
        // reader must pair them by number and not by order.
        AppendItem(out, k, list->Objects(k - 1));
    }
    return out;
}

void TextToListByFactory(TObjectList& list, std::string_view text, const ITextForm& factory)
{
    for (const AnsiString& item : ReadNumberedKeyValues(text, "ITEM", ListCount(text)))
        list.Add(factory.CreateFromText(item));
}

void TextToListOfClass(TObjectList& list, std::string_view text, TAsStringClass cls)
{
    for (const AnsiString& item : ReadNumberedKeyValues(text, "ITEM", ListCount(text))) {
        std::unique_ptr<TAsStringObject> obj = cls();
        obj->SetText(item);
        // Ownership is given up only after Add has returned; if Add throws, obj still frees the
        // object.
        list.Add(obj.get());
        obj.release();
    }
}

void TextToObjectList(TObjectList& list, std::string_view text)
{
    for (const AnsiString& item : ReadNumberedKeyValues(text, "ITEM", ListCount(text)))
        if (std::unique_ptr<TObject> obj = ObjectFromItem(item)) {
            list.Add(obj.get());
            obj.release();
        }
}

void TextToStrings(TStringList& list, std::string_view text, const ITextForm* factory)
{
    int count = ListCount(text);
    std::vector<AnsiString> strings = ReadNumberedKeyValues(text, "TEXT", count);
    std::vector<AnsiString> items = ReadNumberedKeyValues(text, "ITEM", count);
    for (int k = 0; k < count; ++k) {
        // An empty item becomes a null object, which restores the gap left by AppendItem: with
        // COUNT=2 and only ITEM2, the first string gets nullptr and the second its object.
        TObject* obj = (factory && !items[size_t(k)].empty()) ? factory->CreateFromText(items[size_t(k)]) : nullptr;
        list.AddObject(strings[size_t(k)], obj);
    }
}

} // namespace kym

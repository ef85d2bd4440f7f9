// Objects with a key=value text form, and lists of them written as COUNT=n ITEMk=(...)
// TEXTk=... texts.
#pragma once

#include <memory>
#include <string_view>

#include "platform/rtl/lists.h"
#include "platform/rtl/object.h"
#include "platform/rtl/types.h"

namespace kym {

// Base of objects stored, copied and compared through their key=value text.
class TAsStringObject : public TObject {
public:
    virtual AnsiString GetText() const = 0;
    virtual void SetText(const AnsiString& text) = 0;
    // The virtual constructor: a plain new object of this object's own class.
    virtual std::unique_ptr<TAsStringObject> Create() const = 0;
    // A new object of the same class given this one's text.
    virtual std::unique_ptr<TAsStringObject> Clone() const;
};

// A class reference for the list readers: makes a plain new object of one class.
using TAsStringClass = std::unique_ptr<TAsStringObject> (*)();

template <class T>
std::unique_ptr<TAsStringObject> AsStringClassOf()
{
    return std::make_unique<T>();
}

// The same contract for objects that cannot derive from TAsStringObject (reference-counted
// ones). Objects are asked for it with dynamic_cast; one without it is passed over.
class ITextForm {
public:
    virtual ~ITextForm() = default;
    virtual AnsiString GetText() const = 0;
    virtual void SetText(const AnsiString& text) = 0;
    // A new object of the implementer's kind set from the text; the caller owns it. The list
    // readers use a prototype's CreateFromText as their factory.
    virtual TObject* CreateFromText(const AnsiString& text) const = 0;
    // A new object of the same kind with the same text; the caller owns it.
    virtual TObject* Clone() const = 0;
};

// The classes TextToObjectList may create, by the name they write under "CLASS" (their own
// class name). A text can only ever make objects of registered classes.
using TTextFormFactory = TObject* (*)();
// Registering a name again replaces its factory. Names compare without case.
void RegisterTextFormClass(std::string_view className, TTextFormFactory factory);
// The factory registered under the name, or nullptr.
TTextFormFactory FindTextFormClass(std::string_view className);

// Registers T under the name for the lifetime of the program; meant as a static object.
template <class T>
class TTextFormClassRegistration {
public:
    explicit TTextFormClassRegistration(std::string_view className)
    {
        RegisterTextFormClass(className, [] () -> TObject* { return new T(); });
    }
};

// "COUNT=n" and " ITEMk=(text)" for each position k (from 1) whose object has a text form.
// An absent list gives "COUNT=0".
AnsiString ObjectListToText(const TObjectList* list);
// As ObjectListToText, with " TEXTk=" and the quoted string before each position's item.
AnsiString StringsToText(const TStringList* list);

// Each appends one object per position 1..COUNT of the text; an absent item reads as "".
void TextToListByFactory(TObjectList& list, std::string_view text, const ITextForm& factory);
void TextToListOfClass(TObjectList& list, std::string_view text, TAsStringClass cls);
// Objects of the registered classes named by each item's own CLASS; items without a class,
// with an unregistered class, or whose object fails to take its text are skipped.
void TextToObjectList(TObjectList& list, std::string_view text);
// String k with, when a factory is given and item k is not empty, the factory's object.
void TextToStrings(TStringList& list, std::string_view text, const ITextForm* factory);

} // namespace kym

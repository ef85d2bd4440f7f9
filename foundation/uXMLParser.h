// A forgiving XML and HTML tokenizer that turns text into a tree of elements, text runs,
// comments and marked sections and never rejects its input; the HTML colour names and the
// character entities with their decoders.
//
// All text is 8-bit; positions are 1-based indices into the parsed text. No operation on a
// tree recurses, so a document nested as deeply as its size allows is read, searched, copied
// and freed without running out of stack.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/rtl/object.h"
#include "platform/rtl/types.h"

namespace kym {

class TStream;
class TXMLParser;

// TagClass bits.
enum : int32_t {
    tcEmpty = 1,          // closed at once (also a tag ending in "/")
    tcClosesSame = 2,     // first closes an open element of the same name
    tcContainer = 4,      // an end tag inside does not close elements above it
    tcRawText = 8,        // content is not parsed for tags and not trimmed
    tcClosesCurrent = 16, // (with 2) closes the current element whatever its name
    tcTextArea = 32,      // the HTML TEXTAREA element
};

// Kind bits.
enum : int32_t {
    skComment = 1,
    skClosed = 2,        // closed by its end tag, "-->" or "]]>"
    skText = 4,          // a text run
    skImplicitTop = 8,   // holds several top-level nodes
    skEndSupplied = 16,  // end tag supplied by Normalize
    skEscaped = 32,      // "<" and ">" of its text escaped by Normalize
    skStrayEnd = 64,     // an end tag with no open element of its name
    skMarkedSection = 256,
};

class TXMLSymbol : public TObject {
public:
    // The new node is appended to the parent's children.
    explicit TXMLSymbol(TXMLSymbol* parent);
    // Frees the subtree; a node that still has a parent is taken out of its children first.
    ~TXMLSymbol() override;
    TXMLSymbol(const TXMLSymbol&) = delete;
    TXMLSymbol& operator=(const TXMLSymbol&) = delete;

    // Prepares the tree for writing back; returns the number of changes.
    virtual int Normalize();
    // A deep copy of another symbol; anything else raises Exception.
    virtual void Assign(const TObject* source);

    TXMLParser* Parser = nullptr;
    int32_t TagClass = 0;
    int32_t Kind = 0;
    int32_t StartPos = 0;
    AnsiString Tag;
    AnsiString AttrText;
    AnsiString Text;
    AnsiString EndTag;
    AnsiString EndText;

    TXMLSymbol* Parent() const { return FParent; }
    // Moves the node under another parent (nullptr: none) without freeing it.
    void SetParent(TXMLSymbol* newParent);
    int GetChildCount() const { return int(FChildren.size()); }
    TXMLSymbol* GetChild(int index) const;
    const std::vector<TXMLSymbol*>& Children() const { return FChildren; }
    void ClearChildren();

    // The text with entities decoded; with deep, followed by every descendant's in order.
    AnsiString GetText(bool deep) const;
    // An attribute's value (names without regard to case; empty when absent).
    AnsiString GetAttribute(std::string_view name) const;
    // The attribute words without "=" (not those starting with "/").
    const std::vector<AnsiString>& AttributeWords() const;

    // A new node made like the source (by its parser, else a plain symbol) and assigned from it.
    static TXMLSymbol* CloneSymbol(const TXMLSymbol* source, TXMLSymbol* newParent);

protected:
    // Copies this node's own fields (not the children); subclasses add theirs.
    virtual void AssignFields(const TXMLSymbol& source);

private:
    void ParseAttributes() const;
    void DetachFromParent();

    TXMLSymbol* FParent = nullptr;
    std::vector<TXMLSymbol*> FChildren;
    mutable bool FAttributesParsed = false;
    mutable std::vector<std::pair<AnsiString, AnsiString>> FAttrValues;
    mutable std::vector<AnsiString> FAttrWords;

    friend class TXMLParser;
};

// Makes a node of the parser's node class under the parent.
using TXMLSymbolClass = std::function<TXMLSymbol*(TXMLSymbol* parent)>;

class TXMLParser : public TObject {
public:
    TXMLParser();
    ~TXMLParser() override;
    TXMLParser(const TXMLParser&) = delete;
    TXMLParser& operator=(const TXMLParser&) = delete;

    // Bit 0: collapse runs of white space in text runs; bit 2: no-break spaces become blanks
    // in GetSymbolText.
    uint8_t Options = 0;
    // 0: trim text runs; 1: reduce leading and trailing white space to one blank each;
    // anything else keeps runs as they are.
    uint8_t TextMode = 0;
    TXMLSymbolClass SymbolClass;

    virtual TXMLSymbol* CreateSymbol(TXMLSymbol* parent);
    // The top node of a new tree (owned by the caller), or nullptr for a text without a tag.
    virtual TXMLSymbol* ScanText(const AnsiString& text);
    virtual int32_t ClassifyTag(const AnsiString& name, const TXMLSymbol* current, const AnsiString& attrText);
    virtual TXMLSymbol* AddSymbol(TXMLSymbol* parent, const AnsiString& name);
    virtual void RemoveSymbol(TXMLSymbol* node);
    virtual AnsiString CollapseSpaces(const AnsiString& text);
    virtual AnsiString GetSymbolText(const TXMLSymbol* node, bool deep);
    virtual void ParseInto(TXMLSymbol* node, const AnsiString& text);
    virtual bool SameName(std::string_view a, std::string_view b);

    void Clear();
    void Parse(const AnsiString& text);
    // Native path; raises EFOpenError when the file cannot be opened.
    void LoadFromFile(const AnsiString& fileName);
    // Reads from the position to the end; true when there is a top-level node.
    bool LoadFromStream(TStream& stream);

    int GetCount() const { return int(FSymbols.size()); }
    TXMLSymbol* GetSymbol(int index) const;
    int Normalize();

    // The first node in pre-order from start whose tag matches and whose AttrText holds the
    // filter (upper case); depth limits the levels below start (-1 none, 0 start only).
    TXMLSymbol* FindSymbol(TXMLSymbol* start, std::string_view name, std::string_view filter, int depth);
    // The next match after start in document order without leaving scope.
    TXMLSymbol* FindNext(TXMLSymbol* scope, TXMLSymbol* start, std::string_view name, std::string_view filter,
                         bool includeChildren);

private:
    bool Matches(const TXMLSymbol* node, std::string_view name, std::string_view upperFilter);
    void DetachTopLevel(TXMLSymbol* node);

    std::vector<TXMLSymbol*> FSymbols;

    friend class TXMLSymbol;
};

class THTMLParser : public TXMLParser {
public:
    THTMLParser();

    int32_t ClassifyTag(const AnsiString& name, const TXMLSymbol* current, const AnsiString& attrText) override;
    bool SameName(std::string_view a, std::string_view b) override;

private:
    std::vector<AnsiString> FEmptyElements; // sorted
    std::vector<AnsiString> FCells;
    std::vector<AnsiString> FContainers;
};

struct THTMLEntity {
    const char* Name;
    uint16_t Code;
};

// The character entities in lookup order: the basic six, the Latin-1, symbol and special
// sets of HTML 4.01.
std::span<const THTMLEntity> HTMLEntityTable();

// A colour as 0x00BBGGRR from "#RRGGBB", one of the fifteen names, or a text ending in six
// hex digits; clNone otherwise.
TColor HTMLColorToColor(const AnsiString& text);
// Character references replaced. Code points above 255 become their Windows-1252 character,
// or "?" when it has none. An "&" that starts no reference stays as it is.
AnsiString DecodeEntities(std::string_view text);
// The value of the named attribute in an attribute text, entities decoded; empty when absent.
AnsiString ExtractAttribute(const AnsiString& attrText, const AnsiString& name);

} // namespace kym

/*
 * Scans XML or HTML text in one forward pass into a tree of symbols, and finds, edits, copies and
 * tidies that tree. ScanText cuts the text at each "<" and asks ClassifyTag how a tag nests and
 * SameName which open element an end tag closes; the HTML parser gives its own answers to both.
 * Attributes stay raw until first asked for, and entities are decoded on reading, not while
 * scanning. Nodes own their children and the parser owns the top-level list, so a node belongs in
 * one list at a time. TextMode and the space-collapsing option act during the scan, so set them
 * before Parse.
 */
#include "foundation/uXMLParser.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/strings.h"

namespace kym {

namespace {

// Names differ by case ("Prime" is 8243, "prime" is 8242), so lookups must not fold it. Codes are
// Unicode; those Windows-1252 lacks, such as Alpha (913), decode to "?". EntityIndex stores codes
// in 16 bits, which a new entry has to fit.
constexpr THTMLEntity kEntities[] = {
    // basic
    {"nbsp", 160}, {"quot", 34}, {"amp", 38}, {"lt", 60}, {"gt", 62}, {"apos", 39},
    // HTML 4.01 Latin-1
    {"iexcl", 161}, {"cent", 162}, {"pound", 163}, {"curren", 164}, {"yen", 165}, {"brvbar", 166},
    {"sect", 167}, {"uml", 168}, {"copy", 169}, {"ordf", 170}, {"laquo", 171}, {"not", 172},
    {"shy", 173}, {"reg", 174}, {"macr", 175}, {"deg", 176}, {"plusmn", 177}, {"sup2", 178},
    {"sup3", 179}, {"acute", 180}, {"micro", 181}, {"para", 182}, {"middot", 183}, {"cedil", 184},
    {"sup1", 185}, {"ordm", 186}, {"raquo", 187}, {"frac14", 188}, {"frac12", 189}, {"frac34", 190},
    {"iquest", 191}, {"Agrave", 192}, {"Aacute", 193}, {"Acirc", 194}, {"Atilde", 195},
    {"Auml", 196}, {"Aring", 197}, {"AElig", 198}, {"Ccedil", 199}, {"Egrave", 200},
    {"Eacute", 201}, {"Ecirc", 202}, {"Euml", 203}, {"Igrave", 204}, {"Iacute", 205},
    {"Icirc", 206}, {"Iuml", 207}, {"ETH", 208}, {"Ntilde", 209}, {"Ograve", 210}, {"Oacute", 211},
    {"Ocirc", 212}, {"Otilde", 213}, {"Ouml", 214}, {"times", 215}, {"Oslash", 216},
    {"Ugrave", 217}, {"Uacute", 218}, {"Ucirc", 219}, {"Uuml", 220}, {"Yacute", 221},
    {"THORN", 222}, {"szlig", 223}, {"agrave", 224}, {"aacute", 225}, {"acirc", 226},
    {"atilde", 227}, {"auml", 228}, {"aring", 229}, {"aelig", 230}, {"ccedil", 231},
    {"egrave", 232}, {"eacute", 233}, {"ecirc", 234}, {"euml", 235}, {"igrave", 236},
    {"iacute", 237}, {"icirc", 238}, {"iuml", 239}, {"eth", 240}, {"ntilde", 241}, {"ograve", 242},
    {"oacute", 243}, {"ocirc", 244}, {"otilde", 245}, {"ouml", 246}, {"divide", 247},
    {"oslash", 248}, {"ugrave", 249}, {"uacute", 250}, {"ucirc", 251}, {"uuml", 252},
    {"yacute", 253}, {"thorn", 254}, {"yuml", 255},
    // HTML 4.01 symbols
    {"fnof", 402}, {"Alpha", 913}, {"Beta", 914}, {"Gamma", 915}, {"Delta", 916}, {"Epsilon", 917},
    {"Zeta", 918}, {"Eta", 919}, {"Theta", 920}, {"Iota", 921}, {"Kappa", 922}, {"Lambda", 923},
    {"Mu", 924}, {"Nu", 925}, {"Xi", 926}, {"Omicron", 927}, {"Pi", 928}, {"Rho", 929},
    {"Sigma", 931}, {"Tau", 932}, {"Upsilon", 933}, {"Phi", 934}, {"Chi", 935}, {"Psi", 936},
    {"Omega", 937}, {"alpha", 945}, {"beta", 946}, {"gamma", 947}, {"delta", 948}, {"epsilon", 949},
    {"zeta", 950}, {"eta", 951}, {"theta", 952}, {"iota", 953}, {"kappa", 954}, {"lambda", 955},
    {"mu", 956}, {"nu", 957}, {"xi", 958}, {"omicron", 959}, {"pi", 960}, {"rho", 961},
    {"sigmaf", 962}, {"sigma", 963}, {"tau", 964}, {"upsilon", 965}, {"phi", 966}, {"chi", 967},
    {"psi", 968}, {"omega", 969}, {"thetasym", 977}, {"upsih", 978}, {"piv", 982}, {"bull", 8226},
    {"hellip", 8230}, {"prime", 8242}, {"Prime", 8243}, {"oline", 8254}, {"frasl", 8260},
    {"image", 8465}, {"weierp", 8472}, {"real", 8476}, {"trade", 8482}, {"alefsym", 8501},
    {"larr", 8592}, {"uarr", 8593}, {"rarr", 8594}, {"darr", 8595}, {"harr", 8596}, {"crarr", 8629},
    {"lArr", 8656}, {"uArr", 8657}, {"rArr", 8658}, {"dArr", 8659}, {"hArr", 8660},
    {"forall", 8704}, {"part", 8706}, {"exist", 8707}, {"empty", 8709}, {"nabla", 8711},
    {"isin", 8712}, {"notin", 8713}, {"ni", 8715}, {"prod", 8719}, {"sum", 8721}, {"minus", 8722},
    {"lowast", 8727}, {"radic", 8730}, {"prop", 8733}, {"infin", 8734}, {"ang", 8736},
    {"and", 8743}, {"or", 8744}, {"cap", 8745}, {"cup", 8746}, {"int", 8747}, {"there4", 8756},
    {"sim", 8764}, {"cong", 8773}, {"asymp", 8776}, {"ne", 8800}, {"equiv", 8801}, {"le", 8804},
    {"ge", 8805}, {"sub", 8834}, {"sup", 8835}, {"nsub", 8836}, {"sube", 8838}, {"supe", 8839},
    {"oplus", 8853}, {"otimes", 8855}, {"perp", 8869}, {"sdot", 8901}, {"lceil", 8968},
    {"rceil", 8969}, {"lfloor", 8970}, {"rfloor", 8971}, {"lang", 9001}, {"rang", 9002},
    {"loz", 9674}, {"spades", 9824}, {"clubs", 9827}, {"hearts", 9829}, {"diams", 9830},
    // HTML 4.01 special
    {"OElig", 338}, {"oelig", 339}, {"Scaron", 352}, {"scaron", 353}, {"Yuml", 376}, {"circ", 710},
    {"tilde", 732}, {"ensp", 8194}, {"emsp", 8195}, {"thinsp", 8201}, {"zwnj", 8204}, {"zwj", 8205},
    {"lrm", 8206}, {"rlm", 8207}, {"ndash", 8211}, {"mdash", 8212}, {"lsquo", 8216},
    {"rsquo", 8217}, {"sbquo", 8218}, {"ldquo", 8220}, {"rdquo", 8221}, {"bdquo", 8222},
    {"dagger", 8224}, {"Dagger", 8225}, {"permil", 8240}, {"lsaquo", 8249}, {"rsaquo", 8250},
    {"euro", 8364},
};

} // namespace

std::span<const THTMLEntity> HTMLEntityTable()
{
    return kEntities;
}

namespace {

bool IsWhite(char c)
{
    // Counts each control character as white, zero included. The cast matters: with a signed char
    // the bytes from 0x80 up would be negative and pass as white. The no-break space 0xA0 is not
    // white.
    return uint8_t(c) <= ' ';
}

std::string_view TrimView(std::string_view s)
{
    size_t a = 0;
    while (a < s.size() && IsWhite(s[a]))
        ++a;
    size_t b = s.size();
    while (b > a && IsWhite(s[b - 1]))
        --b;
    // The result points into the caller's text. The scanner relies on this when it compares
    // pointers to see whether white was cut off at either end.
    return s.substr(a, b - a);
}

// Letters and digits as the Windows-1252 code page classifies them.
bool IsAnsiAlphaNumeric(char ch)
{
    uint8_t c = uint8_t(ch);
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
        return true;
    switch (c) {
    case 0x83: case 0x8A: case 0x8C: case 0x8E: case 0x9A: case 0x9C: case 0x9E: case 0x9F:
    case 0xAA: case 0xB2: case 0xB3: case 0xB5: case 0xB9: case 0xBA:
        return true;
    default:
        // From 0xC0 up only the multiplication and division signs, 0xD7 and 0xF7, are not letters.
        return c >= 0xC0 && c != 0xD7 && c != 0xF7;
    }
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

const std::unordered_map<std::string_view, uint16_t>& EntityIndex()
{
    // Built once, on the first call. The keys are views of the table's string literals, which live
    // as long as the program, so nothing is copied.
    static const auto index = [] {
        std::unordered_map<std::string_view, uint16_t> m;
        for (const THTMLEntity& e : kEntities)
            m.emplace(e.Name, e.Code); // the first of a name wins, as the tables are searched in order
        return m;
    }();
    return index;
}

// Code points above 255 that Windows-1252 holds in 0x80..0x9F.
const std::unordered_map<uint32_t, char>& AnsiFromUnicode()
{
    static const auto table = [] {
        std::unordered_map<uint32_t, char> m;
        for (int c = 0x80; c <= 0x9F; ++c) {
            // Derives the reverse table from the forward lookup, so the two cannot disagree. Bytes
            // that map to themselves stay out; AppendCodePoint writes codes below 256 directly.
            uint32_t u = AnsiCharToUnicode(static_cast<unsigned char>(c));
            if (u > 0xFF)
                m.emplace(u, char(c));
        }
        return m;
    }();
    return table;
}

void AppendCodePoint(AnsiString& out, uint64_t code)
{
    // Codes below 256 are written as the byte of that number. For 128 to 159 that means the
    // Windows-1252 character of the byte: 150 gives an en dash, though Unicode has a control
    // character there.
    if (code < 256) {
        out += char(code);
        return;
    }
    const auto& table = AnsiFromUnicode();
    // The range test comes before the cast to 32 bits, so an out-of-range code cannot be cut down
    // to one that the table holds.
    auto it = code <= 0x10FFFF ? table.find(uint32_t(code)) : table.end();
    out += it != table.end() ? it->second : '?';
}

// A numeric reference's digits ("67", "x44"); 0 when they are no number.
uint64_t NumericValue(std::string_view digits)
{
    constexpr uint64_t kCap = 0x110000; // anything above is no character: keep it from growing
    uint64_t v = 0;
    if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
        digits.remove_prefix(1);
        if (digits.empty())
            return 0;
        for (char c : digits) {
            int d = HexDigit(c);
            if (d < 0)
                return 0;
            // "x44" runs 0, 4, 4 * 16 + 4 = 68. Clamping at each step keeps any number of digits
            // from overflowing; a capped value lies above the last code point and comes out as
            // "?".
            v = std::min(kCap, v * 16 + uint64_t(d));
        }
        return v;
    }
    for (char c : digits) {
        if (c < '0' || c > '9')
            return 0;
        v = std::min(kCap, v * 10 + uint64_t(c - '0'));
    }
    return v;
}

struct TColorName {
    const char* Name;
    TColor Value;
};

// Values hold red in the lowest byte and blue in the highest, the reverse of the HTML order: red
// is 0x0000FF here and blue 0xFF0000.
constexpr TColorName kColorNames[] = {
    {"white", 0xFFFFFF}, {"black", 0x000000}, {"blue", 0xFF0000},   {"green", 0x008000}, {"red", 0x0000FF},
    {"navy", 0x800000},  {"purple", 0x800080}, {"fuchsia", 0xFF00FF}, {"gray", 0x808080}, {"maroon", 0x000080},
    {"yellow", 0x00FFFF}, {"aqua", 0xFFFF00}, {"teal", 0x808000},   {"lime", 0x00FF00},  {"olive", 0x008080},
};

// A hex pair; 0 when it is no hex number.
uint32_t HexPair(std::string_view s, size_t at)
{
    // Reads two characters without a bounds check; the caller makes sure they exist.
    int hi = HexDigit(s[at]);
    int lo = HexDigit(s[at + 1]);
    return hi < 0 || lo < 0 ? 0 : uint32_t(hi * 16 + lo);
}

TColor RGBFromHex(std::string_view s, size_t at)
{
    // "FF8000" gives red 0xFF, green 0x80 and blue 0, put together as 0x0080FF.
    return HexPair(s, at) | HexPair(s, at + 2) << 8 | HexPair(s, at + 4) << 16;
}

bool ContainsName(const std::vector<AnsiString>& sorted, const AnsiString& name)
{
    // A binary search, so the list must be sorted; the THTMLParser constructor sees to that.
    return std::binary_search(sorted.begin(), sorted.end(), name);
}

} // namespace

// ---- Free functions ------------------------------------------------------------------------

TColor HTMLColorToColor(const AnsiString& text)
{
    std::string_view s = text;
    if (s.empty())
        return clNone;
    // Each quote is taken off on its own, and emptiness is tested again between the two, since a
    // lone quote leaves nothing to look at.
    if (s.front() == '"')
        s.remove_prefix(1);
    if (!s.empty() && s.back() == '"')
        s.remove_suffix(1);
    // With "#" the six digits after it count and the rest is ignored. A pair that is not hex gives
    // 0 for its colour instead of failing the whole value.
    if (s.size() >= 7 && s[0] == '#')
        return RGBFromHex(s, 1);
    for (const TColorName& c : kColorNames)
        if (SameText(s, c.Name))
            return c.Value;
    // Without a usable "#" form or a known name, the last six characters may still be the colour:
    // "0xFF8000" is read as FF8000. "#12345" fails, as its last six include the "#".
    if (s.size() >= 6) {
        std::string_view last = s.substr(s.size() - 6);
        if (std::all_of(last.begin(), last.end(), [](char c) { return HexDigit(c) >= 0; }))
            return RGBFromHex(last, 0);
    }
    return clNone;
}

// Decodes in a single pass, so the result of one reference is not decoded again: "&amp;lt;"
// becomes "&lt;". Text without "&" returns at once.
AnsiString DecodeEntities(std::string_view s)
{
    size_t amp = s.find('&');
    if (amp == std::string_view::npos)
        return AnsiString(s);
    AnsiString out(s.substr(0, amp));
    out.reserve(s.size());
    const size_t n = s.size();
    size_t i = amp;
    while (i < n) {
        if (s[i] != '&') {
            size_t next = s.find('&', i);
            if (next == std::string_view::npos)
                next = n;
            out.append(s.substr(i, next - i));
            i = next;
            continue;
        }
        size_t p = i + 1;
        const bool numeric = p < n && s[p] == '#';
        // The "#" is stepped over here because it is no alphanumeric: the name scan below would
        // stop on it and find an empty name.
        if (numeric)
            ++p;
        const size_t nameStart = p;
        while (p < n && IsAnsiAlphaNumeric(s[p]))
            ++p;
        std::string_view name = s.substr(nameStart, p - nameStart);
        const bool semicolon = p < n && s[p] == ';';
        // Only a reference's own ";" goes with it: the text after "&copy 2004" is kept.
        const size_t after = p + (semicolon ? 1 : 0);
        if (name.empty()) {
            out += '&'; // a bare "&" ("Tom & Jerry") is text
            // Moves past the "&" alone, so the characters after it are copied as ordinary text on
            // the next round.
            ++i;
        } else if (numeric) {
            AppendCodePoint(out, NumericValue(name));
            i = after;
        } else if (auto it = EntityIndex().find(name); it != EntityIndex().end()) {
            AppendCodePoint(out, it->second);
            i = after;
        } else if (semicolon) {
            i = after; // "&unknown;" is dropped whole
        } else {
            out += '&'; // "AT&T": no reference, the text stays
            ++i;
        }
    }
    return out;
}

// Searches the raw attribute text without building the parsed list. The values of repeated
// attributes are joined, whereas GetAttribute returns the first one only. An empty name gives an
// empty result.
AnsiString ExtractAttribute(const AnsiString& attrText, const AnsiString& name)
{
    const std::string_view s = attrText;
    const size_t n = s.size();
    const size_t len = name.size();
    AnsiString joined;
    if (len == 0)
        return {};
    for (size_t i = 0; i + len < n; ++i) {
        // A name counts only at the start or after white, so looking for "color" does not hit
        // "bgcolor=".
        if (i > 0 && !IsWhite(s[i - 1]))
            continue;
        if (s[i + len] != '=' || !SameText(s.substr(i, len), name))
            continue;
        size_t v = i + len + 1;
        // In size=5 color="red" the name starts at 7, the "=" is at 12 and the value at 13. A
        // quoted value runs to the same quote or, lacking one, to the end; an unquoted one stops
        // at a space or tab.
        if (v < n && (s[v] == '"' || s[v] == '\'')) {
            const char quote = s[v];
            size_t close = s.find(quote, v + 1);
            if (close == std::string_view::npos)
                close = n;
            joined.append(s.substr(v + 1, close - v - 1));
        } else {
            size_t end = s.find_first_of(" \t", v);
            if (end == std::string_view::npos)
                end = n;
            joined.append(s.substr(v, end - v));
        }
    }
    // Entities are decoded only now, so a quote written as "&quot;" cannot end a value early.
    return DecodeEntities(joined);
}

// ---- TXMLSymbol ----------------------------------------------------------------------------

TXMLSymbol::TXMLSymbol(TXMLSymbol* parent) : FParent(parent)
{
    if (parent)
        parent->FChildren.push_back(this);
}

// Leaves the parent's list and frees the whole subtree. The parser's top-level list is not
// touched, so a top-level node should go through RemoveSymbol, which takes it out there first.
TXMLSymbol::~TXMLSymbol()
{
    DetachFromParent();
    ClearChildren();
}

void TXMLSymbol::DetachFromParent()
{
    if (!FParent)
        return;
    // Only the link is cut. The node then belongs to no list until the caller frees it or attaches
    // it again.
    auto& siblings = FParent->FChildren;
    // Nodes are usually removed from the end (the parser works there).
    for (size_t i = siblings.size(); i-- > 0;)
        if (siblings[i] == this) {
            siblings.erase(siblings.begin() + std::ptrdiff_t(i));
            break;
        }
    FParent = nullptr;
}

void TXMLSymbol::ClearChildren()
{
    // Freed from a work list, never by recursion: any depth is fine.
    std::vector<TXMLSymbol*> work;
    work.swap(FChildren);
    while (!work.empty()) {
        TXMLSymbol* node = work.back();
        work.pop_back();
        // The children move to the work list before their node is deleted, and both its links are
        // cleared, so its destructor finds nothing to detach or free.
        work.insert(work.end(), node->FChildren.begin(), node->FChildren.end());
        node->FChildren.clear();
        node->FParent = nullptr;
        delete node;
    }
}

// An index out of range gives null, not an exception, so callers can count up until null.
TXMLSymbol* TXMLSymbol::GetChild(int index) const
{
    if (index < 0 || index >= int(FChildren.size()))
        return nullptr;
    return FChildren[size_t(index)];
}

void TXMLSymbol::SetParent(TXMLSymbol* newParent)
{
    // Moving to the parent it already has returns early and keeps the node's place; otherwise it
    // is appended as the last child. With a null newParent the node ends up in no list, and the
    // caller has to look after it.
    if (newParent == FParent)
        return;
    if (FParent)
        DetachFromParent();
    else if (Parser)
        Parser->DetachTopLevel(this); // a top-level node belongs to one owner only
    FParent = newParent;
    if (newParent)
        newParent->FChildren.push_back(this);
}

// The shallow form reads only this node's Text. The deep form adds the Text of all descendants in
// document order, with nothing put between the pieces.
AnsiString TXMLSymbol::GetText(bool deep) const
{
    if (!deep)
        return DecodeEntities(Text);
    AnsiString out;
    std::vector<const TXMLSymbol*> work{this};
    while (!work.empty()) {
        const TXMLSymbol* node = work.back();
        work.pop_back();
        out += DecodeEntities(node->Text);
        // Pushed last to first, so the first child is popped next and the text comes out in
        // reading order.
        for (auto it = node->FChildren.rbegin(); it != node->FChildren.rend(); ++it)
            work.push_back(*it);
    }
    return out;
}

// Splits AttrText into name and value pairs and bare words, once, on first use. Code that changes
// AttrText after that does not see the lists follow; AssignFields resets them.
void TXMLSymbol::ParseAttributes() const
{
    FAttributesParsed = true;
    const std::string_view s = AttrText;
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        while (i < n && IsWhite(s[i]))
            ++i;
        if (i >= n)
            break;
        const size_t wordStart = i;
        while (i < n && s[i] != '=' && !IsWhite(s[i]))
            ++i;
        std::string_view word = s.substr(wordStart, i - wordStart);
        if (i >= n || s[i] != '=') {
            // A word without "=" is kept as a bare word, such as "nowrap". One that begins with
            // "/" is the slash of a self-closing tag and is dropped.
            if (!word.empty() && word[0] != '/')
                FAttrWords.emplace_back(word);
            continue;
        }
        ++i; // "="
        AnsiString value;
        if (i < n && (s[i] == '"' || s[i] == '\'')) {
            const char quote = s[i++];
            while (i < n) {
                if (s[i] == quote) {
                    // With the doubled quote, "a""b" reads as a"b. The test looks one character
                    // ahead, so it has to check the end first.
                    if (i + 1 < n && s[i + 1] == quote) {
                        value += quote; // a doubled quote stands for one
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += s[i++];
            }
            // Whatever touches the closing quote is skipped up to the next space, so it does not
            // become a word of its own.
            while (i < n && s[i] != ' ')
                ++i;
        } else {
            const size_t valueStart = i;
            while (i < n && !IsWhite(s[i]))
                ++i;
            value.assign(s.substr(valueStart, i - valueStart));
        }
        value = DecodeEntities(value);
        // An empty value is not stored. GetAttribute returns an empty string for a missing name
        // too, so the two look alike to callers.
        if (!value.empty() && !word.empty())
            FAttrValues.emplace_back(AnsiString(word), std::move(value));
    }
}

AnsiString TXMLSymbol::GetAttribute(std::string_view name) const
{
    if (!FAttributesParsed)
        ParseAttributes();
    // The first attribute of a name wins when it is repeated.
    for (const auto& [key, value] : FAttrValues)
        if (SameText(key, name))
            return value;
    return {};
}

const std::vector<AnsiString>& TXMLSymbol::AttributeWords() const
{
    if (!FAttributesParsed)
        ParseAttributes();
    return FAttrWords;
}

// Copies the content but not the parent, the children or the Parser. The parsed attributes are
// dropped rather than copied, so the next query reads the new AttrText.
void TXMLSymbol::AssignFields(const TXMLSymbol& source)
{
    TagClass = source.TagClass;
    Kind = source.Kind;
    StartPos = source.StartPos;
    Tag = source.Tag;
    AttrText = source.AttrText;
    Text = source.Text;
    EndTag = source.EndTag;
    EndText = source.EndText;
    FAttributesParsed = false;
    FAttrValues.clear();
    FAttrWords.clear();
}

namespace {

TXMLSymbol* MakeLike(const TXMLSymbol* source, TXMLSymbol* parent)
{
    // Going through the source's parser gives the copy the node class that parser creates. Without
    // a parser it is a plain TXMLSymbol.
    return source->Parser ? source->Parser->CreateSymbol(parent) : new TXMLSymbol(parent);
}

} // namespace

void TXMLSymbol::Assign(const TObject* source)
{
    // The cast also fails for a null source, so that throws as well.
    const TXMLSymbol* src = dynamic_cast<const TXMLSymbol*>(source);
    if (!src)
        throw Exception("Can only assign TXMLSymbol to TXMLSymbol");
    if (src == this)
        return;
    // The copy is built apart first, so that a source inside this subtree survives the
    // clearing of the children.
    std::vector<TXMLSymbol*> copies;
    std::vector<std::pair<const TXMLSymbol*, TXMLSymbol*>> work;
    for (const TXMLSymbol* child : src->FChildren) {
        // Created without a parent, so the copies hang nowhere until the old children are gone and
        // they are linked in below.
        TXMLSymbol* copy = MakeLike(child, nullptr);
        copies.push_back(copy);
        work.emplace_back(child, copy);
    }
    while (!work.empty()) {
        auto [from, to] = work.back();
        work.pop_back();
        to->AssignFields(*from);
        // Each copy is attached to its parent as it is made, in the source's order. Siblings
        // therefore keep their order although the work list is taken from the end.
        for (const TXMLSymbol* child : from->FChildren)
            work.emplace_back(child, MakeLike(child, to));
    }
    // Fields last: the source may be about to be freed with the old children.
    AssignFields(*src);
    ClearChildren();
    for (TXMLSymbol* copy : copies) {
        copy->FParent = this;
        FChildren.push_back(copy);
    }
}

// Copies the source with its whole subtree under newParent. With a null newParent the copy is in
// no list, not even the parser's, and the caller owns it.
TXMLSymbol* TXMLSymbol::CloneSymbol(const TXMLSymbol* source, TXMLSymbol* newParent)
{
    TXMLSymbol* node = MakeLike(source, newParent);
    node->Assign(source);
    return node;
}

// Supplies missing end tags, escapes angle brackets in text and removes stray end tags throughout
// the subtree. Returns how many nodes it changed or deleted; a node with both an end tag supplied
// and its text escaped counts once.
int TXMLSymbol::Normalize()
{
    int changes = 0;
    std::vector<TXMLSymbol*> work{this};
    while (!work.empty()) {
        TXMLSymbol* node = work.back();
        work.pop_back();
        bool changed = false;
        // Text nodes have no Tag and empty elements need no end, so both are passed over.
        if (node->EndTag.empty() && !(node->TagClass & tcEmpty) && !node->Tag.empty()) {
            node->EndTag = "/" + node->Tag;
            node->Kind |= skClosed | skEndSupplied;
            changed = true;
        }
        if (node->Text.find_first_of("<>") != AnsiString::npos) {
            AnsiString escaped;
            escaped.reserve(node->Text.size() + 8);
            for (char c : node->Text) {
                if (c == '<')
                    escaped += "&lt;";
                else if (c == '>')
                    escaped += "&gt;";
                else
                    escaped += c;
            }
            node->Text = std::move(escaped);
            node->Kind |= skEscaped;
            changed = true;
        }
        if (changed)
            ++changes;
        auto& children = node->FChildren;
        // Counts down because each delete shortens this very list; the indexes still to come stay
        // valid. It runs before the children are queued, so no deleted node gets onto the work
        // list.
        for (size_t i = children.size(); i-- > 0;) {
            if (children[i]->Kind & skStrayEnd) {
                delete children[i]; // takes itself out of the list
                ++changes;
            }
        }
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            work.push_back(*it);
    }
    return changes;
}

// ---- TXMLParser ----------------------------------------------------------------------------

TXMLParser::TXMLParser() : SymbolClass([](TXMLSymbol* parent) { return new TXMLSymbol(parent); })
{
}

TXMLParser::~TXMLParser()
{
    Clear();
}

void TXMLParser::Clear()
{
    // The list is emptied before the first delete, so FSymbols never holds a freed node.
    std::vector<TXMLSymbol*> nodes;
    nodes.swap(FSymbols);
    for (TXMLSymbol* node : nodes)
        delete node;
}

void TXMLParser::DetachTopLevel(TXMLSymbol* node)
{
    // A node that is not top-level is simply not found, so callers need not check first.
    auto it = std::find(FSymbols.begin(), FSymbols.end(), node);
    if (it != FSymbols.end())
        FSymbols.erase(it);
}

// New nodes are made through SymbolClass, so replacing that function changes the class of the
// whole tree. A node without a parent is not added to FSymbols; AddSymbol and Parse do that.
TXMLSymbol* TXMLParser::CreateSymbol(TXMLSymbol* parent)
{
    TXMLSymbol* node = SymbolClass(parent);
    node->Parser = this;
    return node;
}

TXMLSymbol* TXMLParser::GetSymbol(int index) const
{
    if (index < 0 || index >= int(FSymbols.size()))
        return nullptr;
    return FSymbols[size_t(index)];
}

int32_t TXMLParser::ClassifyTag(const AnsiString& name, const TXMLSymbol*, const AnsiString&)
{
    // Declarations and processing instructions, such as "!DOCTYPE" and "?xml", have no end tag, so
    // they must not stay open and swallow what follows.
    return !name.empty() && (name[0] == '!' || name[0] == '?') ? tcEmpty : 0;
}

bool TXMLParser::SameName(std::string_view a, std::string_view b)
{
    // XML names are case-sensitive, so the base parser compares them exactly.
    return a == b;
}

AnsiString TXMLParser::CollapseSpaces(const AnsiString& text)
{
    AnsiString out;
    out.reserve(text.size());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        if (!IsWhite(text[i])) {
            out += text[i++];
            continue;
        }
        size_t end = i;
        while (end < n && IsWhite(text[end]))
            ++end;
        // "a  b  " becomes "a b  ": a run with text after it shrinks to one space, a leading one
        // included.
        if (end < n)
            out += ' ';
        else
            out.append(text, i, end - i); // a run at the very end stays as it is
        i = end;
    }
    return out;
}

AnsiString TXMLParser::GetSymbolText(const TXMLSymbol* node, bool deep)
{
    if (!node)
        return {};
    AnsiString s = node->GetText(deep);
    // A decoded "&nbsp;" is the byte 0xA0. This option gives callers an ordinary space instead;
    // the node's own Text stays as it was.
    if (Options & 4)
        std::replace(s.begin(), s.end(), '\xA0', ' ');
    return s;
}

TXMLSymbol* TXMLParser::AddSymbol(TXMLSymbol* parent, const AnsiString& name)
{
    TXMLSymbol* node = CreateSymbol(parent);
    node->Tag = name;
    // Only names that begin above "@" get an end tag, which leaves out "!", "?" and digits, as
    // well as names that end in "/" ("br/").
    if (!name.empty() && uint8_t(name[0]) > 64 && name.back() != '/')
        node->EndTag = "/" + name;
    if (!parent)
        FSymbols.push_back(node);
    return node;
}

void TXMLParser::RemoveSymbol(TXMLSymbol* node)
{
    if (!node)
        return;
    // Does nothing for a node inside the tree; the destructor unlinks that kind from its parent.
    DetachTopLevel(node);
    delete node; // leaves its parent's children on the way
}

// Replaces the former tree, so node pointers kept from before are no longer valid. A scan hands
// back at most one top node; several elements side by side arrive under an implicit one.
void TXMLParser::Parse(const AnsiString& text)
{
    Clear();
    if (TXMLSymbol* top = ScanText(text))
        FSymbols.push_back(top);
}

void TXMLParser::ParseInto(TXMLSymbol* node, const AnsiString& text)
{
    // The scanned tree becomes the last child of node, and the existing tree stays. Text with
    // several top elements comes in under its implicit top, one level deeper.
    if (TXMLSymbol* top = ScanText(text))
        top->SetParent(node);
}

void TXMLParser::LoadFromFile(const AnsiString& fileName)
{
    TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(stream);
}

// Reads from the stream's current position until Read returns nothing more, then parses it all at
// once. The result tells whether any node came out of it.
bool TXMLParser::LoadFromStream(TStream& stream)
{
    AnsiString text;
    char buffer[65536];
    for (;;) {
        int64_t n = stream.Read(buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, size_t(n));
    }
    Parse(text);
    return !FSymbols.empty();
}

int TXMLParser::Normalize()
{
    int changes = 0;
    for (TXMLSymbol* node : FSymbols)
        changes += node->Normalize();
    return changes;
}

bool TXMLParser::Matches(const TXMLSymbol* node, std::string_view name, std::string_view upperFilter)
{
    if (!SameName(node->Tag, name))
        return false;
    // The filter is a plain substring of the raw attributes, not a name and value test. Only the
    // attribute side is upper-cased here; the filter must come in upper case already.
    return upperFilter.empty() || AnsiUpperCase(node->AttrText).find(upperFilter) != AnsiString::npos;
}

// Looks at start itself first, then at its descendants in document order. Depth 0 checks start
// alone, 1 adds its children, and a negative depth sets no limit. A null start gives null.
TXMLSymbol* TXMLParser::FindSymbol(TXMLSymbol* start, std::string_view name, std::string_view filter, int depth)
{
    if (!start)
        return nullptr;
    // Upper-cased once here instead of for each node visited.
    const AnsiString upperFilter = AnsiUpperCase(filter);
    std::vector<std::pair<TXMLSymbol*, int>> work{{start, 0}};
    while (!work.empty()) {
        auto [node, level] = work.back();
        work.pop_back();
        if (Matches(node, name, upperFilter))
            return node;
        if (depth >= 0 && level >= depth)
            continue;
        for (auto it = node->FChildren.rbegin(); it != node->FChildren.rend(); ++it)
            work.emplace_back(*it, level + 1);
    }
    return nullptr;
}

// Continues a search in document order after start, staying inside scope. Passing the last hit as
// start walks through the matches; with includeChildren false the hit's own subtree is skipped.
TXMLSymbol* TXMLParser::FindNext(TXMLSymbol* scope, TXMLSymbol* start, std::string_view name,
                                 std::string_view filter, bool includeChildren)
{
    if (!start)
        return FindSymbol(scope, name, filter, -1);
    if (includeChildren)
        for (TXMLSymbol* child : start->FChildren)
            if (TXMLSymbol* found = FindSymbol(child, name, filter, -1))
                return found;
    // Tries the later siblings of start, then those of its parent, and so on upwards. It stops on
    // reaching scope, whose own siblings lie outside the search. A node without a parent finds its
    // siblings in FSymbols.
    for (TXMLSymbol* node = start; node && node != scope; node = node->FParent) {
        const std::vector<TXMLSymbol*>& siblings = node->FParent ? node->FParent->FChildren : FSymbols;
        auto it = std::find(siblings.begin(), siblings.end(), node);
        if (it == siblings.end())
            break;
        for (++it; it != siblings.end(); ++it)
            if (TXMLSymbol* found = FindSymbol(*it, name, filter, -1))
                return found;
    }
    return nullptr;
}

// ---- Scanning ------------------------------------------------------------------------------

namespace {

// A start tag's name also ends at "/", so "br/" gives the name "br" and leaves the slash to the
// attribute text, where it marks the element as empty.
constexpr std::string_view kNameEnd = "\t\n\r />";
constexpr std::string_view kEndNameEnd = "\t\n\r >";

size_t FindFirstOf(const AnsiString& text, std::string_view set, size_t from)
{
    // Returns the text's length instead of npos, so the scanner can subtract positions and slice
    // without a special case for a missing character.
    size_t p = text.find_first_of(set, from);
    return p == AnsiString::npos ? text.size() : p;
}

size_t FindChar(const AnsiString& text, char c, size_t from)
{
    size_t p = text.find(c, from);
    return p == AnsiString::npos ? text.size() : p;
}

} // namespace

// Builds one tree and returns its top, which the caller then owns, or null when no node was made.
// "current" is the innermost open element; opening a tag moves it down, closing one moves it up.
// An element never closed is no error: it just lacks skClosed.
TXMLSymbol* TXMLParser::ScanText(const AnsiString& text)
{
    const size_t n = text.size();
    TXMLSymbol* current = nullptr;
    TXMLSymbol* top = nullptr;
    // The start tag read just before the coming text run, and null after anything else. It lets
    // text go to an empty element that has already been left.
    TXMLSymbol* lastOpened = nullptr;
    size_t runStart = 0;
    bool inComment = false;
    int sectionDepth = 0;
    size_t contentStart = 0; // first character of a comment's or section's text
    size_t sectionTagStart = 0;

    // Every node of the scan is made here, so the tree keeps a single top. When a second node
    // would stand beside the top, both go under a new implicit node, which becomes current as
    // well.
    auto newSymbol = [&](TXMLSymbol* parent) -> TXMLSymbol* {
        if (!top) {
            top = CreateSymbol(parent);
            return top;
        }
        if (!parent) {
            if (!(top->Kind & skImplicitTop)) {
                TXMLSymbol* implicit = CreateSymbol(nullptr);
                implicit->Kind = skImplicitTop;
                top->FParent = implicit;
                implicit->FChildren.push_back(top);
                top = implicit;
            }
            current = top;
            parent = top;
        }
        return CreateSymbol(parent);
    };

    // Stores the text between runStart and end. Outside raw text, mode 0 trims it, mode 1 cuts
    // outer white to one space a side, and other modes keep it; white alone vanishes in mode 0 and
    // becomes one space in mode 1.
    auto endRun = [&](size_t end) {
        if (end <= runStart)
            return;
        std::string_view run(text.data() + runStart, end - runStart);
        AnsiString t;
        if (current && (current->TagClass & tcRawText)) {
            t.assign(run);
        } else {
            if (TextMode == 0) {
                t.assign(TrimView(run));
            } else if (TextMode == 1) {
                std::string_view core = TrimView(run);
                if (core.empty()) {
                    t = " ";
                } else {
                    // Pointers into the same text are compared: a trimmed start that moved means
                    // there was white in front.
                    if (core.data() != run.data())
                        t += ' ';
                    t.append(core);
                    if (core.data() + core.size() != run.data() + run.size())
                        t += ' ';
                }
            } else {
                t.assign(run);
            }
            if ((Options & 1) && !t.empty())
                t = CollapseSpaces(t);
        }
        if (t.empty())
            return;
        // Text before an element's first child is stored in the element itself. Once it has
        // children, text gets a node of its own to keep its place among them.
        if (current && current->FChildren.empty()) {
            current->Text += t;
        } else if (lastOpened && (lastOpened->TagClass & tcEmpty) && lastOpened->Text.empty()) {
            lastOpened->Text = std::move(t); // text after a BR belongs to the BR
        } else {
            TXMLSymbol* node = newSymbol(current);
            node->Kind = skText;
            // Positions count from 1 and include any white that was trimmed from the run.
            node->StartPos = int32_t(runStart + 1);
            node->Text = std::move(t);
        }
    };

    size_t i = 0;
    while (i < n) {
        if (inComment) {
            size_t close = text.find("-->", i);
            // An unclosed comment takes up the rest of the input and keeps neither text nor
            // skClosed.
            if (close == AnsiString::npos) {
                i = n;
                runStart = n;
                break;
            }
            current->EndTag = "--";
            current->Text = text.substr(contentStart, close - contentStart);
            current->Kind |= skClosed;
            current = current->FParent;
            inComment = false;
            i = close + 3;
            runStart = i;
            continue;
        }
        if (sectionDepth > 0) {
            const char c = text[i];
            if (c == '[' && sectionDepth == 2) {
                // The tag becomes the whole opening up to the second bracket, such as "![CDATA[".
                // A section without a second bracket, such as "![endif]", keeps the short "![" and
                // its word as text.
                current->Tag = text.substr(sectionTagStart, i - sectionTagStart + 1);
                contentStart = i + 1;
                sectionDepth = 3;
            } else if (c == ']' && sectionDepth <= 3) {
                // "]]]>" still ends the section: the depth never drops below the closing ">".
                if (sectionDepth > 1)
                    --sectionDepth;
            } else if (c == '>' && sectionDepth == 1) {
                size_t end = i;
                // For a CDATA section holding "x" the depth goes 3, 2, 1 over the two brackets.
                // The end then steps back over both, leaving "x". At most two are taken, so a
                // third stays in the text.
                for (int k = 0; k < 2 && end > contentStart && text[end - 1] == ']'; ++k)
                    --end;
                current->Text = end > contentStart ? text.substr(contentStart, end - contentStart) : AnsiString();
                current->EndTag = "]]";
                current->Kind |= skClosed;
                current = current->FParent;
                sectionDepth = 0;
            } else if (c == '<' && sectionDepth >= 3) {
                // Tags inside the section raise the depth, so their ">" does not end it and a "]"
                // within them is not counted.
                ++sectionDepth;
            } else if (c == '>' && sectionDepth >= 4) {
                --sectionDepth;
            }
            ++i;
            runStart = i;
            continue;
        }

        i = FindChar(text, '<', i);
        if (i >= n)
            break;
        // The pending text is stored before the tag is handled, while current and lastOpened still
        // describe the place it was found in.
        endRun(i);
        lastOpened = nullptr;

        // Comments and marked sections are tested first, as the general tag code would cut them at
        // their first ">". They are recognised inside a script too, so a script wrapped in a
        // comment gets a comment child.
        if (text.compare(i, 4, "<!--") == 0) {
            TXMLSymbol* node = newSymbol(current);
            node->Kind = skComment;
            node->Tag = "!--";
            node->StartPos = int32_t(i + 1);
            current = node;
            inComment = true;
            contentStart = i + 4;
            i += 4;
            runStart = i;
            continue;
        }
        if (text.compare(i, 3, "<![") == 0) {
            TXMLSymbol* node = newSymbol(current);
            node->Kind = skMarkedSection;
            node->Tag = "![";
            node->StartPos = int32_t(i + 1);
            current = node;
            sectionDepth = 2;
            sectionTagStart = i + 1;
            contentStart = i + 3;
            i += 3;
            runStart = i;
            continue;
        }
        if (text.compare(i, 2, "</") == 0) {
            const size_t nameStart = i + 2;
            const size_t nameEnd = FindFirstOf(text, kEndNameEnd, nameStart);
            const size_t close = FindChar(text, '>', nameEnd);
            std::string_view name(text.data() + nameStart, nameEnd - nameStart);
            TXMLSymbol* owner = nullptr;
            for (TXMLSymbol* node = current; node; node = node->FParent) {
                if (SameName(node->Tag, name)) {
                    owner = node;
                    break;
                }
                // The name is compared before this stop, so a container can be closed by its own
                // end tag, but an end tag inside a table cannot close an element outside it.
                if (node->TagClass & (tcContainer | tcRawText))
                    break;
            }
            if (owner) {
                owner->Kind |= skClosed;
            } else {
                owner = newSymbol(current);
                owner->Kind = skStrayEnd;
                owner->StartPos = int32_t(i + 1);
            }
            owner->EndTag = "/" + AnsiString(name);
            owner->EndText.assign(TrimView(std::string_view(text.data() + nameEnd, close - nameEnd)));
            // For a stray end tag this is the element it was found in, so the nesting does not
            // change.
            current = owner->FParent;
            i = close < n ? close + 1 : n;
            runStart = i;
            continue;
        }
        // Comes after the end tag test, so a script can still be closed. The text before the "<"
        // is already stored; the new run begins with the "<" itself.
        if (current && (current->TagClass & tcRawText)) {
            // Inside a script or style a "<" is text; the run goes on from here.
            runStart = i;
            ++i;
            continue;
        }

        const size_t nameStart = i + 1;
        const size_t nameEnd = FindFirstOf(text, kNameEnd, nameStart);
        const size_t close = FindChar(text, '>', nameEnd);
        AnsiString name = text.substr(nameStart, nameEnd - nameStart);
        AnsiString attrText(TrimView(std::string_view(text.data() + nameEnd, close - nameEnd)));
        int32_t tagClass = ClassifyTag(name, current, attrText);
        if ((tagClass & tcClosesSame) && current) {
            // A TD that opens while a TD is current becomes its sibling, not its child. One level
            // is closed, no more.
            if ((tagClass & tcClosesCurrent) || SameName(current->Tag, name))
                current = current->FParent;
        }
        TXMLSymbol* node = newSymbol(current);
        node->Tag = std::move(name);
        node->StartPos = int32_t(i + 1);
        node->AttrText = std::move(attrText);
        // The class is completed before it is stored, since text placement and Normalize read it
        // from the node later.
        if (!node->AttrText.empty() && node->AttrText.back() == '/')
            tagClass |= tcEmpty;
        node->TagClass = tagClass;
        current = node;
        lastOpened = node;
        // An empty element is never current, so what follows becomes its sibling. The parent is
        // read from the node because newSymbol may have put in an implicit top.
        if (tagClass & tcEmpty)
            current = node->FParent;
        i = close < n ? close + 1 : n;
        runStart = i;
    }
    return top;
}

// ---- THTMLParser ---------------------------------------------------------------------------

THTMLParser::THTMLParser()
    : FEmptyElements{"BR", "HR", "META", "OPTION", "IMG", "IMAGE", "INPUT", "LI", "NEXTID", "SPACER", "WBR",
                     "BASE", "DT", "DD", "EMBED"},
      FCells{"TR", "TD", "TH", "TR\tTD"},
      FContainers{"TABLE", "BODY", "HTML", "LAYER", "ILAYER", "DIV"}
{
    // ContainsName searches by halves, so the lists are sorted here whatever order they are
    // written in. Entries must be upper case, as ClassifyTag looks names up that way.
    std::sort(FEmptyElements.begin(), FEmptyElements.end());
    std::sort(FCells.begin(), FCells.end());
    std::sort(FContainers.begin(), FContainers.end());
}

// Decides how an HTML tag nests; the first list that holds the name wins. LI, OPTION, DT and DD
// count as empty, so "one" after an LI is stored in that LI, and a later LI is its sibling. The
// LI's end tag then finds nothing open and becomes a stray end, which Normalize removes.
int32_t THTMLParser::ClassifyTag(const AnsiString& name, const TXMLSymbol* current, const AnsiString& attrText)
{
    const AnsiString upper = AnsiUpperCase(name);
    int32_t result;
    if (ContainsName(FContainers, upper)) {
        result = tcContainer;
    } else if (ContainsName(FCells, upper)) {
        result = tcClosesSame;
        // Pairs are written as new tag, tab, open tag: the entry for TR and TD means that a TR
        // closes the TD it appears in.
        if (current && ContainsName(FCells, upper + "\t" + AnsiUpperCase(current->Tag)))
            result = tcClosesSame | tcClosesCurrent;
    } else if (ContainsName(FEmptyElements, upper)) {
        // P counts as empty only without a CLASS value. With one it stays open and holds its
        // content until its end tag.
        result = tcEmpty;
    } else if (upper == "P" && ExtractAttribute(attrText, "CLASS").empty()) {
        result = tcEmpty;
    } else if (upper == "SCRIPT" || upper == "STYLE") {
        result = tcRawText;
    } else {
        result = TXMLParser::ClassifyTag(name, current, attrText);
    }
    if (upper == "TEXTAREA")
        result += tcTextArea;
    return result;
}

bool THTMLParser::SameName(std::string_view a, std::string_view b)
{
    // HTML tag names match whatever their case, so "b" and "B" are one element.
    return SameText(a, b);
}

} // namespace kym

/*
 * Pins down how TXMLParser and THTMLParser turn text into a tree of TXMLSymbol nodes, and how that
 * tree is read, searched, edited, copied and repaired. There are two ways in: Scan hands the
 * caller a tree of its own, while Parse keeps the tree in the parser, where GetSymbol reaches it.
 * Many checks compare the string that Shape draws of a tree with an expected one. Entities and
 * colors are tested from tables of cases, and the entity table is also compared with the one
 * Python carries.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <unistd.h>

#include "foundation/uXMLParser.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

namespace kym {
namespace {

// Takes over the tree that ScanText returns, so the nodes are freed with the result. The result is
// null when the text holds no tag.
std::unique_ptr<TXMLSymbol> Scan(TXMLParser& parser, const AnsiString& text)
{
    return std::unique_ptr<TXMLSymbol>(parser.ScanText(text));
}

// A compact picture of a tree: tag[text](children), text runs as "text".
AnsiString Shape(const TXMLSymbol* node)
{
    AnsiString s;
    // A text run is drawn by its text alone, in quotes, which sets it apart from a tag name.
    if (node->Kind & skText)
        return "\"" + node->Text + "\"";
    // The implicit top is the node that holds several top-level pieces together: "<a/><b/>"
    // becomes *(a b).
    s = node->Kind & skImplicitTop ? "*" : node->Tag;
    // EndTag carries its slash, so a lone "</b>" is drawn as stray/b.
    if (node->Kind & skStrayEnd)
        s = "stray" + node->EndTag;
    if (!node->Text.empty())
        s += "[" + node->Text + "]";
    if (node->GetChildCount() > 0) {
        s += "(";
        // Recurses once per level, so it suits shallow trees only. The deep nesting test below
        // walks its tree in a loop.
        for (int i = 0; i < node->GetChildCount(); ++i)
            s += (i ? " " : "") + Shape(node->GetChild(i));
        s += ")";
    }
    return s;
}

// Normalize returns the number of repairs it made. The second call returns 0, which shows that a
// repaired tree is left alone.
TEST(XMLParser, StrayEndTagIsRemovedByNormalize)
{
    TXMLParser parser;
    parser.Parse("<a>x</b></a>");
    ASSERT_EQ(parser.GetCount(), 1);
    TXMLSymbol* a = parser.GetSymbol(0);
    EXPECT_EQ(Shape(a), "a[x](stray/b)");
    EXPECT_EQ(a->GetChild(0)->Kind, skStrayEnd);
    EXPECT_EQ(a->EndTag, "/a");
    EXPECT_TRUE(a->Kind & skClosed);
    EXPECT_EQ(parser.Normalize(), 1);
    EXPECT_EQ(a->GetChildCount(), 0);
    EXPECT_EQ(parser.Normalize(), 0);
}

TEST(XMLParser, NormalizeClosesAndEscapes)
{
    TXMLParser parser;
    parser.Parse("<r><open>a<![CDATA[x>y]]></r>");
    TXMLSymbol* r = parser.GetSymbol(0);
    EXPECT_EQ(parser.Normalize(), 2); // <open> gets its end tag; the section's ">" is escaped
    TXMLSymbol* open = r->GetChild(0);
    EXPECT_EQ(open->EndTag, "/open");
    // skEndSupplied marks an end tag that Normalize added, as opposed to one read from the text.
    EXPECT_EQ(open->Kind & (skClosed | skEndSupplied), skClosed | skEndSupplied);
    EXPECT_EQ(open->GetChild(0)->Text, "x&gt;y");
    EXPECT_TRUE(open->GetChild(0)->Kind & skEscaped);
}

TEST(XMLParser, TreeShapes)
{
    struct Case {
        const char* Text;
        const char* Shape;
    };
    // Text before the first child is kept in the node's own Text, and text after a child becomes a
    // node of its own: "one" sits in a, while "three" follows b as a sibling. An end tag also
    // closes over children still open, as in "<a><b></a>".
    const Case cases[] = {
        {"<a/><b/>", "*(a b)"},
        {"<?xml version=\"1.0\"?><rss><item>t</item></rss>", "*(?xml rss(item[t]))"},
        {"<a>one<b>two</b>three</a>", "a[one](b[two] \"three\")"},
        {"<a>  padded\r\n </a>", "a[padded]"},
        {"lead<a>x</a>tail", "*(\"lead\" a[x])"}, // text after the last tag is not kept
        {"<a href=x", "a"},
        {"<a><b></a>", "a(b)"},
        {"<A></a>", "A(stray/a)"}, // XML names are exact
        {"<x><!-- c --></x>", "x(!--[ c ])"},
    };
    for (const Case& c : cases) {
        TXMLParser parser;
        auto top = Scan(parser, c.Text);
        // A null tree is compared as an empty string, so a failed scan shows up as a mismatch and
        // not as a crash.
        EXPECT_EQ(top ? Shape(top.get()) : AnsiString(), c.Shape) << c.Text;
    }
    TXMLParser parser;
    EXPECT_EQ(Scan(parser, "no tags at all"), nullptr);
    EXPECT_EQ(Scan(parser, ""), nullptr);
}

TEST(XMLParser, TagPartsAndPositions)
{
    TXMLParser parser;
    auto top = Scan(parser, "<root>\n  <item id=\"7\" x='1'  / >\n  <p>t</p  junk >\n</root>");
    ASSERT_TRUE(top);
    EXPECT_EQ(top->StartPos, 1);
    TXMLSymbol* item = top->GetChild(0);
    EXPECT_EQ(item->Tag, "item");
    // Positions count from 1: "<root>" takes 1 to 6, the line break 7 and two blanks 8 and 9, so
    // "<item" starts at 10.
    EXPECT_EQ(item->StartPos, 10);
    // The slash stays in the attribute text while the blank after it is dropped. The tag still
    // counts as empty although a blank parts the slash from the ">".
    EXPECT_EQ(item->AttrText, "id=\"7\" x='1'  /");
    EXPECT_TRUE(item->TagClass & tcEmpty);
    TXMLSymbol* p = top->GetChild(1);
    EXPECT_EQ(p->EndTag, "/p");
    // What follows the name in an end tag is kept apart from EndTag, without the blanks around it.
    EXPECT_EQ(p->EndText, "junk");
}

TEST(XMLParser, CommentsAndMarkedSections)
{
    TXMLParser parser;
    auto comment = Scan(parser, "<!-- a -->");
    ASSERT_TRUE(comment);
    EXPECT_EQ(comment->Kind, skComment | skClosed);
    EXPECT_EQ(comment->Tag, "!--");
    EXPECT_EQ(comment->Text, " a ");
    EXPECT_EQ(comment->EndTag, "--");

    // The "<b>" inside is balanced, so the end of the section is found and the inner tag remains
    // plain text.
    auto cdata = Scan(parser, "<![CDATA[a<b>c]]>");
    ASSERT_TRUE(cdata);
    EXPECT_EQ(cdata->Kind, skMarkedSection | skClosed);
    EXPECT_EQ(cdata->Tag, "![CDATA[");
    EXPECT_EQ(cdata->Text, "a<b>c");
    EXPECT_EQ(cdata->EndTag, "]]");

    // A "]" just before the closing "]]>" belongs to the text.
    auto bracket = Scan(parser, "<r><![CDATA[x]]]></r>");
    // Shape adds its own brackets: the tag "![CDATA[" is followed by the text "x]" inside one more
    // pair.
    EXPECT_EQ(Shape(bracket.get()), "r(![CDATA[[x]])");
    EXPECT_TRUE(bracket->GetChild(0)->Kind & skClosed);

    // An unmatched "<" inside keeps the section open to the end of the text.
    auto open = Scan(parser, "<![CDATA[a<b]]><x/>");
    ASSERT_TRUE(open);
    EXPECT_EQ(open->EndTag, "");
    EXPECT_FALSE(open->Kind & skClosed);
    // The "<x/>" was swallowed as text too, so no child came of it.
    EXPECT_EQ(open->GetChildCount(), 0);

    // An unterminated comment swallows the rest.
    auto endless = Scan(parser, "<!-- never <a>closed</a>");
    ASSERT_TRUE(endless);
    EXPECT_EQ(endless->GetChildCount(), 0);
    EXPECT_EQ(endless->EndTag, "");
}

TEST(XMLParser, TextModesAndOptions)
{
    TXMLParser keep;
    keep.TextMode = 2;
    EXPECT_EQ(Scan(keep, "<a> x \t y </a>")->Text, " x \t y ");

    TXMLParser reduce;
    reduce.TextMode = 1;
    // Mode 1 shrinks the blanks at either end to one: the line break with two blanks in front and
    // the two tabs behind each become a single blank, while the two blanks inside stay.
    EXPECT_EQ(Scan(reduce, "<a>\r\n  x  y\t\t</a>")->Text, " x  y ");
    EXPECT_EQ(Scan(reduce, "<a>x</a>")->Text, "x");

    TXMLParser collapse;
    collapse.Options = 1;
    // With the text mode left at its default, which trims both ends, this option also reduces the
    // run inside to one blank.
    EXPECT_EQ(Scan(collapse, "<a> x \t\r\n y </a>")->Text, "x y");

    TXMLParser nbsp;
    auto node = Scan(nbsp, "<a>x&nbsp;y\xA0z</a>");
    EXPECT_EQ(nbsp.GetSymbolText(node.get(), false), "x\xA0y\xA0z");
    // Set after the scan, yet it changes the result: this option is applied when the text is asked
    // for, turning the byte A0 into a plain blank, whether it was written as such or as an entity.
    nbsp.Options = 4;
    EXPECT_EQ(nbsp.GetSymbolText(node.get(), false), "x y z");
}

TEST(XMLParser, CollapseSpaces)
{
    TXMLParser parser;
    // The run between the letters becomes one blank, but the two blanks at the very end stay as
    // they are.
    EXPECT_EQ(parser.CollapseSpaces("a \t\r\n b  "), "a b  ");
    EXPECT_EQ(parser.CollapseSpaces("  a"), " a");
    EXPECT_EQ(parser.CollapseSpaces(""), "");
}

TEST(XMLParser, GetTextDecodesAndGoesDeep)
{
    TXMLParser parser;
    parser.Parse("<a>x &amp; <b>y &lt;</b><c>z</c></a>");
    TXMLSymbol* a = parser.GetSymbol(0);
    EXPECT_EQ(a->GetText(false), "x &");
    // The texts of the descendants follow in document order with nothing put between them: "x &",
    // "y <" and "z".
    EXPECT_EQ(a->GetText(true), "x &y <z");
    EXPECT_EQ(a->Text, "x &amp;"); // the stored text stays as written
}

// Names match in either case, values may be quoted, bare or absent, and entities in them are
// decoded. A quote doubled inside a quoted value stands for one, so 'it''s' reads it's. An empty
// attribute and a missing one both give an empty string.
TEST(XMLParser, Attributes)
{
    TXMLParser parser;
    auto node = Scan(parser,
                     "<img SRC=\"a&amp;b.gif\" alt='it''s' border=0 ismap title=\"x\"y z\" empty=\"\" /x />");
    ASSERT_TRUE(node);
    EXPECT_EQ(node->GetAttribute("src"), "a&b.gif");
    EXPECT_EQ(node->GetAttribute("ALT"), "it's");
    EXPECT_EQ(node->GetAttribute("border"), "0");
    EXPECT_EQ(node->GetAttribute("title"), "x"); // the rest up to the blank is ignored
    EXPECT_EQ(node->GetAttribute("empty"), "");
    EXPECT_EQ(node->GetAttribute("missing"), "");
    std::vector<AnsiString> words = node->AttributeWords();
    // Words are the pieces without "=". The value of title ended at its second quote and the y
    // after it was skipped, which leaves z with its quote as a word. The piece that starts with a
    // slash is not listed.
    EXPECT_EQ(words, (std::vector<AnsiString>{"ismap", "z\""}));

    EXPECT_EQ(ExtractAttribute("class=\"big\" Id=top", "CLASS"), "big");
    EXPECT_EQ(ExtractAttribute("class=\"big\" Id=top", "id"), "top");
    // The whole name has to match, so the end of "subclass" does not count as "class".
    EXPECT_EQ(ExtractAttribute("subclass=x", "class"), "");
    EXPECT_EQ(ExtractAttribute("a=1 a='&lt;2'", "a"), "1<2"); // every value found, joined
    // A quote that is not closed runs to the end of the text.
    EXPECT_EQ(ExtractAttribute("a=\"open", "a"), "open");
    EXPECT_EQ(ExtractAttribute("a", "a"), "");
}

TEST(HTMLParser, CellsCloseEachOtherAndTheTableClosesAll)
{
    THTMLParser parser;
    parser.Parse("<table><tr><td>1<td>2</table>");
    TXMLSymbol* table = parser.GetSymbol(0);
    // The second cell closes the first, which makes them siblings. The end of the table then
    // closes over the open row and cell, and that is why the row lacks skClosed below.
    EXPECT_EQ(Shape(table), "table(tr(td[1] td[2]))");
    EXPECT_TRUE(table->Kind & skClosed);
    EXPECT_EQ(table->TagClass, tcContainer);
    TXMLSymbol* tr = table->GetChild(0);
    EXPECT_EQ(tr->TagClass, tcClosesSame);
    EXPECT_FALSE(tr->Kind & skClosed);

    // A row started inside a cell leaves the cell (only the cell) first.
    parser.Parse("<table><tr><td>a<tr><td>b</table>");
    EXPECT_EQ(Shape(parser.GetSymbol(0)), "table(tr(td[a] tr(td[b])))");
    // The inner row carries tcClosesCurrent as well, since it began inside a cell. The first row
    // of the table above had tcClosesSame alone.
    EXPECT_EQ(parser.GetSymbol(0)->GetChild(0)->GetChild(1)->TagClass, tcClosesSame | tcClosesCurrent);
}

TEST(HTMLParser, ParagraphWithoutClassIsEmpty)
{
    THTMLParser parser;
    parser.Parse("<p>one<br>two</p>");
    ASSERT_EQ(parser.GetCount(), 1);
    // An empty tag takes the text that follows it as its own Text, and the later "</p>" finds
    // nothing open to close.
    EXPECT_EQ(Shape(parser.GetSymbol(0)), "*(p[one] br[two] stray/p)");

    parser.Parse("<P CLASS=x>one<BR>two</p>");
    // With a class the paragraph is a real container. Tags keep their spelling, but "</p>" closes
    // "P", whereas the plain XML parser would treat it as stray.
    EXPECT_EQ(Shape(parser.GetSymbol(0)), "P[one](BR[two])");
}

TEST(HTMLParser, RawTextAndContainers)
{
    THTMLParser parser;
    parser.Parse("<body><script>if (a<b) x();</script></BODY>");
    TXMLSymbol* script = parser.GetSymbol(0)->GetChild(0);
    // The "<b" in the condition is not read as a tag, because script content is taken as it stands
    // up to its end tag.
    EXPECT_EQ(script->Text, "if (a<b) x();");
    EXPECT_EQ(script->GetChildCount(), 0);
    EXPECT_EQ(script->TagClass, tcRawText);

    // An end tag inside a container does not close what lies outside it.
    parser.Parse("<b><div>x</b></div>");
    EXPECT_EQ(Shape(parser.GetSymbol(0)), "b(div[x](stray/b))");

    parser.Parse("<textarea>t</textarea><Li>x");
    TXMLSymbol* top = parser.GetSymbol(0);
    EXPECT_EQ(top->GetChild(0)->TagClass, tcTextArea);
    EXPECT_EQ(top->GetChild(1)->TagClass, tcEmpty);
}

// Results are single bytes in Windows-1252: the euro sign becomes 80 and number 8220 becomes 93. A
// character with no place there, or a number too large, gives a question mark.
TEST(XMLEntities, Decode)
{
    struct Case {
        const char* In;
        const char* Out;
    };
    // A known name is decoded even without its semicolon. An unknown name with one vanishes,
    // leaving the two blanks around it, and without one it stays as written, as in "AT&T". The
    // text is passed over once only, so "&amp;lt;" gives "&lt;" and not "<".
    const Case cases[] = {
        {"a&amp;b", "a&b"},
        {"&#67;&#x44;&#X45;", "CDE"},
        {"a &unknown; b", "a  b"},
        {"Tom & Jerry", "Tom & Jerry"},
        {"AT&T", "AT&T"},
        {"&copy 2004", "\xA9 2004"},
        {"&amp;lt;", "&lt;"},
        {"&lt;&gt;&quot;&apos;", "<>\"'"},
        {"&euro;&#8220;&OElig;", "\x80\x93\x8C"},
        {"&#x2603;&hearts;&#99999999999999999999;", "???"},
        {"&#150;", "\x96"},
        {"&", "&"},
        {"&;", "&;"},
        {"&#", "&#"},
        {"x&", "x&"},
        {"&eacute;t&eacute;", "\xE9t\xE9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeEntities(c.In), c.Out) << c.In;
}

// The entity table is the standard's: the HTML 4.01 entities python knows, plus apos.
TEST(XMLEntities, TableMatchesPython)
{
    const char* python = "/usr/bin/python3";
    if (::access(python, X_OK) != 0)
        FAIL() << "no python3 (scripts/install-deps.sh installs it)";
    // Prints name, code and expected byte in hex for each entity. Codes below 256 are their own
    // byte; the others go through cp1252, where what cannot be encoded turns into "?", which is
    // 3f.
    FILE* pipe = ::popen(
        "/usr/bin/python3 -c \"from html.entities import name2codepoint as m\n"
        "for k, v in m.items(): print(k, v, (bytes([v]) if v < 256 else chr(v).encode('cp1252', 'replace')).hex())\"",
        "r");
    ASSERT_NE(pipe, nullptr);
    std::map<AnsiString, std::pair<int, AnsiString>> expected;
    // The buffers are one larger than the widths given to fscanf, which leaves room for the
    // closing zero.
    char name[64];
    int code;
    char hex[8];
    while (std::fscanf(pipe, "%63s %d %7s", name, &code, hex) == 3)
        expected[name] = {code, hex};
    // The exit status tells whether Python itself failed, in which case the list could be cut
    // short.
    ASSERT_EQ(::pclose(pipe), 0);
    ASSERT_EQ(expected.size(), 252u);
    // apos is not an HTML 4.01 entity, so Python's table lacks it. Its code 39 is 27 in hex.
    expected["apos"] = {39, "27"};

    std::map<AnsiString, int> ours;
    // emplace refuses a name that is already there, which reveals duplicates in the table.
    for (const THTMLEntity& e : HTMLEntityTable())
        EXPECT_TRUE(ours.emplace(e.Name, e.Code).second) << "twice: " << e.Name;
    // Equal sizes, together with each expected name being found below, mean that neither table has
    // a name the other lacks.
    EXPECT_EQ(ours.size(), expected.size());
    for (const auto& [n, want] : expected) {
        auto it = ours.find(n);
        ASSERT_NE(it, ours.end()) << n;
        EXPECT_EQ(it->second, want.first) << n;
        AnsiString decoded = DecodeEntities("&" + n + ";");
        ASSERT_EQ(decoded.size(), 1u) << n;
        char got[3];
        // Without the cast to an unsigned byte, A9 could be widened as a negative number and print
        // as ffffffa9.
        std::snprintf(got, sizeof got, "%02x", unsigned(uint8_t(decoded[0])));
        EXPECT_EQ(got, want.second) << n;
    }
    // Lookup order: the basic entities, then the Latin-1, symbol and special sets.
    auto table = HTMLEntityTable();
    // The sets hold 6, 95 and 124 entries, so the symbols start at 101 and the special ones at
    // 225.
    EXPECT_STREQ(table[0].Name, "nbsp");
    EXPECT_STREQ(table[6].Name, "iexcl");
    EXPECT_STREQ(table[6 + 95].Name, "fnof");
    EXPECT_STREQ(table[6 + 95 + 124].Name, "OElig");
    EXPECT_STREQ(table[table.size() - 1].Name, "euro");
}

TEST(XMLColors, HTMLColorToColor)
{
    struct Case {
        const char* In;
        TColor Out;
    };
    // The result has red in its lowest byte and blue in its highest, so "#00ff80" becomes 80FF00.
    // Digits after the sixth are ignored: "#12345678" gives 563412. Fewer than six digits, or a
    // name that is not known, such as silver here, give clNone.
    const Case cases[] = {
        {"#FF0000", 0x0000FF},
        {"#00ff80", 0x80FF00},
        {"\"#0000FF\"", 0xFF0000},
        {"#12345678", 0x563412},
        {"#GG0000", 0x000000}, // a pair that is no number counts 0
        {"navy", 0x800000},
        {"NAVY", 0x800000},
        {"Fuchsia", 0xFF00FF},
        {"silver", clNone},
        {"#FFF", clNone},
        {"", clNone},
        {"colour 00FF00", 0x00FF00},
        {"\"", clNone},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HTMLColorToColor(c.In), c.Out) << c.In;
}

// The last argument of FindSymbol bounds the depth: 0 looks at the start node alone, 1 reaches its
// children and -1 goes all the way down. An empty third argument sets no condition on the
// attribute value.
TEST(XMLParser, FindSymbolAndFindNext)
{
    TXMLParser parser;
    parser.Parse("<rss><channel><title>C</title>"
                 "<item kind=\"news\"><title>One</title></item>"
                 "<item kind=\"sport\"><title>Two</title><x><title>Deep</title></x></item>"
                 "<item><title>Three</title></item></channel></rss>");
    TXMLSymbol* rss = parser.GetSymbol(0);
    TXMLSymbol* channel = parser.FindSymbol(rss, "channel", "", 1);
    ASSERT_TRUE(channel);
    EXPECT_EQ(parser.FindSymbol(rss, "item", "", 1), nullptr); // items lie two levels down
    EXPECT_EQ(parser.FindSymbol(rss, "rss", "", 0), rss);
    TXMLSymbol* sport = parser.FindSymbol(rss, "item", "SPORT", -1);
    ASSERT_TRUE(sport);
    EXPECT_EQ(sport->GetAttribute("kind"), "sport");

    std::vector<AnsiString> titles;
    // A null start begins the search, and passing each hit back in continues after it in document
    // order. This also finds "Deep", which lies inside an item's x.
    for (TXMLSymbol* t = parser.FindNext(channel, nullptr, "title", "", true); t;
         t = parser.FindNext(channel, t, "title", "", true))
        titles.push_back(t->GetText(false));
    EXPECT_EQ(titles, (std::vector<AnsiString>{"C", "One", "Two", "Deep", "Three"}));

    std::vector<AnsiString> items;
    for (TXMLSymbol* i = parser.FindNext(channel, nullptr, "item", "", false); i;
         i = parser.FindNext(channel, i, "item", "", false))
        items.push_back(parser.FindSymbol(i, "title", "", 1)->GetText(false));
    EXPECT_EQ(items, (std::vector<AnsiString>{"One", "Two", "Three"}));

    // The search never leaves its scope.
    TXMLSymbol* first = parser.FindSymbol(rss, "item", "", -1);
    // Two more items follow, but as siblings of the scope and not inside it.
    EXPECT_EQ(parser.FindNext(first, first->GetChild(0), "item", "", false), nullptr);
}

TEST(XMLParser, EditingTheTree)
{
    TXMLParser parser;
    TXMLSymbol* root = parser.AddSymbol(nullptr, "root");
    // AddSymbol supplies the matching end tag, except for names that start with "?" or end with
    // "/", as the next two show.
    EXPECT_EQ(root->EndTag, "/root");
    EXPECT_EQ(parser.GetCount(), 1);
    EXPECT_EQ(parser.AddSymbol(root, "?xml")->EndTag, "");
    EXPECT_EQ(parser.AddSymbol(root, "br/")->EndTag, "");
    TXMLSymbol* item = parser.AddSymbol(root, "item");
    EXPECT_EQ(item->Parser, &parser);
    parser.ParseInto(item, "<t>x</t>");
    EXPECT_EQ(Shape(root), "root(?xml br/ item(t[x]))");

    TXMLSymbol* other = parser.AddSymbol(nullptr, "other");
    EXPECT_EQ(parser.GetCount(), 2);
    other->SetParent(root); // leaves the top level for good
    EXPECT_EQ(parser.GetCount(), 1);
    item->SetParent(other);
    EXPECT_EQ(Shape(root), "root(?xml br/ other(item(t[x])))");

    // The whole branch goes, with item and its content beneath it, so neither pointer is used
    // again.
    parser.RemoveSymbol(other);
    EXPECT_EQ(Shape(root), "root(?xml br/)");
    parser.RemoveSymbol(root);
    EXPECT_EQ(parser.GetCount(), 0);
}

TEST(XMLParser, AssignAndClone)
{
    TXMLParser parser;
    parser.Parse("<a x=\"1\">t<b>u<c/></b></a>");
    TXMLSymbol* a = parser.GetSymbol(0);
    // A clone without a parent belongs to the caller. It is a deep copy, as the changed text below
    // does not reach the original.
    std::unique_ptr<TXMLSymbol> copy(TXMLSymbol::CloneSymbol(a, nullptr));
    EXPECT_EQ(Shape(copy.get()), Shape(a));
    EXPECT_EQ(copy->GetAttribute("x"), "1");
    EXPECT_EQ(copy->Parser, &parser);
    copy->GetChild(0)->Text = "changed";
    EXPECT_EQ(a->GetChild(0)->Text, "u");

    // Assigning a node's own descendant replaces the node by that part of itself.
    TXMLSymbol* b = a->GetChild(0);
    // The source lies inside the target, so its content has to be taken over before the old
    // children are dropped. The pointer b is not used after this.
    a->Assign(b);
    EXPECT_EQ(Shape(a), "b[u](c)");

    TObject notASymbol;
    try {
        a->Assign(&notASymbol);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Can only assign TXMLSymbol to TXMLSymbol");
    }
}

// A node class with a field of its own, which shows that copying a tree keeps both the class of
// its nodes and their extra data.
class TCountedSymbol : public TXMLSymbol {
public:
    explicit TCountedSymbol(TXMLSymbol* parent) : TXMLSymbol(parent) {}
    int Extra = 0;

protected:
    void AssignFields(const TXMLSymbol& source) override
    {
        // The base copies the common fields. Extra is taken over only from a source of this class
        // and otherwise keeps its value.
        TXMLSymbol::AssignFields(source);
        if (auto* counted = dynamic_cast<const TCountedSymbol*>(&source))
            Extra = counted->Extra;
    }
};

TEST(XMLParser, NodeClassOfTheParser)
{
    TXMLParser parser;
    // Has to be set before Parse, which creates its nodes through it.
    parser.SymbolClass = [](TXMLSymbol* parent) { return new TCountedSymbol(parent); };
    parser.Parse("<a><b/><c/></a>");
    TXMLSymbol* a = parser.GetSymbol(0);
    ASSERT_NE(dynamic_cast<TCountedSymbol*>(a->GetChild(1)), nullptr);
    static_cast<TCountedSymbol*>(a->GetChild(1))->Extra = 42;
    std::unique_ptr<TXMLSymbol> copy(TXMLSymbol::CloneSymbol(a, nullptr));
    auto* c = dynamic_cast<TCountedSymbol*>(copy->GetChild(1));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Extra, 42);
}

TEST(XMLParser, LoadingFilesAndStreams)
{
    TXMLParser parser;
    TStringStream stream("ignored<feed><entry>e</entry></feed>");
    // Skips the 7 characters of "ignored": loading starts at the stream's current position and not
    // at its beginning.
    stream.SetPosition(7);
    EXPECT_TRUE(parser.LoadFromStream(stream));
    EXPECT_EQ(Shape(parser.GetSymbol(0)), "feed(entry[e])");
    TStringStream none("nothing here");
    EXPECT_FALSE(parser.LoadFromStream(none));
    // A load that finds no tags also drops the tree of the load before.
    EXPECT_EQ(parser.GetCount(), 0);
    EXPECT_THROW(parser.LoadFromFile("/nonexistent/feed.xml"), EFOpenError);
}

// Deeply nested input is read, searched, copied, normalised and freed without recursion.
TEST(XMLParser, DeepNestingDoesNotExhaustTheStack)
{
    const int depth = 200000;
    AnsiString text;
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    text += "core";
    // Only half of the tags are closed, which leaves 100000 open ones for Normalize to complete
    // further down.
    for (int i = 0; i < depth / 2; ++i)
        text += "</a>";

    THTMLParser parser;
    parser.Parse(text);
    ASSERT_EQ(parser.GetCount(), 1);
    TXMLSymbol* deepest = parser.GetSymbol(0);
    while (deepest->GetChildCount() > 0)
        deepest = deepest->GetChild(0);
    EXPECT_EQ(deepest->Text, "core");
    EXPECT_EQ(parser.GetSymbol(0)->GetText(true), "core");
    // No such tag exists, so the search has to visit the tree to its full depth.
    EXPECT_EQ(parser.FindSymbol(parser.GetSymbol(0), "b", "", -1), nullptr);
    std::unique_ptr<TXMLSymbol> copy(TXMLSymbol::CloneSymbol(parser.GetSymbol(0), nullptr));
    EXPECT_EQ(parser.Normalize(), depth / 2);
    // Frees the copy and then the parser's own tree explicitly, so that both deep teardowns belong
    // to the test.
    copy.reset();
    parser.Clear();
}

} // namespace
} // namespace kym

/*
 * Checks the conversions between UTF-16 text and byte strings that hold either plain Windows-1252
 * or, after a leading \x15 byte, UTF-8. Tables fix the exact bytes in both directions, and a sweep
 * over all 65536 units then shows that reading undoes writing. The code page and buffer tests
 * stand on their own. The last test builds on the conversions: it puts converted text on Qt
 * objects and reads it back, so the application object has to exist first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QAction>
#include <QWidget>

#include "foundation/uWideText.h"
#include "foundation/ui/uMarkedText.h"
#include "tests/foundation/controls_helpers.h"

namespace kym {
namespace {

using controls_test::EnsureApp;

struct TWriteCase {
    WideString Wide;
    AnsiString Marked;
};

TEST(MarkedTextTest, WritesPlainTextOnlyWhenWindows1252HoldsItExactly)
{
    const std::vector<TWriteCase> cases = {
        {u"", ""},
        {u"caf\u00e9", "caf\xE9"},
        {u"\u0100", "\x15\xC4\x80"},
        {u"a\u0100b", "\x15" "a\xC4\x80" "b"},
        // The euro sign has a Windows-1252 byte, but only units below 256 stay plain.
        {u"\u20AC", "\x15\xE2\x82\xAC"},
        // C1 units have no Windows-1252 byte of their own.
        {u"x\u0080", "\x15x\xC2\x80"},
        {u"\u009F", "\x15\xC2\x9F"},
        // A text that begins with the marker itself must not read back as marked.
        {u"\x15" "abc", "\x15\x15" "abc"},
        // Each UTF-16 unit on its own: a surrogate pair is two three-byte sequences.
        {u"\U0001F600", "\x15\xED\xA0\xBD\xED\xB8\x80"},
    };
    for (const TWriteCase& c : cases)
        EXPECT_EQ(WideToMarkedAnsi(c.Wide), c.Marked) << c.Marked;
}

struct TReadCase {
    AnsiString Marked;
    WideString Wide;
};

TEST(MarkedTextTest, ReadsMarkedUtf8AndPlainWindows1252)
{
    // A lone marker reads as empty text, just like an empty string. A single surrogate is accepted
    // after the marker: ED A0 BD gives 0xD000 + 0x800 + 0x3D = 0xD83D, which strict UTF-8 would
    // refuse.
    const std::vector<TReadCase> cases = {
        {"", u""},
        {"\x15", u""},
        {"caf\xE9", u"caf\u00e9"},
        {"\x80\x9F", u"\u20AC\u0178"},
        {"\x15\xC4\x80", u"\u0100"},
        {"\x15\xED\xA0\xBD\xED\xB8\x80", u"\U0001F600"},
        // Four-byte UTF-8 from elsewhere reads as the same pair.
        {"\x15\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\x15\xED\xA0\xBD", WideString(1, char16_t(0xD83D))},
        // Malformed UTF-8 reads empty: truncated, stray continuation, overlong, out of range,
        // invalid lead bytes.
        {"\x15" "ab\xC4", u""},
        {"\x15\x80", u""},
        {"\x15\xC0\x80", u""},
        {"\x15\xE0\x80\x80", u""},
        {"\x15\xF4\x90\x80\x80", u""},
        {"\x15\xF8\x88\x80\x80\x80", u""},
        {"\x15\xFF", u""},
    };
    for (const TReadCase& c : cases)
        EXPECT_EQ(MarkedAnsiToWide(c.Marked), c.Wide) << c.Marked;
}

TEST(MarkedTextTest, EveryUnitAndMixedTextsComeBackUnchanged)
{
    // The counter is wider than a unit, since a char16_t would wrap from 0xFFFF to 0 and the loop
    // would not end.
    for (uint32_t unit = 0; unit <= 0xFFFF; ++unit) {
        // Between two letters the unit is not at the start. Alone it is, which matters for 0x15,
        // the marker's own value. ASSERT stops at the first bad unit instead of reporting
        // thousands.
        const WideString text{u'a', char16_t(unit), u'z'};
        ASSERT_EQ(MarkedAnsiToWide(WideToMarkedAnsi(text)), text) << unit;
        const WideString alone(1, char16_t(unit));
        ASSERT_EQ(MarkedAnsiToWide(WideToMarkedAnsi(alone)), alone) << unit;
    }
    // A low surrogate before a high one forms no pair, so it survives only because units are
    // written one by one.
    const std::vector<WideString> texts = {
        u"\x15", u"\x15\u00e9", WideString{char16_t(0xDC00), char16_t(0xD800)}, u"\U0010FFFF\u0000x",
    };
    for (const WideString& text : texts)
        EXPECT_EQ(MarkedAnsiToWide(WideToMarkedAnsi(text)), text);
}

TEST(MarkedTextTest, CodePagesThroughTheirConverters)
{
    // Here the euro sign becomes its byte \x80, whereas WideToMarkedAnsi would switch the whole
    // text to the marked form.
    EXPECT_EQ(WideToCodePage(u"caf\u00e9\u20AC", kDefaultCodePage), "caf\xE9\x80");
    EXPECT_EQ(WideToCodePage(u"caf\u00e9", 1252), "caf\xE9");
    EXPECT_EQ(WideToCodePage(u"\u0100", kDefaultCodePage), "?");
    EXPECT_EQ(CodePageToWide("\x80", kDefaultCodePage), u"\u20AC");

    // The same letter is \x82 in 437 and \xE9 in 1252, so these lines show that the number really
    // selects the table.
    EXPECT_EQ(WideToCodePage(u"\u00e9", 437), "\x82");
    EXPECT_EQ(CodePageToWide("\x82", 437), u"\u00e9");
    EXPECT_EQ(WideToCodePage(u"\u0416", 1251), "\xC6");
    EXPECT_EQ(CodePageToWide("\xE9", 28591), u"\u00e9");
    EXPECT_EQ(WideToCodePage(u"\U0001F600", 65001), "\xF0\x9F\x98\x80");
    EXPECT_EQ(CodePageToWide("\xF0\x9F\x98\x80", 65001), u"\U0001F600");

    // What a code page cannot hold is replaced, the rest converted.
    EXPECT_EQ(WideToCodePage(u"a\u0416b", 437), "a?b");
    EXPECT_EQ(WideToCodePage(WideString{u'a', char16_t(0xD800), u'b'}, 65001), "a?b");
    EXPECT_EQ(CodePageToWide("a\xFF" "b", 65001), u"a\uFFFDb");
    EXPECT_EQ(CodePageToWide("a\xE2\x82", 65001), u"a\uFFFD\uFFFD");

    // An unknown code page yields empty text, not replacement characters, and 0 is not taken as
    // the default page.
    EXPECT_EQ(WideToCodePage(u"abc", 99999), "");
    EXPECT_EQ(CodePageToWide("abc", 99999), u"");
    EXPECT_EQ(CodePageToWide("abc", 0), u"");
}

TEST(MarkedTextTest, WideBuffers)
{
    const char16_t source[] = u"Hello";
    EXPECT_EQ(WideStrLenZ(source), 5u);
    EXPECT_EQ(WideStrLenZ(nullptr), 0u);
    EXPECT_EQ(WidePCharToString(source), u"Hello");
    EXPECT_EQ(WidePCharToString(nullptr), u"");
    EXPECT_EQ(WideSetString(source, 3), u"Hel");
    EXPECT_EQ(WideSetString(source, 0), u"");
    EXPECT_EQ(WideSetString(nullptr, 4), u"");

    // The '#' filling shows which units a copy left alone.
    char16_t dest[8];
    auto fill = [&] { std::fill(std::begin(dest), std::end(dest), u'#'); };
    fill();
    EXPECT_EQ(WideStrLCopy(dest, source, 3), dest);
    // The limit does not count the terminator: 3 copies "Hel" into dest[0] to dest[2] and writes a
    // zero to dest[3], so a buffer needs limit + 1 units.
    EXPECT_EQ(WideString(dest, 4), WideString(u"Hel\0", 4));
    EXPECT_EQ(dest[4], u'#');
    fill();
    // A source shorter than the limit is not padded: the zero goes to dest[5] and dest[6] keeps
    // its '#'.
    WideStrLCopy(dest, source, 7);
    EXPECT_EQ(WidePCharToString(dest), u"Hello");
    EXPECT_EQ(dest[6], u'#');
    fill();
    WideStrLCopy(dest, nullptr, 7);
    EXPECT_EQ(dest[0], 0);
    fill();
    // With a limit of 0 not even the terminator is written, so dest must not be read as a string
    // afterwards.
    WideStrLCopy(dest, source, 0);
    EXPECT_EQ(dest[0], u'#');
    EXPECT_EQ(WideStrLCopy(nullptr, source, 3), nullptr);
    fill();
    WideStrPLCopy(dest, u"abcdef", 4);
    EXPECT_EQ(WidePCharToString(dest), u"abcd");
    EXPECT_EQ(dest[5], u'#');

    struct TCompareCase {
        const char16_t* A;
        const char16_t* B;
        size_t N;
        bool Equal;
    };
    const std::vector<TCompareCase> compares = {
        {u"Hello", u"hELLO", 5, true},   {u"Hello", u"Help", 3, true},  {u"Hello", u"Help", 4, false},
        {u"ab", u"AB", 9, true},         {u"ab", u"abc", 9, false},     {u"", u"", 3, true},
        {u"\u00e9", u"\u00c9", 1, false}, {u"\u0101", u"\u0100", 1, false}, {u"x", u"y", 0, true},
    };
    for (const TCompareCase& c : compares)
        EXPECT_EQ(WideCompareTextN(c.A, c.B, c.N) == 0, c.Equal) << int(c.N);

    for (uint32_t unit : {0u, 0x41u, 0x81u, 0xFFu, 0x100u, 0xFFFFu})
        EXPECT_FALSE(WideIsLeadByte(char16_t(unit)));
}

TEST(MarkedTextTest, HintsAndActionCaptionsShowTheirUnicodeTextAndReadBack)
{
    // Qt aborts when a QWidget is created before the application object.
    EnsureApp();
    QWidget control;
    const AnsiString marked = WideToMarkedAnsi(u"Stra\u00dfe \u0100\u20AC");
    SetMarkedHint(&control, marked);
    EXPECT_EQ(control.toolTip(), QString::fromUtf8("Stra\u00dfe \u0100\u20AC"));
    EXPECT_EQ(MarkedHint(&control), marked);

    SetMarkedHint(&control, "caf\xE9 \x80");
    EXPECT_EQ(control.toolTip(), QString::fromUtf8("caf\u00e9 \u20AC"));
    SetMarkedHint(&control, "caf\xE9");
    EXPECT_EQ(MarkedHint(&control), "caf\xE9");

    QAction action(nullptr);
    SetMarkedCaption(&action, marked);
    EXPECT_EQ(action.text(), QString::fromUtf8("Stra\u00dfe \u0100\u20AC"));
    // The caption stays linked: what the action shows, written back, is the caption it got.
    EXPECT_EQ(MarkedCaption(&action), marked);
    // The ampersand of the shortcut key passes through both ways without being doubled or dropped.
    SetMarkedCaption(&action, "&Open");
    EXPECT_EQ(action.text(), QStringLiteral("&Open"));
    EXPECT_EQ(MarkedCaption(&action), "&Open");
}

} // namespace
} // namespace kym

/*
 * Pins down the string helpers: conversion between Windows-1252 and UTF-8, case folding and
 * comparison, trimming, number parsing and writing, replacing, quoting and splitting file names.
 * Most tests compare literals or walk a table whose failing row is named by SCOPED_TRACE. Number
 * parsing is checked through its three forms, which report bad text by a false result, a default
 * or an exception. The floating point tests depend on shared format settings, so they use a
 * fixture that saves and restores them.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"

namespace kym {
namespace {

TEST(RtlStrings, EveryAnsiByteSurvivesUtf8RoundTrip)
{
    AnsiString all;
    // The counter is an int because an unsigned char could never reach 256 and the loop would not
    // end. Byte 0 is included, so the conversions must go by length and not stop at a terminator.
    for (int c = 0; c < 256; ++c)
        all += char(c);
    AnsiString utf8 = AnsiToUtf8(all);
    EXPECT_EQ(Utf8ToAnsi(utf8), all);
}

TEST(RtlStrings, HighControlRangeMapsToItsCodePoints)
{
    struct Case {
        unsigned char Ansi;
        uint32_t Unicode;
        const char* Utf8;
    };
    // Windows-1252 differs from Latin-1 only in 0x80 to 0x9F, where most rows lie. Its five
    // undefined bytes keep their own value as code point, which lets them survive a round trip;
    // 0xE9 stands for the range where both sets agree.
    const Case cases[] = {
        {0x80, 0x20AC, "\xE2\x82\xAC"}, // euro
        {0x81, 0x0081, "\xC2\x81"},     // undefined: kept as the C1 control
        {0x8A, 0x0160, "\xC5\xA0"},
        {0x8D, 0x008D, "\xC2\x8D"},
        {0x8F, 0x008F, "\xC2\x8F"},
        {0x90, 0x0090, "\xC2\x90"},
        {0x92, 0x2019, "\xE2\x80\x99"},
        {0x99, 0x2122, "\xE2\x84\xA2"},
        {0x9D, 0x009D, "\xC2\x9D"},
        {0x9F, 0x0178, "\xC5\xB8"},
        {0xE9, 0x00E9, "\xC3\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.Ansi));
        EXPECT_EQ(AnsiCharToUnicode(c.Ansi), c.Unicode);
        EXPECT_EQ(AnsiToUtf8(AnsiString(1, char(c.Ansi))), c.Utf8);
        EXPECT_EQ(Utf8ToAnsi(c.Utf8), AnsiString(1, char(c.Ansi)));
    }
}

TEST(RtlStrings, Utf8ThatAnsiCannotHoldBecomesQuestionMark)
{
    // The literals are split because a hex escape takes in as many hex digits as follow, and "b"
    // is one.
    EXPECT_EQ(Utf8ToAnsi("a\xE2\x82\xAC" "b"), "a\x80" "b");
    EXPECT_EQ(Utf8ToAnsi("\xE4\xB8\xAD"), "?");         // CJK
    EXPECT_EQ(Utf8ToAnsi("\xF0\x9F\x98\x80"), "?");     // emoji, four bytes
    EXPECT_EQ(Utf8ToAnsi("\xC2\x80"), "?");             // U+0080 has no Windows-1252 byte
    EXPECT_EQ(Utf8ToAnsi("x\xC3"), "x?");               // truncated sequence
    // Invalid input gives one question mark per byte, two here and three for the surrogate below,
    // whereas a valid character that does not fit gives a single one however long it is.
    EXPECT_EQ(Utf8ToAnsi("\xC0\xAF"), "??");            // overlong '/'
    EXPECT_EQ(Utf8ToAnsi("\xED\xA0\x80"), "???");       // surrogate
}

TEST(RtlStrings, CaseFoldingCoversAccentedLetters)
{
    // Some pairs lie far apart: 0xFF becomes 0x9F. The division sign 0xF7 and the sharp s 0xDF
    // have no upper-case byte here and stay as they are, as does the multiplication sign 0xD7 when
    // lowering.
    EXPECT_EQ(AnsiUpperCase("\xE9t\xE9 \x9A\x9C\x9E\xFF \xE0\xF7\xDF"), "\xC9T\xC9 \x8A\x8C\x8E\x9F \xC0\xF7\xDF");
    EXPECT_EQ(AnsiLowerCase("\xC9T\xC9 \x8A\x8C\x8E\x9F \xC0\xD7"), "\xE9t\xE9 \x9A\x9C\x9E\xFF \xE0\xD7");
    EXPECT_EQ(UpperCase("abc\xE9"), "ABC\xE9"); // ASCII only
    EXPECT_EQ(LowerCase("ABC\xC9"), "abc\xC9");

    EXPECT_TRUE(SameText("Caf\xE9", "CAF\xC9"));
    EXPECT_TRUE(SameText("\x8A" "koda", "\x9A" "KODA"));
    EXPECT_FALSE(SameText("abc", "abcd"));
    EXPECT_EQ(CompareText("Z\xF6", "z\xD6"), 0);
    EXPECT_LT(CompareText("apple", "Banana"), 0);
    EXPECT_GT(CompareText("abc", "AB"), 0);
    // Upper-case folding puts '_' after the letters.
    EXPECT_GT(CompareText("_", "a"), 0);
    EXPECT_LT(CompareStr("B", "a"), 0);
    EXPECT_GT(CompareStr("\xE9", "z"), 0); // bytes compare unsigned

    EXPECT_TRUE(StartsText("HTTP://", "http://host"));
    // The prefix comes first in the argument list; one longer than the text cannot match.
    EXPECT_FALSE(StartsText("http://host/x", "http://host"));
    EXPECT_TRUE(EndsText(".MVQ", "page.mvq"));
    EXPECT_EQ(FindText("one Two two", "TWO"), 4u);
    // The search starts past the match at 4, yet the result still counts from the beginning of the
    // text.
    EXPECT_EQ(FindText("one Two two", "TWO", 5), 8u);
    EXPECT_EQ(FindText("abc", "abcd"), std::string_view::npos);
    // An empty text is found even at the very end, while a start beyond the end finds nothing.
    EXPECT_EQ(FindText("abc", "", 3), 3u);
    EXPECT_EQ(FindText("abc", "a", 9), std::string_view::npos);
}

TEST(RtlStrings, TrimRemovesControlsAndBlanks)
{
    EXPECT_EQ(Trim(" \t\r\nab c\x01 "), "ab c");
    EXPECT_EQ(TrimLeft("  a "), "a ");
    EXPECT_EQ(TrimRight("  a \n"), "  a");
    EXPECT_EQ(Trim("   "), "");
    EXPECT_EQ(Trim("\xA0x\xA0"), "\xA0x\xA0"); // no-break space is text
}

TEST(RtlStrings, IntegerTexts)
{
    struct Case {
        const char* Text;
        bool Ok;
        int32_t Value;
    };
    // Hexadecimal input may fill all 32 bits, so $FFFFFFFF gives -1, while decimal 2147483648 is
    // refused as out of range. $100000000 needs a 33rd bit and fails. Blanks are allowed around
    // the number but not inside it.
    const Case cases[] = {
        {"0", true, 0},
        {"  42 ", true, 42},
        {"+7", true, 7},
        {"-2147483648", true, INT32_MIN},
        {"2147483647", true, INT32_MAX},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"$1F", true, 31},
        {"0x1f", true, 31},
        {"-$10", true, -16},
        {"$FFFFFFFF", true, -1},
        {"$100000000", false, 0},
        {"", false, 0},
        {"  ", false, 0},
        {"-", false, 0},
        {"$", false, 0},
        {"12a", false, 0},
        {"1 2", false, 0},
        {"1.5", false, 0},
        {"--1", false, 0},
        {"abc", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        // Read only after a successful conversion; the test does not fix what a failed one leaves
        // here.
        int32_t value = 12345;
        EXPECT_EQ(TryStrToInt(c.Text, value), c.Ok);
        if (c.Ok) {
            EXPECT_EQ(value, c.Value);
            EXPECT_EQ(StrToInt(c.Text), c.Value);
        }
        // No row has -99 as its value, so the default cannot be mistaken for a parsed number.
        EXPECT_EQ(StrToIntDef(c.Text, -99), c.Ok ? c.Value : -99);
    }

    int64_t big = 0;
    EXPECT_TRUE(TryStrToInt64("-9223372036854775808", big));
    EXPECT_EQ(big, INT64_MIN);
    EXPECT_FALSE(TryStrToInt64("9223372036854775808", big));
    EXPECT_EQ(StrToInt64Def("5000000000", 0), 5000000000LL);
    EXPECT_EQ(StrToInt64Def("x", 3), 3);

    try {
        StrToInt("abc");
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
    }

    EXPECT_EQ(IntToStr(-1234567890123LL), "-1234567890123");
    EXPECT_EQ(IntToHex(0xBEEF, 8), "0000BEEF");
    // The width is a minimum: longer numbers keep all their digits, and zero still gives one digit
    // at width 0.
    EXPECT_EQ(IntToHex(0x12345, 2), "12345");
    EXPECT_EQ(IntToHex(0, 0), "0");
}

// Gives each test English separators and puts the earlier settings back afterwards. TearDown also
// runs when FAIL leaves a test body early, so a changed separator cannot leak into later tests.
class RtlFloatTexts : public ::testing::Test {
protected:
    void SetUp() override
    {
        FSaved = FormatSettings();
        FormatSettings() = TFormatSettings::English();
    }
    void TearDown() override { FormatSettings() = FSaved; }

private:
    TFormatSettings FSaved;
};

TEST_F(RtlFloatTexts, ReadsWithEitherSeparator)
{
    EXPECT_DOUBLE_EQ(StrToFloat(" 1.5 "), 1.5);
    EXPECT_DOUBLE_EQ(StrToFloat("-.25"), -0.25);
    EXPECT_DOUBLE_EQ(StrToFloat("3."), 3.0);
    EXPECT_DOUBLE_EQ(StrToFloat("1e3"), 1000.0);
    EXPECT_DOUBLE_EQ(StrToFloat("+2.5E-1"), 0.25);
    // "nan", "inf" and "0x10" are refused although the C library's strtod accepts them, and "1,5"
    // fails because the comma is not the separator at this point.
    for (const char* bad : {"", ".", "1e", "1,5", "nan", "inf", "1.2.3", "0x10", "1 e3"}) {
        SCOPED_TRACE(bad);
        double value = 7;
        EXPECT_FALSE(TryStrToFloat(bad, value));
        EXPECT_EQ(StrToFloatDef(bad, -1.0), -1.0);
    }
    try {
        StrToFloat("x1");
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'x1' is not a valid floating point value");
    }

    FormatSettings().DecimalSeparator = ',';
    EXPECT_DOUBLE_EQ(StrToFloat("1,5"), 1.5);
    // The point is still read when the separator is a comma, but writing uses the separator alone.
    EXPECT_DOUBLE_EQ(StrToFloat("1.5"), 1.5);
    EXPECT_EQ(FloatToStr(2.75), "2,75");
}

TEST_F(RtlFloatTexts, WritesShortestGeneralForm)
{
    EXPECT_EQ(FloatToStr(0), "0");
    EXPECT_EQ(FloatToStr(1.5), "1.5");
    EXPECT_EQ(FloatToStr(-3), "-3");
    // Fifteen significant digits hide the binary rounding error: the sum is really
    // 0.30000000000000004. One third shows the limit with exactly fifteen digits.
    EXPECT_EQ(FloatToStr(0.1 + 0.2), "0.3");
    EXPECT_EQ(FloatToStr(1.0 / 3.0), "0.333333333333333");
    EXPECT_EQ(FloatToStr(1e20), "1e+20");
}

TEST(RtlStrings, ReplaceAndQuote)
{
    // Without rfReplaceAll only the first match is replaced.
    EXPECT_EQ(StringReplace("a-b-c", "-", "+", 0), "a+b-c");
    EXPECT_EQ(StringReplace("a-b-c", "-", "+", rfReplaceAll), "a+b+c");
    EXPECT_EQ(StringReplace("Xx-xX", "x", "", rfReplaceAll), "X-X");
    EXPECT_EQ(StringReplace("Xx-xX", "x", "y", rfReplaceAll | rfIgnoreCase), "yy-yy");
    EXPECT_EQ(StringReplace("aaa", "aa", "a", rfReplaceAll), "aa"); // no rescan of replaced text
    // An empty search text leaves the input unchanged; it would otherwise match at each position.
    EXPECT_EQ(StringReplace("abc", "", "x", rfReplaceAll), "abc");
    EXPECT_EQ(QuotedStr("it's"), "'it''s'");
    EXPECT_EQ(QuotedStr("say \"hi\"", '"'), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(QuotedStr(""), "''");
}

TEST(RtlStrings, FileNamePieces)
{
    struct Case {
        const char* Name;
        const char* Path;
        const char* Dir;
        const char* File;
        const char* Ext;
    };
    // The path keeps its closing separator and the folder drops it, except where that would change
    // the meaning: "C:\\" and "\\" stay whole as roots. Both slashes and the drive colon end the
    // folder part. A dot in a folder name starts no extension, but a leading dot in the file name
    // does.
    const Case cases[] = {
        {"C:\\Pages\\a.mvq", "C:\\Pages\\", "C:\\Pages", "a.mvq", ".mvq"},
        {"C:\\a.mvq", "C:\\", "C:\\", "a.mvq", ".mvq"},
        {"C:a.b", "C:", "C:", "a.b", ".b"},
        {".\\Pages/x.tar.gz", ".\\Pages/", ".\\Pages", "x.tar.gz", ".gz"},
        {"/usr/lib/", "/usr/lib/", "/usr/lib", "", ""},
        {"\\file", "\\", "\\", "file", ""},
        {"dir.d\\file", "dir.d\\", "dir.d", "file", ""},
        {"noext", "", "", "noext", ""},
        {".hidden", "", "", ".hidden", ".hidden"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ExtractFilePath(c.Name), c.Path);
        EXPECT_EQ(ExtractFileDir(c.Name), c.Dir);
        EXPECT_EQ(ExtractFileName(c.Name), c.File);
        EXPECT_EQ(ExtractFileExt(c.Name), c.Ext);
    }
    EXPECT_EQ(ChangeFileExt("a\\b.mvq", ".bak"), "a\\b.bak");
    // The dot belongs to the folder, so the file has no extension to replace and the new one is
    // appended.
    EXPECT_EQ(ChangeFileExt("a.d\\b", ".bak"), "a.d\\b.bak");
    EXPECT_EQ(ChangeFileExt("b.mvq", ""), "b");
    EXPECT_EQ(IncludeTrailingBackslash("C:\\x"), "C:\\x\\");
    // Either kind of slash counts as a closing separator, so no second one is added.
    EXPECT_EQ(IncludeTrailingBackslash("/x/"), "/x/");
    EXPECT_EQ(ExcludeTrailingBackslash("C:\\x\\"), "C:\\x");
    EXPECT_EQ(ExcludeTrailingBackslash("x/"), "x");
    EXPECT_EQ(ExcludeTrailingBackslash("x"), "x");
}

} // namespace
} // namespace kym

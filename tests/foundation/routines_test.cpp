/*
 * Checks the small helpers that other code builds on: hex and size texts, token splitting, number
 * conversion, raw memory moves, stream records and the release of objects held by lists. Most
 * tests are tables of input and expected output that concentrate on limits and malformed input.
 * The splitting helpers consume their argument: each call cuts one token off the front and leaves
 * the rest for the next call, so the tests check both parts. The list tests count destructor runs
 * to show that each object is given up exactly once, whether or not the list owns its objects.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/dutils_routines.h"
#include "foundation/dutils_threads.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/streams.h"

namespace kym {
namespace {

TEST(HexTextTest, DigitsAndWidths)
{
    EXPECT_EQ(ByteToHex(0x0A), "0A");
    EXPECT_EQ(ByteToHex(0xFF), "FF");
    // Only the low 16 bits are kept, so the leading 1 is dropped and -1 becomes FFFF.
    EXPECT_EQ(WordToHex(0x12345), "2345");
    EXPECT_EQ(WordToHex(-1), "FFFF");
    EXPECT_EQ(IntToHex8(0xBEEF), "0000BEEF");
    EXPECT_EQ(IntToHex8(0xFFFFFFFF), "FFFFFFFF");
    EXPECT_EQ(PointerToHex(nullptr), "00000000");
    EXPECT_EQ(PointerToHex(reinterpret_cast<void*>(uintptr_t(0x1234ABCD))), "1234ABCD");
    EXPECT_EQ(BytesToHex(AnsiString("\x01\xAB", 2), false), "01AB");
    // The separator follows every byte, including the last one.
    EXPECT_EQ(BytesToHex(AnsiString("\x01\xAB", 2), true), "01 AB ");
    EXPECT_EQ(BytesToHex("", true), "");
    EXPECT_TRUE(IsHexDigit('7'));
    EXPECT_TRUE(IsHexDigit('f'));
    EXPECT_TRUE(IsHexDigit('F'));
    EXPECT_FALSE(IsHexDigit('g'));
    // The terminator needs its own check, because a strchr lookup in a string of digits would find
    // it.
    EXPECT_FALSE(IsHexDigit('\0'));
}

TEST(FormatByteSizeTest, Table)
{
    struct Case {
        int64_t Size;
        int Decimals;
        const char* Expected;
    };
    // A unit is kept until its value reaches 2048, not 1024, so 1536 Kb stays in Kb while 2048 Kb
    // becomes 2Mb. Negative sizes follow the same steps by magnitude. INT64_MIN is a special case
    // because its magnitude doesn't fit in an int64_t: -2^63 / 2^40 = -8388608.
    const Case cases[] = {
        {0, 0, "0b"},
        {2047, 0, "2047b"},
        {2048, 0, "2Kb"},
        {2047 * 1024 + 1023, 0, "2047Kb"}, // truncated, not rounded
        {2048 * 1024, 0, "2Mb"},
        {1536 * 1024, 1, "1536.0Kb"},
        {3 * 1024 * 1024, 1, "3.0Mb"},
        {2560, 1, "2.5Kb"},
        {-5, 0, "-5b"},
        {-2560, 1, "-2.5Kb"},
        {int64_t(2047) << 20, 0, "2047Mb"},
        {int64_t(5) << 30, 0, "5Gb"},
        {(int64_t(3) << 40) + (int64_t(1) << 39), 2, "3.50Tb"},
        {int64_t(1) << 62, 0, "4194304Tb"}, // Tb is the last unit
        {INT64_MIN, 0, "-8388608Tb"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatByteSize(c.Size, c.Decimals), c.Expected) << c.Size << " " << c.Decimals;
}

TEST(MemoryUsageTextTest, SmallFigureThenLargeAllocations)
{
    const AnsiString text = MemoryUsageText();
    ASSERT_FALSE(text.empty());
    EXPECT_TRUE(text[0] >= '0' && text[0] <= '9') << text;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator does not report to mallinfo2";
#endif
    // An allocation this large is served by its own mapping and shows up as " L<n>".
    void* volatile big = std::malloc(64 << 20);
    // Must be read while the block is still allocated. The volatile pointer keeps the compiler
    // from dropping an allocation that is otherwise unused.
    const AnsiString withBig = MemoryUsageText();
    std::free(big);
    EXPECT_NE(withBig.find(" L"), AnsiString::npos) << withBig;
}

TEST(TextRoutinesTest, RepeatAndExpandTabs)
{
    EXPECT_EQ(RepeatText("ab", 3), "ababab");
    EXPECT_EQ(RepeatText("ab", 0), "");
    EXPECT_EQ(RepeatText("ab", -2), "");

    // A tab fills up to the next multiple of the width: after "a" it adds 7 spaces, which puts "b"
    // at 8, and the next one puts "c" at 16.
    const AnsiString expanded = ExpandTabs("a\tb\tc", 8);
    EXPECT_EQ(expanded.find('b'), 8u);
    EXPECT_EQ(expanded.find('c'), 16u);
    EXPECT_EQ(ExpandTabs("abcdefgh\tx", 8), "abcdefgh        x"); // at a tab stop: a full width
    EXPECT_EQ(ExpandTabs("ab\r\tx", 4), "ab\r    x");                // CR restarts the column
    // The column is still 2 after the line feed, so the tab adds 4 - 2 = 2 spaces; after the
    // carriage return above it starts from 0 and adds 4.
    EXPECT_EQ(ExpandTabs("ab\n\tx", 4), "ab\n  x");                  // LF keeps it
    EXPECT_EQ(ExpandTabs("a\tb", 0), "a b");                         // no division by zero
}

TEST(SplitTokenTest, Table)
{
    struct Case {
        const char* Text;
        const char* Delimiters;
        bool Skip;
        const char* Token;
        char Met;
        const char* Rest;
    };
    // The delimiter met is reported only when text follows it: "a," gives the same result as a
    // plain "a" would, so a caller can't tell a trailing comma from the end of the text. With Skip
    // set, runs of delimiters count as one, both before and after the token, so ",,a,,b" leaves
    // just "b".
    const Case cases[] = {
        {"a,b", ",", false, "a", ',', "b"},
        {"a,", ",", false, "a", '\0', ""},
        {"abc", ",", false, "abc", '\0', ""},
        {"", ",", false, "", '\0', ""},
        {",a", ",", false, "", ',', "a"},
        {",,a,,b", ",", true, "a", ',', "b"},
        {"a;b,c", ",;", false, "a", ';', "b,c"},
    };
    for (const Case& c : cases) {
        AnsiString text = c.Text;
        // Both outputs start with stale values, so a call that fails to write them is noticed.
        AnsiString token = "old";
        char met = 'x';
        SplitToken(text, c.Delimiters, c.Skip, token, &met);
        EXPECT_EQ(token, c.Token) << c.Text;
        EXPECT_EQ(met, c.Met) << c.Text;
        EXPECT_EQ(text, c.Rest) << c.Text;
    }

    // Blanks, tabs and line ends all separate words. The first call skips the leading blanks and
    // also removes the whole run after "one", so the rest begins directly with "two".
    AnsiString text = "  one \t two\r\n";
    AnsiString word;
    SplitWord(text, word);
    EXPECT_EQ(word, "one");
    EXPECT_EQ(text, "two\r\n");
    SplitWord(text, word);
    EXPECT_EQ(word, "two");
    EXPECT_EQ(text, "");
}

TEST(SplitQuotedTokenTest, Table)
{
    struct Case {
        // AnsiString rather than a plain pointer, because one expected token contains a zero byte
        // and needs an explicit length.
        AnsiString Text;
        AnsiString Token;
        AnsiString Rest;
    };
    // In the first case the doubled quote becomes one quote, #13 after the closing quote adds a
    // carriage return, and the comma ends the token. Blanks are dropped in front of a token and of
    // the rest, but kept at the end of an unquoted token. Control letters after ^ work in either
    // case.
    const Case cases[] = {
        {"\"a\"\"b\"#13,rest", "a\"b\r", "rest"},
        {"  plain text , next", "plain text ", "next"},
        {"\"a,b\",c", "a,b", "c"},
        {"'it''s',x", "it's", "x"},
        {"\"x\"^m^J,y", AnsiString("x\r\n"), "y"},
        {"\"x\"#65#321,y", AnsiString("xAA"), "y"},    // 321 mod 256 = 65
        {"\"x\"#,y", AnsiString("x\0", 2), "y"},       // "#" without digits gives 0
        {"\"x\"^", "x^", ""},                           // an escape at the very end stays
        {"\"x\"#", "x#", ""},
        {"a^M#13,b", "a^M#13", "b"},                    // no quote: no escapes
        {"\"open, never closed", "open, never closed", ""},
    };
    for (const Case& c : cases) {
        AnsiString text = c.Text;
        AnsiString token;
        SplitQuotedToken(text, ",", token);
        EXPECT_EQ(token, c.Token) << c.Text;
        EXPECT_EQ(text, c.Rest) << c.Text;
    }
}

TEST(NumberTextTest, TakeCommaIntAndTextToFloatDef)
{
    struct Case {
        const char* Text;
        int32_t Default;
        int32_t Value;
        const char* Rest;
    };
    // The first field is removed even when it can't be read as a number and the default is
    // returned. Just one comma goes with it, so "-8,," leaves ",".
    const Case cases[] = {
        {"12,34", 0, 12, "34"},
        {"x,34", 5, 5, "34"},
        {"7", 0, 7, ""},
        {"", 9, 9, ""},
        {",4", 3, 3, "4"},
        {"-8,,", 0, -8, ","},
    };
    for (const Case& c : cases) {
        AnsiString text = c.Text;
        EXPECT_EQ(TakeCommaInt(text, c.Default), c.Value) << c.Text;
        EXPECT_EQ(text, c.Rest) << c.Text;
    }

    EXPECT_DOUBLE_EQ(TextToFloatDef("2.5", 1), 2.5);
    EXPECT_DOUBLE_EQ(TextToFloatDef("", 1.5), 1.5);
    EXPECT_DOUBLE_EQ(TextToFloatDef("abc", -1), -1);
}

TEST(NumberRoutinesTest, SignsInt64AndUnixTime)
{
    EXPECT_EQ(IntSign(-7), -1);
    EXPECT_EQ(IntSign(0), 0);
    EXPECT_EQ(IntSign(INT64_MAX), 1);
    EXPECT_EQ(FloatSign(-0.5), -1);
    EXPECT_EQ(FloatSign(0.0), 0);
    // Even a tiny positive value has sign 1; there is no tolerance around zero.
    EXPECT_EQ(FloatSign(1e-300), 1);
    // The low half comes first, then the high half.
    EXPECT_EQ(MakeInt64(0x89ABCDEF, 0x01234567), int64_t(0x0123456789ABCDEF));
    EXPECT_EQ(MakeInt64(0xFFFFFFFF, 0xFFFFFFFF), -1);
    // 25569 is the TDateTime day number of 1 January 1970. A day and a half later, 86400 + 43200
    // seconds, gives 25570.5.
    EXPECT_DOUBLE_EQ(UnixTimeToDateTime(0), 25569.0);
    EXPECT_DOUBLE_EQ(UnixTimeToDateTime(86400 + 43200), 25570.5);
}

TEST(MemoryRoutinesTest, SameBytesAndMoveAndAdvance)
{
    EXPECT_TRUE(SameBytes("abc", "abd", 2));
    EXPECT_FALSE(SameBytes("abc", "abd", 3));
    // Null pointers are accepted when there are no bytes to compare.
    EXPECT_TRUE(SameBytes(nullptr, nullptr, 0));

    const uint8_t source[6] = {1, 2, 3, 4, 5, 6};
    uint8_t dest[6] = {};
    // Both pointers are passed by reference and move along, so the second call continues where the
    // first stopped. After 2 + 3 bytes the sixth destination byte is still 0.
    const uint8_t* s = source;
    uint8_t* d = dest;
    MoveAndAdvance(s, d, 2);
    MoveAndAdvance(s, d, 3);
    EXPECT_EQ(s, source + 5);
    EXPECT_EQ(d, dest + 5);
    EXPECT_EQ(std::memcmp(dest, "\1\2\3\4\5\0", 6), 0);

    // Forward byte by byte: a destination one above the source repeats the first byte.
    uint8_t run[5] = {7, 0, 0, 0, 0};
    uint8_t* from = run;
    uint8_t* to = run + 1;
    // Each step reads the byte that the previous step wrote, which spreads the 7 over the whole
    // array. A memmove would give 7, 7, 0, 0, 0 instead.
    MoveAndAdvance(from, to, 4);
    EXPECT_EQ(std::memcmp(run, "\7\7\7\7\7", 5), 0);

    EXPECT_EQ(AddressOf(run + 3) - AddressOf(run), 3u);
}

TEST(StreamRoutinesTest, ReadSizedRecordLongerAndShorterStoredRecords)
{
    TMemoryStream stream;
    for (int i = 0; i < 64; ++i)
        stream.WriteValue<uint8_t>(uint8_t(i));

    uint8_t buffer[32];
    // The stream holds 0 to 63, so 0xEE can't come from it and marks bytes that were not written.
    std::memset(buffer, 0xEE, sizeof(buffer));
    stream.SetPosition(0);
    // The stored record has 40 bytes but the buffer only 32: the result is the count copied, and
    // the remaining 8 bytes are skipped so that the stream stands at the next record.
    EXPECT_EQ(ReadSizedRecord(stream, buffer, 40, 32), 32);
    EXPECT_EQ(stream.Position(), 40);
    EXPECT_EQ(buffer[31], 31);

    std::memset(buffer, 0xEE, sizeof(buffer));
    stream.SetPosition(0);
    // A shorter stored record fills only its own 24 bytes and leaves the rest of the buffer as the
    // caller prepared it.
    EXPECT_EQ(ReadSizedRecord(stream, buffer, 24, 32), 24);
    EXPECT_EQ(stream.Position(), 24);
    EXPECT_EQ(buffer[23], 23);
    for (int i = 24; i < 32; ++i)
        EXPECT_EQ(buffer[i], 0xEE);

    // Only 4 of the 8 bytes asked for are left here.
    stream.SetPosition(60);
    EXPECT_THROW(ReadSizedRecord(stream, buffer, 8, 32), EReadError);
    stream.SetPosition(0);
    EXPECT_THROW(ReadSizedRecord(stream, buffer, -1, 32), EReadError);
}

TEST(StreamRoutinesTest, StringsRoundTripAndHostileLengths)
{
    TMemoryStream stream;
    WriteStreamString(stream, "hello");
    WriteStreamString(stream, "");
    WriteStreamString(stream, AnsiString("a\0b", 3));
    WriteStreamText(stream, "");
    WriteStreamLine(stream, "end");
    // Each string has a 4-byte length in front, lowest byte first, even when it is empty. Text is
    // written without a length, so the empty one adds nothing, and the line adds "end" with CR and
    // LF: 9 + 4 + 7 + 0 + 5 = 25.
    EXPECT_EQ(stream.Size(), 4 + 5 + 4 + 4 + 3 + 5);
    EXPECT_EQ(std::memcmp(stream.Memory(), "\5\0\0\0hello", 9), 0);

    stream.SetPosition(0);
    EXPECT_EQ(ReadStreamString(stream), "hello");
    EXPECT_EQ(ReadStreamString(stream), "");
    EXPECT_EQ(ReadStreamString(stream), AnsiString("a\0b", 3));
    char tail[5];
    stream.ReadBuffer(tail, 5);
    EXPECT_EQ(AnsiString(tail, 5), "end\r\n");

    // A length far beyond what the stream holds is refused before anything is allocated.
    TStringStream hostile(AnsiString("\xFF\xFF\xFF\x7Fxyz", 7));
    EXPECT_THROW(ReadStreamString(hostile), EReadError);
    // The length says 4 but just 3 bytes follow, the closest case that has to fail.
    TStringStream shortByOne(AnsiString("\x04\0\0\0xyz", 7));
    EXPECT_THROW(ReadStreamString(shortByOne), EReadError);
    // Read as a signed number this length is -1, which counts as an empty string and not as an
    // error.
    TStringStream negative(AnsiString("\xFF\xFF\xFF\xFFxyz", 7));
    EXPECT_EQ(ReadStreamString(negative), "");
    TStringStream truncatedLength(AnsiString("\x04\0", 2));
    EXPECT_THROW(ReadStreamString(truncatedLength), EReadError);
}

// --- Lists

class TTracked : public TObject {
public:
    // The counter belongs to the test and must outlive the object, since the destructor writes to
    // it.
    explicit TTracked(int* freed) : FFreed(freed) {}
    ~TTracked() override { ++*FFreed; }

private:
    int* FFreed;
};

// The reference-counted counterpart: its destructor runs when the last reference is released, so
// the counter tells a release from an outright delete.
class TTrackedShared : public TSmartInterface {
public:
    explicit TTrackedShared(int* freed) : FFreed(freed) {}
    ~TTrackedShared() override { ++*FFreed; }

private:
    int* FFreed;
};

// The parameter says whether the list owns its objects; the expected counts are the same for both
// values.
class TListFreeTest : public ::testing::TestWithParam<bool> {};

TEST_P(TListFreeTest, FreesPlainObjectsAndReleasesCountedOnes)
{
    int freed = 0;
    int sharedFreed = 0;
    TObjectList list(GetParam());
    list.Add(new TTracked(&freed));
    auto* soleOwner = new TTrackedShared(&sharedFreed); // only the list's reference
    list.Add(soleOwner);
    // An empty entry must be passed over without disturbing the others.
    list.Add(nullptr);
    auto* heldElsewhere = new TTrackedShared(&sharedFreed);
    TRefPtr<TTrackedShared> holder(heldElsewhere); // a second reference
    list.Add(heldElsewhere);
    list.Add(new TTracked(&freed));

    FreeListObjects(&list);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(freed, 2);       // not freed twice by an owning list
    EXPECT_EQ(sharedFreed, 1); // the sole-owner one only
    // The raw pointer can still be read because the holder keeps the object alive; exactly the
    // list's reference must be gone.
    EXPECT_EQ(heldElsewhere->RefCount(), 1);
    holder.Reset();
    EXPECT_EQ(sharedFreed, 2);

    FreeListObjects(nullptr);
}

INSTANTIATE_TEST_SUITE_P(OwningAndNot, TListFreeTest, ::testing::Bool());

TEST(StringsObjectsTest, ClearAndFreeGiveUpEveryLineObject)
{
    for (bool owning : {false, true}) {
        int freed = 0;
        int sharedFreed = 0;
        TStringList list;
        list.SetOwnsObjects(owning);
        list.AddObject("a", new TTracked(&freed));
        list.AddObject("b", nullptr);
        auto* heldElsewhere = new TTrackedShared(&sharedFreed);
        TRefPtr<TTrackedShared> holder(heldElsewhere);
        list.AddObject("c", heldElsewhere);
        list.AddObject("d", new TTrackedShared(&sharedFreed));

        ClearStringsObjects(&list);
        EXPECT_EQ(list.Count(), 0);
        // Clearing must hand back the list with the ownership setting it came with.
        EXPECT_EQ(list.OwnsObjects(), owning);
        EXPECT_EQ(freed, 1);
        EXPECT_EQ(sharedFreed, 1);
        holder.Reset();
        EXPECT_EQ(sharedFreed, 2);

        // The list is filled again after clearing, which shows that it stays usable. The count
        // then goes from 1 to 2, so the first object isn't freed again.
        list.AddObject("e", new TTracked(&freed));
        FreeStringsObjects(&list);
        EXPECT_EQ(freed, 2);
        EXPECT_EQ(list.Count(), 0);
    }
    ClearStringsObjects(nullptr);
    FreeStringsObjects(nullptr);
}

} // namespace
} // namespace kym

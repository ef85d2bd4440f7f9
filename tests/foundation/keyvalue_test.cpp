/*
 * Checks a text format made of KEY=value items with blanks between them, in which a value may be
 * quoted or be a bracketed group of further items. The first tests read and write single values,
 * and bytes that have a meaning in the format must come back unchanged after quoting. Later ones
 * turn string lists, a registry tree and object lists into such text, and most of the lists back
 * again. Objects are rebuilt through a prototype, a class function or a table of registered
 * classes, which the test classes here join at program start. A counter of live objects shows
 * whether the readers free what they discard.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "foundation/dutils_keyvalue.h"
#include "foundation/uAsStrings.h"
#include "foundation/uDate.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/strings.h"
#include "platform/sys/registry.h"

namespace kym {
namespace {

// ---- Reading ----

struct TReadCase {
    const char* Text;
    const char* Key;
    const char* Expected; // with the default "<default>"
};

TEST(KeyValueRead, FindsTheFirstItemOfTheKeyAtDepthZero)
{
    // Keys match in either case, only outside brackets and quotes, and the first match wins. A
    // group loses its outer brackets, and a doubled quote stands for one. After a closing quote, #
    // and a number add one byte: #9 is a tab, and #300 gives 300 - 256 = 44, a comma.
    const TReadCase cases[] = {
        {"A=1 B=2", "b", "2"},
        {"A=1 B=2", "C", "<default>"},
        {"A= B=2", "A", ""},
        {"A=(X=1 Y=(Z=2)) B=3", "A", "X=1 Y=(Z=2)"},
        {"A=(X=1 Y=(Z=2)) B=3", "B", "3"},
        {"A=(X=1 Y=(Z=2)) B=3", "X", "<default>"},
        {"A=1 A=2", "A", "1"},
        {"XY=1 X=2", "X", "2"},
        {"A=1\tB=2", "A", "1\tB=2"},     // a tab does not separate items
        {"A=1\tB=2", "B", "<default>"},
        {"A=1\r\nB=2", "B", "2"},
        {"N=\"a (b) \"\"c\"\"\" M=1", "N", "a (b) \"c\""},
        {"N=\"x=1 M=2\" M=3", "M", "3"},   // keys inside quotes are not keys
        {"D=\"2024/01/05 08:30:00\" E=1", "D", "2024/01/05 08:30:00"},
        {"V=\"a\"#9\"b\"", "V", "a\tb"},
        {"V=\"\"#9", "V", "\t"},
        {"V=\"x\"#300", "V", "x,"},        // codes are taken modulo 256
        {"V=caf\xE9", "V", "caf\xE9"},
        {"V=\"", "V", "\""},
        {"V=()", "V", ""},
        {"K==1", "K", "=1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadKeyValue(c.Text, c.Key, "<default>"), c.Expected) << c.Text << " [" << c.Key << "]";
    // GetKeyValue returns an empty text for a missing key, so it cannot tell that from an empty
    // value; ReadKeyValue with its default can.
    EXPECT_EQ(GetKeyValue("A=1", "B"), "");
    // A # without digits adds a zero byte, so the expected string needs its length of 3 spelled
    // out.
    EXPECT_EQ(ReadKeyValue("V=\"x\"#\"y\"", "V", ""), std::string("x\0y", 3));
}

// Unbalanced quotes and parentheses run the value to the end of the text; nothing raises.
TEST(KeyValueRead, DamagedTextRunsToItsEnd)
{
    // The last character is dropped as if it were the closing quote, so the final 1 is missing
    // from the value. The unclosed bracket below behaves in the same way.
    EXPECT_EQ(GetKeyValue("A=\"abc B=1", "A"), "abc B=");
    EXPECT_FALSE(HasKey("A=\"abc B=1", "B"));
    EXPECT_EQ(GetKeyValue("A=(X=1 B=2", "A"), "X=1 B=");
    EXPECT_EQ(GetKeyValue("A=(X=1 B=2", "B"), "");
    // A closing bracket too many does not hide the items after it.
    EXPECT_EQ(GetKeyValue("A=1) B=2", "B"), "2");
    EXPECT_EQ(GetKeyValue("", "A"), "");
    // A bare word counts as a key for HasKey but has no value to read.
    EXPECT_EQ(GetKeyValue("A", "A"), "");
}

TEST(KeyValueRead, Integers)
{
    const char* text = "N=42 NEG=-7 Q=\"12\" E= W=x BIG=99999999999";
    EXPECT_EQ(ReadKeyInt(text, "n", -1), 42);
    EXPECT_EQ(ReadKeyInt(text, "NEG", -1), -7);
    EXPECT_EQ(ReadKeyInt(text, "Q", -1), 12);
    // The default also stands in for a value that is present but empty, no number, or too large
    // for 32 bits, such as 99999999999.
    EXPECT_EQ(ReadKeyInt(text, "E", -1), -1);
    EXPECT_EQ(ReadKeyInt(text, "W", -1), -1);
    EXPECT_EQ(ReadKeyInt(text, "BIG", -1), -1);
    EXPECT_EQ(GetKeyInt(text, "ABSENT", 5), 5);
}

TEST(KeyValueRead, HasKeyTestsWholeKeysAtItemStarts)
{
    EXPECT_TRUE(HasKey("XY=1 X=2", "X"));
    EXPECT_TRUE(HasKey("XY=1 X=2", "XY"));
    EXPECT_FALSE(HasKey("XY=1 X=2", "XYZ"));
    EXPECT_FALSE(HasKey("XY=1", "X"));
    EXPECT_TRUE(HasKey("A=1 FLAG", "flag"));          // a bare word counts
    // The tab ends the word FLAG, although it does not start a new item for B.
    EXPECT_TRUE(HasKey("FLAG\tB=2", "FLAG"));
    EXPECT_FALSE(HasKey("A=(X=1)", "X"));
    EXPECT_FALSE(HasKey("A=\"X=1\"", "X"));
    EXPECT_FALSE(HasKey("", "X"));
}

// HasKey, ReadKeyValue and DeleteKeyValue agree on where a key stands: control characters
// that open an item (which trimming the result would cut) lead its key, inside an item they
// do not; an empty key stands nowhere. What HasKey does not see, deleting leaves alone.
TEST(KeyValueRead, TheReadersAndDeletionAgreeWhereAKeyStands)
{
    struct TCase {
        // A std::string, because one of the texts holds a zero byte that would end a plain C
        // string.
        std::string Text;
        const char* Key;
        bool Has;
        const char* Value; // "<default>" when not found
        const char* Deleted;
    };
    // The literals are split after the hex escapes because A is a hex digit too: written in one
    // piece, the escape would swallow it.
    const TCase cases[] = {
        {std::string("\x03" "A=1"), "A", true, "1", ""},
        {std::string("B=2 \x01\x02" "A=1 C=3"), "a", true, "1", "B=2 C=3"},
        {std::string("\t" "A=1"), "A", true, "1", ""},
        {std::string("B=2\x03" "A=1"), "A", false, "<default>", "B=2\x03" "A=1"},
        {std::string("A=1\tB=2"), "B", false, "<default>", "A=1\tB=2"},
        {std::string(""), "", false, "<default>", ""},
        {std::string("\0", 1), "", false, "<default>", ""},
        {std::string("=1 A=2"), "", false, "<default>", "=1 A=2"},
    };
    for (const TCase& c : cases) {
        // PrintToString shows control characters as escapes, so a failure message stays readable.
        const std::string shown = ::testing::PrintToString(c.Text) + " key " + c.Key;
        EXPECT_EQ(HasKey(c.Text, c.Key), c.Has) << shown;
        EXPECT_EQ(ReadKeyValue(c.Text, c.Key, "<default>"), c.Value) << shown;
        EXPECT_EQ(DeleteKeyValue(c.Text, c.Key), c.Deleted) << shown;
        // The extra key Z occurs in none of the texts, so deleting by list must give the same
        // result as deleting one key.
        EXPECT_EQ(DeleteKeyValues(c.Text, {c.Key, "Z"}), c.Deleted) << shown;
    }
}

// ---- Writing ----

TEST(KeyValueWrite, Quoting)
{
    EXPECT_EQ(QuoteValue(""), "\"\"");
    // QuoteValue trims first, and an empty result is written as two quotes, so that the key keeps
    // a visible value.
    EXPECT_EQ(QuoteValue("  \t "), "\"\"");
    EXPECT_EQ(QuoteValue(" word "), "word");
    // Bytes from 127 up need no quotes.
    EXPECT_EQ(QuoteValue("caf\xE9\x7F\xFF"), "caf\xE9\x7F\xFF");
    EXPECT_EQ(QuoteValue("two words"), "\"two words\"");
    EXPECT_EQ(QuoteValue("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(QuoteValue("f(x)"), "\"f(x)\"");
    // With false the value is not trimmed. Control characters stand outside the quotes as codes,
    // so the quoted run closes before the tab and opens again after it.
    EXPECT_EQ(QuoteKeyValue("a\tb", false), "\"a\"#9\"b\"");
    // A value that begins with a control character starts with an empty pair of quotes, since the
    // codes count only after a closing quote.
    EXPECT_EQ(QuoteKeyValue("\t", false), "\"\"#9");
    EXPECT_EQ(QuoteKeyValue("\r\n\"", false), "\"\"#13#10\"\"\"\"");
    EXPECT_EQ(QuoteKeyValue(" x ", false), "\" x \"");
}

// Every byte, alone and all together, reads back as written.
TEST(KeyValueWrite, EveryByteRoundTrips)
{
    std::string all;
    for (int b = 0; b < 256; ++b) {
        std::string value(1, char(b));
        all += value;
        // The Z item behind the value shows that reading stopped at the right place and did not
        // run into the next item.
        std::string text = "K=" + QuoteKeyValue(value, false) + " Z=1";
        ASSERT_EQ(GetKeyValue(text, "K"), value) << "byte " << b << ": " << text;
        ASSERT_EQ(GetKeyValue(text, "Z"), "1") << "byte " << b;
    }
    std::string text = "A=(B=1) K=" + QuoteKeyValue(all, false) + " Z=1";
    EXPECT_EQ(GetKeyValue(text, "K"), all);
    EXPECT_EQ(GetKeyValue(text, "Z"), "1");
    EXPECT_EQ(DeleteKeyValue(text, "K"), "A=(B=1) Z=1");

    // The fixed seed makes each run try the same 500 values.
    std::mt19937 rng(99);
    for (int trial = 0; trial < 500; ++trial) {
        std::string value(rng() % 12, '\0');
        // The literal has 12 characters, and its terminating zero is the 13th, so the remainder by
        // 13 also picks zero bytes.
        for (auto& c : value)
            c = "a\"( )#9\t\r\n\x01\xE9"[rng() % 13];
        ASSERT_EQ(GetKeyValue("K=" + QuoteKeyValue(value, false), "K"), value);
    }
}

// Inside a "(...)" group a value's own brackets or quotes must not end the group early.
TEST(KeyValueWrite, ValuesRoundTripInsideGroups)
{
    // Texts that would close the group, open another one or pass for an item of their own if they
    // were written without protection.
    std::vector<std::string> values = {")", "a)b", "((", "f(x)", "x) Z=9", "\"", "say \"hi\")", "#9)", ""};
    for (int b = 0; b < 256; ++b)
        values.emplace_back(1, char(b));
    for (const std::string& value : values) {
        for (bool trim : {false, true}) {
            const std::string quoted = QuoteKeyValue(value, trim);
            const std::string text = "A=1 G=(K=" + quoted + " Z=1) W=2";
            const AnsiString group = GetKeyValue(text, "G");
            // Trimming may change the value, so the same quoted text read outside a group is the
            // measure then.
            const std::string expected = trim ? std::string(GetKeyValue("K=" + quoted, "K")) : value;
            EXPECT_EQ(GetKeyValue(group, "K"), expected) << text;
            EXPECT_EQ(GetKeyValue(group, "Z"), "1") << text;
            EXPECT_EQ(GetKeyValue(text, "W"), "2") << text;
        }
    }
}

TEST(KeyValueWrite, DeleteAndSet)
{
    // Deleting takes out every item of the key at depth zero, not just the first one that reading
    // would find.
    EXPECT_EQ(DeleteKeyValue("A=1 A=2", "A"), "");
    // Setting deletes the old items and appends the new one at the end, so the order of items can
    // change.
    EXPECT_EQ(SetKeyValue("A=1 A=2", "A", "3"), "A=3");
    EXPECT_EQ(DeleteKeyValue("XY=1 X=2", "X"), "XY=1");
    EXPECT_EQ(RemoveKeyValue("A=1 B=2 C=3", "b"), "A=1 C=3");
    EXPECT_EQ(DeleteKeyValue("A=1 B=2", "B"), "A=1");
    EXPECT_EQ(DeleteKeyValue("FLAG A=1", "FLAG"), "A=1");
    EXPECT_EQ(DeleteKeyValue("A=1\tB=2 C=3", "B"), "A=1\tB=2 C=3");
    // The A inside the group of B belongs to that group and stays.
    EXPECT_EQ(DeleteKeyValues("A=1 B=(A=5) C=\"x y\" D=4 A=6", {"A", "C"}), "B=(A=5) D=4");
    EXPECT_EQ(DeleteKeyValues("  A=1  ", {}), "A=1");
    // The value is put in as it stands, so the caller must quote it first. The new item takes the
    // spelling of the key given here.
    EXPECT_EQ(WriteKeyValue("A=1 B=2", "b", QuoteValue("x y")), "A=1 b=\"x y\"");
    EXPECT_EQ(WriteKeyValue("", "A", "1"), "A=1");
    // A key that trimming a leading control character bares goes at once: a second write of
    // the key leaves the text as the first left it.
    for (const char* text : {"\x03NAME     \x03NAME   ", "\x03NAME", "\x01NAME=1 \x02NAME B=2", "\x03NAMES X"}) {
        const AnsiString once = WriteKeyValue(text, "NAME", "\"\"");
        EXPECT_EQ(WriteKeyValue(once, "NAME", "\"\""), once) << text;
    }
    EXPECT_EQ(WriteKeyValue("\x03NAME     \x03NAME   ", "NAME", "2"), "NAME=2");
    EXPECT_EQ(DeleteKeyValue("\x01NAME=1 \x02NAME B=2", "NAME"), "B=2");
    EXPECT_EQ(DeleteKeyValue("\x03NAMES X", "NAME"), "NAMES X");
    // Changes a nested value step by step: the inner text is edited, put back into brackets and
    // set as the value of the outer key.
    EXPECT_EQ(GetKeyValue(SetKeyValue("A=(B=1 C=2)", "A", "(" + SetKeyValue("B=1 C=2", "C", "9") + ")"), "A"),
              "B=1 C=9");
}

TEST(KeyValueWrite, DatesStandInQuotes)
{
    TDateTime when = EncodeDateTime(2024, 1, 5, 8, 30, 0, 0);
    // Date and time are parted by a blank, which would end an unquoted value.
    AnsiString text = SetKeyValue("TYPE=1", "FROM", QuoteValue(DateTimeToKeyText(when)));
    // The difference is measured in days: 1e-8 of a day is just under a millisecond.
    EXPECT_NEAR(StrToDateTimeFmt(kKeyDateTimeFormat, GetKeyValue(text, "FROM")), when, 1e-8);
}

TEST(KeyValueWrite, StringsToKeyText)
{
    TStringList lines;
    for (const char* line : {"NAME=Hello World", "", "BARE", "Q=\"say \"\"hi\"\"\"", "E=", "T= padded "})
        lines.Add(line);
    // Empty lines vanish and a bare word stays bare. Values are trimmed and quoted where needed,
    // and Q, already quoted, is not quoted a second time.
    AnsiString text = StringsToKeyText(lines);
    EXPECT_EQ(text, "NAME=\"Hello World\" BARE Q=\"say \"\"hi\"\"\" E=\"\" T=padded");
    EXPECT_EQ(GetKeyValue(text, "Q"), "say \"hi\"");
    EXPECT_TRUE(HasKey(text, "BARE"));
}

class RegistryText : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process number keeps test programs that run side by side out of each other's
        // directory.
        FDir = std::filesystem::temp_directory_path() / ("kym-kv-reg-" + std::to_string(::getpid()));
        std::filesystem::create_directories(FDir);
        // Has to be set before a test creates its TRegistry, so that the keys land in this
        // directory.
        setenv("KYM_REGISTRY_DIR", FDir.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("KYM_REGISTRY_DIR");
        std::filesystem::remove_all(FDir);
    }

private:
    std::filesystem::path FDir;
};

TEST_F(RegistryText, ValuesAndSubkeysBecomeOneText)
{
    TRegistry reg(HKEY_CURRENT_USER);
    // Each path begins with a backslash and so counts from the root, whichever key was opened
    // before. The last one opened without a further subkey is where the walk starts.
    ASSERT_TRUE(reg.OpenKey("\\Software\\KymTest\\Inner\\Deeper", true));
    reg.WriteInteger("Level", 3);
    ASSERT_TRUE(reg.OpenKey("\\Software\\KymTest\\Inner", true));
    reg.WriteString("Inner", "x");
    ASSERT_TRUE(reg.OpenKey("\\Software\\KymTest\\Empty", true));
    ASSERT_TRUE(reg.OpenKey("\\Software\\KymTest", true));
    reg.WriteString("Name", " Hello World ");
    reg.WriteInteger("Port", 3452);
    reg.WriteFloat("Ratio", 1.5);
    // Binary values have no place in the text, so Blob must be missing from the result.
    const unsigned char blob[3] = {1, 2, 3};
    reg.WriteBinaryData("Blob", blob, sizeof blob);
    reg.WriteExpandString("Path", "%HOME%");

    AnsiString text = RegistryToKeyText(reg);
    // Values come first and each subkey follows as a bracketed group. Path keeps its %HOME%
    // unexpanded, and a value may share its name with the key that holds it.
    EXPECT_EQ(text, "Name=\"Hello World\" Port=3452 Ratio=1.5 Path=%HOME% Inner=(Inner=x Deeper=(Level=3)) Empty=()");
    // The walk goes into the subkeys with the same object, so it must return to the key it started
    // from.
    EXPECT_EQ(reg.CurrentPath(), "Software\\KymTest");
    EXPECT_EQ(ReadKeyInt(GetKeyValue(GetKeyValue(text, "Inner"), "Deeper"), "Level", 0), 3);

    ASSERT_TRUE(reg.OpenKey("\\Software\\KymTest\\Empty", false));
    // Taken alone an empty key gives an empty text; as a subkey above it still shows as Empty=().
    EXPECT_EQ(RegistryToKeyText(reg), "");
}

// ---- Lists ----

// Counts live instances so that tests see what the readers free.
int gLiveItems = 0;

// An item whose text names its class, so that TextToObjectList can find out what to create. Name
// is quoted because it may hold blanks; Value needs no quotes.
class TTestItem : public TAsStringObject {
public:
    TTestItem() { ++gLiveItems; }
    ~TTestItem() override { --gLiveItems; }
    AnsiString Name;
    int32_t Value = 0;

    AnsiString GetText() const override
    {
        return "CLASS=" + ClassName() + " NAME=" + QuoteValue(Name) + " VALUE=" + IntToStr(Value);
    }
    void SetText(const AnsiString& text) override
    {
        Name = GetKeyValue(text, "NAME");
        Value = ReadKeyInt(text, "VALUE", 0);
        // Refuses only after the object exists and is filled, so the live count shows whether the
        // reader frees it.
        if (Name == "fail")
            throw std::runtime_error("refused");
    }
    std::unique_ptr<TAsStringObject> Create() const override { return std::make_unique<TTestItem>(); }
};

// A reference-counted-style object that offers its text only through the interface.
class TTestForm : public TObject, public ITextForm {
public:
    AnsiString Text;
    AnsiString GetText() const override { return Text; }
    void SetText(const AnsiString& text) override { Text = text; }
    // Returns a new object that belongs to the caller, without touching this one, so that a
    // prototype can be used again and again.
    TObject* CreateFromText(const AnsiString& text) const override
    {
        auto obj = new TTestForm;
        obj->Text = text;
        return obj;
    }
    TObject* Clone() const override { return CreateFromText(Text); }
};

// Registered below although it has no text form: a reader may create one from its class name but
// can give it no text, and so has to free it.
class TNoTextForm : public TObject {
public:
    TNoTextForm() { ++gLiveItems; }
    ~TNoTextForm() override { --gLiveItems; }
};

// These constants enter the classes in the table during static initialization, before a test runs.
const TTextFormClassRegistration<TTestItem> gRegisterTestItem("TTestItem");
const TTextFormClassRegistration<TTestForm> gRegisterTestForm("TTestForm");
const TTextFormClassRegistration<TNoTextForm> gRegisterNoTextForm("TNoTextForm");

// Gives null for an object of another class; the list goes on owning the object.
TTestItem* Item(const TObjectList& list, int i)
{
    return dynamic_cast<TTestItem*>(list.Items(i));
}

TEST(KeyValueLists, ObjectListWritesPositionsWithTextForms)
{
    // The list is created as owner, so it frees the objects added below.
    TObjectList list(true);
    auto a = new TTestItem;
    a->Name = "first one";
    a->Value = 1;
    list.Add(a);
    list.Add(nullptr);
    auto form = new TTestForm;
    form->Text = "X=1";
    list.Add(form);
    list.Add(new TNoTextForm);
    AnsiString text = ObjectListToText(&list);
    // COUNT includes the positions without text, the null and the object that has no text form,
    // and numbering starts at 1. So ITEM2 and ITEM4 are missing, yet ITEM3 keeps its place.
    EXPECT_EQ(text, "COUNT=4 ITEM1=(CLASS=TTestItem NAME=\"first one\" VALUE=1) ITEM3=(X=1)");
    EXPECT_EQ(ObjectListToText(nullptr), "COUNT=0");

    TObjectList back(true);
    // The class is fixed by the caller here, so CLASS in the text plays no part and ITEM3, written
    // by a form, comes back as a TTestItem.
    TextToListOfClass(back, text, AsStringClassOf<TTestItem>);
    ASSERT_EQ(back.Count(), 4);
    EXPECT_EQ(Item(back, 0)->Name, "first one");
    EXPECT_EQ(Item(back, 0)->Value, 1);
    EXPECT_EQ(Item(back, 1)->Name, "");  // an empty position is made from an empty text
}

TEST(KeyValueLists, FactoryFillsEmptyPositionsFromEmptyText)
{
    TTestForm prototype;
    TObjectList list(true);
    TextToListByFactory(list, "COUNT=2 ITEM2=(A=1 B=(C=2))", prototype);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(dynamic_cast<TTestForm*>(list.Items(0))->Text, "");
    EXPECT_EQ(dynamic_cast<TTestForm*>(list.Items(1))->Text, "A=1 B=(C=2)");

    TObjectList none(true);
    // A negative COUNT makes nothing, and neither does a missing one, even if items follow.
    TextToListByFactory(none, "COUNT=-3 ITEM1=(A=1)", prototype);
    TextToListByFactory(none, "ITEM1=(A=1)", prototype);
    EXPECT_EQ(none.Count(), 0);
}

// Only registered classes are ever made from a text; whatever the text names otherwise, and
// items that fail, are skipped and freed.
TEST(KeyValueLists, ObjectListMakesOnlyRegisteredClasses)
{
    int before = gLiveItems;
    {
        TObjectList list(true);
        // Items 1, 6 and 7 survive. The others fall out in turn: TStringList is not registered,
        // ITEM3 names no class, ITEM4 throws in SetText although its class is found in lower case,
        // and ITEM5 has no text form.
        TextToObjectList(list, "COUNT=7"
                               " ITEM1=(CLASS=TTestItem NAME=a VALUE=5)"
                               " ITEM2=(CLASS=TStringList)"
                               " ITEM3=(NAME=noclass)"
                               " ITEM4=(CLASS=ttestitem NAME=fail)"
                               " ITEM5=(CLASS=TNoTextForm)"
                               " ITEM6=(CLASS=TTestForm Q=1)"
                               " ITEM7=(CLASS=TTestItem NAME=\"b c\")");
        // Skipped items leave no gap, so positions in the list need not match the numbers in the
        // text.
        ASSERT_EQ(list.Count(), 3);
        EXPECT_EQ(Item(list, 0)->Value, 5);
        EXPECT_EQ(dynamic_cast<TTestForm*>(list.Items(1))->Text, "CLASS=TTestForm Q=1");
        EXPECT_EQ(Item(list, 2)->Name, "b c");
        // Two and not three, because TTestForm does not take part in the counting.
        EXPECT_EQ(gLiveItems, before + 2);
    }
    EXPECT_EQ(gLiveItems, before);
    EXPECT_EQ(FindTextFormClass("TStringList"), nullptr);
    // Class names are looked up without regard to case, as keys are.
    EXPECT_NE(FindTextFormClass("TTESTITEM"), nullptr);
}

TEST(KeyValueLists, StringListsRoundTrip)
{
    TStringList list;
    list.SetOwnsObjects(true);
    list.Add("plain");
    auto form = new TTestForm;
    form->Text = "K=\"v w\"";
    list.AddObject("with \"quotes\" and blanks", form);
    list.Add("");
    AnsiString text = StringsToText(&list);
    // TEXT is written for each position, even an empty string, while ITEM appears only where an
    // object is attached.
    EXPECT_EQ(text, "COUNT=3 TEXT1=plain TEXT2=\"with \"\"quotes\"\" and blanks\" ITEM2=(K=\"v w\") TEXT3=\"\"");
    EXPECT_EQ(StringsToText(nullptr), "COUNT=0");

    TTestForm prototype;
    TStringList back;
    back.SetOwnsObjects(true);
    TextToStrings(back, text, &prototype);
    ASSERT_EQ(back.Count(), 3);
    EXPECT_EQ(back[0], "plain");
    EXPECT_EQ(back[1], "with \"quotes\" and blanks");
    EXPECT_EQ(back[2], "");
    EXPECT_EQ(back.Objects(0), nullptr);
    ASSERT_NE(back.Objects(1), nullptr);
    EXPECT_EQ(dynamic_cast<TTestForm*>(back.Objects(1))->Text, "K=\"v w\"");

    TStringList noFactory;
    TextToStrings(noFactory, text, nullptr);
    ASSERT_EQ(noFactory.Count(), 3);
    // Without a prototype the strings are still read in full, and only their objects are left out.
    EXPECT_EQ(noFactory.Objects(1), nullptr);
}

TEST(KeyValueLists, NestedListsInsideObjects)
{
    TObjectList inner(true);
    for (int i = 1; i <= 3; ++i) {
        auto item = new TTestItem;
        item->Name = "n" + IntToStr(i);
        item->Value = i;
        inner.Add(item);
    }
    // A list's text becomes a value by being put in brackets, which keeps its COUNT and items
    // apart from the outer keys.
    AnsiString outer = "FLAGS=1 ITEMS=(" + ObjectListToText(&inner) + ") TAIL=x";
    EXPECT_EQ(GetKeyValue(outer, "TAIL"), "x");
    EXPECT_FALSE(HasKey(outer, "COUNT"));
    TObjectList back(true);
    TextToObjectList(back, GetKeyValue(outer, "ITEMS"));
    ASSERT_EQ(back.Count(), 3);
    EXPECT_EQ(Item(back, 2)->Name, "n3");
    // ITEM10 is not taken for ITEM1, nor a padded number for its position.
    TObjectList numbered(true);
    TextToListOfClass(numbered, "COUNT=2 ITEM10=(VALUE=10) ITEM01=(VALUE=1) ITEM2=(VALUE=2) ITEM2=(VALUE=3)",
                      AsStringClassOf<TTestItem>);
    ASSERT_EQ(numbered.Count(), 2);
    // Neither ITEM10 nor ITEM01 is the key ITEM1, so position 1 is made from an empty text and its
    // value is 0. Of the two ITEM2 entries the first counts.
    EXPECT_EQ(Item(numbered, 0)->Value, 0);
    EXPECT_EQ(Item(numbered, 1)->Value, 2);
}

TEST(KeyValueLists, HostileCountIsBounded)
{
    TStringList list;
    TextToStrings(list, "COUNT=2000000000 TEXT1=a", nullptr);
    // The count in the text is only a claim and must not decide how much memory is taken.
    EXPECT_LE(list.Count(), 1000000);
    EXPECT_EQ(list[0], "a");
    TObjectList objects(true);
    TextToObjectList(objects, "COUNT=2000000000");
    // Positions without an item are skipped here, so a large COUNT alone adds nothing.
    EXPECT_EQ(objects.Count(), 0);
}

TEST(KeyValueLists, CloneGoesThroughTheText)
{
    TTestItem original;
    original.Name = "copy me";
    original.Value = 9;
    // TTestItem defines no Clone itself and the base class cannot know its fields, so both values
    // must pass through GetText and SetText. The blank in the name tests the quoting on the way.
    std::unique_ptr<TAsStringObject> copy = original.Clone();
    auto item = dynamic_cast<TTestItem*>(copy.get());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Name, "copy me");
    EXPECT_EQ(item->Value, 9);
}

} // namespace
} // namespace kym

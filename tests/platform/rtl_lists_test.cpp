/*
 * Checks who frees the objects held by TObjectList and TStringList, and how TStringList looks up,
 * sorts, splits, joins and stores its lines. TCounted objects raise and lower a counter in the
 * test, which is compared after each step and again once the list has gone out of scope. Lines
 * turns a list into a vector, so that contents and order are compared in one check. The text tests
 * mostly feed tables through the setters and read the result back.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/strings.h"

namespace kym {
namespace {

// Counts live instances so that ownership mistakes show as leaks or double frees.
class TCounted : public TObject {
public:
    explicit TCounted(int* alive) : FAlive(alive) { ++*FAlive; }
    ~TCounted() override { --*FAlive; }

private:
    // Points to a counter in the test, which must outlive the object because the destructor still
    // writes to it.
    int* FAlive;
};

std::vector<AnsiString> Lines(const TStringList& list)
{
    std::vector<AnsiString> out;
    for (int i = 0; i < list.Count(); ++i)
        out.push_back(list[i]);
    return out;
}

using V = std::vector<AnsiString>;

TEST(RtlObjectList, OwningListFreesWhatItDrops)
{
    int alive = 0;
    {
        TObjectList list(true);
        auto* a = new TCounted(&alive);
        auto* b = new TCounted(&alive);
        auto* c = new TCounted(&alive);
        list.Add(a);
        list.Add(b);
        // The order becomes c, a, b, so a moves from index 0 to 1 and Delete(0) below frees c.
        list.Insert(0, c);
        EXPECT_EQ(list.IndexOf(a), 1);
        list.Delete(0); // c
        EXPECT_EQ(alive, 2);
        // Extract gives up ownership without freeing, so the count stays at 2 until the test
        // deletes the object itself.
        TObject* extracted = list.Extract(0); // a, now ours
        EXPECT_EQ(alive, 2);
        delete extracted;
        // Only b is left at this point; the new object raises the count to 2 and freeing b brings
        // it back to 1.
        list.SetItem(0, new TCounted(&alive)); // replaces b
        EXPECT_EQ(alive, 1);
        TObject stranger;
        EXPECT_EQ(list.Remove(&stranger), -1);
        auto* d = new TCounted(&alive);
        list.Add(d);
        // Remove returns the index the item had, here 1, and frees it; for an object not in the
        // list it returned -1 above.
        EXPECT_EQ(list.Remove(d), 1);
        EXPECT_EQ(alive, 1);
        list.Add(new TCounted(&alive));
        // Reordering must neither free nor duplicate an entry; the count of 0 after the block
        // would show either.
        list.Exchange(0, 1);
        list.Move(0, 1);
        EXPECT_EQ(list.Count(), 2);
        EXPECT_THROW(list.Items(2), EListError);
        EXPECT_THROW(list.Insert(5, nullptr), EListError);
    }
    EXPECT_EQ(alive, 0);

    // This object lives on the stack, so a list that does not own its items must leave it alone
    // both in Clear and in its destructor.
    TCounted kept(&alive);
    {
        TObjectList borrowed(false);
        borrowed.Add(&kept);
        borrowed.Clear();
        borrowed.Add(&kept);
    }
    EXPECT_EQ(alive, 1);
}

TEST(RtlStringList, NamesAndValues)
{
    TStringList list;
    list.Add("Name=Kym");
    list.Add("Size=12=twelve");
    list.Add("plain");
    list.Add("=empty name");

    EXPECT_EQ(list.Names(0), "Name");
    EXPECT_EQ(list.Names(2), "");
    // The line splits at its first '=', so later ones belong to the value.
    EXPECT_EQ(list.ValueFromIndex(1), "12=twelve");
    EXPECT_EQ(list.ValueFromIndex(2), ""); // a line without '=' has no value
    EXPECT_EQ(list.Values("NAME"), "Kym");
    EXPECT_EQ(list.Values("size"), "12=twelve");
    EXPECT_EQ(list.Values("missing"), "");
    EXPECT_EQ(list.Values("plain"), "");
    // The empty name matches "=empty name" but not "plain", although Names returns an empty string
    // for "plain" too: without '=' a line has no name to match.
    EXPECT_EQ(list.Values(""), "empty name");
    EXPECT_EQ(list.IndexOfName("SIZE"), 1);
    EXPECT_EQ(list.IndexOf("PLAIN"), 2);

    list.SetValue("size", "13");
    EXPECT_EQ(list[1], "size=13"); // replaced where it stood
    list.SetValue("New", "x");
    EXPECT_EQ(list[4], "New=x");
    // Setting an empty value deletes the line, taking the count from 5 to 4. For a name that is
    // not there it adds nothing.
    list.SetValue("name", "");
    EXPECT_EQ(list.IndexOfName("Name"), -1);
    EXPECT_EQ(list.Count(), 4);
    list.SetValue("absent", "");
    EXPECT_EQ(list.Count(), 4);

    list.SetCaseSensitive(true);
    EXPECT_EQ(list.IndexOfName("SIZE"), -1);
    EXPECT_EQ(list.IndexOf("PLAIN"), -1);
    // Still found with case-sensitive lookup, because the replacement above rewrote the whole line
    // with the name as passed, "size" instead of "Size".
    EXPECT_EQ(list.Values("size"), "13");
}

TEST(RtlStringList, SortedListsKeepOrderAndHandleDuplicates)
{
    TStringList list;
    list.SetSorted(true);
    for (const char* s : {"pear", "Apple", "fig", "banana", "\xC9" "clair"})
        list.Add(s);
    // Case is ignored, so "Apple" comes before "banana". The accented word goes last because its
    // first byte, 0xC9, is above the ASCII letters; there is no dictionary ordering.
    EXPECT_EQ(Lines(list), (V{"Apple", "banana", "fig", "pear", "\xC9" "clair"}));

    int index = -1;
    EXPECT_TRUE(list.Find("FIG", index));
    EXPECT_EQ(index, 2);
    // On a miss the index is where the text would be inserted: "cherry" belongs between "banana"
    // at 1 and "fig" at 2. A hit on "fig" also gives 2, so only the return value tells the two
    // apart.
    EXPECT_FALSE(list.Find("cherry", index));
    EXPECT_EQ(index, 2);
    EXPECT_EQ(list.IndexOf("PEAR"), 3);

    EXPECT_EQ(list.Add("APPLE"), 0); // ignored: already there
    EXPECT_EQ(list.Count(), 5);
    list.SetDuplicates(TDuplicates::dupError);
    try {
        list.Add("Fig");
        FAIL() << "no exception";
    } catch (const EListError& e) {
        EXPECT_STREQ(e.what(), "String list does not allow duplicates");
    }
    list.SetDuplicates(TDuplicates::dupAccept);
    list.Add("FIG");
    EXPECT_EQ(list.Count(), 6);
    // Both entries compare equal, so the check leaves open which of them comes first.
    EXPECT_TRUE(SameText(list[2], "fig") && SameText(list[3], "fig"));

    // Placing text at a chosen index could break the order, so a sorted list refuses both calls,
    // whatever the text.
    EXPECT_THROW(list.Insert(0, "zz"), EListError);
    EXPECT_THROW(list.SetString(0, "zz"), EListError);

    // Setting a value in a sorted list goes through the ordered insertion.
    list.SetValue("fig", "1");
    // The list is now Apple, banana, two figs, "fig=1", pear and the accented word. The longer
    // text sorts after its own prefix, hence index 4.
    EXPECT_EQ(list.IndexOf("fig=1"), 4);
    list.SetValue("FIG", "2");
    EXPECT_EQ(list.IndexOf("fig=2"), 4);
    EXPECT_EQ(list.Count(), 7);

    TStringList unsorted;
    for (const char* s : {"b", "a", "C"})
        unsorted.Add(s);
    unsorted.SetCaseSensitive(true);
    unsorted.SetSorted(true);
    EXPECT_EQ(Lines(unsorted), (V{"C", "a", "b"}));
    // Changing case sensitivity sorts an already sorted list again: by bytes "C" comes before "a",
    // without case it comes last.
    unsorted.SetCaseSensitive(false);
    EXPECT_EQ(Lines(unsorted), (V{"a", "b", "C"}));
}

TEST(RtlStringList, CustomSortSeesItemsByIndex)
{
    TStringList list;
    // 211 is prime and does not divide 7919, so the 200 numbers are all different and out of
    // order. Comparing them as numbers matters, since as text "10" would come before "9".
    for (int i = 0; i < 200; ++i)
        list.Add(std::to_string((i * 7919) % 211));
    list.CustomSort([](const TStringList& l, int a, int b) {
        int x = std::atoi(l[a].c_str()), y = std::atoi(l[b].c_str());
        return x < y ? -1 : x > y ? 1 : 0;
    });
    for (int i = 1; i < list.Count(); ++i)
        ASSERT_LE(std::atoi(list[i - 1].c_str()), std::atoi(list[i].c_str()));
    TStringList empty;
    empty.CustomSort([](const TStringList&, int, int) { return 0; });
    EXPECT_EQ(empty.Count(), 0);

    TStringList sorted;
    sorted.SetSorted(true);
    sorted.SetCommaText("b,a,c");
    // The reversed comparison has no effect: a sorted list keeps its own order, on which its
    // lookups depend.
    sorted.CustomSort([](const TStringList& l, int a, int b) { return -CompareText(l[a], l[b]); });
    EXPECT_EQ(Lines(sorted), (V{"a", "b", "c"}));
}

TEST(RtlStringList, TextJoinsAndSplitsLines)
{
    TStringList list;
    // CR LF, a lone LF and a lone CR each end a line. Text writes CR LF after each line, the last
    // one included.
    list.SetText("a\r\nb\nc\rd");
    EXPECT_EQ(Lines(list), (V{"a", "b", "c", "d"}));
    EXPECT_EQ(list.Text(), "a\r\nb\r\nc\r\nd\r\n");

    struct Case {
        const char* Text;
        V Expected;
    };
    // A final line end adds no extra empty line. In "x\r\r\ny" the first CR ends "x" and the CR LF
    // after it ends an empty line.
    const Case cases[] = {
        {"", {}},
        {"\r\n", {""}},
        {"x\r\n", {"x"}},
        {"x\n\ny", {"x", "", "y"}},
        {"x\r\r\ny", {"x", "", "y"}},
        {"\n\n", {"", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        list.SetText(c.Text);
        EXPECT_EQ(Lines(list), c.Expected);
    }
}

TEST(RtlStringList, CommaTextQuotesAndSplits)
{
    struct Case {
        V Items;
        const char* Comma;
    };
    // A single empty item is written as a pair of quotes, since an empty text already means no
    // items. Two empty items need no quotes because the comma shows them.
    const Case cases[] = {
        {{}, ""},
        {{""}, "\"\""},
        {{"a", "b"}, "a,b"},
        {{"a b", "c"}, "\"a b\",c"},
        {{"x,y", "say \"hi\""}, "\"x,y\",\"say \"\"hi\"\"\""},
        {{"a", "", "b"}, "a,,b"},
        {{"tab\there"}, "\"tab\there\""},
        {{"", ""}, ","},
        {{"\xE9t\xE9"}, "\xE9t\xE9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Comma);
        TStringList list;
        for (const AnsiString& s : c.Items)
            list.Add(s);
        EXPECT_EQ(list.CommaText(), c.Comma);
        TStringList back;
        back.SetCommaText(c.Comma);
        EXPECT_EQ(Lines(back), c.Items);
    }

    TStringList list;
    list.SetCommaText("  one two, \"three, four\" ,five,");
    // Outside quotes blanks separate items as commas do, blanks around a quoted item are dropped,
    // and the comma at the end leaves an empty last item.
    EXPECT_EQ(Lines(list), (V{"one", "two", "three, four", "five", ""}));
    list.SetCommaText("\"open ended");
    EXPECT_EQ(Lines(list), (V{"open ended"}));

    // With true as the last argument only the delimiter separates, so the blanks stay inside the
    // item.
    list.SetDelimitedText(" a b ;c", ';', '"', true);
    EXPECT_EQ(Lines(list), (V{" a b ", "c"}));
    list.SetDelimitedText("'x;y';z", ';', '\'', false);
    EXPECT_EQ(Lines(list), (V{"x;y", "z"}));
    EXPECT_EQ(list.DelimitedText(';', '\''), "'x;y';z");
}

TEST(RtlStringList, OwnsObjectsFreesWhatItDrops)
{
    int alive = 0;
    {
        TStringList list;
        list.SetOwnsObjects(true);
        list.AddObject("a", new TCounted(&alive));
        list.AddObject("b", new TCounted(&alive));
        list.AddObject("c", new TCounted(&alive));
        list.AddObject("d", new TCounted(&alive));
        EXPECT_EQ(alive, 4);
        list.Delete(0);
        EXPECT_EQ(alive, 3);
        list.SetObject(0, new TCounted(&alive)); // replaces b's object
        EXPECT_EQ(alive, 3);
        // Freeing the old object before noticing that it is the same one would leave the list with
        // a dangling pointer.
        list.SetObject(0, list.Objects(0)); // the same object stays
        EXPECT_EQ(alive, 3);
        list.Move(0, 2);
        list.Exchange(0, 1);
        EXPECT_EQ(alive, 3);
        EXPECT_EQ(list.IndexOfObject(list.Objects(1)), 1);
        list.SetText("x\ny"); // replacing the lines drops their objects
        EXPECT_EQ(alive, 0);
        list.AddObject("z", new TCounted(&alive));
    }
    EXPECT_EQ(alive, 0);

    TCounted shared(&alive);
    TStringList a, b;
    a.AddObject("s", &shared);
    b.Assign(a);
    // Appending a list to itself must stop at the lines it had at the start; a loop that read the
    // growing count would not end.
    b.AddStrings(b);
    EXPECT_EQ(Lines(b), (V{"s", "s"}));
    EXPECT_EQ(b.Objects(1), &shared);
    EXPECT_THROW(b.Objects(2), EListError);
    EXPECT_THROW(b.Strings(-1), EListError);
}

TEST(RtlStringList, FilesKeepBytesUnchanged)
{
    // mkdtemp writes the final name over the X characters, so this has to be a writable array, not
    // a pointer to a literal.
    char dir[] = "/tmp/rtl_lists_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    AnsiString path = AnsiString(dir) + "/list.txt";

    TStringList list;
    list.Add("caf\xE9");
    list.Add("\x80 5");
    list.SaveToFile(path);
    std::ifstream in(path, std::ios::binary);
    std::stringstream raw;
    raw << in.rdbuf();
    EXPECT_EQ(raw.str(), "caf\xE9\r\n\x80 5\r\n");

    TStringList back;
    back.LoadFromFile(path);
    EXPECT_EQ(Lines(back), Lines(list));

    TStringStream stream("skip|a\nb");
    // Loading begins at the current position, here just after "skip|", and not at the start of the
    // stream.
    stream.SetPosition(5);
    back.LoadFromStream(stream);
    EXPECT_EQ(Lines(back), (V{"a", "b"}));

    EXPECT_THROW(back.LoadFromFile(AnsiString(dir) + "/missing.txt"), EFOpenError);
    // rmdir removes only empty directories, so the file has to go first.
    unlink(path.c_str());
    rmdir(dir);
}

} // namespace
} // namespace kym

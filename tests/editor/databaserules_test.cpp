// The database dialogs' rules without widgets: names, field options, merging a source's
// fields, the repeated block's text, its filter, the column box, and filters on an SQLite
// alias that carry SQL as plain text.
#include <gtest/gtest.h>

#include <unistd.h>

#include "editor/uDatabaseRules.h"
#include "foundation/dutils_keyvalue.h"
#include "platform/sys/paths.h"
#include "tests/foundation/dbtest_helpers.h"

namespace kym {
namespace {

using dbtest::ScratchDir;
using dbtest::WriteBytes;

// The cast is unchecked, so the list must hold nothing but TDatabaseField objects and the index
// must lie below Count().
TDatabaseField* Field(const TObjectList& list, int i)
{
    return static_cast<TDatabaseField*>(list.Items(i));
}

// The list receives a raw pointer from new, so a list filled here has to be emptied through
// ReleaseFields before the test ends.
void AddField(TObjectList& list, const AnsiString& name, const AnsiString& options)
{
    auto* field = new TDatabaseField();
    field->Name = name;
    field->Options = options;
    list.Add(field);
}

void ReleaseFields(TObjectList& list)
{
    // Extract takes the first item out of the list before it is released, so Count() falls by one
    // on each pass and the loop ends without an index to keep.
    while (list.Count() > 0)
        ReleaseSmartInterface(static_cast<TDatabaseField*>(list.Extract(0)));
}

TEST(DatabaseDialogRules, NamesTypesAndKinds)
{
    // Numbering starts at 1 and the first gap wins: 1 is taken and 2 is free, so the entry with 3
    // is never reached.
    EXPECT_EQ(FirstFreeName("DATABASE", {"DATABASE1", "database3"}), "DATABASE2");
    EXPECT_EQ(FirstFreeName("FIELD", {}), "FIELD1");
    // Several type codes share one entry: 1 and 24 are both strings, 2 and 14 both integers. A
    // code without an entry of its own, such as 7, falls to feUnknown.
    const std::pair<int32_t, int> entries[] = {{1, feString}, {24, feString}, {2, feInteger}, {14, feInteger},
                                               {6, feFloat},  {11, feDateTime}, {5, feBoolean}, {7, feUnknown}};
    for (const auto& [code, entry] : entries)
        EXPECT_EQ(FieldTypeEntry(code), entry) << code;
    // The way back is not an inverse. Code 2 maps to feInteger, but feInteger gives 3, so a
    // field's code can change when it is taken from the entry again.
    EXPECT_EQ(FieldTypeCode(feInteger), 3);
    EXPECT_EQ(FieldTypeCode(feUnknown), 0);
    EXPECT_FALSE(KindCanRebuildFields("COLUMNAR-TABLE"));
    EXPECT_TRUE(KindHasEditableFields("excel-native"));
    EXPECT_FALSE(KindHasEditableFields("DBASE"));
}

TEST(DatabaseDialogRules, FieldOptionsKeepOtherItemsAndQuoteTranslations)
{
    // DECIMALS and TRANSLATE are already in the old text and must be replaced, not added a second
    // time, while KEEP is unknown to the writer and has to survive. A tab parts the two halves of
    // each translation.
    const AnsiString options = WriteFieldOptions("KEEP=1 DECIMALS=5 TRANSLATE=old", {"Y\tYes", "N\tNo"}, 2, "", "dd/mm");
    EXPECT_EQ(GetKeyValue(options, "KEEP"), "1");
    // The pairs are stored as one value with CRLF between them. That value holds tabs and line
    // breaks, so it reads back whole only if the writer quotes it.
    EXPECT_EQ(GetKeyValue(options, "TRANSLATE"), "Y\tYes\r\nN\tNo");
    EXPECT_EQ(GetKeyInt(options, "DECIMALS", 0), 2);
    EXPECT_EQ(GetKeyValue(options, "OUTPUTDATE"), "dd/mm");
    EXPECT_EQ(ReadTranslations(options), (std::vector<AnsiString>{"Y\tYes", "N\tNo"}));
    // An empty translation list takes the key out altogether. HasKey is used because an empty
    // value would look the same as a missing key through GetKeyValue.
    EXPECT_FALSE(HasKey(WriteFieldOptions(options, {}, 2, "", ""), "TRANSLATE"));
    AnsiString from, to;
    // Without a tab the whole text is the first half and the second is empty. With several tabs
    // only the first one splits, so "a\tb\tc" leaves "b\tc".
    SplitTranslation("only", from, to);
    EXPECT_EQ(from, "only");
    EXPECT_EQ(to, "");
    SplitTranslation("a\tb\tc", from, to);
    EXPECT_EQ(to, "b\tc");
}

TEST(DatabaseDialogRules, MergeKeepsOptionsOfNamesStillThereAndDropsTheRest)
{
    TObjectList fields;
    AddField(fields, "City", "DECIMALS=1");
    AddField(fields, "Gone", "");
    AddField(fields, "Name", "TRANSLATE=x");
    // The result follows the order of the source, not of the old list: Name moves from index 2 to
    // 0 and City from 0 to 1, each with its own options. Gone is dropped and Price is new.
    MergeFieldDefs(fields, {{"Name", ftString, 20, 0}, {"City", ftString, 30, 0}, {"Price", ftFloat, 8, 2}});
    ASSERT_EQ(fields.Count(), 3);
    EXPECT_EQ(Field(fields, 0)->Name, "Name");
    EXPECT_EQ(Field(fields, 0)->Options, "TRANSLATE=x");
    EXPECT_EQ(Field(fields, 1)->Options, "DECIMALS=1");
    // Only the options come from the old field; the size is the source's.
    EXPECT_EQ(Field(fields, 1)->Size, 30);
    EXPECT_EQ(Field(fields, 2)->Type, ftFloat);
    // Names compare exactly: "name" is another field.
    MergeColumnNames(fields, {"name"});
    // The old "Name" does not match "name", so its TRANSLATE=x is lost and the field starts with
    // empty options. Bare names bring no size, and the field gets 255.
    ASSERT_EQ(fields.Count(), 1);
    EXPECT_EQ(Field(fields, 0)->Options, "");
    EXPECT_EQ(Field(fields, 0)->Size, 255);
    ReleaseFields(fields);
}

TEST(DatabaseRepeatRules, BlockTextClampsAndListsOnlyWhatItHolds)
{
    // Repeats stays within 1 to 999, Pages and Offset within 0 to 999. A missing key gives the
    // lower bound, as the empty text shows with 1, 0 and 0.
    struct Case {
        const char* Text;
        int32_t Repeats, Pages, Offset;
        size_t Columns;
    } cases[] = {
        {"", 1, 0, 0, 0},
        {"REPEAT=0 PAGES=-4 OFFSET=5000", 1, 0, 999, 0},
        {"REPEAT=1000 PAGES=999 OFFSET=0 FIELDS=(COUNT=900000)", 999, 999, 0, 0},
        {"REPEAT=3 FIELDS=(COUNT=5 TEXT2=b ITEM4=(NAME=d))", 3, 0, 0, 2},
    };
    for (const Case& c : cases) {
        const TRepeatBlock block = ReadRepeatBlock(c.Text);
        EXPECT_EQ(block.Repeats, c.Repeats) << c.Text;
        EXPECT_EQ(block.Pages, c.Pages) << c.Text;
        EXPECT_EQ(block.Offset, c.Offset) << c.Text;
        // COUNT is only an upper limit for the search: 900000 without any items gives no columns,
        // and COUNT=5 with just TEXT2 and ITEM4 gives two.
        EXPECT_EQ(block.Columns.size(), c.Columns) << c.Text;
    }
    // This picks the last row by its index, so new rows belong after it. The columns close up:
    // number 2 lands at index 0 and number 4 at index 1.
    const TRepeatBlock held = ReadRepeatBlock(cases[3].Text);
    // Number 2 has a TEXT but no ITEM, so the column exists without a field behind it.
    EXPECT_FALSE(held.Columns[0].HasField);
    EXPECT_EQ(held.Columns[1].Name, "d");
    EXPECT_EQ(NewRepeatBlockText(1, 0, 0), "REPEAT=1 PAGES=0 OFFSET=0");
}

TEST(DatabaseRepeatRules, BlockTextRoundTripsWithLayouts)
{
    TDatabaseField source;
    source.Name = "Full Name";
    source.Options = "DECIMALS=1";
    TRepeatBlock block;
    block.Repeats = 4;
    block.Database = "My DB";
    block.Columns.push_back(MakeRepeatColumn(source));
    TExtractedData layout = ReadColumnLayout(block.Columns[0]);
    EXPECT_EQ(layout.Width, 50);
    layout.Width = 120;
    layout.Align = TExtractedData::alRight;
    layout.Flags = 1;
    // The layout is a separate value, so changing it does nothing to the column until it is
    // written back here.
    WriteColumnLayout(block.Columns[0], layout);
    const AnsiString text = RepeatBlockText(block);
    // The first 55 characters stop inside the word COUNT, which checks the key order and the
    // quotes around a name with a space without fixing the column text.
    EXPECT_EQ(text.substr(0, 55), "REPEAT=4 PAGES=0 OFFSET=0 DATABASE=\"My DB\" FIELDS=(COUN");
    const TRepeatBlock back = ReadRepeatBlock(text);
    ASSERT_EQ(back.Columns.size(), 1u);
    EXPECT_EQ(back.Columns[0].Name, "Full Name");
    EXPECT_EQ(ReadColumnLayout(back.Columns[0]).Width, 120);
    EXPECT_EQ(ReadColumnLayout(back.Columns[0]).Align, TExtractedData::alRight);
    EXPECT_EQ(RepeatBlockText(back), text);

    TRepeatBlock empty;
    empty.Database = "D";
    EXPECT_EQ(RepeatBlockText(empty), "REPEAT=1 PAGES=0 OFFSET=0 DATABASE=D FIELDS=(COUNT=0)");
}

TEST(DatabaseRepeatRules, FilterOptionIsReplacedOrRemoved)
{
    TDatabaseComparisons set;
    // The only item is number 2 of a stated 9, yet it ends up at index 0.
    ReadBlockFilter("A=1 DBCOMPARE=(COUNT=9 ITEM2=(COMPARE=5 FIELD=Price VALUE=3))", set);
    ASSERT_EQ(set.List.Count(), 1) << "a bare COUNT makes no empty comparisons";
    EXPECT_EQ(set.Items(0)->GetDisplayText(), "Price > 3");
    set.Database = "Shop";
    const AnsiString written = WriteBlockFilter("A=1 DBCOMPARE=(old)", set);
    EXPECT_EQ(GetKeyValue(written, "A"), "1");
    TDatabaseComparisons back;
    ReadBlockFilter(written, back);
    EXPECT_EQ(back.GetText(), set.GetText());
    // An empty set removes the option together with the space before it, leaving just "A=1".
    EXPECT_EQ(WriteBlockFilter(written, TDatabaseComparisons()), "A=1");
    EXPECT_EQ(ComparisonNote(9), (std::vector<AnsiString>{"Date Field", "", "Use format: yyyy/mm/dd"}));
    EXPECT_TRUE(ComparisonNote(1).empty());
}

// Texts from other units' pages that do not nest still give texts that read back the same.
TEST(DatabaseRepeatRules, BrokenNestingReadsBackStable)
{
    // WIDTH= follows a closing bracket with no space between. The first rewrite may differ from
    // this input; what must hold is that writing it a second time changes nothing.
    const TRepeatBlock block = ReadRepeatBlock(
        "FIELDS=(COUNT=1 TEXT1=Name ITEM1=(NAME=Name OPTIONS=(DECIMALS=1)WIDTH= SIZE=20 DISPLAY=(WIDTH=80)))");
    const AnsiString written = RepeatBlockText(block);
    EXPECT_EQ(RepeatBlockText(ReadRepeatBlock(written)), written);

    TDatabaseComparisons set;
    ReadBlockFilter("DBCOMPARE=(COUNT=1 ITEM1=(FIELD=a VALUE=b))", set);
    ASSERT_EQ(set.List.Count(), 1);
    // The lone quote inside B could swallow whatever is appended after it. The filter must still
    // read back the same; what becomes of B and C is not checked.
    const AnsiString options = WriteBlockFilter("A=1 B=(\") C=2", set);
    TDatabaseComparisons back;
    ReadBlockFilter(options, back);
    EXPECT_EQ(back.GetText(), set.GetText()) << options;
    EXPECT_EQ(WriteBlockFilter("A=1 B=2", set), "A=1 B=2 DBCOMPARE=(" + set.GetText() + ")") << "normally appended";
}

TEST(DatabaseRepeatRules, ColumnBoxHitsAndDrops)
{
    // With these widths column 0 covers 0 to 50, a gap runs to 60, column 1 covers 60 to 90 and
    // column 2 covers 90 to 110.
    std::vector<TExtractedData> layouts(3);
    layouts[0].Width = 50;
    layouts[1].Space = 10;
    layouts[1].Width = 30;
    layouts[2].Width = 20;
    struct Case {
        int32_t X;
        int Column, Mode;
        int32_t Anchor;
    } cases[] = {{0, 0, 2, 0}, {48, 0, 2, 0}, {49, 0, 1, 0}, {50, 0, 1, 0}, {55, -1, 0, 0},
                 {60, 1, 2, 60}, {89, 1, 1, 60}, {109, 2, 1, 90}, {111, -1, 0, 0}};
    for (const Case& c : cases) {
        // Mode 1 is the strip at a column's right edge and mode 2 the rest of it: 48 is still
        // body, 49 and 50 are edge. Anchor is the column's left side, so 89 gives 60.
        const TColumnHit hit = ColumnHitAt(layouts, c.X);
        EXPECT_EQ(hit.Column, c.Column) << c.X;
        EXPECT_EQ(hit.Mode, c.Mode) << c.X;
        if (hit.Column >= 0) {
            EXPECT_EQ(hit.Anchor, c.Anchor) << c.X;
        }
    }
    // ColumnAt and ColumnHitAt differ on purpose in the gap: 55 is a miss for the hit test above
    // but column 1 here.
    EXPECT_EQ(ColumnAt(layouts, 55), 1) << "the space before a column belongs to it";
    EXPECT_EQ(ColumnAt(layouts, 110), -1);
    // Taking column 0 out moves the target from index 2 to 1, and the dragged column goes in
    // before it. Dragging to the left shifts nothing, so 2 onto 0 gives 0.
    EXPECT_EQ(DropPosition(0, 2), 1) << "the first of three dropped on the third lands second";
    EXPECT_EQ(DropPosition(2, 0), 0);
}

// Filters on an SQLite alias: SQL in a value or a field name is only text to compare.
TEST(DatabaseRepeatRules, SqlInFiltersIsPlainText)
{
    if (access("/usr/bin/sqlite3", X_OK) != 0)
        GTEST_SKIP() << "sqlite3 is not installed";
    ScratchDir dir;
    // The data root has to point at the scratch folder before the alias is used, since both
    // kym.ini and the database file are placed there.
    SetDataRoot(dir.Path());
    ASSERT_EQ(dbtest::RunProgram({"/usr/bin/sqlite3", dir + "shop.sqlite",
                                  "CREATE TABLE t (name TEXT, \"x\"\"; DROP TABLE t; --\" TEXT);"
                                  "INSERT INTO t VALUES ('Tea', 'a'), (''' OR 1=1 --', 'b'), ('Cake', 'c');"}),
              0);
    WriteBytes(dir + "kym.ini", "[Aliases]\r\nSHOP=shop.sqlite\r\n");
    // The bytes are taken after the table is filled and before any filter runs, so the comparison
    // at the end shows that reading wrote nothing to the file.
    const std::string before = dbtest::ReadBytes(dir + "shop.sqlite");

    // Run as SQL, the first value would match all three rows; as text it matches one. The second
    // case puts the SQL in a real column name, and the third looks for "1=1" inside the names.
    struct Case {
        const char* Filter;
        std::vector<AnsiString> Names;
    } cases[] = {
        {"COUNT=1 ITEM1=(COMPARE=0 FIELD=name VALUE=\"' OR 1=1 --\")", {"' OR 1=1 --"}},
        {"COUNT=1 ITEM1=(COMPARE=0 FIELD=\"x\"\"; DROP TABLE t; --\" VALUE=c)", {"Cake"}},
        {"COUNT=1 ITEM1=(COMPARE=6 FIELD=name VALUE=\"1=1\")", {"' OR 1=1 --"}},
    };
    for (const Case& c : cases) {
        auto* definition = new TDatabaseDefinition();
        definition->SetText("NAME=Shop TYPE=DEFAULT FILE=:SHOP:t");
        definition->SetFilter(c.Filter);
        std::vector<AnsiString> names;
        // First and Next both report whether there is a row, so a filter without matches leaves
        // names empty and the comparison fails cleanly.
        for (bool more = definition->First(); more; more = definition->Next())
            names.push_back(definition->GetFieldText("name"));
        EXPECT_EQ(names, c.Names) << c.Filter;
        ReleaseSmartInterface(definition);
    }
    EXPECT_EQ(dbtest::ReadBytes(dir + "shop.sqlite"), before);
    // The data root outlives this test, so it is reset before later tests run in the same process.
    SetDataRoot("");
}

} // namespace
} // namespace kym

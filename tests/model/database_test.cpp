// Database definitions, fields and comparisons: their text and registry forms, the value
// formatting, the record filter, the text-table copy, and sources from text tables, SQLite
// aliases and workbooks inside a scratch data root.
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/dutils_keyvalue.h"
#include "model/uDatabase.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"
#include "platform/sys/paths.h"
#include "platform/sys/registry.h"
#include "tests/foundation/dbtest_helpers.h"

namespace kym {
namespace {

using dbtest::ScratchDir;
using dbtest::WriteBytes;

// Definitions hold one reference from their creation; the test gives it up at the end.
template <class T> struct Owned {
    T* Object;
    explicit Owned(T* object) : Object(object) {}
    // Releasing in the destructor also covers a test body that a failed ASSERT leaves early.
    ~Owned() { ReleaseSmartInterface(Object); }
    T* operator->() const { return Object; }
    T& operator*() const { return *Object; }
};

// Text is the exchange form of a field. The test writes one out, clones it, then feeds the clone a
// poorer text to show that SetText replaces the whole state.
TEST(DatabaseFields, FieldTextFormRoundTrip)
{
    Owned field(new TDatabaseField());
    field->Name = "Full Name";
    field->Options = "DECIMALS=1 OUTPUTDATE=\"dd mm\"";
    field->Display = "WIDTH=10 SPACE=2 ALIGN=RIGHT FLAGS=1";
    field->Size = 12;
    field->Type = ftFloat;
    // The name is quoted because it holds a blank. Options and Display go inside parentheses
    // instead, so the quotes around dd mm pass through without being doubled.
    EXPECT_EQ(field->GetText(), "NAME=\"Full Name\" OPTIONS=(DECIMALS=1 OUTPUTDATE=\"dd mm\") SIZE=12 TYPE=ftFloat "
                                "DISPLAY=(WIDTH=10 SPACE=2 ALIGN=RIGHT FLAGS=1)");
    Owned copy(static_cast<TDatabaseField*>(field->Clone()));
    // A clone need not have the class of its source: a plain TDatabaseField yields a
    // TDatabaseFieldFromString, so compare fields by their text and not by their type.
    EXPECT_NE(dynamic_cast<TDatabaseFieldFromString*>(copy.Object), nullptr);
    EXPECT_EQ(copy->Name, "Full Name");
    EXPECT_EQ(copy->GetText(), field->GetText());

    // ftBCD is not an accepted type name and falls back to 0. SIZE is absent, so the 12 copied
    // from the source becomes 0 and does not linger.
    copy->SetText("NAME=x TYPE=ftBCD");
    EXPECT_EQ(copy->Type, 0);
    EXPECT_EQ(copy->Size, 0);
    EXPECT_NE(copy->GetText().find("TYPE=ftUnknown"), AnsiString::npos);

    // Both 8 and 13 come out as ftUnknown, so the original number of such a type cannot be
    // recovered from the text.
    const std::pair<int32_t, const char*> names[] = {{1, "ftString"}, {5, "ftBoolean"}, {9, "ftDate"},
                                                     {0x86, "ftFloat"}, {8, "ftUnknown"}, {13, "ftUnknown"}};
    for (const auto& [number, name] : names)
        EXPECT_EQ(FieldTypeName(number), name) << number;
    // The lookup from name to number ignores letter case, although the names are written in mixed
    // case.
    EXPECT_EQ(FieldTypeFromName("FTDATETIME"), ftDateTime);
}

// The formatters read Options and Type when they are called, so one field object serves every step
// and only these two members change between them.
TEST(DatabaseFields, Formatters)
{
    TDatabaseField field;
    // A translation table has one entry per line, with the stored value, a tab and the shown text.
    // QuoteValue keeps the tab and line breaks together as a single option value.
    field.Options = "TRANSLATE=" + QuoteValue("1\tOpen\r\n0\tClosed");
    EXPECT_EQ(field.Translate("1"), "Open");
    EXPECT_EQ(field.Translate("0"), "Closed");
    // A value without an entry comes back unchanged, and so does the empty text; a translation
    // never blanks out data it does not know.
    EXPECT_EQ(field.Translate("2"), "2");
    EXPECT_EQ(field.Translate(""), "");

    // Blanks around the word and its letter case do not matter, but the whole word must match:
    // "yes " is true while "yess" below is false.
    for (const char* yes : {"yes ", " ON", "1", "y", "True", "t"})
        EXPECT_EQ(field.FormatBoolean(yes), "True") << yes;
    for (const char* no : {"no", "", "2", "off", "yess"})
        EXPECT_EQ(field.FormatBoolean(no), "False") << no;

    field.Options = "";
    EXPECT_EQ(field.FormatFloat(2.345), "2.35") << "two decimals by default";
    // A negative count acts like 0, so -4 shows 2. The null marks the row whose exact digits are
    // not compared.
    const std::pair<const char*, const char*> decimals[] = {
        {"DECIMALS=1", "2.3"}, {"DECIMALS=0", "2"}, {"DECIMALS=-4", "2"}, {"DECIMALS=99", nullptr}};
    for (const auto& [options, shown] : decimals) {
        field.Options = options;
        // For DECIMALS=99 the length is checked instead: one character for the 2, one for the
        // point, then kMaxDecimals digits.
        if (shown)
            EXPECT_EQ(field.FormatFloat(2.345), shown) << options;
        else
            EXPECT_EQ(field.FormatFloat(2.345).size(), size_t(2 + kMaxDecimals)) << "DECIMALS is bounded";
    }

    field.Options = "";
    // A TDateTime counts days, with the time as a fraction of a day, so adding the two parts gives
    // one moment with both a date and a time to show.
    const TDateTime when = EncodeDate(2024, 2, 29) + EncodeTime(13, 5, 0, 0);
    field.Type = ftDate;
    // Without OUTPUTDATE the field type picks the format: ddddd for a date, t for a time and c for
    // both. The expected text comes from the same FormatDateTime, so regional settings cannot
    // upset the check.
    EXPECT_EQ(field.FormatDate(when), FormatDateTime("ddddd", when));
    field.Type = ftTime;
    EXPECT_EQ(field.FormatDate(when), FormatDateTime("t", when));
    field.Type = ftDateTime;
    EXPECT_EQ(field.FormatDate(when), FormatDateTime("c", when));
    field.Options = "OUTPUTDATE=yyyy-mm-dd";
    // OUTPUTDATE outranks the type: the field is still ftDateTime, yet the time is not shown.
    EXPECT_EQ(field.FormatDate(when), "2024-02-29");
}

// A layout is read from the Display text of a field and written back to it; the same layout object
// is loaded several times to show that nothing is carried over.
TEST(DatabaseFields, ColumnLayout)
{
    TDatabaseField field;
    TExtractedData layout;
    layout.LoadLayout(field);
    // An empty Display still gives a usable column, 50 wide and aligned left.
    EXPECT_EQ(layout.Width, 50);
    EXPECT_EQ(layout.Align, TExtractedData::alLeft);
    field.Display = "WIDTH=20 SPACE=3 ALIGN=CENTER FLAGS=1";
    layout.LoadLayout(field);
    EXPECT_EQ(layout.Width, 20);
    EXPECT_EQ(layout.Space, 3);
    EXPECT_EQ(layout.Align, TExtractedData::alCenter);
    // Word wrap has no key of its own in the text; here it comes from FLAGS=1.
    EXPECT_TRUE(layout.WordWrap());
    // WIDTH, SPACE and FLAGS are missing now. Loading puts their defaults back instead of keeping
    // 20, 3 and 1, as the text saved at the end shows.
    field.Display = "ALIGN=right";
    layout.LoadLayout(field);
    EXPECT_EQ(layout.Align, TExtractedData::alLeft) << "only the exact upper-case word counts";
    layout.Align = TExtractedData::alRight;
    // SaveLayout writes all four keys, so a Display that named only ALIGN comes back complete.
    layout.SaveLayout(field);
    EXPECT_EQ(field.Display, "WIDTH=50 SPACE=0 ALIGN=RIGHT FLAGS=0");
}

// A dataset of one record with the given fields.
TDataSet OneRecord(std::vector<TFieldDef> fields, std::vector<TDbValue> values)
{
    TTableData data;
    data.Fields = std::move(fields);
    data.Rows.push_back(std::move(values));
    TDataSet set(std::move(data));
    // The set is placed on its record before it is returned, so callers can pass the result
    // straight to Matches.
    set.First();
    return set;
}

// A comparison is checked first through its text and display forms, then against one-record
// datasets, one operator and value type at a time.
TEST(DatabaseFields, Comparisons)
{
    Owned c(new TDatabaseComparison());
    // COMPARE=6 is the contains operator. FLAGS is not given, so GetText below writes it as 0, and
    // writes it first.
    c->SetText("COMPARE=6 FIELD=City VALUE=ber");
    EXPECT_EQ(c->GetDisplayText(), "City contains ber");
    EXPECT_EQ(c->GetText(), "FLAGS=0 COMPARE=6 FIELD=City VALUE=ber");
    // Neither the field name nor the value depends on letter case: the column is CITY, and ber is
    // found inside ALBERTA as well as at the start of Berlin.
    for (const char* city : {"Berlin", "Ber", "ALBERTA"})
        EXPECT_TRUE(c->Matches(OneRecord({{"CITY", ftString}}, {TDbValue::OfText(city)}))) << city;
    EXPECT_FALSE(c->Matches(OneRecord({{"City", ftString}}, {TDbValue::OfText("Paris")})));
    c->Compare = TDatabaseComparison::coExcludes;
    EXPECT_TRUE(c->Matches(OneRecord({{"City", ftString}}, {TDbValue::OfText("Paris")})));
    EXPECT_FALSE(c->Matches(OneRecord({{"City", ftString}}, {TDbValue::OfText("ber")})));
    // Under coExcludes a record that lacks the field passes, so it is not filtered out.
    EXPECT_TRUE(c->Matches(OneRecord({{"Other", ftString}}, {TDbValue::OfText("x")}))) << "no such field";
    // 9 is no known operator. It is displayed as a question mark and lets the record through,
    // although Paris does not contain ber.
    c->Compare = 9;
    EXPECT_EQ(c->GetDisplayText(), "City ? ber");
    EXPECT_TRUE(c->Matches(OneRecord({{"City", ftString}}, {TDbValue::OfText("Paris")})));

    // Numbers compare as numbers, text as text without case, dates by the stored forms.
    struct Case {
        TFieldDef Def;
        TDbValue Value;
        int Compare;
        const char* Against;
        bool Expected;
    };
    const TDateTime day = EncodeDate(2024, 2, 29);
    // The column type decides the outcome: 10 is greater than 9 as an integer, but as text "10"
    // sorts before "9". Half a day is 12:00:00, one second after 11:59:59, and 0.25 is 06:00:00,
    // just before 06:00:01. A null integer equals the empty text and counts as less than 5.
    const Case cases[] = {
        {{"N", ftInteger}, TDbValue::OfInteger(10), TDatabaseComparison::coGreater, "9", true},
        {{"N", ftString}, TDbValue::OfText("10"), TDatabaseComparison::coGreater, "9", false},
        {{"N", ftFloat}, TDbValue::OfFloat(2.5), TDatabaseComparison::coLessEqual, "2.5", true},
        {{"N", ftFloat}, TDbValue::OfFloat(2.5), TDatabaseComparison::coLess, "2.5", false},
        {{"N", ftString}, TDbValue::OfText("abc"), TDatabaseComparison::coEqual, "ABC", true},
        {{"N", ftString}, TDbValue::OfText("abc"), TDatabaseComparison::coNotEqual, "ABD", true},
        {{"N", ftDate}, TDbValue::OfDateTime(day), TDatabaseComparison::coGreaterEqual, "2024/02/29", true},
        {{"N", ftDate}, TDbValue::OfDateTime(day), TDatabaseComparison::coGreater, "2024/02/29", false},
        {{"N", ftDateTime}, TDbValue::OfDateTime(day + 0.5), TDatabaseComparison::coGreater, "2024/02/29 11:59:59", true},
        {{"N", ftTime}, TDbValue::OfDateTime(0.25), TDatabaseComparison::coLess, "06:00:01", true},
        {{"N", ftInteger}, TDbValue(), TDatabaseComparison::coEqual, "", true},
        {{"N", ftInteger}, TDbValue(), TDatabaseComparison::coLess, "5", true},
    };
    for (const Case& k : cases) {
        TDatabaseComparison test;
        test.Field = "n";
        test.Compare = uint8_t(k.Compare);
        test.Value = k.Against;
        EXPECT_EQ(test.Matches(OneRecord({k.Def}, {k.Value})), k.Expected)
            << FieldTypeName(k.Def.Type) << " " << test.GetDisplayText();
    }
}

// A set nests the text of each comparison in parentheses under ITEM1, ITEM2 and so on, with COUNT
// saying how many to look for.
TEST(DatabaseFields, ComparisonSetTextForm)
{
    Owned set(new TDatabaseComparisons());
    set->SetText("COUNT=2 ITEM1=(COMPARE=1 FIELD=A VALUE=\"x y\") ITEM2=(COMPARE=6 FIELD=B VALUE=z) FLAGS=3 "
                 "DATABASE=\"My Data\"");
    ASSERT_EQ(set->List.Count(), 2);
    EXPECT_EQ(set->Items(0)->Value, "x y");
    EXPECT_EQ(set->Items(1)->Compare, 6);
    EXPECT_EQ(set->Flags, 3);
    EXPECT_EQ(set->Database, "My Data");
    Owned copy(static_cast<TDatabaseComparisons*>(set->Clone()));
    EXPECT_EQ(copy->GetText(), set->GetText());
    set->SetText("COUNT=1 ITEM1=(FIELD=C)");
    ASSERT_EQ(set->List.Count(), 1) << "the list is replaced";
    EXPECT_EQ(set->Items(0)->Field, "C");

    // Lists from outside are capped, and a bare COUNT makes no empty comparisons.
    set->SetText("COUNT=" + IntToStr(kMaxTableFields + 1) + " ITEM1=(FIELD=D) ITEM" +
                 IntToStr(kMaxTableFields + 1) + "=(FIELD=E)");
    // The item numbered kMaxTableFields + 1 lies past the cap and is not read. The numbers between
    // have no text and add nothing, so D alone remains.
    ASSERT_EQ(set->List.Count(), 1);
    EXPECT_EQ(set->Items(0)->Field, "D");
    Owned definition(new TDatabaseDefinition());
    definition->SetText("COUNT=999999 NAME=x");
    // A definition treats COUNT differently from a comparison set: a field is made for each number
    // up to the cap, even when no ITEM text describes it.
    EXPECT_EQ(definition->Fields.Count(), kMaxTableFields);
    definition->SetText("COUNT=3");
    EXPECT_EQ(definition->Fields.Count(), 3) << "a new text replaces the fields";
}

// Each test gets its own scratch directory with a small text table in it. The data root and the
// registry variable are process-wide, so TearDown has to put both back.
class DatabaseDefinitions : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetDataRoot(Dir.Path());
        // The last argument makes setenv overwrite a value that is already in the environment.
        setenv("KYM_REGISTRY_DIR", (Dir + "registry/").c_str(), 1);
        // Open and Day are plain CHAR columns here. That they act as a boolean and a date comes
        // from the field types in a definition, not from this schema.
        WriteBytes(Dir + "people.sch", "[PEOPLE]\r\nFiletype=Varying\r\nDelimiter=\"\r\nSeparator=,\r\n"
                                       "Field1=Name,CHAR,20,00,00\r\nField2=City,CHAR,20,00,00\r\n"
                                       "Field3=Open,CHAR,5,00,00\r\nField4=Price,FLOAT,8,02,00\r\n"
                                       "Field5=Day,CHAR,10,00,00\r\n");
        // The gaps matter: Bob has no price or day and Cy has no open flag or day, which gives the
        // tests null values of three field types.
        WriteBytes(Dir + "people.txt", "\"Ann\",\"Berlin\",\"yes \",2.345,\"29.02.2024\"\r\n"
                                       "\"Bob\",\"Paris\",\"no\",,\r\n\"Cy\",\"Bern\",,7,\r\n");
    }
    void TearDown() override
    {
        unsetenv("KYM_REGISTRY_DIR");
        SetDataRoot("");
    }

    static TDatabaseDefinition* Definition(const AnsiString& text)
    {
        // The new object carries one reference that passes to the caller, which is why the tests
        // wrap the result in Owned.
        auto* d = new TDatabaseDefinition();
        d->SetText(text);
        return d;
    }

    ScratchDir Dir;
};

// There is no item for the column Name, so it shows how an undescribed column behaves. In the
// TRANSLATE option #9 is the tab between the stored Berlin and the shown BER. INPUTDATE says how
// the stored day is read and OUTPUTDATE how it is shown.
const char* kPeopleFields =
    "COUNT=4 ITEM1=(NAME=Open TYPE=ftBoolean) ITEM2=(NAME=Price TYPE=ftFloat OPTIONS=(DECIMALS=1)) "
    "ITEM3=(NAME=Day TYPE=ftDate OPTIONS=(INPUTDATE=dd.mm.yyyy OUTPUTDATE=yyyy/mm/dd)) "
    "ITEM4=(NAME=City TYPE=ftString OPTIONS=(TRANSLATE=\"Berlin\"#9\"BER\"))";

// Each GetFieldText finds the column in any letter case, reads the current record and, where the
// definition describes the column, formats the value by that type and its options.
TEST_F(DatabaseDefinitions, FieldTextsOfATextTable)
{
    Owned d(Definition(AnsiString(kPeopleFields) + " NAME=People TYPE=ASCII FILE=.\\people.txt"));
    ASSERT_EQ(d->Fields.Count(), 4);
    EXPECT_NE(dynamic_cast<TDatabaseFieldFromString*>(d->FieldAt(0)), nullptr);
    ASSERT_TRUE(d->First());
    EXPECT_EQ(d->RecordNo, 1);
    // The file holds "yes " with a trailing blank, which still counts as true.
    EXPECT_EQ(d->GetFieldText("open"), "True");
    EXPECT_EQ(d->GetFieldText("Price"), "2.3");
    EXPECT_EQ(d->GetFieldText("DAY"), "2024/02/29");
    EXPECT_EQ(d->GetFieldText("City"), "BER");
    EXPECT_EQ(d->GetFieldText("Name"), "Ann") << "a column without a definition field shows its text";
    EXPECT_EQ(d->GetFieldText("Nothing"), "");
    ASSERT_TRUE(d->Next());
    EXPECT_EQ(d->GetFieldText("Open"), "False");
    EXPECT_EQ(d->GetFieldText("Price"), "") << "null";
    EXPECT_EQ(d->GetFieldText("Day"), "");
    EXPECT_EQ(d->GetFieldText("City"), "Paris");
    ASSERT_TRUE(d->Next());
    // The null is caught before formatting: FormatBoolean turns an empty text into False, but a
    // missing value has to stay blank.
    EXPECT_EQ(d->GetFieldText("Open"), "") << "a null boolean shows nothing";
    EXPECT_EQ(d->GetFieldText("Price"), "7.0");
    EXPECT_FALSE(d->Next());
    // Running off the end resets the number to 0, which stands for no current record.
    EXPECT_EQ(d->RecordNo, 0);

    Owned copy(static_cast<TDatabaseDefinition*>(d->Clone()));
    EXPECT_EQ(copy->GetText(), d->GetText());
}

// Record numbers start at 1 and count only what the filter lets through, so the same number can
// mean another record once a filter is set.
TEST_F(DatabaseDefinitions, GoToRecordAndFilters)
{
    // TYPE=DEFAULT reads the same text table as TYPE=ASCII above. No fields are defined, so the
    // columns show their own text.
    Owned d(Definition("NAME=People TYPE=DEFAULT FILE=people.txt"));
    EXPECT_FALSE(d->GoToRecord(0));
    ASSERT_TRUE(d->GoToRecord(3));
    EXPECT_EQ(d->GetFieldText("Name"), "Cy");
    ASSERT_TRUE(d->GoToRecord(2)) << "going back starts from the first record";
    EXPECT_EQ(d->GetFieldText("Name"), "Bob");
    // A failed move does not stay on the last good record; the position is given up and RecordNo
    // becomes 0.
    EXPECT_FALSE(d->GoToRecord(4));
    EXPECT_EQ(d->RecordNo, 0);

    // Berlin and Bern contain ber and Paris does not, so Next goes from Ann straight to Cy.
    d->SetFilter("COUNT=1 ITEM1=(COMPARE=6 FIELD=City VALUE=ber)");
    ASSERT_TRUE(d->First());
    EXPECT_EQ(d->GetFieldText("Name"), "Ann");
    ASSERT_TRUE(d->Next());
    EXPECT_EQ(d->GetFieldText("Name"), "Cy");
    EXPECT_FALSE(d->Next());
    EXPECT_FALSE(d->GoToRecord(3)) << "two records pass the filter";
    EXPECT_EQ(d->RecordNo, 0);

    d->SetFilter("COUNT=1 ITEM1=(COMPARE=0 FIELD=City VALUE=Paris)");
    ASSERT_EQ(d->Comparisons->List.Count(), 1) << "a new filter replaces the old one";
    ASSERT_TRUE(d->First());
    EXPECT_EQ(d->GetFieldText("Name"), "Bob");
    EXPECT_FALSE(d->Next());
}

// Saving a definition with fewer fields over a larger one has to remove the surplus field keys, or
// a later load could pick up leftovers.
TEST_F(DatabaseDefinitions, RegistryFormLeavesOnlyItsOwnFields)
{
    const AnsiString key = "\\Software\\Test\\Database1";
    TRegistry reg(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKey(key, true));
    Owned four(Definition("COUNT=4 ITEM1=(NAME=a) ITEM2=(NAME=b) ITEM3=(NAME=c) ITEM4=(NAME=d) NAME=X TYPE=DBASE FILE=x.dbf"));
    four->SaveToRegistry(reg, key);
    Owned two(Definition("COUNT=2 ITEM1=(NAME=\"first one\" SIZE=5 TYPE=ftInteger OPTIONS=(DECIMALS=3)) "
                         "ITEM2=(NAME=second) NAME=Y TYPE=PARADOX FILE=y.db"));
    // The second argument forbids creating the key, so this also checks that the first save left
    // the key in place.
    ASSERT_TRUE(reg.OpenKey(key, false));
    two->SaveToRegistry(reg, key);
    // The first save wrote Field1 to Field4; after the second only Field1 and Field2 may exist.
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ(reg.KeyExists(key + "\\Field" + IntToStr(n)), n <= 2) << n;

    Owned back(new TDatabaseDefinition());
    ASSERT_TRUE(reg.OpenKey(key, false));
    back->LoadFromRegistry(reg, key);
    EXPECT_EQ(back->Name, "Y");
    EXPECT_EQ(back->Type, "PARADOX");
    ASSERT_EQ(back->Fields.Count(), 2);
    // Fields loaded from the registry have their own class, yet their text equals that of the
    // fields made from text.
    EXPECT_NE(dynamic_cast<TDatabaseFieldReg*>(back->FieldAt(0)), nullptr);
    EXPECT_EQ(back->FieldAt(0)->GetText(), two->FieldAt(0)->GetText());
    EXPECT_EQ(back->GetText(), two->GetText());
}

// A fixed-width file is read through a temporary copy and a schema file written beside it. The
// definition owns both files and removes them when it is destroyed.
TEST_F(DatabaseDefinitions, ColumnarTableCopyAndSchema)
{
    // The columns are 5, 8 and 3 characters wide. The file also holds two empty lines and one line
    // of three blanks, which are treated differently.
    WriteBytes(Dir + "cols.txt", "Ann  Berlin  12\r\n\r\nBob  Paris    7\r\n   \r\n\r\n");
    // These paths outlive the inner block, so the files can be looked for after the definition is
    // gone.
    AnsiString keptCopy, schemaFile;
    {
        Owned d(Definition("COUNT=3 ITEM1=(NAME=Who SIZE=5 TYPE=ftString) ITEM2=(NAME=\"Ci\"\"ty\" SIZE=8 TYPE=ftString) "
                           "ITEM3=(NAME=N SIZE=3 TYPE=ftInteger) NAME=Cols TYPE=COLUMNAR-TABLE FILE=cols.txt"));
        ASSERT_TRUE(d->First());
        ASSERT_FALSE(d->TempTable.empty());
        const std::string copy = dbtest::ReadBytes(d->TempTable);
        // Only lines of length zero are dropped. The line of three blanks stays and counts as a
        // record.
        EXPECT_EQ(copy, "Ann  Berlin  12\r\nBob  Paris    7\r\n   \r\n") << "empty lines are left out";
        keptCopy = d->TempTable;
        schemaFile = ChangeFileExt(d->TempTable, ".SCH");
        const std::string schema = dbtest::ReadBytes(schemaFile);
        // Cutting four characters removes the point and a three-letter extension; what is left
        // must be the section name of the schema.
        const AnsiString base = ExtractFileName(d->TempTable).substr(0, ExtractFileName(d->TempTable).size() - 4);
        EXPECT_EQ(schema.substr(0, schema.find("\r\n")), "[" + base + "]");
        // The last number is the column offset, a running sum of the sizes: 0, then 5, then 5 + 8
        // = 13. A quote inside a name is doubled in the schema.
        EXPECT_NE(schema.find("\r\nField1=\"Who\",Char,05,00,00\r\n"), std::string::npos) << schema;
        EXPECT_NE(schema.find("\r\nField2=\"Ci\"\"ty\",Char,08,00,05\r\n"), std::string::npos);
        EXPECT_NE(schema.find("\r\nField3=\"N\",Longint,03,00,13\r\n"), std::string::npos);
        EXPECT_EQ(d->GetFieldText("Who"), "Ann");
        EXPECT_EQ(d->GetFieldText("Ci\"ty"), "Berlin");
        EXPECT_EQ(d->GetFieldText("N"), "12");
        ASSERT_TRUE(d->Next());
        EXPECT_EQ(d->GetFieldText("N"), "7");
    }
    EXPECT_FALSE(FileExists(keptCopy));
    EXPECT_FALSE(FileExists(schemaFile)) << "destroying the definition deletes the schema too";
}

// A file counts only when it lies within the data root. Otherwise the definition acts as if it had
// no data: First returns false, fields are empty and there is no dataset.
TEST_F(DatabaseDefinitions, HostileFilesHaveNoData)
{
    std::filesystem::create_directories(Dir + "outside");
    // A readable table with its schema sits next to the root, so a false result below comes from
    // where the file lies and not from the file being absent.
    WriteBytes(Dir + "outside/people.txt", dbtest::ReadBytes(Dir + "people.txt"));
    WriteBytes(Dir + "outside/people.sch", dbtest::ReadBytes(Dir + "people.sch"));
    std::filesystem::create_directories(Dir + "root");
    SetDataRoot(Dir + "root/");
    // The link itself is inside the root and its path has no parent step, so the path has to be
    // judged by where the link leads.
    std::filesystem::create_symlink(Dir + "outside", Dir + "root/link");
    for (const char* file : {"..\\outside\\people.txt", "link\\people.txt", "/etc/passwd",
                             "\\\\server\\share\\people.txt", "http://host/people.txt"}) {
        Owned d(Definition(AnsiString("NAME=P TYPE=ASCII FILE=") + QuoteValue(file)));
        EXPECT_FALSE(d->First()) << file;
        EXPECT_EQ(d->GetFieldText("Name"), "") << file;
        EXPECT_EQ(d->DataSet(), nullptr);
    }
    // With the root widened to the scratch directory the very same file opens.
    SetDataRoot(Dir.Path());
    Owned inside(Definition("NAME=P TYPE=ASCII FILE=outside\\people.txt"));
    EXPECT_TRUE(inside->First());
}

TEST_F(DatabaseDefinitions, MissingTableRaisesToTheCaller)
{
    Owned d(Definition("NAME=P TYPE=DBASE FILE=nothing.dbf"));
    EXPECT_THROW(d->First(), EDatabaseError);
    // A missing table raises an exception here too, whereas a file outside the root just gives an
    // empty text.
    EXPECT_THROW(d->GetFieldText("x"), EDatabaseError);
}

TEST_F(DatabaseDefinitions, SqliteAliasTable)
{
    if (access("/usr/bin/sqlite3", X_OK) != 0)
        GTEST_SKIP() << "sqlite3 is not installed";
    ASSERT_EQ(dbtest::RunProgram({"/usr/bin/sqlite3", Dir + "shop.sqlite",
                                  "CREATE TABLE items (name TEXT, price REAL, open INTEGER);"
                                  "INSERT INTO items VALUES ('Tea', 2.345, 1), ('Cake', 4, 0);"}),
              0);
    // The ini file in the data root maps an alias to a database file; FILE=:SHOP:items then names
    // the alias and the table in it.
    WriteBytes(Dir + "kym.ini", "[Aliases]\r\nSHOP=shop.sqlite\r\n");
    Owned d(Definition("COUNT=2 ITEM1=(NAME=price TYPE=ftFloat) ITEM2=(NAME=open TYPE=ftBoolean) "
                       "NAME=Shop TYPE=DEFAULT FILE=:SHOP:items"));
    // Tea at 2.345 is filtered out against 3 and Cake at 4 stays, so the first record is the
    // second row of the table.
    d->SetFilter("COUNT=1 ITEM1=(COMPARE=5 FIELD=price VALUE=3)");
    ASSERT_TRUE(d->First());
    EXPECT_EQ(d->GetFieldText("name"), "Cake");
    // The price is stored as 4 and gets the two default decimals.
    EXPECT_EQ(d->GetFieldText("PRICE"), "4.00");
    EXPECT_EQ(d->GetFieldText("open"), "False");
    EXPECT_FALSE(d->Next());
}

class DatabaseWorkbooks : public DatabaseDefinitions {
protected:
    void SetUp() override
    {
        // The base SetUp comes first because it sets the data root under which the workbooks are
        // found. A skip or failed ASSERT in SetUp keeps the test body from running.
        DatabaseDefinitions::SetUp();
        if (access(dbtest::kPython, X_OK) != 0)
            GTEST_SKIP() << "python3 is not installed";
        ASSERT_EQ(dbtest::RunPython(dbtest::kMakeWorkbook, {Dir + "book.xls", Dir + "book.xlrd"}), 0);
    }
};

// The same sheet is read in two ways: EXCEL finds columns by their heading names, EXCEL-NATIVE by
// their letters with rows addressed by number.
TEST_F(DatabaseWorkbooks, SpreadsheetDefinitions)
{
    Owned table(Definition("COUNT=1 ITEM1=(NAME=Amount TYPE=ftFloat OPTIONS=(DECIMALS=1)) NAME=B TYPE=EXCEL FILE=book.xls"));
    ASSERT_TRUE(table->First());
    // The text is in a single-byte code page, not UTF-8: the accented letter and the last sign
    // take one byte each.
    EXPECT_EQ(table->GetFieldText("Name"), "Caf\xE9 \x80");
    EXPECT_EQ(table->GetFieldText("amount"), "1.0");
    // This column holds a number in one row and a word in the next; both have to come out as text.
    EXPECT_EQ(table->GetFieldText("Mixed"), "5");
    ASSERT_TRUE(table->Next());
    EXPECT_EQ(table->GetFieldText("Mixed"), "five");

    Owned cells(Definition("NAME=B TYPE=EXCEL-NATIVE FILE=book.xls"));
    ASSERT_TRUE(cells->GoToRecord(4));
    EXPECT_EQ(cells->GetFieldText("b"), "Caf\xE9 \x80") << "columns by their letters";
    EXPECT_EQ(cells->GetFieldText("C"), "1");

    // The file starts with the ZIP signature, as xlsx files do, and goes on with filler. It must
    // give no data, without an exception.
    WriteBytes(Dir + "new.xlsx", std::string("PK\x03\x04", 4) + std::string(100, 'x'));
    Owned xlsx(Definition("NAME=B TYPE=EXCEL FILE=new.xlsx"));
    EXPECT_FALSE(xlsx->First());
    EXPECT_EQ(xlsx->GetFieldText("Name"), "");
}

} // namespace
} // namespace kym

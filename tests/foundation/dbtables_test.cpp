// The table readers against files made by their own tools: python3-dbf for dBASE, pxlib for
// Paradox, the sqlite3 program for SQLite, and text tables with their schemas.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/db/asciitable.h"
#include "platform/db/dbf.h"
#include "platform/db/paradox.h"
#include "platform/db/sqlitetable.h"
#include "platform/db/table.h"
#include "platform/rtl/datetime.h"
#include "platform/sys/paths.h"
#include "tests/foundation/dbtest_helpers.h"

namespace kym {
namespace {

using dbtest::ReadBytes;
using dbtest::RunPython;
using dbtest::ScratchDir;
using dbtest::WriteBytes;

// Café €, Neg, a record of nulls, and a deleted record Gone.
const char* kMakeDbf = R"PY(
import sys, datetime, dbf
t = dbf.Table(sys.argv[1], 'name C(20); qty N(5,0); price N(8,2); born D; ok L; note M', dbf_type='db3', codepage='cp1252')
t.open(mode=dbf.READ_WRITE)
t.append(('Caf\xe9 \u20ac', 3, 2.5, datetime.date(2024, 2, 29), True, 'memo text'))
t.append(('Neg', -7, -0.25, datetime.date(1999, 12, 31), False, ''))
t.append((None, None, None, None, None, None))
t.append(('Gone', 1, 1, None, None, None))
with t[3] as rec:
    dbf.delete(rec)
t.close()
)PY";

// The same records through pxlib (Paradox 7, not indexed); the third record is all null.
const char* kMakeParadox = R"PY(
import ctypes, sys, datetime
px = ctypes.CDLL('libpx.so.0'); libc = ctypes.CDLL('libc.so.6')
libc.malloc.restype = ctypes.c_void_p; libc.malloc.argtypes = [ctypes.c_size_t]
libc.strdup.restype = ctypes.c_void_p; libc.strdup.argtypes = [ctypes.c_char_p]
class F(ctypes.Structure):
    _fields_ = [('name', ctypes.c_void_p), ('type', ctypes.c_char), ('len', ctypes.c_int), ('dc', ctypes.c_int)]
px.PX_new.restype = ctypes.c_void_p
V = ctypes.c_void_p
px.PX_boot()
doc = V(px.PX_new())
specs = [(b'Name', 1, 20), (b'Qty', 3, 2), (b'Total', 4, 4), (b'Price', 6, 8), (b'Born', 2, 4), (b'Ok', 9, 1), (b'Note', 0x0C, 15)]
n = len(specs)
arr = (F * n).from_address(libc.malloc(ctypes.sizeof(F) * n))
for i, (nm, t, l) in enumerate(specs):
    arr[i].name = libc.strdup(nm); arr[i].type = bytes([t]); arr[i].len = l; arr[i].dc = 0
if px.PX_create_file(doc, ctypes.cast(ctypes.addressof(arr), V), n, sys.argv[1].encode(), 2) < 0:
    sys.exit(2)
size = sum(s[2] for s in specs)
count = int(sys.argv[2]) if len(sys.argv) > 2 else 3
rows = [(b'Caf\xe9 \x80', 3, 70000, 2.5, (2024, 2, 29), True), (b'Neg', -7, -123456, -0.25, (1899, 12, 30), False), (None,) * 6]
for k in range(count):
    r = rows[k] if k < 3 else (b'Row %d' % k, k, k, k / 4.0, (2000, 1, 1), True)
    buf = ctypes.create_string_buffer(size)
    off = 0
    for (nm, t, l), v in zip(specs, list(r) + [None]):
        p = ctypes.cast(ctypes.addressof(buf) + off, ctypes.c_char_p)
        if v is not None:
            if t == 1: px.PX_put_data_alpha(doc, p, l, ctypes.c_char_p(v))
            elif t == 3: px.PX_put_data_short(doc, p, l, ctypes.c_short(v))
            elif t == 4: px.PX_put_data_long(doc, p, l, ctypes.c_int(v))
            elif t == 6: px.PX_put_data_double(doc, p, l, ctypes.c_double(v))
            elif t == 2: px.PX_put_data_long(doc, p, l, ctypes.c_int(datetime.date(*v).toordinal()))
            elif t == 9: px.PX_put_data_byte(doc, p, l, ctypes.c_char(1 if v else 0))
        off += l
    px.PX_put_record(doc, buf)
px.PX_close(doc)
)PY";

// Tests that build their files with Python scripts share this fixture. GoogleTest makes a new
// fixture object for each test, so each has its own scratch folder.
class DbTables : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running, so a machine without Python reports
        // a skip and not a failure.
        if (access(dbtest::kPython, X_OK) != 0)
            GTEST_SKIP() << "python3 is not installed";
    }
    ScratchDir Dir;
};

TDateTime Day(int y, int m, int d)
{
    return EncodeDate(y, m, d);
}

TEST_F(DbTables, DbaseRecordsWithNullsMemosAndDeletedRecords)
{
    const std::string path = Dir + "t.dbf";
    ASSERT_EQ(RunPython(kMakeDbf, {path}), 0);
    const TTableData t = ReadDbfTable(path);
    // The two N columns differ only in their decimals: qty with none becomes an integer field,
    // price with two becomes a float.
    ASSERT_EQ(t.Fields.size(), 6u);
    EXPECT_EQ(t.Fields[0].Name, "NAME");
    EXPECT_EQ(t.Fields[0].Type, ftString);
    EXPECT_EQ(t.Fields[0].Size, 20);
    EXPECT_EQ(t.Fields[1].Type, ftInteger);
    EXPECT_EQ(t.Fields[2].Type, ftFloat);
    EXPECT_EQ(t.Fields[3].Type, ftDate);
    EXPECT_EQ(t.Fields[4].Type, ftBoolean);
    EXPECT_EQ(t.Fields[5].Type, ftMemo);
    ASSERT_EQ(t.Rows.size(), 3u) << "the deleted record is passed over";
    EXPECT_EQ(t.Rows[0][0].Text, "Caf\xE9 \x80") << "Windows-1252 bytes stay as they are";
    EXPECT_EQ(t.Rows[0][1].Integer, 3);
    EXPECT_DOUBLE_EQ(t.Rows[0][2].Float, 2.5);
    EXPECT_DOUBLE_EQ(t.Rows[0][3].Float, Day(2024, 2, 29));
    // Logical values are held in Integer as 1 or 0.
    EXPECT_EQ(t.Rows[0][4].Integer, 1);
    EXPECT_TRUE(t.Rows[0][5].IsNull()) << "memo fields read empty";
    EXPECT_EQ(t.Rows[1][1].Integer, -7);
    EXPECT_DOUBLE_EQ(t.Rows[1][2].Float, -0.25);
    EXPECT_EQ(t.Rows[1][4].Integer, 0);
    for (const TDbValue& v : t.Rows[2])
        EXPECT_TRUE(v.IsNull());
}

TEST_F(DbTables, DbaseDamagedOrTruncatedIsAClearError)
{
    const std::string path = Dir + "t.dbf";
    ASSERT_EQ(RunPython(kMakeDbf, {path}), 0);
    const std::string good = ReadBytes(path);
    // Bytes 8 and 9 hold the header's length and bytes 10 and 11 the record's, low byte first. The
    // casts matter because a plain char may be signed, and a byte of 0x80 or more would then spoil
    // the sum.
    const size_t headerSize = uint8_t(good[8]) | uint8_t(good[9]) << 8;
    const size_t recordSize = uint8_t(good[10]) | uint8_t(good[11]) << 8;
    // The deleted record still takes its place in the file, so four records are counted here
    // although three are returned.
    const size_t complete = headerSize + 4 * recordSize;
    // Exactly the four records read (the end-of-file mark is not needed); one byte less fails.
    EXPECT_NO_THROW(ParseDbfTable(std::string_view(good).substr(0, complete)));
    EXPECT_THROW(ParseDbfTable(std::string_view(good).substr(0, complete - 1)), EDatabaseError);
    EXPECT_THROW(ParseDbfTable(std::string_view(good).substr(0, 20)), EDatabaseError);
    std::string wide = good;
    // A record length of 2 can't hold the 20-byte name field, so the reader must compare the two
    // before it slices a record.
    wide[10] = 2, wide[11] = 0;   // records narrower than their fields
    EXPECT_THROW(ParseDbfTable(wide), EDatabaseError);
    std::string many = good;
    // Bytes 4 to 7 are the record count, set here to 0x7FFFFFFF. The reader must check it against
    // the bytes present, not trust it.
    many[4] = many[5] = many[6] = char(0xFF), many[7] = 0x7F;
    EXPECT_THROW(ParseDbfTable(many), EDatabaseError);
}

TEST_F(DbTables, ParadoxRecordsAndNulls)
{
    const std::string path = Dir + "t.db";
    ASSERT_EQ(RunPython(kMakeParadox, {path}), 0);
    const TTableData t = ReadParadoxTable(path);
    ASSERT_EQ(t.Fields.size(), 7u);
    const char* names[] = {"Name", "Qty", "Total", "Price", "Born", "Ok", "Note"};
    // In the script's order of fields; its type codes 1, 3, 4, 6, 2, 9 and 0x0C map to these types
    // one for one.
    const TFieldType types[] = {ftString, ftSmallint, ftInteger, ftFloat, ftDate, ftBoolean, ftMemo};
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(t.Fields[i].Name, names[i]);
        EXPECT_EQ(t.Fields[i].Type, types[i]);
    }
    ASSERT_EQ(t.Rows.size(), 3u);
    EXPECT_EQ(t.Rows[0][0].Text, "Caf\xE9 \x80");
    EXPECT_EQ(t.Rows[0][1].Integer, 3);
    EXPECT_EQ(t.Rows[0][2].Integer, 70000);
    EXPECT_DOUBLE_EQ(t.Rows[0][3].Float, 2.5);
    // The script stores a date as days counted from year 1, so the reader has to shift it to the
    // TDateTime count.
    EXPECT_DOUBLE_EQ(t.Rows[0][4].Float, Day(2024, 2, 29));
    EXPECT_EQ(t.Rows[0][5].Integer, 1);
    EXPECT_TRUE(t.Rows[0][6].IsNull());
    EXPECT_EQ(t.Rows[1][1].Integer, -7);
    EXPECT_EQ(t.Rows[1][2].Integer, -123456);
    EXPECT_DOUBLE_EQ(t.Rows[1][3].Float, -0.25);
    // 1899-12-30 is day 0, so this fails if the shift between the two day counts is off by even
    // one.
    EXPECT_DOUBLE_EQ(t.Rows[1][4].Float, 0.0);
    EXPECT_EQ(t.Rows[1][5].Integer, 0);
    // A null must stay apart from zero, false and the empty date for each type of field.
    for (const TDbValue& v : t.Rows[2])
        EXPECT_TRUE(v.IsNull());
}

TEST_F(DbTables, ParadoxBlockChainOverManyBlocks)
{
    const std::string path = Dir + "many.db";
    // From the fourth record on, the script numbers the rows by their index, so the last of 500 is
    // "Row 499". Finding it at index 499 shows that the blocks were joined in order.
    ASSERT_EQ(RunPython(kMakeParadox, {path, "500"}), 0);
    const TTableData t = ReadParadoxTable(path);
    ASSERT_EQ(t.Rows.size(), 500u);
    EXPECT_EQ(t.Rows[499][0].Text, "Row 499");
    EXPECT_EQ(t.Rows[499][1].Integer, 499);
}

TEST_F(DbTables, ParadoxDamagedOrTruncatedIsAClearError)
{
    const std::string path = Dir + "many.db";
    ASSERT_EQ(RunPython(kMakeParadox, {path, "500"}), 0);
    const std::string good = ReadBytes(path);
    EXPECT_THROW(ParseParadoxTable(std::string_view(good).substr(0, good.size() - 1)), EDatabaseError);
    // 0x30 bytes end before the field list, which begins at 0x78, so even the header is
    // incomplete.
    EXPECT_THROW(ParseParadoxTable(std::string_view(good).substr(0, 0x30)), EDatabaseError);
    std::string loop = good;
    // The first block's next link pointing back at itself.
    const size_t headerSize = uint8_t(good[2]) | uint8_t(good[3]) << 8;
    // The first block's number, counted from 1; hence the subtraction of one when its place in the
    // file is worked out.
    const uint16_t first = uint8_t(good[0x0E]) | uint8_t(good[0x0F]) << 8;
    // Byte 5 gives the block size in units of 1024 bytes.
    const size_t blockSize = size_t(uint8_t(good[5])) * 0x400;
    // A block opens with the number of the next one, low byte first. Pointing it at itself makes
    // an endless chain, which the reader has to notice instead of collecting the same rows
    // forever.
    loop[headerSize + (first - 1) * blockSize] = char(first & 0xFF);
    loop[headerSize + (first - 1) * blockSize + 1] = char(first >> 8);
    EXPECT_THROW(ParseParadoxTable(loop), EDatabaseError);
    std::string names = good;
    // The file is cut to its header, so a search for the end of a name has to stop at the end of
    // the data.
    names.resize(headerSize);
    for (size_t i = 0x100; i < headerSize; ++i)
        names[i] = 'x';   // field names without their terminating zero
    EXPECT_THROW(ParseParadoxTable(names), EDatabaseError);
    // The Alpha field 2 bytes wide and the Short 20: the record still adds up, but a Short
    // holds 2 bytes (the field list of a Paradox 7 table starts at 0x78).
    ASSERT_EQ(good.substr(0x78, 4), std::string("\x01\x14\x03\x02", 4));
    // Each field is a type byte and a length byte: 1 and 20 for the Alpha, 3 and 2 for the Short.
    // Exchanging the lengths keeps their sum at 22, so a check of the record size alone would let
    // this through.
    std::string widths = good;
    widths[0x79] = 2;
    widths[0x7B] = 20;
    EXPECT_THROW(ParseParadoxTable(widths), EDatabaseError);
}

TEST_F(DbTables, TextTablesFixedAndVarying)
{
    // After the type come width, decimals and offset, so Qty is 4 characters from offset 6 and
    // Price 6 characters from offset 10.
    WriteBytes(Dir + "fixed.sch",
               "[FIXED]\r\nFiletype=Fixed\r\n;comment\r\nField1=Name,CHAR,06,00,00\r\n"
               "Field2=Qty,LONGINT,04,00,06\r\nField3=Price,FLOAT,06,02,10\r\n");
    // The columns line up by offset: in the first row "12" starts at 6 and "1.25" at 10. "Short"
    // is five characters long and ends before Qty begins.
    WriteBytes(Dir + "fixed.txt", "Caf\xE9  12  1.25\r\n\r\nShort\r\nx     -3  abc\r\n");
    TTableData fixed = ReadTextTable(Dir + "fixed.txt");
    ASSERT_EQ(fixed.Rows.size(), 3u) << "a blank line holds no record";
    EXPECT_EQ(fixed.Rows[0][0].Text, "Caf\xE9");
    EXPECT_EQ(fixed.Rows[0][1].Integer, 12);
    EXPECT_DOUBLE_EQ(fixed.Rows[0][2].Float, 1.25);
    EXPECT_TRUE(fixed.Rows[1][1].IsNull()) << "a short line leaves its last fields empty";
    EXPECT_EQ(fixed.Rows[2][1].Integer, -3);
    EXPECT_TRUE(fixed.Rows[2][2].IsNull()) << "an unreadable number is null";

    // The quoted field name contains the separator, so the schema's own lines need the same care
    // with quotes as the data.
    WriteBytes(Dir + "vary.sch",
               "[VARY]\nFiletype=Varying\nDelimiter=\"\nSeparator=,\n"
               "Field1=\"Full, Name\",CHAR,20,00,00\nField2=Ok,BOOL,1,00,00\nField3=Day,DATE,10,00,00\n"
               "Field4=At,TIME,8,00,00\nField5=Stamp,TIMESTAMP,20,00,00\nField6=N,NUMBER,4,00,00\n");
    // A doubled quote inside a quoted value stands for one quote. The second row has an empty
    // quoted text, F for false and nothing in the other fields.
    WriteBytes(Dir + "vary.txt",
               "\"Smith, \"\"Jo\"\"\",TRUE,2024-02-29,13:05:00,2024-02-29 01:02:03,7\n\"\",F,,,,\n");
    TTableData vary = ReadTextTable(Dir + "vary.txt");
    ASSERT_EQ(vary.Fields.size(), 6u);
    EXPECT_EQ(vary.Fields[0].Name, "Full, Name");
    EXPECT_EQ(vary.Fields[5].Type, ftSmallint);
    ASSERT_EQ(vary.Rows.size(), 2u);
    EXPECT_EQ(vary.Rows[0][0].Text, "Smith, \"Jo\"");
    EXPECT_EQ(vary.Rows[0][1].Integer, 1);
    EXPECT_DOUBLE_EQ(vary.Rows[0][2].Float, Day(2024, 2, 29));
    // A time is a fraction of a day: 13:05 is 785 of 1440 minutes.
    EXPECT_NEAR(vary.Rows[0][3].Float, (13 * 60 + 5) / 1440.0, 1e-9);
    // 01:02:03 is 3723 seconds, added to the day as a fraction of 86400.
    EXPECT_NEAR(vary.Rows[0][4].Float, Day(2024, 2, 29) + (3600 + 123) / 86400.0, 1e-9);
    EXPECT_EQ(vary.Rows[0][5].Integer, 7);
    // Index 1 is left out because F is a real value, false, and not a null. The empty quoted text
    // at index 0 does read as null.
    for (size_t i : {0, 2, 3, 4, 5})
        EXPECT_TRUE(vary.Rows[1][i].IsNull()) << i;
    EXPECT_EQ(vary.Rows[1][1].Integer, 0);
}

TEST_F(DbTables, TextTableSchemaErrors)
{
    // Three refusals in turn: a schema without fields, an unknown type name, and a field with
    // nothing after its name.
    EXPECT_THROW(ParseTextSchema("[X]\nFiletype=Fixed\n"), EDatabaseError);
    EXPECT_THROW(ParseTextSchema("Field1=A,WHATEVER,3,0,0\n"), EDatabaseError);
    EXPECT_THROW(ParseTextSchema("Field1=A\n"), EDatabaseError);
    // Reading a text table needs the .sch file of the same name beside it, which is deliberately
    // not written here.
    WriteBytes(Dir + "noschema.txt", "x\n");
    EXPECT_THROW(ReadTextTable(Dir + "noschema.txt"), EDatabaseError);
}

// Adds a data root to the table fixture, so that database names are looked up in a kym.ini inside
// the scratch folder.
class DbAliases : public DbTables {
protected:
    void SetUp() override
    {
        DbTables::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be asked about
        // here before going on.
        if (IsSkipped())
            return;
        SetDataRoot(Dir.Path());
    }
    // The root outlives the fixture, so without this a later test would still look for aliases in
    // this test's folder.
    void TearDown() override { SetDataRoot(""); }
};

TEST_F(DbAliases, SqliteAndFolderAliases)
{
    if (access("/usr/bin/sqlite3", X_OK) != 0)
        GTEST_SKIP() << "sqlite3 is not installed";
    std::filesystem::create_directories(Dir + "data");
    std::filesystem::create_directories(Dir + "tables");
    // Inside a quoted SQL identifier a doubled quote is one quote, so the table is really named
    // odd "name. The note column has no declared type.
    const std::string sql = "CREATE TABLE \"odd \"\"name\" (city TEXT, pop INTEGER, area REAL, note);"
                            "INSERT INTO \"odd \"\"name\" VALUES ('Z\xC3\xBCrich', 400000, 87.88, NULL);"
                            "INSERT INTO \"odd \"\"name\" VALUES ('Bern', NULL, 51.6, 'x');"
                            "CREATE TABLE other (a); INSERT INTO other VALUES (1);";
    ASSERT_EQ(dbtest::RunProgram({"/usr/bin/sqlite3", Dir + "data/cities.sqlite", sql}), 0);
    ASSERT_EQ(RunPython(kMakeDbf, {Dir + "tables/people.dbf"}), 0);
    // One alias names a database file and the other a folder. The first is written with
    // backslashes and a capital D although the folder was made as "data", so the path must be
    // resolved without regard to case.
    WriteBytes(Dir + "kym.ini", "[Aliases]\r\nCITIES=.\\Data\\cities.sqlite\r\nPEOPLE=tables\r\n");

    TTable table;
    table.DatabaseName = "cities";
    // The name is given as it is, without doubling; quoting it for SQL is the reader's task.
    table.TableName = "odd \"name";
    table.Open();
    ASSERT_EQ(table.FieldCount(), 4);
    EXPECT_EQ(table.FieldDef(0).Type, ftString);
    EXPECT_EQ(table.FieldDef(1).Type, ftLargeint);
    EXPECT_EQ(table.FieldDef(2).Type, ftFloat);
    ASSERT_TRUE(table.First());
    // The two bytes C3 BC in the file come back as the single byte FC.
    EXPECT_EQ(table.FieldText(0), "Z\xFCrich") << "UTF-8 text becomes Windows-1252";
    EXPECT_EQ(table.FieldText(1), "400000");
    EXPECT_EQ(table.FieldText(2), "87.88");
    EXPECT_TRUE(table.Value(3).IsNull());
    ASSERT_TRUE(table.Next());
    EXPECT_TRUE(table.Value(1).IsNull());
    EXPECT_EQ(table.FieldText(3), "x");
    EXPECT_FALSE(table.Next());

    // A table name is only ever a quoted identifier; the database is opened read-only.
    table.TableName = "other\"; DROP TABLE other; --";
    // The whole text is taken as one table name, which doesn't exist. The failed Open also leaves
    // the table closed, although it was open on another table before.
    EXPECT_THROW(table.Open(), EDatabaseError);
    EXPECT_FALSE(table.Active());
    table.TableName = "other";
    table.Open();
    // The one row is still there, which shows that the DROP in the previous name was not carried
    // out.
    EXPECT_EQ(table.RecordCount(), 1);

    TTable people;
    people.DatabaseName = "PEOPLE";
    // No extension is given: in a folder alias the name alone finds people.dbf.
    people.TableName = "people";
    people.Open();
    EXPECT_EQ(people.RecordCount(), 3);
    // A table name in a folder alias must be a plain name. The first of these would reach a file
    // that does exist one level up, so a mere missing file can't explain its refusal.
    for (const char* hostile : {"../kym.ini", "..", "sub/people.dbf", "C:people"}) {
        people.TableName = hostile;
        EXPECT_THROW(people.Open(), EDatabaseError) << hostile;
    }
    people.DatabaseName = "NOSUCH";
    people.TableName = "people";
    EXPECT_THROW(people.Open(), EDatabaseError);
}

TEST(DbDataSet, FilterPassesOverRejectedRecords)
{
    // The set is built straight from rows in memory, so this test needs neither files nor the
    // fixture.
    TTableData data;
    data.Fields = {{"N", ftInteger, 0, 0}};
    for (int i = 1; i <= 5; ++i)
        data.Rows.push_back({TDbValue::OfInteger(i)});
    TDataSet set(std::move(data));
    // The filter is called with the set standing on the record in question, so Value(0) reads the
    // candidate. Of 1 to 5 only 2 and 4 pass.
    set.Filter = [](const TDataSet& d) { return d.Value(0).Integer % 2 == 0; };
    set.Filtered = true;
    // First has to pass over record 1 itself, not just move to the start.
    ASSERT_TRUE(set.First());
    EXPECT_EQ(set.FieldText(0), "2");
    ASSERT_TRUE(set.Next());
    EXPECT_EQ(set.FieldText(0), "4");
    // Record 5 is rejected too, so the search runs off the end and reports that nothing was found.
    EXPECT_FALSE(set.Next());
    EXPECT_TRUE(set.Eof());
    // Past the last record there is no current row, and a value asked for there is null.
    EXPECT_TRUE(set.Value(0).IsNull());
    // Field names are matched without regard to case, and a name that isn't there gives -1.
    EXPECT_EQ(set.FindField("n"), 0);
    EXPECT_EQ(set.FindField("m"), -1);
}

} // namespace
} // namespace kym

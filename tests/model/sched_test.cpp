/*
 * Tests a schedule entry in each form it takes: text, the current stored record, the 200-byte
 * record of old versions, and the chunks that carry packages and file names. Many tests are round
 * trips, in which one entry is written, a second one reads the result, and GetText of the two is
 * compared. Byte strings built by hand pin the stored layouts and supply damaged input. For old
 * records, OldRecord produces the bytes and ReadOld converts them into an entry and, if the record
 * names a time, an extra time loop entry. The rest covers time loop fields, file lists, and the
 * ownership rules of chains and contents lists, which the fixture backs by counting live entries.
 */
#include <gtest/gtest.h>

#include <functional>

#include "model/uSched.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/streams.h"
#include "schedtest_helpers.h"

namespace kym {
namespace {

using schedtest::Bytes;
using schedtest::Int32At;
using schedtest::LoadBytes;
using schedtest::StreamBytes;
using schedtest::TempDataRoot;

// Pins the format settings to English, so that text with dates and times compares equal on any
// machine, and restores them afterwards. It also notes the number of live entries before the test
// and compares it at the end.
class SchedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FSaved = FormatSettings();
        FormatSettings() = TFormatSettings::English();
        FCountBefore = SchedCount.load();
    }
    void TearDown() override
    {
        FormatSettings() = FSaved;
        // Locals of the test body are gone by the time TearDown runs, so a difference here means
        // an entry that no owner freed or one that was freed twice.
        EXPECT_EQ(SchedCount.load(), FCountBefore) << "every entry made by the test is freed";
    }

private:
    TFormatSettings FSaved;
    int32_t FCountBefore = 0;
};

// The caller owns the result. Tests call release() when they hand it to a contents list or a
// chain, which then frees it.
std::unique_ptr<TSched> MakeEntry(int32_t mode, const AnsiString& name, const AnsiString& config = {})
{
    auto entry = std::make_unique<TSched>();
    entry->Mode = mode;
    entry->Name = name;
    entry->Config = config;
    return entry;
}

// A package nested `depth` levels deep, each level with a page and the next package.
std::unique_ptr<TSched> MakeNestedPackage(int depth)
{
    auto package = MakeEntry(smPackage, "Level " + std::to_string(depth), "LABEL=\"x y\"");
    package->Flags = 0x20;
    package->Expiry.Flags = efWeekdays;
    package->Expiry.Week = depth;
    // Values depend on the depth, so that levels mixed up on the way show in the text: at depth 12
    // the page has Parm 120 and Parm2 -12.
    auto page = MakeEntry(smFile, ".\\Pages\\p" + std::to_string(depth) + ".mvq");
    page->Parm = depth * 10;
    page->Parm2 = -depth;
    page->Parm3 = 7;
    page->Expiry.Flags = efDateRange;
    page->Expiry.FromDate = EncodeDateTime(2024, 3, 1, 8, 30, 0, 0);
    page->Expiry.ToDate = EncodeDateTime(2024, 4, 1, 0, 0, 0, 0);
    package->Contents.Add(page.release());
    // The page goes in first, so it has index 0 and the inner package index 1. At depth 1 the
    // recursion ends with a package that holds just its page.
    if (depth > 1)
        package->Contents.Add(MakeNestedPackage(depth - 1).release());
    return package;
}

TEST_F(SchedTest, NewEntryIsEmptyAndCounted)
{
    const int32_t before = SchedCount.load();
    {
        // The inner scope destroys the entry before the last check reads the count.
        TSched entry;
        EXPECT_EQ(SchedCount.load(), before + 1);
        EXPECT_EQ(entry.Mode, 0);
        EXPECT_TRUE(entry.Contents.Empty());
        EXPECT_FALSE(entry.Expiry.IsRestricted());
        EXPECT_TRUE(entry.IsActive());
        entry.Flags = sfDisabled;
        EXPECT_FALSE(entry.IsActive());
        entry.Flags = 0;
        entry.Expiry.Flags = efDateRange; // an empty range is never valid
        EXPECT_FALSE(entry.IsActive());
    }
    EXPECT_EQ(SchedCount.load(), before);
}

TEST_F(SchedTest, TextFormOfOneEntry)
{
    auto entry = MakeEntry(smWipe, "Wipe Left", "SPEED=5 DIR=(1 2)");
    entry->Flags = 16;
    entry->Parm = -2;
    entry->Parm3 = 3;
    const AnsiString text = entry->GetText();
    // Config stands in parentheses and may contain balanced ones itself, so the reader has to
    // match them instead of stopping at the first closing one. The unset dates print as
    // 1899/12/30, which is day zero of a TDateTime.
    EXPECT_EQ(text, "Flags=16 Mode=256 Parm=-2 Parm2=0 Parm3=3 Name=\"Wipe Left\" Config=(SPEED=5 DIR=(1 2)) "
                    "Expiry=(Flags=0 Week=0 FromDate=\"1899/12/30 00:00:00\" ToDate=\"1899/12/30 00:00:00\" "
                    "FromTime=00:00:00 ToTime=00:00:00)");
    TSched back;
    back.Contents.Add(new TSched); // replaced by the text's (absent) contents
    back.SetText(text);
    EXPECT_EQ(back.GetText(), text);
    EXPECT_EQ(back.Name, "Wipe Left");
    EXPECT_EQ(back.Config, "SPEED=5 DIR=(1 2)");
    EXPECT_TRUE(back.Contents.Empty());

    // Keys match in either case and may come in another order, and a name without spaces needs no
    // quotes. Flags was 16 before this call, so the 0 checked below shows that a key absent from
    // the text resets its field.
    back.SetText("mode=1 NAME=a.mvq parm=4");
    EXPECT_EQ(back.Mode, 1);
    EXPECT_EQ(back.Parm, 4);
    EXPECT_EQ(back.Name, "a.mvq");
    EXPECT_EQ(back.Flags, 0);
}

TEST_F(SchedTest, TextFormKeepsPackagesToAnyDepth)
{
    std::unique_ptr<TSched> package = MakeNestedPackage(12);
    const AnsiString text = package->GetText();
    TSched back;
    back.SetText(text);
    EXPECT_EQ(back.GetText(), text);
    // Walk down to the innermost page.
    const TSched* level = &back;
    // Each step takes index 1, the inner package, after checking the page at index 0. The loop
    // stops at depth 1, which has no inner package to step into.
    for (int depth = 12; depth > 1; --depth) {
        ASSERT_EQ(level->Contents.Count(), 2) << depth;
        EXPECT_EQ(level->Contents[0]->Parm, depth * 10);
        level = level->Contents[1];
    }
    ASSERT_EQ(level->Contents.Count(), 1);
    EXPECT_EQ(level->Contents[0]->Name, ".\\Pages\\p1.mvq");
    EXPECT_EQ(level->Contents[0]->Expiry.FromDate, EncodeDateTime(2024, 3, 1, 8, 30, 0, 0));

    std::unique_ptr<TSched> clone = package->Clone();
    EXPECT_EQ(clone->GetText(), text);
    TSched assigned;
    assigned.Assign(package.get());
    EXPECT_EQ(assigned.GetText(), text);
    // Assigning null leaves the entry as it was; it does not clear it.
    assigned.Assign(nullptr);
    EXPECT_EQ(assigned.GetText(), text);
}

TEST_F(SchedTest, HostileTextsAreBounded)
{
    // Nesting deeper than any schedule does is refused instead of running down the stack.
    AnsiString deep = "Mode=1";
    // Each pass wraps the text in one more level, ending five wraps past kMaxPackageDepth.
    for (int i = 0; i < kMaxPackageDepth + 5; ++i)
        deep = "Mode=384 Contents=1 Content1=(" + deep + ")";
    TSched entry;
    EXPECT_THROW(entry.SetText(deep), EConvertError);

    // A count of contents far beyond what the text holds.
    entry.SetText("Mode=384 Contents=2000000000 Content1=(Mode=1 Name=a)");
    // The stated count must not decide how many entries are made. The text holds one item, and the
    // check leaves the reader room for a few empty ones but not for two billion.
    EXPECT_LE(entry.Contents.Count(), 10);
    ASSERT_GE(entry.Contents.Count(), 1);
    EXPECT_EQ(entry.Contents[0]->Name, "a");
    // Items are numbered from 1, so Content2 lands at index 1, while indexes 0 and 2 get empty
    // entries.
    entry.SetText("Contents=3 Content2=(Mode=2)");
    ASSERT_EQ(entry.Contents.Count(), 3) << "absent items give empty entries";
    EXPECT_EQ(entry.Contents[0]->Mode, 0);
    EXPECT_EQ(entry.Contents[1]->Mode, 2);
}

TEST_F(SchedTest, StoredRecordLayout)
{
    // Mode, Flags and Config set up the entry; the Stored members and ConfigBytes are what the
    // stream must hold, which differs where the writer derives a value.
    struct Case {
        const char* What;
        int32_t Mode;
        int32_t Flags;
        AnsiString Config;
        int32_t StoredFlags;
        int32_t StoredParm3;
        std::string ConfigBytes;
    };
    // Outside wipes, bit 0x100 tells the reader that settings follow. The writer derives it from
    // Config: 0x110 with no settings is stored as 0x10, and 0 with "A=1" as 0x100. A wipe leaves
    // the bit as it is and has no length word; its Parm3 of 9 is replaced by the length of the
    // options, 7 for "SPEED=3".
    const Case cases[] = {
        {"no settings: bit cleared, nothing stored", smFile, 0x110, "", 0x10, 9, ""},
        {"settings: bit and a length word", smFile, 0, "A=1", 0x100, 9, Bytes().I32(3).Text("A=1").Str()},
        {"wipe: the length goes to Parm3", smWipe, 0, "SPEED=3", 0, 7, "SPEED=3"},
        {"wipe without options", smWipe, 0x100, "", 0x100, 0, ""},
    };
    for (const Case& c : cases) {
        auto entry = MakeEntry(c.Mode, "ab", c.Config);
        entry->Flags = c.Flags;
        entry->Parm = 1;
        entry->Parm2 = 2;
        entry->Parm3 = 9;
        TMemoryStream stream;
        entry->WriteToStream(stream, false);
        // The lengths of the record, the fixed part, the name and the expiry include their own
        // word, so "ab" is stored with 6. The length of the settings counts the text alone. With
        // "A=1" the record has 4 + 24 + 6 + 44 + 7 = 85 bytes.
        const std::string expected = Bytes()
                                         .I32(int32_t(4 + 24 + 4 + 2 + 44 + c.ConfigBytes.size()))
                                         .I32(24)
                                         .I32(c.StoredFlags)
                                         .I32(c.Mode)
                                         .I32(1)
                                         .I32(2)
                                         .I32(c.StoredParm3)
                                         .I32(6)
                                         .Text("ab")
                                         .I32(44)
                                         .Zeros(40)
                                         .Text(c.ConfigBytes)
                                         .Str();
        EXPECT_EQ(StreamBytes(stream), expected) << c.What;

        stream.SetPosition(0);
        TSched back;
        back.ReadFromStream(stream);
        // The reader must end exactly behind the record, since whatever comes next in a schedule
        // is read from there.
        EXPECT_EQ(stream.Position(), stream.Size()) << c.What;
        EXPECT_EQ(back.GetText(), entry->GetText()) << c.What;
    }
}

TEST_F(SchedTest, StoredRecordsOfOtherWriters)
{
    TMemoryStream stream;
    TSched entry;
    // 44 bytes: the length word, Flags, Week, and four doubles for FromDate, ToDate, FromTime and
    // ToTime.
    const std::string expiry = Bytes().I32(44).I32(1).I32(0).F64(100).F64(200).F64(0).F64(0).Str();

    // A newer writer: a longer fixed record and data behind the known fields, all skipped.
    std::string payload = Bytes().I32(32).I32(0x100).I32(1).I32(11).I32(12).I32(13).I32(-1).I32(-2)
                              .I32(7).Text("abc").Text(expiry).I32(2).Text("X=").Text("future!").Str();
    // The payload's fixed part is 32 bytes long, its own word and seven values, of which the last
    // two are unknown to this reader. The 4 added here counts the size word itself. The value
    // behind the record shows where reading stops.
    LoadBytes(stream, Bytes().I32(int32_t(payload.size() + 4)).Text(payload).I32(0x5A5A).Str());
    entry.ReadFromStream(stream);
    EXPECT_EQ(entry.Flags, 0x100);
    EXPECT_EQ(entry.Mode, 1);
    EXPECT_EQ(entry.Parm3, 13);
    EXPECT_EQ(entry.Name, "abc");
    EXPECT_EQ(entry.Expiry.ToDate, 200);
    EXPECT_EQ(entry.Config, "X=");
    EXPECT_EQ(stream.ReadValue<int32_t>(), 0x5A5A) << "the reader continues after the whole record";

    // An older one of 8 bytes: Flags alone.
    payload = Bytes().I32(8).I32(0x20).I32(4).Text(expiry).Str();
    // The fixed part of 8 bytes is its length word and Flags, and a name length of 4 is an empty
    // name. The entry still holds the values of the previous record, so the zeros checked below
    // show that the reader resets fields the record lacks.
    LoadBytes(stream, Bytes().I32(int32_t(payload.size() + 4)).Text(payload).Str());
    entry.ReadFromStream(stream);
    EXPECT_EQ(entry.Flags, 0x20);
    EXPECT_EQ(entry.Mode, 0);
    EXPECT_EQ(entry.Parm, 0);
    EXPECT_EQ(entry.Name, "");
    EXPECT_EQ(entry.Expiry.Flags, 1);

    // A record that ends early keeps what is there.
    LoadBytes(stream, Bytes().I32(12).I32(24).I32(5).Str());
    // The record says 12 bytes, which is its size word, the length word of the fixed part and
    // Flags. The fixed part claims 24, so it is cut off by the end of the record; this is
    // tolerated and the other fields become zero.
    entry.ReadFromStream(stream);
    EXPECT_EQ(entry.Flags, 5);
    EXPECT_EQ(entry.Mode, 0);
}

TEST_F(SchedTest, DamagedRecordsRaiseReadErrors)
{
    // Names for the byte strings below, index by index. The last string is an empty placeholder,
    // because that case needs a large stream and is built separately at the end.
    const char* cases[] = {"size beyond the stream", "size below its own word", "negative size",
                           "name beyond the entry", "settings beyond the entry", "wipe options beyond the entry",
                           "size above the limit"};
    // Flags has bit 0x100 set, so the reader looks for settings behind the expiry.
    const std::string fixedFile = Bytes().I32(24).I32(0x100).I32(1).I32(0).I32(0).I32(0).Str();
    // Mode 256 is a wipe, so Parm3 is the length of its options: 1000 bytes claimed, where the
    // record built from it holds three.
    const std::string fixedWipe = Bytes().I32(24).I32(0).I32(256).I32(0).I32(0).I32(1000).Str();
    const std::string noExpiry = Bytes().I32(0).Str();
    const std::string bytes[] = {
        Bytes().I32(1000).Zeros(20).Str(),
        Bytes().I32(2).Zeros(20).Str(),
        Bytes().I32(-8).Zeros(20).Str(),
        Bytes().I32(4 + 24 + 4).Text(fixedFile).I32(0x7FFFFFFF).Str(),
        Bytes().I32(4 + 24 + 4 + 4 + 4 + 3).Text(fixedFile).I32(4).Text(noExpiry).I32(0x10000000).Text("abc").Str(),
        Bytes().I32(4 + 24 + 4 + 4 + 3).Text(fixedWipe).I32(4).Text(noExpiry).Text("abc").Str(),
        std::string(),
    };
    // The bound leaves out the last string, the placeholder.
    for (size_t i = 0; i + 1 < std::size(bytes); ++i) {
        TMemoryStream stream;
        LoadBytes(stream, bytes[i]);
        TSched entry;
        EXPECT_THROW(entry.ReadFromStream(stream), EReadError) << cases[i];
    }
    // A huge size is refused by its limit before anything is copied.
    TMemoryStream big;
    // The stream is longer than the size written into it, limit + 64 against limit + 8, so running
    // out of data cannot be the reason for the error and the limit itself is tested.
    big.SetSize(kMaxSchedEntrySize + 64);
    big.SetPosition(0);
    big.WriteValue<int32_t>(kMaxSchedEntrySize + 8);
    big.SetPosition(0);
    TSched entry;
    EXPECT_THROW(entry.ReadFromStream(big), EReadError) << cases[6];
}

TEST_F(SchedTest, WritingWithFilesAndPackages)
{
    TempDataRoot root;
    // Two.JPG differs from the pattern *.jpg in case and must still be found, while notes.txt must
    // not.
    root.Touch("Slides/one.jpg");
    root.Touch("Slides/Two.JPG");
    root.Touch("Slides/notes.txt");

    auto package = MakeEntry(smPackage, "pkg");
    package->Contents.Add(MakeEntry(smFile, ".\\Pages\\a.mvq").release());
    package->Contents.Add(MakeEntry(smRegion, ".\\Slides\\*.jpg", "TYPE=1").release());
    package->Contents.Add(MakeEntry(smRegion, ".\\Region.mvq").release());
    package->Contents.Add(MakeEntry(smComment, "no files").release());
    TMemoryStream stream;
    package->WriteToStream(stream, true);
    stream.SetPosition(0);

    // Walk the chunks that follow the package's own record.
    std::vector<std::pair<int32_t, std::string>> chunks;
    // The size word counts itself and has already been read, so size - 4 bytes are left to skip.
    auto skipEntry = [&] {
        const auto size = stream.ReadValue<int32_t>();
        stream.Seek(size - 4, soCurrent);
    };
    // The package's own record comes first and has no kind word in front of it, unlike the chunks
    // that follow.
    skipEntry();
    std::vector<int32_t> modes;
    while (stream.Remaining() > 0) {
        const auto kind = stream.ReadValue<int32_t>();
        if (kind == sckEntry) {
            // Mode lies 12 bytes into the record, behind the size, the fixed part's length and
            // Flags. After this look ahead the position goes back, because skipEntry expects to
            // start at the size word.
            const int64_t at = stream.Position();
            stream.Seek(12, soCurrent);
            modes.push_back(stream.ReadValue<int32_t>());
            stream.SetPosition(at);
            skipEntry();
            chunks.push_back({kind, {}});
            continue;
        }
        // The size of a file chunk includes its own word as well, so the text is 4 bytes shorter.
        const auto size = stream.ReadValue<int32_t>();
        std::string text(size_t(size - 4), '\0');
        stream.ReadBuffer(text.data(), size - 4);
        chunks.push_back({kind, text});
    }
    // Each entry is followed by the files it uses. A plain name is stored as the entry has it,
    // whereas a pattern is replaced by the full path of each match, under a kind of its own. A
    // start and an end entry enclose the contents, so the comment contributes an entry and no
    // file.
    const std::vector<std::pair<int32_t, std::string>> expected = {
        {sckEntry, {}},
        {sckEntry, {}},
        {sckFile, ".\\Pages\\a.mvq"},
        {sckEntry, {}},
        {sckWildcardFile, root.Path() + "Slides/one.jpg"},
        {sckWildcardFile, root.Path() + "Slides/Two.JPG"},
        {sckEntry, {}},
        {sckFile, ".\\Region.mvq"},
        {sckEntry, {}},
        {sckEntry, {}},
    };
    EXPECT_EQ(chunks, expected);
    EXPECT_EQ(modes, (std::vector<int32_t>{smPackageStart, smFile, smRegion, smRegion, smComment, smPackageEnd}));
}

// An old 200-byte record built from its layout.
struct OldRecord {
    // The -1 in Hour and Minute means not set. Zero is a real hour or minute and would make
    // ReadOldRecord return a time loop.
    int16_t Day = 0, Weekday = 0, Hour = -1, Minute = -1, Kind = 0, Extra = 0, Parameter = 0;
    uint32_t Flags = 0, From = 0, To = 0, Options = 0;
    uint16_t Count = 0;
    // Start hour and minute, end hour and minute, then a byte with bit 0 for the daily window and
    // the weekday mask above it.
    uint8_t Window[5] = {};
    // With 0xAA the window bytes count; with 0x55, as one test sets it, they are taken as zero.
    uint8_t Valid = 0xAA;
    std::string Name;
    int NameLength = -1; // the stored length byte; -1 for the name's own length

    // Lays out the record: 38 bytes of fields, 82 zeros, the length byte at offset 120 and the
    // name from 121. That leaves 79 bytes for the name, and a longer one would make the final
    // padding negative.
    std::string Bytes() const
    {
        // Qualified, because inside this method the plain name Bytes means the method itself.
        schedtest::Bytes b;
        b.I16(Day).I16(Weekday).I16(Hour).I16(Minute).I16(Kind).I16(Extra).I16(Parameter);
        b.U32(Flags).U32(From).U32(To).U32(Options).Raw(&Count, 2);
        b.Raw(Window, 5).U8(Valid).Zeros(82);
        b.U8(uint8_t(NameLength < 0 ? Name.size() : size_t(NameLength))).Text(Name);
        b.Zeros(200 - b.Size());
        return b.Str();
    }
};

// Extra is the time loop made from the record's day, hour and minute, or null if the record sets
// none. Both entries belong to the caller.
struct OldResult {
    std::unique_ptr<TSched> Entry;
    std::unique_ptr<TSched> Extra;
};

OldResult ReadOld(const OldRecord& rec, int32_t version)
{
    TMemoryStream stream;
    LoadBytes(stream, rec.Bytes());
    OldResult result;
    result.Entry = std::make_unique<TSched>();
    result.Extra = result.Entry->ReadOldRecord(stream, version);
    // Whatever the kind converts to, the whole record must be consumed, or the next one would be
    // read from the wrong place.
    EXPECT_EQ(stream.Position(), 200);
    return result;
}

TEST_F(SchedTest, OldRecordKinds)
{
    // One row for each old kind and version. The version matters: kind 11 is a contact closure in
    // 256 but a wake-up page in 6656, and kind 16 is a password in 6656 and nothing in 256. For
    // the VCR row, Parm is the count 9, Parm2 is 7 + 2 * 256 = 519, and Parm3 has the four option
    // bytes in reverse order.
    struct Case {
        int16_t Kind;
        int32_t Version;
        int32_t Mode, Parm, Parm2, Parm3;
        bool KeepsName;
    };
    // Common fields: parameter 7, extra 2, count 9, options 0x0A0B0C0D.
    const Case cases[] = {
        {1, 256, smMovie, 7, 0, 0, true},
        {5, 6656, smFile, 7, 0, 0, true},
        {14, 256, smSubSchedule, 7, 0, 0, true},
        {18, 256, smRunSchedule, 7, 0, 0, true},
        {19, 6656, smSound, 7, 0, 0, true},
        // options bits: 0 set, 1 clear, 2 set, 3 set -> 0x1 + 0x100 + 0x200 + 0x10
        {8, 256, smCrawl, 7, 0x311, 9, true},
        {3, 256, smVCR, 9, 7 + 2 * 256, 0x0D0C0B0A, false},
        {11, 6656, smWakeUpPage, 7, 0, 0, true},
        {33, 6656, smWakeUpPage, 7, 0, 0, true},
        // count 9 >= 4: c = 3, b = extra 2; options bit 0 set; Parm3 = options >> 16
        {11, 256, smContactClosure, 7, 1 | (3 << 4) | (2 << 8), 0x0A0B, false},
        {13, 256, smManual, 0, 0, 0, false},
        {16, 6656, smPassword, 0, 0, 0, true},
        {16, 256, smNone, 0, 0, 0, false},
        {20, 256, smAnalogClock, 7, 0, 0, false},
        {99, 256, smNone, 0, 0, 0, false},
        {0, 6656, smNone, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        OldRecord rec;
        rec.Kind = c.Kind;
        rec.Parameter = 7;
        rec.Extra = 2;
        rec.Count = 9;
        rec.Options = 0x0A0B0C0D;
        // Set for every kind, so that an empty name in the result shows the conversion dropped it.
        rec.Name = "PAGE.MVQ";
        OldResult r = ReadOld(rec, c.Version);
        SCOPED_TRACE(testing::Message() << "old kind " << c.Kind << " version " << c.Version);
        EXPECT_EQ(r.Entry->Mode, c.Mode);
        EXPECT_EQ(r.Entry->Parm, c.Parm);
        EXPECT_EQ(r.Entry->Parm2, c.Parm2);
        EXPECT_EQ(r.Entry->Parm3, c.Parm3);
        EXPECT_EQ(r.Entry->Name, c.KeepsName ? "PAGE.MVQ" : "");
        EXPECT_EQ(r.Extra, nullptr);
    }
}

TEST_F(SchedTest, OldRecordDetails)
{
    OldRecord rec;
    // VCR with both old flag bits and a negative parameter.
    rec.Kind = 3;
    rec.Parameter = -1;
    rec.Extra = 1;
    rec.Flags = 0x30000;
    rec.Count = 65535;
    OldResult r = ReadOld(rec, 256);
    // The count is an unsigned word and must not turn into -1. Parm2 takes the negative parameter
    // as it is and adds to it: -1 + 256 + 4096 + 16384 = 20735.
    EXPECT_EQ(r.Entry->Parm, 65535);
    EXPECT_EQ(r.Entry->Parm2, -1 + 256 + 0x1000 + 0x4000);

    // Contact closure with a count below 4: c = count - 1, b = 0.
    rec = {};
    rec.Kind = 33;
    rec.Count = 2;
    rec.Extra = 5;
    rec.Options = 0xFFFF0000;
    r = ReadOld(rec, 256);
    // Count 2 gives c = 1, stored as 16. Extra is 5 but leaves no trace, because b stays 0 for
    // counts below 4. The upper half of the options arrives unsigned, as 65535.
    EXPECT_EQ(r.Entry->Parm2, 1 << 4);
    EXPECT_EQ(r.Entry->Parm3, 0xFFFF);
    rec.Count = 0; // c = -1 fills the upper bits
    r = ReadOld(rec, 256);
    // -1 shifted up by four bits is -16, so the bits above c are set as well.
    EXPECT_EQ(r.Entry->Parm2, int32_t(0xFFFFFFF0));

    // Wipes by number, and an unknown number.
    for (auto [number, name] : {std::pair<int16_t, const char*>{105, "Wipe Left"}, {10011, "Pix Wind-Out"},
                                {908, "Large Sq. Random"}, {1, "Page Bang"}, {12345, "Page Bang"}, {-1, "Page Bang"}}) {
        // Starts from the defaults again, so that Hour and Minute are back at -1 and nothing of
        // the previous record remains.
        rec = {};
        rec.Kind = 23;
        rec.Extra = number;
        rec.Parameter = 4;
        r = ReadOld(rec, 6656);
        // Extra carries the wipe's number, which is looked up to give its name. Numbers without an
        // entry, such as 12345 and -1, become "Page Bang" and the entry stays a wipe.
        EXPECT_EQ(r.Entry->Mode, smWipe);
        EXPECT_EQ(r.Entry->Name, name) << number;
        EXPECT_EQ(r.Entry->Parm, 4);
    }

    // A length byte beyond the name field is held to its 79 characters.
    rec = {};
    rec.Kind = 5;
    rec.Name = std::string(79, 'n');
    rec.NameLength = 200;
    r = ReadOld(rec, 256);
    EXPECT_EQ(r.Entry->Name, std::string(79, 'n'));
}

TEST_F(SchedTest, OldRecordTimesAndWindows)
{
    OldRecord rec;
    rec.Kind = 5;
    rec.Name = "A";
    rec.Day = 15;
    rec.Hour = 8;
    OldResult r = ReadOld(rec, 256);
    ASSERT_NE(r.Extra, nullptr);
    EXPECT_EQ(r.Extra->Mode, smTimeLoop);
    // The low byte holds 8, which stands for a day of the month, plus the flag 0x10 for a set
    // hour. The date 15 sits in the second byte and the hour 8 in the third.
    EXPECT_EQ(r.Extra->Parm, 8 + 15 * 256 + 0x10 + 8 * 65536);
    EXPECT_EQ(r.Extra->GetTimeText(), " Date=15 Hour=8");
    EXPECT_EQ(r.Extra->GetTimeLoopKind(), 4);

    rec = {};
    rec.Weekday = 2;
    rec.Minute = 45;
    r = ReadOld(rec, 256);
    ASSERT_NE(r.Extra, nullptr) << "a time loop even when the record's own kind converts to nothing";
    // Weekday 2 is Monday, since counting starts with Sunday as 1. The flag 0x20 marks the minute
    // as set, and 45 goes into the top byte.
    EXPECT_EQ(r.Extra->Parm, 2 + 0x20 + 45 * 16777216);
    EXPECT_EQ(r.Extra->GetTimeText(), " Day=Monday Minute=45");
    EXPECT_EQ(r.Entry->Mode, smNone);

    // A date range with its daily window and weekday mask.
    rec = {};
    rec.Kind = 5;
    rec.Flags = 1;
    rec.From = 1709251200; // 2024-03-01 00:00:00
    rec.To = 1709337600 + 3600;
    rec.Window[0] = 22;
    rec.Window[1] = 30;
    rec.Window[2] = 6;
    rec.Window[3] = 0;
    // The byte becomes 0x83: bit 0 is set and the mask 0x41 sits one bit higher, so it has to be
    // shifted down to give Week.
    rec.Window[4] = 1 | (0x41 << 1);
    r = ReadOld(rec, 6656);
    const TExpiry& e = r.Entry->Expiry;
    EXPECT_EQ(e.Flags, efDateRange | efDailyWindow | efWeekdays);
    EXPECT_DOUBLE_EQ(e.FromDate, EncodeDate(2024, 3, 1));
    EXPECT_DOUBLE_EQ(e.ToDate, EncodeDateTime(2024, 3, 2, 1, 0, 0, 0));
    // Times are fractions of a day: 22:30 is minute 1350 of 1440, or 0.9375, and 6:00 is 0.25. The
    // start lies after the end, so this window runs over midnight and must be kept in that order.
    EXPECT_DOUBLE_EQ(e.FromTime, (22 * 60 + 30) / 1440.0);
    EXPECT_DOUBLE_EQ(e.ToTime, 0.25);
    EXPECT_EQ(e.Week, 0x41);

    // Without the validity byte the window bytes count as zero.
    rec.Valid = 0x55;
    r = ReadOld(rec, 6656);
    EXPECT_EQ(r.Entry->Expiry.Flags, efDateRange);
    EXPECT_EQ(r.Entry->Expiry.Week, 0);
    // The window is read only with the date range.
    rec.Valid = 0xAA;
    // From and To still hold their dates; it is bit 0 of Flags that makes them count.
    rec.Flags = 0;
    r = ReadOld(rec, 6656);
    EXPECT_EQ(r.Entry->Expiry.Flags, 0);
    // An entry that converts to nothing gets no expiry.
    rec.Flags = 1;
    rec.Kind = 77;
    r = ReadOld(rec, 6656);
    EXPECT_EQ(r.Entry->Expiry.Flags, 0);
}

TEST_F(SchedTest, ShortOldRecordCountsAsZero)
{
    OldRecord rec;
    rec.Kind = 13;
    TMemoryStream stream;
    // Ten bytes are the first five words, Day to Kind. Minute is still read as -1, so no time loop
    // results, and the missing rest counts as zero.
    LoadBytes(stream, rec.Bytes().substr(0, 10));
    TSched entry;
    EXPECT_EQ(entry.ReadOldRecord(stream, 256), nullptr);
    EXPECT_EQ(entry.Mode, smManual);
    EXPECT_EQ(stream.Position(), 10);

    // Six bytes end behind Hour, so Minute and Kind are both zero. A zero minute is a set one,
    // which gives a time loop with the flag 0x20 and minute 0. The entry was smManual before and
    // must become smNone.
    LoadBytes(stream, rec.Bytes().substr(0, 6));
    std::unique_ptr<TSched> extra = entry.ReadOldRecord(stream, 256);
    EXPECT_EQ(entry.Mode, smNone);
    ASSERT_NE(extra, nullptr) << "the missing minute word reads as 0, not -1";
    EXPECT_EQ(extra->Parm, 0x20);
}

TEST_F(SchedTest, TimeLoopAccessors)
{
    TSched loop;
    loop.Mode = smTimeLoop;
    // Packs a time loop's Parm: weekday and flags in the low byte, then the date, the hour and the
    // minute in a byte each. A negative hour or minute leaves out its flag. The work is done
    // unsigned because a minute from 128 up reaches the sign bit.
    auto set = [&](int day, int dayOfMonth, int hour, int minute) {
        uint32_t parm = uint32_t(day) | uint32_t(dayOfMonth) << 8;
        if (hour >= 0)
            parm |= tlHour | uint32_t(hour) << 16;
        if (minute >= 0)
            parm |= tlMinute | uint32_t(minute) << 24;
        loop.Parm = int32_t(parm);
    };
    set(1, 0, 0, 0);
    EXPECT_EQ(loop.GetMinuteOfWeek(), 0);
    EXPECT_EQ(loop.GetTimeLoopKind(), 3);
    EXPECT_EQ(loop.GetTimeDisplay(), " Sun 00:00");
    set(7, 0, 23, 59);
    // Saturday is day 7, so six full days come before it: 6 * 1440 + 1439 = 10079, the last minute
    // of the week. Sunday 00:00 above is minute 0.
    EXPECT_EQ(loop.GetMinuteOfWeek(), 10079);
    EXPECT_EQ(loop.GetMinuteOfDay(), 1439);
    EXPECT_EQ(loop.GetTimeMinute(), 59);
    EXPECT_EQ(loop.GetTimeText(), " Day=Saturday Hour=23 Minute=59");
    set(8, 31, 12, -1);
    EXPECT_EQ(loop.GetTimeLoopKind(), 4);
    // The date is used as it is, without taking off one: 31 * 1440 + 720 = 45360.
    EXPECT_EQ(loop.GetMinuteOfMonth(), 31 * 1440 + 720);
    EXPECT_EQ(loop.GetTimeDisplay(), " Date=31 H=12");
    set(0, 0, -1, 200);
    // The kind follows the largest unit that is set: 4 for a date, 3 for a weekday, 2 for an hour,
    // 1 for a minute and 0 for none.
    EXPECT_EQ(loop.GetTimeLoopKind(), 1);
    EXPECT_EQ(loop.GetTimeMinute(), 200) << "the minute byte is unsigned";
    EXPECT_EQ(loop.GetTimeDisplay(), " M=200");
    EXPECT_EQ(loop.GetTimeText(), " Minute=200");
    set(0, 0, 5, -1);
    EXPECT_EQ(loop.GetTimeLoopKind(), 2);
    set(0, 0, -1, -1);
    EXPECT_EQ(loop.GetTimeLoopKind(), 0);
    EXPECT_EQ(loop.GetTimeText(), "");
    set(12, 0, -1, -1);
    // Day 12 is no weekday, yet the loop still counts as weekly; a low value of 8 is what selects
    // the date.
    EXPECT_EQ(loop.GetTimeLoopKind(), 3);
    loop.Mode = smFile;
    // Parm has another meaning in other modes, so the kind is -1 there.
    EXPECT_EQ(loop.GetTimeLoopKind(), -1);
}

TEST_F(SchedTest, KindPredicatesAndTables)
{
    for (int32_t mode : {0, 1, 2, 3, 4, 5, 6, 7, 8, 256, 262, 384, 513}) {
        // The three predicates overlap without matching: modes 2 and 8 are displayed but take no
        // wipe, 262 takes one but is no file entry, and 4 to 7 are files that are not displayed.
        EXPECT_EQ(IsDisplayEntryType(mode), mode == 1 || mode == 2 || mode == 8 || mode == 262) << mode;
        EXPECT_EQ(CanTakeWipe(mode), mode == 1 || mode == 262) << mode;
        EXPECT_EQ(IsFileEntryType(mode), mode == 1 || (mode >= 4 && mode <= 7)) << mode;
    }
    EXPECT_TRUE(IsOldScheduleVersion(256));
    EXPECT_TRUE(IsOldScheduleVersion(6656));
    EXPECT_FALSE(IsOldScheduleVersion(0x4050));
    // Ties a position in the table to its number, so that inserting or moving a row shows up here.
    EXPECT_EQ(WipeMap[36].Number, 10011);
    ASSERT_NE(FindSchedListingLabel(smAnalogClock), nullptr);
    EXPECT_STREQ(FindSchedListingLabel(smAnalogClock)->Label, "Analog Clock: ");
    EXPECT_TRUE(FindSchedListingLabel(smAnalogClock)->WithoutName);
    EXPECT_TRUE(FindSchedListingLabel(smWebPage)->WithParm);
    EXPECT_FALSE(FindSchedListingLabel(smMovie)->WithParm);
    // A mode without a label gives null, which callers have to expect.
    EXPECT_EQ(FindSchedListingLabel(smPassword), nullptr);
}

TEST_F(SchedTest, FileNamesAndFileLists)
{
    TempDataRoot root;
    root.Touch("Shows/a1.txt");
    root.Touch("Shows/B2.txt");
    root.Touch("Shows/sub.txt/inner"); // a folder matching the pattern is not a file

    TSched page;
    page.Mode = smFile;
    page.SetFileName(root.Path() + "Pages/x.mvq");
    // A path under the data root is stored relative to it, with backslashes, and GetFileName turns
    // it back into the full path.
    EXPECT_EQ(page.Name, ".\\Pages\\x.mvq");
    EXPECT_EQ(page.GetFileName(), root.Path() + "Pages/x.mvq");
    TSched wipe;
    wipe.Mode = smWipe;
    wipe.SetFileName("Fade In");
    // The name of a wipe is no path, so neither call changes it.
    EXPECT_EQ(wipe.GetFileName(), "Fade In");

    // The chain mixes entries that add files with some that must not: the region with an http
    // name, the web page without sfScheduleWebFile, and the comment. ENTRY1 matches a1.txt, which
    // the region's pattern has already found, and ENTRY2 matches nothing.
    TSched* head = nullptr;
    AppendSched(head, MakeEntry(smFile, ".\\Pages\\b.mvq").release());
    AppendSched(head, MakeEntry(smSound, ".\\pages\\B.MVQ").release()); // same file, other case
    AppendSched(head, MakeEntry(smRegion, ".\\Shows\\*.txt", "TYPE=2 TEMPLATE=.\\T.mvq").release());
    AppendSched(head, MakeEntry(smRegion, "http://x", "TYPE=3").release());
    AppendSched(head, MakeEntry(smTemplatedText, ".\\Tpl.mvq",
                                "COUNT=2 ENTRY1=(NAME=.\\Shows\\a*.txt) ENTRY2=(NAME=.\\None\\*.txt)")
                          .release());
    AppendSched(head, MakeEntry(smWebPage, "http://site").release());
    auto web = MakeEntry(smWebPage, ".\\Web\\index.html");
    web->Flags = sfScheduleWebFile;
    AppendSched(head, web.release());
    AppendSched(head, MakeEntry(smComment, "A comment").release());
    auto package = MakeEntry(smPackage, "p");
    package->Contents.Add(MakeEntry(smFile, ".\\Pages\\A.mvq").release());
    AppendSched(head, package.release());

    // Called on the head, this covers the whole chain and goes into packages, which is how A.mvq
    // gets in.
    std::unique_ptr<TStringList> files = head->GetFileList();
    std::vector<std::string> names;
    std::vector<bool> wild;
    for (int i = 0; i < files->Count(); ++i) {
        names.push_back((*files)[i]);
        wild.push_back(IsWildcardFile(*files, i));
    }
    const std::string shows = root.Path() + "Shows/";
    // The list is sorted and free of duplicates regardless of case: the page and the sound name
    // the same file, and the spelling that came first stays.
    EXPECT_EQ(names, (std::vector<std::string>{".\\Pages\\A.mvq", ".\\Pages\\b.mvq", ".\\T.mvq", ".\\Tpl.mvq",
                                               ".\\Web\\index.html", shows + "a1.txt", shows + "B2.txt"}));
    EXPECT_EQ(wild, (std::vector<bool>{false, false, false, false, false, true, true}));

    // Without recursion a package adds nothing of its contents.
    TStringList single;
    TSched* last = head;
    // The package was appended last, so the last entry is the one to test without recursion.
    while (last->Next)
        last = last->Next;
    last->AddFiles(single, false);
    EXPECT_EQ(single.Count(), 0);
    // head is a plain pointer, so the chain has to be freed by hand for the count in TearDown to
    // match.
    TSched::FreeChain(head);
}

TEST_F(SchedTest, Chains)
{
    TSched* head = nullptr;
    TSched* entries[4];
    for (int i = 0; i < 4; ++i) {
        entries[i] = MakeEntry(smComment, std::to_string(i)).release();
        AppendSched(head, entries[i]);
    }
    EXPECT_EQ(head, entries[0]);
    EXPECT_EQ(entries[0]->Prev, nullptr);
    EXPECT_EQ(entries[2]->Prev, entries[1]);
    EXPECT_EQ(entries[3]->Next, nullptr);

    // Removing unlinks the entry and also frees it, so entries[0] must not be used from here on.
    RemoveSchedEntry(head, entries[0]);
    EXPECT_EQ(head, entries[1]) << "removing the head makes the second entry the head";
    EXPECT_EQ(head->Prev, nullptr);
    RemoveSchedEntry(head, entries[2]);
    EXPECT_EQ(entries[1]->Next, entries[3]);
    EXPECT_EQ(entries[3]->Prev, entries[1]);

    TSched stranger;
    // The stranger is a local variable; freeing it as if it were in the chain would be an error.
    RemoveSchedEntry(head, &stranger); // not in the chain: left alone
    TSched* none = nullptr;
    RemoveSchedEntry(none, entries[1]);
    EXPECT_EQ(head->Next, entries[3]);

    // Frees what follows the head and clears its Next, but keeps the head itself.
    head->FreeNext();
    EXPECT_EQ(head->Next, nullptr);
    // The chain object takes over the head, so no FreeChain is needed at the end.
    TSchedChain chain(head);
    AppendSched(chain, MakeEntry(smManual, "").release());
    EXPECT_EQ(chain->Next->Mode, smManual);
    // The head is passed from the chain itself, so the call has to move the chain on to the next
    // entry while freeing the old one. Removing the last entry leaves it null.
    RemoveSchedEntry(chain, chain.get());
    EXPECT_EQ(chain->Mode, smManual);
    RemoveSchedEntry(chain, chain.get());
    EXPECT_EQ(chain, nullptr);
}

TEST_F(SchedTest, ContentsList)
{
    TSchedList list;
    TSched* a = new TSched;
    TSched* b = new TSched;
    list.Add(a);
    list.Insert(0, b);
    EXPECT_EQ(list.IndexOf(a), 1);
    EXPECT_THROW(list.Items(2), EListError);
    // The list already owns a. A failed Insert must not take it again or free it, since Delete
    // frees it below.
    EXPECT_THROW(list.Insert(5, a), EListError);
    // Extract takes the entry out and gives it to the caller to free, while Delete frees the one
    // it removes.
    std::unique_ptr<TSched> taken(list.Extract(0));
    EXPECT_EQ(taken.get(), b);
    list.Delete(0);
    EXPECT_TRUE(list.Empty());
}

} // namespace
} // namespace kym

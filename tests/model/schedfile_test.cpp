/*
 * Checks that schedules survive being written to a byte stream and read back, and that the reader
 * copes with older, hand-built, cut and damaged streams. A typical test links entries into a
 * chain, gives it to a TSchedChain that owns it, turns it into bytes with the fixture's Write, and
 * passes those bytes, or bytes laid out by the small helpers, to the fixture's Read. Read errors
 * arrive through a global callback that the fixture collects into a list, so tests judge both the
 * returned chain and that list. A global entry count is compared around each test, which turns a
 * leaked entry into a failure.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <functional>
#include <fstream>
#include <random>
#include <sstream>

#include "model/uSchedFile.h"
#include "platform/rtl/datetime.h"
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

// An absolute path, because access() does no PATH lookup: the check and the command that follows
// it must name the same interpreter.
constexpr const char* kPython = "/usr/bin/python3";

class SchedFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Taken as a baseline rather than expected to be zero, so entries already alive before the
        // test do not upset the comparison in TearDown.
        FCountBefore = SchedCount.load();
        OnScheduleReadError = [this](const AnsiString& message) { Errors.push_back(message); };
    }
    void TearDown() override
    {
        // The callback captured this fixture, which gtest destroys after the test, so it must not
        // stay installed. Chains are locals of the test bodies and are gone by now, so the count
        // below should be back at its baseline.
        OnScheduleReadError = nullptr;
        EXPECT_EQ(SchedCount.load(), FCountBefore) << "every entry read by the test is freed";
    }

    // Clears Errors first, so the error count after a call belongs to that call alone, even in a
    // test that reads many streams. The stream dies on return, while the caller owns the returned
    // chain. The chain is null when no entry was read, and ChainOf and ModesOf accept that.
    TSchedChain Read(const std::string& bytes, bool flat = false, TStringList* options = nullptr)
    {
        Errors.clear();
        TMemoryStream stream;
        LoadBytes(stream, bytes);
        return ReadSchedule(stream, flat, options);
    }

    // Only borrows the chain: callers pass get() and go on using and finally freeing the entries
    // through their TSchedChain.
    static std::string Write(TSched* head)
    {
        TMemoryStream stream;
        WriteSchedule(stream, head);
        return StreamBytes(stream);
    }

    // Messages reported since the last Read. Tests that call ReadSchedule directly do not get the
    // clearing and must start from an empty list themselves.
    std::vector<AnsiString> Errors;
    // Its path turns up as the text of the data root chunk although no test passes it to the
    // writer, so it has to be in place before anything is written.
    TempDataRoot Root;

private:
    int32_t FCountBefore = 0;
};

// Follows Next only, so what a package holds in Contents is not listed or counted. The pointers
// are borrowed and go stale when the chain is freed or reassigned.
std::vector<TSched*> ChainOf(const TSchedChain& chain)
{
    std::vector<TSched*> entries;
    for (TSched* e = chain.get(); e; e = e->Next)
        entries.push_back(e);
    return entries;
}

std::vector<int32_t> ModesOf(const TSchedChain& chain)
{
    std::vector<int32_t> modes;
    for (TSched* e : ChainOf(chain))
        modes.push_back(e->Mode);
    return modes;
}

// The result has no owner yet. It must go to AppendSched or into a package's Contents, so that the
// chain holding it frees it; otherwise the count check in TearDown fails.
TSched* NewEntry(int32_t mode, const AnsiString& name, const AnsiString& config = {})
{
    auto* entry = new TSched;
    entry->Mode = mode;
    entry->Name = name;
    entry->Config = config;
    return entry;
}

// An entry record laid out by hand from the record table (flags, mode, name, no expiry).
std::string EntryChunk(int32_t mode, const std::string& name, int32_t flags = 0)
{
    // Size words differ in what they count. The 24 equals the six leading words, its own included,
    // and the name's word counts itself plus the text, hence the + 4. For the name "good" the
    // payload is 24 + 8 + 44 = 76 bytes.
    const std::string payload = Bytes()
                                    .I32(24).I32(flags).I32(mode).I32(0).I32(0).I32(0)
                                    .I32(int32_t(name.size() + 4)).Text(name)
                                    .I32(44).Zeros(40)
                                    .Str();
    // The chunk's size word counts itself but not the kind word before it. A 76-byte payload
    // therefore gets the size 80, and the whole chunk takes 84 bytes.
    return Bytes().I32(256).I32(int32_t(payload.size() + 4)).Text(payload).Str();
}

std::string Signature()
{
    return Bytes().U32(kScheduleSignature).Str();
}

// The kinds of the top-level chunks of a written file.
std::vector<int32_t> ChunkKinds(const std::string& bytes)
{
    std::vector<int32_t> kinds;
    // Skips the four signature bytes. The walk trusts the size words it meets, so it is meant for
    // the writer's output and not for damaged input.
    size_t at = 4;
    while (at + 4 <= bytes.size()) {
        const int32_t kind = Int32At(bytes, at);
        kinds.push_back(kind);
        // The end chunk is a kind word alone, with no size word to step over. It is recorded
        // before the loop stops, so a complete file gives a list that ends in 0.
        if (kind == 0)
            break;
        // Adds 4 for the kind word, which the size leaves out: a chunk at offset 4 with size 80
        // puts the next one at 4 + 4 + 80 = 88.
        at += 4 + size_t(Int32At(bytes, at + 4));
    }
    return kinds;
}

TEST_F(SchedFileTest, ThreeEntriesRoundTrip)
{
    TSched* head = nullptr;
    // Zeta is appended before alpha so that the file chunks can only come out in order if the
    // writer sorts them; the entries themselves must keep this order.
    AppendSched(head, NewEntry(smFile, ".\\Pages\\Zeta.mvq", "A=1"));
    AppendSched(head, NewEntry(smWipe, "Fade In", "SPEED=4"));
    AppendSched(head, NewEntry(smFile, ".\\Pages\\alpha.mvq"));
    head->Flags = sfNoLog;
    head->Parm = 12;
    head->Expiry.Flags = efDateRange | efOddWeeks;
    head->Expiry.FromDate = EncodeDate(2024, 1, 1);
    head->Expiry.ToDate = EncodeDate(2025, 1, 1);
    TSchedChain chain(head);

    const std::string bytes = Write(chain.get());
    EXPECT_EQ(bytes.substr(0, 4), "\x50\x40\x1A\x42");
    // Three entries give only two file chunks, because the wipe's name is not a file.
    EXPECT_EQ(ChunkKinds(bytes), (std::vector<int32_t>{sckDataRoot, sckFile, sckFile, 256, 256, 256, 0}));
    // The data root comes first, then the files in case-insensitive order.
    EXPECT_EQ(bytes.substr(12, size_t(Int32At(bytes, 8) - 4)), Root.Path());

    TSchedChain back = Read(bytes);
    EXPECT_TRUE(Errors.empty());
    const std::vector<TSched*> a = ChainOf(chain), b = ChainOf(back);
    ASSERT_EQ(b.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(b[i]->GetText(), a[i]->GetText()) << i;
    // Prev links are checked on their own, since ChainOf walks forward only and would not notice a
    // wrong one.
    EXPECT_EQ(b[1]->Prev, b[0]);
    EXPECT_EQ(b[2]->Prev, b[1]);
}

// Texts of freed entries lend their room to the texts read next: whatever a text read before
// held, or however long it was, each entry gets exactly its stored texts, and none where
// it stores none.
TEST_F(SchedFileTest, TextsReadAfterFreedEntriesAreTheirOwn)
{
    // The sizes mix empty, short and long texts, so that a short or empty text follows a long one
    // and the other way round. A leftover length or leftover characters would then show up as a
    // mismatch.
    struct Case {
        int32_t Mode;
        size_t NameSize;
        size_t ConfigSize; // a wipe's options or other settings
    };
    const Case cases[] = {
        {smFile, 0, 0},    {smFile, 5, 0},    {smFile, 16, 0},   {smFile, 40, 3},  {smFile, 16, 16},
        {smFile, 200, 17}, {smFile, 255, 0},  {smFile, 300, 90}, {smWipe, 7, 0},   {smWipe, 12, 16},
        {smWipe, 30, 200}, {smTimeLoop, 0, 0}, {smComment, 17, 400},
    };
    auto makeChain = [&](bool reversed, char fill) {
        TSched* head = nullptr;
        for (size_t i = 0; i < std::size(cases); ++i) {
            // Reversing the order pairs each position with a different text size than the round
            // before, while the letter still follows the position and not the case.
            const Case& c = cases[reversed ? std::size(cases) - 1 - i : i];
            // Every text differs from the others by its first letter.
            const char first = char('a' + i);
            // The first letter takes one character of the size, so size 5 at position 1 with fill
            // 'X' gives "bXXXX". Size 0 needs its own branch, as 0 - 1 would wrap around in
            // size_t.
            AnsiString name = c.NameSize ? first + AnsiString(c.NameSize - 1, fill) : AnsiString();
            AnsiString config = c.ConfigSize ? first + AnsiString(c.ConfigSize - 1, fill) : AnsiString();
            AppendSched(head, NewEntry(c.Mode, name, config));
        }
        return TSchedChain(head);
    };
    // Long texts first, so that their room is there to be lent; then each order over the
    // room the previous read left.
    Read(Write(makeChain(false, 'X').get())).reset();
    // The fill letter changes with the direction, so characters left over from the previous round
    // cannot pass for the expected ones.
    for (bool reversed : {false, true, false}) {
        TSchedChain source = makeChain(reversed, reversed ? 'r' : 'o');
        TSchedChain back = Read(Write(source.get()));
        EXPECT_TRUE(Errors.empty());
        const std::vector<TSched*> a = ChainOf(source), b = ChainOf(back);
        ASSERT_EQ(b.size(), a.size());
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(b[i]->Name, a[i]->Name) << i << (reversed ? " reversed" : "");
            EXPECT_EQ(b[i]->Config, a[i]->Config) << i << (reversed ? " reversed" : "");
        }
    }
    // Another writer's entry that says it has settings and gives them no bytes.
    Read(Write(makeChain(false, 'X').get())).reset();
    // The name's size word of 4 counts only itself and so means an empty name. The settings' size
    // word does not count itself, so there the empty text is 0.
    const std::string payload = Bytes()
                                    .I32(24).I32(sfHasConfig).I32(smComment).I32(0).I32(0).I32(0)
                                    .I32(4).I32(44).Zeros(40).I32(0)
                                    .Str();
    TSchedChain empty = Read(Signature() + Bytes().I32(256).I32(int32_t(payload.size() + 4)).Text(payload).I32(0).Str());
    EXPECT_TRUE(Errors.empty());
    ASSERT_EQ(ModesOf(empty), (std::vector<int32_t>{smComment}));
    EXPECT_EQ(empty->Name, "");
    EXPECT_EQ(empty->Config, "");
}

TEST_F(SchedFileTest, FileChunksAreSortedAndUnique)
{
    TSched* head = nullptr;
    AppendSched(head, NewEntry(smFile, ".\\b.mvq"));
    AppendSched(head, NewEntry(smFile, ".\\A.mvq"));
    // Differs from the first name only in case and belongs to an entry of another mode, yet it
    // adds no file chunk. The spelling met first, .\b.mvq, is the one that is stored.
    AppendSched(head, NewEntry(smSound, ".\\B.MVQ"));
    // An entry of this mode is dropped on writing: four entries go in and three entry chunks come
    // out.
    AppendSched(head, NewEntry(smNone, "not written"));
    TSchedChain chain(head);
    const std::string bytes = Write(chain.get());
    EXPECT_EQ(ChunkKinds(bytes), (std::vector<int32_t>{sckDataRoot, sckFile, sckFile, 256, 256, 256, 0}));
    // Steps over the signature (4), the kind and size words of the data root chunk (8) and its
    // text, landing on the first file chunk.
    size_t at = 4 + 8 + Root.Path().size();
    std::vector<std::string> files;
    for (int i = 0; i < 2; ++i) {
        const int32_t size = Int32At(bytes, at + 4);
        files.push_back(bytes.substr(at + 8, size_t(size - 4)));
        at += 4 + size_t(size);
    }
    EXPECT_EQ(files, (std::vector<std::string>{".\\A.mvq", ".\\b.mvq"}));
    EXPECT_EQ(ModesOf(Read(bytes)), (std::vector<int32_t>{smFile, smFile, smSound}));
}

TEST_F(SchedFileTest, PackagesRebuiltOrFlat)
{
    // The package owns what is added to its Contents, so appending the package alone to the chain
    // is enough to have its files freed too.
    TSched* package = NewEntry(smPackage, "Morning");
    package->Contents.Add(NewEntry(smFile, ".\\one.mvq"));
    package->Contents.Add(NewEntry(smMovie, ".\\two.avi"));
    TSched* head = nullptr;
    AppendSched(head, package);
    AppendSched(head, NewEntry(smManual, ""));
    TSchedChain chain(head);
    const std::string bytes = Write(chain.get());

    // One byte stream serves both readings. Without the flat flag the start and end markers
    // disappear and the entries between them move into the package's Contents.
    TSchedChain rebuilt = Read(bytes);
    EXPECT_EQ(ModesOf(rebuilt), (std::vector<int32_t>{smPackage, smManual}));
    ASSERT_EQ(rebuilt->Contents.Count(), 2);
    EXPECT_EQ(rebuilt->Contents[0]->Name, ".\\one.mvq");
    EXPECT_EQ(rebuilt->Contents[0]->Next, rebuilt->Contents[1]) << "contents are linked in file order";
    EXPECT_EQ(rebuilt->Contents[1]->Prev, rebuilt->Contents[0]);
    EXPECT_EQ(rebuilt->GetText(), package->GetText());

    // With the flat flag the markers stay as entries of their own and the contents sit between
    // them on the top level. The package entry remains in front, but its Contents must be empty,
    // or its files would be there twice.
    TSchedChain flat = Read(bytes, true);
    EXPECT_EQ(ModesOf(flat), (std::vector<int32_t>{smPackage, smPackageStart, smFile, smMovie, smPackageEnd, smManual}));
    EXPECT_TRUE(flat->Contents.Empty());

    // Flattening in memory has to give the same sequence as writing and reading flat.
    TSchedChain flatClone = chain->CloneChainFlat();
    EXPECT_EQ(ModesOf(flatClone), ModesOf(flat));
}

TEST_F(SchedFileTest, NestedPackagesCloneToAnyDepth)
{
    TSched* outer = NewEntry(smPackage, "level 0");
    TSched* level = outer;
    // Each pass puts a file and a further package into the current level and then descends, so
    // levels 0 to 9 hold two items each and level 10 stays empty.
    for (int depth = 1; depth <= 10; ++depth) {
        level->Contents.Add(NewEntry(smFile, ".\\p" + std::to_string(depth) + ".mvq", "D=" + std::to_string(depth)));
        TSched* inner = NewEntry(smPackage, "level " + std::to_string(depth));
        level->Contents.Add(inner);
        level = inner;
    }
    TSched* head = nullptr;
    AppendSched(head, NewEntry(smComment, "before"));
    AppendSched(head, outer);
    AppendSched(head, NewEntry(smComment, "after"));
    TSchedChain chain(head);
    TSchedChain clone = chain->CloneChain();
    EXPECT_TRUE(Errors.empty());
    const std::vector<TSched*> a = ChainOf(chain), b = ChainOf(clone);
    ASSERT_EQ(b.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(b[i]->GetText(), a[i]->GetText()) << i;
}

TEST_F(SchedFileTest, HandBuiltPackageFrames)
{
    // A file that begins with a package-start marker gets a new package as its head.
    TSchedChain chain = Read(Signature() + EntryChunk(smPackageStart, "") + EntryChunk(smFile, "a") +
                             EntryChunk(smFile, "b") + EntryChunk(smPackageEnd, "") + EntryChunk(smSound, "c") +
                             Bytes().I32(0).Str());
    EXPECT_TRUE(Errors.empty());
    EXPECT_EQ(ModesOf(chain), (std::vector<int32_t>{smPackage, smSound}));
    ASSERT_EQ(chain->Contents.Count(), 2);
    EXPECT_EQ(chain->Contents[1]->Name, "b");

    // A package without its end marker ends at the end of the file, quietly.
    chain = Read(Signature() + EntryChunk(smPackage, "p") + EntryChunk(smPackageStart, "") + EntryChunk(smFile, "a") +
                 Bytes().I32(0).Str());
    EXPECT_TRUE(Errors.empty()) << (Errors.empty() ? "" : Errors[0]);
    EXPECT_EQ(ModesOf(chain), (std::vector<int32_t>{smPackage}));
    ASSERT_EQ(chain->Contents.Count(), 1);

    // Markers nested beyond any real schedule: refused, with what was read before kept.
    std::string deep = Signature() + EntryChunk(smFile, "first");
    // Goes past the limit by three, so the refusal does not hinge on whether the limit itself is
    // still allowed. The markers have no end markers, but the one error must be about nesting.
    for (int i = 0; i < kMaxPackageDepth + 3; ++i)
        deep += EntryChunk(smPackageStart, "");
    chain = Read(deep + Bytes().I32(0).Str());
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_NE(Errors[0].find("nested"), std::string::npos) << Errors[0];
    EXPECT_EQ(chain->Name, "first");
}

TEST_F(SchedFileTest, CompressedEntriesMadeByZlib)
{
    // A missing interpreter fails the test instead of skipping it, so the check cannot drop out
    // unnoticed.
    if (access(kPython, X_OK) != 0)
        FAIL() << kPython << " is not installed (scripts/install-deps.sh installs it)";
    const std::string script = Root.Path() + "make.py";
    const std::string output = Root.Path() + "packed.scd";
    // The temporary ofstream is closed at the end of this statement, so the script is complete on
    // disk before it runs. A packed chunk's size counts itself, the inflated-size word and the
    // compressed data, hence len(z) + 8. One chunk claims 4096 inflated bytes, more than it holds,
    // and must still be read.
    std::ofstream(script) << R"(
import struct, sys, zlib
def entry(mode, name, flags=0, config=b''):
    rec = struct.pack('<6i', 24, flags, mode, 0, 0, 0) + struct.pack('<i', len(name) + 4) + name
    rec += struct.pack('<iii4d', 44, 0, 0, 0, 0, 0, 0)
    if flags & 0x100:
        rec += struct.pack('<i', len(config)) + config
    return struct.pack('<i', len(rec) + 4) + rec
def plain(record):
    return struct.pack('<i', 256) + record
def packed(inner, claimed=None):
    z = zlib.compress(inner)
    return struct.pack('<3i', -3, len(z) + 8, len(inner) if claimed is None else claimed) + z
out = struct.pack('<I', 0x421A4050)
out += plain(entry(1, b'first.mvq'))
out += packed(plain(entry(2, b'movie.avi', 0x100, b'LOOP=1')))
out += packed(plain(entry(3, b'sound.wav')), claimed=4096)
out += packed(struct.pack('<i', 0))
out += plain(entry(1, b'after the end.mvq'))
out += struct.pack('<i', 0)
open(sys.argv[1], 'wb').write(out)
)";
    ASSERT_EQ(std::system((std::string(kPython) + " " + script + " " + output).c_str()), 0);
    std::ifstream in(output, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();

    TSchedChain chain = Read(bytes.str());
    EXPECT_TRUE(Errors.empty()) << (Errors.empty() ? "" : Errors[0]);
    // The smSystemSchedule entry is in none of the records: the reader puts one in front of the
    // first compressed entry, and the second compressed chunk adds no other. The third holds only
    // an end chunk, which ends the whole schedule, so the plain entry behind it is not read.
    EXPECT_EQ(ModesOf(chain), (std::vector<int32_t>{smFile, smSystemSchedule, smMovie, smSound}));
    const std::vector<TSched*> entries = ChainOf(chain);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[2]->Name, "movie.avi");
    EXPECT_EQ(entries[2]->Config, "LOOP=1");
    EXPECT_EQ(entries[3]->Name, "sound.wav");
}

TEST_F(SchedFileTest, EditorOrdersAndOptions)
{
    TSched* head = nullptr;
    AppendSched(head, NewEntry(smFile, ".\\z.mvq"));
    AppendSched(head, NewEntry(smFile, ".\\a.mvq"));
    TSchedChain chain(head);
    TStringList options;
    options.Add("GRID=4");
    options.Add("VIEW=\"large icons\"");

    TMemoryStream stream;
    WriteScheduleWithOptions(stream, chain.get(), options);
    const std::string saved = StreamBytes(stream);
    // Here the file chunks follow the entries, unlike in the output of WriteSchedule, where they
    // come first. The reader must accept both orders.
    EXPECT_EQ(ChunkKinds(saved),
              (std::vector<int32_t>{sckDataRoot, sckOption, sckOption, 256, 256, sckFile, sckFile, 0}));
    TStringList read;
    TSchedChain back = Read(saved, false, &read);
    EXPECT_EQ(ModesOf(back), (std::vector<int32_t>{smFile, smFile}));
    ASSERT_EQ(read.Count(), 2);
    EXPECT_EQ(read[1], "VIEW=\"large icons\"");
    // Passing no list must not stop the reading at the option chunks, or the entries behind them
    // would be lost.
    EXPECT_EQ(ModesOf(Read(saved)), (std::vector<int32_t>{smFile, smFile})) << "options without a list";

    // An option chunk whose first word is not 0 is skipped.
    const std::string other = Signature() + Bytes().I32(257).I32(12 + 3).I32(1).I32(3).Text("abc").Str() +
                              Bytes().I32(257).I32(12 + 2).I32(0).I32(2).Text("ok").Str() + Bytes().I32(0).Str();
    read.Clear();
    Read(other, false, &read);
    ASSERT_EQ(read.Count(), 1);
    EXPECT_EQ(read[0], "ok");

    // The selection writer puts each entry's files right behind it and no data root.
    TMemoryStream selection;
    // The list is given against the chain's order, and the output follows the list, so the entry
    // named .\a.mvq comes out first.
    WriteScheduleSelection(selection, {chain->Next, chain.get()});
    const std::string selected = StreamBytes(selection);
    EXPECT_EQ(ChunkKinds(selected), (std::vector<int32_t>{256, sckFile, 256, sckFile, 0}));
    TSchedChain picked = Read(selected);
    ASSERT_EQ(ChainOf(picked).size(), 2u);
    EXPECT_EQ(picked->Name, ".\\a.mvq");
}

TEST_F(SchedFileTest, OldFormatFiles)
{
    // Builds a 200-byte record: five 16-bit words and 110 zeros put the name's length byte at
    // offset 120 and the name at 121, and zeros fill the rest. A name may have at most 79
    // characters, or the padding count would go below zero.
    auto record = [](int16_t kind, const std::string& name) {
        Bytes b;
        b.I16(0).I16(0).I16(-1).I16(-1).I16(kind).Zeros(110).U8(uint8_t(name.size())).Text(name);
        b.Zeros(200 - b.Size());
        return b.Str();
    };
    // Old files have a 16-bit version word in place of the signature and no end chunk, so running
    // out of records is their normal end and no error.
    Bytes v6656;
    v6656.I16(6656).Text(record(5, "PAGE1.MVQ")).Text(record(16, "SECRET"));
    v6656.Text(record(13, "").substr(0, 12)); // a short last record
    // The last record has only 12 of its 200 bytes, but these include the kind word, and it still
    // becomes an entry.
    TSchedChain chain = Read(v6656.Str());
    EXPECT_TRUE(Errors.empty());
    EXPECT_EQ(ModesOf(chain), (std::vector<int32_t>{smFile, smPassword, smManual}));
    EXPECT_EQ(chain->Name, "PAGE1.MVQ");

    Bytes v256;
    Bytes withTime;
    // The third word is 9 and not -1, so this record counts as having a time and yields two
    // entries, a time loop followed by the smManual entry. Its size is again 10 + 190 = 200 bytes.
    withTime.I16(0).I16(3).I16(9).I16(-1).I16(13).Zeros(190);
    v256.I16(256).Text(record(16, "SECRET")).Text(withTime.Str());
    chain = Read(v256.Str());
    // Kind 16 depends on the version: under 6656 it became smPassword above, while under 256 it
    // converts to smNone.
    EXPECT_EQ(ModesOf(chain), (std::vector<int32_t>{smNone, smTimeLoop, smManual}));
    // An entry that converts to nothing is left out when the schedule is written again.
    EXPECT_EQ(ModesOf(Read(Write(chain.get()))), (std::vector<int32_t>{smTimeLoop, smManual}));

    // A record of zeros: hour and minute 0 are times, so a time loop comes first.
    chain = Read(Bytes().I16(6656).I16(0).Str());
    EXPECT_EQ(ModesOf(chain), (std::vector<int32_t>{smTimeLoop, smNone}));
}

TEST_F(SchedFileTest, NeitherFormatAndEmptyStreams)
{
    EXPECT_EQ(Read("hello, schedule"), nullptr);
    ASSERT_EQ(Errors.size(), 1u) << "a stream that is no schedule is reported like a damaged one";
    EXPECT_NE(Errors[0].find("damaged"), std::string::npos) << Errors[0];
    EXPECT_NE(Errors[0].find("signature"), std::string::npos) << Errors[0];
    // Two bytes holding just the low half of the signature. Read has cleared the earlier report,
    // so the count of 1 below is this call's own error.
    EXPECT_EQ(Read(Bytes().I16(0x4050).Str()), nullptr);
    EXPECT_EQ(Errors.size(), 1u) << "a stream too short for the signature is a read error";
    // A signature with nothing behind it lacks the end chunk, which is an error even though there
    // was no entry to lose.
    EXPECT_EQ(Read(Signature()), nullptr);
    EXPECT_EQ(Errors.size(), 1u);

    // A caller that tries any stream on purpose gets the empty chain without a report.
    Errors.clear();
    TMemoryStream other;
    LoadBytes(other, "hello, schedule");
    // Bypasses the fixture's Read, which has no parameter for the quiet mode.
    EXPECT_EQ(ReadSchedule(other, false, nullptr, TForeignStream::Quiet), nullptr);
    EXPECT_TRUE(Errors.empty());
}

TEST_F(SchedFileTest, ReportsNameTheFile)
{
    char name[] = "/tmp/kym-sched-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    // The escape \x04 ends at the 'g', which is no hex digit, so this is 4 + 7 = 11 bytes. Read as
    // a little-endian word the first four give 0x04030201, the value the report must quote.
    ASSERT_EQ(::write(fd, "\x01\x02\x03\x04garbage", 11), 11);
    ::close(fd);
    {
        // A real file stream is needed here, because the memory streams of the other tests have no
        // name to report. The inner scope closes it before the file is unlinked.
        TFileStream file(name, fmOpenRead);
        EXPECT_EQ(ReadSchedule(file, true, nullptr), nullptr);
    }
    ::unlink(name);
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_NE(Errors[0].find("0x04030201"), std::string::npos) << Errors[0];
    EXPECT_NE(Errors[0].find(name), std::string::npos) << Errors[0];
}

TEST_F(SchedFileTest, DamagedFilesKeepWhatWasRead)
{
    const std::string good = Signature() + EntryChunk(smFile, "good");
    struct Case {
        const char* What;
        std::string Tail;
        bool Reported;
    };
    // Each tail follows one good entry and breaks one rule. A compressed chunk needs a size of at
    // least 8 for its two leading words, and an option chunk at least 12 for its three. A size of
    // 4 is valid where the chunk has no body, as one of the known skipped chunks shows, while 3
    // does not even cover the size word and ends the reading without a report.
    const Case cases[] = {
        {"entry size beyond the file", Bytes().I32(256).I32(0x7FFFFFFF).Zeros(40).Str(), true},
        {"entry size below its own word", Bytes().I32(256).I32(-40).Zeros(40).Str(), true},
        {"compressed size below 8", Bytes().I32(-3).I32(4).I32(10).Zeros(40).Str(), true},
        {"compressed size beyond the file", Bytes().I32(-3).I32(0x7FFFFFF0).I32(10).Zeros(40).Str(), true},
        {"inflated size beyond reason", Bytes().I32(-3).I32(20).I32(0x7FFFFFF0).Zeros(40).Str(), true},
        {"negative inflated size", Bytes().I32(-3).I32(20).I32(-1).Zeros(40).Str(), true},
        {"compressed data that is no zlib", Bytes().I32(-3).I32(20).I32(100).Text("not zlib at all!").Str(), true},
        {"option size beyond the file", Bytes().I32(257).I32(0x40000000).I32(0).Str(), true},
        {"option text beyond its chunk", Bytes().I32(257).I32(16).I32(0).I32(0x7FFFFFFF).I32(0).Str(), true},
        {"option chunk too small for its words", Bytes().I32(257).I32(8).I32(0).I32(0).Str(), true},
        {"unknown chunk beyond the file", Bytes().I32(99).I32(1000).Zeros(8).Str(), true},
        {"unknown chunk above the limit", Bytes().I32(99).I32(kMaxScheduleChunkSize + 8).Str(), true},
        {"no end chunk", std::string(), true},
        {"unknown chunk with a size below 4 ends quietly",
         Bytes().I32(99).I32(3).Str() + EntryChunk(smFile, "lost") + Bytes().I32(0).Str(), false},
        {"known skipped chunks", Bytes().I32(5).I32(7).Text("a.b").I32(-7).I32(4).I32(-4).I32(5).Text("x").I32(0).Str(),
         false},
    };
    for (const Case& c : cases) {
        TSchedChain chain = Read(good + c.Tail);
        // The same result is expected for each tail: the good entry survives and nothing from the
        // tail is added, not even the whole entry named "lost".
        EXPECT_EQ(ModesOf(chain), (std::vector<int32_t>{smFile})) << c.What;
        EXPECT_EQ(Errors.size(), c.Reported ? 1u : 0u) << c.What;
        if (c.Reported && !Errors.empty()) {
            EXPECT_NE(Errors[0].find("damaged"), std::string::npos) << c.What << ": " << Errors[0];
        }
    }
}

// Every size field the reader checks, at exactly what remains (read) and one byte more
// (refused with the reader's error, never read past its input).
TEST_F(SchedFileTest, SizeFieldsAtExactlyWhatRemainsAndOneByteMore)
{
    // An entry record of a mode with its name, settings (sfHasConfig) or wipe options, where
    // the last text's size word claims `extra` bytes more than the record holds.
    auto entryBody = [](int32_t mode, int32_t flags, int32_t parm3, const std::string& name, int32_t nameExtra,
                        const std::string* settings, int32_t settingsExtra) {
        Bytes b;
        // A wipe has no size word in front of its options. Their length travels in the sixth word,
        // parm3, so the wipe case puts its extra byte there and not in settingsExtra.
        b.I32(24).I32(flags).I32(mode).I32(0).I32(0).I32(parm3).I32(int32_t(name.size()) + 4 + nameExtra).Text(name);
        if (settings) {
            b.I32(44).Zeros(40);
            if (mode != smWipe)
                b.I32(int32_t(settings->size()) + settingsExtra);
            b.Text(*settings);
        }
        return b.Str();
    };
    auto entryChunk = [](const std::string& body, int32_t extra) {
        return Bytes().I32(256).I32(int32_t(body.size()) + 4 + extra).Text(body).Str();
    };
    auto deflated = [](const std::string& bytes) {
        // compressBound gives the room needed in the worst case. compress then overwrites size
        // with the length really used, and the resize cuts the string to it.
        uLongf size = compressBound(uLong(bytes.size()));
        std::string out(size, '\0');
        compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                 uLong(bytes.size()));
        out.resize(size);
        return out;
    };
    const std::string settings = "A=1 B=2";
    struct Case {
        const char* What;
        std::function<std::string(int32_t extra)> Tail;
        const char* Refusal;
    };
    // Cases about a text inside a chunk add an end chunk, so the one byte too many does exist in
    // the stream and only the chunk's own limit can refuse it. For example, option text claiming 4
    // bytes in a chunk of size 15 would take the first byte of the end chunk. Cases about a
    // chunk's size end the stream there instead.
    const Case cases[] = {
        {"option text", [](int32_t e) { return Bytes().I32(257).I32(12 + 3).I32(0).I32(3 + e).Text("abc").I32(0).Str(); },
         "does not fit its chunk"},
        {"option chunk", [](int32_t e) { return Bytes().I32(257).I32(12 + e).I32(0).I32(0).Str(); }, "does not fit"},
        {"unknown chunk", [](int32_t e) { return Bytes().I32(99).I32(4 + 8 + e).Zeros(8).Str(); }, "does not fit"},
        {"compressed chunk",
         [&](int32_t e) {
             const std::string packed = deflated(Bytes().I32(256).Str() + entryBody(smFile, 0, 0, "z", 0, nullptr, 0));
             return Bytes().I32(-3).I32(int32_t(packed.size()) + 8 + e).I32(1000).Text(packed).Str();
         },
         "does not fit"},
        {"entry", [&](int32_t e) { return entryChunk(entryBody(smFile, 0, 0, "z", 0, nullptr, 0), e); },
         "does not fit"},
        {"entry name", [&](int32_t e) { return entryChunk(entryBody(smFile, 0, 0, "zz", e, nullptr, 0), 0) + Bytes().I32(0).Str(); },
         "runs past the end of the entry"},
        {"entry settings",
         [&](int32_t e) { return entryChunk(entryBody(smFile, sfHasConfig, 0, "", 0, &settings, e), 0) + Bytes().I32(0).Str(); },
         "runs past the end of the entry"},
        {"wipe options",
         [&](int32_t e) {
             return entryChunk(entryBody(smWipe, 0, int32_t(settings.size()) + e, "Random", 0, &settings, 0), 0) +
                    Bytes().I32(0).Str();
         },
         "runs past the end of the entry"},
    };
    const std::string good = Signature() + EntryChunk(smFile, "good");
    for (const Case& c : cases) {
        for (int32_t extra : {0, 1}) {
            TStringList options;
            TSchedChain chain = Read(good + c.Tail(extra), false, &options);
            const std::string errors = Errors.empty() ? std::string() : std::string(Errors[0]);
            ASSERT_NE(chain, nullptr) << c.What;
            EXPECT_EQ(chain->Name, "good") << c.What;
            // An error is allowed here as long as it is not a refusal: several tails have no end
            // chunk, which is reported in its own right. When nothing was reported the string is
            // empty and both searches find nothing.
            if (extra == 0) {
                EXPECT_EQ(errors.find(c.Refusal), std::string::npos) << c.What << " exactly fits: " << errors;
                EXPECT_EQ(errors.find("does not fit"), std::string::npos) << c.What << " exactly fits: " << errors;
            } else {
                EXPECT_EQ(Errors.size(), 1u) << c.What;
                EXPECT_NE(errors.find(c.Refusal), std::string::npos) << c.What << " one byte more: " << errors;
                EXPECT_EQ(options.Count(), 0) << c.What;
                EXPECT_EQ(ChainOf(chain).size(), 1u) << c.What << ": nothing after the refused field is kept";
            }
        }
    }
    // The fitting texts read back whole.
    TStringList options;
    // The indexes here and below refer to the table's order: 0 is the option text, 6 the entry
    // settings and 7 the wipe options. A case inserted before them shifts these checks to other
    // rows.
    Read(good + cases[0].Tail(0), false, &options);
    EXPECT_TRUE(Errors.empty());
    ASSERT_EQ(options.Count(), 1);
    EXPECT_EQ(options[0], "abc");
    TSchedChain chain = Read(good + cases[6].Tail(0));
    EXPECT_TRUE(Errors.empty()) << Errors[0];
    ASSERT_EQ(ChainOf(chain).size(), 2u);
    EXPECT_EQ(chain->Next->Config, settings);
    chain = Read(good + cases[7].Tail(0));
    ASSERT_EQ(ChainOf(chain).size(), 2u);
    EXPECT_EQ(chain->Next->Config, settings);
    EXPECT_EQ(chain->Next->Name, "Random");
}

TEST_F(SchedFileTest, EveryTruncationKeepsTheCompleteEntries)
{
    TSched* package = NewEntry(smPackage, "p", "K=V");
    package->Contents.Add(NewEntry(smFile, ".\\in.mvq"));
    TSched* head = nullptr;
    AppendSched(head, NewEntry(smFile, ".\\a.mvq"));
    AppendSched(head, package);
    AppendSched(head, NewEntry(smWipe, "Random", "X=1"));
    TSchedChain chain(head);
    const std::string bytes = Write(chain.get());
    size_t lastCount = 0;
    // Stops one byte short of the full length, so each cut lacks at least part of the end chunk
    // and must give exactly one error. Even length 0 counts, with a null chain and no entries.
    for (size_t length = 0; length < bytes.size(); ++length) {
        TSchedChain cut = Read(bytes.substr(0, length));
        const size_t count = ChainOf(cut).size();
        EXPECT_EQ(Errors.size(), 1u) << length;
        // A longer prefix may not yield fewer entries than a shorter one, so an entry once
        // complete stays in the result wherever the cut falls after it.
        EXPECT_GE(count, lastCount) << length;
        EXPECT_LE(count, 3u) << length;
        lastCount = count;
    }
    EXPECT_EQ(lastCount, 3u) << "only the end chunk was missing";
}

TEST_F(SchedFileTest, RandomDamageNeverBreaksTheReader)
{
    TSched* package = NewEntry(smPackage, "p");
    package->Contents.Add(NewEntry(smFile, ".\\in.mvq", "A=B"));
    TSched* head = nullptr;
    AppendSched(head, package);
    AppendSched(head, NewEntry(smWipe, "Random", "X=1"));
    TSchedChain chain(head);
    TStringList options;
    options.Add("OPT=1");
    TMemoryStream stream;
    WriteScheduleWithOptions(stream, chain.get(), options);
    const std::string bytes = StreamBytes(stream);

    // A fixed seed makes the damage the same on each run, so a failing round can be repeated.
    std::mt19937 random(12345);
    for (int round = 0; round < 3000; ++round) {
        std::string damaged = bytes;
        const int flips = 1 + int(random() % 4);
        for (int i = 0; i < flips; ++i) {
            const size_t at = random() % damaged.size();
            // About a third of the writes are 0xFF, which turns size words negative or very large
            // far more often than even random bytes would. The signature can be hit as well.
            damaged[at] = char(random() % 3 == 0 ? 0xFF : random());
        }
        TStringList read;
        // Rounds alternate between flat and rebuilt reading, so both ways of handling package
        // markers meet damage.
        TSchedChain result = Read(damaged, round % 2 == 0, &read);
        // Undamaged, the flat form has five entries: the package, its two markers, the file and
        // the wipe. The limit leaves a little room for damage that changes how chunks are read,
        // but not for runaway growth. Errors are not checked, since some changes leave a readable
        // schedule.
        EXPECT_LE(ChainOf(result).size(), 8u);
    }
}

} // namespace
} // namespace kym

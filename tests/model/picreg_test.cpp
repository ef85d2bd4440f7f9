/*
 * Checks how picture formats are registered, recognised by content, kept as file bytes and
 * addressed as entries of a pack. A linked list of formats is at the centre: lookups by extension
 * and the content sniffer walk it from the front, so the place of a registration decides which
 * reader wins. Small formats made for the tests are put into that list for a scope and taken out
 * again. The list, the stream hook, the data root, the working folder and the graphic cache are
 * global, so tests that alter them put them back for those that follow.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <QGuiApplication>

#include "model/uExtGraphic.h"
#include "model/uGif.h"
#include "platform/gfx/codecs.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"
#include "platform/sys/paths.h"
#include "tests/model/pictest_helpers.h"

using namespace kym;
using namespace kym::pictest;

namespace {

// Qt permits one application object per process and keeps referring to argc and argv for as long
// as it lives, hence the static variables. The object is deliberately left alive for later tests.
void EnsureGuiApp()
{
    static int argc = 1;
    static char name[] = "model_tests";
    static char* argv[] = {name, nullptr};
    if (!QGuiApplication::instance())
        new QGuiApplication(argc, argv);
}

// A small pack format of the tests: "TPK1", then entries {name length, name, red, green,
// blue}, each a one-pixel picture. Entries are named as picture entries name them: by byte
// offset, by position, or the first.
class TTestPack : public TExtendedGraphic {
public:
    // Declares that CanLoad can recognise the format from its first bytes. TFakeFormat below sets
    // no such flag and can only be tried.
    TTestPack() { HasSignature = true; }
    TGraphicClass ClassType() const override { return GraphicClassOf<TTestPack>(); }

    bool CanLoad(TStream& stream) override
    {
        // Leaves the stream behind the four signature bytes, which is where FirstEntry goes on
        // reading. A stream that is too short yields false.
        char magic[4] = {};
        return stream.Read(magic, 4) == 4 && std::string(magic, 4) == "TPK1";
    }
    void ReadImage(TStream& stream, int64_t /*size*/) override { LoadEntry(stream, 0); }
    // Walks the entries until one matches and turns it into a one-pixel bitmap; raises
    // EInvalidGraphic when the walk ends without a match.
    void LoadEntry(TStream& stream, int32_t negIndex) override
    {
        // Undoes the sign change of PictureEntryIndex. An entry "\t23" arrives as -23 and becomes
        // k = 23, a byte offset; "\t-2" arrives as 2 and becomes k = -2, the second entry. Zero
        // takes the first entry.
        const int32_t k = -negIndex;
        TGraphicInfo info;
        // Cleared first, so that a failed load does not leave the colour of an earlier one.
        Colour = 0;
        for (bool more = FirstEntry(stream, info); more; more = NextEntry(stream, info))
            if ((k > 0 && info.Offset == k) || (k < 0 && info.Number == -k) || k == 0) {
                Bitmap.SetHandle(new TDibImage(1, 1, pf32bit));
                Bitmap.Image().SetArgb(0, 0, 0xFF000000u | FColour);
                Colour = FColour;
                return;
            }
        throw EInvalidGraphic("No such entry");
    }
    bool FirstEntry(TStream& stream, TGraphicInfo& info) override
    {
        // Offsets count from the start of the stream, so the walk rewinds to 0 wherever the caller
        // stood.
        stream.SetPosition(0);
        if (!CanLoad(stream))
            return false;
        // NextEntry increments before it reads, which makes the first entry number 1.
        info.Number = 0;
        return NextEntry(stream, info);
    }
    bool NextEntry(TStream& stream, TGraphicInfo& info) override
    {
        // Taken before the length byte is read, so it is the offset at which the entry begins, as
        // PackBytes reports it.
        info.Offset = int32_t(stream.Position());
        ++info.Number;
        uint8_t length = 0;
        // The regular end of the walk: no byte is left for a further entry. An entry cut short
        // ends it the same way below.
        if (stream.Read(&length, 1) != 1)
            return false;
        info.Name.assign(length, '\0');
        uint8_t rgb[3] = {};
        if (stream.Read(info.Name.data(), length) != length || stream.Read(rgb, 3) != 3)
            return false;
        FColour = uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
        return true;
    }

    // The colour of the entry that was loaded, for the tests to read. FColour instead follows the
    // walk and holds the colour of the entry read last.
    uint32_t Colour = 0;

private:
    uint32_t FColour = 0;
};

// Builds a pack and, if asked, notes where each entry starts. The signature takes 4 bytes, so the
// first entry is at 4; "first" takes 1 + 5 + 3 = 9 bytes and puts the second at 13; "second" takes
// 10 and puts the third at 23. A name must fit a one-byte length.
std::string PackBytes(const std::vector<std::pair<std::string, uint32_t>>& entries, std::vector<int32_t>* offsets)
{
    std::string bytes = "TPK1";
    for (const auto& [name, colour] : entries) {
        if (offsets)
            offsets->push_back(int32_t(bytes.size()));
        bytes.push_back(char(name.size()));
        bytes += name;
        bytes.push_back(char(colour >> 16));
        bytes.push_back(char(colour >> 8));
        bytes.push_back(char(colour));
    }
    return bytes;
}

// Registered for the test's lifetime.
class ScopedFormat {
public:
    ScopedFormat(const char* extension, TGraphicClass cls, bool pack, int order = kRuntimeRegistration) : FClass(cls)
    {
        RegisterGraphicFormat(extension, std::string("Test ") + extension, cls, pack, order);
    }
    // Removal goes by class, not by extension, so formats that are registered at the same time
    // need different classes.
    ~ScopedFormat() { UnregisterGraphicFormat(FClass); }

private:
    TGraphicClass FClass;
};

// Each N gives a class of its own, so one extension can be registered several times and the winner
// told by its class. Reading fails on purpose.
template <int N> class TFakeFormat : public TExtendedGraphic {
public:
    TGraphicClass ClassType() const override { return GraphicClassOf<TFakeFormat<N>>(); }
    void ReadImage(TStream&, int64_t) override { throw EInvalidGraphic("fake"); }
};

std::string SmallGif()
{
    // The first row has the colour indices 1, 0, 2: red, the transparent index, green. The preview
    // test below relies on these three pixels.
    return GifBytes(3, 2, {0x000000, 0xFF0000, 0x00FF00, 0x0000FF})
        .Control(1, 5, 0)
        .Image(0, 0, 3, 2, {1, 0, 2, 3, 3, 1})
        .Trailer()
        .Str();
}

// Takes a plain function pointer, so writers with another signature are wrapped in a lambda
// without captures. The picture is 4 by 3 pixels, which the tests use to recognise it.
std::string Encoded(void (*write)(TStream&, const TDibImage&))
{
    TDibImage image(4, 3, pf24bit);
    image.Fill(0xFF336699u);
    TMemoryStream stream;
    write(stream, image);
    return std::string(reinterpret_cast<const char*>(stream.Memory()), size_t(stream.Size()));
}

std::vector<AnsiString> RegistryExtensions()
{
    std::vector<AnsiString> list;
    for (TExtFileFormat* f = GraphicFormats; f; f = f->Next)
        list.push_back(LowerCase(f->Extension));
    return list;
}

// --- the registry ------------------------------------------------------------------------------

TEST(GraphicRegistry, StartUpFormatsAreSearchedNewestFirst)
{
    // The order in which the start-up formats have to be searched. Formats missing from the list
    // of registrations are tolerated below; only the relative order of those present is compared,
    // and a format registered twice would make the lists differ.
    const std::vector<AnsiString> startUpOrder = {"gbp", "gif", "pcx", "qvr", "png"};
    std::vector<AnsiString> found;
    for (const AnsiString& ext : RegistryExtensions())
        if (std::find(startUpOrder.begin(), startUpOrder.end(), ext) != startUpOrder.end())
            found.push_back(ext);
    // The formats built into this program so far, in their search order.
    EXPECT_TRUE(std::find(found.begin(), found.end(), "gif") != found.end());
    EXPECT_TRUE(std::find(found.begin(), found.end(), "png") != found.end());
    std::vector<AnsiString> expected;
    for (const AnsiString& ext : startUpOrder)
        if (std::find(found.begin(), found.end(), ext) != found.end())
            expected.push_back(ext);
    EXPECT_EQ(found, expected);
    EXPECT_EQ(FindGraphicClassByExtension("gif"), GraphicClassOf<TGif>());
    EXPECT_EQ(FindGraphicClassByExtension("png"), GraphicClassOf<TPngImage>());
}

TEST(GraphicRegistry, RegistrationPlaceGivesSearchOrder)
{
    // Start-up registrations arrive in any order and still stand by their place.
    ScopedFormat pcx("zzq", GraphicClassOf<TFakeFormat<3>>(), false, gsoPCX);
    // The three arrive as PCX, GBP, PNG under one extension, but the search has to find them as
    // GBP, PCX, PNG, the order of their places.
    ScopedFormat gbp("zzq", GraphicClassOf<TFakeFormat<5>>(), false, gsoGBP);
    ScopedFormat png("zzq", GraphicClassOf<TFakeFormat<1>>(), false, gsoPNG);
    EXPECT_EQ(FindGraphicClassByExtension("zzq"), GraphicClassOf<TFakeFormat<5>>());
    std::vector<TGraphicClass> order;
    for (TExtFileFormat* f = GraphicFormats; f; f = f->Next)
        if (f->Extension == "zzq")
            order.push_back(f->GraphicClass);
    EXPECT_EQ(order, (std::vector<TGraphicClass>{GraphicClassOf<TFakeFormat<5>>(), GraphicClassOf<TFakeFormat<3>>(),
                                                 GraphicClassOf<TFakeFormat<1>>()}));
    {
        // Run-time registrations stand in front, the newest first.
        ScopedFormat first("zzq", GraphicClassOf<TFakeFormat<7>>(), false);
        // The extension is written in capitals here and in mixed case with a dot below; neither
        // may matter to the lookup.
        ScopedFormat second("ZZQ", GraphicClassOf<TFakeFormat<8>>(), false);
        EXPECT_EQ(GraphicFormats->GraphicClass, GraphicClassOf<TFakeFormat<8>>());
        EXPECT_EQ(FindGraphicClassByExtension(".ZzQ"), GraphicClassOf<TFakeFormat<8>>());
    }
    // Both run-time formats have left with their scope, so the first start-up format is found
    // again.
    EXPECT_EQ(FindGraphicClassByExtension("zzq"), GraphicClassOf<TFakeFormat<5>>());
    // The list stays linked both ways.
    for (TExtFileFormat* f = GraphicFormats; f; f = f->Next) {
        // Insertions at the front and by place, and the removals just made, each have to mend two
        // links. A forgotten Prev would go unnoticed in the forward walks above.
        if (f->Next) {
            EXPECT_EQ(f->Next->Prev, f);
        }
    }
    EXPECT_EQ(GraphicFormats->Prev, nullptr);
}

TEST(GraphicRegistry, LookupsAndPackFlags)
{
    EXPECT_EQ(FindGraphicClassByExtension(".GIF"), FindGraphicClassByExtension("gif"));
    EXPECT_EQ(FindGraphicClassByExtension("nothing"), nullptr);
    // Being a pack is a property of the registration, not of the class: the same class answers
    // true a few lines below, once it is registered as one.
    EXPECT_FALSE(IsPackGraphicClass(GraphicClassOf<TTestPack>()));
    EXPECT_FALSE(IsPackGraphicClass(GraphicClassOf<TGif>()));
    {
        ScopedFormat pack("tpk", GraphicClassOf<TTestPack>(), true);
        EXPECT_TRUE(IsPackGraphicClass(GraphicClassOf<TTestPack>()));
        EXPECT_TRUE(AnyPackFormatRegistered());
        // The class library's loader knows it too.
        EXPECT_EQ(TPicture::FindGraphicClass("tpk"), GraphicClassOf<TTestPack>());
    }
    EXPECT_EQ(FindGraphicClassByExtension("tpk"), nullptr);
    EXPECT_EQ(TPicture::FindGraphicClass("tpk"), nullptr);
}

TEST(GraphicRegistry, FileFilterPutsAnEntryWithoutPacksFirst)
{
    ScopedFormat pack("tpk", GraphicClassOf<TTestPack>(), true);
    AnsiString filter = BuildGraphicFileFilter();
    AnsiString all = TPicture::GraphicFilter();
    const AnsiString prefix = "Graphic Files (";
    ASSERT_EQ(filter.compare(0, prefix.size(), prefix), 0) << filter;
    // A filter is a row of descriptions and masks separated by bars, so the second bar ends the
    // first entry. What follows must be the complete filter of the class library, packs included.
    size_t second = filter.find('|', filter.find('|') + 1);
    AnsiString first = filter.substr(0, second + 1);
    EXPECT_EQ(first.find("*.tpk"), AnsiString::npos) << first;
    EXPECT_NE(first.find("*.gif"), AnsiString::npos) << first;
    EXPECT_EQ(filter.substr(second + 1), all);
    EXPECT_NE(all.find("*.tpk"), AnsiString::npos);
    // The pack is registered again afterwards.
    EXPECT_EQ(TPicture::FindGraphicClass("tpk"), GraphicClassOf<TTestPack>());
}

// --- the sniffer -------------------------------------------------------------------------------

TEST(PictureSniffer, PicksTheReaderByContent)
{
    struct Case {
        std::string Name;
        std::string Bytes;
        TGraphicClass Expected;
    };
    const Case cases[] = {
        {"gif", SmallGif(), GraphicClassOf<TGif>()},
        {"png", Encoded(WritePng), GraphicClassOf<TPngImage>()},
        {"jpeg", Encoded([](TStream& s, const TDibImage& i) { WriteJpeg(s, i); }), GraphicClassOf<TJpegGraphic>()},
        {"bmp", Encoded(WriteBmp), GraphicClassOf<TBitmap>()},
    };
    for (const Case& c : cases) {
        // The picture starts inside the stream: every reader starts from there.
        const std::string lead = "lead-in bytes";
        TMemoryStream stream;
        stream.WriteBuffer((lead + c.Bytes).data(), int64_t(lead.size() + c.Bytes.size()));
        // The picture begins at byte 13, behind the lead-in. A reader that rewound to 0 would find
        // no signature there.
        stream.SetPosition(int64_t(lead.size()));
        TPicture picture;
        ASSERT_TRUE(LoadPictureFromStream(picture, stream)) << c.Name;
        ASSERT_NE(picture.Graphic(), nullptr) << c.Name;
        EXPECT_EQ(picture.Graphic()->ClassType(), c.Expected) << c.Name;
        EXPECT_GT(picture.Width(), 0) << c.Name;
    }
}

TEST(PictureSniffer, ReadersWithoutSignatureAreTriedAndSkippedWhenTheyFail)
{
    // Registered at run time, the fake stands in front of the GIF reader and is tried first. Its
    // exception must not escape, and the stream has to be back at the picture's start for the next
    // reader.
    ScopedFormat fake("zzf", GraphicClassOf<TFakeFormat<2>>(), false);
    std::string bytes = SmallGif();
    TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    stream.SetPosition(0);
    TPicture picture;
    ASSERT_TRUE(LoadPictureFromStream(picture, stream));
    EXPECT_EQ(picture.Graphic()->ClassType(), GraphicClassOf<TGif>());
}

TEST(PictureSniffer, UnknownBytesLeaveNoGraphic)
{
    // Three kinds of failure: foreign bytes, an empty stream, and a signature that breaks off
    // after three letters.
    for (std::string bytes : {std::string("hello, this is no picture at all"), std::string(), std::string("GIF")}) {
        TMemoryStream stream;
        stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
        stream.SetPosition(0);
        TPicture picture;
        // The picture already holds a bitmap, so the test also shows that a failed load empties it
        // instead of leaving the old picture.
        picture.SetGraphicOwned(std::make_unique<TBitmap>(2, 2));
        EXPECT_FALSE(LoadPictureFromStream(picture, stream)) << bytes;
        EXPECT_EQ(picture.Graphic(), nullptr) << bytes;
    }
}

TEST(PictureSniffer, DamagedPngRaisesThePngError)
{
    // A PNG has 8 signature bytes and a header chunk of 25, so 30 bytes keep the signature and
    // break off in the header's checksum. The format is recognised, and its reading error has to
    // reach the caller instead of a plain false.
    std::string png = Encoded(WritePng).substr(0, 30);
    TMemoryStream stream;
    stream.WriteBuffer(png.data(), int64_t(png.size()));
    stream.SetPosition(0);
    TPicture picture;
    EXPECT_THROW(LoadPictureFromStream(picture, stream), EInvalidGraphic);
}

// --- file bytes --------------------------------------------------------------------------------

TEST(ExtendedGraphic, CopiesShareTheFileBytes)
{
    const std::string bytes = SmallGif();
    auto source = std::make_unique<TGif>();
    LoadInto(*source, bytes);
    ASSERT_NE(source->FileBytes(), nullptr);
    // The count is of additional holders: 0 with a single owner, 1 once the copy shares the bytes.
    EXPECT_EQ(source->FileBytes()->RefCount(), 0);

    TGif copy;
    copy.Assign(*source);
    EXPECT_EQ(copy.FileBytes(), source->FileBytes());
    EXPECT_EQ(copy.FileBytes()->RefCount(), 1);
    EXPECT_TRUE(copy.HasMask);
    // The file bytes are shared, but the mask is not: each picture has a mask bitmap of its own.
    EXPECT_NE(MaskHandleOf(copy), MaskHandleOf(*source));
    source.reset();
    // The copy now holds the bytes alone. They must survive the source, because saving below
    // writes them out unchanged.
    EXPECT_EQ(copy.FileBytes()->RefCount(), 0);

    TMemoryStream saved;
    copy.SaveToStream(saved);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(saved.Memory()), size_t(saved.Size())), bytes);

    // The persisted form carries the length and the bytes, and reads back.
    TMemoryStream data;
    copy.WriteData(data);
    data.SetPosition(0);
    TGif restored;
    restored.ReadData(data);
    EXPECT_EQ(Pixels(restored), Pixels(copy));
    // Reading has to stop exactly behind the picture, as further data may follow it in a persisted
    // stream.
    EXPECT_EQ(data.Position(), data.Size());

    std::unique_ptr<TExtendedGraphic> duplicate = copy.Duplicate();
    EXPECT_EQ(duplicate->ClassType(), GraphicClassOf<TGif>());
    EXPECT_EQ(duplicate->FileBytes(), copy.FileBytes());
}

TEST(ExtendedGraphic, PictureFromAPlainBitmapCannotBeSaved)
{
    TBitmap plain(3, 3, pf24bit);
    TGif gif;
    LoadInto(gif, SmallGif());
    // The assigned bitmap has no GIF file behind it. The old bytes must go, or saving would write
    // the earlier picture.
    gif.Assign(plain);
    EXPECT_EQ(gif.FileBytes(), nullptr);
    EXPECT_EQ(gif.Width(), 3);
    TMemoryStream out;
    try {
        gif.SaveToStream(out);
        ADD_FAILURE() << "saved";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Cannot save data");
    }
    EXPECT_THROW(gif.WriteData(out), Exception);
}

TEST(ExtendedGraphic, PersistedLengthBeyondTheStreamIsRefused)
{
    TMemoryStream data;
    // Claims 1000 bytes where 6 follow. The length has to be checked against the rest of the
    // stream.
    data.WriteValue<int32_t>(1000);
    data.WriteBuffer("GIF89a", 6);
    data.SetPosition(0);
    TGif gif;
    EXPECT_THROW(gif.ReadData(data), EReadError);

    // The length at exactly the bytes that remain reads the picture; one byte more is refused.
    const std::string bytes = SmallGif();
    for (int32_t extra : {0, 1}) {
        TMemoryStream persisted;
        persisted.WriteValue<int32_t>(int32_t(bytes.size()) + extra);
        persisted.WriteBuffer(bytes.data(), int64_t(bytes.size()));
        persisted.SetPosition(0);
        TGif read;
        if (extra == 0) {
            read.ReadData(persisted);
            EXPECT_GT(read.Width(), 0);
            EXPECT_EQ(persisted.Position(), persisted.Size());
        } else {
            EXPECT_THROW(read.ReadData(persisted), EReadError);
        }
    }
}

TEST(ExtendedGraphic, PngPicturesKeepNoFileBytes)
{
    std::string bytes = Encoded(WritePng);
    TPngImage png;
    LoadInto(png, bytes);
    EXPECT_EQ(png.FileBytes(), nullptr);
    EXPECT_EQ(png.Width(), 4);
    TMemoryStream saved;
    // With no file bytes kept, saving has to encode the pixels anew.
    png.SaveToStream(saved);
    saved.SetPosition(0);
    EXPECT_TRUE(TPngImage().CanLoad(saved));
    // Looking at the signature must not move the stream, so that a load can start from the same
    // position.
    EXPECT_EQ(saved.Position(), 0);
}

TEST(ExtendedGraphic, DrawingIntoAPreviewKeepsTheBackgroundUnderTransparentPixels)
{
    EnsureGuiApp();
    TGif gif;
    LoadInto(gif, SmallGif());
    ASSERT_TRUE(gif.HasMask);
    // Covers drawing at the original size and stretched to double, as transparency has to hold in
    // both.
    for (int scale : {1, 2}) {
        TBitmap target(8, 8, pf24bit);
        // TColor has red in the lowest byte, GetArgb has it in the third, so this yellow reads
        // back as 0xFFFF00 below.
        target.Canvas().Brush().SetColor(0x00FFFF); // yellow
        target.Canvas().FillRect(TRect{0, 0, 8, 8});
        DrawExtendedGraphic(gif, target.Canvas(), TRect{1, 1, 1 + 3 * scale, 1 + 2 * scale});
        const TDibImage& image = target.Image();
        // Samples the left pixel of each source pixel after scaling: x = 1, 2, 3 at scale 1 and x
        // = 1, 3, 5 at scale 2.
        EXPECT_EQ(image.GetArgb(1, 1) & 0xFFFFFF, 0xFF0000u) << scale;                 // index 1: red
        EXPECT_EQ(image.GetArgb(1 + scale, 1) & 0xFFFFFF, 0xFFFF00u) << scale;         // transparent
        EXPECT_EQ(image.GetArgb(1 + 2 * scale, 1) & 0xFFFFFF, 0x00FF00u) << scale;     // index 2: green
        EXPECT_EQ(image.GetArgb(0, 0) & 0xFFFFFF, 0xFFFF00u) << scale;                 // outside
    }
}

// --- picture entries ---------------------------------------------------------------------------

TEST(PictureEntries, PartsAndIndex)
{
    EXPECT_EQ(PictureEntryFile("pack.gbp\t3"), "pack.gbp");
    EXPECT_EQ(PictureEntryFile("pack.gbp"), "pack.gbp");
    EXPECT_EQ(PictureEntryIndexPart("pack.gbp\t3"), "\t3");
    EXPECT_EQ(PictureEntryIndexPart("pack.gbp"), "");
    // The index comes back with its sign reversed: a positive number in the name, a byte offset,
    // becomes negative, and a position such as -2 becomes 2. No index gives 0. Text that is no
    // number raises here.
    EXPECT_EQ(PictureEntryIndex("pack.gbp\t3"), -3);
    EXPECT_EQ(PictureEntryIndex("pack.gbp\t-2"), 2);
    EXPECT_EQ(PictureEntryIndex("pack.gbp"), 0);
    EXPECT_THROW(PictureEntryIndex("pack.gbp\tabc"), EConvertError);

    // Expansion makes the path absolute and folds the "..", but must carry the tab and index along
    // unchanged.
    AnsiString expanded = ExpandPictureEntry("Graphics/../Graphics/pack.gbp\t-1");
    ASSERT_FALSE(expanded.empty());
    EXPECT_EQ(expanded[0], '/');
    EXPECT_EQ(expanded.find(".."), AnsiString::npos);
    EXPECT_NE(expanded.find("/Graphics/pack.gbp\t-1"), AnsiString::npos) << expanded;
}

// Stored names are relative to the data root, not to the working folder (the program works in
// its Pages folder): ".\Pages\a.mvq" must not become "<root>/Pages/.\Pages\a.mvq".
TEST(PictureEntries, AStoredNameExpandsAgainstTheDataRoot)
{
    const AnsiString keptRoot = DataRoot();
    // The process id keeps test programs that run at the same time out of each other's folder.
    const auto root = std::filesystem::temp_directory_path() / ("kym-entry-" + std::to_string(getpid()));
    std::filesystem::create_directories(root / "Pages");
    const auto keptFolder = std::filesystem::current_path();
    SetDataRoot(root.string() + "/");
    // Works from inside Pages on purpose: expanding ".\Pages\..." against the working folder would
    // give Pages twice.
    std::filesystem::current_path(root / "Pages");
    EXPECT_EQ(ExpandPictureEntry(".\\Pages\\Demo1-Welcome.mvq"), (root / "Pages" / "Demo1-Welcome.mvq").string());
    EXPECT_EQ(ExpandPictureEntry(".\\Graphics\\pack.gbp\t-1"), (root / "Graphics" / "pack.gbp").string() + "\t-1");
    EXPECT_EQ(ExpandPictureEntry("Welcome.mvq"), (root / "Pages" / "Welcome.mvq").string());
    // Leaves the temporary folder before it is deleted, so that the process does not stand in a
    // folder that is gone.
    std::filesystem::current_path(keptFolder);
    SetDataRoot(keptRoot);
    std::filesystem::remove_all(root);
}

class PackEntries : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Writes three entries and records their offsets, which are 4, 13 and 23. The colours
        // differ, so the loaded colour tells which entry was picked.
        WriteWholeFile(File, PackBytes({{"first", 0x110000}, {"second", 0x002200}, {"third", 0x000033}}, &Offsets));
    }

    uint32_t Loaded(TPicture& picture)
    {
        auto* pack = dynamic_cast<TTestPack*>(picture.Graphic());
        // Any other graphic, or none, gives a value that no entry of the pack has.
        return pack ? pack->Colour : 0xDEAD;
    }

    ScopedFormat Format{"tpk", GraphicClassOf<TTestPack>(), true};
    TempFolder Dir;
    // Built from Dir, which therefore has to be declared before it.
    std::string File = Dir / "pack.tpk";
    std::vector<int32_t> Offsets;
};

TEST_F(PackEntries, IndexFormsNameOneEntry)
{
    struct Case {
        std::string Index;
        uint32_t Colour;
    };
    // Position, zero, text that is no number, byte offset, and position again. The third offers a
    // contrast to PictureEntryIndex: loading falls back to the first entry instead of raising.
    const Case cases[] = {
        {"\t-2", 0x002200},
        {"\t0", 0x110000},
        {"\tnot a number", 0x110000},
        {"\t" + std::to_string(Offsets[2]), 0x000033},
        {"\t-3", 0x000033},
    };
    for (const Case& c : cases) {
        TPicture picture;
        LoadPictureEntry(picture, File + c.Index);
        EXPECT_EQ(Loaded(picture), c.Colour) << c.Index;
    }
    TPicture bare;
    LoadPictureByExtension(bare, File, 0);
    EXPECT_EQ(Loaded(bare), 0x110000u);
}

TEST_F(PackEntries, EntryNamesComeFromTheWalk)
{
    EXPECT_EQ(GetPictureEntryName(File + "\t-3"), "third");
    EXPECT_EQ(GetPictureEntryName(File + "\t" + std::to_string(Offsets[1])), "second");
    // When no name can be found the entry text comes back unchanged: a position past the end, a
    // file that is missing, an entry without index, and an extension without a format.
    for (std::string entry : {File + "\t-9", Dir / "missing.tpk\t-1", File, Dir / "x.unknown\t-1"})
        EXPECT_EQ(GetPictureEntryName(entry), entry);
}

TEST(PictureEntries, EntriesWithoutIndexGoThroughTheHook)
{
    TempFolder dir;
    WriteWholeFile(dir / "small.gif", SmallGif());
    WriteWholeFile(dir / "renamed.dat", SmallGif());

    // The default hook opens files and sniffs their content, whatever their extension.
    TPicture byContent;
    LoadPictureEntry(byContent, dir / "renamed.dat");
    ASSERT_NE(byContent.Graphic(), nullptr);
    EXPECT_EQ(byContent.Graphic()->ClassType(), GraphicClassOf<TGif>());
    TPicture missing;
    // With the default hook a missing file is no error; the picture just stays without a graphic.
    // The same name raises further down, where no hook is set.
    EXPECT_NO_THROW(LoadPictureEntry(missing, dir / "missing.gif"));
    EXPECT_EQ(missing.Graphic(), nullptr);

    // Without a hook the class library's loader goes by extension and raises.
    TOpenPictureStreamFunc saved = OpenPictureStreamHook;
    // The hook is a global, so its former value is kept above and put back at the end of the test.
    OpenPictureStreamHook = nullptr;
    TPicture direct;
    LoadPictureEntry(direct, dir / "small.gif");
    EXPECT_EQ(direct.Graphic()->ClassType(), GraphicClassOf<TGif>());
    EXPECT_THROW(LoadPictureEntry(missing, dir / "missing.gif"), Exception);

    // A hook may serve names that are no files at all.
    OpenPictureStreamHook = [](const AnsiString& name) -> std::unique_ptr<TStream> {
        // Returning null means that the hook has no stream for the name.
        if (name != "http://example.test/p.gif")
            return nullptr;
        auto stream = std::make_unique<TMemoryStream>();
        std::string bytes = SmallGif();
        stream->WriteBuffer(bytes.data(), int64_t(bytes.size()));
        stream->SetPosition(0);
        return stream;
    };
    TPicture remote;
    LoadPictureEntry(remote, "http://example.test/p.gif");
    EXPECT_EQ(remote.Width(), 3);
    OpenPictureStreamHook = saved;
}

TEST(PictureEntries, JpegFilesByExtensionAreExtendedGraphics)
{
    TempFolder dir;
    WriteWholeFile(dir / "photo.jpg", Encoded([](TStream& s, const TDibImage& i) { WriteJpeg(s, i); }));
    TPicture picture;
    picture.LoadFromFile(dir / "photo.jpg");
    auto* jpeg = dynamic_cast<TJpegGraphic*>(picture.Graphic());
    ASSERT_NE(jpeg, nullptr);
    EXPECT_EQ(jpeg->Width(), 4);
    TMemoryStream saved;
    jpeg->SaveToStream(saved);
    // The size equals that of the file, as expected when the stored bytes are written back instead
    // of being compressed again.
    EXPECT_EQ(saved.Size(), int64_t(ReadWholeFile(dir / "photo.jpg").size()));
}

// --- cache ---------------------------------------------------------------------------------------

TEST(GraphicCache, SwitchingOffFreesTheCachedObjects)
{
    // Reports its own destruction through a flag outside the object, which can still be read when
    // the object is gone.
    struct TTracked : TObject {
        bool* Freed;
        explicit TTracked(bool* freed) : Freed(freed) {}
        ~TTracked() override { *Freed = true; }
    };
    bool freed = false;
    SetGraphicCaching(true);
    ASSERT_NE(GraphicCache, nullptr);
    TGraphicCacheList* list = GraphicCache;
    // Switching on a second time must keep the existing list; a new one would lose the objects
    // already cached.
    SetGraphicCaching(true);
    EXPECT_EQ(GraphicCache, list);
    // The list takes ownership: the test does not delete the object, and switching the cache off
    // has to do so.
    GraphicCache->AddObject("a.gif", new TTracked(&freed));
    SetGraphicCaching(false);
    EXPECT_EQ(GraphicCache, nullptr);
    EXPECT_TRUE(freed);
}

} // namespace

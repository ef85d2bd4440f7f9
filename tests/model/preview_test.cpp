// Thumbnails and previews: the preview chunk as the page editor writes it, the readers of page
// files, old page files, JPEG files (made by cjpeg, checked with djpeg) and sidecars, and the
// lookup for names and picture entries.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "model/uBasicTextPage.h"
#include "model/uExtGraphic.h"
#include "model/uGBP.h"
#include "model/uMVQ.h"
#include "model/uPageFile.h"
#include "model/uPagePreview.h"
#include "model/uThumbnail.h"
#include "platform/rtl/streams.h"
#include "tests/model/pagetest_helpers.h"
#include "tests/model/pictest_helpers.h"

namespace kym {
namespace {

using pagetest::Bytes;
using pagetest::PageEnvironment;
using pagetest::Signature;

// Builds page files, JPEG files, sidecars and packs byte by byte and checks which thumbnail comes
// out of them. The chunk helpers feed PageFile, whose bytes go either straight to ReadPagePreview
// through PreviewOf or to disk under Root, where LoadPageThumbnail picks a source by file name.
// Synthetic thumbnails give each stored row its own palette index, so one pixel near the top and
// one at the bottom reveal both the source and the row order. The pack test needs its page classes
// hooked before the lookup and unhooks them at the end.
constexpr uint16_t kRed555 = 0x7C00;
constexpr uint16_t kGreen555 = 0x03E0;
constexpr uint16_t kBlue555 = 0x001F;
constexpr uint16_t kWhite555 = 0x7FFF;

// Compresses in one call. size goes in as the room available, the worst case from compressBound,
// and comes back as the bytes really written, so the string must be cut to it or the chunk would
// carry trailing zeros.
std::string Zlib(const std::string& raw)
{
    uLongf size = compressBound(uLong(raw.size()));
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
             uLong(raw.size()));
    out.resize(size);
    return out;
}

// A preview whose rows are red, green, blue, then white for the rest.
std::string PreviewWords(int32_t width, int32_t height)
{
    // Only the first three rows look up this array; the y < 3 test keeps taller previews inside
    // it. A zero or negative width or height runs no loop and gives an empty string, which the
    // bad-size cases rely on.
    const uint16_t rows[] = {kRed555, kGreen555, kBlue555};
    Bytes words;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            words.U16(y < 3 ? rows[y] : kWhite555);
    return words.Str();
}

// Writes the fields exactly as given. The size field follows the pixel bytes really passed in, not
// width times height, so a test can declare 5 x 4 and supply only three rows while the chunk frame
// itself stays consistent.
Bytes PreviewChunk(int32_t width, int32_t height, int32_t format, const std::string& pixels)
{
    Bytes b;
    b.I32(pcPreview).I32(int32_t(pixels.size()) + kPreviewChunkFrame).I32(width).I32(height).I32(format).Text(pixels);
    return b;
}

// Only kPreviewFormatZlib gets compressed words. Any other value, even one the reader does not
// know, is paired with raw words, so a rejection then comes from the format number alone.
Bytes PreviewChunk(int32_t width, int32_t height, int32_t format)
{
    const std::string words = PreviewWords(width, height);
    return PreviewChunk(width, height, format, format == kPreviewFormatZlib ? Zlib(words) : words);
}

// A page file as the editor writes it: signature, preview chunk, then the page's chunks.
std::string PageFile(const std::string& previewChunk, const std::string& comment = "Morning news")
{
    // The argument may hold several chunks or none, since it is pasted in as it stands between the
    // signature and the saved page. The page gets one line with one phrase, so real chunks follow
    // the preview.
    std::unique_ptr<TTextPage> page = PageClass();
    page->Comment = comment;
    page->AddPhrase(*page->AddLine())->Text = "Hello";
    return Signature() + previewChunk + pagetest::SavedBytes(*page);
}

// Reads from memory with a fixed extension, so the bytes alone decide the result. A null return
// means that no usable preview was found.
std::unique_ptr<TDibImage> PreviewOf(const std::string& bytes)
{
    TStringStream stream(bytes);
    return ReadPagePreview(stream, ".mvq");
}

// Forces the alpha byte to opaque, so comparisons depend on the colour only, whatever alpha the
// image reports.
uint32_t Pixel(const TDibImage& image, int32_t x, int32_t y) { return image.GetArgb(x, y) | 0xFF000000u; }

// The thumbnail bytes: stored row k holds k + seed.
std::string Thumbnail332(uint8_t seed)
{
    // Dividing the index by the side gives the stored row, so all pixels of a row are equal. With
    // seed 7, row 0 holds 7 and row 95 holds 102. The cast wraps above 255, which the seeds used
    // here never reach.
    std::string t(kThumbnail332Bytes, '\0');
    for (size_t i = 0; i < t.size(); ++i)
        t[i] = char(uint8_t(i / kThumbnailSide + seed));
    return t;
}

// Turns a palette index into the colour Pixel should return, with the same opaque alpha, so the
// two can be compared directly.
uint32_t Colour332(uint8_t index)
{
    const TRGBQuad& q = Rgb332Palette()[index];
    return 0xFF000000u | uint32_t(q.rgbRed) << 16 | uint32_t(q.rgbGreen) << 8 | q.rgbBlue;
}

// The picture holds Thumbnail332(seed) stored bottom row first.
void ExpectBottomUpThumbnail(const TDibImage& image, uint8_t seed)
{
    // A failed ASSERT in a helper leaves only the helper, not the calling test. It still keeps the
    // pixel checks below from running on an image of the wrong size.
    ASSERT_EQ(image.Width(), kThumbnailSide);
    ASSERT_EQ(image.Height(), kThumbnailSide);
    // Stored row 0 belongs at the bottom, so y 95 shows the seed and y 0 shows seed + 95. With
    // seed 20 that is index 20 below and 115 on top. The x values are free, as each row has one
    // colour.
    EXPECT_EQ(Pixel(image, 0, 95), Colour332(seed));
    EXPECT_EQ(Pixel(image, 50, 0), Colour332(uint8_t(seed + 95)));
}

// Takes the signature as a parameter so that a wrong one can be written with everything else
// intact. It must have at least four characters, because four are copied whatever its length.
std::string SidecarBytes(const char* signature, uint8_t seed)
{
    std::string header(kThumbnailFileHeaderSize, '\0');
    std::memcpy(header.data(), signature, 4);
    header[4] = 1;
    header[5] = 1;
    return header + Thumbnail332(seed);
}

class PreviewTest : public PageEnvironment {
protected:
    std::string Path(const std::string& name) const { return Root + name; }
};

// --- The preview chunk's writer

TEST(PreviewChunk, ShrinksToFitTheSquareAndCompresses)
{
    // Expected sizes follow from the longer side: 1024 x 768 is scaled by 96/1024 to 96 x 72, and
    // 300 x 600 by 96/600 to 48 x 96. A picture of 50 x 40 already fits and is not enlarged.
    struct Case {
        int32_t Width, Height, PreviewWidth, PreviewHeight;
    };
    for (const Case c : {Case{1024, 768, 96, 72}, Case{50, 40, 50, 40}, Case{96, 96, 96, 96}, Case{300, 600, 48, 96}}) {
        SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height));
        TBitmap bitmap(c.Width, c.Height, pf32bit);
        bitmap.Image().Fill(0xFF00FF00u);
        std::unique_ptr<TMemoryStream> chunk = MakePreviewChunk(bitmap);
        ASSERT_NE(chunk, nullptr);
        // The writer leaves the stream at its end, so the checks below go through Memory() instead
        // of reading on from the position.
        EXPECT_EQ(chunk->Position(), chunk->Size());
        TPreviewChunkHeader header;
        std::memcpy(&header, chunk->Memory(), sizeof header);
        EXPECT_EQ(header.Kind, -1);
        // The size field counts everything behind the kind word, itself included, hence the four
        // bytes less than the whole chunk.
        EXPECT_EQ(header.Size, chunk->Size() - 4);
        EXPECT_EQ(header.Width, c.PreviewWidth);
        EXPECT_EQ(header.Height, c.PreviewHeight);
        EXPECT_EQ(header.Format, kPreviewFormatZlib);
        // The zlib stream inflates to exactly the preview's words.
        std::vector<uint8_t> words(size_t(c.PreviewWidth * c.PreviewHeight * 2) + 1);
        // The buffer has one byte to spare: a stream one byte too long then shows up as a wrong
        // size, and a longer one fails to inflate. size is the capacity going in and the inflated
        // length coming out.
        uLongf size = uLongf(words.size());
        ASSERT_EQ(uncompress(words.data(), &size, chunk->Memory() + sizeof header, uLong(chunk->Size() - 20)), Z_OK);
        EXPECT_EQ(size, uLongf(c.PreviewWidth * c.PreviewHeight * 2));
    }
}

// Null is the writer's answer when either side of the preview would be zero, so callers have to
// test the result before using the stream.
TEST(PreviewChunk, NothingToShowGivesNone)
{
    TBitmap empty;
    EXPECT_EQ(MakePreviewChunk(empty), nullptr);
    // 1000 x 1 shrinks to 96 x 0.
    TBitmap sliver(1000, 1, pf32bit);
    EXPECT_EQ(MakePreviewChunk(sliver), nullptr);
}

// A single colour survives any scaling unchanged, so every word can be checked. 0xF0, 0xA0 and
// 0x50 become 30, 20 and 10 in five bits, which pack to 0x7A8A.
TEST(PreviewChunk, ColoursBecomeFifteenBitWords)
{
    TBitmap bitmap(200, 100, pf32bit);
    bitmap.Image().Fill(0xFFF0A050u); // 0x7C00 | 0x0280 | 0x000A after dropping three bits
    std::unique_ptr<TMemoryStream> chunk = MakePreviewChunk(bitmap);
    ASSERT_NE(chunk, nullptr);
    std::vector<uint8_t> words(96 * 48 * 2);
    uLongf size = uLongf(words.size());
    ASSERT_EQ(uncompress(words.data(), &size, chunk->Memory() + 20, uLong(chunk->Size() - 20)), Z_OK);
    // Each word is stored low byte first, so 0x7A8A lies in the stream as 0x8A, 0x7A and is put
    // together again here.
    for (size_t i = 0; i < words.size(); i += 2)
        ASSERT_EQ(words[i] | words[i + 1] << 8, (0xF0 >> 3) << 10 | (0xA0 >> 3) << 5 | (0x50 >> 3)) << i;
}

TEST_F(PreviewTest, PageBuildsItsPreviewAtTheDisplaySize)
{
    std::unique_ptr<TTextPage> page = PageClass();
    EXPECT_EQ(BuildPreviewChunk(*page), nullptr) << "a page without lines";
    page->AddPhrase(*page->AddLine())->Text = "Shown";
    std::unique_ptr<TMemoryStream> chunk = BuildPreviewChunk(*page);
    ASSERT_NE(chunk, nullptr);
    TPreviewChunkHeader header;
    std::memcpy(&header, chunk->Memory(), sizeof header);
    // The display is 640 x 480.
    EXPECT_EQ(header.Width, 96);
    EXPECT_EQ(header.Height, 72);

    // Written right after the signature, it is what the reader finds.
    std::unique_ptr<TDibImage> preview =
        PreviewOf(Signature() + pagetest::StreamBytes(*chunk) + pagetest::SavedBytes(*page));
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->Width(), 96);
    EXPECT_EQ(preview->Height(), 72);
}

// --- Reading page files

TEST_F(PreviewTest, RawAndCompressedPreviewsOfPageFiles)
{
    for (int32_t format : {kPreviewFormatRaw, kPreviewFormatZlib}) {
        SCOPED_TRACE(format);
        // Behind another chunk: the reader walks the chunk frames.
        const std::string bytes =
            PageFile(pagetest::TextChunk(pcComment, "first").Str() + PreviewChunk(5, 4, format).Str());
        std::unique_ptr<TDibImage> preview = PreviewOf(bytes);
        ASSERT_NE(preview, nullptr);
        EXPECT_EQ(preview->Width(), 5);
        EXPECT_EQ(preview->Height(), 4);
        // Checks one pixel in each row, so a flipped picture or swapped channels would fail. A
        // five-bit 31 has to widen to 255; a plain shift by three would give only 248.
        EXPECT_EQ(Pixel(*preview, 4, 0), 0xFFFF0000u);
        EXPECT_EQ(Pixel(*preview, 0, 1), 0xFF00FF00u);
        EXPECT_EQ(Pixel(*preview, 2, 2), 0xFF0000FFu);
        EXPECT_EQ(Pixel(*preview, 4, 3), 0xFFFFFFFFu);
    }
}

// Each case spoils one thing and expects null, not an exception or a partial picture.
TEST_F(PreviewTest, PageFilesWithoutAUsablePreview)
{
    // 97 x 2 and 2 x 97 need the same 194 words, so this one string has the right length for both
    // oversized cases and only the dimensions can cause the refusal.
    const std::string raw = PreviewWords(97, 2);
    // In the cases with pixels missing, the page's own chunks still follow, so a reader that
    // trusted width times height would take them for pixels: 5 x 4 needs 40 bytes and the raw case
    // has 30. The frame cases put a bad size before a good preview, which must not be reached by
    // stepping inside, backwards or beyond the file.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"no preview chunk", PageFile("")},
        {"wider than 96", PageFile(PreviewChunk(97, 2, kPreviewFormatRaw, raw).Str())},
        {"taller than 96", PageFile(PreviewChunk(2, 97, kPreviewFormatRaw, raw).Str())},
        {"no width", PageFile(PreviewChunk(0, 5, kPreviewFormatRaw).Str())},
        {"negative height", PageFile(PreviewChunk(5, -4, kPreviewFormatRaw).Str())},
        {"another format", PageFile(PreviewChunk(5, 4, 16).Str())},
        {"pixels missing", PageFile(PreviewChunk(5, 4, kPreviewFormatRaw, PreviewWords(5, 3)).Str())},
        {"zlib damaged", PageFile(PreviewChunk(5, 4, kPreviewFormatZlib, std::string(40, 'z')).Str())},
        {"zlib short", PageFile(PreviewChunk(5, 4, kPreviewFormatZlib, Zlib(PreviewWords(5, 2))).Str())},
        {"behind the end chunk", Signature() + Bytes().I32(0).Str() + PreviewChunk(5, 4, kPreviewFormatRaw).Str()},
        {"chunk size below its word", Signature() + Bytes().I32(pcComment).I32(2).Str() + PreviewChunk(5, 4, 15).Str()},
        {"chunk walking back", Signature() + Bytes().I32(pcComment).I32(-8).Str() + PreviewChunk(5, 4, 15).Str()},
        {"chunk past the end",
         Signature() + Bytes().I32(pcComment).I32(0x7FFFFFF0).Str() + PreviewChunk(5, 4, 15).Str()},
        {"not a page", "just some text that is no page at all"},
        {"nothing", ""},
    };
    for (const auto& [what, bytes] : cases)
        EXPECT_EQ(PreviewOf(bytes), nullptr) << what;
}

// Cuts the file at every length from nothing to complete. Either outcome is allowed, but a picture
// that is returned must be whole; a cut behind the preview chunk may still give one.
TEST_F(PreviewTest, EveryTruncationOfAPageFileReadsCleanly)
{
    const std::string bytes =
        PageFile(pagetest::TextChunk(pcComment, "c").Str() + PreviewChunk(5, 4, kPreviewFormatZlib).Str());
    for (size_t n = 0; n <= bytes.size(); ++n) {
        std::unique_ptr<TDibImage> preview = PreviewOf(bytes.substr(0, n));
        if (preview) {
            EXPECT_EQ(preview->Width(), 5) << n;
            // This is the last pixel of the last row, so it is right only if the pixel data was
            // read to its end.
            EXPECT_EQ(Pixel(*preview, 4, 3), 0xFFFFFFFFu) << n;
        }
    }
}

TEST_F(PreviewTest, OldPageFileCarriesItsThumbnailTopRowFirst)
{
    // Version 544: a bare header, a preview record (kind 130, format 0), the end record.
    Bytes old;
    // The record's size word covers the pixels and four bytes more. The closing zero sits where
    // the next record's kind would be and ends the list.
    old.U16(544).U16(2).U16(130).U16(4 + kThumbnail332Bytes).U16(0).Text(Thumbnail332(10)).U16(0);
    std::unique_ptr<TDibImage> preview = PreviewOf(old.Str());
    ASSERT_NE(preview, nullptr);
    // Stored row 0 appears at the top here, the reverse of what ExpectBottomUpThumbnail checks for
    // sidecars, so that helper cannot be used.
    EXPECT_EQ(Pixel(*preview, 0, 0), Colour332(10));
    EXPECT_EQ(Pixel(*preview, 0, 95), Colour332(105));

    Bytes without;
    without.U16(544).U16(2).U16(0);
    EXPECT_EQ(PreviewOf(without.Str()), nullptr);
}

// --- JPEG thumbnails

class JpegThumbnailTest : public PreviewTest {
protected:
    // The base SetUp comes first because Path is used right after it. A fatal failure here keeps
    // the test body from running, so a missing tool is reported once instead of as a series of odd
    // errors.
    void SetUp() override
    {
        PreviewTest::SetUp();
        if (!pictest::HaveTool("cjpeg") || !pictest::HaveTool("djpeg"))
            FAIL() << "cjpeg and djpeg (libjpeg-turbo-progs) are needed (scripts/install-deps.sh installs it)";
        std::string ppm = "P6\n32 24\n255\n";
        for (int i = 0; i < 32 * 24; ++i)
            ppm += std::string("\xC0\x40\x20", 3);
        pictest::WriteWholeFile(Path("in.ppm"), ppm);
        ASSERT_EQ(pictest::RunTool({"cjpeg", "-outfile", Path("plain.jpg"), Path("in.ppm")}), 0);
        Plain = pictest::ReadWholeFile(Path("plain.jpg"));
        ASSERT_GE(Plain.size(), 20u);
        // Pins the layout the helpers depend on: two bytes of start marker, two of APP0 marker,
        // two of length, then the identifier at offset 6.
        ASSERT_EQ(Plain.substr(6, 4), "JFIF");
    }

    // The bytes with a segment put right after APP0.
    std::string WithSegmentAfterApp0(const std::string& segment) const
    {
        // The length is big-endian, sits at offset 4 and counts its own two bytes, so 4 + length
        // is the first byte after APP0. A length of 16 puts the insertion point at 20.
        const size_t app0End = 4 + (size_t(uint8_t(Plain[4])) << 8 | uint8_t(Plain[5]));
        return Plain.substr(0, app0End) + segment + Plain.substr(app0End);
    }
    // The length 0x240E is 9230: two bytes for itself, 11 for the identifier, 96 x 96 = 9216
    // pixels and one closing zero. A change to any part needs a new length, or decoders lose their
    // place in the file.
    static std::string ThumbnailSegment(uint8_t seed)
    {
        // The length counts one byte more than the identifier and the pixels.
        return std::string("\xFF\xE1\x24\x0E", 4) + "TESSIV-THNL" + Thumbnail332(seed) + std::string(1, '\0');
    }
    // djpeg still decodes the file to the 32 x 24 picture.
    bool StillDecodes(const std::string& file)
    {
        if (pictest::RunTool({"djpeg", "-outfile", Path("out.ppm"), file}) != 0)
            return false;
        // Compares only the start of the output, so this proves that the file decodes at the right
        // size, not that its colours are unchanged.
        return pictest::ReadWholeFile(Path("out.ppm")).starts_with("P6\n32 24\n255\n");
    }

    std::string Plain;
};

TEST_F(JpegThumbnailTest, ThumbnailSegmentAfterApp0IsRead)
{
    const std::string file = Path("Photo.jpg");
    pictest::WriteWholeFile(file, WithSegmentAfterApp0(ThumbnailSegment(7)));
    ASSERT_TRUE(StillDecodes(file));
    std::unique_ptr<TPageBitmap> thumbnail = LoadPageThumbnail(file);
    ASSERT_NE(thumbnail, nullptr);
    ExpectBottomUpThumbnail(thumbnail->Image(), 7);
}

TEST_F(JpegThumbnailTest, JpegsWithoutTheSegmentGiveNone)
{
    // A comment segment whose length 5 covers its own two bytes and the three letters. Placed
    // before the thumbnail segment, it shows that only the segment directly after APP0 is looked
    // at.
    const std::string comment = std::string("\xFF\xFE\x00\x05", 4) + "abc";
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"plain", Plain},
        {"another segment first", WithSegmentAfterApp0(comment + ThumbnailSegment(7))},
        {"other identifier", WithSegmentAfterApp0(std::string("\xFF\xE1\x24\x0E", 4) + "TESSIV-XXXX" +
                                                  Thumbnail332(1) + std::string(1, '\0'))},
        {"pixels cut short", Plain.substr(0, 4 + (size_t(uint8_t(Plain[4])) << 8 | uint8_t(Plain[5]))) +
                                 ThumbnailSegment(3).substr(0, 4000)},
    };
    for (const auto& [what, bytes] : cases) {
        const std::string file = Path("case.jpg");
        pictest::WriteWholeFile(file, bytes);
        EXPECT_EQ(LoadPageThumbnail(file), nullptr) << what;
    }
    // Shows that the file with the extra comment is still a sound JPEG, so its null result above
    // comes from the segment order and not from damage.
    const std::string file = Path("comment.jpg");
    pictest::WriteWholeFile(file, WithSegmentAfterApp0(comment + ThumbnailSegment(7)));
    EXPECT_TRUE(StillDecodes(file));
}

// --- Sidecars and the lookup

TEST_F(PreviewTest, SidecarIsFoundWhateverTheCaseOfItsName)
{
    // The GIF holds no picture data, so the thumbnail can only come from the sidecar.
    // ThumbnailFileName has to return the name as it is spelled on disk, not one derived from the
    // picture's spelling.
    pictest::WriteWholeFile(Path("Photo.gif"), "not a picture");
    pictest::WriteWholeFile(Path("PHOTO.THN"), SidecarBytes("THNL", 20));
    EXPECT_EQ(ThumbnailFileName(Path("Photo.gif")), Path("PHOTO.THN"));
    std::unique_ptr<TPageBitmap> thumbnail = LoadPageThumbnail(Path("Photo.gif"));
    ASSERT_NE(thumbnail, nullptr);
    ExpectBottomUpThumbnail(thumbnail->Image(), 20);
    // The picture itself need not be there.
    EXPECT_NE(LoadPageThumbnail(Path("photo.GIF")), nullptr);
}

TEST_F(PreviewTest, SidecarsThatAreNotAccepted)
{
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"lower-case signature", SidecarBytes("thnl", 1)},
        {"fewer than 16 bytes", std::string("THNL\1\1", 6)},
        {"thumbnail cut short", SidecarBytes("THNL", 1).substr(0, 5000)},
    };
    for (const auto& [what, bytes] : cases) {
        // Every case overwrites the same sidecar, and pic.pcx is never created, so no other source
        // could supply a thumbnail.
        pictest::WriteWholeFile(Path("pic.thn"), bytes);
        EXPECT_EQ(LoadPageThumbnail(Path("pic.pcx")), nullptr) << what;
    }
    EXPECT_EQ(LoadPageThumbnail(Path("missing.pcx")), nullptr);
    EXPECT_EQ(LoadPageThumbnail(Root), nullptr) << "a folder";
}

TEST_F(PreviewTest, PageFileWithoutAUsablePreviewFallsBackToItsSidecar)
{
    pictest::WriteWholeFile(Path("big.mvq"),
                            PageFile(PreviewChunk(97, 2, kPreviewFormatRaw, PreviewWords(97, 2)).Str()));
    // Asked before the sidecar exists, this proves that the 97-wide preview is refused; the later
    // success must then come from Big.Thn.
    EXPECT_EQ(LoadPageThumbnail(Path("big.mvq")), nullptr);
    pictest::WriteWholeFile(Path("Big.Thn"), SidecarBytes("THNL", 30));
    std::unique_ptr<TPageBitmap> thumbnail = LoadPageThumbnail(Path("big.mvq"));
    ASSERT_NE(thumbnail, nullptr);
    ExpectBottomUpThumbnail(thumbnail->Image(), 30);

    // With a preview, the preview wins.
    pictest::WriteWholeFile(Path("small.mvq"), PageFile(PreviewChunk(5, 4, kPreviewFormatZlib).Str()));
    pictest::WriteWholeFile(Path("small.thn"), SidecarBytes("THNL", 30));
    thumbnail = LoadPageThumbnail(Path("small.mvq"));
    ASSERT_NE(thumbnail, nullptr);
    // Both sources are usable here. Width 5 can only be the preview, as the sidecar would give 96.
    EXPECT_EQ(thumbnail->Width(), 5);
}

// A pack of one 1 x 1 entry with a thumbnail stored top row first.
std::string OneEntryPack(uint8_t seed)
{
    // The first number is the length of the whole entry: a head of 114 bytes, the thumbnail and
    // four closing bytes. If the head changes, the 114 has to change in both places.
    Bytes entry;
    entry.I32(114 + kThumbnail332Bytes + 4).I32(114).I32(kThumbnail332Bytes).I32(0).U32(0);
    entry.U16(1).U16(1).U16(24).U16(1).U16(0).ShortString("", 1).Zeros(83);
    entry.Text(Thumbnail332(seed)).Zeros(4);
    Bytes pack;
    pack.Text("BKGP").Zeros(kGbpPackHeaderSize - 4).Add(entry);
    return pack.Str();
}

TEST_F(PreviewTest, PictureEntriesOfPacksAndOfOtherFiles)
{
    HookGBP();
    HookMVQ();
    pictest::WriteWholeFile(Path("Faces.gbp"), OneEntryPack(40));
    std::unique_ptr<TPageBitmap> thumbnail = LoadPageThumbnail(Path("Faces.gbp") + "\t-1");
    ASSERT_NE(thumbnail, nullptr);
    EXPECT_EQ(Pixel(thumbnail->Image(), 0, 0), Colour332(40));
    EXPECT_EQ(Pixel(thumbnail->Image(), 0, 95), Colour332(135));
    EXPECT_EQ(LoadPageThumbnail(Path("Faces.gbp") + "\t-2"), nullptr) << "no second entry, no sidecar";

    // A class without entry thumbnails, an extension without a class and an index that is no
    // number all fall back to the sidecar named after the entry's file.
    pictest::WriteWholeFile(Path("page.mvq"), PageFile(PreviewChunk(5, 4, kPreviewFormatRaw).Str()));
    pictest::WriteWholeFile(Path("PAGE.thn"), SidecarBytes("THNL", 50));
    pictest::WriteWholeFile(Path("other.xyz"), "whatever");
    pictest::WriteWholeFile(Path("other.thn"), SidecarBytes("THNL", 60));
    pictest::WriteWholeFile(Path("Faces.thn"), SidecarBytes("THNL", 70));
    // A different seed for each sidecar shows which file was used. page.mvq even holds a good 5 x
    // 4 preview, yet asking for an entry of it has to give the 96 x 96 sidecar.
    const std::vector<std::pair<std::string, uint8_t>> cases = {
        {Path("page.mvq") + "\t-1", 50}, {Path("other.xyz") + "\t3", 60}, {Path("Faces.gbp") + "\tx", 70}};
    for (const auto& [entry, seed] : cases) {
        SCOPED_TRACE(entry);
        thumbnail = LoadPageThumbnail(entry);
        ASSERT_NE(thumbnail, nullptr);
        ExpectBottomUpThumbnail(thumbnail->Image(), seed);
    }
    UnhookMVQ();
    UnhookGBP();
}

} // namespace
} // namespace kym

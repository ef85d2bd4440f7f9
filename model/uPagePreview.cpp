/*
 * Packs a drawn picture into a preview chunk and finds stored pictures again in several kinds of
 * file. Writing runs from BuildPreviewChunk, which draws the page, to MakePreviewChunk, which
 * shrinks, converts and compresses it. Reading starts at LoadPageThumbnail, which tries a pack
 * entry or the file itself and then the sidecar; for a file, ReadPagePreview picks the reader by
 * its first bytes. The readers depend on where the stream stands when they are called, and hand
 * back an owned image or null for "nothing here". Nothing is kept between calls.
 */
#include "model/uPagePreview.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "model/uExtGraphic.h"
#include "model/uOldPageFormats.h"
#include "model/uPageFile.h"
#include "model/uThumbnail.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/mathutil.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"
#include "platform/sys/paths.h"

namespace kym {

namespace {

// More than any preview needs: 96 x 96 raw words are 18,432 bytes and zlib adds little to
// that. Chunks may claim any size; only this much of one is ever read.
constexpr int64_t kMaxPreviewPayload = 64 * 1024;

constexpr uint8_t kJpegMarker = 0xFF;
constexpr uint8_t kJpegStartOfImage = 0xD8;
constexpr uint8_t kJpegApp0 = 0xE0;
constexpr uint8_t kJpegApp1 = 0xE1;
constexpr size_t kJpegHeadBytes = 16;
// SOI, the APP0 marker and the APP0 length take two bytes each, so the identifier starts at byte
// 6.
constexpr size_t kJpegJfifOffset = 6;
// Where APP0 ends: its length counts its own two bytes, and SOI and the APP0 marker come first.
constexpr int64_t kJpegApp0Frame = 4;
constexpr size_t kJpegThumbnailHead = 4 + sizeof kJpegThumbnailId;

constexpr size_t kThumbnailFileProbe = 16;

// Keeps the top five bits of each colour and drops alpha: 0xFFFF8000 gives 31 << 10 | 16 << 5 | 0
// = 0x7E00.
uint16_t Rgb555Word(uint32_t argb)
{
    const uint32_t red = (argb >> 16) & 0xFF;
    const uint32_t green = (argb >> 8) & 0xFF;
    const uint32_t blue = argb & 0xFF;
    return uint16_t(((red >> 3) << 10) | ((green >> 3) << 5) | (blue >> 3));
}

// Rows go from y = 0 downwards without padding, and each word is stored low byte first whatever
// the machine's byte order.
std::vector<uint8_t> Rgb555Pixels(const TDibImage& image)
{
    std::vector<uint8_t> words;
    words.reserve(size_t(image.Width()) * size_t(image.Height()) * 2);
    for (int32_t y = 0; y < image.Height(); ++y)
        for (int32_t x = 0; x < image.Width(); ++x) {
            const uint16_t word = Rgb555Word(image.GetArgb(x, y));
            words.push_back(uint8_t(word & 0xFF));
            words.push_back(uint8_t(word >> 8));
        }
    return words;
}

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& input)
{
    // compressBound gives the worst-case size, so the output buffer cannot be too small; compress2
    // then replaces size with the length really used, and the vector is cut to it.
    uLongf size = compressBound(uLong(input.size()));
    std::vector<uint8_t> output(size);
    if (compress2(output.data(), &size, input.data(), uLong(input.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        throw EInvalidGraphic("Preview could not be compressed");
    output.resize(size);
    return output;
}

bool ReadInt32(TStream& stream, int32_t& value)
{
    return stream.Read(&value, 4) == 4;
}

// Walks the chunks of a page file (the stream stands after the signature) up to the first
// usable preview. A frame that points outside the file ends the walk: nothing after it can be
// trusted to be a chunk.
std::unique_ptr<TDibImage> ReadChunkPreview(TStream& stream)
{
    const int64_t end = stream.Size();
    while (stream.Position() < end) {
        int32_t kind = 0;
        if (!ReadInt32(stream, kind) || kind == pcEnd)
            return nullptr;
        const int64_t sizeAt = stream.Position();
        int32_t size = 0;
        // The size counts its own four bytes, so 4 is the smallest valid value. Refusing less also
        // keeps the walk moving forward: chunkEnd can never lie before the current position.
        if (!ReadInt32(stream, size) || size < 4)
            return nullptr;
        // Measured from the size word, not from the kind. With the kind at 4, sizeAt is 8; a size
        // of 116 ends the chunk at 124, and after the three fields the stream stands at 24,
        // leaving 100 bytes of pixels.
        const int64_t chunkEnd = sizeAt + size;
        if (kind == pcPreview && size >= kPreviewChunkFrame) {
            int32_t fields[3] = {};
            if (stream.Read(fields, sizeof fields) != int64_t(sizeof fields))
                return nullptr;
            const int64_t available = std::min(chunkEnd, end) - stream.Position();
            if (auto image = ReadPreviewChunkPixels(stream, available, fields[0], fields[1], fields[2]))
                return image;
        }
        // Tested only after the preview attempt, so a preview chunk cut off by the end of the file
        // still gets its chance with the bytes that are there.
        if (chunkEnd > end)
            return nullptr;
        // An absolute seek, because a rejected preview may have left the stream anywhere inside
        // the chunk.
        stream.SetPosition(chunkEnd);
    }
    return nullptr;
}

std::unique_ptr<TDibImage> ReadOldPagePreview(TStream& stream, int32_t version, const AnsiString& extension)
{
    std::unique_ptr<TTextPage> scratch = PageClass();
    std::unique_ptr<TBitmap> preview = scratch->LoadOldFormat(stream, version, extension, true);
    if (!preview || preview->Empty())
        return nullptr;
    // The bitmap gives up its image here, so the image outlives both the bitmap and the scratch
    // page.
    return std::unique_ptr<TDibImage>(preview->ReleaseHandle());
}

std::unique_ptr<TDibImage> ReadJpegThumbnail(TStream& stream)
{
    const int64_t start = stream.Position();
    uint8_t head[kJpegHeadBytes] = {};
    if (stream.Read(head, sizeof head) != int64_t(sizeof head))
        return nullptr;
    if (head[0] != kJpegMarker || head[1] != kJpegStartOfImage || head[2] != kJpegMarker || head[3] != kJpegApp0 ||
        std::memcmp(head + kJpegJfifOffset, "JFIF", 4) != 0)
        return nullptr;
    const int64_t app0Length = (int64_t(head[4]) << 8) | head[5];
    // Relative to start, as the stream need not begin at 0. An APP0 length of 16 puts the next
    // segment at start + 20.
    stream.SetPosition(start + app0Length + kJpegApp0Frame);
    uint8_t segment[kJpegThumbnailHead] = {};
    if (stream.Read(segment, sizeof segment) != int64_t(sizeof segment))
        return nullptr;
    // The thumbnail is found only when its segment directly follows APP0; other segments are not
    // searched.
    if (segment[0] != kJpegMarker || segment[1] != kJpegApp1 || segment[2] != (kJpegThumbnailSegmentLength >> 8) ||
        segment[3] != (kJpegThumbnailSegmentLength & 0xFF) ||
        std::memcmp(segment + 4, kJpegThumbnailId, sizeof kJpegThumbnailId) != 0)
        return nullptr;
    return std::unique_ptr<TDibImage>(ReadThumbnail332(stream, true));
}

// The stored thumbnail of one entry of a multi-picture file, through the class registered for
// the file's extension.
std::unique_ptr<TDibImage> ReadEntryThumbnail(const AnsiString& entry)
{
    const AnsiString file = PictureEntryFile(entry);
    const TGraphicClass graphicClass = FindGraphicClassByExtension(ExtractFileExt(file));
    if (!graphicClass)
        return nullptr;
    std::unique_ptr<TGraphic> graphic = graphicClass->Create();
    // Only TExtendedGraphic offers entry thumbnails; a class registered for the extension but not
    // derived from it ends this step with null.
    auto* extended = dynamic_cast<TExtendedGraphic*>(graphic.get());
    if (!extended)
        return nullptr;
    const int32_t negIndex = PictureEntryIndex(entry);
    TFileStream stream(file, fmOpenRead | fmShareDenyWrite);
    return std::unique_ptr<TDibImage>(extended->GetEntryThumbnail(stream, negIndex));
}

// Handles no failure to open the file itself; LoadPageThumbnail runs it through Try for that.
std::unique_ptr<TDibImage> ReadFilePreview(const AnsiString& fileName)
{
    TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
    return ReadPagePreview(stream, ExtractFileExt(fileName));
}

std::unique_ptr<TDibImage> ReadThumbnailFile(const AnsiString& fileName)
{
    const AnsiString sidecar = ThumbnailFileName(fileName);
    if (!FileExists(sidecar))
        return nullptr;
    TFileStream stream(sidecar, fmOpenRead | fmShareDenyWrite);
    uint8_t head[kThumbnailFileProbe] = {};
    if (stream.Read(head, sizeof head) != int64_t(sizeof head))
        return nullptr;
    if (std::memcmp(head, kThumbnailFileSignature, sizeof kThumbnailFileSignature) != 0)
        return nullptr;
    // Only the four signature bytes are compared; the rest of the header is skipped unread.
    stream.SetPosition(kThumbnailFileHeaderSize);
    return std::unique_ptr<TDibImage>(ReadThumbnail332(stream, true));
}

// One step of the lookup; a step that fails for any reason simply gives nothing.
template <class Step> std::unique_ptr<TDibImage> Try(Step step)
{
    try {
        return step();
    } catch (const std::exception&) {
        return nullptr;
    }
}

} // namespace

std::unique_ptr<TMemoryStream> MakePreviewChunk(TGraphic& graphic)
{
    const int32_t width = graphic.Width();
    const int32_t height = graphic.Height();
    // Also protects the divisions below from a zero side.
    if (width <= 0 || height <= 0)
        return nullptr;
    double scale = 1.0;
    // The smaller ratio keeps the proportions: 1920 x 1080 scales by min(0.05, 0.089) to 96 x 54.
    // Smaller pictures keep a scale of 1 and are not enlarged.
    if (width > kThumbnailSide || height > kThumbnailSide)
        scale = std::min(double(kThumbnailSide) / width, double(kThumbnailSide) / height);
    TPageBitmap shrunk;
    shrunk.SetSize(int32_t(Round(width * scale)), int32_t(Round(height * scale)));
    // A very thin picture can round away: 4000 x 10 scales by 0.024, and a height of 0.24 becomes
    // 0.
    if (shrunk.Empty())
        return nullptr;
    DrawGraphicInRect(shrunk.Canvas(), TRect{0, 0, shrunk.Width(), shrunk.Height()}, &graphic);

    const std::vector<uint8_t> packed = Deflate(Rgb555Pixels(shrunk.Image()));
    auto chunk = std::make_unique<TMemoryStream>();
    TPreviewChunkHeader header;
    header.Kind = pcPreview;
    // The kind is not counted: 500 packed bytes give a size of 516, while the chunk takes 520.
    // ReadChunkPreview relies on the same count.
    header.Size = int32_t(packed.size()) + kPreviewChunkFrame;
    header.Width = shrunk.Width();
    header.Height = shrunk.Height();
    header.Format = kPreviewFormatZlib;
    chunk->WriteBuffer(&header, sizeof header);
    chunk->WriteBuffer(packed.data(), int64_t(packed.size()));
    return chunk;
}

std::unique_ptr<TMemoryStream> BuildPreviewChunk(TTextPage& page)
{
    if (!page.FirstLine)
        return nullptr;
    TPageBitmap image;
    // The image has the monitor's size, not the page's Width and Height; whatever the lines leave
    // uncovered stays black.
    image.SetSize(page.MonitorWidth(), page.MonitorHeight());
    image.Image().Fill(0xFF000000u);
    // DrawLayers logs its own drawing errors and returns, so a page that fails halfway still gets
    // a preview of what was drawn. It also updates the lines' rectangles and draw state, so the
    // page is not left untouched.
    page.DrawLayers(image, 0);
    return MakePreviewChunk(image);
}

std::unique_ptr<TDibImage> ReadPreviewChunkPixels(TStream& stream, int64_t available, int32_t width, int32_t height,
                                                  int32_t format)
{
    if (format != kPreviewFormatRaw && format != kPreviewFormatZlib)
        return nullptr;
    if (width < 1 || height < 1 || width > kMaxPreviewSide || height > kMaxPreviewSide || available <= 0)
        return nullptr;
    // Bounds the allocation by the cap as well as by the chunk, whatever size the file claims.
    std::vector<uint8_t> payload(size_t(std::min(available, kMaxPreviewPayload)));
    // A short read shrinks the payload, so the decoder sees only bytes that were really read.
    payload.resize(size_t(stream.Read(payload.data(), int64_t(payload.size()))));
    // Decoding from a private copy keeps the decoder from running on into the next chunk when
    // pixels are missing.
    TMemoryStream pixels;
    pixels.WriteBuffer(payload.data(), int64_t(payload.size()));
    pixels.SetPosition(0);
    // These two failures become null, which lets ReadChunkPreview go on to a later chunk; other
    // exceptions reach ReadPagePreview and end the search.
    try {
        return std::unique_ptr<TDibImage>(ReadPreview555(pixels, width, height, format == kPreviewFormatZlib));
    } catch (const EStreamError&) {
        return nullptr;
    } catch (const EInvalidGraphic&) {
        return nullptr;
    }
}

std::unique_ptr<TDibImage> ReadPagePreview(TStream& stream, const AnsiString& extension)
{
    try {
        const int64_t start = stream.Position();
        uint32_t word = 0;
        const int64_t got = stream.Read(&word, 4);
        const auto version = int32_t(word & 0xFFFF);
        // The full four-byte signature is tested before the two-byte version, so a page file is
        // never taken for an old one.
        if (got == 4 && word == kPageSignature)
            return ReadChunkPreview(stream);
        if (got >= 2 && IsOldPageVersion(version)) {
            // The old format's version is only two bytes long, so the other two bytes just read
            // belong to the data and are given back.
            stream.SetPosition(start + 2);
            return ReadOldPagePreview(stream, version, extension);
        }
        // The JPEG reader checks the file from its very first byte, so the probe must be undone.
        stream.SetPosition(start);
        return ReadJpegThumbnail(stream);
    } catch (const Exception&) {
        return nullptr;
    }
}

AnsiString ThumbnailFileName(const AnsiString& fileName)
{
    // The extension is replaced, not appended, so "a.jpg" and "a.png" share the sidecar "a.thn".
    return ResolvePathCase(ChangeFileExt(fileName, kThumbnailFileExtension));
}

std::unique_ptr<TPageBitmap> LoadPageThumbnail(const AnsiString& name)
{
    // A tab marks a picture entry; a name without one is read as a plain file.
    const bool isEntry = name.find('\t') != AnsiString::npos;
    std::unique_ptr<TDibImage> handle =
        isEntry ? Try([&] { return ReadEntryThumbnail(name); }) : Try([&] { return ReadFilePreview(name); });
    // For an entry, the sidecar belongs to the whole pack file, so entries without a thumbnail of
    // their own all get the same picture.
    if (!handle)
        handle = Try([&] { return ReadThumbnailFile(PictureEntryFile(name)); });
    if (!handle)
        return nullptr;
    auto bitmap = std::make_unique<TPageBitmap>();
    // release() hands the image over to the bitmap, so it has a single owner.
    bitmap->SetHandle(handle.release());
    return bitmap;
}

} // namespace kym

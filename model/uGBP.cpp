#include "model/uGBP.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "model/uThumbnail.h"
#include "platform/gfx/jpegimage.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"

namespace kym {

std::atomic<int32_t> BackgroundPackCount{0};

namespace {

constexpr const char* kInvalidGraphic = "Invalid graphic";
constexpr size_t kEntryHeaderSize = sizeof(TGbpEntryHeader);
constexpr int64_t kInflateChunk = 4096;
constexpr char kTab = '\t';
// Deflate makes at most this many bytes of one byte of input: pixel data that could not fill
// its rows even at that rate belongs to a damaged header, not to a picture cut short.
constexpr int64_t kMaxInflateRatio = 1032;
// Raw rows (and codings this reader does not unpack, whose rows stay black) are filled at most
// byte for byte. A pack cut short keeps its picture, but rows larger than this that the bytes
// left could not fill even half of belong to a damaged header.
constexpr int64_t kFreeRowBytes = 64 * 1024;
constexpr int64_t kMaxRawRatio = 2;

bool ReadExactly(TStream& stream, void* buffer, int64_t count) { return stream.Read(buffer, count) == count; }

bool ReadPackHeader(TStream& stream)
{
    uint8_t header[kGbpPackHeaderSize] = {};
    return ReadExactly(stream, header, sizeof header) && std::memcmp(header, kGbpSignature, 4) == 0;
}

bool ReadEntryHeader(TStream& stream, TGbpEntryHeader& header)
{
    return ReadExactly(stream, &header, kEntryHeaderSize);
}

struct TFoundEntry {
    int64_t Start = 0;
    TGbpEntryHeader Header{};
};

// Index > 0: the entry at that byte offset; -n: the n-th entry; 0: the first. An entry whose
// size does not move the walk forward ends it: the walk would otherwise never end.
bool FindEntry(TStream& stream, int32_t index, TFoundEntry& found)
{
    const int64_t start = stream.Position();
    if (!ReadPackHeader(stream))
        return false;
    int64_t at = index > 0 ? start + index : start + int64_t(kGbpPackHeaderSize);
    int64_t remaining = index;
    for (;;) {
        stream.SetPosition(at);
        if (!ReadEntryHeader(stream, found.Header))
            return false;
        if (remaining < 0 && ++remaining < 0) {
            if (found.Header.EntrySize <= 0)
                return false;
            at += found.Header.EntrySize;
            continue;
        }
        found.Start = at;
        return true;
    }
}

int64_t PaletteStart(const TFoundEntry& entry)
{
    return entry.Start + int64_t(entry.Header.HeaderSize) + int64_t(entry.Header.ThumbnailSize);
}

// A zlib stream read from a stream's position, in chunks.
class TInflateReader {
public:
    explicit TInflateReader(TStream& source) : FSource(source)
    {
        if (inflateInit(&FZ) != Z_OK)
            throw EReadError("Pack data cannot be decompressed");
    }
    ~TInflateReader() { inflateEnd(&FZ); }
    TInflateReader(const TInflateReader&) = delete;
    TInflateReader& operator=(const TInflateReader&) = delete;

    // Exactly count bytes, or EReadError.
    void ReadBuffer(uint8_t* out, size_t count)
    {
        FZ.next_out = out;
        FZ.avail_out = uInt(count);
        while (FZ.avail_out > 0) {
            if (FZ.avail_in == 0) {
                int64_t got = FSource.Read(FInput, kInflateChunk);
                if (got <= 0)
                    throw EReadError("Pack data is truncated");
                FZ.next_in = FInput;
                FZ.avail_in = uInt(got);
            }
            int rc = inflate(&FZ, Z_NO_FLUSH);
            if (rc == Z_STREAM_END && FZ.avail_out > 0)
                throw EReadError("Pack data is truncated");
            if (rc != Z_OK && rc != Z_STREAM_END)
                throw EReadError("Pack data is damaged");
        }
    }

private:
    TStream& FSource;
    z_stream FZ{};
    uint8_t FInput[kInflateChunk];
};

TPixelFormat FormatForBits(int bits)
{
    switch (bits) {
    case 1: return pf1bit;
    case 4: return pf4bit;
    case 8: return pf8bit;
    case 15: return pf15bit;
    case 16: return pf16bit;
    case 24: return pf24bit;
    case 32: return pf32bit;
    default: return pfDevice;
    }
}

// The palette block holds what the palette size covers; entries beyond it stay black.
bool ReadPalette(TStream& stream, const TFoundEntry& entry, std::vector<TRGBQuad>& palette)
{
    const int64_t size = entry.Header.PaletteSize;
    if (size > stream.Remaining())
        return false;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (!ReadExactly(stream, bytes.data(), size))
        return false;
    palette.assign(entry.Header.PaletteEntries, TRGBQuad{});
    const size_t covered = std::min(palette.size(), bytes.size() / 4);
    for (size_t i = 0; i < covered; ++i)
        palette[i] = TRGBQuad{bytes[4 * i + 2], bytes[4 * i + 1], bytes[4 * i], 0};
    return true;
}

// Rows bottom-up, raw or from one zlib stream, into the image; stops at the first row that
// cannot be read (the rows before it stay).
void ReadRows(TStream& stream, uint8_t coding, int bits, TDibImage& image)
{
    const size_t rowBytes = size_t(DibStride(image.Width(), bits));
    const size_t keep = std::min(rowBytes, size_t(image.Stride()));
    std::vector<uint8_t> row(rowBytes);
    std::unique_ptr<TInflateReader> inflater;
    if (coding == gcZlib)
        inflater = std::make_unique<TInflateReader>(stream);
    for (int32_t i = 0; i < image.Height(); ++i) {
        if (inflater)
            inflater->ReadBuffer(row.data(), rowBytes);
        else
            stream.ReadBuffer(row.data(), int64_t(rowBytes));
        if (keep > 0)
            std::memcpy(image.Row(image.Height() - 1 - i), row.data(), keep);
    }
}

std::unique_ptr<TGraphic> ReadEntryPicture(TStream& stream, const TFoundEntry& entry)
{
    const TGbpEntryHeader& h = entry.Header;
    const int64_t paletteAt = PaletteStart(entry);
    if (paletteAt < 0)
        return nullptr;
    stream.SetPosition(paletteAt);
    std::vector<TRGBQuad> palette;
    if (h.PaletteSize > 0 && !ReadPalette(stream, entry, palette))
        return nullptr;
    const uint8_t coding = uint8_t(h.Format >> 8);
    const int bits = h.Format & 0xFF;
    if (coding == gcJpeg) {
        auto jpeg = std::make_unique<TJPEGImage>();
        try {
            jpeg->LoadFromStream(stream);
        } catch (const Exception&) {
        }
        return jpeg;
    }
    // The bounds hold for what is allocated: the rows as stored, and the picture in the format
    // the bit count maps to (an unknown count, 0 among them, keeps the device's 32 bits).
    const TPixelFormat format = FormatForBits(bits);
    const int64_t total = std::max(DibStride(h.Width, bits), DibStride(h.Width, BitsPerPixelOf(format))) * h.Height;
    if (total / kMaxInflateRatio > stream.Remaining())
        return nullptr;
    if (coding != gcZlib && total > kFreeRowBytes && total / kMaxRawRatio > stream.Remaining())
        return nullptr;
    auto bitmap = std::make_unique<TBitmap>();
    std::unique_ptr<TDibImage> image;
    try {
        image = std::make_unique<TDibImage>(h.Width, h.Height, format);
        if (image->Indexed() && !palette.empty())
            image->Palette() = palette;
        if (coding == gcRaw || coding == gcZlib)
            ReadRows(stream, coding, bits, *image);
    } catch (const Exception&) {
    }
    if (image) {
        bitmap->SetHandle(image.release());
        bitmap->SetHandleType(bmDIB);
    }
    return bitmap;
}

HBITMAP ReadEntryThumbnail(TStream& stream, const TFoundEntry& entry)
{
    const TGbpEntryHeader& h = entry.Header;
    if (h.ThumbnailSize <= 0)
        return nullptr;
    stream.SetPosition(entry.Start + int64_t(kEntryHeaderSize));
    if (h.Format < 0x100)
        return ReadThumbnail332(stream, false);
    const uint8_t coding = uint8_t(h.Format >> 8);
    if (coding != gcZlib && coding != gcJpeg)
        return nullptr;
    if (h.ThumbnailSize > stream.Remaining())
        return nullptr;
    TMemoryStream packed;
    packed.CopyFrom(stream, h.ThumbnailSize);
    packed.SetPosition(0);
    TInflateReader inflater(packed);
    std::vector<uint8_t> pixels(kThumbnail332Bytes);
    inflater.ReadBuffer(pixels.data(), pixels.size());
    TMemoryStream unpacked;
    unpacked.WriteBuffer(pixels.data(), int64_t(pixels.size()));
    unpacked.SetPosition(0);
    return ReadThumbnail332(unpacked, false);
}

// The picture entry's index as the caller negated it; the one value without a negation
// stays the farthest entry.
int32_t EntryIndexOf(int32_t negIndex) { return negIndex == INT32_MIN ? INT32_MAX : -negIndex; }

void HookGBPAt(int startupOrder)
{
    if (BackgroundPackCount.fetch_add(1) == 0)
        RegisterGraphicFormat("gbp", "Graphics Background Packs", GraphicClassOf<TGBP>(), true, startupOrder);
}

// The program's own hook, from start-up to its end.
const struct TStartupHook {
    TStartupHook() { HookGBPAt(gsoGBP); }
    ~TStartupHook() { UnhookGBP(); }
} StartupHook;

} // namespace

void HookGBP() { HookGBPAt(kRuntimeRegistration); }

void UnhookGBP()
{
    int32_t count = BackgroundPackCount.load();
    do {
        if (count <= 0)
            return;
    } while (!BackgroundPackCount.compare_exchange_weak(count, count - 1));
    if (count == 1)
        UnregisterGraphicFormat(GraphicClassOf<TGBP>());
}

std::unique_ptr<TGraphic> ReadPackEntry(TStream& stream, int32_t index)
{
    try {
        TFoundEntry entry;
        if (!FindEntry(stream, index, entry))
            return nullptr;
        return ReadEntryPicture(stream, entry);
    } catch (const Exception&) {
        return nullptr;
    }
}

HBITMAP ReadPackThumbnail(TStream& stream, int32_t index)
{
    try {
        TFoundEntry entry;
        if (!FindEntry(stream, index, entry))
            return nullptr;
        return ReadEntryThumbnail(stream, entry);
    } catch (const Exception&) {
        return nullptr;
    }
}

std::unique_ptr<TGraphic> LoadPackGraphic(const AnsiString& entry)
{
    try {
        const size_t tab = entry.find(kTab);
        const AnsiString file = entry.substr(0, tab);
        const int32_t index =
            tab == AnsiString::npos ? 0 : StrToIntDef(std::string_view(entry).substr(tab + 1, kMaxPictureIndexChars), 0);
        TFileStream stream(file, fmOpenRead | fmShareDenyWrite);
        return ReadPackEntry(stream, index);
    } catch (const Exception&) {
        return nullptr;
    }
}

TGBP::TGBP() { HasSignature = true; }

void TGBP::ReadImage(TStream& stream, int64_t /*size*/)
{
    // Unlike LoadEntry this keeps the pack's bytes: the whole pack was loaded.
    std::unique_ptr<TGraphic> picture = ReadPackEntry(stream, -1);
    if (!picture)
        throw Exception(kInvalidGraphic);
    Bitmap.Assign(*picture);
    HasMask = false;
}

void TGBP::LoadEntry(TStream& stream, int32_t negIndex)
{
    std::unique_ptr<TGraphic> picture = ReadPackEntry(stream, EntryIndexOf(negIndex));
    if (!picture)
        throw Exception(kInvalidGraphic);
    Assign(*picture);
}

HBITMAP TGBP::GetEntryThumbnail(TStream& stream, int32_t negIndex)
{
    return ReadPackThumbnail(stream, EntryIndexOf(negIndex));
}

bool TGBP::CanLoad(TStream& stream)
{
    char head[4] = {};
    return ReadExactly(stream, head, sizeof head) && std::memcmp(head, kGbpSignature, 4) == 0;
}

bool TGBP::FirstEntry(TStream& stream, TGraphicInfo& info)
{
    info.Number = 0;
    info.Offset = 0;
    return ReadPackHeader(stream) && NextEntry(stream, info);
}

bool TGBP::NextEntry(TStream& stream, TGraphicInfo& info)
{
    const int64_t at = stream.Position();
    TGbpEntryHeader header;
    if (!ReadEntryHeader(stream, header))
        return false;
    info.Width = header.Width;
    info.Height = header.Height;
    info.Format = header.Format;
    info.Name.assign(header.Name, strnlen(header.Name, sizeof header.Name));
    info.Offset = int32_t(at);
    ++info.Number;
    // An entry that does not move the walk forward is the last one.
    if (header.EntrySize > 0)
        stream.SetPosition(at + header.EntrySize);
    else
        stream.Seek(0, soEnd);
    return true;
}

} // namespace kym

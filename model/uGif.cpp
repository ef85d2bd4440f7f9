/*
 * Turns GIF data into 32-bit bitmaps by composing frames on one ARGB canvas of the logical screen.
 * ReadImage checks the header, sets up the palette and calls ReadFrame for the first frame; later
 * ReadFrame calls carry on from NextFramePos. Each ReadFrame prepares the canvas, walks the
 * blocks, has a TGifImageDecoder draw the images, then copies the canvas to the bitmap and builds
 * a mask. Canvas, pending disposal and saved canvas carry over between calls, so frames must be
 * read in file order, starting at FirstFramePos.
 */
#include "model/uGif.h"

#include <algorithm>
#include <cstring>

#include "platform/gfx/bytereader.h"
#include "platform/gfx/codecs.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/mathutil.h"

namespace kym {

namespace {

// Six bytes of signature and version, then seven of logical screen descriptor.
constexpr int kHeaderSize = 13;
constexpr int kImageDescriptorSize = 9;
constexpr uint8_t kExtensionIntroducer = 0x21;
constexpr uint8_t kImageSeparator = 0x2C;
constexpr uint8_t kTrailer = 0x3B;
constexpr uint8_t kGraphicControlLabel = 0xF9;

constexpr uint8_t kColorTableFlag = 0x80;
constexpr uint8_t kInterlaceFlag = 0x40;
constexpr uint8_t kTransparentFlag = 0x01;

constexpr int kDisposeBackground = 2;
constexpr int kDisposePrevious = 3;

constexpr int kMaxCodeBits = 12;
constexpr int kTableSize = 1 << kMaxCodeBits;
// Pixels are byte indices, so the codes that stand for single pixels need at most 8 bits.
constexpr int kMaxCodeSize = 8;

// Image rows of the four interlace passes: 0, 8, 16 ...; 4, 12 ...; 2, 6 ...; 1, 3 ...
constexpr int32_t kInterlaceStart[4] = {0, 4, 2, 1};
constexpr int32_t kInterlaceStep[4] = {8, 8, 4, 2};

// Alpha takes the top byte, so as an unsigned number any pixel that is not fully opaque is smaller
// than this. BuildFrameBitmap relies on that to find transparent pixels.
constexpr uint32_t kOpaque = 0xFF000000u;

const char* const kNotGif = "Not a valid .GIF picture";
const char* const kBadVersion = "Invalid .GIF version";
const char* const kPrematureEnd = "Premature end of file in .GIF file";
const char* const kReadError = "Error reading .GIF file";
const char* const kExtraData = "Extra data beyond end of .GIf image";
const char* const kTooLarge = ".GIF picture is too large";

// The input ran out: the one failure after which what was decoded is still shown.
class EGifTruncated : public EInvalidGraphic {
public:
    EGifTruncated() : EInvalidGraphic(kPrematureEnd) {}
};

using TPalette = std::array<uint32_t, 256>;

// The bytes 12 34 56 (hex) become 0xFF123456.
uint32_t ToArgb(const uint8_t* rgb) { return kOpaque | (uint32_t(rgb[0]) << 16) | (uint32_t(rgb[1]) << 8) | rgb[2]; }

// The bytes of a stream: a memory stream's own block (read without moving its position, so
// that copies sharing the file bytes can step their frames on different threads), or a copy.
struct TSourceBytes {
    // Filled only when the stream is not a memory stream. Otherwise Data points into the stream's
    // own block, so the stream must outlive this object and keep its block meanwhile.
    std::vector<uint8_t> Copy;
    const uint8_t* Data = nullptr;
    size_t Size = 0;

    TSourceBytes(TStream& stream, int64_t limit)
    {
        if (auto* memory = dynamic_cast<TMemoryStream*>(&stream)) {
            Data = memory->Memory();
            // A negative limit gives no bytes and one beyond the stream gives what is there.
            Size = size_t(std::clamp<int64_t>(limit, 0, memory->Size()));
            return;
        }
        // Reading from the start keeps offsets such as NextFramePos counted from the same place as
        // in a memory stream.
        stream.SetPosition(0);
        try {
            Copy = ReadRemainingBytes(stream, kMaxPictureFileBytes, "GIF");
        } catch (const EStreamError&) {
            throw EInvalidGraphic(kReadError);
        }
        Data = Copy.data();
        Size = std::min(Copy.size(), size_t(std::max<int64_t>(limit, 0)));
    }
};

} // namespace

// Reads exactly as many bytes as asked or raises; knows how many are left.
class TGifInput {
public:
    TGifInput(const uint8_t* data, size_t size, size_t position) : FReader(data, size, "GIF")
    {
        // A position past the end is pulled back to the end, so the first read raises
        // EGifTruncated.
        FReader.Seek(std::min(position, size));
    }

    size_t Position() const { return FReader.Position(); }
    size_t Remaining() const { return FReader.Remaining(); }

    void Need(size_t n)
    {
        if (FReader.Remaining() < n) {
            FReader.Seek(FReader.Size());
            throw EGifTruncated();
        }
    }
    uint8_t U8()
    {
        Need(1);
        return FReader.U8();
    }
    // Returns a pointer into the source bytes, not a copy; it is good only while the TSourceBytes
    // behind it lives.
    const uint8_t* Bytes(size_t n)
    {
        Need(n);
        const uint8_t* here = FReader.Here();
        FReader.Skip(n);
        return here;
    }
    // At most n bytes; fewer only at the end of the input.
    const uint8_t* Some(size_t n, size_t& got)
    {
        got = std::min(n, FReader.Remaining());
        const uint8_t* here = FReader.Here();
        FReader.Skip(got);
        return here;
    }
    // Each sub-block is a length byte and that many bytes; a zero length ends the run. 03 a b c 00
    // is consumed as five bytes.
    void SkipSubBlocks()
    {
        while (uint8_t size = U8())
            Bytes(size);
    }

private:
    TByteReader FReader;
};

// What one frame gathered while its blocks were read.
struct TGifFrame {
    // Also marks frame borders: ReadBlocks ends the frame when a second control block turns up
    // while this is set.
    bool HasControl = false;
    int Disposal = 0;
    // In hundredths of a second; FinishFrame converts it to milliseconds.
    int32_t Delay = 0;
    int Transparent = -1;
    // Decides what a failure does: once set, ReadFrame shows the canvas as far as it was drawn.
    bool ImagesBegun = false;
    TRect Area; // union of the frame's images, clipped to the canvas

    void SetControl(const uint8_t* data, size_t size)
    {
        // A control block shorter than four bytes reads as if padded with zeros. The bytes 09 0A
        // 00 05 give disposal (9 >> 2) & 7 = 2, a delay of 10 and, as bit 0 is set, transparent
        // index 5.
        uint8_t block[4] = {};
        std::memcpy(block, data, std::min<size_t>(size, 4));
        HasControl = true;
        Disposal = (block[0] >> 2) & 7;
        Delay = block[1] | (block[2] << 8);
        Transparent = (block[0] & kTransparentFlag) ? block[3] : -1;
    }
};

// One image: variable-length LZW codes, least significant bit first across the data
// sub-blocks, expanded into rows that are placed on the canvas as they fill.
class TGifImageDecoder {
public:
    // Palette and Canvas are borrowed and must outlive the decoder. Palette needs 256 entries
    // because pixel bytes index it unchecked. Left and Top must not be negative, as PlaceRow clips
    // at the right and bottom edges only.
    struct TPlacement {
        int32_t Left, Top, Width, Height;
        bool Interlaced;
        int Transparent; // -1: none
        const uint32_t* Palette;
        uint32_t* Canvas;
        int32_t CanvasWidth, CanvasHeight;
    };

    TGifImageDecoder(const TPlacement& placement, int minCodeSize, TGif* incremental)
        : P(placement), FRow(size_t(placement.Width)), FIncremental(incremental)
    {
        // With size 8 the pixels are codes 0 to 255, clear is 256, end is 257, the first free code
        // is 258 and codes start 9 bits wide.
        FMinSize = std::clamp(minCodeSize, 1, kMaxCodeSize);
        FClear = 1 << FMinSize;
        FEnd = FClear + 1;
        for (int i = 0; i < FClear; ++i) {
            FSuffix[i] = uint8_t(i);
            FFirst[i] = uint8_t(i);
            FLength[i] = 1;
        }
        ResetTable();
        // An image without pixels is done at once, which also keeps Emit from ever working with a
        // zero row width.
        FDone = P.Width <= 0 || P.Height <= 0;
    }

    bool Done() const { return FDone; }
    // DecodeImage asks this between sub-blocks; rows that pass the bottom edge within a sub-block
    // are simply dropped by PlaceRow.
    bool BelowCanvas() const { return !FDone && P.Top + FImageRow >= P.CanvasHeight; }

    // Decodes the codes of one data sub-block; false once the image needs no more data.
    bool Feed(const uint8_t* data, size_t size)
    {
        const uint8_t* end = data + size;
        while (!FDone) {
            while (FBitCount < FCodeWidth) {
                if (end - data >= 8) {
                    // Bits above FBitCount hold the bytes that follow or zeros, so loading
                    // them again later ORs in the same values.
                    uint64_t word;
                    // Needs little-endian byte order, so that the first data byte lands in the
                    // lowest bits.
                    std::memcpy(&word, data, 8);
                    FBits |= word << FBitCount;
                    // Counts only the whole bytes that fit. With 5 bits waiting, (63 - 5) >> 3 = 7
                    // bytes are taken and FBitCount becomes 61; the eighth byte is read again next
                    // time.
                    int take = (63 - FBitCount) >> 3;
                    data += take;
                    FBitCount += take * 8;
                } else if (data < end) {
                    FBits |= uint64_t(*data++) << FBitCount;
                    FBitCount += 8;
                } else {
                    // A code may straddle sub-blocks: the bits left over stay in FBits until the
                    // next call.
                    return true;
                }
            }
            int code = int(FBits & ((uint64_t(1) << FCodeWidth) - 1));
            FBits >>= FCodeWidth;
            FBitCount -= FCodeWidth;
            Code(code);
        }
        return false;
    }

    // Places the pixels of a row that the data left unfinished.
    void Finish()
    {
        // Calling this again does no harm: after the end code or the last row FDone is set and
        // nothing is placed twice.
        if (FRowPos > 0 && !FDone)
            PlaceRow(FRowPos);
        FRowPos = 0;
        FDone = true;
    }

private:
    void ResetTable()
    {
        // Skips the clear and end codes. The old table entries can stay, because Code rejects
        // codes above FAvail and writes the entry at FAvail before emitting it.
        FAvail = FClear + 2;
        FCodeWidth = FMinSize + 1;
        FPrev = -1;
    }

    // Each code after the first adds a string: the previous string plus the first pixel of the
    // current one. With a minimum size of 2 (clear 4, end 5), the codes 4, 1, 6 run like this: 1
    // emits pixel 1; 6 equals FAvail, so its first pixel is that of string 1, entry 6 becomes "1
    // 1" and is emitted, giving three pixels of index 1.
    void Code(int code)
    {
        if (code == FClear) {
            ResetTable();
            return;
        }
        if (code == FEnd) {
            Finish();
            return;
        }
        if (FPrev < 0) {
            // After a clear only a single pixel can follow; anything else is damage, and the
            // image ends with what it has.
            if (code > FClear) {
                Finish();
                return;
            }
            Emit(code);
            FPrev = code;
            return;
        }
        int first;
        if (code < FAvail)
            first = FFirst[code];
        else if (code == FAvail)
            first = FFirst[FPrev];
        else {
            // A code that names no string yet: the data is damaged from here on.
            Finish();
            return;
        }
        // A full table of 4096 strings takes no more, and codes stay 12 bits wide until a clear
        // code arrives.
        if (FAvail < kTableSize) {
            FPrefix[FAvail] = uint16_t(FPrev);
            FSuffix[FAvail] = uint8_t(first);
            // Kept per string so that Code finds the first pixel without walking the chain.
            FFirst[FAvail] = FFirst[FPrev];
            FLength[FAvail] = uint16_t(FLength[FPrev] + 1);
            ++FAvail;
            // The width grows as soon as the next free code no longer fits: when FAvail reaches
            // 512, 9-bit codes become 10-bit ones.
            if (FAvail == (1 << FCodeWidth) && FCodeWidth < kMaxCodeBits)
                ++FCodeWidth;
        }
        Emit(code);
        FPrev = code;
    }

    // Writes the string of a code by walking its prefix chain backwards from its last pixel.
    void Emit(int code)
    {
        int length = FLength[code];
        // The common case: the string fits in the current row and is written there directly.
        if (FRowPos + length <= P.Width) {
            uint8_t* out = FRow.data() + FRowPos;
            for (int i = length - 1; i >= 0; --i) {
                out[i] = FSuffix[code];
                code = FPrefix[code];
            }
            FRowPos += length;
            if (FRowPos == P.Width)
                EndRow();
            return;
        }
        // Large enough for any string: each new one is one pixel longer than an existing one, and
        // there are fewer than 4096 codes to add.
        uint8_t string[kTableSize];
        for (int i = length - 1; i >= 0; --i) {
            string[i] = FSuffix[code];
            code = FPrefix[code];
        }
        // Splits the string over rows. With width 5, 3 pixels in the row and a string of 9, it
        // copies 2, 5 and 2. Pixels beyond the last row are dropped because FDone ends the loop.
        for (int at = 0; at < length && !FDone;) {
            int n = std::min(length - at, P.Width - FRowPos);
            std::memcpy(FRow.data() + FRowPos, string + at, size_t(n));
            FRowPos += n;
            at += n;
            if (FRowPos == P.Width)
                EndRow();
        }
    }

    void EndRow()
    {
        PlaceRow(P.Width);
        FRowPos = 0;
        ++FRowsDone;
        if (!P.Interlaced) {
            FDone = ++FImageRow >= P.Height;
            return;
        }
        // A loop and not a single test, since small images skip whole passes. With height 3, row 0
        // is followed by 8, which is too far; pass 1 starts at 4, also too far; pass 2 gives row
        // 2, pass 3 gives row 1, and then the image is done.
        FImageRow += kInterlaceStep[FPass];
        while (FImageRow >= P.Height) {
            if (++FPass > 3) {
                FDone = true;
                return;
            }
            FImageRow = kInterlaceStart[FPass];
        }
    }

    // Pixels of the transparent index leave the canvas as it was; rows below the canvas and
    // columns beyond its right edge are dropped.
    void PlaceRow(int32_t count)
    {
        int32_t y = P.Top + FImageRow;
        if (y >= P.CanvasHeight || P.Left >= P.CanvasWidth)
            return;
        // Only count pixels of FRow are valid; for an unfinished row that is less than the image
        // width.
        int32_t n = std::min(count, P.CanvasWidth - P.Left);
        uint32_t* dst = P.Canvas + size_t(y) * size_t(P.CanvasWidth) + size_t(P.Left);
        const uint8_t* src = FRow.data();
        const uint32_t* palette = P.Palette;
        if (P.Transparent < 0) {
            for (int32_t x = 0; x < n; ++x)
                dst[x] = palette[src[x]];
        } else {
            const uint8_t t = uint8_t(P.Transparent);
            for (int32_t x = 0; x < n; ++x)
                if (src[x] != t)
                    dst[x] = palette[src[x]];
        }
        if (FIncremental)
            RowPlaced(y);
    }

    void RowPlaced(int32_t y);

    TPlacement P;
    std::vector<uint8_t> FRow;
    TGif* FIncremental;
    // Pixels gathered in FRow; below P.Width whenever a new code is handled.
    int32_t FRowPos = 0;
    int32_t FImageRow = 0;
    // Counts rows in decoding order for the progress figure, since FImageRow jumps about in
    // interlaced images.
    int32_t FRowsDone = 0;
    int FPass = 0;
    bool FDone = false;

    // FPrev is the code before this one, or -1 right after a clear.
    int FMinSize = 0, FClear = 0, FEnd = 0, FAvail = 0, FCodeWidth = 0, FPrev = -1;
    uint64_t FBits = 0;
    int FBitCount = 0;
    // A string is the string FPrefix followed by the pixel FSuffix. The four arrays take 24 KB,
    // which is why DecodeImage puts the decoder on the heap.
    uint16_t FPrefix[kTableSize] = {};
    uint8_t FSuffix[kTableSize] = {};
    uint8_t FFirst[kTableSize] = {};
    uint16_t FLength[kTableSize] = {};
};

void TGifImageDecoder::RowPlaced(int32_t y)
{
    // The row goes into the bitmap first, so that the progress handler can already paint it.
    FIncremental->CopyCanvasRow(y);
    // One is added because PlaceRow runs before EndRow counts the row: the 50th row of 200 reports
    // 25.
    if (FIncremental->OnProgress)
        FIncremental->OnProgress(psRunning, MulDiv(FRowsDone + 1, 100, P.Height), true,
                                 TRect{P.Left, y, P.Left + P.Width, y + 1}, AnsiString());
}

namespace {

const TGraphicFormatRegistration GifFormat("gif", "Graphics Interchange Format", GraphicClassOf<TGif>(), false,
                                           gsoGIF);

void ReadColorTable(TGifInput& in, int entries, TPalette& palette);

} // namespace

TGif::TGif() { HasSignature = true; }

TGif::~TGif() = default;

void TGif::Assign(const TGraphic& source)
{
    TAnimatedGraphic::Assign(source);
    auto* gif = dynamic_cast<const TGif*>(&source);
    // From another kind of picture only the base class part is taken over.
    if (!gif || gif == this)
        return;
    Header = gif->Header;
    Animated = gif->Animated;
    DelayMs = gif->DelayMs;
    ColorBits = gif->ColorBits;
    ScreenWidth = gif->ScreenWidth;
    ScreenHeight = gif->ScreenHeight;
    BackgroundFill = gif->BackgroundFill;
    FPendingDisposal = gif->FPendingDisposal;
    FPendingRect = gif->FPendingRect;
    // Sharing is enough: the saved canvas is never written to, only replaced by a new one.
    FSavedCanvas = gif->FSavedCanvas;
}

bool TGif::CanLoad(TStream& stream)
{
    // The version is not looked at here; ReadImage refuses anything but 87a and 89a.
    char signature[3] = {};
    return stream.Read(signature, 3) == 3 && std::memcmp(signature, "GIF", 3) == 0;
}

uint32_t TGif::PaletteColor(int index) const
{
    // A negative index turns into a huge size_t, so it yields opaque black like any other index
    // out of range.
    return PaletteData && size_t(index) < PaletteData->size() ? (*PaletteData)[size_t(index)] : kOpaque;
}

void TGif::ReadImage(TStream& stream, int64_t size)
{
    FIncremental = bool(OnProgress);
    Animated = false;
    DelayMs = 0;
    FrameData.reset();
    FSavedCanvas.reset();
    FPendingDisposal = 0;
    SetMask(nullptr);
    Bitmap.SetTransparent(false);

    TSourceBytes source(stream, size);
    if (source.Size < size_t(kHeaderSize))
        throw EInvalidGraphic(kNotGif);
    TGifInput in(source.Data, source.Size, 0);
    std::memcpy(Header.data(), in.Bytes(kHeaderSize), kHeaderSize);
    if (std::memcmp(Header.data(), "GIF", 3) != 0)
        throw EInvalidGraphic(kNotGif);
    if (std::memcmp(Header.data() + 3, "87a", 3) != 0 && std::memcmp(Header.data() + 3, "89a", 3) != 0)
        throw EInvalidGraphic(kBadVersion);

    ScreenWidth = Header[6] | (Header[7] << 8);
    ScreenHeight = Header[8] | (Header[9] << 8);
    const uint8_t flags = Header[10];
    // Flags 0xF7 give 8 bits here and, with the table flag set, a global table of 2 << 7 = 256
    // colours.
    ColorBits = ((flags >> 4) & 7) + 1;
    BackgroundFill = Header[11];
    // Multiplied in 64 bits because two 16-bit sides can overflow 32. A screen of 8192 x 8192 is
    // exactly the limit and still passes.
    if (int64_t(ScreenWidth) * ScreenHeight > kMaxGifScreenPixels)
        throw EInvalidGraphic(kTooLarge);

    // Always 256 entries, whatever the table's size, so any pixel byte is a valid index.
    auto palette = std::make_shared<std::vector<uint32_t>>(256, kOpaque);
    if (flags & kColorTableFlag) {
        TPalette table;
        ReadColorTable(in, 2 << (flags & 7), table);
        std::copy(table.begin(), table.end(), palette->begin());
    } else {
        std::vector<TRGBQuad> fallback = DefaultPalette(pf8bit);
        for (size_t i = 0; i < fallback.size() && i < palette->size(); ++i)
            (*palette)[i] = kOpaque | (uint32_t(fallback[i].rgbRed) << 16) | (uint32_t(fallback[i].rgbGreen) << 8) |
                            fallback[i].rgbBlue;
    }
    PaletteData = palette;

    // Until a frame is built the picture is blank in the first colour of the palette.
    Bitmap.SetHandle(new TDibImage(ScreenWidth, ScreenHeight, pf32bit));
    Bitmap.SetPixelFormat(pfDevice);
    Bitmap.Image().Fill(PaletteColor(0));

    // ReadFrame knows the first frame by these two being equal; setting NextFramePos back to
    // FirstFramePos restarts the animation.
    FirstFramePos = NextFramePos = int32_t(in.Position());
    const TRect whole{0, 0, ScreenWidth, ScreenHeight};
    if (FIncremental)
        OnProgress(psStarting, 0, true, whole, "Loading .GIF");
    try {
        ReadFrame(stream);
    } catch (const std::exception&) {
        // The first frame keeps whatever was decoded before the failure.
    }
    // A still picture needs no canvas once its bitmap is built, so the memory is released. Should
    // ReadFrame run again, PrepareCanvas makes a new one.
    if (!Animated) {
        FrameData.reset();
        FSavedCanvas.reset();
    }
    if (FIncremental)
        OnProgress(psEnding, 100, true, whole, AnsiString());
    // Frames read after this are decoded without progress calls.
    FIncremental = false;
}

bool TGif::ReadFrame(TStream& stream)
{
    if (NextFramePos < 0)
        return false;
    const bool first = NextFramePos == FirstFramePos;
    TSourceBytes source(stream, stream.Size());
    TGifInput in(source.Data, source.Size, size_t(NextFramePos));
    // Assumes that this is the last frame; ReadBlocks sets a position again only when it meets the
    // control block of a further one.
    NextFramePos = -1;

    PrepareCanvas(first);
    TGifFrame frame;
    try {
        ReadBlocks(in, frame, first);
    } catch (const EGifTruncated&) {
        if (!frame.ImagesBegun)
            throw;
        // The file ends inside this frame: it is shown as far as it was decoded.
        NextFramePos = -1;
    } catch (...) {
        // Damage other than a short file also shows what was drawn, but the exception still
        // reaches the caller.
        if (frame.ImagesBegun)
            FinishFrame(frame);
        throw;
    }
    // A first frame without any image is still built, and shows the plain background.
    if (frame.ImagesBegun || first)
        FinishFrame(frame);
    return frame.ImagesBegun;
}

// One frame may hold several images: control, image, image, control makes one frame of two images
// and leaves the second control block for the next call. The loop ends at that block, at the
// trailer or by an exception when the input runs out.
void TGif::ReadBlocks(TGifInput& in, TGifFrame& frame, bool first)
{
    for (;;) {
        const size_t at = in.Position();
        switch (in.U8()) {
        case kExtensionIntroducer:
            if (in.U8() == kGraphicControlLabel) {
                if (frame.HasControl) {
                    // The position of the introducer byte, so that the next ReadFrame reads this
                    // control block itself.
                    NextFramePos = int32_t(at);
                    Animated = true;
                    return;
                }
                uint8_t size = in.U8();
                frame.SetControl(in.Bytes(size), size);
            }
            // Serves other extensions as well as whatever follows the control data up to its zero
            // terminator.
            in.SkipSubBlocks();
            break;
        case kImageSeparator:
            DecodeImage(in, frame, first);
            break;
        case kTrailer:
            return;
        default:
            // An unknown byte is taken as a block label followed by sub-blocks, and skipped as
            // such.
            in.SkipSubBlocks();
            break;
        }
    }
}

void TGif::PrepareCanvas(bool first)
{
    const size_t pixels = size_t(ScreenWidth) * size_t(ScreenHeight);
    // No canvas, or one of another size, means there is nothing to build on, so the frame is
    // treated as a first one.
    if (!FrameData || FrameData->size() != pixels) {
        FrameData = std::make_shared<std::vector<uint32_t>>(pixels);
        first = true;
    }
    if (first) {
        // Every pass through the animation starts from the background.
        std::fill(FrameData->begin(), FrameData->end(), PaletteColor(BackgroundFill));
        FPendingDisposal = 0;
        FSavedCanvas.reset();
    } else {
        ApplyPendingDisposal();
    }
}

// GIF89a disposal of the frame shown last: its area goes back to transparent (2) or to what
// it showed before that frame was drawn (3).
void TGif::ApplyPendingDisposal()
{
    const TRect r = FPendingRect;
    const int disposal = FPendingDisposal;
    // Cleared before the early return, so a disposal is carried out at most once.
    FPendingDisposal = 0;
    if (r.Width() <= 0 || r.Height() <= 0)
        return;
    uint32_t* canvas = FrameData->data();
    const size_t stride = size_t(ScreenWidth);
    if (disposal == kDisposeBackground) {
        // Keeps the colour but takes the alpha away: 0xFFFFFFFF becomes 0x00FFFFFF, which
        // BuildFrameBitmap turns into a masked pixel.
        const uint32_t clear = PaletteColor(BackgroundFill) & ~kOpaque;
        for (int32_t y = r.Top; y < r.Bottom; ++y)
            std::fill_n(canvas + size_t(y) * stride + size_t(r.Left), size_t(r.Width()), clear);
    } else if (disposal == kDisposePrevious && FSavedCanvas && FSavedCanvas->size() == FrameData->size()) {
        const uint32_t* saved = FSavedCanvas->data();
        for (int32_t y = r.Top; y < r.Bottom; ++y) {
            size_t at = size_t(y) * stride + size_t(r.Left);
            std::copy_n(saved + at, size_t(r.Width()), canvas + at);
        }
    }
}

void TGif::DecodeImage(TGifInput& in, TGifFrame& frame, bool first)
{
    const uint8_t* d = in.Bytes(kImageDescriptorSize);
    const int32_t left = d[0] | (d[1] << 8);
    const int32_t top = d[2] | (d[3] << 8);
    const int32_t width = d[4] | (d[5] << 8);
    const int32_t height = d[6] | (d[7] << 8);
    const uint8_t flags = d[8];

    // A local table belongs to this image only; the global one stays for the others.
    TPalette local;
    const uint32_t* palette = PaletteData->data();
    if (flags & kColorTableFlag) {
        ReadColorTable(in, 2 << (flags & 7), local);
        palette = local.data();
    }
    const int minCodeSize = in.U8();

    // Done for the first image of a frame only; later images draw on top of it.
    if (!frame.ImagesBegun) {
        if (first && frame.Transparent >= 0) {
            // A transparent first frame shows nothing where its images do not reach.
            std::fill(FrameData->begin(), FrameData->end(), PaletteColor(frame.Transparent) & ~kOpaque);
        }
        // Taken after the fill above and before any pixel is drawn, so the next frame can undo all
        // images of this one together.
        if (frame.Disposal == kDisposePrevious)
            FSavedCanvas = std::make_shared<const std::vector<uint32_t>>(*FrameData);
    }
    frame.ImagesBegun = true;
    // On a screen 100 wide, left 90 and width 20 give 90 to 100. An image wholly outside ends up
    // with no width or height and does not count towards the frame's area.
    TRect area{std::min(left, ScreenWidth), std::min(top, ScreenHeight), std::min(left + width, ScreenWidth),
               std::min(top + height, ScreenHeight)};
    if (area.Width() > 0 && area.Height() > 0) {
        if (frame.Area.Width() <= 0 || frame.Area.Height() <= 0)
            frame.Area = area;
        else
            frame.Area = TRect{std::min(frame.Area.Left, area.Left), std::min(frame.Area.Top, area.Top),
                               std::max(frame.Area.Right, area.Right), std::max(frame.Area.Bottom, area.Bottom)};
    }

    TGifImageDecoder::TPlacement placement{left,
                                           top,
                                           width,
                                           height,
                                           (flags & kInterlaceFlag) != 0,
                                           frame.Transparent,
                                           palette,
                                           FrameData->data(),
                                           ScreenWidth,
                                           ScreenHeight};
    auto decoder = std::make_unique<TGifImageDecoder>(placement, minCodeSize, FIncremental ? this : nullptr);
    try {
        while (uint8_t size = in.U8()) {
            // The rest of the sub-blocks must still be consumed, or ReadBlocks would go on in the
            // middle of image data.
            if (decoder->Done()) {
                in.Bytes(size);
                continue;
            }
            if (decoder->BelowCanvas())
                throw EInvalidGraphic(kExtraData);
            size_t got = 0;
            // A sub-block that is cut short is decoded as far as it goes before the truncation is
            // raised.
            const uint8_t* data = in.Some(size, got);
            decoder->Feed(data, got);
            if (got < size)
                throw EGifTruncated();
        }
    } catch (...) {
        // Places the unfinished row before the exception goes on, so that ReadFrame can show it.
        decoder->Finish();
        throw;
    }
    decoder->Finish();
}

void TGif::FinishFrame(const TGifFrame& frame)
{
    // Hundredths to milliseconds, with at least one hundredth: 0 gives 10 and 7 gives 70. A frame
    // without a control block keeps the delay set before.
    if (frame.HasControl)
        DelayMs = std::max<int32_t>(frame.Delay, 1) * 10;
    // Remembered only; PrepareCanvas carries it out when the next frame is read.
    FPendingDisposal = frame.HasControl ? frame.Disposal : 0;
    FPendingRect = frame.Area;
    BuildFrameBitmap();
}

void TGif::BuildFrameBitmap()
{
    const int32_t w = ScreenWidth, h = ScreenHeight;
    const TBitmap& current = Bitmap;
    if (current.Width() != w || current.Height() != h || current.Image().Format() != pf32bit) {
        Bitmap.SetHandle(new TDibImage(w, h, pf32bit));
        Bitmap.SetPixelFormat(pfDevice);
    }
    if (w <= 0 || h <= 0) {
        SetMask(nullptr);
        return;
    }
    TDibImage& image = Bitmap.Image();
    const uint32_t* canvas = FrameData->data();
    // The smallest pixel tells in one pass whether anything is transparent; if not, no mask is
    // made.
    uint32_t lowest = kOpaque;
    for (int32_t y = 0; y < h; ++y) {
        const uint32_t* src = canvas + size_t(y) * size_t(w);
        auto* dst = reinterpret_cast<uint32_t*>(image.Row(y));
        for (int32_t x = 0; x < w; ++x) {
            lowest = std::min(lowest, src[x]);
            // The bitmap is opaque throughout; transparency lives in the mask alone.
            dst[x] = src[x] | kOpaque;
        }
    }
    if (lowest >= kOpaque) {
        SetMask(nullptr);
        Bitmap.SetTransparent(false);
        return;
    }
    // A set bit marks a transparent pixel, leftmost pixel in the highest bit: x = 10 sets 0x20 in
    // byte 1.
    auto mask = std::make_unique<TDibImage>(w, h, pf1bit);
    for (int32_t y = 0; y < h; ++y) {
        const uint32_t* src = canvas + size_t(y) * size_t(w);
        uint8_t* bits = mask->Row(y);
        std::memset(bits, 0, size_t(mask->Stride()));
        for (int32_t x = 0; x < w; ++x)
            if (src[x] < kOpaque)
                bits[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
    SetMask(mask.release());
    Bitmap.SetTransparent(true);
}

void TGif::CopyCanvasRow(int32_t y)
{
    if (y < 0 || y >= ScreenHeight || y >= Bitmap.Height())
        return;
    const uint32_t* src = FrameData->data() + size_t(y) * size_t(ScreenWidth);
    auto* dst = reinterpret_cast<uint32_t*>(Bitmap.ScanLine(y));
    // The mask is not touched here, so transparent pixels show their colour until BuildFrameBitmap
    // runs.
    for (int32_t x = 0; x < ScreenWidth; ++x)
        dst[x] = src[x] | kOpaque;
}

namespace {

// Colours are taken whole: the colour resolution of the screen descriptor describes the
// encoder's original, not the table.
void ReadColorTable(TGifInput& in, int entries, TPalette& palette)
{
    // Indices beyond a short table become opaque black.
    palette.fill(kOpaque);
    // Raises EGifTruncated when the table is cut off. Flags 0x81 ask for 2 << 1 = 4 entries, which
    // is 12 bytes.
    const uint8_t* rgb = in.Bytes(size_t(entries) * 3);
    for (int i = 0; i < entries; ++i)
        palette[size_t(i)] = ToArgb(rgb + i * 3);
}

} // namespace

} // namespace kym

// PNG over libpng. libpng reports errors by longjmp, so the functions that call into it hold
// no objects with destructors: C++ state lives in the callers and is passed by pointer.
#include <csetjmp>
#include <cstring>

#include <png.h>

#include "platform/gfx/bytereader.h"
#include "platform/gfx/codecs.h"

namespace kym {

namespace {

constexpr const char* kFormat = "PNG";
constexpr png_alloc_size_t kMaxChunkBytes = 64u << 20;
constexpr uint64_t kMaxInflateRatio = 1100;
constexpr uint64_t kMinImageBytes = 1u << 20;

// Serves both directions: reading uses Data, Size and Pos, writing uses Out. libpng hands the
// pointer back to the callbacks, so the context must stay at the same address while Png exists.
struct PngContext {
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    const uint8_t* Data = nullptr;
    size_t Size = 0;
    size_t Pos = 0;
    std::vector<uint8_t>* Out = nullptr;
    char Message[256] = {};
    bool Writing = false;

    ~PngContext()
    {
        if (Writing)
            png_destroy_write_struct(&Png, &Info);
        else if (Png)
            png_destroy_read_struct(&Png, &Info, nullptr);
    }
};

void OnError(png_structp png, png_const_charp message)
{
    auto* ctx = static_cast<PngContext*>(png_get_error_ptr(png));
    // Copies at most 255 characters; the array starts zeroed, so the text stays terminated.
    std::strncpy(ctx->Message, message ? message : "error", sizeof(ctx->Message) - 1);
    png_longjmp(png, 1);
}

// Without a handler libpng would print warnings to stderr.
void OnWarning(png_structp, png_const_charp) {}

void OnRead(png_structp png, png_bytep out, size_t count)
{
    auto* ctx = static_cast<PngContext*>(png_get_io_ptr(png));
    // Pos never exceeds Size, so the subtraction cannot wrap, as Pos + count might. png_error does
    // not return, so the copy is not reached.
    if (count > ctx->Size - ctx->Pos)
        png_error(png, "data is truncated");
    std::memcpy(out, ctx->Data + ctx->Pos, count);
    ctx->Pos += count;
}

void OnWrite(png_structp png, png_bytep data, size_t count)
{
    auto* ctx = static_cast<PngContext*>(png_get_io_ptr(png));
    ctx->Out->insert(ctx->Out->end(), data, data + count);
}

// A vector has nothing to flush, but passing null would make libpng use its own stdio flush.
void OnFlush(png_structp) {}

struct PngHeader {
    uint32_t Width = 0;
    uint32_t Height = 0;
    bool Alpha = false;
};

// Reads up to the image data and sets the transforms that deliver B,G,R(,A) bytes.
bool ReadHeader(PngContext* ctx, PngHeader* header)
{
    if (setjmp(png_jmpbuf(ctx->Png)))
        return false;
    // ReadPng checks the signature without moving Pos, so libpng reads the file from its first
    // byte.
    png_set_read_fn(ctx->Png, ctx, OnRead);
    // Set before png_read_info, so that an oversized picture is refused while its header is being
    // read.
    png_set_user_limits(ctx->Png, kMaxImageSide, kMaxImageSide);
    png_set_chunk_malloc_max(ctx->Png, kMaxChunkBytes);
    png_read_info(ctx->Png, ctx->Info);
    int colorType = png_get_color_type(ctx->Png, ctx->Info);
    int depth = png_get_bit_depth(ctx->Png, ctx->Info);
    bool trns = png_get_valid(ctx->Png, ctx->Info, PNG_INFO_tRNS) != 0;
    // Transparency given by a tRNS chunk also counts, since it is expanded to a full alpha channel
    // below.
    header->Alpha = (colorType & PNG_COLOR_MASK_ALPHA) || trns;
    // Together these steps bring the colour types to 8 bits per channel, three channels plus
    // optional alpha. A 2-bit grey picture with tRNS, for example, ends up with four bytes per
    // pixel.
    if (depth == 16)
        png_set_strip_16(ctx->Png);
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(ctx->Png);
    if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(ctx->Png);
    if (trns)
        png_set_tRNS_to_alpha(ctx->Png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(ctx->Png);
    png_set_bgr(ctx->Png);
    png_set_interlace_handling(ctx->Png);
    // Must follow the transforms: only then do the channel count and row size describe the
    // converted rows.
    png_read_update_info(ctx->Png, ctx->Info);
    header->Width = png_get_image_width(ctx->Png, ctx->Info);
    header->Height = png_get_image_height(ctx->Png, ctx->Info);
    size_t channels = png_get_channels(ctx->Png, ctx->Info);
    // The caller's rows are laid out for 3 or 4 bytes per pixel, so any other layout is refused
    // before libpng writes into them. The error jumps back to the setjmp above and returns false.
    if (channels != (header->Alpha ? 4u : 3u) || png_get_rowbytes(ctx->Png, ctx->Info) != channels * header->Width)
        png_error(ctx->Png, "unexpected row layout");
    return true;
}

bool ReadRows(PngContext* ctx, png_bytep* rows)
{
    // Each function that calls libpng arms its own jump, because the previous target ended with
    // the function that set it.
    if (setjmp(png_jmpbuf(ctx->Png)))
        return false;
    // Takes the whole image at once because interlaced pictures are built up over several passes
    // across the same rows.
    png_read_image(ctx->Png, rows);
    // Reads on to the end chunk, so a file cut off after its pixels is still reported as
    // truncated.
    png_read_end(ctx->Png, nullptr);
    return true;
}

bool WriteImage(PngContext* ctx, uint32_t width, uint32_t height, bool alpha, png_bytep* rows)
{
    if (setjmp(png_jmpbuf(ctx->Png)))
        return false;
    png_set_write_fn(ctx->Png, ctx, OnWrite, OnFlush);
    png_set_IHDR(ctx->Png, ctx->Info, width, height, 8, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(ctx->Png, ctx->Info);
    // libpng expects write transforms after png_write_info; this one makes it accept B,G,R rows.
    png_set_bgr(ctx->Png);
    png_write_image(ctx->Png, rows);
    png_write_end(ctx->Png, nullptr);
    return true;
}

[[noreturn]] void Fail(const PngContext& ctx)
{
    throw EInvalidGraphic(AnsiString("PNG image is not valid: ") + ctx.Message);
}

} // namespace

TDibImage ReadPng(TStream& stream)
{
    std::vector<uint8_t> bytes = ReadRemainingBytes(stream, kMaxPictureFileBytes, kFormat);
    // The length is tested first because png_sig_cmp reads 8 bytes.
    if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0)
        throw EInvalidGraphic("PNG image is not valid: bad signature");
    // Declared after bytes, so libpng's structures are destroyed while the input still exists.
    PngContext ctx;
    ctx.Data = bytes.data();
    ctx.Size = bytes.size();
    ctx.Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &ctx, OnError, OnWarning);
    if (!ctx.Png || !(ctx.Info = png_create_info_struct(ctx.Png)))
        throw EOutOfResources("Out of system resources");
    PngHeader header;
    if (!ReadHeader(&ctx, &header))
        Fail(ctx);
    // Deflate expands at most about 1032 to 1: more pixels than that cannot be in the input.
    uint64_t rowBytes = uint64_t(header.Width) * (header.Alpha ? 4 : 3);
    // A 1000-byte file may claim up to 1000 * 1100 + 1048576 = 2148576 bytes of rows. The fixed
    // allowance keeps the test from refusing small pictures, and it comes before the image is
    // allocated.
    if (rowBytes * header.Height > uint64_t(bytes.size()) * kMaxInflateRatio + kMinImageBytes)
        throw EInvalidGraphic("PNG image is not valid: data is truncated");
    TDibImage image(int32_t(header.Width), int32_t(header.Height), header.Alpha ? pf32bit : pf24bit);
    if (header.Alpha)
        image.SetAlpha(afDefined);
    // libpng decodes straight into the image through these pointers, so the image must not be
    // reallocated before ReadRows ends.
    std::vector<png_bytep> rows(header.Height);
    for (uint32_t y = 0; y < header.Height; ++y)
        rows[y] = image.Row(int32_t(y));
    if (!ReadRows(&ctx, rows.data()))
        Fail(ctx);
    return image;
}

void WritePng(TStream& stream, const TDibImage& source)
{
    if (source.Empty())
        throw EInvalidGraphic("PNG image is empty");
    // A 32-bit image whose alpha is ignored is written as 24 bits, so its fourth byte cannot turn
    // into transparency.
    bool alpha = source.Format() == pf32bit && source.Alpha() != afIgnored;
    TDibImage converted;
    const TDibImage* image = &source;
    // PNG stores colours that are not multiplied by alpha, so the multiplication is undone first,
    // in a separate image since the source is const.
    if (alpha && source.Alpha() == afPremultiplied) {
        converted = source;
        for (int32_t y = 0; y < converted.Height(); ++y) {
            uint8_t* p = converted.Row(y);
            // Rounded division: colour 64 at alpha 128 gives (64 * 255 + 64) / 128 = 128. Alpha 0
            // is skipped to avoid dividing by zero, 255 because nothing would change, and min caps
            // a colour larger than its alpha.
            for (int32_t x = 0; x < converted.Width(); ++x, p += 4)
                if (p[3] && p[3] != 0xFF)
                    for (int c = 0; c < 3; ++c)
                        p[c] = uint8_t(std::min(255, (p[c] * 255 + p[3] / 2) / p[3]));
        }
        image = &converted;
    } else if (!alpha && source.Format() != pf24bit) {
        converted = source.Converted(pf24bit);
        image = &converted;
    }
    std::vector<uint8_t> out;
    PngContext ctx;
    // Set before the structures are created, so the destructor takes the write branch even if
    // creation fails halfway.
    ctx.Writing = true;
    ctx.Out = &out;
    ctx.Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &ctx, OnError, OnWarning);
    if (!ctx.Png || !(ctx.Info = png_create_info_struct(ctx.Png)))
        throw EOutOfResources("Out of system resources");
    std::vector<png_bytep> rows(static_cast<size_t>(image->Height()));
    for (int32_t y = 0; y < image->Height(); ++y)
        rows[size_t(y)] = const_cast<png_bytep>(image->Row(y));
    if (!WriteImage(&ctx, uint32_t(image->Width()), uint32_t(image->Height()), alpha, rows.data()))
        throw EInvalidGraphic(AnsiString("PNG image could not be written: ") + ctx.Message);
    // The stream is touched only once the whole PNG has been encoded, so an encoding error leaves
    // no partial picture in it.
    stream.WriteBuffer(out.data(), int64_t(out.size()));
}

} // namespace kym

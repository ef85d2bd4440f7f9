// JPEG over libjpeg-turbo. Its errors arrive by longjmp, so the functions that call into it
// hold no objects with destructors; C++ state lives in the callers.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "platform/gfx/bytereader.h"
#include "platform/gfx/codecs.h"

namespace kym {

namespace {

constexpr const char* kFormat = "JPEG";
constexpr uint64_t kMaxPixelsPerByte = 4096;
constexpr uint64_t kMinPixels = 1u << 20;

// Manager has to stay the first member: OnError gets only a pointer to it and casts that back to
// the whole JpegError.
struct JpegError {
    jpeg_error_mgr Manager;
    jmp_buf Jump;
    char Message[JMSG_LENGTH_MAX] = {};
};

// libjpeg requires that this handler does not return. The text is formatted before the jump, while
// cinfo still describes the error, and the jump lands in the function that last called setjmp on
// Jump.
void OnError(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->Message);
    longjmp(err->Jump, 1);
}

// Warnings are ignored except running out of data: a truncated picture is damage, not a
// picture with a grey bottom.
void OnMessage(j_common_ptr cinfo, int level)
{
    // libjpeg passes -1 for a warning and 0 or more for trace messages.
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF)
        OnError(cinfo);
}

// Lives in the caller's frame, which longjmp does not unwind, so the destructor still runs after a
// failed call. Created guards against destroying a struct that was never initialised.
struct Decoder {
    jpeg_decompress_struct Info;
    JpegError Error;
    bool Created = false;
    ~Decoder()
    {
        if (Created)
            jpeg_destroy_decompress(&Info);
    }
};

struct Encoder {
    jpeg_compress_struct Info;
    JpegError Error;
    unsigned char* Buffer = nullptr;
    unsigned long Size = 0;
    bool Created = false;
    ~Encoder()
    {
        if (Created)
            jpeg_destroy_compress(&Info);
        std::free(Buffer);
    }
};

// Leaves Info ready for ReadRows, with output colours, scale and output size settled but no rows
// decoded. On false, the reason is in d->Error.Message.
bool ReadHeader(Decoder* d, const uint8_t* data, size_t size, int scaleDenom)
{
    // The error manager must be in place before jpeg_create_decompress, which can itself fail.
    // jpeg_std_error fills in the default handlers, so the overrides come after it.
    d->Info.err = jpeg_std_error(&d->Error.Manager);
    d->Error.Manager.error_exit = OnError;
    d->Error.Manager.emit_message = OnMessage;
    if (setjmp(d->Error.Jump))
        return false;
    jpeg_create_decompress(&d->Info);
    d->Created = true;
    // libjpeg keeps this pointer and does not copy the data, so the bytes must outlive the
    // decoding.
    jpeg_mem_src(&d->Info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&d->Info, TRUE);
    bool cmyk = d->Info.jpeg_color_space == JCS_CMYK || d->Info.jpeg_color_space == JCS_YCCK;
    // libjpeg does not convert CMYK to RGB. It can turn YCCK into CMYK, and ReadRows does the
    // rest.
    d->Info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
    d->Info.scale_num = 1;
    d->Info.scale_denom = static_cast<unsigned int>(scaleDenom);
    // Fills output_width and output_height, so the caller can allocate the image before
    // decompression starts. Sizes round up: 1001 pixels at 1/8 give 126.
    jpeg_calc_output_dimensions(&d->Info);
    return true;
}

// Rows go straight into the image (B,G,R); CMYK rows pass through `cmykRow` first.
bool ReadRows(Decoder* d, uint8_t* const* rows, uint8_t* cmykRow)
{
    // Armed again because the jump target set in ReadHeader became invalid when that function
    // returned.
    if (setjmp(d->Error.Jump))
        return false;
    jpeg_start_decompress(&d->Info);
    // Files with an Adobe marker store CMYK inverted, with 255 meaning no ink. Others are flipped
    // to the same form below.
    bool inverted = d->Info.saw_Adobe_marker;
    while (d->Info.output_scanline < d->Info.output_height) {
        // Taken before reading, because jpeg_read_scanlines advances output_scanline.
        JDIMENSION y = d->Info.output_scanline;
        if (!cmykRow) {
            JSAMPROW row = rows[y];
            jpeg_read_scanlines(&d->Info, &row, 1);
            continue;
        }
        JSAMPROW row = cmykRow;
        jpeg_read_scanlines(&d->Info, &row, 1);
        uint8_t* out = rows[y];
        for (JDIMENSION x = 0; x < d->Info.output_width; ++x) {
            int c = cmykRow[4 * x], m = cmykRow[4 * x + 1], yy = cmykRow[4 * x + 2], k = cmykRow[4 * x + 3];
            if (!inverted) {
                c = 255 - c;
                m = 255 - m;
                yy = 255 - yy;
                k = 255 - k;
            }
            // In inverted form each ink value is the light it lets through, so it is multiplied by
            // that of black: 200 with k = 128 gives 200 * 128 / 255 = 100. Yellow controls blue,
            // magenta green and cyan red, hence the B,G,R order.
            out[3 * x] = uint8_t(yy * k / 255);
            out[3 * x + 1] = uint8_t(m * k / 255);
            out[3 * x + 2] = uint8_t(c * k / 255);
        }
    }
    jpeg_finish_decompress(&d->Info);
    return true;
}

bool Compress(Encoder* e, uint32_t width, uint32_t height, bool fourBytes, int quality, uint8_t* const* rows)
{
    e->Info.err = jpeg_std_error(&e->Error.Manager);
    e->Error.Manager.error_exit = OnError;
    if (setjmp(e->Error.Jump))
        return false;
    jpeg_create_compress(&e->Info);
    e->Created = true;
    // Buffer and Size get their final values in jpeg_finish_compress, so they are read only after
    // Compress returns true.
    jpeg_mem_dest(&e->Info, &e->Buffer, &e->Size);
    e->Info.image_width = width;
    e->Info.image_height = height;
    e->Info.input_components = fourBytes ? 4 : 3;
    // The X format makes libjpeg skip the fourth byte, so alpha is not written.
    e->Info.in_color_space = fourBytes ? JCS_EXT_BGRX : JCS_EXT_BGR;
    // Depends on in_color_space being set already, and resets the quantisation tables, so the
    // quality has to follow it.
    jpeg_set_defaults(&e->Info);
    jpeg_set_quality(&e->Info, quality, TRUE);
    jpeg_start_compress(&e->Info, TRUE);
    while (e->Info.next_scanline < e->Info.image_height) {
        JSAMPROW row = rows[e->Info.next_scanline];
        jpeg_write_scanlines(&e->Info, &row, 1);
    }
    jpeg_finish_compress(&e->Info);
    return true;
}

[[noreturn]] void Fail(const JpegError& error)
{
    throw EInvalidGraphic(AnsiString("JPEG image is not valid: ") + error.Message);
}

} // namespace

TJpegInfo ReadJpegInfo(TStream& stream)
{
    int64_t start = stream.Position();
    std::vector<uint8_t> bytes = ReadRemainingBytes(stream, kMaxPictureFileBytes, kFormat);
    // Rewound before the signature is checked, so the stream is back at its start even when the
    // data turns out not to be JPEG.
    stream.SetPosition(start);
    if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        throw EInvalidGraphic("JPEG image is not valid: not a JPEG file");
    Decoder d;
    if (!ReadHeader(&d, bytes.data(), bytes.size(), 1))
        Fail(d.Error);
    return TJpegInfo{int32_t(d.Info.image_width), int32_t(d.Info.image_height), d.Info.num_components};
}

TDibImage ReadJpeg(TStream& stream, int scaleDenom)
{
    // Any other denominator falls back to full size.
    if (scaleDenom != 1 && scaleDenom != 2 && scaleDenom != 4 && scaleDenom != 8)
        scaleDenom = 1;
    std::vector<uint8_t> bytes = ReadRemainingBytes(stream, kMaxPictureFileBytes, kFormat);
    // Declared after bytes and so destroyed before it, while the data libjpeg points to still
    // exists.
    Decoder d;
    if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        throw EInvalidGraphic("JPEG image is not valid: not a JPEG file");
    if (!ReadHeader(&d, bytes.data(), bytes.size(), scaleDenom))
        Fail(d.Error);
    // Tests the scaled size, so a picture too large at full size can still pass at a smaller
    // scale.
    if (d.Info.output_width > uint32_t(kMaxImageSide) || d.Info.output_height > uint32_t(kMaxImageSide))
        throw EInvalidGraphic("JPEG image is too large");
    // Even a flat picture costs a few bits per block; a header that claims far more pixels
    // than its data could hold is damaged, and is refused before the image is allocated.
    uint64_t pixels = uint64_t(d.Info.image_width) * d.Info.image_height;
    // Counts full-size pixels, since scaling down does not change how much data the file needs. A
    // 1000-byte file may claim up to 1000 * 4096 + 1048576 = 5144576 pixels.
    if (pixels > uint64_t(bytes.size()) * kMaxPixelsPerByte + kMinPixels)
        throw EInvalidGraphic("JPEG image is not valid: data is truncated");
    TDibImage image(int32_t(d.Info.output_width), int32_t(d.Info.output_height), pf24bit);
    std::vector<uint8_t*> rows(static_cast<size_t>(image.Height()));
    for (int32_t y = 0; y < image.Height(); ++y)
        rows[size_t(y)] = image.Row(y);
    // Holds one row of four-byte pixels. Left empty for other pictures, it becomes the null
    // pointer that tells ReadRows to decode straight into the image.
    std::vector<uint8_t> cmyk;
    if (d.Info.out_color_space == JCS_CMYK)
        cmyk.resize(size_t(image.Width()) * 4);
    if (!ReadRows(&d, rows.data(), cmyk.empty() ? nullptr : cmyk.data()))
        Fail(d.Error);
    return image;
}

void WriteJpeg(TStream& stream, const TDibImage& source, int quality)
{
    if (source.Empty())
        throw EInvalidGraphic("JPEG image is empty");
    quality = std::clamp(quality, 1, 100);
    TDibImage converted;
    const TDibImage* image = &source;
    // Only 24-bit and 32-bit rows match the layouts Compress accepts. The converted copy is
    // declared out here because the row pointers refer to it until compression ends.
    if (source.Format() != pf24bit && source.Format() != pf32bit) {
        converted = source.Converted(pf24bit);
        image = &converted;
    }
    std::vector<uint8_t*> rows(static_cast<size_t>(image->Height()));
    // libjpeg takes non-const row pointers, though compression only reads from them.
    for (int32_t y = 0; y < image->Height(); ++y)
        rows[size_t(y)] = const_cast<uint8_t*>(image->Row(y));
    Encoder e;
    if (!Compress(&e, uint32_t(image->Width()), uint32_t(image->Height()), image->Format() == pf32bit, quality,
                  rows.data()))
        throw EInvalidGraphic(AnsiString("JPEG image could not be written: ") + e.Error.Message);
    stream.WriteBuffer(e.Buffer, int64_t(e.Size));
}

// Finds the strongest reduction that still covers width x height, rounding up as libjpeg does. For
// 1000x800 shown at 200x150, 1/8 gives 125x100, which is too small, and 1/4 gives 250x200, so the
// result is 4.
int JpegScaleFor(const TJpegInfo& info, int32_t width, int32_t height)
{
    for (int denom : {8, 4, 2}) {
        int32_t w = (info.Width + denom - 1) / denom, h = (info.Height + denom - 1) / denom;
        if (w >= width && h >= height)
            return denom;
    }
    return 1;
}

} // namespace kym

// The small pictures that lists of pages and pictures show: the preview chunk the page editor
// stores at the front of a page file (the page shrunk to fit 96 x 96, RGB555, zlib), the
// RGB332 thumbnails of old page files, of JPEG files (an APP1 segment right after APP0) and of
// ".thn" sidecar files, and the lookup that finds a thumbnail for any file name or picture
// entry. The sidecar writer belongs to the scheduler; its layout is here because the reader is.
#pragma once

#include <cstdint>
#include <memory>

#include "model/uBasicTextPage.h"
#include "platform/gfx/graphics.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/types.h"

namespace kym {

// Formats of the preview chunk's pixels.
enum : int32_t {
    kPreviewFormatRaw = 15,   // RGB555 words stored as they are
    kPreviewFormatZlib = -15, // the same words through zlib
};

// The preview chunk's frame: kind -1, then the size (counting itself and the next three
// fields), width, height and format; the pixels follow.
struct TPreviewChunkHeader {
    int32_t Kind = 0;
    int32_t Size = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Format = 0;
};
static_assert(sizeof(TPreviewChunkHeader) == 20);
// What the chunk's size word counts besides the pixels.
constexpr int32_t kPreviewChunkFrame = 16;

// Sidecar thumbnail file: a 264-byte header that starts with "THNL" (the writer follows it
// with the bytes 1 and 1 and zeros), then the RGB332 thumbnail, bottom row first.
constexpr char kThumbnailFileSignature[4] = {'T', 'H', 'N', 'L'};
constexpr int32_t kThumbnailFileHeaderSize = 264;
constexpr const char* kThumbnailFileExtension = ".thn";

// JPEG thumbnail segment: FF E1, the big-endian length 0x240E, the identifier, then the
// RGB332 thumbnail, bottom row first (the length counts one byte more than is read).
constexpr uint16_t kJpegThumbnailSegmentLength = 0x240E;
constexpr char kJpegThumbnailId[11] = {'T', 'E', 'S', 'S', 'I', 'V', '-', 'T', 'H', 'N', 'L'};

// A complete preview chunk of the graphic, shrunk to fit 96 x 96 when it is larger, in a new
// memory stream positioned at its end; nullptr when the shrunk picture has no pixels.
std::unique_ptr<TMemoryStream> MakePreviewChunk(TGraphic& graphic);
// The page drawn at its display size and made a preview chunk; nullptr for a page without
// lines. The page editor writes it right after the signature of every page file it saves.
std::unique_ptr<TMemoryStream> BuildPreviewChunk(TTextPage& page);

// The preview pixels of a chunk from the stream's position, where at most `available` bytes
// belong to the chunk; nullptr when they make no usable preview (another format, a width or
// height outside 1..96, pixels missing or damaged). Nothing outside the chunk is read.
std::unique_ptr<TDibImage> ReadPreviewChunkPixels(TStream& stream, int64_t available, int32_t width, int32_t height,
                                                  int32_t format);

// The stored picture of a page file (its preview chunk), of an old page file (its RGB332
// thumbnail record) or of a JPEG file (its thumbnail segment), read from the stream's
// position; nullptr for any other or damaged file. The extension is handed to the old-format
// reader.
std::unique_ptr<TDibImage> ReadPagePreview(TStream& stream, const AnsiString& extension);

// The sidecar of a file: the name with the extension ".thn", as it is spelt on disk (the
// letters' case is not looked at).
AnsiString ThumbnailFileName(const AnsiString& fileName);

// A thumbnail for a file name (native path) or a picture entry ("file<TAB>index"): the entry
// thumbnail of its pack, else the file's stored preview, else its sidecar; nullptr when none
// of them gives one. Damaged files give no thumbnail rather than an error.
std::unique_ptr<TPageBitmap> LoadPageThumbnail(const AnsiString& name);

} // namespace kym

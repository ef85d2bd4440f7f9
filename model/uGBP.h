// Graphics background packs ("gbp"): one file holding many named pictures, each with a 96 x 96
// thumbnail; gauges and clock faces take their pictures from them. Packs are made by outside
// tools; the system only reads them. One picture of a pack is named by a picture entry
// "file<TAB>index": an index above 0 is the entry's byte offset, -n the n-th entry, 0 the first.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "model/uExtGraphic.h"

namespace kym {

constexpr char kGbpSignature[4] = {'B', 'K', 'G', 'P'};
// The pack header; the reader looks at its signature only. The first entry follows it.
constexpr size_t kGbpPackHeaderSize = 92;

// Codings of an entry's pixel data (high byte of its format word).
enum : uint8_t { gcRaw = 0, gcZlib = 1, gcJpeg = 2 };

static_assert(std::endian::native == std::endian::little, "the entry header is read byte for byte");

#pragma pack(push, 1)
// At the start E of each entry; offsets in it count from E.
struct TGbpEntryHeader {
    int32_t EntrySize; // the next entry starts at E + EntrySize
    int32_t HeaderSize; // palette and pixel data start at E + HeaderSize + ThumbnailSize
    int32_t ThumbnailSize; // bytes of thumbnail right after this header; 0 = none
    int32_t PaletteSize; // 0 = none
    uint32_t Reserved;
    uint16_t Width;
    uint16_t Height;
    uint16_t Format; // low byte bits per pixel, high byte coding
    uint16_t Planes;
    uint16_t PaletteEntries;
    char Name[84]; // zero-terminated
};
static_assert(sizeof(TGbpEntryHeader) == 114);
#pragma pack(pop)

// The HookGBP calls still in force.
extern std::atomic<int32_t> BackgroundPackCount;
// Registers the pack format when no hook holds it yet; reference counted. The program holds
// one hook from start-up to its end; dialogs that list pack entries hold one while they run.
void HookGBP();
// Drops one hook; the last one unregisters the format. More unhooks than hooks do nothing.
void UnhookGBP();

// The entry `index` of the pack starting at the stream's position, as a new bitmap or JPEG
// picture; nullptr when there is no such entry or its palette cannot be read. Pixel data that
// fails midway gives the picture read so far.
std::unique_ptr<TGraphic> ReadPackEntry(TStream& stream, int32_t index);
// The entry's 96 x 96 thumbnail in the screen's format (caller owns), or nullptr.
HBITMAP ReadPackThumbnail(TStream& stream, int32_t index);
// "file<TAB>index" or a bare file name (index 0), read from the file; nullptr on any error.
std::unique_ptr<TGraphic> LoadPackGraphic(const AnsiString& entry);

// One entry of a pack as a picture. Loaded by LoadFromStream it keeps the pack's bytes and
// shows the first entry; loaded by LoadEntry it holds the entry only and cannot be saved.
class TGBP : public TExtendedGraphic {
public:
    TGBP();
    TGraphicClass ClassType() const override { return GraphicClassOf<TGBP>(); }
    void ReadImage(TStream& stream, int64_t size) override;
    // Raises "Invalid graphic" when the entry cannot be read.
    void LoadEntry(TStream& stream, int32_t negIndex) override;
    HBITMAP GetEntryThumbnail(TStream& stream, int32_t negIndex) override;
    // The pack signature "BKGP".
    bool CanLoad(TStream& stream) override;
    bool FirstEntry(TStream& stream, TGraphicInfo& info) override;
    bool NextEntry(TStream& stream, TGraphicInfo& info) override;
};

} // namespace kym

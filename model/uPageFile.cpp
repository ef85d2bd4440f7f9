/*
 * Reads and writes page files as a flat run of chunks: a kind, a size that counts its own four
 * bytes, then the payload. Saving walks the lines and phrases and writes each as a fixed record
 * followed by its text, options and effect. Loading goes the other way: LoadFromStreamEx passes
 * chunks to ReadChunk, inflating compressed ones first, and StoreChunk applies them to the page or
 * to the last line or phrase read so far. Chunk order therefore carries the structure. Loaded
 * becomes 1 once the end chunk is seen, and the page loaders near the end report exceptions
 * instead of passing them on.
 */
#include "model/uPageFile.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <vector>

#include "foundation/dutils_paths.h"
#include "foundation/uDebug.h"
#include "foundation/uDisplayArea.h"
#include "model/uAsciiImport.h"
#include "model/uOldPageFormats.h"
#include "platform/media/mediaprobe.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"
#include "platform/rtl/mathutil.h"
#include "platform/rtl/strings.h"

namespace kym {

static_assert(std::endian::native == std::endian::little, "page records are stored little-endian");

namespace {

// --- Record layouts

struct TLineRecord {
    // TTextLine fills this record by position, so the field order must match both of its
    // initializer lists below. Two neighbours of the same type could trade places there without a
    // compile error.
    int32_t Flags;
    int32_t TextLength;
    int32_t Special;
    int32_t Reserved1;
    int32_t Param1;
    int32_t BorderStyle;
    int32_t BorderWidth;
    uint32_t FillColor;
    uint32_t BorderColor;
    uint32_t TextColor;
    TRect Rect;
    TRect Rect2;
    TRect Rect3;
    TRect TextRect;
    int32_t Reserved2;
    int32_t Layer;
    int32_t BkMode;
    uint32_t BkColor2;
    int32_t BkPattern;
    int32_t BkPattern2;
    int32_t Param2;
    int32_t Param3;
    int32_t ShadowDir;
    int32_t ShadowDepth;
    uint32_t ShadowColor;
    int32_t Angle;
};
// The record goes to and from the stream as raw memory, so its size and offsets are the file
// format. Ten 4-byte fields put Rect at 40; four 16-byte rectangles and Reserved2 then put Layer
// at 40 + 64 + 4 = 108.
static_assert(sizeof(TLineRecord) == kLineRecordSize);
static_assert(offsetof(TLineRecord, Rect) == 40 && offsetof(TLineRecord, Layer) == 108);

// Payload of a phrase chunk and of the default phrase chunk. As with the line record, the
// initializer lists in TTextPhrase rely on this order.
struct TPhraseRecord {
    int32_t Flags;
    int32_t TextLength;
    uint32_t Color;
    uint32_t BkColor;
    uint32_t ShadowColor;
    uint32_t OutlineColor;
    TPageFontRecord Font;
    int32_t Special;
    int32_t Field;
    int32_t Parm;
    uint32_t BkColor2;
    uint32_t BlinkColor;
    int32_t BkPattern;
    int32_t BkPattern2;
    int32_t BlinkRate;
    int32_t ShadowDir;
    int32_t ShadowDepth;
    int32_t Language;
};
static_assert(sizeof(TPhraseRecord) == kPhraseRecordSize);
// Six 4-byte fields come before Font, and Special at 112 leaves 112 - 24 = 88 bytes for it, so a
// change in the size of TPageFontRecord is caught here as well.
static_assert(offsetof(TPhraseRecord, Font) == 24 && offsetof(TPhraseRecord, Special) == 112);

// Fixed front part of an animation payload; OptionsLength bytes of option text follow it.
// RecordSize is filled in when saving and is not used when loading.
struct TAnimationRecord {
    int32_t RecordSize;
    int32_t Flags;
    int32_t Kind;
    uint8_t Name[TTextAnimation::kNameCapacity];
    uint8_t Reserved[16];
    int32_t StartTime;
    int32_t EndTime;
    int32_t StartSize;
    int32_t EndSize;
    TRect Bounds;
    int32_t OptionsLength;
};
static_assert(sizeof(TAnimationRecord) == kAnimationFixedSize);
// StartTime at 48 is three 4-byte fields, a 20-byte name and the 16 reserved bytes; four more
// integers bring Bounds to 64.
static_assert(offsetof(TAnimationRecord, StartTime) == 48 && offsetof(TAnimationRecord, Bounds) == 64);

// The first 52 bytes of a saved effect.
struct TEffectRecord {
    // Doubles as the size field of the chunk: it counts the whole record, itself included, plus
    // the settings behind it. An effect is therefore written without WriteChunkHeader and read
    // from offset 4.
    int32_t Size;
    int32_t Active;
    uint8_t Name[TSavedEffect::kNameCapacity];
    int32_t Param1;
    int32_t Param2;
    int32_t Param3;
    int32_t Param4;
    int32_t FixedSize;
    int32_t SettingsLength;
};
static_assert(sizeof(TEffectRecord) == TSavedEffect::kFixedSize);
static_assert(offsetof(TEffectRecord, Param1) == 28);

// Deflate cannot expand data by more than this factor; a compressed chunk that claims more
// is damaged.
constexpr int64_t kMaxDeflateRatio = 1032;
// Page files up to this size are read into memory before they are parsed.
constexpr int64_t kInMemoryFileLimit = 64 << 20;
// A line's rectangles in a page from elsewhere may hold any numbers. Coordinates are pinned
// to this many pixels either side of the page's corner (16 million, far past any display),
// so that the widths, margins and offsets the drawing code adds to them stay inside int.
constexpr int32_t kMaxLineCoordinate = 1 << 24;

// The widest frame a page file may give a line: what the older page formats could store. The
// editor offers 1 to 25 pixels.
constexpr int32_t kMaxBorderWidth = 32767;

TRect PinnedRect(const TRect& r)
{
    // Each edge is pinned by itself, so 20000000 becomes 16777216 while ordinary values pass
    // unchanged. Edges are not put in order: a rectangle whose Right lies left of its Left stays
    // that way.
    auto pin = [](int32_t v) { return std::clamp(v, -kMaxLineCoordinate, kMaxLineCoordinate); };
    return TRect{pin(r.Left), pin(r.Top), pin(r.Right), pin(r.Bottom)};
}

// A font record as read: its padding cleared and its height pinned.
void CleanFontPadding(TPageFontRecord& font)
{
    // Fonts are saved as raw records, padding included, so whatever a loaded file had in these
    // bytes would otherwise travel on into the next file saved.
    std::memset(font.Padding1, 0, sizeof(font.Padding1));
    std::memset(font.Padding2, 0, sizeof(font.Padding2));
    font.Height = PinnedFontHeight(font.Height);
}

TEffectRecord PackEffect(const TSavedEffect& effect)
{
    TEffectRecord r{};
    r.Size = effect.Size;
    r.Active = effect.Active;
    std::memcpy(r.Name, effect.Name, sizeof(r.Name));
    r.Param1 = effect.Param1;
    r.Param2 = effect.Param2;
    r.Param3 = effect.Param3;
    r.Param4 = effect.Param4;
    r.FixedSize = effect.FixedSize;
    r.SettingsLength = effect.SettingsLength;
    return r;
}

void UnpackEffect(const TEffectRecord& r, TSavedEffect& effect)
{
    effect.Size = r.Size;
    effect.Active = r.Active;
    std::memcpy(effect.Name, r.Name, sizeof(r.Name));
    effect.Param1 = r.Param1;
    effect.Param2 = r.Param2;
    effect.Param3 = r.Param3;
    effect.Param4 = r.Param4;
    effect.FixedSize = r.FixedSize;
    effect.SettingsLength = r.SettingsLength;
}

void WriteChunkHeader(TStream& stream, int32_t kind, int64_t payloadSize)
{
    // The stored size includes its own four bytes but not the kind: a 16-byte payload is announced
    // as 20. ReadChunk takes the same 4 off again, so the two must change together.
    const int32_t header[2] = {kind, int32_t(payloadSize + 4)};
    stream.WriteBuffer(header, sizeof(header));
}

void WriteEffectChunk(TStream& stream, TSavedEffect& effect)
{
    // The lengths are recomputed from Settings at each save, so whatever the effect held in them
    // before does not matter. Ten bytes of settings give a Size of 52 + 10 = 62; the reader then
    // sees a payload of 58, which is 48 bytes of record and the 10 of settings.
    effect.SettingsLength = int32_t(effect.Settings.size());
    effect.FixedSize = TSavedEffect::kFixedSize;
    effect.Size = TSavedEffect::kFixedSize + effect.SettingsLength;
    const TEffectRecord record = PackEffect(effect);
    stream.WriteValue<int32_t>(pcEffect);
    stream.WriteBuffer(&record, sizeof(record));
    stream.WriteBuffer(effect.Settings.data(), int64_t(effect.Settings.size()));
}

AnsiString PayloadText(TMemoryStream& payload)
{
    // Takes the whole payload whatever its read position. Text is stored without a terminator; the
    // chunk's size alone gives its length.
    return AnsiString(reinterpret_cast<const char*>(payload.Memory()), size_t(payload.Size()));
}

bool IsPageString(int32_t kind)
{
    // These kinds belong to the page itself. StoreChunk tests for them first and shows them to the
    // listener, so they need no line to have been read.
    return kind == pcComment || kind == pcCustomColors || kind == pcNextPage || kind == pcSound ||
           (kind >= pcNamedStringFirst && kind <= pcNamedStringLast);
}

// Inflates one complete chunk (kind, size, payload) out of a zlib block and nothing more.
std::vector<uint8_t> InflateOneChunk(const std::vector<uint8_t>& compressed)
{
    // The output is pulled in two stages: first the 8 bytes of the inner kind and size, then as
    // many more as that size asks for. Data in the block beyond that one chunk is left uninflated.
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        throw EReadError("Cannot inflate a compressed page chunk");
    struct TEnd {
        z_stream& Z;
        ~TEnd() { inflateEnd(&Z); }
    } end{z};
    // zlib declares next_in without const unless told otherwise, hence the cast; inflate does not
    // write to its input.
    z.next_in = const_cast<Bytef*>(compressed.data());
    z.avail_in = uInt(compressed.size());

    // Upper bound for what the block can really contain, with a little slack for tiny inputs: 100
    // compressed bytes allow 100 * 1032 + 64 = 103264 bytes of payload.
    const int64_t limit = int64_t(compressed.size()) * kMaxDeflateRatio + 64;
    std::vector<uint8_t> out;
    size_t wanted = 8;
    bool headerKnown = false;
    for (;;) {
        // Reached twice in a complete chunk: once with the 8 header bytes, when the real target is
        // worked out, and again when the payload is there. An inner size of 20 means 16 bytes of
        // payload and a target of 24; with an empty payload the target stays 8 and the next pass
        // ends the loop.
        if (out.size() >= wanted) {
            if (headerKnown)
                break;
            int32_t innerSize = 0;
            std::memcpy(&innerSize, out.data() + 4, 4);
            const int64_t payload = innerSize > 4 ? int64_t(innerSize) - 4 : 0;
            if (payload > limit)
                throw EReadError("A compressed page chunk claims more data than it holds");
            wanted = size_t(8 + payload);
            headerKnown = true;
            continue;
        }
        // Grow in steps, so that a size the data does not back is never allocated at once.
        const size_t have = out.size();
        const size_t step = std::min<size_t>(wanted - have, 1 << 16);
        out.resize(have + step);
        z.next_out = out.data() + have;
        z.avail_out = uInt(step);
        const int rc = inflate(&z, Z_NO_FLUSH);
        // inflate may fill less than it was offered. Cutting the vector back to the bytes produced
        // keeps its size equal to the real data, which the next step and the progress test depend
        // on.
        out.resize(have + (step - z.avail_out));
        // The block may end before the target is reached. The short result is returned as it is;
        // ReadCompressedChunk and ReadChunk check what is missing.
        if (rc == Z_STREAM_END)
            break;
        if (rc != Z_OK)
            throw EReadError("A compressed page chunk is damaged");
        if (out.size() == have)
            break; // no progress: the input ran out
    }
    return out;
}

void DefaultReportPageError(const AnsiString& message)
{
    Debug->Log("Exception: " + message, true);
}

std::unique_ptr<TTextPage> LoadFromStreamReporting(TStream& stream, const AnsiString& extension, bool dropIncomplete,
                                                   TPageErrorReporter reporter)
{
    // Whatever was read before an exception stays in the page, and the page is still returned
    // unless dropIncomplete is set. Data with neither a current signature nor an old version gives
    // an unloaded page without any report.
    std::unique_ptr<TTextPage> page = PageClass();
    page->Loaded = 0;
    try {
        uint32_t signature = 0;
        const int64_t got = stream.Read(&signature, 4);
        // Older formats start with a 2-byte version, which is the low half of the value because
        // the data is little-endian. The value starts at 0, so a 2-byte stream still gives the
        // right version.
        const auto version = int32_t(signature & 0xFFFF);
        if (got == 4 && signature == kPageSignature) {
            page->LoadFromStream(stream);
        } else if (got >= 2 && IsOldPageVersion(version)) {
            // Goes back to just behind the 2-byte version: by 2 after a full read of 4 bytes, by 0
            // when the stream held just those two.
            stream.Seek(-(got - 2), soCurrent);
            page->LoadOldFormatStream(stream, version, extension);
        }
    } catch (const std::exception& e) {
        if (reporter)
            reporter(e.what());
    }
    // A stream that simply stops between two chunks raises nothing, so Loaded is the sign that the
    // end chunk was reached.
    if (dropIncomplete && !page->Loaded)
        return nullptr;
    return page;
}

} // namespace

// Called through this pointer for each load error that is not silenced. It may be set to null,
// since the loaders test it before the call.
TPageErrorReporter ReportPageError = &DefaultReportPageError;

// --- Records of the document classes

void TTextLine::LoadFromStream(TStream& stream)
{
    // The record starts out with the line's present values and the read lays the stored bytes over
    // them, so a record shorter than this one leaves the remaining fields as they were. For a new
    // line LoadAddLine has applied the default line's style by then.
    TLineRecord r{Flags, TextLength, Special, Reserved1, Param1, BorderStyle, BorderWidth, FillColor, BorderColor,
                  TextColor, Rect, Rect2, Rect3, TextRect, Reserved2, Layer, BkMode, BkColor2, BkPattern,
                  BkPattern2, Param2, Param3, ShadowDir, ShadowDepth, ShadowColor, Angle};
    stream.Read(&r, sizeof(r));
    Flags = r.Flags;
    TextLength = r.TextLength;
    Special = r.Special;
    Reserved1 = r.Reserved1;
    Param1 = r.Param1;
    BorderStyle = r.BorderStyle;
    // Limited on both sides, so a stored width of 100000 becomes 32767 and later arithmetic on it
    // stays small.
    BorderWidth = std::clamp(r.BorderWidth, -kMaxBorderWidth, kMaxBorderWidth);
    FillColor = r.FillColor;
    BorderColor = r.BorderColor;
    TextColor = r.TextColor;
    Rect = PinnedRect(r.Rect);
    Rect2 = PinnedRect(r.Rect2);
    Rect3 = PinnedRect(r.Rect3);
    TextRect = PinnedRect(r.TextRect);
    Reserved2 = r.Reserved2;
    Layer = r.Layer;
    BkMode = r.BkMode;
    BkColor2 = r.BkColor2;
    BkPattern = r.BkPattern;
    BkPattern2 = r.BkPattern2;
    Param2 = r.Param2;
    Param3 = r.Param3;
    ShadowDir = r.ShadowDir;
    ShadowDepth = r.ShadowDepth;
    ShadowColor = r.ShadowColor;
    Angle = r.Angle;
}

void TTextLine::SaveToStream(TStream& stream)
{
    const TLineRecord r{Flags, TextLength, Special, Reserved1, Param1, BorderStyle, BorderWidth, FillColor,
                        BorderColor, TextColor, Rect, Rect2, Rect3, TextRect, Reserved2, Layer, BkMode, BkColor2,
                        BkPattern, BkPattern2, Param2, Param3, ShadowDir, ShadowDepth, ShadowColor, Angle};
    stream.WriteBuffer(&r, sizeof(r));
}

void TTextPhrase::LoadFromStream(TStream& stream)
{
    // Same scheme as for lines: present values first, stored bytes over them, so that fields
    // behind the end of a short record survive.
    TPhraseRecord r{Flags, TextLength, Color, BkColor, ShadowColor, OutlineColor, Font, Special, Field, Parm,
                    BkColor2, BlinkColor, BkPattern, BkPattern2, BlinkRate, ShadowDir, ShadowDepth, Language};
    stream.Read(&r, sizeof(r));
    Flags = r.Flags;
    TextLength = r.TextLength;
    Color = r.Color;
    BkColor = r.BkColor;
    ShadowColor = r.ShadowColor;
    OutlineColor = r.OutlineColor;
    Font = r.Font;
    CleanFontPadding(Font);
    Special = r.Special;
    Field = r.Field;
    Parm = r.Parm;
    BkColor2 = r.BkColor2;
    BlinkColor = r.BlinkColor;
    BkPattern = r.BkPattern;
    BkPattern2 = r.BkPattern2;
    BlinkRate = r.BlinkRate;
    ShadowDir = r.ShadowDir;
    ShadowDepth = r.ShadowDepth;
    Language = r.Language;
}

void TTextPhrase::SaveToStream(TStream& stream)
{
    const TPhraseRecord r{Flags, TextLength, Color, BkColor, ShadowColor, OutlineColor, Font, Special, Field, Parm,
                          BkColor2, BlinkColor, BkPattern, BkPattern2, BlinkRate, ShadowDir, ShadowDepth, Language};
    stream.WriteBuffer(&r, sizeof(r));
}

void TTextAnimation::LoadFromStream(TStream& stream)
{
    // Cleared first, so the values that fill in for a short record are those of an empty animation
    // and not of the one held before.
    Clear();
    TAnimationRecord r{};
    r.Flags = Flags;
    r.Kind = Kind;
    std::memcpy(r.Name, Name, sizeof(Name));
    std::memcpy(r.Reserved, Reserved, sizeof(Reserved));
    r.StartTime = StartTime;
    r.EndTime = EndTime;
    r.StartSize = StartSize;
    r.EndSize = EndSize;
    r.Bounds = Bounds;
    const int64_t got = stream.Read(&r, sizeof(r));
    Flags = r.Flags;
    Kind = r.Kind;
    std::memcpy(Name, r.Name, sizeof(Name));
    std::memcpy(Reserved, r.Reserved, sizeof(Reserved));
    StartTime = r.StartTime;
    EndTime = r.EndTime;
    StartSize = r.StartSize;
    EndSize = r.EndSize;
    Bounds = r.Bounds;
    // OptionsLength can be trusted to come from the stream only when the record was read in full;
    // otherwise the options stay as Clear left them.
    if (got == int64_t(sizeof(r)) && r.OptionsLength > 0) {
        // A text cut short by the end of the record keeps what is there.
        const int64_t length = std::min<int64_t>(r.OptionsLength, std::max<int64_t>(stream.Remaining(), 0));
        Options.resize(size_t(length));
        stream.ReadBuffer(Options.data(), length);
    }
}

void TTextAnimation::SaveToStream(TStream& stream)
{
    TAnimationRecord r{};
    r.RecordSize = kStoredRecordSize;
    r.Flags = Flags;
    r.Kind = Kind;
    std::memcpy(r.Name, Name, sizeof(Name));
    std::memcpy(r.Reserved, Reserved, sizeof(Reserved));
    r.StartTime = StartTime;
    r.EndTime = EndTime;
    r.StartSize = StartSize;
    r.EndSize = EndSize;
    r.Bounds = Bounds;
    r.OptionsLength = int32_t(Options.size());
    stream.WriteBuffer(&r, sizeof(r));
    stream.WriteBuffer(Options.data(), int64_t(Options.size()));
}

// --- Writer

void TTextPage::SaveToStream(TStream& stream)
{
    // The page signature is not written here, and LoadFromStream likewise expects it to have been
    // consumed; this output starts with the first header chunk.
    try {
        WriteHeader(stream);
        for (TTextLine* line = FirstLine; line; line = line->Next)
            WriteLine(stream, *line);
        WriteTrailer(stream);
    } catch (const Exception& e) {
        // The page written so far stays readable: the message, then the end chunk.
        const AnsiString& message = e.Message();
        WriteChunkHeader(stream, pcWriteError, int64_t(message.size()));
        stream.WriteBuffer(message.data(), int64_t(message.size()));
    }
    // The end chunk is a bare kind without a size, and both readers test for it before they read
    // one. Without it LoadFromStreamEx never sets Loaded and a caller that drops incomplete pages
    // gets nothing.
    stream.WriteValue<int32_t>(pcEnd);
}

int32_t TTextPage::PlayLength()
{
    // The result is the largest EndTime of the enabled animations or the longest movie in whole
    // seconds, whichever is greater; -1 means neither exists. Animations ending at 5 and 8 next to
    // a movie of 12.4 seconds give 12. Movies that cannot be measured count as 0 and so change
    // nothing.
    int32_t length = -1;
    int32_t longestMovie = 0;
    for (TTextLine* line = FirstLine; line; line = line->Next) {
        // All three animation objects are used without a test, so a line must own each of them
        // even when it is not animated.
        for (TTextAnimation* animation : {line->EntryAnimation.get(), line->ExitAnimation.get(),
                                          line->LoopAnimation.get()})
            if (animation->Enabled())
                length = std::max(length, animation->EndTime);
        if (line->IsSpecial(skMovie))
            longestMovie = std::max(longestMovie, MeasureMediaLength(ExpandDataPath(line->Text)));
    }
    if (longestMovie > 0 && longestMovie > length)
        length = longestMovie;
    return length;
}

void TTextPage::WriteHeader(TStream& stream)
{
    WriteStringChunk(stream, ExpandDataPath(".\\"), pcDataRoot);
    WriteChunkHeader(stream, pcPageSize, 16);
    const int32_t size[4] = {Width, Height, PixelsPerInch, SizeFlags};
    stream.WriteBuffer(size, sizeof(size));
    WriteChunkHeader(stream, pcLayers, 8);
    const int32_t layers[2] = {EditLayer, BackLayer};
    stream.WriteBuffer(layers, sizeof(layers));
    WriteStringChunk(stream, Comment, pcComment);
    WriteStringChunk(stream, NextPage, pcNextPage);
    WriteStringChunk(stream, Sound, pcSound);
    // Measured during the save, which opens the movie files of the page. With -1 the chunk is left
    // out.
    const int32_t playLength = PlayLength();
    if (playLength != -1) {
        WriteChunkHeader(stream, pcPlayLength, 4);
        stream.WriteValue(playLength);
    }
    // The chunk appears when any flag is set, but pgProtected is the one bit that reaches the
    // file; the others last only as long as the page in memory.
    if (Flags != 0) {
        WriteChunkHeader(stream, pcPageFlags, 4);
        stream.WriteValue<int32_t>(Flags & pgProtected);
    }
    if (AsciiImport) {
        // Only the kind is written here. ReadChunk expects a size behind it, so the object's own
        // SaveToStream has to begin with one.
        stream.WriteValue<int32_t>(pcAsciiImport);
        AsciiImport->SaveToStream(stream);
    }
    // The defaults must come before the first line: LoadAddLine and LoadAddPhrase copy their style
    // from them at the moment a line or phrase chunk arrives, and later defaults would not reach
    // back.
    WriteChunkHeader(stream, pcDefaultLine, kLineRecordSize);
    DefaultLine->SaveToStream(stream);
    WriteChunkHeader(stream, pcDefaultPhrase, kPhraseRecordSize);
    DefaultPhrase->SaveToStream(stream);
    WriteFileList(stream);
}

void TTextPage::WriteTrailer(TStream& stream)
{
    WriteStringChunk(stream, CustomColors, pcCustomColors);
}

void TTextPage::WriteFileList(TStream& stream)
{
    // The object attached to a name serves only as a yes or no that selects the kind. StoreChunk
    // keeps neither kind in a page field.
    std::unique_ptr<TStringList> files = GetFileList();
    for (int i = 0; i < files->Count(); ++i)
        if (!files->Strings(i).empty())
            WriteStringChunk(stream, files->Strings(i), files->Objects(i) ? pcMarkedFile : pcFile);
}

void TTextPage::WriteStringChunk(TStream& stream, const AnsiString& text, int32_t kind)
{
    // An empty text is stored by leaving its chunk out. ReadPageChunkString returns an empty
    // string for a missing chunk, so callers there cannot tell the two apart.
    if (text.empty())
        return;
    WriteChunkHeader(stream, kind, int64_t(text.size()));
    stream.WriteBuffer(text.data(), int64_t(text.size()));
}

void TTextPage::WriteLine(TStream& stream, TTextLine& line)
{
    WriteLineRange(stream, line, -1, -1);
}

void TTextPage::WriteLineRange(TStream& stream, TTextLine& line, int32_t start, int32_t end)
{
    // A pair of -1 means the whole line. Otherwise start and end are character positions counted
    // from 1, in either order, and the part between them is written.
    const bool range = start != -1 || end != -1;
    // This changes the live line, not a copy. With lfPrepared gone, UpdateAnimation no longer
    // treats the line as a shown animated one until the flag is set again.
    line.Flags &= ~(lfPrepared | lfAnimated | lfAnimatedPicture);
    if (line.AnyAnimationEnabled())
        line.Flags |= lfAnimated;
    if (line.Next)
        line.Flags |= lfMore;
    else
        line.Flags &= ~lfMore;
    line.TextLength = int32_t(line.Text.size());

    const TRect keptRect = line.Rect;
    // Narrows the stored rectangle to the selected part. With Left 100, Right 400 and widths of 30
    // and 80 up to the two positions, Left becomes 130 and Right min(400, 130 + 50) = 180. Without
    // a measuring hook the full rectangle is stored.
    if (range && LineMeasureHooks.MeasureLineChars) {
        TBitmap scratch(8, 8);
        TCanvas& canvas = scratch.Canvas();
        // Position p starts after the first p - 1 characters.
        const int32_t w1 = LineMeasureHooks.MeasureLineChars(line, canvas, std::max(start - 1, 0));
        const int32_t w2 = LineMeasureHooks.MeasureLineChars(line, canvas, std::max(end - 1, 0));
        // Stored rectangles are outside input: the sums wrap instead of overflowing.
        line.Rect.Left = int32_t(int64_t(line.Rect.Left) + std::min(w1, w2));
        line.Rect.Right = int32_t(std::min<int64_t>(line.Rect.Right, int64_t(line.Rect.Left) + std::abs(int64_t(w1) - w2)));
    }
    // The narrowed rectangle is meant for the file alone. The destructor puts the old one back on
    // the early return for an empty range and when a write throws, too.
    struct TRestoreRect {
        TTextLine& Line;
        TRect Kept;
        ~TRestoreRect() { Line.Rect = Kept; }
    } restore{line, keptRect};

    WriteChunkHeader(stream, pcLine, kLineRecordSize);
    line.SaveToStream(stream);
    // Text, options and effect of the line must be written before its first phrase. The same kinds
    // serve phrases, and StoreChunk gives them to the last phrase as soon as the line has one.
    WriteStringChunk(stream, line.Text, pcText);
    WriteStringChunk(stream, line.Options, pcOptions);
    WriteStringChunk(stream, line.Options2, pcOptions2);
    if (line.Effect.Active != 0)
        WriteEffectChunk(stream, line.Effect);
    const int32_t kinds[3] = {akEntry, akExit, akLoop};
    for (int32_t kind : kinds) {
        TTextAnimation* animation = line.AnimationOfKind(kind);
        if (!animation->Enabled())
            continue;
        // The reader picks the entry, exit or loop slot by the stored Kind, so it is set from the
        // slot the animation is in.
        animation->Kind = kind;
        WriteChunkHeader(stream, pcAnimation, kAnimationFixedSize + int64_t(animation->Options.size()));
        animation->SaveToStream(stream);
    }
    if (line.Flags & lfOwnFont) {
        WriteChunkHeader(stream, pcLineFont, int64_t(sizeof(TPageFontRecord)));
        stream.WriteBuffer(&line.Font, sizeof(line.Font));
    }
    for (TGroupEntry* entry = line.GroupEntries; entry; entry = entry->Next) {
        // As with the import settings, the entry writes its own size behind the kind.
        stream.WriteValue<int32_t>(pcGroupEntry);
        entry->SaveToStream(stream);
    }
    // An empty range keeps the line with its own text and settings but takes none of its phrases.
    if (range && start == end)
        return;
    // Number of characters in the phrases already passed. It grows by the full text of each
    // phrase, even one that lies outside the range and was not written.
    int32_t offset = 0;
    for (TTextPhrase* phrase = line.FirstPhrase; phrase; phrase = phrase->Next) {
        WritePhraseRange(stream, *phrase, start, end, offset);
        offset += int32_t(phrase->Text.size());
    }
}

void TTextPage::WritePhrase(TStream& stream, TTextPhrase& phrase)
{
    WritePhraseRange(stream, phrase, -1, -1, 0);
}

void TTextPage::WritePhraseRange(TStream& stream, TTextPhrase& phrase, int32_t start, int32_t end, int32_t offset)
{
    const bool range = start != -1 || end != -1;
    AnsiString text = phrase.Text;
    if (range) {
        if (start == end)
            return;
        // Positions of this phrase's characters are offset + 1 onwards.
        const int64_t lo = std::min(start, end);
        const int64_t hi = std::max(start, end);
        // Turns line positions into indexes of this phrase. For "World" behind six other
        // characters and a range of 3 to 9, first is 3 - 6 - 1 = -4, raised to 0, and last is 9 -
        // 6 - 1 = 2, so "Wo" is written. A phrase wholly outside gets equal ends and is skipped.
        const int64_t first = std::clamp<int64_t>(lo - offset - 1, 0, int64_t(text.size()));
        const int64_t last = std::clamp<int64_t>(hi - offset - 1, 0, int64_t(text.size()));
        text = text.substr(size_t(first), size_t(std::max<int64_t>(last - first, 0)));
        if (text.empty())
            return;
    }
    phrase.TextLength = int32_t(text.size());
    if (phrase.Next)
        phrase.Flags |= pfMore;
    else
        phrase.Flags &= ~pfMore;
    WriteChunkHeader(stream, pcPhrase, kPhraseRecordSize);
    phrase.SaveToStream(stream);
    WriteStringChunk(stream, text, pcText);
    WriteStringChunk(stream, phrase.Options, pcOptions);
    if (phrase.Effect.Active != 0)
        WriteEffectChunk(stream, phrase.Effect);
}

// --- Reader

void TTextPage::LoadFromStream(TStream& stream)
{
    LoadFromStreamEx(stream, nullptr);
}

void TTextPage::LoadFromStreamEx(TStream& stream, IPageStringListener* listener)
{
    Debug->Log("TTextPage.LoadFromStream");
    // Declared before the restore object and so destroyed after it: FChunkBuffer is set back
    // before the buffer it points to goes away, also when a chunk throws.
    TMemoryStream chunkBuffer;
    struct TRestore {
        TTextPage& Page;
        uint8_t Loading;
        TMemoryStream* ChunkBuffer;
        ~TRestore()
        {
            Page.Loading = Loading;
            Page.FLoadTail = {};
            Page.FChunkBuffer = ChunkBuffer;
        }
    } restore{*this, Loading, FChunkBuffer};
    FChunkBuffer = &chunkBuffer;
    // While this is set, the page timer and UpdateAnimation leave the page alone, so no step walks
    // the lines while they are being replaced. The former value returns at the end.
    Loading = 1;
    Loaded = 0;
    Clear();
    // Values for a page whose file has no size or layer chunk; chunks that follow overwrite them.
    Width = DisplayWidth();
    Height = DisplayHeight();
    PixelsPerInch = kLogicalDpi;
    SizeFlags = 0;
    EditLayer = 0;
    BackLayer = 0;
    // Any remembered tail would point into the lines of the previous content.
    FLoadTail = {};

    const int64_t size = stream.Size();
    while (stream.Position() < size) {
        int32_t kind = 0;
        if (stream.Read(&kind, 4) != 4)
            throw EReadError("Page data ends inside a chunk's kind");
        if (kind == pcEnd) {
            Loaded = 1;
            break;
        }
        if (kind == pcCompressed)
            ReadCompressedChunk(stream, listener);
        else
            ReadChunk(stream, kind, listener);
    }
}

void TTextPage::ReadCompressedChunk(TStream& stream, IPageStringListener* listener)
{
    // Behind the kind come a size, an unused integer and the zlib data. The size counts both
    // integers, so 108 announces 100 bytes of data. It is checked against the stream before
    // anything is allocated.
    if (stream.Remaining() < 8)
        throw EReadError("Compressed page chunk ends before its size");
    const auto size = stream.ReadValue<int32_t>();
    stream.ReadValue<int32_t>(); // free for the writer; not used
    if (size < 8)
        throw EReadError(Format("Compressed page chunk of %d bytes is too short", size));
    const int64_t dataSize = int64_t(size) - 8;
    if (dataSize > stream.Remaining())
        throw EReadError(Format("Compressed page chunk of %d bytes runs past the end of the data", size));
    std::vector<uint8_t> compressed(static_cast<size_t>(dataSize));
    stream.ReadBuffer(compressed.data(), dataSize);
    const std::vector<uint8_t> inflated = InflateOneChunk(compressed);
    if (inflated.size() < 4)
        throw EReadError("A compressed page chunk holds no chunk");
    TMemoryStream inner;
    inner.WriteBuffer(inflated.data(), int64_t(inflated.size()));
    inner.SetPosition(0);
    const auto kind = inner.ReadValue<int32_t>();
    // Goes to ReadChunk and not back through the main loop, so compression works one level deep: a
    // compressed kind inside is not inflated again, and an end kind inside does not finish the
    // page. A payload cut short fails the size check there.
    ReadChunk(inner, kind, listener);
}

void TTextPage::ReadChunk(TStream& stream, int32_t kind, IPageStringListener* listener)
{
    if (stream.Remaining() < 4)
        throw EReadError(Format("Page chunk %d ends before its size", kind));
    const auto size = stream.ReadValue<int32_t>();
    const int64_t payloadSize = size > 4 ? int64_t(size) - 4 : 0;
    // Tested before the buffer is sized, so a damaged size cannot cause a large allocation. A size
    // of 4 or less counts as an empty payload.
    if (payloadSize > stream.Remaining())
        throw EReadError(Format("Page chunk %d of %d bytes runs past the end of the data", kind, size));
    TMemoryStream local;
    // One buffer serves the chunks of a load in turn. If handling a chunk leads to another
    // ReadChunk on this page, the busy flag sends the inner call to its own local buffer, since
    // the shared one still holds the outer payload.
    const bool shared = FChunkBuffer != nullptr && !FChunkBufferBusy;
    TMemoryStream& payload = shared ? *FChunkBuffer : local;
    struct TRelease {
        bool& Busy;
        bool Was;
        ~TRelease() { Busy = Was; }
    } release{FChunkBufferBusy, FChunkBufferBusy};
    FChunkBufferBusy = FChunkBufferBusy || shared;
    payload.SetSize(payloadSize);
    stream.ReadBuffer(payload.Memory(), payloadSize);
    // The buffer is reused, so its position may still be where the previous chunk left it.
    payload.SetPosition(0);
    if (ReadCustomChunk(kind, payload))
        return;
    StoreChunk(kind, size, payload, listener);
}

bool TTextPage::ReadCustomChunk(int32_t, TMemoryStream&)
{
    // True would mean the chunk is dealt with and StoreChunk is skipped. Code that reads from the
    // payload and then returns false must put its position back to 0, because StoreChunk reads on
    // from there.
    return false;
}

TTextLine* TTextPage::LoadLastLine()
{
    // Starts from the line found last time, so adding many lines does not walk the whole list for
    // each. It still follows Next, which finds lines linked in by other code meanwhile.
    TTextLine* line = FLoadTail.Line ? FLoadTail.Line : FirstLine;
    while (line && line->Next)
        line = line->Next;
    // The remembered phrase and group entry belong to the remembered line and must go when the
    // line changes.
    if (line != FLoadTail.Line)
        FLoadTail = {line, nullptr, nullptr};
    return line;
}

TTextPhrase* TTextPage::LoadLastPhrase(TTextLine& line)
{
    // A tail kept for another line would hang this line's phrases onto that one.
    if (FLoadTail.Line != &line)
        FLoadTail = {&line, nullptr, nullptr};
    TTextPhrase* phrase = FLoadTail.Phrase ? FLoadTail.Phrase : line.FirstPhrase;
    while (phrase && phrase->Next)
        phrase = phrase->Next;
    FLoadTail.Phrase = phrase;
    return phrase;
}

TTextLine* TTextPage::LoadAddLine()
{
    TTextLine* last = LoadLastLine();
    TTextLine* line = LineClass().release();
    // Style first, stored record second: StoreChunk loads the record over it, so what a short
    // record lacks comes from the page's default line.
    line->AssignStyle(*DefaultLine);
    (last ? last->Next : FirstLine) = line;
    FLoadTail = {line, nullptr, nullptr};
    return line;
}

TTextPhrase* TTextPage::LoadAddPhrase(TTextLine& line)
{
    TTextPhrase* last = LoadLastPhrase(line);
    TTextPhrase* phrase = PhraseClass().release();
    phrase->AssignStyle(DefaultPhrase.get());
    (last ? last->Next : line.FirstPhrase) = phrase;
    FLoadTail.Phrase = phrase;
    return phrase;
}

void TTextPage::LoadAddGroupEntry(TTextLine& line, std::unique_ptr<TGroupEntry> entry)
{
    if (FLoadTail.Line != &line)
        FLoadTail = {&line, nullptr, nullptr};
    TGroupEntry* last = FLoadTail.Entry ? FLoadTail.Entry : line.GroupEntries;
    while (last && last->Next)
        last = last->Next;
    // Ownership passes from the smart pointer to the line's raw list here, directly before the
    // entry is linked in.
    TGroupEntry* raw = entry.release();
    (last ? last->Next : line.GroupEntries) = raw;
    FLoadTail.Entry = raw;
}

void TTextPage::StoreChunk(int32_t kind, int32_t size, TMemoryStream& payload, IPageStringListener* listener)
{
    if (IsPageString(kind)) {
        const AnsiString text = PayloadText(payload);
        // The listener sees each page string before it is stored, including the named ones that no
        // page field keeps.
        if (listener)
            listener->PageStringRead(text, kind);
        switch (kind) {
        case pcComment:
            Comment = text;
            break;
        case pcCustomColors:
            CustomColors = text;
            break;
        case pcNextPage:
            NextPage = text;
            break;
        case pcSound:
            Sound = text;
            break;
        default:
            break; // named strings are for the listener only
        }
        return;
    }
    switch (kind) {
    case pcLine: {
        TTextLine* line = LoadAddLine();
        line->LoadFromStream(payload);
        // Whether more lines follow is given by the chunks themselves, so the stored flag is
        // dropped; WriteLineRange works it out afresh at the next save.
        line->Flags &= ~lfMore;
        return;
    }
    case pcPageSize:
        payload.Read(&Width, 4);
        payload.Read(&Height, 4);
        payload.Read(&PixelsPerInch, 4);
        // A payload of 12 bytes has no size flags; they then keep the 0 set at the start of the
        // load.
        if (payload.Remaining() > 0)
            payload.Read(&SizeFlags, 4);
        return;
    case pcLayers:
        payload.Read(&EditLayer, 4);
        payload.Read(&BackLayer, 4);
        return;
    case pcPageFlags:
        payload.Read(&Flags, 4);
        return;
    case pcAsciiImport:
        AsciiImport = std::make_unique<TAsciiImport>();
        AsciiImport->LoadFromStream(payload);
        return;
    case pcDefaultLine:
        DefaultLine->LoadFromStream(payload);
        return;
    case pcDefaultPhrase:
        DefaultPhrase->LoadFromStream(payload);
        return;
    case pcMarker33:
        Marker33 = 1;
        return;
    default:
        break;
    }

    // The rest belongs to the last line (or its last phrase) and waits for a line.
    TTextLine* line = LoadLastLine();
    if (line == nullptr)
        return;
    TTextPhrase* phrase = nullptr;
    // Decides who owns the shared kinds: the last phrase if the line has one, otherwise the line.
    // For the kinds not named here phrase stays null and the line is the owner.
    if (kind == pcPhrase || kind == pcText || kind == pcEffect || kind == pcOptions)
        phrase = LoadLastPhrase(*line);
    switch (kind) {
    case pcPhrase: {
        TTextPhrase* added = LoadAddPhrase(*line);
        added->LoadFromStream(payload);
        added->Flags &= ~pfMore;
        return;
    }
    case pcText:
        (phrase ? phrase->Text : line->Text) = PayloadText(payload);
        return;
    case pcOptions:
        (phrase ? phrase->Options : line->Options) = PayloadText(payload);
        return;
    case pcOptions2:
        line->Options2 = PayloadText(payload);
        return;
    case pcLineFont:
        payload.Read(&line->Font, sizeof(line->Font));
        CleanFontPadding(line->Font);
        return;
    case pcGroupEntry: {
        auto entry = std::make_unique<TGroupEntry>();
        entry->LoadFromStream(payload);
        LoadAddGroupEntry(*line, std::move(entry));
        return;
    }
    case pcEffect: {
        TSavedEffect& effect = phrase ? phrase->Effect : line->Effect;
        effect.Clear();
        TEffectRecord record{};
        record.Size = size;
        // ReadChunk has already consumed the size, which is the record's first field, so at most
        // 52 - 4 = 48 bytes are read, to offset 4. A chunk of size 30 supplies 26 bytes and the
        // fields behind them stay zero.
        const int64_t fixedBytes = int64_t(std::min<int32_t>(size, TSavedEffect::kFixedSize)) - 4;
        if (fixedBytes > 0)
            payload.Read(reinterpret_cast<uint8_t*>(&record) + 4, fixedBytes);
        record.Size = size;
        record.FixedSize = TSavedEffect::kFixedSize;
        UnpackEffect(record, effect);
        if (effect.SettingsLength > 0) {
            // Checked before the settings are allocated. The effect is cleared first so that the
            // line or phrase is not left with a length that has no settings behind it.
            if (effect.SettingsLength > payload.Remaining()) {
                effect.Clear();
                throw EReadError(Format("Saved-effect chunk of %d bytes is shorter than its settings (%d bytes)", size,
                                        record.SettingsLength));
            }
            effect.Settings.resize(size_t(effect.SettingsLength));
            payload.ReadBuffer(effect.Settings.data(), effect.SettingsLength);
        }
        return;
    }
    case pcAnimation: {
        line->Flags |= lfAnimated;
        // The slot is known only after Kind has been read, so the animation is loaded into a
        // temporary one and then assigned. A kind without a slot is dropped.
        std::unique_ptr<TTextAnimation> temporary = AnimationClass();
        temporary->LoadFromStream(payload);
        if (TTextAnimation* target = line->AnimationOfKind(temporary->Kind))
            target->Assign(*temporary);
        return;
    }
    default:
        return; // -8, -7, -6, -4, -1, 5 and unknown kinds are skipped
    }
}

// --- Entry points

std::unique_ptr<TTextPage> LoadPageFromStream(TStream& stream, const AnsiString& extension, bool dropIncomplete)
{
    return LoadFromStreamReporting(stream, extension, dropIncomplete, ReportPageError);
}

std::unique_ptr<TTextPage> LoadPageFile(const AnsiString& fileName)
{
    return LoadPageFileEx(fileName, 0);
}

std::unique_ptr<TTextPage> LoadPageFileEx(const AnsiString& fileName, int32_t options)
{
    // A null reporter is how lpQuiet works. It also covers files that cannot be opened, which end
    // in the handler below with nullptr.
    const TPageErrorReporter reporter = (options & lpQuiet) ? nullptr : ReportPageError;
    try {
        TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
        const AnsiString extension = ExtractFileExt(fileName);
        const bool drop = (options & lpDropIncomplete) != 0;
        const int64_t size = file.Size();
        // A picture shown as a page entry is tried as a page first: its signature says at once
        // that it is none, without reading a frame's worth of bytes into memory for nothing.
        uint32_t signature = 0;
        const int64_t got = file.Read(&signature, 4);
        // LoadFromStreamReporting reads the signature itself, so the file must be back at its
        // start.
        file.SetPosition(0);
        const bool pageLike = (got == 4 && signature == kPageSignature) ||
                              (got >= 2 && IsOldPageVersion(int32_t(signature & 0xFFFF)));
        if (!pageLike || size > kInMemoryFileLimit)
            return LoadFromStreamReporting(file, extension, drop, reporter);
        TMemoryStream memory;
        memory.SetSize(size);
        // The second call cuts the buffer to the bytes the file really delivered, so the parser
        // does not run on into unread space.
        memory.SetSize(file.Read(memory.Memory(), size));
        return LoadFromStreamReporting(memory, extension, drop, reporter);
    } catch (const std::exception& e) {
        if (reporter)
            reporter(e.what());
        return nullptr;
    }
}

bool IsPageStream(TStream& stream)
{
    // The position is put back whatever the answer, so the caller can go on to load from the same
    // place.
    const int64_t start = stream.Position();
    uint32_t signature = 0;
    const int64_t got = stream.Read(&signature, 4);
    stream.SetPosition(start);
    if (got == 4 && signature == kPageSignature)
        return true;
    return got >= 2 && IsOldPageVersion(int32_t(signature & 0xFFFF));
}

bool IsPageFile(const AnsiString& fileName)
{
    if (fileName.empty())
        return false;
    try {
        if (!FileExists(fileName))
            return false;
        TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
        return IsPageStream(file);
    } catch (const std::exception&) {
        return false;
    }
}

AnsiString ReadPageChunkString(const AnsiString& fileName, int32_t kind)
{
    // Finds one string without building a page: it steps over the chunks and returns the first
    // match. Only the current format is searched, and compressed chunks are stepped over without
    // being inflated.
    try {
        if (!FileExists(fileName))
            return AnsiString();
        TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
        const int64_t size = file.Size();
        int64_t position = 0;
        auto readInt = [&](int32_t& value) {
            if (size - position < 4 || file.Read(&value, 4) != 4)
                return false;
            position += 4;
            return true;
        };
        int32_t word = 0;
        if (!readInt(word) || uint32_t(word) != kPageSignature)
            return AnsiString();
        int32_t chunkKind = 0;
        int32_t chunkSize = 0;
        // The order of the tests matters: the end kind has no size, so it must stop the loop
        // before one is read.
        while (readInt(chunkKind) && chunkKind != pcEnd && readInt(chunkSize)) {
            const int64_t payload = chunkSize > 4 ? int64_t(chunkSize) - 4 : 0;
            if (payload > size - position)
                return AnsiString();
            if (chunkKind == kind) {
                AnsiString text(size_t(payload), '\0');
                file.ReadBuffer(text.data(), payload);
                return text;
            }
            // Size less 4 also fits compressed chunks. One of size 108 has 104 bytes left at this
            // point: the unused integer and 100 of data.
            position = file.Seek(payload, soCurrent);
        }
    } catch (const std::exception&) {
        // Every failure reads as "no such chunk".
    }
    return AnsiString();
}

int32_t MeasureMediaLength(const AnsiString& fileName)
{
    try {
        const double seconds = MediaDuration(fileName);
        // Rounded to whole seconds and capped at the largest 32-bit value. A clip of 0.4 seconds
        // gives 0, the same as one that cannot be measured.
        if (seconds > 0)
            return int32_t(std::min<int64_t>(Round(seconds), INT32_MAX));
    } catch (const std::exception&) {
        // A file that cannot be measured counts as no length.
    }
    return 0;
}

} // namespace kym

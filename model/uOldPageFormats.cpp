/*
 * Turns the records of older page files into the lines and phrases of a TTextPage, or fetches the
 * preview stored among them. TTextPage::LoadOldFormat resets the page and runs a TOldPageLoader,
 * which reads the header and then record after record until an end record or the stream's end,
 * adding to the page through two callbacks. Input goes through TOldReader, which gives zeros or
 * shorter texts past the end, so a cut file yields what it holds. Order matters: a line's phrase
 * records come before their joined text, and a hot spot's caption takes its look from the phrase
 * template read last. Field offsets count from a record's size word, which is why data is read in
 * at byte 2.
 */
#include "model/uOldPageFormats.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/dutils_routines.h"
#include "foundation/uDisplayArea.h"
#include "model/uQVR.h"
#include "model/uThumbnail.h"
#include "platform/rtl/mathutil.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/strings.h"

namespace kym {

namespace {

// Old phrase record flag bits.
enum : uint32_t {
    ofBackground = 0x1,
    ofBackground2 = 0x2,
    ofShadow = 0x4,
    ofOutline = 0x8,
    // A four-bit number, not separate flags: OldPhraseToPhrase shifts it down by 4 and knows the
    // values 1 to 3.
    ofAlignMask = 0xF0,
    ofDroppedShadow = 0x100,
    // Another phrase record of the same line follows.
    ofMore = 0x400,
    ofBox = 0x800,
    ofProtected = 0x80000000,
};

// Special kinds of old records.
enum : int32_t {
    okDate = 1,
    okTime = 2,
    okPressure = 3,
    okHumidity = 4,
    okRain = 5,
    okTemperature = 6,
    // Bits 16 to 18 of the flags decide which of the two it is; see OldWeather.
    okTemperatureOrWind = 7,
    okAnalogClock = 14,
    okMovie = 15,
};

// Needed as a value of its own because input 0 is a real one.
constexpr int8_t kNoVideoInput = -1;
constexpr size_t kHeader544Size = 196;     // the size word and 194 bytes
constexpr size_t kHeader6672Size = 188;    // the size word and 186 bytes
constexpr size_t kHeader304Capacity = 182;
constexpr size_t kCustomColorCount = 18;
constexpr size_t kPictureBoxSize = 120;
// The hot spot's fixed part ends where its two in-memory texts begin; all stored fields lie
// below this offset.
constexpr size_t kHotSpotFixedEnd = 124;
constexpr size_t kHotSpotSize = 140;
constexpr int32_t kSkippedRecordCapacity9 = 199;
constexpr uint16_t kPreviewRaw = 0;
constexpr uint16_t kPreviewRectCodec = 4;

// Record kinds of versions 544 and 6672.
enum : int32_t {
    rkEnd = 0,
    rkPictureBox = 4,
    rkHeader304 = 5,
    rkPhraseTemplate = 8,
    rkIgnored9 = 9,
    rkHotSpotOrComment = 10,
    rkIndirect = 128,
    rkPreview = 130,
};

// Shadow direction table: unit steps of directions 0..7.
constexpr int kShadowDx[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
constexpr int kShadowDy[8] = {-1, -1, -1, 0, 1, 1, 1, 0};

int16_t I16At(const uint8_t* bytes, size_t offset)
{
    int16_t v = 0;
    std::memcpy(&v, bytes + offset, 2);
    return v;
}

uint16_t U16At(const uint8_t* bytes, size_t offset)
{
    return uint16_t(I16At(bytes, offset));
}

// Copied rather than cast, since fields stand at offsets such as 6 and 10, which are not aligned
// for four bytes.
uint32_t DWordAt(const uint8_t* bytes, size_t offset)
{
    uint32_t v = 0;
    std::memcpy(&v, bytes + offset, 4);
    return v;
}

// A zero-terminated text inside [offset, end).
AnsiString ZStringAt(const uint8_t* bytes, size_t offset, size_t end)
{
    // A text without a zero runs up to end.
    const auto* first = reinterpret_cast<const char*>(bytes + offset);
    const auto* last = reinterpret_cast<const char*>(bytes + end);
    return AnsiString(first, std::find(first, last, '\0'));
}

// A length-prefixed text at offset whose characters end before end.
AnsiString PascalStringAt(const uint8_t* bytes, size_t offset, size_t end)
{
    // For offset 2 and end 90 the length is cut to 87, whatever the length byte says.
    const size_t length = std::min<size_t>(bytes[offset], end - offset - 1);
    return AnsiString(reinterpret_cast<const char*>(bytes + offset + 1), length);
}

int Sign(int v)
{
    return (v > 0) - (v < 0);
}

// Plain reads over the stream: what lies past its end reads as nothing, never as an error.
class TOldReader {
public:
    // The position is kept here and not asked of the stream again, so while a reader is in use the
    // stream must be moved through it alone.
    explicit TOldReader(TStream& stream) : FStream(stream), FPosition(stream.Position()), FSize(stream.Size()) {}

    bool AtEnd() const { return FPosition >= FSize; }
    int64_t Remaining() const { return std::max<int64_t>(FSize - FPosition, 0); }

    // A negative count reads nothing. Callers rely on this when they subtract 2 from a stored size
    // that may be 0.
    int64_t Read(void* buffer, int64_t count)
    {
        count = std::clamp<int64_t>(count, 0, Remaining());
        const int64_t got = count > 0 ? FStream.Read(buffer, count) : 0;
        FPosition += got;
        return got;
    }
    // At the end the value stays 0, which callers meet as an empty size or as rkEnd.
    uint16_t U16()
    {
        uint16_t v = 0;
        Read(&v, 2);
        return v;
    }
    // A negative count is taken as 0, so a bad size cannot move the stream backwards.
    void Skip(int64_t count)
    {
        count = std::clamp<int64_t>(count, 0, Remaining());
        if (count > 0)
            FStream.Seek(count, soCurrent);
        FPosition += count;
    }
    // Keeps the stream in step with the file when a record is longer than its buffer: of 230
    // stored bytes with a capacity of 194, 194 are read and 36 skipped. A shorter record leaves
    // the rest of the buffer as the caller filled it, so defaults must be set beforehand.
    int64_t ReadRecord(void* buffer, int64_t stored, int64_t capacity)
    {
        const int64_t got = Read(buffer, std::min(stored, capacity));
        if (stored > capacity)
            Skip(stored - capacity);
        return got;
    }
    AnsiString ReadText(int64_t count)
    {
        // Limited to what the stream still holds before memory is taken, then cut to what was
        // read.
        AnsiString text(size_t(std::clamp<int64_t>(count, 0, Remaining())), '\0');
        text.resize(size_t(Read(text.data(), int64_t(text.size()))));
        return text;
    }

private:
    TStream& FStream;
    int64_t FPosition;
    int64_t FSize;
};

// Each color takes four bytes, of which the fourth is not used, and is written with the third byte
// first: bytes 12 34 56 00 in hex give ColorA=563412. The 18 entries run from ColorA to ColorR.
AnsiString CustomColorsText(const uint8_t* colors)
{
    AnsiString text;
    for (size_t n = 0; n < kCustomColorCount; ++n) {
        const uint8_t* c = colors + 4 * n;
        if (n > 0)
            text += ',';
        text += "\"Color";
        text += char('A' + n);
        text += '=' + IntToHex(c[2], 2) + IntToHex(c[1], 2) + IntToHex(c[0], 2) + '"';
    }
    return text;
}

// Bits 16 and 17 choose the order, 18 and 19 the year, 20 the month's name and 21 drops the
// weekday. Flags of 0x1C0000 give "ddd, mmm d yyyy". Bit 19 without bit 18 means no year, and Trim
// then removes the blank left at the end.
AnsiString OldDateFormat(uint32_t flags)
{
    AnsiString year;
    if ((flags & 0xC0000) == 0xC0000)
        year = "yyyy ";
    else if (flags & 0x40000)
        year = "yy ";
    const AnsiString month = (flags & 0x100000) ? "mmm" : "m";
    const AnsiString weekday = (flags & 0x200000) ? "" : "ddd, ";
    switch ((flags >> 16) & 3) {
    case 0:
        return Trim(weekday + month + " d " + year);
    case 1:
        return Trim(weekday + "d " + month + " " + year);
    case 2:
        return Trim(weekday + year + month + " d");
    default:
        return AnsiString();
    }
}

// Bits 16 and 17 choose the hour's form and bit 18 adds the AM/PM mark: 0x50000 gives "hh:nn
// AMPM".
AnsiString OldTimeFormat(uint32_t flags)
{
    AnsiString format;
    switch ((flags >> 16) & 3) {
    case 0:
        format = "h:nn";
        break;
    case 1:
        format = "hh:nn";
        break;
    default:
        break;
    }
    if (flags & 0x40000)
        format += " AMPM";
    return format;
}

// The weather token and selector of an old weather record. "+ bit 19" in the old selector
// formulas adds 1 when bit 19 is set, as the wind selector does explicitly.
void OldWeather(int32_t kind, uint32_t d, AnsiString& token, int32_t& parm)
{
    const int32_t bit19 = (d & 0x80000) ? 1 : 0;
    // The shift by 12 takes bits 16 to 18 to 0x10, 0x20 and 0x40, and bits 20 and 21 to 0x100 and
    // 0x200. Bit 19 is left out of these masks because it ends up in the lowest digit.
    const auto options = int32_t((d & 0x370000) >> 12);
    const auto unit = int32_t((d & 0x70000) >> 12);
    const auto extra = int32_t((d & 0x300000) >> 12);
    switch (kind) {
    case okPressure:
        token = "Pressure";
        parm = options;
        break;
    case okHumidity:
        token = "Humidity";
        // Flags of 0x90000 give 0x10 + 1 = 0x11.
        parm = unit + bit19;
        break;
    case okRain:
        token = "Rain";
        parm = options;
        break;
    case okTemperature:
        token = "Temperature";
        // The pattern 0x50000 has the selector 2 in place of the sum: flags of 0x150000 give 2 |
        // 0x100 = 0x102.
        parm = ((d & 0x70000) == 0x50000 ? 2 : unit + bit19) | extra;
        break;
    case okTemperatureOrWind:
        // This one pattern of bits 16 to 18 means a temperature, with bit 19 choosing 4 over 3:
        // 0x1B0000 gives 0x104. Other patterns are wind: 0x290000 gives 0x211.
        if ((d & 0x70000) == 0x30000) {
            token = "Temperature";
            parm = (bit19 ? 4 : 3) | extra;
        } else {
            token = "Wind";
            parm = bit19 | options;
        }
        break;
    default:
        token.clear();
        break;
    }
}

// 0x1234 becomes 0x3412, and the upper half stays as it was. The work is done unsigned so that the
// shifts do not touch a sign bit.
int32_t SwapLowBytes(int32_t v)
{
    const auto u = uint32_t(v);
    return int32_t((u & 0xFFFF0000u) | ((u & 0xFF) << 8) | ((u >> 8) & 0xFF));
}

// Takes kThumbnail332Bytes from bytes whatever was stored, so the caller must supply a buffer of
// that size.
std::unique_ptr<TBitmap> BitmapFromThumbnail(const uint8_t* bytes, bool bottomRowFirst)
{
    TMemoryStream pixels;
    pixels.WriteBuffer(bytes, kThumbnail332Bytes);
    pixels.SetPosition(0);
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetHandle(ReadThumbnail332(pixels, bottomRowFirst));
    return bitmap;
}

} // namespace

// --- Records

bool IsOldPageVersion(int32_t version)
{
    // TMVQ::ReadImage refuses an unsigned file whose version is not listed here, so a version
    // added to the loader must be added here too.
    switch (version) {
    case kOldVersion288:
    case kOldVersion304:
    case kOldVersion320:
    case kOldVersion336:
    case kOldVersion544:
    case kOldVersion6672:
        return true;
    default:
        return false;
    }
}

bool IsOldCrawlVersion(int32_t version)
{
    return version == kOldVersion336;
}

TOldPhraseRecord::TOldPhraseRecord()
{
    // Records of versions 288 and 304 fill bytes 2 to 95 only. Without this value byte 98 would
    // stay 0 and IsBox would take each of their phrases for a video window.
    Bytes[98] = uint8_t(kNoVideoInput);
}

uint32_t TOldPhraseRecord::DWord(size_t offset) const
{
    return DWordAt(Bytes, offset);
}

int16_t TOldPhraseRecord::I16(size_t offset) const
{
    return I16At(Bytes, offset);
}

void TOldPhraseRecord::SetU16(size_t offset, uint16_t value)
{
    std::memcpy(Bytes + offset, &value, 2);
}

// The flag is not the only sign of a box: a clock, a movie or a video input makes one as well.
// ConvertTextLine relies on this to keep those kinds away from ConvertPhrase.
bool TOldPhraseRecord::IsBox() const
{
    const int32_t kind = SpecialKind();
    return (Flags() & ofBox) || kind == okAnalogClock || kind == okMovie || SignedByte(98) != kNoVideoInput;
}

// Returns the bytes put into the buffer; those skipped because they did not fit are not counted.
int32_t ReadOldRecord(TStream& stream, void* buffer, int32_t storedLength, int32_t bufferLength)
{
    TOldReader reader(stream);
    return int32_t(reader.ReadRecord(buffer, storedLength, bufferLength));
}

// The text color is returned, as it goes to the phrase and not into the font record.
TColor OldFontToFontRecord(TPageFontRecord& font, const TOldPhraseRecord& record)
{
    font.SetName(ZStringAt(record.Bytes, 58, 90));
    font.Height = record.I16(40);
    uint8_t style = 0;
    // The record stores a weight, not a flag: 400 stays plain, 700 becomes bold.
    if (record.I16(48) >= 600)
        style |= fsBold;
    if (record.Byte(50))
        style |= fsItalic;
    if (record.Byte(51))
        style |= fsUnderline;
    if (record.Byte(52))
        style |= fsStrikeOut;
    font.Style = style;
    return record.DWord(6);
}

// Turns a stored x and y offset into a depth and one of eight directions. An offset of 3, -5 has
// depth 5, and its signs 1, -1 match entry 2 of the tables. An offset of 0, 0 matches no entry, so
// direction keeps the caller's value and the depth is 0.
void OldShadowToDirection(const TOldPhraseRecord& record, int32_t& depth, int32_t& direction)
{
    const int x = record.SignedByte(32);
    const int y = record.SignedByte(33);
    depth = std::max(std::abs(x), std::abs(y));
    for (int d = 0; d < 8; ++d)
        if (kShadowDx[d] == Sign(x) && kShadowDy[d] == Sign(y))
            direction = d;
}

// Flags are only added here, so bits the phrase already has stay set.
void OldPhraseToPhrase(TTextPhrase& phrase, const TOldPhraseRecord& record)
{
    const uint32_t flags = record.Flags();
    phrase.Color = OldFontToFontRecord(phrase.Font, record);
    phrase.ShadowColor = record.DWord(10);
    phrase.OutlineColor = record.DWord(18);
    phrase.BlinkColor = record.DWord(14);
    if (flags & ofBackground) {
        phrase.BkColor = record.DWord(22);
        phrase.BkPattern = record.Byte(38);
    } else {
        phrase.BkColor = clNone;
    }
    if (flags & ofBackground2) {
        phrase.BkColor2 = record.DWord(26);
        phrase.BkPattern2 = record.Byte(39);
    } else {
        phrase.BkColor2 = clNone;
    }
    // One background of the two is enough for both flags; the one not stored has been set to
    // clNone above.
    if (flags & (ofBackground | ofBackground2))
        phrase.Flags |= pfBackground | pfTwoTone;
    const int blink = record.SignedByte(36);
    if (blink == 0) {
        phrase.BlinkRate = 0;
    } else {
        // The stored number runs the other way round: 1 becomes rate 10 and 10 becomes rate 1.
        // Zero stands for no blinking and is dealt with before.
        phrase.BlinkRate = 11 - blink;
        phrase.Flags |= pfBlink;
    }
    // Depth and direction are taken over even when the shadow is off; pfShadow below decides
    // whether there is one.
    OldShadowToDirection(record, phrase.ShadowDepth, phrase.ShadowDir);
    if (flags & ofShadow) {
        phrase.Flags |= pfShadow;
        if (flags & ofDroppedShadow)
            phrase.Flags |= pfDroppedShadow;
    }
    if (flags & ofOutline)
        phrase.Flags |= pfOutline;
    if (flags & ofProtected)
        phrase.Flags |= pfProtected;
    // Flags with 0x20 in the mask give 2 here and so 0x400 in the phrase. Values other than 1 to 3
    // leave the phrase's alignment bits alone.
    switch ((flags & ofAlignMask) >> 4) {
    case 1:
        phrase.Flags |= 0x200;
        break;
    case 2:
        phrase.Flags |= 0x400;
        break;
    case 3:
        phrase.Flags |= 0x600;
        break;
    default:
        break;
    }
}

// --- The page reader

namespace {

// The state of one old-format read, and the conversion of its records into page lines.
class TOldPageLoader {
public:
    // Version 320 is turned into 336 here, so each later test for 336 covers both.
    TOldPageLoader(TTextPage& page, TStream& stream, int32_t version,
                   TTextLine* (*addLine)(TTextPage&), TTextPhrase* (*addPhrase)(TTextPage&, TTextLine&))
        : FPage(page), FReader(stream), FVersion(version == kOldVersion320 ? kOldVersion336 : version),
          FAddLine(addLine), FAddPhrase(addPhrase)
    {
    }

    std::unique_ptr<TBitmap> Run(bool wantPreview);

private:
    // Versions 544 and 6672 put a kind word before each record; the others hold nothing but text
    // lines after the header.
    bool HasKindWords() const { return FVersion == kOldVersion544 || FVersion == kOldVersion6672; }
    void ReadHeader();
    void ReadTextLine(int32_t kind);
    void ConvertTextLine(const std::vector<TOldPhraseRecord>& records, const AnsiString& text);
    void ConvertBox(TTextLine& line, const TOldPhraseRecord& record, AnsiString share);
    void ConvertPhrase(TTextLine& line, const TOldPhraseRecord& record, const AnsiString& share,
                       TTextPhrase*& first);
    void ReadPictureBox(bool convert);
    void ReadHotSpot();
    std::unique_ptr<TBitmap> ReadPreview();
    // The size counts its own two bytes: 40 skips 38. A size of 0 skips nothing more, yet its word
    // has been read, so the loader still moves on.
    void SkipSizedRecord() { FReader.Skip(int64_t(FReader.U16()) - 2); }

    TTextPage& FPage;
    TOldReader FReader;
    int32_t FVersion;
    TTextLine* (*FAddLine)(TTextPage&);
    TTextPhrase* (*FAddPhrase)(TTextPage&, TTextLine&);
    // Holds the defaults until a template record is read; each further one replaces it for the hot
    // spots that follow.
    TOldPhraseRecord FTemplate;
};

void TOldPageLoader::ReadHeader()
{
    uint8_t header[kHeader544Size] = {};
    const auto displayWidth = int16_t(DisplayWidth());
    const auto displayHeight = int16_t(DisplayHeight());
    // Put in before reading, so that a header too short to reach bytes 90 to 93 leaves the
    // display's size as the page's.
    std::memcpy(header + 90, &displayWidth, 2);
    std::memcpy(header + 92, &displayHeight, 2);
    // Versions without stored colors get 18 zero colors from this, not an empty list.
    uint8_t noColors[4 * kCustomColorCount] = {};
    const uint8_t* colors = noColors;

    switch (FVersion) {
    case kOldVersion288:
        FReader.Skip(FReader.U16()); // font name, not used
        break;
    case kOldVersion304: {
        uint8_t header304[2 + kHeader304Capacity] = {};
        FReader.ReadRecord(header304 + 2, int64_t(FReader.U16()) - 2, kHeader304Capacity);
        // The record's first word is the length of the template data that follows the record.
        FReader.Skip(U16At(header304, 2)); // phrase template data, not used
        FReader.Skip(FReader.U16());       // font name, not used
        break;
    }
    case kOldVersion544:
        FReader.ReadRecord(header + 2, int64_t(FReader.U16()) - 2, kHeader544Size - 2);
        colors = header + 118;
        break;
    case kOldVersion6672: {
        uint8_t header6672[kHeader6672Size] = {};
        FReader.ReadRecord(header6672 + 2, int64_t(FReader.U16()) - 2, kHeader6672Size - 2);
        // The fields from byte 6 on are those of version 544 from byte 94 on. The 102 bytes end
        // exactly at the end of the 196-byte header and bring the colors to offset 118 for both
        // versions.
        std::memcpy(header + 94, header6672 + 6, 102);
        FPage.Sound = ZStringAt(header6672, 108, kHeader6672Size);
        colors = header + 118;
        break;
    }
    default:
        return; // crawl files have no header
    }

    FPage.CustomColors = CustomColorsText(colors);
    // The other versions keep the display's size that LoadOldFormat gave the page.
    if (FVersion != kOldVersion544)
        return;
    FPage.Width = I16At(header, 90);
    FPage.Height = I16At(header, 92);
    // The page's own background effect becomes a box over the whole page. It is added before the
    // records are read, so it comes first among the lines.
    if (header[2] & 0x2) {
        TTextLine* line = FAddLine(FPage);
        line->Rect = TRect{0, 0, FPage.Width, FPage.Height};
        line->Flags = lfBox | lfSpecial;
        line->Effect.Active = 1;
        line->Effect.SetName("Blend");
        const int32_t kind = I16At(header, 102);
        // Kinds 0 and 1 change places, 0 becoming 1 and 1 becoming 0; higher ones stay. ConvertBox
        // does the same.
        line->Effect.Param1 = kind < 2 ? 1 - kind : kind;
        line->Effect.Param2 = int32_t(DWordAt(header, 94));
        line->Effect.Param3 = int32_t(DWordAt(header, 98));
        line->Effect.Param4 = U16At(header, 104);
    }
}

// Reads one line: first its phrase records, then a single text holding the characters of all of
// them in the same order. The text's length is stored nowhere but in the records, so they must be
// complete before it is read.
void TOldPageLoader::ReadTextLine(int32_t kind)
{
    const bool crawl = FVersion == kOldVersion336;
    if (FVersion == kOldVersion6672)
        FReader.U16(); // not used
    std::vector<TOldPhraseRecord> records;
    for (;;) {
        TOldPhraseRecord record;
        int64_t length = 0;
        // These layouts store a length before each record, and only in version 6672 does it
        // include its own word. Versions 288 and 304 have a fixed length. In the remaining case
        // length stays 0 and the record keeps its defaults.
        if (kind == 3 || FVersion == kOldVersion6672 || crawl) {
            length = FReader.U16();
            if (FVersion == kOldVersion6672)
                length -= 2;
        } else if (FVersion == kOldVersion288 || FVersion == kOldVersion304) {
            length = 94;
        }
        if (crawl) {
            // A crawl line ends with a zero length, not with a missing ofMore.
            if (length == 0)
                break;
            FReader.U16(); // not used
            // Stored before the record is read: a length of 96 leaves 92 bytes, which fill up to
            // byte 93 and keep this value, while a longer record writes over it.
            record.SetU16(94, FReader.U16());
            length -= 4;
        }
        FReader.ReadRecord(record.Bytes + 2, length, TOldPhraseRecord::kDataCapacity);
        if (record.Flags() & ofBox)
            record.Bytes[3] &= uint8_t(~(ofMore >> 8));
        records.push_back(record);
        // Without this stop a cut file whose last record has ofMore set would gain a blank record.
        if (FReader.AtEnd())
            break;
        if (!crawl && !(record.Flags() & ofMore))
            break;
    }
    if (crawl)
        FReader.U16(); // not used

    int64_t textLength = 0;
    for (const TOldPhraseRecord& record : records)
        textLength += record.TextLength();
    // The sum comes from the file, but ReadText limits it to what the stream still holds.
    ConvertTextLine(records, FReader.ReadText(textLength));
}

// Hands each record its part of the text, in order. The line stands at the position of its first
// record.
void TOldPageLoader::ConvertTextLine(const std::vector<TOldPhraseRecord>& records, const AnsiString& text)
{
    TTextLine* line = FAddLine(FPage);
    if (!records.empty()) {
        line->Rect.Left = records.front().I16(90);
        line->Rect.Top = records.front().I16(92);
    }
    TTextPhrase* first = nullptr;
    size_t position = 0;
    for (const TOldPhraseRecord& record : records) {
        // A cut text gives the later records less: of lengths 10 and 8 with 14 characters read,
        // the second gets 4. As position moves by the cut length, it does not pass the text's size
        // and the subtraction cannot wrap.
        const size_t length = std::min<size_t>(size_t(record.TextLength()), text.size() - position);
        const AnsiString share = text.substr(position, length);
        if (record.IsBox())
            ConvertBox(*line, record, share);
        else
            ConvertPhrase(*line, record, share, first);
        position += length;
    }
}

// A box record uses some bytes differently from a phrase: 50 is the effect kind and 51 the border
// style, where a phrase has italic and underline, and ofOutline means no placeholder. The share
// starts with width and height; what remains after them is the clock's number or the movie's text.
// Video windows and effect boxes return early, before the fill is set.
void TOldPageLoader::ConvertBox(TTextLine& line, const TOldPhraseRecord& record, AnsiString share)
{
    const uint32_t flags = record.Flags();
    if (flags & ofShadow) {
        OldShadowToDirection(record, line.ShadowDepth, line.ShadowDir);
        line.ShadowColor = record.DWord(10);
        line.Flags |= lfBoxShadow;
    }
    line.Flags |= lfBox;
    line.BorderWidth = record.I16(44);
    line.BorderColor = record.DWord(18);
    const uint8_t borderStyle = record.Byte(51);
    // Stored styles 0 to 3 become 1 to 4; with other values the line keeps the style it was made
    // with.
    line.BorderStyle = borderStyle <= 3 ? borderStyle + 1 : line.BorderStyle;
    if (line.BorderWidth > 0)
        line.Flags |= lfBorder;
    if (flags & ofOutline)
        line.Flags |= lfNoPlaceholder;

    const int8_t input = record.SignedByte(98);
    if (input != kNoVideoInput) {
        line.Flags |= lfSpecial | lfFilled;
        line.FillColor = clWhite;
        line.Special = skVideoWindow;
        line.Text = "Video-Window";
        line.Param1 = input;
        line.Param2 = record.I16(101);
        line.Param3 = 0xFFFFFF;
        const int32_t w = DisplayWidth();
        const int32_t h = DisplayHeight();
        const uint8_t layout = record.Byte(99);
        // Layout 1 divides the display into 4 by 4 cells and layout 2 into 2 by 2; other values
        // fill the display.
        const int32_t n = layout == 1 ? 4 : layout == 2 ? 2 : 0;
        if (n == 0) {
            line.Rect = TRect{3, 3, w - 3, h - 3};
        } else {
            // Cells count from 1, row by row. On a 1920 by 1080 display, cell 4 of layout 2 has q
            // = 3, column 1 and row 1, which gives 963, 543 to 1917, 1077 with the margin of 3.
            const int32_t q = int32_t(record.Byte(100)) - 1;
            const int32_t cw = w / n;
            const int32_t ch = h / n;
            const int32_t col = q % n;
            const int32_t row = q / n;
            line.Rect = TRect{col * cw + 3, row * ch + 3, (col + 1) * cw - 3, (row + 1) * ch - 3};
        }
        return;
    }

    // The sizes come from the file: the sums wrap instead of overflowing.
    line.Rect.Right = int32_t(int64_t(line.Rect.Left) + TakeCommaInt(share, 0));
    line.Rect.Bottom = int32_t(int64_t(line.Rect.Top) + TakeCommaInt(share, 0));

    const uint8_t effectKind = record.Byte(50);
    if (effectKind > 0) {
        // An effect box has no fill of its own. Layer 1 puts it apart from the text lines, which
        // take EditLayer, 2 during this load.
        line.Flags &= ~(lfFilled | lfTwoTone);
        line.Layer = 1;
        if (line.BorderWidth > 0) {
            line.Flags |= lfBorder;
            line.BorderStyle = borderStyle + 1;
            line.BorderColor = record.DWord(18);
        }
        const int32_t amount = record.I16(30);
        TSavedEffect& effect = line.Effect;
        if (effectKind == 128 || effectKind == 129) {
            effect.SetName("Brightness");
            // Kind 129 stores its amount as a positive number too: 40 becomes -40.
            effect.Param1 = effectKind == 129 ? -amount : amount;
            effect.Active = 1;
        } else if (effectKind == 130) {
            effect.SetName("Blur");
            // Scales 0 to 100 onto 1 to 16: an amount of 20 gives 3 + 1 = 4.
            effect.Param1 = MulDiv(amount, 15, 100) + 1;
            effect.Active = 1;
        } else if (effectKind >= 131 && effectKind <= 134) {
            const int32_t kind = effectKind - 131;
            effect.SetName("Blend");
            // Kinds 131 to 134 become 1, 0, 2 and 3.
            effect.Param1 = kind < 2 ? 1 - kind : kind;
            effect.Param2 = int32_t(record.DWord(22));
            effect.Param3 = int32_t(record.DWord(26));
            effect.Param4 = 0;
            effect.Active = 1;
        }
        return;
    }

    if (flags & (ofBackground | ofBackground2))
        line.Flags |= lfFilled | lfTwoTone;
    if (flags & ofBackground) {
        line.FillColor = record.DWord(22);
        line.BkPattern = record.Byte(38);
    } else {
        line.FillColor = clNone;
    }
    if (flags & ofBackground2) {
        line.BkColor2 = record.DWord(26);
        line.BkPattern2 = record.Byte(39);
    } else {
        line.BkColor2 = clNone;
    }
    if (record.SpecialKind() == okAnalogClock) {
        line.Flags |= lfSpecial;
        line.Special = skAnalogClock;
        // A share of 258, 0x0102, is stored as 0x0201, 513.
        line.Param1 = SwapLowBytes(StrToIntDef(share, 0));
    } else if (record.SpecialKind() == okMovie) {
        line.Flags |= lfSpecial;
        line.Special = skMovie;
        line.Text = share;
    }
}

// Adds one phrase to the line. For a special kind the phrase's text becomes a format or a weather
// token, and the share from the file is not used.
void TOldPageLoader::ConvertPhrase(TTextLine& line, const TOldPhraseRecord& record, const AnsiString& share,
                                   TTextPhrase*& first)
{
    line.Layer = FPage.EditLayer;
    TTextPhrase* phrase = FAddPhrase(FPage, line);
    OldPhraseToPhrase(*phrase, record);
    if (FVersion == kOldVersion336) {
        // In a crawl the first phrase's background holds for the whole line. The pointer belongs
        // to ConvertTextLine and starts as null for each line; it must stay valid while further
        // phrases are added.
        if (first == nullptr) {
            first = phrase;
        } else {
            constexpr int32_t background = pfBackground | pfTwoTone;
            phrase->Flags = (phrase->Flags & ~background) | (first->Flags & background);
            phrase->BkColor = first->BkColor;
            phrase->BkColor2 = first->BkColor2;
            phrase->BkPattern = first->BkPattern;
            phrase->BkPattern2 = first->BkPattern2;
        }
    }
    const int32_t kind = record.SpecialKind();
    if (kind == 0) {
        phrase->Text = share;
        return;
    }
    const uint32_t flags = record.Flags();
    phrase->Flags |= pfSpecial;
    switch (kind) {
    case okDate:
        phrase->Special = skDate;
        phrase->Text = OldDateFormat(flags);
        break;
    case okTime:
        phrase->Special = skTime;
        phrase->Text = OldTimeFormat(flags);
        break;
    // Clock and movie records do not get here, because IsBox sends them to ConvertBox.
    default:
        phrase->Special = skWeather;
        OldWeather(kind, flags, phrase->Text, phrase->Parm);
        break;
    }
}

void TOldPageLoader::ReadPictureBox(bool convert)
{
    uint8_t box[kPictureBoxSize] = {};
    int64_t stored = FReader.U16();
    if (FVersion == kOldVersion6672)
        stored -= 2;
    // Read even when nothing is to be converted, because the next record can be found only after
    // this one.
    FReader.ReadRecord(box + 2, stored, kPictureBoxSize - 2);
    if (!convert)
        return;
    TTextLine* line = FAddLine(FPage);
    line->Flags = lfBox | lfPicture;
    line->Param1 = 1;
    line->Rect = TRect{I16At(box, 90), I16At(box, 92), I16At(box, 94), I16At(box, 96)};
    line->TextRect = TRect{I16At(box, 112), I16At(box, 114), I16At(box, 116), I16At(box, 118)};
    line->BorderColor = DWordAt(box, 102);
    line->BorderWidth = I16At(box, 110);
    if (line->BorderWidth > 0)
        line->Flags |= lfBorder;
    line->Text = PascalStringAt(box, 2, 90);
    const uint16_t frame = U16At(box, 100);
    static constexpr int32_t kStyles[8] = {0, 2, 3, 4, 1, 0, 0, 0};
    // A frame of 0x0C has 4 in its low three bits, which gives style 1, and bit 0x8, which fills
    // the box with black. A zero there leaves the line's style as it is.
    if (frame & 0x7)
        line->BorderStyle = kStyles[frame & 0x7];
    if (frame & 0x8) {
        line->Flags |= lfFilled;
        line->FillColor = clBlack;
    }
    if (frame & 0x10)
        line->Flags |= lfNoPlaceholder;
}

// A hot spot is a fixed part followed by two texts, the caption and the block of group entries,
// whose lengths are in the fixed part at 116 and 118. The texts must be read in that order before
// anything else is taken from the stream.
void TOldPageLoader::ReadHotSpot()
{
    FReader.U16(); // not used
    uint8_t spot[kHotSpotSize] = {};
    FReader.ReadRecord(spot + 2, int64_t(FReader.U16()) - 2, kHotSpotFixedEnd - 2);
    const AnsiString caption = FReader.ReadText(U16At(spot, 116));
    const AnsiString block = FReader.ReadText(U16At(spot, 118));

    TTextLine* line = FAddLine(FPage);
    line->Rect = TRect{I16At(spot, 86), I16At(spot, 88), I16At(spot, 90), I16At(spot, 92)};
    line->Flags = lfSpecial | lfBox;
    line->Special = skHotSpot;
    line->Text = PascalStringAt(spot, 6, 86);
    const uint16_t action = U16At(spot, 120);
    // Stored actions are counted from 101, so 101 becomes 0. A stored 0 means none and leaves
    // Param1 alone.
    if (action != 0)
        line->Param1 = int32_t(action) - 101;
    const uint8_t options = spot[97];
    // Three option bits go above the number in byte 2: a number of 5 with options 3 gives 0xC005.
    line->Param3 = spot[2] + ((options & 1) ? 0x8000 : 0) + ((options & 2) ? 0x4000 : 0) + ((options & 4) ? 0x2000 : 0);
    // The fourth option bit becomes the lowest bit of Param2, below the doubled number: 7 with the
    // bit set gives 15.
    line->Param2 = 2 * int32_t(U16At(spot, 122)) + ((options & 8) ? 1 : 0);
    static constexpr int32_t kStyles[8] = {0, 2, 3, 4, 1, 0, 0, 0};
    const uint8_t frame = spot[96];
    line->BorderStyle = kStyles[frame & 0x7];
    // Here the style decides whether there is a border; for picture boxes the width does.
    if (line->BorderStyle != 0) {
        line->BorderWidth = I16At(spot, 112);
        line->Flags |= lfBorder;
    }
    line->BorderColor = DWordAt(spot, 100);
    line->FillColor = DWordAt(spot, 104);
    // The bit means no fill here, while in a picture box the same bit asks for a black one.
    if (frame & 0x8)
        line->FillColor = clNone;
    else
        line->Flags |= lfFilled;
    if (frame & 0x10)
        line->Flags |= lfNoPlaceholder;

    // Group entries: {u16 size, dword first day, dword last day, byte valid, u16 id, name}.
    constexpr size_t kEntryFixed = 13;
    TGroupEntry* last = nullptr;
    size_t position = 0;
    while (position + 2 <= block.size()) {
        std::array<uint8_t, kEntryFixed> fixed{};
        const size_t available = block.size() - position;
        // An entry cut off by the block's end keeps zeros in the fields it lacks, so it has no
        // date range unless its valid byte was stored.
        std::memcpy(fixed.data(), block.data() + position, std::min(available, kEntryFixed));
        const uint16_t size = U16At(fixed.data(), 0);
        if (size == 0)
            break; // an entry that does not move on would repeat for ever
        const size_t end = position + std::min<size_t>(size, available);
        auto* entry = new TGroupEntry();
        entry->Id = U16At(fixed.data(), 11);
        // An entry of 13 bytes or fewer has no name. A longer one's name stops at a zero or at the
        // entry's end.
        if (position + kEntryFixed < end) {
            const char* name = block.data() + position + kEntryFixed;
            entry->Name = AnsiString(name, std::find(name, block.data() + end, '\0'));
        }
        if (fixed[10]) {
            // Whole days; the window ends after the last valid day.
            entry->Expiry.Flags |= efDateRange;
            entry->Expiry.FromDate = double(DWordAt(fixed.data(), 2));
            entry->Expiry.ToDate = double(DWordAt(fixed.data(), 6)) + 1;
        }
        (last ? last->Next : line->GroupEntries) = entry;
        // Each entry is linked after the last, so the list keeps the order of the file.
        last = entry;
        position += size;
    }

    TTextPhrase* phrase = FAddPhrase(FPage, *line);
    // Uses the template as it stands now, so a template record after this hot spot does not change
    // its caption.
    OldPhraseToPhrase(*phrase, FTemplate);
    phrase->Flags |= pfAlignMask;
    phrase->Text = caption;
}

std::unique_ptr<TBitmap> TOldPageLoader::ReadPreview()
{
    const int64_t size = FReader.U16();
    const uint16_t format = FReader.U16();
    // The size includes its own word and the format word, hence 4 less.
    const AnsiString data = FReader.ReadText(size - 4);
    // The buffer has the thumbnail's full size and starts as zeros, so short data leaves the
    // remaining pixels at 0 and longer data is cut.
    std::vector<uint8_t> pixels(kThumbnail332Bytes, 0);
    if (format == kPreviewRaw) {
        std::memcpy(pixels.data(), data.data(), std::min<size_t>(data.size(), pixels.size()));
        return BitmapFromThumbnail(pixels.data(), false);
    }
    if (format == kPreviewRectCodec) {
        QvrRectDecode(reinterpret_cast<const uint8_t*>(data.data()), data.size(), pixels.data(), kThumbnailSide,
                      kThumbnailSide, pixels.size());
        // The two formats store their rows in opposite order, and the second argument tells them
        // apart.
        return BitmapFromThumbnail(pixels.data(), true);
    }
    return nullptr;
}

// Returns a bitmap only when a preview was asked for and found. Lines met before it have been
// added to the page by then.
std::unique_ptr<TBitmap> TOldPageLoader::Run(bool wantPreview)
{
    ReadHeader();
    while (!FReader.AtEnd()) {
        if (!HasKindWords()) {
            ReadTextLine(1);
            continue;
        }
        int32_t kind = FReader.U16();
        // The real kind is the second word after this one; the word between is not used.
        if (kind == rkIndirect) {
            FReader.U16();
            kind = FReader.U16();
        }
        switch (kind) {
        case rkEnd:
            return nullptr;
        case 1:
        case 2:
        case 3:
            ReadTextLine(kind);
            break;
        case rkPictureBox:
            ReadPictureBox(!wantPreview);
            break;
        case rkHeader304: {
            uint8_t ignored[kHeader304Capacity];
            FReader.ReadRecord(ignored, int64_t(FReader.U16()) - 2, kHeader304Capacity);
            break;
        }
        case rkPhraseTemplate:
            // Reset first, so a short template does not keep bytes of the one before.
            FTemplate = TOldPhraseRecord();
            FReader.ReadRecord(FTemplate.Bytes + 2, int64_t(FReader.U16()) - 2, TOldPhraseRecord::kDataCapacity);
            break;
        case rkIgnored9: {
            uint8_t ignored[kSkippedRecordCapacity9];
            // The size of this kind does not include its own word, so nothing is subtracted.
            FReader.ReadRecord(ignored, FReader.U16(), kSkippedRecordCapacity9);
            break;
        }
        case rkHotSpotOrComment:
            // The same kind number means a hot spot in version 6672 and the page's comment in
            // version 544.
            if (FVersion == kOldVersion6672) {
                ReadHotSpot();
            } else {
                const AnsiString comment = FReader.ReadText(int64_t(FReader.U16()) - 2);
                // Without a zero, find gives npos and the whole text is kept.
                FPage.Comment = comment.substr(0, comment.find('\0'));
            }
            break;
        case rkPreview:
            if (wantPreview)
                return ReadPreview();
            SkipSizedRecord();
            break;
        default:
            // An unknown kind is taken to start with a size word like the others, which lets the
            // loader step over it.
            SkipSizedRecord();
            break;
        }
    }
    return nullptr;
}

} // namespace

std::unique_ptr<TBitmap> TTextPage::LoadOldFormat(TStream& stream, int32_t version, const AnsiString&,
                                                  bool wantPreview)
{
    struct TRestore {
        TTextPage& Page;
        // Runs however the load ends, so the tail does not outlast it when an exception passes
        // through.
        ~TRestore() { Page.FLoadTail = {}; }
    } restore{*this};
    Clear();
    Width = DisplayWidth();
    Height = DisplayHeight();
    PixelsPerInch = kLogicalDpi;
    SizeFlags = 0;
    // Must be set before the loader runs, since ConvertPhrase copies it into each text line.
    EditLayer = 2;
    BackLayer = 0;
    FLoadTail = {};
    TOldPageLoader loader(
        *this, stream, version, [](TTextPage& page) { return page.LoadAddLine(); },
        [](TTextPage& page, TTextLine& line) { return page.LoadAddPhrase(line); });
    std::unique_ptr<TBitmap> preview = loader.Run(wantPreview);
    // Reached only when the loader raised nothing.
    Loaded = 1;
    return preview;
}

void TTextPage::LoadOldFormatStream(TStream& stream, int32_t version, const AnsiString& extension)
{
    LoadOldFormat(stream, version, extension, false);
}

} // namespace kym

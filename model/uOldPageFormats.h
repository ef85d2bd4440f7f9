// Page files of earlier releases: a 16-bit version word and fixed-layout records with 16-bit
// sizes. They are only read, and converted into the current page model on the way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/uBasicTextPage.h"
#include "platform/rtl/types.h"

namespace kym {

class TStream;

// Version words.
enum : int32_t {
    kOldVersion288 = 288,   // oldest text page
    kOldVersion304 = 304,   // text page with a header record
    kOldVersion320 = 320,   // read exactly as 336
    kOldVersion336 = 336,   // horizontal crawl file
    kOldVersion544 = 544,   // page header and kinds of records
    kOldVersion6672 = 6672, // own header, self-counting sizes, hot spots, sound
};

bool IsOldPageVersion(int32_t version);
bool IsOldCrawlVersion(int32_t version);

// An old phrase record as read: the size word at 0, then up to 101 bytes.
struct TOldPhraseRecord {
    static constexpr size_t kSize = 103;
    static constexpr size_t kDataCapacity = 101; // bytes after the size word

    uint8_t Bytes[kSize] = {};

    TOldPhraseRecord();
    uint32_t Flags() const { return DWord(2); }
    uint32_t DWord(size_t offset) const;
    int16_t I16(size_t offset) const;
    uint16_t U16(size_t offset) const { return uint16_t(I16(offset)); }
    uint8_t Byte(size_t offset) const { return Bytes[offset]; }
    int8_t SignedByte(size_t offset) const { return int8_t(Bytes[offset]); }
    void SetU16(size_t offset, uint16_t value);
    int32_t TextLength() const { return U16(94); }
    int32_t SpecialKind() const { return int32_t((Flags() >> 12) & 0xF); }
    // A box: flag bit 11, special kind 14 or 15, or a video-window input.
    bool IsBox() const;
};

// Reads min(stored, capacity) bytes into the buffer and skips the rest of the stored length.
// Reads are plain: a stream that ends early leaves the rest as it was. Returns the bytes read.
int32_t ReadOldRecord(TStream& stream, void* buffer, int32_t storedLength, int32_t bufferLength);

// Face name, height and style of an old record; returns its text colour.
TColor OldFontToFontRecord(TPageFontRecord& font, const TOldPhraseRecord& record);
// Shadow depth and direction of an old record; the direction stays as it is for no offset.
void OldShadowToDirection(const TOldPhraseRecord& record, int32_t& depth, int32_t& direction);
void OldPhraseToPhrase(TTextPhrase& phrase, const TOldPhraseRecord& record);

} // namespace kym

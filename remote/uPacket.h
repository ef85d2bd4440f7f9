// The remote packet: a 24-byte header (sync word, class, number, length, its complement, data
// CRC, header CRC; little-endian) and up to 31976 data bytes. Both packet engines build,
// seal and frame packets with this unit, so they agree to the byte with every peer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kym {

using TPacket = std::string; // the whole packet, header first

constexpr uint32_t kSyncWord = 0x97531246;
constexpr int kHeaderSize = 24;
constexpr int kMaxPacket = 32000;             // TCP links
constexpr int kSerialPacket = 1024;           // COM ports and modem calls
constexpr int kMaxData = kMaxPacket - kHeaderSize;
constexpr int kResponseSize = 28;

// Response codes and never-answered classes.
enum : int32_t {
    rcACK = -1,
    rcNAK = -2,
    rcSKIP = -3,
    rcNotAuthorised = -4,
    rcCANCEL = -5,
    pcDisconnectCode = -10,
    pcRebootCode = -11,
    pcDataUnanswered = -20,
};

// Why a SKIP was answered, in a second u32 after the number answered (peers that read only the
// number see a plain SKIP; a SKIP without it says nothing of why): the unit has the file
// already, of the same size and time.
constexpr uint32_t kSkipSameFile = 1;

// Packet classes.
enum : int32_t {
    pcKeepAlive = 0,
    pcHello = 4,
    pcHelloBack = 5,
    pcDisconnect = 6,
    pcReboot = 7,
    pcSetClock = 8,
    pcClearStatus = 9,
    pcFileStart = 10,
    pcDataBlock = 11,
    pcFileEnd = 12,
    pcDirRequest = 13,
    pcDirEntries = 14,
    pcFreeSpace = 15,
    pcStatusRequest = 16,
    pcCompression = 17,
    pcGetHello = 18,
    pcPassword = 19,
    pcUpdateProgram = 20,
    pcUpdateLibrary = 21,
    pcGetFiles = 22,
    pcFileAborted = 23,
    pcClearCancel = 24,
    pcIgnoredText = 25,
    pcProfileRequest = 26,
    pcTracking = 27,
    pcFontRequest = 28,
    pcFontEntries = 29,
    pcFontEnd = 30,
    pcFontFile = 31,
    pcCommandText = 32,
    pcTimeZoneRequest = 33,
    pcTimeZoneReply = 34,
    pcVersionRequest = 35,
    pcVersionReply = 36,
    pcRegistryWrite = 37,
    pcEndTransfer = 96,
    pcGetFilesDeps = 97,
    pcDeleteFiles = 98,
    pcDeleteFilesDeps = 99,
};

// Little-endian access to packet bytes.
inline uint32_t GetU32(const char* p)
{
    auto b = reinterpret_cast<const uint8_t*>(p);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
inline uint16_t GetU16(const char* p)
{
    auto b = reinterpret_cast<const uint8_t*>(p);
    return uint16_t(b[0] | b[1] << 8);
}
void PutU32(std::string& s, size_t at, uint32_t v);
void PutU16(std::string& s, size_t at, uint16_t v);
void AppendU32(std::string& s, uint32_t v);
void AppendU64(std::string& s, uint64_t v);
// u32 length and the bytes.
void AppendText(std::string& s, std::string_view text);

// A packet of the class with the data, header fields other than class and length zero.
TPacket MakePacket(int32_t cls, std::string_view data = {});
// A packet of the class with `size` data bytes (zeros), for the data to be read into in place.
TPacket MakePacketOfSize(int32_t cls, size_t size);
// Fills sync word, number, complement, data CRC and header CRC, in that order.
void SealPacket(TPacket& packet, uint32_t number);
// The CRC of the packet's data, taken ahead of its sealing.
uint32_t PacketDataCrc(const TPacket& packet);
// SealPacket with the data CRC taken already (PacketDataCrc of the same bytes).
void SealPacket(TPacket& packet, uint32_t number, uint32_t dataCrc);
// A sealed 28-byte response answering `answered`; 32 bytes with a note (kSkipSameFile).
TPacket MakeResponse(int32_t code, uint32_t answered, uint32_t number, uint32_t note = 0);

inline int32_t PacketClass(const TPacket& p) { return int32_t(GetU32(p.data() + 4)); }
inline uint32_t PacketNumber(const TPacket& p) { return GetU32(p.data() + 8); }
inline int32_t PacketLength(const TPacket& p) { return int16_t(GetU16(p.data() + 12)); }
inline std::string_view PacketData(const TPacket& p)
{
    return std::string_view(p).substr(kHeaderSize);
}
// The number a response answers (0 when it is too short).
uint32_t ResponseNumber(const TPacket& p);
// The note after the number answered (0 when there is none).
uint32_t ResponseNote(const TPacket& p);

// The header's CRC over its first 20 bytes checks out.
bool HeaderCrcOk(const char* header);
// The data CRC of a complete packet checks out.
bool DataCrcOk(const char* packet, int length);
// A header's length field, sign-extended.
inline int32_t HeaderLength(const char* header) { return int16_t(GetU16(header + 12)); }

// What a framer reports while cutting a byte stream into packets.
struct TFramerEvents {
    std::function<void(TPacket&& packet)> OnPacket;  // header and data CRC checked
    std::function<void(uint32_t number)> OnNAK;      // answer NAK with this number
};

// The main-thread engine's framer: one byte at a time. A byte that breaks the sync word
// restarts the search after it ("46 46 12 53 97" does not synchronise on the second 46).
class TByteFramer {
public:
    explicit TByteFramer(int limit = kMaxPacket) : FLimit(limit) {}
    void SetLimit(int limit) { FLimit = limit; }
    void Feed(const char* bytes, size_t count, const TFramerEvents& events);
    // Bytes of an incomplete packet are held.
    bool Partial() const { return FCount > 0; }
    // Gives up an incomplete packet: the number to NAK (0 while the header was incomplete).
    uint32_t Abandon();
    void Reset() { FCount = 0; }

private:
    int FLimit;
    int FCount = 0;
    int FLength = 0;
    char FHeader[kHeaderSize] = {};
    TPacket FBuffer;
};

// Frees a framer's buffer: a large one has pages of its own (TBufferFramer), a small one is
// the heap's.
struct TFramerBufferRelease {
    size_t Size = 0;
    bool Mapped = false;
    void operator()(char* buffer) const;
};

constexpr size_t kMappedFramerBuffer = 64 * 1024;

// The threaded engine's framer: bytes are kept in a buffer and cut out packet by packet.
// Bytes that cannot begin a sync word are dropped at once, so the buffer never holds more
// than one packet besides the bytes of the last read. A buffer of kMappedFramerBuffer or more
// (a TCP session reads 256 KB at a time) has pages of its own, given back to the system when
// it goes: in the heap of a session's thread it would stay with that thread's arena, which no
// trim of the heap gives back, after the session has gone.
class TBufferFramer {
public:
    explicit TBufferFramer(int limit = kMaxPacket) : FLimit(limit) {}
    void Feed(const char* bytes, size_t count, const TFramerEvents& events);
    // Feed for bytes read straight into the framer's buffer: `read` is given room for up to
    // `room` bytes and gives how many it put there (0 or less: none, handed back as it is).
    int64_t FeedFrom(const std::function<int64_t(char* into, size_t room)>& read, size_t room,
                     const TFramerEvents& events);
    size_t Held() const { return FSize - FStart; }
    size_t Capacity() const { return FCapacity; }
    void Clear()
    {
        FSize = 0;
        FStart = 0;
    }

private:
    void Cut(const TFramerEvents& events);
    // Room for `extra` more bytes after the held ones.
    void Reserve(size_t extra);
    // Drops the first `count` bytes.
    void Drop(size_t count);
    int FLimit;
    std::unique_ptr<char, TFramerBufferRelease> FData;
    size_t FCapacity = 0;
    size_t FSize = 0;
    size_t FStart = 0;
};

} // namespace kym

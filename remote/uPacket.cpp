/*
 * Builds remote packets as byte strings, seals them, and cuts an incoming byte stream back into
 * packets. A maker lays out a zeroed header with class and length; sealing comes last, because
 * both CRCs are taken over the bytes as they then stand. On the receiving side each framer checks
 * the header CRC before it relies on the length field, waits for that many bytes, then checks the
 * data CRC. Good packets go to OnPacket; a bad header is reported to OnNAK as 0, bad data with the
 * packet's own number. Both framers hold a partial packet between calls.
 */
#include "remote/uPacket.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/crc_32.h"
#include "remote/uTraceLog.h"

namespace kym {

namespace {
// kSyncWord in the order its bytes travel, lowest first, so the framers can match it against the
// stream directly.
constexpr char kSyncBytes[4] = {'\x46', '\x12', '\x53', '\x97'};

uint32_t Crc(const char* bytes, size_t count)
{
    // Sealing and checking share this start value; changing it would break agreement with a peer
    // that keeps the old one.
    return BlockCrc32(0xFFFFFFFF, count, bytes);
}

bool LengthOk(int32_t length, int limit)
{
    // The lower bound also refuses negative lengths, which a 16-bit field above 32767 gives once
    // sign-extended. DataCrcOk depends on this check, since its length minus the header size would
    // otherwise wrap as a size_t.
    return length >= kHeaderSize && length <= limit;
}

AnsiString Number(int64_t n)
{
    return std::to_string(n);
}

void TraceBadHeader(const char* header)
{
    if (Tracing())
        TraceLog("Invalid header crc, " + TraceHeaderFields(header));
}

void TraceBadLength(const char* header)
{
    if (Tracing())
        TraceLog("Invalid packet length " + Number(HeaderLength(header)) + " in packet #" +
                 Number(GetU32(header + 8)) + ", " + TraceHeaderFields(header));
}
} // namespace

void PutU32(std::string& s, size_t at, uint32_t v)
{
    // Shifting out one byte at a time gives the same wire order on any host. The string must
    // already reach to at + 4.
    for (int i = 0; i < 4; ++i)
        s[at + i] = char(v >> (8 * i));
}

void PutU16(std::string& s, size_t at, uint16_t v)
{
    s[at] = char(v);
    s[at + 1] = char(v >> 8);
}

void AppendU32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s.push_back(char(v >> (8 * i)));
}

void AppendU64(std::string& s, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        s.push_back(char(v >> (8 * i)));
}

void AppendText(std::string& s, std::string_view text)
{
    AppendU32(s, uint32_t(text.size()));
    s.append(text);
}

TPacket MakePacket(int32_t cls, std::string_view data)
{
    TPacket p;
    // Room for the four zeros that follow a packet sent whole, so they cost no second copy.
    p.reserve(kHeaderSize + data.size() + 4);
    p.assign(kHeaderSize, '\0');
    p.append(data);
    PutU32(p, 4, uint32_t(cls));
    // The field has 16 bits and is read back signed, so the data must stay within kMaxData. Ten
    // data bytes store 34 here.
    PutU16(p, 12, uint16_t(p.size()));
    return p;
}

TPacket MakePacketOfSize(int32_t cls, size_t size)
{
    TPacket p;
    p.reserve(kHeaderSize + size + 4);
    p.assign(kHeaderSize + size, '\0');
    PutU32(p, 4, uint32_t(cls));
    PutU16(p, 12, uint16_t(p.size()));
    return p;
}

uint32_t PacketDataCrc(const TPacket& p)
{
    return Crc(p.data() + kHeaderSize, p.size() - kHeaderSize);
}

void SealPacket(TPacket& p, uint32_t number, uint32_t dataCrc)
{
    PutU32(p, 0, kSyncWord);
    PutU32(p, 8, number);
    // The second length field is the negated length in 16 bits: 28 is stored as 0xFFE4.
    int16_t length = int16_t(GetU16(p.data() + 12));
    PutU16(p, 14, uint16_t(int16_t(-length)));
    PutU32(p, 16, dataCrc);
    // Must come last: this CRC covers the first 20 bytes, which include the number and the data
    // CRC just written.
    PutU32(p, 20, Crc(p.data(), 20));
}

void SealPacket(TPacket& p, uint32_t number)
{
    SealPacket(p, number, PacketDataCrc(p));
}

TPacket MakeResponse(int32_t code, uint32_t answered, uint32_t number, uint32_t note)
{
    std::string data;
    AppendU32(data, answered);
    // A zero note is left out altogether, so a plain response stays at 24 + 4 = 28 bytes, and
    // ResponseNote tells the two forms apart by size.
    if (note != 0)
        AppendU32(data, note);
    TPacket p = MakePacket(code, data);
    SealPacket(p, number);
    return p;
}

uint32_t ResponseNumber(const TPacket& p)
{
    return p.size() >= size_t(kResponseSize) ? GetU32(p.data() + kHeaderSize) : 0;
}

uint32_t ResponseNote(const TPacket& p)
{
    return p.size() >= size_t(kResponseSize) + 4 ? GetU32(p.data() + kResponseSize) : 0;
}

bool HeaderCrcOk(const char* header)
{
    return Crc(header, 20) == GetU32(header + 20);
}

bool DataCrcOk(const char* packet, int length)
{
    return Crc(packet + kHeaderSize, size_t(length - kHeaderSize)) == GetU32(packet + 16);
}

// ---- TByteFramer

void TByteFramer::Feed(const char* bytes, size_t count, const TFramerEvents& events)
{
    // FCount is the whole state: 0 to 3 while matching the sync word, 4 to 23 while filling the
    // header, and from 24 on the bytes of the packet received so far.
    for (size_t i = 0; i < count; ++i) {
        char b = bytes[i];
        if (FCount < 4) {
            if (b == kSyncBytes[FCount])
                FHeader[FCount++] = b;
            else
                FCount = 0;
            continue;
        }
        if (FCount < kHeaderSize) {
            FHeader[FCount++] = b;
            if (FCount < kHeaderSize)
                continue;
            if (!HeaderCrcOk(FHeader)) {
                TraceBadHeader(FHeader);
                FCount = 0;
                if (events.OnNAK)
                    events.OnNAK(0);
                continue;
            }
            FLength = HeaderLength(FHeader);
            if (!LengthOk(FLength, FLimit)) {
                TraceBadLength(FHeader);
                FCount = 0;
                if (events.OnNAK)
                    events.OnNAK(0);
                continue;
            }
            if (Tracing())
                TraceLog("Header CRC okay, receiving " + Number(FLength) + " bytes of data in packet #" +
                         Number(GetU32(FHeader + 8)) + " (" + Number(int32_t(GetU32(FHeader + 4))) + ")");
            // A packet without data has FLength 24, so it is already complete here and is finished
            // by the check below in this same pass.
            FBuffer.assign(FHeader, kHeaderSize);
            FBuffer.reserve(size_t(FLength));
        } else {
            // Take as many data bytes as the packet still needs in one go.
            size_t take = std::min(count - i, size_t(FLength - FCount));
            FBuffer.append(bytes + i, take);
            FCount += int(take);
            // One less than was taken, because the loop's own step adds the last one. A byte after
            // the packet's end then starts the next sync search.
            i += take - 1;
        }
        if (FCount == FLength) {
            FCount = 0;
            if (DataCrcOk(FBuffer.data(), FLength)) {
                if (Tracing())
                    TraceLog("Data CRC okay, received packet #" + Number(GetU32(FHeader + 8)) +
                             " type=" + Number(int32_t(GetU32(FHeader + 4))));
                if (events.OnPacket)
                    events.OnPacket(std::move(FBuffer));
            } else {
                TraceLog("Data CRC error");
                if (events.OnNAK)
                    events.OnNAK(GetU32(FBuffer.data() + 8));
            }
            // A moved-from string has no defined content, and the handler may not have taken the
            // packet at all, so the buffer is emptied either way.
            FBuffer.clear();
        }
    }
}

uint32_t TByteFramer::Abandon()
{
    // From 24 bytes on the header has passed its CRC, and FHeader still holds it because data
    // bytes go to FBuffer. Before that the number is incomplete or unchecked.
    uint32_t number = FCount >= kHeaderSize ? GetU32(FHeader + 8) : 0;
    FCount = 0;
    return number;
}

// ---- TBufferFramer

void TFramerBufferRelease::operator()(char* buffer) const
{
    // Pages must go back with the size they were mapped with, which is why the deleter carries it.
    if (Mapped)
        ::munmap(buffer, Size);
    else
        delete[] buffer;
}

void TBufferFramer::Reserve(size_t extra)
{
    if (FSize + extra <= FCapacity)
        return;
    // The held bytes move to the front of a larger buffer.
    const size_t held = FSize - FStart;
    // At least doubling keeps repeated growth rare. With 200 bytes held in 1000 and 900 more
    // wanted, the new buffer has max(1100, 2000) = 2000 bytes.
    const size_t capacity = std::max(held + extra, FCapacity * 2);
    std::unique_ptr<char, TFramerBufferRelease> data;
    if (capacity >= kMappedFramerBuffer) {
        void* pages = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED)
            throw std::bad_alloc();
        data = std::unique_ptr<char, TFramerBufferRelease>(static_cast<char*>(pages), {capacity, true});
    } else
        data = std::unique_ptr<char, TFramerBufferRelease>(new char[capacity], {capacity, false});
    if (held > 0)
        std::memcpy(data.get(), FData.get() + FStart, held);
    // This frees the old buffer, so the held bytes must have been copied by now, and pointers into
    // the old buffer end here.
    FData = std::move(data);
    FCapacity = capacity;
    FSize = held;
    FStart = 0;
}

void TBufferFramer::Drop(size_t count)
{
    FStart += count;
    // Once nothing is held, both offsets return to 0 and the whole capacity is free again without
    // moving a byte.
    if (FStart >= FSize) {
        FSize = 0;
        FStart = 0;
    }
}

void TBufferFramer::Feed(const char* bytes, size_t count, const TFramerEvents& events)
{
    if (count == 0)
        return;
    Reserve(count);
    std::memcpy(FData.get() + FSize, bytes, count);
    FSize += count;
    Cut(events);
}

int64_t TBufferFramer::FeedFrom(const std::function<int64_t(char*, size_t)>& read, size_t room,
                                const TFramerEvents& events)
{
    Reserve(room);
    const int64_t n = read(FData.get() + FSize, room);
    // FSize has not moved yet, so a failed or empty read leaves the held bytes as they were.
    if (n <= 0)
        return n;
    // A reader that reports more than it was given room for cannot push FSize past the reserved
    // space.
    FSize += size_t(std::min<int64_t>(n, int64_t(room)));
    Cut(events);
    return n;
}

void TBufferFramer::Cut(const TFramerEvents& events)
{
    const std::string_view sync(kSyncBytes, 4);
    for (;;) {
        const std::string_view view(FData.get() + FStart, FSize - FStart);
        size_t at = view.find(sync);
        if (at == std::string_view::npos) {
            // Keep only a tail that may still become a sync word.
            size_t keep = 0;
            // The longest match is tried first. A buffer ending in 46 12 fails for three bytes,
            // matches for two and keeps those two, so a sync word split between reads is still
            // found.
            for (size_t k = std::min<size_t>(3, view.size()); k > 0; --k)
                if (view.substr(view.size() - k) == sync.substr(0, k)) {
                    keep = k;
                    break;
                }
            Drop(view.size() - keep);
            break;
        }
        FStart += at;
        if (FSize - FStart < size_t(kHeaderSize))
            break;
        const char* header = FData.get() + FStart;
        if (!HeaderCrcOk(header) || !LengthOk(HeaderLength(header), FLimit)) {
            if (!HeaderCrcOk(header))
                TraceBadHeader(header);
            else
                TraceBadLength(header);
            // With the header bad its length means nothing, so everything held goes, including
            // bytes after it. A data CRC error below drops just the one packet.
            Clear();
            if (events.OnNAK)
                events.OnNAK(0);
            return;
        }
        int length = HeaderLength(header);
        if (FSize - FStart < size_t(length))
            break;
        if (Tracing(1)) {
            TraceLog(2, "RecvDataLen:" + Number(int64_t(FSize)) + ", i:" + Number(int64_t(FStart)) +
                            ", pktlen:" + Number(length) + ", compare:" + Number(int64_t(FStart) + length));
            TraceLog(1, "Received packet #" + Number(GetU32(header + 8)) + ", type " +
                            Number(int32_t(GetU32(header + 4))) + ", length " + Number(length) +
                            " with valid header crc");
        }
        if (DataCrcOk(header, length)) {
            // The packet is copied out and dropped before the handler runs, so the offsets already
            // stand at the next packet, and the loop takes its view from them afresh.
            TPacket packet(header, size_t(length));
            Drop(size_t(length));
            if (events.OnPacket)
                events.OnPacket(std::move(packet));
        } else {
            uint32_t number = GetU32(header + 8);
            TraceLog("Invalid data crc for packet #" + Number(number));
            Drop(size_t(length));
            if (events.OnNAK)
                events.OnNAK(number);
        }
    }
    // What is held (part of a packet, or the start of a sync word) moves to the front.
    if (FStart > 0) {
        const size_t held = FSize - FStart;
        // The two ranges may overlap, which memcpy does not allow. Moving the rest down matters
        // because Reserve measures free room from FSize and does not count the gap in front.
        std::memmove(FData.get(), FData.get() + FStart, held);
        FSize = held;
        FStart = 0;
    }
}

} // namespace kym

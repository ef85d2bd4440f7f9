/*
 * Turns a key into substitution boxes, ciphers 16-byte blocks with them, and builds a chained
 * string format, a byte-wise feedback mode and two streams on that block step. SetKey comes first:
 * it takes the boxes from a process-wide list guarded by a mutex, or draws them from the key and
 * adds them there. Boxes are shared and read-only once made, while the feedback register and
 * position belong to one cipher and advance with the bytes passed, so both ends must process the
 * same bytes in the same order. Each stream owns a cipher and carries partial blocks between
 * calls.
 */
#include "foundation/uDiamond.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string.h> // explicit_bzero
#include <list>
#include <mutex>
#include <vector>

#include "foundation/crc_32.h"
#include "platform/sys/clock.h"

namespace kym {

// LoadBlock must put byte 0 in the lowest eight bits, so that a right shift by 8 moves a byte to
// the next lower index. With the other byte order Permute would move the bit planes the wrong way.
static_assert(std::endian::native == std::endian::little, "the block permutation assumes little-endian words");

// One permutation of 0..255 for each byte position of each round: 10 * 16 * 256 = 40960 bytes, and
// as much again for the inverses that DecryptBlock needs.
struct TDiamond::TBoxes {
    uint8_t S[kRounds][kBlockSize][256];
    uint8_t Inverse[kRounds][kBlockSize][256];
};

namespace {

// Bounds the memory of the cache, as each entry holds 81920 bytes of boxes. A cipher whose key
// drops out of the list keeps its boxes through its own pointer.
constexpr size_t kCachedKeys = 8;

// The generator that draws the boxes from the key: a CRC-32 register fed with the key bytes,
// each passed through the box made last once there is one.
class TDiamondKeyRand {
public:
    // Keeps a reference, so the key must outlive the generator. It must not be empty either: Next
    // reads a key byte before it looks at the length.
    explicit TDiamondKeyRand(const AnsiString& key) : FKey(key) {}

    // Called after a box is complete. The first box is drawn from the raw key bytes, each later
    // one through the box before it, so the boxes must be made in a fixed order.
    void SetPreviousBox(const uint8_t* box) { FPrevious = box; }

    // A value in 0..m.
    uint32_t Next(uint32_t m)
    {
        // Returns without using a key byte. The last draw of each box comes here, and consuming a
        // byte for it would change every later box.
        if (m == 0)
            return 0;
        // Spreads the top bit of m downwards to get the smallest all-ones mask that covers it: m =
        // 100 gives 127.
        uint32_t mask = m;
        mask |= mask >> 1;
        mask |= mask >> 2;
        mask |= mask >> 4;
        mask |= mask >> 8;
        mask |= mask >> 16;
        const size_t length = FKey.size();
        uint32_t tries = 0;
        uint32_t v;
        do {
            uint8_t keyByte = uint8_t(FKey[FIndex]);
            FAccumulator = UpdateCrc32(FAccumulator, FPrevious ? FPrevious[keyByte] : keyByte);
            // At the end of the key its length is fed in as two bytes before the key starts over.
            // That keeps a key and its repetition apart: "ab" feeds a, b, 2, 0, a, b, while "abab"
            // feeds a, b, a, b, 4, 0.
            if (++FIndex >= length) {
                FIndex = 0;
                FAccumulator = UpdateCrc32(FAccumulator, uint8_t(length & 0xFF));
                FAccumulator = UpdateCrc32(FAccumulator, uint8_t((length >> 8) & 0xFF));
            }
            ++tries;
            // Values above m are drawn again, which avoids favouring some results. With m = 100 a
            // draw of 120 is rejected, but from the 98th try on it becomes 20, so the loop ends
            // for any key. Just eight bits are taken, so m may not exceed 255.
            v = (FAccumulator & 0xFF) & mask;
            // The mask at most doubles m, so after enough tries one subtraction must land.
            if (tries >= 98 && v > m)
                v -= m;
        } while (v > m);
        return v;
    }

private:
    const AnsiString& FKey;
    const uint8_t* FPrevious = nullptr;
    uint32_t FAccumulator = 0xFFFFFFFF;
    size_t FIndex = 0;
};

// Places 255 down to 0, each into the (p+1)-th slot still free.
void DiamondMakeBox(TDiamondKeyRand& rand, uint8_t* box)
{
    // The slots not yet filled, in ascending order; the first freeCount entries are valid.
    uint8_t free[256];
    for (int i = 0; i < 256; ++i)
        free[i] = uint8_t(i);
    int freeCount = 256;
    for (int n = 255; n >= 0; --n) {
        uint32_t p = rand.Next(uint32_t(n));
        box[free[p]] = uint8_t(n);
        // Closes the gap and keeps the order, on which the meaning of the next p depends. With 256
        // free slots and p = 3, 252 bytes move down; when p is the last slot, none do.
        std::memmove(free + p, free + p + 1, size_t(freeCount - int(p) - 1));
        --freeCount;
    }
}

struct TCachedSchedule {
    AnsiString Key;
    // Held as void because TBoxes is private to TDiamond and cannot be named here. The pointer
    // still carries the wiping deleter given to it in SetKey.
    std::shared_ptr<const void> Boxes; // a TDiamond::TBoxes
};

// Guards Cache, both its order and its entries. The boxes themselves are read without it, since
// they no longer change once they are in the list.
std::mutex CacheLock;
std::list<TCachedSchedule> Cache; // most recent first

using u128 = unsigned __int128;

u128 LoadBlock(const uint8_t* p)
{
    u128 v;
    // Copied rather than read through a cast pointer, as callers pass byte buffers with no 16-byte
    // alignment.
    std::memcpy(&v, p, sizeof v);
    return v;
}

void StoreBlock(uint8_t* p, u128 v)
{
    std::memcpy(p, &v, sizeof v);
}

u128 RotateRight(u128 v, int bits)
{
    // A count of 0 needs its own case: the other shift would be by 128, the full width, which is
    // undefined. Permute uses it for bit plane 0.
    return bits == 0 ? v : (v >> bits) | (v << (128 - bits));
}

u128 RotateLeft(u128 v, int bits)
{
    return bits == 0 ? v : (v << bits) | (v >> (128 - bits));
}

// The given bit set in each of the 16 bytes: bit 1 gives 0x02 repeated sixteen times.
u128 BitPlaneMask(int bit)
{
    u128 m = 0;
    for (int i = 0; i < 16; ++i)
        m |= u128(1u << bit) << (8 * i);
    return m;
}

struct TPlaneMasks {
    u128 M[8];
    TPlaneMasks()
    {
        for (int b = 0; b < 8; ++b)
            M[b] = BitPlaneMask(b);
    }
};
const TPlaneMasks kPlanes;

// Bit b of y[i] is bit b of x[(i + b) mod 16]: bit plane b moves down b bytes.
void Permute(const uint8_t* x, uint8_t* y)
{
    u128 v = LoadBlock(x);
    u128 r = 0;
    // Each plane is cut out, turned by whole bytes and merged; planes do not overlap, so OR is
    // enough. Bit 3 of x[1] lands in bit 3 of y[14], wrapping round the block.
    for (int b = 0; b < 8; ++b)
        r |= RotateRight(v & kPlanes.M[b], 8 * b);
    StoreBlock(y, r);
}

// Bit b of y[i] is bit b of x[(i - b) mod 16].
void PermuteInverse(const uint8_t* x, uint8_t* y)
{
    u128 v = LoadBlock(x);
    u128 r = 0;
    for (int b = 0; b < 8; ++b)
        r |= RotateLeft(v & kPlanes.M[b], 8 * b);
    StoreBlock(y, r);
}

// Writes the lowest byte first by shifts, since the header of EncryptString has a fixed byte
// layout.
void PutLE32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

} // namespace

TDiamond::TDiamond() = default;

TDiamond::~TDiamond()
{
    WipeKey();
}

// Looks the key up, builds its boxes on a miss, then resets the feedback state. An empty key and a
// key of one zero byte share a cache entry, as the lookup uses the effective key.
void TDiamond::SetKey(const AnsiString& key)
{
    FKey = key;
    const AnsiString effective = key.empty() ? AnsiString(1, '\0') : key;

    // The boxes of a key are only read once made: a cipher holds the cached ones of its key
    // rather than a copy of them.
    std::shared_ptr<const TBoxes> cached;
    {
        std::lock_guard<std::mutex> lock(CacheLock);
        for (auto it = Cache.begin(); it != Cache.end(); ++it)
            if (it->Key == effective) {
                cached = std::static_pointer_cast<const TBoxes>(it->Boxes);
                // Moves the entry to the front, so that the one dropped from the back is the least
                // recently used. Splicing relinks the node without copying it.
                Cache.splice(Cache.begin(), Cache, it);
                break;
            }
    }
    if (cached) {
        FBoxes = std::move(cached);
    } else {
        // Every byte is written below (each drawn box is a permutation of 0..255, and so is
        // its inverse), so the table is not cleared first; it is wiped once the cache and the
        // last cipher of the key have let go of it.
        std::shared_ptr<TBoxes> made(new TBoxes, [](TBoxes* boxes) {
            explicit_bzero(boxes, sizeof(TBoxes));
            delete boxes;
        });
        // Drawn outside the lock so that other keys are not held up meanwhile. Two threads that
        // miss the same key at once each build equal boxes, and either set gives the same cipher
        // text.
        TDiamondKeyRand rand(effective);
        for (int r = 0; r < kRounds; ++r)
            for (int j = 0; j < kBlockSize; ++j) {
                DiamondMakeBox(rand, made->S[r][j]);
                rand.SetPreviousBox(made->S[r][j]);
            }
        for (int r = 0; r < kRounds; ++r)
            for (int j = 0; j < kBlockSize; ++j)
                for (int x = 0; x < 256; ++x)
                    made->Inverse[r][j][made->S[r][j][x]] = uint8_t(x);
        // Must come before the move below, which leaves `made` empty.
        FBoxes = made;
        std::lock_guard<std::mutex> lock(CacheLock);
        Cache.push_front({effective, std::move(made)});
        if (Cache.size() > kCachedKeys)
            Cache.pop_back();
    }

    // The register starts as the encryption of a zero block, as if InitFeedback had been given
    // one. The boxes must be in place by now.
    std::memset(FFedBack, 0, sizeof FFedBack);
    uint8_t zero[kBlockSize] = {};
    EncryptBlock(zero, FRegister);
    FPosition = 0;
}

// Ciphers in use keep their boxes; the next SetKey of a dropped key draws the same ones again.
void TDiamond::ClearKeyScheduleCache()
{
    std::lock_guard<std::mutex> lock(CacheLock);
    Cache.clear();
}

void TDiamond::WipeKey()
{
    // Zeros go in before clear, which just shortens the string and may leave its old bytes in
    // memory.
    std::fill(FKey.begin(), FKey.end(), '\0');
    FKey.clear();
    // The boxes are the key's shared ones (see SetKey), wiped when the last holder lets go;
    // with none, every block enciphers to zeros.
    FBoxes.reset();
    std::memset(FRegister, 0, sizeof FRegister);
    std::memset(FFedBack, 0, sizeof FFedBack);
    FPosition = 0;
}

// Ten rounds of substitution with the bit permutation between them, so nine permutations. The work
// is done in local buffers, which lets `in` and `out` be the same block, as EncryptPlain needs.
void TDiamond::EncryptBlock(const uint8_t* in, uint8_t* out) const
{
    if (!FBoxes) {
        // No key yet: every box is empty, as after WipeKey.
        std::memset(out, 0, kBlockSize);
        return;
    }
    uint8_t z[kBlockSize];
    uint8_t y[kBlockSize];
    for (int j = 0; j < kBlockSize; ++j)
        z[j] = FBoxes->S[0][j][in[j]];
    for (int r = 1; r < kRounds; ++r) {
        Permute(z, y);
        for (int j = 0; j < kBlockSize; ++j)
            z[j] = FBoxes->S[r][j][y[j]];
    }
    std::memcpy(out, z, kBlockSize);
}

void TDiamond::DecryptBlock(const uint8_t* in, uint8_t* out) const
{
    if (!FBoxes) {
        std::memset(out, 0, kBlockSize);
        return;
    }
    uint8_t z[kBlockSize];
    uint8_t y[kBlockSize];
    // Undoes the rounds from the last to the first. The last round has no permutation after it, so
    // its boxes are undone before the first PermuteInverse.
    for (int j = 0; j < kBlockSize; ++j)
        z[j] = FBoxes->Inverse[kRounds - 1][j][in[j]];
    for (int r = kRounds - 2; r >= 0; --r) {
        PermuteInverse(z, y);
        for (int j = 0; j < kBlockSize; ++j)
            z[j] = FBoxes->Inverse[r][j][y[j]];
    }
    std::memcpy(out, z, kBlockSize);
}

TDiamond::TBlock TDiamond::EncryptBlock(const TBlock& in) const
{
    TBlock out;
    EncryptBlock(in.data(), out.data());
    return out;
}

TDiamond::TBlock TDiamond::DecryptBlock(const TBlock& in) const
{
    TBlock out;
    DecryptBlock(in.data(), out.data());
    return out;
}

// Both ends must start from the same block. FFedBack needs no clearing, because all 16 of its
// bytes are overwritten before it is next enciphered.
void TDiamond::InitFeedback(const uint8_t* block)
{
    EncryptBlock(block, FRegister);
    FPosition = 0;
}

// Works in place and keeps its position between calls, so a text may be split anywhere. Starting
// at position 10 with 40 bytes, 6 single steps finish the block, two whole blocks follow and 2
// bytes leave the position at 2.
void TDiamond::EncryptFeedback(int64_t count, uint8_t* buffer)
{
    int64_t i = 0;
    auto step = [&] {
        uint8_t plain = buffer[i];
        FFedBack[FPosition] = plain;
        buffer[i] = plain ^ FRegister[FPosition];
        ++i;
        if (++FPosition == kBlockSize) {
            EncryptBlock(FFedBack, FRegister);
            FPosition = 0;
        }
    };
    while (i < count && FPosition != 0)
        step();
    // Whole steps at once: the same bytes as one at a time.
    for (; count - i >= kBlockSize; i += kBlockSize) {
        // The plain bytes must be saved before the XOR overwrites them, since the next register is
        // made from them.
        std::memcpy(FFedBack, buffer + i, kBlockSize);
        for (int j = 0; j < kBlockSize; ++j)
            buffer[i + j] ^= FRegister[j];
        EncryptBlock(FFedBack, FRegister);
    }
    while (i < count)
        step();
}

void TDiamond::DecryptFeedback(int64_t count, uint8_t* buffer)
{
    int64_t i = 0;
    auto step = [&] {
        uint8_t plain = buffer[i] ^ FRegister[FPosition];
        FFedBack[FPosition] = plain;
        buffer[i] = plain;
        ++i;
        if (++FPosition == kBlockSize) {
            EncryptBlock(FFedBack, FRegister);
            FPosition = 0;
        }
    };
    while (i < count && FPosition != 0)
        step();
    for (; count - i >= kBlockSize; i += kBlockSize) {
        for (int j = 0; j < kBlockSize; ++j)
            buffer[i + j] ^= FRegister[j];
        // Here the copy follows the XOR: the buffer holds plain bytes from then on, and these are
        // what the encrypting side fed back.
        std::memcpy(FFedBack, buffer + i, kBlockSize);
        EncryptBlock(FFedBack, FRegister);
    }
    while (i < count)
        step();
}

void TDiamond::EncryptPlain(uint8_t* block) const
{
    EncryptBlock(block, block);
}

AnsiString TDiamond::EncryptString(const AnsiString& plain) const
{
    const size_t n = plain.size();
    // In 1..16, never 0, so the last byte always tells how much to remove. A text of 20 bytes gets
    // 12 and an empty one gets 16, which makes the shortest packet 32 bytes.
    const uint8_t pad = uint8_t(kBlockSize - n % kBlockSize);
    std::vector<uint8_t> padded(plain.begin(), plain.end());
    padded.insert(padded.end(), pad, pad);

    // Both checks run over the text with its padding. The sum wraps at 32 bits.
    uint32_t crc = 0xFFFFFFFF;
    uint32_t sum = 0;
    for (uint8_t b : padded) {
        crc = UpdateCrc32(crc, b);
        sum += b;
    }
    uint8_t header[kBlockSize] = {};
    PutLE32(header, crc);
    PutLE32(header + 4, sum);
    // The tick count varies the header, and through the chain every block after it, so equal texts
    // sent at different ticks give different packets.
    PutLE32(header + 8, GetTickCount());

    AnsiString out(kBlockSize + padded.size(), '\0');
    uint8_t* o = reinterpret_cast<uint8_t*>(out.data());
    uint8_t chain[kBlockSize];
    EncryptBlock(header, o);
    // The chain starts from the header enciphered twice; the reader gets the same value by
    // enciphering the first block it received.
    EncryptBlock(o, chain);
    for (size_t pos = 0; pos < padded.size(); pos += kBlockSize) {
        for (int j = 0; j < kBlockSize; ++j)
            chain[j] ^= padded[pos + size_t(j)];
        EncryptPlain(chain);
        std::memcpy(o + kBlockSize + pos, chain, kBlockSize);
    }
    return out;
}

AnsiString TDiamond::DecryptString(const AnsiString& cipher) const
{
    const size_t n = cipher.size();
    // The least that EncryptString makes is a header block and one padded block. This also keeps
    // the last-byte access below within bounds.
    if (n < 2 * size_t(kBlockSize) || n % kBlockSize != 0)
        return {};
    const uint8_t* in = reinterpret_cast<const uint8_t*>(cipher.data());
    AnsiString plain(n - kBlockSize, '\0');
    uint8_t* p = reinterpret_cast<uint8_t*>(plain.data());
    uint8_t chain[kBlockSize];
    EncryptBlock(in, chain);
    for (size_t pos = kBlockSize; pos < n; pos += kBlockSize) {
        uint8_t block[kBlockSize];
        DecryptBlock(in + pos, block);
        for (int j = 0; j < kBlockSize; ++j)
            p[pos - kBlockSize + size_t(j)] = block[j] ^ chain[j];
        // The next block is chained to this cipher block, not to its plain text.
        std::memcpy(chain, in + pos, kBlockSize);
    }
    const uint8_t pad = p[plain.size() - 1];
    // At least 16 plain bytes exist here, so a count in this range cannot take the length below
    // zero.
    if (pad < 1 || pad > kBlockSize)
        return {};
    plain.resize(plain.size() - pad);
    return plain;
}

// ---- Streams -------------------------------------------------------------------------------

TDiamondEncryptionStream::TDiamondEncryptionStream(TStream& dest, const AnsiString& key)
    : FDest(dest), FCipher(std::make_unique<TDiamond>())
{
    FCipher->SetKey(key);
}

TDiamondEncryptionStream::~TDiamondEncryptionStream()
{
    try {
        Finish();
    } catch (...) {
        // A destructor cannot report it; callers that must know call Finish first.
    }
    if (FCipher)
        FCipher->WipeKey();
}

void TDiamondEncryptionStream::Finish()
{
    if (FFinished)
        return;
    // Set before the write, so that when the destination throws, the destructor does not write the
    // tail again; it then just wipes the key.
    FFinished = true;
    if (FCarried > 0) {
        uint8_t block[TDiamond::kBlockSize] = {};
        std::memcpy(block, FCarry, size_t(FCarried));
        FCarried = 0;
        FCipher->EncryptFeedback(TDiamond::kBlockSize, block);
        FDest.WriteBuffer(block, TDiamond::kBlockSize);
    }
    FCipher->WipeKey();
    std::memset(FCarry, 0, sizeof FCarry);
}

int64_t TDiamondEncryptionStream::Read(void*, int64_t)
{
    throw EDiamondEncryptionError("Can not read from an encryption stream");
}

// Sends on whole blocks and carries the rest, so FCarried stays below 16. With 10 bytes carried
// and 30 new ones, 32 are written, 22 of them new, and 8 are carried. If the destination throws,
// the cipher and the carry have already moved on, so the call cannot be repeated.
int64_t TDiamondEncryptionStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0)
        return 0;
    if (FFinished)
        throw EDiamondEncryptionError("Can not write to a finished encryption stream");
    FPassed += count;
    const int64_t total = FCarried + count;
    const int64_t whole = total - total % TDiamond::kBlockSize;
    const uint8_t* src = static_cast<const uint8_t*>(buffer);
    if (whole == 0) {
        std::memcpy(FCarry + FCarried, src, size_t(count));
        FCarried += int32_t(count);
        return count;
    }
    std::vector<uint8_t> work(static_cast<size_t>(whole));
    std::memcpy(work.data(), FCarry, size_t(FCarried));
    const int64_t fromNew = whole - FCarried;
    std::memcpy(work.data() + FCarried, src, size_t(fromNew));
    FCarried = int32_t(count - fromNew);
    std::memcpy(FCarry, src + fromNew, size_t(FCarried));
    FCipher->EncryptFeedback(whole, work.data());
    FDest.WriteBuffer(work.data(), whole);
    return count;
}

// Nothing moves; just the calls that ask for or confirm the current position are accepted. FPassed
// counts plain bytes taken in, including those still carried.
int64_t TDiamondEncryptionStream::Seek(int64_t offset, TSeekOrigin origin)
{
    if ((origin == soCurrent && offset == 0) || (origin == soBeginning && offset == FPassed))
        return FPassed;
    throw EDiamondEncryptionError("Can not seek in an encryption stream");
}

TDiamondDecryptionStream::TDiamondDecryptionStream(TStream& source, const AnsiString& key)
    : FSource(source), FCipher(std::make_unique<TDiamond>())
{
    FCipher->SetKey(key);
}

TDiamondDecryptionStream::~TDiamondDecryptionStream()
{
    FCipher->WipeKey();
    std::memset(FCarry, 0, sizeof FCarry);
}

// Serves deciphered bytes left from the last call first, then reads whole blocks. With an empty
// carry and 20 bytes wanted, 32 are read, 20 delivered and 12 carried.
int64_t TDiamondDecryptionStream::Read(void* buffer, int64_t count)
{
    if (count <= 0)
        return 0;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    const int64_t fromCarry = std::min<int64_t>(FCarried, count);
    std::memcpy(out, FCarry, size_t(fromCarry));
    std::memmove(FCarry, FCarry + fromCarry, size_t(FCarried - fromCarry));
    FCarried -= int32_t(fromCarry);
    int64_t delivered = fromCarry;

    const int64_t wanted = count - fromCarry;
    if (wanted > 0) {
        const int64_t toRead = (wanted + TDiamond::kBlockSize - 1) / TDiamond::kBlockSize * TDiamond::kBlockSize;
        std::vector<uint8_t> work(static_cast<size_t>(toRead));
        int64_t got = 0;
        // A source may return less than asked without being at its end, so reading goes on until
        // the blocks are full or nothing more comes.
        while (got < toRead) {
            int64_t n = FSource.Read(work.data() + got, toRead - got);
            if (n <= 0)
                break;
            got += n;
        }
        FCipher->DecryptFeedback(got, work.data());
        const int64_t give = std::min(wanted, got);
        std::memcpy(out + fromCarry, work.data(), size_t(give));
        // At most 15 bytes, since toRead exceeds `wanted` by less than a block. The carry was
        // emptied above whenever this point is reached, so nothing is overwritten.
        FCarried = int32_t(got - give);
        std::memcpy(FCarry, work.data() + give, size_t(FCarried));
        delivered += give;
    }
    FPassed += delivered;
    return delivered;
}

int64_t TDiamondDecryptionStream::Write(const void*, int64_t)
{
    throw EDiamondDecryptionError("Can not write to a decryption stream");
}

int64_t TDiamondDecryptionStream::Seek(int64_t offset, TSeekOrigin origin)
{
    if ((origin == soCurrent && offset == 0) || (origin == soBeginning && offset == FPassed))
        return FPassed;
    if (origin == soEnd && offset == 0)
        return FSource.Size() + FPassed - FSource.Position();
    throw EDiamondDecryptionError("Illegal seek in decryption stream");
}

} // namespace kym

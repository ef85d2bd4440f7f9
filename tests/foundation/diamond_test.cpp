/*
 * Pins down the Diamond cipher in its four forms: single blocks of 16 bytes, a feedback mode, a
 * string format and a pair of streams. Fixed vectors hold the exact bytes, while the other tests
 * compare two objects or undo an encryption. Feedback calls move a register inside the object, so
 * both sides of a comparison must start from a fresh SetKey or InitFeedback and pass the same
 * number of bytes. The string format also depends on the tick count, which a fake clock holds
 * still where the exact result matters. The streams are measured against the feedback mode.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "foundation/uDiamond.h"
#include "platform/rtl/streams.h"
#include "platform/sys/clock.h"

namespace kym {
namespace {

AnsiString ToHex(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    AnsiString out;
    for (char c : bytes) {
        // char may be signed, and a byte such as 0xbd would then shift as a negative number and
        // give an index outside the digits. As uint8_t it gives 11 and 13, "bd".
        out += digits[uint8_t(c) >> 4];
        out += digits[uint8_t(c) & 15];
    }
    return out;
}

// Counting(3, 65) is "ABC". The values may run past 127, as in Counting(100, 30), which ends at
// 129.
AnsiString Counting(int n, int from = 0)
{
    AnsiString s;
    for (int i = 0; i < n; ++i)
        s += char(from + i);
    return s;
}

// The plain text must hold at least 16 bytes, as exactly one block is read from its pointer. The
// result has 32 digits.
AnsiString EncryptBlockHex(const TDiamond& d, const AnsiString& plain)
{
    uint8_t out[16];
    d.EncryptBlock(reinterpret_cast<const uint8_t*>(plain.data()), out);
    return ToHex(std::string_view(reinterpret_cast<const char*>(out), 16));
}

// Vectors worked out with an independent model of the algorithm (key schedule from the CRC-32
// driven generator, permutation and rounds, feedback and string formats as the system
// describes them), written separately from this code.
struct TGolden {
    AnsiString Key;
    const char* ZeroBlock;     // E(16 zero bytes)
    const char* CountingBlock; // E(00 01 .. 0f)
    const char* Feedback40;    // feedback encryption of bytes 0..39 after setting the key
    const char* HelloString;   // EncryptString("Hello, world") with the tick count 1234
};

// In each row the feedback text starts with the zero block XORed with the plain bytes 0, 1, 2 and
// so on: 8a with 01 gives 8b in the first row. It stays at 40 bytes, as this mode does not pad.
// The string is 32 bytes: a header block, then 12 characters with 4 of padding.
const TGolden kGolden[] = {
    {"", "bd8a2d901a802960321bba6eed523aa9", "5fffcba77f1ff3f693e431901a571807",
     "bd8b2f931e852f673a12b065e15f34a64feed9b46b0ae5e18bfd2b8b064a06180dd92eb66e5dc9c5",
     "dda31f8a2d4f3c1bffa9b53375bd64cced2591cb8cbf9897c17fe1088609d060"},
    {"Kym", "55db8895bae4e5e9e5058908b64356cf", "7edc6405f6b75ee87ee9180423d5263f",
     "55da8a96bee1e3eeed0c8303ba4e58c06ecd7616e2a248ff66f0021f3fc8382091956ff949446469",
     "1b65071ee78c4965411f69b4b62e94d481eb366a86fe14767d7f7d03f362a8d8"},
    {Counting(39, 1), "5fd2fd29e23d3fb8ca0dc84b4b000638", "0c5672e6e5f41eb0ce4743c31a9a804b",
     "5fd3ff2ae63839bfc204c240470d08371c4760f5f1e108a7d65e59d806879e54804a1b2a5dbabd3c",
     "4b6583344fad0b117d8f015b0299c83ce83d1ccd2e73ed775ad8ad5629848dae"},
};

// Puts a fake clock in place for one scope and takes it away at the end. The clock is a member, so
// the pointer given to SetClock stays valid exactly as long as it is installed.
class FixedClock {
public:
    explicit FixedClock(uint64_t now) : FClock(now) { SetClock(&FClock); }
    ~FixedClock() { SetClock(nullptr); }
    TFakeClock& Clock() { return FClock; }

private:
    TFakeClock FClock;
};

TEST(Diamond, GoldenVectors)
{
    // The cache is emptied once, before the first pass. The second pass meets the same keys again,
    // so schedules taken from the cache must give the same bytes as freshly computed ones.
    for (bool cached : {false, true}) {
        if (!cached)
            TDiamond::ClearKeyScheduleCache();
        for (const TGolden& g : kGolden) {
            SCOPED_TRACE("key " + ToHex(g.Key) + (cached ? " (cached)" : ""));
            TDiamond d;
            d.SetKey(g.Key);
            EXPECT_EQ(EncryptBlockHex(d, AnsiString(16, '\0')), g.ZeroBlock);
            EXPECT_EQ(EncryptBlockHex(d, Counting(16)), g.CountingBlock);

            AnsiString buffer = Counting(40);
            // Works in place and still starts at the beginning of the feedback, since the single
            // blocks encrypted above do not move the register.
            d.EncryptFeedback(40, reinterpret_cast<uint8_t*>(buffer.data()));
            EXPECT_EQ(ToHex(buffer), g.Feedback40);

            FixedClock clock(1234);
            AnsiString cipher = d.EncryptString("Hello, world");
            EXPECT_EQ(ToHex(cipher), g.HelloString);
            EXPECT_EQ(d.DecryptString(cipher), "Hello, world");
        }
    }
}

TEST(Diamond, EmptyKeyIsOneZeroByte)
{
    TDiamond a;
    TDiamond b;
    a.SetKey("");
    b.SetKey(AnsiString(1, '\0'));
    EXPECT_EQ(EncryptBlockHex(a, Counting(16)), EncryptBlockHex(b, Counting(16)));
    // Only the ciphers agree; Key() still returns the key as it was set.
    EXPECT_EQ(a.Key(), "");
}

TEST(Diamond, BlocksDecryptToWhatWasEncrypted)
{
    std::mt19937 rng(7);
    TDiamond d;
    // The length is given because the key has a zero byte inside, where a plain C string would
    // end. The key compared below differs from it in just that byte.
    d.SetKey(std::string("a longer key with \xFF and \x00 bytes", 31));
    for (int i = 0; i < 200; ++i) {
        TDiamond::TBlock in;
        for (auto& b : in)
            b = uint8_t(rng());
        EXPECT_EQ(d.DecryptBlock(d.EncryptBlock(in)), in);
    }
    // A different key gives a different cipher.
    TDiamond other;
    other.SetKey("a longer key with \xFF and \x01 bytes");
    EXPECT_NE(EncryptBlockHex(d, Counting(16)), EncryptBlockHex(other, Counting(16)));
}

TEST(Diamond, FeedbackModeStaysInStepAcrossPieces)
{
    const AnsiString plain = Counting(100, 30);
    TDiamond whole;
    whole.SetKey("Kym");
    AnsiString expected = plain;
    whole.EncryptFeedback(int64_t(expected.size()), reinterpret_cast<uint8_t*>(expected.data()));

    TDiamond pieces;
    pieces.SetKey("Kym");
    AnsiString got = plain;
    size_t pos = 0;
    // The steps add up to 100 and end at 1, 16, 32, 49, 52 and 100, so pieces stop inside a block,
    // on its edge and beyond it. The object has to remember its place within the block between
    // calls.
    for (size_t step : {1, 15, 16, 17, 3, 48}) {
        pieces.EncryptFeedback(int64_t(step), reinterpret_cast<uint8_t*>(got.data() + pos));
        pos += step;
    }
    EXPECT_EQ(got, expected);

    // Needs an object of its own, because the register of the one that encrypted has already moved
    // on.
    TDiamond back;
    back.SetKey("Kym");
    back.DecryptFeedback(int64_t(got.size()), reinterpret_cast<uint8_t*>(got.data()));
    EXPECT_EQ(got, plain);

    // InitFeedback restarts from the given block; the zero block is where SetKey starts.
    TDiamond restarted;
    restarted.SetKey("Kym");
    AnsiString junk = "junk";
    // Four bytes leave the object in the middle of a block, so InitFeedback has to reset that
    // place as well as the register.
    restarted.EncryptFeedback(4, reinterpret_cast<uint8_t*>(junk.data()));
    const uint8_t zero[16] = {};
    restarted.InitFeedback(zero);
    AnsiString again = plain;
    restarted.EncryptFeedback(int64_t(again.size()), reinterpret_cast<uint8_t*>(again.data()));
    EXPECT_EQ(again, expected);
}

TEST(Diamond, StringFormatSizesAndRoundTrips)
{
    TDiamond d;
    d.SetKey("packet key");
    std::mt19937 rng(11);
    for (size_t n = 0; n <= 50; ++n) {
        AnsiString plain;
        // At least about a quarter of the bytes are zero, so a length found by looking for a zero
        // byte would fail here.
        for (size_t i = 0; i < n; ++i)
            plain += char(rng() % 4 == 0 ? 0 : rng()); // binary, with plenty of zero bytes
        AnsiString cipher = d.EncryptString(plain);
        // A header block, the text, and 1 to 16 bytes of padding: 12 bytes give 16 + 12 + 4 = 32.
        // A text that fills its last block still gets a whole block more, so 16 bytes give 48.
        EXPECT_EQ(cipher.size(), 16 + n + (16 - n % 16)) << n;
        EXPECT_EQ(d.DecryptString(cipher), plain) << n;
    }
    EXPECT_EQ(d.EncryptString("").size(), 32u);
    EXPECT_EQ(d.EncryptString(AnsiString(16, 'x')).size(), 48u);
}

TEST(Diamond, EncryptStringLeavesTheFeedbackRegisterAlone)
{
    TDiamond a;
    TDiamond b;
    a.SetKey("k");
    b.SetKey("k");
    (void)a.EncryptString("anything");
    AnsiString x = "same bytes";
    AnsiString y = x;
    // The second object encrypted no string and serves as the measure: had EncryptString moved the
    // register, the two results would differ.
    a.EncryptFeedback(int64_t(x.size()), reinterpret_cast<uint8_t*>(x.data()));
    b.EncryptFeedback(int64_t(y.size()), reinterpret_cast<uint8_t*>(y.data()));
    EXPECT_EQ(x, y);
}

TEST(Diamond, TheTickCountMakesEachStringDifferent)
{
    FixedClock clock(5000);
    TDiamond d;
    d.SetKey("k");
    AnsiString first = d.EncryptString("same text");
    // One tick is enough to change the result. DecryptString is not told the tick count, so
    // whatever it needs travels with the cipher text.
    clock.Clock().Advance(1);
    AnsiString second = d.EncryptString("same text");
    EXPECT_NE(first, second);
    EXPECT_EQ(d.DecryptString(first), "same text");
    EXPECT_EQ(d.DecryptString(second), "same text");
}

// A cipher text whose last deciphered byte is the given value.
AnsiString WithLastPlainByte(const TDiamond& d, uint8_t last)
{
    // Builds the string format by hand. The first block may hold anything; its encryption is the
    // chain value that is XORed into the next plain block before that is encrypted. Decrypting
    // takes the same steps back, so the chosen last byte arrives where the padding length is
    // expected. The object must already have its key.
    TDiamond::TBlock header{};
    header[0] = 0x42;
    TDiamond::TBlock chain = d.EncryptBlock(header);
    TDiamond::TBlock plain{};
    plain[15] = last;
    TDiamond::TBlock mixed;
    for (int j = 0; j < 16; ++j)
        mixed[size_t(j)] = plain[size_t(j)] ^ chain[size_t(j)];
    TDiamond::TBlock block = d.EncryptBlock(mixed);
    return AnsiString(reinterpret_cast<const char*>(header.data()), 16)
        + AnsiString(reinterpret_cast<const char*>(block.data()), 16);
}

TEST(Diamond, MalformedStringsGiveNothing)
{
    TDiamond d;
    d.SetKey("k");
    AnsiString good = d.EncryptString("0123456789abcdefXYZ");
    ASSERT_EQ(good.size(), 48u);
    // 31 bytes is one short of the smallest valid string, a header and one block.
    EXPECT_EQ(d.DecryptString(good.substr(0, 31)), "");
    EXPECT_EQ(d.DecryptString(""), "");
    EXPECT_EQ(d.DecryptString(good + "x"), ""); // not whole blocks
    EXPECT_EQ(d.DecryptString(good.substr(0, 40)), "");
    // The last plain byte says how many bytes to cut and must lie between 1 and 16. So 0, 17 and
    // 255 give an empty result, while 1 leaves the 15 zero bytes before it.
    EXPECT_EQ(d.DecryptString(WithLastPlainByte(d, 0)), "");
    EXPECT_EQ(d.DecryptString(WithLastPlainByte(d, 17)), "");
    EXPECT_EQ(d.DecryptString(WithLastPlainByte(d, 0xFF)), "");
    EXPECT_EQ(d.DecryptString(WithLastPlainByte(d, 1)), AnsiString(15, '\0'));
    // Deciphering with the wrong key does not fail loudly either.
    TDiamond wrong;
    wrong.SetKey("K");
    // A wrong key may give an empty text or garbage, depending on the last byte it yields, so the
    // test only asks that it is not the plain text.
    EXPECT_NE(wrong.DecryptString(good), "0123456789abcdefXYZ");
}

TEST(Diamond, WipeKeyClearsEverything)
{
    TDiamond d;
    d.SetKey("secret");
    d.WipeKey();
    EXPECT_EQ(d.Key(), "");
    // Without its key the object gives 16 zero bytes for a block, printed as 32 digits. Setting a
    // key afterwards makes it work as new.
    EXPECT_EQ(EncryptBlockHex(d, Counting(16)), AnsiString(32, '0'));
    d.SetKey("Kym");
    EXPECT_EQ(EncryptBlockHex(d, AnsiString(16, '\0')), kGolden[1].ZeroBlock);
}

TEST(DiamondStreams, TwentyBytesMakeTwoBlocks)
{
    const AnsiString plain = Counting(20, 65);
    TMemoryStream cipher;
    {
        // The inner scope matters: the last 4 bytes wait for a full block, and the destructor pads
        // and writes them. Position counts the plain bytes, so it says 20 although 32 reach the
        // target.
        TDiamondEncryptionStream enc(cipher, "archive key");
        EXPECT_EQ(enc.Write(plain.data(), 20), 20);
        EXPECT_EQ(enc.Position(), 20);
    }
    ASSERT_EQ(cipher.Size(), 32);

    // The stream is the feedback mode with the tail padded with zeros.
    TDiamond d;
    d.SetKey("archive key");
    AnsiString expected = plain + AnsiString(12, '\0');
    d.EncryptFeedback(32, reinterpret_cast<uint8_t*>(expected.data()));
    EXPECT_EQ(AnsiString(reinterpret_cast<const char*>(cipher.Memory()), 32), expected);

    // Writing left the position at the end, so without this the reader would find nothing.
    cipher.SetPosition(0);
    TDiamondDecryptionStream dec(cipher, "archive key");
    char got[20];
    EXPECT_EQ(dec.Read(got, 20), 20);
    EXPECT_EQ(AnsiString(got, 20), plain);
    EXPECT_EQ(dec.Position(), 20);
}

TEST(DiamondStreams, ByteWritesEqualOneWriteAndReadsInAnyPieces)
{
    std::mt19937 rng(3);
    AnsiString plain;
    for (int i = 0; i < 1000; ++i)
        plain += char(rng());

    TMemoryStream once;
    {
        TDiamondEncryptionStream enc(once, "k");
        enc.WriteBuffer(plain.data(), int64_t(plain.size()));
    }
    TMemoryStream bytes;
    {
        TDiamondEncryptionStream enc(bytes, "k");
        for (char c : plain)
            enc.WriteBuffer(&c, 1);
        // Finish writes the padded tail at once and closes the stream to further writes. The
        // destructor then adds nothing more, or the sizes compared below would differ.
        enc.Finish();
        EXPECT_THROW(enc.Write("x", 1), EDiamondEncryptionError);
    }
    // 1000 is not a multiple of 16; 63 blocks make 1008.
    ASSERT_EQ(once.Size(), 1008);
    ASSERT_EQ(bytes.Size(), once.Size());
    EXPECT_EQ(std::memcmp(once.Memory(), bytes.Memory(), 1008), 0);

    once.SetPosition(0);
    TDiamondDecryptionStream dec(once, "k");
    AnsiString got;
    size_t step = 1;
    char buffer[64];
    for (;;) {
        int64_t n = dec.Read(buffer, int64_t(step));
        got.append(buffer, size_t(n));
        if (n < int64_t(step))
            break;
        // Gives 1, 6, 11 and so on up to 41, then 9, which meets the blocks at changing places and
        // stays below the 64 bytes of the buffer. A read shorter than asked for marks the end.
        step = step % 37 + 5;
    }
    // The reader gets the zero padding too; the plain length is known from elsewhere.
    ASSERT_EQ(got.size(), 1008u);
    EXPECT_EQ(got.substr(0, plain.size()), plain);
    EXPECT_EQ(dec.Read(buffer, 10), 0);
}

TEST(DiamondStreams, UnsupportedOperationsRaise)
{
    TMemoryStream target;
    TDiamondEncryptionStream enc(target, "k");
    enc.WriteBuffer("abc", 3);
    char c;
    try {
        enc.Read(&c, 1);
        FAIL();
    } catch (const EDiamondEncryptionError& e) {
        EXPECT_STREQ(e.what(), "Can not read from an encryption stream");
    }
    // Seek works only as a question or as a move to the place the stream is at already; a real
    // move raises.
    EXPECT_EQ(enc.Seek(0, soCurrent), 3);
    EXPECT_EQ(enc.Seek(3, soBeginning), 3);
    try {
        enc.Seek(0, soBeginning);
        FAIL();
    } catch (const EDiamondEncryptionError& e) {
        EXPECT_STREQ(e.what(), "Can not seek in an encryption stream");
    }

    TMemoryStream source;
    source.WriteBuffer(AnsiString(48, 'z').data(), 48);
    source.SetPosition(0);
    TDiamondDecryptionStream dec(source, "k");
    try {
        dec.Write("x", 1);
        FAIL();
    } catch (const EDiamondDecryptionError& e) {
        EXPECT_STREQ(e.what(), "Can not write to a decryption stream");
    }
    char buffer[5];
    // Five bytes are handed out, but the source has moved by a whole block of 16.
    EXPECT_EQ(dec.Read(buffer, 5), 5);
    EXPECT_EQ(dec.Seek(0, soCurrent), 5);
    EXPECT_EQ(dec.Seek(5, soBeginning), 5);
    // Size of the source + passed bytes - the source's position: 48 + 5 - 16.
    EXPECT_EQ(dec.Seek(0, soEnd), 37);
    EXPECT_EQ(dec.Size(), 37);
    try {
        // Even one byte forward is refused, although there is data left to read.
        dec.Seek(1, soCurrent);
        FAIL();
    } catch (const EDiamondDecryptionError& e) {
        EXPECT_STREQ(e.what(), "Illegal seek in decryption stream");
    }
}

} // namespace
} // namespace kym

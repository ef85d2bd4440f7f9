// The Diamond2 block cipher (16-byte blocks, 10 rounds, key-dependent substitution boxes)
// and the three ways the system uses it: the packet string format, a byte-wise feedback mode
// and the feedback-mode streams of the archive tools. Peers decipher what is written here, so
// every format is fixed to the byte.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/object.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/types.h"

namespace kym {

KYM_DECLARE_EXCEPTION(EDiamondEncryptionError, Exception)
KYM_DECLARE_EXCEPTION(EDiamondDecryptionError, Exception)

class TDiamond : public TObject {
public:
    static constexpr int kBlockSize = 16;
    static constexpr int kRounds = 10;
    using TBlock = std::array<uint8_t, kBlockSize>;

    TDiamond();
    ~TDiamond() override;
    TDiamond(const TDiamond&) = delete;
    TDiamond& operator=(const TDiamond&) = delete;

    // Setting the key builds the boxes (an empty key counts as one zero byte) and starts the
    // feedback register anew.
    const AnsiString& Key() const { return FKey; }
    void SetKey(const AnsiString& key);
    // Overwrites the key and the feedback state with zeros, clears the key and lets go of the
    // boxes (every block then enciphers to zeros).
    void WipeKey();

    void EncryptBlock(const uint8_t* in, uint8_t* out) const;
    void DecryptBlock(const uint8_t* in, uint8_t* out) const;
    TBlock EncryptBlock(const TBlock& in) const;
    TBlock DecryptBlock(const TBlock& in) const;

    // Feedback mode: the register is the encryption of the previous 16 plain bytes.
    void InitFeedback(const uint8_t* block);
    void EncryptFeedback(int64_t count, uint8_t* buffer);
    void DecryptFeedback(int64_t count, uint8_t* buffer);

    // The packet format: padding, a header block and block chaining. DecryptString gives an
    // empty text for any input it cannot have made (too short, not whole blocks, bad padding).
    // Neither touches the feedback register.
    AnsiString EncryptString(const AnsiString& plain) const;
    AnsiString DecryptString(const AnsiString& cipher) const;

    // The boxes of a key are built once per process and shared by later ciphers of that key:
    // the remote link makes one cipher per packet. Keeps the most recent few keys.
    static void ClearKeyScheduleCache();

private:
    struct TBoxes;
    void EncryptPlain(uint8_t* block) const;

    AnsiString FKey;
    std::shared_ptr<const TBoxes> FBoxes; // the cached boxes of the key
    uint8_t FRegister[kBlockSize] = {};
    uint8_t FFedBack[kBlockSize] = {};
    int32_t FPosition = 0;
};

// Enciphers everything written to it into the destination stream (not owned), in the
// feedback mode, 16 bytes at a time. The last partial block is completed with zeros and
// written by Finish or, failing that, by destruction; the reader must know the plain length.
class TDiamondEncryptionStream : public TStream {
public:
    TDiamondEncryptionStream(TStream& dest, const AnsiString& key);
    ~TDiamondEncryptionStream() override;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;

    // Writes the carried tail and wipes the key; errors of the destination are raised here.
    // Destruction does the same when it was not called, but cannot report a failure.
    void Finish();

private:
    TStream& FDest;
    std::unique_ptr<TDiamond> FCipher;
    uint8_t FCarry[TDiamond::kBlockSize] = {};
    int32_t FCarried = 0;
    int64_t FPassed = 0;
    bool FFinished = false;
};

// Deciphers what it reads from the source stream (not owned; left open).
class TDiamondDecryptionStream : public TStream {
public:
    TDiamondDecryptionStream(TStream& source, const AnsiString& key);
    ~TDiamondDecryptionStream() override;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;

private:
    TStream& FSource;
    std::unique_ptr<TDiamond> FCipher;
    uint8_t FCarry[TDiamond::kBlockSize] = {};
    int32_t FCarried = 0;
    int64_t FPassed = 0;
};

} // namespace kym

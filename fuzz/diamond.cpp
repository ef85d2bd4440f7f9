// Enciphered packets and archive entries from other units: the first byte splits the key
// from the data. Deciphering anything must stay inside the data; what is enciphered must
// come back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/uDiamond.h"
#include "platform/rtl/streams.h"

using namespace kym;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t keyLength = std::min<size_t>(data[0] % 16, size - 1);
    AnsiString key(reinterpret_cast<const char*>(data + 1), keyLength);
    AnsiString payload(reinterpret_cast<const char*>(data + 1 + keyLength), size - 1 - keyLength);

    TDiamond cipher;
    cipher.SetKey(key);
    (void)cipher.DecryptString(payload);
    if (cipher.DecryptString(cipher.EncryptString(payload)) != payload)
        std::abort();

    TMemoryStream enciphered;
    {
        TDiamondEncryptionStream out(enciphered, key);
        out.WriteBuffer(payload.data(), int64_t(payload.size()));
    }
    if (enciphered.Size() % 16 != 0)
        std::abort();
    enciphered.SetPosition(0);
    TDiamondDecryptionStream in(enciphered, key);
    std::vector<char> back(payload.size() + 1);
    int64_t got = in.Read(back.data(), int64_t(payload.size()));
    if (got != int64_t(payload.size()) || std::memcmp(back.data(), payload.data(), payload.size()) != 0)
        std::abort();
    return 0;
}

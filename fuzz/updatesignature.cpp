// Signature files of updates as peers send them ("<file>.sig"): whatever parses holds a release
// in range and a whole Ed25519 signature.
#include "remote/uUpdateSign.h"

using namespace kym;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    TUpdateSignature signature;
    if (ParseUpdateSignature(text, signature) &&
        (signature.Release < 1 || signature.Release > kMaxUpdateRelease || signature.Signature.size() != 64))
        __builtin_trap();
    return 0;
}

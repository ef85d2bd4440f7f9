// The camera stream's part reader over hostile streams: the first bytes pick the response's
// Content-Type and length and the seed of the block sizes, the rest is the body, fed in random
// blocks. Whatever arrives, the reader keeps no more than its cap, every part it hands over
// lies inside what was fed, and the same stream gives the same parts whatever the blocks: two
// series of random blocks and, for short streams, one byte at a time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "display/uStreamParts.h"

using namespace kym;

namespace {

// Blocks of random sizes from the seed; seed 0 feeds one byte at a time.
std::vector<size_t> Parts(const AnsiString& type, int64_t length, std::string_view body, uint32_t seed)
{
    TStreamParts parts;
    parts.Start(type, length);
    std::vector<size_t> sizes;
    std::mt19937 random(seed);
    TStreamParts::TResult result = TStreamParts::TResult::Wait;
    for (size_t at = 0; at < body.size() && result == TStreamParts::TResult::Wait;) {
        const size_t n = std::min(body.size() - at, seed == 0 ? size_t(1) : size_t(1 + random() % 1500));
        result = parts.Feed(body.substr(at, n), [&](const AnsiString&, std::string_view bytes) {
            if (bytes.size() > body.size())
                std::abort();
            sizes.push_back(bytes.size());
        });
        if (int64_t(parts.FBuffer.size()) > TStreamParts::kMaxBuffered)
            std::abort();
        at += n;
    }
    if (result == TStreamParts::TResult::Wait)
        parts.Finish([&](const AnsiString&, std::string_view bytes) { sizes.push_back(bytes.size()); });
    return sizes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const char* const types[] = {"multipart/x-mixed-replace; boundary=--b", "multipart/x-mixed-replace;boundary=b",
                                 "image/jpeg", "image/png"};
    const AnsiString type = types[data[0] & 3];
    const int64_t length = (data[0] & 4) ? int64_t(data[1]) * 16 : -1;
    const std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);
    const std::vector<size_t> parts = Parts(type, length, body, data[0] + 1u);
    if (Parts(type, length, body, data[0] + 2u) != parts)
        std::abort();
    if (body.size() <= 4096 && Parts(type, length, body, 0) != parts)
        std::abort();
    return 0;
}

// The GBP pack reader over hostile bytes: the entry walk, entries and thumbnails by number and
// by the offsets the walk reports, and the pack loaded as a picture.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "model/uGBP.h"
#include "platform/rtl/exceptions.h"

using namespace kym;

namespace {

constexpr int kMaxWalk = 64;

void Fill(TMemoryStream& stream, const uint8_t* data, size_t size)
{
    stream.Clear();
    stream.WriteBuffer(data, int64_t(size));
    stream.SetPosition(0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TGBP gbp;
    std::vector<int32_t> indexes{0, -1, -2, -3};
    TMemoryStream stream;
    {
        Fill(stream, data, size);
        TGraphicInfo info;
        int walked = 0;
        for (bool more = gbp.FirstEntry(stream, info); more && walked < kMaxWalk; more = gbp.NextEntry(stream, info)) {
            if (info.Number != ++walked)
                std::abort();
            indexes.push_back(info.Offset);
        }
    }
    for (int32_t index : indexes) {
        Fill(stream, data, size);
        ReadPackEntry(stream, index);
        Fill(stream, data, size);
        DeleteObject(ReadPackThumbnail(stream, index));
    }
    Fill(stream, data, size);
    try {
        gbp.LoadFromStream(stream);
    } catch (const Exception&) {
        if (gbp.FileBytes())
            std::abort();
    }
    return 0;
}

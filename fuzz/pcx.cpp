// The PCX reader over hostile files: a refused file keeps no bytes, a loaded one has the
// header's size (or none, when its pixels could not be allocated) and saves what was read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "model/uPCX.h"
#include "platform/rtl/exceptions.h"

using namespace kym;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TMemoryStream stream;
    stream.WriteBuffer(data, int64_t(size));
    stream.SetPosition(0);
    TPCX pcx;
    try {
        pcx.LoadFromStream(stream);
    } catch (const EInvalidGraphic&) {
        if (pcx.FileBytes())
            std::abort();
        return 0;
    }
    if (size < kPcxUsedHeaderSize)
        std::abort(); // nothing to read a picture from
    const int32_t width = int32_t(data[8] | data[9] << 8) - int32_t(data[4] | data[5] << 8) + 1;
    const int32_t height = int32_t(data[10] | data[11] << 8) - int32_t(data[6] | data[7] << 8) + 1;
    if (!pcx.Empty() && (pcx.Width() != width || pcx.Height() != height))
        std::abort();
    TMemoryStream saved;
    pcx.SaveToStream(saved);
    if (saved.Size() != int64_t(size) || (size && std::memcmp(saved.Memory(), data, size) != 0))
        std::abort();
    return 0;
}

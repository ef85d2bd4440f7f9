// The schedule information's record walk over any bytes: it must end, and stay in the data.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/rtl/streams.h"
#include "scheduler/uSchedInfo.h"

using namespace kym;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TStringStream in(std::string(reinterpret_cast<const char*>(data), size));
    TSchedInfo info;
    info.CountScheduleStream(in, (size & 1) != 0);
    return 0;
}

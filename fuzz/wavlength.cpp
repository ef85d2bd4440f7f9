// The RIFF rule for a sound's length over any header: a length of at least one second or
// nothing (the probe decides); never a division by zero.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "scheduler/uSchedEdit.h"

using namespace kym;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (auto s = RiffSeconds(data, size); s && *s < 1)
        std::abort();
    return 0;
}

// The media control command language over hostile text: one command per line, answered into
// a small reply buffer that must stay terminated within its size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/media/mci.h"

using namespace kym;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MciSetVideoSource("TestPattern");
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos)
            end = input.size();
        const std::string line = input.substr(start, end - start);
        TMciCommand parsed;
        uint32_t error = 0;
        if (ParseMciCommand(line, parsed, error) != (error == 0))
            std::abort();
        char reply[8];
        std::memset(reply, 'x', sizeof reply);
        const uint32_t result = mciSendString(line.c_str(), reply, 6, 0);
        if (std::memchr(reply, '\0', 6) == nullptr || reply[6] != 'x')
            std::abort();
        char text[32];
        if (result != 0 && !mciGetErrorString(result, text, sizeof text))
            std::abort();
        start = end + 1;
    }
    MciCloseAll();
    return 0;
}

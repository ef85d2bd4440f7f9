// Stored plug-in values over hostile text: the file part the hosts load is never a path out
// of the plug-in folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "display/uDevicePlugins.h"

using namespace kym;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string value(reinterpret_cast<const char*>(data), size);
    const AnsiString cut = PluginFileOfValue(value);
    if (cut.size() > value.size())
        std::abort();
    const AnsiString file = PlainPluginFile(value);
    if (file.empty())
        return 0;
    if (file != cut || file == "." || file.find("..") != std::string::npos ||
        file.find_first_of("/\\") != std::string::npos)
        std::abort();
    for (unsigned char c : file)
        if (c < 0x20)
            std::abort();
    return 0;
}

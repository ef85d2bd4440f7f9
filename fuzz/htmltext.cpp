// Web pages turned into plain text: any markup, nesting and entities.
#include "net/uInternetSession.h"

using namespace kym;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 256 * 1024)
        return 0;
    (void)ExtractHTMLText(AnsiString(reinterpret_cast<const char*>(data), size));
    return 0;
}

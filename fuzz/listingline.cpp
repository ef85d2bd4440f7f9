// Lines of FTP long listings from hostile servers.
#include "net/uInternetSession.h"

using namespace kym;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64 * 1024)
        return 0;
    const AnsiString text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    // With <= an empty input still gives one empty line, and "a\n" gives "a" and then ""; start
    // then passes the size and the loop ends.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == AnsiString::npos)
            end = text.size();
        TStringList fields;
        // Only an accepted line must have nine fields; a refused one may leave any count.
        if (ParseListingLine(fields, text.substr(start, end - start)) && fields.Count() != 9)
            __builtin_trap();
        (void)IsBareFileName(text.substr(start, end - start));
        start = end + 1;
    }
    return 0;
}

// Serial settings text from settings, profiles and plug-in configuration: whatever it says,
// the block it gives writes back as text that reads back to the same block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/dutils_serial.h"
#include "platform/rtl/exceptions.h"

using namespace kym;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    AnsiString text(reinterpret_cast<const char*>(data), size);
    DCB dcb{};
    try {
        TextToDCB(text, dcb);
    } catch (const EConvertError&) {
        return 0; // a Baud or Data value that is no number
    }
    if (dcb.DCBlength != 28 || !dcb.fBinary)
        std::abort();
    const AnsiString written = DCBToText(dcb);
    DCB back = dcb;
    TextToDCB(written, back);
    if (back.BaudRate != dcb.BaudRate || back.ByteSize != dcb.ByteSize || back.fOutxCtsFlow != dcb.fOutxCtsFlow
        || back.fOutxDsrFlow != dcb.fOutxDsrFlow || DCBToText(back) != written)
        std::abort();
    termios tio{};
    (void)DCBToTermios(dcb, tio);
    return 0;
}

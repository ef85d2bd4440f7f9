/*
 * Builds and throws EOSError with the system's text; code 0 stands for current errno.
 */
#include "platform/rtl/exceptions.h"

#include <cerrno>
#include <cstring>

namespace kym {

void RaiseLastOSError(int code)
{
    if (code == 0)
        code = errno;
    throw EOSError(AnsiString("System Error.  Code: ") + std::to_string(code) + ".\r\n" + std::strerror(code), code);
}

} // namespace kym

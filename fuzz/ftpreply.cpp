// FTP control replies (multi-line, PASV texts) and HTTP proxy answers from hostile servers.
#include "common/net_pair.h"
#include "net/uSimpleFTP.h"

using namespace kym;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 256 * 1024)
        return 0;
    fuzz::TSocketPair pair;
    TSimpleFTP ftp;
    ftp.Socket()->AttachHandle(pair.Client);
    pair.Feed(data, size, [] {});
    bool http = size && (data[0] & 1);
    for (int i = 0; i < 64 && (ftp.Connected() || !ftp.InputBuffer().empty()); ++i) {
        size_t before = ftp.InputBuffer().size();
        if (http)
            ftp.ReadHTTPReply(0, true);
        else
            ftp.ReadReply(0, true);
        if (!ftp.Connected() && ftp.InputBuffer().size() == before)
            break;
    }
    (void)TSimpleFTP::QuoteName(AnsiString(reinterpret_cast<const char*>(data), size));
    return 0;
}

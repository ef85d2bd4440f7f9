// HTTP responses from hostile servers: status lines, header blocks, chunked framing and gzip
// bodies arriving in random pieces never crash, and the body stays within its bounds.
#include <cstdlib>

#include "common/net_pair.h"
#include "net/uSimpleWeb.h"

using namespace kym;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 256 * 1024)
        return 0;
    fuzz::TSocketPair pair;
    TSimpleWeb web(true);
    web.MaxInflated = 1 << 20;
    web.Socket()->AttachHandle(pair.Client);
    TXfer transfer;
    auto pump = [&] {
        while (!transfer.Failed && !transfer.Done && web.ProcessData(transfer)) {
        }
    };
    pair.Feed(data, size, pump);
    for (int i = 0; i < 4 && web.Socket()->Open(); ++i) {
        pump();
        web.Socket()->WaitInput(1);
    }
    AnsiString error;
    transfer.Finish(web.Body(), web.MaxInflated, error);
    if (web.Body()->Size() > (1 << 20) + 256 * 1024)
        std::abort();
    return 0;
}

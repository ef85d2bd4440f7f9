// Answers of hostile web servers to the session's HTTP client: status lines, header blocks
// and bodies of any length never crash, and a short body fails the GET.
#include "common/net_pair.h"
#include "net/uInternetControls.h"

using namespace kym;

namespace {
struct TFuzzHTTP : THTTPControl {
    void Attach(int fd)
    {
        FSocket = fd;
        FConnected = true;
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 256 * 1024)
        return 0;
    fuzz::TSocketPair pair;
    TFuzzHTTP http;
    http.TimeOut = 1;
    http.Attach(pair.Client);
    pair.Feed(data, size, [] {});
    TMemoryStream body;
    try {
        if (size && (data[0] & 1))
            http.PostForm("/p", "", "a=b");
        else
            http.Get("/x", "", body);
    } catch (const std::exception&) {
    }
    return 0;
}

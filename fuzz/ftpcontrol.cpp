// Replies of hostile FTP servers to the exchange's FTP client: multi-line replies and PASV
// texts never crash, and a PASV reply never makes the client dial the address it names.
#include "common/net_pair.h"
#include "net/uInternetControls.h"

using namespace kym;

namespace {
struct TFuzzFTP : TFTPControl {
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
    TFuzzFTP ftp;
    ftp.TimeOut = 1;
    ftp.Passive = true;
    ftp.Attach(pair.Client);
    pair.Feed(data, size, [] {});
    try {
        ftp.ReadReply(1);
        if (ftp.Login("u", "p", "a"))
            ftp.OpenDataChannel();
        ftp.ChangeDir("/x");
    } catch (const std::exception&) {
    }
    return 0;
}

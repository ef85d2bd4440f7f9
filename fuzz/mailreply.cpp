// POP3 responses and messages and SMTP replies from hostile servers.
#include "common/net_pair.h"
#include "net/uSimpleMail.h"

using namespace kym;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 256 * 1024)
        return 0;
    {
        // Declared before pop, so the pair is destroyed after the client that uses its handle.
        fuzz::TSocketPair pair;
        TSimplePOP pop;
        pop.Socket()->AttachHandle(pair.Client);
        pair.Feed(data, size, [] {});
        TMemoryStream message;
        pop.OnHeader = [](TObject*, const AnsiString&, const AnsiString&) {};
        pop.RetrieveMessage(&message, 1, 0);
        pop.LoggedIn = false;
    }
    {
        fuzz::TSocketPair pair;
        TSimpleSMTP smtp;
        smtp.Socket()->AttachHandle(pair.Client);
        pair.Feed(data, size, [] {});
        // Replies still buffered after a hang-up are read too, and a failed read ends the loop
        // only once the connection is gone; 16 tries bound it otherwise.
        for (int i = 0; i < 16 && (smtp.Connected() || !smtp.InputBuffer().empty()); ++i)
            if (!smtp.ReadReply(0, true) && !smtp.Connected())
                break;
        (void)TSimpleSMTP::EnvelopeAddress(AnsiString(reinterpret_cast<const char*>(data), size));
    }
    return 0;
}

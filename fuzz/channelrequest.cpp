// A request line of the program's channel, as another program of the same user may send it:
// the line goes through the channel's dispatcher with the program's own words installed and
// no main window (requests that would reach one do nothing). Any line gets an answer line: "?"
// or a decimal number, never anything longer than the channel carries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QApplication>

#include "display/uMain.h"
#include "display/uSystemMessage.h"
#include "platform/sys/channel.h"

using namespace kym;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "fuzz_channelrequest";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance())
        new QApplication(argc, argv);
    InstallCommandChannel();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int initialised = LLVMFuzzerInitialize(nullptr, nullptr);
    (void)initialised;
    const AnsiString line(reinterpret_cast<const char*>(data), std::min(size, kMaxChannelLine));
    for (const AnsiString& request : {line, "SYSTEM " + line}) {
        const AnsiString answer = AnswerChannelRequest(request);
        if (answer.empty() || answer.size() > kMaxChannelLine)
            std::abort();
        if (answer != "?")
            for (char c : answer)
                if ((c < '0' || c > '9') && c != '-')
                    std::abort();
    }
    return 0;
}

// The program's local channel: how other processes of the same user reach the running
// display program of a display unit (what registered window messages between programs were).
// One Unix-domain stream socket per display unit under $XDG_RUNTIME_DIR; a client sends one
// line of request text and reads one line of answer. The server takes commands as text and
// never memory addresses, and answers only processes of its own user.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/rtl/types.h"

namespace kym {

// Longest request or answer line, without its line feed.
inline constexpr size_t kMaxChannelLine = 4096;

// The socket of a display unit: $XDG_RUNTIME_DIR/kym-<unit as six digits>.sock, with
// "-<KYM_IPC_SCOPE>" before the extension when that variable is set. Without
// $XDG_RUNTIME_DIR a folder of the user's own in the temporary folder stands in. Empty when
// no such folder can be had.
AnsiString ProgramChannelPath(int32_t unitNumber);

class TChannelServer {
public:
    using THandler = std::function<AnsiString(const AnsiString& request)>;

    TChannelServer() = default;
    ~TChannelServer();
    TChannelServer(const TChannelServer&) = delete;
    TChannelServer& operator=(const TChannelServer&) = delete;

    // Serves the path. False when a live server already answers there or the socket cannot
    // be made; a socket file left by a process that ended is replaced.
    bool Listen(const AnsiString& path);
    bool Listening() const { return FHandle >= 0; }
    // The listening descriptor, for an event loop to watch for readability.
    int Handle() const { return FHandle; }
    const AnsiString& Path() const { return FPath; }

    // Answers every connection that is waiting, each with the handler's result; returns at
    // once when none is. A client of another user is closed unanswered; a request line is
    // awaited for at most a second.
    void Poll(const THandler& handler);
    // Stops serving and removes the socket file.
    void Close();

private:
    void Serve(int client, const THandler& handler);

    int FHandle = -1;
    AnsiString FPath;
};

// Sends one request and reads the answer line. False when nobody serves the path or no answer
// came in time.
bool SendChannelRequest(const AnsiString& path, const AnsiString& request, AnsiString& reply,
                        int timeoutMs = 10000);

} // namespace kym

/*
 * Carries one-line text requests between processes of one user over Unix-domain stream sockets. A
 * server takes a path in Listen; its owner then calls Poll, which accepts each waiting client,
 * checks its user and has Serve read a line, run the handler and write the answer.
 * SendChannelRequest is the other end, with one exchange per connection. Both ends use ReadLine
 * and WriteLine, and Listen also uses the client's Connect to find out whether a path is already
 * served.
 */
#include "platform/sys/channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/rtl/format.h"
#include "platform/sys/files.h"

namespace kym {

namespace {

using Clock = std::chrono::steady_clock;

// A folder of this user's only: it exists (or was made), is no link and nobody else may
// enter it.
bool PrivateFolder(const AnsiString& folder)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info {};
    // lstat looks at a link itself, so a link to a suitable folder still fails the S_ISDIR test
    // below.
    if (::lstat(folder.c_str(), &info) != 0)
        return false;
    // Any bit for group or others refuses the folder: 0700 passes, 0750 leaves 050 and fails.
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

bool FillAddress(const AnsiString& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    // A path that fills sun_path completely is refused too, because the last byte must stay the
    // zero that memset put there.
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

// A connected client socket, or -1.
int Connect(const AnsiString& path)
{
    sockaddr_un address;
    if (!FillAddress(path, address))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (rc < 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Never negative, as poll takes a negative time-out to mean waiting without end; once the deadline
// has passed, poll only looks at what is already there.
int RemainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// Reads up to the first line feed (not kept), at most kMaxChannelLine bytes, until the
// deadline. False on a time-out, an error, a line too long or an end of stream before the
// line feed.
bool ReadLine(int fd, AnsiString& line, Clock::time_point deadline)
{
    line.clear();
    char buffer[512];
    for (;;) {
        pollfd waiting{fd, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, RemainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return false;
        // Whatever follows the line feed in the same chunk is dropped, which suits one line each
        // way per connection.
        for (ssize_t i = 0; i < got; ++i) {
            if (buffer[i] == '\n')
                return true;
            // Checked before the byte is added: 4096 bytes and then a line feed pass, a 4097th
            // ordinary byte fails.
            if (line.size() >= kMaxChannelLine)
                return false;
            line.push_back(buffer[i]);
        }
    }
}

// Works on its own copy, as line breaks inside the text become spaces to keep it one line for the
// reader: "a\nb" is sent as "a b" and a line feed.
bool WriteLine(int fd, AnsiString line)
{
    for (char& c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    line.push_back('\n');
    size_t done = 0;
    while (done < line.size()) {
        // With MSG_NOSIGNAL a peer that has hung up gives an error here instead of a SIGPIPE. send
        // may take only part of the text, so `done` marks where the next round goes on.
        const ssize_t sent = ::send(fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        done += size_t(sent);
    }
    return true;
}

bool PeerIsThisUser(int fd)
{
    ucred peer{};
    socklen_t size = sizeof(peer);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

// The exclusive lock under which a server decides to take a path, so that two programs
// started together cannot both take it.
class TPathLock {
public:
    explicit TPathLock(const AnsiString& path)
    {
        FHandle = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (FHandle >= 0) {
            int rc;
            do {
                rc = ::flock(FHandle, LOCK_EX);
            } while (rc < 0 && errno == EINTR);
        }
    }
    ~TPathLock()
    {
        if (FHandle >= 0)
            ::close(FHandle);
    }
    TPathLock(const TPathLock&) = delete;
    TPathLock& operator=(const TPathLock&) = delete;

private:
    int FHandle = -1;
};

} // namespace

AnsiString ProgramChannelPath(int32_t unitNumber)
{
    AnsiString folder;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0' && DirectoryExists(runtime)) {
        folder = runtime;
        if (folder.back() == '/')
            folder.pop_back();
    } else {
        // The stand-in folder lies where everybody may write: it must be this user's alone.
        folder = TempFolder() + "kym-" + std::to_string(::getuid());
        if (!PrivateFolder(folder))
            return AnsiString();
    }
    // Unit 7 with scope "a/b" gives "kym-000007-a_b.sock"; the slash is replaced so that the scope
    // stays part of the file name.
    AnsiString name = "kym-" + Format("%6.6d", unitNumber);
    if (const char* scope = std::getenv("KYM_IPC_SCOPE"); scope != nullptr && *scope != '\0') {
        name += "-";
        for (const char* p = scope; *p != '\0'; ++p)
            name.push_back(*p == '/' ? '_' : *p);
    }
    const AnsiString path = folder + "/" + name + ".sock";
    sockaddr_un address;
    return FillAddress(path, address) ? path : AnsiString();
}

TChannelServer::~TChannelServer()
{
    Close();
}

bool TChannelServer::Listen(const AnsiString& path)
{
    Close();
    sockaddr_un address;
    if (!FillAddress(path, address))
        return false;
    // Held until Listen returns, so that probe, unlink, bind and listen form one step. Otherwise a
    // second program could find the socket bound but not yet listening, take it for a dead one and
    // remove it.
    TPathLock lock(path);
    if (const int other = Connect(path); other >= 0) {
        ::close(other);
        return false;
    }
    // Nobody answers: whatever is left there belongs to a program that ended.
    struct stat info {};
    // Only a socket is removed; any other kind of file stays, and bind then fails on it.
    if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode))
        ::unlink(path.c_str());
    // Non-blocking so that accept4 in Poll fails instead of waiting when no client is left.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    const mode_t mask = ::umask(077);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    ::umask(mask);
    if (bound != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return false;
    }
    FHandle = fd;
    FPath = path;
    return true;
}

void TChannelServer::Poll(const THandler& handler)
{
    // FHandle is tested again for every client, so a handler that closes this server ends the
    // loop.
    while (FHandle >= 0) {
        const int client = ::accept4(FHandle, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (PeerIsThisUser(client))
            Serve(client, handler);
        ::close(client);
    }
}

void TChannelServer::Serve(int client, const THandler& handler)
{
    AnsiString request;
    if (!ReadLine(client, request, Clock::now() + std::chrono::seconds(1)))
        return;
    // Without a handler the client still gets an empty line, which it counts as an answer; a
    // request that could not be read gets none.
    WriteLine(client, handler ? handler(request) : AnsiString());
}

void TChannelServer::Close()
{
    // Besides allowing repeated calls, this keeps a server that never got the path from unlinking
    // another's socket.
    if (FHandle < 0)
        return;
    ::close(FHandle);
    FHandle = -1;
    ::unlink(FPath.c_str());
    FPath.clear();
}

bool SendChannelRequest(const AnsiString& path, const AnsiString& request, AnsiString& reply, int timeoutMs)
{
    reply.clear();
    const int fd = Connect(path);
    if (fd < 0)
        return false;
    // Time spent sending counts against the wait for the answer. On failure `reply` may hold the
    // part that had arrived.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const bool answered = WriteLine(fd, request) && ReadLine(fd, reply, deadline);
    ::close(fd);
    return answered;
}

} // namespace kym

#include "platform/sys/ipc.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace kym {

namespace {

// Longest program-level name kept; POSIX object names stay below NAME_MAX.
constexpr size_t kMaxNameLength = 200;

int FlockRetrying(int fd, int operation)
{
    int rc;
    do {
        rc = ::flock(fd, operation);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

// The exclusive lock under which blocks are opened, made and removed. Held only for the few
// system calls of one open or close; a holder that dies releases it with its descriptors.
class TGuard {
public:
    TGuard()
    {
        // One guard per user, whatever the scope: it is never removed, so it must not multiply.
        const AnsiString name = "/kym." + std::to_string(::getuid()) + ".lock";
        FHandle = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (FHandle >= 0 && FlockRetrying(FHandle, LOCK_EX) < 0) {
            int error = errno;
            ::close(FHandle);
            FHandle = -1;
            errno = error;
        }
    }
    ~TGuard()
    {
        if (FHandle >= 0)
            ::close(FHandle); // closing the last descriptor drops the lock
    }
    TGuard(const TGuard&) = delete;
    TGuard& operator=(const TGuard&) = delete;
    bool Held() const { return FHandle >= 0; }

private:
    int FHandle = -1;
};

// Opens the object when it exists. Sets fresh when no live process uses it (the caller then
// owns its contents); returns -1 with errno ENOENT when it does not exist.
int OpenExisting(const AnsiString& objectName, bool& fresh)
{
    int fd = ::shm_open(objectName.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (FlockRetrying(fd, LOCK_EX | LOCK_NB) == 0) {
        fresh = true;
    } else if (errno != EWOULDBLOCK) {
        int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

} // namespace

AnsiString SharedMemoryObjectName(const AnsiString& name)
{
    AnsiString object = "/kym." + std::to_string(::getuid()) + ".";
    const char* scope = std::getenv("KYM_IPC_SCOPE");
    if (scope != nullptr && *scope != '\0')
        object += AnsiString(scope).substr(0, kMaxNameLength) + ".";
    object += name.substr(0, kMaxNameLength);
    // Object names have one slash, the leading one.
    for (size_t i = 1; i < object.size(); ++i)
        if (object[i] == '/')
            object[i] = '_';
    return object;
}

TSharedMemory::~TSharedMemory()
{
    Close();
}

bool TSharedMemory::Open(const AnsiString& name, size_t size, bool openOnly, const TInitializer& initialise)
{
    if (FView != nullptr || size == 0) {
        errno = FView != nullptr ? EBUSY : EINVAL;
        return false;
    }
    TGuard guard;
    if (!guard.Held())
        return false;

    AnsiString objectName = SharedMemoryObjectName(name);
    bool fresh = false;
    int fd = OpenExisting(objectName, fresh);
    if (fd < 0 && errno != ENOENT)
        return false;
    if (openOnly && (fd < 0 || fresh)) {
        // A block whose users all died is as absent as the original's closed mapping.
        if (fd >= 0) {
            ::shm_unlink(objectName.c_str());
            ::close(fd);
        }
        errno = ENOENT;
        return false;
    }
    if (fd < 0) {
        fd = ::shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        fresh = true;
    }

    size_t mapSize = size;
    bool sized;
    if (fresh) {
        // Truncating to 0 first zeroes whatever a dead user left.
        sized = ::ftruncate(fd, 0) == 0 && ::ftruncate(fd, off_t(size)) == 0;
    } else {
        struct stat st {};
        sized = ::fstat(fd, &st) == 0 && st.st_size > 0;
        mapSize = sized ? size_t(st.st_size) : 0;
    }
    void* view = sized ? ::mmap(nullptr, mapSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (view == MAP_FAILED) {
        int error = sized ? errno : EINVAL;
        if (fresh)
            ::shm_unlink(objectName.c_str());
        ::close(fd);
        errno = error;
        return false;
    }
    try {
        if (fresh && initialise)
            initialise(static_cast<uint8_t*>(view), mapSize);
    } catch (...) {
        ::munmap(view, mapSize);
        ::shm_unlink(objectName.c_str());
        ::close(fd);
        throw;
    }
    // The shared lock marks this object as a live user until its descriptor is closed.
    FlockRetrying(fd, LOCK_SH);

    FObjectName = objectName;
    FHandle = fd;
    FView = static_cast<uint8_t*>(view);
    FSize = mapSize;
    FCreated = fresh;
    FOpenerPid = ::getpid();
    return true;
}

void TSharedMemory::Close()
{
    if (FView == nullptr)
        return;
    ::munmap(FView, FSize);
    if (::getpid() == FOpenerPid) {
        TGuard guard;
        // Exclusive succeeds only when no other descriptor holds the shared lock.
        if (guard.Held() && FlockRetrying(FHandle, LOCK_EX | LOCK_NB) == 0)
            ::shm_unlink(FObjectName.c_str());
    }
    ::close(FHandle);
    FHandle = -1;
    FView = nullptr;
    FSize = 0;
    FCreated = false;
    FObjectName.clear();
}

} // namespace kym

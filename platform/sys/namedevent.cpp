#include "platform/sys/namedevent.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/sys/ipc.h"

namespace kym {

AnsiString NamedEventObjectName(const AnsiString& name)
{
    return SharedMemoryObjectName(name);
}

TNamedEvent::~TNamedEvent()
{
    Close();
}

bool TNamedEvent::Create(const AnsiString& name)
{
    if (IsOpen()) {
        errno = EBUSY;
        return false;
    }
    const AnsiString object = NamedEventObjectName(name);
    sem_t* semaphore = ::sem_open(object.c_str(), O_CREAT | O_EXCL, 0600, 0);
    if (semaphore == SEM_FAILED && errno == EEXIST) {
        // Names carry the creator's process id, so one that exists was left by a process
        // that had this id before and died without closing it.
        ::sem_unlink(object.c_str());
        semaphore = ::sem_open(object.c_str(), O_CREAT | O_EXCL, 0600, 0);
    }
    if (semaphore == SEM_FAILED)
        return false;
    FSemaphore = semaphore;
    FName = name;
    FObjectName = object;
    FCreated = true;
    return true;
}

bool TNamedEvent::Open(const AnsiString& name)
{
    if (IsOpen()) {
        errno = EBUSY;
        return false;
    }
    const AnsiString object = NamedEventObjectName(name);
    sem_t* semaphore = ::sem_open(object.c_str(), 0);
    if (semaphore == SEM_FAILED)
        return false;
    FSemaphore = semaphore;
    FName = name;
    FObjectName = object;
    FCreated = false;
    return true;
}

void TNamedEvent::Close()
{
    if (!FSemaphore)
        return;
    ::sem_close(FSemaphore);
    if (FCreated)
        ::sem_unlink(FObjectName.c_str());
    FSemaphore = nullptr;
    FName.clear();
    FObjectName.clear();
    FCreated = false;
}

void TNamedEvent::Set()
{
    if (!FSemaphore)
        return;
    // Two setters at once may both post; a count above one means the same.
    int value = 0;
    if (::sem_getvalue(FSemaphore, &value) == 0 && value == 0)
        ::sem_post(FSemaphore);
}

bool TNamedEvent::IsSet() const
{
    int value = 0;
    return FSemaphore && ::sem_getvalue(FSemaphore, &value) == 0 && value > 0;
}

int CreateInheritableEvent()
{
    // Close-on-exec: only a program started with this event handed to it gets a copy.
    return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void SetInheritableEvent(int handle)
{
    if (handle < 0)
        return;
    const uint64_t one = 1;
    // A full counter is set already; nothing else that can fail here matters to the caller.
    [[maybe_unused]] ssize_t written = ::write(handle, &one, sizeof one);
}

bool InheritableEventIsSet(int handle)
{
    if (handle < 0)
        return false;
    pollfd item{handle, POLLIN, 0};
    return ::poll(&item, 1, 0) == 1 && (item.revents & POLLIN) != 0;
}

void CloseInheritableEvent(int handle)
{
    if (handle >= 0)
        ::close(handle);
}

} // namespace kym

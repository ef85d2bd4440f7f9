// Events that one process sets and others watch: the original's manual-reset events, named
// (opened by name from another process) or unnamed and inherited by a started program.
#pragma once

#include <semaphore.h>

#include "platform/rtl/types.h"

namespace kym {

// The POSIX semaphore name of a program-level event name (per user, and per KYM_IPC_SCOPE
// like the shared blocks).
AnsiString NamedEventObjectName(const AnsiString& name);

// A manual-reset event over a POSIX named semaphore: once set it stays set for every process
// that has it open (a count above zero is "set"; nobody waits it down).
//
// Named semaphores outlive their processes, so the creator removes the name again when it
// closes the event; processes that opened it before keep it. One that opens it afterwards
// finds nothing, which is what the original's name lookup gave once the last handle closed.
class TNamedEvent {
public:
    TNamedEvent() = default;
    ~TNamedEvent();
    TNamedEvent(const TNamedEvent&) = delete;
    TNamedEvent& operator=(const TNamedEvent&) = delete;

    // Makes the event afresh, not set. An object of that name that a dead process left
    // behind is replaced. False (errno set) when it cannot be made or this one is open.
    bool Create(const AnsiString& name);
    // Opens the event another process made; false (errno set) when there is none.
    bool Open(const AnsiString& name);
    void Close();

    void Set();
    bool IsSet() const;

    bool IsOpen() const { return FSemaphore != nullptr; }
    bool Created() const { return FCreated; }
    const AnsiString& Name() const { return FName; }

private:
    sem_t* FSemaphore = nullptr;
    AnsiString FName;
    AnsiString FObjectName;
    bool FCreated = false;
};

// A manual-reset event without a name that a started program inherits as a descriptor (an
// eventfd): either side may set it, and it stays set. Holders keep the bare handle, as the
// original kept the handle value it passed on the command line; -1 is none.
int CreateInheritableEvent(); // -1 (errno set) when it cannot be made
void SetInheritableEvent(int handle);
bool InheritableEventIsSet(int handle);
void CloseInheritableEvent(int handle);

} // namespace kym

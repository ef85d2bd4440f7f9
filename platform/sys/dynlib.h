// Shared libraries loaded at run time (the original's LoadLibrary and GetProcAddress).
// Code is only ever loaded from files that nobody but the program's own user or root can
// have put there or changed.
#pragma once

#include "platform/rtl/types.h"

namespace kym {

using HMODULE = void*;

// True when code may be loaded from the file: after following symbolic links it is a
// regular file owned by the user running the program or by root and not writable by group
// or others, in a folder that passes the same test. The reason for a refusal goes to reason.
bool IsTrustedModuleFile(const AnsiString& path, AnsiString* reason = nullptr);

// Loads a shared library (native path) that passes IsTrustedModuleFile, binding all of its
// symbols at once and keeping them to itself. Null when the file is refused or does not
// load; LastModuleError then says why.
HMODULE LoadLibrary(const AnsiString& path);
// An export by name, or null.
void* GetProcAddress(HMODULE module, const char* name);
template <typename F> F GetProc(HMODULE module, const char* name)
{
    return reinterpret_cast<F>(GetProcAddress(module, name));
}
// Null is ignored.
void FreeLibrary(HMODULE module);
// Why the last LoadLibrary of this thread failed.
AnsiString LastModuleError();

} // namespace kym

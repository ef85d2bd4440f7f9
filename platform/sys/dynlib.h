// Shared libraries loaded at run time (the original's LoadLibrary and GetProcAddress).
// Code is only ever loaded from files that nobody but the program's own user or root can
// have put there or changed.
#pragma once

#include <vector>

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

// The plug-in folders searched after the configured one: those installed with the program.
// None until the program's start-up sets them (native, each ending in "/").
void SetInstalledPluginFolders(std::vector<AnsiString> folders);
std::vector<AnsiString> InstalledPluginFolders();
// Where plug-ins are looked for, in order: the configured folder (when not empty), then each
// installed plug-in folder that is not the same folder.
std::vector<AnsiString> PluginSearchFolders(const AnsiString& configured);
// The path of a plug-in file (a plain name, no folder) in the first of
// PluginSearchFolders(folder) that holds it, matched exactly first and then without regard to
// case; empty when none does. A file found is loaded only when LoadLibrary trusts it: a
// refused file in the configured folder is not replaced by an installed one.
AnsiString FindPluginFile(const AnsiString& folder, const AnsiString& file);

} // namespace kym

#include "platform/sys/dynlib.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace kym {

namespace {

thread_local AnsiString LastError;

// Owned by us or root, and no one else may write it.
bool SafeOwnerAndMode(const struct stat& st, const AnsiString& what, const AnsiString& path, AnsiString* reason)
{
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        if (reason)
            *reason = what + " is owned by another user: " + path;
        return false;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        if (reason)
            *reason = what + " is writable by others: " + path;
        return false;
    }
    return true;
}

} // namespace

bool IsTrustedModuleFile(const AnsiString& path, AnsiString* reason)
{
    char resolved[PATH_MAX];
    if (path.empty() || !::realpath(path.c_str(), resolved)) {
        if (reason)
            *reason = "File not found: " + path;
        return false;
    }
    const AnsiString file(resolved);
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        if (reason)
            *reason = "Not a regular file: " + file;
        return false;
    }
    if (!SafeOwnerAndMode(st, "The file", file, reason))
        return false;
    const size_t slash = file.rfind('/');
    const AnsiString folder = slash == 0 ? AnsiString("/") : file.substr(0, slash);
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (reason)
            *reason = "Folder not found: " + folder;
        return false;
    }
    return SafeOwnerAndMode(st, "The folder", folder, reason);
}

HMODULE LoadLibrary(const AnsiString& path)
{
    AnsiString reason;
    if (!IsTrustedModuleFile(path, &reason)) {
        LastError = reason;
        return nullptr;
    }
    // A name without '/' would make the loader search its own folders.
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) {
        LastError = "File not found: " + path;
        return nullptr;
    }
    HMODULE module = ::dlopen(resolved, RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* error = ::dlerror();
        LastError = error ? error : "Cannot load " + path;
    }
    return module;
}

void* GetProcAddress(HMODULE module, const char* name)
{
    if (!module || !name)
        return nullptr;
    return ::dlsym(module, name);
}

void FreeLibrary(HMODULE module)
{
    if (module)
        ::dlclose(module);
}

AnsiString LastModuleError()
{
    return LastError;
}

} // namespace kym

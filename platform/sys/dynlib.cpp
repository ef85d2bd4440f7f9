/*
 * Finds plug-in files in the configured and installed folders and loads libraries once their owner
 * and mode have been checked. The two are separate steps: FindPluginFile returns a path without
 * judging it, and LoadLibrary runs IsTrustedModuleFile before dlopen. The installed folders are
 * one list behind a mutex, handed out as a copy; the last load error is kept per thread.
 */
#include "platform/sys/dynlib.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "platform/rtl/strings.h"
#include "platform/sys/files.h"

namespace kym {

namespace {

// Written only when a load fails; a later success leaves the old text standing, so it means
// something only right after a null result.
thread_local AnsiString LastError;

std::mutex InstalledLock;
std::vector<AnsiString> Installed;

// The folder as the file system names it (no "..", no links), or as given when missing.
AnsiString RealFolder(const AnsiString& folder)
{
    char resolved[PATH_MAX];
    if (folder.empty() || !::realpath(folder.c_str(), resolved))
        return folder;
    AnsiString real(resolved);
    // The closing slash makes the result comparable with folders that are stored with one.
    if (real.back() != '/')
        real += '/';
    return real;
}

// The folder must end in "/", as the name is appended directly. FindFiles returns a sorted list,
// so among several spellings the same one is chosen each time.
AnsiString FileIn(const AnsiString& folder, const AnsiString& file)
{
    if (FileExists(folder + file))
        return folder + file;
    // Settings written elsewhere may spell the name in another case.
    for (const TSearchRec& found : FindFiles(folder, "*"))
        if (SameText(found.Name, file))
            return folder + found.Name;
    return AnsiString();
}

// Owned by us or root, and no one else may write it.
bool SafeOwnerAndMode(const struct stat& st, const AnsiString& what, const AnsiString& path, AnsiString* reason)
{
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        if (reason)
            *reason = what + " is owned by another user: " + path;
        return false;
    }
    // 0644 and 0755 pass; 0664 is refused for its group write bit.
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
    // From here on the resolved path is used, so the checks judge the link's target and the folder
    // that really holds it.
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
    // For a file directly in the root, such as "/x.so", the part before the slash is empty and
    // must be spelled "/".
    const AnsiString folder = slash == 0 ? AnsiString("/") : file.substr(0, slash);
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (reason)
            *reason = "Folder not found: " + folder;
        return false;
    }
    // The folder matters as much as the file: whoever may write in it could put another file under
    // the same name.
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
    // With RTLD_NOW a missing symbol makes the load fail here rather than at some later call.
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

void SetInstalledPluginFolders(std::vector<AnsiString> folders)
{
    for (AnsiString& folder : folders)
        if (!folder.empty() && folder.back() != '/')
            folder += '/';
    std::erase(folders, AnsiString());
    std::lock_guard lock(InstalledLock);
    Installed = std::move(folders);
}

std::vector<AnsiString> InstalledPluginFolders()
{
    std::lock_guard lock(InstalledLock);
    return Installed;
}

std::vector<AnsiString> PluginSearchFolders(const AnsiString& configured)
{
    std::vector<AnsiString> folders;
    std::vector<AnsiString> real;
    // `real` holds the resolved names for comparing, `folders` the spelling as given. If "/p" is a
    // link to "/opt/p", only the first of the two is kept, in its own spelling.
    auto add = [&](const AnsiString& folder) {
        if (folder.empty())
            return;
        const AnsiString same = RealFolder(folder);
        if (std::find(real.begin(), real.end(), same) != real.end())
            return;
        real.push_back(same);
        folders.push_back(folder);
    };
    add(configured);
    for (const AnsiString& folder : InstalledPluginFolders())
        add(folder);
    return folders;
}

AnsiString FindPluginFile(const AnsiString& folder, const AnsiString& file)
{
    // A slash would let the name lead out of the searched folder.
    if (file.empty() || file.find('/') != AnsiString::npos)
        return AnsiString();
    for (const AnsiString& searched : PluginSearchFolders(folder))
        if (AnsiString path = FileIn(searched, file); !path.empty())
            return path;
    return AnsiString();
}

} // namespace kym

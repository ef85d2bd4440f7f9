// Files beneath a folder, for names from outside: a path is walked from the folder's own
// descriptor one component at a time, each folder opened O_DIRECTORY|O_NOFOLLOW and the last
// component with O_NOFOLLOW, so that a link put anywhere below the folder (even after the
// name was checked) is refused (ELOOP or ENOTDIR) instead of followed. "." and ".."
// components are refused (EACCES). Descriptors are close-on-exec; -1 with errno on failure.
// `path` is a native path that lies below `root` by its spelling (root with a trailing '/');
// the root itself is opened as it is, links included.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/types.h"
#include "platform/sys/files.h"

namespace kym {

int OpenBeneath(const AnsiString& root, const AnsiString& path, int flags, mode_t mode = 0);
// The folder `path` names (the root itself for the root).
int OpenFolderBeneath(const AnsiString& root, const AnsiString& path);
// The same, making the missing folders on the way (mode 0755 less the umask).
int MakeFolderBeneath(const AnsiString& root, const AnsiString& path);
// The folder holding `path`'s last component, walked the same way; `leaf` gets that component
// (for openat, unlinkat, renameat on the descriptor).
int OpenParentBeneath(const AnsiString& root, const AnsiString& path, std::string& leaf);
// As FindFiles, for the folder open as `folderFd` (files.cpp); a link is listed as the link
// itself.
std::vector<TSearchRec> FindFilesAt(int folderFd, std::string_view mask, int attr = faAnyFile & ~faDirectory);

} // namespace kym

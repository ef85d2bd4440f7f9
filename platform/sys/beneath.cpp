/*
 * Opens files and folders below a root by walking one component at a time from an open descriptor,
 * refusing symbolic links below the root. The path is first checked by its spelling alone, then
 * each folder is opened relative to the one before. Results are descriptors the caller must close,
 * or -1 with errno set.
 */
#include "platform/sys/beneath.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kym {

namespace {
// The components of `path` below `root`; false (errno set) when `path` is not below it by its
// spelling or a component is "." or "..".
bool ComponentsBeneath(const AnsiString& root, const AnsiString& path, std::vector<std::string>& parts)
{
    parts.clear();
    // The required final slash makes the prefix end at a component: "/data/" does not match
    // "/database/x".
    if (root.empty() || root.back() != '/' || path.compare(0, root.size(), root) != 0) {
        errno = EXDEV;
        return false;
    }
    size_t from = root.size();
    while (from < path.size()) {
        size_t slash = path.find('/', from);
        if (slash == AnsiString::npos)
            slash = path.size();
        const std::string part = path.substr(from, slash - from);
        if (part == "." || part == "..") {
            errno = EACCES;
            return false;
        }
        // Doubled and trailing slashes add nothing: below "/data/", "/data/a//b/" gives a and b.
        // The root itself gives an empty list.
        if (!part.empty())
            parts.push_back(part);
        from = slash + 1;
    }
    return true;
}

// Opens the folders `parts[0, count)` below the open folder `fd` (taken over), no link
// followed; with `make` a missing one is made first.
int WalkFolders(int fd, const std::vector<std::string>& parts, size_t count, bool make = false)
{
    constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    // A negative fd from a failed open passes straight through with its errno. With count 0 the
    // given descriptor is returned.
    for (size_t i = 0; i < count && fd >= 0; ++i) {
        int next = ::openat(fd, parts[i].c_str(), kFolderFlags);
        // EEXIST means the name appeared in the meantime; the second open still decides whether it
        // is a folder.
        if (next < 0 && errno == ENOENT && make && (::mkdirat(fd, parts[i].c_str(), 0755) == 0 || errno == EEXIST))
            next = ::openat(fd, parts[i].c_str(), kFolderFlags);
        // close may change errno, so the result of the open is saved around it.
        const int error = errno;
        ::close(fd);
        errno = error;
        fd = next;
    }
    return fd;
}

int OpenRoot(const AnsiString& root)
{
    // Links within the root path itself are followed.
    return ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}
} // namespace

int OpenFolderBeneath(const AnsiString& root, const AnsiString& path)
{
    std::vector<std::string> parts;
    if (!ComponentsBeneath(root, path, parts))
        return -1;
    return WalkFolders(OpenRoot(root), parts, parts.size());
}

int MakeFolderBeneath(const AnsiString& root, const AnsiString& path)
{
    std::vector<std::string> parts;
    if (!ComponentsBeneath(root, path, parts))
        return -1;
    return WalkFolders(OpenRoot(root), parts, parts.size(), true);
}

int OpenParentBeneath(const AnsiString& root, const AnsiString& path, std::string& leaf)
{
    std::vector<std::string> parts;
    if (!ComponentsBeneath(root, path, parts))
        return -1;
    // The root has no leaf; this also keeps parts.size() - 1 from wrapping.
    if (parts.empty()) {
        errno = EISDIR;
        return -1;
    }
    leaf = parts.back();
    return WalkFolders(OpenRoot(root), parts, parts.size() - 1);
}

int OpenBeneath(const AnsiString& root, const AnsiString& path, int flags, mode_t mode)
{
    std::string leaf;
    const int folder = OpenParentBeneath(root, path, leaf);
    if (folder < 0)
        return -1;
    const int fd = ::openat(folder, leaf.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    const int error = errno;
    ::close(folder);
    errno = error;
    return fd;
}

} // namespace kym

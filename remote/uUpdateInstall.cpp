#include "remote/uUpdateInstall.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "foundation/dutils_paths.h"
#include "foundation/uBase.h"
#include "foundation/uDebug.h"
#include "platform/sys/beneath.h"
#include "platform/sys/files.h"
#include "remote/uRemoteEngine.h"
#include "remote/uRemotePaths.h"
#include "remote/uRemoteTransfers.h"
#include "remote/uUpdateSign.h"

namespace kym {

bool ReadUpdateSignature(const AnsiString& root, const AnsiString& target, std::string& signature)
{
    signature.clear();
    const int fd = root.empty() ? -1 : OpenBeneath(root, target + ".sig", O_RDONLY);
    if (fd < 0)
        return false;
    // One byte more than a signature is enough to tell one too long.
    char bytes[kUpdateSignatureBytes + 1];
    size_t got = 0;
    ssize_t n = 0;
    while (got < sizeof bytes && (n = read(fd, bytes + got, sizeof bytes - got)) > 0)
        got += size_t(n);
    close(fd);
    if (n < 0 || got != kUpdateSignatureBytes)
        return false;
    signature.assign(bytes, got);
    return true;
}

namespace {
// Copies an open file from its start into another, a slice at a time.
bool CopyOpen(FILE* in, FILE* out)
{
    if (fflush(in) != 0 || fseek(in, 0, SEEK_SET) != 0)
        return false;
    std::vector<char> buf(65536);
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), in)) > 0)
        if (fwrite(buf.data(), 1, n, out) != n)
            return false;
    return ferror(in) == 0 && fflush(out) == 0;
}

// Checks the signature of an update file for its stored name without reading the file into
// memory: the file is mapped read-only right after the page(s) that end with the name and its
// NUL, so that the signed message lies in one piece. Files of 4 GiB or more are refused.
bool VerifyMappedUpdate(int fd, const AnsiString& stored, const std::string& signature)
{
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size < 0 || st.st_size >= (int64_t(1) << 32))
        return false;
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t head = (stored.size() + 1 + page - 1) / page * page;
    const size_t size = size_t(st.st_size);
    char* base = static_cast<char*>(mmap(nullptr, head + size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base == MAP_FAILED)
        return false;
    bool ok = size == 0 || mmap(base + head, size, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) != MAP_FAILED;
    if (ok) {
        char* message = base + head - stored.size() - 1;
        memcpy(message, stored.data(), stored.size());
        base[head - 1] = '\0';
        ok = VerifyUpdateMessage(UpdateKeyFile(), reinterpret_cast<const unsigned char*>(message),
                                 stored.size() + 1 + size, signature);
    }
    munmap(base, head + size);
    return ok;
}
} // namespace

TStagedUpdate StageUpdate(FILE* received, int folder, const AnsiString& folderPath, const AnsiString& stored,
                          const std::string& signature, mode_t mode)
{
    TStagedUpdate staged;
    std::string leaf;
    FILE* out = CreateUniqueAt(folder, "UPD", ".TMP", leaf);
    if (out == nullptr) {
        staged.Verified = true; // not refused: it could not be stored
        return staged;
    }
    const bool copied = CopyOpen(received, out) && fsync(fileno(out)) == 0;
    staged.Verified = !copied || VerifyMappedUpdate(fileno(out), stored, signature);
    bool kept = copied && staged.Verified && fchmod(fileno(out), mode) == 0;
    kept = fclose(out) == 0 && kept;
    if (kept)
        staged.Pending = folderPath + leaf;
    else
        unlinkat(folder, leaf.c_str(), 0);
    return staged;
}

bool TPacketEngine::InstallUpdate(FILE* file)
{
    const AnsiString target = FRecv.Target;
    const AnsiString stored = CompactDataPath(target);
    // The signature was read when the update started; its file goes now, whatever the outcome.
    unlinkat(FRecv.Folder, (FRecv.Leaf + ".sig").c_str(), 0);
    struct stat st {};
    const mode_t mode = fstatat(FRecv.Folder, FRecv.Leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
                            ? st.st_mode & 07777
                            : 0644;
    const size_t slash = target.find_last_of('/');
    const AnsiString folderPath = slash == AnsiString::npos ? AnsiString() : target.substr(0, slash + 1);
    TStagedUpdate staged;
    RunAside([&] { staged = StageUpdate(file, FRecv.Folder, folderPath, stored, FRecv.Signature, mode); });
    if (!staged.Verified) {
        LogRefusal("Remote: update refused, its signature did not verify: " + stored);
        SessionMessage("Update refused, its signature did not verify: " + stored);
        return false;
    }
    if (!staged.Pending.empty()) {
        try {
            ReplaceFileOnReboot(staged.Pending, target, "");
            FRebootAfterClose = true;
            SessionMessage("End of File: " + staged.Pending);
            LogSystemLine("Remote: verified update waits for the next start: " + stored);
            return true;
        } catch (...) {
        }
        remove(staged.Pending.c_str());
    }
    LogSystemLine("Remote: update could not be stored, the old file kept: " + stored);
    return false;
}

} // namespace kym

#include "remote/uUpdateInstall.h"

#include <fcntl.h>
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
    // One byte more than the bound is enough to tell a file too long.
    char bytes[kUpdateSignatureFileMaxBytes + 1];
    size_t got = 0;
    ssize_t n = 0;
    while (got < sizeof bytes && (n = read(fd, bytes + got, sizeof bytes - got)) > 0)
        got += size_t(n);
    close(fd);
    TUpdateSignature parsed;
    if (n < 0 || got > kUpdateSignatureFileMaxBytes || !ParseUpdateSignature(std::string_view(bytes, got), parsed))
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
    staged.Verified = !copied || AcceptUpdate(UpdateKeyFile(), fileno(out), stored, signature);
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
        // The log line of the check says why (the signature, or a release not newer).
        SessionMessage("Update refused, its signature did not verify or its release is not newer: " + stored);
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

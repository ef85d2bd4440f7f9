/*
 * Takes an update from its signature file to a pending replacement of the installed file.
 * StartUpdate reads and parses the signature and turns down a release that is not newer before the
 * transfer; InstallUpdate later hands the received file to StageUpdate on another thread.
 * StageUpdate checks its own copy, and a release counts as taken together with the entry in the
 * pending renames. The result tells a refusal (Verified false) from a storage failure (Verified
 * true, Pending empty), and the engine words its messages by that.
 */
#include "remote/uUpdateInstall.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "foundation/dutils_paths.h"
#include "foundation/uBase.h"
#include "foundation/uDebug.h"
#include "platform/rtl/strings.h"
#include "platform/sys/beneath.h"
#include "platform/sys/files.h"
#include "platform/sys/paths.h"
#include "platform/sys/system.h"
#include "remote/uRemoteEngine.h"
#include "remote/uRemotePaths.h"
#include "remote/uRemoteTransfers.h"
#include "remote/uUpdateSign.h"

namespace kym {

AnsiString UpdateInstallPlace(const AnsiString& place, bool library)
{
    const AnsiString program = ProgramFileName();
    // Names directly in the data root are redirected; a place in a subfolder of it stays as given.
    if (program.empty() || ExtractFilePath(place) != DataRoot())
        return place;
    // The program's own folder is searched first, so a library present there wins over one of the
    // same name in a plug-in folder.
    std::vector<AnsiString> folders{ExtractFilePath(program)};
    if (library)
        for (const AnsiString& folder : PluginFoldersOfProgram(program))
            folders.push_back(folder);
    const AnsiString name = ExtractFileName(place);
    for (const AnsiString& folder : folders) {
        const AnsiString there = IncludeTrailingDelimiter(folder, '/') + name;
        struct stat st {};
        // lstat looks at the name itself, so a symbolic link is passed over even when it leads to
        // a regular file.
        if (lstat(there.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return there;
    }
    return place;
}

AnsiString UpdateSignatureFile(const AnsiString& place)
{
    return ResolvePathCase(place + ".sig");
}

bool ReadUpdateSignature(const AnsiString& root, const AnsiString& file, std::string& signature)
{
    signature.clear();
    const int fd = root.empty() ? -1 : OpenBeneath(root, file, O_RDONLY);
    if (fd < 0)
        return false;
    // One byte more than the bound is enough to tell a file too long.
    char bytes[kUpdateSignatureFileMaxBytes + 1];
    size_t got = 0;
    ssize_t n = 0;
    // A read may return less than asked, so the loop runs until end of file (0), an error (-1) or
    // a full buffer. A 600-byte file stops at 513 bytes, which the check against 512 below turns
    // down.
    while (got < sizeof bytes && (n = read(fd, bytes + got, sizeof bytes - got)) > 0)
        got += size_t(n);
    close(fd);
    TUpdateSignature parsed;
    if (n < 0 || got > kUpdateSignatureFileMaxBytes || !ParseUpdateSignature(std::string_view(bytes, got), parsed))
        return false;
    // Set after every check has passed; on each false return the caller's string is left empty.
    signature.assign(bytes, got);
    return true;
}

void RemoveSignatureFile(const AnsiString& root, const AnsiString& file)
{
    std::string leaf;
    const int folder = OpenParentBeneath(root, file, leaf);
    if (folder >= 0) {
        unlinkat(folder, leaf.c_str(), 0);
        close(folder);
    }
}

namespace {
// "UPD<hex>.TMP", as CreateUniqueAt names an update's copy: the only files a replaced pending
// entry takes along.
bool IsUpdateFileName(const AnsiString& leaf)
{
    // The prefix and extension take 7 characters, so a longer name has at least one character
    // between them: "UPD.TMP" fails here, while "UPD1A2B3C4D.TMP" goes on to have its eight digits
    // checked.
    if (leaf.size() <= 7 || leaf.compare(0, 3, "UPD") != 0 || leaf.compare(leaf.size() - 4, 4, ".TMP") != 0)
        return false;
    for (size_t i = 3; i < leaf.size() - 4; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(leaf[i])))
            return false;
    return true;
}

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
    // fread returns 0 at the end of the file and on an error alike; ferror tells them apart. The
    // flush hands the bytes to the system, since the caller goes on to sync and verify through the
    // descriptor, which doesn't see stdio's buffer.
    return ferror(in) == 0 && fflush(out) == 0;
}
} // namespace

TStagedUpdate StageUpdate(FILE* received, int folder, const AnsiString& folderPath, const AnsiString& target,
                          const AnsiString& stored, const std::string& signature, mode_t mode)
{
    TStagedUpdate staged;
    std::string leaf;
    FILE* out = CreateUniqueAt(folder, "UPD", ".TMP", leaf);
    if (out == nullptr) {
        staged.Verified = true; // not refused: it could not be stored
        return staged;
    }
    uint64_t release = 0;
    const bool copied = CopyOpen(received, out) && fsync(fileno(out)) == 0;
    // The copy is verified, not the received file, so the bytes checked are the ones that will be
    // installed. A failed copy skips the check and counts as verified, which makes the caller
    // report a storage failure instead of a bad signature.
    staged.Verified = !copied || VerifyUpdate(UpdateKeyFile(), fileno(out), stored, signature, release);
    bool kept = copied && staged.Verified && fchmod(fileno(out), mode) == 0;
    // fclose stands first so that the file is closed even when an earlier step failed; a failing
    // close also drops the update.
    kept = fclose(out) == 0 && kept;
    const AnsiString pending = folderPath + leaf;
    // The release is taken only once the update waits in the pending renames: an update that
    // can't be staged leaves its release free for the next try.
    // One update waits per target: a newer release takes the place of one still waiting (a
    // reboot that never came), whose copy goes.
    std::vector<AnsiString> superseded;
    // The callback turns an exception into false, so a rename that can't be queued comes back as a
    // result and the copy is still removed below.
    const TReleaseTaking taking = !kept ? TReleaseTaking::NotStaged : TakeUpdateRelease(stored, release, [&] {
        try {
            superseded = ReplaceFileOnRebootOnly(pending, target);
            return true;
        } catch (...) {
            return false;
        }
    });
    staged.Verified = staged.Verified && taking != TReleaseTaking::Refused;
    if (taking == TReleaseTaking::Taken)
        staged.Pending = pending;
    else
        unlinkat(folder, leaf.c_str(), 0);
    for (const AnsiString& old : superseded) {
        const AnsiString oldLeaf = old.substr(folderPath.size());
        if (old != pending && old.compare(0, folderPath.size(), folderPath) == 0 && IsUpdateFileName(oldLeaf))
            unlinkat(folder, oldLeaf.c_str(), 0);
    }
    return staged;
}

bool TPacketEngine::StartUpdate(const AnsiString& name, const AnsiString& place, std::string& signature)
{
    const AnsiString shown = name.substr(0, 200);
    const AnsiString signatureFile = UpdateSignatureFile(place);
    TUpdateSignature parsed;
    if (!ReadUpdateSignature(PeerRootOf(place), signatureFile, signature) || !ParseUpdateSignature(signature, parsed)) {
        LogRefusal("Remote: update refused, its signature file carries no release or is no signature (signatures "
                   "of an older form are no longer taken: sign it again with kymupdatekey sign --release N): " +
                   shown);
        SessionMessage("Skipping file: " + shown);
        RemoveSignatureFile(PeerRootOf(place), signatureFile);
        return false;
    }
    // This early test spares a pointless transfer. The release is judged again in StageUpdate,
    // since another update may have been taken meanwhile.
    if (!UpdateReleaseIsNewer(CompactDataPath(place), parsed.Release)) {
        SessionMessage("Skipping file, the unit has taken this release or a newer one: " + shown);
        RemoveSignatureFile(PeerRootOf(place), signatureFile);
        return false;
    }
    return true;
}

bool TPacketEngine::InstallUpdate(FILE* file)
{
    const AnsiString target = FRecv.Target;
    const AnsiString stored = FRecv.Stored;
    // The signature was read when the update started; its file goes now, whatever the outcome.
    RemoveSignatureFile(FRecv.SignatureRoot, FRecv.SignatureFile);
    struct stat st {};
    // A replaced file passes on its permission bits, set-id and sticky bits included: st_mode
    // 0100755 gives 0755. With no regular file there, the update gets 0644.
    const mode_t mode = fstatat(FRecv.Folder, FRecv.Leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
                            ? st.st_mode & 07777
                            : 0644;
    const size_t slash = target.find_last_of('/');
    // The slash is kept because StageUpdate appends the update file's name directly: "/opt/a/b"
    // gives "/opt/a/".
    const AnsiString folderPath = slash == AnsiString::npos ? AnsiString() : target.substr(0, slash + 1);
    TStagedUpdate staged;
    // The lambda writes to locals by reference and its result is read on the next line, so
    // RunAside must not return before it has finished.
    RunAside([&] { staged = StageUpdate(file, FRecv.Folder, folderPath, target, stored, FRecv.Signature, mode); });
    if (!staged.Verified) {
        // The log line of the check says why (the signature, or a release not newer).
        SessionMessage("Update refused, its signature did not verify or its release is not newer: " + stored);
        return false;
    }
    if (!staged.Pending.empty()) {
        FRebootAfterClose = true;
        SessionMessage("End of File: " + staged.Pending);
        LogSystemLine("Remote: verified update waits for the next start: " + stored);
        return true;
    }
    LogRefusal("Remote: update could not be stored, the old file kept: " + stored);
    return false;
}

bool RebootOrSayRefused()
{
    if (RebootSystem())
        return true;
    PostStatus("The reboot was refused (" + SystemCommandLine(kRebootCommandKey, kDefaultRebootCommand) + ")");
    return false;
}

void RebootToInstallUpdate()
{
    PostStatus("Rebooting");
    if (RebootOrSayRefused())
        return;
    // Said first: the restart ends the program's event loop soon after.
    PostStatus("Restarting the program so that the update installs");
    if (!RequestProgramRestart())
        PostStatus("This program does not restart itself: the update installs at its next start");
}

} // namespace kym

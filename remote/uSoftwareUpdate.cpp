/*
 * Sends program files to a unit through the packet engine, each after a signature made for its
 * place on the unit and its release. SendSoftwareUpdate collects the libraries and hands them,
 * then the program, to SendSignedUpdate one at a time. That either signs the file now into a
 * temporary file or uses the .sig beside it, sends signature and file, and reads the engine's
 * start and end answers to learn what the unit did. A file that fails doesn't stop the ones after
 * it.
 */
#include "remote/uSoftwareUpdate.h"

#include <fcntl.h>
#include <unistd.h>

#include <set>

#include "foundation/dutils_paths.h"
#include "foundation/uBase.h"
#include "platform/sys/files.h"
#include "platform/sys/inifile.h"
#include "platform/rtl/strings.h"
#include "platform/sys/paths.h"
#include "remote/uRemoteEngine.h"
#include "remote/uRemotePaths.h"
#include "remote/uUpdateSign.h"

namespace kym {

namespace {
void Tell(TPacketEngine& engine, const AnsiString& text)
{
    LogSystemLine("Remote: " + text);
    if (engine.OnSessionMessage)
        engine.OnSessionMessage(text);
}

// The release the workstation signs with as it sends ([Remote] UpdateRelease); 0 when none.
uint64_t ReleaseToSign()
{
    TIniFile ini(DataRoot() + "kym.ini");
    // Zero means no release throughout this code, and SendSignedUpdate sends nothing with it.
    uint64_t release = 0;
    ParseUpdateRelease(Trim(ini.ReadString("Remote", "UpdateRelease", "")), release);
    return release;
}

// A signature file made now in the temporary folder; empty (with the reason told) on failure.
AnsiString SignNow(TPacketEngine& engine, const AnsiString& keyFile, const AnsiString& file, const AnsiString& stored,
                   uint64_t release)
{
    AnsiString bytes, error;
    // The whole file is held in memory, since the signature is made over its bytes.
    if (!ReadFileToString(file, bytes)) {
        Tell(engine, "Update not sent, the file can't be read: " + file);
        return {};
    }
    const std::string signature = SignUpdateFile(keyFile, stored, release, bytes, error);
    if (signature.empty()) {
        // The workstation asks no passphrase as it sends: such a key signs beforehand.
        if (error.find("passphrase") != AnsiString::npos)
            error += " (sign the files beforehand with kymupdatekey sign, which asks for it, and name no "
                     "[Remote] UpdatePrivateKey)";
        Tell(engine, "Update not sent, it could not be signed: " + error);
        return {};
    }
    // mkstemp writes the real name over the six X's in place, so the string holds the path
    // afterwards. The caller owns the file and has to remove it.
    std::string name = TempFolder() + "kymsigXXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        Tell(engine, "Update not sent, no temporary file for its signature");
        return {};
    }
    // A short write counts as a failure, as part of a signature is of no use.
    const bool ok = write(fd, signature.data(), signature.size()) == ssize_t(signature.size());
    // The close stands first in the test so that the descriptor is released even when the write
    // failed.
    if (close(fd) != 0 || !ok) {
        unlink(name.c_str());
        Tell(engine, "Update not sent, no temporary file for its signature");
        return {};
    }
    return name;
}

// The release a signature file made beforehand carries; 0 (with the reason told) when it
// carries none.
uint64_t SignedRelease(TPacketEngine& engine, const AnsiString& signatureFile, const AnsiString& stored)
{
    AnsiString text;
    TUpdateSignature signature;
    if (!ReadFileToString(signatureFile, text) || !ParseUpdateSignature(text, signature)) {
        Tell(engine, "Update not sent, its signature carries no release number (units no longer take signatures "
                     "of the older form): sign it again with kymupdatekey sign --release N: " +
                         stored);
        return 0;
    }
    return signature.Release;
}
} // namespace

bool SendSignedUpdate(TPacketEngine& engine, const AnsiString& nativeFile, const AnsiString& stored, int32_t cls,
                      bool* unchanged)
{
    // Cleared before the first return, so the caller's flag is set on each way out.
    if (unchanged != nullptr)
        *unchanged = false;
    const AnsiString key = UpdatePrivateKeyFile();
    AnsiString signature = nativeFile + ".sig";
    uint64_t release = 0;
    bool made = false;
    // A named key takes precedence: a .sig lying beside the file is then not looked at.
    if (!key.empty()) {
        release = ReleaseToSign();
        if (release == 0) {
            Tell(engine, "Update not sent, no release number to sign it with: name one in kym.ini as [Remote] "
                         "UpdateRelease=N, higher than the release the units have (each update needs a higher one)");
            return false;
        }
        signature = SignNow(engine, key, nativeFile, stored, release);
        if (signature.empty())
            return false;
        made = true;
    } else if (!FileExists(signature)) {
        Tell(engine, "Update not sent, it has no signature: " + stored +
                         " (name the private key as [Remote] UpdatePrivateKey, or sign it with kymupdatekey)");
        // These early returns come before the engine has been given anything to send, so they need
        // no EndTransfer.
        return false;
    } else if ((release = SignedRelease(engine, signature, stored)) == 0) {
        return false;
    }
    Tell(engine, "Sending the update of " + stored + " (release " + std::to_string(release) + ") from " + nativeFile);
    engine.ResetSentList();
    // A signature made now lies in a temporary file: the windows name what it signs.
    bool ok = engine.SendFile(signature, stored + ".sig", pcFileStart,
                              made ? "the signature of " + stored + " (release " + std::to_string(release) + ")"
                                   : AnsiString()) &&
              !engine.Cancelled();
    // Removed whether or not it was sent, and before the longer transfer of the file itself. A
    // .sig made beforehand stays where it is.
    if (made)
        unlink(signature.c_str());
    const AnsiString what = stored + " (release " + std::to_string(release) + ")";
    // The file goes only after its signature has gone through; for .\\a.so that is .\\a.so.sig,
    // sent as an ordinary file.
    if (ok) {
        ok = engine.SendFile(nativeFile, stored, cls) && !engine.Cancelled();
        // Tested first, so that a file the unit already has isn't judged by the answers below; ok
        // stays as the transfer left it.
        if (engine.LastStartUnchanged()) {
            // Nothing to install: the unit has this very file (the same size and time).
            Tell(engine, "The unit has " + stored + " already, unchanged: not sent again");
            if (unchanged != nullptr)
                *unchanged = true;
        } else if (engine.LastStartAnswer() != rsACK) {
            // The start answer is about taking the file at all, and the end answer, tested next,
            // about the file once sent. Each gets its own message because the likely causes
            // differ.
            Tell(engine, "The unit did not take the update of " + what +
                             ": it has no update key ([Remote] UpdatePublicKey), its signature did not arrive or "
                             "carries no release, it has taken this release or a newer one there, or it has this "
                             "file already");
            ok = false;
        } else if (engine.LastEndAnswer() != rsACK) {
            Tell(engine, "The unit refused the update of " + what +
                             ": its signature does not verify with the unit's update key, or the unit has taken this "
                             "release or a newer one there");
            ok = false;
        }
    }
    // Reached after success, refusal and cancellation alike, so the transfer is closed in each
    // case.
    engine.EndTransfer();
    return ok;
}

std::vector<AnsiString> SoftwareLibraries(const AnsiString& program)
{
    // The program's own folder comes first, so its copy wins over one of the same name in a
    // plug-in folder.
    std::vector<AnsiString> folders{ExtractFilePath(program)};
    for (const AnsiString& folder : PluginFoldersOfProgram(program))
        folders.push_back(folder);
    std::vector<AnsiString> files;
    std::set<AnsiString> names;
    // Names are compared in lower case, so A.so and a.so count as one. UnitProgramPlace drops the
    // folder, so two files of one name would go to the same place on the unit.
    for (const AnsiString& folder : folders)
        for (const TSearchRec& f : FindFiles(IncludeTrailingDelimiter(folder, '/'), "*.so"))
            if (names.insert(AnsiLowerCase(f.Name)).second)
                files.push_back(IncludeTrailingDelimiter(folder, '/') + f.Name);
    return files;
}

bool SendSoftwareUpdate(TPacketEngine& engine, const AnsiString& program, int* installed)
{
    const AnsiString file = program.empty() ? ProgramFileName() : program;
    bool ok = true;
    int taken = 0;
    auto send = [&](const AnsiString& native, int32_t cls) {
        bool unchanged = false;
        const bool sent = SendSignedUpdate(engine, native, UnitProgramPlace(native), cls, &unchanged);
        // Counts files sent and not already there. With three files, one installed, one unchanged
        // and one refused, taken is 1 and ok is false.
        taken += sent && !unchanged ? 1 : 0;
        // The send has already run by now, so an earlier failure keeps ok false without skipping
        // later files.
        ok = sent && ok;
    };
    for (const AnsiString& library : SoftwareLibraries(file))
        send(library, pcUpdateLibrary);
    // The program is sent even when a library failed; the result still tells of that failure.
    send(file, pcUpdateProgram);
    if (installed != nullptr)
        *installed = taken;
    return ok;
}

AnsiString UnitProgramPlace(const AnsiString& nativeFile)
{
    // Only the file name is kept: /opt/app/bin/tool becomes .\\tool.
    return ".\\" + ExtractFileName(nativeFile);
}

} // namespace kym

#include "remote/uSoftwareUpdate.h"

#include <fcntl.h>
#include <unistd.h>

#include "foundation/dutils_paths.h"
#include "foundation/uBase.h"
#include "platform/sys/files.h"
#include "platform/sys/inifile.h"
#include "platform/rtl/strings.h"
#include "platform/sys/paths.h"
#include "remote/uRemoteEngine.h"
#include "remote/uUpdateSign.h"

namespace kym {

namespace {
void Tell(TPacketEngine& engine, const AnsiString& text)
{
    LogSystemLine("Remote: " + text);
    if (engine.OnSessionMessage)
        engine.OnSessionMessage(text);
}

// A signature file made now in the temporary folder; empty (with the reason told) on failure.
AnsiString SignNow(TPacketEngine& engine, const AnsiString& keyFile, const AnsiString& file, const AnsiString& stored)
{
    AnsiString bytes, error;
    if (!ReadFileToString(file, bytes)) {
        Tell(engine, "Update not sent, the file can't be read: " + file);
        return {};
    }
    const std::string signature = SignUpdateBytes(keyFile, stored, bytes, error);
    if (signature.empty()) {
        Tell(engine, "Update not sent, it could not be signed: " + error);
        return {};
    }
    std::string name = TempFolder() + "kymsigXXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        Tell(engine, "Update not sent, no temporary file for its signature");
        return {};
    }
    const bool ok = write(fd, signature.data(), signature.size()) == ssize_t(signature.size());
    if (close(fd) != 0 || !ok) {
        unlink(name.c_str());
        Tell(engine, "Update not sent, no temporary file for its signature");
        return {};
    }
    return name;
}
} // namespace

AnsiString UpdatePrivateKeyFile()
{
    TIniFile ini(DataRoot() + "kym.ini");
    const AnsiString name = ini.ReadString("Remote", "UpdatePrivateKey", "");
    if (name.empty())
        return name;
    return name[0] == '/' ? name : ExpandDataPath(name);
}

bool SendSignedUpdate(TPacketEngine& engine, const AnsiString& nativeFile, int32_t cls)
{
    const AnsiString stored = CompactDataPath(nativeFile);
    if (stored.empty() || stored[0] == '/') {
        Tell(engine, "Update not sent, the file is not under the data root: " + nativeFile);
        return false;
    }
    const AnsiString key = UpdatePrivateKeyFile();
    AnsiString signature = nativeFile + ".sig";
    bool made = false;
    if (!key.empty()) {
        signature = SignNow(engine, key, nativeFile, stored);
        if (signature.empty())
            return false;
        made = true;
    } else if (!FileExists(signature)) {
        Tell(engine, "Update not sent, it has no signature: " + stored +
                         " (name the private key as [Remote] UpdatePrivateKey, or sign it with kymupdatekey)");
        return false;
    }
    engine.ResetSentList();
    bool ok = engine.SendFile(signature, stored + ".sig") && !engine.Cancelled();
    if (made)
        unlink(signature.c_str());
    if (ok) {
        ok = engine.SendFile(nativeFile, stored, cls) && !engine.Cancelled();
        if (engine.LastStartAnswer() != rsACK) {
            Tell(engine, "The unit did not take the update of " + stored +
                             ": it has no update key ([Remote] UpdatePublicKey), its signature did not arrive, or it "
                             "has this file already");
            ok = false;
        } else if (engine.LastEndAnswer() != rsACK) {
            Tell(engine, "The unit refused the update of " + stored +
                             ": its signature does not verify with the unit's update key");
            ok = false;
        }
    }
    engine.EndTransfer();
    return ok;
}

bool SendSoftwareUpdate(TPacketEngine& engine, const AnsiString& program)
{
    const AnsiString file = program.empty() ? ProgramFileName() : program;
    const AnsiString folder = ExtractFilePath(file);
    bool ok = true;
    for (const TSearchRec& f : FindFiles(folder, "*.so"))
        ok = SendSignedUpdate(engine, folder + f.Name, pcUpdateLibrary) && ok;
    return SendSignedUpdate(engine, file, pcUpdateProgram) && ok;
}

} // namespace kym

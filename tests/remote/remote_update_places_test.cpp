// The update path as the operator relies on it: each release taken is remembered, so that no
// older one installs after it; a unit installed from a prefix gets its program and its
// plug-ins each in their own folder; "Update Remote Software" says it failed when any file was
// refused; and the key tool keeps the operator's key and signs for the place it is told.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "foundation/dutils_paths.h"
#include "platform/sys/paths.h"
#include "remote/uRemoteRecords.h"
#include "remote/uSoftwareUpdate.h"
#include "remote/uThreadComm.h"
#include "remote/uUpdateSign.h"
#include "tests/common/wait_for.h"
#include "tests/remote/remote_peers.h"
#include "tests/remote/tool_run.h"

using namespace kym;
using namespace kym::remotetest;
namespace fs = std::filesystem;

namespace update_places_test {

class UpdatePath : public ::testing::Test {
protected:
    void SetUp() override
    {
        Base = fs::temp_directory_path() / ("kym_updplaces_" + std::to_string(getpid()) + "_" + std::to_string(Counter++));
        fs::remove_all(Base);
        fs::create_directories(Base);
        AnsiString error;
        ASSERT_TRUE(MakeUpdateKeyPair((Base / "update.key").string(), (Base / "update.pem").string(), error)) << error;
    }
    void TearDown() override
    {
        SetDataRoot("");
        fs::remove_all(Base);
    }
    // "<file>.sig" for the stored place and release, of `bytes` (the file's own by default).
    void Sign(const fs::path& file, const std::string& place, uint64_t release, const std::string* bytes = nullptr)
    {
        AnsiString error;
        const std::string signature =
            SignUpdateFile((Base / "update.key").string(), place, release, bytes ? *bytes : ReadAll(file), error);
        ASSERT_FALSE(signature.empty()) << error;
        WriteAll(file.string() + ".sig", signature);
    }
    fs::path Base;
    static inline int Counter = 0;
};

// The unit's own check of a received update (its bytes open, its signature's text), in the
// data root `Base`/unit.
bool Offer(const fs::path& base, const std::string& bytes, uint64_t release)
{
    AnsiString error;
    const std::string signature =
        SignUpdateFile((base / "update.key").string(), ".\\kymprog", release, bytes, error);
    EXPECT_FALSE(signature.empty()) << error;
    const fs::path received = base / "received.bin";
    WriteAll(received, bytes);
    const int fd = ::open(received.c_str(), O_RDONLY | O_CLOEXEC);
    uint64_t signedRelease = 0;
    bool taken = VerifyUpdate((base / "update.pem").string(), fd, ".\\kymprog", signature, signedRelease);
    ::close(fd);
    // A verified offer is taken when its release is newer; staging it always succeeds here.
    if (taken)
        taken = TakeUpdateRelease(".\\kymprog", signedRelease, [] { return true; }) == TReleaseTaking::Taken;
    return taken;
}

} // namespace update_places_test

using update_places_test::UpdatePath;

// Each release taken at a place is the one later offers are weighed against: after 2 and then
// 4, release 3 (older than the last taken, newer than the first) is refused, and so is 4
// again, also as an update starts; 5 is taken.
TEST_F(UpdatePath, TheLastReleaseTakenIsTheOneOlderOffersMeet)
{
    fs::create_directories(Base / "unit");
    SetDataRoot((Base / "unit").string() + "/");
    const struct {
        uint64_t release;
        bool taken;
    } offers[] = {{2, true}, {4, true}, {3, false}, {4, false}, {5, true}, {1, false}};
    for (const auto& o : offers)
        EXPECT_EQ(update_places_test::Offer(Base, "program " + std::to_string(o.release), o.release), o.taken)
            << "release " << o.release;
    EXPECT_FALSE(UpdateReleaseIsNewer(".\\kymprog", 5));
    EXPECT_TRUE(UpdateReleaseIsNewer(".\\KYMPROG", 6));
    EXPECT_EQ(ReadAll(Base / "unit" / kUpdateReleasesFile), "5 .\\kymprog\n");
}

// A unit installed from a prefix (bin/kymremote, its plug-ins in the installed plug-in folder,
// its data elsewhere) is updated by "Update Remote Software" from a workstation's installed
// tree: the plug-in replaces the one in the unit's plug-in folder and the program the one in
// its bin folder, each at the next start; a program of the name of a plug-in is no plug-in's
// and stays in the data folder. A library the unit refuses (signed for other bytes) makes the
// whole update fail, though the program after it is taken, and the workstation counts only the
// program as taken.
TEST_F(UpdatePath, AnInstalledUnitTakesEachFileInItsOwnFolder)
{
    const fs::path unitBin = Base / "unitprefix" / "bin", unitData = Base / "unit";
    const fs::path unitPlugins = fs::weakly_canonical(unitBin / KYM_PLUGINS_FROM_BIN);
    const fs::path wsBin = Base / "wsprefix" / "bin", ws = Base / "ws";
    const fs::path wsPlugins = fs::weakly_canonical(wsBin / KYM_PLUGINS_FROM_BIN);
    fs::create_directories(unitBin);
    fs::create_directories(ws);
    fs::copy_file(KYM_KYMREMOTE, unitBin / "kymremote");
    WriteAll(unitBin / "kymprog", "the unit's old program");
    WriteAll(unitPlugins / "libkymplug.so", "the unit's old plug-in");
    WriteAll(unitPlugins / "kymhelper", "a plug-in folder's file of a program's name");
    WriteAll(wsBin / "kymprog", "program 1");
    WriteAll(wsPlugins / "libkymplug.so", "plug-in 1");
    Sign(wsBin / "kymprog", ".\\kymprog", 1);
    Sign(wsPlugins / "libkymplug.so", ".\\libkymplug.so", 1);
    WriteAll(Base / "helper", "program named as a plug-in's file");
    Sign(Base / "helper", ".\\kymhelper", 1);

    TUnitProcess unit("threaded", unitData, "", {}, (unitBin / "kymremote").string());
    ASSERT_GT(unit.Port, 0);
    fs::copy_file(Base / "update.pem", unitData / "update.pem");
    WriteAll(unitData / "kym.ini", "[System]\nRebootCommand=true\nSetClockCommand=true\n[Remote]\nUpdatePublicKey=update.pem\n");
    SetDataRoot(ws.string() + "/");
    auto connect = [&] {
        TEngineSettings s;
        s.Unit = 111111;
        s.Caller = true;
        auto engine = std::make_unique<TThreadComm>(s);
        EXPECT_TRUE(engine->ConnectTo("127.0.0.1", unit.Port));
        return engine;
    };
    auto restart = [&] {
        SetDataRoot(unitData.string() + "/");
        ApplyPendingRenames();
        SetDataRoot(ws.string() + "/");
    };

    auto engine = connect();
    int installed = -1;
    EXPECT_TRUE(SendSoftwareUpdate(*engine, (wsBin / "kymprog").string(), &installed));
    EXPECT_EQ(installed, 2);
    EXPECT_TRUE(SendSignedUpdate(*engine, (Base / "helper").string(), ".\\kymhelper", pcUpdateProgram));
    engine->SendDisconnect();
    engine.reset();
    restart();
    EXPECT_EQ(ReadAll(unitPlugins / "libkymplug.so"), "plug-in 1");
    EXPECT_EQ(ReadAll(unitBin / "kymprog"), "program 1");
    EXPECT_FALSE(fs::exists(unitData / "libkymplug.so"));
    EXPECT_FALSE(fs::exists(unitData / "kymprog"));
    EXPECT_EQ(ReadAll(unitData / "kymhelper"), "program named as a plug-in's file");
    EXPECT_EQ(ReadAll(unitPlugins / "kymhelper"), "a plug-in folder's file of a program's name");

    // Release 2: the plug-in's signature is of other bytes, the program's is right.
    WriteAll(wsBin / "kymprog", "program 2, a longer one");
    WriteAll(wsPlugins / "libkymplug.so", "plug-in 2, a longer one");
    Sign(wsBin / "kymprog", ".\\kymprog", 2);
    const std::string other = "other bytes";
    Sign(wsPlugins / "libkymplug.so", ".\\libkymplug.so", 2, &other);
    engine = connect();
    std::mutex toldLock;
    std::vector<std::string> told;
    engine->OnSessionMessage = [&](const AnsiString& text) {
        std::lock_guard<std::mutex> lock(toldLock);
        told.push_back(text);
    };
    installed = -1;
    EXPECT_FALSE(SendSoftwareUpdate(*engine, (wsBin / "kymprog").string(), &installed))
        << "a refused plug-in reported as a whole update taken";
    EXPECT_EQ(installed, 1);
    {
        std::lock_guard<std::mutex> lock(toldLock);
        bool refusalTold = false;
        for (const auto& t : told)
            refusalTold = refusalTold || t.find("refused the update of .\\libkymplug.so (release 2)") != std::string::npos;
        EXPECT_TRUE(refusalTold);
    }
    engine->OnSessionMessage = nullptr;
    engine->SendDisconnect();
    engine.reset();
    restart();
    EXPECT_EQ(ReadAll(unitPlugins / "libkymplug.so"), "plug-in 1");
    EXPECT_EQ(ReadAll(unitBin / "kymprog"), "program 2, a longer one");
}

namespace update_places_test {

// kymupdatekey in a session of its own (no terminal), its output and errors together.
TToolRun RunKeyTool(const std::vector<std::string>& args, const fs::path& folder)
{
    std::vector<std::string> a = {KYM_KYMUPDATEKEY};
    a.insert(a.end(), args.begin(), args.end());
    return RunDetached(std::move(a), folder / "keytool.txt");
}

// Whether "<file>.sig" is the key's signature of the file for the place and release.
bool SignedFor(const fs::path& publicKey, const fs::path& file, const std::string& place, uint64_t release)
{
    TUpdateSignature signature;
    if (!ParseUpdateSignature(ReadAll(file.string() + ".sig"), signature) || signature.Release != release)
        return false;
    const std::string message = UpdateSignedMessage(place, release, ReadAll(file));
    return VerifyUpdateMessage(publicKey.string(), reinterpret_cast<const unsigned char*>(message.data()),
                               message.size(), signature.Signature);
}

} // namespace update_places_test

// keygen never replaces a key: over an existing private key, or an existing public key, it
// refuses, keeps both files as they were and leaves no new key behind.
TEST_F(UpdatePath, KeygenKeepsTheKeysThereAre)
{
    const std::string key = ReadAll(Base / "update.key"), pub = ReadAll(Base / "update.pem");
    const struct {
        std::string privateName, publicName, left;
    } cases[] = {{"update.key", "new.pem", "new.pem"}, {"new.key", "update.pem", "new.key"}};
    for (const auto& c : cases) {
        const auto run = update_places_test::RunKeyTool(
            {"keygen", (Base / c.privateName).string(), (Base / c.publicName).string()}, Base);
        EXPECT_NE(run.Code, 0) << run.Output;
        EXPECT_NE(run.Output.find("exist"), std::string::npos) << run.Output;
        EXPECT_EQ(ReadAll(Base / "update.key"), key) << "the operator's private key was replaced";
        EXPECT_EQ(ReadAll(Base / "update.pem"), pub);
        EXPECT_FALSE(fs::exists(Base / c.left)) << c.left;
    }
    // The key still signs what its public key verifies.
    WriteAll(Base / "prog", "a program");
    EXPECT_EQ(update_places_test::RunKeyTool({"sign", "--release", "1", (Base / "update.key").string(),
                                              (Base / "prog").string()},
                                             Base)
                  .Code,
              0);
    EXPECT_TRUE(update_places_test::SignedFor(Base / "update.pem", Base / "prog", ".\\prog", 1));
}

// sign --root names the data root the file's place is taken under: a file in a sub-folder is
// signed for ".\Sub\prog", not for ".\prog"; and a file outside that root is refused.
TEST_F(UpdatePath, SignTakesThePlaceUnderTheRootGiven)
{
    const fs::path root = Base / "release", file = root / "Sub" / "prog";
    WriteAll(file, "a program in a sub-folder");
    const auto run = update_places_test::RunKeyTool(
        {"sign", "--release", "3", "--root", root.string(), (Base / "update.key").string(), file.string()}, Base);
    EXPECT_EQ(run.Code, 0) << run.Output;
    EXPECT_TRUE(update_places_test::SignedFor(Base / "update.pem", file, ".\\Sub\\prog", 3)) << run.Output;
    EXPECT_FALSE(update_places_test::SignedFor(Base / "update.pem", file, ".\\prog", 3));

    WriteAll(Base / "outside", "not under the root");
    const auto outside = update_places_test::RunKeyTool(
        {"sign", "--release", "3", "--root", root.string(), (Base / "update.key").string(), (Base / "outside").string()},
        Base);
    EXPECT_NE(outside.Code, 0) << outside.Output;
    EXPECT_FALSE(fs::exists(Base / "outside.sig"));
}

// A passphrase file written on Windows (CR LF) or with a CR alone opens the key as one
// with a bare LF does: the line end is no part of the passphrase.
TEST_F(UpdatePath, APassphraseFileOpensTheKeyWhateverItsLineEnd)
{
    const fs::path locked = Base / "locked.key", lockedPub = Base / "locked.pem";
    ASSERT_EQ(std::system(("openssl genpkey -algorithm ed25519 -aes-256-cbc -pass 'pass:right horse' -out '" +
                           locked.string() + "' 2>/dev/null && openssl pkey -in '" + locked.string() +
                           "' -passin 'pass:right horse' -pubout -out '" + lockedPub.string() + "'")
                              .c_str()),
              0);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_write);
    WriteAll(Base / "prog", "a program");
    for (const std::string ending : {"\n", "\r\n", "\r", ""}) {
        fs::remove(Base / "prog.sig");
        WriteAll(Base / "pass.txt", "right horse" + ending);
        fs::permissions(Base / "pass.txt", fs::perms::owner_read | fs::perms::owner_write);
        const auto run = update_places_test::RunKeyTool({"sign", "--release", "2", "--passphrase-file",
                                                         (Base / "pass.txt").string(), locked.string(),
                                                         (Base / "prog").string()},
                                                        Base);
        EXPECT_EQ(run.Code, 0) << "line end of " << ending.size() << " bytes: " << run.Output;
        EXPECT_TRUE(update_places_test::SignedFor(lockedPub, Base / "prog", ".\\prog", 2)) << run.Output;
    }
}

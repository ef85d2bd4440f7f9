// A logged-in peer against the unit's files over loopback: updates swapped or sent elsewhere,
// the files of transfers in progress, the update key under other names, links that lead out
// of the data root, folder names and dates that don't exist.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <mutex>
#include <random>

#include "foundation/dutils_paths.h"
#include "platform/sys/paths.h"
#include "remote/uRemotePaths.h"
#include "remote/uRemoteRecords.h"
#include "remote/uThreadComm.h"
#include "remote/uUpdateSign.h"
#include "tests/common/wait_for.h"
#include "tests/remote/remote_peers.h"

using namespace kym;
using namespace kym::remotetest;
namespace fs = std::filesystem;

namespace {

class HostileFiles : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        Base = fs::temp_directory_path() / ("kym_hfiles_" + std::to_string(getpid()) + "_" + std::to_string(Counter++));
        fs::remove_all(Base);
        Local = Base / "caller";
        Remote = Base / "unit";
        fs::create_directories(Local);
        SetDataRoot(Local.string() + "/");
    }
    void TearDown() override
    {
        SetDataRoot("");
        fs::remove_all(Base);
    }
    // A session of an engine of this process with the unit. Right after another caller hung up
    // (`again`), the unit still holds a logged-in session's place until it sees that link drop
    // and refuses a caller until then (and says so): the call is made again until it is taken.
    std::unique_ptr<TThreadComm> Connect(int port, bool again = false)
    {
        TEngineSettings s;
        s.Unit = 111111;
        s.Caller = true;
        std::unique_ptr<TThreadComm> engine;
        auto call = [&] {
            engine = std::make_unique<TThreadComm>(s);
            return engine->ConnectTo("127.0.0.1", port);
        };
        EXPECT_TRUE(again ? kymtest::WaitFor(call) : call()) << SystemLog(Remote);
        return engine;
    }
    // The unit's ini with the update key it trusts (a name as an operator may spell it).
    void TrustKey(const std::string& keyName)
    {
        WriteAll(Remote / "kym.ini", "[System]\nRebootCommand=true\nSetClockCommand=true\n[Remote]\nUpdatePublicKey=" +
                                         keyName + "\n");
    }
    // The operator's key pair: the private one here, the public one on the unit.
    void MakeKeys()
    {
        AnsiString error;
        ASSERT_TRUE(MakeUpdateKeyPair((Base / "update.key").string(), (Remote / "update.pem").string(), error))
            << error;
        TrustKey("update.pem");
    }
    // "<local>.sig": the signature of `bytes` for the unit's stored target name and the release.
    void Sign(const std::string& local, const std::string& storedTarget, const std::string& bytes,
              uint64_t release = 1)
    {
        AnsiString error;
        const std::string signature =
            SignUpdateFile((Base / "update.key").string(), storedTarget, release, bytes, error);
        ASSERT_FALSE(signature.empty()) << error;
        WriteAll(Local / (local + ".sig"), signature);
    }
    // Sends the local file's signature, then the file as an update to `dest`.
    void SendUpdate(TPacketEngine& engine, const std::string& local, const std::string& dest, int32_t cls)
    {
        engine.ResetSentList();
        engine.SendFile(".\\" + local + ".sig", dest + ".sig");
        engine.SendFile(".\\" + local, dest, cls);
        engine.EndTransfer();
    }
    std::string Pending() { return fs::exists(Remote / "PENDING.INI") ? ReadAll(Remote / "PENDING.INI") : ""; }
    // The unit's next start, as far as its files go.
    void Restart()
    {
        SetDataRoot(Remote.string() + "/");
        ApplyPendingRenames();
        SetDataRoot(Local.string() + "/");
    }
    // The names the unit lists for the pattern.
    std::vector<std::string> Listing(TPacketEngine& engine, const std::string& pattern)
    {
        std::vector<std::string> names;
        engine.RequestDirectory(pattern, [&](const TDirectoryEntry& e) {
            if (!e.Name.empty())
                names.push_back(e.Name);
        });
        return names;
    }
    // Files under the unit's folder whose names begin with the prefix and end in ".tmp" (any
    // case).
    std::vector<std::string> FilesStarting(const fs::path& folder, const std::string& prefix)
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder)) {
            std::string name = entry.path().filename().string();
            if (name.size() > prefix.size() + 4 && strncasecmp(name.c_str(), prefix.c_str(), prefix.size()) == 0 &&
                strcasecmp(name.c_str() + name.size() - 4, ".tmp") == 0)
                found.push_back(name);
        }
        return found;
    }
    fs::path Base, Local, Remote;
    static inline int Counter = 0;
};

bool Contains(const std::vector<std::string>& names, const std::string& part)
{
    for (const auto& n : names)
        if (strcasestr(n.c_str(), part.c_str()) != nullptr)
            return true;
    return false;
}
} // namespace

// A signed program update waits for the next start as a file no request of the same session
// can list, fetch, overwrite or delete; what installs then is exactly the signed bytes. The
// signature names the whole target path: signed for ".\kymprog" it installs nowhere else.
TEST_P(HostileFiles, AnUpdateInstallsExactlyWhatWasVerified)
{
    TUnitProcess unit(GetParam(), Remote);
    ASSERT_GT(unit.Port, 0);
    MakeKeys();
    WriteAll(Remote / "kymprog", "old program");
    WriteAll(Remote / "Sub" / "kymprog", "old program in Sub");
    WriteAll(Local / "kymprog", "the new program");
    Sign("kymprog", ".\\kymprog", "the new program");
    auto engine = Connect(unit.Port);

    SendUpdate(*engine, "kymprog", ".\\Sub\\kymprog", pcUpdateProgram);
    EXPECT_EQ(Pending(), "");
    SendUpdate(*engine, "kymprog", ".\\kymprog", pcUpdateProgram);
    const auto waiting = FilesStarting(Remote, "UPD");
    ASSERT_EQ(waiting.size(), 1u) << Pending();
    const std::string upd = waiting[0];

    WriteAll(Local / "evil.bin", "unsigned bytes");
    EXPECT_FALSE(Contains(Listing(*engine, ".\\*.*"), upd));
    for (const std::string& name : {".\\" + upd, ".\\upd" + upd.substr(3), "%W\\" + upd}) {
        engine->ResetSentList();
        engine->SendFile(".\\evil.bin", name);
        engine->EndTransfer();
        engine->DeleteFiles(name, false);
        EXPECT_FALSE(engine->RequestFiles(name, ".\\got.bin", false) && fs::exists(Local / "got.bin")) << name;
        engine->SetCancel(false); // the refused get cancelled this side
    }
    engine->DeleteFiles(".\\UPD*.TMP", false);
    engine->DeleteFiles(".\\*.*", false);
    EXPECT_EQ(ReadAll(Remote / upd), "the new program");
    engine->SendDisconnect();

    Restart();
    EXPECT_EQ(ReadAll(Remote / "kymprog"), "the new program");
    EXPECT_EQ(ReadAll(Remote / "Sub" / "kymprog"), "old program in Sub");
    EXPECT_FALSE(fs::exists(Remote / upd));
}

// A library update (its signature arrives as "<name>.so.sig") installs with the right
// signature and not with a wrong one, whose refusal names the peer.
TEST_P(HostileFiles, LibraryUpdatesInstallOnlyWithTheirSignature)
{
    TUnitProcess unit(GetParam(), Remote);
    ASSERT_GT(unit.Port, 0);
    MakeKeys();
    WriteAll(Remote / "libkymx.so", "old library of another size");
    WriteAll(Local / "libkymx.so", "new library");
    auto engine = Connect(unit.Port);

    Sign("libkymx.so", ".\\libkymx.so", "other bytes");
    SendUpdate(*engine, "libkymx.so", ".\\libkymx.so", pcUpdateLibrary);
    EXPECT_EQ(Pending(), "");
    // The refusal, written by the work the session runs aside, names the session's peer.
    EXPECT_TRUE(kymtest::WaitFor([&] {
        return SystemLog(Remote).find("does not verify with the update key: .\\libkymx.so [peer 127.0.0.1]") !=
               std::string::npos;
    })) << SystemLog(Remote);
    Sign("libkymx.so", ".\\libkymx.so", "new library");
    SendUpdate(*engine, "libkymx.so", ".\\libkymx.so", pcUpdateLibrary);
    EXPECT_NE(Pending().find("libkymx.so"), std::string::npos) << Pending();
    EXPECT_FALSE(fs::exists(Remote / "libkymx.so.sig"));
    engine->SendDisconnect();

    Restart();
    EXPECT_EQ(ReadAll(Remote / "libkymx.so"), "new library");
}

// Rollback: once release 2 of a place is taken, release 1 (signed by the operator, sent again)
// and release 2 again are refused, also by the unit started anew; release 3 installs. Other
// places keep their own releases. A signature of the older form, without a release, is
// refused, and the record of releases is no peer's to read, overwrite or delete.
TEST_F(HostileFiles, AnOlderOrEqualReleaseDoesNotInstallAgain)
{
    auto unit = std::make_unique<TUnitProcess>("threaded", Remote);
    ASSERT_GT(unit->Port, 0);
    MakeKeys();
    WriteAll(Remote / "kymprog", "program 0");
    auto engine = Connect(unit->Port);
    // Each offer is dated back: a file of the same size and time (minute and second) as the
    // unit's would be skipped at its start, before its release is looked at.
    int32_t startAnswer = 0;
    const auto offer = [&](const std::string& bytes, uint64_t release) {
        WriteAll(Local / "kymprog", bytes);
        fs::last_write_time(Local / "kymprog", fs::file_time_type::clock::now() - std::chrono::seconds(97));
        Sign("kymprog", ".\\kymprog", bytes, release);
        SendUpdate(*engine, "kymprog", ".\\kymprog", pcUpdateProgram);
        startAnswer = engine->LastStartAnswer();
        const bool taken = Pending().find("kymprog") != std::string::npos;
        if (taken) {
            engine->SendDisconnect();
            Restart();
            engine = Connect(unit->Port);
        }
        return taken;
    };

    EXPECT_TRUE(offer("program 2", 2));
    EXPECT_EQ(ReadAll(Remote / "kymprog"), "program 2");
    // Refused as they start (their signature came first), not after all their bytes.
    EXPECT_FALSE(offer("program 1", 1));
    EXPECT_EQ(startAnswer, rsSKIP);
    EXPECT_FALSE(offer("program 2", 2));
    EXPECT_EQ(startAnswer, rsSKIP);
    EXPECT_TRUE(kymtest::WaitFor([&] {
        return SystemLog(Remote).find("release 2 of .\\kymprog is not newer than release 2") != std::string::npos;
    })) << SystemLog(Remote);
    EXPECT_NE(SystemLog(Remote).find("release 1 of .\\kymprog is not newer than release 2"), std::string::npos);

    // Another place has releases of its own.
    WriteAll(Local / "libkymx.so", "library 1");
    Sign("libkymx.so", ".\\libkymx.so", "library 1", 1);
    SendUpdate(*engine, "libkymx.so", ".\\libkymx.so", pcUpdateLibrary);
    EXPECT_NE(Pending().find("libkymx.so"), std::string::npos) << Pending();

    // The signature alone, as signature files held it before releases: refused.
    WriteAll(Local / "kymprog", "program 4");
    fs::last_write_time(Local / "kymprog", fs::file_time_type::clock::now() - std::chrono::seconds(97));
    Sign("kymprog", ".\\kymprog", "program 4", 4);
    TUpdateSignature bare;
    ASSERT_TRUE(ParseUpdateSignature(ReadAll(Local / "kymprog.sig"), bare));
    WriteAll(Local / "kymprog.sig", bare.Signature);
    SendUpdate(*engine, "kymprog", ".\\kymprog", pcUpdateProgram);
    EXPECT_EQ(Pending().find("kymprog"), std::string::npos) << Pending();
    EXPECT_TRUE(kymtest::WaitFor([&] { return SystemLog(Remote).find("carries no release") != std::string::npos; }));

    // The record is no peer's.
    const std::string record = ReadAll(Remote / kUpdateReleasesFile);
    WriteAll(Local / "forged.txt", "9 .\\other\n");
    for (const char* name : {".\\UpdateReleases.txt", ".\\UPDATERELEASES.TXT", ".\\UpdateReleases.txt.abc"}) {
        engine->ResetSentList();
        engine->SendFile(".\\forged.txt", name);
        engine->EndTransfer();
        engine->DeleteFiles(name, false);
        engine->RequestFiles(name, ".\\got.txt", false);
        engine->SetCancel(false);
        EXPECT_FALSE(fs::exists(Local / "got.txt")) << name;
    }
    engine->DeleteFiles(".\\*.txt", false);
    EXPECT_EQ(ReadAll(Remote / kUpdateReleasesFile), record);
    EXPECT_FALSE(fs::exists(Remote / "UpdateReleases.txt.abc"));

    // The unit started anew still holds release 2 as taken.
    engine->SendDisconnect();
    engine.reset();
    unit.reset();
    unit = std::make_unique<TUnitProcess>("threaded", Remote);
    ASSERT_GT(unit->Port, 0);
    TrustKey("update.pem");
    engine = Connect(unit->Port);
    EXPECT_FALSE(offer("program 1", 1));
    EXPECT_TRUE(offer("program 3", 3));
    EXPECT_EQ(ReadAll(Remote / "kymprog"), "program 3");
    EXPECT_EQ(ReadAll(Remote / "libkymx.so"), "library 1");
}

// A protected name is refused in any part of a name, not only as its last: no peer makes the
// record of releases, the pending renames or the file they are rewritten through a folder
// (which would keep the unit from ever writing them again). Signed updates still install.
TEST_P(HostileFiles, ProtectedNamesAreNoFoldersForAPeer)
{
    TUnitProcess unit(GetParam(), Remote);
    ASSERT_GT(unit.Port, 0);
    MakeKeys();
    WriteAll(Remote / "kymprog", "old program");
    WriteAll(Local / "x.txt", "a page");
    auto engine = Connect(unit.Port);
    for (const char* name : {".\\UpdateReleases.txt\\x.txt", ".\\updatereleases.txt.1\\x.txt", ".\\PENDING.INI\\x.txt",
                             ".\\Pending.New\\x.txt", ".\\PENDING.INI\\deeper\\x.txt", "%W\\PENDING.INI\\x.txt",
                             ".\\Pages\\libkymx.so\\x.txt"}) {
        engine->ResetSentList();
        engine->SendFile(".\\x.txt", name);
        engine->EndTransfer();
    }
    for (const auto& entry : fs::recursive_directory_iterator(Remote)) {
        std::string lower = entry.path().filename().string();
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(tolower(c)); });
        EXPECT_FALSE(entry.is_directory() && (lower.rfind("updatereleases.txt", 0) == 0 || lower == "pending.ini" ||
                                              lower == "pending.new" || lower == "libkymx.so"))
            << entry.path();
    }
    EXPECT_TRUE(kymtest::WaitFor([&] { return SystemLog(Remote).find("PENDING.INI\\deeper") != std::string::npos; }))
        << SystemLog(Remote);

    WriteAll(Local / "kymprog", "the new program");
    Sign("kymprog", ".\\kymprog", "the new program", 7);
    SendUpdate(*engine, "kymprog", ".\\kymprog", pcUpdateProgram);
    EXPECT_EQ(engine->LastEndAnswer(), rsACK);
    EXPECT_NE(Pending().find("kymprog"), std::string::npos) << Pending();
    EXPECT_EQ(ReadAll(Remote / kUpdateReleasesFile), "7 .\\kymprog\n");
    engine->SendDisconnect();
    Restart();
    EXPECT_EQ(ReadAll(Remote / "kymprog"), "the new program");
}

// A verified update that can't be staged (the pending renames can't be written) is answered
// SKIP and leaves the record of releases as it was: once the unit can stage it, the same
// release installs.
TEST_F(HostileFiles, AReleaseIsTakenOnlyOnceItsUpdateIsStaged)
{
    TUnitProcess unit("threaded", Remote);
    ASSERT_GT(unit.Port, 0);
    MakeKeys();
    WriteAll(Remote / "kymprog", "program 0");
    WriteAll(Local / "kymprog", "program 20");
    Sign("kymprog", ".\\kymprog", "program 20", 20);
    // Made by hand on the unit (no peer may): where the pending renames must go.
    fs::create_directories(Remote / "PENDING.INI");
    auto engine = Connect(unit.Port);

    SendUpdate(*engine, "kymprog", ".\\kymprog", pcUpdateProgram);
    EXPECT_EQ(engine->LastStartAnswer(), rsACK);
    EXPECT_EQ(engine->LastEndAnswer(), rsSKIP);
    EXPECT_FALSE(fs::exists(Remote / kUpdateReleasesFile)) << ReadAll(Remote / kUpdateReleasesFile);
    EXPECT_TRUE(FilesStarting(Remote, "UPD").empty());
    EXPECT_TRUE(kymtest::WaitFor(
        [&] { return SystemLog(Remote).find("update could not be stored, the old file kept") != std::string::npos; }))
        << SystemLog(Remote);

    fs::remove(Remote / "PENDING.INI");
    SendUpdate(*engine, "kymprog", ".\\kymprog", pcUpdateProgram);
    EXPECT_EQ(engine->LastEndAnswer(), rsACK);
    EXPECT_NE(Pending().find("kymprog"), std::string::npos) << Pending();
    EXPECT_EQ(ReadAll(Remote / kUpdateReleasesFile), "20 .\\kymprog\n");
    engine->SendDisconnect();
    Restart();
    EXPECT_EQ(ReadAll(Remote / "kymprog"), "program 20");
}

// A signature is found as every name a peer gives is, without regard to case: sent as
// "BIN\KYMPROG.sig" (stored under that case in the folder "bin"), it serves the update of
// "bin\kymprog", and goes with it.
TEST_P(HostileFiles, ASignatureSentInAnotherCaseServesItsUpdate)
{
    TUnitProcess unit(GetParam(), Remote);
    ASSERT_GT(unit.Port, 0);
    MakeKeys();
    WriteAll(Remote / "bin" / "kymprog", "old program");
    WriteAll(Local / "kymprog", "the new program");
    Sign("kymprog", ".\\bin\\kymprog", "the new program");
    auto engine = Connect(unit.Port);
    engine->ResetSentList();
    engine->SendFile(".\\kymprog.sig", ".\\BIN\\KYMPROG.sig");
    ASSERT_TRUE(fs::exists(Remote / "bin" / "KYMPROG.sig"));
    engine->SendFile(".\\kymprog", ".\\bin\\kymprog", pcUpdateProgram);
    engine->EndTransfer();
    EXPECT_EQ(engine->LastStartAnswer(), rsACK);
    EXPECT_EQ(engine->LastEndAnswer(), rsACK);
    EXPECT_NE(Pending().find("kymprog"), std::string::npos) << SystemLog(Remote);
    EXPECT_FALSE(fs::exists(Remote / "bin" / "KYMPROG.sig"));
    engine->SendDisconnect();
    Restart();
    EXPECT_EQ(ReadAll(Remote / "bin" / "kymprog"), "the new program");
}

// A file that a block cuts off (more bytes than its start announced) is not taken, and its end
// says so, whether the block that cut it was answered (CANCEL) or not; a file sent whole next
// is taken.
TEST_P(HostileFiles, AFileCutOffByABlockEndsSkipped)
{
    TUnitProcess unit(GetParam(), Remote);
    ASSERT_GT(unit.Port, 0);
    TRawPeer peer(unit.Port);
    peer.Send(pcHello, BuildHello(333333, false, 0));
    ASSERT_EQ(PacketClass(peer.Response()), rcACK);
    for (const bool answered : {true, false}) {
        const std::string leaf = answered ? "answered.txt" : "unanswered.txt";
        peer.Send(pcFileStart, BuildFileStart(3, 0, ".\\Pages\\" + leaf));
        EXPECT_EQ(PacketClass(peer.Response()), rcACK);
        if (answered) {
            peer.Send(pcDataBlock, "abcdef");
            EXPECT_EQ(PacketClass(peer.Response()), rcCANCEL);
        } else {
            peer.Send(pcDataUnanswered, "abcdef");
        }
        peer.Send(pcFileEnd, std::string(4, '\0'));
        EXPECT_EQ(PacketClass(peer.Response()), rcSKIP) << leaf;
        EXPECT_FALSE(fs::exists(Remote / "Pages" / leaf)) << leaf;
    }
    peer.Send(pcFileStart, BuildFileStart(3, 0, ".\\Pages\\whole.txt"));
    EXPECT_EQ(PacketClass(peer.Response()), rcACK);
    peer.Send(pcDataBlock, "abc");
    EXPECT_EQ(PacketClass(peer.Response()), rcACK);
    peer.Send(pcFileEnd, std::string(4, '\0'));
    EXPECT_EQ(PacketClass(peer.Response()), rcACK);
    EXPECT_EQ(ReadAll(Remote / "Pages" / "whole.txt"), "abc");
}

// Names with a control character (every byte from 1 to 31, and 127), and names deeper than a
// unit takes, are refused as their file starts, whatever the kind of file: nothing is made for
// them, and the System log shows them on lines of their own making none. A name exactly as deep
// as the bound is taken. A file of such a name made on the unit by other means is not fetched or
// deleted by that name, whichever control character it holds.
TEST_P(HostileFiles, NamesWithControlCharactersOrTooDeepAreRefused)
{
    TUnitProcess unit(GetParam(), Remote);
    ASSERT_GT(unit.Port, 0);
    MakeKeys();
    const auto deep = [](int parts) {
        std::string name = ".";
        for (int i = 1; i < parts; ++i)
            name += "\\d";
        return name + "\\f.txt";
    };
    const std::string forged = "\r\n2026-01-01 00:00:00 forged";
    // Every control character a name may not hold.
    std::string controls;
    for (int c = 1; c < 32; ++c)
        controls += char(c);
    controls += '\x7f';
    struct TCase {
        int32_t cls;
        std::string name;
        int32_t answer;
    };
    std::vector<TCase> cases = {{pcUpdateProgram, ".\\kymprog" + forged, rcSKIP},
                                {pcFontFile, "font" + forged + ".ttf", rcSKIP},
                                {pcFileStart, deep(kMaxPeerNameDepth + 1), rcSKIP},
                                {pcFileStart, deep(kMaxPeerNameDepth), rcACK}};
    for (char c : controls)
        cases.push_back({pcFileStart, ".\\Pages\\a" + std::string(1, c) + "b.txt", rcSKIP});
    {
        TRawPeer peer(unit.Port);
        peer.Send(pcHello, BuildHello(333333, false, 0));
        ASSERT_EQ(PacketClass(peer.Response()), rcACK);
        for (const auto& c : cases) {
            peer.Send(c.cls, BuildFileStart(3, 0, c.name));
            EXPECT_EQ(PacketClass(peer.Response()), c.answer) << PrintableName(c.name);
            if (c.answer != rcACK)
                continue;
            peer.Send(pcDataBlock, "abc");
            EXPECT_EQ(PacketClass(peer.Response()), rcACK);
            peer.Send(pcFileEnd, std::string(4, '\0'));
            EXPECT_EQ(PacketClass(peer.Response()), rcACK);
        }
    }
    fs::path deepest = Remote;
    for (int i = 1; i < kMaxPeerNameDepth; ++i)
        deepest /= "d";
    EXPECT_EQ(ReadAll(deepest / "f.txt"), "abc");
    EXPECT_FALSE(fs::exists(deepest / "d"));
    for (const auto& entry : fs::recursive_directory_iterator(Remote)) {
        const std::string leaf = entry.path().filename().string();
        EXPECT_EQ(leaf.find_first_of(controls), std::string::npos) << entry.path();
    }
    EXPECT_TRUE(kymtest::WaitFor([&] {
        const std::string log = SystemLog(Remote);
        return log.find("a control character in the name") != std::string::npos &&
               log.find("too many folders deep") != std::string::npos;
    })) << SystemLog(Remote);
    EXPECT_EQ(SystemLog(Remote).find("\n2026-01-01 00:00:00 forged"), std::string::npos) << SystemLog(Remote);

    auto engine = Connect(unit.Port, true);
    for (char c : controls) {
        const std::string leaf = "made" + std::string(1, c) + "here.txt";
        WriteAll(Remote / "Pages" / leaf, "made on the unit");
        engine->RequestFiles(".\\Pages\\" + leaf, ".\\got.txt", false);
        engine->SetCancel(false);
        EXPECT_FALSE(fs::exists(Local / "got.txt")) << int(c);
        engine->DeleteFiles(".\\Pages\\" + leaf, false);
        engine->SetCancel(false);
        EXPECT_TRUE(fs::exists(Remote / "Pages" / leaf)) << "deleted by a name with control character " << int(c);
    }
}

// A session's messages that name what a peer sent show the name on one line: a line break
// in it is no line of the unit's status.
TEST_F(HostileFiles, SessionMessagesShowAPeersNameOnOneLine)
{
    SetDataRoot(Remote.string() + "/");
    WriteAll(Remote / "kym.ini", "[System]\nRebootCommand=true\n");
    std::mutex lock;
    std::vector<std::string> messages;
    TEngineSettings settings;
    settings.Unit = 222222;
    TThreadComm unit(settings);
    unit.OnSessionMessage = [&](const AnsiString& text) {
        std::lock_guard<std::mutex> guard(lock);
        messages.push_back(text);
    };
    ASSERT_TRUE(unit.Listen(0, "127.0.0.1"));
    {
        TRawPeer peer(unit.Port());
        peer.Send(pcHello, BuildHello(333333, false, 0));
        ASSERT_EQ(PacketClass(peer.Response()), rcACK);
        peer.Send(pcFileStart, BuildFileStart(3, 0, ".\\Pages\\a\r\nStatus forged.txt"));
        EXPECT_EQ(PacketClass(peer.Response()), rcSKIP);
    }
    unit.Stop();
    std::lock_guard<std::mutex> guard(lock);
    bool named = false;
    for (const std::string& m : messages) {
        EXPECT_EQ(m.find_first_of("\r\n"), std::string::npos) << m;
        named = named || m.find("Status forged.txt") != std::string::npos;
    }
    EXPECT_TRUE(named) << "no message names the file";
}

// A file link already in the data root, to a file outside it or to a protected file, is not
// followed when a wildcard matches it: a get of "*.txt" sends the ordinary files only, a
// listing leaves the link out of the data root out, and a delete by wildcard leaves them (and what they point to)
// in place. The unit refuses them itself and says so in its System log; the caller asks for
// the wildcard only.
TEST_P(HostileFiles, WildcardsDoNotFollowFileLinksOut)
{
    TUnitProcess unit(GetParam(), Remote);
    ASSERT_GT(unit.Port, 0);
    WriteAll(Base / "outside" / "secret.txt", "secret outside");
    WriteAll(Remote / "Pages" / "a.txt", "page a");
    fs::create_symlink(Base / "outside" / "secret.txt", Remote / "Pages" / "leak.txt");
    fs::create_symlink("../kym.ini", Remote / "Pages" / "ini.txt");
    const std::string ini = ReadAll(Remote / "kym.ini");
    auto engine = Connect(unit.Port);

    engine->RequestFiles(".\\Pages\\*.txt", "", false);
    EXPECT_EQ(ReadAll(Local / "Pages" / "a.txt"), "page a");
    EXPECT_FALSE(fs::exists(Local / "Pages" / "leak.txt"));
    EXPECT_FALSE(fs::exists(Local / "Pages" / "ini.txt"));
    const auto names = Listing(*engine, ".\\Pages\\*.*");
    EXPECT_TRUE(Contains(names, "a.txt"));
    EXPECT_FALSE(Contains(names, "leak"));
    EXPECT_EQ(engine->DeleteFiles(".\\Pages\\*.txt", false), rsACK);
    EXPECT_FALSE(fs::exists(Remote / "Pages" / "a.txt"));
    EXPECT_TRUE(fs::is_symlink(Remote / "Pages" / "leak.txt"));
    EXPECT_TRUE(fs::is_symlink(Remote / "Pages" / "ini.txt"));
    EXPECT_EQ(ReadAll(Base / "outside" / "secret.txt"), "secret outside");
    EXPECT_EQ(ReadAll(Remote / "kym.ini"), ini);
    EXPECT_TRUE(kymtest::WaitFor([&] {
        std::string log;
        if (fs::exists(Remote / "Log"))
            for (const auto& e : fs::directory_iterator(Remote / "Log"))
                if (e.path().filename().string().find("System") != std::string::npos)
                    log += ReadAll(e.path());
        return log.find("\".\\Pages\\leak.txt\": leads outside its folder through a link") != std::string::npos;
    }));
}

// Both update keys the unit's ini names, the private one lying in the data root as an
// operator may leave it: no peer gets, lists, overwrites or deletes either, by its own name in
// any case, by a wildcard, through a link or a hard link to it.
TEST_P(HostileFiles, TheUpdateKeysAreNoPeersToTouch)
{
    TUnitProcess unit(GetParam(), Remote);
    ASSERT_GT(unit.Port, 0);
    AnsiString error;
    fs::create_directories(Remote / "Keys");
    ASSERT_TRUE(MakeUpdateKeyPair((Remote / "update.key").string(), (Remote / "Keys" / "update.pem").string(), error))
        << error;
    WriteAll(Remote / "kym.ini", "[System]\nRebootCommand=true\n[Remote]\nUpdatePrivateKey=Update.Key\n"
                                 "UpdatePublicKey=keys\\update.pem\n");
    fs::create_symlink("update.key", Remote / "alias.txt");
    fs::create_hard_link(Remote / "Keys" / "update.pem", Remote / "copy.txt");
    WriteAll(Remote / "page.txt", "a page");
    const std::string privateKey = ReadAll(Remote / "update.key");
    const std::string publicKey = ReadAll(Remote / "Keys" / "update.pem");
    WriteAll(Local / "own.pem", "-----BEGIN PRIVATE KEY-----\nnot the operator's\n-----END PRIVATE KEY-----\n");
    auto engine = Connect(unit.Port);

    for (const char* name : {".\\update.key", ".\\UPDATE.KEY", ".\\Keys\\Update.pem", ".\\alias.txt",
                             ".\\copy.txt", "%W\\update.key"}) {
        engine->RequestFiles(name, ".\\got.bin", false);
        engine->SetCancel(false);
        EXPECT_FALSE(fs::exists(Local / "got.bin")) << name;
        fs::remove(Local / "got.bin");
        engine->ResetSentList();
        engine->SendFile(".\\own.pem", name);
        engine->EndTransfer();
        engine->DeleteFiles(name, false);
    }
    for (const char* pattern : {".\\*.*", ".\\*.key", ".\\Keys\\*.*", ".\\*.txt"}) {
        const auto names = Listing(*engine, pattern);
        for (const char* hidden : {"update", "alias", "copy"})
            EXPECT_FALSE(Contains(names, hidden)) << pattern << " lists " << hidden;
        engine->RequestFiles(pattern, "", false);
        engine->SetCancel(false);
        engine->DeleteFiles(pattern, false);
    }
    EXPECT_TRUE(fs::exists(Local / "page.txt")) << "the wildcard get fetched nothing";
    for (const char* leaked : {"update.key", "UPDATE.KEY", "alias.txt", "copy.txt", "Keys/update.pem"})
        EXPECT_FALSE(fs::exists(Local / leaked)) << leaked;
    EXPECT_EQ(ReadAll(Remote / "update.key"), privateKey);
    EXPECT_EQ(ReadAll(Remote / "Keys" / "update.pem"), publicKey);
    EXPECT_TRUE(fs::is_symlink(Remote / "alias.txt"));
    EXPECT_EQ(ReadAll(Remote / "copy.txt"), publicKey);
    EXPECT_FALSE(fs::exists(Remote / "page.txt")) << "the wildcard delete deleted nothing";
}

INSTANTIATE_TEST_SUITE_P(Engines, HostileFiles, ::testing::Values("threaded", "main"));

namespace {
// A raw session that starts a file and holds it half sent.
std::unique_ptr<TRawPeer> StartHalfSentFile(int port, const std::string& name, const std::string& first, uint32_t size)
{
    auto peer = std::make_unique<TRawPeer>(port);
    EXPECT_TRUE(peer->Connected);
    peer->Send(pcHello, BuildHello(333333, false, 0));
    EXPECT_EQ(PacketClass(peer->Response()), rcACK);
    peer->Send(pcFileStart, BuildFileStart(size, 0, name));
    EXPECT_EQ(PacketClass(peer->Response()), rcACK);
    peer->Send(pcDataBlock, first);
    EXPECT_EQ(PacketClass(peer->Response()), rcACK);
    return peer;
}
} // namespace

// While one session's file is on its way, another session can't list, fetch, overwrite or
// delete its spool; and what the first session puts in place is only the bytes it received,
// even when something else stands at the spool's name by then.
TEST_F(HostileFiles, FilesInTransferAreNoOtherSessionsToTouch)
{
    TUnitProcess unit("threaded", Remote);
    ASSERT_GT(unit.Port, 0);
    auto first = StartHalfSentFile(unit.Port, ".\\Pages\\a.txt", "abc", 6);
    std::vector<std::string> spools;
    ASSERT_TRUE(kymtest::WaitFor([&] {
        spools = fs::exists(Remote / "Pages") ? FilesStarting(Remote / "Pages", "~rx") : std::vector<std::string>{};
        return !spools.empty();
    }));
    const std::string spool = spools[0];

    auto other = Connect(unit.Port);
    WriteAll(Local / "evil.bin", "evil!!");
    EXPECT_FALSE(Contains(Listing(*other, ".\\Pages\\*.*"), "~rx"));
    other->ResetSentList();
    other->SendFile(".\\evil.bin", ".\\Pages\\" + spool);
    other->EndTransfer();
    EXPECT_NE(other->DeleteFiles(".\\Pages\\" + spool, false), rsACK);
    EXPECT_NE(other->DeleteFiles(".\\Pages\\*.tmp", false), rsACK);
    other->RequestFiles(".\\Pages\\" + spool, ".\\got.bin", false);
    EXPECT_FALSE(fs::exists(Local / "got.bin"));
    EXPECT_TRUE(fs::exists(Remote / "Pages" / spool));

    first->Send(pcDataBlock, "def");
    EXPECT_EQ(PacketClass(first->Response()), rcACK);
    std::string last;
    AppendU32(last, 1);
    first->Send(pcFileEnd, last);
    EXPECT_EQ(PacketClass(first->Response()), rcACK);
    EXPECT_TRUE(kymtest::WaitFor([&] { return fs::exists(Remote / "Pages" / "a.txt"); }));
    EXPECT_EQ(ReadAll(Remote / "Pages" / "a.txt"), "abcdef");

    // Something put at the name of the next file's spool is not what the session sent.
    first->Send(pcFileStart, BuildFileStart(6, 0, ".\\Pages\\b.txt"));
    EXPECT_EQ(PacketClass(first->Response()), rcACK);
    first->Send(pcDataBlock, "ghi");
    EXPECT_EQ(PacketClass(first->Response()), rcACK);
    ASSERT_TRUE(kymtest::WaitFor([&] { return !FilesStarting(Remote / "Pages", "~rx").empty(); }));
    const fs::path next = Remote / "Pages" / FilesStarting(Remote / "Pages", "~rx")[0];
    WriteAll(Base / "swap.bin", "swapped");
    fs::rename(Base / "swap.bin", next);
    first->Send(pcDataBlock, "jkl");
    EXPECT_EQ(PacketClass(first->Response()), rcACK);
    // The file is not taken, and its end says so.
    first->Send(pcFileEnd, std::string(4, '\0'));
    EXPECT_EQ(PacketClass(first->Response()), rcSKIP);
    // Answered after the file was dealt with: a keep-alive.
    first->Send(pcKeepAlive, {});
    EXPECT_EQ(PacketClass(first->Response()), rcACK);
    EXPECT_FALSE(fs::exists(Remote / "Pages" / "b.txt"));
}

// The update key can't be replaced by a peer however the ini names it: through "./", a
// "dir/.." step, or a link to it; nor through the link's own name.
TEST_F(HostileFiles, TheUpdateKeyIsNeverWrittenUnderAnyName)
{
    TUnitProcess unit("threaded", Remote);
    ASSERT_GT(unit.Port, 0);
    AnsiString error;
    fs::create_directories(Remote / "keys");
    ASSERT_TRUE(MakeUpdateKeyPair((Base / "update.key").string(), (Remote / "keys" / "update.pem").string(), error));
    fs::create_symlink("keys/update.pem", Remote / "keylink.pem");
    const std::string key = ReadAll(Remote / "keys" / "update.pem");
    WriteAll(Local / "own.pem", "-----BEGIN PUBLIC KEY-----\nnot the operator's\n-----END PUBLIC KEY-----\n");
    auto engine = Connect(unit.Port);
    for (const char* spelling : {"./keys/update.pem", "keys/../keys/update.pem", "sub/../keys/update.pem",
                                 ".\\keys\\update.pem", "keylink.pem"}) {
        TrustKey(spelling);
        for (const char* target : {".\\keys\\update.pem", ".\\KEYS\\Update.pem", ".\\keylink.pem"}) {
            engine->ResetSentList();
            engine->SendFile(".\\own.pem", target);
            engine->EndTransfer();
            EXPECT_EQ(ReadAll(Remote / "keys" / "update.pem"), key) << spelling << " <- " << target;
            EXPECT_TRUE(fs::is_symlink(Remote / "keylink.pem")) << spelling << " <- " << target;
        }
    }
}

// A link already in the data root to a folder outside it leads nowhere for a peer: nothing
// written, read, listed or deleted through it. A name ending in a delimiter is no file: no
// folder is made and the peer is told the file was not taken.
TEST_F(HostileFiles, LinksOutAndFolderNamesAreRefused)
{
    TUnitProcess unit("threaded", Remote);
    ASSERT_GT(unit.Port, 0);
    WriteAll(Base / "outside" / "secret.txt", "secret");
    fs::create_symlink(Base / "outside", Remote / "Out");
    WriteAll(Local / "page.txt", "a page");
    auto engine = Connect(unit.Port);

    engine->ResetSentList();
    engine->SendFile(".\\page.txt", ".\\Out\\page.txt");
    engine->EndTransfer();
    EXPECT_FALSE(fs::exists(Base / "outside" / "page.txt"));
    engine->RequestFiles(".\\Out\\secret.txt", ".\\secret.txt", false);
    EXPECT_FALSE(fs::exists(Local / "secret.txt"));
    engine->SetCancel(false); // the refused get cancelled this side
    EXPECT_FALSE(Contains(Listing(*engine, ".\\Out\\*.*"), "secret"));
    EXPECT_NE(engine->DeleteFiles(".\\Out\\secret.txt", false), rsACK);
    EXPECT_NE(engine->DeleteFiles(".\\Out\\*.*", false), rsACK);
    EXPECT_TRUE(fs::exists(Base / "outside" / "secret.txt"));

    std::vector<AnsiString> messages;
    engine->OnSessionMessage = [&](const AnsiString& t) { messages.push_back(t); };
    for (const char* name : {".\\Pages\\New\\", ".\\Pages\\New/"}) {
        messages.clear();
        engine->ResetSentList();
        engine->SendFile(".\\page.txt", name);
        engine->EndTransfer();
        EXPECT_NE(std::find(messages.begin(), messages.end(), "Did not send file."), messages.end()) << name;
        EXPECT_FALSE(fs::exists(Remote / "Pages" / "New")) << name;
    }
    // The same peer may still send to an ordinary name.
    engine->ResetSentList();
    EXPECT_TRUE(engine->SendFile(".\\page.txt", ".\\Pages\\page.txt"));
    engine->EndTransfer();
    EXPECT_EQ(ReadAll(Remote / "Pages" / "page.txt"), "a page");
}

// Set-clock to a day the month doesn't have is refused (31 February is not 3 March); the
// last day of February in a leap year is set.
TEST_F(HostileFiles, SetClockRefusesDatesThatDoNotExist)
{
    TUnitProcess unit("threaded", Remote);
    ASSERT_GT(unit.Port, 0);
    const fs::path mark = Base / "clock.txt";
    const fs::path script = Base / "setclock.sh";
    WriteAll(script, "#!/bin/sh\necho \"$1\" > '" + mark.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    WriteAll(Remote / "kym.ini", "[System]\nRebootCommand=true\nSetClockCommand=" + script.string() + "\n");
    TRawPeer peer(unit.Port);
    ASSERT_TRUE(peer.Connected);
    peer.Send(pcHello, BuildHello(111111, false, 0));
    ASSERT_EQ(PacketClass(peer.Response()), rcACK);
    auto date = [](int year, int month, int day, int hour = 12) {
        std::string r = SystemTimeUTC(0);
        r[0] = char(year & 0xff), r[1] = char(year >> 8);
        r[2] = char(month), r[3] = 0;
        r[6] = char(day), r[7] = 0;
        r[8] = char(hour), r[9] = 0;
        return r;
    };
    const struct {
        std::string record;
        std::string run;
    } cases[] = {{date(2026, 2, 31), "not run"},
                 {date(2027, 2, 29), "not run"},
                 {date(2026, 4, 31), "not run"},
                 {date(2026, 3, 1, 24), "not run"},
                 {date(2028, 2, 29), "@" + std::to_string(1835438400) + "\n"}};
    for (const auto& c : cases) {
        fs::remove(mark);
        peer.Send(pcSetClock, c.record);
        // A date that does not exist is answered as refused.
        EXPECT_EQ(PacketClass(peer.Response()), c.run == "not run" ? rcCANCEL : rcACK);
        peer.Send(pcKeepAlive, {});
        EXPECT_EQ(PacketClass(peer.Response()), rcACK);
        EXPECT_EQ(fs::exists(mark) ? ReadAll(mark) : std::string("not run"), c.run)
            << GetU16(c.record.data()) << "-" << GetU16(c.record.data() + 2) << "-" << GetU16(c.record.data() + 6);
    }
}

namespace {
// A program of this test's own: its pid; stdout and stderr go to `out`.
pid_t Start(const std::vector<std::string>& args, const fs::path& root, const fs::path& out)
{
    std::vector<std::string> a = args;
    std::vector<char*> argv;
    for (auto& s : a)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    std::string xdg = "XDG_DATA_HOME=" + (root / "xdg").string();
    std::string registry = "KYM_REGISTRY_DIR=" + (root / "registry").string();
    fs::create_directories(root / "registry");
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (strncmp(*e, "XDG_DATA_HOME=", 14) != 0 && strncmp(*e, "KYM_DATA_ROOT=", 14) != 0 &&
            strncmp(*e, "KYM_REGISTRY_DIR=", 17) != 0)
            env.push_back(*e);
    env.push_back(xdg.data());
    env.push_back(registry.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Its exit status, or -1 when it still ran after a generous wait (a program of 150 MB goes
// through the link, slowly on a busy machine).
int Finish(pid_t pid)
{
    int status = 0;
    if (!kymtest::WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 4 * kymtest::kGenerousWait)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The port a unit's output names ("listening N"), 0 until it does.
int ListeningPort(const fs::path& out)
{
    std::istringstream in(fs::exists(out) ? ReadAll(out) : "");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("listening ", 0) == 0)
            return std::stoi(line.substr(10));
    return 0;
}
} // namespace

// A unit whose ini names a private key in its data root says so in its System log as it
// starts; one whose private key lies outside says nothing of it.
TEST(UpdateKeys, APrivateKeyInTheDataRootIsWarnedOfAtStart)
{
    const fs::path base = fs::temp_directory_path() / ("kym_keywarn_" + std::to_string(getpid()));
    fs::remove_all(base);
    const struct {
        std::string setting;
        bool warned;
    } cases[] = {{"Keys\\Update.key", true}, {(base / "update.key").string(), false}};
    for (const auto& c : cases) {
        const fs::path root = base / (c.warned ? "inside" : "outside");
        WriteAll(root / "Keys" / "update.key", "");
        WriteAll(base / "update.key", "");
        WriteAll(root / "kym.ini", "[Remote]\nUpdatePrivateKey=" + c.setting + "\n");
        const fs::path out = base / "unit.txt";
        fs::remove(out);
        const pid_t unit = Start({KYM_KYMREMOTE, "serve", "--port", "0", "--root", root.string(), "--seconds", "60"},
                                 root, out);
        EXPECT_TRUE(kymtest::WaitFor([&] { return ListeningPort(out) > 0; })) << ReadAll(out);
        const std::string log = SystemLog(root);
        EXPECT_EQ(log.find("the private update key lies under the data root (.\\Keys\\update.key)") != std::string::npos,
                  c.warned)
            << c.setting << ": " << log;
        kill(unit, SIGTERM);
        waitpid(unit, nullptr, 0);
    }
    fs::remove_all(base);
}

// A unit logging with /DEBUG, called again and again by callers that say hello and never give
// its password, each from a network of its own: their lines in the System log are
// rate-limited together, not one or more for every call.
TEST(UnitLog, CallersThatNeverLogInFillNoLog)
{
    const fs::path base = fs::temp_directory_path() / ("kym_guestlog_" + std::to_string(getpid()));
    fs::remove_all(base);
    const fs::path root = base / "unit", out = base / "unit.txt";
    WriteAll(root / "kym.ini", "[System]\nRebootCommand=true\n");
    const pid_t unit = Start({KYM_KYMREMOTE, "serve", "--engine", "threaded", "--port", "0", "--root", root.string(),
                              "--password", "secret", "--seconds", "120", "/DEBUG"},
                             root, out);
    ASSERT_TRUE(kymtest::WaitFor([&] { return ListeningPort(out) > 0; })) << ReadAll(out);
    constexpr int kCallers = 100;
    for (int i = 0; i < kCallers; ++i) {
        const std::string source = "127.1." + std::to_string(i) + ".1";
        TRawPeer peer(ListeningPort(out), source.c_str());
        ASSERT_TRUE(peer.Connected) << source;
        peer.Send(pcHello, BuildHello(333333, false, 0));
        EXPECT_EQ(PacketClass(peer.Response()), rcACK) << source;
    }
    const auto hellos = [&] {
        const std::string log = SystemLog(root);
        int count = 0;
        for (size_t at = log.find("Received hello"); at != std::string::npos; at = log.find("Received hello", at + 1))
            ++count;
        return count;
    };
    EXPECT_TRUE(kymtest::WaitFor([&] { return hellos() >= 20; })) << SystemLog(root);
    EXPECT_LT(hellos(), kCallers / 2) << SystemLog(root).substr(0, 4000);
    kill(unit, SIGTERM);
    waitpid(unit, nullptr, 0);
    fs::remove_all(base);
}

// "Update Remote Software" end to end over TCP: a workstation (kymremote update, signing as it
// sends with the private key and release its kym.ini names) running from an installed tree
// (bin, and the plug-ins in lib/kym/plugins, as cmake --install lays them out, apart from its
// data folder) updates a unit (kymremote serve, a program in the unit's own data folder): the
// program and the plug-in go to the unit's places ".\kymremote" and ".\libkymx.so". The unit
// restarts itself when the session ends and runs the new program. A unit with no key, or
// another key, keeps its program, and the workstation says why.
TEST(SoftwareUpdate, AWorkstationUpdatesAUnitThatRunsTheNewProgram)
{
    const fs::path base = fs::temp_directory_path() / ("kym_swupdate_" + std::to_string(getpid()));
    fs::remove_all(base);
    const fs::path ws = base / "ws", unitRoot = base / "unit", keys = base / "keys", prefix = base / "prefix";
    fs::create_directories(keys);
    fs::create_directories(ws);
    fs::create_directories(unitRoot);
    fs::create_directories(prefix / "bin");
    fs::copy_file(KYM_KYMREMOTE, prefix / "bin" / "kymremote", fs::copy_options::overwrite_existing);
    WriteAll(prefix / "bin" / KYM_PLUGINS_FROM_BIN / "libkymx.so", "new library");
    // The unit's program: the same tool with bytes of its own after the code (it still runs).
    WriteAll(unitRoot / "kymremote", ReadAll(KYM_KYMREMOTE) + "old program");
    fs::permissions(unitRoot / "kymremote", fs::perms::owner_all);
    WriteAll(unitRoot / "libkymx.so", "old library, a longer one");
    AnsiString error;
    ASSERT_TRUE(MakeUpdateKeyPair((keys / "update.key").string(), (keys / "update.pem").string(), error)) << error;
    ASSERT_TRUE(MakeUpdateKeyPair((keys / "other.key").string(), (keys / "other.pem").string(), error)) << error;
    EXPECT_EQ(fs::status(keys / "update.key").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    WriteAll(ws / "kym.ini", "[Remote]\nUpdatePrivateKey=" + (keys / "update.key").string() + "\nUpdateRelease=1\n");
    const fs::path restarted = base / "restarted.txt";
    const fs::path pidFile = base / "restarted.pid";
    WriteAll(base / "restart.sh", "#!/bin/sh\n'" + (unitRoot / "kymremote").string() + "' serve --port 0 --root '" +
                                      unitRoot.string() + "' --seconds 900 >'" + restarted.string() +
                                      "' 2>&1 </dev/null &\necho $! >'" + pidFile.string() + "'\n");
    fs::permissions(base / "restart.sh", fs::perms::owner_all);
    auto unitIni = [&](const std::string& key) {
        WriteAll(unitRoot / "kym.ini", "[System]\nRebootCommand=" + (base / "restart.sh").string() +
                                           "\n[Remote]\n" + (key.empty() ? "" : "UpdatePublicKey=" + key + "\n"));
    };
    const fs::path unitOut = base / "unit.txt";
    const pid_t unit = Start({(unitRoot / "kymremote").string(), "serve", "--port", "0", "--root", unitRoot.string(),
                              "--seconds", "900"},
                             unitRoot, unitOut);
    ASSERT_TRUE(kymtest::WaitFor([&] { return ListeningPort(unitOut) > 0; }));
    const std::string port = std::to_string(ListeningPort(unitOut));
    auto update = [&](const fs::path& out) {
        return Finish(Start({(prefix / "bin" / "kymremote").string(), "--root", ws.string(), "127.0.0.1:" + port,
                             "update"},
                            ws, out));
    };

    // No key on the unit, then another key than the workstation's: refused, and said so.
    const std::string oldProgram = ReadAll(unitRoot / "kymremote");
    const struct {
        std::string key, said;
    } refusals[] = {{"", "has no update key"}, {"other.pem", "does not verify with the unit's update key"}};
    fs::copy_file(keys / "other.pem", unitRoot / "other.pem");
    for (const auto& r : refusals) {
        unitIni(r.key);
        const fs::path out = base / ("refused" + r.key + ".txt");
        EXPECT_NE(update(out), 0) << r.key;
        EXPECT_NE(ReadAll(out).find(r.said), std::string::npos) << ReadAll(out);
        EXPECT_FALSE(fs::exists(unitRoot / "PENDING.INI")) << r.key;
    }
    EXPECT_FALSE(fs::exists(restarted));
    EXPECT_EQ(ReadAll(unitRoot / "kymremote"), oldProgram);

    // The operator's key: the library and the program go, the unit restarts as the new program.
    fs::copy_file(keys / "update.pem", unitRoot / "update.pem");
    unitIni("update.pem");
    const fs::path out = base / "updated.txt";
    EXPECT_EQ(update(out), 0) << ReadAll(out);
    EXPECT_EQ(ReadAll(out).find("update.key"), std::string::npos) << "the private key's name is shown";
    for (const std::string& said : std::vector<std::string>{"Sending the update of .\\libkymx.so (release 1) from " +
                                       fs::weakly_canonical(prefix / "bin" / KYM_PLUGINS_FROM_BIN).string() + "/libkymx.so",
                                   "Sending the update of .\\kymremote (release 1) from " +
                                       (prefix / "bin" / "kymremote").string()})
        EXPECT_NE(ReadAll(out).find(said), std::string::npos) << ReadAll(out);
    ASSERT_TRUE(kymtest::WaitFor([&] { return ListeningPort(restarted) > 0 && fs::exists(pidFile); },
                                 4 * kymtest::kGenerousWait))
        << ReadAll(unitOut);
    const pid_t again = pid_t(std::stol(ReadAll(pidFile)));
    EXPECT_EQ(ReadAll(unitRoot / "kymremote"), ReadAll(prefix / "bin" / "kymremote"));
    EXPECT_EQ(ReadAll(unitRoot / "libkymx.so"), "new library");
    // The process running is the new file (not the replaced one, which the link would call
    // "(deleted)"), and it answers.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(again) + "/exe"), unitRoot / "kymremote");
    EXPECT_EQ(Finish(Start({(prefix / "bin" / "kymremote").string(), "--root", ws.string(),
                            "127.0.0.1:" + std::to_string(ListeningPort(restarted)), "hello"},
                           ws, base / "hello.txt")),
              0);
    kill(again, SIGTERM);
    kill(unit, SIGTERM);
    waitpid(unit, nullptr, 0);
    fs::remove_all(base);
}

namespace {
// What the unit puts on the wire for a get of `name`, answered by a raw caller: the sizes its
// file starts announce, its compression notices and the data bytes. File starts are answered
// `startAnswer`, everything else ACK.
struct TWire {
    std::vector<uint32_t> Starts, Notices;
    std::string Data;
    bool Ended = false;
};

TWire Fetch(int port, const std::string& name, int32_t startAnswer = rcACK)
{
    TRawPeer peer(port);
    peer.Send(pcHello, BuildHello(333333, false, 0));
    EXPECT_EQ(PacketClass(peer.Response()), rcACK);
    std::string request;
    AppendText(request, name);
    peer.Send(pcGetFiles, request);
    TWire wire;
    while (!wire.Ended) {
        const TPacket p = peer.Next(30000);
        if (p.empty())
            break;
        const int32_t cls = PacketClass(p);
        if (cls == pcDataBlock || cls == pcDataUnanswered)
            wire.Data += PacketData(p);
        if (cls < 0)
            continue; // unanswered blocks, answers to this side
        int32_t answer = rcACK;
        if (cls == pcFileStart) {
            wire.Starts.push_back(GetU32(PacketData(p).data()));
            answer = startAnswer;
        } else if (cls == pcCompression) {
            wire.Notices.push_back(GetU32(PacketData(p).data()));
        }
        wire.Ended = cls == pcEndTransfer;
        std::string number;
        AppendU32(number, PacketNumber(p));
        peer.Send(answer, number);
    }
    return wire;
}
} // namespace

// A file start's size holds 32 bits: a file of 4 GiB less one byte is announced as such, one
// of 4 GiB is not sent at all (sparse files, skipped by the caller at their start).
TEST_F(HostileFiles, FilesOf4GiBOrMoreAreNotAnnounced)
{
    TUnitProcess unit("threaded", Remote);
    ASSERT_GT(unit.Port, 0);
    fs::resize_file((WriteAll(Remote / "edge.bin", ""), Remote / "edge.bin"), 0xFFFFFFFFull);
    fs::resize_file((WriteAll(Remote / "over.bin", ""), Remote / "over.bin"), 0x100000000ull);
    const TWire edge = Fetch(unit.Port, ".\\edge.bin", rcSKIP);
    EXPECT_TRUE(edge.Ended);
    EXPECT_EQ(edge.Starts, std::vector<uint32_t>{0xFFFFFFFFu});
    EXPECT_TRUE(edge.Notices.empty());
    const TWire over = Fetch(unit.Port, ".\\over.bin");
    EXPECT_TRUE(over.Ended);
    EXPECT_TRUE(over.Starts.empty());
    EXPECT_EQ(over.Data, "");
}

// A file is compressed only when that makes it shorter, so the notice's 32-bit size always
// holds: text goes compressed, with the notice giving the exact number of data bytes that
// follow; noise (past the first megabyte, and a short file at its end) goes as it is.
TEST_F(HostileFiles, OnlyFilesThatShrinkGoCompressed)
{
    TUnitProcess unit("threaded", Remote);
    ASSERT_GT(unit.Port, 0);
    std::string text;
    while (text.size() < (1u << 20))
        text += "A line of a page that repeats itself, " + std::to_string(text.size() % 977) + "\n";
    std::mt19937 gen(7);
    std::string noise(3u << 20, '\0');
    for (char& c : noise)
        c = char(gen());
    WriteAll(Remote / "text.txt", text);
    WriteAll(Remote / "noise.bin", noise);
    WriteAll(Remote / "short.bin", noise.substr(0, 1000));

    const TWire packed = Fetch(unit.Port, ".\\text.txt");
    ASSERT_EQ(packed.Notices.size(), 1u);
    EXPECT_EQ(packed.Notices[0], packed.Data.size());
    EXPECT_LT(packed.Data.size(), text.size());
    std::string inflated(text.size(), '\0');
    uLongf length = uLongf(inflated.size());
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(inflated.data()), &length,
                         reinterpret_cast<const Bytef*>(packed.Data.data()), uLong(packed.Data.size())),
              Z_OK);
    EXPECT_TRUE(length == text.size() && inflated == text);
    for (const std::string& name : {"noise.bin", "short.bin"}) {
        const TWire plain = Fetch(unit.Port, ".\\" + name);
        EXPECT_TRUE(plain.Notices.empty()) << name;
        EXPECT_TRUE(plain.Data == ReadAll(Remote / name)) << name;
    }
}

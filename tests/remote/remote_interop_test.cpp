// Real endpoints on loopback TCP: the unit is `kymremote serve` in a process of its own (its
// own data root), the caller is an engine of this process. Every test runs in the four
// pairings of the two engines.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "foundation/dutils_paths.h"
#include "net/uInternetConnection.h"
#include "net/uSimpleSock.h"
#include "platform/sys/registry.h"
#include "platform/sys/paths.h"
#include "remote/uBatch.h"
#include "remote/uCommunications.h"
#include "remote/uRemotePaths.h"
#include "remote/uThreadComm.h"
#include "tests/remote/remote_peers.h"
#include "tests/common/free_port.h"
#include "tests/common/wait_for.h"
#include "tests/net/net_peers.h"


using namespace kym;
namespace fs = std::filesystem;
using namespace kym::remotetest;

namespace {

// Names the two engines of one test run. Connect builds a TThreadComm when Caller is "threaded"
// and a TCommObject for another name; Unit is handed to TUnitProcess, which starts the other end
// in its own process.
struct TPairing {
    const char* Caller;
    const char* Unit;
};

// Gives each test a fresh folder with one tree for the caller and one for the unit. This process
// is the caller: its data root points at Local, so a check on Remote looks at what the other
// process has written.
class RemoteInterop : public ::testing::TestWithParam<TPairing> {
protected:
    void SetUp() override
    {
        // The process id keeps test programs that run side by side apart, and the counter keeps
        // the tests of one program apart.
        FBase = fs::temp_directory_path() / ("kym_interop_" + std::to_string(getpid()) + "_" +
                                             std::to_string(FCounter++));
        // A folder left by an earlier process with the same id would bring old files into the
        // test, and a send could then be skipped as already done.
        fs::remove_all(FBase);
        Local = FBase / "caller";
        Remote = FBase / "unit";
        fs::create_directories(Local);
        // The data root holds for the whole process, so it is set before an engine is made and
        // reset in TearDown before the folder goes.
        SetDataRoot(Local.string() + "/");
    }
    void TearDown() override
    {
        SetDataRoot("");
        fs::remove_all(FBase);
    }
    // Builds the caller's engine of the pairing and connects it. The engine is returned even when
    // the connection fails. Without `connected` a failure fails the test; with it the result is
    // only stored, for tests that expect a refusal.
    std::unique_ptr<TPacketEngine> Connect(int port, const std::string& password = "", bool* connected = nullptr)
    {
        TEngineSettings s;
        s.Unit = 111111;
        s.Password = password;
        s.Caller = true;
        std::unique_ptr<TPacketEngine> engine;
        bool ok = false;
        // ConnectTo is called on the concrete type, and only then does the engine move into the
        // base pointer that the tests work with.
        if (std::string(GetParam().Caller) == "threaded") {
            auto t = std::make_unique<TThreadComm>(s);
            ok = t->ConnectTo("127.0.0.1", port);
            engine = std::move(t);
        } else {
            auto m = std::make_unique<TCommObject>(s);
            ok = m->ConnectTo("127.0.0.1", port);
            engine = std::move(m);
        }
        // Set after ConnectTo, so Messages holds nothing said during the connection itself. The
        // handler keeps a pointer to the fixture; the engines are locals of the test bodies and so
        // end before it.
        engine->OnSessionMessage = [this](const AnsiString& t) { Messages.push_back(t); };
        if (connected != nullptr)
            *connected = ok;
        else
            EXPECT_TRUE(ok);
        return engine;
    }
    // Counts the messages equal to the whole text; a message that only contains it does not count,
    // so texts with file names must be given in full.
    int Count(const std::string& text)
    {
        int n = 0;
        for (auto& m : Messages)
            n += m == text ? 1 : 0;
        return n;
    }
    fs::path FBase, Local, Remote;
    std::vector<AnsiString> Messages;
    // Static because the test framework makes a new fixture object for each test; a plain member
    // would start at 0 each time and give the same folder name again.
    static inline int FCounter = 0;
};

} // namespace

// One session carries all the steps, and later ones build on earlier ones: a.txt must have arrived
// to be skipped the second time, and b.zip is fetched back before it is deleted.
TEST_P(RemoteInterop, FilesBothWaysListingsAndCommands)
{
    TUnitProcess unit(GetParam().Unit, Remote);
    // A unit that did not start leaves no port to connect to, so the test stops here and not at
    // some later, less clear check.
    ASSERT_GT(unit.Port, 0);
    auto engine = Connect(unit.Port);
    EXPECT_EQ(engine->PeerHello().Unit, 222222u);

    // Compressible and never-compressed files of several blocks, and an empty one.
    const std::string text(300000, 'k');
    const std::string random = RandomBytes(200000, 7);
    WriteAll(Local / "Pages" / "a.txt", text);
    WriteAll(Local / "Pages" / "b.zip", random);
    WriteAll(Local / "Pages" / "empty.dat", "");
    engine->ResetSentList();
    EXPECT_TRUE(engine->SendFile(".\\Pages\\*.*", ""));
    EXPECT_TRUE(engine->EndTransfer());
    EXPECT_EQ(ReadAll(Remote / "Pages" / "a.txt"), text);
    EXPECT_EQ(ReadAll(Remote / "Pages" / "b.zip"), random);
    EXPECT_TRUE(fs::exists(Remote / "Pages" / "empty.dat"));
    // One message for each of a.txt, b.zip and empty.dat: the empty file counts as sent like the
    // others.
    EXPECT_EQ(Count("File sent successfully."), 3);

    // The same files again: same size and time, skipped.
    Messages.clear();
    // Messages was cleared just before, so the count below is of this send alone.
    EXPECT_TRUE(engine->SendFile(".\\Pages\\a.txt", ""));
    EXPECT_EQ(Count("Did not send file."), 1);

    // A long listing comes in several packets; the free space is last.
    for (int i = 0; i < 120; ++i)
        WriteAll(Remote / "Many" / ("file_with_a_long_name_number_" + std::to_string(i) + ".dat"), "x");
    std::vector<TDirectoryEntry> entries;
    EXPECT_TRUE(engine->RequestDirectory(".\\Many\\*.*", [&](const TDirectoryEntry& e) { entries.push_back(e); }));
    ASSERT_EQ(entries.size(), 123u); // ".", "..", 120 files, free space
    // The free space comes as an entry without a name, which is how a reader of the list tells it
    // from a file.
    EXPECT_TRUE(entries.back().Name.empty());

    // Get back under another name, delete, delete again.
    EXPECT_TRUE(engine->RequestFiles(".\\Pages\\b.zip", ".\\Back\\b.zip", false));
    EXPECT_EQ(ReadAll(Local / "Back" / "b.zip"), random);
    EXPECT_EQ(engine->DeleteFiles(".\\Pages\\b.zip", false), rsACK);
    EXPECT_FALSE(fs::exists(Remote / "Pages" / "b.zip"));
    // Deleting what is no longer there is answered SKIP and not ACK, so the caller can tell a file
    // removed now from one that was already gone.
    EXPECT_EQ(engine->DeleteFiles(".\\Pages\\b.zip", false), rsSKIP);

    // A command text reaches the unit's queue.
    EXPECT_TRUE(engine->SendCommandText(".\\Sched\\x.scd", 0x20000));
    EXPECT_EQ(unit.ReadLine(kUnitLineDeadlineMs), "command 131072 .\\Sched\\x.scd");

    // The status log comes as a file.
    WriteAll(Remote / "Status.Log", "status lines\r\n");
    AnsiString got = engine->RequestStatus();
    EXPECT_FALSE(got.empty());

    std::vector<AnsiString> fonts;
    // Only the success is checked, since the fonts listed depend on the machine.
    EXPECT_TRUE(engine->RequestFonts(fonts));

    // A font file goes to the unit's user fonts folder under its bare name.
    WriteAll(Local / "Fonts" / "Test Face.ttf", "not really a font");
    engine->ResetSentList();
    // The packet class pcFontFile picks the fonts folder. Of the target only the last part counts:
    // "C:\Windows\Fonts\Test Face.ttf" ends up as "Test Face.ttf" in the unit's xdg/fonts.
    EXPECT_TRUE(engine->SendFile(".\\Fonts\\Test Face.ttf", "C:\\Windows\\Fonts\\Test Face.ttf", pcFontFile));
    EXPECT_TRUE(engine->EndTransfer());
    EXPECT_EQ(ReadAll(Remote / "xdg" / "fonts" / "Test Face.ttf"), "not really a font");
    engine->SendDisconnect();
}

// The unit is started with a password, and callers try it one after another, each with a new
// engine. A listing proves that the right one opens a working session and not just a link.
TEST_P(RemoteInterop, PasswordsGateTheSession)
{
    TUnitProcess unit(GetParam().Unit, Remote, "Secret");
    ASSERT_GT(unit.Port, 0);
    {
        auto engine = Connect(unit.Port, "secret"); // compared without case
        EXPECT_TRUE(engine->PeerHello().Flags & hfPassword);
        std::vector<TDirectoryEntry> entries;
        EXPECT_TRUE(engine->RequestDirectory("*.*", [&](const TDirectoryEntry& e) { entries.push_back(e); }));
        engine->SendDisconnect();
    }
    // A different word, the right word with a blank after it, and digits. The second shows that
    // blanks are not trimmed, though upper and lower case are taken as the same.
    for (const char* wrong : {"guess", "Secret ", "12345"}) {
        bool connected = true;
        // Passing `connected` keeps Connect from failing the test over the refusal that is wanted
        // here.
        auto engine = Connect(unit.Port, wrong, &connected);
        EXPECT_FALSE(connected) << wrong;
        EXPECT_FALSE(engine->LinkUp()) << wrong;
    }
}

TEST_P(RemoteInterop, RefusedNamesAndDependants)
{
    TUnitProcess unit(GetParam().Unit, Remote);
    ASSERT_GT(unit.Port, 0);
    auto engine = Connect(unit.Port);
    WriteAll(Local / "x.txt", "payload");
    // One name for each kind of refusal: a step to the parent folder, an absolute path, a %
    // prefix, a parent step behind a drive letter, a .reg name and the unit's own settings file.
    struct {
        const char* name;
    } refused[] = {{"..\\x"}, {"/etc/x"}, {"%S\\x"}, {"C:\\..\\x"}, {"HKLM.reg"}, {"kym.ini"}};
    // Read before the loop and compared after it, as kym.ini is itself among the refused names.
    const std::string ini = ReadAll(Remote / "kym.ini");
    for (const auto& r : refused) {
        Messages.clear();
        engine->SetCancel(false); // the refusals below answer CANCEL
        engine->ResetSentList();
        engine->SendFile(".\\x.txt", r.name);
        EXPECT_EQ(Count("Did not send file."), 1) << r.name;
        // Any answer but ACK will do, because the names are not all refused with the same one.
        EXPECT_NE(engine->DeleteFiles(r.name, false), rsACK) << r.name;
        EXPECT_FALSE(engine->RequestFiles(r.name, ".\\got.txt", false)) << r.name;
    }
    EXPECT_EQ(ReadAll(Remote / "kym.ini"), ini);
    // "..\x" taken from the unit's root would have landed here, one folder up. All the requests of
    // the loop name got.txt as their local file, so one check covers them.
    EXPECT_FALSE(fs::exists(FBase / "x"));
    EXPECT_FALSE(fs::exists(Local / "got.txt"));

    // A page with its thumbnail and two references to one picture: picture once, thumbnail
    // before the page; a ".GBP" already on the unit is never replaced.
    std::string page;
    // A page is built as the signature, then a record for each reference, then a zero. A record is
    // the number 5, a length and the text. The length is the text's plus four: ".\Graphics\p.jpg"
    // has 16 characters, so 20 is written.
    AppendU32(page, kPageSignature);
    for (const char* ref : {".\\Graphics\\p.jpg", ".\\Graphics\\p.jpg", ".\\Graphics\\g.gbp"}) {
        AppendU32(page, 5);
        AppendU32(page, uint32_t(strlen(ref) + 4));
        page += ref;
    }
    AppendU32(page, 0);
    WriteAll(Local / "Pages" / "p.mvq", page);
    WriteAll(Local / "Pages" / "p.thn", "thumb");
    WriteAll(Local / "Graphics" / "p.jpg", "jpeg");
    WriteAll(Local / "Graphics" / "g.gbp", "new gbp");
    // The unit's copy differs from the caller's, so the check below can tell a kept file from a
    // replaced one. The name ends in lower case, which the rule must match too.
    WriteAll(Remote / "Graphics" / "g.gbp", "old gbp");
    Messages.clear();
    // The last refused name of the loop above may have left the cancel set, and the page has to
    // start without it.
    engine->SetCancel(false);
    int counter = 0;
    // An empty target keeps the source's name on the unit, as the "to" part of the messages below
    // shows.
    EXPECT_TRUE(engine->SendFileWithDependants(".\\Pages\\p.mvq", "", &counter));
    EXPECT_EQ(Count("Sending File: .\\Graphics\\p.jpg to .\\Graphics\\p.jpg"), 1);
    EXPECT_EQ(ReadAll(Remote / "Pages" / "p.mvq"), page);
    EXPECT_EQ(ReadAll(Remote / "Pages" / "p.thn"), "thumb");
    EXPECT_EQ(ReadAll(Remote / "Graphics" / "g.gbp"), "old gbp");
    auto thumbAt = std::find(Messages.begin(), Messages.end(), "Sending File: .\\Pages\\p.thn to .\\Pages\\p.thn");
    auto pageAt = std::find(Messages.begin(), Messages.end(), "Sending File: .\\Pages\\p.mvq to .\\Pages\\p.mvq");
    // A thumbnail message that never came gives end(), which is not before the page's place, so
    // the check fails in that case too.
    EXPECT_LT(thumbAt, pageAt);

    // A page that names itself is walked once.
    std::string loop;
    // The single reference is the page's own path. Without a record of the pages already walked,
    // following it would never come to an end.
    AppendU32(loop, kPageSignature);
    AppendU32(loop, 5);
    AppendU32(loop, uint32_t(strlen(".\\Pages\\loop.mvq") + 4));
    loop += ".\\Pages\\loop.mvq";
    AppendU32(loop, 0);
    WriteAll(Local / "Pages" / "loop.mvq", loop);
    Messages.clear();
    EXPECT_TRUE(engine->SendFileWithDependants(".\\Pages\\loop.mvq", ""));
    EXPECT_EQ(Count("Sending File: .\\Pages\\loop.mvq to .\\Pages\\loop.mvq"), 1);

    // Get with dependants brings them back; delete with dependants removes them.
    fs::remove_all(Local / "Graphics");
    // The last argument takes the dependants along. The caller's Graphics folder was removed just
    // before, so the p.jpg read next can only have come from the unit.
    EXPECT_TRUE(engine->RequestFiles(".\\Pages\\p.mvq", "", true));
    EXPECT_EQ(ReadAll(Local / "Graphics" / "p.jpg"), "jpeg");
    EXPECT_EQ(engine->DeleteFiles(".\\Pages\\p.mvq", true), rsACK);
    EXPECT_FALSE(fs::exists(Remote / "Pages" / "p.mvq"));
    EXPECT_FALSE(fs::exists(Remote / "Graphics" / "p.jpg"));
    engine->SendDisconnect();
}

// The list applies to the whole suite, so the RemoteInterop tests further down run in these four
// pairings as well.
INSTANTIATE_TEST_SUITE_P(Pairings, RemoteInterop,
                         ::testing::Values(TPairing{"threaded", "threaded"}, TPairing{"threaded", "main"},
                                           TPairing{"main", "threaded"}, TPairing{"main", "main"}),
                         [](const auto& info) {
                             // Gives names such as "threadedTomain". The test framework takes only
                             // letters, digits and underscores here, and each name must be unique.
                             return std::string(info.param.Caller) + "To" + info.param.Unit;
                         });

// The unit holds a public key, and the caller sends programs with signatures that are wrong in one
// way at a time: the signer, the target, none at all, the bytes. Only the last one, right in all
// of them, may be noted for installing and lead to the restart.
TEST_P(RemoteInterop, UpdatesNeedAVerifiedSignature)
{
    TUnitProcess unit(GetParam().Unit, Remote);
    ASSERT_GT(unit.Port, 0);
    const fs::path key = FBase / "update.key";
    // The key pair is made anew for each run, with the openssl program of the machine; a result
    // other than 0 stops the test.
    ASSERT_EQ(system(("openssl genpkey -algorithm ed25519 -out '" + key.string() + "' 2>/dev/null").c_str()), 0);
    ASSERT_EQ(system(("openssl pkey -in '" + key.string() + "' -pubout -out '" + (Remote / "update.pem").string() +
                      "' 2>/dev/null")
                         .c_str()),
              0);
    // The signature covers the form, the release and the target's stored name, each ended by a
    // NUL, then the bytes; the signature file holds the release and the signature in hex.
    auto signWith = [&](const fs::path& signer, const std::string& target, const fs::path& file, const fs::path& sig) {
        const fs::path message = FBase / "message.bin";
        const fs::path raw = FBase / "raw.sig";
        // Built by count, because a literal "\0" added to a string ends at its first NUL and would
        // add nothing.
        const std::string nul(1, '\0');
        // The "1" is the release and must equal the one written into the signature file below,
        // since both describe the same update.
        WriteAll(message, "kym update 2" + nul + "1" + nul + target + nul + ReadAll(file));
        const int rc = system(("openssl pkeyutl -sign -inkey '" + signer.string() + "' -rawin -in '" +
                               message.string() + "' -out '" + raw.string() + "' 2>/dev/null")
                                  .c_str());
        std::string hex;
        // Taken as unsigned: a byte above 127 in a signed char would be negative and index outside
        // the digits. The high half comes first, so 0xA5 gives "a5", and the 64 bytes of an
        // ed25519 signature give 128 digits.
        for (unsigned char c : ReadAll(raw)) {
            static const char digits[] = "0123456789abcdef";
            hex += digits[c >> 4];
            hex += digits[c & 15];
        }
        WriteAll(sig, "kym update signature\nrelease 1\ned25519 " + hex + "\n");
        return rc;
    };
    auto sign = [&](const fs::path& file, const fs::path& sig) { return signWith(key, ".\\kymprog", file, sig); };
    const fs::path reboot = FBase / "reboot.sh";
    const fs::path rebooted = FBase / "rebooted.txt";
    // Stands in for a restart of the machine: it only leaves a file that the test can look for.
    WriteAll(reboot, "#!/bin/sh\necho yes > '" + rebooted.string() + "'\n");
    fs::permissions(reboot, fs::perms::owner_all);
    // Written while the unit is already running, so the test relies on these settings being read
    // when they are needed and not only at the start.
    WriteAll(Remote / "kym.ini",
             "[System]\nRebootCommand=" + reboot.string() + "\n[Remote]\nUpdatePublicKey=update.pem\n");
    WriteAll(Remote / "kymprog", "old program");
    WriteAll(Local / "kymprog", "the new program");
    WriteAll(Local / "other", "something else");
    ASSERT_EQ(sign(Local / "kymprog", Local / "good.sig"), 0);
    // Made with the right key and for the right target, but over other bytes, so that only the
    // contents can give it away.
    ASSERT_EQ(sign(Local / "other", Local / "bad.sig"), 0);
    auto engine = Connect(unit.Port);
    // Sends the signature first, as the target's name with ".sig", so that it is there when the
    // program is judged. With a null signature only the program goes. The results are not checked
    // here, since most calls are meant to be refused.
    auto sendUpdate = [&](const char* signature, const std::string& target = "kymprog") {
        engine->ResetSentList();
        if (signature != nullptr)
            engine->SendFile(std::string(".\\") + signature, ".\\" + target + ".sig");
        engine->SendFile(".\\kymprog", ".\\" + target, pcUpdateProgram);
        engine->EndTransfer();
    };
    // PENDING.INI names the updates waiting for the unit's next start, so its text tells an
    // accepted update from a refused one.
    auto pending = [&] { return ReadAll(Remote / "PENDING.INI"); };

    // The update key can't be swapped by "send file" (nor by a name that leads to it), so an
    // update signed by the peer's own key is refused; a good signature made for one target
    // does not install another.
    const fs::path own = FBase / "own.key";
    ASSERT_EQ(system(("openssl genpkey -algorithm ed25519 -out '" + own.string() + "' 2>/dev/null").c_str()), 0);
    ASSERT_EQ(system(("openssl pkey -in '" + own.string() + "' -pubout -out '" + (Local / "own.pem").string() +
                      "' 2>/dev/null")
                         .c_str()),
              0);
    // (older: not skipped as the same file)
    fs::last_write_time(Local / "own.pem", fs::last_write_time(Local / "own.pem") - std::chrono::seconds(37));
    // Right in all but the key: the target, the release and the bytes are those of the real
    // update.
    ASSERT_EQ(signWith(own, ".\\kymprog", Local / "kymprog", Local / "own.sig"), 0);
    const std::string keyBefore = ReadAll(Remote / "update.pem");
    // The same key file by its plain name, in capitals, by way of a parent step and with a %
    // prefix; a refusal that compared only the text of the name would miss the last three.
    for (const char* name : {".\\update.pem", ".\\UPDATE.PEM", ".\\Pages\\..\\update.pem", "%W\\update.pem"}) {
        engine->ResetSentList();
        engine->SendFile(".\\own.pem", name);
        engine->EndTransfer();
    }
    EXPECT_EQ(ReadAll(Remote / "update.pem"), keyBefore);
    sendUpdate("own.sig");
    // The bytes are those that good.sig was made for; only the stored name differs, ".\kymother"
    // in place of ".\kymprog".
    sendUpdate("good.sig", "kymother");
    EXPECT_EQ(pending(), "");
    // Refused updates leave no spool behind.
    for (const auto& entry : fs::recursive_directory_iterator(Remote))
        EXPECT_NE(entry.path().filename().string().rfind("~rx", 0), 0u) << entry.path();

    Messages.clear();
    // A signature for kymprog has gone over earlier in this session, with own.sig, yet the program
    // alone must still be turned away before it is sent.
    sendUpdate(nullptr);
    EXPECT_EQ(Count("Did not send file."), 1);
    Messages.clear();
    sendUpdate("bad.sig");
    EXPECT_EQ(Count("Did not send file."), 0); // sent, then refused by its signature
    EXPECT_EQ(pending().find("kymprog"), std::string::npos);
    sendUpdate("good.sig");
    EXPECT_NE(pending().find("kymprog"), std::string::npos) << pending();
    EXPECT_EQ(ReadAll(Remote / "kymprog"), "old program"); // replaced at the next start
    // Accepting the update must not restart anything while the session is open.
    EXPECT_FALSE(fs::exists(rebooted));
    engine->SendDisconnect(); // the session ends: the unit restarts for its update
    // The script's output file exists a moment before it holds its line.
    kymtest::WaitFor([&] { return ReadAll(rebooted) == "yes\n"; });
    // The result of the wait is not looked at, because this check fails by itself after a timeout
    // and shows what the file held.
    EXPECT_EQ(ReadAll(rebooted), "yes\n");
}

namespace {
// tinyproxy on 127.0.0.1 that tunnels only to one port.
} // namespace

// The two engines reach the proxy in different ways: the threaded one through its socket and the
// internet settings, the main-thread one by asking for the tunnel itself on a link to the proxy.
TEST_P(RemoteInterop, ProxyTunnel)
{
    TUnitProcess unit(GetParam().Unit, Remote);
    ASSERT_GT(unit.Port, 0);
    // tinyproxy, with tunnels to the unit's port only.
    testnet::TPeer proxy;
    // The added line makes the proxy refuse tunnels to other ports, which the second half of each
    // branch relies on.
    ASSERT_TRUE(testnet::StartTinyproxy(proxy, "ConnectPort " + std::to_string(unit.Port) + "\n"));
    TEngineSettings s;
    s.Unit = 111111;
    s.Caller = true;
    std::vector<TDirectoryEntry> entries;
    // Empties the list first, so that what it holds at the end comes from the last listing.
    auto list = [&](TPacketEngine& e) {
        entries.clear();
        return e.RequestDirectory("*.*", [&](const TDirectoryEntry& d) { entries.push_back(d); });
    };
    if (std::string(GetParam().Caller) == "threaded") {
        // The socket's proxy flag: the proxy of the internet settings.
        InternetConnection().SetHTTPProxyKind(1);
        InternetConnection().SetHTTPProxyHost("127.0.0.1");
        InternetConnection().SetHTTPProxyPort(proxy.Port);
        TThreadComm engine(s);
        // The last argument is the proxy flag; the settings above have to be in place before this
        // call.
        EXPECT_TRUE(engine.ConnectTo("127.0.0.1", unit.Port, 1));
        EXPECT_TRUE(list(engine));
        engine.SendDisconnect();
        TThreadComm refused(s);
        EXPECT_FALSE(refused.ConnectTo("127.0.0.1", FreePort(), 1));
        // The settings are shared by the whole process, so later tests would otherwise go through
        // a proxy that is gone.
        InternetConnection().SetHTTPProxyKind(-1);
    } else {
        // Connected to the proxy, the engine asks for the tunnel, then greets.
        auto connectVia = [&](TCommObject& engine, TSimpleSock& socket, int target) {
            EXPECT_TRUE(socket.ConnectAddr("127.0.0.1", proxy.Port, 0));
            engine.SetStream(nullptr);
            engine.AdoptStream(std::make_unique<TSimpleSockStreamComm>(&socket));
            // The greeting is for the unit and can only be sent once the tunnel stands; when the
            // proxy refuses it, Handshake is not called.
            return engine.ProxyConnect("127.0.0.1", target) && engine.Handshake();
        };
        TCommObject engine(s);
        TSimpleSock socket;
        EXPECT_TRUE(connectVia(engine, socket, unit.Port));
        EXPECT_TRUE(list(engine));
        engine.SendDisconnect();
        TCommObject refused(s);
        TSimpleSock other;
        EXPECT_FALSE(connectVia(refused, other, FreePort()));
    }
    EXPECT_FALSE(entries.empty());
}

// Each end has its own registry folder. The unit is started before KYM_REGISTRY_DIR is changed
// here, and a running process does not see the change, so the caller's values can only get to the
// unit over the link.
TEST_P(RemoteInterop, RegistryWrites)
{
    TUnitProcess unit(GetParam().Unit, Remote);
    ASSERT_GT(unit.Port, 0);
    auto engine = Connect(unit.Port);
    const char* oldDir = getenv("KYM_REGISTRY_DIR");
    // A copy is kept, since the text getenv points at may change or go once the variable is set
    // anew.
    const std::string saved = oldDir != nullptr ? oldDir : "";
    fs::create_directories(Local / "registry");
    setenv("KYM_REGISTRY_DIR", (Local / "registry").c_str(), 1);
    {
        TRegistry reg(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey("\\Software\\Test\\Remote", true));
        reg.WriteString("Name", "lobby");
        reg.WriteInteger("Count", 7);
        ASSERT_TRUE(reg.OpenKey("\\Software\\Test\\Remote\\Sub", true));
        reg.WriteString("Deep", std::string(900, 'd')); // more than one record
    }
    // 0x80000002 is the number of HKEY_LOCAL_MACHINE, the root written to above. The last argument
    // takes the keys below along, which the read of Sub confirms.
    EXPECT_TRUE(engine->SendRegistryKey(0x80000002, "Software\\Test\\Remote", true));
    EXPECT_TRUE(engine->SetRemoteRegistryFlag(0x80000002, "Software\\Test\\Flags", "Reload"));
    EXPECT_TRUE(engine->SendKeepAlive()); // the unit acts after its answer: one more round
    engine->SendDisconnect();
    // Turns this process to the unit's folder, so that the same registry class now reads what the
    // unit has stored.
    setenv("KYM_REGISTRY_DIR", (Remote / "registry").c_str(), 1);
    {
        TRegistry reg(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\Test\\Remote"));
        EXPECT_EQ(reg.ReadString("Name"), "lobby");
        EXPECT_EQ(reg.ReadInteger("Count"), 7);
        ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\Test\\Remote\\Sub"));
        EXPECT_EQ(reg.ReadString("Deep"), std::string(900, 'd'));
        ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\Test\\Flags"));
        EXPECT_EQ(reg.ReadInteger("Reload"), 1);
    }
    // A variable that was set but empty is treated as one that was not set.
    if (saved.empty())
        unsetenv("KYM_REGISTRY_DIR");
    else
        setenv("KYM_REGISTRY_DIR", saved.c_str(), 1);
}

// Asks the processor for a connection several times and tells by the engine's pointer whether the
// old one was kept. The inner block ends the processor and the unit before their folder is
// removed.
TEST(RemoteProcessor, ConnectToKeepsTheConnection)
{
    fs::path root = fs::temp_directory_path() / ("kym_processor_" + std::to_string(getpid()));
    fs::remove_all(root);
    {
        TUnitProcess unit("threaded", root / "unit");
        ASSERT_GT(unit.Port, 0);
        TEngineSettings s;
        s.Caller = true;
        s.Unit = 1;
        TCommProcessor processor(s);
        ASSERT_TRUE(processor.ConnectTo("127.0.0.1", unit.Port));
        TCommObject* first = processor.Engine();
        EXPECT_TRUE(processor.ConnectTo("127.0.0.1", unit.Port));
        // An empty address stands for the connection there is.
        EXPECT_TRUE(processor.ConnectTo("", unit.Port));
        EXPECT_EQ(processor.Engine(), first); // no new handshake
        EXPECT_TRUE(processor.ConnectTo("localhost", unit.Port)); // another address: anew
        // Not compared with `first`: a new engine may be given the memory of the old one and have
        // an equal pointer.
        EXPECT_NE(processor.Engine(), nullptr);
        processor.Disconnect();
        EXPECT_EQ(processor.Engine(), nullptr);
    }
    fs::remove_all(root);
}

TEST_P(RemoteInterop, SyncFontsSendsWhatTheUnitLacks)
{
    // The unit's fontconfig knows only its own user fonts folder.
    fs::path conf = FBase / "fonts.conf";
    // The cache goes into the test's folder too, so that neither the machine's fonts nor its font
    // cache play a part.
    WriteAll(conf, "<?xml version=\"1.0\"?>\n<fontconfig><dir>" + (Remote / "xdg" / "fonts").string() +
                       "</dir><cachedir>" + (FBase / "fccache").string() + "</cachedir></fontconfig>\n");
    fs::create_directories(Remote / "xdg" / "fonts");
    TUnitProcess unit(GetParam().Unit, Remote, "", {"FONTCONFIG_FILE=" + conf.string()});
    ASSERT_GT(unit.Port, 0);
    const char* oldXdg = getenv("XDG_DATA_HOME");
    const std::string savedXdg = oldXdg != nullptr ? oldXdg : "";
    // Set only after the unit has started, so it moves the caller's user fonts folder and leaves
    // the unit's where it was.
    setenv("XDG_DATA_HOME", (Local / "xdg").c_str(), 1);
    fs::create_directories(Local / "xdg" / "fonts");
    // Needs the DejaVu font at this path on the machine; copy_file throws when it is missing.
    fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", Local / "xdg" / "fonts" / "DejaVuSans.ttf");
    WriteAll(Local / "xdg" / "fonts" / "notes.txt", "not a font");
    auto engine = Connect(unit.Port);
    EXPECT_TRUE(engine->SyncFonts());
    EXPECT_TRUE(engine->EndTransfer());
    EXPECT_EQ(fs::file_size(Remote / "xdg" / "fonts" / "DejaVuSans.ttf"),
              fs::file_size(Local / "xdg" / "fonts" / "DejaVuSans.ttf"));
    EXPECT_FALSE(fs::exists(Remote / "xdg" / "fonts" / "notes.txt"));
    // Now the unit lists it: nothing more to send.
    Messages.clear();
    EXPECT_TRUE(engine->SyncFonts());
    // Counted by how the message starts, because the rest names the file; a second run that sent
    // any font at all would show up here.
    int sending = 0;
    for (auto& m : Messages)
        sending += m.rfind("Sending File:", 0) == 0 ? 1 : 0;
    EXPECT_EQ(sending, 0);
    engine->SendDisconnect();
    if (savedXdg.empty())
        unsetenv("XDG_DATA_HOME");
    else
        setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
}

// Both commands are replaced by scripts that leave a file, so the machine's clock and power are
// not touched. The clock's result can be read straight after a further answered packet, while the
// reboot's has to be waited for.
TEST_P(RemoteInterop, ClockAndRebootRunTheConfiguredCommands)
{
    TUnitProcess unit(GetParam().Unit, Remote);
    ASSERT_GT(unit.Port, 0);
    const fs::path script = FBase / "setclock.sh";
    const fs::path mark = FBase / "clock.txt";
    // Keeps the first argument it is called with, which the checks below expect to be "@" and the
    // seconds since 1970.
    WriteAll(script, "#!/bin/sh\necho \"$1\" > '" + mark.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    const fs::path reboot = FBase / "reboot.sh";
    const fs::path rebooted = FBase / "rebooted.txt";
    WriteAll(reboot, "#!/bin/sh\necho yes > '" + rebooted.string() + "'\n");
    fs::permissions(reboot, fs::perms::owner_all);
    WriteAll(Remote / "kym.ini", "[System]\nRebootCommand=" + reboot.string() + "\nSetClockCommand=" + script.string() + "\n");
    auto engine = Connect(unit.Port);
    const time_t before = time(nullptr);
    EXPECT_TRUE(engine->SetRemoteClock());
    EXPECT_TRUE(engine->SendKeepAlive()); // the unit acts after its answer
    const std::string line = ReadAll(mark);
    // Stops the test when the "@" is missing, as the number parsed next would throw on an empty
    // text.
    ASSERT_EQ(line.rfind("@", 0), 0u) << line;
    const long long seconds = std::stoll(line.substr(1));
    // The time sent lies between `before` and now, with a second allowed at each end: for 1000
    // before and 1003 now, 999 to 1004 will do.
    EXPECT_GE(seconds, before - 1);
    EXPECT_LE(seconds, time(nullptr) + 1);
    EXPECT_FALSE(fs::exists(rebooted));
    engine->SendReboot(); // the reboot code of an authorised caller
    // The script's output file exists a moment before it holds its line.
    kymtest::WaitFor([&] { return ReadAll(rebooted) == "yes\n"; });
    EXPECT_EQ(ReadAll(rebooted), "yes\n");
}

// Both ends of the threaded link hand each packet to the network at once: with the kernel
// holding a short write back until earlier bytes are acknowledged, the answered packet that
// closes a run of unanswered ones waited, and a transfer ran at a fraction of the socket's pace.
TEST(RemoteThreadedLink, SocketsSendPacketsAtOnce)
{
    // Asks the kernel and not the engine; a handle that can't be asked counts as not set.
    auto noDelay = [](TSocket handle) {
        int on = 0;
        socklen_t len = sizeof on;
        return getsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, &len) == 0 && on != 0;
    };
    fs::path root = fs::temp_directory_path() / ("kym_nodelay_" + std::to_string(getpid()));
    fs::remove_all(root);
    {
        TUnitProcess unit("threaded", root / "unit");
        ASSERT_GT(unit.Port, 0);
        TEngineSettings s;
        s.Caller = true;
        s.Unit = 1;
        TThreadComm caller(s);
        ASSERT_TRUE(caller.ConnectTo("127.0.0.1", unit.Port));
        EXPECT_TRUE(noDelay(caller.Socket()->Handle())) << "the caller's side";

        // The unit's side: a session of an accepted connection.
        sockaddr_in a{};
        // The unit process's own sockets can't be asked from here, so the accepting side is set up
        // again in this process, with a session of the same class.
        const int listener = ListenOnLoopback(a);
        ASSERT_GE(listener, 0);
        int client = socket(AF_INET, SOCK_STREAM, 0);
        // The kernel completes the connection for the listening socket by itself, so one thread
        // can connect first and accept afterwards.
        ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        int accepted = accept(listener, nullptr, nullptr);
        ASSERT_GE(accepted, 0);
        auto sock = std::make_unique<TSimpleSock>();
        sock->AttachHandle(accepted);
        TEngineSettings unitSettings;
        unitSettings.Unit = 2;
        TThreadComm session(unitSettings);
        ASSERT_TRUE(session.AcceptClient(std::move(sock)));
        // Asked by the plain handle, since the socket object has been moved into the session.
        EXPECT_TRUE(noDelay(accepted)) << "the unit's side";
        // The session is stopped while the other end is still open; only then are the test's own
        // two handles closed.
        session.Stop();
        close(client);
        close(listener);
    }
    fs::remove_all(root);
}

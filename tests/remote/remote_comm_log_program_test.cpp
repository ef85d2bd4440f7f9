// The remote link's own logs in the whole program as an answering unit, with a caller
// (kymremote of this build) logging in over loopback: /COMMDEBUG writes the main-thread
// engine's comm log from "Init" to "Done", the password's data hidden; with /DEBUG a TCP unit's
// threaded engine writes its server log, session log and version file; without the switches
// none of them. No log keeps a secret a caller sends (the session password, a registry write of
// the e-mail robot's password), also when its packet reaches the unit in two reads, and every
// log is readable by the unit's user only.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <sys/stat.h>

#include "foundation/uConfig.h"
#include "foundation/uOEM.h"
#include "platform/rtl/strings.h"
#include "platform/sys/serial.h"
#include "remote/uCommunications.h"
#include "tests/display/answering_unit.h"
#include "tests/display/program_helpers.h"
#include "tests/display/program_process_helpers.h"
#include "remote/uRemoteRecords.h"
#include "remote/uSimpleComm.h"
#include "remote/uThreadComm.h"
#include "remote/uTraceLog.h"
#include "tests/remote/loopback_relay.h"
#include "tests/remote/null_modem.h"
#include "tests/remote/password_dumps.h"
#include "tests/remote/program_unit.h"

namespace kym {
namespace {

const char* const kProgramPassword = "Open-Sesame-4711";
constexpr int kThreadedPort = 8111;

std::string ReadLogFile(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool ProgramLogHas(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Asks the unit started as `kym` to end, and waits for it.
void EndUnit(program_test::TChildren& children, int kym)
{
    EXPECT_EQ(program_test::AskUntil(ProgramChannelPath(0), "CLOSE", "1", 60000), "1");
    int kymCode = -1;
    EXPECT_TRUE(children.Wait(kym, 60000, kymCode)) << "kym did not end when asked";
}

class CommLogOfTheProgram : public program_test::ProgramEnvironment {
protected:
    // The unit started with the switches, a caller's hello with the password over the engine
    // given, then `meanwhile`, and the unit ended. False when the system gives the test no
    // network of its own.
    bool Session(const std::vector<AnsiString>& switches, const std::string& engine, int port,
                 const std::function<void()>& meanwhile = {})
    {
        const std::string program = program_test::KymProgram();
        EXPECT_FALSE(program.empty()) << "the kym program of this build is missing";
        const std::string caller = Dir + "caller/";
        std::filesystem::create_directories(caller);
        int code = -1;
        const bool own = remotetest::InOwnNetwork([&] {
            program_test::TChildren children;
            std::vector<AnsiString> argv = {program, "/NOCLIP"};
            argv.insert(argv.end(), switches.begin(), switches.end());
            const int kym = children.Start(argv);
            ASSERT_GT(kym, 0);
            ASSERT_TRUE(program_test::OpensItsLink(port)) << "the unit's link did not open";
            const int pid = children.Start({KYM_KYMREMOTE, "--engine", engine, "--password", kProgramPassword, "--root",
                                            caller, "127.0.0.1:" + std::to_string(port), "hello"});
            EXPECT_TRUE(children.Wait(pid, 90000, code));
            if (meanwhile)
                meanwhile();
            EndUnit(children, kym);
        });
        EXPECT_EQ(code, own ? 0 : -1) << "the caller's hello failed";
        return own;
    }
    std::string File(const char* name) const { return ReadLogFile(Root + name); }
};

// A unit answering on the main-thread engine (its serial profile takes TCP callers too).
TEST_F(CommLogOfTheProgram, CommDebugWritesTheCarrierLinesOfASessionFromInitToDone)
{
    remotetest::SaveSerialAnsweringProfile(kProgramPassword);
    if (!Session({"/COMMDEBUG:2"}, "main", MainServerPort))
        GTEST_SKIP() << "the system gives this test no network of its own";
    const std::string log = File("comm.log");
    for (const char* line : {" Init\r\n", "[CStr]Recv: ", "[CStr]RecvData: 46 12 53 97 04 00 00 00 ",
                             "[CStr]Xmit: 260 of 260 bytes", "[CStr]XmitData: 46 12 53 97 05 00 00 00 "})
        EXPECT_TRUE(ProgramLogHas(log, line)) << line << " in:\n" << log.substr(0, 4000);
    EXPECT_TRUE(log.size() >= 6 && log.substr(log.size() - 6) == "Done\r\n") << log.substr(log.size() > 200 ? log.size() - 200 : 0);
    EXPECT_TRUE(remotetest::DumpsHidePasswords(log)) << "the password packet's data in the comm log:\n"
                                                     << log.substr(0, 4000);
}

TEST_F(CommLogOfTheProgram, WithoutTheSwitchThereIsNoCommLog)
{
    remotetest::SaveSerialAnsweringProfile(kProgramPassword);
    if (!Session({}, "main", MainServerPort))
        GTEST_SKIP() << "the system gives this test no network of its own";
    EXPECT_FALSE(std::filesystem::exists(Root + "comm.log"));
}

// A TCP unit's threaded engine with debug logging on: the server's accept lines, the remote
// log's line for the caller, the session's trace, and the version file after a restart.
TEST_F(CommLogOfTheProgram, DebugWritesTheThreadedEnginesLogs)
{
    program_test::SaveAnsweringProfile(kThreadedPort, kProgramPassword);
    const std::string version = Root + "$threadcomm.ver";
    const auto restart = [&] {
        std::ofstream(Root + "$tccycle.dat").put('\n');
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!std::filesystem::exists(version) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    };
    if (!Session({"/DEBUG"}, "threaded", kThreadedPort, restart))
        GTEST_SKIP() << "the system gives this test no network of its own";
    const std::string server = File("tcserver.log");
    EXPECT_TRUE(ProgramLogHas(server, "Listening, version: ")) << server;
    EXPECT_TRUE(ProgramLogHas(server, " Accepting waiting socket\r\n")) << server;
    EXPECT_TRUE(std::regex_search(server, std::regex(" Accepted waiting socket: [0-9]+\r\n"))) << server;
    // The listener's own lines: opened, closed at the restart and at the end, opened again.
    for (const char* line : {" Listen To: ", " Success(ListenTo)\r\n", " Server Connected\r\n", " Server Disconnected\r\n"})
        EXPECT_TRUE(ProgramLogHas(server, line)) << line << " in:\n" << server;
    const std::string session = File("threadcomm.log");
    EXPECT_TRUE(std::regex_search(session, std::regex(" Remote:Accepting remote client from: 127\\.0\\.0\\.1:[0-9]+\r\n")))
        << session.substr(0, 4000);
    EXPECT_TRUE(ProgramLogHas(session, "Batch:Sending Response Packet #")) << session.substr(0, 4000);
    EXPECT_TRUE(std::regex_match(File("$threadcomm.ver"), std::regex("Remote Comm Version: [0-9]+\r\n")))
        << File("$threadcomm.ver");
}

TEST_F(CommLogOfTheProgram, WithoutDebugTheThreadedEngineWritesNoLogs)
{
    program_test::SaveAnsweringProfile(kThreadedPort, kProgramPassword);
    const auto restart = [&] {
        std::ofstream(Root + "$tccycle.dat").put('\n');
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::filesystem::exists(Root + "$tccycle.dat") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    };
    if (!Session({}, "threaded", kThreadedPort, restart))
        GTEST_SKIP() << "the system gives this test no network of its own";
    for (const char* name : {"tcserver.log", "threadcomm.log", "$threadcomm.ver", "comm.log"})
        EXPECT_FALSE(std::filesystem::exists(Root + name)) << name;
}

// A unit answering on COM3 (a pseudo-terminal of a null-modem cable) with every log on, and a
// caller logging in at the cable's other end: the port's log shows the unit's reads, the comm
// log its carrier lines, and neither the password's data.
TEST_F(CommLogOfTheProgram, ASerialUnitsLogsShowNoPassword)
{
    const std::string program = program_test::KymProgram();
    ASSERT_FALSE(program.empty()) << "the kym program of this build is missing";
    TNullModem cable;
    std::ofstream(Root + "kym.ini") << "[Ports]\nCOM3=" << cable.Name[0] << "\n";
    {
        TConfig settings;
        auto profile = std::make_unique<TRemoteConfig>();
        profile->Name = "Unit";
        profile->RemoteMethod = 0;
        profile->RemotePort = -3;
        profile->Creation = false;
        profile->Password = kProgramPassword;
        settings.AddProfile("Unit", std::move(profile));
        settings.CurrentProfile = settings.Profile(0);
        settings.Save(GetRegKey());
    }
    bool online = false;
    const bool own = remotetest::InOwnNetwork([&] {
        program_test::TChildren children;
        const int kym = children.Start({program, "/NOCLIP", "/DEBUG", "/COMMDEBUG:2"});
        ASSERT_GT(kym, 0);
        ASSERT_TRUE(program_test::WaitForLog(Root, "System", "New Comm Settings=", 1, 90000))
            << "the unit did not open its COM port";
        TSimpleComm port;
        port.AttachHandle(cable.Open(1));
        TEngineSettings cs;
        cs.Unit = 111111;
        cs.Caller = true;
        cs.Password = kProgramPassword;
        TCommObject caller(cs);
        caller.SetStream(&port);
        caller.SetPacketLimit(kSerialPacket);
        online = caller.Handshake() && caller.RequestHello();
        caller.SetStream(nullptr);
        EndUnit(children, kym);
    });
    if (!own)
        GTEST_SKIP() << "the system gives this test no network of its own";
    ASSERT_TRUE(online) << "the caller did not log in over the cable";

    // The port's log (".\\COMM.LOG", the comm log's file whatever the case of its name): a read
    // that begins with the password packet shows its 24 header bytes and 16 bytes of its data,
    // which must be zeros. (The unit may take the caller's answer before it and the packet in
    // one read, whose preview then ends inside the header: the packet is seen, no data shown.)
    const std::string portLog = File("comm.log");
    const std::string passwordStart = "Retrieved 72 bytes: F^RS\x97^S^@^@^@";
    int reads = 0;
    for (size_t at = portLog.find(passwordStart); at != std::string::npos; at = portLog.find(passwordStart, at + 1)) {
        const size_t end = portLog.find("\r\n", at);
        const std::string line = portLog.substr(at, end - at);
        ++reads;
        std::string zeros;
        for (int i = 0; i < 16; ++i)
            zeros += "^@";
        EXPECT_TRUE(line.size() > zeros.size() + 3 && line.substr(line.size() - zeros.size() - 3) == zeros + "...")
            << "the password's data in the port's log: " << line;
    }
    const bool seen = reads > 0 || portLog.find("F^RS\x97^S^@^@^@") != std::string::npos;
    EXPECT_TRUE(seen) << "no read of the password packet in the port's log:\n" << portLog.substr(0, 3000);

    const std::string comm = File("comm.log");
    EXPECT_TRUE(ProgramLogHas(comm, "[Comm]RecvData: 46 12 53 97 04 00 00 00 ")) << comm.substr(0, 3000);
    int named = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Root))
        named += AnsiUpperCase(entry.path().filename().string()) == "COMM.LOG" ? 1 : 0;
    EXPECT_EQ(named, 1) << "the port's log and the comm log are one file";
    EXPECT_TRUE(ProgramLogHas(comm, "[Comm]Xmit: 260 of 260 bytes")) << comm.substr(0, 3000);
    EXPECT_TRUE(remotetest::DumpsHidePasswords(comm)) << "the password's data in the comm log:\n" << comm.substr(0, 4000);
}

// The unit's Status log (what its status window writes, and what a caller asks for) and the copy
// a caller keeps of it under Log/Remote are logs as every other: their owner's only. A new
// Status log is made so; one left readable by others (0604, by an older version) is narrowed
// when the unit next writes it; the caller's copy (kymremote of this build) is made so.
TEST_F(CommLogOfTheProgram, TheStatusLogsAreTheirOwnersOnly)
{
    program_test::SaveAnsweringProfile(kThreadedPort, kProgramPassword);
    const std::string program = program_test::KymProgram();
    ASSERT_FALSE(program.empty()) << "the kym program of this build is missing";
    auto statusLogs = [](const std::string& folder) {
        std::vector<std::string> logs;
        if (std::filesystem::exists(folder))
            for (const auto& e : std::filesystem::directory_iterator(folder))
                if (ProgramLogHas(e.path().filename().string(), "Status"))
                    logs.push_back(e.path().string());
        return logs;
    };
    // The mode as ls -l's octal digits ("600").
    auto mode = [](const std::string& file) {
        struct stat st {};
        char octal[8] = {};
        snprintf(octal, sizeof octal, "%o", ::stat(file.c_str(), &st) == 0 ? unsigned(st.st_mode & 0777) : 0u);
        return std::string(octal);
    };
    const std::string caller = Dir + "caller/";
    std::filesystem::create_directories(caller);
    int code = -1;
    const bool own = remotetest::InOwnNetwork([&] {
        for (int run = 0; run < 2; ++run) {
            program_test::TChildren children;
            const int kym = children.Start({program, "/NOCLIP"});
            ASSERT_GT(kym, 0);
            ASSERT_TRUE(program_test::OpensItsLink(kThreadedPort)) << "the unit's link did not open";
            ASSERT_TRUE(program_test::WaitForLog(Root, "Status", "Starting", run + 1, 60000)) << "no Status log";
            if (run == 1) {
                const int pid = children.Start({KYM_KYMREMOTE, "--engine", "threaded", "--password", kProgramPassword,
                                                "--root", caller, "127.0.0.1:" + std::to_string(kThreadedPort),
                                                "status"});
                EXPECT_TRUE(children.Wait(pid, 90000, code));
            }
            EndUnit(children, kym);
            const std::vector<std::string> logs = statusLogs(Root + "Log");
            ASSERT_EQ(logs.size(), 1u);
            EXPECT_EQ(mode(logs[0]), "600") << (run == 0 ? "a new Status log" : "a Status log left 0604");
            // The next start finds the log as an older version left it.
            if (run == 0)
                ::chmod(logs[0].c_str(), 0604);
        }
    });
    if (!own)
        GTEST_SKIP() << "the system gives this test no network of its own";
    EXPECT_EQ(code, 0) << "the caller's status request failed";
    const std::vector<std::string> copies = statusLogs(caller + "Log/Remote");
    ASSERT_EQ(copies.size(), 1u) << "no copy of the unit's Status log under the caller's Log/Remote";
    EXPECT_EQ(mode(copies[0]), "600") << copies[0];
}

// Whether the unit has answered the keep-alive numbered `number`: its answer waits among the
// bytes the unit sent on `unit` (looked at, left for the relay to hand on).
bool AnsweredOn(int unit, uint32_t number)
{
    std::string bytes(1 << 20, '\0');
    const ssize_t n = ::recv(unit, bytes.data(), bytes.size(), MSG_PEEK | MSG_DONTWAIT);
    if (n <= 0)
        return false;
    bytes.resize(size_t(n));
    std::string data;
    AppendU32(data, number);
    for (size_t at = bytes.find("\x46\x12\x53\x97"); at != std::string::npos && at + 28 <= bytes.size();
         at = bytes.find("\x46\x12\x53\x97", at + 1))
        if (PacketClass(bytes.substr(at, 28)) == rcACK && bytes.compare(at + 24, 4, data) == 0)
            return true;
    return false;
}

// What a relay hands on of a caller's stream: each session password and registry write in two
// writes, the first up to `cut` of the packet after a keep-alive of the relay's own, the second
// only once `read` says the unit has read the first and the unit has answered the keep-alive
// (or a minute has passed), so that the unit writes between the two reads of the secret;
// everything else as it comes. Those packets go to `seen`, the ones the unit read in two pieces
// to `done`.
remotetest::TLoopbackRelay::TForward CutSecrets(std::function<bool(const TPacket& packet)> read,
                                               std::function<size_t(const TPacket& packet)> cut,
                                               std::vector<TPacket>& seen, std::vector<TPacket>& done)
{
    return [read, cut, &seen, &done](std::string& pending, int unit) {
        using remotetest::TLoopbackRelay;
        const std::string sync("\x46\x12\x53\x97", 4);
        for (;;) {
            const size_t k = pending.find(sync);
            const size_t before = k == std::string::npos ? (pending.size() > 3 ? pending.size() - 3 : 0) : k;
            if (!TLoopbackRelay::Write(unit, std::string_view(pending).substr(0, before)))
                return false;
            pending.erase(0, before);
            if (k == std::string::npos || pending.size() < size_t(kHeaderSize))
                return true;
            const size_t length = GetU16(pending.data() + 12);
            if (pending.size() < length)
                return true;
            const TPacket packet = pending.substr(0, length);
            pending.erase(0, length);
            const int32_t cls = PacketClass(packet);
            if ((cls != pcPassword && cls != pcRegistryWrite) || length <= size_t(kHeaderSize)) {
                if (!TLoopbackRelay::Write(unit, packet))
                    return false;
                continue;
            }
            seen.push_back(packet);
            const size_t at = cut(packet);
            const uint32_t aliveNumber = 0x7A5B3C00 + uint32_t(seen.size());
            const std::string alive = remotetest::Sealed(pcKeepAlive, {}, aliveNumber);
            if (!TLoopbackRelay::Write(unit, alive + std::string(std::string_view(packet).substr(0, at))))
                return false;
            const int64_t until = remotetest::NowMs() + 60000;
            auto readAndAnswered = [&] { return read(packet) && AnsweredOn(unit, aliveNumber); };
            while (!readAndAnswered() && remotetest::NowMs() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (readAndAnswered())
                done.push_back(packet);
            if (!TLoopbackRelay::Write(unit, std::string_view(packet).substr(at)))
                return false;
        }
    };
}

// A caller logs in to the unit (over either engine, every log on) and sends a registry write of
// the e-mail robot's password (base64, as the workstation's registry send carries it); a relay
// hands the unit each of the two packets in two reads, cut in the middle of the secret, the unit
// writing an answer between them. No file
// under the data root then holds a run of the secret's bytes, as they are or as a dump shows
// them; the dumps show the packets; and the logs are readable by the unit's user only.
TEST_F(CommLogOfTheProgram, NoLogKeepsASecretThatCameInTwoReads)
{
    const std::string robot = "bWFpbC1yb2JvdC1zZWNyZXQ="; // "mail-robot-secret"
    const TRegistryRecord registry{0x80000002, "Software\\Halvane\\Vorta\\Email", {{1, "Password", 1, robot}}};
    struct Case {
        const char* engine;
        std::vector<AnsiString> switches;
        const char* dumps; // the log that shows the unit's reads
    } cases[] = {
        {"threaded", {"/DEBUG:3", "/COMMDEBUG:2"}, "threadcomm.log"},
        {"main", {"/DEBUG", "/COMMDEBUG:2"}, "comm.log"},
    };
    const std::string program = program_test::KymProgram();
    ASSERT_FALSE(program.empty()) << "the kym program of this build is missing";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.engine);
        std::filesystem::remove_all(Root);
        std::filesystem::create_directories(Root);
        const bool threaded = std::string(c.engine) == "threaded";
        if (threaded)
            program_test::SaveAnsweringProfile(kThreadedPort, kProgramPassword);
        else
            remotetest::SaveSerialAnsweringProfile(kProgramPassword);
        const int port = threaded ? kThreadedPort : MainServerPort;
        // The secret of each packet: the password packet's data, the robot's password.
        const auto secretOf = [&](const TPacket& p) {
            return PacketClass(p) == pcPassword ? std::string(PacketData(p)) : robot;
        };
        std::vector<TPacket> seen, seenSoFar, cut, cutSoFar;
        bool loggedIn = false, written = false;
        const bool own = remotetest::InOwnNetwork([&] {
            program_test::TChildren children;
            std::vector<AnsiString> argv = {program, "/NOCLIP"};
            argv.insert(argv.end(), c.switches.begin(), c.switches.end());
            const int kym = children.Start(argv);
            ASSERT_GT(kym, 0);
            ASSERT_TRUE(program_test::OpensItsLink(port)) << "the unit's link did not open";
            {
                remotetest::TLoopbackRelay relay(
                    port,
                    CutSecrets(
                        [&](const TPacket& p) {
                            return ProgramLogHas(File(c.dumps), TraceHex(std::string_view(p).substr(0, kHeaderSize)));
                        },
                        [&](const TPacket& p) {
                            const std::string secret = secretOf(p);
                            return p.find(secret) + secret.size() / 2;
                        },
                        seenSoFar, cutSoFar));
                TEngineSettings cs;
                cs.Unit = 111111;
                cs.Caller = true;
                cs.Password = kProgramPassword;
                TThreadComm caller(cs);
                loggedIn = caller.ConnectTo("127.0.0.1", relay.Port);
                written = loggedIn && caller.SendRegistryRecord(registry);
                caller.Stop();
                relay.Finish();
                cut = cutSoFar;
                seen = seenSoFar;
            }
            EndUnit(children, kym);
        });
        if (!own)
            GTEST_SKIP() << "the system gives this test no network of its own";
        ASSERT_TRUE(loggedIn) << "the caller did not log in";
        EXPECT_TRUE(written) << "the registry write was not taken";
        std::vector<int32_t> classes;
        for (const TPacket& p : cut)
            classes.push_back(PacketClass(p));
        EXPECT_NE(std::find(classes.begin(), classes.end(), pcPassword), classes.end()) << "no password in two reads";
        EXPECT_NE(std::find(classes.begin(), classes.end(), pcRegistryWrite), classes.end())
            << "no registry write in two reads";

        const std::string dumps = File(c.dumps);
        for (const TPacket& p : cut)
            EXPECT_TRUE(ProgramLogHas(dumps, TraceHex(std::string_view(p).substr(0, kHeaderSize)))) << "no dump of the packet";
        for (const auto& entry : std::filesystem::recursive_directory_iterator(Root)) {
            if (!entry.is_regular_file())
                continue;
            const std::string text = ReadLogFile(entry.path().string());
            for (const TPacket& p : seen) {
                const std::string secret = secretOf(p);
                for (size_t at = 0; at + 6 <= secret.size(); ++at) {
                    const std::string_view run = std::string_view(secret).substr(at, 6);
                    EXPECT_FALSE(ProgramLogHas(text, std::string(run))) << entry.path() << " holds a secret";
                    ASSERT_FALSE(ProgramLogHas(text, TraceHex(run))) << entry.path() << " dumps a secret:\n"
                                                                << text.substr(0, 6000);
                }
            }
        }
        std::vector<std::string> logs = {Root + "comm.log", Root + c.dumps};
        if (threaded)
            logs.push_back(Root + "tcserver.log");
        else
            logs.push_back(Root + "Comm.Dat");
        for (const auto& entry : std::filesystem::directory_iterator(Root + "Log"))
            if (ProgramLogHas(entry.path().filename().string(), "Batch"))
                logs.push_back(entry.path().string());
        EXPECT_GE(logs.size(), 4u) << "no trace";
        for (const std::string& log : logs) {
            struct stat st {};
            ASSERT_EQ(::stat(log.c_str(), &st), 0) << log;
            EXPECT_EQ(st.st_mode & 0777, 0600u) << log << " is readable by others";
        }
    }
}

} // namespace
} // namespace kym

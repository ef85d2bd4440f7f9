// The remote link's own logs: the main-thread engine's comm log (/COMMDEBUG) with the bytes of
// each carrier, the threaded engine's server log, session log and version file (debug logging
// on), each bounded as the trace is, and no session password in any hex dump.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <regex>
#include <thread>

#include "foundation/dutils_routines.h"
#include "foundation/uBase.h"
#include "foundation/uConfig.h"
#include "foundation/uDebug.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"
#include "platform/sys/paths.h"
#include "platform/sys/process.h"
#include "remote/uBatch.h"
#include "remote/uBatchSchedule.h"
#include "remote/uCommLog.h"
#include "remote/uCommunications.h"
#include "remote/uRemoteAdmission.h"
#include "remote/uRemoteRecords.h"
#include "remote/uSimpleComm.h"
#include "remote/uThreadComm.h"
#include "remote/uTraceLog.h"
#include "tests/remote/null_modem.h"
#include "tests/remote/own_network.h"
#include "tests/remote/password_dumps.h"
#include "tests/remote/remote_peers.h"

namespace kym {
namespace {
using namespace remotetest;

constexpr uint32_t kLogCallerUnit = 111111;
constexpr uint32_t kLogUnitUnit = 222222;
const AnsiString kLogPassword = "Open-Sesame-4711";

// A data root with its log folder; every log setting put back afterwards.
class CommLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Base = fs::temp_directory_path() / ("kym_commlog_" + std::to_string(getpid()) + "_" + std::to_string(Counter++));
        fs::remove_all(Base);
        fs::create_directories(Base / "Log");
        SetDataRoot(Base.string() + "/");
        SavedLogFolder = LogFolder;
        LogFolder = (Base / "Log").string() + "/";
        RemoteLogLimit().Reset();
        GuestSessionLines().Reset();
    }
    void TearDown() override
    {
        // The status lines the sessions posted to this thread go now, not to a later test.
        if (QCoreApplication::instance() != nullptr) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        SetCommLogLevel(-1);
        SetTraceLevel(kFollowDebug);
        LogFileCap = kDefaultLogFileCap;
        TraceLogCap = kDefaultTraceLogCap;
        SetParams({"kym"});
        LogFolder = SavedLogFolder;
        SetDataRoot("");
        fs::remove_all(Base);
    }
    fs::path Base;
    AnsiString SavedLogFolder;
    static inline int Counter = 0;
};

std::string SealedAs(int32_t cls, std::string_view data, uint32_t number)
{
    TPacket p = MakePacket(cls, data);
    SealPacket(p, number);
    return p;
}

bool LogHas(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST_F(CommLogTest, TheSwitchOpensTheLogAtItsLevel)
{
    struct Case {
        std::vector<AnsiString> switches;
        int level;
    } cases[] = {
        {{}, -1},          {{"/COMMDEBUG"}, 1},  {{"/commdebug:2"}, 2},   {{"/COMMDEBUG:0"}, 0},
        {{"/COMMDEBUG:x"}, 1}, {{"/COMMDEBUG:"}, -1}, {{"/COMMDEBUGX"}, -1}, {{"/DEBUG"}, -1},
    };
    for (const Case& c : cases) {
        std::vector<AnsiString> params = {"kym"};
        params.insert(params.end(), c.switches.begin(), c.switches.end());
        SetParams(params);
        fs::remove(Base / "comm.log");
        OpenCommLog();
        const std::string shown = c.switches.empty() ? "no switch" : c.switches[0];
        EXPECT_EQ(CommLogLevel(), c.level) << shown;
        const std::string log = ReadAll(Base / "comm.log");
        EXPECT_EQ(LogHas(log, " Init\r\n"), c.level >= 0) << shown << ": " << log;
        CommLog(1, "a level-1 line");
        EXPECT_EQ(LogHas(ReadAll(Base / "comm.log"), "a level-1 line"), c.level >= 1) << shown;
    }
}

// Each file is moved aside by the line that would take it past its cap, not by the line that
// fills it exactly.
TEST_F(CommLogTest, EachFileIsMovedAsideByTheLineThatWouldPassItsCap)
{
    SetCommLogLevel(1);
    SetTraceLevel(0);
    LogFileCap = 4096;
    const std::string text = "[TCPC]Xmit: 260 of 260 bytes";
    const size_t lineSize = 20 + text.size() + 2; // "yyyy/mm/dd hh:nn:ss " and CR LF
    struct Log {
        const char* name;
        void (*write)(const AnsiString&);
    } logs[] = {{"comm.log", [](const AnsiString& t) { CommLog(1, t); }},
                {"tcserver.log", [](const AnsiString& t) { ServerLog(t); }},
                {"threadcomm.log", [](const AnsiString& t) { SessionLog(t); }}};
    for (const Log& log : logs) {
        for (int64_t over : {0, 1}) {
            const fs::path file = Base / log.name;
            const fs::path moved = MovedLogFile(file.string());
            fs::remove(file);
            fs::remove(moved);
            const std::string before(size_t(LogFileCap - int64_t(lineSize) + over), 'x');
            WriteAll(file, before);
            log.write(text);
            EXPECT_EQ(fs::exists(moved), over == 1) << log.name << " over by " << over;
            if (over == 1) {
                EXPECT_EQ(ReadAll(moved), before) << log.name;
                EXPECT_EQ(fs::file_size(file), lineSize) << log.name;
            } else {
                EXPECT_EQ(int64_t(fs::file_size(file)), LogFileCap.load()) << log.name;
            }
            EXPECT_TRUE(LogHas(ReadAll(file), text + "\r\n")) << log.name;
        }
    }
    EXPECT_EQ(MovedLogFile((Base / "comm.log").string()), (Base / "comm.1.log").string());
}

// The capture of received packets (/DEBUG) takes packets of callers that never log in: it is
// bounded as the logs are, the packet that would pass the cap moving the full file aside.
TEST_F(CommLogTest, TheCaptureOfReceivedPacketsIsBounded)
{
    LogFileCap = 4096;
    const fs::path capture = Base / "Comm.Dat";
    TEngineSettings us;
    us.Unit = kLogUnitUnit;
    us.Password = kLogPassword;
    TCommObject unit(us);
    unit.SetCapture(capture.string());
    const std::string packet = SealedAs(pcKeepAlive, std::string(40, 'k'), 1); // 64 bytes
    struct Case {
        int64_t over;
        bool moved;
    } cases[] = {{0, false}, {1, true}};
    for (const Case& c : cases) {
        const fs::path moved = MovedLogFile(capture.string());
        fs::remove(moved);
        const std::string before(size_t(LogFileCap - int64_t(packet.size()) + c.over), 'x');
        WriteAll(capture, before);
        unit.ReceivePacketBytes(packet.data(), packet.size());
        EXPECT_EQ(fs::exists(moved), c.moved) << c.over;
        EXPECT_EQ(ReadAll(capture), c.moved ? packet : before + packet) << c.over;
    }
    for (uint32_t n = 2; n < 500; ++n) {
        const std::string next = SealedAs(pcKeepAlive, std::string(40, 'k'), n);
        unit.ReceivePacketBytes(next.data(), next.size());
    }
    EXPECT_LE(int64_t(fs::file_size(capture)), LogFileCap.load());
    EXPECT_LE(int64_t(fs::file_size(MovedLogFile(capture.string()))), LogFileCap.load());
}

// What a mask is expected to show of a stream: the data of every header of a secret class
// (session password, registry write) found anywhere in it, also inside other packets' data,
// written as zeros as far as the stream goes.
std::string SecretsHidden(const std::string& stream)
{
    const std::string sync("\x46\x12\x53\x97", 4);
    std::string hidden = stream;
    for (size_t k = stream.find(sync); k != std::string::npos && k + kHeaderSize <= stream.size();
         k = stream.find(sync, k + 1)) {
        const int32_t cls = int32_t(GetU32(stream.data() + k + 4));
        if (cls != pcPassword && cls != pcRegistryWrite)
            continue;
        const size_t end = std::min(stream.size(), k + GetU16(stream.data() + k + 12));
        for (size_t i = k + kHeaderSize; i < end; ++i)
            hidden[i] = '\0';
    }
    return hidden;
}

// A stream of packets cut into two pieces at every place: the data of each password packet and
// of each registry write is zeros in what the mask gives, wherever its header or data was cut,
// and nothing else changes. A block whose data looks like the header of a long password packet
// reaching into the registry write after it hides more, never the registry write's data less.
TEST_F(CommLogTest, TheMaskHidesSecretDataWhereverTheStreamIsCut)
{
    const std::string secret(32, '\xAA');
    const std::string robot = "bWFpbC1yb2JvdC1zZWNyZXQ="; // the e-mail robot's password, base64
    const TRegistryRecord registry{0x80000002, "Software\\Halvane\\Vorta\\Email", {{1, "Password", 1, robot}}};
    TPacket lookalike = MakePacket(pcPassword, std::string(40, 'p'));
    SealPacket(lookalike, 9);
    lookalike.resize(kHeaderSize); // only its header, inside the block's data
    std::string stream = "noise" + SealedAs(pcKeepAlive, "abc", 1) + SealedAs(pcPassword, secret, 2);
    stream += SealedAs(rcACK, std::string(4, '\0'), 3) + std::string(4, '\0') + SealedAs(pcPassword, secret, 4) +
              SealedAs(pcHello, std::string(236, 'h'), 5) + SealedAs(pcRegistryWrite, BuildRegistryRecord(registry), 6) +
              SealedAs(pcDataBlock, "block" + lookalike, 7) + SealedAs(pcRegistryWrite, BuildRegistryRecord(registry), 8) +
              SealedAs(pcKeepAlive, "after", 10);
    const std::string expected = SecretsHidden(stream);
    for (const std::string& hidden : {secret, robot, std::string("Software\\Halvane")})
        ASSERT_EQ(expected.find(hidden), std::string::npos) << hidden;
    ASSERT_NE(expected.find("after"), std::string::npos) << "the lookalike's reach ends before the stream's end";
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        TSecretMask mask;
        const std::string shown = mask.Apply(std::string_view(stream).substr(0, cut)) +
                                  mask.Apply(std::string_view(stream).substr(cut));
        ASSERT_EQ(shown, expected) << "cut at " << cut;
    }
    // Piece by piece, one byte at a time.
    TSecretMask mask;
    std::string shown;
    for (char c : stream)
        shown += mask.Apply(std::string_view(&c, 1));
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(HideSecrets(stream), expected);
}

// A main-thread caller's handshake with a unit over a serial cable made of pseudo-terminals,
// both with the password given and, when not 0, the packet limit: whether the caller got online
// and whether the unit took the password.
struct TSerialHandshake {
    bool Online = false;
    bool LoggedIn = false;
};

TSerialHandshake SerialHandshake(const AnsiString& password, int packetLimit)
{
    TNullModem cable;
    TSimpleComm callerPort, unitPort;
    callerPort.AttachHandle(cable.Open(0));
    unitPort.AttachHandle(cable.Open(1));
    TEngineSettings us;
    us.Unit = kLogUnitUnit;
    us.Password = password;
    TCommObject unit(us);
    unit.SetStream(&unitPort);
    if (packetLimit != 0)
        unit.SetPacketLimit(packetLimit);
    std::atomic<bool> stop{false};
    std::thread unitThread([&] {
        while (!stop)
            unit.PollComm(), unit.Pump(10);
    });
    TEngineSettings cs;
    cs.Unit = kLogCallerUnit;
    cs.Caller = true;
    cs.Password = password;
    TCommObject caller(cs);
    caller.SetStream(&callerPort);
    if (packetLimit != 0)
        caller.SetPacketLimit(packetLimit);
    TSerialHandshake result;
    result.Online = caller.Handshake();
    stop = true;
    unitThread.join();
    result.LoggedIn = unit.LoggedIn();
    return result;
}

// The unit asking for a password: the caller's and the unit's carrier lines at both levels, the
// password packet dumped with its data hidden.
TEST_F(CommLogTest, ASerialSessionWritesTheCarrierLinesWithoutThePassword)
{
    SetCommLogLevel(2);
    const TSerialHandshake session = SerialHandshake(kLogPassword, kSerialPacket);
    ASSERT_TRUE(session.Online);
    ASSERT_TRUE(session.LoggedIn) << "the password was not taken";

    const std::string log = ReadAll(Base / "comm.log");
    for (const char* line : {"[Comm]Xmit: 260 of 260 bytes", "[Comm]XmitData: 46 12 53 97 04 00 00 00 ",
                             "[Comm]Recv: ", "[Comm]RecvData: 46 12 53 97 ",
                             "[Comm]XmitData: 46 12 53 97 13 00 00 00 "})
        EXPECT_TRUE(LogHas(log, line)) << line << " in:\n" << log.substr(0, 3000);
    EXPECT_TRUE(DumpsHidePasswords(log)) << "the password's data in the comm log:\n" << log.substr(0, 3000);
    EXPECT_FALSE(LogHas(log, "[CStr]")) << "a serial port is no stream link";
}

// Level 1 has the counts without the bytes.
TEST_F(CommLogTest, LevelOneWritesTheCountsOnly)
{
    SetCommLogLevel(1);
    ASSERT_TRUE(SerialHandshake(AnsiString(), 0).Online);
    const std::string log = ReadAll(Base / "comm.log");
    EXPECT_TRUE(LogHas(log, "[Comm]Xmit: 260 of 260 bytes")) << log;
    EXPECT_TRUE(LogHas(log, "[Comm]Recv: ")) << log;
    EXPECT_FALSE(LogHas(log, "Data: ")) << log;
}

// A unit of the threaded engine on 127.0.0.1.
struct TLoggingUnit {
    explicit TLoggingUnit(const AnsiString& password = AnsiString())
    {
        TEngineSettings settings;
        settings.Unit = kLogUnitUnit;
        settings.Password = password;
        Engine = std::make_unique<TThreadComm>(settings);
        EXPECT_TRUE(Engine->Listen(0, "127.0.0.1"));
    }
    ~TLoggingUnit() { Engine->Stop(); }
    std::unique_ptr<TThreadComm> Engine;
};

bool LogWaitUntil(const std::function<bool()>& done, int ms = 20000)
{
    const int64_t until = NowMs() + ms;
    while (!done() && NowMs() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

// Whether a descriptor of this process other than `held` is open on the same file.
bool OpenElsewhere(const fs::path& file, int held)
{
    struct stat named {};
    if (::stat(file.c_str(), &named) != 0)
        return false;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        struct stat st {};
        const int fd = std::atoi(entry.path().filename().c_str());
        if (fd != held && ::stat(entry.path().c_str(), &st) == 0 && st.st_dev == named.st_dev && st.st_ino == named.st_ino)
            return true;
    }
    return false;
}

// Another writer of the file (another process, here the test) holds the file's lock while a line
// waits for its turn, moves the file aside meanwhile and begins the new one: the waiting line
// goes into the new file, never into the one just moved aside, whether that one could still
// take it or not.
TEST_F(CommLogTest, ALineWrittenAfterAnotherWriterMovedTheFileAsideIsInTheNewFile)
{
    SetCommLogLevel(1);
    SetTraceLevel(0);
    LogFileCap = 4096;
    TraceLogCap = 4096;
    struct Log {
        const char* name;
        AnsiString (*file)();
        void (*write)(const AnsiString&);
    } logs[] = {
        {"comm log", [] { return CommLogFile(); }, [](const AnsiString& t) { CommLog(1, t); }},
        {"session log", [] { return SessionLogFile(); }, [](const AnsiString& t) { SessionLog(t); }},
        {"trace", [] { return TraceLogFile(); }, [](const AnsiString& t) { TraceLog(t); }},
    };
    const std::string other = "the other writer's line\r\n";
    for (const Log& log : logs) {
        for (const bool full : {false, true}) {
            SCOPED_TRACE(std::string(log.name) + (full ? ", full" : ", with room"));
            const fs::path file = log.file().c_str();
            const fs::path moved = MovedLogFile(file.string());
            fs::remove(file);
            fs::remove(moved);
            const std::string before(full ? 4096 - 10 : 100, 'x');
            WriteAll(file, before);
            const int held = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(held, 0);
            ASSERT_EQ(::flock(held, LOCK_EX), 0);
            std::thread writer([&] { log.write("the waiting line"); });
            const bool waiting = LogWaitUntil([&] { return OpenElsewhere(file, held); });
            if (waiting) {
                ASSERT_EQ(::rename(file.c_str(), moved.c_str()), 0);
                WriteAll(file, other);
            }
            ::close(held);
            writer.join();
            ASSERT_TRUE(waiting) << "the line did not wait for the other writer's lock";
            EXPECT_EQ(ReadAll(moved), before) << "the file moved aside was written";
            const std::string now = ReadAll(file);
            EXPECT_EQ(now.rfind(other, 0), 0u) << now;
            EXPECT_TRUE(LogHas(now, " the waiting line\r\n")) << now;
        }
    }
}

// A main-thread caller (its own client socket) greets a threaded unit: the caller's comm log,
// and the unit's server log, session log and version file.
TEST_F(CommLogTest, ATcpSessionWritesTheCommLogAndTheThreadedEnginesLogs)
{
    SetCommLogLevel(2);
    SetTraceLevel(1);
    const int32_t generation = ServerGeneration;
    TLoggingUnit unit;
    TEngineSettings cs;
    cs.Unit = kLogCallerUnit;
    TCommObject caller(cs);
    ASSERT_TRUE(caller.ConnectTo("127.0.0.1", unit.Engine->Port()));
    ASSERT_TRUE(caller.RequestHello());

    const std::string comm = ReadAll(Base / "comm.log");
    for (const char* line : {"[TCPC]Xmit: 260 of 260 bytes", "[TCPC]XmitData: 46 12 53 97 04 00 00 00 ",
                             "[TCPC]Recv: ", "[TCPC]RecvData: 46 12 53 97 "})
        EXPECT_TRUE(LogHas(comm, line)) << line << " in:\n" << comm.substr(0, 3000);

    const std::string server = ReadAll(Base / "tcserver.log");
    EXPECT_TRUE(LogHas(server, "Listening, version: " + std::to_string(generation))) << server;
    EXPECT_TRUE(LogHas(server, " Accepting waiting socket\r\n")) << server;
    EXPECT_TRUE(std::regex_search(server, std::regex(" Accepted waiting socket: [0-9]+\r\n"))) << server;
    // The listener's own lines and its opening.
    for (const char* line : {" Listen To: 127.0.0.1:", " Success(ListenTo)\r\n", " Server Connected\r\n"})
        EXPECT_TRUE(LogHas(server, line)) << line << " in:\n" << server;
    EXPECT_FALSE(LogHas(server, "Server Disconnected")) << server;

    // The unit's session: its remote, trace and level-1 lines.
    ASSERT_TRUE(LogWaitUntil([&] { return LogHas(ReadAll(Base / "threadcomm.log"), "Batch:Transmitting Packet #"); }));
    const std::string session = ReadAll(Base / "threadcomm.log");
    EXPECT_TRUE(std::regex_search(session, std::regex(" Remote:Accepting remote client from: 127\\.0\\.0\\.1:[0-9]+\r\n")))
        << session;
    for (const char* line : {"Batch:Sending Response Packet #", "with valid header crc", "Packet processed in "})
        EXPECT_TRUE(LogHas(session, line)) << line << " in:\n" << session.substr(0, 3000);

    // A restart of the listener: the new version in the file, every session ended.
    WriteAll(Base / "$tccycle.dat", "");
    // The file is made before its line is written in it: the line is waited for.
    const std::string version = "Remote Comm Version: " + std::to_string(generation + 1) + "\r\n";
    EXPECT_TRUE(LogWaitUntil([&] { return ReadAll(Base / "$threadcomm.ver") == version; }))
        << "the version file holds \"" << ReadAll(Base / "$threadcomm.ver") << "\"";
    EXPECT_TRUE(LogWaitUntil([&] { return LogHas(ReadAll(Base / "threadcomm.log"), "Remote:Exiting client due to inactivity"); }));
    const std::string restarted = ReadAll(Base / "tcserver.log");
    EXPECT_TRUE(LogHas(restarted, "Listening, version: " + std::to_string(generation + 1)));
    // The old listener closed, the new one opened.
    for (const char* line : {" Closing socket ", " Server Disconnected\r\n"})
        EXPECT_TRUE(LogHas(restarted, line)) << line << " in:\n" << restarted;
    EXPECT_NE(restarted.find(" Server Connected\r\n"), restarted.rfind(" Server Connected\r\n")) << restarted;
    caller.CloseLink();
}

// A restart of the listener that cannot open on its address (taken away from the machine) is
// said once (in the trace) and tried again quietly, 20 ms apart, on that address and no other;
// once the address is back, the listener opens there on its old port and callers reach it.
TEST_F(CommLogTest, AFailedRestartIsSaidOnceAndTheListenerComesBackWhereItWas)
{
    SetTraceLevel(1);
    constexpr const char* kAddress = "10.77.0.1";
    bool aliased = false;
    const bool own = InOwnNetwork([&] {
        aliased = SetLoopbackAlias(kAddress, true);
        if (!aliased)
            return;
        const int32_t generation = ServerGeneration;
        TEngineSettings settings;
        settings.Unit = kLogUnitUnit;
        TThreadComm unit(settings);
        ASSERT_TRUE(unit.Listen(0, kAddress));
        const int32_t port = unit.Port();
        ASSERT_TRUE(SetLoopbackAlias(kAddress, false));
        WriteAll(Base / "$tccycle.dat", "");
        const std::string refusal = "Could not re-start remote communications";
        const auto trace = [] { return ReadAll(TraceLogFile().c_str()); };
        ASSERT_TRUE(LogWaitUntil([&] { return LogHas(trace(), refusal); })) << "the failure was not said";
        // While it cannot open, it tries again without spinning: a quarter of a second of this
        // process's processor time is nearly all sleep.
        const auto cpu = [] {
            timespec t{};
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
            return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
        };
        const double before = cpu();
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        EXPECT_LT(cpu() - before, 0.05) << "the listener's retries spin";
        EXPECT_FALSE(LogHas(ReadAll(Base / "tcserver.log"), "Listening, version: " + std::to_string(generation + 1)))
            << "the listener opened somewhere else";
        ASSERT_TRUE(SetLoopbackAlias(kAddress, true));
        ASSERT_TRUE(LogWaitUntil([&] {
            return LogHas(ReadAll(Base / "tcserver.log"), "Listening, version: " + std::to_string(generation + 1));
        })) << "the listener did not come back";
        TEngineSettings cs;
        cs.Unit = kLogCallerUnit;
        cs.Caller = true;
        TThreadComm caller(cs);
        EXPECT_TRUE(caller.ConnectTo(kAddress, port)) << "no listener on its old port";
        caller.CloseLink();
        unit.Stop();
        const std::string said = trace();
        EXPECT_EQ(said.find(refusal), said.rfind(refusal)) << "the failure was said more than once";
    });
    if (!own || !aliased)
        GTEST_SKIP() << "no network of its own here, or no address to give its loopback";
}

// Without /COMMDEBUG and without debug logging the same session writes none of these files.
TEST_F(CommLogTest, WithoutTheSwitchesNothingIsWritten)
{
    SetCommLogLevel(-1);
    SetTraceLevel(-1);
    {
        TLoggingUnit unit;
        TEngineSettings cs;
        cs.Unit = kLogCallerUnit;
        TCommObject caller(cs);
        ASSERT_TRUE(caller.ConnectTo("127.0.0.1", unit.Engine->Port()));
        ASSERT_TRUE(caller.RequestHello());
        WriteAll(Base / "$tccycle.dat", "");
        ASSERT_TRUE(LogWaitUntil([&] { return !fs::exists(Base / "$tccycle.dat"); }));
        caller.CloseLink();
    }
    for (const char* name : {"comm.log", "tcserver.log", "threadcomm.log", "$threadcomm.ver"})
        EXPECT_FALSE(fs::exists(Base / name)) << name;
}

// Callers of both engines log in to a threaded unit with every dump on: the password packet is
// in each dump, its data never.
TEST_F(CommLogTest, NoDumpShowsTheSessionPassword)
{
    SetCommLogLevel(2);
    SetTraceLevel(3);
    TLoggingUnit unit(kLogPassword);
    TEngineSettings cs;
    cs.Unit = kLogCallerUnit;
    cs.Password = kLogPassword;
    {
        TCommObject caller(cs);
        ASSERT_TRUE(caller.ConnectTo("127.0.0.1", unit.Engine->Port()));
        ASSERT_TRUE(caller.RequestHello());
        caller.SendDisconnectCodes(false);
    }
    {
        TThreadComm caller(cs);
        ASSERT_TRUE(caller.ConnectTo("127.0.0.1", unit.Engine->Port()));
        ASSERT_TRUE(caller.RequestHello());
        caller.CloseLink();
    }
    ASSERT_TRUE(LogWaitUntil([&] { return unit.Engine->SessionCount() == 0; }));
    const std::string comm = ReadAll(Base / "comm.log");
    const std::string session = ReadAll(Base / "threadcomm.log");
    const std::string trace = ReadAll(TraceLogFile());
    EXPECT_TRUE(LogHas(comm, "[TCPC]XmitData: 46 12 53 97 13 00 00 00 ")) << comm.substr(0, 3000);
    EXPECT_TRUE(LogHas(session, "Xmit: 46 12 53 97 13 00 00 00")) << "the threaded caller's dump";
    EXPECT_TRUE(LogHas(session, "Received: ")) << "the unit's dump";
    for (const auto& [name, text] : {std::pair{"comm.log", comm}, {"threadcomm.log", session}})
        EXPECT_TRUE(DumpsHidePasswords(text)) << "the password's data in " << name;
    EXPECT_TRUE(PasswordDataInDumps(trace).empty()) << "the trace has no dumps";
}

// Connections made by anyone: every log stays within its bound, and with Track Remote on the
// Remote log takes a burst of "Accepting remote client" lines, then one now and then.
TEST_F(CommLogTest, ManyConnectionsStayWithinTheBounds)
{
    SetTraceLevel(1);
    LogFileCap = 4096;
    TConfig config;
    config.TrackRemote = true;
    TConfig* saved = Config;
    Config = &config;
    constexpr int kConnections = 200;
    auto accepting = [] {
        const std::string remote = ReadAll(GetLogFileName("Remote", false));
        int n = 0;
        for (size_t at = remote.find("Accepting remote client from"); at != std::string::npos;
             at = remote.find("Accepting remote client from", at + 1))
            ++n;
        return n;
    };
    const int64_t started = NowMs();
    {
        TLoggingUnit unit;
        // Each from a network of its own, so that no network earns a penalty.
        for (int i = 0; i < kConnections; ++i) {
            const std::string source = "127.0." + std::to_string(i + 1) + ".1";
            TRawPeer peer(unit.Engine->Port(), source.c_str());
            ASSERT_TRUE(peer.Connected);
        }
        EXPECT_TRUE(LogWaitUntil([&] { return accepting() >= kRefusalBurst && fs::exists(Base / "tcserver.1.log"); }))
            << accepting() << " accepted callers in the Remote log";
    }
    const int64_t elapsed = NowMs() - started;
    Config = saved;
    for (const char* name : {"tcserver.log", "tcserver.1.log", "threadcomm.log", "threadcomm.1.log"}) {
        if (fs::exists(Base / name))
            EXPECT_LE(int64_t(fs::file_size(Base / name)), LogFileCap.load()) << name;
    }
    EXPECT_LE(accepting(), kRefusalBurst + 1 + elapsed / kRefusalEveryMs);
}

// Status lines of this thread (the engines' own threads queue theirs to it).
struct TStatusLines {
    TStatusLines()
    {
        SetStatusHandler([this](const AnsiString& text) {
            std::lock_guard<std::mutex> lock(Lock);
            Lines.push_back(text);
        });
    }
    ~TStatusLines() { SetStatusHandler(nullptr); }
    bool Has(const std::string& part)
    {
        if (QCoreApplication::instance() != nullptr)
            QCoreApplication::processEvents();
        std::lock_guard<std::mutex> lock(Lock);
        for (const AnsiString& line : Lines)
            if (LogHas(line, part))
                return true;
        return false;
    }
    std::mutex Lock;
    std::vector<AnsiString> Lines;
};

// A configuration with Track Remote on or off for the scope.
struct TTracking {
    explicit TTracking(bool on)
    {
        Settings.TrackRemote = on;
        Saved = Config;
        Config = &Settings;
    }
    ~TTracking() { Config = Saved; }
    TConfig Settings;
    TConfig* Saved = nullptr;
};

// Session messages of both engines in sessions over loopback: the threaded engine's go to its
// session log as "Online:<text>" (debug logging on), whether or not a window shows them, and
// with Track Remote on to the status log as "Remote:<text>"; the main-thread engine's go to its
// window, or else (Track Remote on) to the status log, never to the session log.
TEST_F(CommLogTest, SessionMessagesGoToTheSessionLogAndWithTrackRemoteToTheStatusLog)
{
    WriteAll(Base / "page.txt", "a page");
    struct Case {
        bool threaded, window, debug, track;
        bool online, remote; // "Online:" lines in the session log, "Remote:" lines in the status log
    } cases[] = {
        {true, false, true, false, true, false}, {true, true, true, true, true, true},
        {true, false, false, true, false, true}, {false, false, true, true, false, true},
        {false, true, true, true, false, false},
    };
    for (const Case& c : cases) {
        const std::string shown = std::string(c.threaded ? "threaded" : "main-thread") + (c.window ? ", window" : "") +
                                  (c.debug ? ", debug" : "") + (c.track ? ", Track Remote" : "");
        SetTraceLevel(c.debug ? 0 : -1);
        TTracking tracking(c.track);
        TStatusLines status;
        fs::remove(Base / "threadcomm.log");
        fs::remove(Base / "copy.txt");
        std::vector<AnsiString> windowLines;
        {
            TLoggingUnit unit;
            TEngineSettings cs;
            cs.Unit = kLogCallerUnit;
            cs.Caller = true;
            std::unique_ptr<TPacketEngine> caller;
            if (c.threaded) {
                auto t = std::make_unique<TThreadComm>(cs);
                ASSERT_TRUE(t->ConnectTo("127.0.0.1", unit.Engine->Port())) << shown;
                caller = std::move(t);
            } else {
                auto m = std::make_unique<TCommObject>(cs);
                ASSERT_TRUE(m->ConnectTo("127.0.0.1", unit.Engine->Port())) << shown;
                caller = std::move(m);
            }
            if (c.window)
                caller->OnSessionMessage = [&](const AnsiString& text) { windowLines.push_back(text); };
            int entries = 0;
            ASSERT_TRUE(caller->RequestDirectory("page*.txt", [&](const TDirectoryEntry& e) { entries += e.Name.empty() ? 0 : 1; }))
                << shown;
            EXPECT_EQ(entries, 1) << shown;
            EXPECT_TRUE(caller->SendFile(".\\page.txt", ".\\copy.txt")) << shown;
            caller->CloseLink();
            EXPECT_TRUE(LogWaitUntil([&] { return unit.Engine->SessionCount() == 0; })) << shown;
        }
        const std::string session = ReadAll(Base / "threadcomm.log");
        // The caller's messages, the entry its callback took among them; the unit's session.
        for (const char* line : {"Online:Requesting Directory: page*.txt", "Online:Free space is ",
                                 "Online:Sending File: .\\page.txt to .\\copy.txt", "Online:File sent successfully."})
            EXPECT_EQ(LogHas(session, line), c.online) << shown << ": " << line << " in:\n" << session.substr(0, 3000);
        EXPECT_EQ(std::regex_search(session, std::regex("Online:[0-9/ :]+ +6 page\\.txt\r\n")), c.online) << shown;
        if (c.debug)
            EXPECT_TRUE(LogHas(session, "Online:Receiving file: ")) << shown << ": the unit's session";
        for (const char* line : {"Remote:Requesting Directory: page*.txt", "Remote:File sent successfully."})
            EXPECT_EQ(status.Has(line), c.remote) << shown << ": " << line;
        EXPECT_EQ(windowLines.empty(), !c.window) << shown;
    }
}

// A caller of a unit without a password, never saying hello, sends a listing nobody asked for:
// its lines in the session log come in a burst, then one a while.
TEST_F(CommLogTest, TheSessionLogLinesOfACallerNotLoggedInAreBounded)
{
    SetTraceLevel(0);
    TLoggingUnit unit;
    std::string listing;
    constexpr int kEntries = 400;
    for (int i = 0; i < kEntries; ++i)
        AppendDirectoryEntry(listing, TDirectoryEntry{"guest" + std::to_string(i) + ".txt", i, 0});
    const int64_t started = NowMs();
    TRawPeer peer(unit.Engine->Port());
    ASSERT_TRUE(peer.Connected);
    peer.Send(pcDirEntries, listing);
    ASSERT_EQ(PacketClass(peer.Response()), rcACK);
    peer.Send(pcKeepAlive, std::string(4, '\0'));
    ASSERT_EQ(PacketClass(peer.Response()), rcACK) << "the listing was not handled";
    const int64_t elapsed = NowMs() - started;
    const std::string session = ReadAll(Base / "threadcomm.log");
    int lines = 0;
    for (size_t at = session.find("Online:"); at != std::string::npos; at = session.find("Online:", at + 1))
        ++lines;
    EXPECT_GE(lines, 20) << session.substr(0, 3000);
    EXPECT_LE(lines, 20 + 1 + elapsed / 10000) << session.substr(0, 3000);
}

// The trace lines of a threaded operator's requests, which run on the operator's thread, reach
// its session log; a main-thread engine's lines on the same thread never do, even inside a
// threaded engine's work.
TEST_F(CommLogTest, ThreadedCallersTraceReachesTheSessionLogOnItsOwnThread)
{
    SetTraceLevel(0);
    WriteAll(Base / "page.txt", std::string(3000, 'p'));
    TLoggingUnit unit;
    TEngineSettings cs;
    cs.Unit = kLogCallerUnit;
    cs.Caller = true;
    {
        TThreadComm caller(cs);
        ASSERT_TRUE(caller.ConnectTo("127.0.0.1", unit.Engine->Port()));
        EXPECT_TRUE(caller.SendFile(".\\page.txt", ".\\copy.txt"));
        caller.CloseLink();
    }
    {
        TCommObject caller(cs);
        ASSERT_TRUE(caller.ConnectTo("127.0.0.1", unit.Engine->Port()));
        TSessionLogScope inThreadedWork;
        EXPECT_TRUE(caller.SendFile(".\\page.txt", ".\\other.txt"));
        caller.CloseLink();
    }
    const std::string session = ReadAll(Base / "threadcomm.log");
    const std::string trace = ReadAll(TraceLogFile());
    for (const char* line : {"XmitFile: .\\page.txt -> .\\copy.txt", "Reached end of file"})
        EXPECT_TRUE(LogHas(session, std::string("Batch:") + line)) << line << " in:\n" << session.substr(0, 3000);
    EXPECT_TRUE(LogHas(trace, "XmitFile: .\\page.txt -> .\\other.txt")) << trace.substr(0, 3000);
    EXPECT_FALSE(LogHas(session, "XmitFile: .\\page.txt -> .\\other.txt")) << "the main-thread engine's lines in the session log";
}

// The detail levels of the threaded engine (debug level 1 to 3) are in its session log only;
// the trace has its level-0 lines, which the session log repeats as "Batch:<text>".
TEST_F(CommLogTest, TheDetailLevelsAreInTheSessionLogOnly)
{
    SetTraceLevel(3);
    {
        TLoggingUnit unit;
        TEngineSettings cs;
        cs.Unit = kLogCallerUnit;
        cs.Caller = true;
        TThreadComm caller(cs);
        ASSERT_TRUE(caller.ConnectTo("127.0.0.1", unit.Engine->Port()));
        ASSERT_TRUE(caller.RequestHello());
        caller.CloseLink();
        ASSERT_TRUE(LogWaitUntil([&] { return unit.Engine->SessionCount() == 0; }));
    }
    {
        // A request before the password is refused, and said so.
        TLoggingUnit unit(kLogPassword);
        TRawPeer peer(unit.Engine->Port());
        ASSERT_TRUE(peer.Connected);
        std::string pattern;
        AppendText(pattern, "*.*");
        peer.Send(pcDirRequest, pattern);
        ASSERT_EQ(PacketClass(peer.Response()), rcNotAuthorised);
    }
    const std::string session = ReadAll(Base / "threadcomm.log");
    const std::string trace = ReadAll(TraceLogFile());
    for (const char* line : {"Received packet #", "RecvDataLen:", "Xmit: 46 12 53 97", "Received: 46 12 53 97",
                             "Packet ACK", "Expected response packet: -1", "Waiting for packet response: us=",
                             "Packet processed in ", " Sending -1\r\n", " Sending -4\r\n", " Packet not processed\r\n"}) {
        EXPECT_TRUE(LogHas(session, line)) << line << " in:\n" << session.substr(0, 3000);
        EXPECT_FALSE(LogHas(trace, line)) << line << " in the trace";
    }
    for (const char* line : {"Transmitting Packet #", "Sending Response Packet #"}) {
        EXPECT_TRUE(LogHas(trace, line)) << line;
        EXPECT_TRUE(LogHas(session, std::string("Batch:") + line)) << line;
    }
}

// The end of a threaded engine's work while its link is up: the peer is told with the
// disconnect code, "Sending disconnect" in the session log. An operator's client ends; a unit's
// session ends at a restart of the listener, its caller told when it logged in and sent
// nothing when it never did.
TEST_F(CommLogTest, TheEndOfAThreadedEnginesWorkSendsTheDisconnect)
{
    SetTraceLevel(0);
    {
        TLoggingUnit unit;
        TEngineSettings cs;
        cs.Unit = kLogCallerUnit;
        cs.Caller = true;
        auto caller = std::make_unique<TThreadComm>(cs);
        ASSERT_TRUE(caller->ConnectTo("127.0.0.1", unit.Engine->Port()));
        caller.reset();
        const std::string session = ReadAll(Base / "threadcomm.log");
        EXPECT_TRUE(LogHas(session, "Remote:Sending disconnect")) << session.substr(0, 3000);
        EXPECT_TRUE(std::regex_search(session, std::regex("Batch:Transmitting Packet #[0-9]+ type=-10,"))) << session;
        EXPECT_TRUE(LogWaitUntil([&] { return unit.Engine->SessionCount() == 0; }));
    }
    fs::remove(Base / "threadcomm.log");
    struct Case {
        bool hello;
        bool told;
    } cases[] = {{true, true}, {false, false}};
    for (const Case& c : cases) {
        TLoggingUnit unit;
        TRawPeer peer(unit.Engine->Port());
        ASSERT_TRUE(peer.Connected);
        if (c.hello) {
            peer.Send(pcHello, BuildHello(kLogCallerUnit, false, 0));
            ASSERT_EQ(PacketClass(peer.Response()), rcACK);
        }
        peer.Send(pcKeepAlive, std::string(4, '\0'));
        ASSERT_EQ(PacketClass(peer.Response()), rcACK);
        WriteAll(Base / "$tccycle.dat", "");
        const TPacket last = peer.Response(20000);
        EXPECT_EQ(!last.empty() && PacketClass(last) == pcDisconnectCode, c.told) << "hello: " << c.hello;
        if (!c.told)
            EXPECT_TRUE(last.empty()) << "a caller not logged in was sent class " << PacketClass(last);
        EXPECT_TRUE(LogWaitUntil([&] { return unit.Engine->SessionCount() == 0; }));
    }
    const std::string session = ReadAll(Base / "threadcomm.log");
    size_t said = 0;
    for (size_t at = session.find("Remote:Sending disconnect"); at != std::string::npos;
         at = session.find("Remote:Sending disconnect", at + 1))
        ++said;
    EXPECT_EQ(said, 1u) << session.substr(0, 3000);
}

// A batch client's course over loopback with debug logging on: its connection and site in the
// session log, the farewell at its end, and its status lines from start to end.
TEST_F(CommLogTest, ABatchClientsCourseIsInTheSessionLogAndTheStatusLine)
{
    SetTraceLevel(0);
    WriteAll(Base / "page.txt", "a page");
    TStatusLines status;
    TLoggingUnit unit;
    std::vector<TBatchData> jobs(1);
    jobs[0].Command = bcSend;
    jobs[0].Phone = "Lobby\t\tTCP/IP=127.0.0.1\tFLAGS=0";
    jobs[0].Source = ".\\page.txt";
    jobs[0].Dest = ".\\copy.txt";
    TEngineSettings settings;
    settings.Unit = kLogCallerUnit;
    TThreadComm batch(settings);
    ASSERT_TRUE(batch.StartBatch(jobs, unit.Engine->Port()));
    ASSERT_TRUE(LogWaitUntil([&] { return !batch.Running(); }));
    EXPECT_EQ(batch.UnfinishedJobs(), 0);
    const std::string session = ReadAll(Base / "threadcomm.log");
    for (const char* line : {"Remote:Connecting to: 127.0.0.1", "Remote:System [Lobby]",
                             "Online:Connected to remote system: Lobby 127.0.0.1", "Online:File sent successfully.",
                             "Remote:Sending disconnect"})
        EXPECT_TRUE(LogHas(session, line)) << line << " in:\n" << session.substr(0, 3000);
    for (const char* line : {"Starting Batch", "Connecting", "Authenticating", "Processing", "Terminating"})
        EXPECT_TRUE(LogWaitUntil([&] { return status.Has(line); }, 5000)) << line;
}

// A link on which nothing comes for just over 2 s (a clock of the test's) gets the level-1 line
// once, until bytes come again.
TEST_F(CommLogTest, ALinkQuietForTwoSecondsIsSaidOnceUntilBytesCome)
{
    SetTraceLevel(1);
    std::atomic<int64_t> now{SteadyTicks()};
    TLoggingUnit unit;
    unit.Engine->Ticks = [&now] { return now.load(); };
    TRawPeer peer(unit.Engine->Port());
    ASSERT_TRUE(peer.Connected);
    auto quiet = [&] {
        const std::string session = ReadAll(Base / "threadcomm.log");
        int n = 0;
        for (size_t at = session.find("Nothing received for 2sec, avail=0, recvdata=0");
             at != std::string::npos; at = session.find("Nothing received for 2sec", at + 1))
            ++n;
        return n;
    };
    auto answered = [&] {
        peer.Send(pcKeepAlive, std::string(4, '\0'));
        return PacketClass(peer.Response()) == rcACK;
    };
    ASSERT_TRUE(answered());
    now += 2001;
    EXPECT_TRUE(LogWaitUntil([&] { return quiet() == 1; })) << quiet();
    now += 5000;
    // Rounds of the session (one each 20 ms) pass while nothing comes: a time to let them run,
    // not an event awaited.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(quiet(), 1) << "said again before bytes came";
    ASSERT_TRUE(answered());
    now += 2001;
    EXPECT_TRUE(LogWaitUntil([&] { return quiet() == 2; })) << quiet();
}

// A scheduled batch over TCP whose batch file cannot be read (gone since it was scheduled):
// the trace says why, the run is not started, and nothing is thrown at the caller's timer.
TEST_F(CommLogTest, AThreadedBatchWhoseFileCannotBeReadIsTraced)
{
    SetTraceLevel(0);
    TConfig config;
    auto profile = std::make_unique<TRemoteConfig>();
    profile->Creation = true;
    profile->RemoteMethod = 1;
    profile->RemotePort = 1;
    config.AddProfile("Caller", std::move(profile));
    TConfig* saved = Config;
    Config = &config;
    TBatchSchedule due;
    due.When = 2;
    due.Profile = "Caller";
    due.Batch = ".\\missing.xbt";
    EXPECT_NO_THROW(StartBatchIfDue(due));
    Config = saved;
    EXPECT_FALSE(due.Busy);
    EXPECT_EQ(due.Thread, nullptr);
    const std::string trace = ReadAll(TraceLogFile());
    EXPECT_TRUE(LogHas(trace, "RunBatch Exception: ")) << trace;
}

// The serial port's lines and the comm log are one file with one writer: written in turns and
// at once from two threads with a small cap, neither the file nor the one moved aside passes
// the cap, every line is whole, and no second file of the name in other case is made.
TEST_F(CommLogTest, ThePortsLinesAndTheCommLogShareOneBoundedFile)
{
    SetCommLogLevel(1);
    LogFileCap = 4096;
    const fs::path file = Base / "comm.log";
    // In turns: after every line of either writer the file is within the cap.
    for (int i = 0; i < 300; ++i) {
        if (i % 2 == 0)
            CommLogTarget()->Write("Write of 24 bytes: port line " + std::to_string(i), true);
        else
            CommLog(1, "[Comm]Xmit: comm line " + std::to_string(i));
        ASSERT_LE(int64_t(fs::file_size(file)), LogFileCap.load()) << "after line " << i;
    }
    // At once.
    constexpr int kLines = 3000;
    // Ports of their own threads (what TSimpleComm writes its lines through) beside the engine.
    std::vector<std::thread> ports;
    for (int p = 0; p < 3; ++p)
        ports.emplace_back([] {
            TDebugInfo* target = CommLogTarget();
            for (int i = 0; i < kLines; ++i)
                target->Write("Write of 24 bytes: port line " + std::to_string(i), true);
        });
    for (int i = 0; i < kLines; ++i)
        CommLog(1, "[Comm]Xmit: comm line " + std::to_string(i));
    for (std::thread& t : ports)
        t.join();
    CommLogTarget()->Write("Write of 24 bytes: port line " + std::to_string(kLines), true);
    CommLog(1, "[Comm]Xmit: comm line " + std::to_string(kLines));
    const fs::path moved = MovedLogFile(file.string());
    ASSERT_TRUE(fs::exists(moved));
    const std::regex whole("\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} (Write of 24 bytes: port|\\[Comm\\]Xmit: comm) line \\d+");
    bool port = false, comm = false;
    for (const fs::path& f : {file, moved}) {
        EXPECT_LE(int64_t(fs::file_size(f)), LogFileCap.load()) << f;
        const std::string text = ReadAll(f);
        ASSERT_TRUE(text.size() >= 2 && text.substr(text.size() - 2) == "\r\n") << f;
        size_t from = 0;
        for (size_t end = text.find("\r\n"); end != std::string::npos; from = end + 2, end = text.find("\r\n", from)) {
            const std::string line = text.substr(from, end - from);
            ASSERT_TRUE(std::regex_match(line, whole)) << f << ": " << line;
            port = port || LogHas(line, "port line");
            comm = comm || LogHas(line, "comm line");
        }
    }
    EXPECT_TRUE(port && comm) << "both writers in the one file";
    int named = 0;
    for (const auto& entry : fs::directory_iterator(Base))
        named += AnsiUpperCase(entry.path().filename().string()) == "COMM.LOG" ? 1 : 0;
    EXPECT_EQ(named, 1);
}

} // namespace
} // namespace kym

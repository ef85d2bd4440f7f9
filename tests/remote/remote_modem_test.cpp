// The modem layer against simulated Hayes modems: each modem is a pseudo-terminal pair whose
// slave is the line device's port and whose master a small telephone network drives (AT
// answers, rings, CONNECT, BUSY, NO CARRIER, the escape), on a fake clock where time matters.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <QCoreApplication>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "foundation/uBase.h"
#include "foundation/uConfig.h"
#include "platform/sys/clock.h"
#include "platform/sys/paths.h"
#include "platform/sys/tapi.h"
#include "remote/uCommunications.h"
#include "remote/uSimpleComm.h"
#include "remote/uMainLink.h"
#include "remote/fModemConfig.h"
#include <QLineEdit>
#include "tests/common/qt_app.h"
#include "tests/common/wait_for.h"
#include "remote/uBatch.h"
#include "remote/uBatchSchedule.h"
#include "remote/uTAPI.h"
#include "display/uShellHooks.h"

using namespace kym;
namespace fs = std::filesystem;

namespace {

// Deadlines and ring times are taken from here and not from a clock a test installs with SetClock.
// DiallingOutcomes pumps for 100 ms while its fake clock stands still, a wait that could not end
// if this time stood still too.
int64_t RealNow()
{
    return SteadyTicks();
}

// The telephone network: modems on pseudo-terminals, numbers, rings and data calls.
class TModemNetwork {
public:
    explicit TModemNetwork(int count)
    {
        for (int i = 0; i < count; ++i) {
            char name[128] = {};
            int master = -1, slave = -1;
            EXPECT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
            // Raw, so that CR and LF pass as they are.
            termios t{};
            tcgetattr(slave, &t);
            cfmakeraw(&t);
            // The settings belong to the terminal and not to this descriptor, so they still hold
            // once the slave is closed and the line device opens the port by its name.
            tcsetattr(slave, TCSANOW, &t);
            ::close(slave);
            // Reads and writes on the master happen while FLock is held. A blocking write to a
            // full terminal would keep the lock and stall the test's calls along with the network
            // thread.
            fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
            TModem m;
            m.Master = master;
            m.Name = name;
            FModems.push_back(m);
        }
        // Started last: from here on FModems keeps its size, so the indices, the references and
        // the pointer arithmetic in IndexOf stay valid while the thread runs.
        FThread = std::thread([this] { Run(); });
    }
    // The thread is joined before the masters close, so that Run never polls or reads a closed
    // descriptor. It notices FStop after its current pass, whose poll lasts at most 10 ms. An
    // unplugged modem holds -1 and is not closed twice.
    ~TModemNetwork()
    {
        FStop = true;
        FThread.join();
        for (auto& m : FModems)
            if (m.Master >= 0)
                ::close(m.Master);
    }
    // Read without the lock, since a name does not change after the constructor.
    std::string Device(int i) const { return FModems[size_t(i)].Name; }
    // Numbers: a modem's index, or a fixed answer ("BUSY", "NO CARRIER", "" for silence).
    void SetNumber(const std::string& number, int modem) { std::lock_guard g(FLock); FNumbers[number] = modem; }
    // A dialled number is looked up here before FNumbers, so a fixed answer wins over a modem set
    // for the same number.
    void SetAnswer(const std::string& number, const std::string& reply) { std::lock_guard g(FLock); FReplies[number] = reply; }
    // What modem i was sent as commands, in order.
    std::vector<std::string> Commands(int i)
    {
        // The copy is made under the lock, so the caller can walk it while the network thread goes
        // on recording.
        std::lock_guard g(FLock);
        return FModems[size_t(i)].Commands;
    }
    // Compares whole upper-cased lines: "ATDT777" counts, a longer line that starts with it does
    // not. Commands takes FLock itself, so this must be called without the lock, which is not
    // recursive.
    size_t Count(int i, const std::string& command)
    {
        size_t n = 0;
        for (const auto& c : Commands(i))
            n += c == command;
        return n;
    }
    // Raw bytes to modem i's port.
    void Say(int i, const std::string& text)
    {
        // No line ends are added here, unlike Reply: a test that plays the caller passes
        // "\r\nRING\r\n" whole.
        std::lock_guard g(FLock);
        Send(FModems[size_t(i)], text);
    }
    // The modem is unplugged: its master closes.
    void Unplug(int i)
    {
        std::lock_guard g(FLock);
        ::close(FModems[size_t(i)].Master);
        // With -1 in place, Send, Run and the destructor all skip this modem, and poll ignores a
        // negative descriptor. Its entry stays, so the other modems keep their indices.
        FModems[size_t(i)].Master = -1;
    }
    int RingEveryMs = 60;
    // When false, the network sends no RING of its own, and a test can send them one at a time
    // through Say and look at the line between them.
    bool AutoRing = true;

private:
    struct TModem {
        int Master = -1;
        std::string Name;
        // The characters of a command so far. One command may come in over several reads and is
        // run at its CR.
        std::string Line;
        std::vector<std::string> Commands;
        // True while bytes go to Peer instead of being read as commands. After the escape it is
        // false although Peer is still set: the call stands, but the modem listens for commands.
        bool Data = false;
        int Peer = -1;       // the modem in a call with this one
        int RungBy = -1;     // the modem calling this one
        int64_t NextRing = 0;
        int Rings = 0;
    };
    // Send, Reply, Command and Feed expect FLock to be held already, by Run or by Say, and do not
    // take it themselves.
    void Send(TModem& m, const std::string& text)
    {
        if (m.Master >= 0)
            [[maybe_unused]] ssize_t n = ::write(m.Master, text.data(), text.size());
    }
    void Reply(TModem& m, const std::string& text) { Send(m, "\r\n" + text + "\r\n"); }
    // Works by pointer distance, so m must be an element of FModems itself. A copy of a modem
    // would give a meaningless index.
    int IndexOf(const TModem& m) const { return int(&m - FModems.data()); }
    void Command(TModem& m, const std::string& raw)
    {
        std::string c;
        for (char ch : raw)
            c += char(toupper(uint8_t(ch)));
        // Recorded before it is acted on, so a dial that gets silence or a refusal still counts as
        // an attempt. Upper case lets the tests look for one spelling.
        m.Commands.push_back(c);
        // The branches go from the particular to the general: ATD, ATA and ATH also begin with AT
        // and would get a plain OK if the last test came first. A line without AT is recorded but
        // gets no reply.
        if (c.rfind("ATD", 0) == 0) {
            std::string number = c.substr(3);
            // The tone or pulse letter is not part of the number: "ATDT5552" leaves "T5552" and
            // then "5552", while "ATD5552" gives "5552" at once.
            if (!number.empty() && (number[0] == 'T' || number[0] == 'P'))
                number = number.substr(1);
            if (auto r = FReplies.find(number); r != FReplies.end()) {
                // An empty answer leaves the dialling modem without any reply, which is how the
                // tests make a call that nobody picks up.
                if (!r->second.empty())
                    Reply(m, r->second);
                return;
            }
            auto n = FNumbers.find(number);
            if (n == FNumbers.end()) {
                Reply(m, "NO CARRIER");
                return;
            }
            TModem& callee = FModems[size_t(n->second)];
            // The caller hears nothing yet; its CONNECT comes when the callee sends ATA. With
            // NextRing set to now, the first RING goes out on the network thread's next check and
            // the later ones RingEveryMs apart.
            callee.RungBy = IndexOf(m);
            callee.Rings = 0;
            callee.NextRing = RealNow();
        } else if (c == "ATA") {
            if (m.RungBy < 0)
                return; // the test plays the caller
            TModem& caller = FModems[size_t(m.RungBy)];
            // The two modems are tied to each other before RungBy is cleared, since RungBy is the
            // only record of who is calling. Clearing it also stops the rings.
            m.Peer = m.RungBy;
            caller.Peer = IndexOf(m);
            m.RungBy = -1;
            m.Data = caller.Data = true;
            Reply(caller, "CONNECT 33600");
            Reply(m, "CONNECT 33600");
        } else if (c == "ATH" || c == "ATH0") {
            // Only the other side needs its Data flag reset: a modem reads commands only while its
            // own Data is false, so the one that sent ATH has left data mode already.
            if (m.Peer >= 0) {
                TModem& peer = FModems[size_t(m.Peer)];
                peer.Peer = -1;
                peer.Data = false;
                Reply(peer, "NO CARRIER");
            }
            m.Peer = -1;
            Reply(m, "OK");
        } else if (c.rfind("AT", 0) == 0)
            Reply(m, "OK");
    }
    // Handles bytes by the modem's mode, and calls itself when the mode changes in the middle of a
    // chunk. In a call, "abc+++ATH\r" sends "abc" to the peer, answers OK, and feeds "ATH\r" back
    // in as a command.
    void Feed(TModem& m, const char* bytes, size_t n)
    {
        if (m.Data) {
            std::string chunk(bytes, n);
            // The escape is found only when one read brings all three characters, and no pause
            // around it is asked for. Data the tests send through a call must therefore not
            // contain "+++".
            const size_t escape = chunk.find("+++");
            if (escape == std::string::npos) {
                if (m.Peer >= 0)
                    Send(FModems[size_t(m.Peer)], chunk);
                return;
            }
            if (m.Peer >= 0 && escape > 0)
                Send(FModems[size_t(m.Peer)], chunk.substr(0, escape));
            // Cleared before the rest is fed, or that rest would be passed on as call data. Peer
            // is left alone, because a following ATH needs it to tell the other side.
            m.Data = false;
            Reply(m, "OK");
            const std::string rest = chunk.substr(escape + 3);
            Feed(m, rest.data(), rest.size());
            return;
        }
        for (size_t i = 0; i < n; ++i) {
            if (bytes[i] == '\r') {
                // Replies and commands may be framed with CR LF, so LF is dropped below and an
                // empty line is not taken as a command.
                if (!m.Line.empty())
                    Command(m, m.Line);
                m.Line.clear();
                // ATA may just have connected the call, and what follows its CR is then data: in
                // "ATA\rhi" the "hi" belongs to the peer and must not collect in Line.
                if (m.Data) {
                    Feed(m, bytes + i + 1, n - i - 1);
                    return;
                }
            } else if (bytes[i] != '\n')
                m.Line += bytes[i];
        }
    }
    // One pass lists the masters under the lock, polls without it, then takes it again to read and
    // ring. Polling unlocked keeps the tests' calls from waiting up to 10 ms for each pass.
    void Run()
    {
        char buffer[4096];
        while (!FStop) {
            // Made afresh on each pass because Unplug may have changed a master. Entry i stands
            // for modem i, also for an unplugged one.
            std::vector<pollfd> p;
            {
                std::lock_guard g(FLock);
                for (auto& m : FModems)
                    p.push_back({m.Master, POLLIN, 0});
            }
            ::poll(p.data(), p.size(), 10);
            std::lock_guard g(FLock);
            for (size_t i = 0; i < FModems.size(); ++i) {
                TModem& m = FModems[i];
                // Master is looked at again because Unplug may have closed it while poll ran
                // without the lock.
                if (m.Master >= 0 && (p[i].revents & POLLIN)) {
                    const ssize_t n = ::read(m.Master, buffer, sizeof buffer);
                    if (n > 0)
                        Feed(m, buffer, size_t(n));
                }
                // Checked after the read, so an ATA that came in on this pass clears RungBy first
                // and no further RING is sent into the new call. A call nobody answers stops
                // ringing after 30.
                if (AutoRing && m.RungBy >= 0 && RealNow() >= m.NextRing && m.Rings < 30) {
                    ++m.Rings;
                    m.NextRing = RealNow() + RingEveryMs;
                    Reply(m, "RING");
                }
            }
        }
    }

    // Guards the modems' changing state and both number tables, which the test's threads and the
    // network thread share.
    std::mutex FLock;
    std::vector<TModem> FModems;
    std::map<std::string, int> FNumbers;
    std::map<std::string, std::string> FReplies;
    std::thread FThread;
    // Atomic because the destructor sets it without taking the lock.
    std::atomic<bool> FStop{false};
};

// A data root whose ini file lists the modems.
struct TModemRoot {
    explicit TModemRoot(const std::string& modems)
    {
        // The process number keeps test programs running side by side apart, and the counter does
        // the same for several roots within one process.
        Path = fs::temp_directory_path() / ("kym_modem_" + std::to_string(getpid()) + "_" + std::to_string(++Counter));
        fs::remove_all(Path);
        fs::create_directories(Path);
        Write(modems);
        SetDataRoot(Path.string() + "/");
    }
    // Replaces the whole ini file, so a second call can change the order of the modems or leave
    // some out.
    void Write(const std::string& modems) { std::ofstream(Path / "kym.ini") << "[Modems]\n" << modems; }
    ~TModemRoot()
    {
        SetDataRoot("");
        fs::remove_all(Path);
    }
    fs::path Path;
    static inline int Counter = 0;
};

// Drives the session and Qt on the calling thread until done holds, and returns false when ms pass
// first. A condition that already holds returns at once without handling a message. With a
// condition that is never true this is a plain timed wait that keeps messages flowing.
bool Pump(TTAPISession& session, const std::function<bool()>& done, int ms = 5000)
{
    const int64_t until = RealNow() + ms;
    while (!done()) {
        if (RealNow() > until)
            return false;
        session.ProcessMessages();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        usleep(2000);
    }
    return true;
}

// Makes one ini line: id 42, device "/dev/pts/5", name "Cable" and kind "direct" give
// "42=/dev/pts/5,Cable,ATZ,direct". The key is the permanent line ID, which is separate from the
// device's index in the list.
std::string Entry(uint32_t id, const std::string& device, const std::string& name, const std::string& kind = "dial")
{
    return std::to_string(id) + "=" + device + "," + name + ",ATZ," + kind + "\n";
}

// A session with the test's log lines.
struct TLoggedSession : TTAPISession {
    TLoggedSession()
    {
        OnLog = [this](const AnsiString& t) {
            std::lock_guard g(Lock);
            LogLines.push_back(t);
        };
    }
    // The members below are destroyed before the base class destructor runs. A line logged by that
    // destructor would otherwise be written into a vector and a mutex that are gone.
    ~TLoggedSession() override { OnLog = nullptr; }
    bool Logged(const std::string& text)
    {
        std::lock_guard g(Lock);
        return std::find(LogLines.begin(), LogLines.end(), text) != LogLines.end();
    }
    std::mutex Lock;
    std::vector<std::string> LogLines;
};

// Small guard times and fast rings for every line the tests open.
void FastConfig(TTAPISession& session, int deviceID)
{
    // Tests call this before OpenLine, so that the line starts with these values. Init=ATZ is also
    // the command some tests wait for or count.
    const std::string block = "Settings=baud=115200 parity=N stop=1 data=8 flow=none\r\nInit=ATZ\r\nGuard=20\r\n";
    EXPECT_EQ(tapi::lineSetDevConfig(uint32_t(deviceID), block.data(), uint32_t(block.size()), kDataModemClass), 0);
    (void)session;
}

int gInitCalls = 0;
// Counts the call and hands it on unchanged, so a test can see how often the binding is made while
// the real line functions do the work.
int32_t CountingInitialize(HLINEAPP* app, uintptr_t instance, LINECALLBACK cb, const char* name, uint32_t* n)
{
    ++gInitCalls;
    return lineInitialize(app, instance, cb, name, n);
}
const TTAPIFunctions* CountingLoader()
{
    // Static, because the caller gets a pointer to the table and goes on using it after this
    // function has returned.
    static TTAPIFunctions table = [] {
        TTAPIFunctions t = ModemLineFunctions();
        t.Initialize = &CountingInitialize;
        return t;
    }();
    return &table;
}
// Stands for a system without telephony: there is no function table to bind to.
const TTAPIFunctions* MissingLoader()
{
    return nullptr;
}

} // namespace

TEST(RemoteModemCall, DevicesBindingAndPermanentIDs)
{
    TModemNetwork net(2);
    // Two good entries, one that dials and one direct, then a key that is no number and an entry
    // with ID 0. The last two must not appear in the device list.
    TModemRoot root(Entry(700, net.Device(0), "Office Modem") + Entry(42, net.Device(1), "Cable", "direct") +
                    "junk=nothing\n0=/dev/null,zero\n");
    {
        // No telephony: nothing opens, nothing is raised.
        SetTAPILoader(&MissingLoader);
        TLoggedSession session;
        EXPECT_FALSE(session.Init());
        EXPECT_EQ(session.GetLineDevices(0, 0), nullptr);
        EXPECT_EQ(session.OpenLine(0, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_DATAMODEM), nullptr);
        EXPECT_TRUE(session.Logged("TTAPISession.Init Failed"));
        EXPECT_EQ(tapi::lineGetNumRings(1, 0, nullptr), -1);
    }
    SetTAPILoader(&CountingLoader);
    gInitCalls = 0;
    {
        TLoggedSession session;
        ASSERT_TRUE(session.Init());
        EXPECT_TRUE(session.Init()); // once only
        EXPECT_EQ(gInitCalls, 1);
        auto list = session.GetLineDevices(0, 0);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->Count(), 2); // the bad entries are left out
        EXPECT_EQ(list->GetDevice(0)->Name, "Office Modem");
        EXPECT_EQ(list->GetDevice(2), nullptr);
        // Devices are listed in the order of the ini file, so 42, written second, has index 1.
        EXPECT_EQ(list->FindByPermanentID(42)->DeviceID, 1);
        EXPECT_EQ(list->FindByPermanentID(43), nullptr);
        // Asking for voice leaves out the direct line, which offers only the data bearer mode.
        auto voice = session.GetLineDevices(LINEBEARERMODE_VOICE, 0);
        ASSERT_EQ(voice->Count(), 1);
        EXPECT_EQ(voice->GetDevice(0)->PermanentLineID, 700u);
        EXPECT_TRUE(TAPILoaded());
    }
    // The last user gone, the binding is dropped and made again on the next use.
    EXPECT_FALSE(TAPILoaded());
    // The same two modems in the other order, so that each permanent ID now belongs to a different
    // index.
    root.Write(Entry(42, net.Device(1), "Cable", "direct") + Entry(700, net.Device(0), "Office Modem"));
    {
        TLoggedSession session;
        auto list = session.GetLineDevices(0, 0);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(gInitCalls, 2);
        EXPECT_EQ(list->FindByPermanentID(42)->DeviceID, 0); // found though its index changed
        EXPECT_EQ(list->FindByPermanentID(700)->Name, "Office Modem");
    }
    // Takes the counting loader out again, so that later tests in this process do not run through
    // it.
    SetTAPILoader(nullptr);
}

TEST(RemoteModemCall, ConfigurationBlocksAreReadWholeAndBounded)
{
    TModemNetwork net(1);
    static uint32_t id = 5000; // blocks stay with their line ID for the process: a fresh one each run
    TModemRoot root(Entry(++id, net.Device(0), "Modem"));
    TLoggedSession session;
    auto list = session.GetLineDevices(0, 0);
    ASSERT_NE(list, nullptr);
    TLineDevice& device = *list->GetDevice(0);
    device.LoadDevConfig(kDataModemClass);
    ASSERT_TRUE(device.HasDevConfig());
    const std::vector<uint8_t> held = device.GetDevConfig();
    const std::string initial(held.begin(), held.end());
    // Before anything is set, the block is built with the init command from the ini entry's third
    // field.
    EXPECT_NE(initial.find("Init=ATZ"), std::string::npos);
    EXPECT_NE(initial.find("Settings=baud=19200"), std::string::npos);

    // A block beyond the first 8 KB asked for is read whole.
    const std::string big = "Settings=baud=9600 parity=N stop=1 data=8 flow=none\r\nNote=" + std::string(12000, 'n') + "\r\n";
    device.SetDevConfig(big.data(), uint32_t(big.size()), kDataModemClass);
    // A second object loads the block again, so the comparison is with what the line driver
    // returns and not just with what the first object was given.
    TLineDevice fresh = device;
    fresh.LoadDevConfig(kDataModemClass);
    const std::vector<uint8_t> read = fresh.GetDevConfig();
    EXPECT_EQ(std::string(read.begin(), read.end()), big);

    // The bound: exactly the limit is taken, one byte more is refused and changes nothing.
    std::string limit(kMaxDevConfig, 'x');
    EXPECT_EQ(tapi::lineSetDevConfig(0, limit.data(), kMaxDevConfig, kDataModemClass), 0);
    // The extra byte is still within the string's own storage: it is the terminating zero that
    // std::string keeps after its last character.
    EXPECT_EQ(tapi::lineSetDevConfig(0, limit.data(), kMaxDevConfig + 1, kDataModemClass), int32_t(LINEERR_INVALPARAM));
    // Reading again shows that the refused call left the earlier block of exactly kMaxDevConfig
    // bytes in place.
    fresh.LoadDevConfig(kDataModemClass);
    EXPECT_EQ(fresh.GetDevConfig().size(), size_t(kMaxDevConfig));
    EXPECT_EQ(tapi::lineGetDevConfig(0, nullptr, kDataModemClass), int32_t(LINEERR_STRUCTURETOOSMALL));
    EXPECT_EQ(tapi::lineSetDevConfig(0, "x", 1, "comm"), int32_t(LINEERR_INVALPARAM));
    // Cleared: a given nothing only drops the held block.
    device.SetDevConfig(nullptr, 0, kDataModemClass);
    EXPECT_FALSE(device.HasDevConfig());
}

TEST(RemoteModemCall, ModemResponsesAreClassifiedAndBounded)
{
    const std::vector<std::pair<std::string, TModemResponse>> table = {
        {"OK", TModemResponse::OK},           {" ok ", TModemResponse::OK},          {"RING", TModemResponse::Ring},
        {"CONNECT 33600/ARQ", TModemResponse::Connect}, {"BUSY", TModemResponse::Busy},
        {"NO CARRIER", TModemResponse::NoCarrier},      {"NO DIALTONE", TModemResponse::NoDialtone},
        {"NO ANSWER", TModemResponse::NoAnswer},        {"ERROR", TModemResponse::Error},
        {"ATDT555", TModemResponse::Echo},              {"RINGING", TModemResponse::None}, {"", TModemResponse::None},
    };
    // The table covers blanks and lower case around a known reply, text after CONNECT, and
    // "RINGING", which must not pass for a RING.
    for (const auto& [line, kind] : table)
        EXPECT_EQ(ClassifyModemResponse(line), kind) << line;
    TModemLineReader reader;
    std::vector<std::string> lines;
    const std::string exact(kMaxModemLine, 'a');
    const std::string over = std::string(kMaxModemLine + 1, 'b');
    // Mixes the line ends: CR LF, CR alone and LF alone each close a line. The empty line at the
    // start and the one between CR and LF are not reported, which leaves OK, the exact line, the
    // cut line and RING.
    const std::string input = "\r\nOK\r\n" + exact + "\r" + over + "\nRING\n";
    reader.Feed(input.data(), input.size(), [&](const AnsiString& l) { lines.push_back(l); });
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], exact);
    EXPECT_EQ(lines[2].size(), kMaxModemLine); // cut at the bound, the rest of it dropped
    EXPECT_EQ(lines[3], "RING");
}

TEST(RemoteModemCall, OfferedCallIsAnsweredAfterItsRings)
{
    // Rings to answer, and after which ring ATA is expected (0: never).
    const std::vector<std::pair<int, int>> table = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
    for (const auto& [answerRings, answerAfter] : table) {
        SCOPED_TRACE(answerRings);
        TModemNetwork net(1);
        net.AutoRing = false;
        TModemRoot root(Entry(9, net.Device(0), "Modem"));
        TLoggedSession session;
        FastConfig(session, 0);
        std::unique_ptr<TTAPILine> line(session.OpenLine(0, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_DATAMODEM));
        ASSERT_NE(line, nullptr);
        TTAPICall* connected = nullptr;
        line->OnCallConnected = [&](TTAPICall* c) { connected = c; };
        line->SetAnswerRings(answerRings);
        EXPECT_EQ(line->GetAnswerRings(), answerRings);
        // The first ring is held back until the init command has reached the modem, so that
        // starting the line and counting rings do not overlap.
        ASSERT_TRUE(Pump(session, [&] { return net.Count(0, "ATZ") == 1; }));
        int answeredAt = 0;
        // Four rings are one more than the highest setting in the table, so a line set to 0 is
        // seen to stay silent past the point where the others answer.
        for (int ring = 1; ring <= 4 && answeredAt == 0; ++ring) {
            net.Say(0, "\r\nRING\r\n");
            // Each ring must have been counted before the next is sent. With a setting of 2, ring
            // 1 passes its short look without ATA and ring 2 brings it, so answeredAt becomes 2.
            Pump(session, [&] { return line->LastRingCount == uint32_t(ring); }, 2000);
            // The answer is waited for at the ring it is due (a loaded machine may be slow to
            // pass it on); before that, a short look shows none came too early.
            Pump(session, [&] { return net.Count(0, "ATA") > 0; }, ring == answerAfter ? 30000 : 150);
            if (net.Count(0, "ATA") > 0)
                answeredAt = ring;
        }
        EXPECT_EQ(answeredAt, answerAfter);
        if (answerAfter == 0) {
            EXPECT_TRUE(line->Calls().empty()); // neither accepted nor answered
            continue;
        }
        // No modem is calling here, so the network does not reply to ATA, and the test has to send
        // the CONNECT itself.
        net.Say(0, "\r\nCONNECT 33600\r\n");
        ASSERT_TRUE(Pump(session, [&] { return connected != nullptr; }));
        EXPECT_TRUE(connected->Incoming);
        EXPECT_EQ(line->Status(), "Connected");
        // The call's port: a descriptor of its own, writing to the line.
        const int fd = connected->GetCommHandle(kDataModemClass);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::write(fd, "hello", 5), 5);
        ::close(fd);
        // Only the data modem class gives a descriptor; another class name gets -1.
        EXPECT_EQ(connected->GetCommHandle("comm"), -1);
    }
}

TEST(RemoteModemCall, DiallingOutcomes)
{
    TFakeClock clock;
    struct TCase {
        std::string Number, Reply, Status;
        bool Connects;
        uint64_t Advance; // fake time given while waiting
    };
    const std::vector<TCase> table = {
        {"5551000", "CONNECT 9600", "Connected", true, 0},
        {"5551001", "BUSY", "Idle", false, 0},
        {"5551002", "NO CARRIER", "Idle", false, 0},
        {"5551003", "NO DIALTONE", "Idle", false, 0},
        {"5551004", "", "Idle", false, 60001}, // nothing: the wait for the call runs out
    };
    for (const TCase& c : table) {
        SCOPED_TRACE(c.Number);
        TModemNetwork net(1);
        net.SetAnswer(c.Number, c.Reply);
        TModemRoot root(Entry(9, net.Device(0), "Modem"));
        TLoggedSession session;
        FastConfig(session, 0);
        std::unique_ptr<TTAPILine> line(session.OpenLine(0, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_DATAMODEM));
        ASSERT_NE(line, nullptr);
        std::vector<std::string> statuses;
        line->OnStatus = [&](TTAPILine*, const AnsiString& t) { statuses.push_back(t); };
        bool connected = false, dropped = false;
        line->OnCallConnected = [&](TTAPICall*) { connected = true; };
        line->OnCallDisconnected = [&](TTAPICall*) { dropped = true; };
        // Builds the number as a person would type it: for "5551000", substr(4) is "000", which
        // makes "(555) 1000", and the translation must bring back the bare digits.
        const AnsiString dialable = line->TranslateAddress(LINETRANSLATEOPTION_CANCELCALLWAITING, "(555) 1" + c.Number.substr(4));
        EXPECT_EQ(dialable, c.Number);
        // Text with characters that do not belong in a phone number translates to nothing, so it
        // does not reach a dial command.
        EXPECT_EQ(line->TranslateAddress(2, "555;rm -rf"), "");
        // Installed only once the line is open, so just the dialling and its wait run on the fake
        // clock. It is taken out again before the table's next case opens its own line.
        SetClock(&clock);
        TTAPICall* call = line->MakeCall(dialable, LINEBEARERMODE_VOICE, LINEMEDIAMODE_DATAMODEM, LINECALLPARAMFLAGS_SECURE);
        ASSERT_NE(call, nullptr);
        ASSERT_TRUE(Pump(session, [&] { return net.Count(0, "ATDT" + c.Number) == 1; }));
        if (c.Advance != 0) {
            // These 100 ms are real time while the fake clock stands still, so the call's time
            // limit cannot run out here, however slow the machine is.
            Pump(session, [] { return false; }, 100);
            EXPECT_FALSE(dropped); // still waiting just before the limit
            clock.Advance(c.Advance);
        }
        EXPECT_TRUE(Pump(session, [&] { return connected || dropped; }));
        SetClock(nullptr);
        EXPECT_EQ(connected, c.Connects);
        // Busy ends as a dropped call like the other refusals, but the line must also have told
        // the user why.
        if (c.Reply == "BUSY") {
            EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Busy Signal"), statuses.end());
        }
        if (!c.Connects) {
            EXPECT_TRUE(Pump(session, [&] { return call->Dropped; }));
        }
        EXPECT_TRUE(std::find(statuses.begin(), statuses.end(), "Dialing") != statuses.end());
        // The handlers refer to statuses, connected and dropped, which were declared after the
        // line and would be destroyed before it. Closing the line here keeps a late handler from
        // touching them.
        line.reset();
    }
}

TEST(RemoteModemCall, HangUpsBothWaysAndADirectLine)
{
    TModemNetwork net(3);
    net.SetNumber("200", 1);
    TModemRoot root(Entry(1, net.Device(0), "Caller") + Entry(2, net.Device(1), "Unit") +
                    Entry(3, net.Device(2), "Cable", "direct"));
    TLoggedSession session;
    for (int i = 0; i < 3; ++i)
        FastConfig(session, i);
    std::unique_ptr<TTAPILine> a(session.OpenLine(0, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_DATAMODEM));
    std::unique_ptr<TTAPILine> b(session.OpenLine(1, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_DATAMODEM));
    ASSERT_TRUE(a && b);
    b->SetAnswerRings(2);
    TTAPICall *aCall = nullptr, *bCall = nullptr;
    int aDrops = 0, bDrops = 0;
    a->OnCallConnected = [&](TTAPICall* c) { aCall = c; };
    b->OnCallConnected = [&](TTAPICall* c) { bCall = c; };
    a->OnCallDisconnected = [&](TTAPICall*) { ++aDrops; };
    b->OnCallDisconnected = [&](TTAPICall*) { ++bDrops; };
    a->MakeCall("200", LINEBEARERMODE_VOICE, LINEMEDIAMODE_DATAMODEM, LINECALLPARAMFLAGS_SECURE);
    ASSERT_TRUE(Pump(session, [&] { return aCall && bCall; }));
    // At least 2 and not exactly 2: the network keeps ringing until ATA arrives, so another ring
    // may slip in between.
    EXPECT_GE(b->LastRingCount, 2u);
    // Data passes between the two calls' ports.
    const int fa = aCall->GetCommHandle(kDataModemClass), fb = bCall->GetCommHandle(kDataModemClass);
    ASSERT_TRUE(fa >= 0 && fb >= 0);
    // The bytes go from the caller's port to modem 0, which is in data mode and passes them to
    // modem 1 and so to the unit's port. The network thread does the passing, hence the poll
    // before the read.
    EXPECT_EQ(::write(fa, "data", 4), 4);
    char got[8] = {};
    pollfd p{fb, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    EXPECT_EQ(::read(fb, got, sizeof got), 4);
    ::close(fa);
    ::close(fb);

    // Our hang-up: the escape and ATH reach the modem; the call is dropped once.
    aCall->Disconnect();
    // Nothing has been pumped since Disconnect, so the handler must have run within that call.
    EXPECT_EQ(aDrops, 1);
    ASSERT_TRUE(Pump(session, [&] { return aCall->Dropped; }));
    // The modem's side records the command on its own thread.
    EXPECT_TRUE(Pump(session, [&] { return net.Count(0, "ATH") >= 1u; }));
    EXPECT_EQ(net.Count(0, "ATH"), 1u);
    aCall->Disconnect(); // dropped already: nothing more
    EXPECT_EQ(aDrops, 1);
    EXPECT_TRUE(session.Logged("Failed to disconnect call"));

    // The far end goes: the line reports the call gone and closes.
    net.Unplug(1);
    ASSERT_TRUE(Pump(session, [&] { return b->Status() == "Closed"; }));
    // The ATH above already made the network send NO CARRIER to this line, and now its port is
    // gone as well. The two together must count as one drop.
    EXPECT_EQ(bDrops, 1);
    EXPECT_FALSE(b->Open);

    // A direct line: a call without a number connects at once, with no modem command.
    std::unique_ptr<TTAPILine> d(session.OpenLine(2, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_DATAMODEM));
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->GetDevCaps(), nullptr);
    EXPECT_EQ(d->GetDevCaps()->dwBearerModes, uint32_t(LINEBEARERMODE_DATA));
    bool direct = false;
    d->OnCallConnected = [&](TTAPICall*) { direct = true; };
    // A direct line has nothing to dial with, so a number is refused with an exception, while the
    // empty number below connects.
    EXPECT_THROW(d->MakeCall("200", LINEBEARERMODE_VOICE, LINEMEDIAMODE_DATAMODEM, 1), ETAPIError);
    d->MakeCall(AnsiString(), LINEBEARERMODE_DATA, LINEMEDIAMODE_DATAMODEM, LINECALLPARAMFLAGS_SECURE);
    ASSERT_TRUE(Pump(session, [&] { return direct; }));
    // FastConfig gave this device Init=ATZ as well, so an empty list shows that not even the init
    // command is sent on a direct line.
    EXPECT_TRUE(net.Commands(2).empty());
    // A reply no call waits for changes nothing.
    const AnsiString before = d->Status();
    d->HandleMessage(0, LINE_REPLY, 999999, 0, 0);
    EXPECT_EQ(d->Status(), before);
}

TEST(RemoteModemCall, UnitAnswersAndCallerSendsAFile)
{
    TModemNetwork net(2);
    net.SetNumber("5552", 1);
    TModemRoot root(Entry(11, net.Device(0), "Caller") + Entry(22, net.Device(1), "Unit"));
    // Longer than the 1024 byte packet limit set below, so the file has to cross the line in
    // several packets.
    std::ofstream(root.Path / "page.txt") << std::string(3000, 'p');
    // The unit: the main-thread session on an answering profile of the modem line.
    TRemoteConfig profile;
    profile.RemoteMethod = 0;
    // RemotePort holds the permanent line ID from the ini file, not the index, which is 1 for this
    // modem.
    profile.RemotePort = 22;
    profile.Creation = false;
    profile.AnswerRings = 2;
    profile.Password = "Secret";
    const std::string block = "Settings=baud=115200 parity=N stop=1 data=8 flow=none\r\nInit=ATZ\r\nGuard=20\r\n";
    profile.ConfigData.assign(block.begin(), block.end());
    // The global will point at a local profile, so the old value is kept and put back at the end,
    // after the session that uses the profile is closed.
    TRemoteConfig* saved = CurrentRemoteConfig;
    CurrentRemoteConfig = &profile;
    InstallRemoteHooks();
    EXPECT_FALSE(OpenRemoteSession()); // a modem line, not a COM port
    ASSERT_NE(MainLine(), nullptr);
    EXPECT_EQ(MainLine()->GetAnswerRings(), 2);

    // The caller, on a thread of its own with its own line application.
    std::atomic<bool> done{false};
    bool sent = false;
    std::thread caller([&] {
        TTAPISession session;
        FastConfig(session, 0);
        std::unique_ptr<TTAPILine> line(session.OpenLine(0, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_DATAMODEM));
        TTAPICall* call = nullptr;
        line->OnCallConnected = [&](TTAPICall* c) { call = c; };
        line->MakeCall("5552", LINEBEARERMODE_VOICE, LINEMEDIAMODE_DATAMODEM, LINECALLPARAMFLAGS_SECURE);
        const int64_t until = RealNow() + 10000;
        while (call == nullptr && RealNow() < until) {
            session.ProcessMessages();
            usleep(2000);
        }
        if (call != nullptr) {
            TSimpleComm port;
            port.AttachHandle(call->GetCommHandle(kDataModemClass));
            TEngineSettings cs;
            cs.Unit = 1;
            cs.Caller = true;
            // The same password as in the unit's profile; the handshake has to succeed before
            // SendFile is tried.
            cs.Password = "Secret";
            TCommObject engine(cs);
            engine.SetStream(&port);
            engine.SetPacketLimit(1024);
            sent = engine.Handshake() && engine.SendFile(".\\page.txt", ".\\copy.txt");
            // The stream is detached before the call is hung up, so the engine no longer uses a
            // port whose call is ending.
            engine.SetStream(nullptr);
            call->Disconnect();
        }
        // Set on every path, also when no call came about, so the main loop need not run its full
        // 20 s.
        done = true;
    });
    auto& hooks = ShellHooks();
    const int64_t until = RealNow() + 20000;
    while (!done && RealNow() < until) {
        // The unit has no thread of its own here: this loop is what lets it answer the call and
        // receive the file, so it must keep turning until the caller is done.
        hooks.PollComm();
        if (auto* s = static_cast<TTAPISession*>(TAPISession))
            s->ProcessMessages();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    // After the join, the plain bool sent can be read without a lock, since the thread that wrote
    // it has ended.
    caller.join();
    EXPECT_TRUE(sent);
    // The remote names ".\\page.txt" and ".\\copy.txt" are resolved in the data root, where both
    // files are looked for.
    std::ifstream in(root.Path / "copy.txt");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), std::string(3000, 'p'));
    EXPECT_EQ(net.Count(1, "ATA"), 1u);
    CloseRemoteSession();
    EXPECT_EQ(TAPILine, nullptr);
    CurrentRemoteConfig = saved;
}

TEST(RemoteModemCall, CallerDialsItsAttemptsThenGivesUp)
{
    TModemNetwork net(1);
    net.SetAnswer("777", "NO CARRIER");
    TModemRoot root(Entry(31, net.Device(0), "Caller"));
    TRemoteConfig profile;
    profile.RemoteMethod = 0;
    profile.RemotePort = 31;
    profile.Creation = true;
    profile.DialAttempts = 3;
    const std::string block = "Settings=baud=115200 parity=N stop=1 data=8 flow=none\r\nInit=ATZ\r\nGuard=20\r\n";
    profile.ConfigData.assign(block.begin(), block.end());
    TRemoteConfig* saved = CurrentRemoteConfig;
    CurrentRemoteConfig = &profile;
    InstallRemoteHooks();
    OpenRemoteSession();
    ASSERT_NE(MainLine(), nullptr);
    EXPECT_EQ(MainLine()->GetAnswerRings(), 0); // a calling profile never answers
    // NO CARRIER comes back at once for each dial, so the attempts are used up without waiting for
    // a time limit and the result is false.
    EXPECT_FALSE(ConnectModem("777"));
    EXPECT_EQ(net.Count(0, "ATDT777"), 3u);
    CloseRemoteSession();
    CurrentRemoteConfig = saved;
}

TEST(RemoteModemCall, ConnectNowPlacesEachOfItsAttemptsWhenNobodyAnswers)
{
    TModemNetwork net(1);
    net.SetAnswer("888", ""); // rings out: never a CONNECT
    TModemRoot root(Entry(41, net.Device(0), "Caller"));
    TRemoteConfig profile;
    profile.RemoteMethod = 0;
    profile.RemotePort = 41;
    profile.Creation = true;
    profile.DialAttempts = 3;
    const std::string block = "Settings=baud=115200 parity=N stop=1 data=8 flow=none\r\nInit=ATZ\r\nGuard=20\r\n";
    profile.ConfigData.assign(block.begin(), block.end());
    TRemoteConfig* saved = CurrentRemoteConfig;
    CurrentRemoteConfig = &profile;
    InstallRemoteHooks();
    // The seams are shared by the whole process and get lambdas that refer to locals of this test,
    // so the old set is copied here and put back before the test ends.
    TMainLinkSeams kept = MainLinkSeams();
    std::vector<std::string> said;
    int sessions = 0;
    MainLinkSeams().SelectPhoneNumber = [] { return AnsiString("888"); };
    MainLinkSeams().ShowMessage = [&](const AnsiString& t) { said.push_back(t); };
    MainLinkSeams().ExecuteSession = [&](TPacketEngine*) { ++sessions; };
    // Each call is waited for 60 s of the fake clock, which a helper moves on.
    TFakeClock clock;
    SetClock(&clock);
    std::atomic<bool> stop{false};
    // ConnectNow blocks this thread, so another one has to move time on. Each step adds 500 ms, so
    // one 60 s wait takes 120 steps and three attempts take 360.
    std::thread ticker([&] {
        while (!stop) {
            clock.Advance(500);
            usleep(1000);
        }
    });
    MainLink().ConnectNow(&profile);
    // The ticker is stopped and joined before the clock is taken out, so nothing moves it once the
    // test is finished with it.
    stop = true;
    ticker.join();
    SetClock(nullptr);
    EXPECT_EQ(net.Count(0, "ATDT888"), 3u);
    EXPECT_EQ(sessions, 0);
    EXPECT_EQ(MainEngine(), nullptr);
    MainLinkSeams() = kept;
    CurrentRemoteConfig = saved;
}

TEST(RemoteModemCall, ABatchThreadSendsAFileOverTheModemLine)
{
    TModemNetwork net(2);
    net.SetNumber("5552", 1);
    TModemRoot root(Entry(51, net.Device(0), "Caller") + Entry(52, net.Device(1), "Unit"));
    std::ofstream(root.Path / "page.txt") << std::string(4000, 'b');
    TRemoteConfig profile;
    profile.RemoteMethod = 0;
    profile.RemotePort = 51;
    profile.Creation = true;
    const std::string block = "Settings=baud=115200 parity=N stop=1 data=8 flow=none\r\nInit=ATZ\r\nGuard=20\r\n";
    profile.ConfigData.assign(block.begin(), block.end());
    TRemoteConfig* saved = CurrentRemoteConfig;
    CurrentRemoteConfig = &profile;
    InstallRemoteHooks();

    // The unit: answers on the first ring, on a thread of its own.
    std::atomic<bool> stopUnit{false};
    std::thread unit([&] {
        TTAPISession session;
        FastConfig(session, 1);
        std::unique_ptr<TTAPILine> line(session.OpenLine(1, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_DATAMODEM));
        line->SetAnswerRings(1);
        std::unique_ptr<TSimpleComm> port;
        std::unique_ptr<TCommObject> engine;
        // The engine is made when the call connects, and the loop below starts to drive it on its
        // next turn. The port is made first because the engine keeps a pointer to it.
        line->OnCallConnected = [&](TTAPICall* c) {
            port = std::make_unique<TSimpleComm>();
            port->AttachHandle(c->GetCommHandle(kDataModemClass));
            TEngineSettings us;
            us.Unit = 2;
            engine = std::make_unique<TCommObject>(us);
            engine->SetStream(port.get());
            engine->SetPacketLimit(1024);
        };
        while (!stopUnit) {
            session.ProcessMessages();
            if (engine)
                engine->PollComm(), engine->Pump(5);
            else
                usleep(2000);
        }
        // Detached while the port still exists; both are destroyed when this thread function
        // returns.
        if (engine)
            engine->SetStream(nullptr);
    });

    TBatchData send;
    send.Command = bcSend;
    // A site name and a number with a tab between them. The modem must see only the part after the
    // tab, which the count of "ATDT5552" confirms.
    send.Phone = "Lobby\t5552";
    send.Source = ".\\page.txt";
    send.Dest = ".\\copy.txt";
    std::atomic<bool> done{false};
    bool ran = false;
    std::thread batch([&] {
        // Raised before the job starts, so that the main thread's PollComm below finds a batch
        // running from the first moment the engine is in use.
        RunningBatches++;
        AnsiString lastSite;
        ran = RunBatchJob(send, 0, &lastSite);
        // The job leaves the call up when it returns, and this is what hangs up. The single ATH
        // checked at the end comes from here.
        BatchLink().Disconnect();
        RunningBatches--;
        done = true;
    });
    const int64_t until = RealNow() + 20000;
    while (!done && RealNow() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ShellHooks().PollComm(); // leaves the engine to the batch
    }
    batch.join();
    EXPECT_TRUE(ran);
    EXPECT_EQ(net.Count(0, "ATDT5552"), 1u);
    // The unit writes the file on its own thread and may still be at it when the batch is done.
    // The sizes are compared until they match, and a copy that does not exist yet counts as 0
    // bytes.
    kymtest::WaitFor([&] {
        return fs::file_size(root.Path / "page.txt") ==
               (fs::exists(root.Path / "copy.txt") ? fs::file_size(root.Path / "copy.txt") : 0);
    });
    std::ifstream in(root.Path / "copy.txt");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), std::string(4000, 'b'));
    kymtest::WaitFor([&] { return net.Count(0, "ATH") != 0; });
    EXPECT_EQ(net.Count(0, "ATH"), 1u); // the batch's end hung up
    // The unit's thread has to end before the test's locals go, since its loop and handlers refer
    // to them.
    stopUnit = true;
    unit.join();
    CloseRemoteSession();
    CurrentRemoteConfig = saved;
}

TEST(RemoteModemCall, TheConfigurationDialogEditsABlockAndCancelKeepsIt)
{
    TestApplication();
    TModemNetwork net(1);
    // Starts apart from the 5000 range of the other configuration test, because a line's block
    // outlives the test and would otherwise be found here.
    static uint32_t id = 6000;
    TModemRoot root(Entry(++id, net.Device(0), "Modem"));
    TLoggedSession session;
    auto list = session.GetLineDevices(0, 0);
    ASSERT_NE(list, nullptr);
    TLineDevice& device = *list->GetDevice(0);
    const std::string start = "Settings=baud=9600 parity=N stop=1 data=8 flow=none\r\nInit=ATZ\r\nNote=kept\r\n";
    device.SetDevConfig(start.data(), uint32_t(start.size()), kDataModemClass);
    // The window's fields and the block they make (other lines kept, a value stays one line).
    TfrmModemConfig form(nullptr, "Modem", start);
    EXPECT_EQ(form.edtSettings->text().toStdString(), "baud=9600 parity=N stop=1 data=8 flow=none");
    EXPECT_EQ(form.edtInit->text().toStdString(), "ATZ");
    // With KYM_SHOT set to a file name, the window is also saved there as a picture. The checks do
    // not depend on it.
    if (const char* shot = getenv("KYM_SHOT"))
        form.grab().save(shot);
    // The line break is there on purpose: if it stayed in the value, "ATH" would begin a new line
    // of the block. It has to vanish, which gives "AT&F E0ATH".
    form.edtInit->setText("AT&F E0\nATH");
    const std::string edited = form.Block();
    EXPECT_EQ(ModemConfigValue(edited, "Init"), "AT&F E0ATH");
    EXPECT_EQ(ModemConfigValue(edited, "Note"), "kept");

    // Through the driver: a confirmed edit replaces the held block, a cancelled one keeps it.
    SetModemConfigDialog([](uintptr_t, const AnsiString& name, std::string& block) {
        EXPECT_EQ(name, "Modem");
        block = SetModemConfigValue(block, "Init", "ATQ0");
        return true;
    });
    device.EditDevConfig(0, kDataModemClass);
    const std::vector<uint8_t> held = device.GetDevConfig();
    EXPECT_EQ(ModemConfigValue(std::string(held.begin(), held.end()), "Init"), "ATQ0");
    SetModemConfigDialog([](uintptr_t, const AnsiString&, std::string&) { return false; });
    device.EditDevConfig(0, kDataModemClass);
    // Compared with the block held after the confirmed edit, so a cancelled one must not bring
    // back the first block either.
    EXPECT_EQ(device.GetDevConfig(), held);
    // Puts the real window back in place of the test's function for whatever runs later in this
    // process.
    InstallModemConfigDialog();
}

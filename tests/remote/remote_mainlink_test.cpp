// The main window's remote link: the listener's tries, closing, Connect Now with a fake address
// book and session window (TCP to a real unit, a modem that never connects, a COM port with a
// wrong then right password, the profile menu), and re-creating the engines.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "display/uMenuCommands.h"
#include "display/uModemLightsHook.h"
#include "display/uShellHooks.h"
#include "foundation/uConfig.h"
#include "foundation/ui/fModemLights.h"
#include "platform/sys/clock.h"
#include "platform/sys/paths.h"
#include "platform/sys/serial.h"
#include "remote/uCommunications.h"
#include "remote/uMainLink.h"
#include "remote/uBatch.h"
#include "remote/uBatchSchedule.h"
#include "remote/uRemoteRecords.h"
#include "remote/uSimpleComm.h"
#include "remote/uThreadComm.h"
#include "tests/common/qt_app.h"
#include "tests/common/free_port.h"

using namespace kym;
namespace fs = std::filesystem;

namespace {

// A socket holding the port (every interface, as the listener binds).
int HoldPort(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(uint16_t(port));
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::listen(fd, 1);
    return fd;
}

// Settings with profiles, the data root, and the link's seams recorded.
struct TLinkFixture {
    TLinkFixture()
    {
        Root = fs::temp_directory_path() / ("kym_mainlink_" + std::to_string(getpid()) + "_" + std::to_string(++Counter));
        fs::remove_all(Root);
        fs::create_directories(Root);
        SetDataRoot(Root.string() + "/");
        SavedConfig = Config;
        SavedProfile = CurrentRemoteConfig;
        Config = &Settings;
        InstallRemoteHooks();
        MainLink().ListenRetryMs = 1;
        MainServerPort = 0;
        CloseRemoteSession(); // whatever an earlier test left open
        Seams = MainLinkSeams();
        auto& s = MainLinkSeams();
        s.SelectPhoneNumber = [this] { Log.push_back("phonebook"); return Phone; };
        s.SelectTCPAddress = [this](uint32_t& flags) {
            Log.push_back("tcp");
            flags = 0;
            return Address;
        };
        s.ExecuteSession = [this](TPacketEngine* engine) {
            Log.push_back(engine != nullptr && engine->LinkUp() ? "session" : "session-down");
            if (OnSession)
                OnSession(engine);
        };
        s.AskPassword = [this] {
            Log.push_back("ask");
            if (Passwords.empty())
                return AnsiString();
            AnsiString p = Passwords.front();
            Passwords.erase(Passwords.begin());
            return p;
        };
        s.ShowMessage = [this](const AnsiString& t) { Log.push_back("say:" + t); };
        s.WithPrompt = [this](const std::function<void()>& work) {
            Log.push_back("prompt");
            work();
        };
        s.PopupProfileMenu = [this](const std::vector<AnsiString>& names, int current) {
            Log.push_back("menu:" + std::to_string(names.size()) + ":" + std::to_string(current));
        };
    }
    ~TLinkFixture()
    {
        MainLink().CloseLink();
        MainLinkSeams() = Seams;
        MainLink().ListenRetryMs = 250;
        MainServerPort = 8110;
        Settings.ClearProfiles();
        Config = SavedConfig;
        CurrentRemoteConfig = SavedProfile;
        SetDataRoot("");
        fs::remove_all(Root);
    }
    TRemoteConfig* Add(const std::string& name, int method, int port, bool creation, const std::string& password = "")
    {
        auto p = std::make_unique<TRemoteConfig>();
        p->Name = name;
        p->RemoteMethod = method;
        p->RemotePort = port;
        p->Creation = creation;
        p->Password = password;
        TRemoteConfig* raw = p.get();
        Settings.AddProfile(name, std::move(p));
        if (CurrentRemoteConfig == nullptr) {
            Settings.CurrentProfile = raw;
            CurrentRemoteConfig = raw;
        }
        return raw;
    }
    bool Logged(const std::string& text) const { return std::find(Log.begin(), Log.end(), text) != Log.end(); }

    fs::path Root;
    TConfig Settings;
    TConfig* SavedConfig;
    TRemoteConfig* SavedProfile;
    TMainLinkSeams Seams;
    std::vector<std::string> Log;
    AnsiString Phone, Address;
    std::vector<AnsiString> Passwords;
    std::function<void(TPacketEngine*)> OnSession;
    static inline int Counter = 0;
};

} // namespace

TEST(RemoteMainLink, ListenerTakesFiveTriesAndCloseFreesThePort)
{
    TLinkFixture f;
    const int port = FreePort();
    TRemoteConfig* unit = f.Add("Unit", 1, port, false);
    auto& link = MainLink();

    // Held for good: five tries, then no link.
    int blocker = HoldPort(port);
    EXPECT_FALSE(link.OpenLink(unit));
    EXPECT_EQ(link.ThreadComm(), nullptr);
    EXPECT_FALSE(link.LinkOpen());

    // Freed after the second try: a later try takes the port.
    link.ListenRetryMs = 60;
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(90));
        ::close(blocker);
    });
    EXPECT_TRUE(link.OpenLink(unit));
    release.join();
    ASSERT_NE(link.ThreadComm(), nullptr);
    EXPECT_TRUE(link.Threaded());
    EXPECT_TRUE(MenuHooks().CommEngineExists());

    // Closing stops the listener: the port can be held again.
    link.CloseLink();
    EXPECT_EQ(link.ThreadComm(), nullptr);
    EXPECT_FALSE(link.Threaded());
    blocker = HoldPort(port);
    ::close(blocker);
}

TEST(RemoteMainLink, ConnectNowOverTCP)
{
    TLinkFixture f;
    const int unitPort = FreePort();
    // The unit: a threaded listener with a password.
    TEngineSettings us;
    us.Unit = 4242;
    us.Password = "Secret";
    TThreadComm unit(us);
    ASSERT_TRUE(unit.Listen(unitPort, "127.0.0.1"));

    TRemoteConfig* caller = f.Add("Caller", 1, unitPort, true, "Secret");
    // An empty address-book choice ends the command: no session window.
    f.Address = "";
    MainLink().ConnectNow(caller);
    EXPECT_TRUE(f.Logged("tcp"));
    EXPECT_FALSE(f.Logged("prompt"));
    EXPECT_FALSE(f.Logged("session"));

    // A chosen address: connected under the prompt, the session window on a live engine, then
    // the engine ends.
    f.Log.clear();
    f.Address = "127.0.0.1";
    uint32_t peerUnit = 0;
    f.OnSession = [&](TPacketEngine* e) { peerUnit = e->PeerHello().Unit; };
    MainLink().ConnectNow(caller);
    EXPECT_TRUE(f.Logged("prompt"));
    EXPECT_TRUE(f.Logged("session"));
    EXPECT_EQ(peerUnit, 4242u);

    // A wrong password: no session window.
    f.Log.clear();
    caller->Password = "Wrong";
    MainLink().ConnectNow(caller);
    EXPECT_FALSE(f.Logged("session"));
    unit.Stop();
}

TEST(RemoteMainLink, AnsweringUnitTogglesAndProfileMenu)
{
    TLinkFixture f;
    const int port = FreePort();
    TRemoteConfig* unit = f.Add("Unit", 1, port, false);
    TRemoteConfig* other = f.Add("Other", 1, 0, false);
    auto& link = MainLink();

    // Two profiles and no engine: the menu, and nothing connects until an item is chosen.
    link.ChooseProfile(false);
    EXPECT_TRUE(f.Logged("menu:2:0"));
    EXPECT_FALSE(link.LinkOpen());
    link.ProfileMenuClick(0);
    EXPECT_NE(link.ThreadComm(), nullptr); // the answering unit opened its link
    EXPECT_EQ(CurrentRemoteConfig, unit);

    // Pressed again: "Forced disconnect" closes it; a third press opens it again.
    link.ConnectNow(unit);
    EXPECT_FALSE(link.LinkOpen());
    link.ConnectNow(unit);
    EXPECT_TRUE(link.LinkOpen());
    link.CloseLink();

    // An unconfigured port says so.
    link.ProfileMenuClick(1);
    EXPECT_EQ(CurrentRemoteConfig, other);
    EXPECT_TRUE(f.Logged("say:You must configure the remote communications port first"));
    EXPECT_FALSE(link.LinkOpen());
    // No menu asked for: the first profile is taken.
    f.Log.clear();
    link.ChooseProfile(true);
    EXPECT_EQ(CurrentRemoteConfig, unit);
    EXPECT_FALSE(f.Logged("menu:2:0"));
}

TEST(RemoteMainLink, RecreateCommReopensTheLink)
{
    TLinkFixture f;
    const int port = FreePort();
    TRemoteConfig* unit = f.Add("Unit", 1, port, false);
    auto& link = MainLink();
    ASSERT_TRUE(link.OpenLink(unit));
    link.WMRecreateComm();
    ASSERT_NE(link.ThreadComm(), nullptr);
    EXPECT_EQ(link.Profile(), unit);
    // The new listener answers callers.
    TEngineSettings cs;
    cs.Caller = true;
    TThreadComm caller(cs);
    EXPECT_TRUE(caller.ConnectTo("127.0.0.1", port));
    caller.Stop();
}

namespace {
// A COM port whose far end is a unit engine on a thread: two pseudo-terminal pairs joined.
struct TCable {
    TCable()
    {
        for (int i = 0; i < 2; ++i) {
            char name[128] = {};
            EXPECT_EQ(openpty(&Master[i], &Slave[i], name, nullptr, nullptr), 0);
            termios t{};
            tcgetattr(Slave[i], &t);
            cfmakeraw(&t);
            tcsetattr(Slave[i], TCSANOW, &t);
            Name[i] = name;
            ::close(Slave[i]);
            fcntl(Master[i], F_SETFL, fcntl(Master[i], F_GETFL) | O_NONBLOCK);
        }
        Relay = std::thread([this] {
            char buf[4096];
            while (!Stop) {
                pollfd p[2] = {{Master[0], POLLIN, 0}, {Master[1], POLLIN, 0}};
                if (::poll(p, 2, 20) <= 0)
                    continue;
                for (int i = 0; i < 2; ++i)
                    if (p[i].revents & POLLIN) {
                        const ssize_t n = ::read(Master[i], buf, sizeof buf);
                        for (ssize_t d = 0; n > 0 && d < n;) {
                            const ssize_t w = ::write(Master[1 - i], buf + d, size_t(n - d));
                            d += w > 0 ? w : 0;
                        }
                    }
            }
        });
    }
    ~TCable()
    {
        Stop = true;
        Relay.join();
        ::close(Master[0]);
        ::close(Master[1]);
    }
    int Master[2], Slave[2];
    std::string Name[2];
    std::thread Relay;
    std::atomic<bool> Stop{false};
};
} // namespace

TEST(RemoteMainLink, ConnectNowOverAComPortAsksAgainForAWrongPassword)
{
    TLinkFixture f;
    TCable cable;
    std::ofstream(f.Root / "kym.ini") << "[Ports]\nCOM7=" << cable.Name[0] << "\n";
    // The unit end.
    TSimpleComm unitPort;
    unitPort.AttachHandle(OpenSerialPort(cable.Name[1]));
    TEngineSettings us;
    us.Unit = 777;
    us.Password = "Secret";
    TCommObject unit(us);
    unit.SetStream(&unitPort);
    unit.SetPacketLimit(1024);
    std::atomic<bool> stop{false};
    std::thread unitThread([&] {
        while (!stop)
            unit.PollComm(), unit.Pump(10);
    });

    TRemoteConfig* caller = f.Add("Caller", 0, -7, true, "Wrong");
    f.Passwords = {"Also wrong", "Secret"};
    bool authorised = false;
    f.OnSession = [&](TPacketEngine*) { authorised = unit.Authorised(); };
    MainLink().ConnectNow(caller);
    stop = true;
    unitThread.join();
    // The profile's password first, then asked twice; the session opened once accepted.
    EXPECT_EQ(std::count(f.Log.begin(), f.Log.end(), "say:Communications password was not recognized"), 2);
    EXPECT_EQ(std::count(f.Log.begin(), f.Log.end(), "ask"), 2);
    EXPECT_TRUE(f.Logged("session"));
    EXPECT_TRUE(authorised);
    EXPECT_EQ(MainEngine(), nullptr); // the link closed at the end
}

TEST(RemoteMainLink, ABatchRunsOnItsSchedulesProfileAndTheUnitAnswersAgainAfter)
{
    TLinkFixture f;
    TCable cable;
    std::ofstream(f.Root / "kym.ini") << "[Ports]\nCOM3=" << cable.Name[0] << "\n";
    TRemoteConfig* unit = f.Add("Unit", 0, -3, false);
    TRemoteConfig* dialer = f.Add("Dialer", 0, 0, true);
    ASSERT_TRUE(OpenRemoteSession()); // the unit answers on its COM port
    TBatchLink kept = BatchLink();
    TRemoteConfig* during = nullptr;
    BatchLink().Connect = [&](const AnsiString&, uint32_t) -> TPacketEngine* {
        during = CurrentRemoteConfig;
        return nullptr; // not reached: the schedule is deferred
    };
    TBatchData job;
    job.Command = bcSend;
    job.Phone = "Site\t555";
    job.Source = ".\\a.txt";
    job.Dest = ".\\a.txt";
    std::vector<TBatchData> jobs{job};
    std::ofstream(f.Root / "jobs.xbt", std::ios::binary) << SaveBatchRecords(jobs);
    TBatchSchedule schedule;
    schedule.Batch = ".\\jobs.xbt";
    schedule.Profile = "Dialer";
    std::atomic<bool> done{false};
    std::thread batch([&] {
        schedule.Run();
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    batch.join();
    BatchLink() = kept;
    EXPECT_EQ(during, dialer);
    EXPECT_EQ(CurrentRemoteConfig, unit);
    ASSERT_NE(MainEngine(), nullptr); // its COM port open again
    EXPECT_TRUE(MainEngine()->LinkUp());
    CloseRemoteSession();
}

TEST(RemoteMainLink, TheServerSocketTakesOneTCPCallerAtATime)
{
    TLinkFixture f;
    ASSERT_EQ(RunningBatches.load(), 0);
    MainServerPort = FreePort();
    std::ofstream(f.Root / "page.txt") << std::string(5000, 's');
    f.Add("Unit", 0, 0, false, "Secret");
    OpenRemoteSession();
    ASSERT_NE(MainEngine(), nullptr);
    std::atomic<bool> done{false};
    bool sent = false, secondRefused = false;
    std::thread caller([&] {
        TEngineSettings cs;
        cs.Unit = 9;
        cs.Caller = true;
        cs.Password = "Secret";
        TCommObject engine(cs);
        if (engine.ConnectTo("127.0.0.1", MainServerPort)) {
            sent = engine.SendFile(".\\page.txt", ".\\copy.txt");
            // A second caller while the first is served is closed at once.
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(uint16_t(MainServerPort));
            if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                pollfd p{fd, POLLIN, 0};
                char c;
                secondRefused = ::poll(&p, 1, 5000) == 1 && ::recv(fd, &c, 1, 0) <= 0;
            }
            ::close(fd);
            engine.SendDisconnectCodes(false);
        }
        done = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < until) {
        ShellHooks().PollComm();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    caller.join();
    EXPECT_TRUE(sent);
    EXPECT_TRUE(secondRefused);
    std::ifstream in(f.Root / "copy.txt");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), std::string(5000, 's'));
    CloseRemoteSession();
}

namespace kym {

// An answering unit on a COM port (a pseudo-terminal): the panel is shown with AA lit, watches
// the port the link holds (its speed on the read-out), and lets go of it when the link closes.
TEST(RemoteMainLink, ModemLightsWatchTheComPortTheLinkHolds)
{
    TestApplication();
    TLinkFixture f;
    const TShellHooks savedShell = ShellHooks();
    InstallModemLights();
    QWidget owner;
    owner.show();
    ShellHooks().CreateModemLights(&owner);
    TfrmModemLights* lights = ModemLights();
    ASSERT_NE(lights, nullptr);
    lights->hide();
    TCable cable;
    std::ofstream(f.Root / "kym.ini") << "[Ports]\nCOM5=" << cable.Name[0] << "\n";
    TRemoteConfig* unit = f.Add("Unit", 0, -5, false);
    unit->ConfigData.clear();
    const std::string settings = "baud=9600 parity=N stop=1 data=8 flow=none";
    unit->ConfigData.assign(settings.begin(), settings.end());
    unit->ConfigData.push_back(0);

    ASSERT_TRUE(MainLink().OpenLink(unit));
    EXPECT_TRUE(lights->isVisible());
    EXPECT_GE(lights->CommHandle, 0);
    ShellHooks().UpdateModemLights();
    EXPECT_EQ(lights->ShownSpeed, 9600u);
    EXPECT_EQ(lights->ShownLights & mlAA, mlAA);

    MainLink().CloseLink();
    EXPECT_FALSE(lights->isVisible());
    EXPECT_EQ(lights->CommHandle, -1);
    ShellHooks() = savedShell;
}

} // namespace kym

// [Remote] BindAddress of the ini file: the answering unit's listener on 8110 takes callers on
// that address only (every interface without it).
TEST(RemoteMainLink, TheListenerBindsTheAddressOfTheSetting)
{
    auto connects = [](const char* address) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address, &a.sin_addr);
        a.sin_port = htons(uint16_t(MainServerPort));
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        return ok;
    };
    for (const char* bind : {"", "127.0.0.2"}) {
        TLinkFixture f;
        std::ofstream(f.Root / "kym.ini") << "[Remote]\nBindAddress=" << bind << "\n";
        MainServerPort = FreePort();
        f.Add("Unit", 0, 0, false, "Secret");
        OpenRemoteSession();
        EXPECT_EQ(connects("127.0.0.1"), std::string(bind).empty()) << bind;
        EXPECT_TRUE(connects("127.0.0.2")) << bind;
        CloseRemoteSession();
    }
}

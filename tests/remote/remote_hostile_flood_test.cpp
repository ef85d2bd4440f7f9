// One address group floods a unit with wrong passwords and reconnects as soon as it is let go:
// a caller of another group still gets a place and its password's turn. The address groups,
// the choice of the place that goes, and the check turns shared by group.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "foundation/uDiamond.h"
#include "remote/uCommunications.h"
#include "remote/uRemoteEngine.h"
#include "remote/uRemoteRecords.h"
#include "remote/uThreadComm.h"
#include "tests/common/qt_app.h"
#include "tests/remote/remote_peers.h"

using namespace kym;
using namespace kym::remotetest;

namespace {

// Polls until done() holds or ms pass (the threads driving the flood have no event loop).
bool Until(const std::function<bool()>& done, int ms = 30000)
{
    const int64_t until = NowMs() + ms;
    while (!done()) {
        if (NowMs() > until)
            return done();
        poll(nullptr, 0, 2);
    }
    return true;
}

std::string Password(const std::string& text)
{
    TDiamond cipher;
    cipher.SetKey("111111222222");
    return cipher.EncryptString(text);
}

// The attacker: each slot connects from its own address of 127.0.0.0/24, greets, gives a
// wrong password and connects again as soon as it has the answer or the unit let it go.
class TFlood {
public:
    TFlood(int port, int peers) : FPort(port)
    {
        for (int i = 0; i < peers; ++i)
            FSlots.emplace_back([this, i] { Slot("127.0.0." + std::to_string(10 + i)); });
    }
    ~TFlood()
    {
        FStop = true;
        for (auto& t : FSlots)
            t.join();
    }

private:
    void Slot(const std::string& from)
    {
        for (int n = 0; !FStop && n < 1000000; ++n) {
            TRawPeer peer(FPort, from.c_str());
            if (!peer.Connected || !peer.TrySend(pcHello, BuildHello(111111, false, 0)))
                continue;
            bool passwordSent = false;
            while (!FStop && !peer.Closed) {
                TPacket answer = peer.Response(50);
                if (answer.empty())
                    continue;
                if (passwordSent || PacketClass(answer) != rcACK)
                    break;
                passwordSent = peer.TrySend(pcPassword, Password("wrong"));
                if (!passwordSent)
                    break;
            }
        }
    }
    int FPort;
    std::atomic<bool> FStop{false};
    std::vector<std::thread> FSlots;
};

// One login of the caller from 127.0.1.1 during the flood, on the unit's fake clock: a
// second more is given to the unit's checks only once the check of the last one was spent
// and the attacker holds every place again (`flooded`), so that the time is the unit's
// and not the speed of the attacker's threads.
struct TLogin {
    bool In = false;
    int64_t FakeMs = -1; // fake time from the caller's connection to its answer
    std::string Why;
};

TLogin CallerLogsIn(int port, std::atomic<int64_t>& now, const std::function<bool()>& flooded, int64_t limitMs)
{
    TLogin login;
    TRawPeer caller(port, "127.0.1.1");
    if (!caller.Connected) {
        login.Why = "the test's caller did not connect";
        return login;
    }
    const int64_t start = now;
    caller.Send(pcHello, BuildHello(111111, false, 0));
    bool passwordSent = false;
    int64_t failed = LoginGuard().FailedChecks();
    bool stepped = false;
    const int64_t until = NowMs() + 60000;
    while (NowMs() < until) {
        TPacket answer = caller.Response(10);
        if (!answer.empty() && !passwordSent && PacketClass(answer) == rcACK) {
            caller.Send(pcPassword, Password("Secret"));
            passwordSent = true;
            continue;
        }
        if (!answer.empty()) {
            login.FakeMs = now - start;
            login.In = PacketClass(answer) == rcACK;
            if (!login.In)
                login.Why = "the unit answered the password with class " + std::to_string(PacketClass(answer));
            return login;
        }
        if (caller.Closed) {
            login.Why = passwordSent ? "the unit closed the caller's connection while its password waited"
                                     : "the unit closed the caller's connection before answering its hello";
            return login;
        }
        if (now - start > limitMs) {
            login.Why = std::string(passwordSent ? "no answer to the password" : "no answer to the hello") + " after " +
                        std::to_string(now - start) + " ms of the unit's clock";
            return login;
        }
        if ((stepped && LoginGuard().FailedChecks() == failed) || !flooded())
            continue;
        failed = LoginGuard().FailedChecks();
        now += kCheckEveryMs;
        stepped = true;
    }
    login.Why = "no answer within a minute";
    return login;
}

// The guard and the engines on one fake clock for the test's length.
struct TFakeClock {
    std::atomic<int64_t> Now{1000000};
    TFakeClock()
    {
        LoginGuard().Clear();
        LoginGuard().Ticks = [this] { return Now.load(); };
    }
    ~TFakeClock()
    {
        LoginGuard().Ticks = nullptr;
        LoginGuard().Clear();
    }
    TTickSource Ticks()
    {
        return [this] { return Now.load(); };
    }
};

// The unit of these tests: callers must give its password.
TEngineSettings UnitSettings()
{
    TEngineSettings settings;
    settings.Unit = 222222;
    settings.Password = "Secret";
    return settings;
}

constexpr int kLogins = 3;
constexpr int64_t kInWithinMs = 5000;

void ExpectEachLoginInTime(const std::vector<TLogin>& logins)
{
    ASSERT_EQ(logins.size(), size_t(kLogins));
    for (size_t i = 0; i < logins.size(); ++i) {
        EXPECT_TRUE(logins[i].In) << "login " << i << ": " << logins[i].Why;
        EXPECT_LE(logins[i].FakeMs, kInWithinMs) << "login " << i;
    }
}

} // namespace

TEST(RemoteAddressGroups, GroupsByNetwork)
{
    const struct {
        const char* Address;
        const char* Group;
    } cases[] = {
        {"192.0.2.1", "192.0.2.0/24"},
        {"192.0.2.255", "192.0.2.0/24"},
        {"192.0.3.0", "192.0.3.0/24"},
        // Loopback is grouped as any IPv4 network: two groups of 127.0.0.0/8 for the tests,
        // and every caller through an SSH tunnel in one.
        {"127.0.0.1", "127.0.0.0/24"},
        {"127.0.0.200", "127.0.0.0/24"},
        {"127.0.1.1", "127.0.1.0/24"},
        {"::ffff:192.0.2.7", "192.0.2.0/24"},
        {"::FFFF:127.0.1.9", "127.0.1.0/24"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::", "2001:db8:1:3::/64"},
        {"2001:db8::1", "2001:db8::/64"},
        {"::1", "::/64"},
        {"fe80::1%eth0", "fe80::/64"},
        {"", ""},
        {"COM1", "COM1"},
        {"192.0.2", "192.0.2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AddressGroup(c.Address), c.Group) << c.Address;
}

// Which place goes to a newcomer when every place is taken: by stage first, then by the share
// of the groups, never a logged-in one.
TEST(RemoteAddressGroups, ThePlaceThatGoesToANewcomer)
{
    enum { N = TPacketEngine::lsNone, H = TPacketEngine::lsHello, C = TPacketEngine::lsChecking,
           L = TPacketEngine::lsLoggedIn };
    // A place: group, stage and start; it gives way by stage when its stage is none, and its
    // password is unchecked unless logged in.
    struct TCase {
        const char* What;
        std::vector<std::tuple<const char*, int, int64_t>> Places;
        const char* Newcomer;
        int Leaving;
        TRoomBy By;
    };
    const std::vector<TCase> cases = {
        {"by stage, the oldest of the least advanced", {{"a", C, 1}, {"a", N, 3}, {"a", N, 2}, {"b", C, 4}}, "a", 2,
         TRoomBy::Stage},
        {"by share, the newest password of the flooding group",
         {{"a", C, 1}, {"a", C, 5}, {"a", C, 3}, {"a", C, 2}, {"b", C, 4}}, "b", 1, TRoomBy::Share},
        {"by share for a group holding nothing", {{"a", C, 1}, {"a", C, 2}}, "c", 1, TRoomBy::Share},
        {"no share short of the margin", {{"a", C, 1}, {"a", C, 2}, {"b", C, 3}}, "b", -1, TRoomBy::None},
        {"no share for the largest group", {{"a", C, 1}, {"a", C, 2}, {"b", C, 3}}, "a", -1, TRoomBy::None},
        {"the largest group gives way first",
         {{"a", C, 1}, {"a", C, 2}, {"b", C, 3}, {"b", C, 4}, {"b", C, 5}}, "c", 4, TRoomBy::Share},
        {"logged-in sessions count but never go", {{"a", L, 1}, {"a", L, 5}, {"a", C, 2}, {"b", L, 3}}, "b", 2,
         TRoomBy::Share},
        {"only logged-in sessions", {{"a", L, 1}, {"a", L, 2}, {"a", L, 3}}, "b", -1, TRoomBy::None},
        {"a smaller group's place is kept from the flooding group",
         {{"b", N, 1}, {"a", C, 2}, {"a", C, 3}, {"a", C, 4}}, "a", -1, TRoomBy::None},
        {"but not from its own group", {{"b", N, 1}, {"a", C, 2}, {"a", C, 3}, {"a", C, 4}}, "b", 0, TRoomBy::Stage},
        {"nor from a group of its size", {{"b", N, 1}, {"a", C, 2}, {"a", C, 3}, {"a", C, 4}}, "c", 0,
         TRoomBy::Stage},
        {"a session within its grace after hello is unchecked too", {{"a", C, 1}, {"a", H, 3}, {"a", C, 2}}, "b", 1,
         TRoomBy::Share},
    };
    for (const TCase& c : cases) {
        std::vector<TPlace> places;
        for (const auto& [group, stage, started] : c.Places)
            places.push_back({group, stage, started, stage == N, stage != L});
        TRoomBy by = TRoomBy::None;
        EXPECT_EQ(ChooseLeaving(places, c.Newcomer, by), c.Leaving) << c.What;
        EXPECT_EQ(int(by), int(c.By)) << c.What;
    }
}

// The checks go round the groups, first come first inside a group, at the unit's pace.
TEST(RemoteAddressGroups, ChecksGoRoundTheGroups)
{
    int64_t now = 1000000;
    TLoginGuard guard;
    guard.Ticks = [&now] { return now; };
    const uint64_t a1 = guard.Join("a"), a2 = guard.Join("a"), a3 = guard.Join("a"), b1 = guard.Join("b");
    auto next = [&]() -> uint64_t {
        for (uint64_t t : {a1, a2, a3, b1, uint64_t(0)})
            if (t != 0 && guard.Turn(t))
                return t;
        return 0;
    };
    EXPECT_EQ(next(), a1);
    EXPECT_EQ(next(), b1) << "the other group's password waited behind the first group's";
    EXPECT_EQ(next(), a2);
    EXPECT_EQ(next(), 0u) << "more than the checks in hand";
    const uint64_t c1 = guard.Join("c");
    now += kCheckEveryMs;
    EXPECT_TRUE(guard.Turn(c1)) << "a group that had no check goes before one that had";
    now += kCheckEveryMs;
    EXPECT_EQ(next(), a3);
    EXPECT_EQ(guard.Waiting(), 0);
}

// The password of the session that makes room by share is dropped unchecked: its peer gets no
// answer, its ticket leaves the line and no check is spent. A newcomer of the largest group
// itself is refused.
TEST(HostileFlood, APasswordDroppedForTheShareIsNotChecked)
{
    TFakeClock clock;
    TThreadComm server(UnitSettings());
    server.Ticks = clock.Ticks();
    ASSERT_TRUE(server.Listen(0, "127.0.0.1"));
    // The checks in hand are spent first, so that every password after them waits.
    for (int i = 0; i < kCheckBurst; ++i) {
        TRawPeer guesser(server.Port(), "127.0.0.5");
        guesser.Send(pcHello, BuildHello(111111, false, 0));
        ASSERT_EQ(PacketClass(guesser.Response()), rcACK);
        guesser.Send(pcPassword, Password("wrong"));
        ASSERT_EQ(PacketClass(guesser.Response()), rcCANCEL);
    }
    ASSERT_TRUE(Until([&] { return server.SessionCount() == 0; }));
    std::vector<std::unique_ptr<TRawPeer>> waiting;
    for (int i = 0; i < kMaxSessions; ++i) {
        const std::string from = "127.0.0." + std::to_string(10 + i);
        waiting.push_back(std::make_unique<TRawPeer>(server.Port(), from.c_str()));
        waiting.back()->Send(pcHello, BuildHello(111111, false, 0));
        ASSERT_EQ(PacketClass(waiting.back()->Response()), rcACK) << i;
        waiting.back()->Send(pcPassword, Password("wrong"));
        ASSERT_TRUE(Until([&] { return LoginGuard().Waiting() == i + 1; })) << i;
        clock.Now += 1; // the sessions' starts in the order they came
    }
    TRawPeer sameGroup(server.Port(), "127.0.0.30");
    EXPECT_TRUE(sameGroup.Next(10000).empty());
    EXPECT_TRUE(sameGroup.Closed) << "a newcomer of the group holding every place got one";
    TRawPeer caller(server.Port(), "127.0.1.1");
    caller.Send(pcHello, BuildHello(111111, false, 0));
    EXPECT_EQ(PacketClass(caller.Response()), rcACK) << "the caller of another group got no place";
    EXPECT_TRUE(waiting.back()->Response(10000).empty());
    EXPECT_TRUE(waiting.back()->Closed) << "the newest password waiting kept its place";
    EXPECT_EQ(LoginGuard().Waiting(), kMaxSessions - 1);
    EXPECT_EQ(LoginGuard().FailedChecks(), kCheckBurst) << "the dropped password was checked";
    EXPECT_EQ(server.SessionCount(), kMaxSessions);
    server.Stop();
}

// The threaded engine: the attacker keeps all eight places waiting for their checks, more
// slots than places reconnecting at once; the caller's logins each get a place and a turn.
TEST(HostileFlood, ACallerOfAnotherGroupGetsInOnTheThreadedEngine)
{
    TFakeClock clock;
    TThreadComm server(UnitSettings());
    server.Ticks = clock.Ticks();
    ASSERT_TRUE(server.Listen(0, "127.0.0.1"));
    std::vector<TLogin> logins;
    {
        TFlood flood(server.Port(), kMaxSessions);
        auto flooded = [&] { return server.SessionCount() == kMaxSessions && LoginGuard().Waiting() == kMaxSessions; };
        for (int i = 0; i < kLogins; ++i) {
            ASSERT_TRUE(Until(flooded)) << "the attacker did not take every place, " << LoginGuard().Waiting()
                                        << " passwords waiting";
            logins.push_back(CallerLogsIn(server.Port(), clock.Now, [&] {
                return LoginGuard().Waiting() >= kMaxSessions;
            }, kInWithinMs));
        }
    }
    server.Stop();
    ExpectEachLoginInTime(logins);
    for (size_t i = 0; i < logins.size(); ++i)
        RecordProperty("login_" + std::to_string(i) + "_ms", std::to_string(logins[i].FakeMs));
}

// The main-thread engine: the attacker's session served waits for its check and eight more
// of its callers fill the line; the caller's logins each get the place.
TEST(HostileFlood, ACallerOfAnotherGroupGetsInOnTheMainThreadEngine)
{
    TestApplication();
    TFakeClock clock;
    TMainServer server(UnitSettings());
    server.Ticks = clock.Ticks();
    ASSERT_TRUE(server.Listen(0, "127.0.0.1"));
    constexpr int kLine = 8;
    std::vector<TLogin> logins;
    std::atomic<bool> done{false};
    std::string setupFailure;
    std::thread driver([&] {
        TFlood flood(server.Port(), kLine + 3);
        auto flooded = [&] { return server.WaitingCallers() == kLine && LoginGuard().Waiting() == 1; };
        for (int i = 0; i < kLogins; ++i) {
            if (!Until(flooded)) {
                setupFailure = "the attacker did not take the place and the line, " +
                               std::to_string(server.WaitingCallers()) + " waiting";
                break;
            }
            logins.push_back(CallerLogsIn(server.Port(), clock.Now, flooded, kInWithinMs));
        }
        done = true;
    });
    // The driver's waits are bounded; the unit answers until the attacker's slots have ended.
    while (!done)
        server.Poll(20);
    driver.join();
    server.Close();
    ASSERT_TRUE(setupFailure.empty()) << setupFailure;
    ExpectEachLoginInTime(logins);
    for (size_t i = 0; i < logins.size(); ++i)
        RecordProperty("login_" + std::to_string(i) + "_ms", std::to_string(logins[i].FakeMs));
}

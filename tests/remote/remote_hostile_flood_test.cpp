// One address group, or many networks, flood a unit with wrong passwords (or idle connections)
// and reconnect as soon as they are let go: a caller of another group still gets a place and
// its password's turn. The address groups, the choice of the place that goes, the check turns
// shared by group, the penalties of networks and the random early drop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "foundation/uDiamond.h"
#include "platform/rtl/format.h"
#include "remote/uCommunications.h"
#include "remote/uRemoteEngine.h"
#include "remote/uRemoteRecords.h"
#include "remote/uThreadComm.h"
#include "tests/common/qt_app.h"
#include "tests/remote/remote_peers.h"

using namespace kym;
using namespace kym::remotetest;

namespace {

// Every test of the remote test program starts with the admission as a unit starts: nothing
// penalised, no network known, the log's bounds full, the default settings and clock. A test
// that sets them leaves nothing to the next, in one process as in one each.
class TFreshAdmission : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { Admission().Reset(); }
};
[[maybe_unused]] const bool kFreshAdmission = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new TFreshAdmission);
    return true;
}();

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

// How the attacker's connections go: a hello, the hello-back answered, then a wrong password;
// the hello and the wrong password in one write; or nothing said at all.
enum class TFloodKind { PasswordAfterHelloBack, HelloAndPasswordAtOnce, Idle };

// Addresses of one network (127.0.0.0/24), and one address in each of n networks: /24s of
// 127.1.0.0/16, or /64s of one IPv6 /48.
std::vector<std::string> OneNetwork(int n)
{
    std::vector<std::string> sources;
    for (int i = 0; i < n; ++i)
        sources.push_back("127.0.0." + std::to_string(10 + i));
    return sources;
}

std::vector<std::string> Networks(int n, bool v6 = false)
{
    std::vector<std::string> sources;
    for (int i = 0; i < n; ++i)
        sources.push_back(v6 ? "2001:db8:1:" + std::to_string(i + 1) + "::1" : "127.1." + std::to_string(i) + ".1");
    return sources;
}

// The attacker: a slot for each source address, connecting again as soon as it has the answer
// or the unit let it go; or `slotCount` slots each calling from the next source of `sourceOf`
// (the n-th call from sourceOf(n)).
class TFlood {
public:
    TFlood(int port, std::vector<std::string> sources, TFloodKind kind = TFloodKind::PasswordAfterHelloBack)
        : FPort(port), FKind(kind)
    {
        for (auto& from : sources)
            FSlots.emplace_back([this, from] { Slot([from] { return from; }); });
    }
    TFlood(int port, int slotCount, std::function<std::string(uint32_t n)> sourceOf) : FPort(port)
    {
        FSourceOf = std::move(sourceOf);
        for (int i = 0; i < slotCount; ++i)
            FSlots.emplace_back([this] { Slot([this] { return FSourceOf(FCalls++); }); });
    }
    // Calls made so far by the slots of `sourceOf`.
    uint32_t Calls() const { return FCalls; }
    ~TFlood()
    {
        FStop = true;
        for (auto& t : FSlots)
            t.join();
    }

private:
    void Slot(const std::function<std::string()>& source)
    {
        for (int n = 0; !FStop && n < 1000000; ++n) {
            const std::string from = source();
            TRawPeer peer(FPort, from.c_str());
            if (!peer.Connected)
                continue;
            if (FKind == TFloodKind::Idle) {
                while (!FStop && !peer.Closed)
                    peer.Next(50);
                continue;
            }
            const TPacket hello = peer.Sealed(pcHello, BuildHello(111111, false, 0));
            if (FKind == TFloodKind::HelloAndPasswordAtOnce) {
                if (!peer.TrySendBytes(hello + peer.Sealed(pcPassword, Password("wrong"))))
                    continue;
                for (int answers = 0; !FStop && !peer.Closed && answers < 2;)
                    answers += peer.Response(50).empty() ? 0 : 1;
                continue;
            }
            if (!peer.TrySendBytes(hello))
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
    TFloodKind FKind = TFloodKind::PasswordAfterHelloBack;
    std::function<std::string(uint32_t)> FSourceOf;
    std::atomic<uint32_t> FCalls{0};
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

// The admission and the engines on one fake clock for the test's length.
struct TFakeClock {
    std::atomic<int64_t> Now{1000000};
    TFakeClock()
    {
        Admission().Reset(1);
        Admission().Ticks = [this] { return Now.load(); };
    }
    ~TFakeClock() { Admission().Reset(); }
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
        // A site's /48 is one network, whichever of its 65,536 /64s a caller takes.
        {"2001:db8:1:2::1", "2001:db8:1::/48"},
        {"2001:db8:1:ffff:ffff:ffff:ffff:ffff", "2001:db8:1::/48"},
        {"2001:db8:2::", "2001:db8:2::/48"},
        {"2001:db8::1", "2001:db8::/48"},
        {"::1", "::/48"},
        {"fe80::1%eth0", "fe80::/48"},
        {"", ""},
        {"COM1", "COM1"},
        {"192.0.2", "192.0.2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AddressGroup(c.Address), c.Group) << c.Address;
    // The sizes are settings, bits inside a byte too.
    Admission().Settings.Prefix4 = 20;
    Admission().Settings.Prefix6 = 64;
    EXPECT_EQ(AddressGroup("192.0.47.9"), "192.0.32.0/20");
    EXPECT_EQ(AddressGroup("::ffff:192.0.47.9"), "192.0.32.0/20");
    EXPECT_EQ(AddressGroup("2001:db8:1:2:3::1"), "2001:db8:1:2::/64");
    Admission().Settings.Prefix6 = 56;
    EXPECT_EQ(AddressGroup("2001:db8:1:2ff::1"), "2001:db8:1:200::/56");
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

// The same by the rank of the callers (their address has logged in, their network has, any
// other, penalised): a newcomer takes the place of a session ranked below it before any other
// rule, the worst ranked, least advanced, newest of them first; never a logged-in one, never
// one ranked as the newcomer or better.
TEST(RemoteAddressGroups, ThePlaceThatGoesToANewcomerByRank)
{
    enum { N = TPacketEngine::lsNone, C = TPacketEngine::lsChecking, L = TPacketEngine::lsLoggedIn };
    enum { A = rkAddress, W = rkNetwork, U = rkUnknown, P = rkPenalised };
    struct TCase {
        const char* What;
        std::vector<std::tuple<const char*, int, int64_t, int>> Places; // group, stage, start, rank
        const char* Newcomer;
        int Rank;
        int Leaving;
        TRoomBy By;
        bool Quiet = false; // the places that said nothing have been quiet for the grace
    };
    const std::vector<TCase> cases = {
        {"a penalised network's newest password waiting", {{"a", C, 1, P}, {"b", C, 3, P}, {"c", C, 2, U}}, "d", U, 1,
         TRoomBy::Penalty},
        {"the least advanced first", {{"a", C, 1, P}, {"b", N, 0, P}, {"c", C, 2, U}}, "d", U, 1, TRoomBy::Penalty},
        {"penalised before merely unknown", {{"a", C, 9, U}, {"b", C, 1, P}}, "d", W, 1, TRoomBy::Penalty},
        {"a network that logged in before an unknown one", {{"a", C, 1, U}, {"b", C, 2, U}, {"c", C, 3, W}}, "d", W, 1,
         TRoomBy::Trust},
        // An office behind one router: the address that has logged in goes before the
        // network's others, which a flood from the same network may be.
        {"an address that logged in before its network's others", {{"a", C, 1, W}, {"a", C, 2, W}}, "a", A, 1,
         TRoomBy::Trust},
        {"an unknown network's before its network's others", {{"a", C, 1, W}, {"b", C, 2, U}, {"a", N, 3, W}}, "a", A,
         1, TRoomBy::Trust},
        {"not from an address that logged in", {{"a", C, 1, A}, {"a", C, 2, A}}, "a", A, -1, TRoomBy::None},
        // Nor by the share, however many places the address's network holds.
        {"no share from callers ranked above", {{"a", C, 1, W}, {"a", C, 2, W}, {"a", C, 3, A}}, "b", U, -1,
         TRoomBy::None},
        {"the share from callers ranked as the newcomer", {{"a", C, 1, U}, {"a", C, 2, U}, {"a", C, 3, A}}, "b", U, 1,
         TRoomBy::Share},
        {"not for a penalised newcomer", {{"a", C, 1, P}, {"b", C, 2, U}, {"c", C, 3, U}}, "d", P, -1, TRoomBy::None},
        {"not from its own rank", {{"a", C, 1, U}, {"b", C, 2, U}}, "d", U, -1, TRoomBy::None},
        {"never a logged-in session", {{"a", L, 1, P}, {"b", C, 2, U}}, "d", U, -1, TRoomBy::None},
        // A penalised network's reconnects may push out a session that has said nothing yet by
        // its stage, but only one of a network ranked as theirs.
        {"by stage not from a better network", {{"a", N, 1, U}, {"b", C, 2, P}, {"c", N, 3, W}}, "d", P, -1,
         TRoomBy::None},
        {"by stage from its own rank", {{"a", N, 1, U}, {"b", N, 2, P}, {"c", C, 3, P}}, "d", P, 1, TRoomBy::Stage},
        {"by stage from a better network once quiet", {{"a", N, 1, U}, {"b", C, 2, P}}, "d", P, 0, TRoomBy::Stage,
         true},
    };
    for (const TCase& c : cases) {
        std::vector<TPlace> places;
        for (const auto& [group, stage, started, rank] : c.Places)
            places.push_back({group, stage, started, stage == N, stage != L, rank, false, c.Quiet && stage == N});
        TRoomBy by = TRoomBy::None;
        const int leaving = ChooseLeaving(places, c.Newcomer, by, c.Rank);
        EXPECT_EQ(leaving, c.Leaving) << c.What;
        EXPECT_EQ(int(by), int(c.By)) << c.What;
    }
}

// Penalties on the admission's clock: a wrong password and a session ended without one
// penalise the network (not the address alone), weigh more with each offence, add up to the
// most allowed and end exactly when due; a network that has logged in is never penalised, and a password waiting when its
// session went costs nothing.
TEST(RemoteAdmission, PenaltiesAddUpEndWhenDueAndSpareNetworksThatLoggedIn)
{
    TFakeClock clock;
    TAdmission& admission = Admission();
    admission.Settings.WrongPasswordPenaltyMs = 30000;
    admission.Settings.NoPasswordPenaltyMs = 10000;
    admission.Settings.MaxPenaltyMs = 50000;
    const AnsiString net = AddressGroup("192.0.2.7");
    admission.PasswordWrong("192.0.2.7", 1);
    EXPECT_TRUE(admission.Penalised(AddressGroup("192.0.2.200"))) << "the penalty is the network's";
    EXPECT_FALSE(admission.Penalised(AddressGroup("192.0.3.7")));
    EXPECT_EQ(admission.Rank(net), rkPenalised);
    EXPECT_EQ(admission.Rank("192.0.2.8"), rkPenalised);
    clock.Now += 30000 - 1;
    EXPECT_TRUE(admission.Penalised(net)) << "one millisecond before the end";
    clock.Now += 1;
    EXPECT_FALSE(admission.Penalised(net)) << "at the end";
    admission.SessionEnded("192.0.2.7", false, false);
    clock.Now += 2 * 10000 - 1;
    EXPECT_TRUE(admission.Penalised(net)) << "the second offence counts twice";
    clock.Now += 1;
    EXPECT_FALSE(admission.Penalised(net));
    admission.SessionEnded("192.0.2.7", false, false);
    admission.SessionEnded("192.0.2.7", false, false);
    clock.Now += 50000 - 1;
    EXPECT_TRUE(admission.Penalised(net)) << "penalties add up (3 x 10 s + 4 x 10 s, at most 50 s)";
    clock.Now += 1;
    EXPECT_FALSE(admission.Penalised(net));
    clock.Now += 50000;
    admission.SessionEnded("192.0.2.7", false, false);
    clock.Now += 10000 - 1;
    EXPECT_TRUE(admission.Penalised(net));
    clock.Now += 1;
    EXPECT_FALSE(admission.Penalised(net)) << "offences are forgotten once free of penalties for the longest";
    for (int i = 0; i < 5; ++i)
        admission.PasswordWrong("192.0.2.7", 1);
    clock.Now += 50000 - 1;
    EXPECT_TRUE(admission.Penalised(net));
    clock.Now += 1;
    EXPECT_FALSE(admission.Penalised(net)) << "more than the most allowed";
    admission.SessionEnded("198.51.100.1", false, true);
    admission.SessionEnded("198.51.100.1", true, false);
    EXPECT_FALSE(admission.Penalised(AddressGroup("198.51.100.1"))) << "a password waiting, or a login";
    admission.PasswordWrong("203.0.113.5", 1);
    admission.PasswordRight("203.0.113.9");
    const AnsiString operatorNet = AddressGroup("203.0.113.5");
    EXPECT_FALSE(admission.Penalised(operatorNet)) << "a login ends the network's penalty";
    admission.PasswordWrong("203.0.113.5", 1);
    admission.SessionEnded("203.0.113.5", false, false);
    EXPECT_FALSE(admission.Penalised(operatorNet)) << "a network that has logged in was penalised";
    EXPECT_EQ(admission.Rank(operatorNet), rkNetwork);
    // The address that logged in ranks above its network's others, however it is written.
    EXPECT_EQ(admission.Rank("203.0.113.9"), rkAddress);
    EXPECT_EQ(admission.Rank("::ffff:203.0.113.9"), rkAddress);
    EXPECT_EQ(admission.Rank("203.0.113.5"), rkNetwork);
    EXPECT_EQ(admission.Rank("198.51.100.1"), rkUnknown);
    admission.PasswordRight("2001:db8:0:0::7");
    EXPECT_EQ(admission.Rank("2001:db8::7"), rkAddress);
    EXPECT_EQ(admission.Rank("2001:db8:0:1::7"), rkNetwork);
    // Nor does it earn a penalty that would come into force once it is no longer remembered
    // among the networks that logged in.
    admission.Settings.RememberedNetworks = 1;
    clock.Now += 1;
    admission.PasswordRight("192.0.2.99");
    EXPECT_FALSE(admission.Trusted(operatorNet));
    EXPECT_EQ(admission.Rank("203.0.113.9"), rkUnknown) << "the addresses that logged in are bounded as the networks";
    EXPECT_EQ(admission.Rank("192.0.2.99"), rkAddress);
    EXPECT_FALSE(admission.Penalised(operatorNet)) << "a penalty earned while the network had logged in";
}

// The random early drop: a caller of a penalised network finds a free place taken from it at
// random once DropStart places are held by callers not logged in, a caller of a network never
// logged in and holding no place once most places are so held, the more often the fuller the
// unit (never below the start); a caller whose address or network has logged in is never
// dropped, and a full unit is left to the rules of the places.
TEST(RemoteAdmission, CallersOfNetworksNeverLoggedInAreDroppedAtRandomPastTheStart)
{
    TFakeClock clock;
    TAdmission& admission = Admission();
    admission.Settings.DropStart = 4;
    admission.Settings.DropPercent = 30;
    admission.PasswordWrong("192.0.2.1", 1);
    constexpr int kCapacity = 8;
    constexpr int kTries = 2000;
    auto drops = [&](const char* address, int held) {
        std::vector<TPlace> places(size_t(held), TPlace{"198.51.100.0/24", TPacketEngine::lsChecking, 0, false, true});
        int dropped = 0;
        for (int i = 0; i < kTries; ++i) {
            const TAdmit admit = admission.Admit(address, places, kCapacity);
            dropped += admit.Dropped ? 1 : 0;
            EXPECT_EQ(admit.Taken, !admit.Dropped);
        }
        return dropped;
    };
    EXPECT_EQ(drops("192.0.2.9", 3), 0) << "below the start";
    EXPECT_NEAR(drops("192.0.2.9", 4), kTries * 30 / 100, kTries / 20) << "at the start";
    EXPECT_NEAR(drops("192.0.2.9", 7), kTries * (30 + 70 * 3 / 4) / 100, kTries / 20) << "one place free";
    // Callers of networks never seen, each of its own: from five places of eight on.
    EXPECT_EQ(drops("192.0.3.9", 4), 0) << "half the places held";
    EXPECT_NEAR(drops("192.0.3.9", 5), kTries * 30 / 100, kTries / 20) << "most places held";
    EXPECT_NEAR(drops("192.0.3.9", 7), kTries * (30 + 70 * 2 / 3) / 100, kTries / 20) << "one place free";
    EXPECT_EQ(drops("198.51.100.7", 7), 0) << "a caller of the network holding the places (the share bounds it)";
    admission.PasswordRight("203.0.113.1");
    EXPECT_EQ(drops("203.0.113.1", 7), 0) << "an address that has logged in";
    EXPECT_EQ(drops("203.0.113.2", 7), 0) << "an address of a network that has logged in";
    std::vector<TPlace> full(kCapacity, TPlace{"192.0.2.0/24", TPacketEngine::lsNone, 0, true, true});
    const TAdmit admit = admission.Admit("192.0.2.9", full, kCapacity);
    EXPECT_TRUE(admit.Taken) << "a full unit: a place given up by its stage";
    EXPECT_EQ(int(admit.By), int(TRoomBy::Stage));
}

// Inside a group, the password of an address that has logged in is checked before those of
// the network's other addresses, come earlier.
TEST(RemoteAddressGroups, AnAddressThatLoggedInIsCheckedBeforeItsNetworksOthers)
{
    TFakeClock clock;
    TLoginGuard& guard = LoginGuard();
    Admission().PasswordRight("192.0.2.1");
    const uint64_t other = guard.Join("192.0.2.5"), operatorTicket = guard.Join("192.0.2.1");
    EXPECT_FALSE(guard.Turn(other));
    EXPECT_TRUE(guard.Turn(operatorTicket));
    EXPECT_TRUE(guard.Turn(other));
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
    // The share among networks none of which is penalised.
    Admission().Settings.WrongPasswordPenaltyMs = 0;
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
    // The caller's session may answer before the listener has put it on its list.
    EXPECT_TRUE(Until([&] { return server.SessionCount() == kMaxSessions; })) << server.SessionCount();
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
        TFlood flood(server.Port(), OneNetwork(kMaxSessions));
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
        TFlood flood(server.Port(), OneNetwork(kLine + 3));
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

// The main-thread engine's line has a deadline for each caller waiting, 10 s unless the unit
// is set otherwise: on the unit's clock a caller that has waited exactly that keeps its place
// in the line, one that has waited a millisecond more is let go (and the caller come later
// stays). The one served meanwhile holds
// the place with its password waiting for a check that never comes (the checks' clock stands
// still once the checks in hand are spent).
TEST(HostileFlood, ACallerWaitingInTheMainThreadLineIsLetGoJustPastItsLimit)
{
    TestApplication();
    TFakeClock clock;
    TAdmission& admission = Admission();
    admission.Reset();
    admission.Settings.WrongPasswordPenaltyMs = 0; // no rank tells the callers apart
    admission.Guard.Ticks = [] { return int64_t(0); };
    TMainServer server(UnitSettings());
    server.Ticks = clock.Ticks();
    ASSERT_TRUE(server.Listen(0, "127.0.0.1"));
    std::atomic<bool> done{false};
    std::string failure;
    std::thread driver([&] {
        auto fail = [&](const std::string& why) {
            failure = why;
            done = true;
        };
        for (int i = 0; i < kCheckBurst; ++i) {
            TRawPeer guesser(server.Port(), "127.0.0.5");
            guesser.Send(pcHello, BuildHello(111111, false, 0));
            if (PacketClass(guesser.Response()) != rcACK)
                return fail("a guesser's hello was not answered");
            guesser.Send(pcPassword, Password("wrong"));
            if (PacketClass(guesser.Response()) != rcCANCEL)
                return fail("a guesser's wrong password was not refused");
        }
        TRawPeer served(server.Port(), "127.0.0.6");
        served.Send(pcHello, BuildHello(111111, false, 0));
        if (PacketClass(served.Response()) != rcACK)
            return fail("the served caller's hello was not answered");
        served.Send(pcPassword, Password("Secret"));
        if (!Until([] { return LoginGuard().Waiting() == 1; }, 10000))
            return fail("the served caller's password did not wait for its check");
        TRawPeer first(server.Port(), "127.0.0.7");
        if (!Until([&] { return server.WaitingCallers() == 1; }, 10000))
            return fail("the first caller did not join the line");
        clock.Now += 10000;
        // The line is weighed again when the next caller joins it: the first has waited the limit.
        TRawPeer second(server.Port(), "127.0.0.8");
        if (!Until([&] { return server.WaitingCallers() == 2; }, 10000))
            return fail("the first caller left the line at its limit, or the second did not join it");
        clock.Now += 1;
        if (!Until([&] {
                first.Next(10);
                return first.Closed;
            }, 10000))
            return fail("the first caller was not let go a millisecond past its limit");
        if (!Until([&] { return server.WaitingCallers() == 1; }, 10000))
            return fail("the second caller did not stay in the line");
        done = true;
    });
    while (!done)
        server.Poll(20);
    driver.join();
    server.Close();
    EXPECT_TRUE(failure.empty()) << failure;
}

namespace {

// The unit's clock moves 100 ms at a time, no faster than one step per kStepRealMs of real
// time and once the attacker holds its places again (`flooded`), or after four times as long:
// the time is the unit's, not the speed of the attacker's threads, nor of a loaded machine's.
constexpr int64_t kStepRealMs = 50;

// One try of the operator from `from` during a flood, on the unit's fake clock: it connects
// again whenever the unit lets it go, until its password is accepted or `limitMs` of the unit's
// clock have passed.
TLogin OperatorLogsIn(int port, const std::string& from, std::atomic<int64_t>& now,
                      const std::function<bool()>& flooded, int64_t limitMs)
{
    TLogin login;
    const int64_t start = now;
    const int64_t until = NowMs() + 120000;
    int64_t stepped = NowMs();
    auto step = [&] {
        if ((flooded() && NowMs() - stepped >= kStepRealMs) || NowMs() - stepped >= 4 * kStepRealMs) {
            now += 100;
            stepped = NowMs();
        }
    };
    while (NowMs() < until && now - start <= limitMs) {
        TRawPeer peer(port, from.c_str());
        if (!peer.Connected) {
            step();
            continue;
        }
        peer.TrySend(pcHello, BuildHello(111111, false, 0));
        bool passwordSent = false;
        while (!peer.Closed && NowMs() < until && now - start <= limitMs) {
            TPacket answer = peer.Response(10);
            if (!answer.empty() && !passwordSent && PacketClass(answer) == rcACK) {
                passwordSent = peer.TrySend(pcPassword, Password("Secret"));
                continue;
            }
            if (!answer.empty()) {
                login.FakeMs = now - start;
                login.In = passwordSent && PacketClass(answer) == rcACK;
                if (!login.In)
                    login.Why = "the unit answered class " + std::to_string(PacketClass(answer));
                return login;
            }
            step();
        }
    }
    login.FakeMs = now - start;
    login.Why = "not in after " + std::to_string(now - start) + " ms of the unit's clock";
    return login;
}

struct TNetworkFlood {
    const char* Name;
    bool MainThread;
    TFloodKind Kind;
    bool V6 = false;
};

constexpr int kTries = 10;

// The flood has taken hold: every network of the attacker has earned its penalty (a wrong
// password, or a session let go without one); the unit's clock moves as in OperatorLogsIn.
// Until then a caller of a network never seen is one more of the attacker's networks to the
// unit, whose passwords are checked one a second.
bool FloodTakesHold(const std::vector<std::string>& sources, std::atomic<int64_t>& now,
                    const std::function<bool()>& flooded)
{
    auto held = [&] {
        return std::all_of(sources.begin(), sources.end(),
                           [](const std::string& s) { return Admission().Penalised(AddressGroup(s)); });
    };
    int64_t stepped = NowMs();
    return Until([&] {
        if ((flooded() && NowMs() - stepped >= kStepRealMs) || NowMs() - stepped >= 4 * kStepRealMs) {
            now += 100;
            stepped = NowMs();
        }
        return held();
    }, 180000);
}

// Runs `tries(port, flooded)` against a unit on the fake clock: the thread engine, or (mainThread)
// the main-thread server polled here while the tries run on a thread of their own. `flooded`
// tells when the flood holds every place the unit has.
void TriesAgainstTheUnit(bool mainThread, bool v6, TFakeClock& clock,
                         const std::function<void(int, const std::function<bool()>&)>& tries)
{
    if (!mainThread) {
        TThreadComm server(UnitSettings());
        server.Ticks = clock.Ticks();
        EXPECT_TRUE(server.Listen(0, "127.0.0.1"));
        tries(server.Port(), [&] { return server.SessionCount() == kMaxSessions; });
        server.Stop();
        return;
    }
    TestApplication();
    TMainServer server(UnitSettings());
    server.Ticks = clock.Ticks();
    EXPECT_TRUE(server.Listen(0, v6 ? "::1" : "127.0.0.1"));
    std::atomic<bool> done{false};
    std::thread driver([&] {
        tries(server.Port(), [&] { return server.WaitingCallers() == 8; });
        done = true;
    });
    while (!done)
        server.Poll(20);
    driver.join();
    server.Close();
}

// Ten tries of the operator once the flood has taken hold: five from a network never seen
// before, then five from 127.0.0.1, which has logged in after the first of them (IPv6: ten
// from ::1).
// Gives the tries.
std::vector<TLogin> TriesDuringTheFlood(const TNetworkFlood& f)
{
    TFakeClock clock;
    std::vector<TLogin> logins;
    const std::vector<std::string> sources = f.V6 ? Networks(64, true) : Networks(32);
    const std::string operatorAddress = f.V6 ? "::1" : "127.0.0.1";
    auto fresh = [](int i) { return "127.2." + std::to_string(i) + ".1"; };
    // IPv6: ::1 at each try, the first of them from a network never seen.
    auto operatorAt = [&](int i) { return i < kTries / 2 && !f.V6 ? fresh(i) : operatorAddress; };
    TriesAgainstTheUnit(f.MainThread, f.V6, clock, [&](int port, const std::function<bool()>& flooded) {
        TFlood flood(port, sources, f.Kind);
        EXPECT_TRUE(FloodTakesHold(sources, clock.Now, flooded)) << "the flood did not take hold";
        for (int i = 0; i < kTries; ++i)
            logins.push_back(OperatorLogsIn(port, operatorAt(i), clock.Now, flooded, 60000));
    });
    return logins;
}

void ExpectNineOfTenInTime(const std::vector<TLogin>& logins, const char* name)
{
    int inTime = 0;
    std::string each;
    for (size_t i = 0; i < logins.size(); ++i) {
        EXPECT_TRUE(logins[i].In) << name << ", try " << i << ": " << logins[i].Why;
        inTime += logins[i].In && logins[i].FakeMs <= kInWithinMs ? 1 : 0;
        each += " " + std::to_string(logins[i].FakeMs);
    }
    EXPECT_GE(inTime, 9) << name << ": ms of the unit's clock for each try:" << each;
    ::testing::Test::RecordProperty("login_ms", each);
}

class HostileNetworkFlood : public ::testing::TestWithParam<TNetworkFlood> {};

} // namespace

// Floods from 32 networks (each a /24), on both engines: the operator gets in within 5 s of
// the unit's clock in 9 of 10 tries, from a network never seen before as from its own.
TEST_P(HostileNetworkFlood, TheOperatorGetsInWithinFiveSeconds)
{
    ExpectNineOfTenInTime(TriesDuringTheFlood(GetParam()), GetParam().Name);
}

INSTANTIATE_TEST_SUITE_P(
    Floods, HostileNetworkFlood,
    ::testing::Values(TNetworkFlood{"ThreadedPasswordAfterHelloBack", false, TFloodKind::PasswordAfterHelloBack},
                      TNetworkFlood{"ThreadedHelloAndPasswordAtOnce", false, TFloodKind::HelloAndPasswordAtOnce},
                      TNetworkFlood{"ThreadedIdle", false, TFloodKind::Idle},
                      TNetworkFlood{"MainPasswordAfterHelloBack", true, TFloodKind::PasswordAfterHelloBack},
                      TNetworkFlood{"MainHelloAndPasswordAtOnce", true, TFloodKind::HelloAndPasswordAtOnce},
                      TNetworkFlood{"MainIdle", true, TFloodKind::Idle}),
    [](const ::testing::TestParamInfo<TNetworkFlood>& info) { return std::string(info.param.Name); });

namespace {

// Runs the tests of `filter` again in a network namespace of their own, with 2001:db8::/32 on
// the loopback device and the binding of its addresses allowed (a local route alone lets a
// socket bind an IPv6 address only on some kernels), KYM_TEST_IPV6_FLOOD set.
void RunInOwnIpv6Network(const std::string& filter)
{
    char self[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    const std::string script =
        "ip link set lo up && ip -6 route add local 2001:db8::/32 dev lo && "
        "echo 1 > /proc/sys/net/ipv6/ip_nonlocal_bind || exit 77; "
        "KYM_TEST_IPV6_FLOOD=1 exec \"$0\" --gtest_filter=" + filter + " --gtest_brief=1";
    if (system("unshare -rn true") != 0)
        GTEST_SKIP() << "no network namespace could be made here (unshare -rn)";
    const std::string command = "unshare -rn sh -c '" + script + "' '" + std::string(self) + "'";
    const int status = system(command.c_str());
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no IPv6 prefix could be put on the namespace's loopback device (ip)";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the flood in the namespace failed, status " << status;
}

} // namespace

// 64 IPv6 /64s of one /48 on the main-thread engine (the threaded engine listens on IPv4
// only), in a network namespace of the test's own.
TEST(HostileNetworkFloodIpv6, TheOperatorGetsInWithinFiveSeconds)
{
    if (getenv("KYM_TEST_IPV6_FLOOD") != nullptr) {
        ExpectNineOfTenInTime(TriesDuringTheFlood({"MainIpv6", true, TFloodKind::PasswordAfterHelloBack, true}),
                              "MainIpv6");
        return;
    }
    RunInOwnIpv6Network("HostileNetworkFloodIpv6.*");
}

namespace {

// A flood from a network never seen before at every call (IPv4 /24s of 127.16.0.0 on, IPv6
// /48s of 2001:db8:10:: on): no network of it is ever penalised, none holds two places, and
// every place and the whole line are held by callers of networks nobody logged in from. The
// office flood calls from a changing address of the operator's own network instead
// (127.0.9.0/24, 2001:db8:9::/48), whose trust it then shares; mixed, every other call.
struct TFreshFlood {
    const char* Name;
    bool MainThread;
    bool V6 = false;
    bool Office = false;
    bool Mixed = false;
};

constexpr int kFreshFloodSlots = 16;

std::string FreshNetwork(uint32_t n, bool v6)
{
    n %= 50000;
    return v6 ? Format("2001:db8:%x::1", 16 + n) : Format("127.%u.%u.1", 16 + n / 256, n % 256);
}

std::string OfficeAddress(int host, bool v6)
{
    return v6 ? Format("2001:db8:9::%x", unsigned(host)) : Format("127.0.9.%d", host);
}

// One login from `from` before the flood, on a unit that answers at once.
bool LogsInBeforeTheFlood(int port, const std::string& from)
{
    TRawPeer peer(port, from.c_str());
    peer.Send(pcHello, BuildHello(111111, false, 0));
    if (PacketClass(peer.Response(10000)) != rcACK)
        return false;
    peer.Send(pcPassword, Password("Secret"));
    return PacketClass(peer.Response(10000)) == rcACK;
}

// Ten tries of the operator from 127.0.9.1 (2001:db8:9::1) once the flood holds the unit:
// before the flood a colleague on the operator's network logged in (127.0.9.2), or, with the
// office flood, the operator itself (its network's trust is the flood's too).
std::vector<TLogin> TriesDuringTheFreshFlood(const TFreshFlood& f)
{
    TFakeClock clock;
    std::vector<TLogin> logins;
    const std::string operatorAddress = OfficeAddress(1, f.V6);
    const std::string firstLogin = f.Office ? operatorAddress : OfficeAddress(2, f.V6);
    auto sourceOf = [&f](uint32_t n) {
        return f.Office && (!f.Mixed || n % 2 == 1) ? OfficeAddress(3 + int(n % 240), f.V6) : FreshNetwork(n, f.V6);
    };
    auto tries = [&](int port, const std::function<bool()>& flooded) {
        if (!LogsInBeforeTheFlood(port, firstLogin)) {
            ADD_FAILURE() << "the login before the flood failed";
            return;
        }
        TFlood flood(port, kFreshFloodSlots, sourceOf);
        if (!Until(flooded)) {
            ADD_FAILURE() << "the flood did not take every place";
            return;
        }
        for (int i = 0; i < kTries; ++i)
            logins.push_back(OperatorLogsIn(port, operatorAddress, clock.Now, flooded, 60000));
    };
    TriesAgainstTheUnit(f.MainThread, f.V6, clock, tries);
    return logins;
}

class HostileFreshNetworkFlood : public ::testing::TestWithParam<TFreshFlood> {};

} // namespace

// A caller whose network has logged in takes the place of one whose network has not, on both
// engines and in the main-thread engine's line; on the flood's own network, an address that
// has logged in takes the place of the network's others: the operator gets in within 5 s of
// the unit's clock in 9 of 10 tries.
TEST_P(HostileFreshNetworkFlood, TheOperatorWhoseNetworkOrAddressLoggedInGetsIn)
{
    ExpectNineOfTenInTime(TriesDuringTheFreshFlood(GetParam()), GetParam().Name);
}

INSTANTIATE_TEST_SUITE_P(Floods, HostileFreshNetworkFlood,
                         ::testing::Values(TFreshFlood{"Threaded", false}, TFreshFlood{"ThreadedOffice", false, false, true},
                                           TFreshFlood{"ThreadedOfficeMixed", false, false, true, true},
                                           TFreshFlood{"Main", true}, TFreshFlood{"MainOffice", true, false, true},
                                           TFreshFlood{"MainOfficeMixed", true, false, true, true}),
                         [](const ::testing::TestParamInfo<TFreshFlood>& info) { return std::string(info.param.Name); });

// A unit in a process of its own, on the real clock, flooded from a new network at every call
// (and, with the office, every other call from the operator's own network): no caller of the
// flood keeps the operator out whose network has logged in (a colleague's address), nor takes
// the place of an operator whose address has, whether its own network's others hold most
// places (the share of the places is no reason to push it out) or not. Ten logins, each
// answered without the unit closing the operator's connection first, each session ended
// before the next.
TEST(HostileFreshNetworkFloodRealUnit, NoCallerOfTheFloodTakesThePlaceOfTheOperator)
{
    struct TCase {
        const char* Engine;
        bool Office;
    };
    for (const TCase c : {TCase{"threaded", false}, TCase{"threaded", true}, TCase{"main", false}, TCase{"main", true}}) {
        SCOPED_TRACE(std::string(c.Engine) + (c.Office ? ", the office's flood" : ", a colleague logged in"));
        const fs::path root = fs::temp_directory_path() / ("kym_office_flood_" + std::to_string(getpid()) + c.Engine);
        TUnitProcess unit(c.Engine, root, "Secret");
        ASSERT_GT(unit.Port, 0);
        const std::string operatorAddress = OfficeAddress(1, false);
        ASSERT_TRUE(LogsInBeforeTheFlood(unit.Port, c.Office ? operatorAddress : OfficeAddress(2, false)));
        TFlood flood(unit.Port, kFreshFloodSlots, [&c](uint32_t n) {
            return c.Office && n % 2 == 1 ? OfficeAddress(3 + int(n % 240), false) : FreshNetwork(n, false);
        });
        ASSERT_TRUE(Until([&] { return flood.Calls() > 500; }, 60000)) << "the flood did not get going";
        int closed = 0;
        for (int i = 0; i < kTries; ++i) {
            TRawPeer peer(unit.Port, operatorAddress.c_str());
            ASSERT_TRUE(peer.Connected);
            peer.Send(pcHello, BuildHello(111111, false, 0));
            TPacket answer = peer.Response(30000);
            if (PacketClass(answer) == rcACK) {
                peer.Send(pcPassword, Password("Secret"));
                answer = peer.Response(30000);
            }
            closed += peer.Closed ? 1 : 0;
            EXPECT_EQ(PacketClass(answer), rcACK) << "try " << i << (peer.Closed ? ": the unit closed the connection" : "");
            // The session ends before the next try: the main-thread engine refuses callers
            // while a logged-in session holds its place.
            peer.TrySend(pcDisconnectCode, {});
            EXPECT_TRUE(Until([&] {
                peer.Next(10);
                return peer.Closed;
            }, 10000)) << "try " << i << ": the session did not end";
        }
        EXPECT_EQ(closed, 0) << "the operator's connection was closed before its login was answered";
        fs::remove_all(root);
    }
}

// The same from IPv6 /48s on the main-thread engine, in a network namespace of the test's own.
TEST(HostileFreshNetworkFloodIpv6, TheOperatorWhoseNetworkOrAddressLoggedInGetsIn)
{
    if (getenv("KYM_TEST_IPV6_FLOOD") != nullptr) {
        for (const TFreshFlood& f : {TFreshFlood{"MainIpv6", true, true}, TFreshFlood{"MainIpv6Office", true, true, true}})
            ExpectNineOfTenInTime(TriesDuringTheFreshFlood(f), f.Name);
        return;
    }
    RunInOwnIpv6Network("HostileFreshNetworkFloodIpv6.*");
}

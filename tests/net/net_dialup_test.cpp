// Dial-up over configured commands, with a fake dial script recording what it was given.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "net/uRAS.h"
#include "tests/net/net_peers.h"

using namespace kym;
using namespace kym::testnet;

namespace {

std::string FileText(const std::string& name)
{
    std::ifstream f(name);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class NetDialUp : public ::testing::Test {
protected:
    void SetUp() override
    {
        Dir = ScratchDir("dialup");
        Ini = Dir + "/kym.ini";
        std::string script = PeersDir() + "/fakedial.sh";
        std::ofstream(Ini) << "[DialUp]\n"
                           << "DialCommand=" << script << " " << Dir << " dial %ENTRY% %USER% %PHONE%\n"
                           << "HangUpCommand=" << script << " " << Dir << " hangup\n"
                           << "ListCommand=" << script << " " << Dir << " list 25\n";
    }
    void WaitFinished(TRAS& ras)
    {
        for (int i = 0; i < 500 && !ras.DialFinished(); ++i)
            TScriptServer::Pause(10);
    }
    std::string Dir, Ini;
};

TEST_F(NetDialUp, DialConnectsWithThePasswordOnStandardInputOnly)
{
    TRAS ras(Ini);
    ras.EntryName = "office; rm -rf /";
    ras.UserName = "unit 7";
    ras.PhoneNumber = "555 0100";
    ras.Password = "s3cret-pw";
    std::vector<std::string> statuses;
    int connects = 0, opens = 0;
    ras.OnStatus = [&](TObject*, const AnsiString& s) { statuses.push_back(s); };
    ras.OnConnect = [&](TObject*) { ++connects; };
    ras.OnAboutToOpenPort = [&](TObject*) { ++opens; };
    EXPECT_EQ(ras.Dial(), 0);
    WaitFinished(ras);
    EXPECT_EQ(ras.ConnectionState, RASCS_Connected);
    EXPECT_EQ(statuses, (std::vector<std::string>{"About to Open Port", "Connected"}));
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(opens, 1);
    EXPECT_GT(ras.ConnectTime, 0);
    // Each placeholder is one whole argument; nothing went through a shell.
    EXPECT_EQ(FileText(Dir + "/args"), "office; rm -rf /\nunit 7\n555 0100\n");
    EXPECT_EQ(FileText(Dir + "/stdin"), "s3cret-pw\n");
    EXPECT_EQ(FileText(Dir + "/env").find("s3cret-pw"), std::string::npos);
    EXPECT_EQ(FileText(Dir + "/args").find("s3cret-pw"), std::string::npos);

    // Dialling again hangs up first.
    EXPECT_EQ(ras.Dial(), 0);
    WaitFinished(ras);
    EXPECT_EQ(FileText(Dir + "/hangups"), "hangup\n");
    EXPECT_EQ(ras.HangUp(), 0);
    EXPECT_EQ(ras.GetStatusText(), "Not Active");
    EXPECT_EQ(FileText(Dir + "/hangups"), "hangup\nhangup\n");
}

TEST_F(NetDialUp, DialErrorFinishesWithTheCommandsLastErrorLine)
{
    TRAS ras(Ini);
    ras.EntryName = "busy";
    int connects = 0;
    ras.OnConnect = [&](TObject*) { ++connects; };
    EXPECT_EQ(ras.Dial(), 0);
    EXPECT_FALSE(ras.DialFinished());
    WaitFinished(ras);
    EXPECT_TRUE(ras.DialFinished());
    EXPECT_EQ(ras.LastResult, 607);
    EXPECT_EQ(ras.GetStatusText(), "error: the line is busy");
    EXPECT_EQ(connects, 0);
    int disconnectCode = -1;
    ras.OnDisconnect = [&](TObject*, int32_t code, const AnsiString&) { disconnectCode = code; };
    ras.HangUpAndNotify();
    EXPECT_EQ(disconnectCode, 0);
    EXPECT_FALSE(ras.DialFinished());
}

TEST_F(NetDialUp, StatesAndTexts)
{
    TRAS ras(Ini);
    ras.EntryName = "slow";
    std::vector<std::string> events;
    ras.OnDevConnected = [&](TObject*) { events.push_back("dev"); };
    ras.OnAllDevsConnected = [&](TObject*) { events.push_back("all"); };
    ASSERT_EQ(ras.Dial(), 0);
    ras.Notify(3, 0);
    EXPECT_EQ(events, std::vector<std::string>{"dev"});
    ras.Notify(4, 0);
    EXPECT_EQ(events, (std::vector<std::string>{"dev", "all"}));
    ras.Notify(2, 0);
    EXPECT_EQ(ras.GetStatusText(), "Using Device: " + ras.DeviceName + " - " + ras.DeviceType);
    ras.Notify(5, 0);
    EXPECT_EQ(ras.GetStatusText(), "Validating User/Password/Domain");
    ras.Notify(9999, 0);
    EXPECT_EQ(ras.GetStatusText(), "");
    ras.HangUp();
}

TEST_F(NetDialUp, ListsTheFirstTwentyEntries)
{
    TRAS ras(Ini);
    EXPECT_EQ(ras.ListPhoneBookEntries(), 0);
    ASSERT_EQ(ras.Entries.size(), 20u);
    EXPECT_EQ(ras.Entries.front(), "Entry 1");
    EXPECT_EQ(ras.Entries.back(), "Entry 20");
}

TEST_F(NetDialUp, UnconfiguredAnswers635)
{
    std::ofstream(Ini) << "[Other]\nx=1\n";
    TRAS ras(Ini);
    int events = 0;
    ras.OnStatus = [&](TObject*, const AnsiString&) { ++events; };
    EXPECT_EQ(ras.Dial(), 635);
    EXPECT_EQ(ras.ListPhoneBookEntries(), 635);
    EXPECT_EQ(ras.GetStatusText(), "Not Active");
    EXPECT_EQ(events, 0);
}

TEST(NetDialUpClock, UnixTimeOnTheLocalClock)
{
    const char* saved = getenv("TZ");
    std::string keep = saved ? saved : "";
    setenv("TZ", "UTC-2", 1);   // two hours east of UTC
    tzset();
    // 1970-01-02 00:00 local is 1970-01-01 22:00 UTC.
    EXPECT_EQ(LocalUnixSeconds(79200), 86400);
    EXPECT_NEAR(double(UnixTimeNow()), double(std::time(nullptr) + 7200), 1.0);
    if (saved)
        setenv("TZ", keep.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

} // namespace

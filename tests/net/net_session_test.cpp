// The internet settings and the internet session: settings in the registry and their report,
// the due rules and dialling, the file transfer step against pyftpdlib and the HTTP peer,
// the FTP schedule exchange of two units, weather maps and scripted retrieval.
#include <sys/stat.h>

#include <cmath>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/uBase.h"
#include "foundation/uBase64.h"
#include "platform/sys/clock.h"
#include "foundation/uConfig.h"
#include "net/uInternet.h"
#include "net/uInternetConnection.h"
#include "net/uInternetControls.h"
#include "net/uInternetSession.h"
#include "net/uRAS.h"
#include "net/uSimpleWeb.h"
#include "platform/rtl/strings.h"
#include "platform/sys/paths.h"
#include "platform/sys/registry.h"
#include "tests/net/net_peers.h"

using namespace kym;
using namespace kym::testnet;
namespace fs = std::filesystem;

namespace {

std::string SessionFileText(const std::string& name)
{
    std::ifstream f(name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}
void WriteText(const std::string& name, const std::string& text)
{
    fs::create_directories(fs::path(name).parent_path());
    std::ofstream(name, std::ios::binary) << text;
}
std::string RunOut(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    if (p)
        pclose(p);
    return out;
}
// A page or schedule file that names the given files (kind-5 chunks).
std::string NamingFile(uint32_t signature, const std::vector<std::string>& names)
{
    std::string s;
    auto le = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            s += char((v >> (8 * i)) & 0xFF);
    };
    le(signature);
    for (const auto& n : names) {
        le(5);
        le(uint32_t(4 + n.size() + 1));
        s += n;
        s += '\0';
    }
    le(0);
    le(4);
    return s;
}

// Registry, data root and settings of one test; a session whose operator lines are kept.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // One folder per test and process: two runs of the same test may overlap.
        Dir = std::string(KYM_TEST_BINARY_DIR) + "/net-session/" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" + std::to_string(getpid());
        fs::remove_all(Dir);
        fs::create_directories(Dir + "/reg");
        fs::create_directories(Dir + "/data");
        setenv("KYM_REGISTRY_DIR", (Dir + "/reg").c_str(), 1);
        SetDataRoot(Dir + "/data/");
        InternetSettings::Reset();
        ClearInternetFiles();
        ClearInternetSchedules();
        InternetConnection().SetHTTPProxyKind(-1);
        InternetConnection().SetFTPProxyKind(-1);
        InternetBusyCount = 0;
        LastInternetSession = 0;
        SavedConfig = Config;
        Config = &Cfg;
        Session = std::make_unique<TInternetSession>();
        Session->OnOperatorLog = [this](const AnsiString& t) { Lines.push_back(t); };
        Session->FFTP->TimeOut = 10;
    }
    void TearDown() override
    {
        Session.reset();
        ClearInternetFiles();
        ClearInternetSchedules();
        InternetSettings::Reset();
        Config = SavedConfig;
        CurrentRemoteConfig = nullptr;
        SetDataRoot("");
        unsetenv("KYM_REGISTRY_DIR");
        std::error_code ec;
        fs::remove_all(Dir, ec);
    }
    int Count(const std::string& part) const
    {
        return int(std::count_if(Lines.begin(), Lines.end(), [&](auto& l) { return l.find(part) != std::string::npos; }));
    }
    std::string Data(const std::string& rel) const { return Dir + "/data/" + rel; }
    TInternetFile& AddFile(int32_t flags, const std::string& local, const std::string& remote)
    {
        auto* f = new TInternetFile;
        f->Flags = flags;
        f->Local = local;
        f->Remote = remote;
        f->User = "user";
        f->Password = "pass";
        f->AddToList();
        return *f;
    }

    std::string Dir;
    TConfig Cfg;
    TConfig* SavedConfig = nullptr;
    std::unique_ptr<TInternetSession> Session;
    std::vector<std::string> Lines;
};

// ---------------------------------------------------------------- settings

using NetSettings = SessionTest;

TEST_F(NetSettings, DefaultsAndStoredForms)
{
    LoadInternetSettings("\\Software\\Test\\Internet");   // no such key
    EXPECT_EQ(InternetSettings::Method, 0);
    EXPECT_EQ(InternetSettings::HTTPPort, 80);
    EXPECT_EQ(InternetSettings::FTPPort, 21);
    EXPECT_TRUE(InternetSettings::FTPPassive);
    EXPECT_EQ(InternetSettings::MailPort, 110);
    EXPECT_EQ(InternetSettings::SMTPPort, 25);
    EXPECT_EQ(InternetSettings::WeatherHours, 0);

    InternetSettings::Password = "dial=pw";
    InternetSettings::FTPServerPassword = "ftp-pw";
    InternetSettings::FTPPassword = "proxy-pw";
    InternetSettings::MailPassword = "mail-pw";
    InternetSettings::FTPPassive = false;
    InternetSettings::HTTPPort = 8080;
    SaveInternetSettings("\\Software\\Test\\Internet");
    auto& f = AddFile(0x0205, ".\\Pages\\a.jpg", "host/a.jpg");
    f.Password = "plain-pw";
    SaveInternetFiles("\\Software\\Test\\Internet-Files");

    TRegistry reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\Test\\Internet\\FTP"));
    EXPECT_EQ(reg.ReadString("Password"), Base64Encode("ftp-pw"));
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\Test\\Internet-Files\\1"));
    EXPECT_EQ(reg.ReadString("Password"), "plain-pw");

    InternetSettings::Reset();
    LoadInternetSettings("\\Software\\Test\\Internet");
    EXPECT_EQ(InternetSettings::Password, "dial=pw");
    EXPECT_EQ(InternetSettings::FTPServerPassword, "ftp-pw");
    EXPECT_EQ(InternetSettings::FTPPassword, "proxy-pw");
    EXPECT_EQ(InternetSettings::MailPassword, "mail-pw");
    EXPECT_FALSE(InternetSettings::FTPPassive);
    EXPECT_EQ(InternetSettings::HTTPPort, 8080);
}

TEST_F(NetSettings, ListsSkipMissingSubkeysAndSaveWithoutLosingItems)
{
    const AnsiString key = "\\Software\\Test\\Internet-Files";
    {
        TRegistry reg(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey(key, true));
        reg.WriteInteger("Count", 3);
        for (int i : {1, 3}) {
            TRegistry sub(HKEY_LOCAL_MACHINE);
            ASSERT_TRUE(sub.OpenKey(key + "\\" + IntToStr(i), true));
            sub.WriteString("Local", "file" + IntToStr(i));
            sub.WriteInteger("Hours", i);
        }
    }
    LoadInternetFiles(key);
    ASSERT_EQ(InternetFileCount(), 2);
    EXPECT_EQ(TInternetFile::First->Local, "file1");
    EXPECT_EQ(TInternetFile::First->Next->Local, "file3");
    SaveInternetFiles(key);
    TRegistry reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKeyReadOnly(key));
    EXPECT_EQ(reg.ReadInteger("Count"), 2);
    EXPECT_TRUE(reg.KeyExists(key + "\\2"));
    EXPECT_FALSE(reg.KeyExists(key + "\\3"));
    LoadInternetFiles(key);
    EXPECT_EQ(TInternetFile::First->Next->Local, "file3");
    EXPECT_EQ(TInternetFile::First->Next->Hours, 3);

    ClearInternetFiles();
    SaveInternetFiles(key);
    ASSERT_TRUE(reg.OpenKeyReadOnly(key));
    EXPECT_EQ(reg.ReadInteger("Count"), 0);
    EXPECT_FALSE(reg.KeyExists(key + "\\1"));

    // A huge count does not make the loader walk two thousand million keys.
    ASSERT_TRUE(reg.OpenKey(key, true));
    reg.WriteInteger("Count", 0x7FFFFFFF);
    LoadInternetSchedules(key);
    EXPECT_EQ(InternetScheduleCount(), 0);
}

TEST_F(NetSettings, ReportText)
{
    InternetSettings::Method = 1;
    InternetSettings::Proxy = "proxy.lan";
    InternetSettings::HTTPPort = 8080;
    InternetSettings::WeatherHours = 6;
    InternetSettings::FTPServer = "ftp.lan";
    InternetSettings::FTPUsername = "unit";
    InternetSettings::FTPAccount = "acct";
    AddFile(0x0004, ".\\Pages\\*.jpg", "ftp.lan/pics/*.jpg").Hours = 4;
    AddFile(0x0025, ".\\up.txt", "web.lan/up.txt").Hours = 1;
    auto* s = new TInternetSchedule;
    s->Key = 42;
    s->Schedule = ".\\Unit42.scd";
    s->AddToList();
    auto report = InternetSettingsReport();   // through the installed hook
    EXPECT_EQ(report, nullptr);
    InstallInternetSettingsReport();
    report = InternetSettingsReport();
    ASSERT_NE(report, nullptr);
    const std::string text(reinterpret_cast<const char*>(report->Memory()), size_t(report->GetSize()));
    EXPECT_EQ(text,
              "INTERNET CONNECTION\r\n"
              "       Connection: Proxy proxy.lan http:8080 ftp:21\r\n"
              "\r\n"
              "INTERNET FILE TRANSMISSION\r\n"
              "  Update Interval: 6 hours\r\n"
              "      Update File: Get \"ftp://ftp.lan/pics/*.jpg\" into \".\\Pages\\*.jpg\" every 4 hours.\r\n"
              "      Update File: Send \"https://web.lan/up.txt\" from \".\\up.txt\" every 1 hours.\r\n"
              "\r\n"
              "INTERNET SCHEDULE TRANSMISSION\r\n"
              "   FTP Connection: ftp.lan as unit under account acct\r\n"
              "  Transmit to FTP: Disabled\r\n"
              " Receive from FTP: Disabled\r\n"
              "      FTP Passive: Enabled\r\n"
              "  Update Schedule: Update Key #42 with .\\Unit42.scd\r\n"
              "\r\n");
    SetInternetSettingsReportHook(nullptr);
}

// ---------------------------------------------------------------- session rules

using NetSession = SessionTest;

TEST_F(NetSession, PollsStartOneSessionAtATime)
{
    TDateTime now = 45000.5;
    Session->Clock = [&] { return now; };
    int started = 0;
    auto start = [&] {
        ++started;
        ++InternetBusyCount;   // the thread holds the count while it runs
    };
    const double second = 1.0 / 86400;
    EXPECT_TRUE(Session->PollInternet(start));   // first poll: the clock starts
    now += 89 * second;
    Session->PollInternet(start);
    EXPECT_EQ(started, 0);
    now += 2 * second;
    Session->PollInternet(start);
    EXPECT_EQ(started, 1);
    now += 0.05 * second;
    Session->PollInternet(start);
    EXPECT_EQ(started, 1);
    // The thread ends: the next one waits 90 seconds from then.
    --InternetBusyCount;
    LastInternetSession = now;
    now += 89 * second;
    Session->PollInternet(start);
    EXPECT_EQ(started, 1);
    now += 2 * second;
    Session->PollInternet(start);
    EXPECT_EQ(started, 2);
    Session->Terminating = [] { return true; };
    EXPECT_FALSE(Session->PollInternet(start));
}

// What runs in a session; the dial-up method shows whether a connection was prepared.
TEST_F(NetSession, DueRules)
{
    Cfg.TrackRemote = true;
    InternetSettings::Method = 2;   // no dial command: every dial fails at once
    InternetSettings::Account = "isp";
    const TDateTime now = 45000.5;
    Session->Clock = [&] { return now; };
    const std::string log = Data("Internet.Log");
    struct {
        const char* Name;
        int32_t Hours;
        int32_t Flags;
        bool Dials;
    } cases[] = {
        {"nothing due", 0, 0, false},
        {"due but disabled", 1, ifDisabled, false},
        {"due", 1, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove(log);
        ClearInternetFiles();
        auto& f = AddFile(c.Flags | ifFTP, ".\\x.txt", "127.0.0.1:1/x.txt");
        f.Hours = c.Hours;
        Session->RunSession();
        EXPECT_EQ(SessionFileText(log).find("Dialing RAS connection") != std::string::npos, c.Dials);
        EXPECT_EQ(InternetBusyCount.load(), 0);
    }

    // A file without its own interval runs with the others of its protected list.
    InternetSettings::Method = 0;
    ClearInternetFiles();
    auto& due = AddFile(ifFTP | ifClean, ".\\p\\a.txt", "127.0.0.1:1/a.txt");
    due.Hours = 1;
    due.Protected = "keep.lst";
    auto& rider = AddFile(ifFTP | ifClean, ".\\p\\b.txt", "127.0.0.1:1/b.txt");
    rider.Protected = "keep.lst";
    auto& alone = AddFile(ifFTP, ".\\p\\c.txt", "127.0.0.1:1/c.txt");
    Session->RunSession();
    EXPECT_EQ(due.Last, now);
    EXPECT_EQ(rider.Last, now);
    EXPECT_EQ(alone.Last, 0);
    due.Hours = 0;
    rider.Last = 0;
    Session->RunSession();
    EXPECT_EQ(rider.Last, 0);
}

TEST_F(NetSession, FailedDialsCountDownAndEndTheRun)
{
    const std::string rec = Dir + "/dial";
    fs::create_directories(rec);
    const std::string ini = Dir + "/kym.ini";
    WriteText(ini, "[DialUp]\nDialCommand=/bin/sh " + PeersDir() + "/fakedial.sh " + rec +
                       " dial %ENTRY% %USER% %PHONE%\nHangUpCommand=/bin/sh " + PeersDir() + "/fakedial.sh " + rec +
                       " hangup\n");
    Session->RAS1 = std::make_unique<TRAS>(ini);
    TRemoteConfig profile;
    profile.DialAttempts = 3;
    CurrentRemoteConfig = &profile;
    InternetSettings::Method = 2;
    InternetSettings::Account = "busy";
    InternetSettings::Password = "s3cret";
    EXPECT_FALSE(Session->TransferFilesNow());
    std::vector<std::string> dials;
    for (auto& l : Lines)
        if (l.rfind("Dialing RAS connection: ", 0) == 0)
            dials.push_back(l);
    EXPECT_EQ(dials, (std::vector<std::string>{"Dialing RAS connection: busy (3 retries)",
                                               "Dialing RAS connection: busy (2 retries)",
                                               "Dialing RAS connection: busy (1 retries)"}));
    EXPECT_EQ(InternetBusyCount.load(), 0);
    EXPECT_FALSE(Session->OperatorRun());
    for (auto& l : Lines)
        EXPECT_EQ(l.find("s3cret"), std::string::npos);

    // A good dial connects, and the operator run hangs up at its end.
    InternetSettings::Account = "isp";
    EXPECT_TRUE(Session->TransferFilesNow());
    EXPECT_EQ(Count("Dialing RAS connection: isp (3 retries)"), 1);
    EXPECT_EQ(Count("(2 retries)"), 1);
    EXPECT_NE(SessionFileText(rec + "/hangups").find("hangup"), std::string::npos);
    EXPECT_EQ(InternetBusyCount.load(), 0);
}

TEST_F(NetSession, OperatorRunsWaitForABackgroundSession)
{
    InternetBusyCount = 1;
    EXPECT_FALSE(Session->TransferFilesNow());
    EXPECT_FALSE(Session->OperatorRun());
    EXPECT_EQ(InternetBusyCount.load(), 1);
    InternetBusyCount = 0;
    EXPECT_TRUE(Session->UpdateWeatherMapsNow());
    EXPECT_EQ(InternetBusyCount.load(), 0);
}

TEST_F(NetSession, CancelStopsTheRunAfterTheCurrentFile)
{
    auto& first = AddFile(ifFTP, ".\\a.txt", "127.0.0.1:1/a.txt");
    auto& second = AddFile(ifFTP, ".\\b.txt", "127.0.0.1:1/b.txt");
    Session->OnOperatorLog = [this](const AnsiString& t) {
        Lines.push_back(t);
        if (t.rfind("Get ", 0) == 0)
            Session->Abort();   // Cancel pressed while the first file runs
    };
    EXPECT_TRUE(Session->TransferFilesNow());
    EXPECT_NE(first.Last, 0);
    EXPECT_EQ(second.Last, 0);
    EXPECT_EQ(Count("Operation Aborted"), 1);
    EXPECT_FALSE(Session->OperatorRun());
    EXPECT_EQ(InternetBusyCount.load(), 0);
}

// ---------------------------------------------------------------- transfer step

class NetTransfer : public SessionTest {
protected:
    static void SetUpTestSuite()
    {
        // One root per process: ctest runs the tests of this suite side by side.
        Root = std::string(KYM_TEST_BINARY_DIR) + "/net-session-ftp-" + std::to_string(getpid());
        fs::remove_all(Root);
        fs::create_directories(Root);
        Ftp = new TPeer;
        ASSERT_TRUE(Ftp->Start({Python(), PeersDir() + "/ftpd.py", "--root", Root}));
        Web = new TPeer;
        ASSERT_TRUE(Web->Start({Python(), PeersDir() + "/httpd.py"}));
    }
    static void TearDownTestSuite()
    {
        delete Ftp;
        delete Web;
        fs::remove_all(Root);
    }
    void SetUp() override
    {
        SessionTest::SetUp();
        ASSERT_TRUE(Ftp->Port > 0 && Web->Port > 0) << "the FTP and web peers did not start";
        for (auto& e : fs::directory_iterator(Root))
            fs::remove_all(e.path());
        Session->FTPPort = Ftp->Port;
    }
    std::string FtpHost() const { return "127.0.0.1"; }
    std::string WebHost() const { return "127.0.0.1:" + std::to_string(Web->Port); }

    static std::string Root;
    static TPeer* Ftp;
    static TPeer* Web;
};
std::string NetTransfer::Root;
TPeer* NetTransfer::Ftp = nullptr;
TPeer* NetTransfer::Web = nullptr;

TEST(NetTransferText, ListingLines)
{
    struct {
        const char* Line;
        bool Ok;
        const char* Size;
        const char* Name;
    } cases[] = {
        {"-rw-r--r--   1 owner group  1234 Dec 14 10:00 a file.jpg", true, "1234", "a file.jpg"},
        {"-rw-r--r--\t1\towner\tgroup\t5\tDec\t14\t2025\tb.gif", true, "5", "b.gif"},
        {"total 12", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        TStringList f;
        EXPECT_EQ(ParseListingLine(f, c.Line), c.Ok);
        if (c.Ok) {
            EXPECT_EQ(f[4], c.Size);
            EXPECT_EQ(f[8], c.Name);
        }
    }
}

TEST(NetTransferText, HTMLToText)
{
    struct {
        const char* Html;
        const char* Text;
    } cases[] = {
        {"<p>Hello</p><p>World</p>", "Hello\r\nWorld\r\n"},
        {"<html><head><title>x</title></head><body><script>var a;</script>Body &amp; soul</body></html>",
         "Body & soul "},
        {"<table><tr><td>a</td><td>b</td></tr></table><!-- hidden -->", "a b \r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExtractHTMLText(c.Html), c.Text) << c.Html;
    // Deep nesting does not run out of stack.
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<div>";
    ExtractHTMLText(deep + "x");
}

TEST_F(NetTransfer, WildcardSendSkipsFilesOfTheSameSize)
{
    WriteText(Data("out/a.txt"), "aaaa");
    WriteText(Data("out/b.txt"), "bbbbbb");
    WriteText(Data("out/c.txt"), "cc");
    WriteText(Data("out/.hidden.txt"), "h");
    fs::create_directories(Root + "/up");
    WriteText(Root + "/up/b.txt", "BBBBBB");   // same size: kept
    AddFile(ifFTP | ifTransmit, ".\\out\\*.txt", FtpHost() + "/up");
    EXPECT_TRUE(Session->TransferFilesNow());
    EXPECT_EQ(Count("Transmitting wildcard file: "), 2) << ::testing::PrintToString(Lines);
    EXPECT_EQ(Count("Skipping existing file: b.txt"), 1);
    EXPECT_EQ(SessionFileText(Root + "/up/a.txt"), "aaaa");
    EXPECT_EQ(SessionFileText(Root + "/up/b.txt"), "BBBBBB");
    EXPECT_FALSE(fs::exists(Root + "/up/.hidden.txt"));
}

TEST_F(NetTransfer, ReceivesKeepOldFilesOnFailureAndFetchNamedFiles)
{
    Cfg.TrackingCode = "T1";
    const AnsiString savedLogFolder = LogFolder;
    LogFolder = Data("Log/");
    fs::create_directories(Data("Log"));
    WriteText(Data("in/old.txt"), "old content");
    AddFile(ifFTP, ".\\in\\old.txt", FtpHost() + "/missing.txt");
    // A text schedule naming two files, one already here, and hostile names.
    fs::create_directories(Root + "/media");
    WriteText(Root + "/list.txt", "pic1.jpg\tx\nhave.jpg\tx\n../../evil.jpg\tx\n/etc/evil\tx\n");
    WriteText(Root + "/media/pic1.jpg", "picture one");
    WriteText(Root + "/media/have.jpg", "remote copy");
    WriteText(Data("in/have.jpg"), "local copy");
    auto& sched = AddFile(ifFTP | ifTextSchedule, ".\\in\\list.txt", FtpHost() + "/list.txt");
    sched.DataPath = "/media";
    EXPECT_TRUE(Session->TransferFilesNow());
    EXPECT_EQ(SessionFileText(Data("in/old.txt")), "old content");
    EXPECT_EQ(SessionFileText(Data("in/pic1.jpg")), "picture one");
    EXPECT_EQ(SessionFileText(Data("in/have.jpg")), "local copy");
    EXPECT_EQ(Count("Already have file: have.jpg"), 1);
    EXPECT_EQ(Count("Refused file name: "), 2);
    EXPECT_FALSE(fs::exists(Dir + "/evil.jpg"));
    EXPECT_FALSE(fs::exists(Data("evil.jpg")));
    // The transfer log: one failed, two completed (list and picture).
    std::string transfer;
    for (auto& e : fs::recursive_directory_iterator(Dir + "/data"))
        if (e.path().filename().string().find("transfer") != std::string::npos)
            transfer += SessionFileText(e.path().string());
    LogFolder = savedLogFolder;
    EXPECT_NE(transfer.find("\tF\told.txt\t"), std::string::npos) << transfer;
    EXPECT_NE(transfer.find("\tC\tpic1.jpg\t"), std::string::npos) << transfer;
    EXPECT_NE(transfer.find("\t1K\r\n"), std::string::npos) << transfer;
}

// The interruption schedule's reader (installed by the display) names the programs to fetch.
struct TFakeInterruption : TObject, IInterruptionEntry {
    explicit TFakeInterruption(AnsiString id) : Id(std::move(id)) {}
    AnsiString ProgramId() const override { return Id; }
    AnsiString Id;
};
bool FakeInterruptionReader(TObject*, const AnsiString& fileName, TObjectList& entries, bool, TDateTime&)
{
    std::istringstream lines(SessionFileText(fileName));
    for (std::string l; std::getline(lines, l);)
        entries.Add(new TFakeInterruption(l));
    return true;
}

TEST_F(NetTransfer, InterruptionScheduleFetchesItsPrograms)
{
    SetLoadInterruptionScheduleHook(FakeInterruptionReader);
    WriteText(Root + "/breaks.isc", "spot1.mpg\nspot2.mpg\n");
    fs::create_directories(Data("breaks"));
    WriteText(Root + "/clips/spot1.mpg", "one");
    WriteText(Root + "/clips/spot2.mpg", "two");
    auto& f = AddFile(ifFTP | ifInterruptionSchedule, ".\\breaks\\breaks.isc", FtpHost() + "/breaks.isc");
    f.DataPath = "/clips";
    EXPECT_TRUE(Session->TransferFilesNow());
    SetLoadInterruptionScheduleHook(nullptr);
    EXPECT_EQ(Count("Processing interruption schedule: .\\breaks\\breaks.isc"), 1) << ::testing::PrintToString(Lines);
    EXPECT_EQ(SessionFileText(Data("breaks/spot1.mpg")), "one");
    EXPECT_EQ(SessionFileText(Data("breaks/spot2.mpg")), "two");
}

TEST_F(NetTransfer, WildcardReceiveAndProtectedCleaning)
{
    WriteText(Root + "/pics/one.jpg", "1111");
    WriteText(Root + "/pics/two.jpg", "2222");
    WriteText(Root + "/pics/skip.gif", "x");
    WriteText(Root + "/keep.lst", "kept.jpg\nother.jpg\n");
    WriteText(Data("show/kept.jpg"), "k");
    WriteText(Data("show/stale.jpg"), "s");
    WriteText(Data("show/two.jpg"), "2222");   // same size: not fetched again
    WriteText(Data("show/.dot"), "d");
    WriteText(Data("show/locked.jpg"), "r");
    chmod(Data("show/locked.jpg").c_str(), 0444);
    auto& f = AddFile(ifFTP | ifClean, ".\\show\\*.jpg", FtpHost() + "/pics/*.jpg");
    f.Protected = "/keep.lst";
    EXPECT_TRUE(Session->TransferFilesNow());
    EXPECT_EQ(SessionFileText(Data("show/one.jpg")), "1111");
    EXPECT_EQ(Count("Skipping existing file: two.jpg"), 1);
    EXPECT_TRUE(fs::exists(Data("show/kept.jpg")));
    EXPECT_TRUE(fs::exists(Data("show/two.jpg")));
    EXPECT_TRUE(fs::exists(Data("show/.dot")));
    EXPECT_TRUE(fs::exists(Data("show/locked.jpg")));
    EXPECT_FALSE(fs::exists(Data("show/stale.jpg")));
    EXPECT_FALSE(fs::exists(Data("show/skip.gif")));
    EXPECT_EQ(Count("Retrieved 2 protected file names (remote)"), 1) << ::testing::PrintToString(Lines);
    EXPECT_EQ(Count("Cleaned 1 files"), 1);

    // A protected list that cannot be read anywhere cleans nothing.
    WriteText(Data("show/stale.jpg"), "s");
    fs::remove(Root + "/keep.lst");
    Lines.clear();
    EXPECT_TRUE(Session->TransferFilesNow());
    EXPECT_TRUE(fs::exists(Data("show/stale.jpg")));
    EXPECT_EQ(Count("Cleaning Files from"), 0);
}

TEST_F(NetTransfer, WebFilesThroughTheSessionClient)
{
    // PUT, then GET back with the HTML removed; a failed GET keeps the old file.
    WriteText(Data("web/page.html"), "<p>Hello</p><p>World</p>");
    AddFile(ifTransmit, ".\\web\\page.html", WebHost() + "/put/page.html");
    AddFile(ifStripHTML, ".\\web\\page.txt", WebHost() + "/stored/put/page.html");
    WriteText(Data("web/keep.txt"), "keep me");
    AddFile(0, ".\\web\\keep.txt", WebHost() + "/missing");
    EXPECT_TRUE(Session->TransferFilesNow());
    EXPECT_EQ(SessionFileText(Data("web/page.txt")), "Hello\r\nWorld\r\n") << ::testing::PrintToString(Lines);
    EXPECT_EQ(SessionFileText(Data("web/keep.txt")), "keep me");
    EXPECT_EQ(Count("HTTP Exception"), 0) << ::testing::PrintToString(Lines);
}

TEST_F(NetTransfer, AdapterRefusesAWrongCertificate)
{
    const std::string certs = std::string(KYM_TEST_BINARY_DIR) + "/net-session-certs";
    ASSERT_EQ(std::system((PeersDir() + "/make-certs.sh " + certs).c_str()), 0);
    TPeer tls;
    ASSERT_TRUE(tls.Start({Python(), PeersDir() + "/httpd.py", "--cert", certs + "/good.pem", "--key",
                           certs + "/good.key"}));
    WriteText(Data("tls.txt"), "before");
    AddFile(ifAccessMask, ".\\tls.txt", "127.0.0.1:" + std::to_string(tls.Port) + "/hello");
    EXPECT_TRUE(Session->TransferFilesNow());
    EXPECT_EQ(SessionFileText(Data("tls.txt")), "before");
    EXPECT_EQ(Count("Retrieved in"), 0);
}

// ---------------------------------------------------------------- schedule exchange

class NetExchange : public NetTransfer {
protected:
    void SetUp() override
    {
        NetTransfer::SetUp();
        InternetSettings::FTPServer = "127.0.0.1:" + std::to_string(Ftp->Port);
        InternetSettings::FTPUsername = "user";
        InternetSettings::FTPServerPassword = "pass";
        Session->FFTP->Passive = true;
    }
    void TearDown() override
    {
        UnitNumber = 0;
        NetTransfer::TearDown();
    }
    // The other unit: its own data root and session.
    void AsUnit(int unit, const std::string& root)
    {
        UnitNumber = unit;
        fs::create_directories(root);
        SetDataRoot(root + "/");
    }
    std::string PyStruct(const std::string& code)
    {
        return RunOut(Python() + " -c '" + code + "'");
    }
};

TEST(NetExchangeFiles, LockAndFileTimeRecordsAreBounded)
{
    TLockFile lock;
    lock.Mode = 1;
    lock.Records = {{100, "000001"}, {200, "000042"}};
    std::string bytes = WriteLockFile(lock);
    ASSERT_EQ(bytes.size(), 6u + 22u);
    bytes[2] = char(0x7F);   // a count far past the file
    TLockFile read;
    ASSERT_TRUE(ParseLockFile(bytes, read));
    EXPECT_EQ(read.Mode, 1);
    ASSERT_EQ(read.Records.size(), 2u);
    EXPECT_EQ(read.Records[1].Unit, "000042");
    EXPECT_FALSE(ParseLockFile(std::string(5, '\0'), read));

    TFileTimeRecord r;
    r.LocalName = "ky000042.scd";
    r.RemoteName = "0000ABCD.d01";
    r.FileSize = 77;
    std::string list = EncodeFileTimeRecord(r) + EncodeFileTimeRecord(r);
    struct {
        const char* Name;
        uint32_t SecondSize;
        size_t Cut;
        int Records;
    } cases[] = {
        {"two records", 356, 0, 2},
        {"size 0 reads as 356", 0, 0, 2},
        {"size under 356 ends", 355, 0, 1},
        {"size past the end ends", 357, 0, 1},
        {"one byte short ends", 356, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string s = list.substr(0, list.size() - c.Cut);
        for (int i = 0; i < 4; ++i)
            s[356 + i] = char((c.SecondSize >> (8 * i)) & 0xFF);
        TStringStream in(s);
        int n = 0;
        TFileTimeRecord out;
        while (ReadFileTimeRecord(in, out)) {
            ++n;
            EXPECT_EQ(out.RemoteName, "0000ABCD.d01");
        }
        EXPECT_EQ(n, c.Records);
    }
}

TEST_F(NetExchange, TwoUnitsExchangeOnlyWhatChanged)
{
    const std::string sender = Dir + "/sender", receiver = Dir + "/receiver";
    AsUnit(1, sender);
    WriteText(sender + "/Pages/a.gif", "GIF-A");
    WriteText(sender + "/Pages/page.mvq", NamingFile(0x411A2030, {".\\Pages\\a.gif", ".\\Pages\\page.mvq"}));
    WriteText(sender + "/Unit42.scd",
              NamingFile(0x421A4050, {".\\Pages\\page.mvq", "..\\..\\evil.gif", ".\\Pages\\gone.gif"}));
    auto* s = new TInternetSchedule;
    s->Key = 42;
    s->Schedule = ".\\Unit42.scd";
    s->AddToList();
    WriteText(Root + "/ky000042.log", "2026/12/14 10:00:00 Started Receive Pass\r\n");
    EXPECT_TRUE(Session->SendSchedulesNow());
    EXPECT_EQ(SessionFileText(sender + "/ky000042.log"), "2026/12/14 10:00:00 Started Receive Pass\r\n");
    EXPECT_FALSE(fs::exists(Root + "/ky000042.log"));
    EXPECT_FALSE(fs::exists(Root + "/filelock.kym"));
    // The file-time list, read with python's struct: three records, schedule last.
    const std::string records = PyStruct(
        "import struct,sys\n"
        "d=open(\"" + Root + "/filetime.d95\",\"rb\").read()\n"
        "for i in range(0,len(d),356):\n"
        " sz,_,fs,ft=struct.unpack_from(\"<iiiQ\",d,i); n=d[i+20]\n"
        " print(sz,fs,d[i+21:i+21+n].decode(),d[i+96:i+356].split(b\"\\0\")[0].decode())\n");
    std::istringstream lines(records);
    std::vector<std::string> rows;
    for (std::string l; std::getline(lines, l);)
        rows.push_back(l);
    ASSERT_EQ(rows.size(), 3u) << records;
    EXPECT_NE(rows[0].find("356 5 "), std::string::npos);
    EXPECT_NE(rows[0].find(".\\Pages\\a.gif"), std::string::npos);
    EXPECT_NE(rows[2].find("ky000042.scd"), std::string::npos);

    // The receiver gets all three; the hostile name stays out.
    Lines.clear();
    AsUnit(42, receiver);
    Cfg.MasterSchedule = ".\\Schedule.scd";
    auto other = std::make_unique<TInternetSession>();
    other->OnOperatorLog = [this](const AnsiString& t) { Lines.push_back(t); };
    EXPECT_TRUE(other->ReceiveSchedulesNow());
    EXPECT_EQ(SessionFileText(receiver + "/Pages/a.gif"), "GIF-A");
    EXPECT_EQ(SessionFileText(receiver + "/Schedule.scd"), SessionFileText(sender + "/Unit42.scd"));
    EXPECT_FALSE(fs::exists(Dir + "/evil.gif"));
    EXPECT_NE(SessionFileText(Root + "/ky000042.log").find(" Ended Receive Pass"), std::string::npos);
    EXPECT_FALSE(fs::exists(Root + "/filelock.kym"));

    // Nothing changed: nothing is stored again. A touched file goes under its old name.
    AsUnit(1, sender);
    auto before = fs::last_write_time(Root + "/filetime.d95");
    std::set<std::string> names;
    for (auto& e : fs::directory_iterator(Root))
        names.insert(e.path().filename().string());
    Session->SendSchedulesNow();
    EXPECT_EQ(fs::last_write_time(Root + "/filetime.d95"), before);
    fs::last_write_time(sender + "/Pages/a.gif", fs::last_write_time(sender + "/Pages/a.gif") + std::chrono::seconds(10));
    WriteText(sender + "/Pages/a.gif", "GIF-A2");
    fs::remove(sender + "/Pages/page.mvq");   // deleted: its record and remote file go
    Session->SendSchedulesNow();
    std::set<std::string> after;
    for (auto& e : fs::directory_iterator(Root))
        after.insert(e.path().filename().string());
    EXPECT_EQ(after.size(), names.size() - 1);
    EXPECT_TRUE(std::includes(names.begin(), names.end(), after.begin(), after.end()));
}

TEST_F(NetExchange, StaleLockIsRemovedAndTheSenderRefused)
{
    const TDateTime now = 46000.5;
    Session->Clock = [&] { return now; };
    const uint32_t t = uint32_t(std::llround((now - 25569.0) * 86400.0));
    // Two receivers, one two days old, written with python's struct.
    PyStruct("import struct\n"
             "open(\"" + Root + "/filelock.kym\",\"wb\").write(struct.pack(\"<BBi\",0,0,2)+struct.pack(\"<I7s\"," +
             std::to_string(t - 2 * 86400) + ",b\"000007\")+struct.pack(\"<I7s\"," + std::to_string(t - 60) +
             ",b\"000008\"))\n");
    UnitNumber = 1;
    Session->SendSchedulesNow();
    EXPECT_EQ(Count("Could not establish FTP lock"), 1);
    EXPECT_EQ(PyStruct("import struct\n"
                       "d=open(\"" + Root + "/filelock.kym\",\"rb\").read()\n"
                       "print(struct.unpack_from(\"<BBi\",d), d[10:16].decode(), len(d))\n"),
              "(0, 0, 1) 000008 17\n");
    // A receiver joins the other receiver and leaves its record alone at unlock.
    UnitNumber = 9;
    Lines.clear();
    Session->ReceiveSchedulesNow();
    EXPECT_EQ(Count("Could not establish FTP lock"), 0);
    EXPECT_EQ(PyStruct("import struct\n"
                       "d=open(\"" + Root + "/filelock.kym\",\"rb\").read()\n"
                       "print(struct.unpack_from(\"<BBi\",d)[2], d[10:16].decode())\n"),
              "1 000008\n");
}

TEST_F(NetExchange, ManyFilesInOneSecondGetDistinctNames)
{
    const TDateTime now = 46000.5;
    Session->Clock = [&] { return now + double(GetTickCount64()) / 86400000.0; };
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
        names.push_back(".\\m\\f" + std::to_string(i) + ".txt");
        WriteText(Data("m/f" + std::to_string(i) + ".txt"), std::to_string(i));
    }
    WriteText(Data("Big.scd"), NamingFile(0x421A4050, names));
    auto* s = new TInternetSchedule;
    s->Key = 5;
    s->Schedule = ".\\Big.scd";
    s->AddToList();
    UnitNumber = 1;
    EXPECT_TRUE(Session->SendSchedulesNow());
    int files = 0;
    for (auto& e : fs::directory_iterator(Root))
        files += e.path().filename().string().find(".d") == 8 && e.path().filename() != "filetime.d95";
    EXPECT_EQ(files, 301);
}

// ---------------------------------------------------------------- weather maps, scripts

using NetScript = NetTransfer;

TEST(NetScriptText, Variables)
{
    TStringList v;
    v.SetValue("User", "ann");
    v.SetValue("Id", "7");
    struct {
        const char* In;
        const char* Out;
    } cases[] = {
        {"100%%", "100%"},
        {"/x?u=%User%&id=%Id%", "/x?u=ann&id=7"},
        {"%User%tail", "anntail"},
        {"%Unknown%-", "-"},
        {"%User", "ann"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SubstituteVariables(v, c.In), c.Out) << c.In;
    AnsiString value;
    EXPECT_TRUE(ExtractAfter("id=abc,def", "id=", value));
    EXPECT_EQ(value, "abc");
    EXPECT_TRUE(ExtractAfter("id=ab\r\nc", "id=", value));
    EXPECT_EQ(value, "ab");
    EXPECT_TRUE(ExtractAfter("id=" + std::string(400, 'x'), "id=", value));
    EXPECT_EQ(value.size(), 255u);
    EXPECT_FALSE(ExtractAfter("nothing", "id=", value));
}

TEST_F(NetScript, LoginScriptFetchesFilesOnItsHostOnly)
{
    WriteText(Data("login.ini"),
              "[Account]\nType=POST\nCommand=/login\nParm1=user=%Username%&pw=%Password%&token=T0K3N,\n"
              "Search1=token=\nExtract1=Token\nSearch2=pw=\nExtract2=Password\n"
              "[Directory]\nType=GET\nCommand=/hello\nSearch1=Hello\nExtract1=Greeting\n"
              "[Files]\nfetched.txt=/bytes/%Token%\nother.txt=http://elsewhere/x\n..\\escape.txt=/hello\n");
    WriteText(Data("fetched.txt"), "old");
    auto& f = AddFile(0, ".\\script.out", WebHost() + "/unused");
    f.Account = ".\\login.ini";
    f.Password = "hunter2";
    EXPECT_TRUE(Session->TransferFilesNow());
    EXPECT_EQ(Count("Setting Token equal to T0K3N"), 1) << ::testing::PrintToString(Lines);
    EXPECT_EQ(Count("Setting Greeting equal to , world"), 0);
    EXPECT_EQ(Count("Setting Greeting equal to "), 1);
    EXPECT_EQ(Count("Refused request: http://elsewhere/x"), 1);
    EXPECT_EQ(Count("Refused file name: ..\\escape.txt"), 1);
    for (auto& l : Lines)
        EXPECT_EQ(l.find("hunter2"), std::string::npos) << l;
    // /bytes/T0K3N is no number: the peer fails it and the old file stays.
    EXPECT_EQ(SessionFileText(Data("fetched.txt")), "old");
    EXPECT_FALSE(fs::exists(Dir + "/escape.txt"));
}

TEST_F(NetScript, FailuresStopTheScript)
{
    WriteText(Data("put.ini"), "[Account]\nType=PUT\nCommand=/x\n[Files]\na.txt=/hello\n");
    WriteText(Data("miss.ini"), "[Account]\nType=GET\nCommand=/bytes/2000\nSearch1=zzz\nExtract1=V\n");
    auto& f = AddFile(0, ".\\o", WebHost() + "/");
    f.Account = ".\\put.ini";
    EXPECT_TRUE(Session->TransferFilesNow());
    EXPECT_EQ(Count("Unknown command: PUT in command file."), 1);
    EXPECT_FALSE(fs::exists(Data("a.txt")));
    f.Account = ".\\miss.ini";
    Lines.clear();
    EXPECT_TRUE(Session->TransferFilesNow());
    EXPECT_EQ(Count("Could not find match for: V"), 1);
    for (auto& l : Lines)
        EXPECT_LE(l.size(), 1024u);
}

TEST_F(NetScript, WeatherMapsGoToTheWeatherFolder)
{
    TRegistry reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(Session->RegKey + "\\Internet-Weather", true));
    reg.WriteString("Site", WebHost());
    reg.WriteString("MaxTemp", "/bytes/100");
    reg.WriteString("MinTemp", "/bytes/50");
    reg.WriteString("TodaysFronts", "/missing");
    InternetSettings::WeatherMaxTemp = "hi.jpg";
    InternetSettings::WeatherTodaysFronts = ".\\maps\\front.jpg";
    WriteText(Data("maps/front.jpg"), "old front");
    EXPECT_TRUE(Session->UpdateWeatherMapsNow());
    EXPECT_EQ(fs::file_size(Data("Graphics/Weather/hi.jpg")), 100u);
    EXPECT_FALSE(fs::exists(Data("Graphics/Weather/lo.jpg")));
    EXPECT_EQ(SessionFileText(Data("maps/front.jpg")), "old front");
}

} // namespace

// Web posting into a folder, onto an FTP server and by PUT; the posting dialogs and the
// internet session window.
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/uBase64.h"
#include "foundation/uConfig.h"
#include "net/uInternetControls.h"
#include "foundation/uViewerClassId.h"
#include "foundation/ui/uLogWindow.h"
#include "model/uSched.h"
#include "net/uInternet.h"
#include "net/uInternetConnection.h"
#include "net/uInternetPost.h"
#include "net/uInternetSession.h"
#include "net/ui/fInternet.h"
#include "net/ui/fInternetPost.h"
#include "platform/sys/clock.h"
#include "platform/sys/paths.h"
#include "tests/net/net_peers.h"

using namespace kym;
using namespace kym::testnet;
namespace fs = std::filesystem;

namespace {

QApplication& App()
{
    static int argc = 1;
    static char name[] = "net_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = qobject_cast<QApplication*>(QCoreApplication::instance())
                                   ? qobject_cast<QApplication*>(QCoreApplication::instance())
                                   : new QApplication(argc, argv);
    return *app;
}

std::string PostingFileText(const std::string& name)
{
    std::ifstream f(name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}
void PostingWriteText(const std::string& name, const std::string& text)
{
    fs::create_directories(fs::path(name).parent_path());
    std::ofstream(name, std::ios::binary) << text;
}
std::string PostingRunOut(const std::string& cmd)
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
std::string NamingPage(const std::vector<std::string>& names)
{
    std::string s;
    auto le = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            s += char((v >> (8 * i)) & 0xFF);
    };
    le(0x411A2030);
    // A page of 64 x 48 at 96 pixels per inch.
    for (uint32_t v : {9u, 20u, 64u, 48u, 96u, 0u})
        le(v);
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
TSched* Entry(int32_t mode, const std::string& name)
{
    auto* e = new TSched;
    e->Mode = mode;
    e->Name = name;
    return e;
}

// Rows of the index table and the cells of each, counted by python's html.parser.
std::string IndexShape(const std::string& file)
{
    const std::string script =
        "import sys\n"
        "from html.parser import HTMLParser\n"
        "class P(HTMLParser):\n"
        "  def __init__(s):\n"
        "    super().__init__(); s.depth=0; s.rows=[]\n"
        "  def handle_starttag(s,t,a):\n"
        "    if t=='table': s.depth+=1\n"
        "    if s.depth==1 and t=='tr': s.rows.append(0)\n"
        "    if s.depth==1 and t=='td': s.rows[-1]+=1\n"
        "  def handle_endtag(s,t):\n"
        "    if t=='table': s.depth-=1\n"
        "p=P(); p.feed(open(sys.argv[1]).read()); print(','.join(map(str,p.rows)))\n";
    PostingWriteText(file + ".py", script);
    return PostingRunOut(Python() + " " + file + ".py " + file);
}

class NetPosting : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        Dir = std::string(KYM_TEST_BINARY_DIR) + "/net-posting/" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(Dir);
        fs::create_directories(Dir + "/data/Pages");
        SetDataRoot(Dir + "/data/");
        InternetConnection().SetHTTPProxyKind(-1);
        InternetConnection().SetFTPProxyKind(-1);
        Poster.OnLog = [this](const AnsiString& t) { Lines.push_back(t); };
        // Seven pages, the first naming two pictures, itself, and a file outside the root.
        PostingWriteText(Dir + "/data/Pages/a.gif", "GIF-A");
        PostingWriteText(Dir + "/data/Pages/b.gif", "GIF-B");
        PostingWriteText(Dir + "/outside.gif", "secret");
        PostingWriteText(Dir + "/data/Pages/p1.mvq",
                  NamingPage({".\\Pages\\a.gif", ".\\Pages\\B.gif", ".\\Pages\\p2.mvq", "..\\outside.gif"}));
        for (int i = 2; i <= 7; ++i)
            PostingWriteText(Dir + "/data/Pages/p" + std::to_string(i) + ".mvq", NamingPage({}));
    }
    void TearDown() override { SetDataRoot(""); }
    TSchedChain EightEntries()
    {
        TSchedChain chain;
        for (int i = 1; i <= 7; ++i)
            AppendSched(chain, Entry(smFile, ".\\Pages\\p" + std::to_string(i) + ".mvq"));
        AppendSched(chain, Entry(smFile, ".\\Pages\\p1.mvq"));   // twice: posted once, two cells
        return chain;
    }
    int Count(const std::string& part) const
    {
        return int(std::count_if(Lines.begin(), Lines.end(), [&](auto& l) { return l.find(part) != std::string::npos; }));
    }

    std::string Dir;
    TPostSession Poster;
    std::vector<std::string> Lines;
};

TEST(NetPostingNames, WebNamesAndSettings)
{
    struct {
        const char* In;
        const char* Out;
    } cases[] = {
        {".\\Pages\\Show.MVQ", "pages\\show.mvq"},
        {"\\\\server\\share\\Pic.gif", "pic.gif"},
        {"C:\\Art\\Logo.GIF", "logo.gif"},
        {"Plain.gif", "plain.gif"},
        {".\\..\\up.gif", ""},
        {"Pages\\..\\..\\x.gif", ""},
        {"\\root.gif", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WebName(c.In), c.Out) << c.In;

    TPostSettings s = ParsePostSettings("ROOT=c:\\web");
    EXPECT_EQ(s.Flags, pfJPEGOnly);
    s.Root = "ftp://host/my site";
    s.Password = "pa ss";
    s.Flags = 0x49;
    const TPostSettings back = ParsePostSettings(PostSettingsText(s));
    EXPECT_EQ(back.Root, "ftp://host/my site");
    EXPECT_EQ(back.Password, "pa ss");
    EXPECT_EQ(back.Flags, 0x49);
    EXPECT_EQ(PostSettingsText(s).find("pa ss"), std::string::npos);
}

TEST_F(NetPosting, FolderTargetRowsOfSixAndEveryFileOnce)
{
    const std::string site = Dir + "/site";
    TSchedChain chain = EightEntries();
    // Three packages of one name, each holding one page.
    for (int i = 0; i < 3; ++i) {
        TSched* pkg = Entry(smPackage, "Group");
        pkg->Contents.Add(Entry(smFile, ".\\Pages\\p2.mvq"));
        AppendSched(chain, pkg);
    }
    Poster.PostSchedule("ROOT=" + site + "/ SCHED=index.html FLAGS=0", chain.get());
    EXPECT_EQ(IndexShape(site + "/index.html"), "6,5\n");
    EXPECT_EQ(PostingFileText(site + "/pages/a.gif"), "GIF-A");
    EXPECT_EQ(PostingFileText(site + "/pages/b.gif"), "GIF-B");
    EXPECT_TRUE(fs::exists(site + "/pages/p1.mvq"));
    EXPECT_FALSE(fs::exists(site + "/outside.gif"));
    EXPECT_EQ(Count("Transferring into: " + site + "/pages/p1.mvq"), 1);
    for (const char* pkg : {"pkg_group.html", "pkg_group_1.html", "pkg_group_2.html"})
        EXPECT_TRUE(fs::exists(site + "/" + pkg)) << pkg;
    const std::string viewer = PostingFileText(site + "/pages/p3.html");
    EXPECT_NE(viewer.find(std::string("<object classid=\"clsid:") + std::string(ViewerClassIdWithoutBraces()) + "\"\r\n"), std::string::npos);
    EXPECT_NE(viewer.find(" <param name=\"filename\" value=\"pages\\p3.mvq\">\r\n"), std::string::npos);
    EXPECT_NE(viewer.find(kDefaultControlCodebase), std::string::npos);
}

TEST_F(NetPosting, HostileValuesStayEscaped)
{
    const std::string site = Dir + "/site";
    TSchedChain chain;
    AppendSched(chain, Entry(smFile, ".\\Pages\\p2.mvq"));
    AppendSched(chain, Entry(smFile, ".\\..\\outside.gif"));
    Poster.PostSchedule("ROOT=" + site + "/ SCHED=..\\index.html WEB=\"http://x/\\\"><script>\" FLAGS=0",
                        chain.get());
    EXPECT_FALSE(fs::exists(Dir + "/index.html"));
    EXPECT_EQ(Count("Refused file name: ..\\index.html"), 1);
    EXPECT_EQ(Count("Refused file name: .\\..\\outside.gif"), 1);
    const std::string viewer = PostingFileText(site + "/pages/p2.html");
    EXPECT_EQ(viewer.find("<script>"), std::string::npos) << viewer;
}

class NetPostingPeers : public NetPosting {
protected:
    static void SetUpTestSuite()
    {
        Root = std::string(KYM_TEST_BINARY_DIR) + "/net-posting-ftp-" + std::to_string(getpid());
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
    static std::string Root;
    static TPeer* Ftp;
    static TPeer* Web;
};
std::string NetPostingPeers::Root;
TPeer* NetPostingPeers::Ftp = nullptr;
TPeer* NetPostingPeers::Web = nullptr;

TEST_F(NetPostingPeers, FTPAndPut)
{
    TSchedChain chain = EightEntries();
    Poster.PostSchedule("ROOT=ftp://user:pass@127.0.0.1:" + std::to_string(Ftp->Port) +
                            "/site SCHED=index.html FLAGS=32",
                        chain.get());
    EXPECT_EQ(IndexShape(Root + "/site/index.html"), "6,2\n") << ::testing::PrintToString(Lines);
    EXPECT_EQ(PostingFileText(Root + "/site/pages/a.gif"), "GIF-A");
    // Each page is posted as the JPEG of its picture; the file outside the data root is
    // refused; the transfers themselves all succeed.
    EXPECT_EQ(Count("JPEG Generation exception: "), 0) << ::testing::PrintToString(Lines);
    for (int i = 1; i <= 7; ++i) {
        const std::string jpeg = Root + "/site/pages/p" + std::to_string(i) + ".jpg";
        EXPECT_EQ(QImage(QString::fromStdString(jpeg), "JPEG").size(), QSize(64, 48)) << jpeg;
    }
    EXPECT_EQ(Count("Graphic exception: Refused file name ..\\outside.gif"), 1);
    EXPECT_EQ(Count("Exception: "), 0);
    for (auto& l : Lines)
        EXPECT_EQ(l.find("pass@"), std::string::npos) << l;

    Lines.clear();
    TPostSession put;
    put.OnLog = [this](const AnsiString& t) { Lines.push_back(t); };
    TSchedChain one;
    AppendSched(one, Entry(smFile, ".\\Pages\\p1.mvq"));
    put.PostSchedule("ROOT=http://127.0.0.1:" + std::to_string(Web->Port) + "/site SCHED=index.html FLAGS=0",
                     one.get());
    EXPECT_EQ(Count("Exception: "), 0) << ::testing::PrintToString(Lines);
    THTTPControl http;
    http.Host = "127.0.0.1:" + std::to_string(Web->Port);
    TStringStream body;
    http.Get("/stored/site/pages/a.gif", "", body);
    EXPECT_EQ(body.DataString(), "GIF-A");
}

// ---------------------------------------------------------------- windows

TEST(NetPostingForms, PostDialogKeepsTheSettings)
{
    App();
    TfrmInternetPost dialog;
    dialog.LoadSettings("ROOT=ftp://h/site WEB=http://h/site SCHED=index.html FLAGS=" + std::to_string(0x100 | 0x24) +
                        " PASSWORD=" + Base64Encode("pw"));
    EXPECT_FALSE(dialog.edtActiveX->isEnabled());
    EXPECT_EQ(dialog.edtActiveX->text().toStdString(), "http://h/site/MVQView.cab#version=1,1,1,0");
    EXPECT_FALSE(dialog.chkBoxes[4]->isEnabled());
    EXPECT_EQ(dialog.edtPassword->echoMode(), QLineEdit::Password);
    dialog.chkBoxes[0]->setChecked(true);
    const TPostSettings s = ParsePostSettings(dialog.SaveSettings());
    EXPECT_EQ(s.Flags, 0x125);
    EXPECT_EQ(s.Password, "pw");
}

TEST(NetSessionWindow, BackgroundThreadEndsAndReleasesTheCount)
{
    App();
    InternetSettings::Reset();
    ClearInternetFiles();
    InternetBusyCount = 0;
    LastInternetSession = 0;
    TfrmInternet window;
    TDateTime now = 45000.5;
    window.Session().Clock = [&] { return now; };
    window.PollInternet();
    EXPECT_FALSE(window.SessionRunning());
    now += 91.0 / 86400;
    window.PollInternet();
    window.PollInternet();   // at most one thread
    for (int i = 0; i < 200 && InternetBusyCount.load() > 0; ++i)
        Sleep(10);
    EXPECT_EQ(InternetBusyCount.load(), 0);
    EXPECT_FALSE(window.SessionRunning());
    EXPECT_GT(LastInternetSession.load(), 45000.5);

    // An operator run shows its lines and ends with the Close button.
    window.UpdateWeatherMapsNow();
    EXPECT_EQ(window.btnCancel->text().toStdString(), "Close");
    EXPECT_TRUE(window.btnCancel->isEnabled());
}

TEST(NetSessionWindow, ExitStopsARunningSession)
{
    App();
    InternetSettings::Reset();
    ClearInternetFiles();
    InternetBusyCount = 0;
    LastInternetSession = 0;
    // A peer that accepts and never answers keeps the session busy.
    std::atomic<bool> stop{false};
    TScriptServer silent([&](int) {
        while (!stop)
            TScriptServer::Pause(20);
    });
    auto* f = new TInternetFile;
    f->Flags = 0;
    f->Hours = 1;
    f->Local = ".\\never.txt";
    f->Remote = "127.0.0.1:" + std::to_string(silent.Port) + "/x";
    f->AddToList();
    {
        TfrmInternet window;
        TDateTime now = 45000.5;
        window.Session().Clock = [&] { return now; };
        window.Session().FHTTP->TimeOut = 60;
        window.PollInternet();
        now += 91.0 / 86400;
        window.PollInternet();
        EXPECT_TRUE(window.SessionRunning());
        Sleep(200);
        EXPECT_TRUE(window.StopSession(5000));
    }
    stop = true;
    ClearInternetFiles();
    EXPECT_EQ(InternetBusyCount.load(), 0);
}

} // namespace

namespace {

// Keeps the windows on screen for a look (KYM_SHOW_MS milliseconds) when asked.
void ShowForALook()
{
    const char* ms = getenv("KYM_SHOW_MS");
    const uint64_t until = GetTickCount64() + (ms ? uint64_t(atoi(ms)) : 0);
    do
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    while (GetTickCount64() < until);
}

TEST(NetSessionWindow, LayoutOfTheWindows)
{
    App();
    TfrmInternet window;
    window.move(0, 0);
    window.show();
    for (const char* l : {"Get \"ftp://ftp.lan/pics/*.jpg\" into \".\\Pages\\*.jpg\" every 4 hours.",
                          "Retrieved 2 protected file names (remote)", "Retrieving wildcard file: one.jpg",
                          "Retrieved 4 byte(s) in 3ms", "Cleaning Files from: /data/show/", "Cleaned 1 files"})
        window.LogLine(l);
    EXPECT_EQ(window.windowTitle().toStdString(), "Internet Communications");
    EXPECT_EQ(window.size(), QSize(614, 313));
    EXPECT_NEAR(window.btnCancel->x() + window.btnCancel->width() / 2.0, 614 / 2.0, 1);
    EXPECT_EQ(window.btnCancel->text().toStdString(), "Close");

    TfrmInternetPost post;
    post.LoadSettings("ROOT=ftp://ftp.lan/site WEB=http://www.lan/site SCHED=index.html FLAGS=12 USER=web");
    post.move(620, 0);
    post.show();
    EXPECT_EQ(post.windowTitle().toStdString(), "Internet Post");

    TfrmPostLog log;
    log.move(0, 340);
    log.show();
    log.log->AddLine("Transferring into: ftp://web:***@ftp.lan/site/pages/p1.mvq");
    log.log->AddLine("Graphic exception: Refused file name ..\\outside.gif");
    EXPECT_EQ(log.windowTitle().toStdString(), "Internet Posting");
    ShowForALook();
}

} // namespace

// The FTP clients against pyftpdlib and against scripted peers for what pyftpdlib does not do
// (a refused PORT, mode "Z", a stranger on the data port).
#include <zlib.h>

#include <fstream>
#include <sstream>
#include <filesystem>

#include "net/uInternetConnection.h"
#include "net/uInternetControls.h"
#include "net/uSimpleFTP.h"
#include "platform/sys/clock.h"
#include "tests/net/net_peers.h"

using namespace kym;
using namespace kym::testnet;

namespace {

std::string FtpFileText(const std::string& name)
{
    std::ifstream f(name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class NetFtp : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        InternetConnection().SetFTPProxyKind(-1);
        Root = ScratchDir("ftp-root");
        std::ofstream(Root + "/hello.txt") << "hello file";
        Peer = new TPeer;
        ASSERT_TRUE(Peer->Start({Python(), PeersDir() + "/ftpd.py", "--root", Root}));
        Bounce = new TPeer;
        ASSERT_TRUE(Bounce->Start({Python(), PeersDir() + "/ftpd.py", "--root", Root, "--masquerade", "127.0.0.2"}));
    }
    static void TearDownTestSuite()
    {
        delete Peer;
        delete Bounce;
    }
    void Connect(TSimpleFTP& ftp, int port = 0)
    {
        ftp.DefaultTimeOut = 5;
        ftp.SetOnDebug([this](TObject*, const AnsiString& t) { Log.push_back(t); });
        ASSERT_TRUE(ftp.Connect("127.0.0.1", port ? port : Peer->Port));
        ASSERT_TRUE(ftp.Login("user", "pass"));
    }
    bool Logged(const std::string& part) const
    {
        return std::any_of(Log.begin(), Log.end(), [&](auto& l) { return l.find(part) != std::string::npos; });
    }

    static std::string Root;
    static TPeer* Peer;
    static TPeer* Bounce;
    std::vector<std::string> Log;
};
std::string NetFtp::Root;
TPeer* NetFtp::Peer = nullptr;
TPeer* NetFtp::Bounce = nullptr;

TEST_F(NetFtp, StoreRetrieveListWithAwkwardNamesBothModes)
{
    for (uint8_t mode : {uint8_t(1), uint8_t(2)}) {
        TSimpleFTP ftp;
        ftp.DataConnectionMode = mode;
        Connect(ftp);
        for (std::string name : {"plain.txt", "with blank.txt", "say \"hi\".txt"}) {
            name = std::to_string(mode) + name;
            std::string data = "data of " + name + std::string(3000, 'z');
            TStringStream out(data);
            ftp.SetType('I', 0);
            ASSERT_TRUE(ftp.Store(name, out, int64_t(data.size()))) << name;
            EXPECT_TRUE(Logged("Command: <STOR " + TSimpleFTP::QuoteName(name) + ">")) << name;
            TStringStream back;
            ASSERT_TRUE(ftp.Retrieve(back, name)) << name;
            EXPECT_TRUE(back.DataString() == data) << name;
        }
        TStringStream listing;
        ASSERT_TRUE(ftp.List(listing, ""));
        EXPECT_NE(listing.DataString().find(std::to_string(mode) + "plain.txt"), std::string::npos);
        EXPECT_EQ(ftp.DataConnectionMode, mode);
        EXPECT_TRUE(ftp.Quit());
    }
    EXPECT_EQ(TSimpleFTP::QuoteName("a \"b\""), "\"a \"\"b\"\"\"");
    EXPECT_EQ(TSimpleFTP::QuoteName("plain"), "plain");
}

TEST_F(NetFtp, FailedRetrieveAbortsUntilReconnect)
{
    TSimpleFTP ftp;
    Connect(ftp);
    TStringStream out;
    EXPECT_FALSE(ftp.Retrieve(out, "missing.txt"));
    EXPECT_EQ(ftp.ReplyCode, "550");
    EXPECT_TRUE(ftp.Aborted);
    Log.clear();
    EXPECT_FALSE(ftp.SendCommand("NOOP", 5, true));
    EXPECT_FALSE(Logged("NOOP"));
    Connect(ftp);
    EXPECT_FALSE(ftp.Aborted);
    EXPECT_TRUE(ftp.SendCommand("NOOP", 5, true));
}

TEST_F(NetFtp, NoPasswordInTheLog)
{
    TSimpleFTP ftp;
    ftp.DefaultTimeOut = 5;
    ftp.SetOnDebug([this](TObject*, const AnsiString& t) { Log.push_back(t); });
    ASSERT_TRUE(ftp.Connect("127.0.0.1", Peer->Port));
    ASSERT_TRUE(ftp.Login("keeper", "s3cr3t-ftp"));
    TFTPControl control;
    control.OnDebug = [this](TObject*, const AnsiString& t) { Log.push_back(t); };
    ASSERT_TRUE(control.ConnectTo("127.0.0.1:" + std::to_string(Peer->Port)));
    ASSERT_TRUE(control.Login("keeper", "s3cr3t-ftp", ""));
    EXPECT_TRUE(Logged("PASS"));
    EXPECT_FALSE(Logged("s3cr3t-ftp"));
}

TEST_F(NetFtp, LineBreaksInNamesAreRefusedUnsent)
{
    std::ofstream(Root + "/keep.txt") << "keep";
    TSimpleFTP ftp;
    Connect(ftp);
    TStringStream out;
    Log.clear();
    for (const char* name : {"x\r\nDELE keep.txt", "x\nDELE keep.txt", "x\rDELE keep.txt"}) {
        EXPECT_FALSE(ftp.Retrieve(out, name));
        EXPECT_FALSE(ftp.SendCommand(std::string("DELE ") + name, 5, true));
    }
    EXPECT_FALSE(ftp.SendCommand(std::string("DELE keep.txt\0x", 15), 5, true));
    EXPECT_EQ(FtpFileText(Root + "/keep.txt"), "keep");
    EXPECT_FALSE(Logged("Command: <RETR"));
}

TEST_F(NetFtp, PassiveDataGoesToTheControlPeer)
{
    TSimpleFTP ftp;
    ftp.DataConnectionMode = 2;
    Connect(ftp, Bounce->Port);
    TStringStream back;
    ASSERT_TRUE(ftp.Retrieve(back, "hello.txt"));
    EXPECT_EQ(back.DataString(), "hello file");
    EXPECT_TRUE(Logged("PASV names 127.0.0.2, connecting to 127.0.0.1"));

    auto control = std::make_unique<TFTPControl>();
    ASSERT_TRUE(control->ConnectTo("127.0.0.1:" + std::to_string(Bounce->Port)));
    ASSERT_TRUE(control->Login("user", "pass", ""));
    TMemoryStream data;
    ASSERT_TRUE(control->Retrieve("hello.txt", data, 'I'));
    EXPECT_EQ(data.Size(), 10);
}

// A scripted FTP server: one control connection; `answer` gets each command line and returns
// the reply text (empty: no reply).
class TScriptFtp {
public:
    using TAnswer = std::function<std::string(const std::string& command, int fd)>;
    explicit TScriptFtp(TAnswer answer)
        : Server([answer](int fd) {
              TScriptServer::SendText(fd, "220-scripted peer\r\n220-second line\r\n220 ready\r\n");
              std::string pending;
              for (;;) {
                  std::string got = TScriptServer::ReadUntil(fd, "\r\n", 8000);
                  if (got.empty())
                      return;
                  pending += got;
                  size_t eol;
                  while ((eol = pending.find("\r\n")) != std::string::npos) {
                      std::string command = pending.substr(0, eol);
                      pending.erase(0, eol + 2);
                      std::string reply = answer(command, fd);
                      if (!reply.empty())
                          TScriptServer::SendText(fd, reply);
                      if (command == "QUIT")
                          return;
                  }
              }
          })
    {
    }
    TScriptServer Server;
};

// Connects a data connection to the client's PORT address, optionally from another address.
int ConnectToPort(const std::string& command, const char* from = nullptr)
{
    int a, b, c, d, p1, p2;
    std::sscanf(command.c_str(), "PORT %d,%d,%d,%d,%d,%d", &a, &b, &c, &d, &p1, &p2);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (from) {
        sockaddr_in src{};
        src.sin_family = AF_INET;
        inet_pton(AF_INET, from, &src.sin_addr);
        bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(p1 * 256 + p2));
    to.sin_addr.s_addr = htonl(uint32_t(a << 24 | b << 16 | c << 8 | d));
    connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    return fd;
}

std::string Deflate(const std::string& data)
{
    uLongf size = compressBound(uLong(data.size()));
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), uLong(data.size()));
    out.resize(size);
    return out;
}

std::string Inflate(const std::string& data)
{
    std::string out(1 << 20, '\0');
    uLongf size = uLongf(out.size());
    uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), uLong(data.size()));
    out.resize(size);
    return out;
}

// Answers log-in, TYPE, MODE and NOOP; PORT refused; PASV served by a listener whose
// connection gets `payload` for RETR or is read for STOR into `stored`.
struct TPassiveScript {
    std::string Payload;
    // Sends the download its own way, in place of Payload at once.
    std::function<void(int data)> SendPayload;
    std::string Stored;
    int PortCommands = 0;
    int Listener = -1;
    std::string operator()(const std::string& c, int fd)
    {
        if (c.rfind("USER", 0) == 0)
            return "331 password\r\n";
        if (c.rfind("PASS", 0) == 0)
            return "230 in\r\n";
        if (c.rfind("TYPE", 0) == 0 || c.rfind("MODE", 0) == 0 || c == "NOOP" || c.rfind("ALLO", 0) == 0)
            return "200 ok\r\n";
        if (c.rfind("PORT", 0) == 0) {
            ++PortCommands;
            return "500 PORT not allowed here\r\n";
        }
        if (c == "PASV") {
            Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bind(Listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
            listen(Listener, 1);
            socklen_t len = sizeof a;
            getsockname(Listener, reinterpret_cast<sockaddr*>(&a), &len);
            int port = ntohs(a.sin_port);
            return "227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256) + ").\r\n";
        }
        if (c.rfind("RETR", 0) == 0 || c.rfind("STOR", 0) == 0) {
            // A client that read the passive address wrongly never comes: refused in time.
            pollfd ready{Listener, POLLIN, 0};
            const int data = poll(&ready, 1, 10000) == 1 ? accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
            close(Listener);
            if (data < 0)
                return "425 no data connection came\r\n";
            TScriptServer::SendText(fd, "150 opening\r\n");
            if (c[0] == 'R' && SendPayload)
                SendPayload(data);
            else if (c[0] == 'R')
                TScriptServer::SendText(data, Payload);
            else
                Stored = TScriptServer::ReadUntil(data, "\x01never", 3000);
            close(data);
            return "226 done\r\n";
        }
        if (c == "QUIT")
            return "221 bye\r\n";
        return "502 unknown\r\n";
    }
};

TEST_F(NetFtp, RefusedPortFallsBackToPassiveForGood)
{
    auto script = std::make_shared<TPassiveScript>();
    script->Payload = "passive data";
    TScriptFtp peer([script](const std::string& c, int fd) { return (*script)(c, fd); });
    TSimpleFTP ftp;
    ftp.DefaultTimeOut = 5;
    ftp.SetOnDebug([this](TObject*, const AnsiString& t) { Log.push_back(t); });
    ASSERT_TRUE(ftp.Connect("127.0.0.1", peer.Server.Port));
    EXPECT_EQ(ftp.ReplyText, "220-scripted peer\r\n220-second line\r\n220 ready");
    ASSERT_TRUE(ftp.Login("u", "p"));
    for (int i = 0; i < 2; ++i) {
        TStringStream out;
        ASSERT_TRUE(ftp.Retrieve(out, "f"));
        EXPECT_EQ(out.DataString(), "passive data");
        EXPECT_EQ(ftp.DataConnectionMode, 2);
    }
    EXPECT_EQ(script->PortCommands, 1);
    ftp.Quit();
}

TEST_F(NetFtp, ModeZInflatesAndDeflates)
{
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "line " + std::to_string(i) + "\n";
    auto script = std::make_shared<TPassiveScript>();
    script->Payload = Deflate(text);
    TScriptFtp peer([script](const std::string& c, int fd) { return (*script)(c, fd); });
    TSimpleFTP ftp;
    ftp.DataConnectionMode = 2;
    Connect(ftp, peer.Server.Port);
    ASSERT_TRUE(ftp.SetTransferMode('Z'));
    TStringStream out;
    ASSERT_TRUE(ftp.Retrieve(out, "f"));
    EXPECT_EQ(out.DataString(), text);

    TStringStream up(text);
    ASSERT_TRUE(ftp.Store("g", up, -1));
    EXPECT_LT(script->Stored.size(), text.size() / 3);
    EXPECT_EQ(Inflate(script->Stored), text);

    // A bomb: a small packet that would inflate past the limit fails and keeps nothing.
    script->Payload = Deflate(std::string(1 << 20, '\0'));
    ftp.MaxInflated = (1 << 20) - 1;
    TStringStream bomb;
    EXPECT_FALSE(ftp.Retrieve(bomb, "f"));
    EXPECT_EQ(bomb.DataString().size(), 0u);
    ftp.MaxInflated = 1 << 20;
    TStringStream exact;
    ASSERT_TRUE(ftp.Retrieve(exact, "f"));
    EXPECT_EQ(exact.DataString().size(), size_t(1 << 20));
    ftp.Quit();
}

TEST_F(NetFtp, ActiveModeRefusesAStranger)
{
    TScriptFtp peer([](const std::string& c, int fd) -> std::string {
        static std::string port;
        if (c.rfind("USER", 0) == 0)
            return "230 in\r\n";
        if (c.rfind("TYPE", 0) == 0)
            return "200 ok\r\n";
        if (c.rfind("PORT", 0) == 0) {
            port = c;
            return "200 ok\r\n";
        }
        if (c.rfind("RETR", 0) == 0) {
            int stranger = ConnectToPort(port, "127.0.0.2");
            TScriptServer::SendText(stranger, "evil");
            TScriptServer::Pause(100);
            int data = ConnectToPort(port);
            TScriptServer::SendText(fd, "150 opening\r\n");
            TScriptServer::SendText(data, "good");
            close(data);
            close(stranger);
            return "226 done\r\n";
        }
        return c == "QUIT" ? "221 bye\r\n" : "502 no\r\n";
    });
    TSimpleFTP ftp;
    Connect(ftp, peer.Server.Port);
    EXPECT_TRUE(Log.end() != std::find(Log.begin(), Log.end(), "Response <230 in>"));
    TStringStream out;
    ASSERT_TRUE(ftp.Retrieve(out, "f"));
    EXPECT_EQ(out.DataString(), "good");
    EXPECT_TRUE(Logged("Refused data connection from 127.0.0.2"));
    EXPECT_EQ(ftp.DataConnectionMode, 1);
}

TEST_F(NetFtp, ControlClientTransfersAndFolders)
{
    for (bool passive : {true, false}) {
        std::string dir = passive ? "p" : "a";
        TFTPControl ftp;
        ftp.Passive = passive;
        ftp.TimeOut = 5;
        ASSERT_TRUE(ftp.ConnectTo("127.0.0.1:" + std::to_string(Peer->Port)));
        ASSERT_TRUE(ftp.Login("user", "pass", ""));
        ASSERT_TRUE(ftp.ForceDir(dir + "/b/"));
        EXPECT_TRUE(std::filesystem::is_directory(Root + "/" + dir + "/b"));
        ASSERT_TRUE(ftp.Store("up.bin", std::make_unique<TStringStream>(std::string(20000, 'u')), 'I'));
        EXPECT_TRUE(FtpFileText(Root + "/" + dir + "/b/up.bin") == std::string(20000, 'u'));
        ASSERT_TRUE(ftp.Append("up.bin", "tail"));
        TMemoryStream back;
        ASSERT_TRUE(ftp.Retrieve("up.bin", back, 'I'));
        EXPECT_EQ(back.Size(), 20004);
        EXPECT_TRUE(ftp.Delete("up.bin"));
        EXPECT_FALSE(ftp.ChangeDir("nowhere"));
        EXPECT_EQ(ftp.Passive, passive);
        ftp.Close();
    }
}

} // namespace

// A PASV reply naming a privileged port or the control connection's own port is not followed.
TEST_F(NetFtp, PassiveRepliesNameOnlyDataPorts)
{
    for (int named : {25, 1023, -1 /* the control port */}) {
        auto port = std::make_shared<int>(named);
        TScriptFtp peer([port](const std::string& c, int) -> std::string {
            if (c.rfind("USER", 0) == 0)
                return "331 password\r\n";
            if (c.rfind("PASS", 0) == 0)
                return "230 in\r\n";
            if (c.rfind("TYPE", 0) == 0 || c.rfind("MODE", 0) == 0 || c == "NOOP")
                return "200 ok\r\n";
            if (c.rfind("PORT", 0) == 0)
                return "500 PORT not allowed here\r\n";
            if (c == "PASV")
                return "227 Entering Passive Mode (127,0,0,1," + std::to_string(*port / 256) + "," +
                       std::to_string(*port % 256) + ").\r\n";
            if (c.rfind("RETR", 0) == 0)
                return "425 no data connection\r\n";
            if (c == "QUIT")
                return "221 bye\r\n";
            return "502 unknown\r\n";
        });
        if (named < 0)
            *port = peer.Server.Port;
        TSimpleFTP ftp;
        ftp.DefaultTimeOut = 3;
        ftp.SetOnDebug([this](TObject*, const AnsiString& t) { Log.push_back(t); });
        ASSERT_TRUE(ftp.Connect("127.0.0.1", peer.Server.Port));
        ASSERT_TRUE(ftp.Login("u", "p"));
        Log.clear();
        TStringStream out;
        EXPECT_FALSE(ftp.Retrieve(out, "f")) << *port;
        bool refused = false;
        for (const auto& l : Log)
            refused = refused || l.find("not a data port") != std::string::npos;
        EXPECT_TRUE(refused) << *port;
        ftp.Quit();
    }
}

// A download into memory stops at the cap: exactly the cap passes, one byte more fails and
// keeps nothing.
TEST_F(NetFtp, DownloadsIntoMemoryHaveACap)
{
    for (int64_t cap : {100000, 99999}) {
        auto script = std::make_shared<TPassiveScript>();
        script->Payload = std::string(100000, 'd');
        TScriptFtp peer([script](const std::string& c, int fd) { return (*script)(c, fd); });
        TSimpleFTP ftp;
        ftp.DefaultTimeOut = 5;
        ftp.MaxMemoryBody = cap;
        ASSERT_TRUE(ftp.Connect("127.0.0.1", peer.Server.Port));
        ASSERT_TRUE(ftp.Login("u", "p"));
        TStringStream out;
        EXPECT_EQ(ftp.Retrieve(out, "f"), cap == 100000) << cap;
        EXPECT_EQ(out.DataString().size(), cap == 100000 ? size_t(100000) : size_t(0)) << cap;
        ftp.Quit();
    }
}

// A download's overall deadline (1 s here), on a fake clock that moves a quarter of it with
// each byte that trickles in, one read at a time: four bytes in exactly the deadline make a
// whole download; a millisecond more fails it and keeps nothing.
TEST_F(NetFtp, DownloadsHaveAnOverallDeadline)
{
    for (int last : {250, 251}) {
        std::atomic<int64_t> seen{0};
        auto script = std::make_shared<TPassiveScript>();
        script->SendPayload = [&seen](int data) {
            for (int i = 1; i <= 4; ++i) {
                TScriptServer::SendText(data, "d");
                // The next byte once the client took this one in.
                for (int wait = 0; wait < 2500 && seen < i; ++wait)
                    TScriptServer::Pause(2);
            }
        };
        TScriptFtp peer([script](const std::string& c, int fd) { return (*script)(c, fd); });
        TSimpleFTP ftp;
        ftp.DefaultTimeOut = 5;
        ftp.MaxTransferSeconds = 1;
        ASSERT_TRUE(ftp.Connect("127.0.0.1", peer.Server.Port));
        ASSERT_TRUE(ftp.Login("u", "p"));
        TStringStream out;
        TFakeClock clock;
        ftp.OnProcess = [&](TObject*) {
            if (out.Size() > seen) {
                seen = out.Size();
                clock.Advance(seen == 4 ? last : 250);
            }
        };
        SetClock(&clock);
        const bool done = ftp.Retrieve(out, "f");
        SetClock(nullptr);
        EXPECT_EQ(done, last == 250) << last;
        EXPECT_EQ(out.DataString(), last == 250 ? "dddd" : "") << last;
        ftp.Quit();
    }
}

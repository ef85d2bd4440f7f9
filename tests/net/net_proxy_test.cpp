// Proxy settings from the switch, the registry and the environment, and the clients going
// through a real proxy (tinyproxy).
#include <cstdlib>
#include <fstream>

#include "net/uInternetConnection.h"
#include "net/uInternetControls.h"
#include "net/uSimpleFTP.h"
#include "net/uSimpleWeb.h"
#include "net/uURLStream.h"
#include "platform/sys/process.h"
#include "platform/sys/registry.h"
#include "tests/net/net_peers.h"

using namespace kym;
using namespace kym::testnet;

namespace {

const char* const kKey = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

struct TProxyCase {
    const char* Switch;       // "" for none
    int Enable;               // -1: no ProxyEnable value
    const char* Server;       // nullptr: no ProxyServer value
    const char* Environment;  // http_proxy, nullptr: unset
    int HttpKind;
    const char* HttpHost;
    int HttpPort;
    int FtpKind;
    const char* FtpHost;
    int FtpPort;
};

class NetProxy : public ::testing::Test {
protected:
    void SetUp() override
    {
        Dir = ScratchDir("proxy-registry");
        setenv("KYM_REGISTRY_DIR", Dir.c_str(), 1);
        unsetenv("http_proxy");
        unsetenv("HTTP_PROXY");
    }
    void TearDown() override
    {
        SetParams({"kym"});
        unsetenv("KYM_REGISTRY_DIR");
        unsetenv("http_proxy");
        InternetConnection().Reset();
        InternetConnection().SetHTTPProxyKind(-1);
        InternetConnection().SetFTPProxyKind(-1);
    }
    std::string Dir;
};

TEST_F(NetProxy, SettingsTable)
{
    const std::string longHost(140, 'h');
    const TProxyCase cases[] = {
        {"gate", -1, nullptr, nullptr, 0, "gate", 80, 4, "gate", 80},
        {"gate:8080", 1, "other:1", nullptr, 0, "gate", 8080, 4, "gate", 8080},
        {"", 1, "gate:3128", nullptr, 1, "gate", 3128, 4, "gate", 3128},
        {"", 1, "gate", nullptr, 1, "gate", 80, 4, "gate", 21},
        {"", 1, "http=web:80;ftp=files:2121", nullptr, 1, "web", 80, 0, "files", 2121},
        {"", 1, "https=secure:443", nullptr, -1, "", 0, -1, "", 0},
        {"", 0, "gate:3128", "http://env:1", -1, "", 0, -1, "", 0},
        {"", -1, nullptr, "http://user:pw@envproxy:3129/", 1, "envproxy", 3129, 4, "envproxy", 3129},
        {"", 1, "gate:x", nullptr, 1, "gate", 80, 4, "gate", 21},
        {"", 1, nullptr, "http://env:1", -1, "", 0, -1, "", 0},
    };
    for (const TProxyCase& c : cases) {
        SetUp();
        SetParams(*c.Switch ? std::vector<AnsiString>{"kym", std::string("/PROXY:") + c.Switch}
                            : std::vector<AnsiString>{"kym"});
        if (c.Environment)
            setenv("http_proxy", c.Environment, 1);
        if (c.Enable >= 0 || c.Server) {
            TRegistry reg(HKEY_CURRENT_USER);
            ASSERT_TRUE(reg.OpenKey(kKey, true));
            if (c.Enable >= 0)
                reg.WriteInteger("ProxyEnable", c.Enable);
            if (c.Server)
                reg.WriteString("ProxyServer", c.Server);
        }
        TInternetConnection& p = InternetConnection();
        p.Reset();
        std::string name = std::string(c.Switch) + "|" + (c.Server ? c.Server : "-") + "|" + (c.Environment ? c.Environment : "-");
        EXPECT_EQ(p.HTTPProxyKind(), c.HttpKind) << name;
        EXPECT_EQ(p.FTPProxyKind(), c.FtpKind) << name;
        if (c.HttpKind != -1) {
            EXPECT_EQ(p.HTTPProxyHost(), c.HttpHost) << name;
            EXPECT_EQ(p.HTTPProxyPort(), c.HttpPort) << name;
        }
        if (c.FtpKind != -1) {
            EXPECT_EQ(p.FTPProxyHost(), c.FtpHost) << name;
            EXPECT_EQ(p.FTPProxyPort(), c.FtpPort) << name;
        }
        EXPECT_EQ(p.Fixed(), *c.Switch != 0) << name;
        TearDown();
    }
    // Hosts are cut to 127 characters; the switch's values stay fixed.
    SetParams({"kym", "/PROXY:" + longHost + ":81"});
    InternetConnection().Reset();
    EXPECT_EQ(InternetConnection().HTTPProxyHost(), longHost.substr(0, 127));
    InternetConnection().SetHTTPProxyPort(9);
    InternetConnection().SetHTTPProxyKind(-1);
    EXPECT_EQ(InternetConnection().HTTPProxyPort(), 81);
    EXPECT_EQ(InternetConnection().HTTPProxyKind(), 0);
}

TEST_F(NetProxy, NewControlsTakeTheProxy)
{
    TInternetConnection& p = InternetConnection();
    p.SetHTTPProxyKind(1);
    p.SetHTTPProxyHost("web");
    p.SetHTTPProxyPort(3128);
    p.SetFTPProxyKind(-1);
    auto http = p.NewHTTPControl();
    EXPECT_EQ(http->ProxyForm, 1);
    EXPECT_EQ(http->Proxy, "web:3128");
    auto ftp = p.NewFTPControl();
    EXPECT_EQ(ftp->ProxyForm, -1);
    EXPECT_EQ(ftp->Proxy, "");
    http->Host = "h";
    EXPECT_EQ(http->RequestURI("/a.jpg"), "http://h/a.jpg");
    http->ProxyForm = 2;
    EXPECT_EQ(http->RequestURI("/a.jpg"), "/a.jpg");
}

class NetProxyPeer : public ::testing::Test {
protected:
    void StartProxy(int connectPort)
    {
        ASSERT_TRUE(StartTinyproxy(Proxy, connectPort ? "ConnectPort " + std::to_string(connectPort) + "\n" : ""));
        const int port = Proxy.Port;
        InternetConnection().SetHTTPProxyKind(1);
        InternetConnection().SetHTTPProxyHost("127.0.0.1");
        InternetConnection().SetHTTPProxyPort(port);
    }
    void TearDown() override
    {
        InternetConnection().SetHTTPProxyKind(-1);
        InternetConnection().SetFTPProxyKind(-1);
    }
    TPeer Proxy;
};

TEST_F(NetProxyPeer, ConnectTunnelAndRefusal)
{
    TScriptServer server([](int fd) {
        TScriptServer::SendText(fd, "220 hello through the tunnel\r\n");
        TScriptServer::ReadUntil(fd, "bye", 3000);
    });
    StartProxy(server.Port);
    TSimpleCmd cmd;
    cmd.Socket()->UseProxy = true;
    ASSERT_TRUE(cmd.Connect("127.0.0.1", server.Port, false, 5));
    AnsiString line;
    ASSERT_TRUE(cmd.ReadLine(line, 5));
    EXPECT_EQ(line, "220 hello through the tunnel");
    cmd.SendLine("bye", true);

    // A port the proxy does not tunnel to: its 403 is a refusal, not a connection.
    TSimpleCmd refused;
    refused.Socket()->UseProxy = true;
    EXPECT_FALSE(refused.Connect("127.0.0.1", FreePort(), false, 5));
    EXPECT_FALSE(refused.Connected());
}

TEST_F(NetProxyPeer, ProxyAnswerAndFirstServerBytesInOnePacket)
{
    // A hand-written proxy: the answer and the server's first bytes come together.
    TScriptServer fake([](int fd) {
        TScriptServer::ReadUntil(fd, "\r\n\r\n");
        TScriptServer::SendText(fd, "HTTP/1.0 200 Connection established\r\n\r\n220 first\r\n");
        TScriptServer::ReadUntil(fd, "bye", 3000);
    });
    InternetConnection().SetHTTPProxyKind(1);
    InternetConnection().SetHTTPProxyHost("127.0.0.1");
    InternetConnection().SetHTTPProxyPort(fake.Port);
    TSimpleSock sock;
    sock.UseProxy = true;
    ASSERT_TRUE(sock.ConnectHost("example.invalid", 21, 5));
    EXPECT_EQ(sock.ReadAvailable(), "220 first\r\n");
    sock.SendText("bye", true);
}

TEST_F(NetProxyPeer, WebGetThroughTheProxy)
{
    TPeer web;
    ASSERT_TRUE(web.Start({Python(), PeersDir() + "/httpd.py"}));
    StartProxy(443);
    TSimpleWeb client(true);
    ASSERT_TRUE(client.Get("http://127.0.0.1:" + std::to_string(web.Port) + "/hello", 5));
    EXPECT_EQ(client.BodyText(), "Hello, world");
    // The socket-component client with the browser form: absolute request URIs.
    auto control = InternetConnection().NewHTTPControl();
    control->Host = "127.0.0.1:" + std::to_string(web.Port);
    TStringStream body;
    EXPECT_NE(control->Get("/hello", "", body), "");
    EXPECT_EQ(body.DataString(), "Hello, world");
}

TEST_F(NetProxyPeer, FtpThroughTheHttpProxysTunnels)
{
    std::string root = ScratchDir("proxy-ftp");
    std::ofstream(root + "/pic.gif") << "GIF89a through the proxy";
    TPeer ftpPeer;
    ASSERT_TRUE(ftpPeer.Start({Python(), PeersDir() + "/ftpd.py", "--root", root}));
    StartProxy(0);
    InternetConnection().SetFTPProxyKind(4);
    InternetConnection().SetFTPProxyHost("127.0.0.1");
    InternetConnection().SetFTPProxyPort(InternetConnection().HTTPProxyPort());

    // The command client: CONNECT for the control and for each data connection.
    TSimpleFTP ftp;
    ftp.DefaultTimeOut = 5;
    ftp.DataConnectionMode = 2;
    ASSERT_TRUE(ftp.Connect("127.0.0.1", ftpPeer.Port));
    ASSERT_TRUE(ftp.Login("user", "pass"));
    TStringStream out;
    ASSERT_TRUE(ftp.Retrieve(out, "pic.gif"));
    EXPECT_EQ(out.DataString(), "GIF89a through the proxy");
    ftp.Quit();

    // The socket-component client and pictures by URL take the same way.
    auto stream = CreateURLReadStream("ftp://127.0.0.1:" + std::to_string(ftpPeer.Port) + "/pic.gif");
    EXPECT_EQ(stream->Size(), 24);
    auto control = InternetConnection().NewFTPControl();
    EXPECT_EQ(control->ProxyForm, 4);
    control->Passive = false;
    ASSERT_TRUE(control->ConnectTo("127.0.0.1:" + std::to_string(ftpPeer.Port)));
    ASSERT_TRUE(control->Login("user", "pass", ""));
    ASSERT_TRUE(control->Store("up.txt", std::make_unique<TStringStream>("tunnelled upload"), 'I'));
    TMemoryStream back;
    ASSERT_TRUE(control->Retrieve("up.txt", back, 'I'));
    EXPECT_EQ(back.Size(), 16);
}

} // namespace

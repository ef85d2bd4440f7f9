// The socket-component HTTP client: form posts, uploads, a silent server, a line that comes in
// too many pieces, and the CONNECT tunnel through a real proxy.
#include <fstream>

#include "net/uInternetConnection.h"
#include "net/uInternetControls.h"
#include "tests/net/net_peers.h"

using namespace kym;
using namespace kym::testnet;

namespace {

TEST(NetHttpControl, PostFormAndGet)
{
    TPeer web;
    ASSERT_TRUE(web.Start({Python(), PeersDir() + "/httpd.py"}));
    THTTPControl http;
    http.Host = "127.0.0.1:" + std::to_string(web.Port);
    EXPECT_EQ(http.PostForm("/form", "", "a=1&b=two"), "posted:a=1&b=two");
    // Requests connect again by themselves after the server closed.
    EXPECT_EQ(http.PostForm("/form", "", "c=3"), "posted:c=3");
    TStringStream missing;
    EXPECT_EQ(http.Get("/missing", "", missing), "");
    EXPECT_EQ(missing.DataString(), "");
    EXPECT_EQ(http.PostForm("/form\r\nX-Injected: 1", "", "a"), "");
}

TEST(NetHttpControl, PutSendsTheBodyAfterTheInterimReply)
{
    std::string received;
    {
        TScriptServer server([&](int fd) {
            received = TScriptServer::ReadUntil(fd, "\r\n\r\n");
            TScriptServer::SendText(fd, "HTTP/1.1 100 Continue\r\n\r\n");
            received += TScriptServer::ReadUntil(fd, "never", 3000);
            TScriptServer::SendText(fd, "HTTP/1.1 201 Created\r\n\r\n");
        });
        THTTPControl http;
        http.Host = "127.0.0.1:" + std::to_string(server.Port);
        http.Credentials = "user:pw";
        EXPECT_TRUE(http.Put("/put.bin", "Expect: 100-continue", std::make_unique<TStringStream>("12345")));
    }
    EXPECT_EQ(received, "PUT /put.bin HTTP/1.0\r\nExpect: 100-continue\r\nHost: 127.0.0.1\r\n"
                        "Authorization: Basic dXNlcjpwdw==\r\nContent-Length: 5\r\n\r\n12345");
}

// Put: after a second without an interim reply the body goes; only a 2xx final status is
// success, and a final reply before the body refuses it.
TEST(NetHttpControl, PutBodyAfterSilenceAndFinalStatus)
{
    struct {
        const char* Name;
        const char* Early;   // sent before the body
        const char* Final;   // sent after it
        bool Ok;
        bool BodySent;
    } cases[] = {
        {"silence then 201", "", "HTTP/1.1 201 Created\r\n\r\n", true, true},
        {"silence then 500", "", "HTTP/1.1 500 Oops\r\n\r\n", false, true},
        {"silence then nothing", "", "", false, true},
        {"refused at once", "HTTP/1.1 403 Forbidden\r\n\r\n", "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string received;
        bool ok = false;
        {
            TScriptServer server([&](int fd) {
                received = TScriptServer::ReadUntil(fd, "\r\n\r\n");
                if (*c.Early) {
                    TScriptServer::SendText(fd, c.Early);
                    TScriptServer::Pause(200);
                    return;
                }
                received += TScriptServer::ReadUntil(fd, "BODY-BYTES", 3000);
                if (*c.Final)
                    TScriptServer::SendText(fd, c.Final);
            });
            THTTPControl http;
            http.TimeOut = 2;
            http.Host = "127.0.0.1:" + std::to_string(server.Port);
            ok = http.Put("/x", "", std::make_unique<TStringStream>("BODY-BYTES"));
            http.Close();
        }
        EXPECT_EQ(ok, c.Ok);
        EXPECT_EQ(received.find("BODY-BYTES") != std::string::npos, c.BodySent);
        EXPECT_EQ(received.rfind("PUT /x HTTP/1.0\r\n", 0), 0u);
        EXPECT_NE(received.find("Content-Length: 10\r\n"), std::string::npos);
    }
}

TEST(NetHttpControl, LineInMoreThanFivePiecesWaitsInTheBuffer)
{
    TScriptServer server([](int fd) {
        for (const char* piece : {"2", "0", "0", " ", "o", "k"}) {
            TScriptServer::SendText(fd, piece);
            TScriptServer::Pause(60);
        }
        TScriptServer::SendText(fd, "\r\n");
        TScriptServer::ReadUntil(fd, "never", 1500);
    });
    TSocketControl control;
    control.DefaultPort = server.Port;
    ASSERT_TRUE(control.ConnectTo("127.0.0.1"));
    EXPECT_EQ(control.ReadLine(5), "");
    EXPECT_EQ(control.Buffer, "200 o");
    EXPECT_EQ(control.ReadLine(5), "200 ok\r\n");
    EXPECT_EQ(control.Buffer, "");
}

TEST(NetHttpControl, ConnectTunnelThroughTinyproxy)
{
    TPeer web;
    ASSERT_TRUE(web.Start({Python(), PeersDir() + "/httpd.py"}));
    TPeer proxy;
    ASSERT_TRUE(StartTinyproxy(proxy, "ConnectPort " + std::to_string(web.Port) + "\n"));
    const int port = proxy.Port;
    THTTPControl http;
    http.ProxyForm = 0;
    http.Proxy = "127.0.0.1:" + std::to_string(port);
    http.Host = "127.0.0.1:" + std::to_string(web.Port);
    std::vector<std::string> log;
    http.OnDebug = [&](TObject*, const AnsiString& t) { log.push_back(t); };
    TStringStream body;
    EXPECT_NE(http.Get("/hello", "", body), "");
    EXPECT_EQ(body.DataString(), "Hello, world");
    EXPECT_NE(std::find(log.begin(), log.end(), "CONNECT 127.0.0.1:" + std::to_string(web.Port) + " HTTP/1.0\r\n\r\n"),
              log.end());
}

} // namespace

// A body short of its announced length fails the GET; its bytes are of no use.
TEST(NetHttpControl, ShortBodyFailsGet)
{
    TScriptServer server([](int fd) {
        TScriptServer::ReadUntil(fd, "\r\n\r\n");
        TScriptServer::SendText(fd, "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n123456789");
    });
    THTTPControl http;
    http.Host = "127.0.0.1:" + std::to_string(server.Port);
    TStringStream body;
    EXPECT_EQ(http.Get("/x", "", body), "");
    TScriptServer full([](int fd) {
        TScriptServer::ReadUntil(fd, "\r\n\r\n");
        TScriptServer::SendText(fd, "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n1234567890");
    });
    http.Close();
    http.Host = "127.0.0.1:" + std::to_string(full.Port);
    TStringStream whole;
    EXPECT_NE(http.Get("/x", "", whole), "");
    EXPECT_EQ(whole.DataString(), "1234567890");
}

// PASV naming a foreign address: the data connection goes to the control peer, on the port of
// the reply.
TEST(NetFtpControl, PassiveDataGoesToTheControlPeer)
{
    std::string data;
    TScriptServer dataServer([&](int fd) { data = TScriptServer::ReadUntil(fd, "never", 2000); });
    const int p = dataServer.Port;
    TScriptServer control([&](int fd) {
        TScriptServer::SendText(fd, "220 ready\r\n");
        TScriptServer::ReadUntil(fd, "\r\n");
        TScriptServer::SendText(fd, "331 pw\r\n");
        TScriptServer::ReadUntil(fd, "\r\n");
        TScriptServer::SendText(fd, "230 in\r\n");
        std::string cmd = TScriptServer::ReadUntil(fd, "\r\n");
        if (cmd.rfind("TYPE", 0) == 0) {
            TScriptServer::SendText(fd, "200 ok\r\n");
            cmd = TScriptServer::ReadUntil(fd, "\r\n");
        }
        TScriptServer::SendText(fd, "227 Entering Passive Mode (10,1,2,3," + std::to_string(p / 256) + "," +
                                        std::to_string(p % 256) + ")\r\n");
        TScriptServer::ReadUntil(fd, "\r\n");
        TScriptServer::SendText(fd, "150 go\r\n");
        TScriptServer::Pause(300);
        TScriptServer::SendText(fd, "226 done\r\n");
    });
    TFTPControl ftp;
    ftp.TimeOut = 3;
    std::vector<std::string> log;
    ftp.OnDebug = [&](TObject*, const AnsiString& t) { log.push_back(t); };
    ASSERT_TRUE(ftp.ConnectTo("127.0.0.1:" + std::to_string(control.Port)));
    ASSERT_TRUE(ftp.Login("u", "p", ""));
    ftp.Store("f.bin", std::make_unique<TStringStream>("DATA"), 'I');
    ftp.Close();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                            [](auto& l) { return l.find("PASV names 10.1.2.3, using 127.0.0.1") != std::string::npos; }));
    EXPECT_NE(data.find("DATA"), std::string::npos);
}

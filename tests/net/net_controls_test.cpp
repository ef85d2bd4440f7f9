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
                        "Authorization: Basic dXNlcjpwdw==\r\n\r\n12345");
}

TEST(NetHttpControl, PutWithoutAnAnswerTimesOutWithoutSendingTheBody)
{
    std::string received;
    {
        TScriptServer silent([&](int fd) { received = TScriptServer::ReadUntil(fd, "never", 5000); });
        THTTPControl http;
        http.TimeOut = 1;
        http.Host = "127.0.0.1:" + std::to_string(silent.Port);
        EXPECT_FALSE(http.Put("/x", "", std::make_unique<TStringStream>("BODY-BYTES")));
        http.Close();
    }
    EXPECT_EQ(received.find("BODY-BYTES"), std::string::npos);
    EXPECT_EQ(received.rfind("PUT /x HTTP/1.0\r\n", 0), 0u);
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

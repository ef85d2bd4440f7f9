// The socket layer and the command-client base against loopback peers.
#include <future>

#include "net/uInternetConnection.h"
#include "net/uSimpleSock.h"
#include "tests/net/net_peers.h"

using namespace kym;
using namespace kym::testnet;

namespace {

struct TLineCase {
    const char* Name;
    std::vector<std::string> Packets;
    std::vector<std::string> Lines;
    const char* Eol;
};

class NetSockLines : public ::testing::TestWithParam<TLineCase> {};

TEST_P(NetSockLines, ReadLineFindsLineEndsOverSplitPackets)
{
    const TLineCase& c = GetParam();
    TScriptServer server([&](int fd) {
        for (const auto& p : c.Packets) {
            TScriptServer::SendText(fd, p);
            TScriptServer::Pause(40);
        }
        TScriptServer::ReadUntil(fd, "bye", 3000);
    });
    TSimpleCmd cmd;
    ASSERT_TRUE(cmd.Connect("127.0.0.1", server.Port, false, 5));
    for (const auto& expected : c.Lines) {
        AnsiString line;
        ASSERT_TRUE(cmd.ReadLine(line, 2)) << c.Name;
        EXPECT_EQ(line, expected) << c.Name;
    }
    EXPECT_EQ(cmd.EOL, c.Eol) << c.Name;
    cmd.SendLine("bye", true);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NetSockLines,
    ::testing::Values(TLineCase{"crlf split between CR and LF", {"one\r", "\ntwo\r\n"}, {"one", "two"}, "\r\n"},
                      TLineCase{"lf only", {"alpha\nbe", "ta\n"}, {"alpha", "beta"}, "\n"},
                      TLineCase{"cr only, line once a character follows", {"first\rsec", "ond\r", "x"}, {"first", "second"}, "\r"},
                      TLineCase{"line of exactly 64 KiB", {std::string(64 * 1024, 'a') + "\r\n"}, {std::string(64 * 1024, 'a')}, "\r\n"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(NetSock, LineOverLimitFailsAndKeepsNothing)
{
    TScriptServer server([](int fd) {
        TScriptServer::SendText(fd, std::string(64 * 1024 + 1, 'a') + "\r\n");
        TScriptServer::ReadUntil(fd, "never", 1500);
    });
    TSimpleCmd cmd;
    ASSERT_TRUE(cmd.Connect("127.0.0.1", server.Port, false, 5));
    AnsiString line;
    EXPECT_FALSE(cmd.ReadLine(line, 3));
    EXPECT_TRUE(line.empty());
    EXPECT_TRUE(cmd.InputBuffer().empty());
    EXPECT_FALSE(cmd.Connected());
}

TEST(NetSock, PeerCloseKeepsPartialLineAndEndsWait)
{
    TScriptServer server([](int fd) { TScriptServer::SendText(fd, "partial"); });
    TSimpleCmd cmd;
    ASSERT_TRUE(cmd.Connect("127.0.0.1", server.Port, false, 5));
    AnsiString line;
    auto start = std::chrono::steady_clock::now();
    // No time limit: the close ends the wait.
    EXPECT_FALSE(cmd.ReadLine(line, 0));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(cmd.InputBuffer(), "partial");
    EXPECT_FALSE(cmd.Connected());
}

TEST(NetSock, UnresolvableHostAndRefusedPort)
{
    TSimpleSock sock;
    EXPECT_FALSE(sock.ConnectHost("no-such-host.invalid", 80, 2));
    EXPECT_EQ(sock.LastError(), 11001);
    EXPECT_EQ(sock.Handle(), INVALID_SOCKET);
    EXPECT_FALSE(sock.Open());

    TSimpleCmd cmd;
    std::vector<std::string> log;
    cmd.SetOnDebug([&](TObject*, const AnsiString& t) { log.push_back(t); });
    EXPECT_FALSE(cmd.Connect("127.0.0.1", FreePort(), false, 2));
    EXPECT_EQ(cmd.Socket()->LastError(), WSAECONNREFUSED);
    EXPECT_EQ(log.back(), "Connection Failed");
}

TEST(NetSock, ListenAcceptAndPortInUse)
{
    TSimpleServerSocket server;
    ASSERT_TRUE(server.ListenOn(MakeSockAddr(INADDR_LOOPBACK, 0), 5));
    TSockAddrIn bound{};
    ASSERT_TRUE(LocalSocketAddress(server.Handle(), bound));
    int port = SockAddrPort(bound);

    TSimpleServerSocket second;
    std::vector<std::string> log;
    second.OnDebug = [&](TObject*, const AnsiString& t) { log.push_back(t); };
    EXPECT_FALSE(second.ListenOn(MakeSockAddr(INADDR_LOOPBACK, uint16_t(port)), 5));
    EXPECT_NE(std::find(log.begin(), log.end(), "Error Code " + std::to_string(WSAEADDRINUSE)), log.end());

    TSockAddrIn none{};
    EXPECT_EQ(AcceptConnection(&server, none), nullptr);
    TSimpleSock client;
    ASSERT_TRUE(client.ConnectAddr("127.0.0.1", port, 5));
    for (int i = 0; i < 100 && !ConnectionPending(&server); ++i)
        TScriptServer::Pause(10);
    TSockAddrIn peer{};
    std::unique_ptr<TSimpleSockServer> accepted(AcceptConnection(&server, peer));
    ASSERT_NE(accepted, nullptr);
    EXPECT_TRUE(accepted->Open());
    EXPECT_EQ(DottedAddress(peer), "127.0.0.1");
    client.SendText("ping", true);
    AnsiString got;
    for (int i = 0; i < 100 && got.size() < 6; ++i) {
        accepted->WaitInput(20);
        got += accepted->ReadAvailable();
    }
    EXPECT_EQ(got, "ping\r\n");
}

TEST(NetSock, CloseNoticedByReceiveCountFiresOnCloseOutsideTheLock)
{
    TScriptServer server([](int) {});
    auto sock = std::make_shared<TSimpleSock>();
    ASSERT_TRUE(sock->ConnectAddr("127.0.0.1", server.Port, 5));
    int closes = 0;
    // The handler uses a locked operation of the same socket; under the lock it would wait
    // on itself for ever.
    sock->OnClose = [&, raw = sock.get()](TObject*) {
        if (closes++ == 0)
            raw->CloseSocket();
    };
    auto result = std::async(std::launch::async, [sock] {
        for (int i = 0; i < 200 && sock->Open(); ++i) {
            sock->ReceiveCount();
            sock->WaitInput(10);
        }
        return sock->Open();
    });
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(result.get());
    EXPECT_GE(closes, 1);
}

TEST(NetSock, SecretsMaskedInLogText)
{
    EXPECT_EQ(MaskSecrets("Request: Authorization: Basic dXNlcjpzZWNyZXQ="), "Request: Authorization: ***");
    EXPECT_EQ(MaskSecrets("Authorization: Basic dXNlcjpzZWNyZXQ=\r\nHost: h"), "Authorization: ***\r\nHost: h");
    EXPECT_EQ(MaskSecrets("URL: http://user:secret@host/x"), "URL: http://user:***@host/x");
    EXPECT_EQ(MaskSecrets("ftp://anon@host/x"), "ftp://anon@host/x");
}

} // namespace

// A long message in one go (many lines in the buffer at once): every line comes back whole
// and in order across the points where the lines read are dropped from the buffer, and what
// follows the last line stays unread.
TEST(NetSock, ManyBufferedLinesComeBackInOrder)
{
    std::string text;
    for (int i = 0; i < 200000; ++i)
        text += "line " + std::to_string(i) + (i % 7 == 0 ? std::string(300, 'x') : std::string()) + "\r\n";
    text += "tail";
    TScriptServer server([&text](int fd) {
        TScriptServer::SendText(fd, text);
        TScriptServer::ReadUntil(fd, "never", 3000);
    });
    TSimpleCmd cmd;
    ASSERT_TRUE(cmd.Connect("127.0.0.1", server.Port, false, 5));
    AnsiString line;
    for (int i = 0; i < 200000; ++i) {
        ASSERT_TRUE(cmd.ReadLine(line, 5)) << i;
        ASSERT_EQ(line, "line " + std::to_string(i) + (i % 7 == 0 ? std::string(300, 'x') : std::string())) << i;
    }
    EXPECT_EQ(cmd.InputBuffer(), "tail");
}

// A peer that sends far more than the client reads: the client keeps at most the line being
// received and one read, not everything the socket holds (that grew without bound while a
// hostile server sent a long message).
TEST(NetSock, WhatIsBufferedStaysBoundedWhileThePeerSendsAhead)
{
    const std::string lines = [] {
        std::string text;
        for (int i = 0; text.size() < (16u << 20); ++i)
            text += std::string(70, 'a' + i % 26) + "\r\n";
        return text;
    }();
    TScriptServer server([&lines](int fd) {
        TScriptServer::SendText(fd, lines);
        TScriptServer::ReadUntil(fd, "never", 3000);
    });
    TSimpleCmd cmd;
    ASSERT_TRUE(cmd.Connect("127.0.0.1", server.Port, false, 5));
    const size_t bound = size_t(kMaxProtocolLine + kReadChunk) + 2;
    size_t most = 0;
    AnsiString line;
    for (size_t taken = 0; taken < lines.size(); taken += line.size() + 2) {
        ASSERT_TRUE(cmd.ReadLine(line, 5)) << taken;
        ASSERT_EQ(line, lines.substr(taken, 70)) << taken;
        most = std::max(most, cmd.InputBuffer().size());
        ASSERT_LE(most, bound) << "after " << taken << " bytes";
    }
}

// One read that brings between 64 and 128 KiB of short lines ending in part of a line: every
// line comes back, and the part waits for the rest of its line. Only the line being received
// counts against the line bound, not the lines already taken from the same read.
TEST(NetSock, AReadOfManyShortLinesEndingInAPartialLineIsNotTooLong)
{
    // The rest of the line comes once the client has taken the others and waits for it.
    TScriptServer server([](int fd) {
        TScriptServer::ReadUntil(fd, "taken\r\n", 5000);
        TScriptServer::Pause(200);
        TScriptServer::SendText(fd, "ial\r\n");
        TScriptServer::ReadUntil(fd, "bye", 5000);
    });
    TSimpleCmd cmd;
    std::vector<std::string> log;
    cmd.SetOnDebug([&log](TObject*, const AnsiString& text) { log.push_back(text); });
    ASSERT_TRUE(cmd.Connect("127.0.0.1", server.Port, false, 5));
    std::vector<std::string> sent;
    std::string first;
    while (first.size() < 100 * 1024) {
        sent.push_back("line " + std::to_string(sent.size()));
        first += sent.back() + "\r\n";
    }
    // Received ahead of the socket's own bytes, as a proxy's answer leaves them: all in one read.
    cmd.Socket()->PendingInput() = first + "part";
    AnsiString line;
    for (const std::string& expected : sent) {
        ASSERT_TRUE(cmd.ReadLine(line, 5)) << expected;
        ASSERT_EQ(line, expected);
    }
    cmd.SendLine("taken", true);
    ASSERT_TRUE(cmd.ReadLine(line, 5));
    EXPECT_EQ(line, "partial");
    EXPECT_EQ(std::find(log.begin(), log.end(), "Line too long"), log.end());
    cmd.SendLine("bye", true);
}

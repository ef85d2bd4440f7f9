// Byte-stream links over the class library's sockets and over the program's own.
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>

#include <sys/socket.h>

#include "net/uSimpleSock.h"
#include "foundation/uBase.h"
#include "remote/uRemoteEngine.h"
#include "remote/uStreamComm.h"

#include <thread>
#include "tests/common/qt_app.h"

using namespace kym;

// Runs two stream links against real local sockets, with the test acting as the peer, and checks
// how status texts cross threads. In both link tests bytes go each way, then the peer closes and
// the link must report the drop exactly once through OnDisconnected. The sockets belong to the
// test and outlive the links, which sit in inner scopes so that drops are counted after their
// destruction.
TEST(RemoteLinks, WinSocketLinkReadsWritesAndNoticesTheDrop)
{
    TestApplication();
    QTcpServer server;
    // Port 0 lets the system pick a free port, which the client then reads from serverPort().
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    ASSERT_TRUE(client.waitForConnected(3000));
    ASSERT_TRUE(server.waitForNewConnection(3000));
    QTcpSocket* accepted = server.nextPendingConnection();
    int otherReceivers = 0;
    QObject::connect(accepted, &QTcpSocket::disconnected, [&] { ++otherReceivers; });

    int drops = 0;
    {
        TWinSocketStreamComm link(accepted);
        EXPECT_TRUE(link.Connected()); // connected from the start
        link.OnDisconnected = [&](TStreamComm*) { ++drops; };
        AnsiString text;
        link.ReadString(text); // nothing waiting: empty, no read
        EXPECT_TRUE(text.empty());
        client.write("abc");
        client.flush();
        ASSERT_TRUE(link.WaitInput(3000));
        link.ReadString(text);
        EXPECT_EQ(text, "abc");
        EXPECT_EQ(link.WriteWait("hello", 5, 0), 5);
        ASSERT_TRUE(client.waitForReadyRead(3000));
        EXPECT_EQ(client.readAll().toStdString(), "hello");
        client.disconnectFromHost();
        // The close arrives asynchronously, so the link is polled for up to 50 rounds of 20 ms,
        // about a second.
        for (int i = 0; i < 50 && link.Connected(); ++i) {
            link.WaitInput(20);
            link.Poll();
        }
        EXPECT_FALSE(link.Connected());
        // One more poll after the drop must not raise OnDisconnected again.
        link.Poll();
    }
    EXPECT_EQ(drops, 1); // once per drop
    // The socket's own receivers still get its signals after the link is gone.
    EXPECT_GE(otherReceivers, 1);
    // The link did not take ownership of the socket, so the test deletes it.
    delete accepted;
}

TEST(RemoteLinks, SimpleSockLink)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    TSimpleSock socket;
    socket.AttachHandle(fds[0]);
    int drops = 0;
    {
        TSimpleSockStreamComm link(&socket);
        link.OnDisconnected = [&](TStreamComm*) { ++drops; };
        EXPECT_EQ(link.WriteWait("", 0, 0), 0);
        EXPECT_EQ(link.WriteString("xyz"), 3);
        char buf[8] = {};
        EXPECT_EQ(read(fds[1], buf, sizeof buf), 3);
        EXPECT_EQ(write(fds[1], "12", 2), 2);
        ASSERT_TRUE(link.WaitInput(1000));
        char in[8] = {};
        EXPECT_EQ(link.Read(in, sizeof in), 2);
        close(fds[1]);
        // End of stream counts as input: the wait succeeds, and the read returning 0 then marks
        // the link as dropped.
        ASSERT_TRUE(link.WaitInput(1000));
        EXPECT_EQ(link.Read(in, sizeof in), 0); // the peer closed
        EXPECT_FALSE(link.Connected());
    }
    EXPECT_EQ(drops, 1);
}

TEST(RemoteLinks, StatusFromEngineThreadsReachesTheGuiThread)
{
    TestApplication();
    // Statuses that earlier sessions in this process left queued go to no handler first.
    SetStatusHandler(nullptr);
    QCoreApplication::sendPostedEvents();
    std::vector<std::pair<AnsiString, bool>> seen;
    const auto gui = std::this_thread::get_id();
    SetStatusHandler([&](const AnsiString& text) { seen.push_back({text, std::this_thread::get_id() == gui}); });
    // Joining first proves the post has finished, so an empty list means it was queued.
    std::thread([] { PostStatus("from a session"); }).join();
    EXPECT_TRUE(seen.empty()); // queued, not called on the session's thread
    QCoreApplication::processEvents();
    PostStatus("from the GUI");
    // No events are processed after the second post, so its text must have been delivered
    // directly. The handler refers to locals and has to be removed before they go.
    SetStatusHandler(nullptr);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(AnsiString("from a session"), true));
    EXPECT_EQ(seen[1], std::make_pair(AnsiString("from the GUI"), true));
}

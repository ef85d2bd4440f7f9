#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/mediaprobe.h"
#include "platform/sys/files.h"

extern char** environ;

using namespace kym;

namespace {

// Runs a program with an argument vector and waits for it; its exit code, or -1.
int RunProgram(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// One folder with a 3-second clip made by ffmpeg, shared by the suite.
class MediaProbe : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string pattern = TempFolder() + "kym-media-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Dir = pattern + "/";
        Clip = Dir + "clip.mp4";
        ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                       "testsrc=duration=3:size=64x48:rate=10", "-c:v", "mpeg4", "-y", Clip}),
                  0)
            << "ffmpeg is needed to make the test clip (scripts/install-deps.sh installs it)";
    }
    static void TearDownTestSuite() { RunProgram({"rm", "-rf", Dir}); }
    void SetUp() override { ClearMediaDurationCache(); }

    static std::string Dir;
    static std::string Clip;
};

std::string MediaProbe::Dir;
std::string MediaProbe::Clip;

} // namespace

TEST_F(MediaProbe, MeasuresAClip)
{
    EXPECT_NEAR(MediaDuration(Clip), 3.0, 0.05);
    EXPECT_NEAR(ProbeMediaDuration(Clip), 3.0, 0.05);
}

TEST_F(MediaProbe, ZeroForWhatIsNoMovie)
{
    WriteText(Dir + "notes.txt", "This is no movie at all.\n");
    WriteText(Dir + "empty.avi", "");
    std::string fifo = Dir + "pipe.mp4";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO nobody writes to would block a reader for good.
    for (const std::string& name : {Dir + "notes.txt", Dir + "empty.avi", Dir + "missing.mp4", Dir, fifo,
                                    std::string(), std::string("/dev/zero")})
        EXPECT_EQ(MediaDuration(name), 0.0) << name;
}

TEST_F(MediaProbe, AFileIsOpenedOnceUntilItChanges)
{
    std::string copy = Dir + "copy.mp4";
    CopyFileWithTimes(Clip, copy);
    size_t before = MediaProbeCount();
    EXPECT_NEAR(MediaDuration(copy), 3.0, 0.05);
    EXPECT_NEAR(MediaDuration(copy), 3.0, 0.05);
    EXPECT_NEAR(MediaDuration(copy), 3.0, 0.05);
    EXPECT_EQ(MediaProbeCount(), before + 1);

    // Replaced by something else: a new size and time, measured anew.
    WriteText(copy, "replaced");
    EXPECT_EQ(MediaDuration(copy), 0.0);
    EXPECT_EQ(MediaProbeCount(), before + 2);
    // A failed measurement is remembered as well.
    EXPECT_EQ(MediaDuration(copy), 0.0);
    EXPECT_EQ(MediaProbeCount(), before + 2);

    // Only the modification time moves: measured anew.
    CopyFileWithTimes(Clip, copy);
    EXPECT_NEAR(MediaDuration(copy), 3.0, 0.05);
    struct timespec times[2] = {{0, UTIME_OMIT}, {1234567890, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
    EXPECT_NEAR(MediaDuration(copy), 3.0, 0.05);
    EXPECT_EQ(MediaProbeCount(), before + 4);
}

namespace {

// A loopback listener that takes every connection made to it, counts it and closes it at once,
// so that a reader that did reach the network ends instead of waiting for an answer.
class TRecordingListener {
public:
    TRecordingListener()
    {
        FSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (FSocket < 0 || bind(FSocket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(FSocket, 8) != 0 || getsockname(FSocket, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        FPort = ntohs(addr.sin_port);
        FThread = std::thread([this] {
            while (!FStop) {
                pollfd p{FSocket, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0)
                    continue;
                const int client = accept(FSocket, nullptr, nullptr);
                if (client >= 0) {
                    ++FConnections;
                    close(client);
                }
            }
        });
    }
    ~TRecordingListener()
    {
        FStop = true;
        if (FThread.joinable())
            FThread.join();
        if (FSocket >= 0)
            close(FSocket);
    }
    int Port() const { return FPort; }
    // Connections taken so far, and any still waiting in the queue.
    int Connections()
    {
        pollfd p{FSocket, POLLIN, 0};
        return FConnections + (FPort > 0 && poll(&p, 1, 0) > 0 ? 1 : 0);
    }

private:
    int FSocket = -1;
    int FPort = -1;
    std::atomic<bool> FStop{false};
    std::atomic<int> FConnections{0};
    std::thread FThread;
};

} // namespace

TEST_F(MediaProbe, ANetworkAddressIsNeverOpened)
{
    TRecordingListener listener;
    ASSERT_GT(listener.Port(), 0);
    const std::string at = "127.0.0.1:" + std::to_string(listener.Port());
    // A playlist file (as a movie entry may name) whose segment lies on the listener; the
    // probe on the same bytes with the network allowed would measure its 10 seconds there.
    WriteText(Dir + "remote.m3u8",
              "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10.0,\nhttp://" + at + "/segment.ts\n#EXT-X-ENDLIST\n");
    EXPECT_EQ(MediaDuration(Dir + "remote.m3u8"), 0.0);
    EXPECT_EQ(ProbeMediaDuration(Dir + "remote.m3u8"), 0.0);
    // Names that are network addresses themselves.
    for (const std::string& name : {"http://" + at + "/movie.mp4", "tcp://" + at, "rtsp://" + at + "/live"}) {
        EXPECT_EQ(MediaDuration(name), 0.0) << name;
        EXPECT_EQ(ProbeMediaDuration(name), 0.0) << name;
    }
    EXPECT_EQ(listener.Connections(), 0) << "the probe connected to " << at;
}

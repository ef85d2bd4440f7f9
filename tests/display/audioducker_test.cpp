// The audio ducker against a private sound server: null sinks, pacat streams, and pactl to
// read the levels back.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "display/uAudioDucker.h"
#include "foundation/uBase.h"
#include "platform/sys/files.h"
#include "tests/common/wait_for.h"

// POSIX leaves this declaration to the program. Spawn passes it on, so children see the variables
// set with setenv before they start.
extern char** environ;

namespace kym {
namespace {

// Starts a program found through PATH, with its output discarded and its standard input read from
// the given file. Returns -1 when it can't be started, which Stop ignores.
pid_t Spawn(const std::vector<std::string>& args, const char* input = "/dev/null")
{
    std::vector<char*> argv;
    // The pointers borrow from args, which outlives the spawn call.
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input, O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void Stop(pid_t pid)
{
    // kill with 0 or -1 would signal a whole group of processes, not one child.
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

std::string Shell(const std::string& command)
{
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

// application.name -> level, as pactl reports the streams.
std::map<std::string, uint32_t> Levels()
{
    std::map<std::string, uint32_t> levels;
    uint32_t volume = 0;
    const std::string text = Shell("pactl list sink-inputs 2>/dev/null");
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        // A line such as "Volume: front-left: 32768 / 50%" gives 32768: the search starts past the
        // first colon, finds the one after the channel name, and stoul stops at the blank. Only
        // the first channel is read.
        if (size_t v = line.find("Volume:"); v != std::string::npos && line.find("Base") == std::string::npos) {
            const size_t colon = line.find(':', v + 8);
            if (colon != std::string::npos)
                volume = uint32_t(std::stoul(line.substr(colon + 1)));
        }
        // The properties of a stream come after its volume, so the last volume seen belongs to
        // this name. Streams of the same name share one entry, the later one winning.
        if (size_t a = line.find("application.name = \""); a != std::string::npos) {
            // 20 is the length of the text searched for, up to and including the opening quote.
            const size_t start = a + 20;
            levels[line.substr(start, line.find('"', start) - start)] = volume;
        }
    }
    return levels;
}

// One server serves the whole suite, while the streams belong to a single test. Without a working
// server every test of the fixture is skipped.
class AudioDucker : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Returning early leaves Server at -1, which SetUp takes as the sign to skip.
        if (Shell("command -v pulseaudio").empty() || Shell("command -v pacat").empty())
            return;
        Dir = TempFolder() + "kym-pulse-XXXXXX";
        if (!::mkdtemp(Dir.data()))
            return;
        {
            // The inner block closes the file, so that the script is on disk before the server
            // reads it.
            std::ofstream script(Dir + "/server.pa");
            script << "load-module module-null-sink sink_name=ducktest sink_properties=device.description=Speakers\n"
                   << "load-module module-native-protocol-unix socket=" << Dir << "/native auth-anonymous=1\n";
        }
        SavedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
        // Set before the server starts, so that it and the later pactl and pacat calls inherit the
        // private folder and socket.
        setenv("HOME", Dir.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", Dir.c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + Dir + "/native").c_str(), 1);
        // Kept in the foreground, so that the pid is the server's own and Stop ends it; the idle
        // time of -1 keeps it running while no stream plays.
        Server = Spawn({"pulseaudio", "-n", "-F", Dir + "/server.pa", "--daemonize=no", "--exit-idle-time=-1",
                        "--use-pid-file=no", "--disable-shm=yes"});
        // The result isn't checked here, because SetUp asks again before each test.
        kymtest::WaitFor([] { return Ready(); });
    }
    static void TearDownTestSuite()
    {
        // The server is stopped and waited for before its folder is removed.
        Stop(Server);
        Server = -1;
        unsetenv("PULSE_SERVER");
        setenv("HOME", SavedHome.c_str(), 1);
        if (!Dir.empty())
            std::filesystem::remove_all(Dir);
    }
    // "up" is printed only if pactl reached the server.
    static bool Ready() { return Shell("pactl info >/dev/null 2>&1 && echo up").find("up") != std::string::npos; }

    void SetUp() override
    {
        if (Server <= 0 || !Ready())
            GTEST_SKIP() << "no private sound server (pulseaudio and pacat are installed by scripts/install-deps.sh)";
    }
    void TearDown() override
    {
        // Streams left playing would add to the count the next test waits for.
        for (pid_t pid : Streams)
            Stop(pid);
    }

    // A playback stream of silence under that program name, at a level; own marks it as a
    // stream of this test process.
    void Play(const std::string& name, uint32_t level, bool own = false)
    {
        std::vector<std::string> args = {"pacat", "--playback", "--raw", "--device=ducktest", "--client-name=" + name,
                                         "--stream-name=feed", "--volume=" + std::to_string(level)};
        // pacat is a process of its own, so its stream has to be given this process's id to pass
        // as the test's.
        if (own)
            args.push_back("--property=application.process.id=" + std::to_string(::getpid()));
        // Zero bytes are silence, and /dev/zero never ends, so the stream plays until it is
        // stopped.
        Streams.push_back(Spawn(args, "/dev/zero"));
    }
    void WaitForStreams(size_t count)
    {
        // Waits for at least the count, so that a stream too many fails the exact comparison at
        // once instead of using up the deadline.
        kymtest::WaitFor([&] { return Levels().size() >= count; });
        ASSERT_EQ(Levels().size(), count);
    }

    static inline std::string Dir;
    static inline std::string SavedHome;
    static inline pid_t Server = -1;
    std::vector<pid_t> Streams;
};

TEST(AudioDuckerScale, LevelsScaleIn64BitsAndNeverWrap)
{
    struct Case {
        uint32_t Level;
        int32_t Percent;
        uint32_t Result;
    };
    // Halves round up: 65535 at 50 % is 32767.5 and gives 32768, 3 gives 2. The largest level
    // times 99 is 425201762205, far beyond 32 bits. Negative percentages count as 0.
    const Case cases[] = {
        {65536, 50, 32768}, {65535, 50, 32768}, {3, 50, 2}, {0xFFFFFFFFu, 100, 0xFFFFFFFFu},
        {0xFFFFFFFFu, 99, 4252017622u}, {65536, 0, 0}, {65536, -1, 0}, {65536, INT32_MIN, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScaleLevel(c.Level, c.Percent), c.Result) << c.Level << " " << c.Percent;
}

TEST_F(AudioDucker, AllControlsDuckAndEachReturnsToItsOwnLevel)
{
    Play("music", 65536);
    Play("line-in", 32768);
    Play("kym-self", 40000, true);
    WaitForStreams(3);
    std::vector<TVolumeControl> controls;
    // The test's own stream is listed too, although ducking leaves it at 40000 below.
    EXPECT_EQ(EnumVolumeControls(controls, true, true), 3);
    for (const TVolumeControl& c : controls)
        EXPECT_EQ(c.Name.rfind("pulseaudio:", 0), 0u) << c.Name;
    EXPECT_EQ(controls.size(), 3u);
    EXPECT_EQ(EnumVolumeControls(controls, true, false), 0);

    TAudioDucker ducker;
    // 100 % changes nothing, so it doesn't count as ducked, and the Restore after it has nothing
    // to undo.
    ducker.Duck(100);
    EXPECT_FALSE(ducker.Ducked());
    ducker.Restore();
    ducker.Duck(50);
    EXPECT_TRUE(ducker.Ducked());
    EXPECT_EQ(Levels(), (std::map<std::string, uint32_t>{{"music", 32768}, {"line-in", 16384}, {"kym-self", 40000}}));
    ducker.Duck(10); // already ducked
    // A second duck taking effect would show 6554 (10 % of 65536) or 3277 (10 % of 32768).
    EXPECT_EQ(Levels()["music"], 32768u);
    ducker.Restore();
    EXPECT_FALSE(ducker.Ducked());
    EXPECT_EQ(Levels(), (std::map<std::string, uint32_t>{{"music", 65536}, {"line-in", 32768}, {"kym-self", 40000}}));

    // The except name is left alone.
    AnsiString lineIn;
    for (const TVolumeControl& c : controls)
        if (c.Name.find("line-in") != AnsiString::npos)
            lineIn = c.Name;
    // At 25 %, music falls from 65536 to 16384; line-in would read 8192 if it weren't excepted.
    ducker.Duck(25, lineIn);
    EXPECT_EQ(Levels()["line-in"], 32768u);
    EXPECT_EQ(Levels()["music"], 16384u);
    ducker.Restore();
    EXPECT_EQ(Levels()["music"], 65536u);
}

TEST_F(AudioDucker, ANamedControlAloneAndAMissingNameFallsBackToAll)
{
    Play("music", 60000);
    Play("line-in", 30000);
    WaitForStreams(2);
    std::vector<TVolumeControl> controls;
    EnumVolumeControls(controls, true, true);
    AnsiString music;
    for (const TVolumeControl& c : controls)
        if (c.Name.find("music") != AnsiString::npos)
            music = c.Name;
    // The name is made of the client name, the stream name given by Play and the sink description
    // from server.pa. The rest of the test depends on it, hence the fatal assertion.
    ASSERT_EQ(music, "pulseaudio:music: feed (Speakers)");

    TAudioDucker ducker;
    ducker.SetDevice(music);
    EXPECT_TRUE(ducker.Found());
    EXPECT_EQ(ducker.GetVolume(), 60000u);
    // A negative percentage silences the chosen control, and line-in keeps its level.
    ducker.Duck(-5);
    EXPECT_EQ(Levels(), (std::map<std::string, uint32_t>{{"music", 0}, {"line-in", 30000}}));
    ducker.Restore();
    EXPECT_EQ(Levels()["music"], 60000u);

    ducker.SetDevice("pulseaudio:MUSIC: feed (Speakers)"); // names compare exactly
    EXPECT_FALSE(ducker.Found());
    ducker.Duck(50);
    // With no control found, both streams are halved, line-in included.
    EXPECT_EQ(Levels(), (std::map<std::string, uint32_t>{{"music", 30000}, {"line-in", 15000}}));
    ducker.Restore();
    EXPECT_EQ(Levels(), (std::map<std::string, uint32_t>{{"music", 60000}, {"line-in", 30000}}));
}

// Uses no fixture, so it also runs where no sound server is installed.
TEST(AudioDuckerServer, WithoutASoundServerNothingIsFoundAndItIsLoggedOnce)
{
    const char* saved = std::getenv("PULSE_SERVER");
    // Copied, because the pointer from getenv may not survive the setenv that follows.
    const std::string keep = saved ? saved : "";
    setenv("PULSE_SERVER", "unix:/nonexistent/kym-native", 1);
    std::vector<AnsiString> status;
    SetStatusHandler([&](const AnsiString& text) { status.push_back(text); });
    std::vector<TVolumeControl> controls;
    EXPECT_EQ(EnumVolumeControls(controls, true, true), 0);
    TAudioDucker ducker;
    ducker.SetDevice("pulseaudio:music: feed (Speakers)");
    ducker.Duck(50);
    ducker.Restore();
    EXPECT_FALSE(ducker.Found());
    // At most one message for all the calls above together; none is accepted as well.
    EXPECT_LE(status.size(), 1u);
    // The handler refers to the local status vector, so it has to go before the test returns.
    SetStatusHandler(nullptr);
    // A variable that was not set is removed again, not left as an empty string.
    if (saved)
        setenv("PULSE_SERVER", keep.c_str(), 1);
    else
        unsetenv("PULSE_SERVER");
}

} // namespace
} // namespace kym

// The probe tool: a plug-in loaded through the weather host on a private registry, in plain and
// script mode, against stations on pseudo-terminals.
#include <signal.h>
#include <sys/wait.h>

#include "tests/plugins/wxstation.h"

using namespace wxtest;

namespace {

std::string PluginPath(const char* family)
{
    return std::string(KYM_WEATHER_PLUGIN_DIR) + "/wxlink_" + family + ".so";
}

// The tool as a child process with its standard streams on pipes.
class TProbe {
public:
    explicit TProbe(const std::vector<std::string>& args, const std::string& tmp)
    {
        int in[2], out[2], err[2];
        if (::pipe(in) || ::pipe(out) || ::pipe(err))
            ADD_FAILURE() << "pipe";
        Pid = ::fork();
        if (Pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
                ::close(fd);
            ::setenv("TMPDIR", tmp.c_str(), 1);
            std::vector<char*> argv{const_cast<char*>(KYM_WXPROBE)};
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(KYM_WXPROBE, argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        In = in[1];
        Out = out[0];
        Err = err[0];
    }
    ~TProbe()
    {
        if (Pid > 0 && !FWaited) {
            ::kill(Pid, SIGKILL);
            ::waitpid(Pid, nullptr, 0);
        }
        for (int fd : {In, Out, Err})
            if (fd >= 0)
                ::close(fd);
    }
    void Send(const std::string& line) { (void)!::write(In, (line + "\n").data(), line.size() + 1); }
    // The next line of standard output (without its LF), or "<timeout>".
    std::string Line(int ms = 10000)
    {
        for (;;) {
            const size_t lf = FPending.find('\n');
            if (lf != std::string::npos) {
                std::string line = FPending.substr(0, lf);
                FPending.erase(0, lf + 1);
                return line;
            }
            pollfd item{Out, POLLIN, 0};
            if (::poll(&item, 1, ms) <= 0)
                return "<timeout>";
            char buffer[4096];
            const ssize_t n = ::read(Out, buffer, sizeof buffer);
            if (n <= 0)
                return "<eof>";
            FPending.append(buffer, size_t(n));
        }
    }
    // Closes standard input, collects what is left and the exit code.
    int Finish(std::string* out = nullptr, std::string* err = nullptr)
    {
        ::close(In);
        In = -1;
        std::string rest = FPending, errors;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(Out, buffer, sizeof buffer)) > 0)
            rest.append(buffer, size_t(n));
        while ((n = ::read(Err, buffer, sizeof buffer)) > 0)
            errors.append(buffer, size_t(n));
        int status = 0;
        ::waitpid(Pid, &status, 0);
        FWaited = true;
        if (out)
            *out = rest;
        if (err)
            *err = errors;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t Pid = -1;
    int In = -1, Out = -1, Err = -1;
    std::string FPending;
    bool FWaited = false;
};

class WxprobeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Tmp = Scratch.Dir + "/tmp";
        std::filesystem::create_directory(Tmp);
    }
    bool TmpEmpty() const { return std::filesystem::is_empty(Tmp); }
    TScratch Scratch; // KYM_DATA_ROOT for [Ports], inherited by the tool
    std::string Tmp;
};

} // namespace

TEST_F(WxprobeTest, PlainPollsThroughAComPort)
{
    TPty pty;
    Scratch.WriteIni("[Ports]\nCOM6=" + pty.SlaveName + "\n");
    pty.Send("\x02" "12.5,21.0,1013.2,45,1.2,10.5,270,D,0.00,3\x03");
    TProbe probe({PluginPath("ws14"), "COM6", "2", "10"}, Tmp);
    std::string out, err;
    ASSERT_EQ(probe.Finish(&out, &err), 0) << err;
    // Two polls: every code of the channel table in order, then 100, then an empty line.
    const std::string block = out.substr(0, out.find("\n\n") + 2);
    EXPECT_EQ(block.rfind("10=29416\n11=2147483647\n", 0), 0u) << block;
    EXPECT_NE(block.find("\n20=28566\n"), std::string::npos);
    EXPECT_NE(block.find("\n50=6881550\n"), std::string::npos);
    EXPECT_NE(block.find("\n132=2147483647\n100=300\n\n"), std::string::npos);
    EXPECT_EQ(out.size(), 2 * block.size());
    EXPECT_TRUE(TmpEmpty()); // the private registry is gone
}

TEST_F(WxprobeTest, ScriptDrivesTimerAndData)
{
    TPty pty;
    TProbe probe({"--script", "--settings", "BAUD=4800 STOP=2", PluginPath("ultimeter"), pty.SlaveName}, Tmp);
    ASSERT_EQ(probe.Line(), "ready");
    termios tio{};
    ::tcgetattr(pty.Slave, &tio);
    EXPECT_EQ(cfgetospeed(&tio), speed_t(B4800)); // the settings reached the port's key
    probe.Send("data 20");
    EXPECT_EQ(probe.Line(), "20=2147483647");
    std::string record(51, '0');
    record.replace(0, 5, "$ULTW");
    record.replace(13, 4, "0320");
    record.replace(49, 2, "\r\n");
    pty.Send(record);
    probe.Send("tick 2");
    EXPECT_EQ(probe.Line(), "ok");
    probe.Send("data 20 44 -5");
    EXPECT_EQ(probe.Line(), "20=29982");
    EXPECT_EQ(probe.Line(), "44=0");
    EXPECT_EQ(probe.Line(), "-5=2147483647");
    probe.Send("reset");
    EXPECT_EQ(probe.Line(), "ok");
    for (const char* bad : {"bogus", "tick", "tick x", "data", "data 2x"}) {
        probe.Send(bad);
        EXPECT_EQ(probe.Line().rfind("error ", 0), 0u) << bad;
    }
    probe.Send("quit");
    EXPECT_EQ(probe.Finish(), 0);
    EXPECT_TRUE(TmpEmpty());
}

// A station on a line the kernel hands over cooked, as a serial port is after boot and as the
// host opens it without stored settings: the line is raw once the plug-in has it, with or
// without settings, so records read as sent (no CR turned into LF, no ETX taken for ^C, no
// frame held for a newline) and nothing is echoed back to the station.
TEST_F(WxprobeTest, StationsOnALineHandedOverCookedReadTheirRecords)
{
    std::string ultimeter(48, '0');
    for (const auto& [offset, field] : std::initializer_list<std::pair<size_t, std::string>>{
             {0, "!!"}, {2, "0064"}, {8, "C0"}, {10, "FFF6"}, {14, "0034"}, {18, "2794"}, {22, "02D0"}, {26, "01C2"}})
        ultimeter.replace(offset, field.size(), field);
    ultimeter.replace(46, 2, "\r\n");
    const struct {
        const char* Family;
        std::string Record;
        const char* Values; // the probe's answer to "data 10 20 40"
    } stations[] = {
        {"ultimeter", ultimeter, "10=29538 20=25483 40=7599"},
        {"ws14", "\x02" "12.5,21.0,1013.2,45,1.2,10.5,270,D,0.00,3\x03", "10=29416 20=28566 40=7599"},
    };
    for (const auto& station : stations) {
        for (const char* settings : {"", "BAUD=19200"}) {
            SCOPED_TRACE(std::string(station.Family) + (*settings ? " with " : " without settings") + settings);
            TPty pty(TPty::Cooked);
            Scratch.WriteIni("[Ports]\nCOM6=" + pty.SlaveName + "\n");
            std::vector<std::string> args{"--script"};
            if (*settings)
                args.insert(args.end(), {"--settings", settings});
            args.insert(args.end(), {PluginPath(station.Family), "COM6"});
            TProbe probe(args, Tmp);
            ASSERT_EQ(probe.Line(), "ready");
            pty.Send(station.Record);
            std::string values;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            do {
                probe.Send("tick 1");
                ASSERT_EQ(probe.Line(), "ok");
                probe.Send("data 10 20 40");
                values = probe.Line();
                for (int i = 0; i < 2; ++i)
                    values += " " + probe.Line();
            } while (values.find("2147483647") != std::string::npos && std::chrono::steady_clock::now() < deadline);
            EXPECT_EQ(values, station.Values);
            EXPECT_EQ(pty.Receive(100), "") << "the line echoed the record to the station";
            probe.Send("quit");
            EXPECT_EQ(probe.Finish(), 0);
        }
    }
}

TEST_F(WxprobeTest, ScriptResetReachesTheStation)
{
    TPty pty;
    Scratch.WriteIni("[Ports]\nCOM4=" + pty.SlaveName + "\n");
    TDavisStation station(pty);
    station.SetWord(0x44, 0x34, 700);
    station.Start();
    TProbe probe({"--script", PluginPath("davis"), "COM4"}, Tmp);
    ASSERT_EQ(probe.Line(), "ready");
    probe.Send("tick 3"); // no timer export: nothing to call
    EXPECT_EQ(probe.Line(), "ok");
    probe.Send("data 11");
    EXPECT_EQ(probe.Line(), "11=29427");
    probe.Send("reset");
    EXPECT_EQ(probe.Line(), "ok");
    EXPECT_EQ(station.CountOf("WWR"), 13);
    EXPECT_EQ(probe.Finish(), 0); // end of input ends the script
}

TEST_F(WxprobeTest, UsageAndLoadErrors)
{
    Scratch.WriteIni("[Ports]\nCOM9=/nonexistent/tty\n");
    struct TCase {
        std::vector<std::string> Args;
        int Exit;
    } cases[] = {
        {{}, 2},
        {{PluginPath("ws14")}, 2},
        {{PluginPath("ws14"), "LPT1"}, 2},
        {{PluginPath("ws14"), "COM9", "x"}, 2},
        {{PluginPath("ws14"), "COM9", "1", "-5"}, 2},
        {{"--settings"}, 2},
        {{"--bogus", PluginPath("ws14"), "COM9"}, 2},
        {{PluginPath("ws14"), "COM9", "1", "1", "1"}, 2},
        {{PluginPath("ws14"), "COM9"}, 1},          // the port does not open
        {{Scratch.Dir + "/wxlink_none.so", "/dev/null"}, 1}, // no such plug-in
    };
    for (const TCase& c : cases) {
        std::string trace;
        for (const auto& a : c.Args)
            trace += a + " ";
        SCOPED_TRACE(trace);
        TProbe probe(c.Args, Tmp);
        std::string out, err;
        EXPECT_EQ(probe.Finish(&out, &err), c.Exit);
        if (c.Exit == 1) {
            EXPECT_EQ(err, "wxprobe: plug-in not loaded\n");
        }
        EXPECT_TRUE(TmpEmpty());
    }
}

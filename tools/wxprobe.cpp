// wxprobe: loads a weather-station plug-in through the display program's weather host, on a
// private registry, and prints its readings; with --script it answers commands on stdin.
//
//   wxprobe [--script] [--settings TEXT] <plugin.so> <port> [<polls> [<interval-ms>]]
//
// <port> is "COMn" (mapped by [Ports] of kym.ini) or a device path.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "effects/uWeather.h"
#include "foundation/uOEM.h"
#include "platform/rtl/strings.h"
#include "platform/sys/registry.h"

using namespace kym;

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: wxprobe [--script] [--settings TEXT] <plugin.so> <port> [<polls> [<interval-ms>]]\n");
    return 2;
}

// Accepts one to nine decimal digits and nothing else, so a sign, a space or an empty text is
// refused. The largest value, 999999999, fits an int32_t, and std::stoll cannot throw on such a
// text. On failure value keeps what it held.
bool ParseCount(const std::string& text, long long& value)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoll(text);
    return true;
}

// "COMn" gives n, anything else 0.
int ComNumber(const std::string& port)
{
    // The length limits leave one to three characters after "COM", so "COM12" gives 12. "COM0"
    // gives 0 as well and is therefore treated like a text that is no COM name.
    if (port.size() < 4 || port.size() > 6 || !SameText(port.substr(0, 3), "COM"))
        return 0;
    long long n;
    return ParseCount(port.substr(3), n) ? int(n) : 0;
}

void PrintValue(int32_t code)
{
    std::printf("%d=%d\n", int(code), int(CallWeatherUnitData(0, code, 0)));
}

// The scratch registry folder, removed at exit.
struct TScratchRegistry {
    // Stays empty until mkdtemp has succeeded; the destructor then has nothing to remove.
    std::string Dir;
    ~TScratchRegistry()
    {
        if (!Dir.empty()) {
            // The error_code form keeps a failed removal from throwing out of the destructor.
            std::error_code ec;
            std::filesystem::remove_all(Dir, ec);
        }
    }
};

int RunScript()
{
    std::printf("ready\n");
    // stdout is block-buffered on a pipe, so without the flush a driving program would wait in
    // vain for "ready".
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        // Lets scripts with CRLF line ends work: getline strips only the "\n".
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::vector<std::string> words;
        // Splits at blanks and tabs: "data 1 -2" gives "data", "1" and "-2". After the last word
        // find_first_of returns npos, which std::min turns into the line's length, and that ends
        // the loop.
        for (size_t at = 0; at < line.size();) {
            const size_t from = line.find_first_not_of(" \t", at);
            if (from == std::string::npos)
                break;
            const size_t to = std::min(line.find_first_of(" \t", from), line.size());
            words.push_back(line.substr(from, to - from));
            at = to;
        }
        long long n = 0;
        if (words.empty()) {
            std::printf("error empty command\n");
        } else if (words[0] == "quit" && words.size() == 1) {
            break;
        } else if (words[0] == "tick" && words.size() == 2 && ParseCount(words[1], n)) {
            for (long long i = 0; i < n; ++i) {
                // Sleeps between ticks only: "tick 3" waits twice, 40 ms in all, and "tick 0" just
                // answers ok.
                if (i > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                WeatherTimer();
            }
            std::printf("ok\n");
        } else if (words[0] == "data" && words.size() > 1) {
            // The codes are gathered before the first is printed, so one bad word gives a single
            // error line and no values. A lone "-" is not taken as a sign and fails in ParseCount.
            std::vector<int32_t> codes;
            for (size_t i = 1; i < words.size(); ++i) {
                const std::string& w = words[i];
                const bool negative = w.size() > 1 && w[0] == '-';
                if (!ParseCount(negative ? w.substr(1) : w, n)) {
                    codes.clear();
                    break;
                }
                codes.push_back(int32_t(negative ? -n : n));
            }
            if (codes.empty())
                std::printf("error bad channel code\n");
            for (int32_t code : codes)
                PrintValue(code);
        } else if (words[0] == "reset" && words.size() == 1) {
            WeatherResetDaily();
            std::printf("ok\n");
        } else {
            std::printf("error unknown command: %s\n", words[0].c_str());
        }
        // Sends each reply at once, since the other side may wait for it before it writes its next
        // command.
        std::fflush(stdout);
    }
    // Both "quit" and the end of the input lead here and count as success.
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    bool script = false;
    bool haveSettings = false;
    std::string settings;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--script") {
            script = true;
        } else if (arg == "--settings") {
            // The next argument is taken as it stands, even when it begins with "--".
            if (++i >= argc)
                return Usage();
            settings = argv[i];
            // Tells an empty text from an absent option: --settings "" still writes an empty
            // "Settings" value.
            haveSettings = true;
        } else if (arg.size() > 1 && arg[0] == '-' && arg.compare(0, 2, "--") == 0) {
            return Usage();
        } else {
            args.push_back(arg);
        }
    }
    if (args.size() < 2 || args.size() > 4)
        return Usage();
    // Without the optional arguments there is one poll. A count of 0 is accepted too: the plug-in
    // is then loaded and unloaded with nothing printed.
    long long polls = 1, interval = 1000;
    if (args.size() > 2 && !ParseCount(args[2], polls))
        return Usage();
    if (args.size() > 3 && !ParseCount(args[3], interval))
        return Usage();
    const std::string& port = args[1];
    const int com = ComNumber(port);
    // What is not a COM name must be an absolute path, so "COM0" and "ttyS0" both end in the usage
    // text.
    if (com == 0 && (port.empty() || port[0] != '/'))
        return Usage();

    std::error_code ec;
    // The file name goes into the registry and the folder to LoadWeatherPlugin, so the path is
    // split here. Started in /srv, "wx/foo.so" gives the name "foo.so" and the folder "/srv/wx/".
    const std::filesystem::path plugin = std::filesystem::absolute(args[0], ec);
    const std::string fileName = plugin.filename().string();
    std::string folder = plugin.parent_path().string();
    if (!folder.empty() && folder.back() != '/')
        folder += '/';

    // Declared at this level so that the folder outlives the plug-in's whole run and goes on every
    // later return, the failing ones included.
    TScratchRegistry scratch;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/wxprobeXXXXXX";
    // mkdtemp replaces the Xs in place, hence the writable data(); afterwards pattern is the path
    // of the new folder.
    if (!::mkdtemp(pattern.data())) {
        std::perror("wxprobe: temporary folder");
        return 1;
    }
    scratch.Dir = pattern;
    ::setenv("KYM_REGISTRY_DIR", pattern.c_str(), 1);

    const AnsiString key = GetRegKey();
    try {
        TRegistry machine(HKEY_LOCAL_MACHINE);
        machine.OpenKey(key, true);
        machine.WriteString("Weather Interface", "probe (" + fileName + ")");
        // COM numbers are stored negated, COM3 as -3. A device path leaves this value unwritten
        // and goes into the "Port" text of the plug-in's own key below.
        if (com > 0)
            machine.WriteInteger("Weather Port", -com);
        // The plug-in's settings key ends in the upper-case file name without its extension:
        // "foo.so" uses "...\DLL\Weather\FOO".
        const AnsiString name = AnsiUpperCase(plugin.stem().string());
        if (com == 0 || haveSettings) {
            TRegistry user(HKEY_CURRENT_USER);
            user.OpenKey(key + "\\DLL\\Weather\\" + name, true);
            if (com == 0)
                user.WriteString("Port", port);
            if (haveSettings)
                user.WriteString("Settings", settings);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "wxprobe: %s\n", e.what());
        return 1;
    }

    if (!LoadWeatherPlugin(key, folder)) {
        // Unloading is also done after a failed load, before the scratch folder disappears.
        UnloadWeatherPlugin();
        std::fprintf(stderr, "wxprobe: plug-in not loaded\n");
        return 1;
    }
    int result = 0;
    if (script) {
        result = RunScript();
    } else {
        // The wait comes before each poll but the first, so 3 polls at 1000 ms sleep 2 seconds in
        // all. A blank line closes the block of readings of one poll.
        for (long long poll = 0; poll < polls; ++poll) {
            if (poll > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(interval));
            WeatherTimer();
            for (const TWeatherName& channel : WeatherNames)
                PrintValue(channel.Code);
            PrintValue(100);
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    UnloadWeatherPlugin();
    return result;
}

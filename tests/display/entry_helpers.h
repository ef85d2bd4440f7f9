// Shared pieces of the entry-action tests (Parts 5.105-5.108): the entry actions and display
// hooks of the program installed for one test, chains put into a window, the runner stepped on
// the fake clock, and small programs run as peers (a python3 HTTP server, a private sound
// server).
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <map>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "display/uDisplayWindows.h"
#include "display/uViewExtras.h"
#include "model/uAnimWindow.h"
#include "model/uBasicTextPage.h"
#include "model/uDisplayComponent.h"
#include "model/uPageFile.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"
#include "tests/display/display_helpers.h"
#include "tests/foundation/dbtest_helpers.h"

namespace kym::entrytest {

// Every kind the display's entry units register.
inline const std::vector<int32_t> kEntryKinds = {2, 3, 5, 6, 7, 8, 9, 10, 11, 258, 260, 261, 262, 264, 266,
                                                 514, 515, 516, 517, 518};

// The program's entry actions and display hooks, for the length of one test.
class EntryTest : public displaytest::DisplayTest {
protected:
    void SetUp() override
    {
        DisplayTest::SetUp();
        for (int32_t kind : kEntryKinds)
            if (const TEntryAction* action = FindEntryAction(kind))
                SavedActions[kind] = *action;
        SavedMovieHook = CreateMovieComponentHook;
        InstallDisplayWindows();
        // The tests' own record of shown pages replaces the tracking hook again.
        DisplayHooks.TrackDisplay = [this](const AnsiString& file, int32_t, int32_t) {
            Shown.push_back({file, GetTickCount64()});
        };
    }

    void TearDown() override
    {
        Views.clear();
        for (int32_t kind : kEntryKinds) {
            auto saved = SavedActions.find(kind);
            RegisterEntryAction(kind, saved == SavedActions.end() ? TEntryAction() : saved->second);
        }
        CreateMovieComponentHook = SavedMovieHook;
        QCoreApplication::processEvents();
        DisplayTest::TearDown();
    }

    TfrmView& View(int32_t w = 320, int32_t h = 240)
    {
        Views.push_back(MakeView(w, h));
        return *Views.back();
    }

    // Makes the chain the window's schedule (the window owns it).
    static void SetChain(TfrmView& view, std::initializer_list<TSched*> entries)
    {
        TSched* head = nullptr;
        for (TSched* e : entries)
            AppendSched(head, e);
        view.SetSchedule(head);
    }

    // Steps the runner until the condition holds or ms of fake time have passed; false when
    // the runner ended first.
    bool StepUntil(TfrmView& view, const std::function<bool()>& done, uint64_t ms, uint64_t stepMs = 10)
    {
        const uint64_t until = GetTickCount64() + ms;
        while (!done() && GetTickCount64() < until) {
            Clock.Advance(stepMs);
            if (!view.FRunner->Step())
                return false;
            QCoreApplication::processEvents();
        }
        return done();
    }

    // Steps for ms of fake time.
    void StepFor(TfrmView& view, uint64_t ms, uint64_t stepMs = 10)
    {
        StepUntil(view, [] { return false; }, ms, stepMs);
    }

    // Pumps events in real time until the condition holds or ms passed. The condition is asked
    // once a round and its last answer is the result: conditions that step the runner must not
    // be asked again after they held (a short-lived state may be over by then).
    static bool WaitReal(const std::function<bool()>& done, int ms)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        bool met = false;
        while (!(met = done()) && std::chrono::steady_clock::now() < until) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return met;
    }

    // The files shown, as their names within the data root.
    std::vector<AnsiString> ShownNames() const
    {
        std::vector<AnsiString> names;
        for (const TShow& s : Shown)
            names.push_back(s.File.rfind(Root, 0) == 0 ? s.File.substr(Root.size()) : s.File);
        return names;
    }

    std::vector<std::unique_ptr<TfrmView>> Views;
    std::map<int32_t, TEntryAction> SavedActions;
    TMovieComponentFactory SavedMovieHook = nullptr;
};

// Writes a page file.
inline void WritePageFile(const AnsiString& path, TTextPage& page)
{
    TFileStream out(path, fmCreate);
    const uint32_t signature = kPageSignature;
    out.WriteBuffer(&signature, sizeof(signature));
    page.SaveToStream(out);
}

// A clip made by ffmpeg (-f lavfi); false when ffmpeg is missing.
inline bool MakeClip(const AnsiString& path, const char* source, double seconds, const char* codec = nullptr)
{
    std::vector<std::string> args = {"/usr/bin/ffmpeg", "-v", "quiet", "-y", "-f", "lavfi", "-i", source, "-t",
                                     std::to_string(seconds)};
    if (codec) {
        args.push_back("-c:v");
        args.push_back(codec);
    }
    args.push_back(path);
    return FileExists("/usr/bin/ffmpeg") && dbtest::RunProgram(args) == 0 && FileExists(path);
}

// A python3 script run with its own pipe; the first line it prints is read back.
class TPythonPeer {
public:
    bool Start(const AnsiString& scriptFile)
    {
        FPipe = popen((AnsiString(dbtest::kPython) + " " + scriptFile).c_str(), "r");
        if (!FPipe)
            return false;
        char line[256] = {};
        if (!fgets(line, sizeof line, FPipe))
            return false;
        FirstLine = Trim(line);
        return true;
    }
    ~TPythonPeer()
    {
        if (FPipe)
            pclose(FPipe);
    }
    AnsiString FirstLine;

private:
    FILE* FPipe = nullptr;
};

// A private PulseAudio server with one null sink, for sounds played in tests.
class TSoundServer {
public:
    bool Start()
    {
        if (system("command -v pulseaudio >/dev/null 2>&1") != 0)
            return false;
        FDir = TempFolder() + "kym-pulse-XXXXXX";
        if (!::mkdtemp(FDir.data()))
            return false;
        WriteFileAtomic(FDir + "/server.pa",
                        "load-module module-null-sink sink_name=kymtest sink_properties=device.description=Speakers\n"
                        "load-module module-native-protocol-unix socket=" + FDir + "/native auth-anonymous=1\n");
        FSaved = getenv("PULSE_SERVER") ? getenv("PULSE_SERVER") : "";
        setenv("PULSE_SERVER", ("unix:" + FDir + "/native").c_str(), 1);
        FPid = fork();
        if (FPid == 0) {
            setenv("HOME", FDir.c_str(), 1);
            setenv("XDG_RUNTIME_DIR", FDir.c_str(), 1);
            const AnsiString script = FDir + "/server.pa";
            execlp("pulseaudio", "pulseaudio", "-n", "-F", script.c_str(), "--daemonize=no", "--exit-idle-time=-1",
                   "--use-pid-file=no", "--disable-shm=yes", static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 100; ++i) {
            if (system("pactl info >/dev/null 2>&1") == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    ~TSoundServer()
    {
        if (FPid > 0) {
            kill(FPid, SIGTERM);
            waitpid(FPid, nullptr, 0);
        }
        if (FSaved.empty())
            unsetenv("PULSE_SERVER");
        else
            setenv("PULSE_SERVER", FSaved.c_str(), 1);
        if (!FDir.empty())
            std::system(("rm -rf '" + FDir + "'").c_str());
    }

private:
    AnsiString FDir, FSaved;
    pid_t FPid = -1;
};

} // namespace kym::entrytest

// The built program's libraries while it plays: the web engine, and the OpenGL driver that
// comes with it, are not in the program's address space until a web entry plays; once one has
// played, the engine runs in the web host, a process the program starts for the page, and never
// in the program itself. Neither are the movie and MIDI libraries while a picture plays. A movie
// plays in the movie host, which ends when the schedule leaves the movie: GStreamer and its
// decoders never come into the program. Run on the offscreen platform and once more on an X
// server (ProgramLibraries.OnX11), where Qt would also have set up OpenGL for the engine at start.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QImage>

#include "foundation/dutils_paths.h"
#include "foundation/uConfig.h"
#include "foundation/uOEM.h"
#include "model/uSched.h"
#include "model/uSchedFile.h"
#include "platform/rtl/streams.h"
#include "platform/sys/registry.h"
#include "tests/display/program_helpers.h"
#include "tests/display/program_process_helpers.h"

namespace kym {
namespace {

namespace fs = std::filesystem;

// Generous for a loaded machine: the program shows its splash for at least three seconds, and
// the web engine starts a process of its own.
constexpr auto kStart = std::chrono::seconds(120);
constexpr int kEndMs = 60000;

// The files mapped into a process.
std::set<std::string> MappedFiles(int pid)
{
    std::set<std::string> files;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const size_t slash = line.find('/');
        if (slash != std::string::npos)
            files.insert(fs::path(line.substr(slash)).filename().string());
    }
    return files;
}

// The mapped files whose names hold one of the parts.
std::string MappedLike(const std::set<std::string>& files, std::initializer_list<const char*> parts)
{
    std::string found;
    for (const std::string& file : files)
        for (const char* part : parts)
            if (file.find(part) != std::string::npos) {
                found += file + " ";
                break;
            }
    return found;
}

// The web engine's libraries, and Mesa's OpenGL driver with its compiler (libGL, libEGL and
// libOpenGL themselves are small dispatchers that Qt's GUI library always links).
const std::initializer_list<const char*> kWebEngine{"libQt6WebEngine", "libQt6Quick"};
const std::initializer_list<const char*> kOpenGLDriver{"_mesa", "_dri.so", "libLLVM", "libgallium", "libglapi"};
// The movie prober's and the MIDI renderer's libraries, with the codecs they bring: loaded
// when a movie is measured or a MIDI file rendered, which a picture entry never does.
const std::initializer_list<const char*> kMediaLibraries{"libavformat", "libavcodec", "libfluidsynth"};
// Qt Multimedia's player: GStreamer, its plug-ins and the decoders they bring.
constexpr const char* kMovieHost = "kymmoviehost";
const std::initializer_list<const char*> kMoviePlayer{"libgstreamer", "libgstlibav", "libgstvideo", "libavcodec"};

// The processes below pid (its children, theirs, ...).
std::vector<int> Descendants(int pid)
{
    std::map<int, int> parents;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "stat");
        // One line; read as a line, so a process that ends meanwhile reads as empty.
        std::string stat;
        std::getline(in, stat);
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 4 >= stat.size())
            continue;
        parents[std::stoi(name)] = std::atoi(stat.c_str() + close + 4);
    }
    std::vector<int> below;
    for (const auto& [process, parent] : parents)
        for (int up = parent; up > 1 && parents.count(up); up = parents[up])
            if (up == pid) {
                below.push_back(process);
                break;
            }
    return below;
}

std::string TrackingText(const std::string& logFolder)
{
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(logFolder, ec)) {
        if (entry.path().filename().string().find("Tracking") == std::string::npos)
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }
    return {};
}

// The names of the processes below pid.
std::vector<std::string> DescendantNames(int pid)
{
    std::vector<std::string> names;
    for (const int below : Descendants(pid)) {
        std::ifstream in("/proc/" + std::to_string(below) + "/comm");
        std::string name;
        if (std::getline(in, name))
            names.push_back(name);
    }
    return names;
}

class ProgramLibrariesTest : public program_test::ProgramEnvironment {};

TEST_F(ProgramLibrariesTest, TheWebEngineIsLoadedOnlyWhenAWebEntryPlays)
{
    const std::string program = program_test::KymProgram();
    ASSERT_FALSE(program.empty()) << "the kym program of this build is missing";
    // The web engine refuses to start its sandbox as root (CI).
    program_test::TScopedEnv sandbox("QTWEBENGINE_DISABLE_SANDBOX", "1");
    const AnsiString picture = ExpandDataPath(".\\page.bmp");
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    ASSERT_TRUE(image.save(QString::fromStdString(picture)));
    const std::string web = Root + "welcome.html";
    std::ofstream(web) << "<html><body>Welcome</body></html>";
    {
        TSchedChain schedule;
        auto* page = new TSched();
        page->Mode = smFile;
        page->SetFileName(picture);
        page->Parm = 8;
        AppendSched(schedule, page);
        auto* webPage = new TSched();
        webPage->Mode = smWebPage;
        webPage->Name = web;
        webPage->Parm = 3600;
        AppendSched(schedule, webPage);
        TFileStream stream(ExpandDataPath(".\\Schedule.scd"), fmCreate);
        WriteSchedule(stream, schedule.get());
    }
    {
        TRegistry settings(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(settings.OpenKey(GetRegKey(), true));
        settings.WriteInteger("TrackingDevices", tdDisk);
        settings.WriteInteger("TrackingMethod", tmEveryDisplay);
    }
    const std::string logFolder = Root + "Log/";

    program_test::TChildren children;
    const int pid = children.Start({program, "/NOCLIP"});
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + kStart;
    while (std::chrono::steady_clock::now() < deadline && TrackingText(logFolder).find("page.bmp") == std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(TrackingText(logFolder).find("page.bmp"), std::string::npos) << "the page was never tracked";
    // Read at once: the page stands for 8 s before the web entry.
    const std::set<std::string> playing = MappedFiles(pid);
    ASSERT_FALSE(playing.empty()) << "the program's maps could not be read";
    EXPECT_EQ(MappedLike(playing, kWebEngine), "") << "mapped before any web entry played";
    EXPECT_EQ(MappedLike(playing, kOpenGLDriver), "") << "mapped before any web entry played";
    EXPECT_EQ(MappedLike(playing, kMediaLibraries), "") << "mapped with no movie or MIDI file played";

    // The web entry loads the engine, in a process below the program's.
    std::string engine;
    while (std::chrono::steady_clock::now() < deadline && engine.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (const int below : Descendants(pid))
            engine += MappedLike(MappedFiles(below), {"libQt6WebEngineCore"});
    }
    EXPECT_NE(engine, "") << "the web entry did not load the web engine";
    EXPECT_EQ(MappedLike(MappedFiles(pid), kWebEngine), "") << "the web engine was loaded into the program itself";

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int code = -1;
    ASSERT_TRUE(children.Wait(pid, kEndMs, code)) << "kym did not end";
    EXPECT_EQ(code, 0);
}

TEST_F(ProgramLibrariesTest, AMoviePlaysInItsHostWhichEndsWhenTheScheduleLeavesIt)
{
    const std::string program = program_test::KymProgram();
    ASSERT_FALSE(program.empty()) << "the kym program of this build is missing";
    const std::string clip = Root + "clip.mp4";
    const std::string make = "ffmpeg -y -loglevel error -f lavfi -i testsrc=size=320x240:rate=25 -t 3 "
                             "-c:v libx264 -pix_fmt yuv420p -an '" + clip + "'";
    ASSERT_EQ(std::system(make.c_str()), 0) << "ffmpeg could not make the clip";
    const AnsiString picture = ExpandDataPath(".\\after.bmp");
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkRed);
    ASSERT_TRUE(image.save(QString::fromStdString(picture)));
    {
        TSchedChain schedule;
        auto* movie = new TSched();
        movie->Mode = smMovie;
        movie->SetFileName(clip);
        AppendSched(schedule, movie);
        auto* page = new TSched();
        page->Mode = smFile;
        page->SetFileName(picture);
        page->Parm = 3600;
        AppendSched(schedule, page);
        TFileStream stream(ExpandDataPath(".\\Schedule.scd"), fmCreate);
        WriteSchedule(stream, schedule.get());
    }
    {
        TRegistry settings(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(settings.OpenKey(GetRegKey(), true));
        settings.WriteInteger("TrackingDevices", tdDisk);
        settings.WriteInteger("TrackingMethod", tmEveryDisplay);
    }
    const std::string logFolder = Root + "Log/";

    program_test::TChildren children;
    const int pid = children.Start({program, "/NOCLIP"});
    ASSERT_GT(pid, 0);
    // While the movie plays, the player's libraries are in the host's address space.
    const auto deadline = std::chrono::steady_clock::now() + kStart;
    std::string player;
    while (std::chrono::steady_clock::now() < deadline && player.empty() &&
           TrackingText(logFolder).find("after.bmp") == std::string::npos) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (const int below : Descendants(pid))
            player += MappedLike(MappedFiles(below), {"libgstreamer"});
    }
    EXPECT_NE(player, "") << "no movie host below the program loaded the player";
    EXPECT_EQ(MappedLike(MappedFiles(pid), kMoviePlayer), "") << "the player was loaded into the program itself";

    // Once the picture after the movie stands, the host has ended.
    while (std::chrono::steady_clock::now() < deadline && TrackingText(logFolder).find("after.bmp") == std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(TrackingText(logFolder).find("after.bmp"), std::string::npos) << "the picture after the movie was never tracked";
    std::vector<std::string> below;
    while (std::chrono::steady_clock::now() < deadline) {
        below = DescendantNames(pid);
        if (std::find(below.begin(), below.end(), kMovieHost) == below.end())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(std::count(below.begin(), below.end(), kMovieHost), 0) << "the movie host still runs after the movie";
    const std::set<std::string> after = MappedFiles(pid);
    EXPECT_EQ(MappedLike(after, kMoviePlayer), "") << "mapped in the program after the movie";
    EXPECT_EQ(MappedLike(after, kOpenGLDriver), "") << "mapped in the program after the movie";

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int code = -1;
    ASSERT_TRUE(children.Wait(pid, kEndMs, code)) << "kym did not end";
    EXPECT_EQ(code, 0);
}

} // namespace
} // namespace kym

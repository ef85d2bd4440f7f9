// The whole program plays an ordinary movie: an H.264/AAC MP4 made by ffmpeg, the one entry of
// the master schedule, shows its moving frames on a virtual X screen (screenshots taken with
// ImageMagick's import) and plays its sound into a private PulseAudio server, through Qt
// Multimedia's decoders.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <QImage>

#include "foundation/dutils_paths.h"
#include "model/uSched.h"
#include "model/uSchedFile.h"
#include "platform/rtl/streams.h"
#include "platform/sys/channel.h"
#include "platform/sys/shell.h"
#include "tests/display/entry_helpers.h"
#include "tests/display/program_helpers.h"
#include "tests/display/program_process_helpers.h"

namespace kym {
namespace {

using program_test::AskUntil;
using program_test::KymProgram;
using program_test::LogText;
using program_test::TScopedEnv;
using program_test::TVirtualScreen;

constexpr int kScreenWidth = 800;
constexpr int kScreenHeight = 600;
// Generous for a loaded machine: start-up alone shows the splash for three seconds.
constexpr int kWatchSeconds = 120;

// The clip's frames carry a magenta box in their top left corner over the moving test picture.
bool Magenta(QRgb pixel)
{
    return qRed(pixel) > 200 && qGreen(pixel) < 60 && qBlue(pixel) > 200;
}

// Where the movie shows on the screen, from its magenta box (a fifth of the frame's width and
// height at its top left corner); empty when no box shows.
QRect FindMovie(const QImage& shot)
{
    for (int y = 0; y < shot.height(); y += 4)
        for (int x = 0; x < shot.width(); x += 4) {
            if (!Magenta(shot.pixel(x, y)))
                continue;
            int left = x, top = y, right = x, bottom = y;
            while (left > 0 && Magenta(shot.pixel(left - 1, y)))
                --left;
            while (top > 0 && Magenta(shot.pixel(x, top - 1)))
                --top;
            while (right + 1 < shot.width() && Magenta(shot.pixel(right + 1, y)))
                ++right;
            while (bottom + 1 < shot.height() && Magenta(shot.pixel(x, bottom + 1)))
                ++bottom;
            return QRect(left, top, (right - left + 1) * 5, (bottom - top + 1) * 5) & shot.rect();
        }
    return QRect();
}

// The movie windows' own log (ANIM.LOG in the data root, written with /DEBUG).
std::string AnimLog(const std::string& root)
{
    std::ifstream in(root + "ANIM.LOG", std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

class MovieEntryTest : public program_test::ProgramEnvironment {
protected:
    void SetUp() override
    {
        ProgramEnvironment::SetUp();
        Program = KymProgram();
        ASSERT_FALSE(Program.empty()) << "the kym program of this build is missing";
        for (const char* tool : {"Xvfb", "import", "ffmpeg", "ffprobe"})
            ASSERT_FALSE(SearchPath(tool).empty()) << tool << " is needed";
        Screen = std::make_unique<TVirtualScreen>(Children, kScreenWidth, kScreenHeight);
        ASSERT_FALSE(Screen->Display.empty()) << "no virtual screen could be started";
    }

    std::string Program;
    program_test::TChildren Children;
    std::unique_ptr<TVirtualScreen> Screen;
};

TEST_F(MovieEntryTest, AnH264MovieOfTheScheduleShowsItsMovingFrames)
{
    const std::string clip = Root + "clip.mp4";
    const std::string make = "ffmpeg -y -loglevel error -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi "
                             "-i sine=frequency=440:sample_rate=44100 -t 20 "
                             "-vf drawbox=x=0:y=0:w=64:h=48:color=magenta:t=fill "
                             "-c:v libx264 -pix_fmt yuv420p -c:a aac '" + clip + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const std::string probe = "ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + clip +
                              "' | tr '\\n' ' ' | grep -qx 'h264 aac '";
    ASSERT_EQ(std::system(probe.c_str()), 0) << "the clip is not H.264 with AAC";

    TSchedChain schedule;
    auto* entry = new TSched();
    entry->Mode = smMovie;
    entry->SetFileName(clip);
    AppendSched(schedule, entry);
    {
        TFileStream stream(ExpandDataPath(".\\Schedule.scd"), fmCreate);
        WriteSchedule(stream, schedule.get());
    }

    entrytest::TSoundServer sound;
    ASSERT_TRUE(sound.Start()) << "no PulseAudio server could be started (packages pulseaudio, pulseaudio-utils)";
    TScopedEnv display("DISPLAY", Screen->Display);
    TScopedEnv platform("QT_QPA_PLATFORM", "xcb");
    // Qt draws with GL here, as on a user's display (Mesa's software GL on the virtual screen):
    // with GL the movie's picture could stay black, never getting its first frame.
    const int kym = Children.Start({Program, "/NOCLIP", "/DEBUG"});
    ASSERT_GT(kym, 0);

    // Screenshots until the box shows and the picture beside it changed from one shot to the
    // next: the movie's frames go by.
    QImage first;
    QRect movie;
    bool moving = false;
    int shots = 0, failedShots = 0;
    QImage last;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kWatchSeconds);
    while (!moving && std::chrono::steady_clock::now() < deadline) {
        const QImage shot = Screen->Shot(Dir + "shot" + std::to_string(shots++ % 2) + ".png");
        if (shot.isNull())
            ++failedShots;
        else
            last = shot;
        const QRect at = shot.isNull() ? QRect() : FindMovie(shot);
        if (at.width() < 20 || at.height() < 20) {
            first = QImage();
            continue;
        }
        if (first.isNull() || at != movie) {
            first = shot;
            movie = at;
            continue;
        }
        // A pixel of the test picture beside or below the box that changed: it moves every frame.
        const int boxRight = movie.left() + movie.width() / 5, boxBottom = movie.top() + movie.height() / 5;
        for (int y = movie.top(); y <= movie.bottom() && !moving; ++y)
            for (int x = movie.left(); x <= movie.right() && !moving; ++x)
                moving = (x > boxRight + 2 || y > boxBottom + 2) && shot.pixel(x, y) != first.pixel(x, y);
    }
    int ended = -1;
    const std::string kept = (std::filesystem::temp_directory_path() / "kym-movie-last-shot.png").string();
    if (first.isNull() && !last.isNull())
        last.save(QString::fromStdString(kept));
    EXPECT_FALSE(first.isNull()) << "the movie never showed in " << shots << " screenshots (" << failedShots
                                 << " failed; the last kept as " << kept << ")"
                                 << (Children.Wait(kym, 0, ended) ? "; kym ended with " + std::to_string(ended) : "")
                                 << "\n" << LogText(Root, "System") << LogText(Root, "Status") << AnimLog(Root);
    EXPECT_TRUE(moving) << "the movie's picture stood still";
    // Its sound plays meanwhile: the program's stream is one of the server's sink inputs.
    bool sounding = false;
    const auto soundDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!sounding && std::chrono::steady_clock::now() < soundDeadline) {
        sounding = std::system("pactl list short sink-inputs 2>/dev/null | grep -q .") == 0;
        if (!sounding)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(sounding) << "the movie's sound never reached the sound server";

    ASSERT_EQ(AskUntil(ProgramChannelPath(0), "CLOSE", "1", 60000), "1");
    int code = -1;
    ASSERT_TRUE(Children.Wait(kym, 60000, code)) << "kym did not end when asked";
    EXPECT_EQ(code, 0);
}

} // namespace
} // namespace kym

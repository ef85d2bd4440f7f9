// Movies of the schedule in the movie host, the program of this build's plug-in folder: the
// movie's frames reach the window through the host's shared memory, and the host ends when the
// schedule leaves the movie. A host in a folder others may write to is not run: the refusal is
// logged and the movie plays in the program.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <QImage>
#include <QUrl>

#include "display/uMediaEntries.h"
#include "model/uAnimWindow.h"
#include "model/uMovieHost.h"
#include "platform/sys/dynlib.h"
#include "platform/rtl/strings.h"
#include "tests/common/process_table.h"
#include "tests/common/wait_for.h"
#include "tests/display/entry_helpers.h"

namespace kym {
namespace {

using entrytest::EntryTest;

// The movie hosts running below this process.
std::vector<pid_t> MovieHosts()
{
    return kymtest::ProcessesBelow([](const std::string& name) { return name == kMovieHostProgram; });
}

class MovieHostTest : public EntryTest {
protected:
    void SetUp() override
    {
        EntryTest::SetUp();
        InstallAnimationWindows();
        MakePictureFile("after.bmp", 32, 24, 0x00FF00);
    }
    void TearDown() override
    {
        SetInstalledPluginFolders({});
        EntryTest::TearDown();
    }

    // Steps the runner in real time, the fake clock moving slowly, until done() holds.
    bool Run(TfrmView& view, const std::function<bool()>& done)
    {
        return WaitReal(
            [&] {
                Clock.Advance(10);
                view.FRunner->Step();
                return done();
            },
            int(kymtest::kGenerousWait.count()));
    }
};

TEST_F(MovieHostTest, TheHostPlaysTheMovieAndEndsWhenTheScheduleLeavesIt)
{
    // Red frames, so that the picture shows they came through.
    const AnsiString clip = Root + "clip.avi";
    if (!entrytest::MakeClip(clip, "color=c=red:size=160x120:rate=25", 1.5, "mjpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    SetInstalledPluginFolders({KYM_MOVIE_HOST_DIR});
    TfrmView& view = View();
    view.show();
    SetChain(view, {displaytest::Entry(smMovie, clip, 2), displaytest::Entry(smFile, Root + "after.bmp", 5)});
    ASSERT_TRUE(StepUntil(view, [&] { return view.FMovieRunning; }, 2000));
    EXPECT_EQ(MovieHosts().size(), 1u) << "the movie plays in its host";
    // Its frames reach the window's picture.
    ASSERT_TRUE(Run(view, [&] {
        const QImage shot = view.grab().toImage();
        const QColor middle = shot.pixelColor(shot.width() / 2, shot.height() / 2);
        return middle.red() > 200 && middle.green() < 60 && middle.blue() < 60;
    })) << "the movie's frames never showed";
    ASSERT_TRUE(Run(view, [&] { return !view.FMovieRunning; })) << "the movie ends by itself";
    ASSERT_TRUE(StepUntil(view, [&] { return Shown.size() == 2; }, 2000));
    EXPECT_EQ(ShownNames().back(), "after.bmp");
    std::vector<pid_t> left;
    EXPECT_TRUE(kymtest::WaitFor([&] {
        QCoreApplication::processEvents();
        left = MovieHosts();
        return left.empty() && MovieHostCount() == 0;
    })) << left.size() << " movie hosts still run after the movie";
    EXPECT_TRUE(Status.empty()) << Status.front();
}

// A host in a folder others may write to would run with the program's rights: it is not run,
// the refusal is logged, and the movie plays in the program.
TEST_F(MovieHostTest, AHostOthersMayWriteIsNotRun)
{
    const AnsiString clip = Root + "clip.avi";
    if (!entrytest::MakeClip(clip, "testsrc=size=160x120:rate=25", 1.0, "mjpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    const AnsiString folder = Root + "hostplugins/";
    ASSERT_TRUE(ForceDirectories(folder));
    const AnsiString ran = Root + "host-ran";
    ASSERT_TRUE(WriteFileAtomic(folder + kMovieHostProgram, "#!/bin/sh\ntouch '" + ran + "'\nexec cat >/dev/null\n"));
    ASSERT_EQ(chmod((folder + kMovieHostProgram).c_str(), 0777), 0);
    SetInstalledPluginFolders({folder});
    TfrmView& view = View();
    view.show();
    SetChain(view, {displaytest::Entry(smMovie, clip, 2), displaytest::Entry(smFile, Root + "after.bmp", 5)});
    ASSERT_TRUE(StepUntil(view, [&] { return view.FMovieRunning; }, 2000));
    ASSERT_TRUE(Run(view, [&] { return !view.FMovieRunning; })) << "the movie plays in the program to its end";
    ASSERT_TRUE(StepUntil(view, [&] { return Shown.size() == 2; }, 2000));
    EXPECT_FALSE(FileExists(ran)) << "the movie host was started";
    EXPECT_EQ(MovieHostCount(), 0);
    const AnsiString said = "The movie host " + folder + kMovieHostProgram + " is not run: The file is writable by others: ";
    ASSERT_FALSE(Status.empty());
    EXPECT_EQ(Status[0].substr(0, said.size()), said);
    EXPECT_NE(Status[0].find("; the movie plays in the program"), AnsiString::npos) << Status[0];
}

// A host that ends before the movie has (a crash, a missing library) ends the movie: it is
// logged, and the schedule goes on rather than waiting for an end that never comes.
TEST_F(MovieHostTest, AHostThatEndsUnaskedEndsTheMovie)
{
    const AnsiString clip = Root + "clip.avi";
    if (!entrytest::MakeClip(clip, "testsrc=size=160x120:rate=25", 1.0, "mjpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    const AnsiString folder = Root + "hostplugins/";
    ASSERT_TRUE(ForceDirectories(folder));
    ASSERT_TRUE(WriteFileAtomic(folder + kMovieHostProgram, "#!/bin/sh\nexit 3\n"));
    ASSERT_EQ(chmod((folder + kMovieHostProgram).c_str(), 0755), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    SetInstalledPluginFolders({folder});
    TfrmView& view = View();
    view.show();
    SetChain(view, {displaytest::Entry(smMovie, clip, 2), displaytest::Entry(smFile, Root + "after.bmp", 5)});
    ASSERT_TRUE(StepUntil(view, [&] { return view.FMovieRunning; }, 2000));
    ASSERT_TRUE(Run(view, [&] { return Shown.size() == 2; })) << "the schedule goes on";
    EXPECT_EQ(ShownNames().back(), "after.bmp");
    EXPECT_FALSE(view.FMovieRunning);
    const AnsiString said = "Error playing movie file://" + clip + ": the movie host " + folder + kMovieHostProgram + " ended";
    EXPECT_NE(std::find(Status.begin(), Status.end(), said), Status.end()) << (Status.empty() ? "" : Status[0]);
}

// A frame is taken from the host's shared file only where the file holds all of it: one that
// ends exactly at the file's end shows, one a byte longer does not (nor one whose lines are
// shorter than its width, or of a size beyond any screen).
TEST_F(MovieHostTest, AFrameIsShownOnlyWhenTheSharedFileHoldsAllOfIt)
{
    const AnsiString folder = Root + "hostplugins/";
    ASSERT_TRUE(ForceDirectories(folder));
    // A host that puts four red pixels (B, G, R, unused) in the file, names frames that do not
    // fit, waits to be told to play, and then names the one that does.
    ASSERT_TRUE(WriteFileAtomic(folder + kMovieHostProgram,
                                "#!/bin/sh\n"
                                "printf '\\000\\000\\377\\000\\000\\000\\377\\000\\000\\000\\377\\000\\000\\000\\377\\000' >&3\n"
                                "echo 'frame 1 2 2 8'\necho 'frame 0 2 2 4'\necho 'frame 0 99999 99999 399996'\n"
                                "echo 'duration 1000'\n"
                                "while read line; do [ \"$line\" = play ] && break; done\n"
                                "echo 'frame 0 2 2 8'\necho 'duration 2000'\n"
                                "exec cat >/dev/null\n"));
    ASSERT_EQ(chmod((folder + kMovieHostProgram).c_str(), 0755), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    SetInstalledPluginFolders({folder});
    TMediaControl control;
    control.Video->resize(20, 20);
    control.SetStretch(true);
    auto middle = [&] {
        const QImage shot = control.Video->grab().toImage();
        return shot.pixelColor(10, 10).name().toStdString();
    };
    control.Player->SetSource(QUrl::fromLocalFile(QString::fromStdString(Root + "any.avi")));
    ASSERT_TRUE(WaitReal([&] { return control.Player->Duration() == 1000; }, int(kymtest::kGenerousWait.count())));
    EXPECT_EQ(middle(), "#000000") << "a frame the file does not hold was shown";
    control.Player->Play();
    ASSERT_TRUE(WaitReal([&] { return control.Player->Duration() == 2000; }, int(kymtest::kGenerousWait.count())));
    EXPECT_EQ(middle(), "#ff0000") << "the frame that fits the file exactly";
    control.Close();
    EXPECT_TRUE(kymtest::WaitFor([&] {
        QCoreApplication::processEvents();
        return MovieHostCount() == 0;
    })) << "the host ends when the player is closed";
}

} // namespace
} // namespace kym

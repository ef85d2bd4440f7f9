/*
 * Checks TMoviePlayer against a real clip: file name lookup, duration, visibility, lifetime and
 * numbering. The suite builds one temporary data root that its tests share, and each test points
 * KYM_DATA_ROOT at it before opening a stored name. RunProgram starts the outside tools that
 * create the clip and remove the folder.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include "model/uMoviePlayer.h"
#include "platform/sys/files.h"
#include "tests/common/qt_app.h"

extern char** environ;

using namespace kym;

namespace {

QApplication& App()
{
    return TestApplication();
}

// Finds args[0] through PATH and runs it without a shell, so arguments need no quoting. Returns
// the exit code, or -1 when the spawn fails or a signal ends the child; args must not be empty.
int RunProgram(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    // The pointers borrow from args, which outlives the spawn call.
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
    // A signal can interrupt the wait; retrying keeps status valid and reaps the child.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A data root holding a 3-second clip made by ffmpeg and a text file, so that stored names
// (".\Movies\...") resolve as the program resolves them.
class MoviePlayer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string pattern = TempFolder() + "kym-movie-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so pattern then holds the real folder name.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Root = pattern + "/";
        ASSERT_TRUE(ForceDirectories(Root + "Movies"));
        ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                       "testsrc=duration=3:size=64x48:rate=10", "-c:v", "mpeg4", "-y", Root + "Movies/Clip.mp4"}),
                  0)
            << "ffmpeg is needed to make the test clip (scripts/install-deps.sh installs it)";
        std::ofstream(Root + "Movies/readme.txt") << "no movie\n";
    }
    static void TearDownTestSuite() { RunProgram({"rm", "-rf", Root}); }

    void SetUp() override
    {
        // Qt needs the application object before any QWidget is built.
        App();
        setenv("KYM_DATA_ROOT", Root.c_str(), 1);
    }
    void TearDown() override { unsetenv("KYM_DATA_ROOT"); }

    static std::string Root;
};

std::string MoviePlayer::Root;

} // namespace

TEST_F(MoviePlayer, MeasuresAStoredMovieName)
{
    QWidget form;
    auto* player = new TMoviePlayer(&form);
    // The case differs from Movies/Clip.mp4 on disk; FileName must return the disk spelling.
    player->Open(&form, ".\\movies\\CLIP.MP4");
    EXPECT_EQ(player->FileName(), Root + "Movies/Clip.mp4");
    // At 10 frames per second a frame lasts 0.1 s, so the tolerance is half a frame.
    EXPECT_NEAR(player->GetDuration(), 3.0, 0.05);
}

TEST_F(MoviePlayer, ZeroWhenThereIsNothingToMeasure)
{
    QWidget form;
    TMoviePlayer unopened(nullptr);
    EXPECT_EQ(unopened.GetDuration(), 0.0);

    for (const char* name : {".\\Movies\\readme.txt", ".\\Movies\\missing.avi", ".\\Movies", ""}) {
        auto* player = new TMoviePlayer(&form);
        player->Open(&form, name);
        EXPECT_EQ(player->GetDuration(), 0.0) << name;
    }
}

TEST_F(MoviePlayer, StaysHiddenOnItsFormAndIsFreedWithIt)
{
    auto form = std::make_unique<QWidget>();
    // A child of a hidden form is never visible, so the form must be shown for the isVisible check
    // to mean anything.
    form->show();
    // QPointer turns null when the widget is destroyed, so the last check touches no freed memory.
    QPointer<TMoviePlayer> player = new TMoviePlayer(nullptr);
    player->Open(form.get(), ".\\Movies\\Clip.mp4");
    EXPECT_EQ(player->parentWidget(), form.get());
    EXPECT_FALSE(player->isVisible());
    EXPECT_EQ(player->ScreenRect().Left, 0);
    EXPECT_EQ(player->ScreenRect().Top, 0);
    EXPECT_GT(player->ScreenRect().Width(), 0);
    EXPECT_GT(player->ScreenRect().Height(), 0);
    form.reset();
    EXPECT_TRUE(player.isNull());
}

TEST_F(MoviePlayer, PlayersAreNumberedInOrder)
{
    TMoviePlayer first(nullptr);
    TMoviePlayer second(nullptr);
    // Only the difference is compared, because players made by earlier tests may have advanced the
    // numbering.
    EXPECT_EQ(second.Number(), first.Number() + 1);
}

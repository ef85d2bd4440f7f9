/*
 * Checks events shared by name, events handed to a started program as a descriptor, and the
 * starting, waiting for and watching of such programs. A named event is reached through a
 * semaphore name built from the caller's name and the scope in KYM_IPC_SCOPE, which the fixture
 * sets before a test builds its first name. An inheritable event goes into the start options and
 * shows up in the child as descriptor 3. The child tests run real system programs and judge them
 * by exit code and by the files they leave.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/sys/childprocess.h"
#include "platform/sys/namedevent.h"
#include "platform/sys/shell.h"

namespace kym {
namespace {

// Events of this suite live under their own scope, so runs side by side never meet.
class NamedEventTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("KYM_IPC_SCOPE", ("eventtest" + std::to_string(getpid())).c_str(), 1);
    }
    void TearDown() override { unsetenv("KYM_IPC_SCOPE"); }
};

TEST_F(NamedEventTest, ObjectNameIsOneValidSemaphoreNameUnderTheScope)
{
    const AnsiString object = NamedEventObjectName("Kym0Region123x1");
    EXPECT_EQ(object.front(), '/');
    // A semaphore name needs its leading slash and may hold no other, so the search starts at
    // index 1.
    EXPECT_EQ(object.find('/', 1), AnsiString::npos);
    EXPECT_NE(object.find("eventtest"), AnsiString::npos);
    EXPECT_NE(object.find("Kym0Region123x1"), AnsiString::npos);
    // A slash in the caller's own name must not reach the object name either.
    EXPECT_EQ(NamedEventObjectName("a/b").find('/', 1), AnsiString::npos);
}

TEST_F(NamedEventTest, SetStaysSetForEveryHolderAndOutlivesTheCreatorsName)
{
    TNamedEvent creator, opener;
    // Open does not create the event, so it fails until a creator has made it.
    EXPECT_FALSE(opener.Open("Kym0Region1x1")); // not made yet
    ASSERT_TRUE(creator.Create("Kym0Region1x1"));
    EXPECT_TRUE(creator.Created());
    ASSERT_TRUE(opener.Open("Kym0Region1x1"));
    EXPECT_FALSE(opener.IsSet());

    // Set twice on purpose: the state is on or off, and the second call changes nothing.
    creator.Set();
    creator.Set();
    EXPECT_TRUE(opener.IsSet());
    EXPECT_TRUE(opener.IsSet()); // looking does not reset it
    EXPECT_TRUE(creator.IsSet());

    // Closing the creator takes the name away, so a late Open fails, but a holder that already has
    // the event open still sees it set.
    creator.Close();
    EXPECT_TRUE(opener.IsSet());
    TNamedEvent late;
    EXPECT_FALSE(late.Open("Kym0Region1x1"));
    opener.Close();
    // Once closed, an event reads as not set, whatever it was before.
    EXPECT_FALSE(opener.IsSet());
}

TEST_F(NamedEventTest, CreateReplacesAnObjectADeadProcessLeftSet)
{
    const AnsiString object = NamedEventObjectName("Kym0Region2x1");
    // A starting count of 1 makes the semaphore look like an event left set. sem_close gives up
    // this process's hold but leaves the name in place for Create to find.
    sem_t* stale = ::sem_open(object.c_str(), O_CREAT, 0600, 1);
    ASSERT_NE(stale, SEM_FAILED);
    ::sem_close(stale);

    TNamedEvent event;
    ASSERT_TRUE(event.Create("Kym0Region2x1"));
    // Had Create joined the old object, its count of 1 would read as set.
    EXPECT_FALSE(event.IsSet());
    // The other name makes no difference: an object that holds an event refuses a second Create
    // until it is closed.
    EXPECT_FALSE(event.Create("Kym0Region2x2")); // already open
}

TEST(InheritableEvent, StartedProgramSetsTheEventThroughItsHandle)
{
    const int event = CreateInheritableEvent();
    ASSERT_GE(event, 0);
    EXPECT_FALSE(InheritableEventIsSet(event));

    TChildProcessOptions options;
    // The child writes the number 1 as eight little-endian bytes to descriptor 3, the number the
    // handle gets there whatever it is in this process.
    options.Argv = {"/usr/bin/python3", "-c", "import os; os.write(3, (1).to_bytes(8, 'little'))"};
    options.InheritedHandle = event;
    const int pid = StartChildProcess(options);
    ASSERT_GT(pid, 0);
    int exitCode = -1;
    // Waiting first removes the race: the child's write comes before its exit, so the event must
    // be set by the time this returns.
    ASSERT_TRUE(WaitProgram(pid, 60000, exitCode));
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(InheritableEventIsSet(event));
    EXPECT_TRUE(InheritableEventIsSet(event)); // looking does not reset it
    SetInheritableEvent(event);
    EXPECT_TRUE(InheritableEventIsSet(event));
    CloseInheritableEvent(event);
    EXPECT_FALSE(InheritableEventIsSet(-1));
}

std::filesystem::path TempFolder()
{
    std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                   ("childproc" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    return folder;
}

AnsiString ReadAll(const std::filesystem::path& file)
{
    // If the file is missing, nothing is copied and the result is empty, so a comparison fails
    // rather than this function.
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ChildProcess, ArgumentsArriveUnchangedInTheGivenFolderWithOnlyTheHandedDescriptor)
{
    const std::filesystem::path folder = TempFolder();
    // A descriptor this process leaves open for exec must still not reach the child.
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const int event = CreateInheritableEvent();
    ASSERT_GE(event, 0);

    TChildProcessOptions options;
    // The "sh" after the script becomes $0, so "$@" holds just the three strings behind it. Their
    // quotes, semicolon and $(id) would come out changed if a shell parsed them on the way. The
    // script asks about the pipe's write end, since the read end may itself be number 3 here,
    // which in the child is the event. The closing exit 0 is needed because the last test fails
    // when nothing leaked.
    options.Argv = {"/bin/sh", "-c",
                    "printf '%s\\n' \"$@\" > args; pwd > where; "
                    "test -e /proc/$$/fd/3 && echo yes > fd3; test -e /proc/$$/fd/" +
                        std::to_string(pipeEnds[1]) + " && echo leak > fdx; exit 0",
                    "sh", "/FILE=\"a b\" /DEBUG", "; rm -rf x", "$(id)"};
    options.CurrentDir = folder.string();
    options.InheritedHandle = event;
    const int pid = StartChildProcess(options);
    // The started child has its own copy, so this one can go at once. The closes stand before the
    // fatal check so that a failed start leaves no descriptor open.
    CloseInheritableEvent(event);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    ASSERT_GT(pid, 0);
    int exitCode = -1;
    ASSERT_TRUE(WaitProgram(pid, 60000, exitCode));
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(ReadAll(folder / "args"), "/FILE=\"a b\" /DEBUG\n; rm -rf x\n$(id)\n");
    // The temporary path may run through a link, so the expected side is resolved before
    // comparing.
    EXPECT_EQ(ReadAll(folder / "where"), std::filesystem::canonical(folder).string() + "\n");
    EXPECT_EQ(ReadAll(folder / "fd3"), "yes\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "fdx"));
    std::filesystem::remove_all(folder);

    TChildProcessOptions missing;
    missing.Argv = {"/nonexistent/program"};
    // A program that cannot be run is reported by the start call itself, not through an exit code
    // later. An empty argument list is refused the same way.
    EXPECT_EQ(StartChildProcess(missing), -1);
    EXPECT_EQ(StartChildProcess(TChildProcessOptions{}), -1);
}

TEST(ChildProcess, WatchSeesAProcessEndOnlyWhenItEnds)
{
    TChildProcessOptions options;
    // Sleeps long enough to be surely alive at the first checks; the test kills it rather than
    // waiting it out.
    options.Argv = {"/bin/sleep", "60"};
    const int pid = StartChildProcess(options);
    ASSERT_GT(pid, 0);
    TProcessWatch watch;
    watch.Watch(pid);
    EXPECT_TRUE(watch.Watching());
    EXPECT_FALSE(watch.Ended());
    ::kill(pid, SIGKILL);
    int exitCode = 0;
    ASSERT_TRUE(WaitProgram(pid, 60000, exitCode));
    // The child has been waited for by now and its process id is free again, yet the watch must
    // still report the end.
    EXPECT_TRUE(watch.Ended());

    TProcessWatch none;
    // An id that names no process counts as ended, so a caller does not wait for it forever.
    none.Watch(-1);
    EXPECT_TRUE(none.Ended());
    // This test's own parent is not this process's child, and it is alive.
    TProcessWatch parent;
    parent.Watch(int(::getppid()));
    EXPECT_FALSE(parent.Ended());
    // A process cannot be its own parent, so its own id is turned down.
    EXPECT_FALSE(EndWithParent(int(::getpid())));
}

} // namespace
} // namespace kym

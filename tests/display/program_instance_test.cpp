// The built program as two real processes: a second start asks the first to come forward and
// ends with exit code 0 while the first goes on; an empty /REGION= starts the normal program;
// the program ends cleanly when its channel asks it to close.
#include <gtest/gtest.h>

#include <signal.h>

#include "foundation/uBase.h"
#include "platform/sys/channel.h"
#include "platform/sys/shell.h"
#include "tests/display/program_helpers.h"
#include "tests/display/program_process_helpers.h"

namespace kym {
namespace {

using program_test::AskUntil;
using program_test::KymProgram;

// Generous for a loaded machine: the program shows its splash for at least three seconds.
constexpr int kStartMs = 60000;
constexpr int kEndMs = 60000;

class InstanceTest : public program_test::ProgramEnvironment {
protected:
    void SetUp() override
    {
        ProgramEnvironment::SetUp();
        Program = KymProgram();
        ASSERT_FALSE(Program.empty()) << "the kym program of this build is missing";
        Channel = ProgramChannelPath(0);
        ASSERT_FALSE(Channel.empty());
    }

    bool Running(int pid)
    {
        int code = 0;
        return !WaitProgram(pid, 0, code);
    }

    std::string Program;
    AnsiString Channel;
    program_test::TChildren Children;
};

TEST_F(InstanceTest, ASecondStartHandsOverToTheFirstAndEndsWithZero)
{
    const int first = Children.Start({Program});
    ASSERT_GT(first, 0);
    // An unknown word is answered "?": the first program serves its channel.
    ASSERT_EQ(AskUntil(Channel, "PING", "?", kStartMs), "?");

    const int second = Children.Start({Program});
    ASSERT_GT(second, 0);
    int code = -1;
    ASSERT_TRUE(WaitProgram(second, kStartMs, code)) << "the second start did not end";
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(Running(first));
    AnsiString reply;
    EXPECT_TRUE(SendChannelRequest(Channel, "PING", reply));

    ASSERT_EQ(AskUntil(Channel, "CLOSE", "1", kStartMs), "1");
    ASSERT_TRUE(WaitProgram(first, kEndMs, code)) << "the first did not end when asked";
    EXPECT_EQ(code, 0);
}

TEST_F(InstanceTest, AnEmptyRegionSwitchRunsTheNormalProgram)
{
    const int pid = Children.Start({Program, "/REGION="});
    ASSERT_GT(pid, 0);
    ASSERT_EQ(AskUntil(Channel, "PING", "?", kStartMs), "?") << "a region child serves no channel";
    ASSERT_EQ(AskUntil(Channel, "CLOSE", "1", kStartMs), "1");
    int code = -1;
    ASSERT_TRUE(WaitProgram(pid, kEndMs, code));
    EXPECT_EQ(code, 0);
}

} // namespace
} // namespace kym

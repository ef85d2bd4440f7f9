// The whole program as an answering unit: kym with a TCP profile that answers calls opens its
// link at start-up, and kymremote (a caller of this build) puts a file on it and lists it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "foundation/uConfig.h"
#include "foundation/uOEM.h"
#include "platform/sys/channel.h"
#include "platform/sys/process.h"
#include "tests/display/answering_unit.h"
#include "tests/display/program_helpers.h"
#include "tests/display/program_process_helpers.h"
#include "tests/common/free_port.h"

namespace kym {
namespace {

using program_test::Accepting;
using program_test::OpensItsLink;
using program_test::SaveAnsweringProfile;

class RemoteMainLink : public program_test::ProgramEnvironment {};

} // namespace

TEST_F(RemoteMainLink, ARealProgramAnswersAndTakesAFileFromACaller)
{
    const std::string program = program_test::KymProgram();
    ASSERT_FALSE(program.empty()) << "the kym program of this build is missing";
    const int port = FreePort();
    // The unit's settings: one profile, TCP, answering, with a session password.
    SaveAnsweringProfile(port, "Secret");
    program_test::TChildren children;
    const int kym = children.Start({program, "/NOCLIP"});
    ASSERT_GT(kym, 0);
    ASSERT_TRUE(OpensItsLink(port)) << "the unit's link did not open";

    const std::string caller = Dir + "caller/";
    std::filesystem::create_directories(caller);
    std::ofstream(caller + "news.txt") << std::string(20000, 'n');
    const std::string target = "127.0.0.1:" + std::to_string(port);
    int code = -1;
    const int put = children.Start({KYM_KYMREMOTE_PROGRAM, "--password", "Secret", "--root", caller, target, "put",
                                    ".\\news.txt", ".\\news.txt"});
    ASSERT_GT(put, 0);
    ASSERT_TRUE(children.Wait(put, 60000, code));
    EXPECT_EQ(code, 0);
    std::ifstream in(Root + "news.txt");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), std::string(20000, 'n'));

    // A wrong session password gets nothing.
    std::ofstream(caller + "other.txt") << "x";
    const int refused = children.Start({KYM_KYMREMOTE_PROGRAM, "--password", "Wrong", "--root", caller, target, "put",
                                        ".\\other.txt", ".\\other.txt"});
    ASSERT_TRUE(children.Wait(refused, 60000, code));
    EXPECT_NE(code, 0);
    EXPECT_FALSE(std::filesystem::exists(Root + "other.txt"));

    ASSERT_EQ(program_test::AskUntil(ProgramChannelPath(0), "CLOSE", "1", 60000), "1");
    ASSERT_TRUE(children.Wait(kym, 60000, code)) << "kym did not end when asked";
    EXPECT_EQ(code, 0);
    // Its link closed with it.
    EXPECT_FALSE(Accepting(port));
}

} // namespace kym

namespace kym {

// "Report Remote Status" and "Retrieve Remote Profile" of a caller against the whole program
// as the unit. Both units are unit 000000: the reports arrive under names of their own and
// leave the caller's own profile alone.
TEST_F(RemoteMainLink, ARealProgramSendsItsStatusLogAndProfile)
{
    const std::string program = program_test::KymProgram();
    ASSERT_FALSE(program.empty()) << "the kym program of this build is missing";
    const int port = FreePort();
    SaveAnsweringProfile(port);
    program_test::TChildren children;
    const int kym = children.Start({program, "/NOCLIP"});
    ASSERT_GT(kym, 0);
    ASSERT_TRUE(OpensItsLink(port)) << "the unit's link did not open";

    const std::string caller = Dir + "caller/";
    std::filesystem::create_directories(caller + "Log");
    const std::string ownProfile = caller + "Log/Profile000000.txt";
    std::ofstream(ownProfile) << "the caller's own profile";
    const std::string target = "127.0.0.1:" + std::to_string(port);
    // The name of the received report (kymremote prints it), and its text.
    auto ask = [&](const char* request, std::string& received, std::string& text) {
        const std::string out = Dir + request + ".out";
        int code = -1;
        const int pid = children.Start({"/bin/sh", "-c", AnsiString("exec \"$0\" --root \"$1\" \"$2\" \"$3\" > \"$4\""),
                                        KYM_KYMREMOTE_PROGRAM, caller, target, request, out});
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(children.Wait(pid, 60000, code));
        ASSERT_EQ(code, 0) << request << ": nothing arrived";
        std::getline(std::ifstream(out), received);
        std::ifstream in(received);
        text.assign(std::istreambuf_iterator<char>(in), {});
    };

    std::string status, statusText;
    ask("status", status, statusText);
    EXPECT_NE(statusText.find("Starting"), std::string::npos) << status << ": " << statusText;
    EXPECT_EQ(status.rfind(caller + "Log/Remote/", 0), 0u) << status;

    std::string profile, profileText;
    ask("profile", profile, profileText);
    EXPECT_NE(profile, ownProfile);
    EXPECT_NE(profileText.find("Configuration Profile for Key #000000"), std::string::npos) << profileText;
    // The unit tells its screen's real depth and pixel layout.
    EXPECT_EQ(profileText.find("x0\r\n"), std::string::npos) << profileText;
    EXPECT_EQ(profileText.find("PixelFormat: Unknown"), std::string::npos) << profileText;
    std::ifstream own(ownProfile);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(own), {}), "the caller's own profile");

    int code = -1;
    ASSERT_EQ(program_test::AskUntil(ProgramChannelPath(0), "CLOSE", "1", 60000), "1");
    ASSERT_TRUE(children.Wait(kym, 60000, code)) << "kym did not end when asked";
}

// The unit's hello tells the caller its display area and colour depth, so that a workstation
// whose screen differs is warned (a hello of zeros never warns).
TEST_F(RemoteMainLink, ARealProgramTellsItsDisplayAreaInItsHello)
{
    const std::string program = program_test::KymProgram();
    ASSERT_FALSE(program.empty()) << "the kym program of this build is missing";
    const int port = FreePort();
    SaveAnsweringProfile(port);
    program_test::TChildren children;
    const int kym = children.Start({program, "/NOCLIP", "/RES=640,480"});
    ASSERT_GT(kym, 0);
    ASSERT_TRUE(OpensItsLink(port)) << "the unit's link did not open";

    const std::string caller = Dir + "caller/";
    std::filesystem::create_directories(caller);
    const std::string out = Dir + "hello.out";
    int code = -1;
    const int pid = children.Start({"/bin/sh", "-c", AnsiString("exec \"$0\" --root \"$1\" \"$2\" hello > \"$3\""),
                                    KYM_KYMREMOTE_PROGRAM, caller, "127.0.0.1:" + std::to_string(port), out});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(children.Wait(pid, 60000, code));
    ASSERT_EQ(code, 0);
    std::string line;
    std::getline(std::ifstream(out), line);
    unsigned width = 0, height = 0, depth = 0;
    const size_t at = line.find(" screen ");
    ASSERT_NE(at, std::string::npos) << line;
    ASSERT_EQ(std::sscanf(line.c_str() + at, " screen %ux%ux%u", &width, &height, &depth), 3) << line;
    EXPECT_EQ(width, 640u);
    EXPECT_EQ(height, 480u);
    EXPECT_GT(depth, 0u);

    ASSERT_EQ(program_test::AskUntil(ProgramChannelPath(0), "CLOSE", "1", 60000), "1");
    ASSERT_TRUE(children.Wait(kym, 60000, code)) << "kym did not end when asked";
}

} // namespace kym

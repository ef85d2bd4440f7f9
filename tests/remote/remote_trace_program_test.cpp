// The trace of the whole program as an answering unit: started with /DEBUG it writes the
// packets of a caller's session to its "Batch" log; started without it, no trace at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/uConfig.h"
#include "foundation/uOEM.h"
#include "remote/uCommunications.h"
#include "tests/display/answering_unit.h"
#include "tests/display/program_helpers.h"
#include "tests/display/program_process_helpers.h"
#include "tests/remote/program_unit.h"

namespace kym {
namespace {

// Every "*Batch*.Log" of the log folder, joined.
std::string TraceFiles(const std::string& logFolder)
{
    std::string all;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(logFolder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.find("Batch") == std::string::npos)
            continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        all += s.str();
    }
    return all;
}

class TraceOfTheProgram : public program_test::ProgramEnvironment {
protected:
    // The unit started with the switches, a caller's hello (kymremote of this build) and the
    // unit ended; its trace files.
    std::string SessionTrace(const std::vector<AnsiString>& switches)
    {
        const std::string program = program_test::KymProgram();
        EXPECT_FALSE(program.empty()) << "the kym program of this build is missing";
        // An answering unit on the serial line (none configured) takes TCP callers too.
        remotetest::SaveSerialAnsweringProfile();
        const std::string caller = Dir + "caller/";
        std::filesystem::create_directories(caller);
        int code = -1;
        const bool own = remotetest::InOwnNetwork([&] {
            program_test::TChildren children;
            std::vector<AnsiString> argv = {program, "/NOCLIP"};
            argv.insert(argv.end(), switches.begin(), switches.end());
            const int kym = children.Start(argv);
            ASSERT_GT(kym, 0);
            ASSERT_TRUE(program_test::OpensItsLink(MainServerPort)) << "the unit's link did not open";
            const int pid = children.Start({KYM_KYMREMOTE, "--root", caller,
                                            "127.0.0.1:" + std::to_string(MainServerPort), "hello"});
            EXPECT_TRUE(children.Wait(pid, 90000, code));
            const AnsiString channel = ProgramChannelPath(0);
            EXPECT_EQ(program_test::AskUntil(channel, "CLOSE", "1", 60000), "1");
            int kymCode = -1;
            EXPECT_TRUE(children.Wait(kym, 60000, kymCode)) << "kym did not end when asked";
        });
        if (!own)
            return "no network of its own";
        EXPECT_EQ(code, 0) << "the caller's hello failed";
        return TraceFiles(Root + "Log");
    }
};

TEST_F(TraceOfTheProgram, DebugWritesThePacketTraceAndWithoutItNothing)
{
    const std::string traced = SessionTrace({"/DEBUG"});
    if (traced == "no network of its own")
        GTEST_SKIP() << "the system gives this test no network of its own";
    for (const char* line : {"Header CRC okay, receiving 260 bytes of data in packet #1 (4)",
                             "Data CRC okay, received packet #1 type=4", "Sending Response Packet #",
                             "Transmitting Packet #", " type=5, size=260"})
        EXPECT_NE(traced.find(line), std::string::npos) << line << " in:\n" << traced.substr(0, 4000);
}

TEST_F(TraceOfTheProgram, WithoutDebugThereIsNoTrace)
{
    const std::string traced = SessionTrace({});
    if (traced == "no network of its own")
        GTEST_SKIP() << "the system gives this test no network of its own";
    EXPECT_EQ(traced, "");
}

} // namespace
} // namespace kym

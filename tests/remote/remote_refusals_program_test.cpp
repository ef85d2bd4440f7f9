// What the whole program, answering as a unit, tells a peer whose request it refuses: a reboot
// the system refuses, a clock it will not set, a command outside its data root and the blocks
// of a file it cut off are answered CANCEL (none of them ACK), on both engines; and what the
// workstation (kymremote) then says: the unit's refusal of a get, and a batch whose Receive
// File(s) job failed goes on past it, names the failed job with the unit's answer and fails. As the hostile program tests do, each test runs in a
// network of its own, where the remote protocol's port is free.
#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "remote/uBatch.h"
#include "remote/uCommunications.h"
#include "remote/uPacket.h"
#include "remote/uRemoteRecords.h"
#include "tests/common/free_port.h"
#include "tests/display/answering_unit.h"
#include "tests/display/program_helpers.h"
#include "tests/display/program_process_helpers.h"
#include "tests/remote/own_network.h"
#include "tests/remote/tool_run.h"

namespace kym {
namespace {

using namespace remotetest;

// One profile answering on the serial line (none configured): the main-thread engine then also
// takes TCP callers, on the protocol's port. (program_unit.h has it too, but its helpers meet
// remote_peers.h's in one unit.)
void SaveSerialProfile()
{
    TConfig settings;
    auto profile = std::make_unique<TRemoteConfig>();
    profile->Name = "Unit";
    profile->RemoteMethod = 0;
    profile->Creation = false;
    settings.AddProfile("Unit", std::move(profile));
    settings.CurrentProfile = settings.Profile(0);
    settings.Save(GetRegKey());
}

// The unit: the program on its own data root, answering callers without a password on the
// main-thread engine (a serial profile; TCP callers on the protocol's port) or the threaded
// engine (a TCP profile on a port of its own).
class ProgramRefusals : public program_test::ProgramEnvironment, public ::testing::WithParamInterface<const char*> {
protected:
    // Runs the body against the started unit (its port); false where no network of the
    // test's own can be made.
    bool WithUnit(const std::function<void(int port)>& body)
    {
        const std::string program = program_test::KymProgram();
        EXPECT_FALSE(program.empty()) << "the kym program of this build is missing";
        return InOwnNetwork([&] {
            int port = MainServerPort;
            if (std::string(GetParam()) == "threaded") {
                port = FreePort();
                program_test::SaveAnsweringProfile(port);
            } else
                SaveSerialProfile();
            program_test::TChildren children;
            const int kym = children.Start({program, "/NOCLIP"});
            ASSERT_GT(kym, 0);
            ASSERT_TRUE(program_test::OpensItsLink(port)) << "the unit's link did not open";
            body(port);
            EXPECT_EQ(program_test::AskUntil(ProgramChannelPath(0), "CLOSE", "1", 60000), "1");
            int code = -1;
            EXPECT_TRUE(children.Wait(kym, 60000, code)) << "kym did not end when asked";
        });
    }

    // Runs kymremote on this test's engine from the workstation folder `ws` against the unit
    // at `port`, its output kept in the test's file `out`.
    TToolRun Kymremote(const std::filesystem::path& ws, int port, std::vector<std::string> request, const char* out)
    {
        std::vector<std::string> args{KYM_KYMREMOTE, "--engine", GetParam(), "--root", ws.string(),
                                      "127.0.0.1:" + std::to_string(port)};
        args.insert(args.end(), request.begin(), request.end());
        return RunDetached(args, Dir + out);
    }
};

// The code of the unit's answer to a packet (0 for none in 30 s).
int32_t Answer(TRawPeer& peer, int32_t cls, std::string_view data)
{
    // A unit that closed the connection answers nothing.
    if (peer.Closed || !peer.TrySend(cls, data))
        return 0;
    const TPacket r = peer.Response(30000);
    return r.empty() ? 0 : PacketClass(r);
}

std::string Text(const std::string& text)
{
    std::string data;
    AppendText(data, text);
    return data;
}

} // namespace

TEST_P(ProgramRefusals, RefusedRequestsAreAnsweredCancel)
{
    const std::filesystem::path mark = Dir + "clock.txt";
    const std::filesystem::path script = Dir + "setclock.sh";
    // The system takes every time but 2030-01-01 00:00:00 UTC.
    std::ofstream(script) << "#!/bin/sh\necho \"$1\" > '" << mark.string() << "'\n[ \"$1\" != @1893456000 ]\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::ofstream(Root + "kym.ini") << "[System]\nRebootCommand=/bin/false\nSetClockCommand=" << script.string() << "\n";
    std::string noMonth = SystemTimeUTC(1800000000);
    noMonth[2] = 13; // the month 13
    // The record's fields are u16s: the day of the week at 4, the second at 12, milliseconds at 14.
    const auto field = [](int offset, int value) {
        std::string record = SystemTimeUTC(1800000000);
        record[size_t(offset)] = char(value & 0xff);
        record[size_t(offset) + 1] = char(value >> 8);
        return record;
    };
    const bool own = WithUnit([&](int port) {
        TRawPeer peer(port);
        ASSERT_TRUE(peer.Connected);
        ASSERT_EQ(Answer(peer, pcHello, BuildHello(111111, false, 0)), rcACK);
        const struct {
            const char* What;
            int32_t Class;
            std::string Data;
            int32_t Code;
            const char* Clock; // what the clock command was given, or "not run"
        } cases[] = {
            {"a reboot the system refuses", pcReboot, {}, rcCANCEL, "not run"},
            {"a clock past 2099", pcSetClock, SystemTimeUTC(4102444800), rcCANCEL, "not run"},
            {"a date that does not exist", pcSetClock, noMonth, rcCANCEL, "not run"},
            {"a time the system does not take", pcSetClock, SystemTimeUTC(1893456000), rcCANCEL, "@1893456000\n"},
            {"a time the system takes", pcSetClock, SystemTimeUTC(1800000000), rcACK, "@1800000000\n"},
            {"milliseconds 1000", pcSetClock, field(14, 1000), rcCANCEL, "not run"},
            {"milliseconds 999", pcSetClock, field(14, 999), rcACK, "@1800000000\n"},
            {"second 60", pcSetClock, field(12, 60), rcCANCEL, "not run"},
            {"day of the week 7", pcSetClock, field(4, 7), rcCANCEL, "not run"},
            {"a record a byte short", pcSetClock, SystemTimeUTC(1800000000).substr(0, 15), rcCANCEL, "not run"},
            {"a record a byte long", pcSetClock, SystemTimeUTC(1800000000) + '\0', rcCANCEL, "not run"},
            {"a schedule outside the data root", pcCommandText, std::string(4, '\0') + Text("/etc/evil.scd"),
             rcCANCEL, "not run"},
            {"a schedule under the data root", pcCommandText, std::string(4, '\0') + Text(".\\Pages\\show.scd"), rcACK,
             "not run"},
        };
        for (const auto& c : cases) {
            std::filesystem::remove(mark);
            EXPECT_EQ(Answer(peer, c.Class, c.Data), c.Code) << c.What;
            // The session goes on: the next request is answered.
            EXPECT_EQ(Answer(peer, pcKeepAlive, {}), rcACK) << c.What;
            EXPECT_EQ(std::filesystem::exists(mark) ? ReadAll(mark) : std::string("not run"), c.Clock) << c.What;
        }
        EXPECT_TRUE(program_test::WaitForLog(Root, "Status", "The reboot was refused (/bin/false)", 1, 60000));
        // Each refused clock is logged with what was wrong with it.
        for (const char* line : {"set-clock to a date or time that does not exist (milliseconds 1000, not 0-999) refused",
                                 "set-clock to a date or time that does not exist (second 60, not 0-59) refused",
                                 "set-clock to a record of 15 bytes (a SYSTEMTIME holds 16) refused"})
            EXPECT_TRUE(program_test::WaitForLog(Root, "System", line, 1, 60000)) << line;

        // A file cut off at a block carrying more than its start announced: that block and every
        // block of the file after it are refused, and the file is not kept.
        ASSERT_EQ(Answer(peer, pcFileStart, BuildFileStart(10, 0, ".\\Pages\\cut.txt")), rcACK);
        EXPECT_EQ(Answer(peer, pcDataBlock, std::string(20, 'x')), rcCANCEL);
        EXPECT_EQ(Answer(peer, pcDataBlock, std::string(5, 'y')), rcCANCEL) << "a block after the cut was taken";
        EXPECT_EQ(Answer(peer, pcDataBlock, std::string(5, 'z')), rcCANCEL) << "a block after the cut was taken";
        std::string last;
        AppendU32(last, 0);
        EXPECT_EQ(Answer(peer, pcFileEnd, last), rcSKIP);
        EXPECT_FALSE(std::filesystem::exists(Root + "Pages/cut.txt"));
        // The next file is taken whole.
        ASSERT_EQ(Answer(peer, pcFileStart, BuildFileStart(5, 0, ".\\Pages\\whole.txt")), rcACK);
        EXPECT_EQ(Answer(peer, pcDataBlock, "whole"), rcACK);
        EXPECT_EQ(Answer(peer, pcFileEnd, last), rcACK);
        EXPECT_EQ(ReadAll(Root + "Pages/whole.txt"), "whole");

        // Blocks that come with no file open are refused and written nowhere: after a start the
        // unit skipped (it has the file), the end of that file is refused too; an end straight
        // after the skipped start (what a sender does with a file the unit has) is taken.
        const std::string stray = "stray block 5e1f";
        const std::string same = Root + "Pages/same.txt";
        std::ofstream(same) << "same";
        struct stat st {};
        ASSERT_EQ(stat(same.c_str(), &st), 0);
        const std::string sameStart = BuildFileStart(4, FileTimeLocal(st.st_mtime), ".\\Pages\\same.txt");
        ASSERT_EQ(Answer(peer, pcFileStart, sameStart), rcSKIP);
        EXPECT_EQ(Answer(peer, pcDataBlock, stray), rcCANCEL) << "a block after a skipped start was taken";
        EXPECT_EQ(Answer(peer, pcFileEnd, last), rcSKIP) << "the end of blocks no file took was taken";
        ASSERT_EQ(Answer(peer, pcFileStart, sameStart), rcSKIP);
        ASSERT_TRUE(peer.TrySend(pcDataUnanswered, stray));
        EXPECT_EQ(Answer(peer, pcFileEnd, last), rcSKIP) << "the end of an unanswered block no file took was taken";
        ASSERT_EQ(Answer(peer, pcFileStart, sameStart), rcSKIP);
        EXPECT_EQ(Answer(peer, pcFileEnd, last), rcACK) << "the end of a skipped file was refused";
        EXPECT_EQ(Answer(peer, pcDataBlock, stray), rcCANCEL) << "a block with no file open was taken";
        EXPECT_EQ(Answer(peer, pcKeepAlive, {}), rcACK);
        EXPECT_EQ(ReadAll(same), "same");
        for (const auto& entry : std::filesystem::recursive_directory_iterator(Root)) {
            if (!entry.is_regular_file())
                continue;
            const std::string text = ReadAll(entry.path());
            EXPECT_EQ(text.find(stray), std::string::npos) << entry.path();
        }
    });
    if (!own)
        GTEST_SKIP() << "no network of its own can be made here";
}

// A get the unit refuses is said to be refused at once (not "timed out" after 30 s); a batch
// whose Receive File(s) job fails goes on (the Send File(s) after it reaches the unit), the
// tool names the failed job with what the unit answered and ends non-zero.
TEST_P(ProgramRefusals, TheWorkstationSaysWhatTheUnitAnsweredAndABatchGoesOnPastAFailedReceive)
{
    const std::filesystem::path ws = Dir + "ws";
    std::filesystem::create_directories(ws / "Pages");
    std::ofstream(ws / "Pages" / "after.txt") << "sent after the receive";
    std::vector<TBatchData> jobs(2);
    jobs[0].Command = bcReceive;
    jobs[0].Source = "..\\outside.txt";
    jobs[0].Dest = ".\\In\\outside.txt";
    jobs[1].Command = bcSend;
    jobs[1].Source = ".\\Pages\\after.txt";
    std::ofstream(ws / "jobs.xbt", std::ios::binary) << SaveBatchRecords(jobs);
    const bool own = WithUnit([&](int port) {
        auto tool = [&](std::vector<std::string> request, const char* out) { return Kymremote(ws, port, request, out); };
        const TToolRun get = tool({"get", "..\\outside.txt"}, "get.txt");
        EXPECT_EQ(get.Code, 1);
        EXPECT_NE(get.Output.find("The unit refused the request (CANCEL)."), std::string::npos) << get.Output;
        EXPECT_EQ(get.Output.find("timed out"), std::string::npos) << get.Output;

        const TToolRun batch = tool({"batch", (ws / "jobs.xbt").string()}, "batch.txt");
        EXPECT_EQ(batch.Code, 1) << batch.Output;
        EXPECT_NE(batch.Output.find("The unit refused the request (CANCEL)."), std::string::npos) << batch.Output;
        EXPECT_NE(batch.Output.find("batch job 1 (Receive File(s)) failed: The unit refused the request (CANCEL)."),
                  std::string::npos)
            << batch.Output;
        EXPECT_EQ(batch.Output.find("batch job 2"), std::string::npos) << batch.Output;
        EXPECT_EQ(ReadAll(Root + "Pages/after.txt"), "sent after the receive")
            << "the batch stopped at the failed receive: " << batch.Output;
    });
    if (!own)
        GTEST_SKIP() << "no network of its own can be made here";
}

// A get that brings nothing is a failure that says why: a file the unit does not have (the unit
// accepts the request and ends it with none), a file the workstation could not take. A batch
// says which of its jobs failed and goes on past them: a clock the unit refused leaves the
// session's transfers going, so the send after it reaches the unit. A get of a file the
// workstation has already, unchanged, succeeds.
TEST_P(ProgramRefusals, AGetThatBringsNothingFailsAndABatchGoesOnPastARefusedClock)
{
    const std::filesystem::path ws = Dir + "ws";
    std::filesystem::create_directories(ws / "Pages");
    std::ofstream(ws / "Pages" / "after.txt") << "sent after the refusals";
    std::vector<TBatchData> jobs(3);
    jobs[0].Command = bcUpdateTime;
    jobs[1].Command = bcReceive;
    jobs[1].Source = ".\\Pages\\none.txt";
    jobs[2].Command = bcSend;
    jobs[2].Source = ".\\Pages\\after.txt";
    std::ofstream(ws / "jobs.xbt", std::ios::binary) << SaveBatchRecords(jobs);
    std::ofstream(Root + "kym.ini") << "[System]\nRebootCommand=/bin/false\nSetClockCommand=/bin/false\n";
    std::filesystem::create_directories(Root + "Pages");
    std::ofstream(Root + "Pages/there.txt") << "on the unit";
    const bool own = WithUnit([&](int port) {
        auto tool = [&](std::vector<std::string> request, const char* out) { return Kymremote(ws, port, request, out); };
        const TToolRun missing = tool({"get", ".\\Pages\\none.txt"}, "missing.txt");
        EXPECT_EQ(missing.Code, 1);
        EXPECT_NE(missing.Output.find("Not found on the unit: .\\Pages\\none.txt"), std::string::npos)
            << missing.Output;

        const TToolRun batch = tool({"batch", (ws / "jobs.xbt").string()}, "batch.txt");
        EXPECT_EQ(batch.Code, 1) << batch.Output;
        EXPECT_NE(batch.Output.find("batch job 1 (" + BatchCommandName(bcUpdateTime) +
                                    ") failed: The unit refused to set its clock (CANCEL)"),
                  std::string::npos)
            << batch.Output;
        EXPECT_NE(batch.Output.find("batch job 2 (Receive File(s)) failed: Not found on the unit: .\\Pages\\none.txt"),
                  std::string::npos)
            << batch.Output;
        EXPECT_EQ(batch.Output.find("batch job 3"), std::string::npos) << batch.Output;
        EXPECT_EQ(ReadAll(Root + "Pages/after.txt"), "sent after the refusals")
            << "the send after the refused clock was not done: " << batch.Output;

        const TToolRun got = tool({"get", ".\\Pages\\there.txt"}, "got.txt");
        EXPECT_EQ(got.Code, 0) << got.Output;
        EXPECT_EQ(ReadAll(ws / "Pages" / "there.txt"), "on the unit");
        const TToolRun again = tool({"get", ".\\Pages\\there.txt"}, "again.txt");
        EXPECT_EQ(again.Code, 0) << "a file here already, unchanged: " << again.Output;

        // The workstation keeps no room for a file: the unit sends it, and it is not received.
        std::filesystem::remove(ws / "Pages" / "there.txt");
        std::ofstream(ws / "kym.ini") << "[Remote]\nFreeSpaceReserveMB=2000000000\n";
        const TToolRun full = tool({"get", ".\\Pages\\there.txt"}, "full.txt");
        EXPECT_EQ(full.Code, 1);
        EXPECT_NE(full.Output.find("1 of the 1 file(s) the unit sent were not received: .\\Pages\\there.txt"),
                  std::string::npos)
            << full.Output;
        EXPECT_FALSE(std::filesystem::exists(ws / "Pages" / "there.txt"));
    });
    if (!own)
        GTEST_SKIP() << "no network of its own can be made here";
}

INSTANTIATE_TEST_SUITE_P(Engines, ProgramRefusals, ::testing::Values("main", "threaded"));

namespace {
class ProgramUpdateWaiting : public program_test::ProgramEnvironment {};

// The names of the update copies ("UPD<8 hex digits>.TMP") in a folder.
std::vector<std::string> UpdateCopies(const std::filesystem::path& folder)
{
    static const std::regex copy("UPD[0-9A-F]{8}\\.TMP");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (std::regex_match(name, copy))
            names.push_back(name);
    }
    return names;
}
} // namespace

// A unit whose RebootCommand ends well without rebooting keeps an update waiting; each newer
// release sent meanwhile takes the place of the one waiting: one copy and one pending rename
// for the program, the copy the newest release's. Only update copies go with the renames they
// replace.
TEST_F(ProgramUpdateWaiting, ANewerReleaseReplacesTheOneWaitingForTheReboot)
{
    const std::string program = program_test::KymProgram();
    ASSERT_FALSE(program.empty()) << "the kym program of this build is missing";
    const std::filesystem::path keys = Dir + "keys", ws = Dir + "ws";
    std::filesystem::create_directories(keys);
    std::filesystem::create_directories(ws);
    const TToolRun keygen = RunDetached({KYM_KYMUPDATEKEY, "keygen", (keys / "update.key").string(), Root + "update.pem"},
                                        keys / "keygen.txt");
    ASSERT_EQ(keygen.Code, 0) << keygen.Output;
    // The unit runs its program from its data folder; its reboot does nothing.
    const std::filesystem::path unit = Root + "kym";
    std::filesystem::copy_file(program, unit);
    std::ofstream(unit, std::ios::app | std::ios::binary) << "old program";
    std::filesystem::permissions(unit, std::filesystem::perms::owner_all);
    std::ofstream(Root + "kym.ini") << "[System]\nRebootCommand=true\n[Remote]\nUpdatePublicKey=update.pem\n";
    const int port = FreePort();
    program_test::SaveAnsweringProfile(port);
    program_test::TChildren children;
    const int kym = children.Start({unit.string(), "/NOCLIP"});
    ASSERT_GT(kym, 0);
    ASSERT_TRUE(program_test::OpensItsLink(port)) << "the unit's link did not open";

    // A rename of the program waiting already, whose source is a file of the unit's own (no
    // update's copy, though its name is close to one): the first release takes its place in
    // the list, and the file stays.
    const std::string own = Root + "UPDATES.TMP";
    std::ofstream(own) << "the unit's own file";
    std::ofstream(Root + "PENDING.INI") << "[rename]\r\n" << unit.string() << "=" << own << "\r\n";
    const std::string target = "127.0.0.1:" + std::to_string(port);
    std::filesystem::copy_file(program, ws / "kym");
    for (int release = 1; release <= 3; ++release) {
        // Each release of another size (one of the same size and time would be skipped).
        std::ofstream(ws / "kym", std::ios::app | std::ios::binary) << "release " << release;
        std::ofstream(ws / "kym.ini") << "[Remote]\nUpdatePrivateKey=" << (keys / "update.key").string()
                                      << "\nUpdateRelease=" << release << "\n";
        const TToolRun sent = RunDetached({KYM_KYMREMOTE, "--root", ws.string(), target, "update", (ws / "kym").string()},
                                          Dir + "sent.txt");
        ASSERT_EQ(sent.Code, 0) << "release " << release << ": " << sent.Output;
        const std::vector<std::string> copies = UpdateCopies(Root);
        ASSERT_EQ(copies.size(), 1u) << "release " << release;
        const std::string pending = ReadAll(Root + "PENDING.INI");
        EXPECT_EQ(program_test::Occurrences(pending, unit.string() + "="), 1) << pending;
        EXPECT_EQ(program_test::Occurrences(pending, "="), 1) << pending;
        EXPECT_NE(pending.find(unit.string() + "=" + Root + copies.front()), std::string::npos) << pending;
        EXPECT_EQ(ReadAll(Root + copies.front()), ReadAll(ws / "kym")) << "release " << release;
        EXPECT_EQ(ReadAll(own), "the unit's own file") << "release " << release;
    }
    EXPECT_EQ(ReadAll(unit).substr(std::filesystem::file_size(program)), "old program") << "replaced before a start";
    int code = -1;
    EXPECT_FALSE(children.Wait(kym, 0, code)) << "the unit ended";
    EXPECT_EQ(program_test::AskUntil(ProgramChannelPath(0), "CLOSE", "1", 60000), "1");
    EXPECT_TRUE(children.Wait(kym, 60000, code));
}

} // namespace kym

// "Update Remote Software" reaching the whole program as the unit: kym, started from its own
// data folder with a TCP profile that answers calls, is sent a new kym by a workstation
// (kymremote update, the online window's sender, signing with the private key its kym.ini
// names; the keys are made with the openssl tool). With the operator's key the unit takes it,
// restarts through its RebootCommand and runs the new program; with another key it refuses
// the update and keeps running its own program.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/sys/channel.h"
#include "platform/sys/process.h"
#include "tests/common/free_port.h"
#include "tests/display/answering_unit.h"
#include "tests/common/wait_for.h"
#include "tests/display/program_helpers.h"
#include "tests/display/program_process_helpers.h"

namespace kym {
namespace {

namespace fs = std::filesystem;

using program_test::Accepting;

std::string ReadText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool SameBytes(const fs::path& a, const fs::path& b)
{
    if (fs::file_size(a) != fs::file_size(b))
        return false;
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> p(1 << 20), q(1 << 20);
    while (x && y) {
        x.read(p.data(), std::streamsize(p.size()));
        y.read(q.data(), std::streamsize(q.size()));
        if (x.gcount() != y.gcount() || !std::equal(p.begin(), p.begin() + x.gcount(), q.begin()))
            return false;
    }
    return true;
}

class RemoteUpdateProgram : public program_test::ProgramEnvironment {};

// Runs a program to its end with its output in `out`; its exit code.
int RunTo(program_test::TChildren& children, const std::vector<AnsiString>& argv, const fs::path& out)
{
    std::vector<AnsiString> shell{"/bin/sh", "-c", "exec \"$@\" > \"$0\" 2>&1", out.string()};
    shell.insert(shell.end(), argv.begin(), argv.end());
    const int pid = children.Start(shell);
    int code = -1;
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(children.Wait(pid, 600000, code)) << argv[0];
    return code;
}

// The NUL-separated text of a file of /proc (a process's arguments or environment), one entry a
// string.
std::vector<std::string> ProcEntries(const fs::path& file)
{
    std::vector<std::string> entries;
    std::istringstream in(ReadText(file));
    for (std::string entry; std::getline(in, entry, '\0');)
        entries.push_back(entry);
    return entries;
}

ino_t Inode(const fs::path& file)
{
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

} // namespace

TEST_F(RemoteUpdateProgram, TheUnitRunsTheNewProgramAfterItsRestartAndAnotherKeyIsRefused)
{
    const std::string program = program_test::KymProgram();
    ASSERT_FALSE(program.empty()) << "the kym program of this build is missing";
    program_test::TChildren children;
    int code = -1;
    auto run = [&](const std::vector<AnsiString>& argv, const fs::path& out) {
        std::vector<AnsiString> shell{"/bin/sh", "-c", "exec \"$@\" > \"$0\" 2>&1",
                                      out.string()};
        shell.insert(shell.end(), argv.begin(), argv.end());
        const int pid = children.Start(shell);
        EXPECT_GT(pid, 0);
        EXPECT_TRUE(children.Wait(pid, 600000, code)) << argv[0];
        return code;
    };

    // The keys: the workstation's private key, the unit's public key, and another pair.
    const fs::path keys = Dir + "keys";
    fs::create_directories(keys);
    for (const std::string name : {"update", "other"}) {
        ASSERT_EQ(run({"openssl", "genpkey", "-algorithm", "ed25519", "-out", (keys / (name + ".key")).string()},
                      keys / "openssl.txt"),
                  0);
        ASSERT_EQ(run({"openssl", "pkey", "-in", (keys / (name + ".key")).string(), "-pubout", "-out",
                       (keys / (name + ".pem")).string()},
                      keys / "openssl.txt"),
                  0);
    }

    // The workstation: the new program in its data folder, and the key it signs with.
    const fs::path ws = Dir + "ws";
    fs::create_directories(ws);
    fs::copy_file(program, ws / "kym");
    std::ofstream(ws / "kym.ini") << "[Remote]\nUpdatePrivateKey=" << (keys / "update.key").string()
                                  << "\nUpdateRelease=1\n";

    // The unit: the same program with bytes of its own after the code (it still runs), in its
    // data folder, answering calls on a port; it knows only the other key at first.
    const fs::path unit = Root + "kym";
    fs::copy_file(program, unit);
    std::ofstream(unit, std::ios::app | std::ios::binary) << "old program";
    fs::permissions(unit, fs::perms::owner_all);
    fs::copy_file(keys / "other.pem", Root + "other.pem");
    fs::copy_file(keys / "update.pem", Root + "update.pem");
    const fs::path restartScript = Dir + "restart.sh";
    auto unitSettings = [&](const std::string& publicKey) {
        std::ofstream(Root + "kym.ini") << "[System]\nRebootCommand=" << restartScript.string()
                                        << "\n[Remote]\nUpdatePublicKey=" << publicKey << "\n";
    };
    unitSettings("other.pem");
    const int port = FreePort();
    program_test::SaveAnsweringProfile(port);
    const int old = children.Start({unit.string(), "/NOCLIP"});
    ASSERT_GT(old, 0);
    ASSERT_TRUE(program_test::OpensItsLink(port)) << "the unit's link did not open";

    // The unit's restart, as a reboot would do it: the old program ends, then the program in
    // the data folder starts again (its pid is written down; it is no child of the test, and
    // is ended here whatever way the test ends).
    const fs::path newPid = Dir + "new.pid";
    struct TEndRestarted {
        fs::path File;
        ~TEndRestarted()
        {
            std::error_code ec;
            if (!fs::exists(File, ec))
                return;
            const pid_t pid = pid_t(std::atol(ReadText(File).c_str()));
            if (pid > 0 && ::kill(pid, 0) == 0 && !kymtest::WaitFor([&] { return ::kill(pid, 0) != 0; }, std::chrono::seconds(60)))
                ::kill(pid, SIGKILL);
        }
    } endRestarted{newPid};
    std::ofstream(restartScript) << "#!/bin/sh\n( while kill -0 " << old << " 2>/dev/null; do sleep 0.2; done; exec '"
                                 << unit.string() << "' /NOCLIP ) >'" << Dir << "restarted.txt' 2>&1 </dev/null &\necho $! >'"
                                 << newPid.string() << "'\nkill -TERM " << old << "\n";
    fs::permissions(restartScript, fs::perms::owner_all);

    const std::string target = "127.0.0.1:" + std::to_string(port);
    auto update = [&](const fs::path& out) {
        return run({KYM_KYMREMOTE_PROGRAM, "--root", ws.string(), target, "update", (ws / "kym").string()}, out);
    };

    // Another key than the workstation's: refused, said so, and the unit keeps its program.
    const fs::path refused = Dir + "refused.txt";
    EXPECT_NE(update(refused), 0);
    EXPECT_NE(ReadText(refused).find("does not verify with the unit's update key"), std::string::npos)
        << ReadText(refused);
    EXPECT_FALSE(fs::exists(Root + "PENDING.INI"));
    EXPECT_FALSE(fs::exists(newPid)) << "the unit restarted after a refused update";
    EXPECT_FALSE(children.Wait(old, 0, code)) << "the unit ended after a refused update";
    EXPECT_TRUE(Accepting(port));
    EXPECT_EQ(fs::file_size(unit), fs::file_size(program) + 11);

    // The operator's key: taken; the unit restarts and runs the new program.
    unitSettings("update.pem");
    const fs::path updated = Dir + "updated.txt";
    ASSERT_EQ(update(updated), 0) << ReadText(updated);
    EXPECT_EQ(ReadText(updated).find("update.key"), std::string::npos) << "the private key's name is shown";
    ASSERT_TRUE(children.Wait(old, 120000, code)) << "the old program did not end at the restart";
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(kymtest::WaitFor([&] { return fs::exists(newPid) && Accepting(port); }, std::chrono::seconds(120)))
        << "the unit did not come back: " << ReadText(Dir + "restarted.txt");
    const pid_t again = pid_t(std::stol(ReadText(newPid)));
    // The program running is the new file (not the replaced one, which the link would call
    // "(deleted)"), which holds the workstation's program, and it answers a caller.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(again) + "/exe"), unit);
    EXPECT_TRUE(SameBytes(unit, ws / "kym"));
    EXPECT_FALSE(fs::exists(Root + "PENDING.INI"));
    const fs::path hello = Dir + "hello.txt";
    EXPECT_EQ(run({KYM_KYMREMOTE_PROGRAM, "--root", ws.string(), target, "hello"}, hello), 0) << ReadText(hello);

    EXPECT_EQ(program_test::AskUntil(ProgramChannelPath(0), "CLOSE", "1", 60000), "1");
}

// The operator's workstation and the unit both installed with cmake --install, each with its
// data folder elsewhere: the workstation sends from its prefix (kymremote update of its kym,
// which takes its plug-ins along), and the program and plug-ins land where the unit runs them
// from, in its own prefix, not in its data folder. The same release sent again is refused as
// it starts.
TEST_F(RemoteUpdateProgram, FromAnInstalledWorkstationTheUpdateLandsInTheInstalledUnitsProgramPlace)
{
    program_test::TChildren children;
    int code = -1;
    auto run = [&](const std::vector<AnsiString>& argv, const fs::path& out) {
        std::vector<AnsiString> shell{"/bin/sh", "-c", "exec \"$@\" > \"$0\" 2>&1", out.string()};
        shell.insert(shell.end(), argv.begin(), argv.end());
        const int pid = children.Start(shell);
        EXPECT_GT(pid, 0);
        EXPECT_TRUE(children.Wait(pid, 600000, code)) << argv[0];
        return code;
    };
    const fs::path prefix = Dir + "prefix";
    ASSERT_EQ(run({KYM_CMAKE_COMMAND, "--install", KYM_BUILD_DIR, "--prefix", prefix.string()}, Dir + "install.txt"),
              0)
        << ReadText(Dir + "install.txt");
    const fs::path bin = prefix / KYM_INSTALL_BINDIR;
    const fs::path plugins = prefix / KYM_INSTALL_PLUGINDIR;

    // The unit: a copy of the installed tree with an older kym and plug-in, its data folder
    // beside it holding the public key.
    const fs::path unitPrefix = Dir + "unitprefix";
    fs::copy(prefix, unitPrefix, fs::copy_options::recursive);
    // Dated apart from the workstation's files: one of the same size and time would be skipped.
    for (const auto& entry : fs::recursive_directory_iterator(unitPrefix))
        if (entry.is_regular_file())
            fs::last_write_time(entry.path(),
                                fs::last_write_time(prefix / fs::relative(entry.path(), unitPrefix)) -
                                    std::chrono::seconds(37));
    const fs::path unitKym = unitPrefix / KYM_INSTALL_BINDIR / "kym";
    const fs::path unitPlugin = unitPrefix / KYM_INSTALL_PLUGINDIR / "wxlink_davis.so";
    std::ofstream(unitKym, std::ios::app | std::ios::binary) << "old program";
    std::ofstream(unitPlugin, std::ios::app | std::ios::binary) << "old plug-in";
    const fs::path unitData = Dir + "unitdata";
    fs::create_directories(unitData);
    const fs::path keys = Dir + "keys";
    fs::create_directories(keys);
    ASSERT_EQ(run({(bin / "kymupdatekey").string(), "keygen", (keys / "update.key").string(),
                   (unitData / "update.pem").string()},
                  keys / "keygen.txt"),
              0)
        << ReadText(keys / "keygen.txt");
    std::ofstream(unitData / "kym.ini") << "[System]\nRebootCommand=true\n[Remote]\nUpdatePublicKey=update.pem\n";

    // The workstation's data folder names the key and the release it signs with.
    const fs::path ws = Dir + "ws";
    fs::create_directories(ws);
    std::ofstream(ws / "kym.ini") << "[Remote]\nUpdatePrivateKey=" << (keys / "update.key").string()
                                  << "\nUpdateRelease=1\n";

    const int port = FreePort();
    auto serve = [&](const char* out) {
        std::vector<AnsiString> shell{"/bin/sh", "-c", "exec \"$@\" > \"$0\" 2>&1", Dir + out,
                                      (unitPrefix / KYM_INSTALL_BINDIR / "kymremote").string(),
                                      "serve", "--port", std::to_string(port), "--root", unitData.string()};
        const int pid = children.Start(shell);
        EXPECT_TRUE(kymtest::WaitFor([&] { return Accepting(port); }, std::chrono::seconds(60))) << ReadText(Dir + out);
        return pid;
    };
    const int unit = serve("unit1.txt");
    const std::string target = "127.0.0.1:" + std::to_string(port);
    const fs::path sent = Dir + "sent.txt";
    ASSERT_EQ(run({(bin / "kymremote").string(), "--root", ws.string(), target, "update", (bin / "kym").string()}, sent),
              0)
        << ReadText(sent);
    const std::string pending = ReadText(unitData / "PENDING.INI");
    EXPECT_NE(pending.find(fs::canonical(unitKym).string()), std::string::npos) << pending;
    EXPECT_NE(pending.find(fs::canonical(unitPlugin).string()), std::string::npos) << pending;
    EXPECT_FALSE(fs::exists(unitData / "kym"));
    EXPECT_FALSE(fs::exists(unitData / "wxlink_davis.so"));

    // At its next start the unit puts them in place.
    ::kill(unit, SIGTERM);
    ASSERT_TRUE(children.Wait(unit, 60000, code));
    serve("unit2.txt");
    EXPECT_TRUE(SameBytes(unitKym, bin / "kym"));
    EXPECT_TRUE(SameBytes(unitPlugin, plugins / "wxlink_davis.so"));
    EXPECT_FALSE(fs::exists(unitData / "PENDING.INI"));

    // The same release again: refused as the file starts, and the sender says why.
    const fs::path again = Dir + "again.txt";
    EXPECT_NE(run({(bin / "kymremote").string(), "--root", ws.string(), target, "update", (bin / "kym").string()},
                  again),
              0);
    EXPECT_NE(ReadText(again).find("did not take the update of .\\kym (release 1)"), std::string::npos)
        << ReadText(again);
    EXPECT_TRUE(program_test::WaitForLog(unitData.string() + "/", "System",
                                         "release 1 of .\\kym is not newer than release 1", 1, 60000));
}

// A unit installed with cmake --install whose system refuses the reboot (its RebootCommand
// fails, as for an ordinary user, without a service manager or in a container): after the
// update its status log says so, and it restarts itself: the same process, started as it was
// (its arguments and environment), runs the new program and answers calls again, once.
TEST_F(RemoteUpdateProgram, AnInstalledUnitWhoseRebootIsRefusedRestartsIntoTheNewProgram)
{
    program_test::TChildren children;
    const fs::path prefix = Dir + "prefix";
    ASSERT_EQ(RunTo(children, {KYM_CMAKE_COMMAND, "--install", KYM_BUILD_DIR, "--prefix", prefix.string()},
                    Dir + "install.txt"),
              0)
        << ReadText(Dir + "install.txt");
    const fs::path bin = prefix / KYM_INSTALL_BINDIR;

    // The unit: a copy of the installed tree with an older kym (it still runs), dated apart from
    // the workstation's files, its data folder elsewhere.
    const fs::path unitPrefix = Dir + "unitprefix";
    fs::copy(prefix, unitPrefix, fs::copy_options::recursive);
    for (const auto& entry : fs::recursive_directory_iterator(unitPrefix))
        if (entry.is_regular_file())
            fs::last_write_time(entry.path(), fs::last_write_time(prefix / fs::relative(entry.path(), unitPrefix)) -
                                                  std::chrono::seconds(37));
    const fs::path unitKym = unitPrefix / KYM_INSTALL_BINDIR / "kym";
    std::ofstream(unitKym, std::ios::app | std::ios::binary) << "old program";
    // The workstation's program is the new one: bytes of its own after the code (of another
    // size: a file of the same size and time would be skipped as the one the unit has).
    std::ofstream(bin / "kym", std::ios::app | std::ios::binary) << "new program, release 1";

    const fs::path keys = Dir + "keys";
    fs::create_directories(keys);
    ASSERT_EQ(RunTo(children, {(bin / "kymupdatekey").string(), "keygen", (keys / "update.key").string(),
                               Root + "update.pem"},
                    keys / "keygen.txt"),
              0)
        << ReadText(keys / "keygen.txt");
    std::ofstream(Root + "kym.ini") << "[System]\nRebootCommand=/bin/false\n[Remote]\nUpdatePublicKey=update.pem\n";
    const fs::path ws = Dir + "ws";
    fs::create_directories(ws);
    std::ofstream(ws / "kym.ini") << "[Remote]\nUpdatePrivateKey=" << (keys / "update.key").string()
                                  << "\nUpdateRelease=1\n";

    const int port = FreePort();
    program_test::SaveAnsweringProfile(port);
    const std::vector<std::string> arguments{unitKym.string(), "/NOCLIP"};
    const int unit = children.Start({"/usr/bin/env", "KYM_RESTART_MARK=unit-7", arguments[0], arguments[1]});
    ASSERT_GT(unit, 0);
    ASSERT_TRUE(program_test::OpensItsLink(port)) << "the unit's link did not open";
    const fs::path exe = "/proc/" + std::to_string(unit) + "/exe";
    const ino_t oldImage = Inode(exe);
    ASSERT_EQ(oldImage, Inode(unitKym));

    const std::string target = "127.0.0.1:" + std::to_string(port);
    const fs::path sent = Dir + "sent.txt";
    ASSERT_EQ(RunTo(children, {(bin / "kymremote").string(), "--root", ws.string(), target, "update",
                               (bin / "kym").string()},
                    sent),
              0)
        << ReadText(sent);

    // The refusal and the restart in the status log; the same process then runs the unit's
    // program file, which now holds the workstation's program, and answers a caller.
    EXPECT_TRUE(program_test::WaitForLog(Root, "Status", "The reboot was refused (/bin/false)", 1, 60000))
        << program_test::LogText(Root, "Status");
    EXPECT_TRUE(program_test::WaitForLog(Root, "Status", "Restarting the program so that the update installs", 1,
                                         60000));
    int code = -1;
    const bool ended = kymtest::WaitFor(
        [&] {
            const ino_t image = Inode(exe);
            return children.Wait(unit, 0, code) || (image != oldImage && image == Inode(unitKym) && Accepting(port));
        },
        std::chrono::seconds(120));
    ASSERT_TRUE(ended && Inode(exe) != 0) << "the unit did not restart into the new program (ended: "
                                          << (Inode(exe) == 0) << ", code " << code << ", image " << Inode(exe)
                                          << " old " << oldImage << " file " << Inode(unitKym) << " accepting "
                                          << Accepting(port) << " pending " << fs::exists(Root + "PENDING.INI")
                                          << "):\n" << program_test::LogText(Root, "Status")
                                          << program_test::LogText(Root, "System");
    EXPECT_TRUE(SameBytes(unitKym, bin / "kym"));
    EXPECT_FALSE(fs::exists(Root + "PENDING.INI"));
    EXPECT_EQ(ProcEntries("/proc/" + std::to_string(unit) + "/cmdline"), arguments);
    const std::vector<std::string> environment = ProcEntries("/proc/" + std::to_string(unit) + "/environ");
    EXPECT_NE(std::find(environment.begin(), environment.end(), "KYM_RESTART_MARK=unit-7"), environment.end());
    EXPECT_NE(std::find(environment.begin(), environment.end(), "KYM_DATA_ROOT=" + Root), environment.end());
    const fs::path hello = Dir + "hello.txt";
    EXPECT_EQ(RunTo(children, {(bin / "kymremote").string(), "--root", ws.string(), target, "hello"}, hello), 0)
        << ReadText(hello);
    // Once: the new program installed nothing more and did not restart again.
    EXPECT_EQ(program_test::Occurrences(program_test::LogText(Root, "Status"), "Restarting the program"), 1);
    EXPECT_EQ(program_test::AskUntil(ProgramChannelPath(0), "CLOSE", "1", 60000), "1");
    ASSERT_TRUE(children.Wait(unit, 60000, code));
    EXPECT_EQ(code, 0);
}

} // namespace kym

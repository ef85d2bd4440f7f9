// kymupdatekey as the operator runs it, a process of its own: signatures written anew (never
// through a link planted at "FILE.sig") and readable whatever the umask, private keys that
// others may read refused, keys protected by a passphrase opened from a file or at a terminal
// (a pseudo-terminal here), and no signature without a release.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "remote/uUpdateSign.h"
#include "tests/common/wait_for.h"
#include "tests/remote/tool_run.h"

extern char** environ;

using namespace kym;
namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteAll(const fs::path& p, const std::string& bytes)
{
    std::ofstream(p, std::ios::binary) << bytes;
}

using TRun = remotetest::TToolRun;

// Runs the tool in a session of its own (no terminal to ask at) with the given umask (in the
// folder `cwd` when given); its output and errors together.
TRun RunTool(const std::vector<std::string>& args, const fs::path& folder, const std::string& mask = "022",
             const fs::path& cwd = {})
{
    const std::string cd = cwd.empty() ? std::string() : "cd '" + cwd.string() + "' && ";
    std::vector<std::string> a = {"/bin/sh", "-c", "umask " + mask + "; " + cd + "exec \"$@\"", "sh", KYM_KYMUPDATEKEY};
    a.insert(a.end(), args.begin(), args.end());
    return remotetest::RunDetached(std::move(a), folder / "tool.txt");
}

// Runs the tool on a pseudo-terminal of its own and types the answer when it asks; what it
// showed on the terminal.
TRun RunAtTerminal(const std::vector<std::string>& args, const std::string& typed)
{
    std::vector<std::string> a = {KYM_KYMUPDATEKEY};
    a.insert(a.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : a)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    TRun run;
    EXPECT_GT(pid, 0);
    if (pid < 0)
        return run;
    bool typedIn = false;
    const auto until = std::chrono::steady_clock::now() + kymtest::kGenerousWait;
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buffer[512];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0)
            break; // the tool ended: its side of the terminal closed
        run.Output.append(buffer, size_t(n));
        if (!typedIn && run.Output.find("Passphrase for ") != std::string::npos) {
            EXPECT_EQ(write(master, typed.data(), typed.size()), ssize_t(typed.size()));
            typedIn = true;
        }
    }
    int status = 0;
    if (!kymtest::WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    } else {
        run.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    close(master);
    return run;
}

class UpdateKeyTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        Dir = fs::temp_directory_path() / ("kym_keytool_" + std::to_string(getpid()));
        fs::remove_all(Dir);
        fs::create_directories(Dir / "release");
        Program = Dir / "release" / "prog";
        Signature = Program.string() + ".sig";
        AnsiString error;
        ASSERT_TRUE(MakeUpdateKeyPair((Dir / "update.key").string(), (Dir / "update.pem").string(), error)) << error;
        WriteAll(Program, "the new program");
    }
    void TearDown() override { fs::remove_all(Dir); }
    // Whether "prog.sig" is the public key's signature of the program for ".\prog" and the
    // release.
    bool Verifies(const fs::path& publicKey, uint64_t release)
    {
        TUpdateSignature signature;
        if (!ParseUpdateSignature(ReadAll(Signature), signature) || signature.Release != release)
            return false;
        const std::string message = UpdateSignedMessage(".\\prog", release, ReadAll(Program));
        return VerifyUpdateMessage(publicKey.string(), reinterpret_cast<const unsigned char*>(message.data()),
                                   message.size(), signature.Signature);
    }
    // A key pair whose private key the openssl tool protects with the passphrase.
    void MakeProtectedKey(const std::string& passphrase)
    {
        ASSERT_EQ(std::system(("openssl genpkey -algorithm ed25519 -aes-256-cbc -pass 'pass:" + passphrase + "' -out '" +
                               (Dir / "locked.key").string() + "' 2>/dev/null && openssl pkey -in '" +
                               (Dir / "locked.key").string() + "' -passin 'pass:" + passphrase + "' -pubout -out '" +
                               (Dir / "locked.pem").string() + "'")
                                  .c_str()),
                  0);
        fs::permissions(Dir / "locked.key", fs::perms::owner_read | fs::perms::owner_write);
    }
    fs::path Dir, Program, Signature;
};

} // namespace

// A link planted at "prog.sig" is replaced by the new signature, not written through; the
// signature is readable by all (0644) whatever the umask, and it verifies for ".\prog" and the
// release given.
TEST_F(UpdateKeyTool, WritesTheSignatureAnewNeverThroughALink)
{
    WriteAll(Dir / "victim.txt", "not the tool's to write");
    for (const char* mask : {"000", "077"}) {
        fs::remove(Signature);
        fs::create_symlink(Dir / "victim.txt", Signature);
        const TRun run = RunTool({"sign", "--release", "7", (Dir / "update.key").string(), Program.string()}, Dir, mask);
        EXPECT_EQ(run.Code, 0) << run.Output;
        EXPECT_EQ(ReadAll(Dir / "victim.txt"), "not the tool's to write") << mask;
        EXPECT_FALSE(fs::is_symlink(Signature)) << mask;
        struct stat st {};
        ASSERT_EQ(stat(Signature.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u) << "umask " << mask;
        EXPECT_TRUE(Verifies(Dir / "update.pem", 7)) << ReadAll(Signature);
    }
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(Dir / "release"))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left.size(), 2u) << "temporary files left beside the signature";
}

// A private key that its group or others may read is refused with ssh's words, before any
// signature is made; one readable by its owner only signs.
TEST_F(UpdateKeyTool, RefusesAPrivateKeyOthersMayRead)
{
    using fs::perms;
    const struct {
        perms mode;
        bool refused;
    } cases[] = {{perms::owner_read | perms::owner_write | perms::group_read | perms::others_read, true},
                 {perms::owner_read | perms::owner_write | perms::group_read, true},
                 {perms::owner_read | perms::others_read, true},
                 {perms::owner_read | perms::owner_write | perms::group_write, true},
                 {perms::owner_read | perms::owner_write, false},
                 {perms::owner_read, false}};
    for (const auto& c : cases) {
        fs::remove(Signature);
        fs::permissions(Dir / "update.key", c.mode);
        const TRun run = RunTool({"sign", "--release", "1", (Dir / "update.key").string(), Program.string()}, Dir);
        EXPECT_EQ(run.Code != 0, c.refused) << run.Output;
        EXPECT_EQ(run.Output.find("UNPROTECTED PRIVATE KEY FILE") != std::string::npos, c.refused) << run.Output;
        EXPECT_EQ(fs::exists(Signature), !c.refused) << run.Output;
    }
}

// A key protected by a passphrase: opened with the right one from --passphrase-file or typed
// at a terminal (not echoed), refused with a clear word with a wrong one, and with no terminal
// to ask at and no file the tool says how to give it instead of waiting.
TEST_F(UpdateKeyTool, OpensAKeyProtectedByAPassphrase)
{
    MakeProtectedKey("right horse");
    const std::string key = (Dir / "locked.key").string();
    WriteAll(Dir / "right.txt", "right horse\n");
    WriteAll(Dir / "wrong.txt", "wrong horse\n");
    const struct {
        std::string file;
        int code;
        std::string said;
    } fromFiles[] = {{"right.txt", 0, "signed"},
                     {"wrong.txt", 1, "the passphrase does not open the private key"},
                     {"", 1, "no terminal to ask at: give the passphrase with --passphrase-file"}};
    for (const auto& c : fromFiles) {
        fs::remove(Signature);
        std::vector<std::string> args = {"sign", "--release", "3"};
        if (!c.file.empty())
            args.insert(args.end(), {"--passphrase-file", (Dir / c.file).string()});
        args.insert(args.end(), {key, Program.string()});
        const TRun run = RunTool(args, Dir);
        EXPECT_EQ(run.Code, c.code) << c.file << ": " << run.Output;
        EXPECT_NE(run.Output.find(c.said), std::string::npos) << run.Output;
        EXPECT_EQ(fs::exists(Signature) && Verifies(Dir / "locked.pem", 3), c.code == 0) << c.file;
    }

    const struct {
        std::string typed;
        int code;
    } typed[] = {{"right horse\n", 0}, {"wrong horse\n", 1}};
    for (const auto& t : typed) {
        fs::remove(Signature);
        const TRun run = RunAtTerminal({"sign", "--release", "4", key, Program.string()}, t.typed);
        EXPECT_EQ(run.Code, t.code) << run.Output;
        EXPECT_NE(run.Output.find("Passphrase for " + key), std::string::npos) << run.Output;
        EXPECT_EQ(run.Output.find("horse"), std::string::npos) << "the passphrase was echoed: " << run.Output;
        EXPECT_EQ(fs::exists(Signature) && Verifies(Dir / "locked.pem", 4), t.code == 0) << run.Output;
    }
}

// The passphrase file gives its first line and no more is read: a file with no line end (a
// device) is not read on and on; a first line of 1024 bytes is taken (here a wrong one) and one
// of a byte more refused. A file others may read is warned of, and still used.
TEST_F(UpdateKeyTool, ReadsOneBoundedLineOfThePassphraseFile)
{
    MakeProtectedKey("right horse");
    const std::string key = (Dir / "locked.key").string();
    WriteAll(Dir / "right.txt", "right horse\nsecond line\n");
    WriteAll(Dir / "edge.txt", std::string(1024, 'h') + "\n");
    WriteAll(Dir / "over.txt", std::string(1025, 'h') + "\n");
    WriteAll(Dir / "shared.txt", "right horse\n");
    for (const char* name : {"right.txt", "edge.txt", "over.txt"})
        fs::permissions(Dir / name, fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(Dir / "shared.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    const std::string kTooLong = "the first line of the passphrase file is longer than 1024 bytes";
    const struct {
        std::string file;
        int code;
        std::string said;
        bool warned;
    } cases[] = {{"/dev/zero", 1, kTooLong, true},
                 {(Dir / "over.txt").string(), 1, kTooLong, false},
                 {(Dir / "edge.txt").string(), 1, "the passphrase does not open the private key", false},
                 {(Dir / "right.txt").string(), 0, "signed", false},
                 {(Dir / "shared.txt").string(), 0, "signed", true}};
    for (const auto& c : cases) {
        fs::remove(Signature);
        const TRun run = RunTool({"sign", "--release", "5", "--passphrase-file", c.file, key, Program.string()}, Dir);
        EXPECT_EQ(run.Code, c.code) << c.file << ": " << run.Output;
        EXPECT_NE(run.Output.find(c.said), std::string::npos) << c.file << ": " << run.Output;
        EXPECT_EQ(run.Output.find("others may read the passphrase file") != std::string::npos, c.warned)
            << c.file << ": " << run.Output;
        EXPECT_EQ(fs::exists(Signature) && Verifies(Dir / "locked.pem", 5), c.code == 0) << c.file;
    }
}

// The data root may be named with "." steps ("--root .", "--root DIR/.", "DIR/sub/.."), and
// the file too: the place signed is the file's name under the folder meant.
TEST_F(UpdateKeyTool, TheRootMayBeNamedWithDotSteps)
{
    const std::string key = (Dir / "update.key").string();
    fs::create_directories(Dir / "release" / "sub");
    const fs::path release = Dir / "release";
    const struct {
        std::vector<std::string> args;
        fs::path cwd;
    } cases[] = {{{"--root", ".", "prog"}, release},
                 {{"--root", ".", "./prog"}, release},
                 {{"--root", (release / ".").string(), Program.string()}, {}},
                 {{"--root", (release / "sub" / "..").string(), Program.string()}, {}},
                 {{"--root", "release/.", "release/./prog"}, Dir}};
    uint64_t number = 10;
    for (const auto& c : cases) {
        fs::remove(Signature);
        std::vector<std::string> args = {"sign", "--release", std::to_string(++number)};
        args.insert(args.end(), c.args.begin(), c.args.begin() + 2);
        args.push_back(key);
        args.push_back(c.args[2]);
        const TRun run = RunTool(args, Dir, "022", c.cwd);
        EXPECT_EQ(run.Code, 0) << c.args[1] << ": " << run.Output;
        EXPECT_NE(run.Output.find("for .\\prog,"), std::string::npos) << run.Output;
        EXPECT_TRUE(Verifies(Dir / "update.pem", number)) << c.args[1];
    }
}

// No signature without a release the units can compare: none given, or not a whole number
// from 1 up.
TEST_F(UpdateKeyTool, SignsOnlyWithARelease)
{
    const std::string key = (Dir / "update.key").string();
    for (const std::vector<std::string>& release :
         {std::vector<std::string>{}, {"--release", "0"}, {"--release", "-1"}, {"--release", "2x"},
          {"--release", "1000000000000000000"}}) {
        std::vector<std::string> args = {"sign"};
        args.insert(args.end(), release.begin(), release.end());
        args.insert(args.end(), {key, Program.string()});
        const TRun run = RunTool(args, Dir);
        EXPECT_EQ(run.Code, 2) << run.Output;
        EXPECT_NE(run.Output.find("release"), std::string::npos) << run.Output;
        EXPECT_FALSE(fs::exists(Signature)) << (release.empty() ? "none" : release[1]);
    }
    EXPECT_EQ(RunTool({"sign", "--release", "999999999999999999", key, Program.string()}, Dir).Code, 0);
    EXPECT_TRUE(Verifies(Dir / "update.pem", 999999999999999999ull));
}

// Rules of a unit's transfers and admission that a peer meets: a compressed stream never fills
// the spool past the size its file announced, a link never opens a sibling folder whose name
// begins with the data root's, the security log names a peer once, the unit's password checks
// are spent only on passwords checked and wrong, the next check goes to another address group
// first, and an address names a port from 1 up.
#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>

#include "foundation/uDiamond.h"
#include "platform/sys/paths.h"
#include "remote/uRemoteAddress.h"
#include "remote/uRemoteAdmission.h"
#include "remote/uRemotePaths.h"
#include "remote/uRemoteRecords.h"
#include "remote/uRemoteTransfers.h"
#include "tests/common/wait_for.h"
#include "tests/remote/remote_peers.h"

using namespace kym;
using namespace kym::remotetest;
namespace fs = std::filesystem;

namespace admission_rules_test {

int64_t FileSize(FILE* f)
{
    fflush(f);
    struct stat st {};
    return fstat(fileno(f), &st) == 0 ? int64_t(st.st_size) : -1;
}

std::string Deflated(const std::string& plain)
{
    uLongf size = compressBound(uLong(plain.size()));
    std::string packed(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                        reinterpret_cast<const Bytef*>(plain.data()), uLong(plain.size()), 6),
              Z_OK);
    packed.resize(size);
    return packed;
}

} // namespace admission_rules_test

// A compressed file is inflated into the spool as its blocks come: a stream that inflates to
// more than the file announced stops at the announced size (the spool holds no byte more at
// any time) and fails at its end; one of exactly the announced size is whole.
TEST(TransferRules, AStreamInflatingPastItsAnnouncedSizeStopsAtIt)
{
    const std::string plain = RandomBytes(50000, 3) + std::string(4 << 20, 'z');
    const std::string packed = admission_rules_test::Deflated(plain);
    const struct {
        const char* what;
        uint64_t announced;
        bool whole;
    } cases[] = {{"exactly the announced size", plain.size(), true},
                 {"one byte more than announced", plain.size() - 1, false},
                 {"far more than announced", 1000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FILE* spool = tmpfile();
        ASSERT_NE(spool, nullptr);
        TInflater inflater;
        for (size_t at = 0; at < packed.size(); at += 4096) {
            ASSERT_TRUE(inflater.Take(std::string_view(packed).substr(at, 4096), spool, c.announced));
            ASSERT_LE(admission_rules_test::FileSize(spool), int64_t(c.announced)) << "after " << at << " compressed bytes";
        }
        EXPECT_EQ(inflater.Complete(c.announced), c.whole);
        fclose(spool);
    }
}

// A link in the data root to a sibling folder whose name begins with the data root's
// ("data-b" beside "data") leads outside it: names through it are refused, and names through a
// link to a folder inside the data root are taken.
TEST(TransferRules, ALinkToASiblingFolderSharingTheRootsPrefixLeadsOutside)
{
    const fs::path base = fs::temp_directory_path() / ("kym_sibling_" + std::to_string(getpid()));
    fs::remove_all(base);
    WriteAll(base / "data-b" / "secret.txt", "a sibling's file");
    WriteAll(base / "data" / "Pages" / "a.txt", "a page");
    fs::create_directory_symlink("../data-b", base / "data" / "sibling");
    fs::create_directory_symlink("Pages", base / "data" / "inside");
    SetDataRoot((base / "data").string() + "/");
    const struct {
        const char* name;
        bool taken;
    } names[] = {{".\\sibling\\secret.txt", false}, {"sibling\\new.txt", false},  {"%W\\sibling\\secret.txt", false},
                 {".\\inside\\a.txt", true},        {".\\Pages\\a.txt", true}};
    for (const auto& n : names) {
        AnsiString native;
        EXPECT_EQ(ResolvePeerPath(n.name, native), n.taken) << n.name << " -> " << native;
    }
    SetDataRoot("");
    fs::remove_all(base);
}

// A wrong password's line in the unit's System log names the peer once: the line that says
// where it came from gets no "[peer ...]" after it.
TEST(AdmissionLog, ARefusalLineNamesItsPeerOnce)
{
    const fs::path root = fs::temp_directory_path() / ("kym_peeronce_" + std::to_string(getpid()));
    fs::remove_all(root);
    {
        TUnitProcess unit("threaded", root, "Secret");
        ASSERT_GT(unit.Port, 0);
        TRawPeer caller(unit.Port);
        caller.Send(pcHello, BuildHello(111111, false, 0));
        ASSERT_EQ(PacketClass(caller.Response()), rcACK);
        TDiamond cipher;
        cipher.SetKey("111111222222");
        caller.Send(pcPassword, cipher.EncryptString("Wrong"));
        EXPECT_EQ(PacketClass(caller.Response()), rcCANCEL);
        std::string line;
        auto mismatchLine = [&] {
            if (!fs::exists(root / "Log"))
                return false;
            for (const auto& e : fs::directory_iterator(root / "Log"))
                if (e.path().filename().string().find("System") != std::string::npos) {
                    std::istringstream log(ReadAll(e.path()));
                    while (std::getline(log, line))
                        if (line.find("password mismatch") != std::string::npos)
                            return true;
                }
            return false;
        };
        ASSERT_TRUE(kymtest::WaitFor(mismatchLine));
        size_t named = 0;
        for (size_t at = line.find("127.0.0.1"); at != std::string::npos; at = line.find("127.0.0.1", at + 1))
            ++named;
        EXPECT_EQ(named, 1u) << line;
    }
    fs::remove_all(root);
}

namespace admission_rules_test {

// A guard on a clock that stands still: only the checks in hand at the start can be given.
struct TStillGuard {
    TStillGuard()
    {
        Guard.Ticks = [] { return int64_t(5000000); };
    }
    // A password of the group joins the line and is checked at once (its turn, a check in hand).
    bool CheckedAtOnce(const AnsiString& group)
    {
        const uint64_t ticket = Guard.Join(group);
        if (Guard.Turn(ticket))
            return true;
        Guard.Leave(ticket);
        return false;
    }
    TLoginGuard Guard;
};

} // namespace admission_rules_test

// The unit's password checks: a right password gives back the check it took, so the operator's
// logins never use up the checks in hand; a caller that closes as its turn comes spends none;
// only wrong passwords do.
TEST(PasswordChecks, OnlyWrongPasswordsSpendTheChecksInHand)
{
    {
        SCOPED_TRACE("right passwords");
        admission_rules_test::TStillGuard g;
        for (int i = 0; i < 2 * kCheckBurst; ++i) {
            ASSERT_TRUE(g.CheckedAtOnce("192.0.2.0/24")) << "login " << i;
            g.Guard.Succeeded();
        }
    }
    {
        SCOPED_TRACE("callers that close as their turn comes");
        admission_rules_test::TStillGuard g;
        for (int i = 0; i < 2 * kCheckBurst; ++i) {
            const uint64_t ticket = g.Guard.Join("192.0.2.0/24");
            EXPECT_FALSE(g.Guard.WaitTurn(ticket, [] { return false; }, [](int) {})) << i;
        }
        EXPECT_EQ(g.Guard.Waiting(), 0);
        for (int i = 0; i < kCheckBurst; ++i)
            EXPECT_TRUE(g.CheckedAtOnce("192.0.2.0/24")) << "check " << i << " was spent by a caller gone";
    }
    {
        SCOPED_TRACE("wrong passwords");
        admission_rules_test::TStillGuard g;
        for (int i = 0; i < kCheckBurst; ++i) {
            ASSERT_TRUE(g.CheckedAtOnce("192.0.2.0/24")) << i;
            g.Guard.Failed("192.0.2.7", 222222);
        }
        EXPECT_FALSE(g.CheckedAtOnce("192.0.2.0/24"));
    }
}

// The next check goes to the waiting password of the address group that had a check least
// recently (one never checked first), not to the one that came first: after a password of
// group A, B's waiting password goes before A's second, though A's came first.
TEST(PasswordChecks, TheNextCheckGoesToAnotherGroupFirst)
{
    admission_rules_test::TStillGuard g;
    ASSERT_TRUE(g.CheckedAtOnce("192.0.2.0/24"));
    g.Guard.Failed("192.0.2.7", 222222);
    const uint64_t a2 = g.Guard.Join("192.0.2.0/24");
    const uint64_t b1 = g.Guard.Join("198.51.100.0/24");
    EXPECT_FALSE(g.Guard.Turn(a2)) << "the group checked last went first";
    EXPECT_TRUE(g.Guard.Turn(b1));
    EXPECT_TRUE(g.Guard.Turn(a2));
}

// An address names a port from 1 to 65535 or none; port 0, which no unit listens on, is
// refused with the reason as are ports past 65535.
TEST(RemoteAddress, APortIsFromOneTo65535)
{
    const struct {
        const char* address;
        bool taken;
        int32_t port;
    } cases[] = {{"unit.example:0", false, 0},  {"unit.example:1", true, 1},       {"unit.example:65535", true, 65535},
                 {"unit.example:65536", false, 0}, {"[2001:db8::1]:0", false, 0}, {"unit.example:00", false, 0},
                 {"unit.example", true, 5150}};
    for (const auto& c : cases) {
        AnsiString host, error;
        int32_t port = 5150;
        EXPECT_EQ(SplitRemoteAddress(c.address, host, port, error), c.taken) << c.address;
        if (c.taken)
            EXPECT_EQ(port, c.port) << c.address;
        else
            EXPECT_NE(error.find("port"), std::string::npos) << c.address << ": " << error;
    }
}

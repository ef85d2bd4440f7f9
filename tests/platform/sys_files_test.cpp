/*
 * Exercises the file helpers and the link-refusing open calls against real files, mostly in a
 * folder made fresh per test and removed afterwards. A test puts files in place with plain streams
 * and chmod, calls one helper, then checks contents, mode or times through stat or a second
 * helper. Mask matching needs no disk, and the test of far-off times builds its own folder on
 * tmpfs. The temporary-folder test changes the environment of the whole process, so it puts TMPDIR
 * back before it ends.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "platform/sys/beneath.h"
#include "platform/sys/files.h"

namespace kym {
namespace {

// gtest builds a new fixture object per test, so no file made by one test is seen by the next. Dir
// ends in a slash, which lets tests append a bare name to it.
class SysFiles : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X characters in place, so it needs a writable buffer;
        // afterwards the same string holds the real folder name.
        std::string pattern = (std::filesystem::temp_directory_path() / "kym-files-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Dir = pattern + "/";
    }
    void TearDown() override { std::filesystem::remove_all(Dir); }

    void Write(const std::string& name, const std::string& text)
    {
        // The unnamed stream dies at the end of the statement, which flushes and closes the file,
        // so the next call already sees its full size. An existing file is truncated first.
        std::ofstream(Dir + name, std::ios::binary) << text;
    }
    static mode_t Mode(const std::string& path)
    {
        // Zeroed, so that a failed stat yields mode 0 after the failure is reported. ASSERT cannot
        // be used here, as it needs a function returning void.
        struct stat st{};
        EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
        // The mask drops the file type bits and keeps the permissions along with setuid, setgid
        // and sticky.
        return st.st_mode & 07777;
    }

    std::string Dir;
};

TEST_F(SysFiles, ExistenceSizeRenameDelete)
{
    Write("a.txt", "hello");
    ASSERT_TRUE(ForceDirectories(Dir + "x/y/z"));
    EXPECT_TRUE(FileExists(Dir + "a.txt"));
    // The two existence checks exclude each other: a folder is no file here, and a file is no
    // folder below.
    EXPECT_FALSE(FileExists(Dir + "x"));
    EXPECT_TRUE(DirectoryExists(Dir + "x/y/z"));
    EXPECT_FALSE(DirectoryExists(Dir + "a.txt"));
    EXPECT_FALSE(FileExists(""));
    EXPECT_EQ(FileSize(Dir + "a.txt"), 5);
    // -1 keeps a missing file apart from an empty one, whose size is 0.
    EXPECT_EQ(FileSize(Dir + "missing"), -1);

    // The target of the rename already exists with 3 bytes. Size 5 afterwards shows that "hello"
    // took its place.
    Write("b.txt", "old");
    EXPECT_TRUE(RenameFile(Dir + "a.txt", Dir + "b.txt"));
    EXPECT_FALSE(FileExists(Dir + "a.txt"));
    EXPECT_EQ(FileSize(Dir + "b.txt"), 5);
    EXPECT_TRUE(DeleteFile(Dir + "b.txt"));
    EXPECT_FALSE(DeleteFile(Dir + "b.txt"));
    // x/y still holds z, so it is refused and left alone; z itself is empty and goes.
    EXPECT_FALSE(RemoveDir(Dir + "x/y"));
    EXPECT_TRUE(RemoveDir(Dir + "x/y/z"));
}

TEST_F(SysFiles, ForceDirectoriesOwnerOnlyAndExisting)
{
    // Both p and q are new, and both must get 0700, so the owner-only mode applies to the folders
    // made on the way and not just to the last one. The trailing slash is accepted.
    EXPECT_TRUE(ForceDirectories(Dir + "p/q/", true));
    EXPECT_EQ(Mode(Dir + "p"), 0700u);
    EXPECT_EQ(Mode(Dir + "p/q"), 0700u);
    // A folder that is already there counts as success, but a plain file standing where a folder
    // is needed, as below, does not.
    EXPECT_TRUE(ForceDirectories(Dir + "p/q"));
    Write("file", "");
    EXPECT_FALSE(ForceDirectories(Dir + "file/sub"));
}

TEST_F(SysFiles, ExclusiveCreateFailsOnExisting)
{
    EXPECT_TRUE(CreateFileExclusive(Dir + "u.tmp", true));
    EXPECT_EQ(Mode(Dir + "u.tmp"), 0600u);
    EXPECT_FALSE(CreateFileExclusive(Dir + "u.tmp"));
    // The missing parent folder is not made on the caller's behalf.
    EXPECT_FALSE(CreateFileExclusive(Dir + "missing/u.tmp"));
}

TEST_F(SysFiles, FileTimesRoundTrip)
{
    Write("t.txt", "x");
    // The 250 milliseconds check that the fraction of a second survives the trip as well.
    const TDateTime when = EncodeDateTime(2003, 7, 14, 9, 30, 15, 250);
    ASSERT_TRUE(SetFileDateTime(Dir + "t.txt", when));
    // TDateTime counts in days, so 1.0 / MSecsPerDay is one millisecond. Exact equality would fail
    // on the rounding between a fraction of a day and the file system's own units.
    EXPECT_NEAR(FileDateTime(Dir + "t.txt"), when, 1.0 / MSecsPerDay);
    EXPECT_EQ(FileDateTime(Dir + "missing"), 0.0);
    EXPECT_FALSE(SetFileDateTime(Dir + "missing", when));
}

TEST_F(SysFiles, CopyKeepsContentsModeAndTimes)
{
    std::string contents(200000, '\0');
    // Byte i is i * 7 modulo 256. As 7 is odd, the pattern runs through all 256 byte values, zero
    // and line breaks included, before it repeats, so text handling or a misplaced block would
    // show unless it moved by a multiple of 256.
    for (size_t i = 0; i < contents.size(); ++i)
        contents[i] = char(i * 7);
    Write("src.bin", contents);
    // Under a umask of 022 both files start as 0644, so 0640 on the copy can then come only from
    // the source.
    chmod((Dir + "src.bin").c_str(), 0640);
    const TDateTime when = EncodeDateTime(1999, 12, 31, 23, 59, 58, 0);
    // Set after the write, because writing would move the modification time to now.
    ASSERT_TRUE(SetFileDateTime(Dir + "src.bin", when));
    Write("dst.bin", std::string(500000, 'z')); // a longer old file is replaced whole

    CopyFileWithTimes(Dir + "src.bin", Dir + "dst.bin");
    AnsiString copied;
    ASSERT_TRUE(ReadFileToString(Dir + "dst.bin", copied));
    EXPECT_EQ(copied, contents);
    EXPECT_EQ(Mode(Dir + "dst.bin"), 0640u);
    EXPECT_NEAR(FileDateTime(Dir + "dst.bin"), when, 1.0 / MSecsPerDay);
}

TEST_F(SysFiles, CopyFailures)
{
    // The exception type tells the two ends apart: EFOpenError for the source, EFCreateError for
    // the destination.
    EXPECT_THROW(CopyFileWithTimes(Dir + "missing", Dir + "d"), EFOpenError);
    Write("s", "data");
    EXPECT_THROW(CopyFileWithTimes(Dir + "s", Dir + "no/such/d"), EFCreateError);
    // Copying a file onto itself must not destroy it.
    EXPECT_THROW(CopyFileWithTimes(Dir + "s", Dir + "./s"), EFCreateError);
    // The "./" above makes the two path strings differ although they name one file, so comparing
    // text alone would not spot it. The contents must still be whole after the refusal.
    AnsiString left;
    ASSERT_TRUE(ReadFileToString(Dir + "s", left));
    EXPECT_EQ(left, "data");
}

TEST_F(SysFiles, AtomicWriteReplacesWholeAndLeavesNoTemporary)
{
    // The third argument asks for an owner-only file. It matters on creation; the second write
    // omits it and the mode still stays 0600.
    ASSERT_TRUE(WriteFileAtomic(Dir + "settings", "one", true));
    EXPECT_EQ(Mode(Dir + "settings"), 0600u);
    ASSERT_TRUE(WriteFileAtomic(Dir + "settings", "two"));
    EXPECT_EQ(Mode(Dir + "settings"), 0600u); // an existing file keeps its mode
    Write("shared", "");
    // Set by chmod, since a umask of 022 would strip the group's write bit from a new file.
    // Finding 0664 later shows that the replacement's mode is not cut down by the umask.
    chmod((Dir + "shared").c_str(), 0664);
    ASSERT_TRUE(WriteFileAtomic(Dir + "shared", "x"));
    EXPECT_EQ(Mode(Dir + "shared"), 0664u);
    EXPECT_FALSE(WriteFileAtomic(Dir + "missing/f", "x"));

    AnsiString text;
    ASSERT_TRUE(ReadFileToString(Dir + "settings", text));
    EXPECT_EQ(text, "two");
    // The empty braces are the end iterator, so this counts folder entries. "settings" and
    // "shared" make 2; a leftover temporary would make it 3.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir), {}), 2);
    // text still holds "two" from the read above, so the next check proves that a failed read
    // empties it.
    EXPECT_FALSE(ReadFileToString(Dir + "missing", text));
    EXPECT_EQ(text, "");
}

TEST_F(SysFiles, TempFolderFromEnvironment)
{
    const char* saved = getenv("TMPDIR");
    // Copied at once, because changing the variable may invalidate the pointer that getenv
    // returned.
    const std::string keep = saved ? saved : "";
    // Given without a trailing slash; the result must have one. With the variable unset the answer
    // falls back to /tmp/.
    setenv("TMPDIR", "/var/tmp", 1);
    EXPECT_EQ(TempFolder(), "/var/tmp/");
    unsetenv("TMPDIR");
    EXPECT_EQ(TempFolder(), "/tmp/");
    // If TMPDIR was unset at the start, the unsetenv above has already restored that state.
    if (saved)
        setenv("TMPDIR", keep.c_str(), 1);
}

TEST(SysMasks, WindowsMaskSemantics)
{
    struct Case {
        const char* Name;
        const char* Mask;
        bool Matches;
    };
    // "*.*" and "file.*" also match names without a dot, while "?" needs exactly one character, so
    // "?.txt" refuses ".txt". "abcbc" against "a*bc" needs a retry: the first "bc" leaves text
    // over, so the star has to take it and let the second one match.
    const Case cases[] = {
        {"a.txt", "*.*", true},
        {"README", "*.*", true},
        {"abc.INI", "*.ini", true},
        {"abc.ini.bak", "*.ini", false},
        {"wxlink_davis.so", "WXLINK_*.so", true},
        {"vidwin_dv.so", "wxlink_*.so", false},
        {"a.txt", "?.txt", true},
        {"ab.txt", "?.txt", false},
        {".txt", "?.txt", false},
        {"abc", "a*c", true},
        {"abcbc", "a*bc", true},
        {"abd", "a*c", false},
        {"file", "file.*", true},
        {"file.x", "file.*", true},
        {"anything", "*", true},
        {"", "*", true},
        {"x", "", false},
        {"\xC3\x89t\xC3\xA9.txt", "\xC3\xA9T\xC3\x89.TXT", true}, // "Été.txt" against "éTÉ.TXT", UTF-8
        {"\xC3\xA9.txt", "?.txt", true},                          // one character, two bytes
        {"\xC3\xA9t\xC3\xA9.txt", "\xC9T\xC9.txt", true},         // a Windows-1252 mask
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchesMask(c.Name, c.Mask), c.Matches) << c.Name << " vs " << c.Mask;
}

TEST_F(SysFiles, FindFilesFiltersAndSorts)
{
    // Created out of order, so the sorted result cannot come from the order of creation. The
    // upper-case extension checks that the mask ignores case.
    Write("b.TXT", "12");
    Write("a.txt", "1");
    Write("c.ini", "");
    Write(".hidden.txt", "");
    // A folder whose name fits the mask; it may be listed only when folders are asked for.
    ASSERT_TRUE(ForceDirectories(Dir + "d.txt"));

    auto names = [](const std::vector<TSearchRec>& found) {
        std::vector<std::string> list;
        for (const TSearchRec& rec : found)
            list.push_back(rec.Name);
        return list;
    };
    // Without an attribute argument, hidden files are listed and folders are not.
    const std::vector<TSearchRec> files = FindFiles(Dir, "*.txt");
    EXPECT_EQ(names(files), (std::vector<std::string>{".hidden.txt", "a.txt", "b.TXT"}));
    // Must be fatal, as the lines below index into the list.
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[2].Size, 2);
    EXPECT_NE(files[0].Attr & faHidden, 0);
    EXPECT_NE(files[1].Attr & faArchive, 0);

    // Asking for faDirectory adds folders to the plain files, and leaves .hidden.txt out because
    // faHidden is not in the set. The folder is passed without its trailing slash here.
    EXPECT_EQ(names(FindFiles(Dir.substr(0, Dir.size() - 1), "*.txt", faDirectory)),
        (std::vector<std::string>{"a.txt", "b.TXT", "d.txt"}));
    // Five entries: .hidden.txt, a.txt, b.TXT, c.ini and the folder d.txt, which sorts last at
    // index 4.
    const std::vector<TSearchRec> all = FindFiles(Dir, "*.*", faAnyFile);
    EXPECT_EQ(all.size(), 5u);
    EXPECT_EQ(all[4].Name, "d.txt");
    EXPECT_EQ(all[4].Attr & faDirectory, faDirectory);
    EXPECT_TRUE(FindFiles(Dir + "missing", "*").empty());
}

// A file stamped with a time no date holds (a peer can set any time on what it sends) is listed
// with no time; the listing neither fails nor keeps its folder open. The folder is on tmpfs,
// which keeps such a time (ext4 clamps it to the year 2446).
TEST(SysFilesFarTime, FindFilesListsAFileWithATimeNoDateHolds)
{
    std::string folder = "/dev/shm/kym-files-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr)
        GTEST_SKIP() << "no /dev/shm";
    folder += "/";
    std::ofstream(folder + "a.txt") << "1";
    std::ofstream(folder + "far.txt") << "2";
    // 31556952 seconds is a mean Gregorian year, 365.2425 * 86400. Times 18030 years this gives
    // about 5.7e11 seconds, which needs a 64-bit time_t.
    const time_t farAway = time_t(20000 - 1970) * 31556952;
    // utimensat takes the access time first and the modification time second.
    const timespec far[2] = {{farAway, 0}, {farAway, 0}};
    struct stat st{};
    ASSERT_EQ(utimensat(AT_FDCWD, (folder + "far.txt").c_str(), far, 0), 0);
    ASSERT_EQ(stat((folder + "far.txt").c_str(), &st), 0);
    // The call can succeed and still store a nearer time, so the stored value decides. The folder
    // goes first, as GTEST_SKIP returns from the test.
    if (st.st_mtim.tv_sec != farAway) {
        std::filesystem::remove_all(folder);
        GTEST_SKIP() << "the file system clamps file times";
    }
    // The iterator itself holds a descriptor while it counts. Both counts include it, so it
    // cancels out.
    auto openDescriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{});
    };
    const auto before = openDescriptors();
    std::vector<TSearchRec> found;
    EXPECT_NO_THROW(found = FindFiles(folder, "*.txt"));
    EXPECT_EQ(openDescriptors(), before);
    // Removed before the fatal check below, which could otherwise leave the folder behind.
    std::filesystem::remove_all(folder);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1].Name, "far.txt");
    EXPECT_EQ(found[1].Time, 0);
}

// Names walked beneath a folder: a link anywhere on the way, as a folder or as the file, is
// refused rather than followed; so are "." and ".." and a path not below the folder.
TEST_F(SysFiles, OpenBeneathFollowsNoLink)
{
    namespace fs = std::filesystem;
    const std::string root = Dir + "root/";
    fs::create_directories(root + "Pages/sub");
    fs::create_directories(Dir + "outside");
    Write("root/Pages/sub/in.txt", "inside");
    Write("outside/secret.txt", "secret");
    fs::create_symlink(Dir + "outside", root + "Pages/out");
    fs::create_symlink(Dir + "outside/secret.txt", root + "Pages/leak.txt");
    // The target is relative and stays under root, to show that being a link is enough for
    // refusal, wherever it leads.
    fs::create_symlink("sub/in.txt", root + "Pages/near.txt");
    // Folds either outcome into one string, the contents or "errno N", so that a table row can be
    // checked with one comparison. A failed read gives an empty string.
    auto read = [&](const std::string& path) -> std::string {
        const int fd = OpenBeneath(root, path, O_RDONLY);
        if (fd < 0)
            return "errno " + std::to_string(errno);
        char buf[64] = {};
        const ssize_t n = ::read(fd, buf, sizeof buf);
        ::close(fd);
        return std::string(buf, size_t(std::max<ssize_t>(n, 0)));
    };
    EXPECT_EQ(read(root + "Pages/sub/in.txt"), "inside");
    EXPECT_EQ(read(root + "Pages//sub/in.txt"), "inside");
    // The error tells which rule refused: ENOTDIR for a link where a folder is needed, ELOOP for a
    // link as the last name, EACCES for dot names, EXDEV for a path outside root. A doubled slash,
    // as above, is tolerated, but "./" is refused even though it would lead to an existing file.
    const struct {
        std::string Path;
        int Error;
    } refused[] = {
        {root + "Pages/out/secret.txt", ENOTDIR}, // a link as a folder on the way
        {root + "Pages/leak.txt", ELOOP},       // a link as the file
        {root + "Pages/near.txt", ELOOP},       // even one that stays inside
        {root + "Pages/../../outside/secret.txt", EACCES},
        {root + "Pages/./sub/in.txt", EACCES},
        {Dir + "outside/secret.txt", EXDEV}, // not below the folder
    };
    for (const auto& c : refused)
        EXPECT_EQ(read(c.Path), "errno " + std::to_string(c.Error)) << c.Path;

    // Folders made on the way stop at a link; listing and the parent's descriptor the same.
    EXPECT_LT(MakeFolderBeneath(root, root + "Pages/out/new"), 0);
    // The refusal alone is not enough; nothing may have been made on the far side of the link.
    EXPECT_FALSE(fs::exists(Dir + "outside/new"));
    // Two missing levels are made in one call. The descriptor returned belongs to the caller, who
    // must close it.
    const int made = MakeFolderBeneath(root, root + "Pages/new/deeper");
    ASSERT_GE(made, 0);
    ::close(made);
    EXPECT_TRUE(fs::is_directory(root + "Pages/new/deeper"));
    std::string leaf;
    EXPECT_LT(OpenParentBeneath(root, root + "Pages/out/secret.txt", leaf), 0);
    const int pages = OpenFolderBeneath(root, root + "Pages/");
    ASSERT_GE(pages, 0);
    std::vector<std::string> names;
    for (const TSearchRec& rec : FindFilesAt(pages, "*.txt"))
        names.push_back(rec.Name + ":" + std::to_string(rec.Size));
    ::close(pages);
    // The links are listed as links (their own size), never as what they point at.
    ASSERT_EQ(names.size(), 2u);
    // The size of a symbolic link is the length of its target text, here the full path of
    // secret.txt.
    EXPECT_EQ(names[0], "leak.txt:" + std::to_string((Dir + "outside/secret.txt").size()));
    // "sub/in.txt" has 10 characters, whereas the file it points at holds the 6 bytes of "inside".
    EXPECT_EQ(names[1], "near.txt:10");
}

} // namespace
} // namespace kym

/*
 * Exercises the path, switch, file and version helpers on real files below a temporary data root.
 * Expected paths are built from that root, and most file tests write their input, call one helper
 * and compare the file's bytes afterwards. The data root, the parameter list and the format
 * settings are shared by the whole process, so the fixture or the test itself restores them. The
 * rename tests first fill a list of pending entries and then, in one case, apply it as the next
 * program start would. The delimiter tests work on text alone and need no fixture.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <vector>

#include "foundation/dutils_paths.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"
#include "platform/sys/paths.h"
#include "platform/sys/process.h"

namespace kym {
namespace {

// The outcome of the read is not checked here; callers compare the returned text with what they
// expect.
AnsiString ReadAll(const AnsiString& path)
{
    AnsiString text;
    ReadFileToString(path, text);
    return text;
}

// Must return void because ASSERT_TRUE leaves the function on failure. The calling test still goes
// on after that.
void WriteText(const AnsiString& path, const AnsiString& text)
{
    ASSERT_TRUE(WriteFileAtomic(path, text));
}

// A fresh data root for each test, so that expansion, folder creation and the pending list
// never touch the real program folder.
class DataRootTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AnsiString pattern = TempFolder() + "kym-paths-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // Root ends in a slash, so tests append names directly and can compare it with the result
        // of ExtractFilePath.
        Root = pattern + "/";
        SetDataRoot(Root);
        // Includes index 0, the program name, because SetParams replaces the whole list.
        for (int i = 0; i <= ParamCount(); ++i)
            SavedParams.push_back(ParamStr(i));
    }

    void TearDown() override
    {
        SetParams(SavedParams);
        SetDataRoot(AnsiString());
        std::filesystem::remove_all(Root);
        // Comes after the folder is removed, so that remembered lookups of its contents do not
        // reach the next test.
        InvalidatePathCache();
    }

    AnsiString Root;
    std::vector<AnsiString> SavedParams;
};

using DataPathTest = DataRootTest;

TEST_F(DataPathTest, ExpandsRelativeNamesBelowTheRootAndKeepsAbsoluteOnes)
{
    const AnsiString page = Root + "Pages/a.mvq";
    // The first three spellings lead to the same file. Network paths, URLs and names whose colon
    // does not follow a single drive letter come back untouched, and so does a bare "C:" with
    // nothing behind it.
    const struct {
        AnsiString Name;
        AnsiString Expected;
    } cases[] = {
        {".\\Pages\\a.mvq", page},
        {"Pages\\a.mvq", page},
        {"./Pages/a.mvq", page},
        {"", ""},
        {"\\\\server\\share\\a.mvq", "\\\\server\\share\\a.mvq"},
        {"http://host/pics/a.gif", "http://host/pics/a.gif"},
        {"ftp://user@host/x.txt", "ftp://user@host/x.txt"},
        {"mailto:someone@example.com", "mailto:someone@example.com"},
        {"Pages\\a:b", "Pages\\a:b"},
        {"C:", "C:"},
        {"/nonexistent-kym-folder/Sub/x.mvq", "/nonexistent-kym-folder/Sub/x.mvq"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExpandDataPath(c.Name), c.Expected) << c.Name;

    EXPECT_FALSE(DirectoryExists(Root + "Pages")) << "relative names create no folders";
    // The two-argument form takes its root from the caller, and that folder need not exist.
    EXPECT_EQ(ExpandDataPath("a\\b.txt", "/some/root/"), "/some/root/a/b.txt");
}

TEST_F(DataPathTest, FindsExistingComponentsWithoutRegardToCase)
{
    ASSERT_TRUE(ForceDirectories(Root + "Pages"));
    WriteText(Root + "Pages/WELCOME.MVQ", "page");

    EXPECT_EQ(ExpandDataPath(".\\pages\\welcome.mvq"), Root + "Pages/WELCOME.MVQ");
    EXPECT_EQ(ExpandDataPath("PAGES\\Welcome.Mvq"), Root + "Pages/WELCOME.MVQ");
    // An absolute path gets the same component search: "PAGES" is found as "Pages" and
    // "welcome.mvq" as "WELCOME.MVQ".
    EXPECT_EQ(ExpandDataPath(Root + "PAGES/welcome.mvq"), Root + "Pages/WELCOME.MVQ");
    // A missing file keeps its own spelling below the folder that was found.
    EXPECT_EQ(ExpandDataPath(".\\pages\\New.mvq"), Root + "Pages/New.mvq");
}

TEST_F(DataPathTest, DriveLetterPathMapsBelowTheRootCreatesItsFoldersAndCompactsBack)
{
    // The drive letter turns into a folder: "E:" becomes "_E_" below the root and backslashes
    // become slashes. Unlike relative names, such a path gets its missing folders made at once, so
    // a caller can write the file straight away.
    AnsiString expanded = ExpandDataPath("E:\\Clips\\a.avi");
    EXPECT_EQ(expanded, Root + "_E_/Clips/a.avi");
    EXPECT_TRUE(DirectoryExists(Root + "_E_"));
    EXPECT_TRUE(DirectoryExists(Root + "_E_/Clips"));
    EXPECT_FALSE(FileExists(expanded)) << "only the folders are made";
    EXPECT_EQ(CompactDataPath(expanded), "E:\\Clips\\a.avi");

    // Several missing levels are made in one call; here "Deep" and "Er" are new below the existing
    // "Clips".
    EXPECT_EQ(ExpandDataPath("E:\\Clips\\Deep\\Er\\b.avi"), Root + "_E_/Clips/Deep/Er/b.avi");
    EXPECT_TRUE(DirectoryExists(Root + "_E_/Clips/Deep/Er"));
}

TEST_F(DataPathTest, CompactsPathsBelowTheRoot)
{
    // The root is recognised without regard to case, as the upper-cased one shows. A "_E_" folder
    // turns back into its drive letter, and paths outside the root stay as they are.
    const struct {
        AnsiString Path;
        AnsiString Expected;
    } cases[] = {
        {Root + "Pages/a.mvq", ".\\Pages\\a.mvq"},
        {AnsiUpperCase(Root) + "x", ".\\x"},
        {Root + "_E_/Clips/a.avi", "E:\\Clips\\a.avi"},
        {"/elsewhere/x", "/elsewhere/x"},
        {"http://host/a.gif", "http://host/a.gif"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CompactDataPath(c.Path), c.Expected) << c.Path;

    EXPECT_EQ(CompactDataPath("/some/root/a/b.txt", "/some/root/"), ".\\a\\b.txt");
    // Compacting undoes expanding even though the folders named here do not exist.
    EXPECT_EQ(CompactDataPath(ExpandDataPath(".\\Pages\\Sub\\b.mvq")), ".\\Pages\\Sub\\b.mvq");
}

TEST_F(DataRootTest, SwitchesFollowTheSlashNameAndValueForms)
{
    // HasSwitch wants the bare name after the slash, so a switch with a value does not count.
    // SwitchArgument takes the text after the first '=' or ':', so "/debug:x=y" gives "x=y".
    // "/DEBUG=" gives an empty text rather than the default, because the switch is there. A longer
    // name such as DEBUGLOG does not match, nor does a name without the slash.
    const struct {
        AnsiString Param;
        bool Has;
        AnsiString Argument;
    } cases[] = {
        {"/DEBUG", true, "def"},
        {"/debug", true, "def"},
        {"/DEBUG=2", false, "2"},
        {"/DEBUG:2", false, "2"},
        {"/debug:x=y", false, "x=y"},
        {"/DEBUG=", false, ""},
        {"-DEBUG", false, "def"},
        {"DEBUG", false, "def"},
        {"/DEBUGLOG=3", false, "def"},
    };
    for (const auto& c : cases) {
        SetParams({"kym", c.Param});
        EXPECT_EQ(HasSwitch("debug"), c.Has) << c.Param;
        EXPECT_EQ(SwitchArgument("DEBUG", "def"), c.Argument) << c.Param;
    }

    SetParams({"kym", "/Res:1024,768", "/RES=800,600"});
    EXPECT_EQ(SwitchValue("res"), "Res:1024,768") << "the first match, as typed";
    EXPECT_EQ(SwitchArgument("RES", ""), "1024,768");
    EXPECT_EQ(SwitchValue("ARRAY"), "");

    // Index 0 is skipped in the search, so a matching text there has no effect.
    SetParams({"/DEBUG"});
    EXPECT_FALSE(HasSwitch("DEBUG")) << "the program name is no switch";
}

TEST(PathTextTest, TrailingDelimiters)
{
    // A delimiter that is itself the root must stay: "C:" without its backslash would mean
    // something else, and "/" would become empty. The double delimiters are kept whole for the
    // same reason.
    const struct {
        AnsiString Path;
        AnsiString Stripped;
    } strips[] = {
        {"C:\\", "C:\\"}, {"\\\\", "\\\\"},  {"C:\\Data\\", "C:\\Data"}, {"C:\\Data", "C:\\Data"},
        {"/", "/"},       {"/tmp/", "/tmp"}, {"//", "//"},               {"x", "x"},
        {"", ""},
    };
    for (const auto& s : strips)
        EXPECT_EQ(StripTrailingBackslash(s.Path), s.Stripped) << s.Path;

    // An empty path stays empty, since adding the slash would turn it into the root folder.
    EXPECT_EQ(IncludeTrailingDelimiter("", '/'), "");
    EXPECT_EQ(IncludeTrailingDelimiter("/tmp", '/'), "/tmp/");
    // A backslash already at the end counts as a delimiter even though '/' was asked for, so
    // nothing is added.
    EXPECT_EQ(IncludeTrailingDelimiter("C:\\Data\\", '/'), "C:\\Data\\");
    EXPECT_EQ(IncludeTrailingDelimiter("C:\\Data", '\\'), "C:\\Data\\");
}

TEST_F(DataRootTest, FolderTestsAndCreation)
{
    // The last name is made as a folder too, with or without a slash behind it.
    CreateFolderPath(Root + "a/b/c");
    EXPECT_TRUE(DirectoryExists(Root + "a/b/c"));
    CreateFolderPath(Root + "a/b/d/");
    EXPECT_TRUE(DirectoryExists(Root + "a/b/d"));
    WriteText(Root + "file", "x");
    // "file" is a plain file, so no folder can be made below it.
    CreateFolderPath(Root + "file/below"); // errors are ignored

    EXPECT_TRUE(FolderExists(""));
    EXPECT_TRUE(FolderExists(Root + "a/b"));
    EXPECT_TRUE(FolderExists(Root + "a/b/"));
    EXPECT_FALSE(FolderExists(Root + "file"));
    EXPECT_FALSE(FolderExists(Root + "missing"));

    // A drive exists once its folder below the root does. Asking must not create it, or this first
    // check would already succeed.
    EXPECT_FALSE(FolderExists("Q:\\"));
    ASSERT_TRUE(ForceDirectories(Root + "_Q_"));
    EXPECT_TRUE(FolderExists("Q:"));
    // The lower-case letter finds the same "_Q_" folder.
    EXPECT_TRUE(FolderExists("q:/"));
}

TEST_F(DataRootTest, UniqueFilesAreNewAndNamedByThePattern)
{
    AnsiString first = CreateUniqueFile(Root, "tmp", ".dat", true);
    // The folder may come without its trailing slash; the loop below checks that the file still
    // lands directly in Root.
    AnsiString second = CreateUniqueFile(StripTrailingBackslash(Root), "tmp", ".dat", true);
    AnsiString plain = CreateUniqueFile(Root, "q", ".x", false);
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first, second);
    for (const AnsiString& name : {first, second, plain}) {
        EXPECT_TRUE(FileExists(name)) << name;
        // The file already exists, empty, when the name is returned, which keeps the next call
        // from handing out the same name.
        EXPECT_EQ(FileSize(name), 0) << name;
        EXPECT_EQ(ExtractFilePath(name), Root) << name;
    }
    // The last argument picks the length of the number: eight hex digits with true, four with
    // false.
    EXPECT_TRUE(std::regex_match(ExtractFileName(first), std::regex("tmp[0-9A-F]{8}\\.dat")));
    EXPECT_TRUE(std::regex_match(ExtractFileName(plain), std::regex("q[0-9A-F]{4}\\.x")));

    // A folder that cannot take the file gives an empty name, not an exception.
    EXPECT_EQ(CreateUniqueFile(Root + "missing", "tmp", ".dat", false), "");
}

TEST_F(DataRootTest, CopyKeepsContentsAndTimes)
{
    AnsiString source = Root + "source.bin";
    // The explicit length of 6 keeps the text from ending at the embedded zero byte, so the copy
    // is tested on binary data and unchanged line ends.
    AnsiString contents("a\0b\r\nc", 6);
    WriteText(source, contents);
    TDateTime stamp = EncodeDateTime(2001, 2, 3, 4, 5, 6, 0);
    ASSERT_TRUE(SetFileDateTime(source, stamp));

    ASSERT_TRUE(CopyFileKeepTimes(source, Root + "copy.bin"));
    EXPECT_EQ(ReadAll(Root + "copy.bin"), contents);
    // The tolerance is one second, written as a fraction of a day.
    EXPECT_NEAR(FileDateTime(Root + "copy.bin"), stamp, 1.0 / 86400);

    // A missing source is reported by the result and leaves no target behind, whereas a target
    // that cannot be created raises an exception.
    EXPECT_FALSE(CopyFileKeepTimes(Root + "missing.bin", Root + "copy2.bin"));
    EXPECT_FALSE(FileExists(Root + "copy2.bin"));
    EXPECT_THROW(CopyFileKeepTimes(source, Root + "no/such/folder/copy.bin"), Exception);
}

TEST_F(DataRootTest, RebootRenameGoesIntoTheSettingsFileRenameSection)
{
    AnsiString settings = Root + "WININIT.INI";
    WriteText(settings, "[Paths]\r\nDLLs=x\r\n\r\n[Rename]\r\nNUL=/old/file\r\n/t1=/s1\r\n[Other]\r\na=b\r\n");

    // The arguments are source, then target, but the line reads target=source. The entry goes to
    // the end of the existing section, before [Other], and the blank line ahead of the section
    // disappears. Section and file name are both found despite their different case.
    WriteRebootRename("/s2", "/t2", ".\\wininit.ini");
    const AnsiString expected =
        "[Paths]\r\nDLLs=x\r\n[Rename]\r\nNUL=/old/file\r\n/t1=/s1\r\n/t2=/s2\r\n[Other]\r\na=b\r\n";
    EXPECT_EQ(ReadAll(settings), expected);
    WriteRebootRename("/s2", "/t2", ".\\WININIT.INI");
    EXPECT_EQ(ReadAll(settings), expected) << "the same pair is written once";
    EXPECT_FALSE(FileExists(Root + "WININIT.NEW"));

    WriteRebootRename("", "/t3", settings);
    EXPECT_EQ(ReadAll(settings), expected) << "an empty source does nothing";

    AnsiString noSection = Root + "plain.ini";
    WriteText(noSection, "[Paths]\nDLLs=x\n");
    WriteRebootRename("/s", "NUL", noSection);
    // Without a section, a new one is added at the end, and the plain line feeds of the old text
    // become CR LF.
    EXPECT_EQ(ReadAll(noSection), "[Paths]\r\nDLLs=x\r\n[rename]\r\nNUL=/s\r\n");

    WriteRebootRename("/s", "/t", Root + "new.ini");
    EXPECT_EQ(ReadAll(Root + "new.ini"), "[rename]\r\n/t=/s\r\n");

    // A missing settings file is created, as above, but a missing folder for it is an error.
    EXPECT_THROW(WriteRebootRename("/s", "/t", Root + "missing/x.ini"), Exception);
}

// A target that waits for one file only (an update): a later file for it takes the earlier
// one's entry, whose source is given back; deletions and other targets' entries stay.
TEST_F(DataRootTest, AReplacingRenameKeepsOneEntryPerTarget)
{
    ReplaceFileOnReboot(".\\junk.bin", "NUL", "");
    ReplaceFileOnReboot(".\\lib1.tmp", ".\\lib.so", "");
    EXPECT_TRUE(ReplaceFileOnRebootOnly(".\\upd1.tmp", ".\\kym").empty());
    // The first call found no earlier entry for kym and returned nothing. This one displaces
    // upd1.tmp and returns its full path, so the caller learns which file is no longer needed.
    EXPECT_EQ(ReplaceFileOnRebootOnly(".\\upd2.tmp", ".\\kym"), std::vector<AnsiString>{Root + "upd1.tmp"});
    EXPECT_EQ(ReadAll(PendingRenameFile()), "[rename]\r\nNUL=" + Root + "junk.bin\r\n" + Root + "lib.so=" + Root +
                                                "lib1.tmp\r\n" + Root + "kym=" + Root + "upd2.tmp\r\n");
    EXPECT_TRUE(ReplaceFileOnRebootOnly("", ".\\kym").empty()) << "an empty source does nothing";
}

TEST_F(DataRootTest, PendingRenamesApplyInOrderAtTheNextStart)
{
    WriteText(Root + "x.bin", "from x");
    WriteText(Root + "y.bin", "old y");
    WriteText(Root + "z.bin", "old z");
    WriteText(Root + "junk.bin", "junk");

    // The entries form a chain in which y.bin is first a target and then a source. Applied in
    // order, "from x" travels through y.bin to z.bin; in reverse order z.bin would end up with
    // "old y".
    ReplaceFileOnReboot(".\\x.bin", ".\\y.bin", "");
    ReplaceFileOnReboot(Root + "y.bin", Root + "z.bin", "");
    ReplaceFileOnReboot(".\\junk.bin", "NUL", "");
    ASSERT_TRUE(FileExists(PendingRenameFile()));
    EXPECT_EQ(ReadAll(PendingRenameFile()),
              "[rename]\r\n" + Root + "y.bin=" + Root + "x.bin\r\n" + Root + "z.bin=" + Root + "y.bin\r\nNUL=" + Root +
                  "junk.bin\r\n");
    EXPECT_EQ(ReadAll(Root + "y.bin"), "old y") << "nothing happens before the restart";

    ApplyPendingRenames();
    EXPECT_EQ(ReadAll(Root + "z.bin"), "from x");
    EXPECT_FALSE(FileExists(Root + "x.bin"));
    EXPECT_FALSE(FileExists(Root + "y.bin"));
    EXPECT_FALSE(FileExists(Root + "junk.bin"));
    // The list is removed once applied, so the next start does not repeat the renames.
    EXPECT_FALSE(FileExists(PendingRenameFile()));

    ApplyPendingRenames(); // an empty list is no error
    EXPECT_EQ(ReadAll(Root + "z.bin"), "from x");
}

TEST_F(DataRootTest, AppendedLinesEndInCrLfAndErrorsAreSwallowed)
{
    AppendTextLine(Root + "a.txt", "one");
    AppendTextLine(Root + "a.txt", "");
    AppendTextLine(Root + "a.txt", "two");
    // The empty text in the middle still writes its own CR LF, which gives the blank line.
    EXPECT_EQ(ReadAll(Root + "a.txt"), "one\r\n\r\ntwo\r\n");

    AppendTextLine(Root + "no/folder/a.txt", "lost");
    AppendTextLine("", "lost");
    // The missing folder is not created for the sake of the line.
    EXPECT_FALSE(DirectoryExists(Root + "no"));
}

TEST_F(DataRootTest, TimestampedLinesCarryTheOffsetTime)
{
    // In a format string '/' and ':' stand for the current separators, so they are fixed here to
    // match the pattern below. The copy goes back before the assertion, so a failure cannot leave
    // them changed.
    TFormatSettings saved = FormatSettings();
    FormatSettings().DateSeparator = '/';
    FormatSettings().TimeSeparator = ':';
    const int64_t threeDays = 3 * 86400000LL;

    // Now() counts in days while the offset is in milliseconds. The date is taken before and after
    // the call because midnight may pass in between; either is accepted.
    AnsiString before = FormatDateTime("yyyy/mm/dd", Now() + 3);
    AppendTimestampedLine(Root + "t.log", "hello", true, threeDays);
    AnsiString after = FormatDateTime("yyyy/mm/dd", Now() + 3);
    // With false the line carries whole seconds, without the three digits of milliseconds.
    AppendTimestampedLine(Root + "t.log", "plain", false, 0);
    FormatSettings() = saved;

    AnsiString text = ReadAll(Root + "t.log");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m,
                                 std::regex("(\\d{4}/\\d{2}/\\d{2}) \\d{2}:\\d{2}:\\d{2}\\.\\d{3} hello\r\n"
                                            "\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} plain\r\n")))
        << text;
    EXPECT_TRUE(m[1] == before || m[1] == after) << m[1];
}

TEST_F(DataRootTest, VersionsComeFromTheBuild)
{
    EXPECT_EQ(AppVersionText(), Format("%d.%d.%d.%d", KYM_VERSION_MAJOR, KYM_VERSION_MINOR, KYM_VERSION_RELEASE,
                                       KYM_VERSION_BUILD));
    EXPECT_FALSE(CodeRunsInLibrary());
    // The running program's own file must report the same version that was built in.
    EXPECT_EQ(FileVersionText(ProgramFileName(), false), AppVersionText());

    AnsiString plain = Root + "plain.dll";
    WriteText(plain, "MZ");
    ASSERT_TRUE(SetFileDateTime(plain, EncodeDateTime(2001, 2, 3, 4, 5, 6, 0)));
    TFormatSettings saved = FormatSettings();
    FormatSettings().DateSeparator = '/';
    FormatSettings().TimeSeparator = ':';
    // The two bytes hold no version data, so the answer is four zeros.
    EXPECT_EQ(FileVersionText(plain, false), "0.0.0.0");
    EXPECT_EQ(FileVersionText(plain, true), "0.0.0.0 2001/02/03 04:05:06");
    // A missing file has no time to add, so the text ends after the version even with true.
    EXPECT_EQ(FileVersionText(Root + "missing.dll", true), "0.0.0.0");
    FormatSettings() = saved;
}

} // namespace
} // namespace kym

/*
 * Checks how the data root is chosen and how stored names with backslashes, drive letters or the
 * wrong case become real paths beneath it. A root set in code wins over KYM_DATA_ROOT, which wins
 * over the program's folder; drive folders and confined names are then built on that root. The
 * environment, the root set in code and the cached folder listings belong to the whole process, so
 * the fixture points the root at a fresh folder before a test and clears both settings after it.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/sys/files.h"
#include "platform/sys/paths.h"

namespace kym {
namespace {

class SysPaths : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kym-paths-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Root = pattern + "/";
        setenv("KYM_DATA_ROOT", Root.c_str(), 1);
        // The empty string drops a root set in code, so that the variable above takes effect.
        SetDataRoot("");
        ASSERT_TRUE(ForceDirectories(Root + "Pages"));
        // Stored in upper case, so lookups in other spellings have something to be corrected to.
        Touch("Pages/WELCOME.MVQ");
    }
    void TearDown() override
    {
        unsetenv("KYM_DATA_ROOT");
        SetDataRoot("");
        std::filesystem::remove_all(Root);
    }
    void Touch(const std::string& name, const std::string& text = "")
    {
        std::ofstream(Root + name, std::ios::binary) << text;
    }

    std::string Root;
};

TEST_F(SysPaths, DataRootFromEnvironmentOverrideAndProgram)
{
    EXPECT_EQ(DataRoot(), Root);
    // A changed variable is picked up without a further call, and the missing trailing slash is
    // added.
    setenv("KYM_DATA_ROOT", (Root + "Pages").c_str(), 1);
    EXPECT_EQ(DataRoot(), Root + "Pages/");
    SetDataRoot("/srv/kym");
    EXPECT_EQ(DataRoot(), "/srv/kym/");
    SetDataRoot("");
    EXPECT_EQ(DataRoot(), Root + "Pages/");
    unsetenv("KYM_DATA_ROOT");
    EXPECT_EQ(DataRoot(), ProgramDir());

    const AnsiString program = ProgramFileName();
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(program[0], '/');
    // The + 1 keeps the slash, so the program's folder ends in one like the other roots.
    EXPECT_EQ(ProgramDir(), program.substr(0, program.rfind('/') + 1));
}

TEST_F(SysPaths, RelativeDataRootIsFixedAgainstTheCurrentFolder)
{
    const auto saved = std::filesystem::current_path();
    std::filesystem::current_path(Root);
    setenv("KYM_DATA_ROOT", "Pages", 1);
    // The first call after the change, made while Root is the current folder, turns "Pages" into a
    // full path that later calls keep.
    const AnsiString root = DataRoot();
    // Restored before the checks; the second call below therefore runs from another folder and
    // must still give the same answer.
    std::filesystem::current_path(saved);
    EXPECT_EQ(root, Root + "Pages/");
    EXPECT_EQ(DataRoot(), root); // moving elsewhere does not move the data root
}

TEST_F(SysPaths, SlashPathTurnsOnlyBackslashes)
{
    EXPECT_EQ(SlashPath(".\\Pages\\a b.mvq"), "./Pages/a b.mvq");
    EXPECT_EQ(SlashPath("x/y"), "x/y");
}

TEST_F(SysPaths, ResolvesCaseOfExistingComponents)
{
    EXPECT_EQ(ResolvePathCase(Root + "pages/welcome.mvq"), Root + "Pages/WELCOME.MVQ");
    // The "." parts stay in the result; only the spelling of real names is corrected.
    EXPECT_EQ(ResolvePathCase(Root + "./PAGES/./Welcome.Mvq"), Root + "./Pages/./WELCOME.MVQ");
    EXPECT_EQ(ResolvePathCase(Root + "pages/"), Root + "Pages/");
    // Missing components and everything after them stay as given.
    EXPECT_EQ(ResolvePathCase(Root + "pages/NewDir/welcome.mvq"), Root + "Pages/NewDir/welcome.mvq");
    // The ".." is kept as written, and the names after it are still looked up and corrected.
    EXPECT_EQ(ResolvePathCase(Root + "pages/../pages/welcome.mvq"), Root + "Pages/../Pages/WELCOME.MVQ");
    EXPECT_EQ(ResolvePathCase(""), "");

    const auto saved = std::filesystem::current_path();
    std::filesystem::current_path(Root);
    // A relative path is looked up from the current folder but comes back relative, with its "./"
    // intact.
    const AnsiString relative = ResolvePathCase("./pages/welcome.mvq");
    std::filesystem::current_path(saved);
    EXPECT_EQ(relative, "./Pages/WELCOME.MVQ");
}

TEST_F(SysPaths, PrefersTheExactSpellingAndFoldsAccentedLetters)
{
    // Two files now differ in case alone, so an exact match has to win before case is ignored.
    Touch("Pages/welcome.mvq");
    EXPECT_EQ(ResolvePathCase(Root + "Pages/welcome.mvq"), Root + "Pages/welcome.mvq");
    EXPECT_EQ(ResolvePathCase(Root + "Pages/WELCOME.MVQ"), Root + "Pages/WELCOME.MVQ");

    Touch("Pages/Caf\xC3\xA9.mvq"); // "Café.mvq" on disk, UTF-8
    // The two UTF-8 sequences C3 89 and C3 A9 are upper and lower case of one letter, so folding
    // bytes as ASCII would miss the file.
    EXPECT_EQ(ResolvePathCase(Root + "pages/CAF\xC3\x89.MVQ"), Root + "Pages/Caf\xC3\xA9.mvq");
    // A stored name still in Windows-1252 finds the converted file.
    EXPECT_EQ(ResolvePathCase(Root + "pages/caf\xE9.mvq"), Root + "Pages/Caf\xC3\xA9.mvq");
}

TEST_F(SysPaths, ListingIsReadAgainAfterTheFolderChanges)
{
    // Nothing fits yet, so the name comes back as given. That miss must not be remembered: the
    // same question right after the file appears has to find it.
    EXPECT_EQ(ResolvePathCase(Root + "pages/new.mvq"), Root + "Pages/new.mvq");
    Touch("Pages/NEW.MVQ");
    EXPECT_EQ(ResolvePathCase(Root + "pages/new.mvq"), Root + "Pages/NEW.MVQ");
    std::filesystem::rename(Root + "Pages/WELCOME.MVQ", Root + "Pages/Welcome.Mvq");
    EXPECT_EQ(ResolvePathCase(Root + "pages/welcome.mvq"), Root + "Pages/Welcome.Mvq");
}

TEST_F(SysPaths, TrustedListingIsStillDroppedWhenTheFolderChanges)
{
    // Once a folder has been quiet for a while its listing is served from the cache; a
    // later change must still be seen.
    std::this_thread::sleep_for(std::chrono::milliseconds(3200));
    EXPECT_EQ(ResolvePathCase(Root + "pages/welcome.mvq"), Root + "Pages/WELCOME.MVQ");
    // Asked twice so that the second answer can come from the cached listing before the folder is
    // changed.
    EXPECT_EQ(ResolvePathCase(Root + "pages/welcome.mvq"), Root + "Pages/WELCOME.MVQ");
    std::filesystem::remove(Root + "Pages/WELCOME.MVQ");
    Touch("Pages/welcome.MVQ");
    EXPECT_EQ(ResolvePathCase(Root + "PAGES/WELCOME.mvq"), Root + "Pages/welcome.MVQ");
    // With the cache emptied the folder must be read again, and the answer has to agree with the
    // one before.
    InvalidatePathCache();
    EXPECT_EQ(ResolvePathCase(Root + "PAGES/WELCOME.mvq"), Root + "Pages/welcome.MVQ");
}

TEST_F(SysPaths, DriveFolderDefaultsAndIniMapping)
{
    // Without an ini entry, a drive maps to a folder under the root named after its letter in
    // upper case; something that is no letter gives an empty string.
    EXPECT_EQ(DriveFolder('E'), Root + "_E_/");
    EXPECT_EQ(DriveFolder('e'), Root + "_E_/");
    EXPECT_EQ(DriveFolder('1'), "");

    // Written after the first lookups, so the mapping must not have been fixed by them. An
    // absolute folder is kept, a relative one is placed under the root with its backslashes
    // turned, and the empty F falls back to the default.
    Touch("KYM.INI", "[Paths]\r\nDLLs=plugins\r\n[drives]\r\ne = /media/cdrom\r\nd=Discs\\D\r\nF=\r\n");
    EXPECT_EQ(DriveFolder('E'), "/media/cdrom/");
    EXPECT_EQ(DriveFolder('D'), Root + "Discs/D/");
    EXPECT_EQ(DriveFolder('f'), Root + "_F_/");
}

TEST_F(SysPaths, ConfineToDataRoot)
{
    ASSERT_TRUE(ForceDirectories(Root + "Pages/Sub"));
    struct Case {
        const char* Name;
        const char* Expected; // nullptr when refused
    };
    // A part that is exactly ".." is refused wherever it stands, even in "a/.." which would end at
    // the root itself, while "..x" is an ordinary name. Absolute paths, drive prefixes and names
    // that come down to nothing are refused too. Accepted names need not exist: "a//b" gives
    // "a/b".
    const Case cases[] = {
        {"Pages\\a.mvq", "Pages/a.mvq"},
        {"pages\\WELCOME.mvq", "Pages/WELCOME.MVQ"},
        {".\\Pages\\sub\\", "Pages/Sub/"},
        {"a//b", "a/b"},
        {"..x", "..x"},
        {"..\\x", nullptr},
        {"a/../../x", nullptr},
        {"a/..", nullptr},
        {"Pages\\..\\..\\etc", nullptr},
        {"/etc/passwd", nullptr},
        {"\\etc\\passwd", nullptr},
        {"\\\\server\\share\\x", nullptr},
        {"C:\\x", nullptr},
        {"c:x", nullptr},
        {"http://x", nullptr},
        {"", nullptr},
        {".", nullptr},
        {"./", nullptr},
    };
    for (const Case& c : cases) {
        // Starts with text in it, so that a refusal is seen to empty the result.
        AnsiString native = "unchanged";
        const bool ok = ConfineToDataRoot(c.Name, native);
        if (c.Expected) {
            EXPECT_TRUE(ok) << c.Name;
            EXPECT_EQ(native, Root + c.Expected) << c.Name;
        } else {
            EXPECT_FALSE(ok) << c.Name;
            EXPECT_EQ(native, "") << c.Name;
        }
    }
    AnsiString native;
    // The length of 10 is spelled out because the literal holds a zero byte: one letter, the zero
    // and the eight characters of "/../../x". Read as a C string it would end after the
    // harmless-looking "a".
    EXPECT_FALSE(ConfineToDataRoot(std::string_view("a\0/../../x", 10), native));
}

} // namespace
} // namespace kym

/*
 * Exercises the branding lookup, the product's registry values, the choice of the ini folder and
 * the picture resources. The fixture tests work inside one temporary folder that holds the
 * registry, the data root and a copied branding library. The library path, the program parameters,
 * the data root and KYM_REGISTRY_DIR belong to the whole process, so the fixture sets them before
 * a test and puts them back after it. A test that needs a library installs it before its first
 * query, then compares the answers with the built-in ones. The picture test needs none of this and
 * runs without the fixture.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "foundation/dutils_paths.h"
#include "foundation/uDisplayArea.h"
#include "foundation/uOEM.h"
#include "foundation/ui/uOEMPictures.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"
#include "platform/sys/paths.h"
#include "platform/sys/process.h"
#include "platform/sys/registry.h"

namespace kym {
namespace {

// A fresh registry, data root and branding folder for each test; the branding library is
// unloaded and pointed back at the program folder afterwards.
class OEMTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the unique name over the X characters in place, so pattern holds the real
        // folder name afterwards.
        AnsiString pattern = TempFolder() + "kym-oem-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Dir = pattern + "/";
        setenv("KYM_REGISTRY_DIR", (Dir + "registry").c_str(), 1);
        ForceDirectories(Dir + "root");
        SetDataRoot(Dir + "root");
        // ParamCount leaves out the program name at index 0, so the loop runs up to and including
        // it; SetParams later needs the complete list.
        for (int i = 0; i <= ParamCount(); ++i)
            SavedParams.push_back(ParamStr(i));
        // Names a file that does not exist, so a test that installs nothing gets the built-in
        // answers whatever lies beside the test program.
        SetOEMLibraryFileName(Dir + "absent/OEM.so");
    }
    void TearDown() override
    {
        SetOEMLibraryFileName(AnsiString());
        SetParams(SavedParams);
        unsetenv("KYM_REGISTRY_DIR");
        SetDataRoot(AnsiString());
        std::filesystem::remove_all(Dir);
    }

    // Puts a built branding library where the lookup is told to find it.
    AnsiString InstallLibrary(const char* built, mode_t mode = 0644)
    {
        const AnsiString folder = Dir + "program/";
        ForceDirectories(folder);
        // chmod sets the exact rights regardless of the umask, so a test that passes another mode
        // differs from the rest in the file's rights alone.
        chmod(folder.c_str(), 0755);
        const AnsiString file = folder + "OEM.so";
        DeleteFile(file);
        CopyFileWithTimes(built, file);
        chmod(file.c_str(), mode);
        // Set last, when the copy already has its final mode, so that a lookup under this name
        // meets the finished file.
        SetOEMLibraryFileName(file);
        return file;
    }

    // ASSERT_TRUE returns from the enclosing function, which must therefore be void. A failed
    // write leaves this helper, is recorded, and the calling test runs on.
    static void WriteText(const AnsiString& path, const AnsiString& text) { ASSERT_TRUE(WriteFileAtomic(path, text)); }

    AnsiString Dir;
    std::vector<AnsiString> SavedParams;
};

// The baseline for three situations: no library, a library kept out by the switch, and one refused
// for its file rights. The points matter later too, because a library's point functions start from
// these values.
void ExpectBuiltInAnswers()
{
    EXPECT_EQ(GetProductName(), "Vorta");
    EXPECT_EQ(GetCompanyName(), "Halvane");
    EXPECT_EQ(GetOEMName(), "");
    EXPECT_EQ(GetRegKey(), "\\Software\\Halvane\\Vorta");
    EXPECT_EQ(GetClockIniFile(), "kymclock.ini");
    EXPECT_EQ(GetEditorCommandSet(), 0);
    EXPECT_EQ(GetSplashOkay(), 1);
    EXPECT_NE(GetCopyrightInformation().find("Halvane"), AnsiString::npos);
    EXPECT_NE(GetSupportInformation().find("Halvane"), AnsiString::npos);
    EXPECT_FALSE(GetProgramCaption(1).empty());
    EXPECT_EQ(GetMainButtonDrop(3), Point(7, 7));
    EXPECT_EQ(GetMainButtonOffset(3, 4), Point(0, 0));
    // The built-in answer hands the caller's own position back unchanged.
    EXPECT_EQ(GetMainButtonPos(3, 4, Point(11, 12)), Point(11, 12));
}

TEST_F(OEMTest, BuiltInAnswersWithoutALibrary)
{
    EXPECT_FALSE(OEMLibraryLoaded());
    ExpectBuiltInAnswers();
}

TEST_F(OEMTest, LibraryIsLookedForInTheProgramFolderOnly)
{
    // One dropped into the data folder (which remote transfers fill) is never loaded.
    CopyFileWithTimes(KYM_OEMBRAND_FULL, DataRootDir() + "OEM.so");
    SetOEMLibraryFileName(AnsiString());
    // rfind with start position 0 can match only at the very beginning, which makes this a test
    // for the prefix.
    EXPECT_EQ(OEMLibraryFileName().rfind(ProgramDir(), 0), 0u);
    EXPECT_TRUE(EndsText("OEM.so", OEMLibraryFileName()));
    // If both folders were the same, the copy made above would lie in the program folder and the
    // next check would prove nothing.
    ASSERT_NE(DataRootDir(), ProgramDir());
    EXPECT_FALSE(OEMLibraryLoaded());
    EXPECT_EQ(GetProductName(), "Vorta");
}

TEST_F(OEMTest, NoOemSwitchKeepsTheLibraryOut)
{
    InstallLibrary(KYM_OEMBRAND_FULL);
    SetParams({"kym", "/noOEM"});
    // The queries run before the check of the loaded state, so they would reveal a library that
    // gets loaded on demand.
    ExpectBuiltInAnswers();
    EXPECT_FALSE(OEMLibraryLoaded());
}

TEST_F(OEMTest, LibraryThatOthersCanChangeIsNotLoaded)
{
    InstallLibrary(KYM_OEMBRAND_FULL, 0666);
    EXPECT_FALSE(OEMLibraryLoaded());
    ExpectBuiltInAnswers();
}

TEST_F(OEMTest, LibraryWithOneExportChangesOnlyThatAnswer)
{
    InstallLibrary(KYM_OEMBRAND_NAME_ONLY);
    ASSERT_TRUE(OEMLibraryLoaded());
    EXPECT_EQ(GetProductName(), "Brandy");
    EXPECT_EQ(GetCompanyName(), "Halvane");
    // The key is not put together from the product name: that is now "Brandy", yet the key still
    // ends in "Vorta".
    EXPECT_EQ(GetRegKey(), "\\Software\\Halvane\\Vorta");
    EXPECT_EQ(GetEditorCommandSet(), 0);
    EXPECT_EQ(GetMainButtonDrop(3), Point(7, 7));
    EXPECT_EQ(GetMainButtonPos(3, 4, Point(11, 12)), Point(11, 12));

    FreeOEMLibrary();
    EXPECT_EQ(GetProductName(), "Brandy"); // loaded again at the next query
}

TEST_F(OEMTest, LibraryAnswersTextsNumbersAndPoints)
{
    InstallLibrary(KYM_OEMBRAND_FULL);
    ASSERT_TRUE(OEMLibraryLoaded());
    EXPECT_EQ(GetCompanyName(), "Halvane & Partners"); // the buffer held the built-in answer
    EXPECT_EQ(GetProgramCaption(3), "Caption #3");
    // The library fills the full size with 'A' and writes no terminator, so the end after 2047
    // characters comes from the host.
    EXPECT_EQ(GetOEMName(), AnsiString(2047, 'A'));    // cut to the buffer, always terminated
    EXPECT_EQ(GetRegKey(), "\\Software\\Brandy\\Display");
    EXPECT_EQ(GetSplashOkay(), 0);
    // The library answers "two". Text that is no number raises an error here instead of falling
    // back to the built-in 0.
    EXPECT_THROW(GetEditorCommandSet(), EConvertError);
    // The full library has no export for this query, so the built-in answer stands.
    EXPECT_EQ(GetClockIniFile(), "kymclock.ini");
    // The library adds to the point it receives: (0, 0) becomes (0+2, 0+5).
    EXPECT_EQ(GetMainButtonOffset(2, 5), Point(2, 5));
    // Starts from the built-in (7, 7): x becomes 7*10+4 = 74 and y is left as it was.
    EXPECT_EQ(GetMainButtonDrop(4), Point(74, 7));
    // Starts from the caller's position: 10+1*100 = 110 and 20+2*100 = 220.
    EXPECT_EQ(GetMainButtonPos(1, 2, Point(10, 20)), Point(110, 220));
    // The product key follows the library's answer.
    WriteRegInteger("Answer", 42);
    // Reads back through a separate registry object that may not create the key, which proves that
    // the write went to the library's key.
    TRegistry machine(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(machine.OpenKey("\\Software\\Brandy\\Display", false));
    EXPECT_EQ(machine.ReadInteger("Answer"), 42);
}

TEST_F(OEMTest, ProductKeyValuesSwallowRegistryErrors)
{
    EXPECT_EQ(ReadRegInteger("Count", -1), -1);
    EXPECT_EQ(ReadRegString("Name", "none"), "none");
    WriteRegInteger("Count", 12);
    WriteRegString("Name", "Lobby");
    EXPECT_EQ(ReadRegInteger("Count", -1), 12);
    EXPECT_EQ(ReadRegString("Name", "none"), "Lobby");
    // Another type reads as the default instead of raising.
    EXPECT_EQ(ReadRegInteger("Name", -1), -1);
    EXPECT_EQ(ReadRegString("Count", "none"), "none");

    std::unique_ptr<TRegistry> key = OpenProductKey();
    ASSERT_TRUE(key->HasCurrentKey());
    EXPECT_EQ(key->RootKey(), HKEY_LOCAL_MACHINE);
    EXPECT_EQ(key->ReadInteger("Count"), 12);
}

TEST_F(OEMTest, IniFilesMoveIntoTheirOwnFolderOnTheFirstRun)
{
    const AnsiString root = DataRootDir();
    WriteText(root + "kym.ini", "[Paths]\nDLLs=x\n");
    WriteText(root + "Other.INI", "[A]\n");
    WriteText(root + "pellorin.ini", "[P]\n");
    // Noon on day 40000 has no rounding in a double or in a file time, so the copy's time can be
    // compared exactly below.
    SetFileDateTime(root + "kym.ini", 40000.5);

    // Asking for one file brings the other ini files along, whatever the case of their extension.
    const AnsiString moved = ResolveIniPath("kym.ini", "\\Software\\Halvane\\Vorta");
    EXPECT_EQ(moved, root + "IniFiles/kym.ini");
    for (const char* name : {"kym.ini", "Other.INI", "pellorin.ini"})
        EXPECT_TRUE(FileExists(root + "IniFiles/" + name)) << name;
    EXPECT_EQ(FileDateTime(moved), 40000.5);
    TRegistry user(HKEY_CURRENT_USER);
    ASSERT_TRUE(user.OpenKey("\\Software\\Halvane\\Vorta", false));
    EXPECT_EQ(user.ReadString("IniPath"), root + "IniFiles/");

    // The next run takes the recorded folder and copies nothing again.
    DeleteFile(root + "IniFiles/Other.INI");
    EXPECT_EQ(ResolveIniPath("kymclock.ini", "\\Software\\Halvane\\Vorta"), root + "IniFiles/kymclock.ini");
    // A second round of copying would have brought this file back.
    EXPECT_FALSE(FileExists(root + "IniFiles/Other.INI"));
    EXPECT_EQ(GetINIFile(), root + "IniFiles/kym.ini");
}

TEST_F(OEMTest, IniFolderHoldingItsOwnFilesIsLeftAlone)
{
    const AnsiString root = DataRootDir();
    WriteText(root + "kym.ini", "[A]\n");
    ForceDirectories(root + "IniFiles");
    WriteText(root + "IniFiles/Pellorin2.ini", "[P]\n");
    // Only the companion program's files there: the copy still happens.
    EXPECT_EQ(ResolveIniPath("kym.ini", "\\Software\\A"), root + "IniFiles/kym.ini");

    WriteText(root + "IniFiles/setup.ini", "[S]\n");
    // A different key from the first call, so a folder recorded there cannot decide this answer.
    EXPECT_EQ(ResolveIniPath("kym.ini", "\\Software\\B"), root + "kym.ini");
    TRegistry user(HKEY_CURRENT_USER);
    // The key opens without being created here, so the lookup has made it and merely left out the
    // IniPath value.
    ASSERT_TRUE(user.OpenKey("\\Software\\B", false));
    EXPECT_FALSE(user.ValueExists("IniPath"));
}

TEST_F(OEMTest, NoIniFilesToCopyKeepsThePathBesideTheProgram)
{
    EXPECT_EQ(ResolveIniPath("kym.ini", ""), DataRootDir() + "kym.ini");
    TRegistry user(HKEY_CURRENT_USER);
    ASSERT_TRUE(user.OpenKey("\\", false));
    EXPECT_FALSE(user.ValueExists("IniPath"));
    // Without a key the value lives at the top of the current user's registry.
    user.WriteString("IniPath", "C:\\Shared\\Ini");
    // The recorded folder has no trailing backslash; the lookup adds one and maps the drive letter
    // below the data root.
    EXPECT_EQ(ResolveIniPath("kym.ini", ""), ExpandDataPath("C:\\Shared\\Ini\\kym.ini"));
}

TEST(OEMPictures, OwnResourcesServeIconLogosAndNamedPictures)
{
    std::unique_ptr<TBitmap> icon = LoadMainIcon();
    ASSERT_EQ(icon->Width(), 32);
    ASSERT_EQ(icon->Height(), 32);
    // Four bytes make a pixel and the last is alpha. The pixel in row 16, column 16 has its alpha
    // at byte 16*4+3 = 67.
    EXPECT_EQ(icon->ScanLine(0)[3], 0);        // the corner is see-through
    EXPECT_EQ(icon->ScanLine(16)[16 * 4 + 3], 0xFF);

    std::unique_ptr<TBitmap> logo = LoadMainLogo();
    ASSERT_FALSE(logo->Empty());
    std::unique_ptr<TPicture> big = LoadBigLogo(); // none of its own: the main logo
    EXPECT_EQ(big->Width(), logo->Width());
    EXPECT_EQ(big->Height(), logo->Height());

    EXPECT_EQ(LoadResourcePicture("NOSUCHPICTURE", false), nullptr);
    // Resource names match in either case, and false keeps the picture's own size.
    std::unique_ptr<TPicture> plain = LoadResourcePicture("mainlogo", false);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->Width(), logo->Width());
    std::unique_ptr<TPicture> stretched = LoadResourcePicture("MAINLOGO", true);
    ASSERT_NE(stretched, nullptr);
    EXPECT_EQ(stretched->Width(), DisplayWidth());
    EXPECT_EQ(stretched->Height(), DisplayHeight());

    // A registered BIGLOGO takes precedence over the main logo. Registering nullptr removes it
    // again, which matters because the registration outlives this test.
    RegisterResourcePicture("BIGLOGO", [] () -> std::unique_ptr<TGraphic> { return std::make_unique<TBitmap>(5, 3); });
    EXPECT_EQ(LoadBigLogo()->Width(), 5);
    RegisterResourcePicture("BIGLOGO", nullptr);
    EXPECT_EQ(LoadBigLogo()->Width(), logo->Width());
}

} // namespace
} // namespace kym

/*
 * Drives TRegistry against real .reg files in a scratch folder and checks both what its readers
 * give back and the text on disk. The fixture points KYM_REGISTRY_DIR and KYM_DATA_ROOT at a new
 * folder before each test and unsets them afterwards. A test either writes through TRegistry and
 * inspects the file, or puts a file in place by hand and reads it through TRegistry. Several keep
 * one object open while the file under it is replaced, edited, removed or written by a second
 * process. The environment is shared by the whole process, so tests inside one process have to run
 * one after another.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/lists.h"
#include "platform/sys/files.h"
#include "platform/sys/paths.h"
#include "platform/sys/registry.h"

namespace kym {
namespace {

// Gives each test its own registry folder. RegDir is only named here, not made: it comes into
// being with the first write through TRegistry or with WriteRegFile, which lets FilesAreOwnerOnly
// check the mode of a folder the registry made itself.
class SysRegistry : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X's in place, so it needs a writable string, and afterwards
        // pattern holds the real folder name.
        std::string pattern = (std::filesystem::temp_directory_path() / "kym-reg-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // Both folder names end in a slash because the tests append file names to them directly.
        Dir = pattern + "/";
        RegDir = Dir + "registry/";
        setenv("KYM_REGISTRY_DIR", RegDir.c_str(), 1);
        setenv("KYM_DATA_ROOT", Dir.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("KYM_REGISTRY_DIR");
        unsetenv("KYM_DATA_ROOT");
        std::filesystem::remove_all(Dir);
    }

    // Returns the bytes as stored, so accented letters show up as UTF-8 here while the strings
    // given to TRegistry hold one byte per letter.
    std::string FileText(const std::string& name = "HKCU.reg")
    {
        AnsiString text;
        ReadFileToString(RegDir + name, text);
        return text;
    }
    // Replaces the file as another program would, past any TRegistry that is open. An ASSERT that
    // fails in here leaves only this helper, and the calling test goes on.
    void WriteRegFile(const std::string& text, const std::string& name = "HKCU.reg")
    {
        ASSERT_TRUE(ForceDirectories(RegDir));
        ASSERT_TRUE(WriteFileAtomic(RegDir + name, text));
    }
    // Copies the names into a vector so that one EXPECT_EQ checks their number, order and spelling
    // together and prints both sides when they differ.
    static std::vector<std::string> Items(const TStringList& list)
    {
        std::vector<std::string> items;
        for (int i = 0; i < list.Count(); ++i)
            items.push_back(list[i]);
        return items;
    }
    // Runs f and returns the message of the registry exception it raises. When f returns normally
    // the result is "no exception", which then shows in the failed comparison; an exception of
    // another type passes through and fails the test.
    static std::string ErrorOf(const std::function<void()>& f)
    {
        try {
            f();
        } catch (const ERegistryException& e) {
            return e.Message();
        }
        return "no exception";
    }

    std::string Dir;
    std::string RegDir;
};

// The leading backslash makes the path start at the root key. Without it OpenKey and KeyExists go
// down from the key that is open, and CurrentPath reports the path without it.
const char kKey[] = "\\Software\\Halvane\\Vorta";

TEST_F(SysRegistry, EveryValueTypeRoundTrips)
{
    // Zeros at the start and in the middle show that binary data goes by its length and not by a
    // terminator.
    const unsigned char blob[] = {0, 1, 2, 0xFF, 0, 0x7F};
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kKey, true));
        // The text ends in a backslash, which in the file stands right before the closing quote.
        // Unless it is escaped there, the quote would read as part of the string.
        reg.WriteString("Name", "Z\xFCrich \"quoted\" C:\\dir\\");
        reg.WriteString("", "default value");
        reg.WriteString("Lines", "one\r\ntwo");
        reg.WriteExpandString("Path", "%TEMP%\\caf\xE9");
        reg.WriteInteger("Negative", -42);
        reg.WriteBool("Flag", true);
        reg.WriteFloat("Reboot", 0.75);
        reg.WriteBinaryData("Blob", blob, sizeof blob);
        reg.WriteBinaryData("Empty", nullptr, 0);
        reg.WriteString("Blank", "");
        // The name needs the same escaping as a string value: it holds quotes, a backslash and an
        // accented letter.
        reg.WriteString("Odd \"name\" \\ \xE9", "x");
        // Without a leading backslash this opens a subkey of kKey. The square brackets in its name
        // must not end the section header early.
        ASSERT_TRUE(reg.OpenKey("Caf\xE9 [1]", true));
        reg.WriteInteger("Inside", 7);
    }
    WriteRegFile(FileText()); // read back from the text, not from what this process remembers
    TRegistry reg;
    // \xC9 is the capital of the \xE9 stored above, so the match without regard to case has to
    // cover accented letters as well as ASCII.
    ASSERT_TRUE(reg.OpenKey(AnsiString(kKey) + "\\CAF\xC9 [1]", false));
    EXPECT_EQ(reg.ReadInteger("Inside"), 7);
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    EXPECT_EQ(reg.ReadString("odd \"NAME\" \\ \xC9"), "x");
    EXPECT_EQ(reg.ReadString("Name"), "Z\xFCrich \"quoted\" C:\\dir\\");
    EXPECT_EQ(reg.ReadString(""), "default value");
    EXPECT_EQ(reg.ReadString("Lines"), "one\r\ntwo");
    EXPECT_EQ(reg.ReadString("Path"), "%TEMP%\\caf\xE9");
    EXPECT_EQ(reg.ReadInteger("Negative"), -42);
    EXPECT_TRUE(reg.ReadBool("Flag"));
    EXPECT_EQ(reg.ReadFloat("Reboot"), 0.75);
    unsigned char back[16] = {};
    // The result is the size of the value, 6, and not the 16 bytes of room in the buffer.
    EXPECT_EQ(reg.ReadBinaryData("Blob", back, sizeof back), int(sizeof blob));
    EXPECT_EQ(std::memcmp(back, blob, sizeof blob), 0);
    EXPECT_EQ(reg.ReadBinaryData("Empty", back, 0), 0);
    EXPECT_EQ(reg.ReadString("Blank"), "");

    EXPECT_EQ(reg.GetDataType("Name"), TRegDataType::rdString);
    EXPECT_EQ(reg.GetDataType("Path"), TRegDataType::rdExpandString);
    EXPECT_EQ(reg.GetDataType("Negative"), TRegDataType::rdInteger);
    EXPECT_EQ(reg.GetDataType("Blob"), TRegDataType::rdBinary);
    EXPECT_EQ(reg.GetDataType("Missing"), TRegDataType::rdUnknown);
    EXPECT_EQ(reg.GetDataSize("Blank"), 1); // the terminating zero counts
    EXPECT_EQ(reg.GetDataSize("Negative"), 4);
    EXPECT_EQ(reg.GetDataSize("Blob"), 6);
    EXPECT_EQ(reg.GetDataSize("Missing"), -1);
}

// Pins the whole file byte for byte, so a change in layout, escaping or order shows up here even
// if the reader would still accept it.
TEST_F(SysRegistry, FileIsRegExportTextInUtf8)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    reg.WriteString("Name", "Z\xFCrich \"q\" C:\\");
    reg.WriteString("", "d");
    reg.WriteInteger("Answer", 42);
    reg.WriteInteger("Minus", -1);
    reg.WriteExpandString("Exp", "A\xE9");
    const unsigned char blob[] = {0xDE, 0xAD};
    reg.WriteBinaryData("Bin", blob, 2);
    // Each parent key gets a section of its own, and values keep the order of writing, the default
    // one as @. Plain strings are UTF-8, so \xFC becomes C3 BC. -1 is written as its 32-bit
    // pattern ffffffff. The expand string is UTF-16 with the low byte first and a closing zero:
    // "A\xE9" gives 41,00,e9,00,00,00.
    EXPECT_EQ(FileText(), "Windows Registry Editor Version 5.00\n"
                          "\n"
                          "[HKEY_CURRENT_USER\\Software]\n"
                          "\n"
                          "[HKEY_CURRENT_USER\\Software\\Halvane]\n"
                          "\n"
                          "[HKEY_CURRENT_USER\\Software\\Halvane\\Vorta]\n"
                          "\"Name\"=\"Z\xC3\xBCrich \\\"q\\\" C:\\\\\"\n"
                          "@=\"d\"\n"
                          "\"Answer\"=dword:0000002a\n"
                          "\"Minus\"=dword:ffffffff\n"
                          "\"Exp\"=hex(2):41,00,e9,00,00,00\n"
                          "\"Bin\"=hex:de,ad\n"
                          "\n");
}

TEST_F(SysRegistry, ReadersRaiseOnMissingOrOtherTypes)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    reg.WriteString("Text", "12");
    reg.WriteInteger("Number", 12);
    // One byte more than a double holds, so ReadFloat must refuse it by size although the type is
    // binary.
    unsigned char big[9] = {};
    reg.WriteBinaryData("Big", big, sizeof big);

    EXPECT_EQ(ErrorOf([&] { reg.ReadInteger("Text"); }), "Invalid data type for 'Text'");
    EXPECT_EQ(ErrorOf([&] { reg.ReadBool("Text"); }), "Invalid data type for 'Text'");
    EXPECT_EQ(ErrorOf([&] { reg.ReadString("Number"); }), "Invalid data type for 'Number'");
    EXPECT_EQ(ErrorOf([&] { reg.ReadFloat("Big"); }), "Invalid data type for 'Big'");
    // A float is stored as binary data, so a dword is refused and not converted.
    EXPECT_EQ(ErrorOf([&] { reg.ReadFloat("Number"); }), "Invalid data type for 'Number'");
    unsigned char small[4];
    // A buffer that is too small raises an error; the nine bytes are not cut down to four.
    EXPECT_EQ(ErrorOf([&] { reg.ReadBinaryData("Big", small, sizeof small); }), "Invalid data type for 'Big'");
    EXPECT_EQ(ErrorOf([&] { reg.ReadBinaryData("Text", small, sizeof small); }), "Invalid data type for 'Text'");
    // A missing value reads as empty text or zero bytes, but ReadInteger has no such neutral
    // result to give and raises. Its message differs from the one for a wrong type.
    EXPECT_EQ(reg.ReadString("Missing"), "");
    EXPECT_EQ(reg.ReadBinaryData("Missing", small, sizeof small), 0);
    EXPECT_EQ(ErrorOf([&] { reg.ReadInteger("Missing"); }), "Failed to get data for 'Missing'");

    // With no key open, readers act as if the value were missing, while a write raises.
    TRegistry closed;
    EXPECT_FALSE(closed.ValueExists("Text"));
    EXPECT_EQ(closed.ReadString("Text"), "");
    EXPECT_EQ(ErrorOf([&] { closed.ReadInteger("Text"); }), "Failed to get data for 'Text'");
    EXPECT_EQ(ErrorOf([&] { closed.WriteString("Text", "x"); }), "Failed to set data for 'Text'");
}

TEST_F(SysRegistry, KeysAndNamesIgnoreCase)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    reg.WriteInteger("Weather Port", 3);
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\halvane\\VORTA", false));
    // CurrentPath repeats the spelling given to OpenKey, not the one stored in the file.
    EXPECT_EQ(reg.CurrentPath(), "SOFTWARE\\halvane\\VORTA");
    EXPECT_TRUE(reg.ValueExists("weather port"));
    // Overwrites the value stored as "Weather Port" and adds no second one, as the list of names
    // below confirms.
    reg.WriteInteger("WEATHER PORT", 4);
    EXPECT_EQ(reg.ReadInteger("Weather Port"), 4);
    TStringList names;
    reg.GetValueNames(names);
    EXPECT_EQ(Items(names), (std::vector<std::string>{"Weather Port"})); // the first spelling stays

    // A subkey made under another spelling joins the stored key.
    ASSERT_TRUE(reg.OpenKey("\\software\\HALVANE\\vorta\\Remote", true));
    EXPECT_TRUE(reg.KeyExists("\\Software\\Halvane\\Vorta\\REMOTE"));
    // The header combines the stored spelling of the parents with the new spelling of the subkey,
    // so the file never holds the same key twice under two spellings.
    EXPECT_NE(FileText().find("[HKEY_CURRENT_USER\\Software\\Halvane\\Vorta\\Remote]"), std::string::npos);
}

TEST_F(SysRegistry, RelativeAndAbsoluteKeyPaths)
{
    TRegistry reg;
    // A failed open without the create flag leaves no key open, which the next line checks.
    EXPECT_FALSE(reg.OpenKey(kKey, false));
    EXPECT_FALSE(reg.HasCurrentKey());
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    EXPECT_EQ(reg.CurrentPath(), "Software\\Halvane\\Vorta");
    ASSERT_TRUE(reg.OpenKey("Remote\\\\0\\", true));
    EXPECT_EQ(reg.CurrentPath(), "Software\\Halvane\\Vorta\\Remote\\0");
    EXPECT_TRUE(reg.KeyExists("\\Software\\Halvane"));
    // Halvane sits under Software, but the lookup starts at the open key Remote\0 and so finds
    // nothing.
    EXPECT_FALSE(reg.KeyExists("Halvane"));
    reg.CloseKey();
    EXPECT_TRUE(reg.KeyExists("Software\\Halvane")); // relative to the root when closed

    // Values directly on the root key.
    ASSERT_TRUE(reg.OpenKey("", true));
    // With an empty path the root key itself is open, so its values go into a section headed by
    // the root name alone.
    reg.WriteString("IniPath", "/srv/ini/");
    EXPECT_NE(FileText().find("[HKEY_CURRENT_USER]\n\"IniPath\"=\"/srv/ini/\""), std::string::npos);
    TRegistry other;
    // A single backslash also means the root key.
    ASSERT_TRUE(other.OpenKey("\\", false));
    EXPECT_EQ(other.ReadString("IniPath"), "/srv/ini/");
}

TEST_F(SysRegistry, EnumerationKeepsStoredOrder)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    reg.WriteString("Zeta", "1");
    reg.WriteString("alpha", "2");
    reg.WriteString("Mid", "3");
    reg.WriteString("alpha", "again"); // an overwrite keeps its place
    // The order is mixed on purpose: Remote\1 comes after Audio-Ducker, and Remote\0\Deep comes
    // last. A temporary TRegistry makes each key, so reg stays on kKey.
    for (const char* sub : {"Remote\\2", "Remote\\0", "Audio-Ducker", "Remote\\1", "Interactive", "Remote\\0\\Deep"})
        ASSERT_TRUE(TRegistry().OpenKey(AnsiString(kKey) + "\\" + sub, true));

    TStringList names;
    // The entry must be gone afterwards: GetValueNames replaces the contents of the list and does
    // not add to them.
    names.Add("stale");
    reg.GetValueNames(names);
    EXPECT_EQ(Items(names), (std::vector<std::string>{"Zeta", "alpha", "Mid"}));
    reg.GetKeyNames(names);
    // Only direct subkeys are listed, in the order they were first made. Remote leads because
    // creating Remote\2 made it.
    EXPECT_EQ(Items(names), (std::vector<std::string>{"Remote", "Audio-Ducker", "Interactive"}));
    ASSERT_TRUE(reg.OpenKey("Remote", false));
    reg.GetKeyNames(names);
    EXPECT_EQ(Items(names), (std::vector<std::string>{"2", "0", "1"}));

    // The file keeps each key's subkeys together.
    const std::string text = FileText();
    // Sections follow the tree and not the time of creation: Remote\1 was made after Audio-Ducker,
    // yet it is written before it.
    EXPECT_LT(text.find("Remote\\1]"), text.find("Audio-Ducker]"));
    EXPECT_LT(text.find("Remote\\0\\Deep]"), text.find("Remote\\1]"));
}

TEST_F(SysRegistry, DeleteKeyTakesSubkeysAndDeleteValue)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(AnsiString(kKey) + "\\Remote\\0\\Deep", true));
    reg.WriteInteger("x", 1);
    ASSERT_TRUE(reg.OpenKey(AnsiString(kKey) + "\\Remote\\1", true));
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    reg.WriteString("Keep", "k");
    reg.WriteString("Drop", "d");

    EXPECT_TRUE(reg.DeleteValue("DROP"));
    // The first call, spelled in capitals, has already removed the value, so false here means
    // there was nothing to delete.
    EXPECT_FALSE(reg.DeleteValue("Drop"));
    EXPECT_FALSE(reg.ValueExists("Drop"));
    EXPECT_TRUE(reg.ValueExists("Keep"));

    // A relative path, resolved from kKey; the deletion takes Deep along but leaves the sibling
    // Remote\1.
    EXPECT_TRUE(reg.DeleteKey("remote\\0"));
    EXPECT_FALSE(reg.KeyExists("Remote\\0"));
    EXPECT_FALSE(reg.KeyExists("Remote\\0\\Deep"));
    EXPECT_TRUE(reg.KeyExists("Remote\\1"));
    EXPECT_FALSE(reg.DeleteKey("Remote\\0"));
    EXPECT_TRUE(reg.DeleteKey("\\Software\\Halvane\\Vorta\\Remote"));
    EXPECT_FALSE(reg.KeyExists("Remote\\1"));
    EXPECT_EQ(FileText().find("Remote"), std::string::npos);
    // The root key cannot be deleted.
    EXPECT_FALSE(reg.DeleteKey("\\"));
}

TEST_F(SysRegistry, ReadOnlyKeysRefuseWrites)
{
    // The key has to exist beforehand, because a read-only open does not create it, as the last
    // check shows.
    ASSERT_TRUE(TRegistry().OpenKey(kKey, true));
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly(kKey));
    EXPECT_EQ(ErrorOf([&] { reg.WriteInteger("x", 1); }), "Failed to set data for 'x'");
    // DeleteValue answers false where a write raises.
    EXPECT_FALSE(reg.DeleteValue("x"));
    EXPECT_FALSE(reg.OpenKeyReadOnly("\\Software\\Other"));
}

TEST_F(SysRegistry, FilesAreOwnerOnly)
{
    TRegistry reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    reg.WriteString("Password", "secret");
    struct stat st{};
    ASSERT_EQ(stat((RegDir + "HKLM.reg").c_str(), &st), 0);
    // The mask drops the file type from st_mode and leaves the permission bits: read and write for
    // the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The lock file stays beside the registry file after the write is done, so its permissions
    // matter as well.
    ASSERT_EQ(stat((RegDir + "HKLM.reg.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(RegDir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(FileExists(RegDir + "HKCU.reg")); // each root has its own file
}

TEST_F(SysRegistry, FileLocations)
{
    EXPECT_EQ(RegistryFileName(HKEY_CURRENT_USER), RegDir + "HKCU.reg");
    EXPECT_EQ(RegistryFileName(HKEY_CLASSES_ROOT), RegDir + "HKCR.reg");
    // Without this variable the roots part ways: HKLM goes into the data root, the two per-user
    // roots into the kym folder under XDG_CONFIG_HOME.
    unsetenv("KYM_REGISTRY_DIR");
    const char* savedXdg = getenv("XDG_CONFIG_HOME");
    // A copy is needed because the setenv below may invalidate the pointer that getenv returned.
    const std::string keepXdg = savedXdg ? savedXdg : "";
    setenv("XDG_CONFIG_HOME", (Dir + "config").c_str(), 1);
    // This pair of checks also ties DataRoot() to KYM_DATA_ROOT, which SetUp set to Dir.
    EXPECT_EQ(RegistryFileName(HKEY_LOCAL_MACHINE), DataRoot() + "HKLM.reg");
    EXPECT_EQ(RegistryFileName(HKEY_LOCAL_MACHINE), Dir + "HKLM.reg");
    EXPECT_EQ(RegistryFileName(HKEY_CURRENT_USER), Dir + "config/kym/HKCU.reg");
    EXPECT_EQ(RegistryFileName(HKEY_CLASSES_ROOT), Dir + "config/kym/HKCR.reg");

    TRegistry reg;
    // Nothing has made config/kym yet, so creating a key must create the folders on the way.
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    EXPECT_TRUE(FileExists(Dir + "config/kym/HKCU.reg"));
    // A variable that was not set before has to be removed again, since an empty one is not the
    // same as none. KYM_REGISTRY_DIR is left to TearDown, which unsets it anyway.
    if (savedXdg)
        setenv("XDG_CONFIG_HOME", keepXdg.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

TEST_F(SysRegistry, SeesChangesMadeOutsideTheProcess)
{
    // This object stays open through the whole test and never opens its key again, so each read
    // has to notice by itself that the file has changed.
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    reg.WriteInteger("Value", 1);
    EXPECT_EQ(reg.ReadInteger("Value"), 1);
    WriteRegFile("Windows Registry Editor Version 5.00\n\n"
                 "[HKEY_CURRENT_USER\\Software\\Halvane\\Vorta]\n\"Value\"=dword:00000002\n");
    EXPECT_EQ(reg.ReadInteger("Value"), 2);
    std::filesystem::remove(RegDir + "HKCU.reg");
    // The key is still open here, yet its value counts as missing once the file is gone.
    EXPECT_FALSE(reg.ValueExists("Value"));

    // Written in place rather than replaced, then the whole folder made anew, then moved
    // away with a new folder put at its name: every read after each sees the file as it is.
    const auto valueFile = [](int value) {
        // Seven zeros and one digit make the eight digits of a dword, so value must lie between 0
        // and 9: 3 gives dword:00000003.
        return "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Halvane\\Vorta]\n"
               "\"Value\"=dword:0000000" + std::to_string(value) + "\n";
    };
    WriteRegFile(valueFile(3));
    EXPECT_EQ(reg.ReadInteger("Value"), 3);
    // The in flag opens the existing file without emptying it, so the same file is overwritten
    // from its start. That is enough because both texts have the same length. The temporary stream
    // closes at the end of the statement, so the bytes are in the file before the read.
    std::ofstream(RegDir + "HKCU.reg", std::ios::binary | std::ios::in) << valueFile(4);
    EXPECT_EQ(reg.ReadInteger("Value"), 4);
    std::filesystem::remove_all(RegDir);
    EXPECT_FALSE(reg.ValueExists("Value"));
    WriteRegFile(valueFile(5));
    EXPECT_EQ(reg.ReadInteger("Value"), 5);
    // The folder keeps its identity and its file under the new name. Anything still tied to the
    // folder itself, and not to its path, would pick up the 7 written there below.
    std::filesystem::rename(RegDir, Dir + "moved");
    WriteRegFile(valueFile(6));
    EXPECT_EQ(reg.ReadInteger("Value"), 6);
    WriteFileAtomic(Dir + "moved/HKCU.reg", valueFile(7));
    EXPECT_EQ(reg.ReadInteger("Value"), 6) << "the folder moved away is no longer the registry's";
}

// Both processes write at the same time; the lock file and the reload keep every update.
TEST_F(SysRegistry, TwoProcessesWriteWithoutLosingUpdates)
{
    constexpr int kWrites = 40;
    // Made before the fork, so that both processes find the key and can open it without creating
    // it.
    ASSERT_TRUE(TRegistry().OpenKey(kKey, true));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on every path. Returning would run the rest of the test and
    // then TearDown, which deletes the folder the parent is still using. Exit code 2 means the key
    // was not found, 3 that an exception was raised.
    if (child == 0) {
        int status = 0;
        try {
            TRegistry reg;
            if (!reg.OpenKey(kKey, false))
                _exit(2);
            for (int i = 0; i < kWrites; ++i)
                reg.WriteInteger("Child" + std::to_string(i), i);
            reg.WriteString("FromChild", "yes");
        } catch (...) {
            status = 3;
        }
        _exit(status);
    }
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    for (int i = 0; i < kWrites; ++i)
        reg.WriteInteger("Parent" + std::to_string(i), i);
    int status = -1;
    // The parent waits for the child to end before it reads, so the checks below see the final
    // state of both writers.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    EXPECT_EQ(reg.ReadString("FromChild"), "yes");
    TStringList names;
    reg.GetValueNames(names);
    // 40 values from each process and FromChild make 81. A writer that saved its copy without
    // first taking in the other's changes would leave fewer.
    EXPECT_EQ(names.Count(), 2 * kWrites + 1);
    for (int i = 0; i < kWrites; ++i) {
        EXPECT_EQ(reg.ReadInteger("Child" + std::to_string(i)), i);
        EXPECT_EQ(reg.ReadInteger("Parent" + std::to_string(i)), i);
    }
}

TEST_F(SysRegistry, DamagedFileIsReadAsFarAsItMakesSense)
{
    // The text starts with a byte order mark and has CRLF line ends. Values are dropped when no
    // usable key is current: before the first header, under another root, under a deletion header
    // and after a broken header, until the next good one. Under a good header a bad line costs
    // only itself, such as a dword with nine digits, a bad hex digit or text after the closing
    // quote.
    WriteRegFile("\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n"
                 "\"Orphan\"=\"before any key\"\r\n"
                 "[HKEY_CURRENT_USER\\Software\\X]\r\n"
                 "\"Good\"=\"1\"\r\n"
                 "\"BadDword\"=dword:zz\r\n"
                 "\"TooLong\"=dword:123456789\r\n"
                 "garbage line\r\n"
                 "\"Unterminated=\"x\r\n"
                 "\"BadHex\"=hex:01,0g\r\n"
                 "\"Trailing\"=\"x\" junk\r\n"
                 "\"Long\"=hex:01,02,\\\r\n"
                 "  03\r\n"
                 "\"Multi\"=hex(7):41,00,00,00,00,00\r\n"
                 "@=\"default\"\r\n"
                 "[HKEY_LOCAL_MACHINE\\Software\\Other]\r\n"
                 "\"Foreign\"=\"x\"\r\n"
                 "[-HKEY_CURRENT_USER\\Software\\Gone]\r\n"
                 "\"Gone\"=\"x\"\r\n"
                 "[broken\r\n"
                 "\"AfterBroken\"=\"x\"\r\n"
                 "[HKEY_CURRENT_USER\\Software\\Y\\Z]\r\n"
                 "\"Deep\"=dword:1\r\n"
                 "\x01\x02\xFF\xFE binary noise\r\n");
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\X", false));
    TStringList names;
    reg.GetValueNames(names);
    // The empty name at the end is the default value, written as @ in the file.
    EXPECT_EQ(Items(names), (std::vector<std::string>{"Good", "Long", "Multi", ""}));
    unsigned char bytes[8] = {};
    // The backslash at the end of the line joins the indented 03 to 01,02, which makes three
    // bytes.
    EXPECT_EQ(reg.ReadBinaryData("Long", bytes, sizeof bytes), 3);
    EXPECT_EQ(bytes[2], 3);
    // Type 7 has no counterpart in TRegDataType, but the value is still listed and kept.
    EXPECT_EQ(reg.GetDataType("Multi"), TRegDataType::rdUnknown);
    EXPECT_EQ(reg.ReadString(""), "default");
    EXPECT_FALSE(reg.KeyExists("\\Software\\Other"));
    EXPECT_FALSE(reg.KeyExists("\\Software\\Gone"));
    ASSERT_TRUE(reg.OpenKey("\\Software\\Y\\Z", false));
    // Fewer than eight digits are accepted: dword:1 reads as 1.
    EXPECT_EQ(reg.ReadInteger("Deep"), 1);
    EXPECT_TRUE(reg.KeyExists("\\Software\\Y")); // implied by its subkey

    // Rewriting keeps what was readable, including the value type this platform never makes.
    reg.WriteInteger("Deep", 2);
    // Writing one value rewrites the whole file, so this text shows what the parser kept of all
    // the keys: the joined line is now a single one and the garbage is gone.
    const std::string text = FileText();
    EXPECT_NE(text.find("\"Multi\"=hex(7):41,00,00,00,00,00\n"), std::string::npos);
    EXPECT_NE(text.find("\"Long\"=hex:01,02,03\n"), std::string::npos);
    EXPECT_EQ(text.find("garbage"), std::string::npos);
}

TEST_F(SysRegistry, LongBinaryValuesWrapAndReadBack)
{
    std::string block(300, '\0');
    // The cast wraps at 256, so every byte value occurs and the first 44 occur twice.
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = char(i);
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    reg.WriteBinaryData("Weather Config", block.data(), int(block.size()));
    const std::string text = FileText();
    size_t longest = 0;
    // Measures each line without its line break. The step to the next start relies on the text
    // ending in a line break, as the registry writes it.
    for (size_t start = 0, end; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        longest = std::max(longest, end - start);
    }
    // Written as two digits and a comma each, 300 bytes need about 900 characters, so the value
    // has to be spread over continuation lines.
    EXPECT_LE(longest, 80u);

    std::filesystem::remove(RegDir + "HKCU.reg");
    WriteRegFile(text); // a fresh file, parsed from its text
    // Filled with x so that bytes the reader fails to set show up in the comparison.
    std::string back(block.size(), 'x');
    EXPECT_EQ(reg.ReadBinaryData("Weather Config", back.data(), int(back.size())), int(block.size()));
    EXPECT_EQ(back, block);
}

TEST_F(SysRegistry, WithoutTheLockNothingIsWritten)
{
    ASSERT_TRUE(ForceDirectories(RegDir));
    ASSERT_TRUE(WriteFileAtomic(RegDir + "HKCU.reg",
        "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\X]\n\"A\"=\"1\"\n"));
    // A lock file that cannot be opened, whoever runs the test.
    ASSERT_TRUE(ForceDirectories(RegDir + "HKCU.reg.lock"));
    TRegistry reg;
    EXPECT_TRUE(reg.OpenKey("\\Software\\X", true)); // exists: nothing to write
    EXPECT_EQ(reg.ReadString("A"), "1");
    // Reading works without the lock, but a change needs it. WriteString raises, while OpenKey and
    // DeleteKey below report the same failure by returning false.
    EXPECT_EQ(ErrorOf([&] { reg.WriteString("A", "2"); }), "Failed to set data for 'A'");
    EXPECT_FALSE(reg.OpenKey("\\Software\\New", true));
    EXPECT_FALSE(reg.DeleteKey("\\Software\\X"));
    EXPECT_EQ(reg.ReadString("A"), "1"); // the failed writes left no trace
    EXPECT_FALSE(reg.KeyExists("\\Software\\New"));
}

// A writer that updates a root inside its caller's update of the same root joins it (a second
// lock of the file from this process would wait for ever): nothing reaches the file before
// the outer Commit, and then everything does.
TEST_F(SysRegistry, AnUpdateInsideAnotherJoinsIt)
{
    WriteRegFile("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\X]\n\"A\"=\"1\"\n");
    const std::string before = FileText();
    {
        // Holds the update of this root open until the end of the block; reg works inside it
        // although it is a separate object.
        TRegistryUpdate outer(HKEY_CURRENT_USER);
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("\\Software\\X", false));
        reg.WriteString("A", "2");
        {
            TRegistryUpdate inner(HKEY_CURRENT_USER);
            reg.WriteString("B", "3");
            // The inner Commit reports success without touching the file, which the comparison
            // with before confirms.
            EXPECT_TRUE(inner.Commit());
        }
        EXPECT_EQ(FileText(), before);
        // The pending change can already be read in this process, although the file does not have
        // it yet.
        EXPECT_EQ(reg.ReadString("B"), "3");
        EXPECT_TRUE(outer.Commit());
    }
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\X"));
    EXPECT_EQ(reg.ReadString("A"), "2");
    EXPECT_EQ(reg.ReadString("B"), "3");
    // Looks at the file itself, since the readers above could also be served from memory.
    EXPECT_NE(FileText().find("\"B\"=\"3\""), std::string::npos);
}

} // namespace
} // namespace kym

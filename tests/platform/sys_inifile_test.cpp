/*
 * Checks reading, writing and erasing of INI settings against a real kym.ini in a folder made per
 * test. A test either writes the text by hand and reads it through TIniFile, or changes it through
 * TIniFile and compares the whole file byte for byte, so a lost comment, a moved line or a changed
 * line ending shows up too. One object stays in use while the file beneath it is replaced, so it
 * has to work from what is on disk at that moment.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/lists.h"
#include "platform/sys/files.h"
#include "platform/sys/inifile.h"

namespace kym {
namespace {

class SysIniFile : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kym-ini-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Dir = pattern + "/";
    }
    void TearDown() override { std::filesystem::remove_all(Dir); }

    void Write(const std::string& text) { std::ofstream(Dir + "kym.ini", std::ios::binary) << text; }
    // A file that cannot be read comes back as empty text, since the result of the read is not
    // checked.
    std::string Text()
    {
        AnsiString text;
        ReadFileToString(Dir + "kym.ini", text);
        return text;
    }
    // Copied into a vector so that one comparison covers count, order and spelling, and a failure
    // prints both lists.
    static std::vector<std::string> Items(const TStringList& list)
    {
        std::vector<std::string> items;
        for (int i = 0; i < list.Count(); ++i)
            items.push_back(list[i]);
        return items;
    }

    std::string Dir;
};

TEST_F(SysIniFile, MissingFileReadsAsEmpty)
{
    TIniFile ini(Dir + "kym.ini");
    EXPECT_EQ(ini.ReadString("Paths", "DLLs", "def"), "def");
    EXPECT_EQ(ini.ReadInteger("Paths", "N", -3), -3);
    EXPECT_TRUE(ini.ReadBool("Paths", "B", true));
    EXPECT_FALSE(ini.SectionExists("Paths"));
    EXPECT_FALSE(ini.ValueExists("Paths", "DLLs"));
    TStringList list;
    // Put in beforehand to show that ReadSections clears the list even when there is no file.
    list.Add("stale");
    ini.ReadSections(list);
    EXPECT_EQ(list.Count(), 0);
    // Erasing from a missing file must neither throw nor create it.
    ini.EraseSection("Paths");
    ini.DeleteKey("Paths", "DLLs");
    EXPECT_FALSE(FileExists(Dir + "kym.ini"));
}

TEST_F(SysIniFile, ReadsWithoutCaseAndTrims)
{
    Write("; settings\r\n"
          "stray=before any section\r\n"
          "[Paths]\r\n"
          "  DLLs  =  /opt/kym/plugins  \r\n"
          "Empty=\r\n"
          "no equals sign\r\n"
          "[Numbers]\r\n"
          "dec=42\r\nneg=-7\r\ndollar=$1F\r\nhex=0x1f\r\nbad=12abc\r\nbool=1\r\nzero=0\r\n"
          "[paths]\r\n"
          "DLLs=second section is not read\r\n"
          "Dup=x\r\n");
    TIniFile ini(Dir + "kym.ini");
    EXPECT_EQ(ini.ReadString("PATHS", "dlls", ""), "/opt/kym/plugins");
    // A key that is present but empty gives the empty string; the default is for missing keys.
    EXPECT_EQ(ini.ReadString("Paths", "Empty", "def"), "");
    // The line stands above the first header, so it belongs to no section.
    EXPECT_EQ(ini.ReadString("Paths", "stray", "def"), "def");
    // Dup occurs only under the second [paths] header, and lookups stop at the first section of
    // that name.
    EXPECT_EQ(ini.ReadString("Paths", "Dup", "def"), "def");
    EXPECT_EQ(ini.ReadInteger("numbers", "DEC", 0), 42);
    EXPECT_EQ(ini.ReadInteger("Numbers", "neg", 0), -7);
    // Both hex spellings, $1F and 0x1f, give 1 * 16 + 15 = 31.
    EXPECT_EQ(ini.ReadInteger("Numbers", "dollar", 0), 31);
    EXPECT_EQ(ini.ReadInteger("Numbers", "hex", 0), 31);
    // A value that is not wholly a number gives the default, not its leading 12.
    EXPECT_EQ(ini.ReadInteger("Numbers", "bad", 5), 5);
    EXPECT_TRUE(ini.ReadBool("Numbers", "bool", false));
    EXPECT_FALSE(ini.ReadBool("Numbers", "zero", true));
    EXPECT_TRUE(ini.SectionExists("numbers"));
    EXPECT_TRUE(ini.ValueExists("Numbers", "HEX"));

    TStringList list;
    ini.ReadSections(list);
    // The repeated [paths] is listed once, under the spelling that came first.
    EXPECT_EQ(Items(list), (std::vector<std::string>{"Paths", "Numbers"}));
    ini.ReadSection("Paths", list);
    // The line without an equals sign is no key and is left out.
    EXPECT_EQ(Items(list), (std::vector<std::string>{"DLLs", "Empty"}));
    ini.ReadSectionValues("Numbers", list);
    // Seven lines from dec to zero, with the text of each value as written: "$1F" is not turned
    // into 31.
    EXPECT_EQ(list.Count(), 7);
    EXPECT_EQ(list[2], "dollar=$1F");
}

TEST_F(SysIniFile, WritingCreatesTheFileAndKeepsOtherLines)
{
    TIniFile ini(Dir + "kym.ini");
    ini.WriteString("Paths", "DLLs", "plugins");
    ini.WriteInteger("Ports", "COM1", -5);
    ini.WriteBool("Ports", "Enabled", true);
    // A new file gets CRLF line ends, sections in the order of their first write, and booleans as
    // 1.
    EXPECT_EQ(Text(), "[Paths]\r\nDLLs=plugins\r\n[Ports]\r\nCOM1=-5\r\nEnabled=1\r\n");

    // Replaces the file under the live object with one that uses bare LF; the lines added below
    // must follow that style.
    Write("; top comment\n[A]\nx=1\n; about y\ny=2\n\n[B]\nz=3\n");
    ini.WriteString("a", "X", "10");
    // A new key goes after the section's last key, ahead of the blank line that sets off [B].
    ini.WriteString("A", "new", "v");
    ini.WriteString("b", "w", "4");
    EXPECT_EQ(Text(), "; top comment\n[A]\nx=10\n; about y\ny=2\nnew=v\n\n[B]\nz=3\nw=4\n");
    EXPECT_EQ(ini.ReadString("A", "NEW", ""), "v");
}

TEST_F(SysIniFile, EraseSectionAndDeleteKey)
{
    // Section A appears twice in different case. Erasing must take both, or the second would come
    // into view as the section's contents; the comment inside goes as well.
    Write("[A]\r\nx=1\r\n; a comment of A\r\n[B]\r\ny=2\r\nz=3\r\n[a]\r\nx=again\r\n");
    TIniFile ini(Dir + "kym.ini");
    ini.DeleteKey("B", "Y");
    EXPECT_FALSE(ini.ValueExists("B", "y"));
    EXPECT_TRUE(ini.ValueExists("B", "z"));
    ini.EraseSection("a");
    EXPECT_FALSE(ini.SectionExists("A"));
    EXPECT_EQ(Text(), "[B]\r\nz=3\r\n");
    ini.DeleteKey("B", "z");
    EXPECT_FALSE(ini.SectionExists("B")); // a section without keys does not count
    EXPECT_EQ(Text(), "[B]\r\n");
}

TEST_F(SysIniFile, RefusesTextThatWouldBecomeOtherLines)
{
    Write("[A]\r\nx=1\r\n");
    TIniFile ini(Dir + "kym.ini");
    // Written as given, this value would end its line and add a [Drives] section of its own.
    EXPECT_THROW(ini.WriteString("A", "x", "1\r\n[Drives]\r\nC=/"), EIniFileException);
    // The key "a=b" would read back as key a with the value "b=1". A bracket in a section name
    // would likewise end the header early.
    EXPECT_THROW(ini.WriteString("A", "a=b", "1"), EIniFileException);
    EXPECT_THROW(ini.WriteString("A]", "a", "1"), EIniFileException);
    EXPECT_THROW(ini.WriteString("A", "", "1"), EIniFileException);
    EXPECT_EQ(Text(), "[A]\r\nx=1\r\n");
    // Construction succeeds without the folder; the failure shows when something is written.
    TIniFile nowhere(Dir + "missing/kym.ini");
    EXPECT_THROW(nowhere.WriteString("A", "x", "1"), EIniFileException);
}

TEST_F(SysIniFile, KeepsBytesAsTheyAre)
{
    TIniFile ini(Dir + "kym.ini");
    // The bytes are Windows-1252 letters. The literal is split after \xDF because a hex escape
    // takes in as many hex digits as follow, and the "e" is one.
    ini.WriteString("Caf\xE9", "Stra\xDF" "e", "Z\xFCrich");
    // \xC9 and \xE9 are the two cases of one letter, so case folding reaches beyond ASCII here,
    // while the stored bytes stay as written.
    EXPECT_EQ(ini.ReadString("CAF\xC9", "STRA\xDF" "E", ""), "Z\xFCrich");
    EXPECT_EQ(Text(), "[Caf\xE9]\r\nStra\xDF" "e=Z\xFCrich\r\n");
}

} // namespace
} // namespace kym

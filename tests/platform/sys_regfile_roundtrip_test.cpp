// The registry's .reg text read, written anew and read again: a string value reads the same
// from its quoted form and from its UTF-16 form, and a file rewritten (as every change to the
// registry rewrites it) keeps every value as it read it the first time.
#include <gtest/gtest.h>

#include <string>

#include "platform/sys/regfile.h"

using namespace kym;

namespace regfile_roundtrip_test {

constexpr std::string_view kRoot = "HKEY_CURRENT_USER";

// The text with each '~' made a zero byte.
std::string Zeros(std::string text)
{
    for (char& c : text)
        if (c == '~')
            c = '\0';
    return text;
}

std::string Section(const std::string& valueLine)
{
    return "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Kym]\n" + valueLine + "\n";
}

// The value V of the key as the hive holds it; type 0 when there is none.
TRegValue ValueOf(TRegHive& hive)
{
    TRegKeyNode* key = hive.FindKey("Software\\Kym");
    TRegValue* value = key ? FindValue(*key, "V") : nullptr;
    return value ? *value : TRegValue{};
}

} // namespace regfile_roundtrip_test

// The same string as quoted text and as hex(1) UTF-16, with a zero and line breaks inside:
// each form reads the same text (up to the zero), and so does the file written anew from it.
TEST(RegFileRoundTrip, BothFormsOfAStringReadTheSameAndKeepItWhenRewritten)
{
    using regfile_roundtrip_test::Section;
    using regfile_roundtrip_test::ValueOf;
    using regfile_roundtrip_test::Zeros;
    const struct {
        const char* what;
        std::string quoted;
        std::string utf16;
        std::string expected;
    } cases[] = {
        {"a zero and a CR", Zeros("\"V\"=\"ab~c\rd\""), "\"V\"=hex(1):61,00,62,00,00,00,63,00,0d,00,64,00,00,00",
         "ab"},
        {"a CR, then a zero", Zeros("\"V\"=\"a\rb~c\""), "\"V\"=hex(1):61,00,0d,00,62,00,00,00,63,00,00,00",
         "a\rb"},
        {"a zero first", Zeros("\"V\"=\"~\r\""), "\"V\"=hex(1):00,00,0d,00,00,00", ""},
        {"a CR alone", "\"V\"=\"x\ry\"", "\"V\"=hex(1):78,00,0d,00,79,00,00,00", "x\ry"},
        {"plain text", "\"V\"=\"plain \\\"text\\\"\"", "\"V\"=hex(1):70,00,6c,00,61,00,69,00,6e,00,20,00,22,00,74,00,65,00,78,00,74,00,22,00,00,00",
         "plain \"text\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& line : {c.quoted, c.utf16}) {
            TRegHive hive;
            hive.Parse(Section(line), regfile_roundtrip_test::kRoot);
            const TRegValue read = ValueOf(hive);
            EXPECT_EQ(read.Type, uint32_t(kRegString)) << line;
            EXPECT_EQ(read.Data, c.expected) << line;
            const std::string rewritten = hive.Serialize(regfile_roundtrip_test::kRoot);
            TRegHive again;
            again.Parse(rewritten, regfile_roundtrip_test::kRoot);
            EXPECT_EQ(ValueOf(again).Type, read.Type) << rewritten;
            EXPECT_EQ(ValueOf(again).Data, read.Data) << rewritten;
            EXPECT_EQ(again.Serialize(regfile_roundtrip_test::kRoot), rewritten);
        }
    }
}

// Values that the program stores itself, with line breaks (kept as UTF-16) and without,
// expand strings and binary data, read back unchanged from the file written.
TEST(RegFileRoundTrip, StoredValuesReadBackUnchanged)
{
    TRegHive hive;
    TRegKeyNode& key = hive.CreateKey("Software\\Kym\\Lines");
    const std::vector<TRegValue> values = {{"", kRegString, "default"},
                                           {"Lines", kRegString, "first\r\nsecond\nthird\r"},
                                           {"Expand", kRegExpandString, "%TEMP%\\x\ny"},
                                           {"Binary", kRegBinary, std::string("\0\r\n\xff", 4)},
                                           {"Count", kRegDword, std::string("\x01\x00\x00\x80", 4)},
                                           {"Accents \xe9\xe8", kRegString, "caf\xe9 \x80"}};
    for (const TRegValue& v : values)
        SetValue(key, v);
    TRegHive again;
    again.Parse(hive.Serialize(regfile_roundtrip_test::kRoot), regfile_roundtrip_test::kRoot);
    TRegKeyNode* read = again.FindKey("software\\kym\\lines");
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->Values.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(read->Values[i].Name, values[i].Name) << i;
        EXPECT_EQ(read->Values[i].Type, values[i].Type) << values[i].Name;
        EXPECT_EQ(read->Values[i].Data, values[i].Data) << values[i].Name;
    }
}

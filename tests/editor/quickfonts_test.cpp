// Quick fonts kept in the registry file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "editor/uQuickFonts.h"
#include "model/uBasicTextPage.h"
#include "platform/sys/registry.h"

namespace kym {
namespace {

class FontSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kym-quick-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Dir = pattern + "/";
        setenv("KYM_REGISTRY_DIR", Dir.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("KYM_REGISTRY_DIR");
        std::filesystem::remove_all(Dir);
    }
    std::string Dir;
};

TEST_F(FontSettingsTest, QuickFontsSaveInOrderAndDropLeftoverKeys)
{
    TTextPhrase a, b, c;
    for (TTextPhrase* p : {&a, &b, &c})
        p->Text = "QuickFont"; // the stored phrases carry this text
    a.Font.Set("Arial", 24, fsBold);
    b.Font.Set("DejaVu Sans", 12, 0);
    c.Font.Set("Liberation Serif", 30, fsItalic);
    SaveQuickFonts({&a, &b, &c});
    auto loaded = LoadQuickFonts();
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded[1]->GetText(), b.GetText()) << loaded[1]->GetText();
    // Deleting the second of three (an empty box is skipped too).
    SaveQuickFonts({&a, nullptr, &c});
    TRegistry reg(HKEY_CURRENT_USER);
    EXPECT_TRUE(reg.KeyExists(QuickFontKey(1)));
    EXPECT_TRUE(reg.KeyExists(QuickFontKey(2)));
    EXPECT_FALSE(reg.KeyExists(QuickFontKey(3)));
    loaded = LoadQuickFonts();
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[1]->GetText(), c.GetText());
    SaveQuickFonts({});
    EXPECT_TRUE(LoadQuickFonts().empty());
}

} // namespace
} // namespace kym

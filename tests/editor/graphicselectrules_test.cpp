// Select Graphic's rules without widgets: masks, listing folders with pack entries, entry
// texts, new folder names, renames, default extensions and fitting pictures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "editor/uGraphicSelectRules.h"
#include "tests/editor/gbp_fixture.h"
#include "tests/foundation/dbtest_helpers.h"

namespace kym {
namespace {

using dbtest::ScratchDir;

// Checks the picture selection rules as plain functions: which names a mask accepts, how a folder
// is listed, how folders and files may be named, and where a preview is drawn. Folder tests work
// on real files in a scratch folder, with packs written by gbpfixture. A pack is listed as its
// entries, so its format is registered before the listing starts.
TEST(SelectGraphicRules, MaskExtensions)
{
    const TExtensionFilter f = MaskExtensions("*.bmp;*.ICO");
    // The extensions are upper-cased and closed in by semicolons, so a whole one can be told from
    // a longer one: ";.BMPX;" does not occur in this list.
    EXPECT_EQ(f.List, ";.BMP;.ICO;");
    EXPECT_TRUE(f.Accepts("a.Bmp"));
    EXPECT_FALSE(f.Accepts("a.bmpx"));
    EXPECT_FALSE(f.Accepts("bmp"));
    // "*.*" accepts other names even when it stands beside a narrower mask, while an empty mask
    // accepts nothing.
    EXPECT_TRUE(MaskExtensions("*.png;*.*").Accepts("noext.q"));
    EXPECT_FALSE(MaskExtensions("").Accepts("a.bmp"));
}

TEST(SelectGraphicRules, ListsPackEntriesAsItemsAndFiltersFiles)
{
    gbpfixture::RegisterPackFormat();
    ScratchDir dir;
    gbpfixture::WritePack(dir + "faces.gbp", {"Alpha", "Beta", "Gamma"});
    std::ofstream(dir + "broken.gbp") << "not a pack";
    std::ofstream(dir + "b.bmp") << "x";
    std::ofstream(dir + "c.txt") << "x";
    // A folder whose name fits the mask, which must not be listed as a picture.
    std::filesystem::create_directory(dir + "sub.bmp");

    const std::vector<TGraphicItem> items = ListGraphicFolder(dir.Path(), "*.bmp;*.gbp", nullptr);
    // Three pack entries and b.bmp. The broken pack adds nothing, and c.txt does not fit the mask.
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].Name, "Alpha");
    // Files and pack entries are sorted together without regard to case. By byte value "Beta"
    // would come before "b.bmp".
    EXPECT_EQ(items[1].Name, "b.bmp");
    EXPECT_EQ(items[2].Name, "Beta");
    EXPECT_EQ(items[2].Number, 2);
    // An entry in a pack is named by the pack's path, a tab and its negated number, counted from
    // 1. A plain file is just its path.
    EXPECT_EQ(GraphicItemFile(dir.Path(), items[2]), dir + "faces.gbp\t-2");
    EXPECT_EQ(GraphicItemFile(dir.Path(), items[1]), dir + "b.bmp");

    const auto onlyPacks = ListGraphicFolder(dir.Path(), "*.*", [](const AnsiString& path) {
        // The length test comes first because size() - 4 would wrap around for a shorter path.
        return path.size() > 4 && path.compare(path.size() - 4, 4, ".gbp") == 0;
    });
    EXPECT_EQ(onlyPacks.size(), 3u);
    EXPECT_TRUE(ListGraphicFolder(dir + "missing/", "*.*", nullptr).empty());
}

TEST(SelectGraphicRules, NewFoldersStopAfterNinetyNine)
{
    // The first folder has no number. The short style pads later numbers to two digits, which
    // keeps "NEWFLD02" at eight characters.
    EXPECT_EQ(NewFolderName(nfShortNames, 1), "NEWFLD");
    EXPECT_EQ(NewFolderName(nfShortNames, 2), "NEWFLD02");
    EXPECT_EQ(NewFolderName(nfCasePreserving, 2), "New Folder 2");
    EXPECT_EQ(NewFolderName(nfUpperCase, 12), "NEW FOLDER 12");
    ScratchDir dir;
    EXPECT_EQ(CreateNewFolder(dir.Path(), nfCasePreserving), "New Folder");
    EXPECT_EQ(CreateNewFolder(dir.Path(), nfCasePreserving), "New Folder 2");
    // Names 1 and 2 were created above, so this uses up the rest. The next call has no name left
    // and returns an empty string.
    for (int n = 3; n <= kMaxNewFolderNumber; ++n)
        std::filesystem::create_directory(dir + NewFolderName(nfCasePreserving, n));
    EXPECT_EQ(CreateNewFolder(dir.Path(), nfCasePreserving), "");
    EXPECT_FALSE(std::filesystem::exists(dir + "New Folder 100"));
}

TEST(SelectGraphicRules, RenamesStayInTheFolder)
{
    for (const char* bad : {"", ".", "..", "a/b", "..\\x", "/etc"})
        EXPECT_FALSE(RenameNameAllowed(bad)) << bad;
    // Only "." and ".." are special as whole names, so "..." and names with a leading dot pass.
    for (const char* good : {"a.bmp", "...", ".hidden", "x y"})
        EXPECT_TRUE(RenameNameAllowed(good)) << good;
}

TEST(SelectGraphicRules, TypedNamesGetTheMaskExtension)
{
    EXPECT_EQ(ApplyMaskExtension("pic", "*.bmp;*.ico"), "pic.bmp");
    EXPECT_EQ(ApplyMaskExtension("pic.png", "*.bmp"), "pic.png");
    // The dot in "dir.d" belongs to the folder, so the name still counts as having no extension.
    EXPECT_EQ(ApplyMaskExtension("dir.d/pic", "*.bmp"), "dir.d/pic.bmp");
    EXPECT_EQ(ApplyMaskExtension("pic", "*.*"), "pic");
    EXPECT_EQ(ApplyMaskExtension("pic", "All"), "pic");
}

TEST(PreviewRules, PicturesFitScaledDownAndCentred)
{
    // The scale is the smaller of the two ratios and at most 1. For 1600 x 600 in 800 x 600 it is
    // 0.5, giving 800 x 300 with (600 - 300) / 2 = 150 above it. A picture without width gives an
    // empty rectangle.
    struct Case {
        int32_t W, H, PW, PH;
        TRect Expected;
    } cases[] = {
        {800, 600, 800, 600, {0, 0, 800, 600}},      // exactly the window: unscaled
        {1600, 600, 800, 600, {0, 150, 800, 450}},   // twice as wide: half size, vertically centred
        {100, 50, 800, 600, {350, 275, 450, 325}},   // small: unscaled, centred
        {0, 50, 800, 600, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PreviewPictureRect(c.W, c.H, c.PW, c.PH), c.Expected) << c.W << "x" << c.H;
}

} // namespace
} // namespace kym

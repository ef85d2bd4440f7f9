// Quick fonts kept in the registry file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "editor/uQuickFonts.h"
#include "model/uBasicTextPage.h"
#include "platform/sys/registry.h"

namespace kym {
namespace {

// Tests text formatting at three levels: quick fonts kept in the registry, the rules that split
// phrases and convert sizes, and the format panel that uses them on a page. This fixture points
// KYM_REGISTRY_DIR at a new temporary folder for each test, so quick fonts from one test do not
// reach the next. FontPanelTest extends it with an edit window and a panel, whose changes run
// between BeforeChange and AfterChange so that the window can undo them. The rule tests need no
// window; the splitting test builds its lines with LineOf and compares them as text through
// Describe.
class FontSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in the buffer it is given, so this has to be a
        // writable string, and afterwards it holds the name of the folder that was made.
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
    // The texts are all alike, so the fonts have to differ for the order to be visible after
    // loading.
    a.Font.Set("Arial", 24, fsBold);
    b.Font.Set("DejaVu Sans", 12, 0);
    c.Font.Set("Liberation Serif", 30, fsItalic);
    SaveQuickFonts({&a, &b, &c});
    auto loaded = LoadQuickFonts();
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded[1]->GetText(), b.GetText()) << loaded[1]->GetText();
    // Deleting the second of three (an empty box is skipped too).
    SaveQuickFonts({&a, nullptr, &c});
    // Stored fonts are numbered from 1 without gaps. After the null is skipped, c moves from key 3
    // to key 2, and the old key 3 has to go or the deleted font's place would still be occupied.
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

// --- The format panel and its rules

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

#include "editor/fNewFontSettings.h"
#include "effects/uBevelBlend.h"
#include "platform/gfx/fonts.h"
#include "platform/rtl/strings.h"
#include "scheduler/uBoxSchedule.h"
#include "tests/editor/edittest_helpers.h"

namespace kym {
namespace {

// A line of phrases with the given texts.
std::unique_ptr<TTextLine> LineOf(std::initializer_list<const char*> texts)
{
    auto line = std::make_unique<TTextLine>();
    for (const char* t : texts) {
        auto* p = new TTextPhrase();
        p->Text = t;
        // TextLength is a field of its own and has to match the size of Text. The splitting test
        // checks that this still holds for each phrase afterwards.
        p->TextLength = int32_t(p->Text.size());
        line->AddPhrase(p);
    }
    return line;
}

// Joins the phrases with a bar and puts a star after bold ones, so bold on the middle of WXYZ
// reads W|XY*|Z. An empty phrase shows as two bars together, but an empty, plain first phrase
// leaves no trace, as the bar is only added once there is text before it.
std::string Describe(const TTextLine& line)
{
    std::string s;
    for (const TTextPhrase* p = line.FirstPhrase; p; p = p->Next)
        s += (s.empty() ? "" : "|") + p->Text + ((p->Font.Style & fsBold) ? "*" : "");
    return s;
}

TEST(FontSettingsRules, ApplyToPhrasesSplitsAtSelectionAndCaret)
{
    auto bold = [](TTextPhrase& p) { p.Font.Style |= fsBold; };
    // Offsets count characters of the whole line from 1, and the end is not included: 2 to 4 in
    // AB, CD takes B and C. Existing phrase borders stay, so the result is A|B*|C*|D with no
    // merging. In caret mode the one character at the caret is split off, so caret 3 in WXYZ picks
    // Y; one place past the end adds an empty phrase instead. With neither, the whole current
    // phrase changes.
    struct Case {
        const char* name;
        std::initializer_list<const char*> phrases;
        bool selection;
        int32_t start, end, caret;
        bool caretMode;
        const char* want;
        // The text of the phrase that is returned. With a selection this is the one at the caret,
        // not the one that was changed: selecting X and Y with the caret at 1 returns W.
        const char* current;
    } cases[] = {
        {"selection inside one phrase", {"WXYZ"}, true, 2, 4, 1, false, "W|XY*|Z", "W"},
        {"selection over two phrases", {"AB", "CD"}, true, 2, 4, 1, false, "A|B*|C*|D", "A"},
        {"selection from the first character", {"AB", "", "CD"}, true, 1, 5, 1, false, "AB*||CD*", "AB"},
        {"caret inside", {"WXYZ"}, false, 0, 0, 3, true, "WX|Y*|Z", "Y"},
        {"caret at the first character", {"WXYZ"}, false, 0, 0, 1, true, "W*|XYZ", "W"},
        {"caret beyond the end appends", {"WX"}, false, 0, 0, 3, true, "WX|*", ""},
        {"caret over into the next phrase", {"AB", "CD"}, false, 0, 0, 3, true, "AB|C*|D", "C"},
        {"caret further into the next phrase", {"AB", "CD"}, false, 0, 0, 4, true, "AB|C|D*", "D"},
        {"no caret mode: the current phrase", {"WXYZ"}, false, 0, 0, 3, false, "WXYZ*", "WXYZ"},
    };
    for (const Case& c : cases) {
        auto line = LineOf(c.phrases);
        TFormatContext ctx;
        ctx.HasSelection = c.selection;
        ctx.SelStart = c.start;
        ctx.SelEnd = c.end;
        ctx.CaretOffset = c.caret;
        int before = 0, after = 0;
        TTextPhrase* current = ApplyToPhrases(ctx, line.get(), line->FirstPhrase, c.caretMode, bold,
                                              [&](TTextLine*) { ++before; }, [&](TTextLine*) { ++after; });
        EXPECT_EQ(Describe(*line), c.want) << c.name;
        ASSERT_NE(current, nullptr) << c.name;
        EXPECT_EQ(current->Text, c.current) << c.name;
        // The callbacks run once for the line, even where the selection changes several phrases in
        // it.
        EXPECT_EQ(before, 1) << c.name;
        EXPECT_EQ(after, 1) << c.name;
        for (const TTextPhrase* p = line->FirstPhrase; p; p = p->Next)
            EXPECT_EQ(p->TextLength, int32_t(p->Text.size())) << c.name;
    }
}

TEST(FontSettingsRules, SelectedItemsChangeEveryPhraseOfEverySelectedLine)
{
    TTextPage page;
    for (int i = 0; i < 3; ++i) {
        TTextLine* l = page.AddLine();
        for (int k = 0; k < 2; ++k)
            page.AddPhrase(*l)->Text = "x";
        // The first and the third line are selected; the middle one is there to show that it is
        // left alone.
        l->Selected = i != 1;
    }
    const TColor untouched = page.FirstLine->Next->FirstPhrase->Color;
    TFormatContext ctx;
    ctx.Page = &page;
    // With items selected the rule works through the page's selected lines, so the line and the
    // phrase can be passed as null.
    ctx.SelectedItems = 2;
    std::vector<TTextLine*> begun, ended;
    ApplyToPhrases(ctx, nullptr, nullptr, false, [](TTextPhrase& p) { p.Color = 0xFF; },
                   [&](TTextLine* l) { begun.push_back(l); }, [&](TTextLine* l) { ended.push_back(l); });
    // Each selected line is announced once, in page order, although two phrases change in it. The
    // middle line gets no callback.
    EXPECT_EQ(begun, (std::vector<TTextLine*>{page.FirstLine, page.FirstLine->Next->Next}));
    EXPECT_EQ(ended, begun);
    EXPECT_EQ(page.FirstLine->FirstPhrase->Next->Color, 0xFFu);
    EXPECT_EQ(page.FirstLine->Next->FirstPhrase->Color, untouched);
}

TEST(FontSettingsRules, SizesAtNinetySixDotsPerInch)
{
    // At 96 dots per inch 12 points are 12 * 96 / 72 = 16 pixels. Heights must not be zero and
    // must lie within 32767 either way: 24575 points just fit as 32767 pixels, while 24576 points
    // make 32768 and are refused. The limit applies after the conversion, not to the typed number.
    struct Case {
        const char* text;
        bool points;
        bool ok;
        int32_t height;
    } cases[] = {
        {"12", true, true, 16},       {"16", false, true, 16},   {"-12", false, true, -12}, {"0", true, false, 0},
        {"abc", false, false, 0},     {"", true, false, 0},      {"32767", false, true, 32767},
        {"32768", false, false, 0},   {"24575", true, true, 32767}, {"24576", true, false, 0},
        {"99999999999", true, false, 0}, {"-32768", false, false, 0},
    };
    for (const Case& c : cases) {
        int32_t h = 0;
        EXPECT_EQ(SizeTextToHeight(c.text, c.points, 96, h), c.ok) << c.text;
        if (c.ok)
            EXPECT_EQ(h, c.height) << c.text;
    }
    EXPECT_EQ(HeightToSizeText(16, true, 96), "12");
    // Shown in points, a negative height only loses its sign and is not scaled, whereas the
    // positive 16 above is scaled down to 12.
    EXPECT_EQ(HeightToSizeText(-12, true, 96), "12");
    EXPECT_EQ(HeightToSizeText(-12, false, 96), "-12");
    // The flag names the unit to convert to. Here -12 is taken as 12 points and becomes 16 pixels,
    // and text that is not a number comes back unchanged.
    EXPECT_EQ(ConvertSizeText("-12", false, 96), "16");
    EXPECT_EQ(ConvertSizeText("16", true, 96), "12");
    EXPECT_EQ(ConvertSizeText("big", true, 96), "big");
    // Adding 71 before dividing by 72 rounds up, which is how 24575 points, or 32766.67 pixels,
    // come to 32767.
    EXPECT_EQ(PointsToPixels(int64_t(1) << 40, 96), ((int64_t(1) << 40) * 96 + 71) / 72); // no 32-bit overflow
}

TEST(FontSettingsRules, BlendPointsArrowsAndSampleBackground)
{
    // A point is stored as percentages of the box: 60 of 120 is 50 and 15 of 60 is 25. The flag
    // chooses PT1 or PT2; the old value of that point is taken out and the new one goes to the
    // end, while the other point stays.
    EXPECT_EQ(SetBlendPoint("PT1=1,1 PT2=5,5", true, 60, 15, 120, 60), "PT2=5,5 PT1=50,25");
    EXPECT_EQ(SetBlendPoint("", false, 120, 60, 120, 60), "PT2=100,100");
    const uint8_t arrows[8] = {0xE3, 0xE1, 0xE4, 0xE0, 0xE6, 0xE2, 0xE5, 0xDF};
    for (int d = 0; d < 8; ++d)
        EXPECT_EQ(ShadowArrowCode(d), arrows[d]);
    // The arrows draw as the matching Unicode arrows through the symbol table.
    const char32_t unicode[8] = {0x2196, 0x2191, 0x2197, 0x2192, 0x2198, 0x2193, 0x2199, 0x2190};
    for (int d = 0; d < 8; ++d)
        EXPECT_EQ(SymbolCharToUnicode(sfWingdings, ShadowArrowCode(d)), unicode[d]);
    EXPECT_EQ(QuickFontSampleBackground(0x000000, 0xC0C0C0), 0xC0C0C0u); // dark on light: box colour
    EXPECT_EQ(QuickFontSampleBackground(0x808080, 0x808080), 0xFFFFFFu); // same, dark: white
    EXPECT_EQ(QuickFontSampleBackground(0xF0F0F0, 0xFFFFFF), 0x000000u); // same, light: black
}

class FontPanelTest : public FontSettingsTest {
protected:
    void SetUp() override
    {
        FontSettingsTest::SetUp();
        // The effects test looks for BLEND in the panel's list, so the effects are registered
        // before the panel is made.
        RegisterBevelBlendEffects();
        auto page = std::make_unique<TTextPage>();
        page->Width = 640;
        page->Height = 480;
        TTextLine* line = page->AddLine();
        line->Rect = TRect{10, 10, 300, 40};
        TTextPhrase* p = page->AddPhrase(*line);
        p->Text = "WXYZ";
        p->TextLength = 4;
        p->Font.Set("Arial", 20);
        Fixture = std::make_unique<edittest::TEditFixture>(std::move(page));
        Panel = std::make_unique<TfrmNewFontSettings>(nullptr, TEditorSettings{});
        TfrmEditWindow* w = Fixture->Window;
        // The edit is opened first and the item change inside it; AfterChange closes them in the
        // opposite order. The counters let the tests tell one change from several, or from none.
        Panel->BeforeChange = [w, this](TTextLine* l) {
            ++Before;
            w->BeginEdit();
            w->BeginItemChange(l);
        };
        Panel->AfterChange = [w, this](TTextLine* l) {
            ++After;
            w->EndItemChange(l);
            w->EndEdit();
        };
    }
    void TearDown() override
    {
        // The panel's callbacks hold a plain pointer to the fixture's window, so the panel has to
        // go first.
        Panel.reset();
        Fixture.reset();
        FontSettingsTest::TearDown();
    }
    // Offsets work as in the splitting rule, so 2 to 4 selects X and Y of WXYZ. The first phrase
    // is passed as the current one and is what the controls then show. Tests call this again after
    // a split, because the first phrase may have become shorter.
    void Select(int32_t start, int32_t end)
    {
        TTextLine* line = Page().FirstLine;
        TFormatContext ctx;
        ctx.Window = Fixture->Window;
        ctx.Page = &Page();
        ctx.HasSelection = true;
        ctx.SelStart = start;
        ctx.SelEnd = end;
        ctx.Phrase = line->FirstPhrase;
        Panel->SetContext(ctx, line, line->FirstPhrase);
    }
    // Asks the window each time instead of keeping a pointer, so a test sees the page the window
    // holds at that moment.
    TTextPage& Page() { return *Fixture->Window->Page(); }
    std::unique_ptr<edittest::TEditFixture> Fixture;
    std::unique_ptr<TfrmNewFontSettings> Panel;
    int Before = 0, After = 0;
};

TEST_F(FontPanelTest, ControlsChangeThePageOnceEachAndUndoRestoresIt)
{
    // Taken before the first change, as the target that undoing everything has to reach again.
    const std::string original = edittest::PageBytes(Page());
    Select(2, 4);
    EXPECT_EQ(Panel->cbFontName->currentText(), "Arial");
    EXPECT_EQ(Panel->cbFontSize->currentText(), "20");
    Panel->fntBold->click();
    EXPECT_EQ(Describe(*Page().FirstLine), "W|XY*|Z");
    EXPECT_EQ(Before, 1);
    EXPECT_EQ(After, 1);
    // The size box in points: 12 points is 16 pixels and shows 12 again.
    Panel->rbPoints->click();
    // 20 pixels are 20 * 72 / 96 = 15 points. Changing the unit only rewrites the number shown, so
    // the change counter stays at 1.
    EXPECT_EQ(Panel->cbFontSize->currentText(), "15"); // 20 pixels in points, no size applied
    EXPECT_EQ(Before, 1);
    // The first split left W as a phrase of its own, so this selects exactly the first phrase and
    // the new size can be read from it.
    Select(1, 2);
    Panel->cbFontSize->setCurrentText("12");
    EXPECT_EQ(Page().FirstLine->FirstPhrase->Font.Height, 16);
    EXPECT_EQ(Before, 2);
    Select(1, 2);
    EXPECT_EQ(Panel->cbFontSize->currentText(), "12");
    // A size that is no number changes nothing.
    Panel->cbFontSize->setCurrentText("x");
    EXPECT_EQ(Before, 2);
    // Alignment of the line.
    Panel->alignRight->click();
    EXPECT_EQ(Page().FirstLine->Flags & lfPlacementMask, 0x400);
    EXPECT_EQ(Before, 3);
    // The page survives a save and load.
    const std::string changed = edittest::PageBytes(Page());
    auto stream = Page().SaveToMemoryStream();
    TTextPage loaded;
    // The stream has to be rewound before loading, as saving leaves its position behind the
    // written data.
    stream->SetPosition(0);
    loaded.LoadFromStream(*stream);
    EXPECT_EQ(edittest::PageBytes(loaded), changed);
    // Undo steps back to the original bytes.
    while (Fixture->Window->UndoDepth() > 0)
        Fixture->Window->Undo();
    EXPECT_EQ(edittest::PageBytes(*Fixture->Window->Page()), original);
}

TEST_F(FontPanelTest, CancelledColourChangesNothing)
{
    Select(1, 3);
    const std::string original = edittest::PageBytes(Page());
    // Returning false means the colour choice was cancelled. Neither handler may then start an
    // edit, which the counter checks along with the page bytes.
    Panel->ChooseColour = [](QWidget*, TColor&) { return false; };
    Panel->fntColorClick();
    Panel->stBackgroundClick();
    EXPECT_EQ(edittest::PageBytes(Page()), original);
    EXPECT_EQ(Before, 0);
    Panel->ChooseColour = [](QWidget*, TColor& c) {
        c = 0x0000FF;
        return true;
    };
    Panel->stBackgroundClick();
    // Picking a colour also switches the background on, so the check box and pfBackground follow
    // without a click of their own.
    EXPECT_TRUE(Panel->chkBackground->isChecked());
    EXPECT_EQ(Page().FirstLine->FirstPhrase->BkColor, 0x0000FFu);
    EXPECT_TRUE(Page().FirstLine->FirstPhrase->Flags & pfBackground);
    EXPECT_EQ(Panel->stBackground->property("Tag").toLongLong(), 0x0000FF);
}

TEST_F(FontPanelTest, EffectsNoneAndCircularBlend)
{
    // One selected character is enough here, because the effect belongs to the line and not to a
    // phrase.
    Select(1, 2);
    const int blend = Panel->cbEffect->findText("BLEND");
    // Entry 0 of the list turns the effect off, so the blend has to be found after it.
    ASSERT_GT(blend, 0);
    Panel->cbEffect->setCurrentIndex(blend);
    TTextLine* line = Page().FirstLine;
    EXPECT_TRUE(line->Effect.Active);
    EXPECT_EQ(line->Effect.GetName(), "Blend");
    // The panel is never shown in this test, so isVisible would be false for everything in it.
    // isVisibleTo tells whether the part would appear once the panel did.
    EXPECT_TRUE(Panel->pnlBlendEffect->isVisibleTo(Panel.get()));
    EXPECT_FALSE(Panel->pnlCustomBlend->isVisibleTo(Panel.get()));
    Panel->cbBlendDir->setCurrentIndex(3); // Circular
    EXPECT_TRUE(Panel->pnlCustomBlend->isVisibleTo(Panel.get()));
    EXPECT_EQ(line->Effect.Param1, 3);
    Panel->pbCustomBlendMouseDown(Qt::LeftButton, 60, 30);
    // The click at 60,30 is the middle of a 120 by 60 area, hence 50,50. The middle button must
    // leave the stored point alone.
    EXPECT_EQ(line->Effect.Settings, "PT1=50,50");
    Panel->pbCustomBlendMouseDown(Qt::MiddleButton, 1, 1);
    EXPECT_EQ(line->Effect.Settings, "PT1=50,50");
    Panel->cbEffect->setCurrentIndex(0);
    EXPECT_FALSE(line->Effect.Active);
}

TEST_F(FontPanelTest, QuickFontBoxesSelectAndDelete)
{
    Select(1, 5);
    Panel->fntItalic->click();
    Panel->btnNewQuickFontClick(true);
    Panel->bsCustomFonts->SetItemIndex(0);
    Panel->btnNewQuickFontClick(true);
    Panel->btnNewQuickFontClick(true);
    ASSERT_EQ(Panel->QuickFonts().size(), 3u);
    // Zooming a box deletes it and saves the rest: of three fonts two remain, so key 3 disappears
    // while key 2 is still used.
    Panel->bsCustomFontsZoom(1);
    TRegistry reg(HKEY_CURRENT_USER);
    EXPECT_TRUE(reg.KeyExists(QuickFontKey(2)));
    EXPECT_FALSE(reg.KeyExists(QuickFontKey(3)));
    // Selecting a box gives the selection its style.
    Panel->QuickFonts()[0]->Font.Set("Liberation Mono", 30);
    Select(1, 5);
    Panel->bsCustomFontsSelect(0);
    EXPECT_EQ(Page().FirstLine->FirstPhrase->Font.GetName(), "Liberation Mono");
    EXPECT_EQ(Panel->cbFontName->currentText(), "Liberation Mono");
}

TEST(FontSettingsFonts, EnumeratedFontsCarryTheirData)
{
    TestApplication();
    auto fonts = EnumerateFonts();
    ASSERT_FALSE(fonts.empty());
    bool wingdings = false;
    for (size_t i = 0; i < fonts.size(); ++i) {
        if (i) {
            EXPECT_LT(CompareText(fonts[i - 1].first, fonts[i].first), 0) << "sorted, each name once";
        }
        // A face name field holds 32 characters with its closing zero, so names are compared over
        // at most 31.
        EXPECT_EQ(fonts[i].first, AnsiString(fonts[i].second->LogFont.FaceName).substr(0, 31));
        if (fonts[i].first == "Wingdings") {
            wingdings = true;
            EXPECT_EQ(fonts[i].second->LogFont.CharSet, SYMBOL_CHARSET);
        }
    }
    // Without this check a list lacking Wingdings would pass, since the character set is only
    // compared when that name comes up.
    EXPECT_TRUE(wingdings);
}

} // namespace
} // namespace kym

// The bullet, effect, grid, layer and printer dialogs.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QRadioButton>
#include <QSpinBox>

#include "editor/fItemDialogs.h"
#include "editor/uEditorCommands.h"
#include "editor/uHistoryList.h"
#include "effects/uBevelBlend.h"
#include "model/uEffects.h"
#include "platform/gfx/fonts.h"
#include "tests/editor/dialogtest_helpers.h"
#include "tests/editor/edittest_helpers.h"

namespace kym {
namespace {

using dialogtest::WhenModal;

class ItemDialogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        ResetBulletMemory();
        RegisterBevelBlendEffects();
    }
    dialogtest::TTempRegistry Registry;
};

TEST_F(ItemDialogsTest, DefaultBulletListAndFontLists)
{
    auto list = DefaultBulletList();
    ASSERT_EQ(list.size(), 223u + 34u);
    EXPECT_EQ(list[0].Code, 0x121);
    EXPECT_EQ(list[222].Code, 0x1FF);
    // The 224th entry: Symbol character 167.
    EXPECT_EQ(list[223].Code, 0x2A7);
    EXPECT_EQ(list[223].FontName, "Symbol");
    EXPECT_EQ(list[223].Char, 167);
    EXPECT_EQ(list.back().Code, 0x200 + 228);
    auto own = FontBulletList("Dingbats");
    ASSERT_EQ(own.size(), 255u);
    EXPECT_EQ(own[0].Code, 0x300 + 33);
    EXPECT_EQ(own[223].Char, 1);
    EXPECT_EQ(own.back().Code, 0x300 + 32);
    // The symbol faces draw through the table: Symbol 167 is the club suit.
    EXPECT_EQ(BulletText("Symbol", "\xA7"), QString(QChar(0x2663)));
    EXPECT_EQ(BulletText("Wingdings", "\x9F"), QString(QChar(0x2022)));
}

TEST_F(ItemDialogsTest, BulletPickerRemembersOnlyAChosenEntry)
{
    AnsiString font = "unchanged", text = "unchanged";
    {
        TfrmBullets dlg;
        WhenModal([&](QWidget*) {
            dlg.lstBullets->clearSelection();
            dlg.lstBullets->setCurrentRow(-1);
            dlg.SetModalResult(mrOk);
        });
        EXPECT_EQ(dlg.PickBullet(font, text), 0);
        EXPECT_EQ(font, "unchanged");
    }
    {
        TfrmBullets dlg;
        EXPECT_EQ(dlg.lstBullets->currentRow(), -1) << "nothing remembered";
        WhenModal([&](QWidget*) {
            dlg.lstBullets->setCurrentRow(223);
            dlg.SetModalResult(mrOk);
        });
        EXPECT_EQ(dlg.PickBullet(font, text), 0x2A7);
        EXPECT_EQ(font, "Symbol");
        EXPECT_EQ(text, "\xA7");
    }
    {
        TfrmBullets dlg;
        EXPECT_EQ(dlg.lstBullets->currentRow(), 223) << "the position comes back";
        WhenModal([&](QWidget*) { dlg.SetModalResult(mrCancel); });
        EXPECT_EQ(dlg.PickBullet(font, text), 0);
    }
}

TEST_F(ItemDialogsTest, GridAndLayersStoreOnOkWithinTheirRanges)
{
    TTextPage page;
    page.GridX = 4;
    page.GridY = 8;
    {
        TfrmEditGrid dlg;
        WhenModal([&](QWidget*) {
            dlg.spnGridX->setValue(0);
            dlg.spnGridY->setValue(26);
            dlg.SetModalResult(mrOk);
        });
        EXPECT_EQ(dlg.EditGrid(page), mrOk);
        EXPECT_EQ(page.GridX, 1);
        EXPECT_EQ(page.GridY, 25);
    }
    {
        TfrmEditGrid dlg;
        WhenModal([&](QWidget*) {
            dlg.spnGridX->setValue(12);
            dlg.SetModalResult(mrCancel);
        });
        EXPECT_EQ(dlg.EditGrid(page), mrCancel);
        EXPECT_EQ(page.GridX, 1);
    }
    page.EditLayer = 3;
    page.BackLayer = 1;
    page.Flags = pgHideOtherLayers | pgProtected;
    {
        TfrmEditLayers dlg;
        WhenModal([&](QWidget*) {
            EXPECT_EQ(dlg.spnEditLayer->value(), 3);
            EXPECT_TRUE(dlg.chkHideLayers->isChecked());
            dlg.spnEditLayer->setValue(100);
            dlg.spnBackLayer->setValue(-1);
            dlg.chkHideLayers->setChecked(false);
            dlg.SetModalResult(mrOk);
        });
        EXPECT_EQ(dlg.EditLayers(page), mrOk);
    }
    EXPECT_EQ(page.EditLayer, 99);
    EXPECT_EQ(page.BackLayer, 0);
    EXPECT_EQ(page.Flags, pgProtected);
}

TEST_F(ItemDialogsTest, LayersCommandIsOneUndoStepAndCancelLeavesTheBytes)
{
    auto page = std::make_unique<TTextPage>();
    page->Width = 320;
    page->Height = 240;
    edittest::TEditFixture fx(std::move(page));
    const std::string original = edittest::PageBytes(*fx.Window->Page());
    WhenModal([](QWidget* w) { static_cast<TModalForm*>(w)->SetModalResult(mrCancel); });
    EditPageLayers(*fx.Window);
    EXPECT_EQ(edittest::PageBytes(*fx.Window->Page()), original);
    EXPECT_EQ(fx.Window->UndoDepth(), 0u);
    WhenModal([](QWidget* w) {
        auto* dlg = static_cast<TfrmEditLayers*>(w);
        dlg->spnEditLayer->setValue(7);
        dlg->SetModalResult(mrOk);
    });
    EditPageLayers(*fx.Window);
    EXPECT_EQ(fx.Window->Page()->EditLayer, 7);
    EXPECT_EQ(fx.Window->UndoDepth(), 1u);
    fx.Window->Undo();
    EXPECT_EQ(edittest::PageBytes(*fx.Window->Page()), original);
}

TEST_F(ItemDialogsTest, EffectChooserListsByItemKindAndStores)
{
    auto page = std::make_unique<TTextPage>();
    page->Width = 320;
    page->Height = 240;
    TTextLine* box = page->AddLine();
    box->Flags = lfBox;
    box->Rect = TRect{10, 10, 100, 100};
    TTextLine* text = page->AddLine();
    text->Rect = TRect{10, 120, 100, 140};
    page->AddPhrase(*text)->Text = "Hi";
    edittest::TEditFixture fx(std::move(page));
    box = fx.Window->Page()->FirstLine;
    text = box->Next;

    TfrmEditEffect dlg;
    dlg.FillList(*box);
    EXPECT_EQ(dlg.cbEffect->itemText(0), "No Effect");
    EXPECT_GE(dlg.cbEffect->findText("Make 3D"), 1) << "picture effects for a box";
    dlg.FillList(*text);
    EXPECT_EQ(dlg.cbEffect->findText("Make 3D"), -1);
    EXPECT_GE(dlg.cbEffect->findText("3D Text"), 1) << "text effects for text";

    // An effect no longer registered: nothing selected, OK changes nothing.
    box->Effect.Active = 1;
    box->Effect.SetName("Gone Effect");
    const std::string before = edittest::PageBytes(*fx.Window->Page());
    dlg.FillList(*box);
    EXPECT_EQ(dlg.cbEffect->currentIndex(), -1);
    EXPECT_EQ(dlg.EditItemEffect(*fx.Window, box, true), mrOk);
    EXPECT_EQ(edittest::PageBytes(*fx.Window->Page()), before);

    // Silent, an accepted configuration stores the record; a refused one gives Cancel.
    dlg.Configure = [](QWidget*, TObject*, int32_t& p1, int32_t&, int32_t&, int32_t& p4, AnsiString& s) {
        p1 = 5;
        p4 = 9;
        s = "X=1";
        return true;
    };
    text->Effect.Active = 1;
    text->Effect.SetName("3D Text");
    EXPECT_EQ(dlg.EditItemEffect(*fx.Window, text, true), mrOk);
    EXPECT_EQ(text->Effect.Param1, 5);
    EXPECT_EQ(text->Effect.Param4, 9);
    EXPECT_EQ(text->Effect.Settings, "X=1");
    dlg.Configure = [](QWidget*, TObject*, int32_t&, int32_t&, int32_t&, int32_t&, AnsiString&) { return false; };
    EXPECT_EQ(dlg.EditItemEffect(*fx.Window, text, true), mrCancel);
    EXPECT_EQ(text->Effect.Param1, 5);
    // "No Effect" clears the 60-byte record.
    WhenModal([&](QWidget*) {
        dlg.cbEffect->setCurrentIndex(0);
        dlg.SetModalResult(mrOk);
    });
    EXPECT_EQ(dlg.EditItemEffect(*fx.Window, text, false), mrOk);
    EXPECT_FALSE(text->Effect.Active);
    EXPECT_EQ(text->Effect.GetName(), "");
}

TEST_F(ItemDialogsTest, PrinterSelectionAppliesOrientationAndColour)
{
    TfrmPrinterSelection dlg;
    EXPECT_TRUE(dlg.rbGrayscale->isChecked());
    EXPECT_FALSE(dlg.WantsColor());
    WhenModal([&](QWidget*) {
        dlg.rbLandscape->setChecked(true);
        dlg.rbColor->setChecked(true);
        dlg.SetModalResult(mrOk);
    });
    EXPECT_TRUE(dlg.Execute());
    EXPECT_TRUE(dlg.WantsColor());
    TfrmPrinterSelection again;
    EXPECT_TRUE(again.rbLandscape->isChecked()) << "the orientation went to the printer";
    WhenModal([&](QWidget*) { again.SetModalResult(mrCancel); });
    EXPECT_FALSE(again.Execute());
}

TEST_F(ItemDialogsTest, BulletInsertedWithItsFontAndRemembered)
{
    auto page = std::make_unique<TTextPage>();
    page->Width = 320;
    page->Height = 240;
    TTextLine* line = page->AddLine();
    line->Rect = TRect{10, 10, 200, 40};
    TTextPhrase* p = page->AddPhrase(*line);
    p->Text = "ab";
    p->TextLength = 2;
    p->Font.Set("Arial", 20);
    edittest::TEditFixture fx(std::move(page));
    line = fx.Window->Page()->FirstLine;
    fx.Window->SetCurrentItem(line);
    fx.Window->SetCaretIndex(2);
    EditorCommandHooks().PickBullet = [](QWidget*, AnsiString& font, AnsiString& text) {
        font = "Wingdings";
        text = "\x9F";
        return uint16_t(0x19F);
    };
    InsertBullet(*fx.Window);
    EditorCommandHooks().PickBullet = nullptr;
    std::string fonts;
    AnsiString all;
    for (TTextPhrase* q = line->FirstPhrase; q; q = q->Next) {
        all += q->Text;
        if (!q->Text.empty())
            fonts += q->Font.GetName() + ";";
    }
    EXPECT_EQ(all, "a\x9F" "b");
    EXPECT_EQ(fonts, "Arial;Wingdings;Arial;");
    auto history = ReadHistory(HistoryKey(hlBullets));
    ASSERT_TRUE(history && history->Count() == 1);
    EXPECT_EQ((*history)[0], BulletToText("Wingdings", "\x9F"));
}

} // namespace
} // namespace kym

// The bullet, effect, grid, layer and printer dialogs.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QRadioButton>
#include <QSpinBox>

#include "editor/fItemDialogs.h"
#include "editor/uEditorCommands.h"
#include "editor/uSchedulerHistory.h"
#include "editor/uHistoryList.h"
#include "foundation/uOEM.h"
#include "effects/uBevelBlend.h"
#include "model/uEffects.h"
#include "platform/gfx/fonts.h"
#include "tests/editor/dialogtest_helpers.h"
#include "tests/editor/edittest_helpers.h"
#include "tests/common/wait_for.h"

namespace kym {
namespace {

using dialogtest::WhenModal;

// Every test starts with an empty bullet memory, registered effects and its own temporary
// registry. The dialogs are run either directly or through an edit window's commands, which adds
// the checks on undo depth and page bytes.
class ItemDialogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        // The picker remembers its last row beyond the life of a dialog. Without this reset, the
        // test that expects no current row would depend on the tests run before it.
        ResetBulletMemory();
        RegisterBevelBlendEffects();
    }
    dialogtest::TTempRegistry Registry;
};

TEST_F(ItemDialogsTest, DefaultBulletListAndFontLists)
{
    auto list = DefaultBulletList();
    // Codes 0x121 to 0x1FF stand for characters 33 to 255, which makes 223 entries; 34 Symbol
    // entries follow them.
    ASSERT_EQ(list.size(), 223u + 34u);
    EXPECT_EQ(list[0].Code, 0x121);
    EXPECT_EQ(list[222].Code, 0x1FF);
    // The 224th entry: Symbol character 167.
    EXPECT_EQ(list[223].Code, 0x2A7);
    EXPECT_EQ(list[223].FontName, "Symbol");
    EXPECT_EQ(list[223].Char, 167);
    // The Symbol entries use 0x200 plus the character, so 167 gives 0x2A7 and the last one, 228,
    // gives 0x2E4.
    EXPECT_EQ(list.back().Code, 0x200 + 228);
    auto own = FontBulletList("Dingbats");
    // A single font lists all characters from 1 to 255, but begins at 33. Index 222 is character
    // 255, index 223 starts again at 1, and the last index, 254, is 32.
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
            // Clearing the selection leaves the list's current row in place, so the row is reset
            // as well to get an OK with nothing chosen.
            dlg.lstBullets->setCurrentRow(-1);
            dlg.SetModalResult(mrOk);
        });
        // OK without a row gives 0, the same result as Cancel, and must leave both output strings
        // untouched.
        EXPECT_EQ(dlg.PickBullet(font, text), 0);
        EXPECT_EQ(font, "unchanged");
    }
    {
        TfrmBullets dlg;
        EXPECT_EQ(dlg.lstBullets->currentRow(), -1) << "nothing remembered";
        WhenModal([&](QWidget*) {
            // Row 223 is the first Symbol entry of the default list, hence code 0x2A7 and the
            // character 0xA7 below.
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
            // 0 and 26 lie just outside the range 1 to 25. The spin boxes pull them to the nearest
            // limit, so OK stores 1 and 25.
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
            // 12 is within the range, so only the Cancel can explain that GridX stays at 1.
            dlg.spnGridX->setValue(12);
            dlg.SetModalResult(mrCancel);
        });
        EXPECT_EQ(dlg.EditGrid(page), mrCancel);
        EXPECT_EQ(page.GridX, 1);
    }
    page.EditLayer = 3;
    page.BackLayer = 1;
    // pgProtected is set next to the flag that the check box controls, to show that OK clears that
    // one bit and keeps the rest.
    page.Flags = pgHideOtherLayers | pgProtected;
    {
        TfrmEditLayers dlg;
        WhenModal([&](QWidget*) {
            EXPECT_EQ(dlg.spnEditLayer->value(), 3);
            EXPECT_TRUE(dlg.chkHideLayers->isChecked());
            // Again one step past each end: 100 becomes 99 and -1 becomes 0.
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
    // The window's Layers command through the installed dialog.
    dialogtest::TInstalledEditDialogs installed;
    // The bytes of the saved page are the reference for both Cancel and Undo, so a change in any
    // stored field would show.
    const std::string original = edittest::PageBytes(*fx.Window->Page());
    // The answer is queued before the command is called, because the command does not return while
    // its dialog is open.
    WhenModal([](QWidget* w) { static_cast<TModalForm*>(w)->SetModalResult(mrCancel); });
    fx.Window->EditPageLayers();
    EXPECT_EQ(edittest::PageBytes(*fx.Window->Page()), original);
    EXPECT_EQ(fx.Window->UndoDepth(), 0u);
    // OK without a change leaves no step either.
    WhenModal([](QWidget* w) {
        // Checks that the Layers command opens this very dialog; the later answer relies on it
        // with a static_cast.
        ASSERT_NE(dynamic_cast<TfrmEditLayers*>(w), nullptr);
        static_cast<TModalForm*>(w)->SetModalResult(mrOk);
    });
    fx.Window->EditPageLayers();
    EXPECT_EQ(fx.Window->UndoDepth(), 0u);
    WhenModal([](QWidget* w) {
        auto* dlg = static_cast<TfrmEditLayers*>(w);
        dlg->spnEditLayer->setValue(7);
        dlg->SetModalResult(mrOk);
    });
    fx.Window->EditPageLayers();
    EXPECT_EQ(fx.Window->Page()->EditLayer, 7);
    // The cancelled run and the unchanged OK added nothing, so the single step belongs to this
    // edit.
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
    // Both pointers are taken again from the page that the window now holds. The box was added
    // first, so the text line is its Next.
    box = fx.Window->Page()->FirstLine;
    text = box->Next;

    TfrmEditEffect dlg;
    dlg.FillList(*box);
    EXPECT_EQ(dlg.cbEffect->itemText(0), "No Effect");
    // Index 0 is always "No Effect", so a registered effect must be found at 1 or later; findText
    // gives -1 when it is absent.
    EXPECT_GE(dlg.cbEffect->findText("Make 3D"), 1) << "picture effects for a box";
    dlg.FillList(*text);
    EXPECT_EQ(dlg.cbEffect->findText("Make 3D"), -1);
    EXPECT_GE(dlg.cbEffect->findText("3D Text"), 1) << "text effects for text";

    // An effect no longer registered: nothing selected, OK changes nothing.
    box->Effect.Active = 1;
    // The name matches no registered effect, which leaves the combo box without a current entry.
    box->Effect.SetName("Gone Effect");
    const std::string before = edittest::PageBytes(*fx.Window->Page());
    dlg.FillList(*box);
    EXPECT_EQ(dlg.cbEffect->currentIndex(), -1);
    // With true as the last argument no window opens, so no modal answer is arranged. The call
    // with false further down does need one.
    EXPECT_EQ(dlg.EditItemEffect(*fx.Window, box, true), mrOk);
    EXPECT_EQ(edittest::PageBytes(*fx.Window->Page()), before);

    // Silent, an accepted configuration stores the record; a refused one gives Cancel.
    dlg.Configure = [](QWidget*, TObject*, int32_t& p1, int32_t&, int32_t&, int32_t& p4, AnsiString& s) {
        // The callback writes through its references, and the dialog stores the values in the
        // item's effect: p1 in Param1, p4 in Param4 and s in Settings.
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
    // The 5 from the accepted run is still there, so the refused one stored nothing.
    EXPECT_EQ(text->Effect.Param1, 5);
    // "No Effect" clears the 60-byte record.
    WhenModal([&](QWidget*) {
        // Index 0 is "No Effect"; choosing it must clear both the active mark and the name.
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
    // A second dialog is built after the first was accepted, so a checked Landscape here cannot
    // come from the first dialog's own controls.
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
    // Caret positions count from 1, so 2 lies between "a" and "b", and the bullet has to split the
    // phrase there.
    fx.Window->SetCaretIndex(2);
    // The window's Bullets command through the installed picker, answered with its 127th entry
    // (Wingdings 0x9F).
    dialogtest::TInstalledEditDialogs installed;
    fx.Window->SetRegistryBase(GetRegKey());   // as the frame gives it
    WhenModal([](QWidget* w) {
        auto* dlg = dynamic_cast<TfrmBullets*>(w);
        ASSERT_NE(dlg, nullptr);
        // The list starts at character 33, so 0x9F, which is 159, sits in row 126, the 127th
        // entry.
        dlg->lstBullets->setCurrentRow(0x9F - 33);
        dlg->SetModalResult(mrOk);
    });
    fx.Window->InsertBullet();
    std::string fonts;
    AnsiString all;
    for (TTextPhrase* q = line->FirstPhrase; q; q = q->Next) {
        all += q->Text;
        // Empty phrases add no font name, so only the fonts of visible text are compared.
        if (!q->Text.empty())
            fonts += q->Font.GetName() + ";";
    }
    // The literal is split because a hex escape takes every hex digit that follows; written
    // together, the "b" would be read as part of the character code.
    EXPECT_EQ(all, "a\x9F" "b");
    EXPECT_EQ(fonts, "Arial;Wingdings;Arial;");
    auto history = ReadHistory(HistoryKey(hlBullets));
    // The count is checked before entry 0 is read, and also shows that a single pick is recorded
    // just once.
    ASSERT_TRUE(history && history->Count() == 1);
    EXPECT_EQ((*history)[0], BulletToText("Wingdings", "\x9F"));
}

} // namespace
} // namespace kym

// --- Wiring: the panel on a window, the start-up hooks, copying an appearance

#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "display/fConfig.h"
#include "editor/fHotSpot.h"
#include "editor/fNewFontSettings.h"
#include "editor/uEditorDialogHooks.h"
#include "scheduler/fScheduler.h"

namespace kym {
namespace {

// Connects a font panel to a real edit window and clicks one style button. The panel must pick up
// the window's current line and caret, change the text through the window, and leave a single undo
// step.
TEST_F(ItemDialogsTest, FontPanelFollowsTheWindowsCaretAndRecordsUndo)
{
    auto page = std::make_unique<TTextPage>();
    page->Width = 320;
    page->Height = 240;
    TTextLine* line = page->AddLine();
    line->Rect = TRect{10, 10, 200, 40};
    TTextPhrase* p = page->AddPhrase(*line);
    p->Text = "WXYZ";
    p->TextLength = 4;
    p->Font.Set("Arial", 20);
    edittest::TEditFixture fx(std::move(page));
    line = fx.Window->Page()->FirstLine;
    fx.Window->SetCurrentItem(line);
    // Position 3 is just before "Y", the character that the underline is expected to reach.
    fx.Window->SetCaretIndex(3);
    const std::string before = edittest::PageBytes(*fx.Window->Page());
    TEditorSettings settings;
    settings.CaretFormatMode = 1;
    TfrmNewFontSettings panel(nullptr, settings);
    AttachFontPanel(panel, *fx.Window);
    // Showing the panel hands it the window's current line and caret, so both must be set before
    // this call.
    ShowFontPanel(panel, *fx.Window);
    EXPECT_EQ(panel.CurrentLine(), line);
    EXPECT_EQ(panel.Context().CaretOffset, 3);
    panel.fntUnderline->click();
    std::string shape;
    // Writes the phrases as text: each one ends with "|", and an underlined one gets "_" before
    // it. "WX|Y_|Z|" means that the one phrase was split in three and only "Y" was changed.
    for (TTextPhrase* q = line->FirstPhrase; q; q = q->Next)
        shape += q->Text + ((q->Font.Style & fsUnderline) ? "_" : "") + "|";
    EXPECT_EQ(shape, "WX|Y_|Z|");
    // Splitting the phrase and setting the style count together as one step, and a single Undo
    // joins the phrases again.
    EXPECT_EQ(fx.Window->UndoDepth(), 1u);
    fx.Window->Undo();
    EXPECT_EQ(edittest::PageBytes(*fx.Window->Page()), before);
}

// A selection made with Shift and the caret keys, backwards or forwards, is the range the
// font panel's size changes; Shift+Home and Shift+End select to the line's ends.
TEST_F(ItemDialogsTest, ShiftSelectionsInEitherDirectionTakeTheFontPanelsSize)
{
    // One row per selection: the caret's start, the keys pressed with Shift, and the expected
    // phrases, where "16" marks those with the new height.
    struct Case {
        const char* name;
        int32_t caret;
        std::vector<int> keys;
        const char* shape;
    };
    // Positions run from 1 before "W" to 5 after "Z". Two steps left from 5 and two steps right
    // from 3 both cover 3 to 5, which is "YZ". Home from 3 covers "WX", and End from 2 covers
    // "XYZ".
    const Case cases[] = {
        {"Shift+Left twice", 5, {Qt::Key_Left, Qt::Key_Left}, "WX|YZ16|"},
        {"Shift+Right twice", 3, {Qt::Key_Right, Qt::Key_Right}, "WX|YZ16|"},
        {"Shift+Home", 3, {Qt::Key_Home}, "WX16|YZ|"},
        {"Shift+End", 2, {Qt::Key_End}, "W|XYZ16|"},
    };
    for (const Case& c : cases) {
        // Each case needs a new page, because the size change splits the phrase and would alter
        // the next case's starting point.
        auto page = std::make_unique<TTextPage>();
        page->Width = 320;
        page->Height = 240;
        TTextLine* line = page->AddLine();
        line->Rect = TRect{10, 10, 200, 40};
        TTextPhrase* p = page->AddPhrase(*line);
        p->Text = "WXYZ";
        p->TextLength = 4;
        p->Font.Set("Arial", 20);
        edittest::TEditFixture fx(std::move(page));
        line = fx.Window->Page()->FirstLine;
        fx.Window->SetCurrentItem(line);
        fx.Window->SetCaretIndex(c.caret);
        for (int key : c.keys)
            QTest::keyClick(fx.Window->Surface(), Qt::Key(key), Qt::ShiftModifier);
        ASSERT_TRUE(fx.Window->CharSelection()) << c.name;
        TfrmNewFontSettings panel(nullptr, TEditorSettings{});
        AttachFontPanel(panel, *fx.Window);
        ShowFontPanel(panel, *fx.Window);
        // Changing the combo box text applies the size at once; no further button is pressed.
        panel.cbFontSize->setCurrentText("16");
        std::string shape;
        for (TTextPhrase* q = line->FirstPhrase; q; q = q->Next)
            shape += q->Text + (q->Font.Height == 16 ? "16" : "") + "|";
        EXPECT_EQ(shape, c.shape) << c.name;
    }
}

TEST_F(ItemDialogsTest, StartUpFillsTheConfigurationAndSchedulerHooks)
{
    // The hooks are emptied first, so finding them filled afterwards proves that the two install
    // calls did it.
    ConfigHooks().EditRectangle = nullptr;
    SchedulerHooks().AddHistory = nullptr;
    SchedulerHooks().HistoryPopup = nullptr;
    InstallEditorCommands();
    InstallSchedulerHistory();
    EXPECT_TRUE(ConfigHooks().EditRectangle);
    EXPECT_TRUE(SchedulerHooks().HistoryPopup);
    ASSERT_TRUE(SchedulerHooks().AddHistory);
    SchedulerHooks().AddHistory("C:\\Schedules\\a.sch");
    SchedulerHooks().AddHistory("C:\\Schedules\\b.sch");
    // The same path as the first, but in other letter case. It must not add a third entry, and the
    // first keeps both its place and its spelling.
    SchedulerHooks().AddHistory("c:\\schedules\\A.SCH");
    auto list = ReadHistory(HistoryKey(hlScheduler));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->Count(), 2);
    EXPECT_EQ((*list)[0], "C:\\Schedules\\a.sch");
    // The configuration's picker is the rectangle picker: Escape leaves the rectangle.
    TRect r{1, 2, 3, 4};
    // The picker blocks inside EditRectangle, so the Escape is arranged beforehand. The function
    // returns false until the window is visible, and true once the key was sent.
    kymtest::WhenReadyInLoop(
        [] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->isVisible() && top->objectName() == "frmRectangle") {
                    QTest::keyClick(top, Qt::Key_Escape);
                    return true;
                }
            return false;
        },
        "the rectangle picker");
    EXPECT_FALSE(ConfigHooks().EditRectangle(nullptr, r));
    EXPECT_EQ(r, (TRect{1, 2, 3, 4}));
    // The hooks are shared by the whole process, so they are emptied again for the tests that
    // follow.
    ConfigHooks().EditRectangle = nullptr;
    SchedulerHooks().AddHistory = nullptr;
    SchedulerHooks().HistoryPopup = nullptr;
}

TEST_F(ItemDialogsTest, CopyAppearanceTakesTheLineStyleAndTheFirstPhrasesFont)
{
    auto page = std::make_unique<TTextPage>();
    page->Width = 320;
    page->Height = 240;
    TTextLine* source = page->AddLine();
    source->Flags = lfBox | lfFilled;
    source->FillColor = 0x00FF00;
    source->Rect = TRect{10, 10, 100, 100};
    TTextPhrase* sp = page->AddPhrase(*source);
    sp->Text = "Hi";
    sp->Font.Set("Liberation Mono", 27, fsBold);
    sp->Color = 0x0000FF;
    TTextLine* picture = page->AddLine();
    picture->Flags = lfBox | lfFilled;
    picture->FillColor = 0xABCDEF;
    picture->Rect = TRect{150, 10, 250, 100};
    edittest::TEditFixture fx(std::move(page));
    // These two objects belong to no page; they only receive the copied appearance.
    TTextLine sampleLine;
    TTextPhrase samplePhrase;
    samplePhrase.Font.Set("Arial", 10);
    // Arranges a click in the window that CopyAppearanceFrom will open. The point is captured by
    // value because the inner function runs after this one has returned.
    auto clickAt = [](QPoint at) {
        kymtest::WhenReadyInLoop(
            [at] {
                for (QWidget* top : QApplication::topLevelWidgets())
                    if (top->isVisible() && top->windowTitle().startsWith("Please Click")) {
                        QTest::mouseClick(top, Qt::LeftButton, {}, at);
                        return true;
                    }
                return false;
            },
            "the \"Please Click\" window");
    };
    // (20, 20) falls in the first box, which spans 10 to 100 both ways and has a phrase.
    clickAt(QPoint(20, 20));
    EXPECT_TRUE(CopyAppearanceFrom(*fx.Window, nullptr, sampleLine, samplePhrase));
    EXPECT_EQ(sampleLine.FillColor, 0x00FF00u);
    EXPECT_EQ(samplePhrase.Font.GetName(), "Liberation Mono");
    EXPECT_EQ(samplePhrase.Color, 0x0000FFu);
    // The phrase's colour and font go to the sample line as well as to the sample phrase.
    EXPECT_EQ(sampleLine.TextColor, 0x0000FFu);
    EXPECT_EQ(sampleLine.Font.GetName(), "Liberation Mono");
    // A box without phrases: only the line style, the sample phrase stays.
    clickAt(QPoint(200, 20));
    // (200, 20) falls in the second box. The result is false because there was no phrase to copy,
    // although the fill colour has been taken over, so false does not mean that nothing changed.
    EXPECT_FALSE(CopyAppearanceFrom(*fx.Window, nullptr, sampleLine, samplePhrase));
    EXPECT_EQ(sampleLine.FillColor, 0xABCDEFu);
    EXPECT_EQ(samplePhrase.Font.GetName(), "Liberation Mono");
}

} // namespace
} // namespace kym

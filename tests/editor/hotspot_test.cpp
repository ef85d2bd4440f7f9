// The hot-spot dialog.
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "editor/fHotSpot.h"
#include "editor/uEditorCommands.h"
#include "editor/uEditDialogs.h"
#include "editor/uEditorDialogHooks.h"
#include "foundation/dutils_paths.h"
#include "model/uBasicTextPage.h"
#include "model/uHotSpots.h"
#include "tests/editor/dialogtest_helpers.h"
#include "tests/editor/edittest_helpers.h"

namespace kym {
namespace {

using dialogtest::WhenModal;

// Builds a page with a single hot-spot line that holds one phrase and a two-entry group. Each test
// edits that line through a modal dialog and then compares the line, the group or the bytes of the
// whole page. The last test opens the dialog from an edit window instead.
class HotSpotDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        Page.Width = 640;
        Page.Height = 480;
        Spot = Page.AddLine();
        Spot->Flags = lfBox | lfSpecial;
        Spot->Special = skHotSpot;
        Spot->Rect = TRect{10, 10, 160, 160};
        Spot->Param1 = 1;
        Spot->Param3 = 'K' | scCtrl;
        TTextPhrase* p = Page.AddPhrase(*Spot);
        p->Text = "Go";
        p->TextLength = 2;
        for (const char* name : {".\\Pages\\a.mvq", ".\\Pages\\b.mvq"}) {
            auto* e = new TGroupEntry();
            e->Name = name;
            // The first entry becomes the head and the next is appended to it, so Group() gives
            // a.mvq before b.mvq.
            if (!Spot->GroupEntries)
                Spot->GroupEntries = e;
            else
                Spot->GroupEntries->Append(e);
        }
    }
    // Copied when the fixture is constructed, before a test replaces a hook. TearDown puts the
    // copy back, so one test's OpenPicture does not answer in the next.
    TEditDialogHooks Kept = EditDialogHooks();
    void TearDown() override { EditDialogHooks() = Kept; }
    // The answer has to be arranged before Execute, which returns only when the dialog has ended.
    // The callback must therefore set a modal result itself; mrOk gives true here and mrCancel
    // false.
    bool Run(std::function<void(TfrmHotSpot&)> act)
    {
        TfrmHotSpot dlg;
        dlg.Page = &Page;
        WhenModal([&](QWidget*) { act(dlg); });
        return dlg.Execute(*Spot);
    }
    std::string Bytes() { return edittest::PageBytes(Page); }
    std::vector<std::string> Group()
    {
        std::vector<std::string> out;
        for (TGroupEntry* e = Spot->GroupEntries; e; e = e->Next)
            out.push_back(e->Name);
        return out;
    }
    dialogtest::TTempRegistry Registry;
    TTextPage Page;
    TTextLine* Spot = nullptr;
};

TEST_F(HotSpotDialogTest, CancelLeavesTheLineItsGroupAndPhrase)
{
    const std::string before = Bytes();
    // Stands in for the file picker behind the group's Add button. Returning true counts as a
    // chosen file, so the dialog really has a new entry to discard on Cancel.
    EditDialogHooks().OpenPicture = [](QWidget*, AnsiString& name, const AnsiString&) {
        name = "/tmp/c.mvq";
        return true;
    };
    EXPECT_FALSE(Run([](TfrmHotSpot& d) {
        EXPECT_EQ(d.grpHotSpotType->checkedId(), 1);
        EXPECT_EQ(d.HotKey->text(), "Ctrl+K");
        EXPECT_EQ(d.memoText->toPlainText(), "Go");
        d.grpHotSpotType->button(6)->click();
        d.chkCutPaper->setChecked(true);
        d.memoText->setPlainText("Other");
        d.btnGrpAddClick();
        d.SetModalResult(mrCancel);
    }));
    EXPECT_EQ(Bytes(), before);
}

TEST_F(HotSpotDialogTest, EnablingFollowsTheTypeAndOkStoresEverything)
{
    EditDialogHooks().OpenPicture = [](QWidget*, AnsiString& name, const AnsiString& filter) {
        EXPECT_EQ(filter, "Text Pages|*.pge;*.mvq;*.tpl");
        // The hook answers with an expanded path, while the group is expected to hold the
        // compacted form.
        name = ExpandDataPath(".\\Pages\\new.mvq");
        return true;
    };
    EXPECT_TRUE(Run([](TfrmHotSpot& d) {
        struct Case {
            int type;
            bool linked, group, cut;
        } cases[] = {{0, true, false, false}, {1, false, true, false}, {2, false, false, false},
                     {4, false, false, false}, {5, true, false, false}, {6, true, false, true}};
        for (const Case& c : cases) {
            d.grpHotSpotType->button(c.type)->click();
            EXPECT_EQ(d.grpLinkedFile->isEnabled(), c.linked) << c.type;
            EXPECT_EQ(d.grpGroup->isEnabled(), c.group) << c.type;
            EXPECT_EQ(d.chkCutPaper->isEnabled(), c.cut) << c.type;
        }
        EXPECT_FALSE(d.btnAppearance->isEnabled()) << "no appearance dialog installed";
        // Changing the type keeps the group; a new entry while the second is selected
        // becomes the second.
        d.grpHotSpotType->button(1)->click();
        d.grpList->setCurrentRow(1);
        d.btnGrpAddClick();
        // Type 6 disables the group box, yet the entry added under type 1 must still be stored on
        // OK.
        d.grpHotSpotType->button(6)->click();
        d.chkCutPaper->setChecked(true);
        QTest::keyClick(d.HotKey, Qt::Key_F5, Qt::ShiftModifier);
        d.memoText->setPlainText("Print me");
        d.Edit1->setText(QString::fromStdString(ExpandDataPath(".\\Docs\\menu.txt")));
        d.SetModalResult(mrOk);
    }));
    EXPECT_EQ(Spot->Param1, 6);
    // Bit 0 of Param2 carries the Cut Paper box; the other bits are masked out of the comparison.
    EXPECT_EQ(Spot->Param2 & 1, 1);
    // 0x74 is the Windows virtual-key code of F5, combined with the Shift bit.
    EXPECT_EQ(Spot->Param3, 0x74 | scShift);
    EXPECT_EQ(Spot->FirstPhrase->Text, "Print me");
    EXPECT_EQ(Spot->Text, CompactDataPath(ExpandDataPath(".\\Docs\\menu.txt")));
    // The new entry was added with row 1 selected, so it pushes b.mvq from second to third place.
    EXPECT_EQ(Group(), (std::vector<std::string>{".\\Pages\\a.mvq", CompactDataPath(ExpandDataPath(".\\Pages\\new.mvq")),
                                                 ".\\Pages\\b.mvq"}));
    // Saved and read back with the page.
    auto stream = Page.SaveToMemoryStream();
    // Loading reads from the current position, so the stream is rewound to its start first.
    stream->SetPosition(0);
    TTextPage back;
    back.LoadFromStream(*stream);
    ASSERT_NE(back.FirstLine, nullptr);
    EXPECT_EQ(back.FirstLine->Param1, 6);
    EXPECT_EQ(back.FirstLine->Param3, 0x74 | scShift);
    EXPECT_EQ(back.FirstLine->FirstPhrase->Text, "Print me");
}

TEST_F(HotSpotDialogTest, EmptyFileDeleteAndALineWithoutPhrases)
{
    EXPECT_TRUE(Run([](TfrmHotSpot& d) {
        d.Edit1->clear();
        d.grpList->setCurrentRow(0);
        d.btnGrpDeleteClick();
        d.SetModalResult(mrOk);
    }));
    EXPECT_EQ(Spot->Text, "");
    // Row 0 was a.mvq, so b.mvq has become the head of the list.
    EXPECT_EQ(Group(), (std::vector<std::string>{".\\Pages\\b.mvq"}));
    // A hot spot read from a file without phrases: empty text, a phrase of the page's default.
    while (TTextPhrase* p = Spot->FirstPhrase) {
        // The head moves on before the phrase is deleted, and clearing Next keeps the deletion to
        // this one phrase whatever its destructor does with a chain.
        Spot->FirstPhrase = p->Next;
        p->Next = nullptr;
        delete p;
    }
    // The unusual height 33 is the marker: finding it in the new phrase below shows that the font
    // came from DefaultPhrase.
    Page.DefaultPhrase->Font.Set("Liberation Serif", 33);
    EXPECT_TRUE(Run([](TfrmHotSpot& d) {
        EXPECT_EQ(d.memoText->toPlainText(), "");
        d.memoText->setPlainText("Now");
        d.SetModalResult(mrOk);
    }));
    ASSERT_NE(Spot->FirstPhrase, nullptr);
    EXPECT_EQ(Spot->FirstPhrase->Text, "Now");
    EXPECT_EQ(Spot->FirstPhrase->Font.Height, 33);
}

TEST_F(HotSpotDialogTest, InsertedHotSpotGoesAgainOnCancel)
{
    auto page = std::make_unique<TTextPage>();
    page->Width = 640;
    page->Height = 480;
    edittest::TEditFixture fx(std::move(page));
    // The window's Hotspot command through the installed dialog.
    dialogtest::TInstalledEditDialogs installed;
    const std::string before = edittest::PageBytes(*fx.Window->Page());
    WhenModal([](QWidget* w) { static_cast<TModalForm*>(w)->SetModalResult(mrCancel); });
    fx.Window->InsertHotSpot();
    // The command inserts the line before the dialog is answered, so Cancel has to take it out
    // again without leaving an undo step.
    EXPECT_EQ(fx.Window->UndoDepth(), 0u);
    EXPECT_EQ(edittest::PageBytes(*fx.Window->Page()), before);
    WhenModal([](QWidget* w) {
        auto* d = static_cast<TfrmHotSpot*>(w);
        d->memoText->setPlainText("Menu");
        d->grpHotSpotType->button(4)->click();
        d->SetModalResult(mrOk);
    });
    fx.Window->InsertHotSpot();
    TTextLine* spot = fx.Window->Page()->FirstLine;
    ASSERT_NE(spot, nullptr);
    EXPECT_TRUE(spot->IsSpecial(skHotSpot));
    EXPECT_EQ(spot->Param1, 4);
    // The new box is 150 by 150 and centred on the 640 by 480 page: the centre is (320, 240), and
    // 75 to each side gives 245 to 395 across and 165 to 315 down.
    EXPECT_EQ(spot->Rect, (TRect{245, 165, 395, 315}));
    EXPECT_EQ(spot->FirstPhrase->Text, "Menu");
    fx.Window->Undo();
    EXPECT_EQ(edittest::PageBytes(*fx.Window->Page()), before);
}

} // namespace
} // namespace kym

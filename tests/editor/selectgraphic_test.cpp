// Select Graphic and the picture dialogs offscreen, on pictures written by Qt and GBP packs
// written byte by byte.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <functional>

#include "editor/PicDlgs.h"
#include "editor/uGraphicSelect.h"
#include "model/uExtGraphic.h"
#include "model/uGBP.h"
#include "platform/gfx/graphics.h"
#include "platform/sys/paths.h"
#include "platform/ui/qtstrings.h"
#include "tests/common/qt_app.h"
#include "tests/editor/gbp_fixture.h"
#include "tests/foundation/dbtest_helpers.h"

namespace kym {
namespace {

using dbtest::ScratchDir;

// Queues act for the next turn of an event loop, which is the one Execute starts. Call it right
// before Execute, and keep whatever act refers to alive until that returns; act also has to close
// the dialog, or Execute goes on waiting.
void WhenSelectShown(std::function<void()> act)
{
    QTimer::singleShot(0, [act = std::move(act)] { act(); });
}

void WritePicture(const std::string& path, int width, int height, const char* format)
{
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(Qt::darkCyan);
    // The ASSERT leaves only this helper, not the test that called it, though the test is still
    // marked as failed.
    ASSERT_TRUE(image.save(QString::fromStdString(path), format));
}

// Both suites below are aliases of this fixture. Each test gets its own instance and fills its
// folder again in SetUp, so renames and deletions in one test do not reach the next.
class PictureFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        gbpfixture::RegisterPackFormat();
        SetDataRoot(Dir.Path());
        // Entries are numbered from 1 in this order, so Beta is 2 and is named by the pack's path,
        // a tab and -2.
        gbpfixture::WritePack(Dir + "faces.gbp", {"Alpha", "Beta", "Gamma"});
        WritePicture(Dir + "small.bmp", 20, 10, "BMP");
        std::filesystem::create_directory(Dir + "sub");
    }
    void TearDown() override { SetDataRoot(""); }

    // Gives the first row with this text, or -1. Rows can move when the list is rebuilt, so look
    // an item up again after a change instead of keeping its index.
    int IndexOf(const TfrmSelectGraphic& dialog, const AnsiString& text)
    {
        for (int i = 0; i < dialog.ItemCount(); ++i)
            if (dialog.ItemText(i) == text)
                return i;
        return -1;
    }
    ScratchDir Dir;
};

using SelectGraphicTest = PictureFixture;

TEST_F(SelectGraphicTest, PackEntriesAreItemsAndComeBackAsEntries)
{
    TfrmSelectGraphic dialog;
    dialog.Filter = "Pictures|*.bmp;*.gbp|All|*.*";
    // A full path supplies both the starting folder and the text of the name field.
    dialog.Filename = Dir + "small.bmp";
    WhenSelectShown([&] {
        EXPECT_EQ(dialog.Directory(), Dir.Path());
        EXPECT_EQ(QStringToAnsi(dialog.edtFilename->text()), "small.bmp");
        const int beta = IndexOf(dialog, "Beta");
        ASSERT_GE(beta, 0);
        ASSERT_NE(dialog.ItemNode(beta), nullptr);
        EXPECT_EQ(dialog.ItemNode(beta)->Number, 2);
        dialog.ChooseItem(beta);
        EXPECT_EQ(dialog.PicDimensions->text(), "2x2");
        EXPECT_TRUE(dialog.btnPreview->isEnabled());
        dialog.btnOKClick();
    });
    ASSERT_TRUE(dialog.Execute());
    // The result names the entry inside the pack, not the pack alone: the minus sign marks an
    // entry number. Files holds the same single name, and FilterIndex counts from 1.
    EXPECT_EQ(dialog.Filename, Dir + "faces.gbp\t-2");
    EXPECT_EQ(dialog.Files, (std::vector<AnsiString>{Dir + "faces.gbp\t-2"}));
    EXPECT_EQ(dialog.FilterIndex, 1);

    TfrmSelectGraphic again;
    again.Filter = dialog.Filter;
    // The same form of name works as input: -3 opens the pack and selects Gamma, and the name
    // field shows the entry's name instead of the file's.
    again.Filename = Dir + "faces.gbp\t-3";
    WhenSelectShown([&] {
        EXPECT_EQ(QStringToAnsi(again.edtFilename->text()), "Gamma");
        ASSERT_NE(again.treeFiles->currentItem(), nullptr);
        EXPECT_EQ(QStringToAnsi(again.treeFiles->currentItem()->text(0)), "Gamma");
        again.btnCancel->click();
    });
    EXPECT_FALSE(again.Execute());
}

TEST_F(SelectGraphicTest, TypedNamesFoldersAndOkChecks)
{
    TfrmSelectGraphic dialog;
    dialog.Filter = "Pictures|*.bmp;*.ico|All|*.*";
    dialog.Options = ofFileMustExist;
    std::vector<AnsiString> messages;
    dialog.ShowMessage = [&](const AnsiString& m) { messages.push_back(m); };
    dialog.SetDirectory(Dir.Path());
    WhenSelectShown([&] {
        dialog.edtFilename->setText("sub/");
        // setText does not emit textEdited, so the test emits it by hand to look like typing.
        dialog.edtFilename->textEdited("sub/");
        dialog.btnOKClick();
        EXPECT_EQ(dialog.Directory(), Dir + "sub/") << "a folder moves the list and keeps the dialog open";
        EXPECT_EQ(dialog.edtFilename->text(), "");
        dialog.edtFilename->setText("pic");
        dialog.edtFilename->textEdited("pic");
        dialog.btnOKClick();
        // A name without an extension gets the one of the filter's first pattern: pic becomes
        // pic.bmp. Filename already holds it although the check then refuses it and the dialog
        // stays open.
        EXPECT_EQ(dialog.Filename, Dir + "sub/pic.bmp");
        // One message in all, so moving into the folder raised none.
        EXPECT_EQ(messages, (std::vector<AnsiString>{"You must select an existing file."}));
        dialog.btnCancel->click();
    });
    EXPECT_FALSE(dialog.Execute());

    TfrmSelectGraphic save;
    save.Options = ofOverwritePrompt;
    save.ShowMessage = [&](const AnsiString& m) { messages.push_back(m); };
    save.Filename = Dir + "faces.gbp\t-1";
    WhenSelectShown([&] {
        save.btnOKClick();
        // The refusal comes for a pack entry whatever the overwrite option says about ordinary
        // files.
        EXPECT_EQ(messages.back(), "Cannot overwrite a file inside a graphic package");
        save.btnCancel->click();
    });
    EXPECT_FALSE(save.Execute());
}

// The click handlers are called directly, without Execute, and the question hooks are replaced so
// that no real dialog waits for an answer.
TEST_F(SelectGraphicTest, FoldersAndRenamesStayInTheFolder)
{
    TfrmSelectGraphic dialog;
    std::vector<AnsiString> messages;
    dialog.ShowMessage = [&](const AnsiString& m) { messages.push_back(m); };
    dialog.Confirm = [](const AnsiString&) { return true; };
    dialog.SetDirectory(Dir + "sub/");
    dialog.NewFolderClick();
    // The name is taken the second time, so the new folder gets the number 2.
    dialog.NewFolderClick();
    EXPECT_TRUE(std::filesystem::is_directory(Dir + "sub/New Folder"));
    EXPECT_TRUE(std::filesystem::is_directory(Dir + "sub/New Folder 2"));

    dialog.SetDirectory(Dir.Path());
    const int small = IndexOf(dialog, "small.bmp");
    ASSERT_GE(small, 0);
    // Each of these is a path or a dot name rather than a plain file name; accepting one could
    // move the file out of its folder.
    for (const char* bad : {"../escaped.bmp", "..", ".", "a\\b.bmp"}) {
        // The hook returns the answer through value, and true means the user confirmed it. bad is
        // captured by value, so each round has its own name.
        dialog.AskName = [bad](const AnsiString&, const AnsiString&, AnsiString& value) {
            value = bad;
            return true;
        };
        dialog.RenameFileClick(small);
        EXPECT_EQ(messages.back(), kRenameFileError) << bad;
    }
    EXPECT_TRUE(std::filesystem::exists(Dir + "small.bmp"));
    EXPECT_FALSE(std::filesystem::exists(Dir.Path() + "../escaped.bmp"));

    dialog.AskName = [](const AnsiString&, const AnsiString&, AnsiString& value) {
        value = "renamed.bmp";
        return true;
    };
    // The refused renames left the rows alone, so the index found before them still fits.
    dialog.RenameFileClick(small);
    EXPECT_TRUE(std::filesystem::exists(Dir + "renamed.bmp"));
    EXPECT_EQ(dialog.Filename, Dir + "renamed.bmp");

    // The folder list: the drive's root line, then the folders below.
    int subRow = -1;
    for (int r = 0; r < dialog.DirList->count(); ++r)
        if (dialog.DirList->item(r)->text().trimmed() == "sub")
            subRow = r;
    // Row 0 is the root line, so a real folder has to come after it; this also catches the -1 of a
    // failed search.
    ASSERT_GT(subRow, 0);
    dialog.AskName = [](const AnsiString&, const AnsiString&, AnsiString& value) {
        value = "..";
        return true;
    };
    dialog.RenameFolderClick(subRow);
    EXPECT_TRUE(std::filesystem::is_directory(Dir + "sub"));
    dialog.DeleteFileClick(IndexOf(dialog, "renamed.bmp"));
    EXPECT_FALSE(std::filesystem::exists(Dir + "renamed.bmp"));
    // Alpha is only an entry, and deleting its file would take Beta and Gamma with it.
    dialog.DeleteFileClick(IndexOf(dialog, "Alpha"));
    EXPECT_TRUE(std::filesystem::exists(Dir + "faces.gbp")) << "pack entries are not deleted";
}

using PictureDialogTest = PictureFixture;

TEST_F(PictureDialogTest, OpenDialogPreviewsUpToTwoMegabytes)
{
    WritePicture(Dir + "large.bmp", 1024, 1024, "BMP");
    // 1024 x 1024 pixels at 3 bytes each are 3,145,728 bytes, which puts the file above the limit
    // of the automatic preview.
    ASSERT_GT(std::filesystem::file_size(Dir + "large.bmp"), 3000000u);
    TOpenPictureDialog dialog;
    EXPECT_EQ(dialog.PicturePanel->parentWidget(), &dialog);
    std::vector<QString> previews;
    dialog.ShowPreview = [&](TPicture& picture, const QString& caption) {
        EXPECT_EQ(picture.Width(), 1024);
        previews.push_back(caption);
    };
    dialog.SelectionChange(Dir + "large.bmp");
    EXPECT_EQ(dialog.PictureLabel->text(), "Picture:");
    // Selecting the large file loads nothing, so the label has no size. The preview button still
    // loads it on request, as the 1024 in the caption shows.
    EXPECT_EQ(dialog.Picture()->Graphic(), nullptr);
    dialog.PreviewClick();
    EXPECT_EQ(previews, (std::vector<QString>{"Preview - 1024x1024"}));

    dialog.SelectionChange(Dir + "small.bmp");
    EXPECT_EQ(dialog.PictureLabel->text(), " (20x10)");
    EXPECT_TRUE(dialog.PreviewButton->isEnabled());
    dialog.SelectionChange(Dir + "nothing.bmp");
    EXPECT_EQ(dialog.PictureLabel->text(), "Picture:");
    EXPECT_FALSE(dialog.PreviewButton->isEnabled());
    // Centring gives (188 - 20) / 2 = 84 and (140 - 10) / 2 = 65.
    EXPECT_EQ(PictureBoxRect(20, 10, 188, 140), (TRect{84, 65, 104, 75})) << "a small picture is centred unscaled";
    // The width sets the scale: 188 / 400 = 0.47, and 100 * 0.47 = 47 for the height. A picture
    // that was scaled down sits at the top left instead of the centre.
    EXPECT_EQ(PictureBoxRect(400, 100, 188, 140), (TRect{0, 0, 188, 47}));
}

TEST_F(PictureDialogTest, ExtendedDialogsSwitchToSelectGraphicWithPacks)
{
    TExtOpenPictureDialog open;
    open.FileName = Dir + "small.bmp";
    open.OnGetLabel = [](QObject*, const AnsiString&, AnsiString& label) { label += "!"; };
    open.RunSelectGraphic = [&](TfrmSelectGraphic& dialog) {
        // The dialog is created inside open.Execute, so this hook is the first place where the
        // test can reach it and queue its actions.
        WhenSelectShown([&dialog] {
            for (int i = 0; i < dialog.ItemCount(); ++i)
                if (dialog.ItemText(i) == "Alpha")
                    dialog.ChooseItem(i);
            dialog.btnOKClick();
        });
        return dialog.Execute();
    };
    ASSERT_TRUE(open.Execute());
    EXPECT_TRUE(open.UsedSelectGraphic());
    EXPECT_EQ(open.FileName, Dir + "faces.gbp\t-1");
    open.SelectionChange(Dir + "small.bmp");
    // The label event runs after the size text is made and can extend it.
    EXPECT_EQ(open.PictureLabel->text(), " (20x10)!");

    // Without pack formats and without a filter event the file dialog runs.
    UnregisterGraphicFormat(GraphicClassOf<TGBP>());
    TExtSavePictureDialog save;
    bool fileDialog = false;
    save.RunFileDialog = [&](QFileDialog& dialog) {
        fileDialog = true;
        EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
        EXPECT_NE(dialog.findChild<QWidget*>("PicturePanel"), nullptr);
        // False stands for a cancelled file dialog, and Execute passes it on.
        return false;
    };
    EXPECT_FALSE(save.Execute());
    EXPECT_TRUE(fileDialog);
    EXPECT_FALSE(save.UsedSelectGraphic());

    // A filter event switches even without packs.
    save.OnFilter = [](QObject*, const AnsiString& name) { return name.find("small") != AnsiString::npos; };
    save.InitialDir = Dir.Path();
    save.RunSelectGraphic = [&](TfrmSelectGraphic& dialog) {
        WhenSelectShown([&dialog] {
            // Only small.bmp contains "small", so the event has kept the pack file out of the
            // list.
            EXPECT_EQ(dialog.ItemCount(), 1);
            dialog.btnCancel->click();
        });
        return dialog.Execute();
    };
    EXPECT_FALSE(save.Execute());
    EXPECT_TRUE(save.UsedSelectGraphic());
    // Graphic formats are registered for the whole process, so the pack format is put back for
    // later tests.
    gbpfixture::RegisterPackFormat();
}

} // namespace
} // namespace kym

// The batch editor of the program's menu chooses a job's source in the open dialog that
// previews pages and pictures.
#include "app/uProgram.h"

#include "display/uMenuCommands.h"
#include "foundation/dutils_paths.h"
#include "foundation/uDisplayArea.h"
#include "editor/PicDlgs.h"
#include "model/uBasicTextPage.h"
#include "model/uPageFile.h"
#include "platform/gfx/graphics.h"
#include "platform/sys/paths.h"
#include "platform/ui/qtstrings.h"
#include "remote/uBatchEditor.h"

#include "tests/common/qt_app.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace kym {
namespace {

namespace fs = std::filesystem;

// Writes a page file as the signature followed by the page's own stream. The one filled box takes
// its size from the page, so it covers the page whatever its default width and height.
void WritePage(const fs::path& file)
{
    std::unique_ptr<TTextPage> page = PageClass();
    TTextLine* box = page->AddLine();
    box->Flags = lfBox | lfFilled;
    box->FillColor = 0x0000FF;
    box->Rect = TRect{0, 0, page->Width, page->Height};
    std::ofstream out(file, std::ios::binary);
    const uint32_t signature = kPageSignature;
    out.write(reinterpret_cast<const char*>(&signature), sizeof signature);
    std::unique_ptr<TMemoryStream> bytes = page->SaveToMemoryStream();
    out.write(reinterpret_cast<const char*>(bytes->Memory()), std::streamsize(bytes->Size()));
}

// Filled in by the timer callback while the dialogs are open and checked once the batch editor has
// returned.
struct TPreviewSeen {
    bool PictureDialog = false;
    QString PageLabel, PictureLabel;
    AnsiString Source;
};

// The batch editor blocks its caller, so a 20 ms timer plays the operator. Each tick looks at the
// active modal window: the editor is first asked for a source, the file dialog then previews both
// files and accepts the page, and the editor, active again, yields the chosen source and is
// closed.
TEST(ProgramBatchEditorTest, TheSourceChooserPreviewsPagesAndPictures)
{
    TestApplication();
    InstallProgram();
    const fs::path root = fs::path(std::getenv("KYM_TEST_PROCESS_FOLDER")) / "data";
    fs::create_directories(root / "Pages");
    SetDataRoot(root.string() + "/");
    SetDisplayArea(TRect{0, 0, 640, 480}); // the program takes the screen's at start
    const fs::path page = root / "Pages" / "show.mvq";
    const fs::path picture = root / "Pages" / "ring.png";
    WritePage(page);
    // The size matters: 40 by 30 pixels is what the expected label " (40x30)" reports.
    QImage(40, 30, QImage::Format_RGB32).save(QString::fromStdString(picture.string()));

    TPreviewSeen seen;
    bool asked = false;
    int ticks = 0;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        // The count goes up on every tick, modal window or not, so the limit falls after about 8
        // seconds (400 ticks of 20 ms). From then on each tick closes one window, which also
        // unwinds a dialog opened over the editor.
        if (++ticks > 400 && modal != nullptr) {
            modal->close(); // nothing came: fail, not hang
            return;
        }
        if (auto* editor = dynamic_cast<TfrmBatchEditor*>(modal)) {
            if (!asked) {
                asked = true;
                // Deferred so that this callback returns before the chooser opens; the timer can
                // then tick on inside the chooser's own event loop.
                QTimer::singleShot(0, editor, [editor] { editor->lecMenu(0, bcolSource); });
                return;
            }
            // After 200 ticks, about 4 seconds, the editor is closed even without a source; Source
            // then stays empty and the last check fails.
            if (!editor->lecGetColumnData(0, bcolSource).empty() || ticks > 200) {
                seen.Source = editor->lecGetColumnData(0, bcolSource);
                // Questions put through Ask during the close get No at once, with no further
                // dialog for the timer to handle.
                editor->Ask = [](const AnsiString&, bool) { return int32_t(mrNo); };
                editor->close();
            }
            return;
        }
        if (auto* dialog = dynamic_cast<QFileDialog*>(modal)) {
            auto* preview = dynamic_cast<TOpenPictureDialog*>(dialog);
            seen.PictureDialog = preview != nullptr;
            if (preview != nullptr) {
                preview->SelectionChange(picture.string());
                seen.PictureLabel = preview->PictureLabel->text();
                preview->SelectionChange(page.string());
                seen.PageLabel = preview->PictureLabel->text();
            }
            // Typed into the name field, as a user does: selectFile leaves that field alone
            // once it has the focus, which the dialog gives it as soon as it is active.
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            if (name != nullptr)
                name->setText(QString::fromStdString(page.string()));
            else
                dialog->selectFile(QString::fromStdString(page.string()));
            // Called by name because QFileDialog declares accept as protected.
            QMetaObject::invokeMethod(dialog, "accept");
        }
    });
    driver.start(20);
    MenuHooks().BatchEditor(nullptr);
    driver.stop();
    // Expanded while the data root is still the test's folder; the next line resets it.
    const AnsiString chosen = ExpandDataPath(".\\Pages\\show.mvq");
    SetDataRoot("");

    EXPECT_TRUE(seen.PictureDialog) << "the source is chosen in a plain file dialog";
    EXPECT_EQ(seen.PictureLabel, " (40x30)");
    EXPECT_NE(seen.PageLabel, "Picture:") << "the page is not previewed";
    EXPECT_NE(seen.PageLabel, "") << "the page is not previewed";
    EXPECT_EQ(seen.Source, chosen);
}

} // namespace
} // namespace kym

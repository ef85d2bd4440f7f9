// Web posting from the Graphic Scheduler of the started program, with its default "Only use
// JPEG images": the demo content's pages and a page typed and saved in the page editor are
// posted into a folder, and every page link of the index leads to a JPEG of that page's
// picture.
#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "editor/fEditWindow.h"
#include "foundation/dutils_paths.h"
#include "foundation/uDisplayArea.h"
#include "editor/uKymTextEditor.h"
#include "foundation/ui/frmCancelClose.h"
#include "foundation/ui/uLogWindow.h"
#include "model/uBasicTextPage.h"
#include "model/uPageFile.h"
#include "model/uSched.h"
#include "net/ui/fInternetPost.h"
#include "platform/rtl/strings.h"
#include "platform/sys/shell.h"
#include "scheduler/fScheduler.h"
#include "tests/app/started_program.h"

namespace kym::program_web_posting {
namespace {

namespace fs = std::filesystem;
using started_program::StartedProgram;

class ProgramWebPosting : public StartedProgram {
protected:
    void SetUp() override
    {
        StartedProgram::SetUp();
        int code = -1;
        const int pid = SpawnProgram({KYM_MAKE_DEMO_CONTENT, Root, "--size", "640x360"});
        ASSERT_TRUE(pid > 0 && WaitProgram(pid, 120000, code) && code == 0) << "make_demo_content failed";
        // A display of the demo pages' size: the editor's new page takes it.
        SetDisplayArea(TRect{0, 0, 640, 360});
    }
};

std::string FileText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The mean difference of the colour channels of two pictures of one size (0 to 255), taken
// over blocks of 8 x 8 pixels: the JPEG keeps each block's colour, not each pixel's.
double MeanDifference(const QImage& fullA, const QImage& fullB)
{
    const QSize blocks(fullA.width() / 8, fullA.height() / 8);
    const QImage a = fullA.scaled(blocks, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage b = fullB.scaled(blocks, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * a.width() * a.height());
}

// The page file's picture as the program renders it.
QImage PagePicture(const AnsiString& file)
{
    std::unique_ptr<TTextPage> page = LoadPageFile(file);
    if (!page)
        return {};
    std::unique_ptr<TPageBitmap> bitmap = BuildPageBitmap(page.get(), false, nullptr, 0);
    if (!bitmap || bitmap->Empty())
        return {};
    QImage picture(bitmap->Width(), bitmap->Height(), QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, bitmap->Image().GetArgb(x, y) | 0xFF000000u);
    return picture;
}

TEST_F(ProgramWebPosting, EveryPageLinkOfTheIndexLeadsToTheJPEGOfItsPage)
{
    // A page typed in the page editor and saved beside the demo pages.
    {
        TKymTextEditor frame(nullptr, false, 0);
        frame.show();
        frame.btnNewClick();
        TfrmEditWindow* typed = frame.EditWindows().at(0);
        QTest::keyClicks(typed->Surface(), "Posted to the web");
        typed->ChooseSaveName = [this](AnsiString& name) {
            name = Root + "Pages/Typed.mvq";
            return true;
        };
        ASSERT_TRUE(typed->SavePage());
    }

    const fs::path site = fs::path(Root) / "site";
    TfrmScheduler scheduler(nullptr);
    scheduler.show();
    ASSERT_TRUE(scheduler.LoadSchedule(Root + "Schedule.scd", false));
    ASSERT_NE(scheduler.Edit().InsertEntry(smFile, ".\\Pages\\Typed.mvq", 0, 0), nullptr);

    kymtest::WhenModalOf<TfrmInternetPost>(
        [&](TfrmInternetPost* dialog) {
            EXPECT_TRUE(dialog->chkBoxes[5]->isChecked()) << "JPEG images only is not the default";
            dialog->edtRootPath->setText(QString::fromStdString(site.string() + "/"));
            dialog->edtRootSched->setText("index.htm");
            QTest::mouseClick(dialog->btnOK, Qt::LeftButton);
        },
        "the Internet Post dialog");
    bool closed = false;
    AnsiString logText;
    kymtest::WhenReady(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* log = dynamic_cast<TfrmPostLog*>(w); log && log->isVisible() &&
                                                               log->frameCancelClose1->btnCancelClose->text() == "&Close") {
                    closed = true;
                    logText = log->log->Text();
                    QTest::mouseClick(log->frameCancelClose1->btnCancelClose, Qt::LeftButton);
                    return true;
                }
            return false;
        },
        "the posting to end");
    scheduler.Action("actInternetPost")->trigger();
    ASSERT_TRUE(closed);

    const std::string index = FileText(site / "index.htm");
    const std::regex link("<a href=\"([^\"]+)\">");
    int pages = 0;
    for (auto it = std::sregex_iterator(index.begin(), index.end(), link); it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[1];
        SCOPED_TRACE(name);
        ++pages;
        ASSERT_EQ(ExtractFileExt(name), ".jpg");
        std::string file = name;
        std::replace(file.begin(), file.end(), '\\', '/');
        const QImage posted(QString::fromStdString((site / file).string()), "JPEG");
        ASSERT_FALSE(posted.isNull()) << "no JPEG at the link; the posting's log:\n" << logText;
        // The posted names are lower case; the page files are found as the program finds them.
        const QImage expected = PagePicture(ExpandDataPath(".\\" + ChangeFileExt(name, ".mvq")));
        ASSERT_FALSE(expected.isNull());
        ASSERT_EQ(posted.size(), expected.size());
        EXPECT_LT(MeanDifference(posted.convertToFormat(QImage::Format_RGB32), expected), 3.0)
            << "the JPEG is not the page's picture";
    }
    EXPECT_EQ(pages, 4) << index;
}

} // namespace
} // namespace kym::program_web_posting

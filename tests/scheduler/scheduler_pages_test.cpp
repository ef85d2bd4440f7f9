// The scheduler on the demo pages (written by the program's demo-content tool), with the data
// root set and the working folder being the pages folder, as in the program: the files panel
// and the page picker list the pages with their thumbnails, and File Details keeps an entry's
// stored name and its thumbnail.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QTimer>

#include "editor/uEditorDialogs.h"
#include "editor/uGraphicSelect.h"
#include "foundation/uConfig.h"
#include "model/uMVQ.h"
#include "platform/sys/paths.h"
#include "scheduler/dDetails.h"
#include "scheduler/fScheduler.h"
#include "scheduler/uEntryDialogs.h"
#include "tests/common/qt_app.h"
#include "tests/scheduler/entry_dialog_helpers.h"

using namespace kym;
using namespace kymtest;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kDemoPages = {"Demo1-Welcome.mvq", "Demo2-Picture.mvq", "Demo3-Patterns.mvq"};

struct DemoScene {
    fs::path root = fs::temp_directory_path() / ("kym_schedpages_" + std::to_string(::getpid()));
    fs::path keptFolder = fs::current_path();
    bool keptReload = false;
    std::unique_ptr<TfrmScheduler> form;
    DemoScene()
    {
        TestApplication();
        fs::remove_all(root);
        QProcess tool;
        tool.start(KYM_MAKE_DEMO_CONTENT, {QString::fromStdString(root.string()), "--size", "640x360"});
        EXPECT_TRUE(tool.waitForFinished(60000) && tool.exitCode() == 0) << tool.readAll().toStdString();
        SetDataRoot(root.string() + "/");
        fs::current_path(root / "Pages");
        InstallEntryDialogs();
        if (Config) {
            keptReload = Config->ReloadPages;
            Config->ReloadPages = false;
        }
        form = std::make_unique<TfrmScheduler>(nullptr);
        form->resize(1024, 768);
        form->FilesFolder = (root / "Pages").string() + "/";
        form->FillFilesGrid();
        form->show();
        QApplication::processEvents();
    }
    ~DemoScene()
    {
        if (form)
            form->Edit().SetModified(false);
        form.reset();
        if (Config)
            Config->ReloadPages = keptReload;
        EntryDialogHooks() = TEntryDialogHooks{};
        SchedulerHooks() = TSchedulerHooks{};
        fs::current_path(keptFolder);
        SetDataRoot("");
        fs::remove_all(root);
    }
    // Fires the grid's request for a box's picture, as its first paint does.
    static bool HasThumbnail(TBoxSchedule* grid, int32_t i)
    {
        if (!grid->Item(i).HasPicture() && grid->OnRequestData)
            grid->OnRequestData(i);
        return grid->Item(i).HasPicture() && !grid->Item(i).Picture()->isNull();
    }
};

TEST(SchedulerPagesTest, FilesPanelListsTheDemoPagesWithThumbnails)
{
    const int32_t keptHooks = MVQHookCount();
    {
        DemoScene s;
        // The default filter is the first of all registered picture formats, pages included.
        EXPECT_NE(s.form->Filter.find("*.mvq"), AnsiString::npos) << s.form->Filter;
        std::vector<std::string> listed;
        for (int32_t i = 0; i <= s.form->scdFiles->MaxRange(); ++i) {
            const std::string name = s.form->scdFiles->Item(i).Caption();
            if (name.size() > 4 && name.substr(name.size() - 4) == ".mvq") {
                listed.push_back(name);
                EXPECT_TRUE(DemoScene::HasThumbnail(s.form->scdFiles, i)) << name;
            }
        }
        EXPECT_EQ(listed, kDemoPages);
    }
    // The registration ends with the window.
    EXPECT_EQ(MVQHookCount(), keptHooks);
}

TEST(SchedulerPagesTest, PageEntryPickerListsTheDemoPagesAndInsertsTheChosenOne)
{
    DemoScene s;
    const fs::path root = s.root;
    // The page picker of the editor's dialogs, as the program's start-up installs it.
    InstallEditorDialogs([] { return AnsiString("Software\\Kym\\Test"); }, [] { return AnsiString(); });
    std::vector<std::string> listed;
    bool shown = false;
    WhenShown<TfrmSelectGraphic>([&](TfrmSelectGraphic* d) {
        shown = true;
        EXPECT_EQ(d->windowTitle().toStdString(), "Select Page or Graphic");
        EXPECT_EQ(fs::path(d->Directory()).lexically_normal(), fs::path(root.string() + "/Pages/").lexically_normal());
        for (int i = 0; i < d->ItemCount(); ++i)
            listed.push_back(d->ItemText(i));
        bool chosen = false;
        for (int i = 0; i < d->ItemCount(); ++i)
            if (d->ItemText(i) == kDemoPages[0]) {
                d->ChooseItem(i);
                chosen = true;
            }
        if (chosen)
            d->btnOKClick();
        else
            d->reject();
    });
    // Nothing shown: every modal window is closed so that the test fails at once.
    QTimer::singleShot(30000, [] {
        while (QWidget* w = QApplication::activeModalWidget())
            w->close();
    });
    s.form->Action("actEntry")->trigger();
    ASSERT_TRUE(shown) << "the page picker is not Select Graphic";
    for (const std::string& page : kDemoPages)
        EXPECT_NE(std::find(listed.begin(), listed.end(), page), listed.end()) << page;
    ASSERT_EQ(s.form->Edit().Count(), 1);
    EXPECT_EQ(s.form->Edit().Entry(0)->Name, ".\\Pages\\Demo1-Welcome.mvq");
}

TEST(SchedulerPagesTest, FileDetailsOKKeepsTheStoredNameAndTheThumbnail)
{
    DemoScene s;
    s.form->Edit().InsertEntry(smFile, ".\\Pages\\Demo1-Welcome.mvq", 0, 5);
    ASSERT_EQ(s.form->Edit().Count(), 1);
    EXPECT_TRUE(DemoScene::HasThumbnail(s.form->scdData, 0));
    std::string shownName;
    WhenShown<TfrmDetailFile>([&](TfrmDetailFile* d) {
        shownName = d->edtFilename->text().toStdString();
        ClickOK(d);
    });
    QTimer::singleShot(30000, [] {
        while (QWidget* w = QApplication::activeModalWidget())
            w->close();
    });
    s.form->scdData->SetItemIndex(0);
    QApplication::processEvents();
    QTest::mouseClick(s.form->scdData, Qt::LeftButton, {}, s.form->scdData->ZoomRect(0).center());
    EXPECT_EQ(shownName, (s.root / "Pages" / "Demo1-Welcome.mvq").string());
    EXPECT_EQ(s.form->Edit().Entry(0)->Name, ".\\Pages\\Demo1-Welcome.mvq");
    EXPECT_TRUE(DemoScene::HasThumbnail(s.form->scdData, 0)) << "the thumbnail is gone after OK";
    // Once more, now that the entry went through the dialog.
    WhenShown<TfrmDetailFile>([](TfrmDetailFile* d) { ClickOK(d); });
    QTest::mouseClick(s.form->scdData, Qt::LeftButton, {}, s.form->scdData->ZoomRect(0).center());
    EXPECT_EQ(s.form->Edit().Entry(0)->Name, ".\\Pages\\Demo1-Welcome.mvq");
}

} // namespace

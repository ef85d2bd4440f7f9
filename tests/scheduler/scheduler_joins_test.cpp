// The Graphic Scheduler's commands reach their real dialogs through the scheduler library's own
// installs: web posting, the comment editor, the regions' folder browser, the Internet
// dialog's web window, the crawl dialog's placing preview and a nested editor's Revert; every
// dialog seam of the scheduler holds its real dialog unless a test replaces it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include "display/fHCrawl.h"
#include "display/fWebBrowser.h"
#include "display/uDisplay.h"
#include "display/uViewCrawl.h"
#include "display/uWebView.h"
#include "foundation/dutils_paths.h"
#include "foundation/uConfig.h"
#include "model/uBasicTextPage.h"
#include "model/uPageFile.h"
#include "foundation/ui/frmCancelClose.h"
#include "net/ui/fInternetPost.h"
#include "platform/rtl/mathutil.h"
#include "platform/rtl/streams.h"
#include "platform/sys/dynlib.h"
#include "platform/sys/paths.h"
#include "platform/ui/forms.h"
#include "scheduler/dDetails.h"
#include "scheduler/dDevices.h"
#include "scheduler/fScheduler.h"
#include "scheduler/fScreenRegions.h"
#include "scheduler/uEntryDialogs.h"
#include "scheduler/uFixSchedule.h"
#include "scheduler/uMigrate.h"
#include "scheduler/uMultiVGA.h"
#include "scheduler/uSchedMaint.h"
#include "scheduler/uSchedulerPreviews.h"
#include "tests/common/qt_app.h"
#include "tests/scheduler/entry_dialog_helpers.h"

using namespace kym;
using namespace kymtest;
namespace fs = std::filesystem;

namespace {

// Answers whatever window the handler recognises while an action runs, polling every 10 ms up
// to a deadline; past it every open modal window and display window is closed so that the test
// fails at once. (Qt fires no timer again while its own slot runs: a handler whose action opens
// the next window starts that action from a timer of its own.)
class Answerer {
public:
    using THandler = std::function<bool()>;
    // Polling starts here, so an Answerer must exist before the action that blocks in a window's
    // loop. Handlers in these tests capture locals by reference, so those locals have to be
    // declared before the Answerer and outlive it.
    explicit Answerer(THandler handler, int seconds = 20)
        : FHandler(std::move(handler)), FDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(seconds))
    {
        QObject::connect(&FTimer, &QTimer::timeout, [this] { Poll(); });
        FTimer.start(10);
    }
    // Tests ask this right after the action returns, because past the deadline the windows were
    // closed by force and the later checks would mislead.
    bool TimedOut() const { return FTimedOut; }

private:
    void Poll()
    {
        // The steady clock is used so that a change of the system time neither shortens nor
        // stretches the wait.
        if (std::chrono::steady_clock::now() > FDeadline) {
            FTimedOut = true;
            // Stopped first, so the closing below happens once and the handler is not called
            // again.
            FTimer.stop();
            // Windows can be nested, so closing goes on until no modal one is left. A display
            // window is ended through its FStopped flag instead, which its loop watches.
            while (QWidget* w = QApplication::activeModalWidget())
                w->close();
            for (QWidget* w : QApplication::allWidgets())
                if (auto* view = dynamic_cast<TfrmView*>(w))
                    view->FData->FStopped = true;
        } else {
            // The handler's result is not used, and it is called again on the next poll, so a
            // handler keeps a flag of its own to act just once per window.
            FHandler();
        }
    }

    // FTimer is declared after the handler and so destroyed before it: no poll can reach a handler
    // that is already gone.
    THandler FHandler;
    std::chrono::steady_clock::time_point FDeadline;
    QTimer FTimer;
    bool FTimedOut = false;
};

// Finds windows that are not modal, which activeModalWidget would miss. It returns the first
// visible widget of type T in no set order, so it suits types with one window open at a time, and
// gives null when there is none.
template <class T> T* Visible()
{
    for (QWidget* w : QApplication::allWidgets())
        if (auto* t = dynamic_cast<T*>(w); t && t->isVisible())
            return t;
    return nullptr;
}

struct Scratch {
    fs::path Dir;
    // The application object is made first, since widgets and timers need it. The folder name
    // joins the process id and a random number, so parallel runs and later tests do not share
    // files.
    Scratch()
    {
        TestApplication();
        Dir = fs::temp_directory_path() / ("kym_schedjoin_" + std::to_string(::getpid()) + "_" + std::to_string(std::rand()));
        fs::create_directories(Dir);
    }
    ~Scratch() { fs::remove_all(Dir); }
    std::string Path(const std::string& name) const { return (Dir / name).string(); }
};

// A scheduler window as the program opens it; the window must not reopen the schedule another
// test saved last.
struct Window : Scratch {
    // Scratch is the base, so the folder exists before the form is made and is removed after the
    // form is gone.
    std::unique_ptr<TfrmScheduler> Form;
    bool SavedReload = true;
    explicit Window(QWidget* owner = nullptr, bool nested = false)
    {
        // Config may be null. Where it exists, ReloadPages is switched off before the form is
        // constructed, because the form must not see the old value while it starts.
        if (Config) {
            SavedReload = Config->ReloadPages;
            Config->ReloadPages = false;
        }
        Form = std::make_unique<TfrmScheduler>(owner, nested);
        Form->resize(1024, 768);
        Form->FilesFolder = Dir.string();
        Form->show();
        // Lets the pending show and resize events take effect before a test uses the window.
        QApplication::processEvents();
    }
    ~Window()
    {
        // With the modified mark cleared, the form goes away without unsaved changes to ask about.
        // It is destroyed while ReloadPages is still off, and the saved value comes back last.
        Form->Edit().SetModified(false);
        Form.reset();
        if (Config)
            Config->ReloadPages = SavedReload;
    }
};

// Writes a crawl file with one line of text: the page signature comes first, then the page itself.
// The stream closes when it leaves scope, so the file is complete when the function returns.
void WriteCrawlFile(const std::string& path)
{
    TTextPage page;
    page.Width = 320;
    page.Height = 240;
    TTextLine* line = page.AddLine();
    TTextPhrase* phrase = page.AddPhrase(*line);
    phrase->Text = "Doors open at seven";
    phrase->Font.Set("Arial", 20);
    phrase->Color = clWhite;
    TFileStream out(path, fmCreate);
    // WriteBuffer takes an address, so the constant is copied into a variable first.
    const uint32_t signature = kPageSignature;
    out.WriteBuffer(&signature, sizeof(signature));
    page.SaveToStream(out);
}

} // namespace

TEST(SchedulerJoinsTest, InternetPostEditsTheSettingsAndPostsWithTheCommandGlyphs)
{
    // Fills the scheduler's joins before the window's action needs them.
    InstallScheduler();
    Window w;
    const fs::path site = w.Dir / "site";
    fs::create_directories(site);
    TScheduleEdit& ed = w.Form->Edit();
    // The named file does not exist; posting must still reach its end and write the index with the
    // glyph for this entry.
    ed.InsertEntry(smSubSchedule, "missing.scd", 0, 0);
    TSched* package = ed.InsertEntry(smPackage, "Pack", 0, 0);
    ASSERT_NE(package, nullptr);
    auto* inside = new TSched;
    inside->Mode = smComment;
    inside->Name = "inside";
    package->Contents.Add(inside);
    bool edited = false, closed = false;
    // Works in two stages, first the settings dialog and then the log. The edited flag keeps a
    // poll that still sees the dialog from typing twice. The log is looked up by visibility, so it
    // need not be modal.
    Answerer answer([&] {
        if (auto* d = dynamic_cast<TfrmInternetPost*>(QApplication::activeModalWidget()); d && !edited) {
            edited = true;
            Retype(d->edtRootPath, QString::fromStdString(site.string() + "/"));
            Retype(d->edtRootSched, "index.html");
            d->chkBoxes[3]->setChecked(true); // sub-schedules
            QTest::mouseClick(d->btnOK, Qt::LeftButton);
            return true;
        }
        TfrmPostLog* log = Visible<TfrmPostLog>();
        // The button's caption tells when posting has ended: until it reads "&Close" the handler
        // keeps waiting, as a click before that would cancel the post.
        if (log && log->frameCancelClose1->btnCancelClose->text() == "&Close") {
            closed = true;
            QTest::mouseClick(log->frameCancelClose1->btnCancelClose, Qt::LeftButton);
            return true;
        }
        return false;
    });
    w.Form->Action("actInternetPost")->trigger();
    ASSERT_FALSE(answer.TimedOut());
    EXPECT_TRUE(edited);
    EXPECT_TRUE(closed);
    // The edited settings are kept with the schedule.
    bool stored = false;
    // rfind with position 0 tests for a prefix, so the root path behind it may be anything.
    for (int i = 0; i < ed.Options.Count(); ++i)
        stored |= ed.Options[i].rfind("INTERNETPOST=ROOT=", 0) == 0;
    EXPECT_TRUE(stored);
    EXPECT_TRUE(ed.Modified());
    EXPECT_TRUE(fs::exists(site / "index.html"));
    // The index cells show the Sub-Sched and Package buttons' glyphs.
    for (const char* glyph : {"scd_glyph.jpg", "pkg_glyph.jpg"}) {
        // An image that is missing or cannot be read has size 0 x 0, so this one comparison also
        // proves that the file was written.
        QImage image(QString::fromStdString((site / glyph).string()));
        EXPECT_EQ(image.size(), QSize(32, 32)) << glyph;
    }
}

TEST(SchedulerJoinsTest, CommentInsertsTheTextOfTheCommentDialog)
{
    InstallEntryDialogs();
    Window w;
    TScheduleEdit& ed = w.Form->Edit();
    const struct {
        bool Ok;
        // The number of entries expected after the round, not the number added. Both rounds share
        // one window: Cancel leaves it at 0 and OK brings it to 1, so OK has to come last for the
        // checks on Entry(0).
        int32_t Count;
    } cases[] = {{false, 0}, {true, 1}};
    for (const auto& c : cases) {
        bool shown = false;
        Answerer answer([&] {
            auto* d = dynamic_cast<TfrmDetailComment*>(QApplication::activeModalWidget());
            if (!d || shown)
                return false;
            shown = true;
            d->Memo1->setFocus();
            QTest::keyClicks(d->Memo1, "Lights at six");
            // Return makes a line break in the memo; the entry's name stores that break as "\r\n".
            QTest::keyClick(d->Memo1, Qt::Key_Return);
            QTest::keyClicks(d->Memo1, "Doors at seven");
            c.Ok ? ClickOK(d) : ClickCancel(d);
            return true;
        });
        w.Form->Action("actComment")->trigger();
        ASSERT_FALSE(answer.TimedOut());
        EXPECT_TRUE(shown);
        EXPECT_EQ(ed.Count(), c.Count) << c.Ok;
    }
    ASSERT_NE(ed.Entry(0), nullptr);
    EXPECT_EQ(ed.Entry(0)->Mode, smComment);
    EXPECT_EQ(ed.Entry(0)->Name, "Lights at six\r\nDoors at seven");
}

TEST(SchedulerJoinsTest, SplitRegionsBrowsesForAFolderForFolderRegionTypes)
{
    Scratch s;
    // Chosen folders are stored relative to this root, with a leading dot and backslashes:
    // pages/feeds below it becomes .\pages\feeds plus the pattern for the region type.
    SetDataRoot(s.Dir.string() + "/");
    for (const char* folder : {"pages/feeds", "pages/shows", "pages/plain"})
        fs::create_directories(s.Dir / folder);
    std::ofstream(s.Dir / "pages/shows/schedule.txt") << "x";
    const struct {
        int Type;
        const char* Folder;
        // The last part depends on the type: 1 gives *.txt, 2 the fixed name schedule.txt and 5
        // gives *.*.
        const char* Stored;
    } cases[] = {
        {1, "pages/feeds", ".\\pages\\feeds\\*.txt"},
        {2, "pages/shows", ".\\pages\\shows\\schedule.txt"},
        {5, "pages/plain", ".\\pages\\plain\\*.*"},
    };
    for (const auto& c : cases) {
        TfrmScreenRegions dlg(nullptr);
        dlg.rgRegionType->SetItemIndex(c.Type);
        bool browsed = false, fileDialog = false;
        std::string startedAt;
        Answerer answer([&] {
            QWidget* modal = QApplication::activeModalWidget();
            // A file dialog is the wrong window for these types. It is noted and closed at once,
            // so the test fails on the flag instead of waiting for the deadline.
            if (dynamic_cast<QFileDialog*>(modal)) {
                fileDialog = true;
                modal->close();
                return true;
            }
            auto* tree = modal ? modal->findChild<QTreeView*>() : nullptr;
            if (!tree || modal->windowTitle() != "Browse for Folder" || browsed)
                return false;
            browsed = true;
            // The cast relies on the folder browser showing a QFileSystemModel. The current index
            // is read before it is changed, as it holds the folder the browser opened on.
            auto* model = static_cast<QFileSystemModel*>(tree->model());
            startedAt = model->filePath(tree->currentIndex()).toStdString();
            tree->setCurrentIndex(model->index(QString::fromStdString((s.Dir / c.Folder).string())));
            for (auto* b : modal->findChildren<QPushButton*>())
                if (b->text() == "OK")
                    QTest::mouseClick(b, Qt::LeftButton);
            return true;
        });
        // Returns only after the folder browser has closed, so the results can be checked directly
        // afterwards.
        dlg.btnBrowseClick(0);
        ASSERT_FALSE(answer.TimedOut());
        EXPECT_TRUE(browsed) << c.Type;
        EXPECT_FALSE(fileDialog) << c.Type;
        EXPECT_EQ(startedAt, (s.Dir / "pages").string()) << c.Type;
        EXPECT_EQ(dlg.edtFile->text().toStdString(), c.Stored) << c.Type;
    }
    // The data root applies to the whole program and must not go on naming the scratch folder,
    // which is removed when the test ends.
    SetDataRoot("");
}

TEST(SchedulerJoinsTest, InternetViewOpensTheWebWindowOnTheTypedPage)
{
    Scratch s;
    // The web engine refuses to start its sandbox as root (CI).
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Has to be set before the web window opens, since it names the folder where the web module is
    // looked for. The setting is taken back once the window has closed.
    SetInstalledPluginFolders({KYM_WEB_MODULE_DIR});
    const std::string page = s.Path("welcome.html");
    std::ofstream(page) << "<html><body>Welcome</body></html>";
    // The factory returns the base type. The cast checks that smWebPage leads to the Internet
    // dialog, while form keeps the ownership.
    std::unique_ptr<TDetailForm> form = CreateDetailForm(smWebPage, nullptr);
    auto* d = dynamic_cast<TfrmDetailInternet*>(form.get());
    ASSERT_NE(d, nullptr);
    d->edtFilename->setText(QString::fromStdString(page));
    QUrl shown;
    Answerer answer([&] {
        QWidget* modal = QApplication::activeModalWidget();
        // The browser is a child inside the modal window, so the search starts from there.
        auto* browser = modal ? modal->findChild<TfrmWebBrowser*>() : nullptr;
        if (!browser)
            return false;
        // Without a view the address stays empty and the comparison below fails, instead of the
        // test crashing here.
        shown = browser->View() ? browser->View()->Url() : QUrl();
        modal->close();
        return true;
    });
    QTest::mouseClick(d->btnView, Qt::LeftButton);
    ASSERT_FALSE(answer.TimedOut());
    SetInstalledPluginFolders({});
    // A plain path to an existing file is turned into a file URL before it is shown.
    EXPECT_EQ(shown, QUrl::fromLocalFile(QString::fromStdString(page)));
    // A typed address that names no file passes through as typed.
    EXPECT_EQ(WebPageAddress("http://example.org/news"), "http://example.org/news");
    // No scheme is added, even when the typed address has none.
    EXPECT_EQ(WebPageAddress("example.org"), "example.org");
}

TEST(SchedulerJoinsTest, OtherPositionHandsThePlacedCrawlPositionBack)
{
    // Both installs are needed: one joins the dialog's button to the preview, the other lets the
    // display window show a crawl, which ViewCrawl looks for below.
    Scratch s;
    InstallSchedulerPreviews();
    InstallViewCrawl();
    const std::string crawlFile = s.Path("news.hcl");
    WriteCrawlFile(crawlFile);
    QImage picture(320, 240, QImage::Format_RGB32);
    picture.fill(Qt::darkBlue);
    picture.save(QString::fromStdString(s.Path("under.bmp")));
    TfrmDetailHCrawl dlg(nullptr);
    dlg.FollowingPage = s.Path("under.bmp");
    TSched entry;
    entry.Mode = smCrawl;
    entry.Name = crawlFile;
    entry.Parm = 8;
    // Doubles as the handler's state: -1 before the button is clicked, 0 while the preview is
    // awaited, and then the position read from it.
    int32_t placed = -1;
    bool accepted = false;
    Answerer answer([&] {
        auto* d = dynamic_cast<TfrmDetailHCrawl*>(QApplication::activeModalWidget());
        if (d && placed < 0 && !Visible<TfrmView>()) {
            placed = 0;
            // The click runs the preview's loop: from a timer of its own, so that this one
            // goes on polling inside it.
            QTimer::singleShot(0, d, [d, &accepted] {
                // Blocks until the preview ends, so OK is clicked only when the dialog has the new
                // position.
                Click(d->grpPosition->Button(1));
                // The preview has ended: the placed position is the dialog's.
                ClickOK(d);
                accepted = true;
            });
            return true;
        }
        TfrmView* view = Visible<TfrmView>();
        TfrmHCrawl* crawl = view ? ViewCrawl(*view) : nullptr;
        // The crawl can exist before its page is loaded; the handler then waits for a later poll.
        // A nonzero position means the keys were already sent.
        if (!crawl || placed != 0 || !crawl->FPage)
            return false;
        // Moves the crawl off its starting place, so that a position handed back cannot be
        // mistaken for an untouched zero.
        for (int k : {Qt::Key_PageUp, Qt::Key_Up, Qt::Key_Up}) {
            QKeyEvent key(QEvent::KeyPress, k, Qt::NoModifier);
            // sendEvent delivers the key before it returns, so FBottomOffset is up to date when it
            // is read below.
            QCoreApplication::sendEvent(view, &key);
        }
        // Converts the offset from window pixels to page pixels when the heights differ: an offset
        // of 90 in a window 720 high over a page 240 high gives 90 * 240 / 720 = 30. This must
        // match the dialog's own conversion, since Parm3 is compared exactly.
        placed = crawl->FPage->Height != view->height() && crawl->FPage->Height > 0
                     ? MulDiv(crawl->FBottomOffset, crawl->FPage->Height, view->height())
                     : crawl->FBottomOffset;
        // Return accepts the position and ends the preview, which lets the blocked Click go on.
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &enter);
        return true;
    });
    EXPECT_TRUE(dlg.EditEntry(&entry));
    ASSERT_FALSE(answer.TimedOut());
    EXPECT_TRUE(accepted);
    EXPECT_GT(placed, 0);
    EXPECT_EQ(entry.Parm3, placed);
    // Bits 4 and 5 of Parm2 hold the position choice. Button 1 stores 1 there, so a Parm2 of 16
    // would read back as 1.
    EXPECT_EQ((entry.Parm2 >> 4) & 3, 1);
}

TEST(SchedulerJoinsTest, ANestedEditorsRevertReloadsItsOwnFile)
{
    // Declared before nested and so destroyed after it: the nested form leaves its parent before
    // the parent would delete it as a child.
    Window outer;
    const std::string file = outer.Path("sub.scd");
    {
        TScheduleEdit& ed = outer.Form->Edit();
        ed.InsertEntry(smManual, "Manual", 0, 0);
        ed.InsertEntry(smPassword, "PASSWORD", 0, 0);
        // The file on disk holds two entries; that is the state Revert must bring back.
        ASSERT_TRUE(outer.Form->SaveScheduleAs(file));
    }
    TfrmScheduler nested(outer.Form.get(), true);
    ASSERT_TRUE(nested.LoadSchedule(file, true));
    EXPECT_EQ(nested.Action("actLoad")->text(), "Revert");
    // The third entry exists only in memory and makes the schedule modified, so Revert has to ask
    // first.
    nested.Edit().InsertEntry(smComment, "extra", 0, 0);
    ASSERT_EQ(nested.Edit().Count(), 3);
    std::vector<std::string> said;
    bool fileDialog = false;
    Answerer answer([&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (dynamic_cast<QFileDialog*>(modal)) {
            fileDialog = true;
            modal->close();
            return true;
        }
        auto* box = dynamic_cast<QMessageBox*>(modal);
        if (!box)
            return false;
        said.push_back(box->text().toStdString());
        // Answers No where the box offers it and Ok otherwise. button() gives null for a button
        // the box does not have, which tells the question from the notice.
        box->button(QMessageBox::No) ? box->button(QMessageBox::No)->click() : box->button(QMessageBox::Ok)->click();
        return true;
    });
    nested.Action("actLoad")->trigger();
    ASSERT_FALSE(answer.TimedOut());
    EXPECT_FALSE(fileDialog);
    // Exactly two boxes, in this order: the question about saving, then the notice that the file
    // was reloaded.
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[0], "This file has been modified.\r\nDo you want to save it?");
    EXPECT_EQ(said[1], "Sub-Schedule has been reloaded from disk");
    EXPECT_EQ(nested.Edit().Count(), 2);
    EXPECT_FALSE(nested.Edit().Modified());
}

// After the scheduler's own installs, its joins are filled; its dialog seams hold their real
// dialogs from the start.
TEST(SchedulerJoinsTest, InstallsFillTheJoinsAndSeamsHoldTheirDialogs)
{
    TestApplication();
    // The joins are shared by the whole program. They are kept here and emptied, as a join filled
    // by an earlier test would hide an install that no longer fills it.
    const TSchedulerHooks kept = SchedulerHooks();
    SchedulerHooks() = TSchedulerHooks{};
    InstallScheduler();
    InstallEntryDialogs();
    InstallSchedulerPreviews();
    const TSchedulerHooks& h = SchedulerHooks();
    // The table takes its true or false values now. That matters because h refers to the live
    // joins, which are put back after the loop.
    const struct {
        const char* Name;
        bool Filled;
    } joins[] = {
        {"EditEntry", bool(h.EditEntry)},
        {"EditExpiry", bool(h.EditExpiry)},
        {"EditRegions", bool(h.EditRegions)},
        {"BlockDetail", bool(h.BlockDetail)},
        {"ShowMovie", bool(h.ShowMovie)},
        {"PreviewCrawlEntry", bool(h.PreviewCrawlEntry)},
        {"TextEditor", bool(h.TextEditor)},
        {"InternetPostEdit", bool(h.InternetPostEdit)},
        {"PostSchedule", bool(h.PostSchedule)},
    };
    for (const auto& j : joins)
        EXPECT_TRUE(j.Filled) << j.Name;
    SchedulerHooks() = kept;

    // Made with defaults and changed by nothing here, so each filled seam comes from the type's
    // own initial value. The same holds for the forms below.
    const TEntryDialogHooks seams;
    TfrmMigrate migrate;
    TfrmMultiVGA multiVGA;
    TfrmFixSchedule fix;
    const TSchedMaintHooks maint;
    // ChooseSaveFile belongs to the scheduler form, so a whole window is needed to look at it.
    Window w;
    const struct {
        const char* Name;
        bool Filled;
    } defaults[] = {
        {"OpenFile", bool(seams.OpenFile)},
        {"BrowseFolder", bool(seams.BrowseFolder)},
        {"ShowWebPage", bool(seams.ShowWebPage)},
        {"PlayMedia", bool(seams.PlayMedia)},
        {"AskYesNo", bool(seams.AskYesNo)},
        {"ShowMessage", bool(seams.ShowMessage)},
        {"ChooseSaveFile", bool(w.Form->ChooseSaveFile)},
        {"TfrmMigrate::BrowseHook", bool(migrate.BrowseHook)},
        {"TfrmMultiVGA::BrowseHook", bool(multiVGA.BrowseHook)},
        {"TfrmFixSchedule::AskHook", bool(fix.AskHook)},
        {"TSchedMaintHooks::FindFile", bool(maint.FindFile)},
    };
    for (const auto& d : defaults)
        EXPECT_TRUE(d.Filled) << d.Name;
}

// Screenshots of the Internet Post dialog and the regions' folder browser under Xvfb:
// KYM_SHOT_DIR names the folder.
TEST(SchedulerJoinsTest, DISABLED_Screenshots)
{
    // The DISABLED_ prefix makes the test runner skip this test unless disabled tests are asked
    // for, as it needs a display and the import command.
    Scratch s;
    const char* dir = std::getenv("KYM_SHOT_DIR");
    const std::string out = dir ? dir : "/tmp";
    // Brings the window to the front and waits 500 ms with events running, so that it is painted
    // before the whole screen is captured. Closing it at the end lets the blocked action return.
    auto shoot = [&](QWidget* modal, const char* name) {
        modal->raise();
        modal->activateWindow();
        QTest::qWait(500);
        const std::string command = "import -window root " + out + "/" + name + ".png";
        EXPECT_EQ(std::system(command.c_str()), 0);
        modal->close();
    };
    InstallScheduler();
    {
        Window w;
        bool shot = false;
        Answerer answer([&] {
            auto* d = dynamic_cast<TfrmInternetPost*>(QApplication::activeModalWidget());
            if (!d || shot)
                return false;
            shot = true;
            // Runs from a timer of its own, so that the Answerer's slot can return and its
            // deadline goes on counting during the wait. The captured locals stay valid because
            // trigger() is still blocked.
            QTimer::singleShot(0, d, [&, d] { shoot(d, "internet_post"); });
            return true;
        });
        w.Form->Action("actInternetPost")->trigger();
        EXPECT_TRUE(shot);
    }
    SetDataRoot(s.Dir.string() + "/");
    for (const char* folder : {"pages/feeds", "pages/shows", "pages/weather"})
        fs::create_directories(s.Dir / folder);
    TfrmScreenRegions dlg(nullptr);
    // Shown here so that the regions dialog is on the screen behind the folder browser.
    dlg.show();
    dlg.rgRegionType->SetItemIndex(1);
    bool shot = false;
    Answerer answer([&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal->windowTitle() != "Browse for Folder" || shot)
            return false;
        shot = true;
        QTimer::singleShot(0, modal, [&, modal] { shoot(modal, "regions_folder"); });
        return true;
    });
    dlg.btnBrowseClick(0);
    EXPECT_TRUE(shot);
    SetDataRoot("");
}

/*
 * Drives a real scheduler window, mostly through the same actions, keys and mouse clicks an
 * operator uses, and checks the entry list, the titles, the files written to disk and the printed
 * output. Most tests build a Window, which pairs a shown form with its own temporary folder and
 * tears both down in order. Pictures are written into that folder first, and FillFilesGrid then
 * brings them into the files grid. Modal dialogs block their caller, so the code that answers them
 * is armed before the step that opens them. Wipe registration, menu hooks, display hooks and the
 * data root outlive a single window, so tests that change the hooks or the root set them again at
 * their end.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QAction>
#include <QMenuBar>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QPrinter>
#include <QTest>
#include <QTimer>

#include "display/uDisplay.h"
#include "display/uMenuCommands.h"
#include "effects/uWipe.h"
#include "effects/uWipes1.h"
#include "model/uPagePreview.h"
#include "model/uSchedFile.h"
#include "platform/rtl/streams.h"
#include "platform/sys/paths.h"
#include "platform/ui/forms.h"
#include "scheduler/fScheduler.h"
#include "scheduler/uSchedPrint.h"
#include "scheduler/uThumbFiles.h"
#include "platform/gfx/graphics.h"
#include "tests/common/qt_app.h"
#include "tests/common/wait_for.h"

using namespace kym;
namespace fs = std::filesystem;

namespace {

// The process id keeps parallel test runs apart, and the random number keeps apart the folders of
// one process. std::rand is not seeded here, so it repeats the same sequence in each run and could
// not do the job alone. The caller owns the folder; Window removes its own in the destructor.
fs::path TempDir()
{
    fs::path d = fs::temp_directory_path() / ("kym_schedwin_" + std::to_string(::getpid()) + "_" +
                                              std::to_string(std::rand()));
    fs::create_directories(d);
    return d;
}

// Reads in binary mode so that the bytes can be compared exactly. A file that cannot be opened
// gives an empty string rather than an error, which is why callers check for existence or size
// where that matters.
std::string Bytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Answers the next modal dialog: a file dialog with the path, a message box with the button.
void AnswerNext(const QString& path, QMessageBox::StandardButton button = QMessageBox::Yes)
{
    // Arm this before the action that opens the dialog, because a modal dialog does not return to
    // the test until it is closed. Returning false says that the window was not the expected one
    // and was left unanswered.
    kymtest::WhenModalWindow(
        [path, button](QWidget* w) {
            if (auto* fd = qobject_cast<QFileDialog*>(w)) {
                fd->selectFile(path);
                fd->setDirectory(QFileInfo(path).absolutePath());
                // The name is selected again after the directory has changed, this time without
                // its path, so that the selection belongs to the new directory.
                fd->selectFile(QFileInfo(path).fileName());
                // QFileDialog makes done() protected, while QDialog has it public; the cast gives
                // access and the virtual call still reaches the file dialog's own version.
                static_cast<QDialog*>(fd)->done(QDialog::Accepted);
                return true;
            }
            if (auto* mb = qobject_cast<QMessageBox*>(w)) {
                mb->button(button)->click();
                return true;
            }
            return false;
        },
        "a file dialog or message box");
}

// Fixture that owns the folder and the form working in it. The folder is declared first, so it
// exists before the constructor body hands its path to the form.
struct Window {
    fs::path dir = TempDir();
    std::unique_ptr<TfrmScheduler> form;
    Window()
    {
        TestApplication();
        // The wipe registry is shared by the whole process while a Window is built per test, and
        // sometimes twice in one test, so the family is registered only once. It happens before
        // the form is created because the wipes panel lists what is registered.
        static bool wipes = false;
        if (!wipes) {
            RegisterFirstWipeFamily();
            wipes = true;
        }
        form = std::make_unique<TfrmScheduler>(nullptr);
        form->resize(1024, 768);
        form->FilesFolder = dir.string();
        form->show();
        // Lets the show and resize events run, so that box rectangles and key presses work on a
        // window that is laid out.
        QApplication::processEvents();
    }
    ~Window()
    {
        form->Edit().SetModified(false);
        // The form goes before its folder is deleted, so no live window is left pointing at a
        // missing directory.
        form.reset();
        fs::remove_all(dir);
    }
    // Reduces each entry to its file name and puts a space after it, so expected strings end in a
    // space. Names without a path, such as a wipe's, come through unchanged.
    std::string Names()
    {
        std::string s;
        for (TSched* e : form->Edit().Entries())
            s += fs::path(e->Name).filename().string() + " ";
        return s;
    }
};

// The image format follows from the file extension. A failed ASSERT here leaves only this helper;
// the calling test is marked as failed but goes on.
void Picture(const fs::path& p, int w, int h, QColor c)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    ASSERT_TRUE(img.save(QString::fromStdString(p.string())));
}

TEST(SchedulerWindowTest, TitleCommandsAndGrids)
{
    Window w;
    EXPECT_EQ(w.form->Title(), "Scheduler - Untitled");
    ASSERT_TRUE(w.form->Action("actSave"));
    EXPECT_EQ(w.form->Action("actSave")->shortcut(), QKeySequence("Alt+S"));
    EXPECT_FALSE(w.form->Action("actUndo")->isEnabled());
    w.form->Edit().InsertEntry(smManual, "Manual", 0, 0);
    EXPECT_EQ(w.form->Title(), "Scheduler - Untitled (modified)");
    EXPECT_TRUE(w.form->Action("actUndo")->isEnabled());
    // Alt+Backspace is the undo key: it takes back the one insert, which empties the list and
    // enables redo.
    QTest::keyClick(w.form.get(), Qt::Key_Backspace, Qt::AltModifier);
    EXPECT_EQ(w.form->Edit().Count(), 0);
    EXPECT_TRUE(w.form->Action("actRedo")->isEnabled());
    // The beginner view hides every advanced command and the menus left empty.
    w.form->ApplyMenuView(false);
    EXPECT_FALSE(w.form->Action("actProtect")->isVisible());
    EXPECT_TRUE(w.form->Action("actSave")->isVisible());
    for (QAction* top : w.form->MainMenu->actions())
        if (top->text() == "External") {
            EXPECT_FALSE(top->isVisible());
        }
    w.form->ApplyMenuView(true);
    EXPECT_TRUE(w.form->Action("actProtect")->isVisible());
    // The wipes panel lists every registered wipe with its icon.
    EXPECT_GT(w.form->scdWipes->MaxRange(), 0);
    EXPECT_EQ(w.form->scdWipes->Item(0).Caption(), FirstWipe()->DisplayName);
    QImage icon = DrawWipeIcon(*FirstWipe());
    EXPECT_EQ(icon.size(), QSize(66, 42));
    // Selecting a wipe runs its preview; selecting another puts the first box's icon back.
    w.form->scdWipes->grab();
    // The copy is taken after the panel has been rendered and before the preview starts, so it
    // holds the still icon that must come back later.
    QImage own = *w.form->scdWipes->Item(0).Picture();
    w.form->StartWipePreview(0);
    EXPECT_TRUE(w.form->WipePreviewRunning());
    // Runs the event loop rather than just sleeping, so the preview gets time to advance before
    // the selection moves away.
    QTest::qWait(200);
    w.form->scdWipes->SetItemIndex(1);
    ASSERT_TRUE(w.form->scdWipes->Item(0).HasPicture());
    EXPECT_EQ(*w.form->scdWipes->Item(0).Picture(), own);
}

TEST(SchedulerWindowTest, MenuHookOpensTheWindowAndHandsBackItsResult)
{
    TestApplication();
    InstallScheduler();
    ASSERT_TRUE(MenuHooks().Scheduler);
    // Armed first, because the Scheduler hook call below returns only when the window has closed.
    // Alt+C closes it with mrRetry, and the hook passes that result to its caller.
    kymtest::WhenModalWindow(
        [](QWidget* f) {
            if (!f->isActiveWindow()) // its keys work once it is the active window
                return false;
            EXPECT_EQ(f->objectName(), "frmScheduler");
            QTest::keyClick(f, Qt::Key_C, Qt::AltModifier); // Crawl Editor
            return true;
        },
        "the scheduler window, active");
    EXPECT_EQ(MenuHooks().Scheduler(nullptr), mrRetry);
    // The hook is global, so it is cleared for the tests that follow.
    MenuHooks().Scheduler = nullptr;
}

TEST(SchedulerEndToEndTest, BuildSaveAndReload)
{
    Window w;
    Picture(w.dir / "a.png", 320, 240, Qt::red);
    Picture(w.dir / "b.png", 64, 64, Qt::green);
    Picture(w.dir / "c.png", 64, 64, Qt::blue);
    w.form->FillFilesGrid();
    ASSERT_EQ(w.form->scdFiles->MaxRange(), 3);
    EXPECT_EQ(w.form->scdFiles->Item(0).Caption(), "a.png");
    // Right clicks on files insert them at the current entry box.
    for (int i = 0; i < 3; ++i) {
        // Each box is looked up just before its click, and an empty rectangle would mean there is
        // nothing to click on. The three files land in click order, so each insert goes in behind
        // the one before.
        QRect r = w.form->scdFiles->BoxRect(i);
        ASSERT_FALSE(r.isEmpty());
        QTest::mouseClick(w.form->scdFiles, Qt::RightButton, {}, r.center());
    }
    // A wipe right-clicked with nothing marked goes in at the current box.
    QTest::mouseClick(w.form->scdWipes, Qt::RightButton, {}, w.form->scdWipes->BoxRect(0).center());
    EXPECT_EQ(w.Names(), "a.png b.png c.png " + FirstWipe()->DisplayName + " ");
    // Drag 2, 3 onto 0.
    w.form->Edit().MoveEntries({2, 3}, 0);
    EXPECT_EQ(w.Names(), "c.png " + FirstWipe()->DisplayName + " a.png b.png ");
    // Copy, paste, protect, undo, redo.
    w.form->scdData->Item(0).SetMarked(true);
    w.form->Action("actCopy")->trigger();
    w.form->scdData->Items().UnmarkAll();
    // With four entries at 0 to 3, index 4 is the box just past the last one, so the paste has a
    // free place to go and the count becomes 5.
    w.form->scdData->SetItemIndex(4);
    w.form->Action("actPaste")->trigger();
    EXPECT_EQ(w.form->Edit().Count(), 5);
    w.form->Action("actProtect")->trigger();
    EXPECT_TRUE(w.form->Edit().Entry(0)->Flags & sfProtected);
    w.form->Action("actUndo")->trigger();
    EXPECT_FALSE(w.form->Edit().Entry(0)->Flags & sfProtected);
    w.form->Action("actRedo")->trigger();
    EXPECT_TRUE(w.form->Edit().Entry(0)->Flags & sfProtected);
    // Alt+S twice: the second save keeps the first file as a.bks.
    fs::path file = w.dir / "sched.scd";
    // Supplies the file name in place of a save dialog, which would otherwise block the key press.
    // It captures the local path by reference, so it is only good while this test runs.
    w.form->ChooseSaveFile = [&](const AnsiString&) { return file.string(); };
    QTest::keyClick(w.form.get(), Qt::Key_S, Qt::AltModifier);
    ASSERT_TRUE(fs::exists(file));
    EXPECT_FALSE(w.form->Edit().Modified());
    std::string first = Bytes(file);
    // Changes the schedule so that the second save differs from the first; otherwise the backup
    // could not be told from the new file.
    w.form->Edit().InsertEntry(smManual, "Manual", 0, 0);
    QTest::keyClick(w.form.get(), Qt::Key_S, Qt::AltModifier);
    EXPECT_EQ(Bytes(w.dir / "sched.bks"), first);
    TMemoryStream expect;
    // The chain stays in a named variable because the writer gets only its raw head pointer, which
    // must remain valid during the call.
    TSchedChain chain = w.form->Edit().Chain(w.form->Edit().Entries());
    WriteScheduleWithOptions(expect, chain.get(), w.form->Edit().Options);
    EXPECT_EQ(Bytes(file), std::string(reinterpret_cast<const char*>(expect.Memory()), size_t(expect.Size())));
    // Read back into a second window.
    Window back;
    ASSERT_TRUE(back.form->LoadSchedule(file.string(), false));
    EXPECT_EQ(back.Names(), w.Names());
    // Only the end of the title is checked, since the part before the file name depends on the
    // temporary folder.
    EXPECT_NE(back.form->Title().find("sched.scd]"), AnsiString::npos);
}

TEST(FilesPanelTest, SidecarThumbnailBytesAndSorts)
{
    Window w;
    Picture(w.dir / "big.png", 320, 240, QColor(255, 0, 0));
    Picture(w.dir / "small.png", 10, 10, QColor(0, 0, 255));
    w.form->FillFilesGrid();
    w.form->MakeThumbnail(w.form->scdFiles, 0); // big.png
    fs::path side = w.dir / "big.thn";
    ASSERT_TRUE(fs::exists(side));
    std::string b = Bytes(side);
    // The layout is a 4-byte tag, 260 zero bytes, then 96 rows of 96 one-byte pixels from offset
    // 264. The 320 x 240 picture scales to 96 x 72, leaving 24 rows unused.
    ASSERT_EQ(b.size(), size_t(kThumbnailFileSize));
    EXPECT_EQ(b.substr(0, 4), "THNL");
    EXPECT_EQ(b.substr(4, 260), std::string(260, '\0'));
    // 96 x 72: the stored rows run bottom first, so rows 95..72 (the first 24 rows) are zero
    // and row 71 is red (RGB332 0xE0) up to column 95.
    auto row = [&](int r) { return b.substr(size_t(264 + (95 - r) * 96), 96); };
    EXPECT_EQ(row(95), std::string(96, '\0'));
    EXPECT_EQ(row(72), std::string(96, '\0'));
    EXPECT_EQ(row(71), std::string(96, '\xE0'));
    EXPECT_EQ(row(0), std::string(96, '\xE0'));
    // The sidecar carries its file's time and reads back as the thumbnail.
    struct stat a{}, s{};
    ::stat((w.dir / "big.png").c_str(), &a);
    ::stat(side.c_str(), &s);
    EXPECT_EQ(a.st_mtime, s.st_mtime);
    auto thumb = LoadPageThumbnail((w.dir / "big.png").string());
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->Width(), 96);
    EXPECT_FALSE(SidecarOutdated((w.dir / "big.png").string()));
    // Only the picture's time moves, by five seconds; its content stays the same. The sidecar
    // still has the old time, and that difference alone makes it outdated.
    fs::last_write_time(w.dir / "big.png", fs::last_write_time(w.dir / "big.png") + std::chrono::seconds(5));
    EXPECT_TRUE(SidecarOutdated((w.dir / "big.png").string()));
    // The filter menu offers the registered picture formats.
    auto items = w.form->FilterItems();
    ASSERT_FALSE(items.empty());
    bool png = false;
    for (auto& [caption, pattern] : items)
        png |= pattern.find("*.png") != std::string::npos;
    EXPECT_TRUE(png);
    // Sorts: by size (small first), descending by name.
    w.form->SortMethod = 3;
    w.form->FillFilesGrid();
    EXPECT_EQ(w.form->scdFiles->Item(0).Caption(), "small.png");
    w.form->SortMethod = -1;
    w.form->FillFilesGrid();
    EXPECT_EQ(w.form->scdFiles->Item(0).Caption(), "small.png");
    w.form->SortMethod = 1;
    w.form->FillFilesGrid();
    EXPECT_EQ(w.form->scdFiles->Item(0).Caption(), "big.png");
    // Copy and rename onto the file itself do nothing; rename replaces its target.
    AnsiString big = (w.dir / "big.png").string(), small = (w.dir / "small.png").string();
    EXPECT_TRUE(w.form->CopyFile(big, big, true));
    EXPECT_TRUE(fs::exists(big));
    // With true as the last argument the source disappears, so this is a rename. The width of 320
    // proves that small.png now holds the big picture instead of its own 10 pixels.
    EXPECT_TRUE(w.form->CopyFile(big, small, true));
    EXPECT_FALSE(fs::exists(big));
    EXPECT_EQ(QImage(QString::fromStdString(small)).width(), 320);
    // Deleting a file removes its sidecar.
    w.form->MakeThumbnail(w.form->scdFiles, 0);
    ASSERT_TRUE(fs::exists(w.dir / "small.thn"));
    EXPECT_TRUE(w.form->DeleteFile(small));
    EXPECT_FALSE(fs::exists(w.dir / "small.thn"));
    EXPECT_EQ(w.form->scdFiles->MaxRange(), 0);
}

TEST(WipesPanelTest, MultiWipeInsertAndReplace)
{
    Window w;
    TScheduleEdit& e = w.form->Edit();
    // The entries end up in the order of these calls, although the third argument is 0 each time;
    // it is not a position in the list.
    e.InsertEntry(smSound, "s.wav", 0, 1);
    e.InsertEntry(smFile, "p1", 0, 8);
    e.InsertEntry(smWipe, "Old", 0, 4);
    e.InsertEntry(smFile, "p2", 0, 8);
    w.form->scdData->Item(1).SetMarked(true);
    w.form->scdData->Item(3).SetMarked(true);
    // Entries 1 and 3, p1 and p2, are marked. Mode 2 looks at the entry in front of each: p1
    // follows a sound, so nothing happens there, while p2 follows the wipe Old, which becomes New.
    // Mode 1 then adds a wipe only where none stands in front, so p1 gets Ins and p2 keeps New.
    w.form->MultiWipe(2, "New"); // replace existing: only the one before p2
    EXPECT_EQ(w.Names(), "s.wav p1 New p2 ");
    w.form->MultiWipe(1, "Ins"); // insert missing: before p1
    EXPECT_EQ(w.Names(), "s.wav Ins p1 New p2 ");
    w.form->scdData->Items().UnmarkAll();
    w.form->scdData->Item(2).SetMarked(true);
    w.form->scdData->Item(4).SetMarked(true);
    // Four inserts and two MultiWipe calls make at least six undo steps. Undoing them all also
    // empties the list, so the count of 0 at the end shows that the read-only click added nothing.
    int undo = 0;
    while (e.CanUndo()) {
        e.Undo();
        ++undo;
    }
    EXPECT_GE(undo, 6);
    // Read-only: the right click warns and inserts nothing.
    e.ReadOnly = true;
    AnswerNext("", QMessageBox::Ok);
    QTest::mouseClick(w.form->scdWipes, Qt::RightButton, {}, w.form->scdWipes->BoxRect(0).center());
    EXPECT_EQ(e.Count(), 0);
}

TEST(SchedulePrintTest, LinesAndPdf)
{
    // Holds the entries through pointers, so the address that add returns, and those collected in
    // list, stay valid when the vector grows.
    std::vector<std::unique_ptr<TSched>> own;
    auto add = [&](int32_t mode, const char* name, int32_t parm, int32_t parm2 = 0) {
        own.push_back(std::make_unique<TSched>());
        own.back()->Mode = mode;
        own.back()->Name = name;
        own.back()->Parm = parm;
        own.back()->Parm2 = parm2;
        return own.back().get();
    };
    add(smFile, "page.pg", 8);
    // 3725 seconds is 1 * 3600 + 2 * 60 + 5, printed as 1:02:05.
    add(smVCR, "VCR", 3725);
    add(smPackage, "pkg", 0)->Expiry.Flags = efWeekdays;
    std::vector<TSched*> list;
    for (auto& e : own)
        list.push_back(e.get());
    auto lines = ScheduleLines("", list);
    // A title, a blank line, one line each for the file and the VCR entry, and the expiry line
    // that comes from the package's flags.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Schedule Print-Out for Untitled Schedule");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "            File: page.pg" + std::string(43, ' ') + " Time: 8");
    EXPECT_NE(lines[3].find("Time: 1:02:05"), std::string::npos);
    EXPECT_EQ(lines[4], std::string(13, ' ') + "^^^  Expiry-Weekdays: None");
    // Printed to a PDF and read back.
    Window w;
    w.form->Edit().InsertEntry(smFile, "page.pg", 0, 8);
    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    fs::path pdf = w.dir / "out.pdf";
    printer.setOutputFileName(QString::fromStdString(pdf.string()));
    w.form->PrintSchedule(printer);
    std::string cmd = "pdftotext -layout '" + pdf.string() + "' '" + (w.dir / "out.txt").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string text = Bytes(w.dir / "out.txt");
    // Looks for fragments rather than whole lines, because text extracted from a PDF need not keep
    // the exact spacing.
    EXPECT_NE(text.find("Schedule Print-Out for Untitled Schedule"), std::string::npos);
    EXPECT_NE(text.find("File: page.pg"), std::string::npos);
}

} // namespace

namespace {

// For looking at the window: run alone under Xvfb with the xcb platform, it leaves the screen
// in $KYM_SHOT (import -window root).
TEST(SchedulerWindowTest, DISABLED_Screenshot)
{
    // The DISABLED_ prefix makes GoogleTest skip this test unless disabled tests are asked for
    // explicitly.
    Window w;
    for (char c : std::string("abcd"))
        Picture(w.dir / (std::string(1, c) + ".png"), 320, 240, QColor(40 * (c - 'a'), 80, 200));
    w.form->setGeometry(0, 0, 1024, 700);
    w.form->FillFilesGrid();
    for (int i = 0; i < 4; ++i)
        w.form->MakeThumbnail(w.form->scdFiles, i);
    for (int i = 0; i < 4; ++i)
        w.form->InsertFile(w.form->BoxFile(w.form->scdFiles, i));
    w.form->InsertWipe(FirstWipe()->DisplayName);
    w.form->Edit().InsertEntry(smManual, "Manual", 0, 0);
    w.form->Edit().InsertEntry(smComment, "A note for the operator about this block", 0, 0);
    w.form->scdData->Item(1).SetMarked(true);
    w.form->scdData->Item(2).SetMarked(true);
    // Keeps the event loop running so that the window is fully painted before the outside program
    // captures the screen.
    QTest::qWait(1500);
    const char* out = std::getenv("KYM_SHOT");
    std::string cmd = std::string("import -window root ") + (out ? out : "/tmp/scheduler.png");
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

} // namespace

namespace {

TEST(FilesPanelTest, BitmapPicturesOutliveTheirBitmap)
{
    QImage img;
    {
        TBitmap bmp(8, 8, pf32bit);
        // The view shares the bitmap's pixels, so filling it colours the bitmap itself. The image
        // taken from the bitmap must hold its own copy, since it is read after the bitmap is
        // destroyed.
        QImage v = bmp.Image().PaintView();
        v.fill(QColor(10, 200, 30));
        img = ImageOfBitmap(bmp);
        TBitmap other(8, 8, pf32bit); // reuses the freed memory once bmp is gone
    }
    // Sixteen live bitmaps of the same size are likely to take over the freed pixel memory. An
    // image still pointing there would then read black instead of the green filled in above.
    std::vector<std::unique_ptr<TBitmap>> churn;
    for (int i = 0; i < 16; ++i) {
        churn.push_back(std::make_unique<TBitmap>(8, 8, pf32bit));
        churn.back()->Image().PaintView().fill(Qt::black);
    }
    EXPECT_EQ(img.pixelColor(3, 3), QColor(10, 200, 30));
}

} // namespace

namespace {

TEST(SchedulerEndToEndTest, TestPlaysTheMarkedEntriesInOrder)
{
    Window w;
    for (int i = 0; i < 5; ++i) {
        fs::path p = w.dir / ("p" + std::to_string(i) + ".bmp");
        Picture(p, 64, 48, QColor(50 * i, 100, 200));
        w.form->Edit().InsertEntry(smFile, p.string(), 0, 1);
    }
    // Leaves 0 and 3 unmarked, so a play that ignored the marks would show p0.bmp first, and one
    // that merely started at the first mark would show p3.bmp third.
    for (int i : {1, 2, 4})
        w.form->scdData->Item(i).SetMarked(true);
    std::vector<std::string> shown;
    TDisplayHooks saved = DisplayHooks;
    DisplayHooks.TrackDisplay = [&](const AnsiString& file, int32_t, int32_t) {
        shown.push_back(fs::path(file).filename().string());
    };
    // Ends the play from inside once three pages have been seen; the key press below does not
    // return until the play is over.
    DisplayHooks.DeviceTick = [&](TfrmView& v) {
        if (shown.size() >= 3)
            v.Abort();
    };
    QTest::keyClick(w.form.get(), Qt::Key_T, Qt::AltModifier);
    // Restored before the first ASSERT, which may leave the test early: the hooks refer to local
    // variables and must not outlive them.
    DisplayHooks = saved;
    // At least three, not exactly three, because the play is stopped at a device tick and another
    // page may be shown before it comes.
    ASSERT_GE(shown.size(), 3u);
    EXPECT_EQ(shown[0], "p1.bmp");
    EXPECT_EQ(shown[1], "p2.bmp");
    EXPECT_EQ(shown[2], "p4.bmp");
}

} // namespace

namespace {

// A schedule saved or loaded through a path with "." or ".." steps is named by its clean stored
// name in the title.
TEST(SchedulerWindowTest, TitleNamesTheScheduleByItsCleanStoredName)
{
    Window w;
    // The folder has to exist for the path below, as the file system can only step through ".."
    // from a real directory.
    fs::create_directories(w.dir / "Pages");
    SetDataRoot(w.dir.string() + "/");
    w.form->Edit().InsertEntry(smManual, "Manual", 0, 0);
    // Pages/../. leads back to the root, so the file is GuiSched.scd directly in it. The stored
    // name replaces the root with ".\\" and keeps none of the extra steps.
    const std::string dotted = (w.dir / "Pages" / ".." / "." / "GuiSched.scd").string();
    ASSERT_TRUE(w.form->SaveScheduleAs(dotted));
    EXPECT_EQ(w.form->Edit().FileName, ".\\GuiSched.scd");
    EXPECT_EQ(w.form->Title(), "Scheduler - [.\\GuiSched.scd]");
    ASSERT_TRUE(w.form->LoadSchedule(dotted, false));
    EXPECT_EQ(w.form->Title(), "Scheduler - [.\\GuiSched.scd]");
    SetDataRoot("");
}

} // namespace

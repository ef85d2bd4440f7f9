// The editor frame's own page dialogs run for real (offscreen, answered through the active
// modal widget): page previews labelled with the page's title, the page class registered only
// while a dialog runs, typed new names, erasing several files, templates, the crawl frame's
// dialogs and the pages folder they start in.
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QLabel>
#include <QListView>
#include <QLineEdit>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "editor/PicDlgs.h"
#include "editor/uGraphicSelect.h"
#include "editor/uKymTextEditor.h"
#include "foundation/dutils_paths.h"
#include "foundation/uDisplayArea.h"
#include "model/uExtGraphic.h"
#include "model/uGBP.h"
#include "model/uMVQ.h"
#include "platform/sys/files.h"
#include "platform/ui/qtstrings.h"
#include "tests/editor/edittest_helpers.h"

namespace kym {
namespace {

using namespace edittest;

// Writes the page through an edit window, so the file is made the way the editor makes it. The
// title goes into Comment, which the dialogs show as the label. A failed ASSERT leaves only this
// helper; the calling test goes on.
void SavePage(const std::string& path, const char* text, const char* title)
{
    auto page = SmallPage();
    AddText(*page, 1, 10, 10, text);
    page->Comment = title;
    TEditFixture src(std::move(page));
    AnsiString error;
    ASSERT_TRUE(src.Window->WritePageFile(path, error)) << error;
}

// The file dialog runs only while no pack format is registered; the program keeps the
// background packs registered, which sends the dialogs to Select Graphic instead.
class TWithoutPacks {
public:
    // Remembers whether the packs were registered, so that the destructor restores just what was
    // taken away. An object created inside the life of another finds no packs and changes nothing.
    TWithoutPacks() : FHadPacks(FindGraphicClassByExtension("gbp") != nullptr)
    {
        if (FHadPacks)
            UnregisterGraphicFormat(GraphicClassOf<TGBP>());
    }
    ~TWithoutPacks()
    {
        // Registers the format again under the same extension, so that later dialogs go to Select
        // Graphic as before.
        if (FHadPacks)
            RegisterGraphicFormat("gbp", "Graphics Background Packs", GraphicClassOf<TGBP>(), true, gsoGBP);
    }

private:
    bool FHadPacks;
};

// Answers the next modal window as the given dialog type; a different one fails the test.
template <class Dialog>
void AnswerDialog(std::function<void(Dialog&)> answer)
{
    // The answer is copied into the lambda because it runs later, when the modal window is up and
    // this function has returned.
    AnswerModal([answer](QWidget* modal) {
        auto* dialog = dynamic_cast<Dialog*>(modal);
        if (!dialog) {
            ADD_FAILURE() << "unexpected modal window " << modal->metaObject()->className();
            // The code that opened the window is waiting for it, so it is closed to let the test
            // end with a failure and not hang.
            modal->close();
            return;
        }
        answer(*dialog);
        // The answer must accept or reject the dialog itself. One left open is reported and
        // closed, for the same reason.
        if (dialog->isVisible()) {
            ADD_FAILURE() << "the dialog stayed open";
            dialog->close();
        }
    });
}

void TypeName(QFileDialog& dialog, const QString& text)
{
    // "fileNameEdit" is the object name that Qt gives to the name field of its own file dialog.
    // Setting the text there acts like typing, without selecting a file in the list.
    auto* edit = dialog.findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(edit, nullptr);
    edit->setText(text);
}

// Clicks the file in the dialog's list, as the operator would, and gives the label above the
// preview once the dialog has shown it.
QString LabelFor(TExtOpenPictureDialog& dialog, const std::string& file)
{
    auto* view = dialog.findChild<QListView*>("listView");
    auto* model = dialog.findChild<QFileSystemModel*>();
    if (!view || !model)
        return "no file list";
    QModelIndex index;
    // Qt's file model reads the folder in the background, so the file's index and its place in the
    // list may come later. The wait ends after five seconds at most.
    QTest::qWaitFor([&] {
        index = model->index(QString::fromStdString(file));
        return index.isValid() && !view->visualRect(index).isEmpty();
    }, 5000);
    // The wait below looks for a change from this text, so a file with the same label as the one
    // before would use up the full two seconds.
    const QString before = dialog.PictureLabel->text();
    // visualRect is in viewport coordinates, so the click goes to the viewport and not to the
    // view.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    QTest::qWaitFor([&] { return dialog.PictureLabel->text() != before; }, 2000);
    return dialog.PictureLabel->text();
}

// The test folders end in a slash, which absolutePath drops. This gives the form in which the
// dialog reports its directory.
QString NativeDir(const std::string& folder)
{
    return QDir(QString::fromStdString(folder)).absolutePath();
}

// Adds a Pages folder below the root of the frame test's environment.
struct PageDialogTest : TFrameTest {
    std::string Pages;
    void SetUp() override
    {
        TFrameTest::SetUp();
        // The trailing slash lets the tests append a file name directly.
        Pages = Env.Root + "Pages/";
        std::filesystem::create_directories(Pages);
    }
};

TEST_F(PageDialogTest, OpenPreviewsPagesWithTheirTitleAndHoldsThePageClassOnlyWhileItRuns)
{
    TWithoutPacks files;
    SavePage(Pages + "titled.mvq", "A", "Harbour news");
    SavePage(Pages + "plain.mvq", "B", "");
    TKymTextEditor frame(nullptr, false, 0);
    frame.show();
    // Counted once the frame exists, so the checks compare against this number and do not assume
    // zero.
    const int hooks = MVQHookCount();
    QString titled, plain, title, directory;
    QStringList filters;
    int hooksWhileOpen = 0;
    AnswerDialog<TExtOpenPictureDialog>([&](TExtOpenPictureDialog& dialog) {
        hooksWhileOpen = MVQHookCount();
        title = dialog.windowTitle();
        filters = dialog.nameFilters();
        directory = dialog.directory().absolutePath();
        titled = LabelFor(dialog, Pages + "titled.mvq");
        plain = LabelFor(dialog, Pages + "plain.mvq");
        // The last click was on plain.mvq, so titled.mvq has to be selected again before the
        // dialog is accepted.
        dialog.selectFile(QString::fromStdString(Pages + "titled.mvq"));
        dialog.accept();
    });
    frame.LoadPageBtnClick();
    // One more hook during the dialog and the old count afterwards: the page class is registered
    // only in between.
    EXPECT_EQ(hooksWhileOpen, hooks + 1);
    EXPECT_EQ(MVQHookCount(), hooks);
    EXPECT_EQ(title, "Open Text Page");
    EXPECT_EQ(filters, QStringList{"Text Pages (*.mvq)"});
    EXPECT_EQ(directory, NativeDir(Pages));
    EXPECT_EQ(titled, "Harbour news");
    // A page without a title still gets a label, and only its opening " (" and closing ")" are
    // checked.
    EXPECT_TRUE(plain.startsWith(" (") && plain.endsWith(")")) << plain.toStdString();
    ASSERT_EQ(frame.EditWindows().size(), 1u);
    EXPECT_EQ(frame.EditWindows()[0]->FileName(), Pages + "titled.mvq");
}

TEST_F(PageDialogTest, CancelAndFailureLeaveThePageClassUnregistered)
{
    TWithoutPacks files;
    TfrmTextEditor frame(nullptr);
    frame.show();
    const int hooks = MVQHookCount();
    // Pointers to members let Load and Erase go through the same cancelled run.
    for (void (TfrmTextEditor::*command)() : {&TfrmTextEditor::LoadPageBtnClick, &TfrmTextEditor::ErasePageBtnClick}) {
        AnswerDialog<TExtOpenPictureDialog>([](TExtOpenPictureDialog& dialog) { dialog.reject(); });
        (frame.*command)();
        EXPECT_EQ(MVQHookCount(), hooks);
    }
    EXPECT_TRUE(frame.EditWindows().empty());
    // Replaces the dialog with one that throws. The hook count must come back to its old value
    // while the exception leaves the command.
    frame.ChooseOpenName = [](const AnsiString&, AnsiString&, bool&) -> bool { throw std::runtime_error("gone"); };
    EXPECT_THROW(frame.LoadPageBtnClick(), std::runtime_error);
    EXPECT_EQ(MVQHookCount(), hooks);
}

TEST_F(PageDialogTest, ATypedNewNameGetsTheExtensionAndAsksBeforeCreating)
{
    TWithoutPacks files;
    TfrmTextEditor frame(nullptr);
    frame.show();
    frame.OpenDialog1->InitialDir = Pages;
    std::vector<QString> messages;
    // Arranges the answer to the next message box: it records the message and clicks the button
    // with the given caption.
    auto answerMessage = [&messages](const char* button) {
        AnswerModal([&messages, button](QWidget* box) {
            messages.push_back(box->findChild<QLabel*>("qt_msgbox_label")
                                   ? box->findChild<QLabel*>("qt_msgbox_label")->text()
                                   : QString());
            // Qt marks the shortcut letter of a button with "&", so that is removed before the
            // captions are compared.
            for (QPushButton* b : box->findChildren<QPushButton*>())
                if (b->text().remove('&') == button) {
                    b->click();
                    return;
                }
            box->close();
        });
    };
    bool stillOpen = false;
    AnswerDialog<TExtOpenPictureDialog>([&](TExtOpenPictureDialog& dialog) {
        // A name in a folder that does not exist is refused.
        TypeName(dialog, "nowhere/x");
        // accept opens the message box and waits for it, so each answer is arranged just before
        // its accept.
        answerMessage("OK");
        dialog.accept();
        // A new name asks; No keeps the dialog open, Yes takes the name.
        TypeName(dialog, "fresh");
        answerMessage("No");
        dialog.accept();
        // Read between the two answers: after No the dialog must still be open, or there would be
        // nothing left to accept with Yes.
        stillOpen = dialog.isVisible();
        answerMessage("Yes");
        dialog.accept();
    });
    frame.LoadPageBtnClick();
    // One message refuses the folder and two ask about creating the file, the first answered No
    // and the second Yes.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_TRUE(messages[0].contains("Path does not exist.")) << messages[0].toStdString();
    EXPECT_EQ(messages[1], "Do you want to create this file?");
    EXPECT_TRUE(stillOpen);
    ASSERT_EQ(frame.EditWindows().size(), 1u);
    // Only "fresh" was typed; the folder comes from InitialDir and the extension is added by the
    // dialog.
    EXPECT_EQ(frame.EditWindows()[0]->FileName(), Pages + "fresh.mvq");
    EXPECT_FALSE(FileExists(Pages + "fresh.mvq"));   // created when saved
}

TEST_F(PageDialogTest, EraseTakesSeveralFilesFromTheDialog)
{
    TWithoutPacks files;
    for (const char* name : {"a.mvq", "b.mvq", "c.mvq"})
        SavePage(Pages + name, name, "");
    TKymTextEditor frame(nullptr, false, 0);
    frame.show();
    std::vector<AnsiString> questions;
    // Takes the place of the confirmation box, recording the question and answering Yes.
    frame.AskQuestion = [&](const AnsiString& q, int32_t) {
        questions.push_back(q);
        return int32_t(mrYes);
    };
    QString title;
    AnswerDialog<TExtOpenPictureDialog>([&](TExtOpenPictureDialog& dialog) {
        title = dialog.windowTitle();
        const QString pages = QString::fromStdString(Pages);
        // Qt's file dialog reads several names from one field when each stands in quotes, with a
        // space between them.
        TypeName(dialog, "\"" + pages + "a.mvq\" \"" + pages + "c.mvq\"");
        dialog.accept();
    });
    frame.ErasePageBtnClick();
    EXPECT_EQ(title, "Erase Text Page");
    // Two files lead to a single question that names their number, not to one question for each.
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], "Do you want to delete 2 files?");
    EXPECT_FALSE(FileExists(Pages + "a.mvq"));
    EXPECT_TRUE(FileExists(Pages + "b.mvq"));
    EXPECT_FALSE(FileExists(Pages + "c.mvq"));
}

TEST_F(PageDialogTest, TheCrawlFramesDialogsListCrawlsInThePagesFolder)
{
    TWithoutPacks files;
    // The last argument selects the kind of frame: the page tests pass 0, and 1 gives the crawl
    // frame with its own actions and filters.
    TKymTextEditor frame(nullptr, false, 1);
    frame.show();
    struct Seen {
        QString title, suffix, directory;
        QStringList filters;
        bool multi = false;
    };
    // Arranges a look at the next dialog: its settings are copied into seen, and it is then
    // cancelled, so no file is opened or erased.
    auto look = [](Seen& seen) {
        AnswerDialog<TExtOpenPictureDialog>([&seen](TExtOpenPictureDialog& dialog) {
            seen = {dialog.windowTitle(), dialog.defaultSuffix(), dialog.directory().absolutePath(),
                    dialog.nameFilters(), dialog.fileMode() == QFileDialog::ExistingFiles};
            dialog.reject();
        });
    };
    Seen open, erase;
    look(open);
    frame.Action("actLoadCrawl")->trigger();
    look(erase);
    frame.Action("actEraseCrawl")->trigger();
    EXPECT_EQ(open.title, "Open Crawl");
    EXPECT_EQ(erase.title, "Erase Crawl");
    for (const Seen* seen : {&open, &erase}) {
        EXPECT_EQ(seen->filters, QStringList{"Horizontal Crawls (*.hcl *.hcr)"});
        EXPECT_EQ(seen->suffix, "hcl");
        EXPECT_EQ(seen->directory, NativeDir(Pages));
    }
    // Opening takes one crawl at a time, while erasing allows several.
    EXPECT_FALSE(open.multi);
    EXPECT_TRUE(erase.multi);
}

TEST_F(PageDialogTest, TheTemplateDialogStartsAtTheCurrentTemplate)
{
    TWithoutPacks files;
    SavePage(Pages + "one.tpl", "1", "");
    SavePage(Pages + "two.tpl", "2", "Second template");
    TfrmTextEditor frame(nullptr);
    frame.show();
    // The template is kept as a compacted path, so the checks compact their expected names too.
    TemplatePage() = CompactDataPath(Pages + "one.tpl");
    frame.AskQuestion = [](const AnsiString&, int32_t) { return int32_t(mrYes); };
    QStringList startedAt;
    QString label;
    auto choose = [&](bool ok) {
        AnswerDialog<TExtOpenPictureDialog>([&, ok](TExtOpenPictureDialog& dialog) {
            // Read before LabelFor clicks two.tpl, because that click replaces the selection.
            startedAt = dialog.selectedFiles();
            label = LabelFor(dialog, Pages + "two.tpl");
            ok ? dialog.accept() : dialog.reject();
        });
        frame.btnDefaultPageClick();
    };
    choose(false);
    EXPECT_EQ(startedAt, QStringList{QString::fromStdString(Pages + "one.tpl")});
    EXPECT_EQ(label, "Second template");
    EXPECT_EQ(TemplatePage(), CompactDataPath(Pages + "one.tpl"));   // a cancelled dialog keeps it
    choose(true);
    EXPECT_EQ(TemplatePage(), CompactDataPath(Pages + "two.tpl"));
    // The template setting outlives the frame, so it is cleared for the tests that follow.
    TemplatePage().clear();
}

// The program keeps the background packs registered: the dialogs then run Select Graphic,
// which lists and previews page files while the page class is registered.
TEST_F(PageDialogTest, WithPacksTheOpenDialogIsSelectGraphicOnThePages)
{
    // Registers the packs before the command runs, since their presence is what makes it choose
    // Select Graphic.
    HookGBP();
    SavePage(Pages + "titled.mvq", "A", "Harbour news");
    TKymTextEditor frame(nullptr, false, 0);
    frame.show();
    QString title, description;
    int listed = 0;
    AnswerDialog<TfrmSelectGraphic>([&](TfrmSelectGraphic& dialog) {
        title = dialog.windowTitle();
        listed = dialog.ItemCount();
        for (int i = 0; i < dialog.ItemCount(); ++i)
            if (dialog.ItemText(i) == "titled.mvq")
                dialog.ChooseItem(i);
        // Read after ChooseItem, which brings up the page's title as the description.
        description = dialog.PicDescription->text();
        dialog.btnOKClick();
    });
    frame.LoadPageBtnClick();
    // Comes before the assertions, so that a failing ASSERT cannot leave the packs registered for
    // other tests.
    UnhookGBP();
    EXPECT_EQ(title, "Open Text Page");
    EXPECT_EQ(listed, 1);
    EXPECT_EQ(description, "Harbour news");
    ASSERT_EQ(frame.EditWindows().size(), 1u);
    EXPECT_EQ(frame.EditWindows()[0]->FileName(), Pages + "titled.mvq");
}

} // namespace
} // namespace kym

namespace kym {
namespace {

// A look at the Load Page dialog as the operator sees it, on a folder of three pages with the
// titled one chosen: the file dialog (no packs) and Select Graphic (packs, as in the program).
// Runs on a real display only, with KYM_SHOT naming the picture; the Select Graphic picture
// gets "-select" before its extension.
TEST_F(PageDialogTest, ScreenshotOfTheOpenDialogOnPages)
{
    const char* shot = std::getenv("KYM_SHOT");
    if (!shot || QGuiApplication::platformName() == "offscreen")
        GTEST_SKIP() << "set KYM_SHOT and run on a display";
    const std::pair<const char*, TColor> pages[] = {
        {"Harbour news", 0x884422}, {"", 0x228844}, {"Weather at noon", 0x2244AA}};
    int n = 0;
    for (const auto& [title, colour] : pages) {
        auto page = SmallPage();
        AddBox(*page, 1, TRect{20, 60, 380, 280}, colour);
        // The second page has no title but does get visible text, so the picture also shows a page
        // without a title.
        AddText(*page, 1, 20, 10, title[0] ? title : "Untitled page");
        page->Comment = title;
        TEditFixture src(std::move(page));
        // One string per page receives the reason for a failed write, which the assertion then
        // prints.
        AnsiString error;
        ASSERT_TRUE(src.Window->WritePageFile(Pages + "page" + std::to_string(++n) + ".mvq", error)) << error;
    }
    DisplayAreaRect = TRect{0, 0, 1280, 800};
    TKymTextEditor frame(nullptr, false, 0);
    frame.resize(1280, 800);
    frame.move(0, 0);
    frame.show();
    QTest::qWait(300);
    // Waits half a second for the screen to settle, then has ImageMagick's import command store
    // the whole screen. Any exit status other than zero fails the test.
    auto take = [](const std::string& path) {
        QTest::qWait(500);
        EXPECT_EQ(std::system(("import -window root " + path).c_str()), 0);
    };
    {
        // The block limits how long the packs stay unregistered; they are back, if they were
        // there, before the Select Graphic part starts.
        TWithoutPacks files;
        AnswerDialog<TExtOpenPictureDialog>([&](TExtOpenPictureDialog& dialog) {
            dialog.resize(760, 440);
            dialog.move(260, 180);
            LabelFor(dialog, Pages + "page3.mvq");
            take(shot);
            dialog.reject();
        });
        frame.LoadPageBtnClick();
    }
    std::string second = shot;
    // Inserts before the last dot, so "open.png" becomes "open-select.png". The name must
    // therefore have an extension.
    second.insert(second.rfind('.'), "-select");
    HookGBP();
    AnswerDialog<TfrmSelectGraphic>([&](TfrmSelectGraphic& dialog) {
        dialog.move(260, 180);
        for (int i = 0; i < dialog.ItemCount(); ++i)
            if (dialog.ItemText(i) == "page1.mvq")
                dialog.ChooseItem(i);
        take(second);
        // Cancel closes the dialog without opening a page, as only the picture is wanted.
        dialog.btnCancel->click();
    });
    frame.LoadPageBtnClick();
    UnhookGBP();
}

} // namespace
} // namespace kym

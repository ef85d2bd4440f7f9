// The program's editor as started by the editor's own start-up: the format commands open the real
// colour and font dialogs and what the operator chooses lands on the selected text; a page typed
// as "news" in the real save dialog is saved as news.mvq and listed by the open dialog (a crawl
// as ticker.hcl in its own "Save Crawl" dialog). The dialogs are answered as an operator would,
// by a poller that gives up (closing every modal window) when none comes in time.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QPrinter>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "editor/PicDlgs.h"
#include "editor/fItemDialogs.h"
#include "editor/fKymEditWindow.h"
#include "editor/fNewFontSettings.h"
#include "editor/uColourFontDialogs.h"
#include "editor/uEditDialogs.h"
#include "editor/uEditorDialogs.h"
#include "editor/uGraphicSelect.h"
#include "editor/uKymTextEditor.h"
#include "foundation/uDisplayArea.h"
#include "foundation/ui/cClock.h"
#include "foundation/ui/uAddCtrls.h"
#include "model/uKymTextPage.h"
#include "platform/ui/printing.h"
#include "tests/editor/edittest_helpers.h"

namespace kym {
namespace {

using namespace edittest;

constexpr int kDialogDeadlineMs = 5000;
constexpr int kPollMs = 10;

// The modal window the command opened (the frame itself is modal too).
QWidget* UpDialog()
{
    QWidget* w = QApplication::activeModalWidget();
    return dynamic_cast<TfrmTextEditor*>(w) ? nullptr : w;
}

void CloseEveryModalWindow()
{
    for (int i = 0; i < 10; ++i) {
        QWidget* w = UpDialog();
        if (!w)
            return;
        if (auto* dialog = qobject_cast<QDialog*>(w))
            dialog->reject();
        else
            w->close();
        QCoreApplication::processEvents();
    }
}

// Answers the next dialog that comes up with answer; when none comes before the deadline, every
// modal window is closed and Missed is set. Stop() ends the polling (the command has returned).
struct TDialogAnswer {
    std::function<void(QWidget*)> Answer;
    QDeadlineTimer Deadline{kDialogDeadlineMs};
    bool Seen = false;
    bool Missed = false;
    bool Stopped = false;

    explicit TDialogAnswer(std::function<void(QWidget*)> answer) : Answer(std::move(answer)) { Poll(); }
    void Poll()
    {
        QTimer::singleShot(kPollMs, [this] {
            if (Stopped)
                return;
            if (QWidget* w = UpDialog()) {
                Seen = true;
                Stopped = true;
                Answer(w);
            } else if (Deadline.hasExpired()) {
                Missed = true;
                Stopped = true;
                CloseEveryModalWindow();
            } else {
                Poll();
            }
        });
    }
    // Waits (polling) until the dialog was answered or the deadline passed.
    void Wait()
    {
        while (!Stopped)
            QTest::qWait(kPollMs);
    }
};

struct EditorSeamsTest : TFrameTest {
    TEditDialogHooks Kept = EditDialogHooks();
    TTextPageClass KeptPage = PageClass;
    TTextLineClass KeptLine = LineClass;
    TTextPhraseClass KeptPhrase = PhraseClass;
    std::string Pages;
    void SetUp() override
    {
        TFrameTest::SetUp();
        InstallKymPageClasses();
        // The editor's start-up, as the program's InstallProgram() makes it.
        InstallEditorDialogs([] { return AnsiString("\\Software\\Halvane\\Vorta"); },
                             [dir = Env.Dir] { return AnsiString(dir); });
        Pages = Env.Root + "Pages/";
        std::filesystem::create_directories(Pages);
    }
    void TearDown() override
    {
        EditDialogHooks() = Kept;
        PageClass = KeptPage;
        LineClass = KeptLine;
        PhraseClass = KeptPhrase;
        TFrameTest::TearDown();
    }
    // A frame with one new window holding the text "Hello", all of it selected.
    static TKymEditWindow* NewWindowWithSelectedText(TKymTextEditor& frame)
    {
        frame.show();
        frame.btnNewClick();
        auto* w = dynamic_cast<TKymEditWindow*>(frame.EditWindows().at(0));
        QTest::keyClicks(w->Surface(), "Hello");
        w->MakeSelection(3);
        QCoreApplication::processEvents();
        return w;
    }
};

// A font family other than the one given, from those installed.
QString OtherFamily(const AnsiString& current)
{
    for (const QString& family : QFontDatabase::families())
        if (family.toStdString() != current && !family.contains('[') && !QFontDatabase::isPrivateFamily(family) &&
            QFontDatabase::isScalable(family))
            return family;
    return {};
}

TEST_F(EditorSeamsTest, AltCAndAltFOpenTheRealDialogsAndTheChoiceLandsOnTheText)
{
    TKymTextEditor frame(nullptr, false, 0);
    TKymEditWindow* w = NewWindowWithSelectedText(frame);
    ASSERT_NE(w->Page()->FirstLine, nullptr);
    TTextPhrase* phrase = w->Page()->FirstLine->FirstPhrase;
    ASSERT_NE(phrase, nullptr);
    ASSERT_NE(phrase->Color & 0xFFFFFF, TColor(0x0000FF));

    // Alt+C: the colour dialog; red chosen, and a custom colour the page keeps.
    TDialogAnswer colour([](QWidget* up) {
        auto* dialog = qobject_cast<QColorDialog*>(up);
        if (!dialog) {
            ADD_FAILURE() << "not the colour dialog: " << typeid(*up).name();
            CloseEveryModalWindow();
            return;
        }
        QColorDialog::setCustomColor(0, QColor(0x12, 0x34, 0x56));
        dialog->setCurrentColor(QColor(255, 0, 0));
        dialog->accept();
    });
    QTest::keyClick(w->Surface(), Qt::Key_C, Qt::AltModifier);
    colour.Wait();
    ASSERT_TRUE(colour.Seen) << "Alt+C opened no dialog";
    phrase = w->Page()->FirstLine->FirstPhrase;
    EXPECT_EQ(phrase->Color & 0xFFFFFF, TColor(0x0000FF));
    EXPECT_NE(w->Page()->CustomColors.find("ColorA=563412"), AnsiString::npos) << w->Page()->CustomColors;

    // Alt+F: the font dialog; another face at 30 points, in green, for the character at the
    // caret (the font command's target).
    const QString family = OtherFamily(phrase->Font.GetName());
    ASSERT_FALSE(family.isEmpty());
    w->SetCaretIndex(2);
    TDialogAnswer font([&family](QWidget* up) {
        auto* dialog = dynamic_cast<TFontColourDialog*>(up);
        if (!dialog) {
            ADD_FAILURE() << "not the font dialog: " << typeid(*up).name();
            CloseEveryModalWindow();
            return;
        }
        dialog->setCurrentFont(QFont(family, 30));
        dialog->SetColour(0x00FF00);
        dialog->accept();
    });
    // The frame's window is the active one again, as after any dialog the operator closed.
    frame.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
    QTest::keyClick(w->Surface(), Qt::Key_F, Qt::AltModifier);
    font.Wait();
    ASSERT_TRUE(font.Seen) << "Alt+F opened no dialog";
    AnsiString text;
    const TTextPhrase* changed = nullptr;
    for (const TTextPhrase* p = w->Page()->FirstLine->FirstPhrase; p; p = p->Next) {
        text += p->Text;
        if (p->Font.GetName() == family.toStdString())
            changed = p;
    }
    EXPECT_EQ(text, "Hello");
    ASSERT_NE(changed, nullptr) << "the chosen face is on no text";
    EXPECT_EQ(changed->Text.size(), 1u);
    TFont chosen;
    FontRecordToFont(changed->Font, chosen);
    EXPECT_EQ(chosen.Size(), 30);
    EXPECT_EQ(changed->Color & 0xFFFFFF, TColor(0x00FF00));
}

// Types name into the save or open dialog that is up (the file dialog, or Select Graphic while
// picture packs are registered) and presses OK.
void TypeNameAndAccept(QWidget* up, const char* name)
{
    if (auto* select = dynamic_cast<TfrmSelectGraphic*>(up)) {
        select->edtFilename->clear();
        QTest::keyClicks(select->edtFilename, name);
        select->btnOK->click();
    } else if (auto* dialog = qobject_cast<QFileDialog*>(up)) {
        auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(edit, nullptr);
        edit->clear();
        QTest::keyClicks(edit, name);
        static_cast<QDialog*>(dialog)->accept();
    } else {
        ADD_FAILURE() << "not a file dialog: " << typeid(*up).name();
        CloseEveryModalWindow();
    }
}

// The names the open dialog lists in the folder it shows.
std::vector<std::string> ListedNames(QWidget* up)
{
    std::vector<std::string> names;
    if (auto* select = dynamic_cast<TfrmSelectGraphic*>(up)) {
        for (int i = 0; i < select->ItemCount(); ++i)
            names.push_back(select->ItemText(i));
    } else if (auto* dialog = qobject_cast<QFileDialog*>(up)) {
        auto* view = dialog->findChild<QAbstractItemView*>("listView");
        if (!view)
            return names;
        // The folder is read in the background: wait for its rows.
        QDeadlineTimer deadline(kDialogDeadlineMs);
        QAbstractItemModel* model = view->model();
        while (model->rowCount(view->rootIndex()) == 0 && !deadline.hasExpired())
            QTest::qWait(kPollMs);
        for (int row = 0; row < model->rowCount(view->rootIndex()); ++row)
            names.push_back(model->index(row, 0, view->rootIndex()).data().toString().toStdString());
    }
    return names;
}

struct TSaveCase {
    const char* Name;
    int32_t Mode;          // 0 pages, 1 crawls
    const char* Title;     // of the save dialog
    const char* Saved;     // the file written
};

TEST_F(EditorSeamsTest, ANameTypedWithoutExtensionIsSavedWithTheEditorsOwnAndListedByTheOpenDialog)
{
    const TSaveCase cases[] = {
        {"page", 0, "Save Text Page", "news.mvq"},
        {"crawl", 1, "Save Crawl", "ticker.hcl"},
    };
    for (const TSaveCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string typed = std::filesystem::path(c.Saved).stem().string();
        TKymTextEditor frame(nullptr, false, c.Mode);
        TKymEditWindow* w = NewWindowWithSelectedText(frame);
        std::string title;
        TDialogAnswer save([&](QWidget* up) {
            title = up->windowTitle().toStdString();
            TypeNameAndAccept(up, typed.c_str());
        });
        frame.Action(c.Mode == 1 ? "actSaveCrawl" : "actSavePage")->trigger();
        save.Wait();
        ASSERT_TRUE(save.Seen) << "Save opened no dialog";
        EXPECT_EQ(title, c.Title);
        EXPECT_TRUE(std::filesystem::exists(Pages + c.Saved));
        EXPECT_FALSE(std::filesystem::exists(Pages + typed));
        EXPECT_EQ(w->FileName(), Pages + c.Saved);

        std::vector<std::string> listed;
        TDialogAnswer open([&](QWidget* up) {
            listed = ListedNames(up);
            CloseEveryModalWindow();
        });
        frame.Action(c.Mode == 1 ? "actLoadCrawl" : "actLoadPage")->trigger();
        open.Wait();
        ASSERT_TRUE(open.Seen) << "Open opened no dialog";
        EXPECT_NE(std::find(listed.begin(), listed.end(), c.Saved), listed.end());
        frame.CloseEditWindows();
    }
}

// The docked font panel's colour button opens the colour dialog of the current window, and the
// chosen colour lands on the text the panel shows.
TEST_F(EditorSeamsTest, TheDockedPanelsColourButtonOpensTheColourDialogForTheCurrentText)
{
    TKymTextEditor frame(nullptr, false, 0);
    TKymEditWindow* w = NewWindowWithSelectedText(frame);
    TfrmNewFontSettings* panel = nullptr;
    for (QWidget* child : frame.findChildren<QWidget*>())
        if (auto* p = dynamic_cast<TfrmNewFontSettings*>(child))
            panel = p;
    ASSERT_NE(panel, nullptr);
    TTextLine* line = w->Page()->FirstLine;
    frame.ShowFormat(line, line->FirstPhrase, 0, true);
    TDialogAnswer colour([](QWidget* up) {
        auto* dialog = qobject_cast<QColorDialog*>(up);
        if (!dialog) {
            ADD_FAILURE() << "not the colour dialog: " << typeid(*up).name();
            CloseEveryModalWindow();
            return;
        }
        dialog->setCurrentColor(QColor(0, 0, 255));
        dialog->accept();
    });
    panel->fntColor->click();
    colour.Wait();
    ASSERT_TRUE(colour.Seen) << "the panel's colour button opened no dialog";
    EXPECT_EQ(line->FirstPhrase->Color & 0xFFFFFF, TColor(0xFF0000));
    EXPECT_EQ(line->FirstPhrase->Text, "Hello");
}

// The item menus' colour entries open the colour dialog, and the chosen colour lands on the
// part of the item each names.
TEST_F(EditorSeamsTest, TheItemMenusColourEntriesOpenTheColourDialog)
{
    struct TMenuCase {
        const char* Entry;
        bool Box;
        std::function<TColor(TTextLine&)> Colour;
    };
    const TMenuCase cases[] = {
        {"BackgroundColor1", true, [](TTextLine& l) { return l.FillColor; }},
        {"InsideColor1", true, [](TTextLine& l) { return l.TextColor; }},
        {"FrameColor1", true, [](TTextLine& l) { return l.BorderColor; }},
        {"BackgroundColor2", false, [](TTextLine& l) { return l.FirstPhrase->BkColor; }},
    };
    for (const TMenuCase& c : cases) {
        SCOPED_TRACE(c.Entry);
        TKymTextEditor frame(nullptr, false, 0);
        TKymEditWindow* w = NewWindowWithSelectedText(frame);
        TTextLine* item = w->Page()->FirstLine;
        if (c.Box) {
            item = AddBox(*w->Page(), w->Page()->EditLayer, TRect{50, 80, 250, 200}, 0x336699);
            w->SetCurrentItem(item);
        } else {
            w->SetCaretIndex(1);
        }
        TDialogAnswer colour([](QWidget* up) {
            auto* dialog = qobject_cast<QColorDialog*>(up);
            if (!dialog) {
                ADD_FAILURE() << "not the colour dialog: " << typeid(*up).name();
                CloseEveryModalWindow();
                return;
            }
            dialog->setCurrentColor(QColor(0x10, 0x20, 0x30));
            dialog->accept();
        });
        QAction* entry = w->MenuAction(c.Entry);
        ASSERT_NE(entry, nullptr);
        entry->trigger();
        colour.Wait();
        ASSERT_TRUE(colour.Seen) << "no dialog came up";
        EXPECT_EQ(c.Colour(*item) & 0xFFFFFF, TColor(0x302010));
    }
}

// Inside Text > Font on a box opens the font dialog, and the box's inside text takes the face,
// size and colour chosen.
TEST_F(EditorSeamsTest, TheBoxMenusInsideTextFontOpensTheFontDialog)
{
    TKymTextEditor frame(nullptr, false, 0);
    TKymEditWindow* w = NewWindowWithSelectedText(frame);
    TTextLine* box = AddBox(*w->Page(), w->Page()->EditLayer, TRect{50, 80, 250, 200}, 0x336699);
    w->SetCurrentItem(box);
    const QString family = OtherFamily(box->Font.GetName());
    ASSERT_FALSE(family.isEmpty());
    TDialogAnswer font([&family](QWidget* up) {
        auto* dialog = dynamic_cast<TFontColourDialog*>(up);
        if (!dialog) {
            ADD_FAILURE() << "not the font dialog: " << typeid(*up).name();
            CloseEveryModalWindow();
            return;
        }
        dialog->setCurrentFont(QFont(family, 20));
        dialog->SetColour(0x0000FF);
        dialog->accept();
    });
    w->MenuAction("Font1")->trigger();
    font.Wait();
    ASSERT_TRUE(font.Seen) << "no dialog came up";
    EXPECT_EQ(box->Font.GetName(), family.toStdString());
    EXPECT_EQ(box->TextColor & 0xFFFFFF, TColor(0x0000FF));
    EXPECT_TRUE(box->Flags & lfOwnFont);
}

// Records every window shown while it is installed: its title and its labels' texts.
struct TShownWindows : QObject {
    std::vector<std::pair<std::string, std::string>> Shown;
    TShownWindows() { qApp->installEventFilter(this); }
    ~TShownWindows() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* w = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Show && w && w->isWindow()) {
            std::string text;
            for (QLabel* label : w->findChildren<QLabel*>())
                text += label->text().toStdString();
            Shown.emplace_back(w->windowTitle().toStdString(), text);
        }
        return false;
    }
};

// Printing shows "Printing Page" while the page goes to the printer chosen in the printer
// selection, and takes it down afterwards.
TEST_F(EditorSeamsTest, PrintingShowsThePrintingPagePromptWhilePrinting)
{
    TKymTextEditor frame(nullptr, false, 0);
    TKymEditWindow* w = NewWindowWithSelectedText(frame);
    const std::string pdf = Env.Dir + "page.pdf";
    Printer().Device().setOutputFormat(QPrinter::PdfFormat);
    Printer().Device().setOutputFileName(QString::fromStdString(pdf));
    TShownWindows windows;
    TDialogAnswer selection([](QWidget* up) {
        auto* dialog = dynamic_cast<TfrmPrinterSelection*>(up);
        if (!dialog) {
            ADD_FAILURE() << "not the printer selection: " << typeid(*up).name();
            CloseEveryModalWindow();
            return;
        }
        dialog->SetModalResult(mrOk);
    });
    frame.Action("actPrint")->trigger();
    selection.Wait();
    Printer().Device().setOutputFileName(QString());
    ASSERT_TRUE(selection.Seen);
    EXPECT_TRUE(std::filesystem::exists(pdf));
    const auto prompt = std::find_if(windows.Shown.begin(), windows.Shown.end(),
                                     [](const auto& shown) { return shown.first == "Printing Page"; });
    ASSERT_NE(prompt, windows.Shown.end());
    EXPECT_EQ(prompt->second, "Please wait, printing page...");
    for (QWidget* top : QApplication::topLevelWidgets())
        EXPECT_FALSE(top->isVisible() && top->windowTitle() == "Printing Page");
    (void)w;
}

// A new frame and window hold a dialog in every dialog seam: none is left for the program to
// find empty.
TEST_F(EditorSeamsTest, EveryDialogSeamOfANewFrameAndWindowHoldsItsDialog)
{
    TKymTextEditor frame(nullptr, false, 0);
    frame.show();
    frame.btnNewClick();
    auto* w = dynamic_cast<TKymEditWindow*>(frame.EditWindows().at(0));
    ASSERT_NE(w, nullptr);
    const std::pair<const char*, bool> seams[] = {
        {"ChooseColour", bool(w->ChooseColour)},   {"ChoosePattern", bool(w->ChoosePattern)},
        {"Confirm", bool(w->Confirm)},             {"ChooseSaveName", bool(w->ChooseSaveName)},
        {"AskSave", bool(w->AskSave)},             {"ShowMessage", bool(w->ShowMessage)},
        {"AskQuestion", bool(w->AskQuestion)},     {"InputText", bool(w->InputText)},
        {"PickFont", bool(w->PickFont)},           {"AskWarning", bool(w->AskWarning)},
        {"SaveDialog", w->SaveDialog() != nullptr}, {"frame ChooseOpenName", bool(frame.ChooseOpenName)},
        {"frame ChooseEraseNames", bool(frame.ChooseEraseNames)},
        {"frame AskQuestion", bool(frame.AskQuestion)},
    };
    for (const auto& [name, filled] : seams)
        EXPECT_TRUE(filled) << name;
}

// The frame shows the time of day in its title area.
TEST_F(EditorSeamsTest, TheFrameShowsAClockInItsTitleArea)
{
    TKymTextEditor frame(nullptr, false, 0);
    frame.show();
    QCoreApplication::processEvents();
    ASSERT_NE(frame.Clock1, nullptr);
    EXPECT_TRUE(frame.Clock1->isVisible());
    EXPECT_EQ(frame.Clock1->ShowMode(), dteTimeOnly);
    EXPECT_EQ(frame.Clock1->parentWidget(), frame.CmdPanel);
    EXPECT_EQ(frame.Clock1->geometry().top(), frame.CmdTitlePanel->geometry().top());
}

} // namespace
} // namespace kym

namespace kym {
namespace {

using namespace edittest;

// Pictures of the editor's colour and font dialogs and of its save dialog previewing a saved
// page, for a person to look at. Runs on a real display only (QT_QPA_PLATFORM=xcb under Xvfb
// with a window manager), with KYM_SHOT_DIR naming the folder.
TEST_F(EditorSeamsTest, ScreenshotsOfTheColourFontAndSaveDialogs)
{
    const char* dir = std::getenv("KYM_SHOT_DIR");
    if (!dir || QGuiApplication::platformName() == "offscreen")
        GTEST_SKIP() << "set KYM_SHOT_DIR and run on a display";
    const std::string folder = dir;
    auto shoot = [&folder](QWidget* up, const char* name) {
        up->raise();
        QTest::qWait(700);
        const std::string command = "import -window root " + folder + "/" + name + ".png";
        EXPECT_EQ(std::system(command.c_str()), 0);
    };
    TKymTextEditor frame(nullptr, false, 0);
    frame.resize(1280, 800);
    frame.move(0, 0);
    TKymEditWindow* w = NewWindowWithSelectedText(frame);
    w->Page()->Comment = "Morning news";
    QTest::qWait(300);

    TDialogAnswer colour([&](QWidget* up) {
        shoot(up, "colour-dialog");
        CloseEveryModalWindow();
    });
    QTest::keyClick(w->Surface(), Qt::Key_C, Qt::AltModifier);
    colour.Wait();
    EXPECT_TRUE(colour.Seen);

    TDialogAnswer font([&](QWidget* up) {
        shoot(up, "font-dialog");
        CloseEveryModalWindow();
    });
    frame.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
    QTest::keyClick(w->Surface(), Qt::Key_F, Qt::AltModifier);
    font.Wait();
    EXPECT_TRUE(font.Seen);

    // A saved page to preview, then the save dialog with that page chosen.
    TDialogAnswer first([](QWidget* up) { TypeNameAndAccept(up, "news"); });
    frame.Action("actSavePage")->trigger();
    first.Wait();
    ASSERT_TRUE(std::filesystem::exists(Pages + "news.mvq"));
    TDialogAnswer save([&](QWidget* up) {
        if (auto* select = dynamic_cast<TfrmSelectGraphic*>(up)) {
            for (int i = 0; i < select->ItemCount(); ++i)
                if (select->ItemText(i) == "news.mvq")
                    select->ChooseItem(i);
        } else if (auto* dialog = qobject_cast<QFileDialog*>(up)) {
            dialog->selectFile(QString::fromStdString(Pages + "news.mvq"));
        }
        shoot(up, "save-dialog");
        CloseEveryModalWindow();
    });
    frame.Action("actSavePage")->trigger();
    save.Wait();
    EXPECT_TRUE(save.Seen);
}

} // namespace
} // namespace kym

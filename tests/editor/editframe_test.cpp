// The editor frames and the program's edit window: commands without a window, history,
// closing, template, erasing, weather requests, crawl mode, the views, reopening, backups,
// warnings and the main menu's editor entries.
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMdiArea>
#include <QMenuBar>
#include <QTest>
#include <QTimer>

#include <chrono>

#include "display/uMenuCommands.h"
#include "editor/fKymEditWindow.h"
#include "editor/uEditDialogs.h"
#include "editor/uEditorImages.h"
#include "editor/uHistoryList.h"
#include "editor/uEditPageHooks.h"
#include "editor/uKymTextEditor.h"
#include "scheduler/fScheduler.h"
#include "scheduler/uEntryDialogs.h"
#include "effects/uWeather.h"
#include "effects/uWeatherText.h"
#include "foundation/dutils_paths.h"
#include "foundation/uConfig.h"
#include "foundation/uDisplayArea.h"
#include "foundation/uOEM.h"
#include "foundation/ui/CommandBar.h"
#include "foundation/ui/uAddCtrls.h"
#include "model/uPageFile.h"
#include "platform/sys/files.h"
#include "platform/sys/registry.h"
#include "platform/ui/qtstrings.h"
#include "tests/editor/edittest_helpers.h"

namespace kym {
namespace {

using namespace edittest;

// Builds the file through an edit window's own WritePageFile, so the frame under test later reads
// what the editor itself writes. A failed ASSERT here returns from this helper only, and the
// calling test goes on. The folder of path has to exist already.
void SavePageFile(const std::string& path, const char* text)
{
    auto page = SmallPage();
    AddText(*page, 1, 10, 10, text);
    TEditFixture src(std::move(page));
    AnsiString error;
    ASSERT_TRUE(src.Window->WritePageFile(path, error)) << error;
}

// A name without an action gives false just as a hidden action does, so a false result alone does
// not show that the action exists. The action's own visibility is read, so the frame need not be
// shown first.
bool Visible(TfrmTextEditor& frame, const char* action)
{
    QAction* a = frame.Action(action);
    return a && a->isVisible();
}

struct EditorFrameTest : TFrameTest {};

TEST_F(EditorFrameTest, WithoutAWindowOnlyTheNoWindowItemsWork)
{
    TfrmTextEditor frame(nullptr);
    frame.show();
    int checked = 0;
    for (int i = 0; i < frame.CommandBar1->Items()->GetCount(); ++i) {
        TCommandItem* item = frame.CommandBar1->Items()->GetItem(i);
        // The low byte of Tag decides, whatever the higher bits hold: 0x1FF masks to 255 and
        // counts as an item that works without a window, while 0x1FE masks to 254 and does not.
        const bool noWindow = (item->property("Tag").toInt() & 0xFF) == 255;
        EXPECT_EQ(item->isEnabled(), noWindow) << item->objectName().toStdString();
        ++checked;
    }
    // Without this, a bar that came up empty would pass, since the loop would have compared
    // nothing.
    EXPECT_GT(checked, 30);
    frame.btnNewClick();
    ASSERT_EQ(frame.EditWindows().size(), 1u);
    EXPECT_TRUE(frame.HasActiveEditWindow());
    EXPECT_TRUE(frame.Action("actSavePage")->isEnabled());
    EXPECT_TRUE(frame.Action("actInsertDate")->isEnabled());
    // An open window is not enough for these two: a new page has nothing to undo and no hotspot to
    // clone.
    EXPECT_FALSE(frame.Action("actUndo")->isEnabled());
    EXPECT_FALSE(frame.Action("actCloneHotspot")->isEnabled());
    // A command runs in the active window.
    frame.EditWindows()[0]->InputText = [](const AnsiString&, const AnsiString&, AnsiString& v) {
        // Takes the place of the input dialog: the value is the date format typed in, and true
        // means it was accepted.
        v = "yyyy";
        return true;
    };
    // The action belongs to the frame, but its effect is checked on the window: the empty page
    // gets its one line, and Undo comes on as a result.
    frame.Action("actInsertDate")->trigger();
    EXPECT_EQ(frame.EditWindows()[0]->Page()->LineCount(), 1);
    EXPECT_TRUE(frame.Action("actUndo")->isEnabled());
}

// Opens a, b and then a again. Each call adds a window, but the history holds a name once and
// moves it to the front, so it reads a, b.
TEST_F(EditorFrameTest, EditPageKeepsAHistoryAndAWindowList)
{
    const std::string a = Env.Root + "a.mvq", b = Env.Root + "b.mvq";
    SavePageFile(a, "A");
    SavePageFile(b, "B");
    TfrmTextEditor frame(nullptr);
    frame.show();
    EXPECT_TRUE(frame.EditPage(a, false, false));
    EXPECT_TRUE(frame.EditPage(b, false, false));
    EXPECT_TRUE(frame.EditPage(a, false, false));
    // Has to be queued before the call below, which does not return until its message about the
    // absent file is closed.
    AnswerModal([](QWidget* message) { message->close(); });
    EXPECT_FALSE(frame.EditPage(Env.Root + "none.mvq", false, false));
    // Three successful opens and the failed one make 4: the window made for the absent file stays,
    // although that name does not enter the history.
    EXPECT_EQ(frame.EditWindows().size(), 4u);
    const auto history = ReadHistory(frame.GetHistoryKey());
    ASSERT_EQ(history->Count(), 2);
    EXPECT_EQ(history->Strings(0), a);
    EXPECT_EQ(history->Strings(1), b);
    frame.RefreshWindowList();
    EXPECT_EQ(frame.cbWindows->count(), 4);
}

// Leaving by the Main Menu button first asks about the changed page. Cancel must leave both frame
// and window as they were, while No lets the frame close without saving.
TEST_F(EditorFrameTest, CancelOnCloseKeepsTheFrameAndItsWindow)
{
    TfrmTextEditor frame(nullptr);
    frame.show();
    frame.btnNewClick();
    TfrmEditWindow* w = frame.EditWindows().at(0);
    w->SetInsertPoint(TPoint{10, 10});
    // The typed character makes the page modified. An unmodified page would give the close nothing
    // to ask about.
    w->FormKeyPress('x');
    ASSERT_TRUE(w->Modified());
    int32_t answer = mrCancel;
    // The answer is captured by reference, so changing the variable further down changes what the
    // next question returns.
    w->AskSave = [&](const AnsiString&) { return answer; };
    frame.MainMenuBtnClick();
    EXPECT_TRUE(frame.isVisible());
    EXPECT_EQ(frame.EditWindows().size(), 1u);
    answer = mrNo;
    frame.MainMenuBtnClick();
    EXPECT_FALSE(frame.isVisible());
    // The frame's result stays mrCancel although the question was answered with mrNo: the answer
    // about saving is not passed on as the frame's result.
    EXPECT_EQ(frame.result(), mrCancel);
}

TEST_F(EditorFrameTest, TemplateAnswersAndErasingPastAFileThatWillNotGo)
{
    TfrmTextEditor frame(nullptr);
    // Returns false when the key or the value is absent, which tells a template that was never
    // stored from one stored as an empty string. ReadString alone would not show that difference.
    auto stored = [&](AnsiString& value) {
        TRegistry reg(HKEY_LOCAL_MACHINE);
        if (!reg.OpenKeyReadOnly(frame.RegistryBase() + "\\TextEditor") || !reg.ValueExists("TemplatePage"))
            return false;
        value = reg.ReadString("TemplatePage");
        return true;
    };
    // Set in memory only. After Cancel the registry must still have no value and this name must
    // still be there.
    TemplatePage() = "Pages\\old.mvq";
    int32_t answer = mrCancel;
    frame.AskQuestion = [&](const AnsiString&, int32_t) { return answer; };
    frame.btnDefaultPageClick();
    AnsiString value;
    EXPECT_FALSE(stored(value));
    EXPECT_EQ(TemplatePage(), "Pages\\old.mvq");
    // No means "no template": an empty string is written to the registry and the name in memory is
    // cleared as well.
    answer = mrNo;
    frame.btnDefaultPageClick();
    ASSERT_TRUE(stored(value));
    EXPECT_EQ(value, "");
    EXPECT_EQ(TemplatePage(), "");

    // The name in gone lies in a folder that is not created, so its deletion fails. It stands
    // between two files that can be deleted, to show what happens before and after the failure.
    const std::string a = Env.Root + "a.mvq", c = Env.Root + "c.mvq", gone = Env.Root + "missing/b.mvq";
    SavePageFile(a, "A");
    SavePageFile(c, "C");
    std::vector<AnsiString> questions;
    frame.ChooseEraseNames = [&](const AnsiString&, std::vector<AnsiString>& names) {
        names = {a, gone, c};
        return true;
    };
    // The first question is the confirmation and gets Yes. Any later one is about a failure and
    // gets Cancel.
    frame.AskQuestion = [&](const AnsiString& q, int32_t) {
        questions.push_back(q);
        return questions.size() == 1 ? int32_t(mrYes) : int32_t(mrCancel);
    };
    frame.ErasePageBtnClick();
    // Two questions in all: a is deleted without a further question, gone fails and asks, and the
    // Cancel given there ends the run before c is reached.
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[0], "Do you want to delete 3 files?");
    EXPECT_EQ(questions[1], "Could not delete the file " + gone + ".\r\nIt may be open elsewhere, or read-only.");
    EXPECT_FALSE(FileExists(a));
    EXPECT_TRUE(FileExists(c));   // Cancel stopped the rest
}

TEST_F(EditorFrameTest, WeatherRequestsStayBalanced)
{
    // No weather interface is configured: the plug-in is not bound, and the reference that
    // each request takes is given back at once.
    auto frame = std::make_unique<TfrmTextEditor>(nullptr);
    frame->show();
    frame->btnNewClick();
    TfrmEditWindow* w = frame->EditWindows().at(0);
    // False means that no plug-in was bound. The count must then be back at 0, or a failed request
    // would leave a reference that nobody gives back.
    EXPECT_FALSE(frame->RequestWeatherPlugin());
    EXPECT_EQ(frame->WeatherRequests(), 0);
    AnswerModal([](QWidget* settings) { settings->close(); });   // the style's settings, cancelled
    w->InsertWeather(0);
    EXPECT_FALSE(w->WeatherRequested());
    EXPECT_EQ(w->Page()->LineCount(), 0);
    // The frame is held by pointer so that it can be destroyed here, before the plug-in's state is
    // checked for the last time.
    frame.reset();
    EXPECT_FALSE(WeatherPluginLoaded());
}

// Drags a title with the left button. The move is built by hand so that it carries the button as
// held. With by = (40, 30) the pointer goes from (30, 5) to (70, 35) in the title's coordinates,
// which must shift a floating panel by exactly (40, 30). The events are delivered directly, so the
// new position can be read on return.
void DragBy(QWidget* title, QPoint by)
{
    const QPoint from(30, 5);
    QTest::mousePress(title, Qt::LeftButton, Qt::NoModifier, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(from + by), title->mapToGlobal(QPointF(from + by)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(title, &move);
    QTest::mouseRelease(title, Qt::LeftButton, Qt::NoModifier, from + by);
}

TEST_F(EditorFrameTest, AutoHideFloatsThePanelsOverTheWindowsAndShrinksThemToTheirTitles)
{
    TfrmTextEditor frame(nullptr);
    frame.show();
    frame.btnNewClick();
    // Lets the layout settle first, because the sizes taken below are the docked ones that later
    // steps compare with.
    QApplication::processEvents();
    const int full = frame.CmdPanel->height();
    const int mdiTop = frame.MDIClient->y();
    const int fontFull = frame.FontPanel->height();
    ASSERT_TRUE(frame.FontPanel->isVisible());
    // Docked, the titles do not drag.
    DragBy(frame.CmdTitlePanel, QPoint(40, 30));
    EXPECT_EQ(frame.CmdPanel->pos(), QPoint(0, 0));

    frame.SetAutoHide(true);
    QApplication::processEvents();
    EXPECT_TRUE(frame.CommandPanelFloating());
    EXPECT_TRUE(frame.FontPanelFloating());
    EXPECT_LT(frame.CmdPanel->height(), full);
    EXPECT_LT(frame.FontPanel->height(), fontFull);
    // The windows' area takes the whole frame under the floating panels.
    EXPECT_LT(frame.MDIClient->y(), mdiTop);
    // A shrunk font panel is only as wide as its image plus 4 pixels, whereas the docked one spans
    // the frame.
    EXPECT_EQ(frame.FontPanel->width(), frame.FontImage->width() + 4);
    // QRect::bottom() is top + height - 1, so a panel that touches the lower edge of a frame 600
    // high has its bottom at 599.
    EXPECT_EQ(frame.FontPanel->geometry().bottom(), frame.height() - 1);

    // An Enter event sent by hand stands for the mouse arriving over a title. It is handled before
    // sendEvent returns, so the heights can be checked at once.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(frame.CmdTitlePanel, &enter);
    EXPECT_EQ(frame.CmdPanel->height(), full);
    // Taken while the panel is still shrunk. Its bottom edge stays put when it opens, so the
    // growth must show as a smaller y.
    const int fontTop = frame.FontPanel->y();
    QApplication::sendEvent(frame.FontCaption, &enter);
    EXPECT_EQ(frame.FontPanel->height(), fontFull);
    EXPECT_EQ(frame.FontPanel->geometry().bottom(), frame.height() - 1) << "grows upwards from its title";
    EXPECT_LT(frame.FontPanel->y(), fontTop);
    // The mouse over an edit window or the windows' area shrinks both again.
    frame.EditWindows().at(0)->PBMouseMove(0, 5, 5);
    EXPECT_LT(frame.CmdPanel->height(), full);
    EXPECT_LT(frame.FontPanel->height(), fontFull);
    // Opens the command panel again, so that the second way of shrinking it, the mouse entering
    // the windows' area, has something to shrink.
    QApplication::sendEvent(frame.CmdTitlePanel, &enter);
    QApplication::sendEvent(frame.MDIClient->viewport(), &enter);
    EXPECT_LT(frame.CmdPanel->height(), full);

    // A floating title drags its panel.
    DragBy(frame.CmdTitlePanel, QPoint(40, 30));
    // The floating panel still stood at (0, 0), so its new position equals the distance dragged.
    EXPECT_EQ(frame.CmdPanel->pos(), QPoint(40, 30));
    QApplication::sendEvent(frame.FontCaption, &enter);
    // (It may shrink again once the mouse leaves it: its bottom edge stays.)
    const QPoint fontAt = frame.FontPanel->geometry().bottomLeft();
    // The upward distance keeps the panel off the frame's lower edge. The bottom left corner is
    // compared because that corner does not depend on whether the panel is open or shrunk.
    DragBy(frame.FontCaption, QPoint(25, -60));
    EXPECT_EQ(frame.FontPanel->geometry().bottomLeft(), fontAt + QPoint(25, -60));

    // Docking has to undo everything above: the dragged positions, the shrunk heights and the
    // narrow font panel. The values recorded at the start are the measure.
    frame.SetAutoHide(false);
    QApplication::processEvents();
    EXPECT_FALSE(frame.CommandPanelFloating());
    EXPECT_FALSE(frame.FontPanelFloating());
    EXPECT_EQ(frame.CmdPanel->geometry(), QRect(0, 0, frame.width(), full));
    EXPECT_EQ(frame.MDIClient->y(), mdiTop);
    EXPECT_EQ(frame.FontPanel->height(), fontFull);
    EXPECT_EQ(frame.FontPanel->geometry().bottom(), frame.height() - 1);
    DragBy(frame.CmdTitlePanel, QPoint(40, 30));
    EXPECT_EQ(frame.CmdPanel->pos(), QPoint(0, 0));
}

// F2 and F3 in an edit window hide and show the panels; Shift while a panel is hidden brings it
// back floating, a plain key docks it again.
TEST_F(EditorFrameTest, ShiftBringsAHiddenPanelBackFloating)
{
    TfrmTextEditor frame(nullptr);
    frame.show();
    frame.btnNewClick();
    QApplication::processEvents();
    // The keys go to the edit window's surface, not to the frame, since that is where the user is
    // typing when F2 or F3 is pressed.
    QWidget* window = frame.EditWindows().at(0)->Surface();
    // The pointer to a member function lets one loop run the same key sequence for both panels,
    // each with its own query for floating.
    struct Case {
        QWidget* panel;
        Qt::Key key;
        bool (TfrmTextEditor::*floating)() const;
    } cases[] = {{frame.CmdPanel, Qt::Key_F2, &TfrmTextEditor::CommandPanelFloating},
                 {frame.FontPanel, Qt::Key_F3, &TfrmTextEditor::FontPanelFloating}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.panel->objectName().toStdString());
        // Four presses per panel: the plain key hides it, Shift brings it back floating, Shift
        // hides it again, and the plain key shows it docked. Each round therefore ends as it
        // began, which the checks after the loop rely on.
        QTest::keyClick(window, c.key);
        EXPECT_FALSE(c.panel->isVisible());
        QTest::keyClick(window, c.key, Qt::ShiftModifier);
        EXPECT_TRUE(c.panel->isVisible());
        EXPECT_TRUE((frame.*c.floating)());
        QTest::keyClick(window, c.key, Qt::ShiftModifier);
        EXPECT_FALSE(c.panel->isVisible()) << "Shift on a shown panel hides it";
        QTest::keyClick(window, c.key);
        EXPECT_TRUE(c.panel->isVisible());
        EXPECT_FALSE((frame.*c.floating)());
    }
    QApplication::processEvents();
    EXPECT_EQ(frame.CmdPanel->pos(), QPoint(0, 0));
    EXPECT_EQ(frame.FontPanel->geometry().bottom(), frame.height() - 1);
    EXPECT_EQ(frame.FontPanel->width(), frame.width());
}

TEST_F(EditorFrameTest, TheButtonOrderIsKeptForEachEditor)
{
    {
        // The block ends this editor's life before the next one is made, so the order found there
        // can only come from what SaveOrder stored.
        TKymTextEditor frame(nullptr, false, 0);
        TCommandItem* load = frame.CommandItem("btnLoad");
        ASSERT_TRUE(load);
        // Index 0 is not the button's usual place, as the crawl editor shows at the end. With its
        // usual place the test would prove nothing.
        load->SetIndex(0);
        frame.CommandBar1->SaveOrder();
    }
    TKymTextEditor pages(nullptr, false, 0);
    EXPECT_EQ(pages.CommandItem("btnLoad")->GetIndex(), 0);
    TKymTextEditor crawls(nullptr, false, 1);
    // Each kind of editor stores its order under an item of its own, so moving a button in the
    // page editor leaves the crawl editor's bar alone.
    EXPECT_EQ(crawls.CommandBar1->RegistryItem(), "Horizontal-Crawl");
    EXPECT_NE(crawls.CommandItem("btnLoad")->GetIndex(), 0);
}

TEST_F(EditorFrameTest, AnEditWindowNeedsAnMdiOwner)
{
    // This frame offers the whole IEditFrame interface but is no MDI owner, so the refusal can
    // only be about the missing MDI role. The plain widget further down has neither and is refused
    // in the same way.
    struct TPlainFrame : QWidget, IEditFrame {
        void SetCurrentEditWindow(TfrmEditWindow*) override {}
        void SetActionEnabled(const AnsiString&, bool) override {}
        void SetActionAvailable(const AnsiString&, bool) override {}
        void ShowFormat(const TTextLine*, const TTextPhrase*, int32_t, bool) override {}
        void ShowPageProtected() override {}
        void ShowPageUnprotected() override {}
    } plain;
    try {
        TfrmEditWindow window(&plain);
        // Reached only when the constructor did not throw. FAIL records the error and returns from
        // the test, it does not throw, so the handler below does not see it.
        FAIL() << "made without an MDI owner";
    } catch (const EInvalidOperation& e) {
        EXPECT_STREQ(e.what(), "Cannot create form. No MDI forms are currently active");
    }
    QWidget stranger;
    EXPECT_THROW(TfrmEditWindow window(&stranger), EInvalidOperation);
}

struct KymTextEditorTest : EditorFrameTest {};

// The commands are checked in both views, because switching to the advanced view shows more
// commands and must not bring back those that crawl mode rules out.
TEST_F(KymTextEditorTest, ACrawlEditorNeverOffersPictureCommands)
{
    TKymTextEditor frame(nullptr, false, 1);
    const char* never[] = {"actGauges",   "actForecast",    "actCondition",   "actInsertImage", "actInsertAnimation",
                           "actHotspot",  "actAnalogClock", "actTextAnimation", "actEffect",    "actLayers",
                           "actTemplatePage", "actNewPage", "actLoadPage",    "actCrawlEditor"};
    for (QAction* view : {frame.BeginnerView, frame.AdvancedViewItem}) {
        frame.changeMenuView(view);
        for (const char* name : never)
            EXPECT_FALSE(Visible(frame, name)) << name;
        EXPECT_TRUE(Visible(frame, "actNewCrawl"));
        EXPECT_TRUE(Visible(frame, "actTextEditor"));
    }
    // The extension, the history list and the backup extension all follow from mode 1, which keeps
    // the files and histories of crawls apart from those of pages.
    EXPECT_EQ(frame.GetPageExtension(), "hcl");
    EXPECT_EQ(frame.GetHistoryKey(), frame.RegistryBase() + "\\HistoryLists\\hlCrawlEditor");
    frame.btnNewClick();
    TfrmEditWindow* w = frame.EditWindows().at(0);
    EXPECT_TRUE(w->CrawlMode());
    EXPECT_EQ(w->BackupExt(), ".bkc");
}

TEST_F(KymTextEditorTest, TheAutoHideSettingStartsTheFrameWithFloatingPanels)
{
    ASSERT_TRUE(Config);
    // Config is shared by the whole program, so the setting is put back at the end for the tests
    // that follow.
    const bool kept = Config->AutoHideEditor;
    for (bool autoHide : {false, true}) {
        Config->AutoHideEditor = autoHide;
        TKymTextEditor frame(nullptr, false, 0);
        EXPECT_EQ(frame.AutoHide(), autoHide);
        EXPECT_EQ(frame.CommandPanelFloating(), autoHide);
        // A height under 40 pixels means shrunk to the title. The frame must start that way when
        // the setting is on, not merely float at full height.
        EXPECT_EQ(frame.CmdPanel->height() < 40, autoHide);
    }
    Config->AutoHideEditor = kept;
}

TEST_F(KymTextEditorTest, TheWindowMenuListsTheOpenWindows)
{
    TKymTextEditor frame(nullptr, false, 0);
    frame.show();
    // The ampersand in the second name is deliberate: in menu text a single one marks the access
    // key, so it has to be doubled to be shown.
    const std::string a = Env.Root + "first.mvq", b = Env.Root + "second & third.mvq";
    SavePageFile(a, "one");
    SavePageFile(b, "two");
    ASSERT_TRUE(frame.EditPage(a, false, false));
    ASSERT_TRUE(frame.EditPage(b, false, false));
    // Collects the actions that stand for open windows, told by their WindowListEntry property.
    // Separators are left out, so the count equals the number of windows.
    auto entries = [&] {
        std::vector<QAction*> out;
        for (QAction* act : frame.WindowMenu->actions())
            if (act->property("WindowListEntry").toBool() && !act->isSeparator())
                out.push_back(act);
        return out;
    };
    frame.RefreshWindowMenu();
    frame.RefreshWindowMenu(); // opening it again does not list them twice
    auto list = entries();
    ASSERT_EQ(list.size(), 2u);
    // The entries are numbered and the number is the access key: "&1 " makes 1 choose the first
    // window.
    EXPECT_TRUE(list[0]->text().startsWith("&1 ")) << list[0]->text().toStdString();
    EXPECT_TRUE(list[1]->text().contains("second && third")) << list[1]->text().toStdString();
    // The page opened last is the active window, so the second entry is the one checked.
    EXPECT_TRUE(list[1]->isChecked());
    EXPECT_FALSE(list[0]->isChecked());
    // Choosing an entry activates its window. The check mark is looked at only after the next
    // refresh, which is when the list is built anew.
    list[0]->trigger();
    EXPECT_EQ(frame.ActiveEditWindow(), frame.EditWindows().at(0));
    frame.RefreshWindowMenu();
    EXPECT_TRUE(entries().at(0)->isChecked());
    for (TfrmEditWindow* w : frame.EditWindows())
        w->SubWindow()->close();
    QApplication::processEvents();
    frame.RefreshWindowMenu();
    EXPECT_TRUE(entries().empty());
}

TEST_F(KymTextEditorTest, BeginnerAndAdvancedViewsAndTheStoredChoice)
{
    {
        // The first editor is destroyed at the end of this block, so the view in the second one
        // must come from the stored choice.
        TKymTextEditor frame(nullptr, false, 0);
        EXPECT_TRUE(frame.BeginnerView->isChecked());
        EXPECT_FALSE(Visible(frame, "actLayers"));
        EXPECT_FALSE(Visible(frame, "actDatabase"));
        EXPECT_TRUE(Visible(frame, "actUndo"));
        EXPECT_FALSE(Visible(frame, "actFlashVideo"));
        // Besides changing what is shown, this records the choice, which is why the next editor
        // starts in the advanced view.
        frame.changeMenuView(frame.AdvancedViewItem);
        EXPECT_TRUE(Visible(frame, "actLayers"));
        EXPECT_TRUE(Visible(frame, "actDatabase"));
        EXPECT_FALSE(Visible(frame, "actTextEditor"));   // hidden for good in page mode
        EXPECT_FALSE(Visible(frame, "actFlashVideo"));
    }
    TKymTextEditor again(nullptr, false, 0);
    EXPECT_TRUE(again.AdvancedView());
    EXPECT_TRUE(Visible(again, "actLayers"));
}

TEST_F(KymTextEditorTest, ReopensTheLastPageOnlyWhenItExists)
{
    // The name is stored relative to the data root. The file does not exist yet, so the frame must
    // come up without any window rather than with an empty one or a message.
    WriteRegString("LastTextPage", "Pages\\missing.mvq");
    {
        TKymTextEditor frame(nullptr, true, 0);
        EXPECT_TRUE(frame.EditWindows().empty());
    }
    // The folder is made first because writing the page needs it to be there.
    std::filesystem::create_directories(Env.Root + "Pages");
    SavePageFile(Env.Root + "Pages/last.mvq", "last");
    WriteRegString("LastTextPage", "Pages\\last.mvq");
    // The second argument asks for the last page to be reopened. The stored backslash name has to
    // lead to the file written with a forward slash.
    TKymTextEditor frame(nullptr, true, 0);
    ASSERT_EQ(frame.EditWindows().size(), 1u);
    EXPECT_EQ(frame.EditWindows()[0]->Page()->FirstLine->FirstPhrase->Text, "last");
}

// Each case opens the editor through the menu's hook, as a modal frame, and leaves it by one of
// the switching actions. The hook's return value tells the caller which part of the program comes
// next.
TEST_F(KymTextEditorTest, CreatePagesAndCreateCrawlsOpenTheFrameAndSwitchesHandOver)
{
    TMenuHooks kept = MenuHooks();
    InstallTextEditor();
    ASSERT_TRUE(MenuHooks().TextEditor);
    struct Case {
        int32_t mode;
        const char* action;
        int32_t result;
    } cases[] = {{kTextEditorPages, "actScheduler", kSwitchToScheduler},
                 {kTextEditorCrawls, "actTextEditor", kSwitchToTextEditor},
                 {kTextEditorPages, "actCrawlEditor", kSwitchToCrawlEditor}};
    for (const Case& c : cases) {
        int32_t seenMode = -1;
        // Queued before the hook is called, since that call blocks until the frame closes. The
        // references it captures are still valid because it runs within the same round of the
        // loop.
        AnswerModal([&](QWidget* modal) {
            auto* frame = dynamic_cast<TKymTextEditor*>(modal);
            // Inside the lambda this returns from the lambda only. The frame would then stay open
            // and the mode would remain -1.
            ASSERT_TRUE(frame);
            seenMode = frame->Mode();
            frame->Action(c.action)->trigger();
        });
        EXPECT_EQ(MenuHooks().TextEditor(nullptr, c.mode), c.result) << c.action;
        EXPECT_EQ(seenMode, c.mode);
    }
    // The hooks are global, so leaving the installed ones behind would affect later tests.
    MenuHooks() = kept;
}

TEST_F(KymTextEditorTest, APageTypedAndSavedThereReloadsEqual)
{
    TKymTextEditor frame(nullptr, false, 0);
    frame.show();
    frame.btnNewClick();
    TfrmEditWindow* w = frame.EditWindows().at(0);
    w->SetInsertPoint(TPoint{20, 20});
    QTest::keyClicks(w->Surface(), "Hello world");
    const std::string path = Env.Root + "typed.mvq";
    // Takes the place of the save dialog by filling in the name and accepting.
    w->ChooseSaveName = [&](AnsiString& name) {
        name = path;
        return true;
    };
    ASSERT_TRUE(w->SavePage());
    // The command panel's title and the window list name the saved page.
    EXPECT_EQ(frame.CmdTitlePanel->Caption(), "Editor Commands - " + path);
    EXPECT_EQ(QStringToAnsi(frame.cbWindows->currentText()), path);
    auto loaded = LoadPageFileEx(path, lpQuiet);
    ASSERT_TRUE(loaded);
    // Comparing the written form of both pages covers their whole stored content, not just the
    // text.
    EXPECT_EQ(PageBytes(*loaded), PageBytes(*w->Page()));
    ASSERT_TRUE(frame.EditPage(path, false, false));
    EXPECT_EQ(PageBytes(*frame.EditWindows().back()->Page()), PageBytes(*w->Page()));
    // The last page is recorded in its compact form, not as the full path used for saving.
    EXPECT_EQ(ReadRegString("LastTextPage", ""), CompactDataPath(path));
}

// A page whose picture is missing asks about it once when the frame opens it: an answer of
// "ignore" is not asked again.
TEST_F(EditorFrameTest, AMissingPictureIsAskedAboutOnceWhenAPageOpens)
{
    const TEditDialogHooks kept = EditDialogHooks();
    int asked = 0;
    // Counts the questions instead of showing a dialog. The 0 it returns is the answer "ignore".
    EditDialogHooks().ImageNotFound = [&](QWidget*, const AnsiString&, const AnsiString&, AnsiString&) {
        ++asked;
        return int32_t(0);
    };
    const std::string path = Env.Root + "gone.mvq";
    {
        auto page = SmallPage();
        TTextLine* box = AddBox(*page, 1, TRect{0, 0, 50, 50}, 0);
        // Turns the plain box into a picture box whose Text names the picture file. That file is
        // not created, which is what brings up the question.
        box->Flags = lfBox | lfPicture;
        box->Text = Env.Root + "gone.png";
        TEditFixture src(std::move(page));
        AnsiString error;
        ASSERT_TRUE(src.Window->WritePageFile(path, error)) << error;
    }
    TfrmTextEditor frame(nullptr);
    frame.show();
    // Making and writing the page above may already have asked, and only the questions from
    // opening it in the frame are to count.
    asked = 0;
    ASSERT_TRUE(frame.EditPage(path, false, false));
    EXPECT_EQ(asked, 1);
    EditDialogHooks() = kept;
}

// After the bar's Date button and its dialog, typing goes on in the page: a Space is a blank
// after the field, not another click of the button.
TEST_F(KymTextEditorTest, TypingAfterABarCommandGoesToThePage)
{
    TKymTextEditor frame(nullptr, false, 0);
    frame.show();
    frame.activateWindow();
    frame.btnNewClick();
    TfrmEditWindow* w = frame.EditWindows().at(0);
    w->SetInsertPoint(TPoint{20, 20});
    QTest::keyClicks(w->Surface(), "A");
    int asked = 0;
    w->InputText = [&asked](const AnsiString&, const AnsiString&, AnsiString& value) {
        value = "dddd";
        // Counts the call and accepts in one step: the counter is at least 1 after the increment,
        // so the result is true.
        return ++asked > 0;
    };
    TCommandItem* date = nullptr;
    for (int i = 0; i < frame.CommandBar1->Items()->GetCount(); ++i)
        if (frame.CommandBar1->Items()->GetItem(i)->Caption() == "Date")
            date = frame.CommandBar1->Items()->GetItem(i);
    ASSERT_NE(date, nullptr);
    date->setFocus(Qt::MouseFocusReason);   // as a click on it leaves it
    date->click();
    ASSERT_EQ(asked, 1);
    // Without an active window the application reports no focus widget. The frame's own focus
    // widget is then the one that would receive the keys.
    QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : frame.focusWidget();
    ASSERT_NE(focus, nullptr);
    // The keys go to whatever has the focus, not to the page directly. Had the button kept it, the
    // blank would click it and the dialog would be counted a second time.
    QTest::keyClicks(focus, " b");
    EXPECT_EQ(asked, 1);
    // Writes the line's phrases as one string, each closed by "|" and with "#" before a field. The
    // result must be "A", the field "dddd" and then " b" as ordinary text, so the blank did not
    // end up inside the field.
    std::string shape;
    for (TTextPhrase* p = w->CurrentItem()->FirstPhrase; p; p = p->Next)
        shape += std::string(IsFieldPhrase(p) ? "#" : "") + p->Text + "|";
    EXPECT_EQ(shape, "A|#dddd| b|");
}

// The Graphic Scheduler's "Edit" and the entry dialogs open the page editor on the file.
TEST_F(KymTextEditorTest, TheSchedulerOpensTheEditorOnAPage)
{
    const TSchedulerHooks keptScheduler = SchedulerHooks();
    // Installs the editor in two places at once, the scheduler's hooks and the entry dialogs'
    // hooks, and both are checked before use.
    InstallEditPageHooks();
    ASSERT_TRUE(SchedulerHooks().EditPage);
    ASSERT_TRUE(EntryDialogHooks().EditPage);
    SavePageFile(Env.Root + "edit.mvq", "edit me");
    AnswerModal([&](QWidget* modal) {
        auto* frame = dynamic_cast<TKymTextEditor*>(modal);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->Mode(), kTextEditorPages);
        ASSERT_EQ(frame->EditWindows().size(), 1u);
        EXPECT_EQ(frame->EditWindows()[0]->Page()->FirstLine->FirstPhrase->Text, "edit me");
        // The way back is closing the editor: its Main Menu is disabled.
        EXPECT_FALSE(frame->Action("actMainMenu")->isEnabled());
        // Closes the modal editor. The call below is blocked until then, and it must still report
        // success.
        frame->Action("actScheduler")->trigger();
    });
    EXPECT_TRUE(SchedulerHooks().EditPage(nullptr, Env.Root + "edit.mvq"));
    SchedulerHooks() = keptScheduler;
    EntryDialogHooks().EditPage = nullptr;
}

struct KymEditWindowTest : EditorFrameTest {};

TEST_F(KymEditWindowTest, BackupsGoToTheBackupFolderAndTheLastFileIsRecorded)
{
    // Runs the same steps as a page editor (0) and as a crawl editor (1), which differ in file
    // extension, backup extension and the registry value that records the last file.
    for (int32_t mode : {0, 1}) {
        TKymTextEditor frame(nullptr, false, mode);
        frame.btnNewClick();
        TfrmEditWindow* w = frame.EditWindows().at(0);
        w->SetInsertPoint(TPoint{0, 0});
        w->FormKeyPress('a');
        const std::string path = Env.Root + (mode ? "news.hcl" : "news.mvq");
        w->ChooseSaveName = [&](AnsiString& name) {
            name = path;
            return true;
        };
        ASSERT_TRUE(w->SavePage());
        // The second save finds the file of the first one already in place. The backup is looked
        // for after it, when there is an earlier version to keep.
        w->FormKeyPress('b');
        ASSERT_TRUE(w->SavePage());
        const std::string backup = Env.Root + "Backup/news" + (mode ? ".bkc" : ".bkp");
        EXPECT_TRUE(FileExists(backup)) << backup;
        EXPECT_TRUE(FileExists(path));
        EXPECT_EQ(ReadRegString(mode ? "LastCrawl" : "LastTextPage", ""), CompactDataPath(path));
    }
}

TEST_F(KymEditWindowTest, WarningsBeforeVideoWindowsAndWeatherFields)
{
    TKymTextEditor frame(nullptr, false, 0);
    frame.btnNewClick();
    // The cast gives access to AskWarning and also checks that this frame makes its own kind of
    // edit window, not the plain one.
    auto* w = dynamic_cast<TKymEditWindow*>(frame.EditWindows().at(0));
    ASSERT_TRUE(w);
    std::vector<AnsiString> asked;
    bool answer = false;
    w->AskWarning = [&](const AnsiString& caption, const AnsiString&) {
        asked.push_back(caption);
        return answer;
    };
    w->InsertVideoWindow();
    EXPECT_EQ(w->Page()->LineCount(), 0);
    answer = true;
    // The warning comes again although it was just refused, and accepting it inserts the window
    // all the same.
    w->InsertVideoWindow();
    EXPECT_EQ(w->Page()->LineCount(), 1);
    answer = false;
    w->InsertWeather(0);
    // The captions show the order and number of the questions: one for each of the two video
    // attempts and one for the weather field.
    EXPECT_EQ(asked, (std::vector<AnsiString>{"Video-In-A-Window Not Setup", "Video-In-A-Window Not Setup",
                                              "Weather Not Setup"}));
}

TEST_F(KymEditWindowTest, TheSoundButtonShowsAnAttachedSound)
{
    TEditDialogHooks kept = EditDialogHooks();
    TKymTextEditor frame(nullptr, false, 0);
    frame.btnNewClick();
    TfrmEditWindow* w = frame.EditWindows().at(0);
    TCommandItem* sound = frame.CommandItem("btnSound");
    ASSERT_TRUE(sound);
    // The property holds 0 while no sound is attached and 1 while one is. The glyph is compared
    // separately below, since the property alone would not show that the picture changed.
    EXPECT_EQ(sound->property("SoundImage").toInt(), 0);
    EditDialogHooks().OpenFile = [&](QWidget*, AnsiString& name, const AnsiString& filter) {
        EXPECT_NE(filter.find("*.mp3"), AnsiString::npos);
        name = Env.Root + "chime.wav";
        return true;
    };
    w->AttachSound();
    // The chosen file lies in the test's root folder and is stored relative to it, not by its full
    // path.
    EXPECT_EQ(w->Page()->Sound, ".\\chime.wav");
    EXPECT_EQ(sound->property("SoundImage").toInt(), 1);
    EXPECT_EQ(BitmapToQImage(sound->Glyph()), BitmapToQImage(EditorGlyph(eiSoundAttached)));
    // With a sound already attached the command asks first. No removes the sound, so the file
    // dialog is not what clears it.
    w->AskQuestion = [](const AnsiString& q, int32_t) {
        EXPECT_EQ(q, "Should a sound file be linked to this page?");
        return int32_t(mrNo);
    };
    w->AttachSound();
    EXPECT_TRUE(w->Page()->Sound.empty());
    EXPECT_EQ(sound->property("SoundImage").toInt(), 0);
    EXPECT_EQ(BitmapToQImage(sound->Glyph()), BitmapToQImage(EditorGlyph(eiSound)));
    EditDialogHooks() = kept;
}

TEST_F(KymEditWindowTest, PropertiesOnAConditionFieldRunTheConditionCommand)
{
    TEditDialogHooks kept = EditDialogHooks();
    int calls = 0;
    // Stands for the condition dialog. Setting graphic to false asks for a text condition, and the
    // setting returned here is found in the field's options, wrapped as WEATHER=(UNIT=1).
    EditDialogHooks().Condition = [&](QWidget*, int32_t&, AnsiString& setting, bool, bool& graphic) {
        ++calls;
        setting = "UNIT=1";
        graphic = false;
        return true;
    };
    TKymTextEditor frame(nullptr, false, 0);
    frame.show();
    frame.btnNewClick();
    TfrmEditWindow* w = frame.EditWindows().at(0);
    frame.actConditionExecute();   // nothing yet: inserts a text condition
    ASSERT_EQ(calls, 1);
    TTextLine* line = w->Page()->FirstLine;
    ASSERT_TRUE(line);
    TTextPhrase* field = line->FirstPhrase;
    // The field need not be the first phrase of its line, so the phrases are searched for the
    // special flag.
    while (field && !(field->Flags & pfSpecial))
        field = field->Next;
    ASSERT_TRUE(field);
    EXPECT_EQ(field->Text, "<CONDITION>");
    EXPECT_EQ(field->Options, "WEATHER=(UNIT=1)");
    w->SetCurrentItem(line);
    w->CaretHome();
    // Steps the caret from the start of the line until it stands in the field. The loop ends
    // because the field was found in this same line above.
    while (w->Caret().Phrase != field)
        w->CaretRight(false);
    // Properties goes by the phrase at the caret, so the same condition hook must be called a
    // second time.
    w->Properties1Click();
    EXPECT_EQ(calls, 2);
    EditDialogHooks() = kept;
}

} // namespace
} // namespace kym

namespace kym {
namespace {

// For looking at the frame on a real X server: KYM_EDIT_SHOW=<seconds> keeps it up that long,
// with a page window and the box menu open.
TEST_F(KymTextEditorTest, ShowOnScreenWhenAsked)
{
    const char* show = std::getenv("KYM_EDIT_SHOW");
    if (!show)
        GTEST_SKIP() << "set KYM_EDIT_SHOW to look at the frame";
    // Gives the program a display area of 1280 by 800 before the frame is made, so the frame does
    // not depend on what earlier tests left there.
    DisplayAreaRect = TRect{0, 0, 1280, 800};
    RegisterWeatherPictures();
    TKymTextEditor frame(nullptr, false, 0);
    frame.changeMenuView(frame.AdvancedViewItem);
    frame.show();
    frame.btnNewClick();
    TfrmEditWindow* w = frame.EditWindows().at(0);
    w->SetPageSize(640, 480, 0);
    TTextPage& page = *w->Page();
    page.DefaultPhrase->Font.Set("Liberation Sans", 28);
    page.DefaultPhrase->Color = 0xFFFFFF;
    AddBox(page, 0, TRect{40, 200, 300, 400}, 0x804000);
    w->SetInsertPoint(TPoint{40, 40});
    for (char c : std::string("Weather today"))
        w->FormKeyPress(c);
    // KYM_EDIT_MENU=<title> opens that menu of the menu bar in place of the box menu.
    if (const char* title = std::getenv("KYM_EDIT_MENU"))
        QTimer::singleShot(300, &frame, [&frame, wanted = QString(title)] {
            // The box menu opened further down is still up when the timer fires, so it is closed
            // before another menu is opened. The timer can only fire once the event loop at the
            // end is running.
            if (QWidget* popup = QApplication::activePopupWidget())
                popup->close();
            for (QAction* menu : frame.MainMenu1->actions())
                if (menu->text() == wanted)
                    frame.MainMenu1->setActiveAction(menu);
        });
    w->TidyCurrentItem();
    if (std::getenv("KYM_EDIT_AUTOHIDE")) {
        // The floating command panel, dragged a little and opened under the mouse.
        frame.SetAutoHide(true);
        frame.CmdPanel->move(60, frame.CmdPanel->y() + 40);
        // Opens the shrunk panel as the mouse would, so that it is seen at full height.
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(frame.CmdTitlePanel, &enter);
    } else {
        // The point (100, 300) lies inside the box, which reaches from 40 to 300 across and from
        // 200 to 400 down, so the right button opens the box menu.
        w->PBMouseDown(ebRight, 0, 100, 300);
    }
    // Text that is not a number counts as 0 seconds, which ends the test at once.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(show));
    while (std::chrono::steady_clock::now() < until)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
}

} // namespace
} // namespace kym

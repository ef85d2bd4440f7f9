// The program's editor as started: each command of the frame and the edit window opens the
// dialog installed for it at start-up, and a cancelled dialog leaves the page as it was.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QToolButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <string>
#include <typeinfo>

#include "editor/fDatabaseRepeat.h"
#include "editor/fEditWindow.h"
#include "editor/fFontProperties.h"
#include "editor/fGauge.h"
#include "editor/fHotSpot.h"
#include "editor/fItemDialogs.h"
#include "editor/fKymEditWindow.h"
#include "editor/fNewFontSettings.h"
#include "editor/fRect.h"
#include "editor/fSmallDialogs.h"
#include "editor/fTextAnimation.h"
#include "editor/uEditDialogs.h"
#include "editor/uCorrect.h"
#include "editor/uEditorDialogs.h"
#include "editor/uGraphicSelect.h"
#include "editor/uKymTextEditor.h"
#include "editor/uPreview.h"
#include "editor/uQuickFonts.h"
#include "editor/uSpell.h"
#include "foundation/uDisplayArea.h"
#include "model/uKymTextPage.h"
#include "scheduler/dDetails.h"
#include "tests/editor/dialogtest_helpers.h"
#include "tests/editor/edittest_helpers.h"
#include "tests/common/wait_for.h"

namespace kym {
namespace {

using namespace edittest;

// The dialog that is up: the rectangle picker (its own event loop, over the frame), or the
// modal one above the frame (which is itself modal).
QWidget* OpenDialog()
{
    for (QWidget* w : QApplication::allWidgets())
        if (w->isVisible() && dynamic_cast<TfrmRectangle*>(w))
            return w;
    QWidget* w = QApplication::activeModalWidget();
    return dynamic_cast<TfrmTextEditor*>(w) ? nullptr : w;
}

void Cancel(QWidget* w)
{
    if (auto* form = dynamic_cast<TModalForm*>(w))
        form->SetModalResult(mrCancel);
    else if (auto* preview = dynamic_cast<TImagePreviewForm*>(w))
        preview->EndPreview();
    else if (dynamic_cast<TfrmRectangle*>(w)) {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &escape);
    }
    else if (auto* dialog = qobject_cast<QDialog*>(w))
        dialog->reject();
}

// What came up: its class, and whether it is the one expected.
struct TSeen {
    std::string Type;
    bool Expected = false;
};

// Records the dialog that comes up (while it is up) and cancels it.
void WhenDialog(TSeen& seen, bool (*expected)(QWidget*))
{
    kymtest::WhenReady(
        [&seen, expected] {
            QWidget* w = OpenDialog();
            if (w == nullptr)
                return false;
            seen.Type = typeid(*w).name();
            seen.Expected = expected(w);
            Cancel(w);
            return true;
        },
        "the command's dialog");
}

template <class T>
bool Is(QWidget* w)
{
    return dynamic_cast<T*>(w) != nullptr;
}

// The program's page, line and phrase classes for one test.
struct TJoinKymClasses {
    TTextPageClass Page = PageClass;
    TTextLineClass Line = LineClass;
    TTextPhraseClass Phrase = PhraseClass;
    TJoinKymClasses() { InstallKymPageClasses(); }
    ~TJoinKymClasses()
    {
        PageClass = Page;
        LineClass = Line;
        PhraseClass = Phrase;
    }
};

struct EditorJoinTest : ::testing::Test {
    TScratchEnvironment Env;
    TJoinKymClasses Classes;
    TRect KeptArea = DisplayAreaRect;
    bool KeptSet = DisplayAreaSet;
    std::unique_ptr<dialogtest::TInstalledEditDialogs> Installed;
    void SetUp() override
    {
        TestApplication();
        DisplayAreaRect = TRect{0, 0, 800, 600};
        DisplayAreaSet = true;
        Installed = std::make_unique<dialogtest::TInstalledEditDialogs>();
    }
    void TearDown() override
    {
        Installed.reset();
        DisplayAreaRect = KeptArea;
        DisplayAreaSet = KeptSet;
    }
};

struct TJoinCase {
    const char* Name;
    bool Box;                                            // the current item is a box, else text
    std::function<void(TKymTextEditor&, TKymEditWindow&)> Run;
    bool (*Expected)(QWidget*);
};

void Action(TKymTextEditor& frame, const char* name)
{
    QAction* a = frame.Action(name);
    ASSERT_NE(a, nullptr) << name;
    a->setEnabled(true);
    a->trigger();
}

TEST_F(EditorJoinTest, EachCommandOpensItsInstalledDialogAndCancelLeavesThePage)
{
    auto act = [](const char* name) {
        return [name](TKymTextEditor& f, TKymEditWindow&) { Action(f, name); };
    };
    const TJoinCase cases[] = {
        {"layers", false, act("actLayers"), &Is<TfrmEditLayers>},
        {"grid", false, act("actGrid"), &Is<TfrmEditGrid>},
        {"bullets", false, act("actSelectBullet"), &Is<TfrmBullets>},
        {"hot spot", false, act("actHotspot"), &Is<TfrmHotSpot>},
        {"text animation", false, act("actTextAnimation"), &Is<TfrmTextAnimation>},
        {"item effect", false, act("actEffect"), &Is<TfrmEditEffect>},
        {"blended background", false, act("actBlendedBackground"), &Is<TfrmEditEffect>},
        {"ascii import", false, act("actImportText"), &Is<TfrmAsciiImport>},
        {"analog clock", false, act("actAnalogClock"), &Is<TfrmDetailAnalog>},
        {"forecast", false, act("actForecast"), &Is<TfrmWeatherForecast>},
        {"condition", false, act("actCondition"), &Is<TfrmCondition>},
        {"gauge", false, act("actGauges"), &Is<TfrmGauge>},
        {"database repeat", false, act("actDatabaseRepeat"), &Is<TfrmDatabaseRepeat>},
        // The picture dialog: Select Graphic while pack formats are registered.
        {"picture", false, act("actInsertImage"),
         [](QWidget* w) { return Is<QFileDialog>(w) || Is<TfrmSelectGraphic>(w); }},
        {"sound", false, act("actAttachSound"), &Is<QFileDialog>},
        {"preview", false, act("actView"), &Is<TImagePreviewForm>},
        {"printer", false, act("actPrint"), &Is<TfrmPrinterSelection>},
        {"view area", false, act("actAdjustViewArea"), &Is<TfrmRectangle>},
        {"font properties", false, [](TKymTextEditor&, TKymEditWindow& w) { w.FontPropertiesClick(); },
         &Is<TfrmFontProperties>},
        {"frame width", true, [](TKymTextEditor&, TKymEditWindow& w) { w.FrameWidth1Click(); },
         &Is<TfrmEditFrameWidth>},
        {"inside text", true, [](TKymTextEditor&, TKymEditWindow& w) { w.Edit1Click(); }, &Is<TfrmInsideText>},
        {"custom size", false, [](TKymTextEditor&, TKymEditWindow& w) { w.Custom1Click(); }, &Is<TfrmCustomSize>},
    };
    for (const TJoinCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TKymTextEditor frame(nullptr, false, 0);
        frame.show();
        frame.btnNewClick();
        auto* w = dynamic_cast<TKymEditWindow*>(frame.EditWindows().at(0));
        ASSERT_NE(w, nullptr);
        // The weather and video warnings say yes, so the weather dialogs come up.
        w->AskWarning = [](const AnsiString&, const AnsiString&) { return true; };
        TTextLine* text = AddText(*w->Page(), w->Page()->EditLayer, 20, 20, "Hello");
        TTextLine* box = AddBox(*w->Page(), w->Page()->EditLayer, TRect{50, 80, 250, 200}, 0x336699);
        // Laid out once, so that only a command's own change shows in the bytes.
        w->SetCurrentItem(text);
        w->SetCurrentItem(box);
        w->SetCurrentItem(c.Box ? box : text);
        QCoreApplication::processEvents();
        const std::string before = PageBytes(*w->Page());
        TSeen seen;
        WhenDialog(seen, c.Expected);
        c.Run(frame, *w);
        EXPECT_FALSE(seen.Type.empty()) << "no dialog came up";
        EXPECT_TRUE(seen.Expected) << seen.Type;
        EXPECT_TRUE(PageBytes(*w->Page()) == before) << "the page changed";
        EXPECT_EQ(w->UndoDepth(), 0u);
        // Nothing is left waiting for the next case.
        QTest::qWait(30);
    }
}

} // namespace
} // namespace kym

namespace kym {
namespace {

using namespace edittest;

TEST_F(EditorJoinTest, DockedFontPanelFollowsTheCurrentWindowAndHoldsTheQuickFonts)
{
    TKymTextEditor frame(nullptr, false, 0);
    frame.show();
    // The docked panel (found by its C++ type: it declares no meta-object of its own).
    TfrmNewFontSettings* panel = nullptr;
    for (QWidget* w : frame.findChildren<QWidget*>())
        if (auto* p = dynamic_cast<TfrmNewFontSettings*>(w))
            panel = p;
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    frame.btnNewClick();
    frame.btnNewClick();
    ASSERT_EQ(frame.EditWindows().size(), 2u);
    TfrmEditWindow* a = frame.EditWindows().at(0);
    TfrmEditWindow* b = frame.EditWindows().at(1);

    // Window A becomes current (the operator picks it): the panel shows its line, and a style
    // change is A's undo step.
    auto activate = [&](TfrmEditWindow* w) {
        frame.MDIClient->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(w->parentWidget()));
        QCoreApplication::processEvents();
        ASSERT_EQ(frame.CurrentEditWindow(), w);
    };
    activate(a);
    TTextLine* line = AddText(*a->Page(), a->Page()->EditLayer, 20, 20, "Bold");
    a->SetCurrentItem(line);
    a->SetCaretIndex(1);
    frame.ShowFormat(line, line->FirstPhrase, 0, true);
    EXPECT_EQ(panel->CurrentLine(), line);
    EXPECT_EQ(panel->Context().Window, a);
    const std::string bBefore = PageBytes(*b->Page());
    const size_t aSteps = a->UndoDepth();
    panel->fntBold->click();
    EXPECT_TRUE(line->FirstPhrase->Font.Style & fsBold);
    EXPECT_EQ(a->UndoDepth(), aSteps + 1);
    EXPECT_TRUE(PageBytes(*b->Page()) == bBefore);

    // Window B becomes current: the panel now works on B.
    activate(b);
    EXPECT_EQ(panel->Context().Window, b);

    // The frame's quick fonts are the panel's list, and saving stores that list.
    auto quick = std::unique_ptr<TTextPhrase>(PhraseClass());
    quick->Font.Set("Liberation Mono", 30);
    TTextPhrase* added = quick.get();
    panel->QuickFonts().insert(panel->QuickFonts().begin(), std::move(quick));
    EXPECT_EQ(frame.QuickFont(1), added);
    frame.SaveQuickFonts();
    auto stored = LoadQuickFonts();
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored[0]->Font.GetName(), "Liberation Mono");
}

} // namespace
} // namespace kym

namespace kym {
namespace {

using namespace edittest;

// A look at the program's editor as the operator sees it: the frame with the font panel docked
// showing the current text's format, a page window, and Properties chosen from the item menu. Runs on a real display only, with
// KYM_SHOT naming the picture (taken with ImageMagick's import while the dialog is up).
TEST_F(EditorJoinTest, ScreenshotOfTheFrameWithThePanelAndAPropertiesDialog)
{
    const char* shot = getenv("KYM_SHOT");
    if (!shot || QGuiApplication::platformName() == "offscreen")
        GTEST_SKIP() << "set KYM_SHOT and run on a display";
    TKymTextEditor frame(nullptr, false, 0);
    frame.resize(1280, 800);
    frame.move(0, 0);
    frame.show();
    frame.btnNewClick();
    TfrmEditWindow* w = frame.EditWindows().at(0);
    TTextLine* text = AddText(*w->Page(), w->Page()->EditLayer, 40, 40, "Today's schedule");
    TTextLine* box = AddBox(*w->Page(), w->Page()->EditLayer, TRect{60, 120, 420, 300}, 0x884422);
    TTextPhrase* p = w->Page()->AddPhrase(*box);
    p->Assign(*w->Page()->DefaultPhrase);
    p->Text = "Inside the box";
    p->TextLength = int32_t(p->Text.size());
    w->SetCurrentItem(text);
    w->SetCaretIndex(3);
    w->UpdateActions();   // as a click on the text reports its format
    w->InvalidateArea(nullptr);
    QTest::qWait(500);
    TSeen seen;
    kymtest::WhenReady([&] {
        QWidget* dialog = OpenDialog();
        if (dialog) {
            dialog->move(700, 250);
            QTest::qWait(400);
            const std::string command = std::string("import -window root ") + shot;
            EXPECT_EQ(std::system(command.c_str()), 0);
            seen.Type = typeid(*dialog).name();
            seen.Expected = Is<TfrmFontProperties>(dialog);
            Cancel(dialog);
        }
        return dialog != nullptr;
    }, "the properties dialog");
    w->MenuAction("Properties1")->trigger();
    EXPECT_TRUE(seen.Expected) << seen.Type;
}

} // namespace
} // namespace kym

namespace kym {
namespace {

using namespace edittest;

// The frame's Spellcheck command runs the editor's check, which asks through the correction
// dialog; Cancel stops it with the page unchanged.
TEST_F(EditorJoinTest, SpellcheckCommandAsksThroughTheCorrectionDialog)
{
    const std::string shipped = QCoreApplication::applicationDirPath().toStdString() + "/../display/";
    if (!std::filesystem::exists(shipped + "maindict.dic"))
        GTEST_SKIP() << "no dictionary built";
    for (const char* f : {"maindict.dic", "maindict.idx"})
        std::filesystem::copy_file(shipped + f, Env.Dir + f);
    SetDictionaryFolder(Env.Dir);
    TKymTextEditor frame(nullptr, false, 0);
    frame.show();
    frame.btnNewClick();
    TfrmEditWindow* w = frame.EditWindows().at(0);
    TTextLine* text = AddText(*w->Page(), w->Page()->EditLayer, 20, 20, "Teh fox");
    w->SetCurrentItem(text);
    w->SetCurrentItem(nullptr);
    QCoreApplication::processEvents();
    const std::string before = PageBytes(*w->Page());
    TSeen seen;
    WhenDialog(seen, &Is<TfrmCorrect>);
    Action(frame, "actSpellCheck");
    SetDictionaryFolder("");
    EXPECT_TRUE(seen.Expected) << seen.Type;
    EXPECT_TRUE(PageBytes(*w->Page()) == before);
    EXPECT_EQ(w->UndoDepth(), 0u);
}

} // namespace
} // namespace kym

namespace kym {
namespace {

// The missing-picture question: only the Delete button removes the picture; closing the window
// keeps it (the dialog itself ends both ways with Cancel).
TEST_F(EditorJoinTest, ImageNotFoundDeletesOnlyOnTheDeleteButton)
{
    struct Case {
        const char* name;
        std::function<void(TfrmImageNotFound&)> answer;
        int32_t expected;
    };
    const Case cases[] = {
        {"closed", [](TfrmImageNotFound& d) { d.reject(); }, 0},
        {"escape", [](TfrmImageNotFound& d) { QTest::keyClick(&d, Qt::Key_Escape); }, 0},
        {"ignore", [](TfrmImageNotFound& d) { d.btnIgnore->click(); }, 0},
        {"delete", [](TfrmImageNotFound& d) { d.btnDelete->click(); }, int32_t(inDelete)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool shown = false;
        dialogtest::WhenModal([&](QWidget* w) {
            auto* d = dynamic_cast<TfrmImageNotFound*>(w);
            ASSERT_NE(d, nullptr);
            shown = true;
            c.answer(*d);
        });
        AnsiString replacement;
        EXPECT_EQ(EditDialogHooks().ImageNotFound(nullptr, "missing.bmp", "Pictures|*.bmp", replacement),
                  c.expected);
        EXPECT_TRUE(shown);
        EXPECT_TRUE(replacement.empty());
    }
}

} // namespace
} // namespace kym

// The phrase appearance rules and dialogs, the inside-text dialog, and the small editor
// dialogs, offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <filesystem>
#include <functional>

#include "display/fConfig.h"
#include "editor/fFontProperties.h"
#include "foundation/uDisplayArea.h"
#include "editor/fSmallDialogs.h"
#include "editor/uEditDialogs.h"
#include "editor/uEditorDialogHooks.h"
#include "editor/uEditorDialogs.h"
#include "model/uAsciiImport.h"
#include "platform/sys/paths.h"
#include "platform/ui/qtstrings.h"
#include "tests/common/qt_app.h"
#include "tests/editor/edittest_helpers.h"
#include "tests/foundation/dbtest_helpers.h"

namespace kym {
namespace {

// Runs each dialog test by queueing the user's part first: WhenPhraseShown posts an action to the
// event loop with a zero delay, the test then calls Execute, and the action runs while the dialog
// is up, works its controls and clicks the button that ends Execute. The order matters, because
// Execute returns only when the dialog is done. Rules such as ReadAppearance and ClampPageSize are
// called directly, without a dialog. The hooks, the data root and the display area are global, so
// the tests that set them also put them back.
void WhenPhraseShown(std::function<void()> act)
{
    // The action is moved into the timer's callback because it runs after this function has
    // returned. What it captures by reference must still exist then, so the dialog and the locals
    // belong to the scope that calls Execute.
    QTimer::singleShot(0, [act = std::move(act)] { act(); });
}

TEST(PhraseAppearanceTest, BackgroundsBlinkAndShadowRules)
{
    // This phrase has pfBackground without pfTwoTone, so its single colour covers both halves.
    // Reading reports Top and Bottom as on, and applying that unchanged writes the colour and the
    // pattern into the second set and adds pfTwoTone.
    TTextPhrase onePart;
    onePart.Flags = pfBackground;
    onePart.BkColor = 0x0000FF;
    onePart.BkPattern = 3;
    TPhraseAppearance look = ReadAppearance(onePart);
    EXPECT_TRUE(look.Top);
    EXPECT_TRUE(look.Bottom);
    ApplyAppearance(look, onePart);
    EXPECT_EQ(onePart.Flags & (pfBackground | pfTwoTone), pfBackground | pfTwoTone);
    EXPECT_EQ(onePart.BkColor2, 0x0000FFu) << "a one-part background becomes two equal halves";
    EXPECT_EQ(onePart.BkPattern2, 3);

    // With both halves off pfBackground goes but pfTwoTone stays, and the second colour becomes
    // kNoColour.
    look.Top = false;
    look.Bottom = false;
    ApplyAppearance(look, onePart);
    EXPECT_EQ(onePart.Flags & (pfBackground | pfTwoTone), pfTwoTone);
    EXPECT_EQ(onePart.BkColor2, kNoColour);

    TTextPhrase blink;
    // One phrase goes through all three rates. Rate 0 stands for no blinking, so pfBlink is set
    // for 1 and 10 only, and every rate must read back as it was applied.
    for (int rate : {0, 1, 10}) {
        TPhraseAppearance b = ReadAppearance(blink);
        b.BlinkRate = rate;
        ApplyAppearance(b, blink);
        EXPECT_EQ((blink.Flags & pfBlink) != 0, rate > 0) << rate;
        EXPECT_EQ(ReadAppearance(blink).BlinkRate, rate);
    }
    TTextPhrase shadow;
    shadow.Flags = pfDroppedShadow;
    EXPECT_EQ(ReadAppearance(shadow).ShadowMode, -1) << "mode 2 selects no radio";
    TPhraseAppearance s = ReadAppearance(shadow);
    s.ShadowMode = 3;
    ApplyAppearance(s, shadow);
    // The low two flag bits hold the shadow mode, so mode 3 sets both.
    EXPECT_EQ(shadow.Flags & 3, 3);
    // Directions run from 0 to 7 and wrap at both ends: up from 7 gives 0, down from 0 gives 7.
    EXPECT_EQ(StepShadowDirection(7, true), 0);
    EXPECT_EQ(StepShadowDirection(0, true), 1);
    EXPECT_EQ(StepShadowDirection(0, false), 7);
    EXPECT_EQ(StepShadowDirection(7, false), 6);
}

TEST(PhraseAppearanceTest, FontPropertiesOkStoresCancelKeeps)
{
    // Qt needs an application object before the first widget is constructed.
    TestApplication();
    TTextPhrase phrase;
    phrase.Text = "Hello";
    phrase.Color = 0x00FF00;
    AnsiString colours = "ColorA=00112233";
    {
        TfrmFontProperties dialog;
        WhenPhraseShown([&] {
            dialog.spnBlink->setValue(4);
            dialog.btnCancel->click();
        });
        EXPECT_FALSE(dialog.Execute(&phrase, colours));
        EXPECT_EQ(phrase.Flags & pfBlink, 0);
    }
    TfrmFontProperties dialog;
    // Replaces the colour picker, which would open a second modal window; returning true means a
    // colour was picked. The top byte is filled so that the check can show it being removed:
    // 0xFF123456 is stored as 0x123456.
    dialog.ChooseColour = [](TColor& c) {
        c = 0xFF123456;
        return true;
    };
    WhenPhraseShown([&] {
        dialog.spnBlink->setValue(4);
        dialog.ColourClick(3);
        dialog.chkOutline->setChecked(true);
        dialog.btnOK->click();
    });
    ASSERT_TRUE(dialog.Execute(&phrase, colours));
    EXPECT_EQ(phrase.BlinkRate, 4);
    EXPECT_NE(phrase.Flags & pfBlink, 0);
    EXPECT_NE(phrase.Flags & pfOutline, 0);
    EXPECT_EQ(phrase.Color, 0x123456u) << "colours are stored without their top byte";
    EXPECT_EQ(phrase.Text, "Hello");
    // Without a phrase Execute must return false without waiting. No action is queued here that
    // could close a dialog.
    EXPECT_FALSE(dialog.Execute(nullptr, colours));
}

// Installed at start-up, the page editor's appearance, picture and expiry hooks reach these
// dialogs: the appearance hook opens Font Properties on the phrase it is given.
TEST(PhraseAppearanceTest, TheEditorsAppearanceHookOpensFontProperties)
{
    TestApplication();
    // The hooks are shared by the whole program. They are saved and then emptied, so that the
    // checks below can only pass through what InstallEditorDialogs sets.
    const TEditDialogHooks saved = EditDialogHooks();
    EditDialogHooks() = TEditDialogHooks();
    InstallEditorDialogs([] { return AnsiString(); }, [] { return AnsiString(); });
    ASSERT_TRUE(EditDialogHooks().FontProperties);
    EXPECT_TRUE(EditDialogHooks().OpenPicture);
    EXPECT_TRUE(EditDialogHooks().EditExpiry);
    TTextPhrase phrase;
    phrase.Text = "Hello";
    AnsiString colours;
    WhenPhraseShown([] {
        // The hook makes its dialog itself, so the test has to find it as the active modal widget.
        // The cast gives null for another kind of window, and the check stops the action before
        // the pointer is used.
        auto* dialog = dynamic_cast<TfrmFontProperties*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->chkOutline->setChecked(true);
        dialog->btnOK->click();
    });
    EXPECT_TRUE(EditDialogHooks().FontProperties(nullptr, phrase, colours));
    EXPECT_NE(phrase.Flags & pfOutline, 0);
    EditDialogHooks() = saved;
}

TEST(PhraseAppearanceTest, InsideTextOnAPictureBoxGetsAPhrase)
{
    TestApplication();
    auto page = edittest::SmallPage();
    TTextLine* box = edittest::AddBox(*page, 1, TRect{10, 10, 200, 100}, 0x808080);
    ASSERT_EQ(box->FirstPhrase, nullptr);
    // The bytes of the whole page are compared after Cancel, so a change anywhere in the saved
    // page would show, not just one in the box.
    const std::string before = edittest::PageBytes(*page);
    {
        TfrmInsideText dialog;
        WhenPhraseShown([&] {
            dialog.Memo1->setPlainText("ignored");
            dialog.btnCancel->click();
        });
        EXPECT_FALSE(dialog.Execute(*page, *box));
        EXPECT_EQ(edittest::PageBytes(*page), before) << "Cancel leaves the page as it was";
    }
    TfrmInsideText dialog;
    WhenPhraseShown([&] {
        // The memo separates lines with a bare line feed, while the phrase stores a carriage
        // return and a line feed.
        dialog.Memo1->setPlainText("Line one\nLine two");
        dialog.btnOK->click();
    });
    ASSERT_TRUE(dialog.Execute(*page, *box));
    ASSERT_NE(box->FirstPhrase, nullptr);
    EXPECT_EQ(box->FirstPhrase->Text, "Line one\r\nLine two");
    EXPECT_EQ(box->FirstPhrase->Color, page->DefaultPhrase->Color) << "made from the page's default phrase";
    EXPECT_EQ(box->FillColor, 0x808080u);
}

TEST(SmallEditorDialogsTest, CustomSizeKeepsPagesDrawable)
{
    TestApplication();
    // Sizes are held between 1 and 8192: 0 and -5 rise to 1, 8193 drops to 8192, and values in
    // between stay.
    const std::pair<int32_t, int32_t> clamps[] = {{0, 1}, {-5, 1}, {1, 1}, {8192, 8192}, {8193, 8192}, {800, 800}};
    for (const auto& [in, out] : clamps)
        EXPECT_EQ(ClampPageSize(in), out) << in;
    TfrmCustomSize dialog;
    // The width starts above the limit on purpose. It shows as 8192 and comes back as 8192
    // although nobody edits it, since OK writes both numbers back through the references.
    int32_t width = 99999, height = 0;
    WhenPhraseShown([&] {
        EXPECT_EQ(dialog.spnWidth->maximum(), 8192);
        EXPECT_EQ(dialog.spnWidth->value(), 8192);
        dialog.spnHeight->setValue(600);
        dialog.btnOK->click();
    });
    ASSERT_TRUE(dialog.Execute(width, height));
    EXPECT_EQ(width, 8192);
    EXPECT_EQ(height, 600);

    TfrmEditFrameWidth frame;
    EXPECT_EQ(frame.FrameWidthNumber->minimum(), 1);
    EXPECT_EQ(frame.FrameWidthNumber->maximum(), 25);
    EXPECT_EQ(frame.FrameWidthNumber->value(), 1);
}

TEST(SmallEditorDialogsTest, ImageNotFoundChangeIgnoreDelete)
{
    TestApplication();
    dbtest::ScratchDir dir;
    SetDataRoot(dir.Path());
    // An entry is a path, a tab and an index; the dialog shows only the path.
    AnsiString entry = ".\\gone.gbp\t-2";
    {
        TfrmImageNotFound dialog;
        // Takes the place of the file chooser and returns a full path below the data root. That
        // root is what lets the entry be stored in the short form starting with a dot.
        dialog.ChoosePicture = [&](const AnsiString&) { return dir + "found.bmp"; };
        WhenPhraseShown([&] {
            EXPECT_EQ(QStringToAnsi(dialog.stFilename->text()), ".\\gone.gbp");
            dialog.btnFind->click();
        });
        EXPECT_EQ(dialog.Execute(entry), mrOk);
        EXPECT_EQ(entry, ".\\found.bmp") << "the new entry loses the index, stored as a data path";
    }
    // Button 1 is Ignore and 2 is Delete. Delete is reported as mrCancel, and in both cases the
    // entry text stays as it was, so the caller has to act on the result.
    for (const auto& [button, result] : {std::make_pair(1, mrIgnore), std::make_pair(2, mrCancel)}) {
        TfrmImageNotFound dialog;
        AnsiString kept = entry;
        // The button is copied into b because lambdas cannot capture a structured binding by
        // reference before C++20.
        WhenPhraseShown([&, b = button] { (b == 1 ? dialog.btnIgnore : dialog.btnDelete)->click(); });
        EXPECT_EQ(dialog.Execute(kept), result);
        EXPECT_EQ(kept, entry);
    }
    SetDataRoot("");
}

TEST(SmallEditorDialogsTest, AsciiImportSavesAndImports)
{
    TestApplication();
    dbtest::ScratchDir dir;
    SetDataRoot(dir.Path());
    // An all-zero rectangle stands for the full screen; others are written as
    // left,top->right,bottom.
    EXPECT_EQ(ImportAreaText(TRect{}), "Full-Screen");
    EXPECT_EQ(ImportAreaText(TRect{10, 20, 300, 400}), "10,20->300,400");
    // Of the old flags 0x4 survives and 0x10 is dropped, while the two true arguments add 0x1 and
    // 0x8.
    EXPECT_EQ(ImportFlags(0x10 | 0x4, true, false, true), 0x1 | 0x4 | 0x8);

    auto settings = std::make_unique<TAsciiImport>();
    // The 0x10 flag and the file age start out set, so that the checks after Save can see both
    // being cleared.
    settings->Flags = 0x10 | 0x2;
    settings->FileAge = 1234;
    settings->SourceFile = ".\\in.txt";
    settings->NamePattern = ".\\out";
    settings->Area = TRect{10, 20, 300, 400};
    {
        TfrmAsciiImport dialog;
        WhenPhraseShown([&] {
            EXPECT_EQ(dialog.stImportArea->text(), "10,20->300,400");
            EXPECT_TRUE(dialog.chkFill->isChecked());
            dialog.btnSave->click();
        });
        ASSERT_TRUE(dialog.Execute(settings, nullptr));
        EXPECT_EQ(settings->Flags, 0x2) << "saving, also unchanged, clears bit 4";
        EXPECT_EQ(settings->FileAge, 0);
        EXPECT_EQ(settings->SourceFile, ".\\in.txt");
    }
    // Change starts an empty area at the whole display area and edits it in the rectangle dialog.
    const TRect keptArea = DisplayAreaRect;
    DisplayAreaRect = TRect{0, 0, 640, 480};
    // Takes the place of the rectangle dialog: it checks the area it is offered, then answers with
    // another one and accepts.
    ConfigHooks().EditRectangle = [](QWidget*, TRect& rect) {
        EXPECT_EQ(rect, (TRect{0, 0, 640, 480}));
        rect = TRect{10, 20, 300, 400};
        return true;
    };
    {
        TfrmAsciiImport change;
        // The handler is called directly, without Execute, so the dialog has no settings and its
        // area is still empty.
        change.btnChangeClick();
        EXPECT_EQ(change.stImportArea->text(), "10,20->300,400");
    }
    ConfigHooks().EditRectangle = nullptr;
    DisplayAreaRect = keptArea;

    std::unique_ptr<TAsciiImport> none;
    TfrmAsciiImport dialog;
    int imports = 0;
    // Takes the place of the real import and counts its runs. By the time it is called the output
    // path must already be in data path form, with the root cut off and backslashes in place of
    // slashes.
    dialog.RunImport = [&](TAsciiImport& s, TTextPage*) {
        ++imports;
        EXPECT_EQ(s.NamePattern, ".\\pages\\news");
    };
    WhenPhraseShown([&] {
        dialog.edtSourceFile->setText(QString::fromStdString(dir + "news.txt"));
        dialog.edtOutput->setText(QString::fromStdString(dir + "pages/news"));
        dialog.btnImport->click();
    });
    ASSERT_TRUE(dialog.Execute(none, nullptr));
    ASSERT_NE(none, nullptr) << "Import makes settings where there were none";
    EXPECT_EQ(imports, 1);
    EXPECT_EQ(none->SourceFile, ".\\news.txt");
    SetDataRoot("");
}

} // namespace
} // namespace kym

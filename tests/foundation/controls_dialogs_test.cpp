/*
 * Drives the foundation dialogs, button frames, form scaling and text viewer through real Qt
 * widgets and compares what they do with fixed expected values. A modal call blocks its test, so
 * the test first hands WhenModal a callback and then opens the dialog. The callback reads and
 * clicks widgets while the dialog's loop runs, and the return value is checked once that loop has
 * ended. Layout, centring and factor functions need no dialog and are called directly. Tests that
 * change process-wide state, such as the display area or the data root, put it back before they
 * end.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPushButton>
#include <QSpinBox>

#include "foundation/uDisplayArea.h"
#include "foundation/ui/fChoice.h"
#include "foundation/ui/fPassword.h"
#include "foundation/ui/fTextView.h"
#include "foundation/ui/fUtils.h"
#include "foundation/ui/frmCancelClose.h"
#include "foundation/ui/frmCenterPanel.h"
#include "foundation/ui/uOptionalBDE.h"
#include "foundation/ui/uScaleForm.h"
#include "platform/gfx/fonts.h"
#include "platform/gfx/graphics.h"
#include "platform/rtl/exceptions.h"
#include "platform/sys/files.h"
#include "platform/sys/paths.h"
#include "platform/ui/forms.h"
#include "platform/ui/printing.h"
#include "tests/foundation/controls_helpers.h"
#include "tests/common/wait_for.h"

namespace kym {
namespace {

using controls_test::EnsureApp;
using controls_test::WhenModal;

// Searches the whole tree below parent and returns the first widget of type T, or null when there
// is none. It therefore suits dialogs that hold one widget of the wanted type.
template <class T> T* Find(QWidget* parent)
{
    return parent->findChild<T*>();
}

// Compares with the caption as Qt stores it, mnemonic mark included: the viewer's button is found
// by "&Print", not by "Print". Callers use the result straight away, so text has to be the exact
// caption.
QPushButton* Button(QWidget* dialog, const char* text)
{
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        if (button->text() == QLatin1String(text))
            return button;
    return nullptr;
}

// Sends one key press per character, so that a dialog's handling of keys runs as it does for a
// user; setText would produce no key events. The key code can be 0 because the edit takes the
// character from the event's text. sendEvent is synchronous, so the target has handled the whole
// text on return.
void TypeKeys(QWidget* target, const QString& text)
{
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(target, &press);
    }
}

// --- Forms' common services

TEST(FormServices, ModalResultsKeepTheirValues)
{
    EnsureApp();
    // The first four numbers are those of the Windows dialog ids IDOK, IDCANCEL, IDYES and IDNO,
    // so they must not be renumbered like an ordinary enumeration.
    EXPECT_EQ(mrOk, 1);
    EXPECT_EQ(mrCancel, 2);
    EXPECT_EQ(mrYes, 6);
    EXPECT_EQ(mrNo, 7);
    EXPECT_EQ(mrAll, 8);

    TModalForm form;
    WhenModal([&](QWidget*) {
        form.close();
        return true;
    });
    EXPECT_EQ(form.ShowModal(), mrCancel); // the close box is Cancel, never 0
    // The form is shown a second time, so the mrCancel left by the first run must not leak into
    // this result. Giving the button a result is all the wiring needed: its click ends the loop
    // and ShowModal returns 6.
    auto* yes = new QPushButton(&form);
    SetButtonModalResult(yes, mrYes);
    WhenModal([&](QWidget*) {
        yes->click();
        return true;
    });
    EXPECT_EQ(form.ShowModal(), mrYes);
    SetButtonModalResult(yes, mrNone);
    yes->click(); // only clicks
    EXPECT_EQ(ButtonModalResult(yes), mrNone);
}

// Two handlers are due at once and each pumps messages while it runs. If that inner call
// dispatched events, the second handler would start inside the first and depth would reach 2; the
// expected maximum of 1 means the handlers run one after the other.
TEST(FormServices, PumpingDoesNotNest)
{
    EnsureApp();
    int depth = 0;
    int deepest = 0;
    auto handler = [&] {
        ++depth;
        deepest = std::max(deepest, depth);
        TApplication::ProcessMessages();
        --depth;
    };
    QTimer::singleShot(0, handler);
    QTimer::singleShot(0, handler);
    controls_test::PumpUntil([&] { return deepest > 0 && depth == 0; });
    // The wait above can end after a single handler, so this gives one still pending its turn
    // before the maximum is checked.
    TApplication::ProcessMessages();
    EXPECT_EQ(deepest, 1);
}

// --- Dialog units and input boxes

TEST(DialogUnits, InputBoxesAreLaidOutInUnitsOfTheirFont)
{
    // A horizontal unit is a quarter of the average character width and a vertical unit an eighth
    // of its height. With a 6 by 13 font, 150 units across give 150 * 6 / 4 = 225 pixels and 44
    // units down give 44 * 13 / 8 = 71.5.
    const TDialogUnits units{TPoint{6, 13}};
    EXPECT_EQ(units.X(150), 225);
    EXPECT_EQ(units.Y(44), 72); // 71.5 rounds away from zero

    // The arguments are the units, the caption width and the prompt's size in pixels. The margin
    // of 12 on both sides leaves 270 - 24 = 246 for the edit. The buttons are 75 wide with a gap
    // of 6, together 156, and are centred: (270 - 156) / 2 = 57, so the second one starts at 57 +
    // 75 + 6 = 138.
    TInputBoxLayout text = InputTextQueryLayout(units, 100, TPoint{80, 13});
    EXPECT_EQ(text.ClientSize, (TPoint{270, 115}));
    EXPECT_EQ(text.Prompt, (TRect{12, 13, 92, 26}));
    EXPECT_EQ(text.EditLeft, 12);
    EXPECT_EQ(text.EditTop, 43);
    EXPECT_EQ(text.EditWidth, 246);
    EXPECT_EQ(text.OkButton, (TRect{57, 79, 132, 102}));
    EXPECT_EQ(text.CancelButton, (TRect{138, 79, 213, 102}));

    // A second prompt line makes the box taller by its height; a wide caption widens it.
    TInputBoxLayout twoLines = InputTextQueryLayout(units, 100, TPoint{80, 26});
    EXPECT_EQ(twoLines.ClientSize.Y - text.ClientSize.Y, 13);
    EXPECT_EQ(twoLines.EditTop - text.EditTop, 13);
    // The caption needs its own width plus 45 pixels: 400 + 45 = 445 exceeds the usual 270, while
    // the 100 used above (145) does not. With an empty prompt the height falls by the one text
    // line, 115 - 13 = 102.
    EXPECT_EQ(InputTextQueryLayout(units, 400, TPoint{80, 13}).ClientSize.X, 445);
    EXPECT_EQ(InputTextQueryLayout(units, 0, TPoint{}).ClientSize.Y, 102);

    // The prompt is two lines high here as well, yet the number box is expected to be 102 high,
    // where the text box with the same prompt comes to 115 + 13 = 128. The two layouts cannot be
    // swapped for one another.
    TInputBoxLayout number = InputNumberQueryLayout(units, 100, TPoint{80, 26});
    EXPECT_EQ(number.ClientSize, (TPoint{270, 102}));
    EXPECT_EQ(number.EditTop, 31);
    EXPECT_EQ(number.OkButton.Top, 67);

    // The prompt decides the width this time, as it is wider than the caption: 300 + 45 = 345. The
    // height is the 13 of the text plus 26.
    EXPECT_EQ(PromptWindowLayout(units, 10, TPoint{300, 13}).ClientSize, (TPoint{345, 39}));
}

TEST(DialogUnits, AverageCharacterSizeOfTheLetters)
{
    EnsureApp();
    TBitmap bitmap(10, 10);
    TFont& font = bitmap.Canvas().Font();
    font.SetName("Arial");
    font.SetHeight(-13);
    // The sample holds the 52 letters, so the average width is the extent divided by 52 in whole
    // pixels, while the height is taken over undivided.
    const TPoint extent = bitmap.Canvas().TextExtent("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(GetAveCharSize(bitmap.Canvas()), (TPoint{extent.X / 52, extent.Y}));
    // The two overloads, one for a canvas and one for a QFont, must agree, or a box would be laid
    // out differently depending on which of them measured the font.
    EXPECT_EQ(GetAveCharSize(MakeQFont(font)), GetAveCharSize(bitmap.Canvas()));
}

TEST(InputBoxes, TextBoxTakesAtMost255Characters)
{
    EnsureApp();
    AnsiString value = "start";
    bool selected = false;
    WhenModal([&](QWidget* dialog) {
        auto* edit = Find<QLineEdit>(dialog);
        // The old value has to arrive selected, so that typing replaces it. The result is kept in
        // a variable and checked after the dialog has closed.
        selected = edit->selectedText() == QLatin1String("start");
        EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
        // Offers 300 characters to an edit limited to 255; the surplus is cut, and OK hands back
        // the 255 that are left.
        edit->setText(QString(300, QLatin1Char('x')));
        Button(dialog, "OK")->click();
        return true;
    });
    ASSERT_TRUE(InputTextQuery("Name", "Enter the name:", value, true));
    EXPECT_TRUE(selected);
    EXPECT_EQ(value, AnsiString(255, 'x'));

    WhenModal([&](QWidget* dialog) {
        Find<QLineEdit>(dialog)->setText("other");
        Button(dialog, "Cancel")->click();
        return true;
    });
    EXPECT_FALSE(InputTextQuery("Name", "Enter the name:", value));
    // Cancel must leave the caller's variable as it was: "other" was in the edit but is dropped,
    // and the 255 characters of the first run are still there.
    EXPECT_EQ(value, AnsiString(255, 'x'));

    // The heights are read inside the callbacks, while the dialogs exist. Their exact values
    // depend on the font in use, so the test asks just for the box with the line feed to be the
    // taller one.
    int oneLine = 0;
    int twoLines = 0;
    WhenModal([&](QWidget* dialog) {
        oneLine = dialog->height();
        dialog->close();
        return true;
    });
    InputTextQuery("Name", "One line", value);
    WhenModal([&](QWidget* dialog) {
        twoLines = dialog->height();
        dialog->close();
        return true;
    });
    InputTextQuery("Name", "One line\nand another", value);
    EXPECT_GT(twoLines, oneLine);
}

TEST(InputBoxes, NumberBoxKeepsItsLimits)
{
    EnsureApp();
    int32_t value = 5;
    WhenModal([&](QWidget* dialog) {
        auto* spin = Find<QSpinBox>(dialog);
        EXPECT_EQ(spin->value(), 5);
        EXPECT_EQ(spin->minimum(), 1);
        EXPECT_EQ(spin->maximum(), 10);
        // The spin box clamps 50 to its maximum of 10, so OK returns 10. In the call below the
        // maximum comes before the minimum: 10, then 1.
        spin->setValue(50);
        Button(dialog, "OK")->click();
        return true;
    });
    ASSERT_TRUE(InputNumberQuery("Copies", "How many?", value, 10, 1));
    EXPECT_EQ(value, 10);
}

// --- Control trees, pseudo-modal forms, prompt windows

TEST(DialogRoutines, EnableControlsReachesTheChosenDepth)
{
    EnsureApp();
    QWidget form;
    auto* panel = new QWidget(&form);
    auto* inner = new QLineEdit(panel);
    // The second argument chooses the depth and the third the new state. This call is shallow and
    // disables, so it acts on the panel and leaves the flag of the edit inside it alone.
    EnableControls(&form, false, false);
    EXPECT_FALSE(form.isEnabledTo(nullptr) && panel->isEnabledTo(&form));
    EXPECT_TRUE(inner->isEnabledTo(panel)); // its own flag is untouched
    // Now the call goes deep and enables, which also undoes the panel's state from the call above;
    // isEnabled is true only if the parents are enabled too.
    EnableControls(&form, true, true);
    EXPECT_TRUE(inner->isEnabled());
    // A deep call that disables reaches the edit itself. isEnabledTo(panel) looks at the edit
    // without counting the panel's own state, so this differs from the shallow case above.
    EnableControls(&form, true, false);
    EXPECT_FALSE(inner->isEnabledTo(panel));
}

TEST(DialogRoutines, PseudoModalFormsDisableTheirOwner)
{
    EnsureApp();
    QWidget owner;
    owner.show();
    // The form is a child of the owner and is deleted with it. That relation also tells
    // ShowPseudoModal which window to disable, since the call gets no owner argument.
    auto* form = new QDialog(&owner);
    ShowPseudoModal(form, true);
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(owner.isEnabled());
    // The owner is the form's parent, so disabling it must not take the form along, or the user
    // could not work with the form on top.
    EXPECT_TRUE(form->isEnabled());
    // Hiding has to enable the owner again; otherwise its window would stay dead after the form is
    // gone.
    ShowPseudoModal(form, false);
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(owner.isEnabled());
}

TEST(DialogRoutines, PromptWindowsShowProgressTexts)
{
    EnsureApp();
    QWidget owner;
    // Declared after the owner, so it is destroyed first and removes itself from the owner's
    // children; in the reverse order the owner would already have deleted it.
    std::unique_ptr<QDialog> window(CreatePromptWindow(&owner, "Copying", "Starting"));
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QLatin1String("Copying"));
    // The label is found by its object name, "Prompt", so that name is part of what the window
    // promises.
    auto* label = window->findChild<QLabel*>("Prompt");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QLatin1String("Starting"));
    SetPromptText(window.get(), "File 3 of 9");
    EXPECT_EQ(label->text(), QLatin1String("File 3 of 9"));
    // A null window and one without a prompt label are both accepted and ignored. There is nothing
    // to compare: getting past these calls is the check.
    SetPromptText(nullptr, "ignored");
    QWidget plain;
    SetPromptText(&plain, "ignored");
}

// --- Choice dialog

TEST(ChoiceDialog, SingleAndMultipleChoices)
{
    EnsureApp();
    const std::vector<AnsiString> days{"Sunday", "Monday", "Tuesday", "Wednesday"};
    TfrmChoice form;
    // An empty list returns -1 at once. No callback is waiting here, so a dialog that did open
    // would have nobody to close it.
    EXPECT_EQ(form.Execute("Pick", {}, false, 0), -1); // nothing shown

    std::vector<bool> checked;
    WhenModal([&](QWidget*) {
        for (int i = 0; i < form.CheckList()->count(); ++i)
            checked.push_back(form.CheckList()->item(i)->checkState() == Qt::Checked);
        // In multiple choice the selection is a bit mask with bit 0 for the first entry. The
        // initial 5 is 1 + 4, which checks Sunday and Tuesday; checking Monday adds 2, and OK
        // returns 7.
        form.CheckList()->item(1)->setCheckState(Qt::Checked);
        form.btnOk->click();
        return true;
    });
    EXPECT_EQ(form.Execute("Restart days", days, true, 5), 7);
    EXPECT_EQ(checked, (std::vector<bool>{true, false, true, false}));
    // Asked relative to the form, because the form itself is hidden again after Execute and a
    // plain isVisible would be false for every child.
    EXPECT_FALSE(form.lb->isVisibleTo(&form));

    // As an initial mask, -1 means no selection, although all its bits are set. The boxes checked
    // in the previous run must be gone as well, since the same form is used again. The -1 returned
    // below comes from Cancel.
    bool noneChecked = false;
    WhenModal([&](QWidget*) {
        noneChecked = true;
        for (int i = 0; i < form.CheckList()->count(); ++i)
            noneChecked = noneChecked && form.CheckList()->item(i)->checkState() == Qt::Unchecked;
        form.btnCancel->click();
        return true;
    });
    EXPECT_EQ(form.Execute("Restart days", days, true, -1), -1);
    EXPECT_TRUE(noneChecked);

    int selectedRows = -1;
    WhenModal([&](QWidget*) {
        selectedRows = int(form.lb->selectedItems().size());
        form.btnOk->click();
        return true;
    });
    // In single choice the number is an index, and 9 lies beyond the four entries. OK without a
    // selected row then gives -1, the same answer as Cancel.
    EXPECT_EQ(form.Execute("", days, false, 9), -1); // beyond the list: nothing selected
    EXPECT_EQ(selectedRows, 0);
    EXPECT_FALSE(form.pnlInstructions->isVisibleTo(&form));
    // An empty instruction text hides its panel, and the form shrinks by 50 to 253 so that no gap
    // is left.
    EXPECT_EQ(form.height(), 303 - 50);

    WhenModal([&](QWidget*) {
        form.btnOk->click();
        return true;
    });
    // Confirming without touching the list returns the initial index. This run also has to bring
    // back the instruction panel that the previous one hid.
    EXPECT_EQ(form.Execute("Pick one", days, false, 2), 2);
    EXPECT_TRUE(form.pnlInstructions->isVisibleTo(&form));
    EXPECT_EQ(form.lblInstructions->text(), QLatin1String("Pick one"));
    EXPECT_FALSE(form.CheckList()->isVisibleTo(&form));
}

// --- Password dialog

TEST(PasswordDialog, EntryIsUpperCaseAndMatchedExactly)
{
    EnsureApp();
    TfrmPassword form;
    EXPECT_EQ(form.windowTitle(), QLatin1String("Enter Password"));
    EXPECT_EQ(form.edtPassword->echoMode(), QLineEdit::Password);
    // The idle timer must run just while the dialog is open: it is checked before, during and
    // after the first run. Left active, it could act on a form that is already closed.
    EXPECT_FALSE(form.Timer1->isActive());
    bool timerRan = false;
    WhenModal([&](QWidget*) {
        timerRan = form.Timer1->isActive();
        TypeKeys(form.edtPassword, "secret");
        form.btnOk->click();
        return true;
    });
    EXPECT_TRUE(form.CheckPassword("SECRET"));
    EXPECT_TRUE(timerRan);
    EXPECT_FALSE(form.Timer1->isActive());
    EXPECT_EQ(form.edtPassword->text(), QLatin1String("SECRET"));

    WhenModal([&](QWidget*) {
        TypeKeys(form.edtPassword, "secret");
        form.btnOk->click();
        return true;
    });
    // The typed text becomes "SECRET" before it is compared, and the comparison respects case, so
    // an expected password with lower-case letters does not match.
    EXPECT_FALSE(form.CheckPassword("secret")); // lower case can never be typed

    WhenModal([&](QWidget*) {
        TypeKeys(form.edtPassword, "abc");
        form.btnOk->click();
        return true;
    });
    // The form is reused, so the "SECRET" of the earlier runs must not remain in the edit;
    // otherwise the new letters would be mixed with the old text.
    EXPECT_EQ(form.AskPassword(), "ABC");

    WhenModal([&](QWidget*) {
        TypeKeys(form.edtPassword, "abc");
        form.btnCancel->click();
        return true;
    });
    // A cancelled entry gives an empty string even though "ABC" was already in the edit.
    EXPECT_EQ(form.AskPassword(), "");
}

TEST(PasswordDialog, IdleDialogClosesAsCancelledWhileTypingKeepsItOpen)
{
    EnsureApp();
    TfrmPassword form;
    // Shortened so that the test need not wait long. No callback is set for the next two calls, so
    // it is the timer that ends them, once as a failed check and once as an empty password.
    form.Timer1->setInterval(100);
    EXPECT_FALSE(form.CheckPassword("X"));
    EXPECT_EQ(form.AskPassword(), "");

    // Keys well inside the idle time keep restarting it.
    form.Timer1->setInterval(2000);
    int keys = 0;
    // Types a letter and schedules itself again, 12 times at steps of 250 ms. The last key comes
    // about 2750 ms after the first, past the 2000 ms limit, so the form is still open then only
    // if keys restart the timer. The function is captured by reference and must outlive the modal
    // loop, which it does as a local of the test.
    std::function<void()> typeOne = [&] {
        // Ends the chain if the form has closed early, instead of typing into a hidden dialog.
        if (!form.isVisible())
            return;
        TypeKeys(form.edtPassword, "k");
        if (++keys < 12)
            QTimer::singleShot(250, typeOne);
        else
            form.btnOk->click();
    };
    kymtest::WhenModal([&](QWidget*) { typeOne(); }, "the password form");
    EXPECT_EQ(form.AskPassword(), AnsiString(12, 'K'));
}

// --- Button frames

TEST(ButtonFrames, CentringShiftsTheVisibleGroup)
{
    // Pairs are left edge and width. The group's new left edge is (frame width + left - right) /
    // 2, and the shift is its distance from the old one. Here (443 + 6 - 81) / 2 = 184, a shift of
    // 178. In the next line the group spans 6 to 162, whatever the order of the pairs: 287 / 2
    // gives 143, a shift of 137.
    EXPECT_EQ(CenterPanelShift({{6, 75}}, 443), 178);
    EXPECT_EQ(CenterPanelShift({{87, 75}, {6, 75}}, 443), 137);
    // A group that is already centred is not moved, so repeated resizes do not make it drift.
    EXPECT_EQ(CenterPanelShift({{184, 75}}, 443), 0);
    EXPECT_EQ(CenterPanelShift({{10, 75}}, 96), 0); // (96 + 10 - 85) / 2 truncates to 10
    EXPECT_EQ(CenterPanelShift({}, 443), 0);

    EnsureApp();
    TframeCenterPanel frame;
    auto* a = new QPushButton(&frame);
    auto* b = new QPushButton(&frame);
    a->setGeometry(6, 6, 75, 25);
    b->setGeometry(87, 6, 75, 25);
    // Called by hand because a widget that is not shown gets its resize event later. Both buttons
    // move by the same 137, which keeps the gap between them.
    frame.FrameResize();
    EXPECT_EQ(a->x(), 143);
    EXPECT_EQ(b->x(), 224);
    a->hide();
    b->hide();
    // With visible buttons this width would move the first one to (600 + 143 - 299) / 2 = 222.
    frame.resize(600, frame.height());
    frame.FrameResize();
    EXPECT_EQ(a->x(), 143); // all hidden: nothing moves
}

TEST(ButtonFrames, CancelTurnsIntoClose)
{
    EnsureApp();
    TModalForm form;
    auto* frame = new TframeCancelClose(&form);
    QPushButton* button = frame->btnCancelClose;
    EXPECT_EQ(button->text(), QLatin1String("Cancel"));
    EXPECT_EQ(button->geometry(), QRect(6, 6, 75, 25));

    // In cancel mode a click does not close the form. It sets the flag for the running job to read
    // and disables the button, so a second click has no effect.
    button->click(); // the job sees the flag
    EXPECT_TRUE(frame->WasCancelled);
    EXPECT_FALSE(button->isEnabled());

    frame->SetDone();
    EXPECT_TRUE(frame->CloseMode);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->text(), QLatin1String("&Close"));
    // The job was cancelled, so closing afterwards still reports mrCancel.
    EXPECT_EQ(ButtonModalResult(button), mrCancel);
    WhenModal([&](QWidget*) {
        button->click();
        return true;
    });
    EXPECT_EQ(form.ShowModal(), mrCancel);

    // Clears the flag and the close mode so that the frame can serve another job. As nothing is
    // cancelled this time, SetDone gives the button mrOk instead.
    frame->Reset();
    EXPECT_FALSE(frame->WasCancelled || frame->CloseMode);
    EXPECT_EQ(button->text(), QLatin1String("Cancel"));
    EXPECT_EQ(ButtonModalResult(button), mrNone);
    frame->SetDone();
    WhenModal([&](QWidget*) {
        button->click();
        return true;
    });
    EXPECT_EQ(form.ShowModal(), mrOk);

    // For forms shown without a modal loop: a modal result would have no loop to end, so the
    // button carries none and its click hides the form.
    frame->SetDoneHide();
    EXPECT_EQ(ButtonModalResult(button), mrNone);
    form.show();
    button->click();
    EXPECT_FALSE(form.isVisible());
    frame->Reset();
    EXPECT_TRUE(frame->HideMode); // once set it stays
}

// --- Form scaling

TEST(FormScaling, FactorAndControls)
{
    // In both cases the expected factor equals the area's height over the form's longer side: 768
    // / 300 = 2.56 and 600 / 400 = 1.5.
    EXPECT_DOUBLE_EQ(ScaleFormFactor(1024, 768, 300, 200), 2.56);
    EXPECT_DOUBLE_EQ(ScaleFormFactor(800, 600, 100, 400), 1.5);
    EXPECT_EQ(ScaledValue(2.56, 10), 25);
    // 2.56 * -11 is -28.16. Rounding down would give -29 and make negative values, such as font
    // heights, grow faster than positive ones.
    EXPECT_EQ(ScaledValue(2.56, -11), -28); // toward zero, sign kept

    EnsureApp();
    QWidget form;
    auto* button = new QPushButton(&form);
    button->setGeometry(10, 10, 50, 20);
    auto* fixed = new QLabel(&form);
    fixed->setGeometry(10, 40, 50, 20);
    // A tag of -1 exempts a control from scaling. On a frame it covers the children too, as
    // keptInside shows; the frame without the tag is scaled together with its content.
    SetComponentTag(fixed, -1);
    auto* keptFrame = new TFrame(&form);
    keptFrame->setGeometry(0, 100, 100, 40);
    SetComponentTag(keptFrame, -1);
    auto* keptInside = new QPushButton(keptFrame);
    keptInside->setGeometry(5, 5, 20, 20);
    auto* frame = new TFrame(&form);
    frame->setGeometry(0, 150, 100, 40);
    auto* scaledInside = new QPushButton(frame);
    scaledInside->setGeometry(5, 5, 20, 20);
    auto* group = new QGroupBox(&form);
    auto* inGroup = new QPushButton(group);
    inGroup->setGeometry(4, 4, 10, 10);
    auto* spin = new QSpinBox(&form);
    // The editor inside the spin box is a child widget like any other, so its geometry is noted
    // before the tree is scaled. The list may be empty, in which case there is nothing to compare.
    const QList<QWidget*> spinParts = spin->findChildren<QWidget*>();
    const QRect spinEditor = spinParts.isEmpty() ? QRect() : spinParts.front()->geometry();

    ScaleControls(&form, 2.56);
    // Position and size are scaled and cut one by one: 10 * 2.56 = 25.6 gives 25, 50 gives 128 and
    // 20 gives 51.
    EXPECT_EQ(button->geometry(), QRect(25, 25, 128, 51));
    EXPECT_EQ(fixed->geometry(), QRect(10, 40, 50, 20));
    EXPECT_EQ(keptFrame->geometry(), QRect(0, 100, 100, 40));
    EXPECT_EQ(keptInside->geometry(), QRect(5, 5, 20, 20));
    EXPECT_EQ(frame->geometry(), QRect(0, 384, 256, 102));
    EXPECT_EQ(scaledInside->geometry(), QRect(12, 12, 51, 51));
    EXPECT_EQ(inGroup->geometry(), QRect(10, 10, 25, 25));
    if (!spinParts.isEmpty()) {
        EXPECT_EQ(spinParts.front()->geometry(), spinEditor); // inner parts are the spin box's own
    }
}

TEST(FormScaling, ScaleFormsFillTheDisplayClientArea)
{
    EnsureApp();
    // The display area lives in globals shared by the whole test program, so the four values are
    // saved here and written back at the end.
    const TRect savedRect = DisplayAreaRect;
    const TRect savedMargins = DisplayMargins;
    const bool savedSet = DisplayAreaSet;
    const int32_t savedMonitor = DisplayAreaMonitor;
    // An area on the (offscreen) screen: the form is also kept on the screen's free area.
    SetDisplayArea(TRect{0, 0, 512, 384});
    DisplayMargins = TRect{};

    TScaleForm form;
    form.resize(300, 200);
    form.setFont(FormFont("MS Sans Serif", -11));
    auto* button = new QPushButton(&form);
    button->setGeometry(10, 10, 50, 20);
    // Scaling happens here, so the size, the font and the child controls have to be in place
    // before the call.
    form.Loaded();

    // 384 / 300 gives a factor of 1.28, hence 384 by 256. The form is centred in the area: (512 -
    // 384) / 2 = 64 and (384 - 256) / 2 = 64. The button's 20 becomes 25.6, cut to 25.
    EXPECT_EQ(form.width(), 384);
    EXPECT_EQ(form.height(), 256);
    EXPECT_EQ(form.pos(), QPoint(64, 64));
    EXPECT_EQ(button->geometry(), QRect(12, 12, 64, 25));
    // "MS Sans Serif" was set above, but a scaled form ends up with the family that stands in for
    // Arial.
    EXPECT_EQ(form.font().family().toStdString(), SubstituteFontFamily("Arial"));

    DisplayAreaRect = savedRect;
    DisplayMargins = savedMargins;
    DisplayAreaSet = savedSet;
    DisplayAreaMonitor = savedMonitor;
}

// --- Text viewer

TEST(TextViewer, ShowsLinesAndFailsOnMissingFiles)
{
    EnsureApp();
    // The error has to come before a dialog opens, since no callback is waiting to close one.
    EXPECT_THROW(ShowTextFile(nullptr, TempFolder() + "kym-no-such-file.txt", false), EFOpenError);

    QString shown;
    QString family;
    bool printVisible = false;
    WhenModal([&](QWidget* dialog) {
        auto* memo = Find<QPlainTextEdit>(dialog);
        // Copied while the dialog is open; the test keeps no pointer to its widgets after
        // ShowTextLines returns.
        shown = memo->toPlainText();
        family = memo->font().family();
        printVisible = Button(dialog, "&Print")->isVisible();
        EXPECT_TRUE(memo->isReadOnly());
        Button(dialog, "&Close")->click();
        return true;
    });
    ShowTextLines(nullptr, {"first", "second"}, true);
    EXPECT_EQ(shown, QLatin1String("first\nsecond"));
    EXPECT_EQ(family.toStdString(), SubstituteFontFamily("Courier New"));
    EXPECT_TRUE(printVisible);
}

TEST(TextViewer, PrintsTheLinesPageByPage)
{
    EnsureApp();
    // The process id keeps test programs that run at the same time from writing the same file.
    const AnsiString file = TempFolder() + "kym-ctl-print-" + std::to_string(getpid()) + ".pdf";
    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(file));
    std::vector<AnsiString> lines;
    for (int i = 0; i < 200; ++i)
        lines.push_back("Line " + std::to_string(i));
    PrintTextLines(printer, lines, "Courier New", 14);
    AnsiString bytes;
    // The printer object still exists here, so PrintTextLines must have finished the document
    // itself for the file to be readable.
    ASSERT_TRUE(ReadFileToString(file, bytes));
    std::filesystem::remove(file);
    EXPECT_TRUE(bytes.starts_with("%PDF"));
    // 200 lines at 14 points do not fit one page.
    size_t pages = 0;
    // The line feed in the pattern matters: without it the "/Type /Pages" node of the page tree
    // would be counted as well.
    for (size_t at = bytes.find("/Type /Page\n"); at != AnsiString::npos; at = bytes.find("/Type /Page\n", at + 1))
        ++pages;
    EXPECT_GE(pages, 2u);
}

// --- Database engine registration

class DatabaseEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApp();
        // mkdtemp replaces the X characters inside this string, so Root can be formed only after
        // the call. The folder starts empty, which is the case of the missing library.
        AnsiString pattern = TempFolder() + "kym-ctl-bde-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Root = pattern + "/";
        SetDataRoot(Root);
    }
    void TearDown() override
    {
        SetDataRoot(AnsiString());
        std::filesystem::remove_all(Root);
    }
    // The message box's caption and text.
    std::pair<QString, QString> RegisterAndRead()
    {
        std::pair<QString, QString> seen;
        // Returning false for a dialog that is not a message box makes WhenModal try again. The
        // texts are copied before the click, because the box may be gone afterwards.
        WhenModal([&](QWidget* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            if (box == nullptr)
                return false;
            seen = {box->windowTitle(), box->text()};
            box->button(QMessageBox::Ok)->click();
            return true;
        });
        RegisterDatabaseEngine();
        return seen;
    }

    AnsiString Root;
};

TEST_F(DatabaseEngineTest, MissingLibraryOrExportIsReported)
{
    auto [caption, text] = RegisterAndRead();
    EXPECT_EQ(caption, QLatin1String("BDE cannot be installed"));
    EXPECT_EQ(text, QLatin1String("The library file: BDEINST.DLL does not exist or cannot be loaded."));

    // Found without regard to case; a library without the export is named as such.
    std::filesystem::copy_file(KYM_OEMBRAND_NAME_ONLY, Root + "bdeinst.dll");
    // The folder now holds the file in lower case while the message names it in upper case.
    // Getting the second message instead of the first shows that the file was found and loaded.
    std::tie(caption, text) = RegisterAndRead();
    EXPECT_EQ(text, QLatin1String("The library: BDEINST.DLL does not contain the procedure: DllRegisterServer"));
}

} // namespace
} // namespace kym

/*
 * Checks the picture-backed message box, both as a form that is built but not run and as a modal
 * call that returns a button's result. The layout tests pass a picture for the message kind to
 * Build and compare the geometry, flags and tints of what it creates. The others run the box
 * through PrettyMessageDlg, which blocks until it closes, so the keys and clicks must be queued
 * with WhenModal first. Buttons are looked up by object name, which ties the checks to a button
 * and not to its place in the row.
 */
#include <gtest/gtest.h>

#include <vector>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>

#include "foundation/ui/ClearButton.h"
#include "foundation/ui/uPrettyMessageDlg.h"
#include "platform/ui/controls.h"
#include "tests/foundation/controls_helpers.h"

namespace kym {
namespace {

using controls_test::EnsureApp;
using controls_test::WhenModal;

std::vector<TClearButton*> ButtonsOf(QWidget* form)
{
    // The search goes through all levels of children, so it doesn't matter which inner widget
    // holds the buttons.
    std::vector<TClearButton*> buttons;
    for (QWidget* child : form->findChildren<QWidget*>())
        if (auto* button = dynamic_cast<TClearButton*>(child))
            buttons.push_back(button);
    return buttons;
}

TClearButton* ButtonNamed(QWidget* form, const char* name)
{
    for (TClearButton* button : ButtonsOf(form))
        if (button->objectName() == QLatin1String(name))
            return button;
    // Null means that the box has no such button; the layout test asserts on this before it reads
    // the button.
    return nullptr;
}

TEST(PrettyMessageDlgTest, ButtonRowLayoutDefaultsAndTints)
{
    EnsureApp();
    struct TExpected {
        const char* Name;
        int Left;
        bool Default, Cancel;
        int Tint; // -1: none
        int32_t Result;
    };
    struct TCase {
        TMsgDlgType Kind;
        TMsgDlgButtons Buttons;
        std::vector<TExpected> Row;
    };
    // Buttons are 72 wide with gaps of 10, centred on x = 236, the middle of the message area from
    // 72 to 400. Two take 154 pixels and start at 236 - 77 = 159; three take 236 and start at 118.
    // The button set carries no order, so Cancel, No, Yes still comes out as Yes, No, Cancel. An
    // empty set gives a lone OK that is both default and cancel, and No is the cancel button only
    // while there is no Cancel.
    const std::vector<TCase> cases = {
        {mtWarning, MsgDlgButton(mbYes) | MsgDlgButton(mbNo),
         {{"Yes", 159, true, false, 60, mrYes}, {"No", 241, false, true, 160, mrNo}}},
        {mtError, 0, {{"OK", 200, true, true, 60, mrOk}}},
        {mtConfirmation, MsgDlgButton(mbCancel) | MsgDlgButton(mbNo) | MsgDlgButton(mbYes),
         {{"Yes", 118, true, false, 60, mrYes}, {"No", 200, false, false, 160, mrNo},
          {"Cancel", 282, false, true, 220, mrCancel}}},
        {mtInformation, MsgDlgButton(mbAbort) | MsgDlgButton(mbRetry) | MsgDlgButton(mbIgnore),
         {{"Abort", 118, false, false, -1, mrAbort}, {"Retry", 200, true, false, -1, mrRetry},
          {"Ignore", 282, false, false, -1, mrIgnore}}},
    };
    for (const TCase& c : cases) {
        // Names the message kind in failures, since several checks below print no context of their
        // own.
        SCOPED_TRACE(int(c.Kind));
        auto picture = MessagePicture(c.Kind);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->Width(), 400);
        EXPECT_EQ(picture->Height(), 200);
        TMessageForm form;
        ASSERT_TRUE(form.Build("Message", *picture, c.Buttons));
        // The form is two pixels larger than the picture each way, while the client area matches
        // it exactly.
        EXPECT_EQ(form.size(), QSize(402, 202));
        EXPECT_EQ(form.ClientArea()->size(), QSize(400, 200));
        // Together with the lookup by name, the equal count rules out additional buttons.
        ASSERT_EQ(ButtonsOf(&form).size(), c.Row.size());
        for (const TExpected& e : c.Row) {
            TClearButton* button = ButtonNamed(&form, e.Name);
            ASSERT_NE(button, nullptr) << e.Name;
            // The top of 160 is where the message area ends: 10 + 150.
            EXPECT_EQ(button->geometry(), QRect(e.Left, 160, 72, 30)) << e.Name;
            EXPECT_EQ(button->Default(), e.Default) << e.Name;
            EXPECT_EQ(button->Cancel(), e.Cancel) << e.Name;
            EXPECT_EQ(button->TintEnabled(), e.Tint >= 0) << e.Name;
            // The tint value has no expectation when tinting is off, so only the flag is checked
            // for -1.
            if (e.Tint >= 0) {
                EXPECT_EQ(button->Tint(), e.Tint) << e.Name;
            }
            EXPECT_EQ(button->ModalResult(), e.Result) << e.Name;
            EXPECT_EQ(button->Image(), form.Image);
        }
    }
}

TEST(PrettyMessageDlgTest, LongTextWrapsCentredInTheTextArea)
{
    EnsureApp();
    auto picture = MessagePicture(mtWarning);
    TMessageForm form;
    const AnsiString text = "The remote unit did not answer. Check the cable, the modem and the unit's power, "
                            "then try the connection again.";
    form.Build(text, *picture, 0);
    EXPECT_EQ(form.Message->geometry(), QRect(72, 10, 328, 150));
    EXPECT_TRUE(form.Message->wordWrap());
    EXPECT_EQ(form.Message->alignment(), Qt::AlignCenter);
    const int lineHeight = form.Message->fontMetrics().height();
    const int needed = form.Message->heightForWidth(328);
    // Font metrics differ between machines, so the test asks for bounds instead of an exact
    // height: more than two lines, yet within the 150 pixels of the label.
    EXPECT_GT(needed, 2 * lineHeight);
    EXPECT_LE(needed, 150);

    form.CenterOnMainFormScreen();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Centres are whole pixels, so one pixel of difference is rounding. On a screen 801 wide the
    // centre is 400, while a form 402 wide placed at 199 has its centre at 399.
    EXPECT_LE(std::abs(form.geometry().center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(form.geometry().center().y() - screen.center().y()), 1);
}

// Runs the box with `act` applied to it once it is up; gives the result.
int32_t RunBox(TMsgDlgType kind, TMsgDlgButtons buttons, std::function<void(QWidget*)> act)
{
    // Must come before the call below, which doesn't return until the box has closed.
    WhenModal([act](QWidget* dialog) {
        act(dialog);
        return true;
    });
    return PrettyMessageDlg("Question?", kind, buttons, 0);
}

void Key(QWidget* dialog, int key)
{
    // Keys go to the focused widget, as real typing would. Qt passes a key that this widget
    // doesn't accept on to its parents, which lets the dialog see it too.
    QWidget* target = dialog->focusWidget() != nullptr ? dialog->focusWidget() : dialog;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
}

void Click(QWidget* button)
{
    const QPointF at(10, 10);
    QMouseEvent press(QEvent::MouseButtonPress, at, button->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(button, &press);
    // The button state is empty here because the left button is no longer down once it is
    // released.
    QMouseEvent release(QEvent::MouseButtonRelease, at, button->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(button, &release);
}

TEST(PrettyMessageDlgTest, ResultsOfKeysAndClicks)
{
    EnsureApp();
    const TMsgDlgButtons yesNo = MsgDlgButton(mbYes) | MsgDlgButton(mbNo);
    EXPECT_EQ(RunBox(mtWarning, yesNo, [](QWidget* d) { Key(d, Qt::Key_Escape); }), mrNo);
    EXPECT_EQ(RunBox(mtWarning, yesNo, [](QWidget* d) { Key(d, Qt::Key_Return); }), mrYes);
    EXPECT_EQ(RunBox(mtWarning, yesNo, [](QWidget* d) { Click(ButtonNamed(d, "No")); }), mrNo);
    EXPECT_EQ(RunBox(mtError, 0, [](QWidget* d) { Key(d, Qt::Key_Escape); }), mrOk);
    // Without a cancel button Escape does nothing; the box waits for a button.
    const TMsgDlgButtons abortRetry = MsgDlgButton(mbAbort) | MsgDlgButton(mbRetry) | MsgDlgButton(mbIgnore);
    EXPECT_EQ(RunBox(mtInformation, abortRetry,
                     [](QWidget* d) {
                         Key(d, Qt::Key_Escape);
                         // Escape must leave the box up, and the click that follows is what ends
                         // the modal call.
                         EXPECT_TRUE(d->isVisible());
                         Click(ButtonNamed(d, "Retry"));
                     }),
              mrRetry);
}

TEST(PrettyMessageDlgTest, CustomKindShowsNothing)
{
    EnsureApp();
    EXPECT_EQ(MessagePicture(mtCustom), nullptr);
    // No WhenModal step is queued, because without a picture the call must return 0 at once
    // instead of opening a box.
    EXPECT_EQ(PrettyMessageDlg("Nothing", mtCustom, MsgDlgButton(mbOK), 0), 0);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(PrettyMessageDlgTest, HelpShowsTheTopicAndKeepsTheBoxOpen)
{
    EnsureApp();
    // Being static, the variable can be set by a hook lambda that captures nothing.
    static int32_t shownTopic = 0;
    SetHelpContextHook([](int32_t context) { shownTopic = context; });
    WhenModal([](QWidget* dialog) {
        Click(ButtonNamed(dialog, "Help"));
        EXPECT_TRUE(dialog->isVisible());
        Click(ButtonNamed(dialog, "OK"));
        return true;
    });
    EXPECT_EQ(PrettyMessageDlg("Help?", mtInformation, MsgDlgButton(mbOK) | MsgDlgButton(mbHelp), 4711), mrOk);
    // Removes the hook so that later tests don't run into it.
    SetHelpContextHook(nullptr);
    EXPECT_EQ(shownTopic, 4711);
}

} // namespace
} // namespace kym

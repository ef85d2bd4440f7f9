// "Select Wipe" and "Select Primary Point", driven with clicks on the offscreen platform.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "effects/fQuadrantPosition.h"
#include "effects/fSelectWipe.h"
#include "effects/uWipes2.h"
#include "platform/ui/qtstrings.h"
#include "tests/common/qt_app.h"
#include "tests/common/wait_for.h"

namespace kym {
namespace {

// Calls act with the active modal dialog as soon as there is one (act returns false to be
// called again); the test fails, and the dialog is closed, when none is taken in time.
void WhenWipeModal(std::function<bool(QWidget*)> act)
{
    // To be called before the Execute or the click that opens the dialog: Execute returns only
    // once the dialog is closed, so act has to run from inside it.
    kymtest::WhenModalWindow(std::move(act));
}

// Shared set-up for the dialog tests. They all have one shape: arrange what to do in the dialog,
// call Execute, then check the result and the texts it handed back.
class WipeDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt needs its application object before the first widget is made.
        TestApplication();
        RegisterSecondWipeFamily();
    }

    // Expected lists are written as the whole registry less a few names, so a wipe added for both
    // kinds needs no change here. Each name must really be erased; a misspelt one is reported by
    // name.
    static std::set<AnsiString> AllBut(std::initializer_list<const char*> left)
    {
        std::set<AnsiString> names;
        for (TWipe* w = FirstWipe(); w; w = NextWipe(w))
            names.insert(w->DisplayName);
        for (const char* name : left)
            EXPECT_EQ(names.erase(name), 1u) << name;
        return names;
    }

    // The texts in the order the box shows them, so that a caller can check the order as well as
    // the set.
    static std::vector<AnsiString> Items(const QComboBox& box)
    {
        std::vector<AnsiString> items;
        for (int i = 0; i < box.count(); ++i)
            items.push_back(QStringToAnsi(box.itemText(i)));
        return items;
    }
};

TEST_F(WipeDialogTest, EntryAndExitListsLeaveOutTheOtherKindsWipes)
{
    const struct {
        uint8_t Mask;
        std::set<AnsiString> Expected;
    } cases[] = {
        {9, AllBut({"Fade Out", "Fall Away", "Contract", "Resolve Out", "Venetian Vert Out", "Venetian Horiz Out"})},
        {10, AllBut({"Fade In", "Fall In", "Expand", "Resolve In", "Venetian Vert In", "Venetian Horiz In"})},
    };
    for (const auto& c : cases) {
        // As an int the mask is traced as a number; a uint8_t would print as a character.
        SCOPED_TRACE(int(c.Mask));
        std::vector<AnsiString> shown;
        TfrmSelectWipe form;
        WhenWipeModal([&](QWidget* dialog) {
            shown = Items(*form.cbWipe);
            EXPECT_EQ(form.cbWipe->currentIndex(), -1) << "no current name: nothing selected";
            EXPECT_TRUE(form.btnProperties->isVisible());
            // The button is there because the list has a wipe with properties, such as Expand
            // under mask 9, but it stays disabled until such a wipe is selected.
            EXPECT_FALSE(form.btnProperties->isEnabled());
            QTest::mouseClick(form.btnCancel, Qt::LeftButton);
            return dialog == &form;
        });
        // Both start with some text, so the empty name found afterwards shows that Execute wrote
        // it even on Cancel.
        AnsiString chosen = "x", options = "A=1";
        EXPECT_EQ(form.Execute(c.Mask, "", chosen, options), mrCancel);
        EXPECT_EQ(chosen, "");
        // Compared as sets first, which shows a missing or extra wipe apart from a mere change of
        // order.
        EXPECT_EQ(std::set<AnsiString>(shown.begin(), shown.end()), c.Expected);
        // In registration order.
        std::vector<AnsiString> ordered;
        for (TWipe* w : WipesForKind(c.Mask))
            ordered.push_back(w->DisplayName);
        EXPECT_EQ(shown, ordered);
    }
    // Only entry wipes and no wipe with properties among them: the button is hidden.
    std::vector<TWipe*> noDialogs{FindWipe("Fade In"), FindWipe("Wipe Up")};
    EXPECT_FALSE(AnyWipeHasProperties(noDialogs));
    // One wipe with properties is enough to turn the answer.
    noDialogs.push_back(FindWipe("Expand"));
    EXPECT_TRUE(AnyWipeHasProperties(noDialogs));
}

TEST_F(WipeDialogTest, PropertiesFollowTheSelectionAndCancelKeepsTheText)
{
    TfrmSelectWipe form;
    WhenWipeModal([&](QWidget* dialog) {
        // Another window may be the active one; false asks to be called again.
        if (dialog != &form)
            return false;
        EXPECT_EQ(QStringToAnsi(form.cbWipe->currentText()), "Expand") << "found without regard to case";
        EXPECT_TRUE(form.btnProperties->isEnabled());
        form.cbWipe->setCurrentIndex(form.cbWipe->findText("Fade In"));
        EXPECT_FALSE(form.btnProperties->isEnabled());
        form.cbWipe->setCurrentIndex(form.cbWipe->findText("Expand"));
        EXPECT_TRUE(form.btnProperties->isEnabled());
        // Changes the dialog's own copy of the options, as its properties would. Only OK may carry
        // it back to the caller.
        form.OptionText = "CHANGED=1";
        QTest::mouseClick(form.btnCancel, Qt::LeftButton);
        return true;
    });
    AnsiString chosen, options = "A=1 DIR=5";
    EXPECT_EQ(form.Execute(9, "expand", chosen, options), mrCancel);
    EXPECT_EQ(options, "A=1 DIR=5") << "Cancel leaves the option text";
    EXPECT_EQ(chosen, "expand") << "the current name, as it was found";
}

TEST_F(WipeDialogTest, OkAfterThePrimaryPointDialogTakesTheNewOptions)
{
    TfrmSelectWipe form;
    bool pointDialogSeen = false;
    WhenWipeModal([&](QWidget* dialog) {
        if (dialog != &form)
            return false;
        form.cbWipe->setCurrentIndex(form.cbWipe->findText("Expand"));
        // The properties button opens "Select Primary Point" over this dialog.
        WhenWipeModal([&](QWidget* inner) {
            // While "Select Wipe" is still the active dialog the cast gives null, and the call is
            // repeated until the point dialog is up.
            auto* points = dynamic_cast<TfrmQuadrantPosition*>(inner);
            if (!points)
                return false;
            pointDialogSeen = true;
            EXPECT_EQ(points->windowTitle(), "Select Primary Point");
            // The options hold no DIR, so the dialog starts at the centre, point 5.
            EXPECT_EQ(points->SelectedPoint, 5);
            // Shapes counts from 0 and the points from 1, so this picks point 1, the top left, and
            // gives DIR=1 in the end.
            QTest::mouseClick(points->Shapes[0], Qt::LeftButton);
            QTest::mouseClick(points->btnOk, Qt::LeftButton);
            // Back in "Select Wipe".
            WhenWipeModal([&](QWidget* outer) {
                // The point dialog may still be closing; OK is clicked only when "Select Wipe" is
                // active again.
                if (outer != &form)
                    return false;
                QTest::mouseClick(form.btnOk, Qt::LeftButton);
                return true;
            });
            return true;
        });
        // The click comes last, after the steps for the dialog it opens have been arranged.
        QTest::mouseClick(form.btnProperties, Qt::LeftButton);
        return true;
    });
    AnsiString chosen, options = "A=1";
    EXPECT_EQ(form.Execute(1, "", chosen, options), mrOk);
    EXPECT_TRUE(pointDialogSeen);
    EXPECT_EQ(chosen, "Expand");
    EXPECT_EQ(options, "A=1 DIR=1");
}

TEST_F(WipeDialogTest, PrimaryPointStartsAtTheCentreAndRewritesOnlyDir)
{
    const struct {
        AnsiString Text;
        int ClickShape;         // 0-based, -1 none
        // Only the left button picks a point: the right click on the ninth square leaves DIR=5.
        Qt::MouseButton Button;
        bool Ok;
        int32_t Filled;         // the point shown filled when the dialog opens
        // On OK, DIR is taken out of its place and put at the end, with the other options kept in
        // order: "A=1 DIR=5 B=2" and a click on index 2 give "A=1 B=2 DIR=3". A value that is no
        // number, like abc, opens at the centre. Cancel leaves the text as it was.
        AnsiString Result;
    } cases[] = {
        {"A=1 DIR=5 B=2", 2, Qt::LeftButton, true, 5, "A=1 B=2 DIR=3"},
        {"A=1", -1, Qt::LeftButton, true, 5, "A=1 DIR=5"},
        {"", 8, Qt::RightButton, true, 5, "DIR=5"},
        {"DIR=7", 0, Qt::LeftButton, false, 7, "DIR=7"},
        {"DIR=abc X=\"a b\"", 3, Qt::LeftButton, true, 5, "X=\"a b\" DIR=4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        TfrmQuadrantPosition form;
        // A list and not a single number, so that two filled squares, or none, fail the
        // comparison.
        std::vector<int32_t> filled;
        WhenWipeModal([&](QWidget* dialog) {
            if (dialog != &form)
                return false;
            for (TShape* shape : form.Shapes)
                if (shape->Filled())
                    filled.push_back(ComponentTag(shape));
            if (c.ClickShape >= 0)
                QTest::mouseClick(form.Shapes[size_t(c.ClickShape)], c.Button);
            QTest::mouseClick(c.Ok ? form.btnOk : form.btnCancel, Qt::LeftButton);
            return true;
        });
        AnsiString text = c.Text;
        EXPECT_EQ(form.Execute(text), c.Ok ? mrOk : mrCancel);
        EXPECT_EQ(filled, std::vector<int32_t>{c.Filled});
        EXPECT_EQ(text, c.Result);
    }
}

TEST_F(WipeDialogTest, SelectingAPointFillsOnlyItsSquare)
{
    TfrmQuadrantPosition form;
    // No point is selected until SelectPoint or Execute sets one.
    EXPECT_EQ(form.SelectedPoint, 0);
    EXPECT_EQ(form.size(), QSize(203, 122));
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(ComponentTag(form.Shapes[size_t(i)]), i + 1);
        // Three squares to a row, each 24 wide at a pitch of 23, so neighbours share a one-pixel
        // border. Index 4, the centre, lies at 7 + 23 = 30 and 9 + 23 = 32.
        EXPECT_EQ(form.Shapes[size_t(i)]->geometry(), QRect(7 + 23 * (i % 3), 9 + 23 * (i / 3), 24, 24));
    }
    form.SelectPoint(9);
    // A second selection, to show that the square filled before is emptied again.
    form.SelectPoint(2);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(form.Shapes[size_t(i)]->Filled(), i == 1) << i;
    EXPECT_EQ(form.SelectedPoint, 2);
}

} // namespace
} // namespace kym

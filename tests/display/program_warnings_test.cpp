// Suppressible warnings: answers given with "Do Not Show This Warning Again" ticked come back
// from the registry without a box; an unticked answer, a cleared key or a store that could not
// be opened shows the box every time.
#include <gtest/gtest.h>

#include <memory>

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include "display/fWarnings.h"
#include "platform/sys/registry.h"
#include "tests/display/program_helpers.h"

namespace kym {
namespace {

using program_test::WhenModal;

// Each test queues an answer with the fixture's Answer, then makes a blocking ShowOKCancel or
// ShowYesNo call, which the queued handler ends by clicking a button. The answer has to be queued
// first, since the test can't act while the box is up. Results are judged by the returned bool, by
// what the handler recorded from the box, and by the registry under this key, where the box's
// title is the value name and the modal result its data.
constexpr const char* kKey = "\\Software\\Halvane\\Vorta\\Warnings";

class WarningsTest : public program_test::ProgramEnvironment {
protected:
    // Answers the next box by clicking the button captioned `button`, ticking the box first
    // when asked; records what the box showed.
    void Answer(const char* button, bool tick)
    {
        // Only Shown is reset: the other recorded fields keep what an earlier box left, so they
        // mean something only when Shown is true.
        Shown = false;
        // A box that never came (a stored answer) must not leave its answer for a later one.
        *FCurrent = false;
        // A new flag, not the old one set again: the earlier handler shares the old flag and has
        // to stay retired.
        FCurrent = std::make_shared<bool>(true);
        // The flag is captured by value, so it outlives the fixture, and it is tested before
        // anything reached through `this`.
        WhenModal([this, button, tick, current = FCurrent](QWidget* dialog) {
            if (!*current)
                return true;
            auto* form = dynamic_cast<TfrmWarning*>(dialog);
            if (form == nullptr)
                return false;
            Shown = true;
            CheckBoxVisible = form->chkNotAgain->isVisible();
            Caption = form->windowTitle();
            Text = form->Memo1->toPlainText();
            // Ticked before the click, because the click ends the box.
            if (tick)
                form->chkNotAgain->setChecked(true);
            for (QPushButton* b : {form->BitBtn1, form->BitBtn2})
                if (b->text() == QLatin1String(button))
                    b->click();
            return true;
        });
    }

    // Retires a handler still pending, so that it can't write into a fixture that is gone.
    void TearDown() override
    {
        *FCurrent = false;
        ProgramEnvironment::TearDown();
    }

    bool Shown = false;
    bool CheckBoxVisible = false;
    QString Caption;
    QString Text;

private:
    // Starts non-null, so the first Answer and TearDown can write through it without a check.
    std::shared_ptr<bool> FCurrent = std::make_shared<bool>(false);
};

TEST_F(WarningsTest, CancelWithTheBoxTickedIsReturnedFromThenOnWithoutABox)
{
    TWarning warnings;
    warnings.OpenKey(kKey, HKEY_CURRENT_USER);
    ASSERT_TRUE(warnings.Available());

    Answer("Cancel", true);
    EXPECT_FALSE(warnings.ShowOKCancel(nullptr, "Weather Not Setup", "No weather station is configured."));
    EXPECT_TRUE(Shown);
    EXPECT_TRUE(CheckBoxVisible);
    EXPECT_EQ(Caption, QStringLiteral("Weather Not Setup"));
    EXPECT_EQ(Text, QStringLiteral("No weather station is configured."));

    TRegistry reg(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    EXPECT_EQ(reg.ReadInteger("Weather Not Setup"), mrCancel);

    // The opposite button is queued on purpose: a box would return true, so false can only come
    // from the stored Cancel.
    Answer("OK", false);
    EXPECT_FALSE(warnings.ShowOKCancel(nullptr, "Weather Not Setup", "No weather station is configured."));
    EXPECT_FALSE(Shown) << "a stored answer shows nothing";
}

TEST_F(WarningsTest, AnAnswerWithoutTheTickIsNotKept)
{
    TWarning warnings;
    warnings.OpenKey(kKey, HKEY_CURRENT_USER);
    Answer("OK", false);
    EXPECT_TRUE(warnings.ShowOKCancel(nullptr, "VCR Not Setup", "text"));
    // Had the OK above been stored, this call would return true without a box.
    Answer("Cancel", false);
    EXPECT_FALSE(warnings.ShowOKCancel(nullptr, "VCR Not Setup", "text"));
    EXPECT_TRUE(Shown);
}

TEST_F(WarningsTest, AStoredNoAnswersByMode)
{
    {
        TRegistry reg(HKEY_CURRENT_USER);
        ASSERT_TRUE(reg.OpenKey(kKey, true));
        reg.WriteInteger("Video-In-A-Window Not Setup", mrNo);
    }
    TWarning warnings;
    warnings.OpenKey(kKey, HKEY_CURRENT_USER);
    // One queued Yes covers all three calls, as none should show a box. The stored No gives false
    // in modes 0 and 2 but true in mode 1.
    Answer("Yes", false);
    EXPECT_FALSE(warnings.ShowYesNo(nullptr, "Video-In-A-Window Not Setup", 0, "text"));
    EXPECT_TRUE(warnings.ShowYesNo(nullptr, "Video-In-A-Window Not Setup", 1, "text"));
    EXPECT_FALSE(warnings.ShowYesNo(nullptr, "Video-In-A-Window Not Setup", 2, "text"));
    EXPECT_FALSE(Shown);
}

TEST_F(WarningsTest, YesWithTheTickIsStoredAsSix)
{
    TWarning warnings;
    warnings.OpenKey(kKey, HKEY_CURRENT_USER);
    Answer("Yes", true);
    EXPECT_TRUE(warnings.ShowYesNo(nullptr, "Replace Page", 0, "Replace it?"));
    TRegistry reg(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    EXPECT_EQ(reg.ReadInteger("Replace Page"), mrYes);
    // No answer is queued here; the stored Yes has to serve.
    EXPECT_TRUE(warnings.ShowYesNo(nullptr, "Replace Page", 0, "Replace it?"));
}

TEST_F(WarningsTest, ClearingTheKeyShowsEveryWarningAgain)
{
    TWarning warnings;
    warnings.OpenKey(kKey, HKEY_CURRENT_USER);
    Answer("OK", true);
    EXPECT_TRUE(warnings.ShowOKCancel(nullptr, "Weather Not Setup", "text"));
    {
        TRegistry reg(HKEY_CURRENT_USER);
        // The key is deleted through a second TRegistry while `warnings` is still in use, so the
        // same object must notice the loss.
        ASSERT_TRUE(reg.DeleteKey(kKey));
    }
    Answer("Cancel", false);
    EXPECT_FALSE(warnings.ShowOKCancel(nullptr, "Weather Not Setup", "text"));
    EXPECT_TRUE(Shown);
}

TEST_F(WarningsTest, WithoutAStoreTheBoxHasNoCheckBoxAndAlwaysShows)
{
    TWarning warnings; // never opened
    // The tick is set on a hidden check box and must have no effect: the second call still shows
    // its box.
    Answer("OK", true);
    EXPECT_TRUE(warnings.ShowOKCancel(nullptr, "Weather Not Setup", "text"));
    EXPECT_TRUE(Shown);
    EXPECT_FALSE(CheckBoxVisible);
    Answer("OK", false);
    EXPECT_TRUE(warnings.ShowOKCancel(nullptr, "Weather Not Setup", "text"));
    EXPECT_TRUE(Shown);
}

TEST_F(WarningsTest, TheBoxGrowsWithItsText)
{
    TfrmWarning oneLine;
    oneLine.SetMessage("One line.");
    TfrmWarning fourLines;
    fourLines.SetMessage("One.\nTwo.\nThree.\nFour.");
    EXPECT_GT(fourLines.height(), oneLine.height());
    EXPECT_GT(fourLines.Memo1->height(), oneLine.Memo1->height());
    // The form grows by exactly what the memo gains, so the rest of the layout keeps its height.
    EXPECT_EQ(fourLines.height() - oneLine.height(), fourLines.Memo1->height() - oneLine.Memo1->height());
}

} // namespace
} // namespace kym

// Registration of the line effects and animations, and the effect dialogs driven on the
// offscreen platform.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include <QApplication>
#include <QCheckBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include "effects/fBlendEffect.h"
#include "effects/fDigitalEffects.h"
#include "effects/fTintProperties.h"
#include "effects/uBevelBlend.h"
#include "effects/uDigitalEffects.h"
#include "effects/uImageEffects.h"
#include "effects/uLineEffects.h"
#include "effects/uTextAnimations.h"
#include "platform/rtl/lists.h"
#include "platform/sys/registry.h"
#include "platform/ui/qtstrings.h"
#include "tests/common/qt_app.h"
#include "tests/common/wait_for.h"

namespace kym {
namespace {

// Calls act with the active modal dialog as soon as there is one (act returns false to be
// called again); the test fails, and the dialog is closed, when none is taken in time.
void WhenModal(std::function<bool(QWidget*)> act)
{
    // The callback has to be armed before the call that opens the dialog, since that call blocks
    // in the dialog's own event loop until the callback closes it.
    kymtest::WhenModalWindow(std::move(act));
}

// Walks the effect registry as a linked list and checks each entry against a table, then does the
// same for the text effects and the text animations. A new effect, or a changed range, has to be
// entered here too.
TEST(EffectDialogTest, RegistriesHoldEveryEffectOnce)
{
    RegisterLineEffects();
    RegisterLineEffects(); // a second call changes nothing
    struct Expect {
        int32_t Min, Max;
        bool Ranged;
    };
    // Ranged says whether the effect must derive from TRangeEffect. For the others Min and Max are
    // placeholders that are not compared.
    const std::map<AnsiString, Expect> expected = {
        {"Blend", {0, 0, false}},          {"Blur", {0, 10, true}},          {"Brightness", {-100, 100, true}},
        {"Contrast", {-100, 100, true}},   {"Custom Matrix", {0, 0, false}}, {"Emboss", {0, 0, false}},
        {"Enhance 3D", {0, 0, false}},     {"Find Edges", {0, 0, false}},    {"Fish-Eye", {-100, 100, true}},
        {"Flip-Both", {0, 0, false}},      {"Flip-Horizontal", {0, 0, false}}, {"Flip-Vertical", {0, 0, false}},
        {"Grayscale", {0, 0, false}},      {"Invert", {0, 0, false}},        {"Make 3D", {-10, 10, true}},
        {"Remove Noise", {0, 100, true}},  {"Rotate", {0, 360, true}},       {"Rotate Wrapped", {0, 360, true}},
        {"Saturation", {-100, 100, true}}, {"Sharpen", {0, 10, true}},       {"Soften", {0, 100, true}},
        {"Tint", {0, 0, false}},           {"Translucent", {0, 100, true}},  {"Twist", {-100, 100, true}},
    };
    int count = 0;
    for (TEffect* e = FirstEffect(); e; e = NextEffect(e)) {
        ++count;
        auto it = expected.find(e->Name());
        // An unknown name ends the test at once, because the iterator is dereferenced on the next
        // lines.
        ASSERT_NE(it, expected.end()) << e->Name();
        auto* ranged = dynamic_cast<TRangeEffect*>(e);
        EXPECT_EQ(ranged != nullptr, it->second.Ranged) << e->Name();
        if (ranged) {
            EXPECT_EQ(ranged->RangeMin, it->second.Min) << e->Name();
            EXPECT_EQ(ranged->RangeMax, it->second.Max) << e->Name();
            EXPECT_EQ(ranged->RangeDefault, 0) << e->Name();
        }
    }
    // The lookup above rejects unknown names; the total adds the other direction. If the second
    // RegisterLineEffects call had appended its entries again, the count would pass 24.
    EXPECT_EQ(count, 24);
    TStringList texts;
    GetTextEffectNames(texts);
    ASSERT_EQ(texts.Count(), 2);
    // The list holds the names in upper case, while the lookup below asks for "3D Text" and must
    // still find it, so matching cannot depend on the case of the name.
    EXPECT_EQ(texts.Strings(0), "3D TEXT");
    EXPECT_EQ(texts.Strings(1), "BLEND");
    auto* bevel = dynamic_cast<TRangedTextEffect*>(FindTextEffect("3D Text"));
    ASSERT_NE(bevel, nullptr);
    EXPECT_EQ(bevel->RangeMin, -10);
    EXPECT_EQ(bevel->RangeMax, 10);

    struct {
        const char* Name;
        bool Enter, Exit, Properties, Path;
    } animations[] = {{"Wipe", true, true, true, false}, {"Spell", true, false, false, true},
                      {"Travel", true, true, false, true}};
    auto names = GetTextAnimationNames();
    ASSERT_TRUE(names);
    int found = 0;
    for (const auto& a : animations) {
        TTextAnimateClass cls = FindTextAnimationClass(a.Name);
        ASSERT_NE(cls, nullptr) << a.Name;
        EXPECT_EQ(cls->CanEnter(), a.Enter) << a.Name;
        EXPECT_EQ(cls->CanExit(), a.Exit) << a.Name;
        EXPECT_EQ(cls->HasProperties(), a.Properties) << a.Name;
        EXPECT_EQ(cls->UsesTravelPath(), a.Path) << a.Name;
        for (int i = 0; i < names->Count(); ++i)
            found += names->Strings(i) == a.Name;
    }
    // The sum runs over the whole name list for each of the three animations, so 3 means one hit
    // per name. Further animations in the list would not disturb it.
    EXPECT_EQ(found, 3) << "each animation once";
    AnsiString unchanged = "A=1";
    // Spell has no properties, so editing them must succeed without a parent window and leave the
    // parameter string as it came.
    EXPECT_TRUE(FindTextAnimationClass("Spell")->EditProperties(nullptr, true, unchanged));
    EXPECT_EQ(unchanged, "A=1");
}

// Gives each test an empty registry in a temporary directory of its own. The process id in the
// path keeps test processes that run side by side from sharing saved effects.
class RegistryDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt needs its application object before the first widget is constructed, and the tests of
        // this fixture build forms directly.
        TestApplication();
        Dir = std::filesystem::temp_directory_path() / ("kym_effects_reg_" + std::to_string(getpid()));
        std::filesystem::create_directories(Dir);
        // The final 1 overwrites a value inherited from the environment; with 0 the tests could
        // work on a registry directory that was already set.
        setenv("KYM_REGISTRY_DIR", Dir.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("KYM_REGISTRY_DIR");
        std::filesystem::remove_all(Dir);
    }
    std::filesystem::path Dir;
};

using DigitalFilterDialogTest = RegistryDir;

// Saves a matrix under a name through the name prompt.
void SaveAs(TfrmDigitalEffects& form, const char* name)
{
    WhenModal([name](QWidget* dialog) {
        auto* input = qobject_cast<QInputDialog*>(dialog);
        // Returning false for any other window keeps the callback waiting for the name prompt
        // instead of using it up.
        if (!input)
            return false;
        EXPECT_EQ(input->windowTitle(), "Enter Effect Name");
        EXPECT_EQ(input->labelText(), "Which name do you want to save this under?");
        input->setTextValue(name);
        input->accept();
        return true;
    });
    // Runs the prompt and comes back only after the callback above has accepted it, so the entry
    // can be checked as soon as SaveAs returns.
    form.btnSaveAsClick();
}

// Each block builds a new form, so that what one form saved can reach the next only through the
// registry. The stored keys are also read directly, which pins the format and not just the round
// trip.
TEST_F(DigitalFilterDialogTest, SavedMatricesRoundTripThroughTheRegistry)
{
    {
        TfrmDigitalEffects form;
        EXPECT_EQ(form.lbSaved->count(), 0);
        // The arguments are the divisor, the addend and the matrix as "x,y=weight" cells relative
        // to the centre. Only two cells are given here; the rest have to be filled in by the form.
        form.LoadSettings(4, -8, "1,0=5 -1,-1=-3");
        SaveAs(form, "Shift");
        // Empty matrix text must reset the cells left over from "Shift", so this entry is saved
        // from the form's defaults.
        form.LoadSettings(0, 0, "");
        SaveAs(form, "Plain");
        EXPECT_EQ(form.lbSaved->count(), 2);
    }
    {
        TRegistry reg(HKEY_CURRENT_USER);
        ASSERT_TRUE(reg.OpenKeyReadOnly(TfrmDigitalEffects::kRegistryKey));
        EXPECT_EQ(reg.ReadInteger("Count"), 2);
        TRegistry entry(HKEY_CURRENT_USER);
        ASSERT_TRUE(entry.OpenKeyReadOnly(AnsiString(TfrmDigitalEffects::kRegistryKey) + "\\Effect1"));
        EXPECT_EQ(entry.ReadString(""), "Shift");
        // All nine cells are written, row by row with x running fastest. The two given cells keep
        // 5 and -3, the centre becomes 1 because it was not given, and the others become 0.
        EXPECT_EQ(entry.ReadString("Matrix"), "-1,-1=-3 0,-1=0 1,-1=0 -1,0=0 0,0=1 1,0=5 -1,1=0 0,1=0 1,1=0");
        EXPECT_EQ(entry.ReadInteger("DivideFactor"), 4);
        EXPECT_EQ(entry.ReadInteger("AddFactor"), -8);
        EXPECT_EQ(entry.ReadInteger("MatrixSize"), 3);
    }
    {
        // The list is filled by the constructor: nothing else is called on this form before the
        // two entries are expected.
        TfrmDigitalEffects form;
        ASSERT_EQ(form.lbSaved->count(), 2);
        EXPECT_EQ(form.lbSaved->item(1)->text(), "Plain");
        form.lbSaved->setCurrentRow(0);
        form.btnLoadClick();
        EXPECT_EQ(form.spnDivide->value(), 4);
        EXPECT_EQ(form.spnAdd->value(), -8);
        // Cell 1,0 lies right of the centre and cell -1,-1 above and to the left of it, which ties
        // the text coordinates to the spin boxes.
        EXPECT_EQ(form.spnRight->value(), 5);
        EXPECT_EQ(form.spnTopLeft->value(), -3);
        // Deleting asks first; No keeps the entry.
        for (auto answer : {QMessageBox::No, QMessageBox::Yes, QMessageBox::Yes}) {
            // Captured by reference, which works because btnDeleteClick runs the callback before
            // this pass of the loop ends.
            AnsiString asked;
            WhenModal([&asked, answer](QWidget* dialog) {
                auto* box = qobject_cast<QMessageBox*>(dialog);
                if (!box)
                    return false;
                asked = QStringToAnsi(box->text());
                box->button(answer)->click();
                return true;
            });
            // The name is read before the click, as a Yes removes row 0. The three passes ask
            // about "Shift", which No keeps, then "Shift" again, then "Plain".
            const AnsiString name = QStringToAnsi(form.lbSaved->item(0)->text());
            form.lbSaved->setCurrentRow(0);
            form.btnDeleteClick();
            EXPECT_EQ(asked, "Do you want to delete the effect: \"" + name + "\"?");
        }
        EXPECT_EQ(form.lbSaved->count(), 0);
    }
    TRegistry reg(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKeyReadOnly(TfrmDigitalEffects::kRegistryKey));
    // Both numbered keys are checked, so an entry left behind under its old number after the first
    // deletion would show up.
    EXPECT_EQ(reg.ReadInteger("Count"), 0);
    EXPECT_FALSE(reg.KeyExists("Effect1"));
    EXPECT_FALSE(reg.KeyExists("Effect2"));
}

// Entries that do not open or lack a matrix are skipped.
TEST_F(DigitalFilterDialogTest, BrokenEntriesAreSkipped)
{
    {
        TRegistry reg(HKEY_CURRENT_USER);
        ASSERT_TRUE(reg.OpenKey(TfrmDigitalEffects::kRegistryKey, true));
        // Count promises three entries, but Effect1 is never created and Effect2 gets a name
        // without a matrix. The loader must go on past both and still reach Effect3.
        reg.WriteInteger("Count", 3);
        TRegistry e2(HKEY_CURRENT_USER);
        ASSERT_TRUE(e2.OpenKey(AnsiString(TfrmDigitalEffects::kRegistryKey) + "\\Effect2", true));
        e2.WriteString("", "NoMatrix");
        TRegistry e3(HKEY_CURRENT_USER);
        ASSERT_TRUE(e3.OpenKey(AnsiString(TfrmDigitalEffects::kRegistryKey) + "\\Effect3", true));
        e3.WriteString("", "Good");
        e3.WriteString("Matrix", "0,0=2");
        e3.WriteString("DivideFactor", "not a number");
    }
    TfrmDigitalEffects form;
    ASSERT_EQ(form.lbSaved->count(), 1);
    EXPECT_EQ(form.lbSaved->item(0)->text(), "Good");
    // The divisor was stored as text that is no number, so the entry is kept and the divisor falls
    // back to 1.
    EXPECT_EQ(form.Saved()[0].DivideFactor, 1);
}

TEST_F(DigitalFilterDialogTest, CustomMatrixConfigureOkAndCancel)
{
    RegisterLineEffects();
    TEffect* e = FindEffect("Custom Matrix");
    // The parameters carry the settings of the matrix: p1 is the divisor, p2 the addend, and the
    // cells travel in text. The starting 0 in p1 is there to test the fallback to 1.
    int32_t value = 0, p1 = 0, p2 = 7, p3 = 0;
    AnsiString text = "";
    WhenModal([](QWidget* dialog) {
        auto* form = dynamic_cast<TfrmDigitalEffects*>(dialog);
        if (!form)
            return false;
        EXPECT_EQ(form->spnDivide->value(), 1) << "0 shows as 1";
        EXPECT_EQ(form->spnMiddle->value(), 1) << "the centre defaults to 1";
        EXPECT_EQ(form->spnAdd->value(), 7);
        // A QSpinBox clamps to its range, so finding -1000 unchanged in the text below also proves
        // that the range reaches that far.
        form->spnBottom->setValue(-1000);
        QTest::mouseClick(form->btnOK, Qt::LeftButton);
        return true;
    });
    ASSERT_TRUE(e->Configure(nullptr, value, p1, p2, p3, text));
    // OK writes back what the dialog showed and not only what was edited: p1 goes from 0 to 1, and
    // the empty text becomes the full list of nine cells.
    EXPECT_EQ(value, 3);
    EXPECT_EQ(p1, 1);
    EXPECT_EQ(p2, 7);
    EXPECT_EQ(text, "-1,-1=0 0,-1=0 1,-1=0 -1,0=0 0,0=1 1,0=0 -1,1=0 0,1=-1000 1,1=0");

    // The second run starts from the results of the first. The edit to 5 makes sure that Cancel
    // has something to discard, so the text must still hold -1000.
    WhenModal([](QWidget* dialog) {
        auto* form = dynamic_cast<TfrmDigitalEffects*>(dialog);
        if (!form)
            return false;
        form->spnBottom->setValue(5);
        QTest::mouseClick(form->btnCancel, Qt::LeftButton);
        return true;
    });
    EXPECT_FALSE(e->Configure(nullptr, value, p1, p2, p3, text));
    EXPECT_EQ(text, "-1,-1=0 0,-1=0 1,-1=0 -1,0=0 0,0=1 1,0=0 -1,1=0 0,1=-1000 1,1=0");
}

// For Tint, value is the colour and the first parameter the opacity in percent. Both passes make
// the same edits and differ only in the button, so Cancel is checked against real changes.
TEST(EffectDialogTest, TintOkAndCancel)
{
    TestApplication();
    RegisterLineEffects();
    TEffect* tint = FindEffect("Tint");
    for (bool ok : {true, false}) {
        int32_t value = 0x123456, amount = 40, p2 = 0, p3 = 0;
        AnsiString text;
        WhenModal([ok](QWidget* dialog) {
            auto* form = dynamic_cast<TfrmTintProperties*>(dialog);
            if (!form)
                return false;
            EXPECT_EQ(form->windowTitle(), "Tint Properties");
            EXPECT_EQ(form->Color(), TColor(0x123456));
            EXPECT_EQ(form->trkOpacity->value(), 40);
            form->SetColor(0x00FF00);
            form->trkOpacity->setValue(75);
            QTest::mouseClick(ok ? form->btnOK : form->btnCancel, Qt::LeftButton);
            return true;
        });
        EXPECT_EQ(tint->Configure(nullptr, value, amount, p2, p3, text), ok);
        EXPECT_EQ(value, ok ? 0x00FF00 : 0x123456);
        EXPECT_EQ(amount, ok ? 75 : 40);
    }
    // The list lives in the registered effect object and not in the dialog, which is why it can
    // outlast both runs.
    EXPECT_FALSE(tint->CustomColors.empty()) << "the custom colours are kept for the session";
}

TEST(EffectDialogTest, BlendDialogPointsAndSettings)
{
    TestApplication();
    RegisterLineEffects();
    // The picture effect and the text effect share this dialog but not a class with Configure, so
    // they are held as TObject and cast back at the call.
    for (TObject* effect : {static_cast<TObject*>(FindEffect("Blend")), static_cast<TObject*>(FindTextEffect("Blend"))}) {
        // The flags pack two settings: transparency from bit 8 upwards and the chroma switch in
        // bit 0. Here (40 << 8) | 1 is 10241, which the dialog must split into 40 and a checked
        // box.
        int32_t value = bdDirectional, from = 0x0000FF, to = 0xFF0000, flags = (40 << 8) | 1;
        AnsiString text = "KEEP=1 PT1=10,20 PT2=90,80";
        WhenModal([](QWidget* dialog) {
            auto* form = dynamic_cast<TfrmBlendEffect*>(dialog);
            if (!form)
                return false;
            EXPECT_EQ(form->windowTitle(), "Blend Effect");
            EXPECT_TRUE(form->rbDirection[bdDirectional]->isChecked());
            EXPECT_EQ(form->PT1, (TPoint{10, 20}));
            EXPECT_EQ(form->PT2, (TPoint{90, 80}));
            EXPECT_EQ(form->tbTransparent->value(), 40);
            EXPECT_TRUE(form->chkChroma->isChecked());
            EXPECT_EQ(QStringToAnsi(form->Memo1->toPlainText()),
                      "Click with the Left button to set the from point.\nClick with the Right button to set the to point.");
            // Changing the direction forgets both points.
            form->rbDirection[bdCircular]->click();
            EXPECT_EQ(form->PT1, (TPoint{-1, -1}));
            EXPECT_EQ(form->PT2, (TPoint{-1, -1}));
            EXPECT_EQ(QStringToAnsi(form->Memo1->toPlainText()), "Click to set the relative center point of the blend");
            // A left click sets the centre in percent; a right click needs direction 4.
            const int32_t w = form->pbPreview->width() - 1, h = form->pbPreview->height() - 1;
            // Positions are scaled by the size minus one, so a click on the last row, y = h, gives
            // 100 percent and the middle column 50.
            QTest::mouseClick(form->pbPreview, Qt::LeftButton, {}, QPoint(w / 2, h));
            QTest::mouseClick(form->pbPreview, Qt::RightButton, {}, QPoint(0, 0));
            EXPECT_EQ(form->PT1, (TPoint{50, 100}));
            EXPECT_EQ(form->PT2, (TPoint{-1, -1}));
            form->chkChroma->setChecked(false);
            form->tbTransparent->setValue(255);
            QTest::mouseClick(form->btnOK, Qt::LeftButton);
            return true;
        });
        bool ok;
        if (auto* e = dynamic_cast<TEffect*>(effect))
            ok = e->Configure(nullptr, value, from, to, flags, text);
        else
            ok = dynamic_cast<TTextEffect*>(effect)->Configure(nullptr, value, from, to, flags, text);
        ASSERT_TRUE(ok);
        EXPECT_EQ(value, bdCircular);
        EXPECT_EQ(from, 0x0000FF);
        EXPECT_EQ(to, 0xFF0000);
        // The cleared box leaves bit 0 empty and the slider's 255 lands above it: 255 << 8 is
        // 65280.
        EXPECT_EQ(flags, 255 << 8);
        // Only the point entries are rewritten. The foreign KEEP entry survives, and PT2
        // disappears because the point is (-1, -1), which stands for not set.
        EXPECT_EQ(text, "KEEP=1 PT1=50,100");
    }
    // Cancel leaves the settings alone.
    int32_t value = 1, from = 2, to = 3, flags = 4;
    AnsiString text = "PT1=1,1";
    WhenModal([](QWidget* dialog) {
        auto* form = dynamic_cast<TfrmBlendEffect*>(dialog);
        if (!form)
            return false;
        // Choosing another direction clears the points inside the form, so the untouched PT1 below
        // shows that Cancel never copies the form's state back.
        form->rbDirection[0]->click();
        QTest::mouseClick(form->btnCancel, Qt::LeftButton);
        return true;
    });
    EXPECT_FALSE(FindEffect("Blend")->Configure(nullptr, value, from, to, flags, text));
    EXPECT_EQ(value, 1);
    EXPECT_EQ(text, "PT1=1,1");
}

} // namespace
} // namespace kym

// Alt+F in the program's page editor after a selection made backwards: the font dialog starts
// from the font and colour of the character it changes, and what the operator did not change
// in it stays as it was.
#include <algorithm>

#include <gtest/gtest.h>

#include <QColorDialog>
#include <QTest>

#include "editor/fKymEditWindow.h"
#include "editor/uColourFontDialogs.h"
#include "editor/uKymTextEditor.h"
#include "foundation/uDisplayArea.h"
#include "model/uBasicTextPage.h"
#include "tests/app/started_program.h"

namespace kym::editor_font_command {
namespace {

using started_program::StartedProgram;

constexpr TColor kYellow = 0x00FFFF;

class EditorFontCommand : public StartedProgram {
protected:
    void SetUp() override
    {
        StartedProgram::SetUp();
        SetDisplayArea(TRect{0, 0, 1024, 768});
    }

    // The key on the window's surface, with the frame active as after any dialog.
    static void Key(TKymTextEditor& frame, TKymEditWindow* w, Qt::Key key, Qt::KeyboardModifiers modifiers)
    {
        frame.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
        QTest::keyClick(w->Surface(), key, modifiers);
    }
};

TEST_F(EditorFontCommand, AfterABackwardSelectionTheTargetKeepsItsColourAndWhatWasNotChanged)
{
    TKymTextEditor frame(nullptr, false, 0);
    frame.show();
    frame.btnNewClick();
    auto* w = dynamic_cast<TKymEditWindow*>(frame.EditWindows().at(0));
    ASSERT_NE(w, nullptr);
    QTest::keyClicks(w->Surface(), "Plain T");

    // The "T" made yellow: selected backwards, Alt+C.
    kymtest::WhenModalOf<QColorDialog>([](QColorDialog* dialog) {
        dialog->setCurrentColor(QColor(255, 255, 0));
        dialog->accept();
    }, "the colour dialog");
    Key(frame, w, Qt::Key_Left, Qt::ShiftModifier);
    Key(frame, w, Qt::Key_C, Qt::AltModifier);

    // The same selection made backwards with an overshoot: from the end, two to the left and
    // one back. The selection is the "T" and the caret stands at the end of "Plain ", the
    // phrase before the one the command changes. Alt+F: italic turned over is all the
    // operator changes.
    Key(frame, w, Qt::Key_End, Qt::NoModifier);
    Key(frame, w, Qt::Key_Left, Qt::ShiftModifier);
    Key(frame, w, Qt::Key_Left, Qt::ShiftModifier);
    Key(frame, w, Qt::Key_Right, Qt::ShiftModifier);
    const TEditCaret caret = w->Caret();
    ASSERT_NE(caret.Phrase, nullptr);
    ASSERT_EQ(caret.Phrase->Text, "Plain ") << "the reported case: the caret at the end of the phrase before the T";
    ASSERT_EQ(caret.Pos, 7);
    ASSERT_TRUE(w->CharSelection());
    EXPECT_EQ(std::min(w->SelStart(), w->SelEnd()), 7) << "the selection is the T";
    EXPECT_EQ(std::max(w->SelStart(), w->SelEnd()), 8);
    TColor shownColour = 0;
    QFont shownFont;
    kymtest::WhenModalOf<TFontColourDialog>([&](TFontColourDialog* dialog) {
        shownColour = dialog->Colour();
        shownFont = dialog->currentFont();
        // The dialog's current font names its style ("Bold"), which would win over the italic
        // flag: the style is asked for by its flags alone, as the style list gives it.
        QFont turned = dialog->currentFont();
        turned.setStyleName(QString());
        turned.setItalic(!turned.italic());
        dialog->setCurrentFont(turned);
        dialog->accept();
    }, "the font dialog");
    Key(frame, w, Qt::Key_F, Qt::AltModifier);

    EXPECT_EQ(shownColour, kYellow) << "the dialog starts from the colour of the character it changes";
    const TTextPhrase* t = nullptr;
    const TTextPhrase* plain = nullptr;
    AnsiString text;
    for (const TTextPhrase* p = w->Page()->FirstLine->FirstPhrase; p; p = p->Next) {
        text += p->Text;
        if (p->Text == "T")
            t = p;
        if (p->Text.rfind("Plain", 0) == 0)
            plain = p;
    }
    EXPECT_EQ(text, "Plain T");
    ASSERT_NE(t, nullptr) << "the T stands alone";
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(t->Color & 0xFFFFFF, kYellow) << "the colour nobody changed is kept";
    EXPECT_EQ(t->Font.Style & fsBold, plain->Font.Style & fsBold) << "the weight nobody changed is kept";
    EXPECT_EQ(t->Font.Height, plain->Font.Height) << "the size nobody changed is kept";
    EXPECT_EQ(t->Font.GetName(), plain->Font.GetName());
    EXPECT_NE((t->Font.Style & fsItalic) != 0, shownFont.italic()) << "the one change the operator made is made";
    EXPECT_EQ((plain->Font.Style & fsItalic) != 0, shownFont.italic()) << "the text before the selection is not changed";
    EXPECT_NE(plain->Color & 0xFFFFFF, kYellow);
}

} // namespace
} // namespace kym::editor_font_command

// The scheduler's entry dialogs open with the focus in their first field: what the operator
// types goes into the dialog, never to its OK button nor on to the scheduler.
#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "effects/uWipes1.h"
#include "model/dDetailForm.h"
#include "model/uSched.h"
#include "scheduler/fScheduler.h"
#include "scheduler/uEntryDialogs.h"
#include "scheduler/uSchedEdit.h"
#include "tests/app/started_program.h"

namespace kym::entry_dialog_focus {
namespace {

using started_program::StartedProgram;

// Read-only line and text edits do not count, nor does a combo box unless it is editable. A null
// widget gives false, because qobject_cast passes null through, so callers may hand in the
// parentWidget() of a window that has none.
bool TakesTyping(const QWidget* w)
{
    if (auto* line = qobject_cast<const QLineEdit*>(w))
        return !line->isReadOnly();
    if (auto* text = qobject_cast<const QPlainTextEdit*>(w))
        return !text->isReadOnly();
    return qobject_cast<const QAbstractSpinBox*>(w) != nullptr ||
           (qobject_cast<const QComboBox*>(w) != nullptr && static_cast<const QComboBox*>(w)->isEditable());
}

class EntryDialogFocus : public StartedProgram {
protected:
    void SetUp() override
    {
        StartedProgram::SetUp();
        RegisterFirstWipeFamily();
        Scheduler = std::make_unique<TfrmScheduler>(nullptr);
        Scheduler->resize(1024, 768);
        Scheduler->show();
    }
    void TearDown() override
    {
        // The comment test leaves an entry in the schedule, so the modified flag is cleared before
        // the window is destroyed. The window in turn goes before the base class takes down the
        // program around it.
        Scheduler->Edit().SetModified(false);
        Scheduler.reset();
        StartedProgram::TearDown();
    }
    std::unique_ptr<TfrmScheduler> Scheduler;
};

TEST_F(EntryDialogFocus, ASentenceTypedIntoTheCommentDialogIsTheComment)
{
    const QString sentence = QStringLiteral("Lunch is served at noon, back soon.");
    kymtest::WhenModal([&](QWidget* dialog) {
        // With no focus widget the keys go to the dialog itself. Were the focus on OK, the first
        // space, after "Lunch", would press it and close the dialog before the sentence was
        // complete.
        QWidget* target = dialog->focusWidget() ? dialog->focusWidget() : dialog;
        QTest::keyClicks(target, sentence);
        // A dialog the typing has already closed is not confirmed again; the checks on the entry
        // then show what was lost.
        if (dialog->isVisible())
            dialog->findChild<QPushButton*>("btnOK")->click();
    }, "the comment dialog");
    Scheduler->Action("actComment")->trigger();

    std::vector<TSched*> entries = Scheduler->Edit().Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]->Mode, smComment);
    EXPECT_EQ(entries[0]->Name, QStringToAnsi(sentence));
}

// Every entry dialog that has a field to type into opens with the focus in one.
TEST_F(EntryDialogFocus, EveryEntryDialogWithAFieldOpensWithTheFocusInIt)
{
    for (int32_t kind : {smFile, smMovie, smSound, smSubSchedule, smCrawl, smWakeUpPage, smWipe, smTimeLoop,
                         smContactClosure, smVCR, smAnalogClock, smPassword, smComment, smWebPage, smTVListings,
                         smPackage, smRepeat, smTemplatedText}) {
        SCOPED_TRACE(kind);
        // A fresh entry for each kind, with only Mode set, so nothing carries over from the dialog
        // before.
        TSched entry;
        entry.Mode = kind;
        bool hasField = false, focused = false;
        QString focus;
        kymtest::WhenModal([&](QWidget* dialog) {
            // Hidden and disabled fields do not count: a dialog whose only fields are out of reach
            // passes without a focus check.
            for (QWidget* w : dialog->findChildren<QWidget*>())
                hasField = hasField || (TakesTyping(w) && w->isVisible() && w->isEnabled());
            QWidget* f = dialog->focusWidget();
            // A spin box's or list's own line edit stands for its owner.
            focused = f && (TakesTyping(f) || TakesTyping(f->parentWidget()));
            focus = f ? f->metaObject()->className() + QStringLiteral(" ") + f->objectName() : QStringLiteral("none");
            // Rejecting ends the modal dialog, which lets EditEntry return; the flags set above
            // are read only after that.
            static_cast<QDialog*>(dialog)->reject();
        }, "the entry dialog");
        std::unique_ptr<TDetailForm> form = CreateDetailForm(kind, Scheduler.get());
        ASSERT_TRUE(form);
        form->EditEntry(&entry);
        if (hasField) {
            EXPECT_TRUE(focused) << "the focus is on " << focus.toStdString();
        }
    }
}

} // namespace
} // namespace kym::entry_dialog_focus

#include "editor/uEditPageHooks.h"

#include "editor/uKymTextEditor.h"
#include "scheduler/fScheduler.h"
#include "scheduler/uEntryDialogs.h"

namespace kym {

bool EditPageInEditor(QWidget* owner, const AnsiString& file, int32_t mode)
{
    TKymTextEditor frame(owner, false, mode);
    if (!frame.EditPage(file, false, false))
        return false;
    // The editor runs inside the scheduler or its dialog: closing it there is the only way back.
    frame.SetActionEnabled("actMainMenu", false);
    frame.exec();
    return true;
}

void InstallEditPageHooks()
{
    SchedulerHooks().EditPage = [](QWidget* owner, const AnsiString& file) { return EditPageInEditor(owner, file, 0); };
    EntryDialogHooks().EditPage = [](QWidget* owner, const AnsiString& file, int32_t mode) {
        EditPageInEditor(owner, file, mode);
    };
}

} // namespace kym

#include "remote/uConfigDialogHooks.h"

#include "display/fConfig.h"
#include "foundation/ui/fTextView.h"
#include "remote/uEmailSchedule.h"

namespace kym {

void InstallConfigDialogHooks()
{
    if (!ConfigHooks().EmailShowAndPoll)
        // One poll of the mailbox now; its log lines are shown when it has ended.
        ConfigHooks().EmailShowAndPoll = [](QWidget* owner) {
            EmailRobot().PollMailbox();
            ShowTextLines(owner, EmailRobot().LogLines, false);
        };
}

} // namespace kym

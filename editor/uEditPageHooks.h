// The page editor opened on one file from the Graphic Scheduler and its entry dialogs.
#pragma once

#include <cstdint>

#include "platform/rtl/types.h"

class QWidget;

namespace kym {

// Opens the page editor (mode 0 pages, 1 crawls) on the file and returns once the operator
// leaves it; false when the editor could not open the file.
bool EditPageInEditor(QWidget* owner, const AnsiString& file, int32_t mode);

// Fills SchedulerHooks().EditPage and EntryDialogHooks().EditPage.
void InstallEditPageHooks();

} // namespace kym

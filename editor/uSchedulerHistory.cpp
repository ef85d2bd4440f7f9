/*
 * Gives the scheduler window two callbacks: one records a path in its history list, the other
 * shows the list as a popup menu and loads the chosen schedule.
 */
#include "editor/uSchedulerHistory.h"

#include <memory>

#include <QAction>
#include <QMenu>

#include "editor/uHistoryList.h"
#include "scheduler/fScheduler.h"

namespace kym {

// The list keeps the ten schedules opened last.
constexpr int kSchedulerHistoryItems = 10;

void InstallSchedulerHistory()
{
    TSchedulerHooks& hooks = SchedulerHooks();
    hooks.AddHistory = [](const AnsiString& path) {
        AddToHistory(HistoryKey(hlScheduler), path, kSchedulerHistoryItems);
    };
    hooks.HistoryPopup = [](TfrmScheduler& form, const QPoint& at) {
        std::unique_ptr<QMenu> menu(HistoryPopupMenu(HistoryKey(hlScheduler), &form, [&form](QAction* item) {
            const AnsiString path = HistoryItemText(item);
            // QuerySave runs only for an entry with a path, and a false answer skips the load.
            if (!path.empty() && form.QuerySave())
                form.LoadSchedule(path, false);
        }));
        if (menu)
            menu->exec(at);
    };
}

} // namespace kym

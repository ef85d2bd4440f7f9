/*
 * Checks the history of schedules from saving to reopening. One scheduler form saves two files,
 * which puts them in the stored list, and a second form shows that list as a menu on its Load
 * button. InstallSchedulerHistory has to run before the forms are used. The menu blocks the test
 * while it is open, so the code that reads and chooses from it is queued before the mouse press.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include "editor/uHistoryList.h"
#include "editor/uSchedulerHistory.h"
#include "foundation/dutils_paths.h"
#include "scheduler/fScheduler.h"
#include "tests/common/wait_for.h"

using namespace kym;
namespace fs = std::filesystem;

namespace {

QApplication& App()
{
    // QApplication keeps references to argc and argv for its whole life, so both are static.
    static int argc = 1;
    static char name[] = "editor_tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance())
        new QApplication(argc, argv);
    return *static_cast<QApplication*>(QApplication::instance());
}

} // namespace

// Saving and opening schedules fills the list, newest first; the right button on Load offers
// it and choosing an entry opens that schedule.
TEST(SchedulerHistoryTest, LoadButtonOffersTheSchedulesOpenedLast)
{
    App();
    InstallSchedulerHistory();
    fs::path dir = fs::temp_directory_path() / ("kym_schedhist_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string a = (dir / "a.scd").string(), b = (dir / "b.scd").string();
    {
        TfrmScheduler form(nullptr);
        form.show();
        form.Edit().InsertEntry(smManual, "Manual", 0, 0);
        form.ChooseSaveFile = [&](const AnsiString&) { return AnsiString(a); };
        ASSERT_TRUE(form.SaveSchedule());
        // The second file gets two entries and the first has one, so the entry count later tells
        // which was loaded.
        form.Edit().InsertEntry(smManual, "Manual", 0, 0);
        form.ChooseSaveFile = [&](const AnsiString&) { return AnsiString(b); };
        ASSERT_TRUE(form.SaveSchedule());
    }
    auto list = ReadHistory(HistoryKey(hlScheduler));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->Count(), 2);
    EXPECT_EQ((*list)[0], b);
    EXPECT_EQ((*list)[1], a);

    TfrmScheduler form(nullptr);
    form.show();
    QWidget* load = form.findChild<QWidget*>("btnLoad");
    ASSERT_TRUE(load);
    QStringList items;
    kymtest::WhenReadyInLoop(
        [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr)
                return false;
            for (QAction* item : menu->actions())
                items << item->text();
            // Entry 0 is the newest, b, so entry 1 is a.
            if (menu->actions().size() > 1)
                menu->actions().at(1)->trigger();
            // Triggering an action from code does not close the popup; closing it lets the mouse
            // press return.
            menu->close();
            return true;
        },
        "the history menu");
    QTest::mousePress(load, Qt::RightButton);
    EXPECT_EQ(items.size(), 2);
    EXPECT_EQ(form.Edit().FileName, CompactDataPath(a));
    EXPECT_EQ(form.Edit().Count(), 1);
    fs::remove_all(dir);
}

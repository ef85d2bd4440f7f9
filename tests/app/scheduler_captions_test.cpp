// The Graphic Scheduler's captions are whole at the operator's screen sizes: every command
// button is in sight inside the command bar (in rows, never behind a scroll bar) and as wide as
// its caption, each wipe box as wide as its name, the entries' and files' names stand whole
// in their boxes, and the Batch Editor's headings fit their columns. The command panel has its
// clock, and the Files and Wipes title strips a button that opens their menus. With
// KYM_TEST_SHOTS set, pictures of the windows are kept there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QInputDialog>
#include <QMenu>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "effects/uWipe.h"
#include "effects/uWipes1.h"
#include "foundation/uDisplayArea.h"
#include "foundation/ui/CommandBar.h"
#include "foundation/ui/cClock.h"
#include "platform/sys/shell.h"
#include "platform/ui/dialogtitles.h"
#include "remote/uBatchEditor.h"
#include "remote/uLineEditor.h"
#include "scheduler/fScheduler.h"
#include "tests/app/started_program.h"

namespace kym::scheduler_captions {
namespace {

using started_program::StartedProgram;

struct TScreen {
    int Width, Height;
};

class SchedulerCaptions : public StartedProgram, public ::testing::WithParamInterface<TScreen> {
protected:
    void SetUp() override
    {
        StartedProgram::SetUp();
        int code = -1;
        const int pid = SpawnProgram({KYM_MAKE_DEMO_CONTENT, Root, "--size", "1024x768"});
        ASSERT_TRUE(pid > 0 && WaitProgram(pid, 120000, code) && code == 0) << "make_demo_content failed";
        SetDisplayArea(TRect{0, 0, GetParam().Width, GetParam().Height});
        RegisterFirstWipeFamily();
    }
    // Keeps a picture of the window when the test run asks for them.
    void Keep(QWidget& window, const char* name)
    {
        const char* folder = std::getenv("KYM_TEST_SHOTS");
        if (folder == nullptr || *folder == '\0')
            return;
        std::filesystem::create_directories(folder);
        const std::string file = std::string(folder) + "/" + name + "-" + std::to_string(GetParam().Width) + "x" +
                                 std::to_string(GetParam().Height) + ".png";
        EXPECT_TRUE(window.grab().save(QString::fromStdString(file)));
    }
};

TEST_P(SchedulerCaptions, EveryCommandCaptionAndWipeNameIsWhole)
{
    TfrmScheduler scheduler(nullptr);
    scheduler.show();
    ASSERT_TRUE(kymtest::WaitFor([&] { return scheduler.isVisible(); }));
    Keep(scheduler, "scheduler");

    TCommandList* items = scheduler.CommandBar->Items();
    int commands = 0;
    for (int i = 0; i < items->GetCount(); ++i) {
        TCommandItem* item = items->GetItem(i);
        if (!item->IsShown() || item->Caption().empty())
            continue;
        ++commands;
        EXPECT_GE(item->width(), item->FitWidth(0)) << item->Caption();
    }
    EXPECT_GT(commands, 20);

    TBoxSchedule* wipes = scheduler.scdWipes;
    const QFontMetrics metrics(wipes->font());
    ASSERT_NE(FirstWipe(), nullptr);
    for (TWipe* w = FirstWipe(); w; w = NextWipe(w)) {
        const QString name = QString::fromStdString(w->DisplayName);
        // The caption's room: the box less its frame and a pixel clear at each side.
        EXPECT_LE(metrics.horizontalAdvance(name), wipes->BoxWidth() - 8) << name.toStdString();
    }
}

// At 1920 px seven commands hid behind a thin scroll bar and at 1280 x 720 the bar ended at
// "Wake-Up": each command's button lies whole inside the bar, in both views, and the entries
// keep a row of boxes under it.
TEST_P(SchedulerCaptions, EveryCommandIsInSightInBothViews)
{
    TfrmScheduler scheduler(nullptr);
    scheduler.show();
    ASSERT_TRUE(kymtest::WaitFor([&] { return scheduler.isVisible(); }));
    TCommandBar* bar = scheduler.CommandBar;
    for (bool advanced : {true, false}) {
        SCOPED_TRACE(advanced ? "advanced view" : "beginner view");
        scheduler.ApplyMenuView(advanced);
        QApplication::processEvents();
        EXPECT_EQ(bar->width(), scheduler.width());
        EXPECT_FALSE(bar->HorzScrollBar()->isVisible());
        int shown = 0;
        for (int i = 0; i < bar->Items()->GetCount(); ++i) {
            TCommandItem* item = bar->Items()->GetItem(i);
            if (!item->IsShown())
                continue;
            ++shown;
            EXPECT_TRUE(bar->rect().contains(item->geometry())) << item->Caption() << " at " << item->x() << ","
                                                                << item->y() << " in a bar " << bar->width() << " x "
                                                                << bar->height();
            EXPECT_GE(item->width(), item->FitWidth(0)) << item->Caption();
        }
        EXPECT_GT(shown, advanced ? 40 : 20);
        EXPECT_GE(scheduler.scdData->height(), scheduler.scdData->BoxHeight());
        if (advanced)
            Keep(scheduler, "scheduler-advanced");
    }
}

// The entries' boxes showed "...\news.mvq" and the Files strip "...elcome.mvq": a file name
// stands whole in its box, its folders left to the hint.
TEST_P(SchedulerCaptions, FileNamesStandWholeInTheirBoxes)
{
    TfrmScheduler scheduler(nullptr);
    scheduler.show();
    ASSERT_TRUE(scheduler.LoadSchedule(Root + "Schedule.scd", false));
    QApplication::processEvents();
    Keep(scheduler, "scheduler-demo");
    int names = 0;
    for (TBoxSchedule* grid : {scheduler.scdData, scheduler.scdFiles}) {
        for (int32_t i = 0; i < grid->MaxRange(); ++i) {
            const QString caption = QString::fromStdString(grid->Item(i).Caption());
            if (!caption.endsWith(".mvq", Qt::CaseInsensitive))
                continue;
            ++names;
            const QString shown = grid->CaptionShown(i).Text;
            const QString name = caption.mid(std::max(caption.lastIndexOf('\\'), caption.lastIndexOf('/')) + 1);
            EXPECT_TRUE(shown == caption || shown == name)
                << grid->objectName().toStdString() << ": \"" << shown.toStdString() << "\" for " << caption.toStdString();
        }
    }
    EXPECT_GE(names, 6) << "three demo pages in the schedule and in the Files strip";
}

TEST_P(SchedulerCaptions, TheCommandPanelHasAClockAndTheTitleStripsOpenTheirMenus)
{
    TfrmScheduler scheduler(nullptr);
    scheduler.show();
    auto* clock = scheduler.findChild<TClock*>("Clock1");
    ASSERT_NE(clock, nullptr);
    EXPECT_TRUE(clock->isVisible());
    EXPECT_GT(clock->x(), scheduler.width() / 2) << "at the top right";

    for (auto [button, first] : {std::pair{"btnFilesMenu", "Change Directory"}, std::pair{"btnWipesMenu", "Set Default Speed"}}) {
        auto* menuButton = scheduler.findChild<QToolButton*>(button);
        ASSERT_NE(menuButton, nullptr) << button;
        EXPECT_TRUE(menuButton->isVisible()) << button;
        QString seen;
        QTimer::singleShot(0, [&] {
            kymtest::WaitFor([&] { return QApplication::activePopupWidget() != nullptr; });
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                for (QAction* action : menu->actions())
                    seen += action->text().remove('&') + "|";
                menu->close();
            }
        });
        menuButton->click();
        EXPECT_NE(seen.indexOf(QString::fromLatin1(first)), -1) << button << ": " << seen.toStdString();
    }
}

// The width the widest cell of a column of a tree view's top level needs.
int ContentWidth(QTreeView& view, int column)
{
    int widest = 0;
    for (int row = 0; row < view.model()->rowCount(view.rootIndex()); ++row)
        widest = std::max(widest, view.sizeHintForIndex(view.model()->index(row, column, view.rootIndex())).width());
    return widest;
}

// The file dialogs' date column read "05:14:0": the details are as wide as their contents.
TEST_P(SchedulerCaptions, TheFileDialogsDetailsAreWhole)
{
    TfrmScheduler scheduler(nullptr);
    scheduler.show();
    std::vector<std::string> cut;
    int rows = 0;
    kymtest::WhenModalOf<QFileDialog>([&](QFileDialog* dialog) {
        dialog->setViewMode(QFileDialog::Detail);
        auto* view = dialog->findChild<QTreeView*>();
        if (view != nullptr) {
            kymtest::WaitFor([&] {
                rows = view->model()->rowCount(view->rootIndex());
                return rows > 0;
            });
            kymtest::WaitFor([&] {
                QApplication::processEvents();
                cut.clear();
                for (int column = 1; column < view->header()->count(); ++column)
                    if (view->header()->sectionSize(column) < ContentWidth(*view, column))
                        cut.push_back(view->model()->headerData(column, Qt::Horizontal).toString().toStdString());
                return cut.empty();
            });
            const QRect shown = view->viewport()->rect();
            for (int column = 0; column < view->header()->count(); ++column)
                if (view->header()->sectionViewportPosition(column) + view->header()->sectionSize(column) > shown.width())
                    cut.push_back("past the view: " + view->model()->headerData(column, Qt::Horizontal).toString().toStdString());
        }
        Keep(*dialog, "open-schedule");
        dialog->reject();
    }, "the Open Schedule dialog");
    scheduler.Action("actLoad")->trigger();
    EXPECT_GT(rows, 0);
    EXPECT_TRUE(cut.empty()) << "cut: " << cut.front();
}

// A small dialog's title was cut by the window manager: the wipes' "Set Default Speed" asks in
// a dialog as wide as its title bar needs.
TEST_P(SchedulerCaptions, ASmallDialogIsAsWideAsItsTitle)
{
    TfrmScheduler scheduler(nullptr);
    scheduler.show();
    QString title;
    int width = 0;
    kymtest::WhenModalOf<QInputDialog>([&](QInputDialog* dialog) {
        title = dialog->windowTitle();
        width = dialog->width();
        dialog->reject();
    }, "the wipes' default speed");
    QTimer::singleShot(0, [] {
        kymtest::WaitFor([] { return QApplication::activePopupWidget() != nullptr; });
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
            for (QAction* action : menu->actions())
                if (action->text().remove('&').startsWith("Set Default Speed")) {
                    menu->close();
                    action->trigger();
                    return;
                }
    });
    scheduler.findChild<QToolButton*>("btnWipesMenu")->click();
    ASSERT_FALSE(title.isEmpty());
    EXPECT_GE(width, std::min(TitleBarWidth(title), GetParam().Width)) << title.toStdString();
}

TEST_P(SchedulerCaptions, TheBatchEditorsHeadingsFitTheirColumns)
{
    TfrmBatchEditor editor;
    editor.show();
    Keep(editor, "batch-editor");
    const QFontMetrics metrics(editor.lec->font());
    for (const TLineEditorColumn& column : editor.lec->Columns())
        EXPECT_LE(metrics.horizontalAdvance(QString::fromStdString(column.Caption)), column.Width - 5) << column.Caption;
}

INSTANTIATE_TEST_SUITE_P(Screens, SchedulerCaptions, ::testing::Values(TScreen{1920, 1080}, TScreen{1280, 720}),
                         [](const ::testing::TestParamInfo<TScreen>& info) {
                             return "S" + std::to_string(info.param.Width) + "x" + std::to_string(info.param.Height);
                         });

} // namespace
} // namespace kym::scheduler_captions

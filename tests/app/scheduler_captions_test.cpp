// The Graphic Scheduler's captions are whole at the operator's screen sizes: each command
// button is as wide as its caption, each wipe box as wide as its name, and the Batch Editor's
// headings fit their columns. The command panel has its clock, and the Files and Wipes title
// strips a button that opens their menus. With KYM_TEST_SHOTS set, pictures of the windows are
// kept there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QMenu>
#include <QTimer>
#include <QToolButton>

#include <cstdlib>
#include <filesystem>

#include "effects/uWipe.h"
#include "effects/uWipes1.h"
#include "foundation/uDisplayArea.h"
#include "foundation/ui/CommandBar.h"
#include "foundation/ui/cClock.h"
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

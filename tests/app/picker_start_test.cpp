// On a fresh data root with the demo content, the pickers start where their kind of file is:
// Run Schedule and the scheduler's Load offer the master schedule (at the data root, where the
// settings look for it by default; once the schedule folder holds schedules, that folder), the page editor's Image picker the pictures folder.
// The display window the schedule plays in is named after the program.
#include <functional>
#include <utility>

#include <gtest/gtest.h>

#include <QFileDialog>
#include <QTest>

#include "display/fMain.h"
#include "display/uDisplay.h"
#include "display/uMenuPictures.h"
#include "display/uShellHooks.h"
#include "editor/PicDlgs.h"
#include "editor/fKymEditWindow.h"
#include "editor/uGraphicSelect.h"
#include "editor/uKymTextEditor.h"
#include "effects/uWipes1.h"
#include "foundation/uDisplayArea.h"
#include "foundation/uOEM.h"
#include "platform/sys/shell.h"
#include "scheduler/fScheduler.h"
#include "tests/app/started_program.h"

namespace kym::picker_start {
namespace {

namespace fs = std::filesystem;
using started_program::StartedProgram;

class PickerStart : public StartedProgram {
protected:
    void SetUp() override
    {
        StartedProgram::SetUp();
        int code = -1;
        const int pid = SpawnProgram({KYM_MAKE_DEMO_CONTENT, Root, "--size", "1024x768"});
        ASSERT_TRUE(pid > 0 && WaitProgram(pid, 120000, code) && code == 0) << "make_demo_content failed";
        SetDisplayArea(TRect{0, 0, 1024, 768});
        RegisterFirstWipeFamily();
        RegisterMenuPictures();
    }
};

// The files a file dialog lists in the folder it shows, once its folder is read.
QStringList Listed(QFileDialog* dialog)
{
    QStringList names;
    kymtest::WaitFor([&] {
        names = dialog->directory().entryList({"*.scd", "*.sch"}, QDir::Files);
        return !names.isEmpty();
    });
    return names;
}

// Run Schedule from the main menu and the scheduler's Load: the schedule pickers.
const std::pair<const char*, std::function<void()>> kSchedulePickers[] = {
    {"Run Schedule",
     [] {
         TfrmMain main;
         QObject sender;
         sender.setObjectName("btnDisplayPages");
         ShellHooks().MenuCommand(main, &sender);
     }},
    {"the scheduler's Load",
     [] {
         TfrmScheduler scheduler(nullptr);
         scheduler.resize(1024, 768);
         scheduler.show();
         scheduler.Action("actLoad")->trigger();
     }},
};

TEST_F(PickerStart, BothSchedulePickersOnAFreshRootOfferTheMasterSchedule)
{
    for (const auto& [name, open] : kSchedulePickers) {
        SCOPED_TRACE(name);
        QStringList listed, selected;
        kymtest::WhenModalOf<QFileDialog>([&](QFileDialog* dialog) {
            listed = Listed(dialog);
            selected = dialog->selectedFiles();
            dialog->reject();
        }, name);
        open();
        EXPECT_TRUE(listed.contains("Schedule.scd")) << listed.join(",").toStdString();
        EXPECT_EQ(selected.size(), 1);
        if (!selected.isEmpty()) {
            EXPECT_EQ(fs::canonical(selected.front().toStdString()), fs::canonical(Root + "Schedule.scd"));
        }
    }
}

TEST_F(PickerStart, BothSchedulePickersStartInTheScheduleFolderOnceItHoldsSchedules)
{
    // The operator keeps schedules of their own beside the pages; none was run yet.
    fs::copy_file(Root + "Schedule.scd", Root + "Pages/Evening.scd");
    ASSERT_TRUE(ReadRegString("LastSchedule", AnsiString()).empty());
    for (const auto& [name, open] : kSchedulePickers) {
        SCOPED_TRACE(name);
        QStringList listed, selected;
        std::string folder;
        kymtest::WhenModalOf<QFileDialog>([&](QFileDialog* dialog) {
            listed = Listed(dialog);
            folder = dialog->directory().absolutePath().toStdString();
            selected = dialog->selectedFiles();
            dialog->reject();
        }, name);
        open();
        ASSERT_FALSE(folder.empty());
        EXPECT_EQ(fs::canonical(folder), fs::canonical(Root + "Pages"));
        EXPECT_TRUE(listed.contains("Evening.scd")) << listed.join(",").toStdString();
        for (const QString& file : selected)
            EXPECT_FALSE(file.endsWith("/Schedule.scd")) << "the master schedule was offered: " << file.toStdString();
    }
}

TEST_F(PickerStart, TheEditorsImagePickerOpensInThePicturesFolder)
{
    TKymTextEditor frame(nullptr, false, 0);
    frame.show();
    frame.btnNewClick();
    auto* w = dynamic_cast<TKymEditWindow*>(frame.EditWindows().at(0));
    ASSERT_NE(w, nullptr);
    std::string folder;
    QStringList listed;
    // The picker is Select Graphic while picture packs are registered, else a file dialog.
    kymtest::WhenModalWindow([&](QWidget* up) {
        if (auto* select = dynamic_cast<TfrmSelectGraphic*>(up))
            folder = select->Directory();
        else if (auto* dialog = qobject_cast<QFileDialog*>(up))
            folder = dialog->directory().absolutePath().toStdString();
        else
            return false;
        listed = QDir(QString::fromStdString(folder)).entryList(QDir::Files);
        static_cast<QDialog*>(up)->reject();
        return true;
    }, "the Image picker");
    frame.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
    QTest::keyClick(w->Surface(), Qt::Key_G, Qt::AltModifier);
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(fs::canonical(folder), fs::canonical(Root + "Graphics"));
    EXPECT_TRUE(listed.contains("DemoPicture.bmp")) << listed.join(",").toStdString();
}

TEST_F(PickerStart, TheDisplayWindowIsNamedAfterTheProgram)
{
    TfrmView view(nullptr);
    EXPECT_EQ(QStringToAnsi(view.windowTitle()), GetProgramCaption(0));
}

} // namespace
} // namespace kym::picker_start

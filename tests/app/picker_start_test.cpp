// On a fresh data root with the demo content, the pickers start where their kind of file is:
// Run Schedule offers the master schedule, the page editor's Image picker the pictures folder.
// The display window the schedule plays in is named after the program.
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

TEST_F(PickerStart, RunScheduleOnAFreshRootOffersTheMasterSchedule)
{
    TfrmMain main;
    QStringList listed, selected;
    kymtest::WhenModalOf<QFileDialog>([&](QFileDialog* dialog) {
        listed = Listed(dialog);
        selected = dialog->selectedFiles();
        dialog->reject();
    }, "the Run Schedule dialog");
    QObject sender;
    sender.setObjectName("btnDisplayPages");
    ShellHooks().MenuCommand(main, &sender);
    EXPECT_TRUE(listed.contains("Schedule.scd")) << listed.join(",").toStdString();
    ASSERT_FALSE(selected.isEmpty());
    EXPECT_EQ(fs::canonical(selected.front().toStdString()), fs::canonical(Root + "Schedule.scd"));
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

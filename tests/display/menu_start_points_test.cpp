// Where the main menu's commands start from: the schedule picker opens at the schedule used
// last only while it is there, and a program of the desktop named for a command that may not
// be run is reported, not started.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <QMessageBox>

#include "foundation/dutils_paths.h"
#include "foundation/uOEM.h"
#include "platform/sys/files.h"
#include "platform/sys/inifile.h"
#include "platform/ui/qtstrings.h"
#include "tests/display/shell_commands_helpers.h"

namespace kym {
namespace menu_start_points_test {

namespace fs = std::filesystem;

class MenuStartPoints : public program_test::ShellCommandsEnvironment {};

} // namespace menu_start_points_test

using menu_start_points_test::MenuStartPoints;

// The picker starts at the schedule used last while it is there; once it is gone (deleted,
// renamed, its folder moved) the picker starts in the schedules' folder, or at the master
// schedule when that folder holds no schedule.
TEST_F(MenuStartPoints, TheScheduleUsedLastIsTheStartOnlyWhileItIsThere)
{
    namespace fs = std::filesystem;
    const AnsiString folder = IncludeTrailingDelimiter(ExpandDataPath(Config->DirectorySched), '/');
    fs::create_directories(folder);
    std::ofstream(folder + "Master.scd") << "master";
    Config->MasterSchedule = CompactDataPath(folder + "Master.scd");
    std::ofstream(folder + "Last.scd") << "last";
    WriteRegString("LastSchedule", CompactDataPath(folder + "Last.scd"));
    EXPECT_EQ(ScheduleDialogStart(), folder + "Last.scd");

    fs::remove(folder + "Last.scd");
    EXPECT_EQ(ScheduleDialogStart(), folder) << "a schedule that is gone was offered as the start";
    fs::remove(folder + "Master.scd");
    fs::create_directories(Root + "Elsewhere");
    std::ofstream(Root + "Elsewhere/Master.scd") << "master";
    Config->MasterSchedule = ".\\Elsewhere\\Master.scd";
    EXPECT_EQ(ScheduleDialogStart(), ExpandDataPath(".\\Elsewhere\\Master.scd"));
}

// A program named for the paint command in kym.ini that may not be run (no execute bit) is
// not started: the operator is told which one could not be, where it is named.
TEST_F(MenuStartPoints, ANamedProgramThatMayNotBeRunIsReported)
{
    namespace fs = std::filesystem;
    const std::string marker = Dir + "started.txt";
    const std::string program = Root + "paint.sh";
    std::ofstream(program) << "#!/bin/sh\necho started > '" << marker << "'\n";
    chmod(program.c_str(), 0644);
    TIniFile(GetINIFile()).WriteString(kDesktopProgramsSection, kPaintProgram.Key, program);

    AnsiString looked;
    EXPECT_TRUE(DesktopProgramArgv(kPaintProgram, looked).empty()) << "a program that may not be run was chosen";
    EXPECT_EQ(looked, program);

    std::string said;
    program_test::WhenModal([&said](QWidget* dialog) {
        auto* box = dynamic_cast<QMessageBox*>(dialog);
        if (box == nullptr)
            return false;
        said = QStringToAnsi(box->text());
        box->close();
        return true;
    });
    EXPECT_FALSE(RunDesktopProgram(kPaintProgram));
    EXPECT_NE(said.find("Could not execute the application: " + program), std::string::npos) << said;
    EXPECT_NE(said.find("Desktop Programs"), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(marker));
}

} // namespace kym

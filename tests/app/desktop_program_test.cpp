// Commands that start a program of the desktop look for it before starting it, and tell the
// operator in a message box what they looked for when there is none: "My Computer" on a
// system without a file manager once started an opener that failed where nobody saw it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "display/fMain.h"
#include "display/uMenuPictures.h"
#include "display/uShellHooks.h"
#include "effects/uWipes1.h"
#include "foundation/uDisplayArea.h"
#include "tests/app/started_program.h"

namespace kym::desktop_program {
namespace {

namespace fs = std::filesystem;
using program_test::TScopedEnv;
using started_program::StartedProgram;

class DesktopProgram : public StartedProgram {
protected:
    void SetUp() override
    {
        StartedProgram::SetUp();
        SetDisplayArea(TRect{0, 0, 1024, 768});
        RegisterFirstWipeFamily();
        RegisterMenuPictures();
        // A desktop that names no program for folders, and a PATH of the test's own.
        Bin = Dir + "bin/";
        fs::create_directories(Bin);
        fs::create_directories(Dir + "xdg");
        for (const char* name : {"PATH", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS", "XDG_DATA_HOME"})
            FEnv.push_back(std::make_unique<TScopedEnv>(name, name == std::string("PATH") ? Bin : Dir + "xdg"));
        Out = Dir + "started.txt";
        FEnv.push_back(std::make_unique<TScopedEnv>("KYM_TEST_OUT", Out));
        Main = std::make_unique<TfrmMain>();
    }
    void TearDown() override
    {
        Main.reset();
        FEnv.clear();
        StartedProgram::TearDown();
    }

    // A program of that name on the PATH: it writes its arguments, one a line, and exits with code.
    void Install(const std::string& name, int code)
    {
        std::ofstream(Bin + name) << "#!/bin/sh\n{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$KYM_TEST_OUT.part\"\n"
                                     "/bin/mv \"$KYM_TEST_OUT.part\" \"$KYM_TEST_OUT\"\nexit "
                                  << code << "\n";
        chmod((Bin + name).c_str(), 0755);
    }

    void Click(const char* name)
    {
        QObject sender;
        sender.setObjectName(QString::fromLatin1(name));
        ShellHooks().MenuCommand(*Main, &sender);
    }

    std::string Bin, Out;
    std::unique_ptr<TfrmMain> Main;

private:
    std::vector<std::unique_ptr<TScopedEnv>> FEnv;
};

TEST_F(DesktopProgram, MyComputerWithoutAFileManagerSaysWhatItLookedFor)
{
    // The opener is there, but would find nothing to open a folder with.
    Install("xdg-open", 3);
    std::string told;
    started_program::TakeMessage(told);
    Click("btnDOSFunctions");
    EXPECT_NE(told.find("file manager"), std::string::npos) << told;
    EXPECT_NE(told.find("pcmanfm"), std::string::npos) << told;
    EXPECT_NE(told.find("[Desktop Programs]"), std::string::npos) << told;
}

TEST_F(DesktopProgram, TheDateAndTimeSettingsAreNamedAsAProgram)
{
    std::string told;
    started_program::TakeMessage(told);
    Click("btnTimeDate");
    EXPECT_EQ(told.rfind("Could not find a date and time settings program.\r\nLooked for: gnome-control-center", 0), 0u)
        << told;
}

TEST_F(DesktopProgram, MyComputerOpensTheDataRootInAFileManagerOnThePath)
{
    Install("thunar", 0);
    Click("btnDOSFunctions");
    ASSERT_TRUE(kymtest::WaitFor([&] { return fs::exists(Out); })) << "no file manager was started";
    std::ifstream in(Out);
    std::string argument;
    std::getline(in, argument);
    EXPECT_EQ(fs::canonical(argument), fs::canonical(Root));
}

} // namespace
} // namespace kym::desktop_program

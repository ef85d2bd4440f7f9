// The main window with the program's own command units installed and fake services around
// it: a fake clock, the display's play operations recorded, Ctrl under the test's control and
// the settings, hooks and modules put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "display/fMain.h"
#include "display/uExternalModules.h"
#include "display/uMain.h"
#include "display/uMenuCommands.h"
#include "display/uMenuPictures.h"
#include "display/uShellHooks.h"
#include "display/uSystemMessage.h"
#include "display/uToolHooks.h"
#include "effects/uWipes1.h"
#include "foundation/uConfig.h"
#include "foundation/uDisplayArea.h"
#include "platform/sys/clock.h"
#include "tests/display/program_helpers.h"

namespace kym::program_test {

// One flag for the whole test program, since the function is inline and the variable static. It
// comes back by reference, so a test presses Ctrl with CtrlHeldForTest() = true, and SetUp clears
// it again for the next test.
inline bool& CtrlHeldForTest()
{
    static bool held = false;
    return held;
}

class ShellCommandsEnvironment : public ProgramEnvironment {
protected:
    void SetUp() override
    {
        ProgramEnvironment::SetUp();
        SetClock(&Clock);
        SetDisplayArea(TRect{0, 0, 1024, 768});
        RegisterFirstWipeFamily();
        RegisterMenuPictures();
        // Each hook set is saved and then emptied before the Install calls below. Emptying them
        // after those calls would wipe whatever the calls had put in.
        FKeptHooks = ShellHooks();
        ShellHooks() = TShellHooks();
        FKeptMenuHooks = MenuHooks();
        MenuHooks() = TMenuHooks();
        FKeptToolHooks = ToolHooks();
        ToolHooks() = TToolHooks();
        // Unlike the hooks, the operations are not emptied: three are replaced and the others keep
        // their values.
        FKeptOps = MainViewOps();
        MainViewOps().Playing = [] { return false; };
        // Change and Run append to the same list, so Ran shows the order of the paths but not
        // which of the two got them. Both capture this fixture, so TearDown must put the old
        // operations back.
        MainViewOps().Change = [this](const AnsiString& path) { Ran.push_back(path); };
        MainViewOps().Run = [this](const AnsiString& path) { Ran.push_back(path); };
        FKeptKeys = ControlKeyHeld;
        CtrlHeldForTest() = false;
        ControlKeyHeld = [] { return CtrlHeldForTest(); };
        FKeptPasswordOn = Config->PasswordOn;
        FKeptPassword = Config->Password;
        FKeptAccess = Config->SchedulerAccess;
        FKeptWeather = Config->WeatherInterface;
        FKeptMaster = Config->MasterSchedule;
        InitMainUnit();
        InstallCommandChannel();
        InstallMenuCommands();
        InstallExternalModules();
    }

    void TearDown() override
    {
        // The window goes first, while the hooks, operations and clock it was made with are still
        // in place.
        Main.reset();
        FreeExternalModules();
        RemoveWndHook();
        Config->PasswordOn = FKeptPasswordOn;
        Config->Password = FKeptPassword;
        Config->SchedulerAccess = FKeptAccess;
        Config->WeatherInterface = FKeptWeather;
        Config->MasterSchedule = FKeptMaster;
        ControlKeyHeld = FKeptKeys;
        MainViewOps() = FKeptOps;
        ToolHooks() = FKeptToolHooks;
        MenuHooks() = FKeptMenuHooks;
        ShellHooks() = FKeptHooks;
        // The clock is a member of this fixture, so the global pointer to it must be dropped
        // before the fixture dies.
        SetClock(nullptr);
        ProgramEnvironment::TearDown();
    }

    // On a second call the new window is built before the old one is destroyed, and references to
    // the old one end there.
    TfrmMain& MakeMain()
    {
        Main = std::make_unique<TfrmMain>();
        return *Main;
    }

    // A folder of the built test modules, copied as the program's plug-in folder would hold
    // them (owner-writable only).
    std::string ModuleFolder()
    {
        const std::string folder = Dir + "plugins/";
        std::filesystem::create_directories(folder);
        // The modes are set explicitly because a new folder's mode depends on the umask: with 002
        // it would be 0775, writable by the group.
        chmod(Dir.c_str(), 0755);
        chmod(folder.c_str(), 0755);
        for (const auto& entry : std::filesystem::directory_iterator(KYM_TEST_MODULE_DIR)) {
            const std::string target = folder + entry.path().filename().string();
            // Overwriting lets a test call this twice. A failed copy throws, which fails the test.
            std::filesystem::copy_file(entry.path(), target, std::filesystem::copy_options::overwrite_existing);
            chmod(target.c_str(), 0644);
        }
        return folder;
    }

    TFakeClock Clock{5000000};
    std::unique_ptr<TfrmMain> Main;
    std::vector<AnsiString> Ran;

private:
    TShellHooks FKeptHooks;
    TMenuHooks FKeptMenuHooks;
    TToolHooks FKeptToolHooks;
    TMainViewOps FKeptOps;
    TKeyStateProc FKeptKeys = nullptr;
    bool FKeptPasswordOn = false;
    AnsiString FKeptPassword;
    bool FKeptAccess = true;
    AnsiString FKeptWeather;
    AnsiString FKeptMaster;
};

} // namespace kym::program_test

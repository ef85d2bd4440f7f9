// General plug-in modules: the scan of the plug-in folder with modules built for the tests
// (players, a translator, modules with and without initialisation, one that fills its whole
// description buffer, one that exports nothing, an untrusted copy), their release at the end,
// and requests a module sends from a thread of its own.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <QTimer>

#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>

#include "display/fConfig.h"
#include "effects/uWeather.h"
#include "effects/uWeatherText.h"
#include "foundation/uBase.h"
#include "foundation/uOEM.h"
#include "tests/display/shell_commands_helpers.h"

namespace kym {
namespace {

class ExternalModulesTest : public program_test::ShellCommandsEnvironment {
protected:
    void SetUp() override
    {
        ShellCommandsEnvironment::SetUp();
        Log = Dir + "modules.log";
        FLogEnv = std::make_unique<program_test::TScopedEnv>("KYM_TEST_MODULE_LOG", Log);
        Folder = ModuleFolder();
        FKeptRegister = RegisterAnimationDLLHook;
        RegisterAnimationDLLHook = [this](HMODULE, const AnsiString& file) {
            PlayerFiles.push_back(file);
            Players.push_back(file.substr(file.rfind('/') + 1));
            return true;
        };
        FKeptTranslator = WeatherTranslationLibrary;
        WeatherTranslationLibrary = nullptr;
    }

    void TearDown() override
    {
        FreeExternalModules();
        SetWeatherTranslationModule(nullptr);
        if (WeatherTranslationLibrary != nullptr)
            FreeLibrary(WeatherTranslationLibrary);
        WeatherTranslationLibrary = FKeptTranslator;
        RegisterAnimationDLLHook = FKeptRegister;
        FLogEnv.reset();
        ShellCommandsEnvironment::TearDown();
    }

    std::vector<std::string> LogLines()
    {
        std::ifstream in(Log);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    std::vector<AnsiString> ModuleNames()
    {
        std::vector<AnsiString> names;
        for (TExternalModule* m = ExternalModules(); m != nullptr; m = m->next)
            names.push_back(m->file.substr(m->file.rfind('/') + 1));
        return names;
    }

    std::string Log;
    std::string Folder;
    std::vector<AnsiString> Players;       // the names
    std::vector<AnsiString> PlayerFiles;   // as registered: whole paths

private:
    std::unique_ptr<program_test::TScopedEnv> FLogEnv;
    std::function<bool(HMODULE, const AnsiString&)> FKeptRegister;
    HMODULE FKeptTranslator = nullptr;
};

TEST_F(ExternalModulesTest, TheMainProgramsScanTakesEachKindOnceAndFreesTheModulesInOrder)
{
    // An untrusted copy (others may change it) and a look-alike that is no shared object.
    std::filesystem::copy_file(Folder + "Kym_Probe.so", Folder + "Kym_Untrusted.so");
    chmod((Folder + "Kym_Untrusted.so").c_str(), 0666);
    std::ofstream(Folder + "Kym_Text.txt") << "not a module";

    LoadExternalModulesFrom(Folder, 0x5150, 0xC123, 7);
    // Load order is the folder's order (names without regard to case); the player that also
    // answers the inquiry is a player.
    EXPECT_EQ(ModuleNames(), (std::vector<AnsiString>{"kym_clock.so", "Kym_Probe.so", "KYM_REFUSES.so"}));
    EXPECT_EQ(Players, (std::vector<AnsiString>{"Kym_Both.so", "Kym_Player.so"}));
    EXPECT_NE(WeatherTranslationLibrary, nullptr);

    TExternalModule* clock = ExternalModules();
    TExternalModule* probe = clock->next;
    TExternalModule* refuses = probe->next;
    EXPECT_FALSE(refuses->enabled);
    // A description that fills the whole buffer is cut inside it.
    EXPECT_EQ(refuses->description, AnsiString(KYM_INQUIRE_BUFFER_SIZE - 1, 'x'));
    EXPECT_TRUE(probe->enabled);
    EXPECT_EQ(probe->description, "Kym_Probe");
    EXPECT_EQ(probe->capabilities, uint32_t(KYM_CAP_CONFIGURE));
    EXPECT_NE(probe->KymConfigure, nullptr);
    EXPECT_EQ(probe->file, Folder + "Kym_Probe.so");
    // Without an initialisation of its own a module is enabled.
    EXPECT_TRUE(clock->enabled);
    EXPECT_EQ(clock->description, "kym_clock");

    const std::vector<std::string> loaded = LogLines();
    EXPECT_EQ(std::count(loaded.begin(), loaded.end(), "inquire Kym_Probe"), 1) << "the untrusted copy ran";
    EXPECT_EQ(std::count(loaded.begin(), loaded.end(), "init Kym_Probe"), 1);

    // A second scan while modules are loaded does nothing.
    LoadExternalModulesFrom(Folder, 0x5150, 0xC123, 7);
    EXPECT_EQ(LogLines(), loaded);
    EXPECT_EQ(Players.size(), 2u);

    FreeExternalModules();
    EXPECT_EQ(ExternalModules(), nullptr);
    std::vector<std::string> done;
    for (const std::string& line : LogLines())
        if (line.rfind("done ", 0) == 0)
            done.push_back(line);
    EXPECT_EQ(done, (std::vector<std::string>{"done kym_clock", "done Kym_Probe", "done KYM_REFUSES"}));
}

TEST_F(ExternalModulesTest, TheScanOfARegionProcessLoadsPlayersAndTheTranslatorOnly)
{
    LoadExternalModulesFrom(Folder, 0, 0, 6);
    EXPECT_EQ(ExternalModules(), nullptr);
    EXPECT_EQ(Players.size(), 2u);
    EXPECT_NE(WeatherTranslationLibrary, nullptr);
    for (const std::string& line : LogLines())
        EXPECT_EQ(line.find("inquire"), std::string::npos) << line;
}

TEST_F(ExternalModulesTest, GeneralModulesAloneLeavePlayersAndTheTranslatorAlone)
{
    LoadExternalModulesFrom(Folder, 0, 0, 1);
    EXPECT_EQ(ModuleNames().size(), 3u);
    EXPECT_TRUE(Players.empty());
    EXPECT_EQ(WeatherTranslationLibrary, nullptr);
}

// The scan of the installed hook hands the translator to the weather host: condition texts
// and icons come out translated.
TEST_F(ExternalModulesTest, ATranslatorFoundAtStartUpTranslatesWeatherConditions)
{
    auto condition = [] {
        KymWeatherCondition record{};
        record.Size = sizeof record;
        MapConditionToIcon(&record, "Cloudy", 0, nullptr);
        return std::pair(AnsiString((const char*)record.Description + 1, record.Description[0]),
                         AnsiString((const char*)record.Icon + 1, record.Icon[0]));
    };
    const auto untranslated = condition();
    EXPECT_NE(untranslated.first, "Traduit");
    PluginFolder = Folder;
    ASSERT_TRUE(ShellHooks().LoadExternalModules);
    ShellHooks().LoadExternalModules(0, 0, 6);
    EXPECT_EQ(condition(), std::pair(AnsiString("Traduit"), AnsiString("WIconTranslated")));
    const std::vector<std::string> lines = LogLines();
    EXPECT_GE(std::count(lines.begin(), lines.end(), "translate wxlink_fr"), 1);
}

// A module a peer put in the data root (by "send file" or a saved attachment) is never loaded
// while kym.ini names no plug-in folder; the same module in the folder [Paths] DLLs names is, and
// a player registers under its whole path (it reloads itself by that name later).
TEST_F(ExternalModulesTest, WithoutAConfiguredFolderNothingInTheDataRootIsLoaded)
{
    for (const char* name : {"Kym_Probe.so", "Kym_Player.so"}) {
        std::filesystem::copy_file(Folder + name, Root + name);
        chmod((Root + name).c_str(), 0644);
    }
    chmod(Root.c_str(), 0755);
    ASSERT_TRUE(IsTrustedModuleFile(Root + "Kym_Probe.so")) << "refused for its rights, not its folder";
    ASSERT_TRUE(ShellHooks().LoadExternalModules);

    InitMainUnit(); // no kym.ini
    EXPECT_TRUE(PluginFolder.empty());
    ShellHooks().LoadExternalModules(0, 0, 7);
    EXPECT_EQ(ExternalModules(), nullptr);
    EXPECT_TRUE(Players.empty());
    for (const std::string& line : LogLines())
        EXPECT_EQ(line.find("Kym_"), std::string::npos) << line;

    // An empty setting is no setting.
    // (The program may move kym.ini into a folder of its own on a read: write where it is now.)
    std::ofstream(GetINIFile()) << "[Paths]\nDLLs=\n";
    InitMainUnit();
    ShellHooks().LoadExternalModules(0, 0, 7);
    EXPECT_EQ(ExternalModules(), nullptr);

    // Named explicitly, the folder is searched.
    std::ofstream(GetINIFile()) << "[Paths]\nDLLs=" << Folder << "\n";
    InitMainUnit();
    ASSERT_FALSE(PluginFolder.empty());
    EXPECT_EQ(std::filesystem::canonical(PluginFolder.c_str()), std::filesystem::canonical(Folder));
    ShellHooks().LoadExternalModules(0, 0, 7);
    EXPECT_EQ(ModuleNames(), (std::vector<AnsiString>{"kym_clock.so", "Kym_Probe.so", "KYM_REFUSES.so"}));
    ASSERT_EQ(PlayerFiles.size(), 2u);
    for (const AnsiString& file : PlayerFiles)
        EXPECT_EQ(std::filesystem::canonical(file.c_str()).parent_path(), std::filesystem::canonical(Folder)) << file;
    std::filesystem::remove(GetINIFile());
    InitMainUnit();
}

// The configuration dialog's "Other" tab lists the modules with settings of their own and its
// "Properties" reaches the chosen module's KymConfigure.
TEST_F(ExternalModulesTest, TheConfigurationDialogsOtherTabConfiguresAModule)
{
    auto otherTab = [](TfrmConfig& dialog) {
        for (int i = 0; i < dialog.pcConfig->count(); ++i)
            if (dialog.pcConfig->tabText(i) == "Other")
                return i;
        return -1;
    };
    {
        TfrmConfig none;
        EXPECT_EQ(otherTab(none), -1) << "no module, no tab";
    }
    LoadExternalModulesFrom(Folder, 0, 0, 1);
    TfrmConfig dialog;
    ASSERT_GE(otherTab(dialog), 0);
    ASSERT_EQ(dialog.lbModules->count(), 3);
    EXPECT_EQ(dialog.lbModules->item(0)->text(), "kym_clock");
    EXPECT_EQ(dialog.lbModules->item(1)->text(), "Kym_Probe");
    QPushButton* properties = nullptr;
    for (QPushButton* button : dialog.lbModules->parentWidget()->findChildren<QPushButton*>())
        if (button->text() == "Properties")
            properties = button;
    ASSERT_NE(properties, nullptr);
    properties->click(); // nothing chosen: nothing configured
    dialog.lbModules->setCurrentRow(1);
    properties->click();
    const std::vector<std::string> lines = LogLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "configure Kym_Probe"), 1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("configure", 0) == 0; }),
              1);
}

// --- Requests of a module, sent from a thread of its own

class ExternalModulesRequestTest : public ExternalModulesTest {
protected:
    using TSend = int (*)(uintptr_t, intptr_t, const char*);
    using TResult = intptr_t (*)();

    void SetUp() override
    {
        ExternalModulesTest::SetUp();
        MakeMain();
        LoadExternalModulesFrom(Folder, MainWindowHandle, KymSystemMessage, 1);
        Probe = ExternalModules()->next;
        ASSERT_NE(Probe, nullptr);
        ASSERT_EQ(Probe->description, "Kym_Probe");
        Send = GetProc<TSend>(Probe->library, "TestSendFromThread");
        Result = GetProc<TResult>(Probe->library, "TestThreadResult");
        ASSERT_NE(Send, nullptr);
    }

    // The request's result once the GUI thread has served it.
    intptr_t Request(uintptr_t code, intptr_t argument, const char* text = nullptr)
    {
        EXPECT_TRUE(Send(code, argument, text));
        intptr_t result = -1;
        program_test::PumpUntil([&] { return (result = Result()) != -1; });
        return result;
    }

    TExternalModule* Probe = nullptr;
    TSend Send = nullptr;
    TResult Result = nullptr;
};

TEST_F(ExternalModulesRequestTest, RequestsFromAThreadRunOnTheGuiThread)
{
    EXPECT_EQ(Request(KYM_REQUEST_PLAYING, 0), 0);

    // Only the low 16 bits number the message schedule.
    EXPECT_EQ(Request(KYM_REQUEST_MESSAGE_SCHEDULE, 65543), 0);
    program_test::PumpUntil([&] { return !Ran.empty(); });
    ASSERT_EQ(Ran.size(), 1u);
    EXPECT_EQ(Ran[0], Root + "Message7.scd");

    // The command text is copied before the module reuses its buffer. The heartbeat, which
    // passes a pending command on, is held: on a loaded machine it could fire in the wait.
    Main->Timer1->stop();
    EXPECT_EQ(Request(KYM_REQUEST_COMMAND, 0, ".\\Pages\\Late.scd"), 0);
    EXPECT_EQ(Main->FHeartbeat.FPendingCommand, ".\\Pages\\Late.scd");

    KymRect rect{};
    EXPECT_EQ(Request(KYM_REQUEST_DISPLAY_RECT, intptr_t(&rect)), 0);
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.right, 1024);
    EXPECT_EQ(rect.bottom, 768);
}

TEST_F(ExternalModulesRequestTest, ARequestWithAnotherWindowOrMessageIsIgnored)
{
    Main->FHeartbeat.FPendingCommand.clear();
    EXPECT_EQ(KymSendSystemMessage(MainWindowHandle, KymSystemMessage + 1, KYM_REQUEST_COMMAND,
                                   intptr_t("x.scd")), 0);
    EXPECT_EQ(KymSendSystemMessage(MainWindowHandle + 1, KymSystemMessage, KYM_REQUEST_COMMAND,
                                   intptr_t("x.scd")), 0);
    EXPECT_TRUE(Main->FHeartbeat.FPendingCommand.empty());
    EXPECT_EQ(KymSendSystemMessage(MainWindowHandle, KymSystemMessage, 9999, 0), 0);
}

} // namespace
} // namespace kym

// The program finds the plug-ins built or installed with it, with no setting: kym of this
// build, and the same program installed with cmake --install into a scratch prefix, list the
// four weather-station and both overlay plug-ins in Configuration > Interfaces. A plug-in in
// the configured [Paths] DLLs folder is listed beside them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/sys/paths.h"
#include "platform/sys/shell.h"
#include "tests/display/program_helpers.h"
#include "tests/display/program_process_helpers.h"

namespace kym {
namespace {

namespace fs = std::filesystem;
using program_test::KymProgram;
using program_test::LogText;
using program_test::TScopedEnv;
using program_test::TVirtualScreen;

// Generous for a loaded machine: start-up alone shows the splash for three seconds.
constexpr int kWatchSeconds = 120;

const char* const kWeather = "Davis (wxlink_davis.so); Ultimeter (wxlink_ultimeter.so); "
                             "Texas Weather WRL-25M (wxlink_wrl25.so); Weather Port WS-14E (wxlink_ws14.so)";
const char* const kOverlay = "Digital Video using MCI (vidwin_dv.so); MCI-Standard (vidwin_mci.so)";

// What the last listing of a family put into its list ("Interfaces: <pattern>: <items>" in
// the debug log); "(not listed)" when none.
std::string Listed(const std::string& log, const std::string& pattern)
{
    const std::string marker = "Interfaces: " + pattern + ": ";
    const size_t at = log.rfind(marker);
    if (at == std::string::npos)
        return "(not listed)";
    const size_t begin = at + marker.size();
    const size_t end = log.find_first_of("\r\n", begin);
    return log.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

class ProgramPluginsTest : public program_test::ProgramEnvironment {
protected:
    void SetUp() override
    {
        ProgramEnvironment::SetUp();
        ASSERT_FALSE(SearchPath("Xvfb").empty()) << "Xvfb (package xvfb) is needed";
        ASSERT_FALSE(SearchPath("xdotool").empty()) << "xdotool (package xdotool) is needed";
        Screen = std::make_unique<TVirtualScreen>(Children, 1024, 768);
        ASSERT_FALSE(Screen->Display.empty()) << "no virtual screen could be started";
    }

    // Starts the program, opens Configuration (the main menu's key "C") and gives the debug
    // log once the dialog filled its Interfaces page.
    std::string OpenInterfaces(const std::string& program)
    {
        TScopedEnv display("DISPLAY", Screen->Display);
        TScopedEnv platform("QT_QPA_PLATFORM", "xcb");
        const int kym = Children.Start({program, "/NOCLIP", "/DEBUG"});
        EXPECT_GT(kym, 0);
        std::string log;
        // The key is pressed again until the menu takes it (the splash comes first).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kWatchSeconds);
        while (std::chrono::steady_clock::now() < deadline) {
            int code = 0;
            if (Children.Wait(kym, 0, code)) {
                ADD_FAILURE() << "kym ended with " << code;
                break;
            }
            const int key = Children.Start({"xdotool", "key", "c"});
            Children.Wait(key, 10000, code);
            const auto pressed = std::chrono::steady_clock::now();
            while (std::chrono::steady_clock::now() - pressed < std::chrono::seconds(3)) {
                log = LogText(Root, "System");
                if (Listed(log, "CTC_*.so") != "(not listed)")
                    return log;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        ADD_FAILURE() << "the configuration dialog listed no interfaces";
        return log;
    }

    program_test::TChildren Children;
    std::unique_ptr<TVirtualScreen> Screen;
};

TEST_F(ProgramPluginsTest, TheProgramOfTheBuildListsItsPluginsAndThoseOfItsDllsFolder)
{
    const std::string program = KymProgram();
    ASSERT_FALSE(program.empty()) << "the kym program of this build is missing";
    // [Paths] DLLs names a folder of the operator's with one more overlay plug-in.
    const std::string dlls = Root + "Plugins/";
    fs::create_directories(dlls);
    chmod(dlls.c_str(), 0755);
    const fs::path built = fs::path(program).parent_path().parent_path() / "plugins";
    fs::copy_file(built / "vidwin_mci.so", dlls + "vidwin_extra.so");
    std::ofstream(Root + "kym.ini") << "[Paths]\nDLLs=.\\Plugins\n";

    const std::string log = OpenInterfaces(program);
    EXPECT_EQ(Listed(log, "wxlink_*.so"), kWeather);
    EXPECT_EQ(Listed(log, "vidwin_*.so"), "Digital Video using MCI (vidwin_dv.so); "
                                          "MCI-Standard (vidwin_extra.so); MCI-Standard (vidwin_mci.so)");
}

// cmake --install lays the program out in bin, lib/kym/plugins and share/kym; the installed
// kym finds its plug-ins there (and nothing of the build tree).
TEST_F(ProgramPluginsTest, TheInstalledProgramListsThePluginsInstalledWithIt)
{
    const std::string prefix = Dir + "prefix";
    const int install = Children.Start({KYM_CMAKE_COMMAND, "--install", KYM_BUILD_DIR, "--prefix", prefix});
    int code = -1;
    ASSERT_TRUE(Children.Wait(install, 120000, code)) << "cmake --install took over two minutes";
    ASSERT_EQ(code, 0) << "cmake --install failed";
    const fs::path bin = fs::path(prefix) / KYM_INSTALL_BINDIR;
    const fs::path plugins = fs::path(prefix) / KYM_INSTALL_PLUGINDIR;
    for (const char* tool :
         {"kym", "make_demo_content", "wxprobe", "kymremote", "kymupdatekey", "zllz", "kymphonebook", "MVQViewer"})
        EXPECT_TRUE(fs::exists(bin / tool)) << tool;
    for (const char* plugin : {"wxlink_davis.so", "wxlink_ultimeter.so", "wxlink_wrl25.so", "wxlink_ws14.so",
                               "vidwin_mci.so", "vidwin_dv.so", "kymweb.so", "kymmoviehost"})
        EXPECT_TRUE(fs::exists(plugins / plugin)) << plugin;
    const fs::path data = fs::path(prefix) / KYM_INSTALL_DATADIR;
    EXPECT_TRUE(fs::exists(data / "maindict.dic") && fs::exists(data / "maindict.idx"));
    // The installed program looks in its own tree only.
    const std::string kym = (bin / "kym").string();
    EXPECT_EQ(PluginFoldersOfProgram(kym), std::vector<AnsiString>{fs::canonical(plugins).string() + "/"});
    EXPECT_EQ(DataFoldersOfProgram(kym),
              (std::vector<AnsiString>{fs::canonical(bin).string() + "/", fs::canonical(data).string() + "/"}));

    const std::string log = OpenInterfaces(kym);
    EXPECT_EQ(Listed(log, "wxlink_*.so"), kWeather);
    EXPECT_EQ(Listed(log, "vidwin_*.so"), kOverlay);
}

} // namespace
} // namespace kym

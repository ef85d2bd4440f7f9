// Where the hosts look for plug-ins: the configured plug-in folder first, then the plug-ins
// installed with the program. A name in the configured folder hides the same name there, and
// the trust checks stand for both.
#include <sys/stat.h>

#include <filesystem>

#include <QComboBox>

#include "display/fInterfaces.h"
#include "display/uDevicePlugins.h"
#include "effects/uWeather.h"
#include "platform/sys/dynlib.h"
#include "platform/sys/registry.h"
#include "platform/ui/qtstrings.h"
#include "tests/display/device_helpers.h"

namespace kym::displaytest {
namespace {

// Checks plug-in lookup against two real folders on disk: Plugins, inherited from the base
// fixture, and Installed, which SetUp creates and registers through SetInstalledPluginFolders. The
// cases copy recorder or weather modules into them, then follow a name through the folder list,
// the file lookup, the loading, the interfaces page and the weather host. The registered list is
// state shared by all these calls, so clearing it in mid-test changes what later searches find.
class PluginSearchTest : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        Installed = Root + "installed/";
        // The mode is set explicitly afterwards because a new folder's mode depends on the umask,
        // and the trust checks refuse a folder that others may write into.
        std::filesystem::create_directories(Installed);
        ::chmod(Installed.c_str(), 0755);
        SetInstalledPluginFolders({Installed});
    }
    void TearDown() override
    {
        // Cleared so that later tests do not search a folder belonging to this one.
        SetInstalledPluginFolders({});
        DeviceTest::TearDown();
    }
    void Install(const std::string& from, const std::string& name)
    {
        std::filesystem::copy_file(from, Installed + name, std::filesystem::copy_options::overwrite_existing);
        ::chmod((Installed + name).c_str(), 0755);
    }
    void InstallRecorder(const std::string& name, const std::string& variant = "full")
    {
        Install(std::string(KYM_RECPLUGIN_DIR) + "/recplugin_" + variant + ".so", name);
    }

    AnsiString Installed;
};

TEST_F(PluginSearchTest, TheConfiguredFolderComesFirstThenTheInstalledPlugins)
{
    AddRecorder("vidwin_own.so");
    InstallRecorder("VIDWIN_OWN.so");
    InstallRecorder("vidwin_shipped.so");
    EXPECT_EQ(PluginSearchFolders(Plugins), (std::vector<AnsiString>{Plugins, Installed}));
    EXPECT_EQ(PluginSearchFolders(Installed), std::vector<AnsiString>{Installed}) << "one folder is searched once";
    EXPECT_EQ(PluginSearchFolders(""), std::vector<AnsiString>{Installed});

    struct Case {
        AnsiString Folder, File, Found;
    };
    // VIDWIN_own.SO equals neither file exactly but matches one in each folder when case is
    // ignored; the configured folder wins, and the result carries the spelling on disk. A missing
    // file and a name with a folder part both give the empty string.
    for (const Case& c : {Case{Plugins, "vidwin_own.so", Plugins + "vidwin_own.so"},
                          Case{Plugins, "VIDWIN_own.SO", Plugins + "vidwin_own.so"},
                          Case{Plugins, "vidwin_shipped.so", Installed + "vidwin_shipped.so"},
                          Case{"", "vidwin_shipped.so", Installed + "vidwin_shipped.so"},
                          Case{Plugins, "vidwin_gone.so", ""},
                          Case{Plugins, "installed/vidwin_shipped.so", ""}})
        EXPECT_EQ(FindPluginFile(c.Folder, c.File), c.Found) << c.Folder << " " << c.File;

    HMODULE shipped = LoadDevicePlugin(Plugins, "vidwin_shipped.so");
    EXPECT_NE(shipped, nullptr);
    FreeLibrary(shipped);
    SetInstalledPluginFolders({});
    EXPECT_EQ(LoadDevicePlugin(Plugins, "vidwin_shipped.so"), nullptr) << "without installed plug-ins";
}

TEST_F(PluginSearchTest, TheTrustChecksStandForBothFolders)
{
    // A refused file of the configured folder is not replaced by an installed one.
    AddRecorder("vidwin_own.so");
    ::chmod((Plugins + "vidwin_own.so").c_str(), 0775);
    // This copy has mode 0755, like the one that loads below, so the null result shows that the
    // search stops at the refused file.
    InstallRecorder("vidwin_own.so");
    EXPECT_EQ(LoadDevicePlugin(Plugins, "vidwin_own.so"), nullptr);
    // An installed folder that others may write into is refused as well.
    InstallRecorder("vidwin_shipped.so");
    ::chmod(Installed.c_str(), 0777);
    EXPECT_EQ(LoadDevicePlugin(Plugins, "vidwin_shipped.so"), nullptr);
    ::chmod(Installed.c_str(), 0755);
    // The same file loads once the folder's mode is restored, so the refusal came from the folder
    // and not from the file.
    HMODULE shipped = LoadDevicePlugin(Plugins, "vidwin_shipped.so");
    EXPECT_NE(shipped, nullptr);
    FreeLibrary(shipped);
}

TEST_F(PluginSearchTest, TheInterfacesPageListsBothFoldersAndAGivenFolderAlone)
{
    AddRecorder("vidwin_own.so", "plain");
    // The installed copies are all the same module, so only the file name, VCR_ or vidwin_, can
    // decide which list an entry joins.
    InstallRecorder("VCR_deck.so");
    InstallRecorder("VIDWIN_OWN.so"); // hidden by the configured folder's file
    InstallRecorder("vidwin_shipped.so");
    auto items = [](QComboBox* list) {
        std::vector<AnsiString> all;
        for (int i = 0; i < list->count(); ++i)
            all.push_back(QStringToAnsi(list->itemText(i)));
        return all;
    };
    TframeInterfaces page;
    page.Discover();
    EXPECT_EQ(items(page.cbOverlayInterface), (std::vector<AnsiString>{"Disabled", "Recorder Overlay (vidwin_own.so)",
                                                                        "Recorder Overlay (vidwin_shipped.so)"}));
    EXPECT_EQ(items(page.cbVCRInterface), (std::vector<AnsiString>{"Disabled", "Recorder VCR (VCR_deck.so)"}));
    // A given folder is read alone and the lists are rebuilt, not extended: vidwin_own.so is gone,
    // and VIDWIN_OWN.so, hidden before, now appears.
    page.Discover(Installed);
    EXPECT_EQ(items(page.cbOverlayInterface), (std::vector<AnsiString>{"Disabled", "Recorder Overlay (VIDWIN_OWN.so)",
                                                                        "Recorder Overlay (vidwin_shipped.so)"}));
    EXPECT_EQ(items(page.cbVCRInterface), (std::vector<AnsiString>{"Disabled", "Recorder VCR (VCR_deck.so)"}));
    page.Discover(Plugins);
    EXPECT_EQ(items(page.cbVCRInterface), std::vector<AnsiString>{"Disabled"});
}

TEST_F(PluginSearchTest, TheWeatherHostLoadsAnInstalledStation)
{
    Install(KYM_TESTWEATHER_UNITS, "wxlink_shipped.so");
    const AnsiString key = "\\Software\\PluginSearchTest";
    {
        TRegistry reg(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey(key, true));
        // The file name stands in parentheses after a label. It ends in .DLL while the installed
        // file ends in .so, so loading has to bridge the two endings, yet the reported name stays
        // as stored.
        reg.WriteString("Weather Interface", "Shipped (wxlink_shipped.DLL)");
    }
    EXPECT_TRUE(LoadWeatherPlugin(key, Plugins));
    EXPECT_EQ(WeatherPluginFileName(), "wxlink_shipped.DLL");
    // Unloaded first, so that the second attempt has to search again; the registry entry is still
    // there, and only the folder list has changed.
    UnloadWeatherPlugin();
    SetInstalledPluginFolders({});
    EXPECT_FALSE(LoadWeatherPlugin(key, Plugins));
    UnloadWeatherPlugin();
}

} // namespace
} // namespace kym::displaytest

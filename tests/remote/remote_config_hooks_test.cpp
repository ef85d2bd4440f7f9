// What the configuration dialog and the main window reach of the remote subsystem: the port
// lists' modem lines and their settings dialog, "Run Now" of the e-mail robot, and the main
// link's lamp states on the modem lights panel.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <tuple>

#include <QApplication>
#include <QComboBox>

#include "display/fConfig.h"
#include "display/fInterfaces.h"
#include "display/uModemLightsHook.h"
#include "display/uShellHooks.h"
#include "foundation/uConfig.h"
#include "foundation/ui/fModemLights.h"
#include "foundation/ui/fTextView.h"
#include "net/uInternet.h"
#include "platform/sys/paths.h"
#include "remote/fEmailSchedule.h"
#include "remote/fModemConfig.h"
#include "remote/uConfigDialogHooks.h"
#include "remote/uMainLink.h"
#include "remote/uTAPI.h"
#include "remote/uThreadComm.h"
#include "tests/common/qt_app.h"
#include "tests/remote/remote_peers.h"

namespace kym {
namespace {

namespace fs = std::filesystem;

// A data root whose ini file lists a dialling modem and a cable line, a private registry and
// settings object with one profile.
class RemoteConfigHooks : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        char pattern[] = "/tmp/kym-confhooks-XXXXXX";
        Dir = ::mkdtemp(pattern);
        fs::create_directories(Dir / "registry");
        std::ofstream(Dir / "kym.ini") << "[Modems]\n"
                                       << "7001=/dev/null,Desk Modem,ATZ,dial\n"
                                       << "7002=/dev/null,Cable to Unit 2,,direct\n";
        SetDataRoot(Dir.string() + "/");
        setenv("KYM_REGISTRY_DIR", (Dir / "registry").c_str(), 1);
        SavedConfig = Config;
        Config = &Settings;
        SavedHooks = InterfacesHooks();
        SavedConfigHooks = ConfigHooks();
        InstallTAPI();
        InstallConfigDialogHooks();
    }
    void TearDown() override
    {
        InterfacesHooks() = SavedHooks;
        ConfigHooks() = SavedConfigHooks;
        InstallModemConfigDialog();
        Config = SavedConfig;
        unsetenv("KYM_REGISTRY_DIR");
        SetDataRoot("");
        fs::remove_all(Dir);
    }
    static std::vector<std::string> Items(const QComboBox* box)
    {
        std::vector<std::string> items;
        for (int i = 0; i < box->count(); ++i)
            items.push_back(box->itemText(i).toStdString());
        return items;
    }
    fs::path Dir;
    TConfig Settings;
    TConfig* SavedConfig = nullptr;
    TInterfacesHooks SavedHooks;
    TConfigHooks SavedConfigHooks;
};

const TTAPIFunctions* NoTelephony()
{
    return nullptr;
}

TEST_F(RemoteConfigHooks, PortListsOfferTheLinesTheirMasksAllow)
{
    TfrmConfig dialog;
    // The remote port takes voice or data lines with data media: the modem and the cable.
    const std::vector<std::string> remote = Items(dialog.cbRemotePort);
    ASSERT_EQ(remote.size(), 11u);
    EXPECT_EQ(remote[8], "Direct to COM8:");
    EXPECT_EQ(remote[9], "Desk Modem");
    EXPECT_EQ(remote[10], "Cable to Unit 2");
    EXPECT_EQ(dialog.cbRemotePort->itemData(9).toInt(), 7001);
    EXPECT_EQ(dialog.cbRemotePort->itemData(10).toInt(), 7002);
    // The weather port wants digital data media, which a data modem line does not offer.
    EXPECT_EQ(Items(dialog.frInterfaces->cbWeatherPort).size(), 9u);
    if (const char* shot = getenv("KYM_SHOT")) {
        dialog.resize(720, 560);
        for (int i = 0; i < dialog.pcConfig->count(); ++i)
            if (dialog.pcConfig->widget(i)->isAncestorOf(dialog.cbRemotePort))
                dialog.pcConfig->setCurrentIndex(i);
        dialog.show();
        dialog.cbRemotePort->setCurrentIndex(9);
        dialog.cbRemotePort->showPopup();
        for (int i = 0; i < 20; ++i) {
            QApplication::processEvents();
            usleep(20000);
        }
        // The whole screen, list open, as the operator sees it.
        (void)std::system(("import -window root " + std::string(shot)).c_str());
        dialog.cbRemotePort->hidePopup();
    }

    // Without telephony no line is offered.
    SetTAPILoader(&NoTelephony);
    EXPECT_TRUE(ModemDataLines(0x9, 0x110).empty());
    SetTAPILoader(nullptr);
    EXPECT_EQ(ModemDataLines(0x8, 0x10).size(), 1u) << "the cable alone is a data bearer";
}

TEST_F(RemoteConfigHooks, PropertiesOfAModemLineEditItsBlock)
{
    std::vector<std::string> seen;
    bool confirm = true;
    SetModemConfigDialog([&](uintptr_t, const AnsiString& name, std::string& block) {
        seen.push_back(name + "|" + ModemConfigValue(block, "Init"));
        if (!confirm)
            return false;
        block = SetModemConfigValue(block, "Init", "ATQ0 V1");
        return true;
    });
    TfrmConfig dialog;
    ASSERT_EQ(dialog.EditProfiles.size(), 1u);
    TRemoteConfig* p = dialog.EditProfiles[0].second.get();
    dialog.ShowProfile(0);
    dialog.cbMethod->setCurrentIndex(0);
    dialog.cbRemotePort->setCurrentIndex(9);

    // First the line's own configuration is edited; the edited block is the profile's.
    dialog.btnRemotePortPropertiesClick();
    dialog.ShowProfile(-1);
    EXPECT_EQ(p->RemotePort, 7001);
    const std::string first(p->ConfigData.begin(), p->ConfigData.end());
    EXPECT_EQ(ModemConfigValue(first, "Init"), "ATQ0 V1");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "Desk Modem|ATZ");

    // Again: the block made for this line goes into the dialog; Cancel keeps it as it is.
    p->ConfigData.assign(first.begin(), first.end());
    const std::string marked = SetModemConfigValue(first, "Init", "ATM0");
    p->ConfigData.assign(marked.begin(), marked.end());
    dialog.ShowProfile(0);
    confirm = false;
    dialog.btnRemotePortPropertiesClick();
    dialog.ShowProfile(-1);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], "Desk Modem|ATM0");
    EXPECT_EQ(std::string(p->ConfigData.begin(), p->ConfigData.end()), marked);

    // A line that is gone, and a machine without telephony: nothing is edited.
    std::vector<uint8_t> block{'x'};
    EXPECT_FALSE(ConfigureModemLine(nullptr, 7999, block));
    SetTAPILoader(&NoTelephony);
    EXPECT_FALSE(ConfigureModemLine(nullptr, 7001, block));
    SetTAPILoader(nullptr);
    EXPECT_EQ(block, std::vector<uint8_t>{'x'});
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(RemoteConfigHooks, RunNowOpensTheRobotsWindow)
{
    const auto saved = std::make_tuple(InternetSettings::MailServer, InternetSettings::MailPort);
    InternetSettings::MailServer = "127.0.0.1";
    InternetSettings::MailPort = 1; // nothing answers
    delete EmailScheduleWindow(false);
    TfrmConfig dialog;
    dialog.btnEmailRunClick();
    TfrmEmailSchedule* window = EmailScheduleWindow(false);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    // The poll has ended: no text viewer of its own was left open.
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_TRUE(w == window || w == &dialog || !w->isVisible()) << w->metaObject()->className();
    std::tie(InternetSettings::MailServer, InternetSettings::MailPort) = saved;
    delete window;
}

TEST_F(RemoteConfigHooks, MainLinkLampStatesReachThePanel)
{
    const TShellHooks savedShell = ShellHooks();
    InstallModemLights();
    QWidget owner;
    owner.resize(400, 100);
    owner.show();
    ASSERT_NE(ShellHooks().CreateModemLights(&owner), nullptr);
    TfrmModemLights* lights = ModemLights();
    lights->hide();
    TRemoteConfig profile;
    profile.RemoteMethod = 7; // no link of its own: only the panel is touched

    struct TCase {
        bool Creation;
        uint32_t Lamps;
    };
    for (const TCase c : {TCase{false, mlAA}, TCase{true, 0u}}) {
        profile.Creation = c.Creation;
        EXPECT_FALSE(MainLink().OpenLink(&profile));
        EXPECT_TRUE(lights->isVisible());
        EXPECT_EQ(lights->LightState, c.Lamps);
        ShellHooks().UpdateModemLights(); // the heartbeat's redraw
        EXPECT_EQ(lights->ShownLights, c.Lamps | mlRS | mlTR); // RS and TR always lit
        MainLink().CloseLink();
        EXPECT_FALSE(lights->isVisible());
    }
    profile.Creation = false;
    MainLink().OpenLink(&profile);
    MainLink().ThreadCommTerminated();
    EXPECT_FALSE(lights->isVisible());
    MainLink().OpenLink(&profile);
    MainLink().OnlineThreadTerminated();
    EXPECT_FALSE(lights->isVisible());
    ShellHooks() = savedShell;
}

} // namespace
} // namespace kym

namespace kym {
namespace {

// A caller of this process and a unit (kymremote) over loopback: the connection lights OH and CD with
// TCP on the read-out, the greeting's bytes light TD and RD, and the link going down clears
// the connection lamps and the read-out.
TEST_F(RemoteConfigHooks, ALoopbackLinkLightsThePanel)
{
    const TShellHooks savedShell = ShellHooks();
    const TLinkLightHooks savedLights = LinkLights();
    InstallModemLights();
    InstallLinkLights();
    QWidget owner;
    owner.show();
    ShellHooks().CreateModemLights(&owner);
    TfrmModemLights* lights = ModemLights();
    ASSERT_NE(lights, nullptr);
    lights->show();
    ShellHooks().UpdateModemLights();
    EXPECT_EQ(lights->ShownSpeed, 0u);

    remotetest::TUnitProcess unit("threaded", Dir / "unit");
    ASSERT_GT(unit.Port, 0);
    {
        TEngineSettings cs;
        cs.Caller = true;
        TThreadComm caller(cs);
        ASSERT_TRUE(caller.ConnectTo("127.0.0.1", unit.Port, 0));
        ShellHooks().UpdateModemLights();
        EXPECT_EQ(lights->ShownSpeed, 1u) << "TCP on the read-out";
        EXPECT_EQ(lights->ShownLights & (mlCD | mlOH | mlTD | mlRD), mlCD | mlOH | mlTD | mlRD);
        if (const char* shot = getenv("KYM_SHOT")) {
            lights->resize(TfrmModemLights::kPanelWidth, TfrmModemLights::kPanelHeight);
            lights->grab().save(shot);
        }
        caller.Stop();
    }
    ShellHooks().UpdateModemLights();
    EXPECT_EQ(lights->ShownSpeed, 0u);
    EXPECT_EQ(lights->ShownLights & (mlCD | mlOH), 0u);
    LinkLights() = savedLights;
    ShellHooks() = savedShell;
}

} // namespace
} // namespace kym

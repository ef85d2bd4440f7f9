// The remote directory and remote configuration windows against a unit (kymremote serve on
// 127.0.0.1) through both engines: listing, walking folders, Get, Delete, Execute, hostile
// names, the tracking record and the stored configurations sent with Transmit.
#include <gtest/gtest.h>

#include <cstdlib>

#include <QApplication>
#include <QButtonGroup>
#include <QListWidget>
#include <QAbstractButton>

#include "platform/sys/paths.h"
#include "platform/sys/registry.h"
#include "platform/ui/qtstrings.h"
#include "remote/fRemoteDir.h"
#include "remote/uCommunications.h"
#include "remote/uRemoteRecords.h"
#include "remote/uThreadComm.h"
#include "tests/remote/remote_peers.h"

namespace kym {
namespace {
using namespace remotetest;

// Qt widgets need one QApplication per process, so an existing one is reused and otherwise one is
// made and kept until the process ends.
QApplication* App()
{
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return app;
    // QApplication keeps references to argc and argv for its whole life, so they are static; plain
    // locals would dangle once this function returns.
    static int argc = 1;
    static char name[] = "remote_tests";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
}

TEST(RemoteDirectoryWindow, WalkingFoldersAndPlainNames)
{
    // The last part of a mask is its file pattern and stays, while the name changes the folder
    // before it: ".." on ".\Pages\Sub\*.*" drops Sub, and "Sub" on ".\Pages\*.*" adds it. At a
    // root ".." changes nothing, and "." stays in place. A name holding a separator or a drive
    // colon is refused, because it could lead out of the listed folder.
    struct Case {
        const char *mask, *name, *result;
        bool ok;
    } cases[] = {
        {".\\Pages\\Sub\\*.*", "..", ".\\Pages\\*.*", true},
        {".\\*.*", "..", "\\*.*", true},
        {"\\*.*", "..", "\\*.*", true},
        {"C:\\*.gbp", "..", "C:\\*.gbp", true},
        {".\\Pages\\*.*", "Sub", ".\\Pages\\Sub\\*.*", true},
        {".\\Pages\\*.*", ".", ".\\Pages\\*.*", true},
        {".\\Pages\\*.*", "..\\..\\etc", "", false},
        {".\\Pages\\*.*", "a/b", "", false},
        {".\\Pages\\*.*", "C:", "", false},
    };
    for (const Case& c : cases) {
        AnsiString mask;
        EXPECT_EQ(WalkMask(c.mask, c.name, mask), c.ok) << c.mask << " " << c.name;
        // A refusal promises only the false return, so the mask is compared for accepted names
        // alone.
        if (c.ok)
            EXPECT_EQ(mask, c.result) << c.mask << " " << c.name;
    }
}

// Two data roots under one temporary folder: Local belongs to this process and its windows,
// UnitRoot to the unit process. The test parameter names the engine, and the unit is started with
// the same name as the engine made here.
class RemoteWindows : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        App();
        // The process id keeps parallel runs apart and the counter keeps tests within one run
        // apart.
        Base = fs::temp_directory_path() / ("kym_rwin_" + std::to_string(getpid()) + "_" + std::to_string(Counter++));
        fs::remove_all(Base);
        Local = Base / "local";
        UnitRoot = Base / "unit";
        fs::create_directories(Local / "reg");
        SetDataRoot(Local.string() + "/");
        // Set together with the data root before any window or engine exists, so that registry
        // values written by the tests stay in the temporary folder.
        setenv("KYM_REGISTRY_DIR", (Local / "reg").c_str(), 1);
        WriteAll(UnitRoot / "Pages" / "a.scd", "schedule");
        WriteAll(UnitRoot / "Pages" / "b.gbp", "page");
        WriteAll(UnitRoot / "Pages" / "Sub" / "c.gbp", "sub page");
        Unit = std::make_unique<TUnitProcess>(GetParam(), UnitRoot);
        // Without a port there is nothing to connect to, so setup stops here; TearDown still runs
        // and copes with an empty Engine.
        ASSERT_GT(Unit->Port, 0);
        TEngineSettings settings;
        settings.Caller = true;
        settings.Unit = 111111;
        if (std::string(GetParam()) == "threaded") {
            auto t = std::make_unique<TThreadComm>(settings);
            ASSERT_TRUE(t->ConnectTo("127.0.0.1", Unit->Port));
            Engine = std::move(t);
        } else {
            auto m = std::make_unique<TCommObject>(settings);
            ASSERT_TRUE(m->ConnectTo("127.0.0.1", Unit->Port));
            Engine = std::move(m);
        }
    }
    // The engine goes first, while its peer still runs, then the unit, and the folders only once
    // neither can be using them.
    void TearDown() override
    {
        Engine.reset();
        Unit.reset();
        unsetenv("KYM_REGISTRY_DIR");
        SetDataRoot("");
        fs::remove_all(Base);
    }
    // Sorted, so an index in the result is not a row of the list; Row gives that.
    static std::vector<AnsiString> Names(QListWidget* lb)
    {
        std::vector<AnsiString> names;
        for (int i = 0; i < lb->count(); ++i)
            names.push_back(DirectoryLineName(QStringToAnsi(lb->item(i)->text())));
        std::sort(names.begin(), names.end());
        return names;
    }
    // The first row whose line carries this name, or -1 when none does.
    static int Row(QListWidget* lb, const AnsiString& name)
    {
        for (int i = 0; i < lb->count(); ++i)
            if (DirectoryLineName(QStringToAnsi(lb->item(i)->text())) == name)
                return i;
        return -1;
    }
    fs::path Base, Local, UnitRoot;
    std::unique_ptr<TUnitProcess> Unit;
    std::unique_ptr<TPacketEngine> Engine;
    static inline int Counter = 0;
};

// The steps build on each other: every one expects the window back at Pages, and Execute needs
// b.gbp, which Delete then removes.
TEST_P(RemoteWindows, DirectoryListsWalksGetsDeletesAndExecutes)
{
    TfrmRemoteDir dir;
    std::vector<AnsiString> asked, told;
    // Every question is recorded and answered No, so whatever needs a Yes must not happen.
    dir.Ask = [&asked](const AnsiString& q, bool) {
        asked.push_back(q);
        return TAnswer::No;
    };
    dir.Tell = [&told](const AnsiString& m) { told.push_back(m); };
    // The window gets a plain pointer; the fixture owns the engine and outlives the window, which
    // is local to the test.
    dir.Attach(".\\Pages\\*.*", Engine.get());
    dir.Refresh();
    const std::vector<AnsiString> top = Names(dir.lb);
    EXPECT_NE(std::find(top.begin(), top.end(), "a.scd"), top.end());
    EXPECT_NE(std::find(top.begin(), top.end(), "Sub"), top.end());

    // A file line does nothing; a folder walks in, ".." walks back.
    dir.lbDblClick(Row(dir.lb, "a.scd"));
    EXPECT_EQ(dir.Mask(), ".\\Pages\\*.*");
    dir.lbDblClick(Row(dir.lb, "Sub"));
    EXPECT_EQ(dir.Mask(), ".\\Pages\\Sub\\*.*");
    EXPECT_NE(Row(dir.lb, "c.gbp"), -1);
    // A listing need not hold "..", so without it the window is attached to Pages again; either
    // way the next steps start there.
    if (int up = Row(dir.lb, ".."); up >= 0) {
        dir.lbDblClick(up);
        EXPECT_EQ(dir.Mask(), ".\\Pages\\*.*");
    } else {
        dir.Attach(".\\Pages\\*.*", Engine.get());
        dir.Refresh();
    }

    // Get: no dependants; the file arrives under the same name here.
    dir.lb->item(Row(dir.lb, "a.scd"))->setSelected(true);
    // SetUp makes no Pages folder on the local side, so Get has to create it as well as fetch the
    // file.
    dir.btnGetClick();
    EXPECT_EQ(ReadAll(Local / "Pages" / "a.scd"), "schedule");

    // Execute: a schedule goes without asking, a page only after Yes (here No).
    dir.lb->clearSelection();
    dir.lb->item(Row(dir.lb, "a.scd"))->setSelected(true);
    dir.lb->item(Row(dir.lb, "b.gbp"))->setSelected(true);
    asked.clear();
    dir.btnExecuteClick();
    // Exactly one question for two selected files: b.gbp caused it, and a.scd went without one.
    EXPECT_EQ(asked, (std::vector<AnsiString>{"Only schedules should be executed.\r\nAre you sure?"}));
    EXPECT_EQ(Unit->ReadLine(kUnitLineDeadlineMs), "command 0 .\\Pages\\a.scd");

    // Delete.
    dir.lb->clearSelection();
    dir.lb->item(Row(dir.lb, "b.gbp"))->setSelected(true);
    dir.btnDeleteClick();
    EXPECT_FALSE(fs::exists(UnitRoot / "Pages" / "b.gbp"));
    EXPECT_EQ(Row(dir.lb, "b.gbp"), -1) << "the list was refreshed";

    // A hostile listing name is refused and nothing is asked for.
    dir.lb->clearSelection();
    // The line is put straight into the list, in the listing's own format, so that the window
    // reads the name back as if the unit had sent it.
    dir.lb->addItem(AnsiToQString(FormatDirectoryLine(TDirectoryEntry{"..\\..\\secret", 5, 0})));
    dir.lb->item(dir.lb->count() - 1)->setSelected(true);
    told.clear();
    dir.btnGetClick();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("..\\..\\secret"), AnsiString::npos);
    // This is where the name would lead: two folders up from Local/Pages is Base.
    EXPECT_FALSE(fs::exists(Base / "secret"));
}

TEST_P(RemoteWindows, ConfigurationSendsTrackingAndStoredConfigurations)
{
    // The length is given because the record holds zero bytes, at which a plain literal would end.
    EXPECT_EQ(BuildTracking(TTrackingRecord{}), std::string("\x14\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20));
    // A stored configuration with a file, a key and its change flag; another with a change
    // flag but no key sends only its file.
    WriteAll(Local / "cfg.txt", "config file");
    WriteAll(Local / "only.txt", "only file");
    {
        // The block closes the registry object before the window reads the stored configurations.
        TRegistry reg(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey("\\Software\\Halvane\\Vorta\\Remote Configurations\\1", true));
        // The value with an empty name is the key's default and becomes the text in the list;
        // configuration 2 has none and is shown by its key name, "2".
        reg.WriteString("", "Weather set");
        reg.WriteString("RegKey", "\\Software\\Test\\Cfg");
        reg.WriteString("ChangeKey", "Changed");
        reg.WriteString("File", ".\\cfg.txt");
        ASSERT_TRUE(reg.OpenKey("\\Software\\Halvane\\Vorta\\Remote Configurations\\2", true));
        reg.WriteString("ChangeKey", "Ignored");
        reg.WriteString("File", ".\\only.txt");
        // This is the key configuration 1 names in RegKey, so its Colour value is what should
        // reach the unit.
        ASSERT_TRUE(reg.OpenKey("\\Software\\Test\\Cfg", true));
        reg.WriteString("Colour", "blue");
    }
    TfrmRemoteConfig config;
    std::vector<AnsiString> told;
    config.Tell = [&told](const AnsiString& m) { told.push_back(m); };
    config.Attach(Engine.get());
    ASSERT_EQ(config.lbOther->count(), 2);
    EXPECT_EQ(QStringToAnsi(config.lbOther->item(0)->text()), "Weather set");
    EXPECT_EQ(QStringToAnsi(config.lbOther->item(1)->text()), "2");
    ASSERT_EQ(config.Stored.size(), 2u);
    EXPECT_EQ(config.Stored[1].File, ".\\only.txt");
    EXPECT_EQ(config.Stored[1].RegKey, "");
    config.lbOther->item(0)->setSelected(true);
    config.lbOther->item(1)->setSelected(true);
    config.btnTransmitClick();
    EXPECT_EQ(ReadAll(UnitRoot / "cfg.txt"), "config file");
    // The wait ends after 250 pumps at the latest, so a file that never comes fails the next check
    // instead of hanging the test.
    for (int i = 0; i < 250 && ReadAll(UnitRoot / "only.txt").empty(); ++i)
        Engine->Pump(20); // the unit finishes the last file after its answer
    EXPECT_EQ(ReadAll(UnitRoot / "only.txt"), "only file");
    // The unit's registry is read from the file under its own root, which shows that the values
    // crossed the link and were not merely set locally.
    const std::string unitRegistry = ReadAll(UnitRoot / "registry" / "HKLM.reg");
    EXPECT_NE(unitRegistry.find("\"Colour\"=\"blue\""), std::string::npos);
    EXPECT_NE(unitRegistry.find("\"Changed\"=dword:00000001"), std::string::npos);
    // Configuration 2 has no RegKey, so there is no key to hold its change flag and the flag's
    // name must not appear.
    EXPECT_EQ(unitRegistry.find("Ignored"), std::string::npos);

    config.grpTrackMethod->button(2)->setChecked(true);  // every display
    config.grpTrackOnline->button(2)->setChecked(true);  // on
    EXPECT_TRUE(config.btnOKClick());
    EXPECT_EQ(told.back(), "Remote Configuration Set"); // the unit acknowledged the class 27 record

    // Without a link the same OK reports the failure.
    TfrmRemoteConfig offline;
    // The messages go on the same list, so back() below must be the one this window just added.
    offline.Tell = [&told](const AnsiString& m) { told.push_back(m); };
    EXPECT_FALSE(offline.btnOKClick());
    // Only the fixed opening of 63 characters is compared; what follows it is left open.
    EXPECT_EQ(told.back().substr(0, 63), "There was an error while trying to set the remote configuration");
}

// Both window tests run once per engine, four runs in all.
INSTANTIATE_TEST_SUITE_P(Engines, RemoteWindows, ::testing::Values("threaded", "main"));

} // namespace
} // namespace kym

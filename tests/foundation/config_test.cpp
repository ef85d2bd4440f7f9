/*
 * Checks that TConfig keeps its settings and remote profiles in the registry and turns them into a
 * readable report. Most tests follow one path: fill a TConfig or write raw values through
 * TRegistry, call Save or Load, then look at the result from the other side, either as raw values
 * or in a second TConfig. The fixture points the registry files and the data root at a fresh
 * temporary folder, so tests see no values from each other. CurrentRemoteConfig is shared by the
 * whole process and points into a profile list, so several tests check that it moves or clears
 * when that list changes.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "foundation/uBase64.h"
#include "foundation/uConfig.h"
#include "platform/rtl/exceptions.h"
#include "platform/sys/files.h"
#include "platform/sys/paths.h"
#include "platform/sys/registry.h"

namespace kym {
namespace {

// The leading backslash makes the path start at the root. The tests depend on this when one
// TRegistry object opens several full paths in turn.
const char kKey[] = "\\Software\\Halvane\\Vorta";

// Gives the full path of a subkey. The argument must bring its own leading backslash:
// "\\Remote\\0" gives \Software\Halvane\Vorta\Remote\0, and no argument gives the settings key
// itself.
AnsiString Key(const AnsiString& sub = AnsiString())
{
    return AnsiString(kKey) + sub;
}

// Copies the whole stream by pointer and length, so the bytes need no terminating zero and the
// current read position does not matter.
AnsiString StreamText(TMemoryStream& stream)
{
    return AnsiString(reinterpret_cast<const char*>(stream.Memory()), size_t(stream.Size()));
}

// Every test gets its own registry files and data root.
class ConfigTest : public ::testing::Test {
protected:
    // Runs before each test body, so both redirections are in place before a test makes its first
    // TRegistry or TConfig.
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so the string must be writable, and
        // afterwards it holds the real folder name.
        AnsiString pattern = TempFolder() + "kym-config-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Dir = pattern + "/";
        // The last argument, 1, replaces a value the variable may already have in the environment.
        setenv("KYM_REGISTRY_DIR", (Dir + "registry").c_str(), 1);
        SetDataRoot(Dir);
    }
    // Both redirections are undone before the folder is deleted, so nothing that runs later is
    // pointed at a folder that has gone.
    void TearDown() override
    {
        unsetenv("KYM_REGISTRY_DIR");
        SetDataRoot(AnsiString());
        std::filesystem::remove_all(Dir);
    }

    // Ends in a slash, so file names are appended to it directly.
    AnsiString Dir;
};

// Runs each pair in both directions, then tries input that only the decoder has to cope with.
TEST(Base64Form, StandardPaddingAndOlderStoredForm)
{
    // The lengths cover each padding case: one byte left over gives two "=", two bytes give one,
    // and a multiple of three gives none.
    struct Case {
        const char* plain;
        const char* encoded;
    } cases[] = {{"", ""}, {"a", "YQ=="}, {"xy", "eHk="}, {"xyz", "eHl6"}, {"secret", "c2VjcmV0"}};
    for (const Case& c : cases) {
        EXPECT_EQ(Base64Encode(c.plain), c.encoded) << c.plain;
        EXPECT_EQ(Base64Decode(c.encoded), c.plain) << c.plain;
    }
    // The whole result is empty, not just the part after the bad character: "c2Vj" alone would
    // decode to "sec".
    EXPECT_EQ(Base64Decode("c2Vj!mV0="), ""); // a character outside the alphabet
    // The first "=" ends the data, so what follows is ignored even though its letters belong to
    // the alphabet.
    EXPECT_EQ(Base64Decode("eHl6=junk"), "xyz");
    EXPECT_EQ(Base64Decode("eHk=="), "xy"); // the form older units stored, with one "=" more
}

// With nothing stored, Load fills in the defaults, makes one profile and writes it out itself; no
// Save is called here.
TEST_F(ConfigTest, EmptyRegistryGivesDefaultsAndAProfileUnderCurrentUser)
{
    TConfig config;
    config.Load(kKey);

    EXPECT_EQ(config.MasterSchedule, ".\\Schedule.scd");
    EXPECT_EQ(config.DirectoryPages, ".\\Pages\\");
    EXPECT_EQ(config.DirectorySched, ".\\Pages\\");
    EXPECT_EQ(config.DirectoryGraphics, ".\\Graphics\\");
    EXPECT_EQ(config.LogFrequency, lfWeekly);
    EXPECT_TRUE(config.AutoLoadPellorin);
    EXPECT_TRUE(config.MouseVisible);
    EXPECT_TRUE(config.SchedulerAccess);
    EXPECT_EQ(config.DuckVolume, 100);
    EXPECT_EQ(config.RebootDays, 127);
    EXPECT_FALSE(config.RebootOn);

    ASSERT_EQ(config.ProfileCount(), 1);
    EXPECT_EQ(config.Profiles[0], "Default");
    // These compare pointers: the current profile and the shared CurrentRemoteConfig must be the
    // very object in the list, not a copy of it.
    EXPECT_EQ(config.CurrentProfile, config.Profile(0));
    EXPECT_EQ(CurrentRemoteConfig, config.Profile(0));
    EXPECT_EQ(config.Profile(0)->AnswerRings, 2);
    EXPECT_EQ(config.Profile(0)->DialAttempts, 1);
    EXPECT_TRUE(config.Profile(0)->Creation);

    // The profile carries its list name, so it is still "Default" at the next start.
    EXPECT_EQ(config.Profile(0)->Name, "Default");
    TRegistry user(HKEY_CURRENT_USER);
    ASSERT_TRUE(user.OpenKey(Key("\\Remote\\0"), false));
    // An empty name reads the unnamed value of the key, which is where the profile's list name is
    // kept.
    EXPECT_EQ(user.ReadString(""), "Default");
    EXPECT_EQ(user.ReadString("Password"), "");
    EXPECT_EQ(user.ReadInteger("AnswerRings"), 2);
    ASSERT_TRUE(user.OpenKey(Key("\\Remote"), false));
    // "Default" under Remote holds the index of the current profile, so 0 means the first one.
    EXPECT_EQ(user.ReadInteger("Default"), 0);
    // The fallback to the current user must not create the settings key for the machine as well.
    EXPECT_FALSE(TRegistry(HKEY_LOCAL_MACHINE).KeyExists(kKey));

    // A second object on the same registry stands for the next start. It must find the stored
    // profile and not add another beside it.
    TConfig again;
    again.Load(kKey);
    ASSERT_EQ(again.ProfileCount(), 1);
    EXPECT_EQ(again.Profiles[0], "Default");
    EXPECT_EQ(again.Profile(0)->Name, "Default");

    // Both lists are emptied because the shared pointer may refer to a profile of either object;
    // once both are gone it has to be null.
    config.ClearProfiles();
    again.ClearProfiles();
    EXPECT_EQ(CurrentRemoteConfig, nullptr);
}

// Saves a full configuration, checks the raw stored forms, then loads it into a fresh object. Many
// fields are set away from the defaults that the empty registry test expects, so a field that Save
// or Load skips shows up as a difference.
TEST_F(ConfigTest, SaveAndLoadKeepEveryFieldAndThePasswordForms)
{
    TConfig config;
    config.Printer = "Office Laser";
    config.Password = "abc";
    config.PasswordOn = true;
    config.MasterSchedule = ".\\Main.scd";
    config.TrackingCode = "T1";
    config.DirectoryPages = ".\\P\\";
    config.DirectorySched = ".\\S\\";
    config.DirectoryGraphics = ".\\G\\";
    config.InterruptionSchedule = ".\\Break.xml";
    config.WeatherInterface = "Davis (wxlink_davis.so)";
    // A negative port has to come back with its sign.
    config.WeatherPort = -2;
    // The zero in the middle shows that the block is kept by its length and is not cut short like
    // a string.
    config.WeatherConfig = {1, 2, 0, 3};
    config.OverlayInterface = "MCI (vidwin_mci.so)";
    config.SwitcherInterface = "Sw";
    config.ContactInterface = "Cc";
    // The numbers 1 and 9 leave a gap on purpose: each entry has its own numbered value, and
    // reading must not stop at the first missing number.
    config.VCRInterfaces.SetValue("1", "First deck");
    config.VCRInterfaces.SetValue("9", "Ninth deck");
    config.DuckDevice = "Line";
    config.DuckVolume = 40;
    config.DuckAllDevices = true;
    config.SampleRate = 44100;
    config.TrackingDevices = tdPrinter | tdDisk;
    config.TrackingMethod = tmSummary;
    config.LogFrequency = lfDaily;
    config.MouseVisible = false;
    config.SchedulerAccess = false;
    config.ReloadPages = false;
    config.TrackRemote = true;
    config.AutoHideEditor = true;
    config.AutoLoadPellorin = false;
    config.RebootOn = true;
    config.RebootRandom = true;
    // One eighth is exact in binary, so it can be compared below without a tolerance.
    config.RebootTime = 0.125;
    // 0x41 sets the lowest and the highest of the seven bits that make up the default of 127, so
    // losing either end of the mask would be noticed.
    config.RebootDays = 0x41;
    auto unit = std::make_unique<TRemoteConfig>();
    unit->Name = "Lobby";
    unit->Password = "secret";
    unit->RemoteMethod = 1;
    unit->RemotePort = 8110;
    unit->AnswerRings = 5;
    unit->DialAttempts = 3;
    unit->ConfigData = {9, 8, 7};
    unit->OneWay = 77;
    // OneWay is stored only while this flag is set; the number alone does not show whether a value
    // exists.
    unit->OneWayPresent = true;
    unit->Creation = false;
    // The list takes ownership and leaves unit empty, so from here on the profile is reached
    // through config.Profile(0).
    config.AddProfile("Lobby", std::move(unit));
    config.AddProfile("Spare", std::make_unique<TRemoteConfig>());
    // Choosing the second profile makes the stored index 1, which cannot be mistaken for the
    // fallback to the first.
    config.CurrentProfile = config.Profile(1);
    config.Save(kKey);

    TRegistry machine(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(machine.OpenKey(kKey, false));
    EXPECT_EQ(machine.ReadString("Password"), "bcd"); // every code raised by one
    ASSERT_TRUE(machine.OpenKey(Key("\\Remote\\0"), false));
    // Profile passwords are stored as Base64, unlike the system password above, which is shifted
    // by one. Load must undo the right form for each.
    EXPECT_EQ(machine.ReadString("Password"), "c2VjcmV0");
    ASSERT_TRUE(machine.OpenKey(Key("\\Remote"), false));
    EXPECT_EQ(machine.ReadInteger("Default"), 1);
    struct stat st {};
    ASSERT_EQ(stat(RegistryFileName(HKEY_LOCAL_MACHINE).c_str(), &st), 0);
    // The mask drops the file type bits. What remains must be read and write for the owner and
    // nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A fresh object is used so that a value Load fails to read cannot pass by still being in
    // memory.
    TConfig back;
    back.Load(kKey);
    EXPECT_EQ(back.Printer, "Office Laser");
    EXPECT_EQ(back.Password, "abc");
    EXPECT_TRUE(back.PasswordOn);
    EXPECT_EQ(back.MasterSchedule, ".\\Main.scd");
    EXPECT_EQ(back.TrackingCode, "T1");
    EXPECT_EQ(back.DirectoryPages, ".\\P\\");
    EXPECT_EQ(back.DirectorySched, ".\\S\\");
    EXPECT_EQ(back.DirectoryGraphics, ".\\G\\");
    EXPECT_EQ(back.InterruptionSchedule, ".\\Break.xml");
    EXPECT_EQ(back.WeatherInterface, "Davis (wxlink_davis.so)");
    EXPECT_EQ(back.WeatherPort, -2);
    EXPECT_EQ(back.WeatherConfig, (std::vector<uint8_t>{1, 2, 0, 3}));
    EXPECT_EQ(back.OverlayInterface, "MCI (vidwin_mci.so)");
    EXPECT_EQ(back.SwitcherInterface, "Sw");
    EXPECT_EQ(back.ContactInterface, "Cc");
    // Each entry ends in a line break, the last one too, and the gap between 1 and 9 is not filled
    // with empty entries.
    EXPECT_EQ(back.VCRInterfaces.Text(), "1=First deck\r\n9=Ninth deck\r\n");
    EXPECT_EQ(back.DuckDevice, "Line");
    EXPECT_EQ(back.DuckVolume, 40);
    EXPECT_TRUE(back.DuckAllDevices);
    EXPECT_EQ(back.SampleRate, 44100);
    // Both device flags together make 3.
    EXPECT_EQ(back.TrackingDevices, 3);
    EXPECT_EQ(back.TrackingMethod, tmSummary);
    EXPECT_EQ(back.LogFrequency, lfDaily);
    EXPECT_FALSE(back.MouseVisible);
    EXPECT_FALSE(back.SchedulerAccess);
    EXPECT_FALSE(back.ReloadPages);
    EXPECT_TRUE(back.TrackRemote);
    EXPECT_TRUE(back.AutoHideEditor);
    EXPECT_FALSE(back.AutoLoadPellorin);
    EXPECT_TRUE(back.RebootOn);
    EXPECT_TRUE(back.RebootRandom);
    EXPECT_EQ(back.RebootTime, 0.125);
    EXPECT_EQ(back.RebootDays, 0x41);

    ASSERT_EQ(back.ProfileCount(), 2);
    EXPECT_EQ(back.Profiles[0], "Lobby");
    // The stored index is turned back into a pointer into the new object's own list.
    EXPECT_EQ(back.CurrentProfile, back.Profile(1));
    const TRemoteConfig& lobby = *back.Profile(0);
    EXPECT_EQ(lobby.Password, "secret");
    EXPECT_EQ(lobby.RemoteMethod, 1);
    EXPECT_EQ(lobby.RemotePort, 8110);
    EXPECT_EQ(lobby.AnswerRings, 5);
    EXPECT_EQ(lobby.DialAttempts, 3);
    EXPECT_EQ(lobby.ConfigData, (std::vector<uint8_t>{9, 8, 7}));
    EXPECT_TRUE(lobby.OneWayPresent);
    EXPECT_EQ(lobby.OneWay, 77);
    EXPECT_FALSE(lobby.Creation);
    // The profile saved without a one-way value or a block must come back without them, not with
    // zeros in their place.
    EXPECT_FALSE(back.Profile(1)->OneWayPresent);
    EXPECT_EQ(back.Profile(1)->ConfigSize(), 0);
}

// Saves twice over the same keys. The first Save stores the optional values, so the second passes
// only if it deletes them; merely not writing them would leave the old ones behind.
TEST_F(ConfigTest, OptionalValuesAreDeletedWhenOff)
{
    TConfig config;
    config.RebootOn = true;
    config.WeatherPort = 1;
    config.WeatherConfig = {5};
    config.VCRInterfaces.SetValue("3", "Deck");
    auto profile = std::make_unique<TRemoteConfig>();
    profile->ConfigData = {1};
    profile->OneWayPresent = true;
    config.AddProfile("P", std::move(profile));
    config.Save(kKey);

    config.RebootOn = false;
    config.WeatherPort = 0; // a block without a port is not kept
    config.VCRInterfaces.Clear();
    // Empties the profile's block, which must remove the stored value and not leave one of zero
    // length.
    config.Profile(0)->FreeConfigData();
    config.Profile(0)->OneWayPresent = false;
    config.Save(kKey);

    TRegistry machine(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(machine.OpenKey(kKey, false));
    // RebootDays and RebootRandom go with Reboot although only RebootOn was cleared, and the
    // weather block goes although the field still holds {5}. Printer was never set, so an empty
    // name has no value at all.
    for (const char* gone : {"Reboot", "RebootDays", "RebootRandom", "Weather Config", "VCR Interface 3", "Printer"})
        EXPECT_FALSE(machine.ValueExists(gone)) << gone;
    EXPECT_TRUE(machine.ValueExists("VCR Interface")); // always written, empty when none
    ASSERT_TRUE(machine.OpenKey(Key("\\Remote\\0"), false));
    EXPECT_FALSE(machine.ValueExists("Remote Config"));
    EXPECT_FALSE(machine.ValueExists("One Way"));
}

// Covers both directions: Load builds the list from the numbered subkeys, and Save makes the
// subkeys match the list, removing those beyond its end.
TEST_F(ConfigTest, ProfileListFollowsTheRegistry)
{
    {
        TRegistry machine(HKEY_LOCAL_MACHINE);
        for (int n = 0; n < 4; ++n) {
            // The second argument, true, creates the subkey when it is missing; elsewhere false is
            // passed so that a missing key fails the assertion.
            ASSERT_TRUE(machine.OpenKey(Key("\\Remote\\") + std::to_string(n), true));
            machine.WriteString("", "Unit " + std::to_string(n));
        }
        ASSERT_TRUE(machine.OpenKey(Key("\\Remote"), false));
        // The index counts from 0, so 2 selects the third profile, "Unit 2".
        machine.WriteInteger("Default", 2);
    }
    TConfig config;
    config.Load(kKey);
    ASSERT_EQ(config.ProfileCount(), 4);
    EXPECT_EQ(config.CurrentProfile->Name, "Unit 2");

    // Two profiles saved where four subkeys were: the last two go.
    config.CurrentProfile = config.Profile(0);
    // Both pointers referred to "Unit 2", which is about to leave the list, so they are moved off
    // it first.
    CurrentRemoteConfig = nullptr;
    // The higher index goes first, because deleting entry 2 would move entry 3 down into its
    // place.
    config.Profiles.Delete(3);
    config.Profiles.Delete(2);
    config.Save(kKey);
    TRegistry machine(HKEY_LOCAL_MACHINE);
    EXPECT_TRUE(machine.KeyExists(Key("\\Remote\\1")));
    EXPECT_FALSE(machine.KeyExists(Key("\\Remote\\2")));
    EXPECT_FALSE(machine.KeyExists(Key("\\Remote\\3")));

    // A "Default" beyond the list makes the first profile current.
    ASSERT_TRUE(machine.OpenKey(Key("\\Remote"), false));
    machine.WriteInteger("Default", 5);
    // Loading again into the same object replaces its list: two profiles are expected, not the two
    // old ones plus two more.
    config.Load(kKey);
    ASSERT_EQ(config.ProfileCount(), 2);
    EXPECT_EQ(config.CurrentProfile, config.Profile(0));
    EXPECT_EQ(CurrentRemoteConfig, config.Profile(0));
}

// In the older layout one profile's values lie directly in the settings key, with no Remote
// subkey. Load must move them to Remote\0 and delete the originals, while Password and Track
// Remote, which share the key but belong to the settings, stay where they are.
TEST_F(ConfigTest, OlderLayoutMovesIntoRemoteZeroAndKeepsTheSettingsOwnValues)
{
    {
        TRegistry machine(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(machine.OpenKey(kKey, true));
        machine.WriteInteger("Remote Method", 0);
        machine.WriteInteger("Remote Port", -3);
        machine.WriteInteger("AnswerRings", 6);
        machine.WriteInteger("DialAttempts", 4);
        machine.WriteBool("Creation", false);
        machine.WriteInteger("One Way", 12);
        // The closing zero counts as data, so the moved block must be 3 bytes long and not 2.
        const uint8_t block[] = {'9', '6', 0};
        machine.WriteBinaryData("Remote Config", block, sizeof block);
        // This is the system password in its shifted form. Taken for a profile value it would be
        // moved away, and read as Base64 it would not give "abc".
        machine.WriteString("Password", "bcd");
        machine.WriteBool("Track Remote", true);
    }
    TConfig config;
    config.Load(kKey);
    EXPECT_EQ(config.Password, "abc");
    EXPECT_TRUE(config.TrackRemote);
    ASSERT_EQ(config.ProfileCount(), 1);
    // The older layout here holds no profile name, so the moved profile gets the same name as one
    // made from nothing.
    EXPECT_EQ(config.Profiles[0], "Default");
    const TRemoteConfig& moved = *config.Profile(0);
    EXPECT_EQ(moved.RemotePort, -3);
    EXPECT_EQ(moved.AnswerRings, 6);
    EXPECT_EQ(moved.DialAttempts, 4);
    EXPECT_FALSE(moved.Creation);
    EXPECT_EQ(moved.OneWay, 12);
    EXPECT_EQ(moved.ConfigSize(), 3);

    TRegistry machine(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(machine.OpenKey(kKey, false));
    for (const char* gone : {"Remote Method", "Remote Port", "AnswerRings", "DialAttempts", "Creation", "One Way",
                             "Remote Config"})
        EXPECT_FALSE(machine.ValueExists(gone)) << gone;
    // Still shifted exactly once. Storing the raw text as if it were plain would have shifted it
    // again, to "cde".
    EXPECT_EQ(machine.ReadString("Password"), "bcd");
    EXPECT_TRUE(machine.ReadBool("Track Remote"));
    ASSERT_TRUE(machine.OpenKey(Key("\\Remote\\0"), false));
    EXPECT_EQ(machine.ReadInteger("Remote Port"), -3);

    // The next start finds the moved profile and the system password unchanged.
    TConfig again;
    again.Load(kKey);
    ASSERT_EQ(again.ProfileCount(), 1);
    EXPECT_EQ(again.Profile(0)->RemotePort, -3);
    EXPECT_EQ(again.Password, "abc");
    EXPECT_TRUE(again.TrackRemote);
}

// Loads into an object that already holds other values, to tell apart three outcomes: a stored
// value is read, a missing one is reset to its default, and some fields keep what they had.
TEST_F(ConfigTest, MissingValuesResetOnlyTheirOwnFields)
{
    {
        TRegistry machine(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(machine.OpenKey(kKey, true));
        // Only the numbered value is written, without the plain "VCR Interface" value that Save
        // adds, and the entry must still be found.
        machine.WriteString("VCR Interface 7", "Deck seven");
        machine.WriteString("DirectoryPages", ".\\Elsewhere\\");
    }
    TConfig config;
    config.LogFrequency = lfDaily;
    config.AutoLoadPellorin = false;
    config.TrackingMethod = tmEveryDisplay; // not among the values reset when missing
    config.DirectorySched = ".\\Old\\";
    config.Load(kKey);
    EXPECT_EQ(config.LogFrequency, lfWeekly);
    EXPECT_TRUE(config.AutoLoadPellorin);
    EXPECT_EQ(config.TrackingMethod, tmEveryDisplay);
    EXPECT_EQ(config.DirectoryPages, ".\\Elsewhere\\");
    // The fallback is the fixed default, neither the old value in the object nor the
    // ".\\Elsewhere\\" just read for the pages.
    EXPECT_EQ(config.DirectorySched, ".\\Pages\\");
    EXPECT_EQ(config.VCRInterfaces.Text(), "7=Deck seven\r\n");
    std::unique_ptr<TMemoryStream> report = config.Report();
    // Labels are padded on the left to 17 characters before the colon, so "VCR" has 14 spaces in
    // front of it.
    EXPECT_NE(StreamText(*report).find("              VCR: 7=Deck seven\r\n"), AnsiString::npos);
}

// Makes a second Load fail partway, when profiles from the first one already exist.
TEST_F(ConfigTest, ValueOfTheWrongTypeRaisesWithoutLeavingADanglingProfile)
{
    TConfig config;
    config.Load(kKey);
    // The pointer must be set at this point, or finding it null after the failure would prove
    // nothing.
    ASSERT_NE(CurrentRemoteConfig, nullptr);
    {
        TRegistry user(HKEY_CURRENT_USER);
        // The first Load created this key for the current user, so it is opened without asking for
        // it to be made.
        ASSERT_TRUE(user.OpenKey(kKey, false));
        // A string is stored where Load expects another type, which makes the read raise.
        user.WriteString("PasswordOn", "yes");
    }
    EXPECT_THROW(config.Load(kKey), ERegistryException);
    // Both pointers must be null after the exception, so that callers who catch it do not reach a
    // profile from the earlier load.
    EXPECT_EQ(CurrentRemoteConfig, nullptr);
    EXPECT_EQ(config.CurrentProfile, nullptr);
}

// Compares the complete report, so labels, padding, order and blank lines are all fixed by this
// test. The four profiles are chosen to take different branches of the remote method line.
TEST_F(ConfigTest, ReportText)
{
    TConfig config;
    config.Printer = "Laser";
    config.PasswordOn = true;
    // The exact comparison below also proves that this text stays out of the report, which says
    // only that a password is enabled.
    config.Password = "never shown";
    config.DuckVolume = 80;
    config.WeatherInterface = "Davis (wxlink_davis.so)";
    config.VCRInterfaces.SetValue("1", "Deck");
    config.TrackingMethod = tmEveryDisplay;
    config.LogFrequency = lfDaily;
    config.TrackingDevices = tdDisk;
    auto modem = std::make_unique<TRemoteConfig>();
    modem->Name = "Modem";
    modem->RemotePort = 3;
    config.AddProfile("Modem", std::move(modem));
    auto direct = std::make_unique<TRemoteConfig>();
    direct->Name = "Direct";
    // With the method left alone, the sign of the port picks the wording: 3 above is reported as
    // TAPI, while -2 becomes "Direct to COM2".
    direct->RemotePort = -2;
    // A password that is not empty is enough to report the profile as protected.
    direct->Password = "x";
    config.AddProfile("Direct", std::move(direct));
    auto tcp = std::make_unique<TRemoteConfig>();
    tcp->Name = "Net";
    tcp->RemoteMethod = 1;
    tcp->RemotePort = 8110;
    tcp->Creation = false;
    config.AddProfile("Net", std::move(tcp));
    auto other = std::make_unique<TRemoteConfig>();
    other->Name = "Odd";
    other->RemoteMethod = 7; // no method line
    config.AddProfile("Odd", std::move(other));

    std::unique_ptr<TMemoryStream> report = config.Report();
    EXPECT_EQ(StreamText(*report), "GENERAL\r\n"
                                   "          Printer: Laser\r\n"
                                   "  System Password: Enabled\r\n"
                                   "  Master Schedule: .\\Schedule.scd\r\n"
                                   "      Duck Device: \r\n"
                                   "      Duck Volume: 80%\r\n"
                                   " Scheduler Access: Enabled\r\n"
                                   "     Reload Pages: Enabled\r\n"
                                   "Auto-Hide Editors: Disabled\r\n"
                                   "Mouse on Hotspots: Visible\r\n"
                                   "\r\n"
                                   "INTERFACES\r\n"
                                   "          Weather: Davis (wxlink_davis.so)\r\n"
                                   "    Overlay Video: \r\n"
                                   "  Contact Closure: \r\n"
                                   "              VCR: 1=Deck\r\n"
                                   "     A/V Switcher: \r\n"
                                   "\r\n"
                                   "LOG\r\n"
                                   "     Track Remote: Disabled\r\n"
                                   "         Tracking: Every Display\r\n"
                                   "    Log Frequency: Daily\r\n"
                                   " Printer Tracking: Disabled\r\n"
                                   "    Disk Tracking: Enabled\r\n"
                                   "\r\n"
                                   "REMOTE CONFIGURATION #1\r\n"
                                   "     Profile Name: Modem\r\n"
                                   "    Remote Method: TAPI\r\n"
                                   "    Creation Unit: Enabled\r\n"
                                   " Password Protect: Disabled\r\n"
                                   "      Answer Ring: 2\r\n"
                                   "    Dial Attempts: 1\r\n"
                                   "\r\n"
                                   "REMOTE CONFIGURATION #2\r\n"
                                   "     Profile Name: Direct\r\n"
                                   "    Remote Method: Direct to COM2\r\n"
                                   "    Creation Unit: Enabled\r\n"
                                   " Password Protect: Enabled\r\n"
                                   "      Answer Ring: 2\r\n"
                                   "    Dial Attempts: 1\r\n"
                                   "\r\n"
                                   "REMOTE CONFIGURATION #3\r\n"
                                   "     Profile Name: Net\r\n"
                                   "    Remote Method: TCP/IP on port 8110\r\n"
                                   "    Creation Unit: Disabled\r\n"
                                   " Password Protect: Disabled\r\n"
                                   "      Answer Ring: 2\r\n"
                                   "    Dial Attempts: 1\r\n"
                                   "\r\n"
                                   "REMOTE CONFIGURATION #4\r\n"
                                   "     Profile Name: Odd\r\n"
                                   "    Creation Unit: Enabled\r\n"
                                   " Password Protect: Disabled\r\n"
                                   "      Answer Ring: 2\r\n"
                                   "    Dial Attempts: 1\r\n"
                                   "\r\n");

    // The flag takes the place of the device name, so "ALL" is printed although DuckDevice is
    // empty.
    config.DuckAllDevices = true;
    // Numbers outside the named choices must not be reported as one of them; for the log frequency
    // the whole line is left out.
    config.TrackingMethod = 9;
    config.LogFrequency = 5;
    // The stream lives only until the end of this statement, which is enough because StreamText
    // copies the bytes.
    const AnsiString text = StreamText(*config.Report());
    EXPECT_NE(text.find("      Duck Device: ALL\r\n"), AnsiString::npos);
    EXPECT_EQ(text.find("Tracking: Every"), AnsiString::npos);
    EXPECT_EQ(text.find("Log Frequency"), AnsiString::npos);
}

// Changes and then frees the original's block after cloning. Had the two shared storage, the copy
// would show the 9 or lose its bytes.
TEST(RemoteConfig, CloneCopiesTheBlockIntoItsOwn)
{
    TRemoteConfig profile;
    profile.Name = "A";
    profile.Password = "p";
    profile.ConfigData = {1, 2};
    profile.OneWayPresent = true;
    std::unique_ptr<TRemoteConfig> copy = profile.Clone();
    profile.ConfigData[0] = 9;
    profile.FreeConfigData();
    EXPECT_EQ(copy->Name, "A");
    EXPECT_EQ(copy->Password, "p");
    EXPECT_EQ(copy->ConfigData, (std::vector<uint8_t>{1, 2}));
    EXPECT_TRUE(copy->OneWayPresent);
    EXPECT_EQ(profile.ConfigSize(), 0);
}

} // namespace
} // namespace kym

/*
 * Keeps the program's settings in one object, loads and saves them in the registry and writes them
 * out as a text report. Loading takes the local machine root first and the current user root if
 * the key does not open there, then reads the numbered remote profiles or moves an older single
 * profile into the numbered layout. Saving writes the values back and removes those that no longer
 * apply, because for several of them absence itself has a meaning. The profile list owns the
 * profiles; CurrentProfile and CurrentRemoteConfig only point into it and must be reset whenever
 * it is cleared.
 */
#include "foundation/uConfig.h"

#include <utility>

#include "foundation/dutils_paths.h"
#include "foundation/dutils_routines.h"
#include "foundation/uBase64.h"
#include "platform/rtl/strings.h"

namespace kym {

namespace {

// These are appended to a key path that has no trailing delimiter, so each brings its own leading
// "\".
const char kRemoteKey[] = "\\Remote";
const char kInteractiveKey[] = "\\Interactive";
const char kDuckerKey[] = "\\Audio-Ducker";
const char kDefaultProfileName[] = "Default";
// Highest interface number that Load looks for and Save writes or deletes. Both loops must use the
// same limit, or values beyond the smaller one would be lost or left behind.
constexpr int kMaxVCRInterface = 255;

// Values of the older layout that kept one profile in the main key. "Password" and "Track
// Remote" are not among them: those names are the settings object's own values too.
const char* const kOldProfileValues[] = {
    "Remote Config", "Remote Port", "Creation", "AnswerRings", "DialAttempts", "One Way", "Remote Method",
};

TSelectPrinterHook SelectPrinterHook = nullptr;
TInternetSettingsReportHook InternetReportHook = nullptr;

// Key paths are taken from the root whether or not the caller wrote the leading "\".
AnsiString RootedKey(const AnsiString& keyPath)
{
    // "Software\X" becomes "\Software\X", and an empty path becomes "\". Load and Save open
    // several keys in turn on one registry object, so a path must not depend on the key that is
    // open at the time.
    return !keyPath.empty() && keyPath[0] == '\\' ? keyPath : "\\" + keyPath;
}

AnsiString ProfileKey(const AnsiString& keyPath, int number)
{
    // Numbers start at 0 and must run without gaps, since Load stops at the first key it cannot
    // open.
    return keyPath + kRemoteKey + "\\" + IntToStr(number);
}

AnsiString VCRValueName(int n)
{
    // The first interface has no number in its value name: 1 gives "VCR Interface", 2 gives "VCR
    // Interface 2".
    return n == 1 ? AnsiString("VCR Interface") : "VCR Interface " + IntToStr(n);
}

// The stored form of the system password: every character's code one higher.
AnsiString ShiftCodes(const AnsiString& text, int delta)
{
    AnsiString out = text;
    // The sum wraps within one byte, so +1 followed by -1 restores every character: "AB" is stored
    // as "BC", and 0xFF goes to 0x00 and back. Save passes +1 and Load -1; the two must stay
    // opposite.
    for (char& c : out)
        c = char(uint8_t(uint8_t(c) + delta));
    return out;
}

std::vector<uint8_t> ReadBlock(TRegistry& reg, const AnsiString& name)
{
    // A size of zero or less gives an empty block. Otherwise the block is cut to the number of
    // bytes really read, so it does not end in filler zeros.
    const int size = reg.GetDataSize(name);
    std::vector<uint8_t> block(size > 0 ? size_t(size) : 0);
    if (!block.empty())
        block.resize(size_t(reg.ReadBinaryData(name, block.data(), int(block.size()))));
    return block;
}

void DeleteValueIfPresent(TRegistry& reg, const AnsiString& name)
{
    if (reg.ValueExists(name))
        reg.DeleteValue(name);
}

// Readers for "read only when it exists": the field keeps its value otherwise.
void ReadStr(TRegistry& reg, const AnsiString& name, AnsiString& field)
{
    if (reg.ValueExists(name))
        field = reg.ReadString(name);
}

void ReadInt(TRegistry& reg, const AnsiString& name, int32_t& field)
{
    if (reg.ValueExists(name))
        field = reg.ReadInteger(name);
}

void ReadFlag(TRegistry& reg, const AnsiString& name, bool& field)
{
    if (reg.ValueExists(name))
        field = reg.ReadBool(name);
}

// Readers for the values whose absence means the default.
AnsiString ReadStrDef(TRegistry& reg, const AnsiString& name, const AnsiString& def)
{
    return reg.ValueExists(name) ? reg.ReadString(name) : def;
}

int32_t ReadIntDef(TRegistry& reg, const AnsiString& name, int32_t def)
{
    return reg.ValueExists(name) ? reg.ReadInteger(name) : def;
}

bool ReadFlagDef(TRegistry& reg, const AnsiString& name, bool def)
{
    return reg.ValueExists(name) ? reg.ReadBool(name) : def;
}

} // namespace

// Neither pointer owns its object: Config is set and cleared by the holder below, and
// CurrentRemoteConfig points to a profile in a TConfig list.
TConfig* Config = nullptr;
TRemoteConfig* CurrentRemoteConfig = nullptr;

namespace {

// The unit's start-up creates the settings object; it lives until the program ends.
struct TConfigHolder {
    std::unique_ptr<TConfig> Object = std::make_unique<TConfig>();
    TConfigHolder() { Config = Object.get(); }
    ~TConfigHolder()
    {
        // Config is cleared only after the object is gone, so it still holds the address while the
        // destructor of TConfig runs.
        Object.reset();
        Config = nullptr;
    }
} ConfigHolder;

} // namespace

AnsiString EnabledText(bool value)
{
    return value ? "Enabled" : "Disabled";
}

AnsiString VisibleText(bool value)
{
    return value ? "Visible" : "Hidden";
}

// The previous hook is returned so that a caller can put it back later; passing null removes the
// hook.
TSelectPrinterHook SetSelectPrinterHook(TSelectPrinterHook hook)
{
    return std::exchange(SelectPrinterHook, hook);
}

TInternetSettingsReportHook SetInternetSettingsReportHook(TInternetSettingsReportHook hook)
{
    return std::exchange(InternetReportHook, hook);
}

std::unique_ptr<TMemoryStream> InternetSettingsReport()
{
    // Null when no hook is installed, so the caller must check before using the stream.
    return InternetReportHook ? InternetReportHook() : nullptr;
}

// ---- TRemoteConfig ----

void TRemoteConfig::Assign(const TRemoteConfig& other)
{
    if (&other == this)
        return;
    Password = other.Password;
    Name = other.Name;
    RemoteMethod = other.RemoteMethod;
    RemotePort = other.RemotePort;
    AnswerRings = other.AnswerRings;
    DialAttempts = other.DialAttempts;
    OneWay = other.OneWay;
    ConfigData = other.ConfigData;
    Creation = other.Creation;
    // Copied along with OneWay, because SaveToRegistry decides by this flag whether the value is
    // written or deleted; a copy without it would save differently from its source.
    OneWayPresent = other.OneWayPresent;
}

std::unique_ptr<TRemoteConfig> TRemoteConfig::Clone() const
{
    auto copy = std::make_unique<TRemoteConfig>();
    copy->Assign(*this);
    return copy;
}

void TRemoteConfig::FreeConfigData()
{
    // Clearing alone keeps the vector's capacity; the second call asks for the memory to be given
    // back.
    ConfigData.clear();
    ConfigData.shrink_to_fit();
}

void TRemoteConfig::LoadFromRegistry(TRegistry& reg)
{
    // A fresh object supplies the defaults, so loading into a used profile leaves nothing of its
    // former content: a missing value resets its field.
    const TRemoteConfig defaults;
    // Stored text with a character outside the Base64 alphabet before the first "=" decodes to an
    // empty password, which Report shows as no password protection.
    Password = reg.ValueExists("Password") ? Base64Decode(reg.ReadString("Password")) : defaults.Password;
    // The profile name is the key's unnamed value, hence the empty value name here and in
    // SaveToRegistry.
    Name = ReadStrDef(reg, "", defaults.Name);
    RemoteMethod = ReadIntDef(reg, "Remote Method", defaults.RemoteMethod);
    RemotePort = ReadIntDef(reg, "Remote Port", defaults.RemotePort);
    AnswerRings = ReadIntDef(reg, "AnswerRings", defaults.AnswerRings);
    DialAttempts = ReadIntDef(reg, "DialAttempts", defaults.DialAttempts);
    // Presence is remembered apart from the value, so that saving does not create a "One Way"
    // value where there was none.
    OneWayPresent = reg.ValueExists("One Way");
    OneWay = OneWayPresent ? reg.ReadInteger("One Way") : defaults.OneWay;
    ConfigData = ReadBlock(reg, "Remote Config");
    Creation = ReadFlagDef(reg, "Creation", defaults.Creation);
}

void TRemoteConfig::SaveToRegistry(TRegistry& reg) const
{
    reg.WriteString("Password", Base64Encode(Password));
    reg.WriteString("", Name);
    reg.WriteInteger("Remote Method", RemoteMethod);
    reg.WriteInteger("Remote Port", RemotePort);
    reg.WriteInteger("AnswerRings", AnswerRings);
    reg.WriteInteger("DialAttempts", DialAttempts);
    // Profiles are saved under their list position, so this key may have held another profile
    // before. Optional values that this one lacks are deleted, or it would take over the other's
    // on the next load.
    if (OneWayPresent)
        reg.WriteInteger("One Way", OneWay);
    else
        DeleteValueIfPresent(reg, "One Way");
    if (!ConfigData.empty())
        reg.WriteBinaryData("Remote Config", ConfigData.data(), int(ConfigData.size()));
    else
        DeleteValueIfPresent(reg, "Remote Config");
    reg.WriteBool("Creation", Creation);
}

void TRemoteConfig::LoadFromKey(const AnsiString& keyPath, int number)
{
    TRegistry reg(HKEY_LOCAL_MACHINE);
    // The number -1 reads the key itself, which is where the older layout kept its single profile;
    // other numbers read "\Remote\<number>". When the key does not open, the fields stay as they
    // are.
    const AnsiString key = number == -1 ? RootedKey(keyPath) : ProfileKey(RootedKey(keyPath), number);
    if (reg.OpenKeyReadOnly(key))
        LoadFromRegistry(reg);
}

std::unique_ptr<TMemoryStream> TRemoteConfig::Report() const
{
    auto stream = std::make_unique<TMemoryStream>();
    WriteStreamLine(*stream, "     Profile Name: " + Name);
    // With method 0 the sign of the port selects the kind of link: 0 is disabled, a positive
    // number is TAPI, and a negative one is a direct serial port, so -3 prints "Direct to COM3".
    // The widening to 64 bits lets even the lowest 32-bit value be negated. A method other than 0
    // or 1 prints no method line.
    if (RemoteMethod == 0) {
        if (RemotePort == 0)
            WriteStreamLine(*stream, "    Remote Method: Disabled");
        else if (RemotePort < 0)
            WriteStreamLine(*stream, "    Remote Method: Direct to COM" + IntToStr(-int64_t(RemotePort)));
        else
            WriteStreamLine(*stream, "    Remote Method: TAPI");
    } else if (RemoteMethod == 1) {
        WriteStreamLine(*stream, "    Remote Method: TCP/IP on port " + IntToStr(RemotePort));
    }
    WriteStreamLine(*stream, "    Creation Unit: " + EnabledText(Creation));
    WriteStreamLine(*stream, " Password Protect: " + EnabledText(!Password.empty()));
    WriteStreamLine(*stream, "      Answer Ring: " + IntToStr(AnswerRings));
    WriteStreamLine(*stream, "    Dial Attempts: " + IntToStr(DialAttempts));
    return stream;
}

// ---- TConfig ----

TConfig::TConfig()
{
    // From here on, removing an entry from the list destroys its profile, which is why AddProfile
    // releases its pointer to the list.
    Profiles.SetOwnsObjects(true);
}

TConfig::~TConfig()
{
    // Goes through ClearProfiles and not just the list's own clean-up, because the global
    // CurrentRemoteConfig outlives this object and must not keep pointing to a destroyed profile.
    ClearProfiles();
    FreeWeatherConfig();
    VCRInterfaces.Clear();
}

void TConfig::ClearProfiles()
{
    // The comparison has to come before the list is cleared. CurrentRemoteConfig is reset only
    // when it points into this list; a profile held elsewhere stays current.
    for (int i = 0; i < Profiles.Count(); ++i)
        if (Profiles.Objects(i) == CurrentRemoteConfig)
            CurrentRemoteConfig = nullptr;
    CurrentProfile = nullptr;
    Profiles.Clear();
}

void TConfig::AddProfile(const AnsiString& name, std::unique_ptr<TRemoteConfig> profile)
{
    Profiles.AddObject(name, profile.release());
}

TRemoteConfig* TConfig::Profile(int index) const
{
    if (index < 0 || index >= Profiles.Count())
        return nullptr;
    // The cast is unchecked and relies on the list holding nothing but TRemoteConfig objects. The
    // list keeps ownership, so the pointer is good only until the profile is removed.
    return static_cast<TRemoteConfig*>(Profiles.Objects(index));
}

void TConfig::FreeWeatherConfig()
{
    WeatherConfig.clear();
    WeatherConfig.shrink_to_fit();
}

// Pointers to earlier profiles are invalid after this call. Fields read with a default are reset
// when their value is missing, while those read by ReadStr, ReadInt and ReadFlag keep what they
// held, so the initial field values serve as their defaults.
void TConfig::Load(const AnsiString& key)
{
    const AnsiString keyPath = RootedKey(key);
    ClearProfiles();
    FreeWeatherConfig();

    TRegistry reg(HKEY_LOCAL_MACHINE);
    bool opened = reg.OpenKeyReadOnly(keyPath);
    if (!opened) {
        // The registry object stays on the root chosen here, so all later keys, the profiles
        // included, are opened under it.
        reg.SetRootKey(HKEY_CURRENT_USER);
        opened = reg.OpenKeyReadOnly(keyPath);
    }
    if (opened) {
        Printer = ReadStrDef(reg, "Printer", AnsiString());
        // Every load, so that going back to the default printer takes effect too.
        if (SelectPrinterHook)
            SelectPrinterHook(Printer);
        PasswordOn = ReadFlagDef(reg, "PasswordOn", false);
        Password = reg.ValueExists("Password") ? ShiftCodes(reg.ReadString("Password"), -1) : AnsiString();
        MasterSchedule = ReadStrDef(reg, "MasterSchedule", ".\\Schedule.scd");
        ReadStr(reg, "TrackingCode", TrackingCode);
        DirectoryPages = ReadStrDef(reg, "DirectoryPages", ".\\Pages\\");
        DirectorySched = ReadStrDef(reg, "DirectorySched", ".\\Pages\\");
        DirectoryGraphics = ReadStrDef(reg, "DirectoryGraphics", ".\\Graphics\\");
        ReadStr(reg, "InterruptionSchedule", InterruptionSchedule);
        TrackRemote = ReadFlagDef(reg, "Track Remote", false);
        ReadInt(reg, "TrackingDevices", TrackingDevices);
        ReadInt(reg, "TrackingMethod", TrackingMethod);
        LogFrequency = ReadIntDef(reg, "LogFrequency", lfWeekly);
        ReadFlag(reg, "SchedulerAccess", SchedulerAccess);
        ReadFlag(reg, "ReloadPages", ReloadPages);
        ReadFlag(reg, "AutoHideEditor", AutoHideEditor);
        AutoLoadPellorin = ReadFlagDef(reg, "AutoLoadPellorin", true);
        // The mere presence of "Reboot" switches the restart on; Save deletes the value to switch
        // it off. RebootRandom is cleared first because ReadFlag would otherwise keep the setting
        // of an earlier load.
        if (reg.ValueExists("Reboot")) {
            RebootOn = true;
            RebootRandom = false;
            RebootTime = reg.ReadFloat("Reboot");
            RebootDays = ReadIntDef(reg, "RebootDays", 127);
            ReadFlag(reg, "RebootRandom", RebootRandom);
        }
        ReadStr(reg, "Weather Interface", WeatherInterface);
        ReadInt(reg, "Weather Port", WeatherPort);
        if (reg.ValueExists("Weather Config"))
            WeatherConfig = ReadBlock(reg, "Weather Config");
        ReadStr(reg, "Overlay Interface", OverlayInterface);
        ReadStr(reg, "Switcher Interface", SwitcherInterface);
        ReadStr(reg, "Contact Interface", ContactInterface);
        // Cleared first because the loop only sets the numbers it finds, so a removed interface
        // would otherwise survive a reload. Gaps are allowed: with values 1 and 3 stored, the list
        // holds just the names "1" and "3".
        VCRInterfaces.Clear();
        for (int n = 1; n <= kMaxVCRInterface; ++n)
            if (reg.ValueExists(VCRValueName(n)))
                VCRInterfaces.SetValue(IntToStr(n), reg.ReadString(VCRValueName(n)));

        // Opening a subkey moves the registry object off the main key, so the main key's values
        // must all be read above this point.
        if (reg.OpenKeyReadOnly(keyPath + kInteractiveKey))
            ReadFlag(reg, "MouseVisible", MouseVisible);
        if (reg.OpenKeyReadOnly(keyPath + kDuckerKey)) {
            ReadFlag(reg, "All-Devices", DuckAllDevices);
            ReadStr(reg, "Device", DuckDevice);
            ReadInt(reg, "Volume", DuckVolume);
            ReadInt(reg, "SampleRate", SampleRate);
        }
    }

    // The profiles come from the root that was used (the last one tried when neither held
    // the key).
    for (int n = 0; reg.OpenKeyReadOnly(ProfileKey(keyPath, n)); ++n) {
        // The loop condition has already opened this profile's key. With keys 0, 1 and 3 present,
        // only 0 and 1 are loaded.
        auto profile = std::make_unique<TRemoteConfig>();
        profile->LoadFromRegistry(reg);
        // Copied beforehand, because the order in which call arguments are evaluated is not fixed
        // and `profile` is null once it has been moved from.
        const AnsiString name = profile->Name;
        AddProfile(name, std::move(profile));
    }

    if (Profiles.Count() > 0) {
        int32_t current = 0;
        if (reg.OpenKeyReadOnly(keyPath + kRemoteKey))
            current = ReadIntDef(reg, "Default", 0);
        // An index outside the list falls back to the first profile: with two profiles, a stored 5
        // or -1 selects number 0, which exists because the count was checked above.
        CurrentProfile = Profile(current >= 0 && current < Profiles.Count() ? current : 0);
    } else {
        // An older version kept its single profile in the main key: move it to "\Remote\0".
        auto profile = std::make_unique<TRemoteConfig>();
        profile->LoadFromKey(keyPath, -1);
        // The main key's unnamed value is rarely a name: the profile takes the one it is
        // listed under, or the next start would list it with a blank name.
        if (profile->Name.empty())
            profile->Name = kDefaultProfileName;
        // Taken before the move, as the list owns the profile afterwards and `profile` no longer
        // leads to it.
        TRemoteConfig* migrated = profile.get();
        AddProfile(kDefaultProfileName, std::move(profile));
        CurrentProfile = migrated;
        // Loading therefore writes to the registry when no numbered profile exists. The old values
        // are deleted only after the new key has been opened and written; if it cannot be opened
        // they remain, and the next start tries again.
        if (reg.OpenKey(ProfileKey(keyPath, 0), true)) {
            migrated->SaveToRegistry(reg);
            if (reg.OpenKey(keyPath + kRemoteKey, true))
                reg.WriteInteger("Default", 0);
            // Opened without creating it: if there is no main key, there are no old values to
            // remove.
            if (reg.OpenKey(keyPath, false))
                for (const char* name : kOldProfileValues)
                    DeleteValueIfPresent(reg, name);
        }
    }
    // The link's current profile follows the stored default after every load, replacing the
    // pointer that ClearProfiles reset.
    CurrentRemoteConfig = CurrentProfile;
}

void TConfig::Save(const AnsiString& key)
{
    const AnsiString keyPath = RootedKey(key);
    TRegistry reg(HKEY_LOCAL_MACHINE);
    // Creates the key where needed. If the local machine root refuses, the current user root is
    // tried; if both fail, nothing is saved and the caller is not told.
    if (!reg.OpenKey(keyPath, true)) {
        reg.SetRootKey(HKEY_CURRENT_USER);
        if (!reg.OpenKey(keyPath, true))
            return;
    }
    if (Printer.empty())
        DeleteValueIfPresent(reg, "Printer");
    else
        reg.WriteString("Printer", Printer);
    reg.WriteBool("PasswordOn", PasswordOn);
    reg.WriteString("Password", ShiftCodes(Password, +1));
    reg.WriteString("MasterSchedule", CompactDataPath(MasterSchedule));
    reg.WriteBool("Track Remote", TrackRemote);
    reg.WriteString("TrackingCode", TrackingCode);
    reg.WriteInteger("TrackingDevices", TrackingDevices);
    reg.WriteInteger("TrackingMethod", TrackingMethod);
    reg.WriteInteger("LogFrequency", LogFrequency);
    reg.WriteBool("SchedulerAccess", SchedulerAccess);
    reg.WriteBool("ReloadPages", ReloadPages);
    reg.WriteBool("AutoHideEditor", AutoHideEditor);
    reg.WriteBool("AutoLoadPellorin", AutoLoadPellorin);
    reg.WriteString("DirectoryPages", DirectoryPages);
    reg.WriteString("DirectorySched", DirectorySched);
    reg.WriteString("DirectoryGraphics", DirectoryGraphics);
    reg.WriteString("InterruptionSchedule", InterruptionSchedule);
    if (RebootOn) {
        reg.WriteFloat("Reboot", RebootTime);
        reg.WriteInteger("RebootDays", RebootDays);
        reg.WriteBool("RebootRandom", RebootRandom);
    } else {
        // Deleting "Reboot" is what turns the restart off, since Load looks only for its presence
        // and would treat any stored time as on.
        DeleteValueIfPresent(reg, "Reboot");
        DeleteValueIfPresent(reg, "RebootDays");
        DeleteValueIfPresent(reg, "RebootRandom");
    }
    reg.WriteString("Weather Interface", WeatherInterface);
    reg.WriteInteger("Weather Port", WeatherPort);
    // The block is kept only together with a nonzero port. With port 0 it is removed from the
    // registry, while the copy in memory stays.
    if (WeatherPort != 0 && !WeatherConfig.empty())
        reg.WriteBinaryData("Weather Config", WeatherConfig.data(), int(WeatherConfig.size()));
    else
        DeleteValueIfPresent(reg, "Weather Config");
    reg.WriteString("Overlay Interface", OverlayInterface);
    // Number 1 is written even when empty; the higher numbers are deleted when empty, so that a
    // removed interface does not return on the next load.
    reg.WriteString(VCRValueName(1), VCRInterfaces.Values("1"));
    for (int n = 2; n <= kMaxVCRInterface; ++n) {
        const AnsiString description = VCRInterfaces.Values(IntToStr(n));
        if (!description.empty())
            reg.WriteString(VCRValueName(n), description);
        else
            DeleteValueIfPresent(reg, VCRValueName(n));
    }
    reg.WriteString("Switcher Interface", SwitcherInterface);
    reg.WriteString("Contact Interface", ContactInterface);

    if (reg.OpenKey(keyPath + kInteractiveKey, true))
        reg.WriteBool("MouseVisible", MouseVisible);
    if (reg.OpenKey(keyPath + kDuckerKey, true)) {
        reg.WriteBool("All-Devices", DuckAllDevices);
        reg.WriteString("Device", DuckDevice);
        reg.WriteInteger("Volume", DuckVolume);
        reg.WriteInteger("SampleRate", SampleRate);
    }

    for (int n = 0; n < Profiles.Count(); ++n) {
        if (!reg.OpenKey(ProfileKey(keyPath, n), true))
            continue;
        // Must come before the line below, which moves the registry object to "\Remote" to store
        // the default index. The next turn opens its own key by full path, so nothing has to be
        // restored.
        Profile(n)->SaveToRegistry(reg);
        if (Profile(n) == CurrentProfile && reg.OpenKey(keyPath + kRemoteKey, true))
            reg.WriteInteger("Default", n);
    }
    // Removes the keys left over from a longer list: saving two profiles where four were stored
    // deletes numbers 2 and 3. Load counts upwards until a key is missing and would bring them
    // back.
    reg.CloseKey();
    for (int n = Profiles.Count(); reg.KeyExists(ProfileKey(keyPath, n)); ++n)
        reg.DeleteKey(ProfileKey(keyPath, n));
}

std::unique_ptr<TMemoryStream> TConfig::Report() const
{
    auto stream = std::make_unique<TMemoryStream>();
    TStream& s = *stream;
    WriteStreamLine(s, "GENERAL");
    WriteStreamLine(s, "          Printer: " + Printer);
    WriteStreamLine(s, "  System Password: " + EnabledText(PasswordOn));
    WriteStreamLine(s, "  Master Schedule: " + MasterSchedule);
    WriteStreamLine(s, DuckAllDevices ? AnsiString("      Duck Device: ALL") : "      Duck Device: " + DuckDevice);
    WriteStreamLine(s, "      Duck Volume: " + IntToStr(DuckVolume) + "%");
    WriteStreamLine(s, " Scheduler Access: " + EnabledText(SchedulerAccess));
    WriteStreamLine(s, "     Reload Pages: " + EnabledText(ReloadPages));
    WriteStreamLine(s, "Auto-Hide Editors: " + EnabledText(AutoHideEditor));
    WriteStreamLine(s, "Mouse on Hotspots: " + VisibleText(MouseVisible));
    WriteStreamLine(s, "");

    WriteStreamLine(s, "INTERFACES");
    WriteStreamLine(s, "          Weather: " + WeatherInterface);
    WriteStreamLine(s, "    Overlay Video: " + OverlayInterface);
    WriteStreamLine(s, "  Contact Closure: " + ContactInterface);
    for (int i = 0; i < VCRInterfaces.Count(); ++i)
        WriteStreamLine(s, "              VCR: " + VCRInterfaces[i]);
    WriteStreamLine(s, "     A/V Switcher: " + SwitcherInterface);
    WriteStreamLine(s, "");

    WriteStreamLine(s, "LOG");
    WriteStreamLine(s, "     Track Remote: " + EnabledText(TrackRemote));
    // A tracking method other than these three prints no line, and the same goes for an unknown
    // log frequency below.
    switch (TrackingMethod) {
    case tmDisabled: WriteStreamLine(s, "         Tracking: Disabled"); break;
    case tmEveryDisplay: WriteStreamLine(s, "         Tracking: Every Display"); break;
    case tmSummary: WriteStreamLine(s, "         Tracking: Summary"); break;
    default: break;
    }
    if (LogFrequency == lfDaily)
        WriteStreamLine(s, "    Log Frequency: Daily");
    else if (LogFrequency == lfWeekly)
        WriteStreamLine(s, "    Log Frequency: Weekly");
    // TrackingDevices is a set of bits, so printer and disk tracking are tested and reported
    // independently.
    WriteStreamLine(s, " Printer Tracking: " + EnabledText((TrackingDevices & tdPrinter) != 0));
    WriteStreamLine(s, "    Disk Tracking: " + EnabledText((TrackingDevices & tdDisk) != 0));
    WriteStreamLine(s, "");

    for (int i = 0; i < Profiles.Count(); ++i) {
        // The report counts from 1 and the registry from 0, so "#1" is the profile stored under
        // "\Remote\0".
        WriteStreamLine(s, "REMOTE CONFIGURATION #" + IntToStr(i + 1));
        std::unique_ptr<TMemoryStream> profile = Profile(i)->Report();
        // A count of 0 copies the whole source from its beginning, wherever its position stands
        // after the profile's lines were written.
        s.CopyFrom(*profile, 0);
        WriteStreamLine(s, "");
    }
    return stream;
}

} // namespace kym

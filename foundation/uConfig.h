// The program's general settings (TConfig) and its remote-access profiles (TRemoteConfig),
// kept under the product registry key, and the plain-text report of both.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/rtl/datetime.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/object.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/types.h"
#include "platform/sys/registry.h"

namespace kym {

// "Enabled" or "Disabled"; "Visible" or "Hidden".
AnsiString EnabledText(bool value);
AnsiString VisibleText(bool value);

// Values of TConfig::TrackingDevices.
enum : int32_t {
    tdPrinter = 0x01,
    tdDisk = 0x02,
};

// Values of TConfig::TrackingMethod and TConfig::LogFrequency.
enum : int32_t {
    tmDisabled = 0,
    tmEveryDisplay = 1,
    tmSummary = 2,
};
enum : int32_t {
    lfDaily = 0,
    lfWeekly = 1,
};

// One remote-access profile, kept in its own subkey "\Remote\<n>" of the product key.
class TRemoteConfig : public TObject {
public:
    TRemoteConfig() = default;

    // Copies every field; the link settings block becomes a copy of its own.
    void Assign(const TRemoteConfig& other);
    std::unique_ptr<TRemoteConfig> Clone() const;
    void FreeConfigData();
    int32_t ConfigSize() const { return int32_t(ConfigData.size()); }

    // Reads the profile from the registry object's open key; missing values take their
    // defaults. Raises ERegistryException for a value of the wrong type.
    void LoadFromRegistry(TRegistry& reg);
    // Writes the profile into the registry object's open key; "Remote Config" and "One Way"
    // are deleted when there is no block / no one-way value. Registry errors propagate.
    void SaveToRegistry(TRegistry& reg) const;
    // Opens the key under HKEY_LOCAL_MACHINE (below it "Remote\<number>" unless number is -1)
    // and loads from it; a key that does not open leaves the fields as they are.
    void LoadFromKey(const AnsiString& keyPath, int number);
    // The profile's report lines (CR LF each); the password shows only as set or not.
    std::unique_ptr<TMemoryStream> Report() const;

    // Plain in memory, base64 (the system's form) in the registry value "Password".
    AnsiString Password;
    AnsiString Name;             // the subkey's default value
    int32_t RemoteMethod = 0;    // 0 serial line or modem, 1 TCP/IP
    // Method 0: 0 disabled, -n COM port n, n > 0 a modem line. Method 1: the TCP port.
    int32_t RemotePort = 0;
    int32_t AnswerRings = 2;
    int32_t DialAttempts = 1;
    int32_t OneWay = 0;          // meaningful only when OneWayPresent
    // "Remote Config": the remote link's own settings bytes, kept and written back as they are.
    std::vector<uint8_t> ConfigData;
    bool Creation = true;        // this PC is the controlling station
    bool OneWayPresent = false;
};

// The general settings. One instance, Config, lives from start-up to program end.
class TConfig : public TObject {
public:
    TConfig();
    ~TConfig() override;
    TConfig(const TConfig&) = delete;
    TConfig& operator=(const TConfig&) = delete;

    // Reads the settings from the key under HKEY_LOCAL_MACHINE, else HKEY_CURRENT_USER, and
    // rebuilds the profile list (moving an older single-profile layout into "\Remote\0").
    // Sets CurrentRemoteConfig. Raises ERegistryException for a value of the wrong type.
    void Load(const AnsiString& keyPath);
    // Writes everything under HKEY_LOCAL_MACHINE, else HKEY_CURRENT_USER. Registry errors
    // propagate.
    void Save(const AnsiString& keyPath);
    void FreeWeatherConfig();
    int32_t WeatherConfigSize() const { return int32_t(WeatherConfig.size()); }
    // The settings report as CR LF lines.
    std::unique_ptr<TMemoryStream> Report() const;

    // Drops the current profile and frees every profile (CurrentRemoteConfig too when it
    // pointed at one of them).
    void ClearProfiles();
    // Adds a profile under a name; the list owns it.
    void AddProfile(const AnsiString& name, std::unique_ptr<TRemoteConfig> profile);
    TRemoteConfig* Profile(int index) const;
    int ProfileCount() const { return Profiles.Count(); }

    // Profile names with their TRemoteConfig objects (owned).
    TStringList Profiles;
    // Device controllers as "n=description" lines, n = 1..255 ("VCR Interface", "VCR
    // Interface n"); empty descriptions have no line.
    TStringList VCRInterfaces;
    TRemoteConfig* CurrentProfile = nullptr; // one of Profiles, or none

    AnsiString ContactInterface;
    AnsiString WeatherInterface;   // "description (library file)"
    AnsiString OverlayInterface;
    AnsiString SwitcherInterface;
    AnsiString DuckDevice;         // [\Audio-Ducker] "Device"
    AnsiString Printer;            // empty: the system's default printer
    // Plain in memory; stored with every character code raised by one.
    AnsiString Password;
    AnsiString MasterSchedule = ".\\Schedule.scd";
    AnsiString TrackingCode;
    AnsiString DirectoryPages = ".\\Pages\\";
    AnsiString DirectorySched = ".\\Pages\\";
    AnsiString DirectoryGraphics = ".\\Graphics\\";
    AnsiString InterruptionSchedule;
    std::vector<uint8_t> WeatherConfig; // "Weather Config"
    int32_t WeatherPort = 0;
    int32_t DuckVolume = 100;      // percent
    int32_t TrackingDevices = 0;   // tdPrinter | tdDisk
    int32_t TrackingMethod = tmDisabled;
    int32_t LogFrequency = lfWeekly;
    bool DuckAllDevices = false;
    bool MouseVisible = true;      // [\Interactive]
    bool SchedulerAccess = true;
    bool ReloadPages = true;
    bool TrackRemote = false;
    bool PasswordOn = false;
    bool AutoHideEditor = false;
    bool AutoLoadPellorin = true;
    bool RebootOn = false;
    bool RebootRandom = false;
    TDateTime RebootTime = 0;      // time of day
    int32_t RebootDays = 127;      // bit set of weekdays; 127 = every day
    int32_t SampleRate = 0;        // [\Audio-Ducker]
};

// The settings object and the remote profile in use (one of Config->Profiles, or none).
extern TConfig* Config;
extern TRemoteConfig* CurrentRemoteConfig;

// The class library's printer object lives in the GUI layer; it installs this to have the
// printer switched when the settings are loaded. None: the name is only kept. The setters
// here return the hook they replace.
using TSelectPrinterHook = void (*)(const AnsiString& printerName);
TSelectPrinterHook SetSelectPrinterHook(TSelectPrinterHook hook);

// The internet part of the configuration report, filled in by the internet subsystem at
// start-up. InternetSettingsReport gives its lines, or none without a hook.
using TInternetSettingsReportHook = std::unique_ptr<TMemoryStream> (*)();
TInternetSettingsReportHook SetInternetSettingsReportHook(TInternetSettingsReportHook hook);
std::unique_ptr<TMemoryStream> InternetSettingsReport();

} // namespace kym

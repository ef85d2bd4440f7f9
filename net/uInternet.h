// The internet settings of the unit: how it reaches the internet (network, proxy or dial-up),
// the FTP server of the schedule exchange, the weather maps, the e-mail robot and outgoing
// mail; the internet files (fetched or sent on an hourly interval) and the internet schedules
// (sent to other units). All of it lives under the product key and has a report for the
// configuration profile.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/rtl/datetime.h"
#include "platform/rtl/object.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/types.h"

namespace kym {

// --- Settings (process-wide; defaults hold until a load finds the value)
namespace InternetSettings {
extern int32_t Method;            // 0 network, 1 proxy server, 2 dial-up
extern AnsiString Proxy;
extern AnsiString Account;        // dial-up entry
extern AnsiString Username;
extern AnsiString Password;
extern int32_t HTTPMethod;        // proxy form of HTTP
extern int32_t HTTPPort;
extern int32_t FTPMethod;         // proxy login form of FTP
extern int32_t FTPPort;
extern AnsiString FTPUser;
extern AnsiString FTPPassword;
// [\FTP] of the schedule exchange
extern AnsiString FTPServer;
extern AnsiString FTPUsername;
extern AnsiString FTPServerPassword;
extern AnsiString FTPAccount;
extern AnsiString FTPPath;
extern bool FTPSendTo;
extern bool FTPReceiveFrom;
extern bool FTPPassive;
// [\Weather]
extern AnsiString WeatherMaxTemp;
extern AnsiString WeatherMinTemp;
extern AnsiString WeatherTodaysFronts;
extern AnsiString WeatherTomorrowsFronts;
extern TDateTime WeatherTime;
extern int32_t WeatherHours;
// [\EMailSched] and [\EMailSched\Batch]
extern AnsiString MailServer;
extern int32_t MailPort;
extern AnsiString MailAccount;
extern AnsiString MailPassword;
extern int32_t MailInterval;
extern int32_t MailFlags;
extern AnsiString BatchSubject;
extern AnsiString BatchReplyTo;
extern AnsiString BatchSchedule;
extern AnsiString BatchSystem;
extern AnsiString BatchAuth;
// [\SMTP]
extern AnsiString SMTPServer;
extern int32_t SMTPPort;

// Every setting back to its default (start-up of tests, module end).
void Reset();
} // namespace InternetSettings

// Flags of TInternetFile.
enum : int32_t {
    ifTransmit = 0x0001,
    ifASCII = 0x0002,
    ifFTP = 0x0004,
    ifDisabled = 0x0008,
    ifHTTPS = 0x0020,
    ifAccessMask = 0x0024,
    ifStripHTML = 0x0100,
    ifClean = 0x0200,
    ifTypeMask = 0xF000,
    ifTextSchedule = 0x1000,
    ifInterruptionSchedule = 0x2000,
};
// Flags of TInternetSchedule.
enum : int32_t {
    isDisabled = 0x08,
    isOwnPath = 0x10,
};

// A list item of one of the two process-wide lists (insertion order).
template <class T> class TInternetListItem : public TObject {
public:
    ~TInternetListItem() override { RemoveFromList(); }
    // Appends at the tail unless already in the list.
    void AddToList();
    void RemoveFromList();
    bool InList() const { return FInList; }

    T* Next = nullptr;
    T* Previous = nullptr;
    static T* First;

private:
    bool FInList = false;
};

class TInternetFile : public TInternetListItem<TInternetFile> {
public:
    AnsiString Describe() const;

    int32_t Flags = 0;
    int32_t Hours = 0;
    TDateTime Last = 0;
    AnsiString Local;
    AnsiString Remote;
    AnsiString User;
    AnsiString Password;     // plain, also in the registry
    AnsiString Account;
    AnsiString DataPath;
    AnsiString Protected;
};

class TInternetSchedule : public TInternetListItem<TInternetSchedule> {
public:
    AnsiString Describe() const;

    int32_t Flags = 0;
    int32_t Key = 0;
    AnsiString Schedule;
};

// Lists past this many items are not read or written (a damaged Count stays harmless).
inline constexpr int32_t kMaxInternetListCount = 10000;

// Keys are paths under HKEY_LOCAL_MACHINE.
void LoadInternetSettings(const AnsiString& key);
void SaveInternetSettings(const AnsiString& key);
void LoadInternetFiles(const AnsiString& key);
void SaveInternetFiles(const AnsiString& key);
void LoadInternetSchedules(const AnsiString& key);
void SaveInternetSchedules(const AnsiString& key);
void ClearInternetFiles();
void ClearInternetSchedules();
int32_t InternetFileCount();
int32_t InternetScheduleCount();
// Time = now (the given moment), written to the key at once.
void SaveWeatherTime(const AnsiString& key, TDateTime now);
void SaveWeatherTime(const AnsiString& key);

// The report's lines (CR LF each) for the configuration profile.
std::unique_ptr<TMemoryStream> InternetSettingsReportText();

// Installs the report into the configuration profile.
void InstallInternetSettingsReport();

} // namespace kym

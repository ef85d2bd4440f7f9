// Dial-up networking. TRAS keeps the interface, states, texts and events of the dial-up
// component; the dialling itself is done by commands of the ini file's [DialUp] section
// (DialCommand, HangUpCommand, ListCommand; e.g. nmcli, pon/poff), each an argument vector
// in which %ENTRY%, %USER% and %PHONE% fill whole arguments. No shell runs them and the
// password reaches the dial command on its standard input only. Without a command every call
// answers 635, as a system without the dial-up service does.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/rtl/object.h"
#include "platform/rtl/types.h"

namespace kym {

class TCommandRun;

using TRasNotifyEvent = std::function<void(TObject* sender)>;
using TRasStateEvent = std::function<void(TObject* sender, int32_t error, const AnsiString& errorString)>;
using TStatusEvent = std::function<void(TObject* sender, const AnsiString& status)>;

enum : int32_t {
    RASCS_Connected = 8192,
    RASCS_Disconnected = 8193,
    ERROR_RAS_UNKNOWN = 635,
    ERROR_RAS_BUFFER_TOO_SMALL = 603,
};

class TRAS : public TObject {
public:
    static constexpr int kMaxEntries = 20;

    // iniFile: where [DialUp] is read; empty: the program's ini file.
    explicit TRAS(const AnsiString& iniFile = AnsiString());
    ~TRAS() override;
    TRAS(const TRAS&) = delete;
    TRAS& operator=(const TRAS&) = delete;

    int32_t Dial();
    int32_t HangUp();
    int32_t HangUpAndNotify();
    int32_t ListPhoneBookEntries();
    int32_t RefreshStatus();
    AnsiString GetStatusText();
    AnsiString ErrorText(int32_t code);
    bool DialFinished();
    // Looks at the dial command; fires the steps of its progress. The owner calls it from
    // its timer (DialFinished and GetStatusText call it too).
    void ProcessEvents();
    // The state step of a notification (what the service's messages did).
    void Notify(int32_t state, int32_t error);

    AnsiString EntryName, PhoneNumber, CallbackNumber, UserName, Password, Domain;
    int32_t RedialAttempts = 1;
    AnsiString DeviceType, DeviceName;
    const AnsiString& PhoneBookPath() const { return FPhoneBookPath; }
    void SetPhoneBookPath(const AnsiString& path);

    // Empty by design: the dial-up connection's events for a user that wants them; the internet
    // session follows ConnectionState and logs through OnStatus.
    TRasNotifyEvent OnConnect;
    // Empty by design: as OnConnect.
    TRasStateEvent OnDisconnect;
    // Empty by design: as OnConnect, one event for each step of the dialing.
    TRasNotifyEvent OnCallBack, OnAboutToOpenPort, OnPortOpened, OnAboutToConnDev, OnDevConnected,
        OnAllDevsConnected, OnAuthenticate, OnAuthNotify, OnAuthRetry, OnAuthCallBack, OnAuthChangePassword,
        OnAuthProject, OnAuthLinkSpeed, OnAuthAck, OnReAuthenticate, OnAuthenticated, OnPrepareforCallback,
        OnWaitForModemReset, OnInteractiveStarted, OnRetryAuth, OnPasswordExpired;
    TStatusEvent OnStatus;

    double ConnectTime = 0;
    std::vector<AnsiString> Entries;
    int32_t LastResult = 0;
    uint32_t ConnectionHandle = 0;
    uint16_t ConnectionState = 0;

    // Seconds since 1970 can be read on the local clock at that moment.
    static constexpr int kCommandWaitMs = 30000;

private:
    std::vector<AnsiString> Command(const AnsiString& key) const;
    void RunStep(int32_t state);

    AnsiString FIniFile;
    AnsiString FPhoneBookPath;
    std::unique_ptr<TCommandRun> FDial;
    AnsiString FErrorText;
    bool FDialFailed = false;
};

// Whole seconds from 1970-01-01 00:00 to now on the local clock.
int64_t UnixTimeNow();
// The same for a moment given in UTC seconds.
int64_t LocalUnixSeconds(int64_t utcSeconds);

} // namespace kym

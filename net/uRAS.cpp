/*
 * Drives dial-up by running external commands named in the INI file and turning their start and
 * exit into connection states, status texts and events. Dial only starts the command; its end is
 * noticed when ProcessEvents polls, which GetStatusText and DialFinished do, so a waiting caller
 * must keep calling one of these. A non-zero ConnectionHandle marks an attempt or a connection,
 * and it survives a failed dial so that the error can still be read until HangUp clears it.
 * Hanging up and listing entries wait for their commands, so both can block the calling thread.
 */
#include "net/uRAS.h"

#include <ctime>

#include "foundation/uDebug.h"
#include "foundation/uOEM.h"
#include "platform/net/dialer.h"
#include "platform/rtl/datetime.h"
#include "platform/sys/inifile.h"

namespace kym {

namespace {

// Splits a command line into arguments at blanks; double quotes group (a doubled quote
// inside stands for one).
std::vector<AnsiString> SplitArguments(const AnsiString& line)
{
    std::vector<AnsiString> args;
    AnsiString current;
    // `any` tells an empty quoted argument from no argument: `dial "My ISP" ""` gives three
    // arguments, the last one empty, while a run of blanks adds none.
    bool inQuotes = false, any = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') {
            if (inQuotes && i + 1 < line.size() && line[i + 1] == '"') {
                current += '"';
                ++i;
            } else {
                inQuotes = !inQuotes;
            }
            any = true;
        } else if ((c == ' ' || c == '\t') && !inQuotes) {
            if (any)
                args.push_back(current);
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    if (any)
        args.push_back(current);
    return args;
}

} // namespace

TRAS::TRAS(const AnsiString& iniFile) : FIniFile(iniFile) {}

TRAS::~TRAS()
{
    OnStatus = nullptr;
    OnDisconnect = nullptr;
    HangUp();
}

// Placeholders are replaced after splitting and only when they are a whole argument, so an entry
// name with blanks stays one argument, and `-u%USER%` is passed on unchanged. A missing key or an
// INI file that throws gives an empty list, which callers report as ERROR_RAS_UNKNOWN.
std::vector<AnsiString> TRAS::Command(const AnsiString& key) const
{
    AnsiString file = FIniFile.empty() ? GetINIFile() : FIniFile;
    AnsiString line;
    try {
        TIniFile ini(file);
        line = ini.ReadString("DialUp", key, "");
    } catch (...) {
        return {};
    }
    std::vector<AnsiString> args = SplitArguments(line);
    for (AnsiString& a : args) {
        if (a == "%ENTRY%")
            a = EntryName;
        else if (a == "%USER%")
            a = UserName;
        else if (a == "%PHONE%")
            a = PhoneNumber;
    }
    return args;
}

void TRAS::SetPhoneBookPath(const AnsiString& path)
{
    // The entries are read again at once; whether that worked is left in LastResult.
    FPhoneBookPath = path;
    ListPhoneBookEntries();
}

// Returns 0 when the command was started, not when the connection stands. On failure to start, the
// handle stays 0.
int32_t TRAS::Dial()
{
    if (ConnectionHandle != 0)
        HangUp();
    std::vector<AnsiString> argv = Command("DialCommand");
    if (argv.empty()) {
        LastResult = ERROR_RAS_UNKNOWN;
        return LastResult;
    }
    FDial = std::make_unique<TCommandRun>();
    // ErrorText prefers this text, so a message from an earlier attempt would otherwise be shown
    // for this one.
    FErrorText.clear();
    FDialFailed = false;
    DeviceName = argv[0];
    DeviceType = "command";
    // The password is handed over separately as a line of input, not among the arguments.
    if (!FDial->Start(argv, Password + "\n")) {
        FDial.reset();
        LastResult = ERROR_RAS_UNKNOWN;
        return LastResult;
    }
    static uint32_t nextHandle = 1;
    // Must be set before Notify, which drops such states while the handle is 0.
    ConnectionHandle = nextHandle++;
    LastResult = 0;
    // Notify also polls, so a command that ends very quickly can raise OnConnect, or put an error
    // in LastResult, before Dial returns 0.
    Notify(0, 0);
    return 0;
}

void TRAS::ProcessEvents()
{
    if (!FDial || ConnectionHandle == 0)
        return;
    int code = 0;
    if (!FDial->Poll(code))
        return;
    // FDial is emptied before Notify because Notify comes back here through GetStatusText; the
    // nested call then finds nothing to poll and the end is reported once. The local pointer keeps
    // the run alive for its error line.
    std::unique_ptr<TCommandRun> ended = std::move(FDial);
    if (code == 0) {
        Notify(RASCS_Connected, 0);
    } else {
        FErrorText = ended->LastErrorLine();
        Debug->Log("Dial-up failed: " + FErrorText);
        // Exit codes are moved to 600 and up, where GetStatusText looks for an error text: exit
        // code 1 becomes 601.
        Notify(0, 600 + code);
    }
}

void TRAS::Notify(int32_t state, int32_t error)
{
    if (ConnectionHandle == 0 && state != RASCS_Disconnected)
        return;
    // An error leaves ConnectionState as it was and raises no event; callers learn of it through
    // DialFinished and LastResult.
    if (error != 0) {
        LastResult = error;
        FDialFailed = true;
    } else {
        ConnectionState = uint16_t(state);
        RunStep(state);
    }
    GetStatusText();
}

void TRAS::RunStep(int32_t state)
{
    struct TStep {
        int32_t State;
        const char* Text;
        TRasNotifyEvent TRAS::*Event;
    };
    static const TStep steps[] = {
        {0, "About to Open Port", &TRAS::OnAboutToOpenPort},
        {1, "Port Opened", &TRAS::OnPortOpened},
        {2, "About to Connect Device", &TRAS::OnAboutToConnDev},
        {3, "Device Connected", &TRAS::OnDevConnected},
        {4, "All Devices Connected", &TRAS::OnAllDevsConnected},
        {5, "Authenticate", &TRAS::OnAuthenticate},
        {6, "Authentication Notify", &TRAS::OnAuthNotify},
        {7, "Authentication Retry", &TRAS::OnAuthRetry},
        {8, "Authentication Callback", &TRAS::OnAuthCallBack},
        {9, "Authentication Change Password", &TRAS::OnAuthChangePassword},
        {10, "Authentication Project", &TRAS::OnAuthProject},
        {11, "Authentication Link Speed", &TRAS::OnAuthLinkSpeed},
        {12, "Authentication Acknowledgement", &TRAS::OnAuthAck},
        {13, "ReAuthenticate", &TRAS::OnReAuthenticate},
        {14, "Authenticated", &TRAS::OnAuthenticated},
        {15, "Prepare for Callback", &TRAS::OnPrepareforCallback},
        {16, "Wait for Modem Reset", &TRAS::OnWaitForModemReset},
        {17, "Waiting for Callback", &TRAS::OnCallBack},
        {4096, "Interactive Started", &TRAS::OnInteractiveStarted},
        {4097, "Retry Authentication", &TRAS::OnRetryAuth},
        {4099, "Password Expired", &TRAS::OnPasswordExpired},
    };
    // Handled before the handle check because HangUpAndNotify gets here with the handle already 0.
    // OnDisconnect then receives code 0 and an empty text; the result of the hang-up is in
    // LastResult and the return value.
    if (state == RASCS_Disconnected) {
        if (OnStatus)
            OnStatus(this, "Disconnected");
        if (OnDisconnect) {
            int32_t code = RefreshStatus();
            OnDisconnect(this, code, ErrorText(code));
        }
        return;
    }
    if (ConnectionHandle == 0)
        return;
    if (state == RASCS_Connected) {
        if (OnStatus)
            OnStatus(this, "Connected");
        // Set before OnConnect so that the handler can read it.
        ConnectTime = double(Now());
        if (OnConnect)
            OnConnect(this);
        return;
    }
    // A state that is not in the table raises neither a status nor an event.
    for (const TStep& s : steps) {
        if (s.State == state) {
            if (OnStatus)
                OnStatus(this, s.Text);
            if (this->*s.Event)
                (this->*s.Event)(this);
            return;
        }
    }
}

int32_t TRAS::HangUp()
{
    if (ConnectionHandle == 0) {
        LastResult = 0;
        return 0;
    }
    int32_t result = 0;
    // A dial command still running is killed first, so it cannot go on connecting while the
    // hang-up command runs.
    if (FDial) {
        FDial->Kill();
        FDial.reset();
    }
    std::vector<AnsiString> argv = Command("HangUpCommand");
    if (argv.empty()) {
        result = ERROR_RAS_UNKNOWN;
    } else {
        TCommandRun run;
        int code = 0;
        if (!run.Start(argv, AnsiString()))
            result = ERROR_RAS_UNKNOWN;
        else if (!run.Wait(kCommandWaitMs, code))
            result = ERROR_RAS_UNKNOWN;
        else if (code != 0) {
            result = 600 + code;
            FErrorText = run.LastErrorLine();
        }
    }
    // The connection is given up even when the hang-up command is missing or fails, so a new Dial
    // can follow; only the result tells of the failure.
    ConnectionHandle = 0;
    ConnectionState = 0;
    FDialFailed = false;
    LastResult = result;
    return result;
}

int32_t TRAS::HangUpAndNotify()
{
    int32_t result = HangUp();
    RunStep(RASCS_Disconnected);
    return result;
}

int32_t TRAS::ListPhoneBookEntries()
{
    // Cleared first, so a failed listing leaves no entries rather than old ones.
    Entries.clear();
    std::vector<AnsiString> argv = Command("ListCommand");
    if (argv.empty()) {
        LastResult = ERROR_RAS_UNKNOWN;
        return LastResult;
    }
    TCommandRun run;
    int code = 0;
    if (!run.Start(argv, AnsiString()) || !run.Wait(kCommandWaitMs, code)) {
        LastResult = ERROR_RAS_UNKNOWN;
        return LastResult;
    }
    if (code != 0) {
        FErrorText = run.LastErrorLine();
        LastResult = 600 + code;
        return LastResult;
    }
    const AnsiString& out = run.Output();
    size_t pos = 0;
    // One entry per line, with trailing blanks and carriage returns cut and empty lines not
    // counted: "Office \r\n\nHome" gives Office and Home. The last line needs no line feed.
    while (pos < out.size() && int(Entries.size()) < kMaxEntries) {
        size_t end = out.find('\n', pos);
        AnsiString line = out.substr(pos, end == AnsiString::npos ? AnsiString::npos : end - pos);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (!line.empty())
            Entries.push_back(line.substr(0, 256));
        if (end == AnsiString::npos)
            break;
        pos = end + 1;
    }
    LastResult = 0;
    return 0;
}

int32_t TRAS::RefreshStatus()
{
    if (ConnectionHandle == 0)
        return 0;
    // Only a failed dial keeps its code; an error left by another call, such as a failed listing,
    // is reset to 0 here.
    LastResult = FDialFailed ? LastResult : 0;
    return LastResult;
}

AnsiString TRAS::GetStatusText()
{
    // Polling comes first, so asking for the text can itself raise OnConnect.
    ProcessEvents();
    if (ConnectionHandle == 0)
        return "Not Active";
    RefreshStatus();
    if (LastResult >= 600)
        return ErrorText(LastResult);
    if (LastResult == 6)
        return "Invalid Handle";
    if (LastResult == 8)
        return "Not enough memory";
    if (LastResult != 0)
        return AnsiString();
    switch (ConnectionState) {
    case 0: return "Opening Port";
    case 1: return "Port Opened";
    case 2: return "Using Device: " + DeviceName + " - " + DeviceType;
    case 3: return "Device is connected";
    case 4: return "All Required Devices Connected";
    case 5: return "Validating User/Password/Domain";
    case 6: return "Authentication Notification";
    case 8: return "Authentication Call Back";
    case 10: return "Project";
    case 11: return "Calculating Link speed";
    case 12: return "Authentication acknowledged";
    case 13: return "Reauthenticating";
    case 14: return "Login Authenticated";
    case 15: return "Preparing for Callback";
    case 16: return "Waiting for Modem Reset";
    case 17: return "Waiting for Callback";
    // The connected state and states such as 7 and 9 give an empty text here; RunStep names them
    // through OnStatus.
    default: return AnsiString();
    }
}

AnsiString TRAS::ErrorText(int32_t code)
{
    // The text is gone once the handle is 0, so read it before HangUp.
    if (ConnectionHandle == 0)
        return AnsiString();
    if (code >= 600 && !FErrorText.empty())
        return FErrorText.substr(0, 256);
    if (code == ERROR_RAS_UNKNOWN)
        return "Unknown error";
    return "Status Unknown";
}

// Also false before a Dial and after HangUp, since the state is then 0; a waiting loop needs its
// own time limit.
bool TRAS::DialFinished()
{
    ProcessEvents();
    // A failed dial has finished too: nothing more will happen until the next Dial.
    return ConnectionState == RASCS_Connected || ConnectionState == RASCS_Disconnected || FDialFailed;
}

// Shifts by the zone's offset at that moment, daylight saving included: at two hours ahead of UTC,
// 1000 becomes 8200. The result is local clock time counted in seconds, so it must not be
// converted to local time again.
int64_t LocalUnixSeconds(int64_t utcSeconds)
{
    std::time_t t = std::time_t(utcSeconds);
    std::tm local{};
    localtime_r(&t, &local);
    return utcSeconds + local.tm_gmtoff;
}

int64_t UnixTimeNow()
{
    struct timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Rounds to the nearest second: 10.5 s gives 11, 10.4 s gives 10.
    int64_t seconds = ts.tv_sec + (ts.tv_nsec >= 500000000 ? 1 : 0);
    return LocalUnixSeconds(seconds);
}

} // namespace kym

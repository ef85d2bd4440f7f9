/*
 * Keeps the internet settings as namespace variables and the file and schedule jobs as two linked
 * lists, and moves both between memory and the registry under HKEY_LOCAL_MACHINE. Loading and
 * saving run over matching sets of value names, so a value added to one side has to be added to
 * the other. A value that is absent from the registry leaves its variable as it was, which is why
 * Reset supplies the defaults at start-up. The report text is put together from the same variables
 * and lists.
 */
#include "net/uInternet.h"

#include "foundation/uBase64.h"
#include "foundation/uConfig.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"
#include "platform/sys/registry.h"

namespace kym {

namespace InternetSettings {
int32_t Method;
AnsiString Proxy, Account, Username, Password;
int32_t HTTPMethod, HTTPPort, FTPMethod, FTPPort;
AnsiString FTPUser, FTPPassword;
AnsiString FTPServer, FTPUsername, FTPServerPassword, FTPAccount, FTPPath;
bool FTPSendTo, FTPReceiveFrom, FTPPassive;
AnsiString WeatherMaxTemp, WeatherMinTemp, WeatherTodaysFronts, WeatherTomorrowsFronts;
TDateTime WeatherTime;
int32_t WeatherHours;
AnsiString MailServer;
int32_t MailPort;
AnsiString MailAccount, MailPassword;
int32_t MailInterval, MailFlags;
AnsiString BatchSubject, BatchReplyTo, BatchSchedule, BatchSystem, BatchAuth;
AnsiString SMTPServer;
int32_t SMTPPort;

// Sets the variables in memory and leaves the registry alone. The ports 80, 21, 110 and 25 are the
// standard ones of HTTP, FTP, POP3 and SMTP.
void Reset()
{
    Method = 0;
    Proxy = Account = Username = Password = "";
    HTTPMethod = 0;
    HTTPPort = 80;
    FTPMethod = 0;
    FTPPort = 21;
    FTPUser = FTPPassword = "";
    FTPServer = FTPUsername = FTPServerPassword = FTPAccount = FTPPath = "";
    FTPSendTo = FTPReceiveFrom = false;
    FTPPassive = true;
    WeatherMaxTemp = WeatherMinTemp = WeatherTodaysFronts = WeatherTomorrowsFronts = "";
    WeatherTime = 0;
    WeatherHours = 0;
    MailServer = "";
    MailPort = 110;
    MailAccount = MailPassword = "";
    MailInterval = MailFlags = 0;
    BatchSubject = BatchReplyTo = BatchSchedule = BatchSystem = BatchAuth = "";
    SMTPServer = "";
    SMTPPort = 25;
}

namespace {
// Runs Reset during static initialization. Variables of one source file are constructed in the
// order they are defined, so this object has to stay below the strings that Reset assigns.
struct TDefaults {
    TDefaults() { Reset(); }
} Defaults;
} // namespace
} // namespace InternetSettings

// The template gives each item type a First of its own, so files and schedules form separate
// lists.
template <class T> T* TInternetListItem<T>::First = nullptr;

template <class T> void TInternetListItem<T>::AddToList()
{
    // A second call for a listed item does nothing; linking it again would break its neighbours'
    // links.
    if (FInList)
        return;
    T* self = static_cast<T*>(this);
    // Walks to the tail so that items keep the order in which they were added, which SaveList
    // turns into subkey numbers.
    T* last = First;
    while (last && last->Next)
        last = last->Next;
    Previous = last;
    Next = nullptr;
    if (last)
        last->Next = self;
    else
        First = self;
    FInList = true;
}

template <class T> void TInternetListItem<T>::RemoveFromList()
{
    if (!FInList)
        return;
    if (Previous)
        Previous->Next = Next;
    else
        First = Next;
    if (Next)
        Next->Previous = Previous;
    Next = Previous = nullptr;
    FInList = false;
}

// The member templates are defined in this source file, so the two types that other files link
// against are instantiated here.
template class TInternetListItem<TInternetFile>;
template class TInternetListItem<TInternetSchedule>;

AnsiString TInternetFile::Describe() const
{
    const bool send = (Flags & ifTransmit) != 0;
    AnsiString scheme;
    // The access bits are compared as one value: with the whole mask set the scheme is https,
    // ifFTP alone gives ftp, and other combinations fall back to http.
    switch (Flags & ifAccessMask) {
    case ifFTP: scheme = "ftp://"; break;
    case ifAccessMask: scheme = "https://"; break;
    default: scheme = "http://"; break;
    }
    // The remote name comes first in both directions, so a send reads as remote from local and a
    // download as remote into local.
    return AnsiString(send ? "Send" : "Get") + " \"" + scheme + Remote + "\" " + (send ? "from" : "into") + " \"" +
           Local + "\" every " + IntToStr(Hours) + " hours.";
}

AnsiString TInternetSchedule::Describe() const
{
    return "Update Key #" + IntToStr(Key) + " with " + Schedule;
}

namespace {

using namespace InternetSettings;

void ReadStr(TRegistry& reg, const char* name, AnsiString& value, bool base64 = false)
{
    // Loading therefore lays stored values over the current ones; a caller that wants defaults for
    // the gaps calls Reset first.
    if (reg.ValueExists(name))
        value = base64 ? Base64Decode(reg.ReadString(name)) : reg.ReadString(name);
}
void ReadInt(TRegistry& reg, const char* name, int32_t& value)
{
    if (reg.ValueExists(name))
        value = reg.ReadInteger(name);
}
void ReadBool(TRegistry& reg, const char* name, bool& value)
{
    if (reg.ValueExists(name))
        value = reg.ReadBool(name);
}
void ReadFloat(TRegistry& reg, const char* name, double& value)
{
    if (reg.ValueExists(name))
        value = reg.ReadFloat(name);
}

// Runs the body on the key (created when `create`); a key that does not open is passed over.
template <class F> void WithKey(const AnsiString& key, bool create, F body)
{
    TRegistry reg(HKEY_LOCAL_MACHINE);
    if (!(create ? reg.OpenKey(key, true) : reg.OpenKeyReadOnly(key)))
        return;
    body(reg);
}

} // namespace

void LoadInternetSettings(const AnsiString& key)
{
    // The lambdas capture nothing because the settings are namespace variables. Each section is
    // opened by itself, so a missing subkey does not keep the others from loading.
    WithKey(key, false, [](TRegistry& r) {
        ReadInt(r, "Method", Method);
        ReadStr(r, "Proxy", Proxy);
        ReadStr(r, "Account", Account);
        ReadStr(r, "Username", Username);
        // Stored as Base64 text; the true here has to match the Base64Encode in
        // SaveInternetSettings.
        ReadStr(r, "Password", Password, true);
    });
    WithKey(key + "\\ProxySettings", false, [](TRegistry& r) {
        ReadInt(r, "HTTPMethod", HTTPMethod);
        ReadInt(r, "HTTPPort", HTTPPort);
        ReadInt(r, "FTPMethod", FTPMethod);
        ReadInt(r, "FTPPort", FTPPort);
        ReadStr(r, "FTPUser", FTPUser);
        ReadStr(r, "FTPPassword", FTPPassword, true);
    });
    WithKey(key + "\\FTP", false, [](TRegistry& r) {
        // Names such as Server, Password and Account recur under several subkeys; the key opened
        // decides which variable they belong to.
        ReadStr(r, "Server", FTPServer);
        ReadStr(r, "Username", FTPUsername);
        ReadStr(r, "Password", FTPServerPassword, true);
        ReadStr(r, "Account", FTPAccount);
        ReadStr(r, "Path", FTPPath);
        ReadBool(r, "SendTo", FTPSendTo);
        ReadBool(r, "ReceiveFrom", FTPReceiveFrom);
        ReadBool(r, "Passive", FTPPassive);
    });
    WithKey(key + "\\Weather", false, [](TRegistry& r) {
        ReadStr(r, "MaxTemp", WeatherMaxTemp);
        ReadStr(r, "MinTemp", WeatherMinTemp);
        ReadStr(r, "TodaysFronts", WeatherTodaysFronts);
        ReadStr(r, "TomorrowsFronts", WeatherTomorrowsFronts);
        ReadFloat(r, "Time", WeatherTime);
        ReadInt(r, "Hours", WeatherHours);
    });
    WithKey(key + "\\EMailSched", false, [](TRegistry& r) {
        ReadStr(r, "Server", MailServer);
        ReadInt(r, "Port", MailPort);
        ReadStr(r, "Account", MailAccount);
        ReadStr(r, "Password", MailPassword, true);
        ReadInt(r, "Interval", MailInterval);
        ReadInt(r, "Flags", MailFlags);
    });
    WithKey(key + "\\EMailSched\\Batch", false, [](TRegistry& r) {
        ReadStr(r, "Subject", BatchSubject);
        ReadStr(r, "ReplyTo", BatchReplyTo);
        ReadStr(r, "Schedule", BatchSchedule);
        ReadStr(r, "System", BatchSystem);
        ReadStr(r, "Auth", BatchAuth);
    });
    WithKey(key + "\\SMTP", false, [](TRegistry& r) {
        ReadStr(r, "Server", SMTPServer);
        ReadInt(r, "Port", SMTPPort);
    });
}

void SaveInternetSettings(const AnsiString& key)
{
    // With create set, missing subkeys are made. A section whose key does not open is left out
    // without notice, and the remaining ones are still written.
    WithKey(key, true, [](TRegistry& r) {
        r.WriteInteger("Method", Method);
        r.WriteString("Proxy", Proxy);
        r.WriteString("Account", Account);
        r.WriteString("Username", Username);
        r.WriteString("Password", Base64Encode(Password));
    });
    WithKey(key + "\\ProxySettings", true, [](TRegistry& r) {
        r.WriteInteger("HTTPMethod", HTTPMethod);
        r.WriteInteger("HTTPPort", HTTPPort);
        r.WriteInteger("FTPMethod", FTPMethod);
        r.WriteInteger("FTPPort", FTPPort);
        r.WriteString("FTPUser", FTPUser);
        r.WriteString("FTPPassword", Base64Encode(FTPPassword));
    });
    WithKey(key + "\\FTP", true, [](TRegistry& r) {
        r.WriteString("Server", FTPServer);
        r.WriteString("Username", FTPUsername);
        r.WriteString("Password", Base64Encode(FTPServerPassword));
        r.WriteString("Account", FTPAccount);
        r.WriteString("Path", FTPPath);
        r.WriteBool("SendTo", FTPSendTo);
        r.WriteBool("ReceiveFrom", FTPReceiveFrom);
        r.WriteBool("Passive", FTPPassive);
    });
    WithKey(key + "\\Weather", true, [](TRegistry& r) {
        r.WriteString("MaxTemp", WeatherMaxTemp);
        r.WriteString("MinTemp", WeatherMinTemp);
        r.WriteString("TodaysFronts", WeatherTodaysFronts);
        r.WriteString("TomorrowsFronts", WeatherTomorrowsFronts);
        r.WriteFloat("Time", WeatherTime);
        r.WriteInteger("Hours", WeatherHours);
    });
    WithKey(key + "\\EMailSched", true, [](TRegistry& r) {
        r.WriteString("Server", MailServer);
        r.WriteInteger("Port", MailPort);
        r.WriteString("Account", MailAccount);
        r.WriteString("Password", Base64Encode(MailPassword));
        r.WriteInteger("Interval", MailInterval);
        r.WriteInteger("Flags", MailFlags);
    });
    WithKey(key + "\\EMailSched\\Batch", true, [](TRegistry& r) {
        r.WriteString("Subject", BatchSubject);
        r.WriteString("ReplyTo", BatchReplyTo);
        r.WriteString("Schedule", BatchSchedule);
        r.WriteString("System", BatchSystem);
        r.WriteString("Auth", BatchAuth);
    });
    WithKey(key + "\\SMTP", true, [](TRegistry& r) {
        r.WriteString("Server", SMTPServer);
        r.WriteInteger("Port", SMTPPort);
    });
}

void SaveWeatherTime(const AnsiString& key, TDateTime now)
{
    // Updates the variable as well, so a later SaveInternetSettings does not write the old time
    // back. Nothing but Time is stored, which leaves unsaved edits of other settings out of the
    // registry.
    WeatherTime = now;
    WithKey(key, true, [](TRegistry& r) { r.WriteFloat("Time", WeatherTime); });
}

void SaveWeatherTime(const AnsiString& key)
{
    SaveWeatherTime(key, Now());
}

namespace {

template <class T> void ClearList()
{
    // First is read anew on each turn, because deleting the head moves it to the next item; the
    // loop relies on that unlinking to end.
    while (T* item = T::First)
        delete item; // unlinks itself
}

template <class T> int32_t CountList()
{
    int32_t n = 0;
    for (T* item = T::First; item; item = item->Next)
        ++n;
    return n;
}

void ReadItem(TRegistry& r, TInternetFile& f)
{
    ReadStr(r, "Local", f.Local);
    ReadStr(r, "Remote", f.Remote);
    ReadStr(r, "User", f.User);
    ReadStr(r, "Password", f.Password);
    ReadStr(r, "Account", f.Account);
    ReadInt(r, "Flags", f.Flags);
    ReadInt(r, "Hours", f.Hours);
    ReadFloat(r, "Last", f.Last);
    ReadStr(r, "DataPath", f.DataPath);
    ReadStr(r, "Protected", f.Protected);
}
void WriteItem(TRegistry& r, const TInternetFile& f)
{
    r.WriteString("Local", f.Local);
    r.WriteString("Remote", f.Remote);
    r.WriteString("User", f.User);
    r.WriteString("Password", f.Password);
    r.WriteString("Account", f.Account);
    r.WriteInteger("Flags", f.Flags);
    r.WriteInteger("Hours", f.Hours);
    r.WriteFloat("Last", f.Last);
    r.WriteString("DataPath", f.DataPath);
    r.WriteString("Protected", f.Protected);
}
void ReadItem(TRegistry& r, TInternetSchedule& s)
{
    ReadInt(r, "Key", s.Key);
    ReadInt(r, "Flags", s.Flags);
    ReadStr(r, "Schedule", s.Schedule);
}
void WriteItem(TRegistry& r, const TInternetSchedule& s)
{
    r.WriteInteger("Key", s.Key);
    r.WriteInteger("Flags", s.Flags);
    r.WriteString("Schedule", s.Schedule);
}

template <class T> void LoadList(const AnsiString& key)
{
    // Cleared before the key is opened, so a missing key or Count leaves an empty list and old
    // items do not mix with new ones.
    ClearList<T>();
    try {
        TRegistry reg(HKEY_LOCAL_MACHINE);
        if (!reg.OpenKeyReadOnly(key) || !reg.ValueExists("Count"))
            return;
        // The upper limit bounds the loop when the stored count is too large; a negative count
        // makes it run zero times.
        const int32_t count = std::min(reg.ReadInteger("Count"), kMaxInternetListCount);
        for (int32_t i = 1; i <= count; ++i) {
            TRegistry sub(HKEY_LOCAL_MACHINE);
            // A missing subkey is a gap and not the end: with Count 3 and no subkey 2, items 1 and
            // 3 are loaded.
            if (!sub.OpenKeyReadOnly(key + "\\" + IntToStr(i)))
                continue;
            // Joins the list after ReadItem has finished, so an exception in between frees the
            // half-read item.
            auto item = std::make_unique<T>();
            ReadItem(sub, *item);
            item.release()->AddToList();
        }
    } catch (const std::exception&) {
        // the items read so far stay
    }
}

// Writes the items over the old subkeys first and deletes the extra ones last, so that a
// save that fails half-way leaves a readable list behind.
template <class T> void SaveList(const AnsiString& key)
{
    TRegistry reg(HKEY_LOCAL_MACHINE);
    int32_t oldCount = 0;
    // The old count is taken before it is overwritten, since it tells which subkeys are left over.
    // Clamping keeps the deletion loop below bounded.
    if (reg.OpenKeyReadOnly(key) && reg.ValueExists("Count"))
        oldCount = std::clamp(reg.ReadInteger("Count"), 0, kMaxInternetListCount);
    reg.CloseKey();
    if (!reg.OpenKey(key, true))
        return;
    int32_t n = 0;
    // Stops at the same limit that LoadList applies, so items beyond it are not stored.
    for (T* item = T::First; item && n < kMaxInternetListCount; item = item->Next) {
        TRegistry sub(HKEY_LOCAL_MACHINE);
        ++n;
        const AnsiString subKey = key + "\\" + IntToStr(n);
        // Removes values of the item that had this number before, so the new one starts from an
        // empty key.
        sub.DeleteKey(subKey);
        if (!sub.OpenKey(subKey, true))
            throw ERegistryException("Failed to create key " + subKey);
        WriteItem(sub, *item);
    }
    // Going from 5 items to 2 rewrites subkeys 1 and 2, sets Count to 2 and then deletes 5, 4 and
    // 3. Going from 2 to 5, Count stays 2 until the new subkeys are complete.
    reg.WriteInteger("Count", n);
    for (int32_t i = oldCount; i > n; --i)
        reg.DeleteKey(key + "\\" + IntToStr(i));
}

} // namespace

void ClearInternetFiles() { ClearList<TInternetFile>(); }
void ClearInternetSchedules() { ClearList<TInternetSchedule>(); }
int32_t InternetFileCount() { return CountList<TInternetFile>(); }
int32_t InternetScheduleCount() { return CountList<TInternetSchedule>(); }
void LoadInternetFiles(const AnsiString& key) { LoadList<TInternetFile>(key); }
void SaveInternetFiles(const AnsiString& key) { SaveList<TInternetFile>(key); }
void LoadInternetSchedules(const AnsiString& key) { LoadList<TInternetSchedule>(key); }
void SaveInternetSchedules(const AnsiString& key) { SaveList<TInternetSchedule>(key); }

std::unique_ptr<TMemoryStream> InternetSettingsReportText()
{
    AnsiString text;
    auto line = [&](const AnsiString& s) { text += s + "\r\n"; };
    line("INTERNET CONNECTION");
    // A value other than 0, 1 or 2 prints no connection line.
    switch (Method) {
    case 0: line("       Connection: LAN"); break;
    case 1:
        line("       Connection: Proxy " + Proxy + " http:" + IntToStr(HTTPPort) + " ftp:" + IntToStr(FTPPort));
        break;
    case 2: line("       Connection: Dial-Up to " + Account + " as " + Username); break;
    default: break;
    }
    line("");
    line("INTERNET FILE TRANSMISSION");
    line(WeatherHours != 0 ? "  Update Interval: " + IntToStr(WeatherHours) + " hours"
                           : AnsiString("  Update Interval: Disabled"));
    for (TInternetFile* f = TInternetFile::First; f; f = f->Next)
        line("      Update File: " + f->Describe());
    line("");
    line("INTERNET SCHEDULE TRANSMISSION");
    line("   FTP Connection: " + FTPServer + " as " + FTPUsername + " under account " + FTPAccount);
    line("  Transmit to FTP: " + EnabledText(FTPSendTo));
    line(" Receive from FTP: " + EnabledText(FTPReceiveFrom));
    line("      FTP Passive: " + EnabledText(FTPPassive));
    for (TInternetSchedule* s = TInternetSchedule::First; s; s = s->Next)
        line("  Update Schedule: " + s->Describe());
    line("");
    auto stream = std::make_unique<TMemoryStream>();
    stream->Write(text.data(), int64_t(text.size()));
    // Writing leaves the position at the end; the caller gets the stream set back to the start,
    // ready to read.
    stream->Seek(0, soBeginning);
    return stream;
}

void InstallInternetSettingsReport()
{
    // Hands over the function and not a finished text, so the report shows the settings as they
    // are when the hook is called.
    SetInternetSettingsReportHook(&InternetSettingsReportText);
}

} // namespace kym

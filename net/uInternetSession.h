// The internet session: the unattended job that connects the unit (network, proxy or dial-up)
// and runs what is due (the timed part: weather maps and the FTP schedule exchange; the
// internet files), and the operator runs behind the configuration dialog's buttons. This is
// the plain engine; the window TfrmInternet (net/ui) shows it and runs it on its thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "net/uInternet.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/object.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/types.h"

namespace kym {

class THTTPControl;
class TFTPControl;
class TSimpleFTP;
class TRAS;

// Sessions and connections in progress; the moment the last background session ended (or
// the first poll). Shared between the GUI thread and the session thread.
extern std::atomic<int32_t> InternetBusyCount;
extern std::atomic<double> LastInternetSession;

// One protected list: the names to keep and the folders to clean.
class TProtectData : public TObject {
public:
    TProtectData();
    TStringList Names;
    TStringList Folders;
    bool Loaded = false;
};

// Sorted names of protected lists with their records (owned).
class TProtectRecords : public TStringList {
public:
    TProtectRecords();
    ~TProtectRecords() override;
    void FreeRecords();
};

// Splits a line of an FTP long listing into fields; the ninth keeps the rest of the line.
// True with 9 fields or more.
bool ParseListingLine(TStringList& list, const AnsiString& line);
// The plain text of an HTML page (HEAD, SCRIPT, OBJECT and comments left out; TR, TH and P
// end their lines).
AnsiString ExtractHTMLText(const AnsiString& html);
// "%name%" replaced by the variable's value, "%%" by "%".
AnsiString SubstituteVariables(const TStringList& variables, const AnsiString& text);
// A name from outside that may stand in a folder: no folder part, "..", control characters
// or empty names.
bool IsBareFileName(const AnsiString& name);
// The file names of a page or schedule file's kind-5 chunks in stored order (false when the
// file is neither). Chunk sizes are checked against what remains.
bool ReadNamedFiles(TStream& stream, std::vector<AnsiString>& names);

// --- Schedule exchange files

inline constexpr int32_t kFileTimeRecordSize = 356;
inline constexpr uint32_t kLockMaxAge = 86400;

struct TLockRecord {
    uint32_t Time = 0;
    AnsiString Unit;   // six digits
};
struct TLockFile {
    uint8_t Mode = 0;
    std::vector<TLockRecord> Records;
};
// Reads a lock file; a count past the file's size is cut to the records it holds. False for
// a file shorter than its header.
bool ParseLockFile(const std::string& bytes, TLockFile& lock);
std::string WriteLockFile(const TLockFile& lock);

struct TFileTimeRecord {
    int32_t RecordSize = kFileTimeRecordSize;
    int32_t FileSize = 0;
    uint64_t FileTime = 0;   // FILETIME: 100 ns since 1601
    AnsiString RemoteName;   // up to 12 characters
    AnsiString LocalName;    // up to 259 characters
};
// The record at the stream's position; false at the end of the list: a short read, a record
// size under 356 (0 reads as 356) or one that reaches past the end of the stream.
bool ReadFileTimeRecord(TStream& stream, TFileTimeRecord& record);
std::string EncodeFileTimeRecord(const TFileTimeRecord& record);
uint64_t DateTimeToFileTime(TDateTime value);
TDateTime FileTimeToDateTime(uint64_t value);

// --- Scripted retrieval

inline constexpr size_t kMaxExtractedValue = 255;
// The text after the first match of `search` in the reply up to a NUL, double quote, comma,
// "/", "|" or control character, at most 255 characters; false when there is no match.
bool ExtractAfter(const AnsiString& reply, const AnsiString& search, AnsiString& value);

class TInternetSession : public TObject {
public:
    TInternetSession();
    ~TInternetSession() override;
    TInternetSession(const TInternetSession&) = delete;
    TInternetSession& operator=(const TInternetSession&) = delete;

    // --- Seams set by the window (or tests)
    std::function<TDateTime()> Clock;                 // Now
    std::function<bool()> Terminating;                // false
    // Serves the GUI while a run on the GUI thread waits; none on the session thread.
    std::function<void()> ProcessMessages;
    // A line of an operator run for the window's log.
    std::function<void(const AnsiString& text)> OnOperatorLog;
    // Runs the call on the GUI thread and returns when it ran (the dial-up component lives
    // there); none: runs it here.
    std::function<void(const std::function<void()>& call)> RunOnGui;
    // The cab file of the viewer control (resource "W"); empty when not built in.
    AnsiString RegKey;                                // product key

    // --- Session
    // Starts a background session when one is due; `start` makes its thread. False while
    // the application ends.
    bool PollInternet(const std::function<void()>& start);
    void RunSession();
    bool PrepareConnection();
    void HangUp();
    void LogLine(const AnsiString& text);
    void DebugLine(TObject* control, const AnsiString& text);
    void RasStatus(TObject* component, const AnsiString& text);

    // Operator runs (GUI thread). Each returns false when refused or when the connection
    // failed.
    bool UpdateWeatherMapsNow();
    bool TransferFilesNow();
    bool ReceiveSchedulesNow();
    bool SendSchedulesNow();
    bool BeginOperatorRun();
    void EndOperatorRun();
    void Abort();
    bool Aborted() const { return FAborted; }
    bool OperatorRun() const { return FOperatorRun; }

    // --- Transfer step
    void RegisterProtectedList(TProtectRecords& records, TInternetFile& file);
    void TransferFile(TInternetFile& file);
    void CleanProtectedFolders(TProtectRecords& records);
    void LogTransfer(char status, const AnsiString& name, int64_t bytes, const AnsiString& folder, TDateTime end,
                     TDateTime start);

    // --- Schedule exchange
    void SendSchedules();
    void ReceiveSchedules();
    bool LockExchange(bool sending);
    void UnlockExchange();
    bool FindFileRecord(const AnsiString& name, const AnsiString& localFile, bool whenMissing);
    bool SendFile(const AnsiString& name, const AnsiString& localFile);
    bool ReceiveFile(const AnsiString& name, const AnsiString& localFile);
    using TWalkAction = bool (TInternetSession::*)(const AnsiString& name, const AnsiString& localFile);
    void WalkScheduleFiles(const AnsiString& name, const AnsiString& localFile, int depth, bool afterChildren,
                           TWalkAction action);

    // --- Weather maps and scripted retrieval
    void FetchWeatherMaps();
    void FetchWeatherMap(const AnsiString& localName, const AnsiString& remotePath);
    bool FetchURLToFile(const AnsiString& localName, const AnsiString& remotePath);
    void RunCommandFile(const AnsiString& commandFile, const AnsiString& user, const AnsiString& password);
    bool RunCommandSection(TStringList& variables, const AnsiString& commandFile, const AnsiString& section);
    bool FetchFileSection(TStringList& variables, const AnsiString& commandFile, const AnsiString& section);

    // The built-in weather-map site used when the registry names none.
    static constexpr const char* kDefaultWeatherSite = "weather.halvane.com";

    std::unique_ptr<THTTPControl> FHTTP;
    std::unique_ptr<TFTPControl> FFTP;
    std::unique_ptr<TSimpleFTP> FSimpleFTP;
    std::unique_ptr<TRAS> RAS1;
    // Dialling: the wait for one attempt and the wait for the hang-up (milliseconds).
    uint32_t DialTimeOutMs = 60000;
    uint32_t HangUpTimeOutMs = 5000;
    // The port the internet files' FTP connections use (21).
    int32_t FTPPort = 21;

    TProtectData* FProtect = nullptr;
    bool FLoggedIn = false;
    AnsiString FLoginHost, FLoginUser, FLoginPassword, FLoginAccount;
    bool FFileTimesChanged = false;
    int32_t FRecordIndex = 0;
    int32_t FRecordSize = kFileTimeRecordSize;
    uint8_t FNameCounter = 0;

private:
    TDateTime NowTime() const;
    bool IsTerminating() const;
    void Pump();
    void OnGui(const std::function<void()>& call);
    uint32_t UnixNow() const;
    AnsiString NewRemoteName();
    bool DialOnce();
    void RunExchange(bool sending);
    bool FTPLogin();
    AnsiString LocalDataFile(const AnsiString& name) const;
    bool LocalNamedFile(const AnsiString& name, AnsiString& path);
    bool SendPassFile(const AnsiString& name, const AnsiString& localFile) { return SendFile(name, localFile); }
    void TransferWeb(TInternetFile& file, const AnsiString& host, const AnsiString& path);
    void TransferFTP(TInternetFile& file);
    bool RetrieveFTPFile(const AnsiString& remote, const AnsiString& target, const AnsiString& name);
    void CleanFolder(TProtectData& record, const AnsiString& folder);
    void WriteLockCopy(const std::string& bytes);

    std::atomic<bool> FAborted{false};
    std::atomic<bool> FOperatorRun{false};
    std::mutex FLogLock;
    std::set<AnsiString> FNamesThisPass;
};

} // namespace kym

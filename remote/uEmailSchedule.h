// The e-mail schedule robot: polls one POP3 mailbox, splits each message into headers and MIME
// parts, runs "Execute" command blocks (schedule edits, listings, running schedules, files back,
// attachments, text pages), answers "Help", and replies by SMTP.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/datetime.h"
#include "platform/rtl/types.h"

namespace kym {

class TSched;

// What the robot needs of the display windows (adapters 0 to 15); the display fills it.
struct TEmailDisplay {
    std::function<bool(int adapter)> HasWindow;
    // The schedule file the adapter's window plays, as stored; empty when none.
    std::function<AnsiString(int adapter)> SchedulePath;
    std::function<void(int adapter, const AnsiString& schedule)> Play;
};
TEmailDisplay& EmailDisplay();

// Makes a text page file from a text file (white Arial 18, lines broken to the page width and
// centred); gives the page's line count and text height. Raises on failure.
extern std::function<void(const AnsiString& textFile, const AnsiString& pageFile, int& lines, int& height)> TextPageMaker;

// Limits on what one message may hold.
constexpr size_t kMaxMailParts = 64;
constexpr size_t kMaxMailLine = 16384;
constexpr size_t kMaxMailBytes = 16u << 20;
constexpr size_t kMaxHeaderValue = 16384;
// A longer message is read to its end but not acted on: no reply, and it is deleted as any other.
constexpr int64_t kMaxMailMessageBytes = int64_t(64) << 20;

class TEmailRobot {
public:
    TEmailRobot();
    ~TEmailRobot();

    // One poll of the mailbox.
    void PollMailbox();
    bool Busy() const { return FRunning; }
    TDateTime LastRun() const { return FLastRun; }

    // --- one message, as the POP3 client hands it over
    void StartMessage();
    void Header(const AnsiString& name, const AnsiString& value);
    void BodyLine(int64_t offset, const AnsiString& line);
    // Acts on the message and sends the reply.
    void ProcessMailMessage();

    // --- the pieces, also for tests
    int Kind() const { return FKind; }
    const std::vector<std::string>& Parts() const { return FParts; }
    AnsiString HeaderValue(const AnsiString& name) const;
    bool CheckPassword();
    bool CollectCommands();
    void RunCommand(const AnsiString& line);
    void SaveEditSchedule();
    void RunExecute();
    static bool IsPageFileExt(const AnsiString& name);
    static std::vector<AnsiString> HelpText();

    std::vector<AnsiString> Reply;       // lines of the reply being built
    std::vector<AnsiString> Attachments; // files GET FILE attaches
    std::vector<AnsiString> LogLines;    // the log pane (last 50 lines)
    AnsiString ReplyTo, ReplyFrom;
    AnsiString ReplySubject = "E-Mail Scheduling Reply";
    std::vector<AnsiString> ReplyExtraTo, ReplyBcc;
    // Switches (from the command line by default).
    bool NoDeleteMessages = false, OneMessage = false, DebugDumps = false;
    // Seconds of the mail server's silence after which a poll gives up waiting.
    int32_t ServerTimeOut = 30;
    // Longest message acted on (bytes of its lines with their line ends).
    int64_t MaxMessageBytes = kMaxMailMessageBytes;
    // The reply is handed here instead of SMTP when set (tests of the pieces).
    // Empty by design: empty is the real path, the reply sent by SMTP.
    std::function<void(const TEmailRobot&)> OnReply;
    // Runs a "Batch Page" submission (kind 3).
    std::function<void(TEmailRobot&)> OnSubmission;

    void Log(const AnsiString& text);
    // Every log line, also to the robot's window when it exists.
    std::function<void(const AnsiString& text)> OnLog;

private:
    AnsiString Folder(const AnsiString& name, bool schedules) const;
    bool Resolve(const AnsiString& name, AnsiString& path);
    void ListChain(TSched* head);
    void SendReply();
    void CreateTextPage(const AnsiString& name);

    bool FRunning = false;
    TDateTime FLastRun = 0;
    std::vector<std::string> FParts;
    size_t FCurrent = 0;
    size_t FBytes = 0;
    std::vector<std::pair<AnsiString, AnsiString>> FHeaders;
    AnsiString FBoundary, FLastHeader, FSender;
    int FLineCount = 0;
    int FPartCount = 0;
    int FKind = 0;
    std::vector<AnsiString> FCommands;
    std::vector<AnsiString> FSaveList;
    std::string FRaw;
    // The edit schedule.
    AnsiString FEditPath;
    TSched* FEditChain = nullptr;
    bool FEditModified = false;
};

// The process's robot (GUI thread), made on first use.
TEmailRobot& EmailRobot();
// Installs the heartbeat's e-mail hooks.
void InstallEmailHooks();

} // namespace kym

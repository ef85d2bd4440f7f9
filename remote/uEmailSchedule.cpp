/*
 * Carries out commands that arrive by e-mail and answers them by e-mail. PollMailbox fetches
 * messages over POP3; its callbacks pass header fields to Header and body lines to BodyLine, and
 * the end of a transfer starts ProcessMailMessage. That picks a handler by the kind Header found
 * in the subject, then saves the edited schedule and sends the collected Reply lines. The state
 * belongs to one message, so StartMessage must run before each retrieval. InstallEmailHooks ties
 * the one shared robot to the shell and to the display windows, which the commands call adapters.
 */
#include "remote/uEmailSchedule.h"
#include "remote/fEmailSchedule.h"

#include <QApplication>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>

#include "display/uDisplay.h"
#include "display/uShellHooks.h"
#include "foundation/dutils_paths.h"
#include "foundation/dutils_routines.h"
#include "foundation/uBase.h"
#include "foundation/uBase64.h"
#include "foundation/uConfig.h"
#include "foundation/uDebug.h"
#include "model/uBasicTextPage.h"
#include "model/uPageFile.h"
#include "model/uSched.h"
#include "model/uSchedFile.h"
#include "net/uInternet.h"
#include "net/uSimpleMail.h"
#include "platform/gfx/graphics.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"
#include "remote/uRemotePaths.h"
#include "remote/uSubmission.h"

namespace kym {

using namespace InternetSettings;

namespace {
// Tells after which characters a text line may be split: the bytes 1 to 32, which include space
// and tab, and closing punctuation, which so stays on the line it ends.
bool BreakCharacter(char c)
{
    const auto u = uint8_t(c);
    return (u >= 1 && u <= 32) || c == ')' || c == ',' || c == '.' || c == ']' || c == '}';
}

// CREATE PAGE: the text file's lines broken to the page width, centred, in white Arial.
void MakeTextPage(const AnsiString& textFile, const AnsiString& pageFile, int& lines, int& height)
{
    std::unique_ptr<TTextPage> page = PageClass();
    // The small bitmap is never drawn on; it lends a canvas whose font gives the text widths and
    // heights.
    TBitmap measure;
    measure.SetSize(16, 16);
    TCanvas& canvas = measure.Canvas();
    canvas.Font().SetName("Arial");
    canvas.Font().SetSize(18);
    std::ifstream in(textFile, std::ios::binary);
    std::string raw;
    std::vector<TTextLine*> added;
    height = 0;
    size_t read = 0;
    // The count includes one byte for each newline, so a file of many short or empty lines also
    // reaches the limit.
    while (std::getline(in, raw) && read < kMaxMailBytes) {
        read += raw.size() + 1;
        // The file is read as binary and split at the line feed, which leaves the carriage return
        // of a CR LF pair on the line.
        if (!raw.empty() && raw.back() == '\r')
            raw.pop_back();
        AnsiString text = raw.substr(0, kMaxMailLine);
        // An empty line does not enter this loop: it adds no text line and takes no height on the
        // page.
        while (!text.empty()) {
            // The longest prefix that fits (at least one character) ...
            size_t fit = text.size();
            // The whole text is already known to be too wide, so the search starts with its length
            // less one. With 10 characters of which 6 fit, low and high go from 1 and 9 to 5 and
            // 9, then 5 and 6, then 6 and 6. A single character skips the search and is taken even
            // if it is too wide.
            if (canvas.TextWidth(text) > page->Width) {
                // Widths grow with the prefix: the longest one that fits by halving.
                size_t low = 1, high = text.size() - 1;
                while (low < high) {
                    // Rounding up matters: with low 5 and high 6, rounding down would try 5 again
                    // without end.
                    const size_t mid = (low + high + 1) / 2;
                    if (canvas.TextWidth(text.substr(0, mid)) <= page->Width)
                        low = mid;
                    else
                        high = mid - 1;
                }
                fit = low;
            }
            // ... moved back to its last break character at position 2 or later.
            if (fit < text.size())
                for (size_t at = fit; at-- > 1;)
                    if (BreakCharacter(text[at])) {
                        fit = at + 1;
                        break;
                    }
            // Trimming affects what is shown and measured, while the erase below uses the
            // untrimmed length. That is at least 1, so the loop always moves on.
            const AnsiString prefix = Trim(text.substr(0, fit));
            text.erase(0, fit);
            TTextLine* line = page->AddLine();
            TTextPhrase* phrase = page->AddPhrase(*line);
            phrase->Font.Set("Arial", canvas.Font().Height());
            phrase->Color = 0xFFFFFF;
            phrase->Text = prefix;
            const int32_t w = canvas.TextWidth(prefix), h = canvas.TextHeight(prefix);
            // On a page 640 wide, a text of width 200 runs from 220 to 420. The top is the height
            // used so far, so lines stack without a gap.
            line->Rect = TRect{(page->Width - w) / 2, height, (page->Width - w) / 2 + w, height + h};
            height += h;
            added.push_back(line);
        }
    }
    // Vertical centring has to wait until the last line is placed, as the total height is not
    // known before. With a page height of 480 and 180 used, each line moves down by 150. Text
    // taller than the page keeps its top at 0.
    if (height < page->Height)
        for (TTextLine* line : added) {
            line->Rect.Top += (page->Height - height) / 2;
            line->Rect.Bottom += (page->Height - height) / 2;
        }
    // The signature must come first in the file, ahead of the page's own stream.
    TFileStream out(pageFile, fmCreate);
    const uint32_t signature = kPageSignature;
    out.Write(&signature, 4);
    page->SaveToStream(out);
    lines = int(added.size());
}
} // namespace

// CreateTextPage calls the page maker through this variable, so another one can be put in its
// place. An empty one is reported in the reply as an error.
std::function<void(const AnsiString&, const AnsiString&, int&, int&)> TextPageMaker = &MakeTextPage;

// Built on the first call, so it does not depend on the order in which static objects are set up.
// Its functions may still be unset, and the commands test them before a call; InstallEmailHooks
// fills them.
TEmailDisplay& EmailDisplay()
{
    static TEmailDisplay display;
    return display;
}

namespace {

// Frees a whole chain and clears the caller's pointer, so the owner is not left with a pointer to
// freed entries. It is also called with an empty chain, which the deleter has to accept.
void FreeChain(TSched*& head)
{
    TSchedChainDeleter()(head);
    head = nullptr;
}

// Commands use this to tell a path from a bare name; a bare name gets a default folder in front.
bool HasBackslash(const AnsiString& name)
{
    return name.find('\\') != AnsiString::npos;
}

// An empty folder stays empty: a lone backslash would turn the relative name that follows into one
// at the root of the drive.
AnsiString WithBackslash(AnsiString folder)
{
    if (!folder.empty() && folder.back() != '\\')
        folder += '\\';
    return folder;
}

// The word must be a number to its last character: "12" gives 12, while "12x", "abc", an empty
// word or a value too large for long gives def. Callers pass a def outside their range, so one
// range check also covers words that are no number.
int ReadNumber(const AnsiString& word, int def)
{
    if (word.empty())
        return def;
    try {
        size_t used = 0;
        const long v = std::stol(word, &used);
        return used == word.size() ? int(v) : def;
    } catch (...) {
        return def;
    }
}

// A file name an attachment gives: only a bare name is taken.
bool BareName(const AnsiString& name)
{
    if (name.empty() || name == "." || name == ".." || name.size() > 255)
        return false;
    // A slash, a backslash or a colon would bring a folder or a drive into the name, and the
    // folder is chosen by CollectCommands.
    for (char c : name)
        if (c == '\\' || c == '/' || c == ':' || uint8_t(c) < 32)
            return false;
    return true;
}

// Makes one line of a schedule listing, so mode 1 with Parm 10 and the name a.mvq gives "File: 10
// a.mvq". A mode without a case gives an empty string, which ListChain leaves out.
AnsiString EntryLine(const TSched& e)
{
    const AnsiString parm = std::to_string(e.Parm);
    switch (e.Mode) {
    case 1: return "File: " + parm + " " + e.Name;
    case 2: return "Movie: " + e.Name;
    case 3: return "Sound: " + e.Name;
    case 4: return "Sub-Schedule: " + e.Name;
    case 5: return "Run-Schedule: " + parm + " " + e.Name;
    case 6: return "Horizontal Crawl: " + parm + " " + e.Name;
    case 7: return "Wake-Up Page: " + e.Name;
    case 8: return "Powerpoint: " + parm + " " + e.Name;
    case 256: return "Wipe: " + parm + " " + e.Name;
    case 257: return "Time-Loop";
    case 258: return "Manual";
    case 259: return "Switcher";
    case 260: return "Contact Closure";
    case 261: return "VCR";
    case 262: return "Analog Clock: " + parm;
    case 264: return "Execute: " + e.Name;
    case 265: return "Comment: " + e.Name;
    case 266: return "Web-Page: " + parm + " " + e.Name;
    case 384: return "Package: " + e.Name;
    case 385: return "Repeat: " + e.Name;
    default: return AnsiString();
    }
}

// The caller owns the returned chain and has to free it with FreeChain, or keep it in FEditChain,
// which is freed with the message. Exceptions pass through: openSchedule catches them, and for the
// LIST commands RunExecute does.
TSched* ReadChainFrom(const AnsiString& path, bool flat)
{
    TFileStream in(path, fmOpenRead);
    return ReadSchedule(in, flat, nullptr).release();
}

// The chain takes ownership of the entry, whose Next must be null, as it becomes the new end. Prev
// is set too because REMOVE PAGE relies on it to unlink an entry.
void Append(TSched*& head, TSched* entry)
{
    if (head == nullptr) {
        head = entry;
        return;
    }
    TSched* last = head;
    while (last->Next != nullptr)
        last = last->Next;
    last->Next = entry;
    entry->Prev = last;
}

} // namespace

// The switches are read once, here. StartMessage has to run before any body line arrives, since
// BodyLine writes to a part that must already exist.
TEmailRobot::TEmailRobot()
{
    NoDeleteMessages = HasSwitch("NODELMSG");
    OneMessage = HasSwitch("ONEMSG");
    DebugDumps = HasSwitch("DEBUG");
    StartMessage();
}

// The edit chain is held by a plain pointer, so it must be freed by hand.
TEmailRobot::~TEmailRobot()
{
    FreeChain(FEditChain);
}

// The log file is opened at the first call and its target is then kept for the life of the
// program. The text goes to the file if there is one, to LogLines and to the listener.
void TEmailRobot::Log(const AnsiString& text)
{
    static TDebugInfo* target = Debug->OpenLog(".\\EMAIL.LOG");
    if (target)
        target->Write(text);
    LogLines.push_back(text);
    // Keeps the latest 50 lines: the 51st pushes out the oldest.
    if (LogLines.size() > 50)
        LogLines.erase(LogLines.begin());
    if (OnLog)
        OnLog(text);
}

// Compares names without regard to case and returns an empty string for a header the message did
// not have. Repeated headers come back as one value, because Header has joined them.
AnsiString TEmailRobot::HeaderValue(const AnsiString& name) const
{
    for (const auto& [n, v] : FHeaders)
        if (SameText(n, name))
            return v;
    return AnsiString();
}

// Decides between the page folder and the graphics folder in Folder. Case does not matter:
// NEWS.TXT counts as a page file.
bool TEmailRobot::IsPageFileExt(const AnsiString& name)
{
    const AnsiString ext = LowerCase(ExtractFileExt(name));
    return ext == ".mvq" || ext == ".hcl" || ext == ".scd" || ext == ".txt";
}

// ---- per message

void TEmailRobot::StartMessage()
{
    // Part 0 must always exist: it takes the body of a plain message and the lines outside the
    // sections of a multipart one. FCurrent starts there.
    FParts.assign(1, std::string());
    FCurrent = 0;
    FBytes = 0;
    FHeaders.clear();
    FBoundary.clear();
    FLastHeader.clear();
    FSender.clear();
    FLineCount = 0;
    FPartCount = 0;
    FKind = 0;
    FCommands.clear();
    FSaveList.clear();
    FRaw.clear();
    Reply.clear();
    Attachments.clear();
    ReplyTo.clear();
    ReplyFrom.clear();
    ReplySubject = "E-Mail Scheduling Reply";
    ReplyExtraTo.clear();
    ReplyBcc.clear();
    // A chain still open at this point is dropped without being written; saving is left to
    // SaveEditSchedule.
    FreeChain(FEditChain);
    FEditPath.clear();
    FEditModified = false;
}

// Stores one header line and takes from it what later steps need: the kind of message, the sender
// and the multipart boundary. An empty name marks a continuation, which counts as another line of
// the previous header. A boundary on a folded Content-Type line is therefore found as well.
void TEmailRobot::Header(const AnsiString& rawName, const AnsiString& rawValue)
{
    AnsiString name = rawName.empty() ? FLastHeader : rawName;
    AnsiString value = rawValue.substr(0, kMaxHeaderValue);
    if (DebugDumps) {
        Log("[Header] " + name + ": " + value);
        if (FRaw.size() < kMaxMailBytes)
            FRaw += (rawName.empty() ? "\t" : name + ": ") + value + "\r\n";
    }
    bool found = false;
    for (auto& [n, v] : FHeaders)
        if (SameText(n, name)) {
            // Further pieces are joined with a tab. The size is tested before the piece is added
            // and the piece itself is cut to the limit, so a stored value can reach at most twice
            // kMaxHeaderValue.
            if (v.size() < kMaxHeaderValue)
                v += "\t" + value;
            found = true;
            break;
        }
    // At most 256 different names are stored. The tests below use the value at hand and still work
    // for a header that is not stored.
    if (!found && FHeaders.size() < 256)
        FHeaders.emplace_back(name, value);
    FLastHeader = name;
    if (SameText(name, "Subject")) {
        // The whole subject has to match, in any case: "Re: Execute" leaves the kind at 0, and
        // ProcessMailMessage then does nothing. Kind 3 needs a configured batch subject and bit 0
        // of MailFlags.
        if (SameText(value, "Execute"))
            FKind = 1;
        else if (SameText(value, "Help"))
            FKind = 2;
        else if (!BatchSubject.empty() && SameText(value, BatchSubject) && (MailFlags & 1) != 0)
            FKind = 3;
    } else if (SameText(name, "From"))
        FSender = value;
    else if (SameText(name, "Content-Type")) {
        // The lower-case copy serves only the search; the boundary is cut from the original value
        // because BodyLine compares it with case. The 9 is the length of "boundary=", and a value
        // of boundary="abc" gives abc.
        const AnsiString lower = LowerCase(value);
        const size_t at = lower.find("boundary=");
        if (at != AnsiString::npos) {
            AnsiString b = value.substr(at + 9);
            if (!b.empty() && b[0] == '"')
                b.erase(0, 1);
            const size_t q = b.find('"');
            if (q != AnsiString::npos)
                b.erase(q);
            FBoundary = b;
            Log("Setting multipart boundary");
        }
    }
}

// Sorts the body into parts while it arrives. Delimiter lines switch the current part and are not
// stored themselves; other lines are added to that part.
void TEmailRobot::BodyLine(int64_t offset, const AnsiString& rawLine)
{
    const AnsiString line = rawLine.substr(0, kMaxMailLine);
    if (DebugDumps && FRaw.size() < kMaxMailBytes) {
        // The mailbox password stays out of the dumps.
        FRaw += (line.size() >= 9 && SameText(line.substr(0, 9), "PASSWORD ") ? AnsiString("PASSWORD ****") : line) + "\r\n";
    }
    ++FLineCount;
    // With the boundary abc, the line "--abc" opens a new part, while "--abc--" ends the sections
    // and sends the lines that follow to part 0.
    if (!FBoundary.empty() && line.size() >= FBoundary.size() + 2 && line.compare(0, 2, "--") == 0 &&
        line.compare(2, FBoundary.size(), FBoundary) == 0) {
        if (line.size() > FBoundary.size() + 2) {
            Log("Multi-Part Termination @" + std::to_string(offset) + " line=" + std::to_string(FLineCount));
            FCurrent = 0;
        } else if (FParts.size() < kMaxMailParts) {
            ++FPartCount;
            Log("Multi-Part Message Section #" + std::to_string(FPartCount) + " @" + std::to_string(offset) +
                " line=" + std::to_string(FLineCount));
            FParts.emplace_back();
            FCurrent = FParts.size() - 1;
        } else
            FCurrent = 0; // parts beyond the limit are not kept apart
        return;
    }
    // The limit covers the parts together, with two bytes per line for its line end. A line that
    // would pass it is dropped whole, and a shorter one after it may still be kept.
    if (FBytes + line.size() + 2 > kMaxMailBytes)
        return;
    FBytes += line.size() + 2;
    FParts[FCurrent] += line;
    // The line end is put back because CheckPassword and CollectCommands split the parts at CR LF.
    FParts[FCurrent] += "\r\n";
}

// The answer to a message with the subject Help. It describes the syntax that CollectCommands and
// RunCommand read, so a change to the commands needs a change here.
std::vector<AnsiString> TEmailRobot::HelpText()
{
    return {"Your subject must contain one of these:", "  Execute", "  Help", "",
            "All files will default to the paths .\\Pages or .\\Graphics", "",
            "All commands must start with the string:",
            "  PASSWORD [password]    -> Preceeds the BEGIN command below", "",
            "The parameters are formatted as follows:", "  BEGIN", "  Parameter1", "  [Parameter2]", "  [...]", "  END", "",
            "Schedule Modification Parameters",
            "  MODIFY SCHEDULE file-name   -> Selects current schedule to modify",
            "  MODIFY ADAPTER [0-15]       -> Selects current schedule on specified adapter",
            "  MODIFY END                  -> Closes current schedule so it can be run", "  ADD WIPE speed wipe-name",
            "  ADD PAGE time page-name", "  REMOVE PAGE page-name       -> Also removes associated wipe",
            "  REMOVE ALL                  -> Deletes entire schedule", "", "Parameters for Listing Schedules:",
            "  LIST ADAPTER [0-15]", "  LIST CURRENT                -> Lists current edit schedule",
            "  LIST SCHEDULE file-name", "", "Parameters for Running Schedules:",
            "  RUN ADAPTER [0-15,*] schedule   -> Use * to change ALL adapters", "",
            "Parameters for Retrieving Files:", "  GET FILE file-name", "", "Parameters for File Attachments:",
            "  SAVE ATTACHMENT file-name",
            "  CREATE PAGE file-name        -> Takes attachment with .TXT extension, and makes a text page (file-name) with it",
            "", "NOTE: File attachments will always be saved, you can use the",
            "SAVE ATTACHMENT parameter to change the default path", "",
            "To create an emergency schedule, you would place entries like this:", "  PASSWORD [password]", "  BEGIN",
            "  MODIFY SCHEDULE emergency.scd", "  REMOVE ALL", "  ADD PAGE 10 emergency.mvq", "  CREATE PAGE emergency.mvq",
            "  MODIFY END", "  RUN ADAPTER * emergency.scd", "  END",
            "You would need to make a text file attachment named \"emergency.txt\" containing",
            "the text that would need to be displayed."};
}

// Runs when a message has been received in full: writes the dumps if asked for, then acts on the
// kind set by Header. The handlers add their results to Reply instead of sending anything
// themselves.
void TEmailRobot::ProcessMailMessage()
{
    Log("Ending Transfer");
    if (DebugDumps) {
        AnsiString path;
        if (ResolvePeerPath(".\\transfer.bin", path))
            std::ofstream(path, std::ios::binary) << FRaw;
        // Parts may carry the password line: they are written with it masked.
        for (size_t i = 0; i < FParts.size(); ++i)
            if (ResolvePeerPath(".\\transfer" + std::to_string(i) + ".bin", path)) {
                std::string text = FParts[i];
                // Each match is replaced up to its line feed, which stays; the mask brings its own
                // carriage return. The mask is 14 characters long, and moving on by 14 keeps the
                // search from finding it again without end.
                for (size_t at = 0; (at = LowerCase(text).find("password ", at)) != std::string::npos;) {
                    const size_t end = text.find('\n', at);
                    text.replace(at, (end == std::string::npos ? text.size() : end) - at, "PASSWORD ****\r");
                    at += 14;
                }
                std::ofstream(path, std::ios::binary) << text;
            }
    }
    // Mail with any other subject gets no answer. PollMailbox still deletes it, unless deleting is
    // switched off.
    if (FKind == 0)
        return;
    try {
        // The reply goes out under the address the message was sent to. A Reply-To header takes
        // precedence over From as its destination.
        ReplyFrom = HeaderValue("To");
        const AnsiString replyTo = HeaderValue("Reply-To");
        ReplyTo = replyTo.empty() ? HeaderValue("From") : replyTo;
        if (FKind == 1)
            RunExecute();
        else if (FKind == 2)
            Reply = HelpText();
        else if (FKind == 3 && OnSubmission)
            OnSubmission(*this);
        // Saving must come before sending, as it closes a schedule the message left open and adds
        // its own result lines to the reply. An exception from a handler skips both steps;
        // RunExecute catches those of single commands, so a failed command does not cost the
        // sender the reply.
        SaveEditSchedule();
        SendReply();
    } catch (const std::exception& e) {
        Log(AnsiString("Exception: ") + e.what());
    }
    // Also reached after an exception, when SaveEditSchedule may not have freed the chain.
    FreeChain(FEditChain);
}

// Delivers the collected reply by SMTP, or hands the robot to OnReply, which replaces the SMTP
// step altogether.
void TEmailRobot::SendReply()
{
    if (OnReply) {
        OnReply(*this);
        return;
    }
    // Without a server or without a recipient there is nothing to send. Blind copies alone do not
    // count as a recipient here.
    if (SMTPServer.empty() || (ReplyTo.empty() && ReplyExtraTo.empty()))
        return;
    // A failed delivery is logged and goes no further, so the poll carries on with the next
    // message.
    try {
        TSimpleSMTP smtp;
        if (!smtp.Connect(SMTPServer, SMTPPort) || !smtp.Helo("kym.local"))
            return;
        Log("Sending Reply");
        smtp.Subject = ReplySubject;
        smtp.From = ReplyFrom;
        if (!ReplyTo.empty())
            smtp.AddRecipient(ReplyTo, rkTo);
        for (const auto& to : ReplyExtraTo)
            smtp.AddRecipient(to, rkTo);
        for (const auto& bcc : ReplyBcc)
            smtp.AddRecipient(bcc, rkBcc);
        smtp.BodyLines = Reply;
        for (const auto& file : Attachments)
            smtp.AttachFile(file);
        smtp.SendMessage(15);
        smtp.SendCommand("QUIT", 5, false);
    } catch (const std::exception& e) {
        Log(AnsiString("Exception: ") + e.what());
    }
}

// ---- the command language

bool TEmailRobot::CheckPassword()
{
    const AnsiString want = Trim(MailPassword);
    if (want.empty())
        return false; // a mailbox without a password accepts no commands
    // Part 0 is searched from its start. Later parts begin with headers of their own, which end at
    // the first blank line, so the search starts 4 bytes past that line end; a part without a
    // blank line is passed over.
    for (size_t p = 0; p < FParts.size(); ++p) {
        const std::string& part = FParts[p];
        size_t pos = 0;
        if (p > 0) {
            const size_t blank = part.find("\r\n\r\n");
            if (blank == std::string::npos)
                continue;
            pos = blank + 4;
        }
        while (pos < part.size()) {
            size_t end = part.find("\r\n", pos);
            if (end == std::string::npos)
                end = part.size();
            const AnsiString line = part.substr(pos, end - pos);
            // The first line that starts with PASSWORD and a space settles the result; later ones
            // are not looked at.
            if (line.size() >= 9 && SameText(line.substr(0, 9), "PASSWORD "))
                return SameText(Trim(line.substr(9)), want);
            pos = end + 2;
        }
    }
    return false;
}

// Puts the default folder in front of a bare name. Without a Config object news.txt becomes
// .\Pages\news.txt and logo.bmp becomes .\Graphics\logo.bmp; with one, the configured folders are
// used. The schedules flag overrides the choice by extension.
AnsiString TEmailRobot::Folder(const AnsiString& name, bool schedules) const
{
    if (Config == nullptr)
        return (schedules || IsPageFileExt(name) ? AnsiString(".\\Pages\\") : AnsiString(".\\Graphics\\")) + name;
    if (schedules)
        return WithBackslash(Config->DirectorySched) + name;
    return WithBackslash(IsPageFileExt(name) ? Config->DirectoryPages : Config->DirectoryGraphics) + name;
}

// Names from commands and attachments pass through here before a file is opened. The caller must
// go on with path, not with the name as written; on false the refusal is already in the reply and
// the caller just stops.
bool TEmailRobot::Resolve(const AnsiString& name, AnsiString& path)
{
    if (ResolvePeerFile(name, path))
        return true;
    Reply.push_back("Refused file name: " + name);
    return false;
}

// Walks through the parts in one pass, gathering the lines between BEGIN and END and saving
// attachments. The command block has to come before the attachments, because file content is
// written once END has been met. Returns whether it was.
bool TEmailRobot::CollectCommands()
{
    bool endMet = false;
    for (size_t p = 0; p < FParts.size(); ++p) {
        const std::string& part = FParts[p];
        // Part 0 has no headers of its own, since the message's headers went to Header; the other
        // parts start with theirs. These variables start afresh with each part, while endMet
        // carries over to the parts that follow.
        bool inHeaders = p > 0, base64 = false, attachment = false, blockOpen = false, continued = false;
        AnsiString fileName, lastName;
        std::unique_ptr<std::ofstream> file;
        std::vector<AnsiString> collected;
        size_t pos = 0;
        while (pos < part.size()) {
            size_t end = part.find("\r\n", pos);
            if (end == std::string::npos)
                end = part.size();
            const AnsiString line = part.substr(pos, end - pos);
            pos = end + 2;
            if (inHeaders) {
                if (line.empty()) {
                    inHeaders = false;
                    // The blank line is the point where the part's headers are complete, so the
                    // name and the attachment mark are final and the file can be opened.
                    if (attachment && !fileName.empty()) {
                        if (!BareName(fileName)) {
                            Reply.push_back("Refused attachment name: " + fileName);
                            continue;
                        }
                        AnsiString target = Folder(fileName, false);
                        // A SAVE ATTACHMENT command whose path ends in this file name replaces the
                        // default folder, so .\Pages\New\a.bmp redirects the attachment a.bmp.
                        for (const auto& saved : FSaveList)
                            if (SameText(ExtractFileName(saved), fileName))
                                target = saved;
                        AnsiString path;
                        if (!Resolve(target, path))
                            continue;
                        CreateFolderPath(ExtractFilePath(path));
                        file = std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::trunc);
                        if (*file)
                            Reply.push_back("Saving attachment as " + path);
                        else {
                            Reply.push_back("Could not save attachment " + path + ": cannot create the file");
                            // With no file open, the lines of this part are skipped below and the
                            // remaining parts are still handled.
                            file.reset();
                        }
                    }
                    continue;
                }
                AnsiString name, value;
                const size_t colon = line.find(':');
                // A value that ended in a semicolon goes on in the next line, even if that line
                // contains a colon. A line without a colon is taken the same way.
                if (continued || colon == AnsiString::npos) {
                    name = lastName;
                    value = Trim(line);
                } else {
                    name = Trim(line.substr(0, colon));
                    value = Trim(line.substr(colon + 1));
                }
                lastName = name;
                continued = !value.empty() && value.back() == ';';
                // Splits a value at its semicolons and looks for an item that starts with key. The
                // value attachment; filename="logo.bmp" yields two items: the first marks the part
                // as an attachment, the second gives logo.bmp without its quotes.
                auto items = [&](const char* key, bool disposition) {
                    size_t start = 0;
                    for (;;) {
                        const size_t semi = value.find(';', start);
                        const AnsiString item = Trim(value.substr(start, semi == AnsiString::npos ? AnsiString::npos : semi - start));
                        // The item must be longer than the key, so an empty name does not replace
                        // one found earlier.
                        if (item.size() > strlen(key) && SameText(item.substr(0, strlen(key)), key)) {
                            AnsiString f = item.substr(strlen(key));
                            if (!f.empty() && f[0] == '"')
                                f.erase(0, 1);
                            const size_t q = f.find('"');
                            if (q != AnsiString::npos)
                                f.erase(q);
                            fileName = f;
                            Log("Got filename of " + f);
                        }
                        if (disposition && SameText(item, "attachment")) {
                            attachment = true;
                            Log("Registered as file attachment");
                        }
                        if (semi == AnsiString::npos)
                            break;
                        start = semi + 1;
                    }
                };
                // Both name= and filename= set the file name, and the later header wins. The
                // attachment mark comes from Content-Disposition alone, and without it no file is
                // opened.
                if (SameText(name, "Content-Transfer-Encoding"))
                    base64 = SameText(value, "base64");
                else if (SameText(name, "Content-Type"))
                    items("name=", false);
                else if (SameText(name, "Content-Disposition"))
                    items("filename=", true);
                continue;
            }
            if (endMet) {
                if (file) {
                    // Decoding goes line by line, so each line has to hold whole groups of four
                    // base64 characters. Other encodings are written as they arrive, with the line
                    // end put back.
                    if (base64)
                        *file << Base64Decode(Trim(line));
                    else
                        *file << line << "\r\n";
                }
                continue;
            }
            // Text ahead of the block, such as a greeting or the password line, is ignored. BEGIN
            // has to be the whole line, in any case.
            if (!blockOpen) {
                if (SameText(line, "BEGIN"))
                    blockOpen = true;
                continue;
            }
            if (SameText(line, "END")) {
                endMet = true;
                // The lines are handed over at END, so a block that is never closed contributes no
                // commands.
                FCommands.insert(FCommands.end(), collected.begin(), collected.end());
                if (!file)
                    break; // the rest of the part is skipped
                continue;
            }
            collected.push_back(line);
            AnsiString rest = line, w1, w2;
            SplitWord(rest, w1);
            SplitWord(rest, w2);
            // The target is noted during the scan because attachments in later parts are opened
            // before RunCommand sees any command.
            if (UpperCase(w1) == "SAVE" && UpperCase(w2) == "ATTACHMENT") {
                FSaveList.push_back(rest);
                std::sort(FSaveList.begin(), FSaveList.end());
            }
        }
    }
    return endMet;
}

// Checks the password before CollectCommands runs, because that already writes attachments to
// disk. A wrong password or a missing END is answered with one line and no command is run.
void TEmailRobot::RunExecute()
{
    if (!CheckPassword()) {
        Reply.push_back("Password Error");
        return;
    }
    Reply.push_back("Executing Parameters");
    if (!CollectCommands()) {
        Reply.push_back("Was not formatted correctly with BEGIN/END markers");
        return;
    }
    // Each command is echoed ahead of its results and has its own handler for exceptions. One that
    // fails is reported and the next one still runs.
    for (const auto& line : FCommands) {
        Reply.push_back("Command: " + line);
        try {
            RunCommand(line);
        } catch (const std::exception& e) {
            Reply.push_back(AnsiString("Exception: ") + e.what());
        }
    }
}

// Writes the open schedule if it was changed and then closes it in any case. A failed write is
// reported and the edits are dropped. MODIFY calls this before opening another schedule, and
// ProcessMailMessage calls it after the last command.
void TEmailRobot::SaveEditSchedule()
{
    if (FEditModified && !FEditPath.empty()) {
        Reply.push_back("Saving schedule: " + FEditPath);
        try {
            CreateFolderPath(ExtractFilePath(FEditPath));
            TFileStream out(FEditPath, fmCreate);
            WriteSchedule(out, FEditChain);
        } catch (const std::exception& e) {
            Reply.push_back(AnsiString("Error saving schedule: ") + e.what());
        }
    }
    FreeChain(FEditChain);
    FEditPath.clear();
    FEditModified = false;
}

// Only reads the chain; it stays with the caller. Entries for which EntryLine has no text are left
// out, so a listing can be shorter than the schedule.
void TEmailRobot::ListChain(TSched* head)
{
    if (head == nullptr) {
        Reply.push_back("No Contents");
        return;
    }
    Reply.push_back("--- Start Schedule Listing ---");
    for (TSched* e = head; e != nullptr; e = e->Next) {
        const AnsiString line = EntryLine(*e);
        if (!line.empty())
            Reply.push_back(line);
    }
    Reply.push_back("--- End Schedule Listing ---");
}

// Carries out one command line. The first two words select the action, in any case, and the rest
// holds its parameters. Results and errors become Reply lines; exceptions are left to RunExecute.
// The schedule opened by MODIFY stays open between calls, so the order of the commands matters.
void TEmailRobot::RunCommand(const AnsiString& commandLine)
{
    AnsiString rest = commandLine, w1, w2;
    SplitWord(rest, w1);
    SplitWord(rest, w2);
    const AnsiString cmd = UpperCase(w1), sub = UpperCase(w2);
    // Needs an empty FEditChain, which the SaveEditSchedule call at the start of MODIFY provides.
    // A non-empty FEditPath marks a schedule as open, also for a file that does not exist yet:
    // that one is created on saving, if entries were added. After a failed load the path is
    // cleared, so ADD and REMOVE refuse and the unreadable file is not overwritten.
    auto openSchedule = [&](const AnsiString& path, bool exceptionText) {
        FEditPath = path;
        Reply.push_back("Modifying Schedule: " + path);
        if (!FileExists(path)) {
            Reply.push_back("Creating new schedule");
            return;
        }
        try {
            FEditChain = ReadChainFrom(path, false);
        } catch (const std::exception& e) {
            Reply.push_back((exceptionText ? AnsiString("Exception: ") : AnsiString("Error loading schedule: ")) + e.what());
            FEditPath.clear();
        }
    };
    if (cmd == "GET") {
        if (sub != "FILE") {
            Reply.push_back("Unknown GET sub-type: " + w2);
            return;
        }
        const AnsiString name = HasBackslash(rest) ? rest : Folder(rest, false);
        AnsiString path;
        if (!Resolve(name, path))
            return;
        if (FileExists(path)) {
            Reply.push_back("Attaching file: " + path);
            // The file is attached in SendReply, after the open schedule has been saved, so a GET
            // of the schedule being edited returns its final content.
            Attachments.push_back(path);
        } else
            Reply.push_back("Could not find file: " + path);
    } else if (cmd == "SAVE") {
        // A valid SAVE needs no work here: CollectCommands has already applied it while saving the
        // attachments.
        if (sub != "ATTACHMENT")
            Reply.push_back("Unknown SAVE sub-type: " + w2);
    } else if (cmd == "MODIFY") {
        // Closes the schedule open so far, whatever follows. For MODIFY END this is the whole
        // command.
        SaveEditSchedule();
        if (sub == "SCHEDULE") {
            AnsiString path;
            if (Resolve(HasBackslash(rest) ? rest : Folder(rest, true), path))
                openSchedule(path, false);
        } else if (sub == "ADAPTER") {
            AnsiString word;
            SplitWord(rest, word);
            // A word that is no number becomes -1 and so fails the same range check.
            const int n = ReadNumber(word, -1);
            if (n < 0 || n > 15) {
                Reply.push_back("Adapter number must be between 0 and 15");
                return;
            }
            // Counts as not displaying when the display functions are unset, the adapter has no
            // window or the window has no schedule.
            const bool has = EmailDisplay().HasWindow && EmailDisplay().HasWindow(n);
            const AnsiString stored = has && EmailDisplay().SchedulePath ? EmailDisplay().SchedulePath(n) : AnsiString();
            if (stored.empty()) {
                Reply.push_back("Adapter " + std::to_string(n) + " is not displaying anything");
                return;
            }
            Reply.push_back("Adapter " + std::to_string(n) + " is displaying schedule: " + stored);
            AnsiString path;
            if (Resolve(stored, path))
                openSchedule(path, true);
        } else if (sub != "END")
            Reply.push_back("Unknown MODIFY sub-type: " + w2);
    } else if (cmd == "ADD") {
        if (sub != "PAGE" && sub != "WIPE") {
            Reply.push_back("Unknown ADD sub-type: " + w2);
            return;
        }
        if (FEditPath.empty()) {
            Reply.push_back("Need to MODIFY SCHEDULE before you can ADD entries");
            return;
        }
        AnsiString word;
        SplitWord(rest, word);
        const int value = ReadNumber(word, 0);
        const bool page = sub == "PAGE";
        // ADD PAGE 10 news.mvq gives the value 10 and leaves news.mvq. A missing number reads as
        // 0, which is below both ranges, and a wipe speed of 17 is above its limit; either way the
        // usage is returned and nothing is added.
        if (rest.empty() || value < 1 || value > (page ? 999 : 16)) {
            Reply.push_back(page ? "Usage: ADD PAGE time[1-999] file-name" : "Usage: ADD WIPE speed[1-16] wipe-name");
            return;
        }
        auto* entry = new TSched;
        entry->Mode = page ? smFile : smWipe;
        entry->Parm = value;
        // A bare page name is stored with the page folder in front, a path as written. Wipe names
        // get no folder.
        entry->Name = page && !HasBackslash(rest) ? ".\\Pages\\" + rest : rest;
        Append(FEditChain, entry);
        FEditModified = true;
        Reply.push_back((page ? "Adding page: " : "Adding wipe: ") + rest);
    } else if (cmd == "REMOVE") {
        if (sub != "PAGE" && sub != "ALL") {
            Reply.push_back("Unknown REMOVE sub-type: " + w2);
            return;
        }
        if (FEditPath.empty()) {
            Reply.push_back("Need to MODIFY SCHEDULE before you can REMOVE entries");
            return;
        }
        if (sub == "ALL") {
            // An empty schedule stays unmodified, so REMOVE ALL on it does not cause a write.
            if (FEditChain != nullptr) {
                FreeChain(FEditChain);
                FEditModified = true;
                Reply.push_back("Cleared Schedule");
            }
            return;
        }
        // With a path, both sides are resolved before they are compared, so two spellings of one
        // file match. A bare name is compared with the file name of the entry, whatever its
        // folder.
        const bool byPath = HasBackslash(rest);
        AnsiString wanted;
        if (byPath && !ResolvePeerPath(rest, wanted))
            return;
        for (TSched* e = FEditChain; e != nullptr; e = e->Next) {
            if (e->Mode != smFile)
                continue;
            bool match;
            if (byPath) {
                AnsiString have;
                match = ResolvePeerPath(e->Name, have) && SameText(have, wanted);
            } else
                match = SameText(ExtractFileName(e->Name), rest);
            if (!match)
                continue;
            // The first entry has no Prev, so the head pointer moves on instead.
            if (e->Prev)
                e->Prev->Next = e->Next;
            else
                FEditChain = e->Next;
            if (e->Next)
                e->Next->Prev = e->Prev;
            // The entry is cut loose before it is deleted, so it no longer points into the chain
            // that stays.
            e->Next = e->Prev = nullptr;
            delete e;
            FEditModified = true;
            // Leaving the loop is required, as its step would read the deleted entry. One command
            // therefore removes the first match and no more.
            break;
        }
    } else if (cmd == "LIST") {
        if (sub == "CURRENT") {
            Reply.push_back("Listing current edit schedule");
            // Shows the chain in memory, with changes that are not yet saved.
            ListChain(FEditChain);
        } else if (sub == "ADAPTER") {
            AnsiString word;
            SplitWord(rest, word);
            const int n = ReadNumber(word, -1);
            if (n < 0 || n > 15)
                throw std::runtime_error("Illegal adapter number: " + word);
            const AnsiString stored = EmailDisplay().HasWindow && EmailDisplay().HasWindow(n) && EmailDisplay().SchedulePath
                                          ? EmailDisplay().SchedulePath(n)
                                          : AnsiString();
            AnsiString path;
            // A window without a schedule, a path that does not resolve and a missing file all get
            // the same answer.
            if (stored.empty() || !ResolvePeerPath(stored, path) || !FileExists(path)) {
                Reply.push_back("Adapter " + std::to_string(n) + " is not running a schedule");
                Reply.push_back("No Contents");
                return;
            }
            Reply.push_back("Listing adapter: " + std::to_string(n) + " " + stored);
            // This chain is separate from the one being edited and is freed right after the
            // listing.
            TSched* chain = ReadChainFrom(path, false);
            ListChain(chain);
            FreeChain(chain);
        } else if (sub == "SCHEDULE") {
            AnsiString path;
            if (!Resolve(HasBackslash(rest) ? rest : ".\\Pages\\" + rest, path))
                return;
            Reply.push_back("Listing Schedule: " + path);
            TSched* chain = ReadChainFrom(path, true);
            ListChain(chain);
            FreeChain(chain);
        } else
            Reply.push_back("Unknown LIST sub-type: " + w2);
    } else if (cmd == "RUN") {
        if (sub != "ADAPTER") {
            Reply.push_back("Unknown RUN sub-type: " + w2);
            return;
        }
        AnsiString word;
        SplitWord(rest, word);
        int from, to;
        // A star stands for adapters 0 to 15, a number for a range of one. The loop below tells
        // the two apart by from == to.
        if (word == "*")
            from = 0, to = 15;
        else {
            from = to = ReadNumber(word, -1);
            if (from < 0 || from > 15)
                throw std::runtime_error("Illegal Adapter Number: " + word);
        }
        AnsiString checked;
        // Checked once ahead of the loop, so a refused name gives one line and starts nothing on
        // any adapter.
        if (!Resolve(rest, checked))
            return;
        for (int n = from; n <= to; ++n) {
            // Adapters without a window are passed over in silence for a star and reported for a
            // single number. The window gets a file path, so changes to an open schedule have to
            // be written by MODIFY END before it is run.
            if (EmailDisplay().HasWindow && EmailDisplay().HasWindow(n)) {
                Reply.push_back("Running Schedule " + rest + " on adapter " + std::to_string(n));
                // The path as resolved: the name as written would be taken relative to
                // whatever folder is current.
                if (EmailDisplay().Play)
                    EmailDisplay().Play(n, checked);
            } else if (from == to)
                Reply.push_back("Adapter " + std::to_string(n) + " is not set to run a schedule");
        }
    } else if (cmd == "CREATE") {
        if (sub != "PAGE") {
            Reply.push_back("Unknown CREATE sub-type: " + w2);
            return;
        }
        CreateTextPage(rest);
    } else
        Reply.push_back("Unknown command: " + w1);
}

// The text is expected beside the page under the same name: for emergency.mvq it is emergency.txt.
// An attachment of that name is already there by default, since CollectCommands saves attachments
// before commands run and puts .txt files in the page folder.
void TEmailRobot::CreateTextPage(const AnsiString& name)
{
    AnsiString path;
    if (!Resolve(HasBackslash(name) ? name : WithBackslash(Config ? Config->DirectoryPages : AnsiString(".\\Pages\\")) + name, path))
        return;
    Reply.push_back("Creating text page: " + path);
    const AnsiString textFile = ChangeFileExt(path, ".txt");
    if (!FileExists(textFile)) {
        Reply.push_back("Could not find text file: " + textFile);
        return;
    }
    try {
        if (!TextPageMaker)
            throw std::runtime_error("no page maker");
        int lines = 0, height = 0;
        TextPageMaker(textFile, path, lines, height);
        Reply.push_back("Created a total of " + std::to_string(lines) + " line(s), (" + std::to_string(height) +
                        " pixels high)");
    } catch (const std::exception& e) {
        Reply.push_back(AnsiString("Error creating page: ") + e.what());
    }
}

// ---- the poll

void TEmailRobot::PollMailbox()
{
    // OnProcess below handles events while the poll waits, so a second call can arrive in the
    // middle of the first. It would reset the state of the message being received.
    if (FRunning) {
        Log("Cannot execute while already running");
        return;
    }
    FRunning = true;
    TSimplePOP pop;
    // The client's exchange reaches the log only with /DEBUG, and never the PASS line.
    pop.OnDebug = [this](TObject*, const AnsiString& text) {
        if (!DebugDumps)
            return;
        const size_t at = UpperCase(text).find("PASS ");
        Log("POP3:" + (at == AnsiString::npos ? text : text.substr(0, at) + "PASS ****"));
    };
    // The count restarts so that the line numbers in the log refer to the body. The empty line
    // separates headers and body in the dump.
    pop.OnStartTransfer = [this](TObject*) {
        Log("Starting Transfer");
        FLineCount = 0;
        if (DebugDumps)
            FRaw += "\r\n";
    };
    pop.OnHeader = [this](TObject*, const AnsiString& n, const AnsiString& v) { Header(n, v); };
    pop.OnTransfer = [this](TObject*, int64_t offset, const AnsiString& text, bool) { BodyLine(offset, text); };
    pop.OnEndTransfer = [this, &pop](TObject*) {
        // A message passed over for its size was not received as a whole and must not be acted on.
        if (!pop.MessageSkipped)
            ProcessMailMessage();
    };
    pop.DefaultTimeOut = ServerTimeOut;
    pop.MaxMessageBytes = MaxMessageBytes;
    // On the GUI thread every wait of the exchange serves the thread's events (user input
    // aside): a slow or silent server does not still the display. A poll that comes in the
    // meantime is refused above.
    pop.OnProcess = [](TObject*) {
        QCoreApplication* app = QCoreApplication::instance();
        if (app != nullptr && QThread::currentThread() == app->thread())
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };
    // A failed connection or login also counts as a run. The flag has to be cleared here as well,
    // or later polls would be refused.
    if (!pop.Connect(MailServer, MailPort) || !pop.Login(MailAccount, MailPassword)) {
        FRunning = false;
        FLastRun = Now();
        return;
    }
    try {
        Log("Waiting messages: " + std::to_string(pop.MessageCount));
        for (int32_t i = 1; i <= pop.MessageCount; ++i) {
            // The callbacks fill the message state during the retrieval, so it must be empty
            // before that starts.
            StartMessage();
            if (!pop.RetrieveMessage(nullptr, i, ServerTimeOut)) {
                if (!pop.MessageSkipped) {
                    // Cut short: the server's next answers cannot be told from the message.
                    Log("Message " + std::to_string(i) + " not received");
                    StartMessage();
                    break;
                }
                Log("Message " + std::to_string(i) + " larger than " + std::to_string(MaxMessageBytes) +
                    " bytes: passed over");
            }
            // Reached after a processed message and after one passed over for its size, but not
            // after one that was cut short, which stays in the mailbox. POP3 message numbers do
            // not shift on a deletion, so the loop can go on counting.
            if (!NoDeleteMessages)
                pop.DeleteMessage(i);
            StartMessage();
            if (OneMessage)
                break;
        }
    } catch (const std::exception& e) {
        Log(AnsiString("Exception: ") + e.what());
    }
    Log("Disconnecting");
    // POP3 carries out the deletions at QUIT. An error here is swallowed so that the flag below is
    // still cleared.
    try {
        pop.Quit();
    } catch (...) {
    }
    FRunning = false;
    FLastRun = Now();
}

// One robot serves the whole program, built at the first call. Sharing it is what makes the
// running flag effective for every caller that comes through here.
TEmailRobot& EmailRobot()
{
    static TEmailRobot robot;
    return robot;
}

// Connects the robot to the shell and to the display. The hooks look up the robot, the interval
// and the view slots at each call, so windows opened or closed later are seen.
void InstallEmailHooks()
{
    auto& hooks = ShellHooks();
    hooks.EmailRobotBusy = [] { return EmailRobot().Busy(); };
    hooks.EmailRobotLastRun = [] { return EmailRobot().LastRun(); };
    hooks.EmailIntervalMinutes = [] { return MailInterval; };
    // The heartbeat's poll goes through the robot's window (made hidden on first use).
    hooks.PollMailbox = [] {
        // The window needs a QApplication. With a plain QCoreApplication, or with none, the robot
        // is polled directly.
        if (QCoreApplication::instance() != nullptr && qobject_cast<QApplication*>(QCoreApplication::instance()))
            EmailScheduleWindow(true)->PollMailbox();
        else
            EmailRobot().PollMailbox();
    };
    // Adapters are the display windows' view slots; the schedule a window plays is its
    // runner's, given in its stored form.
    auto& display = EmailDisplay();
    display.SchedulePath = [](int n) -> AnsiString {
        // A slot may be empty and a window may have no runner; both give an empty string, which
        // the commands report as an idle adapter.
        if (n < 0 || size_t(n) >= ViewSlots.size() || ViewSlots[size_t(n)] == nullptr || !ViewSlots[size_t(n)]->FRunner)
            return AnsiString();
        const AnsiString path = ViewSlots[size_t(n)]->FRunner->FSchedulePath;
        return path.empty() ? AnsiString() : CompactDataPath(path);
    };
    display.HasWindow = [](int n) { return n >= 0 && size_t(n) < ViewSlots.size() && ViewSlots[size_t(n)] != nullptr; };
    display.Play = [](int n, const AnsiString& schedule) {
        if (n >= 0 && size_t(n) < ViewSlots.size() && ViewSlots[size_t(n)] != nullptr)
            ViewSlots[size_t(n)]->ChangeSchedule(schedule);
    };
    // A handler set earlier is kept, so installing the hooks again does not replace it.
    if (!EmailRobot().OnSubmission)
        EmailRobot().OnSubmission = [](TEmailRobot& robot) { HandleSubmission(robot); };
}

} // namespace kym

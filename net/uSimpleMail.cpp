/*
 * Fetches mail over POP3 and sends it over SMTP, both on the shared command-connection base.
 * TSimplePOP goes through Connect, Login, RetrieveMessage and DeleteMessage to Quit and hands each
 * message line by line to events and a stream. TSimpleSMTP collects recipients, headers, body and
 * attachments, and SendMessage writes them out as one message. InData and InHeaderSection record
 * how far that message has come and decide which lines may be sent. Line breaks are refused in
 * commands, blanked in headers and split into separate lines in the body.
 */
#include "net/uSimpleMail.h"

#include <cctype>
#include <ctime>
#include <random>

#include "foundation/uBase64.h"
#include "platform/rtl/strings.h"

namespace kym {

namespace {

// A multiple of 3, so a full line encodes without padding: 57 / 3 * 4 = 76 characters.
constexpr int64_t kBase64LineBytes = 57;

// The explicit length 3 makes the NUL part of the searched set.
bool HasBreak(const AnsiString& s) { return s.find_first_of(AnsiString("\r\n\0", 3)) != AnsiString::npos; }

AnsiString Trim(const AnsiString& s)
{
    size_t b = 0, e = s.size();
    // Strips control characters as well as blanks. The cast keeps bytes above 127 from counting as
    // negative and being trimmed.
    while (b < e && uint8_t(s[b]) <= ' ')
        ++b;
    while (e > b && uint8_t(s[e - 1]) <= ' ')
        --e;
    return s.substr(b, e - b);
}

// Header values are one line: CR, LF and NUL become blanks.
AnsiString OneLine(AnsiString value)
{
    for (char& c : value)
        if (c == '\r' || c == '\n' || c == '\0')
            c = ' ';
    return value;
}

// The lines of a text that may hold CR LF, LF or CR breaks.
std::vector<AnsiString> SplitLines(const AnsiString& text)
{
    // There is at least one line in the result: an empty text gives one empty line, on which
    // SendDataLine relies to send a blank one. "a" CR LF "b" LF gives "a", "b" and an empty line.
    std::vector<AnsiString> lines;
    AnsiString current;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(current);
            current.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            current += c;
        }
    }
    lines.push_back(current);
    return lines;
}

} // namespace

// ---------------------------------------------------------------- TSimplePOP

TSimplePOP::~TSimplePOP()
{
    // A POP3 server removes the messages marked by DELE when it gets QUIT, so a session still
    // logged in is ended properly. Exceptions are swallowed because one leaving a destructor would
    // end the program.
    if (FConnected && LoggedIn) {
        try {
            Quit();
        } catch (...) {
        }
    }
}

bool TSimplePOP::ReadResponse(int32_t timeOut, bool log)
{
    bool ok = ReadLine(Response, timeOut);
    if (!ok)
        DebugLog("No Response");
    else if (log)
        DebugLog("Response <" + Response + ">");
    // POP3 answers begin with "+OK" or "-ERR"; the first character decides.
    ResponseOK = ok && !Response.empty() && Response[0] == '+';
    return ResponseOK;
}

// Sends one command and reads its one-line answer. With log false neither the command nor a
// received answer is logged, which Login uses for the password.
bool TSimplePOP::SendCommand(const AnsiString& command, int32_t timeOut, bool log)
{
    if (HasBreak(command)) {
        DebugLog("Refused command with a line break");
        ResponseOK = false;
        return false;
    }
    if (log)
        DebugLog("Command: <" + command + ">");
    SendLine(command, true);
    return ReadResponse(timeOut, log);
}

bool TSimplePOP::Connect(const AnsiString& host, int32_t port)
{
    if (!TSimpleCmd::Connect(host, port, false, DefaultTimeOut))
        return false;
    // Takes the server's greeting off the line, so that the first command gets its own answer.
    return ReadResponse(DefaultTimeOut, true);
}

// Logs in and asks for the number of messages. Failure of USER or PASS fails the log-in; a bad
// answer to STAT does not and leaves MessageCount at 0.
bool TSimplePOP::Login(const AnsiString& user, const AnsiString& password)
{
    MessageCount = 0;
    if (!SendCommand("USER " + user, DefaultTimeOut, true))
        return false;
    if (!SendCommand("PASS " + password, DefaultTimeOut, false))
        return false;
    LoggedIn = true;
    if (SendCommand("STAT", DefaultTimeOut, true)) {
        size_t blank = Response.find(' ');
        // "+OK 3 1200" leaves "3 1200", of which the part before the blank, 3, is the message
        // count.
        AnsiString rest = blank == AnsiString::npos ? AnsiString() : Trim(Response.substr(blank + 1));
        size_t next = rest.find(' ');
        if (blank == AnsiString::npos || next == AnsiString::npos) {
            DebugLog("Invalid response to STAT command");
        } else {
            AnsiString count = rest.substr(0, next);
            // At most nine digits are accepted: 999999999 still fits an int, so stoi cannot throw.
            bool digits = !count.empty() && count.size() < 10;
            for (char c : count)
                digits = digits && c >= '0' && c <= '9';
            if (digits)
                MessageCount = std::stoi(count);
            DebugLog("Message count is " + std::to_string(MessageCount));
        }
    }
    return true;
}

// Reads a message up to its closing "." line, passing headers to OnHeader and lines to OnTransfer
// and the stream. It returns true when the end was seen and the size limit kept. OnEndTransfer
// follows in the failing cases too.
bool TSimplePOP::ReceiveMessage(TStream* stream, int32_t timeOut)
{
    if (OnStartTransfer)
        OnStartTransfer(this);
    bool result = false;
    // Over MaxMessageBytes: the rest is read but not reported.
    bool over = false;
    bool inHeaders = true;
    int64_t bytes = 0;
    AnsiString lastName;
    for (;;) {
        AnsiString line;
        if (!ReadLine(line, timeOut))
            break;
        // Tested before the extra dot is removed: a text line "." travels as ".." and must not
        // pass for the end.
        if (line == ".") {
            DebugLog("Received entire message contents");
            MessageSkipped = over;
            result = !over;
            break;
        }
        if (!line.empty() && line[0] == '.')
            line.erase(0, 1);
        // The 2 stands for the CR LF of each line. With a limit of 100 and 90 bytes counted, a
        // line of 9 characters makes 101 and goes over.
        if (MaxMessageBytes > 0 && bytes + int64_t(line.size()) + 2 > MaxMessageBytes && !over) {
            DebugLog("Message larger than " + std::to_string(MaxMessageBytes) + " bytes: passed over");
            over = true;
        }
        if (over) {
            bytes += int64_t(line.size()) + 2;
            // Reading goes on to the closing "." because the server sends the whole message
            // anyway; stopping here would leave its rest to be read as answers to later commands.
            continue;
        }
        bool header = false;
        if (inHeaders) {
            if (line.empty()) {
                // The empty line itself is not a header, so it reaches OnTransfer even when
                // XferHdr is off.
                inHeaders = false;
            } else {
                size_t colon = line.find(':');
                AnsiString name, value;
                if (std::isalpha(uint8_t(line[0])) && colon != AnsiString::npos) {
                    name = line.substr(0, colon);
                    value = line.substr(colon + 1);
                    lastName = name;
                } else {
                    // A folded line: a further value of the header named last.
                    name = lastName;
                    value = line;
                }
                header = true;
                DebugLog("Message Header: " + name + ":" + value);
                if (OnHeader)
                    OnHeader(this, name, Trim(value));
            }
        }
        // Header lines reach OnTransfer just when XferHdr is set, while the stream below gets them
        // in any case. The byte count passed is the offset at which the line starts.
        if ((!header || XferHdr) && OnTransfer)
            OnTransfer(this, bytes, line, true);
        if (stream) {
            AnsiString out = line + "\r\n";
            stream->WriteBuffer(out.data(), int64_t(out.size()));
        }
        bytes += int64_t(line.size()) + 2;
    }
    if (OnEndTransfer)
        OnEndTransfer(this);
    return result;
}

bool TSimplePOP::RetrieveMessage(TStream* stream, int32_t number, int32_t timeOut)
{
    // Reset before the command, so that after a false result the caller can tell an oversized
    // message from a failed one.
    MessageSkipped = false;
    if (!SendCommand("RETR " + std::to_string(number), timeOut, true))
        return false;
    return ReceiveMessage(stream, timeOut);
}

bool TSimplePOP::DeleteMessage(int32_t number)
{
    // Merely marks the message; the removal takes effect with Quit.
    return SendCommand("DELE " + std::to_string(number), DefaultTimeOut, true);
}

void TSimplePOP::Quit()
{
    SendCommand("QUIT", DefaultTimeOut, true);
    // Cleared whatever the server answered, so the destructor does not send a second QUIT.
    LoggedIn = false;
}

// ---------------------------------------------------------------- TSimpleSMTP

TSimpleSMTP::TSimpleSMTP() { DefaultTimeOut = 60; }

TSimpleSMTP::~TSimpleSMTP() { Clear(); }

bool TSimpleSMTP::ReadReply(int32_t timeOut, bool log)
{
    bool ok = ReadLine(ReplyText, timeOut);
    AnsiString last = ReplyText;
    // A hyphen after the code announces a further line: "250-SIZE" is followed by more, "250 HELP"
    // ends the reply. Lines shorter than four characters end it too.
    while (ok && last.size() > 3 && last[3] == '-') {
        if (!ReadLine(last, timeOut)) {
            ok = false;
            break;
        }
        ReplyText += "\r\n" + last;
        if (int64_t(ReplyText.size()) > kMaxProtocolLine) {
            DebugLog("Reply too long");
            // The rest of the endless reply is still on its way, so the connection cannot be used
            // further.
            Close();
            ok = false;
        }
    }
    if (ok) {
        ReplyCode = ReplyText.substr(0, 3);
        DebugLog(log ? "Response <" + ReplyText + ">" : "Response Code <" + ReplyCode + ">");
    } else {
        DebugLog("No Response");
    }
    ReplyOK = ok && !ReplyText.empty() && (ReplyText[0] == '1' || ReplyText[0] == '2' || ReplyText[0] == '3');
    return ReplyOK;
}

bool TSimpleSMTP::SendCommand(const AnsiString& command, int32_t timeOut, bool log)
{
    if (HasBreak(command)) {
        DebugLog("Refused command with a line break");
        ReplyOK = false;
        return false;
    }
    LastCommand = command;
    if (log)
        DebugLog("Command: <" + command + ">");
    SendLine(command, true);
    return ReadReply(timeOut, log);
}

bool TSimpleSMTP::Connect(const AnsiString& host, int32_t port)
{
    Port = port;
    if (!TSimpleCmd::Connect(host, port, false, DefaultTimeOut))
        return false;
    return ReadReply(DefaultTimeOut, true);
}

bool TSimpleSMTP::Helo(const AnsiString& domain) { return SendCommand("HELO " + domain, DefaultTimeOut, true); }

AnsiString TSimpleSMTP::EnvelopeAddress(const AnsiString& text)
{
    // Searching from the second character finds an address behind a display name: Name <a@b> gives
    // <a@b>. A bare a@b gets brackets, and text that already starts with one is returned as it is,
    // including the empty sender <>.
    size_t lt = text.find('<', 1);
    if (lt != AnsiString::npos) {
        size_t gt = text.find('>', lt);
        if (gt != AnsiString::npos)
            return text.substr(lt, gt - lt + 1);
    }
    if (!text.empty() && text[0] != '<')
        return "<" + text + ">";
    return text;
}

bool TSimpleSMTP::MailFrom(const AnsiString& address)
{
    return SendCommand("MAIL FROM:" + EnvelopeAddress(address), DefaultTimeOut, true);
}

bool TSimpleSMTP::RcptTo(const AnsiString& address)
{
    return SendCommand("RCPT TO:" + EnvelopeAddress(address), DefaultTimeOut, true);
}

void TSimpleSMTP::AddRecipient(const AnsiString& address, int32_t kind) { Recipients.emplace_back(address, kind); }

// The returned pointer serves to set the part's headers. The list keeps ownership, so it is valid
// until Clear, which a successful SendMessage calls as well.
TAttachment* TSimpleSMTP::AddAttachment(TStream* stream, bool owns)
{
    Attachments.push_back(std::make_unique<TAttachment>(stream, owns));
    return Attachments.back().get();
}

// Attaches a file under its bare name, without directories. Returns null when the file cannot be
// opened.
TAttachment* TSimpleSMTP::AttachFile(const AnsiString& fileName)
{
    TStream* file;
    try {
        file = new TFileStream(fileName, fmOpenRead | fmShareDenyWrite);
    } catch (const std::exception& e) {
        DebugLog(AnsiString("Could not attach: ") + e.what());
        return nullptr;
    }
    TAttachment* a = AddAttachment(file, true);
    size_t slash = fileName.rfind('/');
    AnsiString name = slash == AnsiString::npos ? fileName : fileName.substr(slash + 1);
    AnsiString escaped;
    for (char c : OneLine(name)) {
        // Inside the quoted file name a double quote or backslash needs a backslash before it, or
        // the name would end early.
        if (c == '"' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    a->Headers.SetValue("Content-Disposition", "attachment; filename=\"" + escaped + "\"");
    return a;
}

// Empties what belongs to one message, releasing the attachments; From and Subject keep their
// values.
void TSimpleSMTP::Clear()
{
    Boundary.clear();
    Recipients.clear();
    Headers.Clear();
    BodyLines.clear();
    Attachments.clear();
}

bool TSimpleSMTP::Data()
{
    if (!SendCommand("DATA", DefaultTimeOut, true))
        return false;
    // Set after the server has agreed to take the message. Until then SendHeaderLine and
    // SendDataLine refuse to send, so message text cannot be read as commands.
    InData = true;
    InHeaderSection = true;
    return true;
}

bool TSimpleSMTP::SendRaw(const AnsiString& line)
{
    AnsiString data = line + EOL;
    // A partly sent line counts as failure.
    return SendAll(FSocket, data.data(), int64_t(data.size()), DefaultTimeOut) == int64_t(data.size());
}

bool TSimpleSMTP::SendHeaderLine(const AnsiString& line)
{
    if (!InData || !InHeaderSection)
        return false;
    return SendRaw(OneLine(line));
}

bool TSimpleSMTP::SendDataLine(const AnsiString& line, bool stuffDots)
{
    if (!InData)
        return false;
    if (InHeaderSection) {
        // The first data line after headers is preceded by the empty line that separates them from
        // the text. The same happens for each attachment, as SendMessage switches InHeaderSection
        // on again there.
        if (!SendRaw(""))
            return false;
        InHeaderSection = false;
    }
    // A line with breaks inside goes out as several lines, each dot-stuffed, so that no
    // part of it can end the message early.
    for (AnsiString part : SplitLines(line)) {
        // The receiving side removes this dot again, so "." is sent as ".." and arrives as ".".
        if (stuffDots && !part.empty() && part[0] == '.')
            part.insert(0, ".");
        if (!SendRaw(part))
            return false;
    }
    return true;
}

bool TSimpleSMTP::EndData()
{
    if (!InData)
        return false;
    // The flags fall before the closing "." is sent, so no more text can follow it. The reply read
    // here tells whether the server took the message.
    InData = false;
    InHeaderSection = false;
    return SendCommand(".", DefaultTimeOut, true);
}

// Sends the collected message. The bits of parts choose the steps: 1 sender and recipients, 2
// standard headers and the DATA command, 4 body, 8 attachments; 15 does them all. Without bit 2,
// Data must have been called before, or the lines are refused. Success clears the message, while a
// failure returns at once and leaves the collected data in place.
bool TSimpleSMTP::SendMessage(uint32_t parts)
{
    if (parts & 1) {
        if (Recipients.empty() || HasBreak(From) || !MailFrom(From))
            return false;
        for (auto& [address, kind] : Recipients) {
            if (HasBreak(address)) {
                DebugLog("Refused recipient with a line break");
                continue;
            }
            // One refused recipient does not keep the message from the others.
            RcptTo(address);
        }
    }
    if (parts & 2) {
        // Other kinds than these two were named to the server above but get no header line, so the
        // readers of the message do not see them.
        for (auto& [address, kind] : Recipients) {
            if (kind == rkTo)
                Headers.Add("To", address);
            else if (kind == rkCc)
                Headers.Add("Cc", address);
        }
        // Headers already set by the caller take precedence over Subject, From and the current
        // time.
        if (Headers.IndexOfName("Subject") < 0 && !Subject.empty())
            Headers.SetValue("Subject", Subject);
        if (Headers.IndexOfName("From") < 0)
            Headers.SetValue("From", From);
        if (Headers.IndexOfName("Date") < 0) {
            // Month names are fixed in English here, whereas the C library's formatting would
            // follow the locale. tm_mon counts from 0 and so indexes the table directly.
            static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
            std::time_t now = std::time(nullptr);
            std::tm t{};
            gmtime_r(&now, &t);
            char text[64];
            std::snprintf(text, sizeof text, "%02d %s %02d %02d:%02d:%02d UTC", t.tm_mday, months[t.tm_mon],
                          t.tm_year % 100, t.tm_hour, t.tm_min, t.tm_sec);
            Headers.SetValue("Date", text);
        }
        if (!Data())
            return false;
    }
    TWebHeaderList partHeaders;
    bool multipart = !Attachments.empty();
    if (multipart) {
        // With attachments the message's own type becomes multipart, so its Content headers move
        // to the first part, the body they describe. The index stays put after a deletion, since
        // the next header slides into its place.
        for (int32_t i = 0; i < Headers.Count();) {
            if (Headers.Names(i).rfind("Content", 0) == 0) {
                partHeaders.Add(Headers.Names(i), Headers.ValueFromIndex(i));
                Headers.Delete(i);
            } else {
                ++i;
            }
        }
        if (Boundary.empty()) {
            static const char chars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
            std::random_device rd;
            // The 62 characters have the indexes 0 to 61. Thirty-two random ones make it very
            // unlikely that the separator occurs in the text itself.
            std::uniform_int_distribution<int> pick(0, 61);
            for (int i = 0; i < 32; ++i)
                Boundary += chars[pick(rd)];
        }
        Headers.SetValue("Content-Type", "multipart/mixed; boundary=\"" + Boundary + "\"");
    }
    for (int32_t i = 0; i < Headers.Count(); ++i)
        if (!SendHeaderLine(OneLine(Headers.Names(i)) + ": " + OneLine(Headers.ValueFromIndex(i))))
            return false;
    if (multipart) {
        if (!SendDataLine("This is a multi-part message with attachments") || !SendDataLine("") ||
            !SendDataLine("--" + Boundary))
            return false;
        // Opens the first part's header section; the next SendDataLine will close it with an empty
        // line.
        InHeaderSection = true;
        for (int32_t i = 0; i < partHeaders.Count(); ++i)
            if (!SendHeaderLine(OneLine(partHeaders.Names(i)) + ": " + OneLine(partHeaders.ValueFromIndex(i))))
                return false;
    }
    if (parts & 4)
        for (const AnsiString& line : BodyLines)
            if (!SendDataLine(line))
                return false;
    if ((parts & 8) && multipart) {
        if (!SendDataLine(""))
            return false;
        for (auto& a : Attachments) {
            if (!SendDataLine("--" + Boundary))
                return false;
            InHeaderSection = true;
            // Sends the stream from its start, wherever the caller left the position.
            a->Stream->SetPosition(0);
            if (a->Headers.IndexOfName("Content-Type") < 0)
                a->Headers.SetValue("Content-Type", "application/octet-stream");
            // Set regardless of the caller's value, because the data below is sent as Base64 in
            // any case.
            a->Headers.SetValue("Content-Transfer-Encoding", "base64");
            for (int32_t i = 0; i < a->Headers.Count(); ++i)
                if (!SendHeaderLine(OneLine(a->Headers.Names(i)) + ": " + OneLine(a->Headers.ValueFromIndex(i))))
                    return false;
            // 72 whole lines, 4104 bytes, so a full block leaves no short line in the middle of
            // the text.
            std::vector<char> block(kBase64LineBytes * 72);
            for (;;) {
                int64_t got = a->Stream->Read(block.data(), int64_t(block.size()));
                if (got <= 0)
                    break;
                // 57 bytes a line: 76 characters with padding only at the very end, which
                // every decoder reads (padding inside the text stops many of them).
                for (int64_t at = 0; at < got; at += kBase64LineBytes) {
                    int64_t n = std::min<int64_t>(kBase64LineBytes, got - at);
                    if (!SendDataLine(Base64Encode(AnsiString(block.data() + at, size_t(n)))))
                        return false;
                }
            }
            if (!SendDataLine(""))
                return false;
        }
        // The two hyphens at the end mark the last separator, after which no part follows.
        if (!SendDataLine("--" + Boundary + "--"))
            return false;
    }
    if (!EndData())
        return false;
    Clear();
    return true;
}

} // namespace kym

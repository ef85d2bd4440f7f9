// POP3 and SMTP clients over the command-client base: TSimplePOP fetches mail and reports each
// line and header through events; TSimpleSMTP sends mail with headers, body lines and base64
// attachments in a multipart/mixed body.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "net/uSimpleSock.h"
#include "net/uSimpleWeb.h"

namespace kym {

using TPopTransferEvent =
    std::function<void(TObject* sender, int64_t bytesTransferred, const AnsiString& text, bool eol)>;

class TSimplePOP : public TSimpleCmd {
public:
    TSimplePOP() = default;
    ~TSimplePOP() override;

    bool Connect(const AnsiString& host, int32_t port);
    bool Login(const AnsiString& user, const AnsiString& password);
    bool RetrieveMessage(TStream* stream, int32_t number, int32_t timeOut);
    bool DeleteMessage(int32_t number);
    void Quit();
    bool SendCommand(const AnsiString& command, int32_t timeOut, bool log);
    bool ReadResponse(int32_t timeOut, bool log);

    int32_t MessageCount = 0;
    // Longest message RetrieveMessage reports, in bytes (lines with their CR LF); 0 = no bound.
    // A longer one is read to its end and passed over: MessageSkipped tells.
    int64_t MaxMessageBytes = 0;
    // The last retrieval read a message over MaxMessageBytes to its end without reporting it.
    bool MessageSkipped = false;
    AnsiString Response;
    bool ResponseOK = false;
    bool LoggedIn = false;
    bool XferHdr = false;
    TOnHeader OnHeader;
    TSockNotifyEvent OnStartTransfer, OnEndTransfer;
    TPopTransferEvent OnTransfer;

private:
    bool ReceiveMessage(TStream* stream, int32_t timeOut);
};

class TAttachment : public TObject {
public:
    TAttachment(TStream* stream, bool ownsStream) : Stream(stream), OwnsStream(ownsStream) {}
    ~TAttachment() override
    {
        if (OwnsStream)
            delete Stream;
    }
    TAttachment(const TAttachment&) = delete;
    TAttachment& operator=(const TAttachment&) = delete;

    TStream* Stream;
    TWebHeaderList Headers;
    bool OwnsStream;
};

// Recipient kinds.
enum : int32_t { rkTo = 0, rkCc = 1, rkBcc = 2 };

class TSimpleSMTP : public TSimpleCmd {
public:
    TSimpleSMTP();
    ~TSimpleSMTP() override;

    bool Connect(const AnsiString& host, int32_t port);
    bool Helo(const AnsiString& domain);
    bool MailFrom(const AnsiString& address);
    bool RcptTo(const AnsiString& address);
    void AddRecipient(const AnsiString& address, int32_t kind);
    TAttachment* AddAttachment(TStream* stream, bool owns);
    // Nothing when the file cannot be opened.
    TAttachment* AttachFile(const AnsiString& fileName);
    // parts: 1 envelope, 2 headers (and DATA), 4 body lines, 8 attachments.
    bool SendMessage(uint32_t parts);
    void Clear();
    bool SendCommand(const AnsiString& command, int32_t timeOut, bool log);
    bool ReadReply(int32_t timeOut, bool log);
    bool Data();
    bool SendHeaderLine(const AnsiString& line);
    bool SendDataLine(const AnsiString& line, bool stuffDots = true);
    bool EndData();

    // The envelope form of an address: the part in angle brackets, or the text put in them.
    static AnsiString EnvelopeAddress(const AnsiString& text);

    std::vector<std::pair<AnsiString, int32_t>> Recipients;
    TWebHeaderList Headers;
    std::vector<AnsiString> BodyLines;
    std::vector<std::unique_ptr<TAttachment>> Attachments;
    AnsiString From;
    AnsiString Boundary;
    int32_t Port = 0;
    bool InData = false;
    bool InHeaderSection = false;
    AnsiString Subject;
    AnsiString LastCommand;
    AnsiString ReplyText, ReplyCode;
    bool ReplyOK = false;

private:
    bool SendRaw(const AnsiString& line);
};

} // namespace kym

// The program's HTTP/1.1 client: GET, POST and PUT over its own socket, or over TLS (libcurl)
// for "https" URLs; the configured HTTP proxy, Basic authorisation, redirects, chunked transfer
// coding and gzip content coding; a streaming mode that the caller pumps.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "net/uSimpleSock.h"
#include "platform/rtl/streams.h"

namespace kym {

class THttpsRequest;

// Items of a name, "=" and a value; names compare without case.
class TWebHeaderList {
public:
    int32_t Count() const { return int32_t(FItems.size()); }
    const AnsiString& Names(int32_t index) const { return FItems[size_t(index)].first; }
    const AnsiString& ValueFromIndex(int32_t index) const { return FItems[size_t(index)].second; }
    int32_t IndexOfName(const AnsiString& name) const;
    AnsiString Values(const AnsiString& name) const;
    // Replaces the value of an existing name, else appends.
    void SetValue(const AnsiString& name, const AnsiString& value);
    // Appends even when the name exists.
    void Add(const AnsiString& name, const AnsiString& value);
    void Delete(int32_t index) { FItems.erase(FItems.begin() + index); }
    void Clear() { FItems.clear(); }
    // The items as "name=value" lines.
    AnsiString Text() const;

private:
    std::vector<std::pair<AnsiString, AnsiString>> FItems;
};

using TOnHeader = std::function<void(TObject* sender, const AnsiString& name, const AnsiString& value)>;
using TOnTransfer = std::function<void(TObject* sender, int64_t xferLen, const char* buffer, int64_t buffLen)>;

// The state of one response body.
class TXfer : public TObject {
public:
    TXfer();
    ~TXfer() override;
    // Undoes the gzip coding into FinalOutput (else `body`); false when that failed.
    bool Finish(TStream* body, int64_t maxInflated, AnsiString& error);

    AnsiString Buffer;
    AnsiString ContentType, ContentEncoding, TransferEncoding;
    int64_t Total = 0;
    int64_t ContentLength = -1;
    int32_t TimeOut = 0;
    int64_t ChunkRemaining = -1;
    uint64_t LastData = 0;
    TStream* Output = nullptr;
    TStream* FinalOutput = nullptr;
    std::unique_ptr<TStream> GzipData;
    bool Gzip = false;
    THttpsRequest* Request = nullptr;
    bool InHeaders = true;
    bool Chunked = false;
    bool Done = false;
    // The body cannot be trusted (bad framing, too long a header block or chunk line).
    bool Failed = false;
};

class TSimpleWeb : public TSimpleCmd {
public:
    explicit TSimpleWeb(bool keepBody);
    ~TSimpleWeb() override;

    bool SetSocketParameters() override;
    virtual bool ProcessData(TXfer& transfer);

    bool Request(const AnsiString& verb, const AnsiString& url, int32_t timeOut,
                 const AnsiString& contentType, const AnsiString& body);
    bool Get(const AnsiString& url, int32_t timeOut = -1) { return Request("GET", url, timeOut, "", ""); }
    bool Post(const AnsiString& url, const AnsiString& body, int32_t timeOut = -1)
    {
        return Request("POST", url, timeOut, "", body);
    }
    bool Put(const AnsiString& url, TStream* stream, int32_t timeOut, const AnsiString& contentType);
    bool OpenStream(const AnsiString& url, int32_t timeOut);
    bool StreamActive();
    bool CloseStream();
    AnsiString BodyText();

    TMemoryStream* Body() const { return FBody.get(); }
    // The body kept, taken out of the client (a new empty one takes its place): no copy of it.
    std::unique_ptr<TMemoryStream> TakeBody();
    TWebHeaderList RequestHeaders;
    TWebHeaderList ResponseHeaders;
    AnsiString ResponseLine, ResponseCode;
    AnsiString ContentType, ContentEncoding, TransferEncoding;
    int64_t ContentLength = -1;
    AnsiString DefaultUser, DefaultPassword;
    bool KeepBody;
    bool Complete = false;
    AnsiString HTTPVersion = "1.1";
    bool FullPath = false;
    bool FollowRedirects = true;
    int32_t MaxRedirects = 3;
    int32_t UploadBufSize = 65536;
    bool TransferEvents = false;
    // Largest body a gzip coding may inflate to; more fails the response.
    int64_t MaxInflated = 256ll * 1024 * 1024;
    // Largest body kept in memory (the client's own body, not a caller's stream); more fails
    // the response and keeps nothing.
    int64_t MaxBody = 64ll * 1024 * 1024;
    // Longest a response may take in all, however its bytes trickle in (0: no limit).
    int32_t MaxResponseSeconds = 600;
    TOnHeader OnHeader;
    TOnTransfer OnTransfer;
    TSockNotifyEvent OnStartTransfer, OnEndTransfer;
    TXfer* Transfer() const { return FTransfer.get(); }

protected:
    virtual void DoStartTransfer();
    virtual void DoTransfer(int64_t total, const char* buffer, int64_t count);
    virtual void DoEndTransfer();

private:
    void ClearResponse();
    void ParseHeaderBlock(const AnsiString& block, bool statusLine, TXfer& transfer, bool ownSocket);
    void DeliverBody(TXfer& transfer, const char* data, int64_t length);
    bool ProcessBodyBytes(TXfer& transfer, const AnsiString& bytes);
    bool ReadResponse(int32_t timeOut, bool stopAtLength);
    bool FinishTransfer(TXfer& transfer);
    bool RunTls(const AnsiString& url, const AnsiString& verb, const std::vector<AnsiString>& headers,
                const AnsiString& body, TStream* upload, int64_t uploadSize, int32_t timeOut);
    bool ChooseProxyAndConnect(const AnsiString& host, int32_t port, bool tls);
    AnsiString HeaderLines() const;

    std::unique_ptr<TMemoryStream> FBody;
    std::unique_ptr<TXfer> FTransfer;
    bool FViaProxy = false;
    bool FHeadOnly = false;
};

// The client the internet session uses for its HTTPS transfers.
class TipsHTTPS : public TSimpleWeb {
public:
    TipsHTTPS();
    void SetUser(const AnsiString& name) { DefaultUser = name; }
    using TSimpleWeb::Post;
    // Uploads LocalFile with Put.
    bool Post(const AnsiString& url);

    AnsiString LocalFile;
};

} // namespace kym

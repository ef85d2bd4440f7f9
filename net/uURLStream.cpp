#include "net/uURLStream.h"

#include <map>
#include <mutex>

#include "foundation/uBase.h"
#include "foundation/uDebug.h"
#include "model/uExtGraphic.h"
#include "net/uInternetConnection.h"
#include "net/uInternetControls.h"
#include "net/uSimpleSock.h"
#include "net/uSimpleWeb.h"
#include "net/uURL.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"

namespace kym {

namespace {

// A memory stream that refuses to grow past a limit.
class TBoundedMemoryStream : public TMemoryStream {
public:
    explicit TBoundedMemoryStream(int64_t limit) : FLimit(limit) {}
    int64_t Write(const void* buffer, int64_t count) override
    {
        if (Position() + count > FLimit)
            throw EWriteError("Remote file larger than " + std::to_string(FLimit) + " bytes");
        return TMemoryStream::Write(buffer, count);
    }

private:
    int64_t FLimit;
};

// An "https" name is fetched by the program's HTTP client, which verifies the server's
// certificate and host name (libcurl) and goes through the configured HTTP proxy. Only a
// whole answer of success is kept; the reason for anything else is logged, also when logging
// is off, as a certificate refused is a fetch the operator would otherwise never hear about.
std::unique_ptr<TMemoryStream> FetchHttps(const AnsiString& name, AnsiString& refusal)
{
    Debug->Log("Getting HTTPS Control");
    TSimpleWeb web(true);
    AnsiString reason;
    web.OnDebug = [&reason](TObject*, const AnsiString& text) {
        Debug->Log(MaskSecrets(text));
        reason = text;
    };
    web.MaxBody = TURLReadStream::MaxRemoteSize;
    web.MaxInflated = TURLReadStream::MaxRemoteSize;
    Debug->Log("Receiving file " + MaskSecrets(name));
    const bool fetched = web.Get(name);
    if (!fetched || web.ResponseCode.empty() || web.ResponseCode[0] != '2') {
        if (fetched)
            reason = "the server answered " + web.ResponseLine;
        if (reason.empty())
            reason = "no answer";
        Debug->Log(MaskSecrets("Could not fetch " + name + ": " + reason), true);
        refusal = reason;
        return nullptr;
    }
    auto stream = std::make_unique<TBoundedMemoryStream>(TURLReadStream::MaxRemoteSize);
    TMemoryStream* body = web.Body();
    body->SetPosition(0);
    stream->CopyFrom(*body, body->Size());
    stream->SetPosition(0);
    Debug->Log("File size is " + std::to_string(stream->Size()));
    return stream;
}

// What the status log was last told about each address that could not be fetched. A picture
// shown again and again would otherwise add the same line on every showing: a refusal is said
// when it is new for its address, and forgotten once the address is fetched.
class TRefusalsSaid {
public:
    bool IsNew(const AnsiString& address, const AnsiString& reason)
    {
        std::lock_guard guard(FLock);
        auto found = FSaid.find(address);
        if (found != FSaid.end() && found->second == reason)
            return false;
        if (found == FSaid.end() && FSaid.size() >= kMaxAddresses)
            FSaid.clear();
        FSaid[address] = reason;
        return true;
    }
    void Forget(const AnsiString& address)
    {
        std::lock_guard guard(FLock);
        FSaid.erase(address);
    }

private:
    static constexpr size_t kMaxAddresses = 1000;
    std::mutex FLock;
    std::map<AnsiString, AnsiString> FSaid;
};

TRefusalsSaid& RefusalsSaid()
{
    static TRefusalsSaid said;
    return said;
}

// The first line of a server's reply, for a log line.
AnsiString FirstLine(const AnsiString& reply)
{
    return Trim(reply.substr(0, reply.find_first_of("\r\n")));
}

AnsiString ConnectFailure(const AnsiString& host, int32_t error)
{
    return "could not connect to " + host + (error ? " (socket error " + std::to_string(error) + ")" : AnsiString());
}

} // namespace

TURLReadStream::TURLReadStream(const AnsiString& name, bool tellStatus) : FName(name)
{
    Debug->Log(MaskSecrets("TURLStream.Create('" + name + "')"));
    try {
        AnsiString scheme = ExtractURLScheme(name);
        if (SameText(scheme, "ftp")) {
            Debug->Log("Getting FTP Control");
            std::unique_ptr<TFTPControl> ftp = InternetConnection().NewFTPControl();
            AnsiString host = ExtractURLHost(name, "127.0.0.1");
            int32_t port = ExtractURLPort(name, 0);
            if (port > 0 && port != 21)
                host += ":" + std::to_string(port);
            Debug->Log("Connecting to FTP Server " + host);
            FRemote = true;
            if (!ftp->ConnectTo(host)) {
                FRefusal = ConnectFailure(host, ftp->LastError);
            } else {
                AnsiString user = ExtractURLUser(name, "");
                AnsiString password = ExtractURLPassword(name, "");
                if (user.empty()) {
                    user = "anonymous";
                    password = kAnonymousPassword;
                }
                Debug->Log("Logging in under " + user);
                if (!ftp->Login(user, password, "")) {
                    FRefusal = "log-in refused: " + FirstLine(ftp->LastReply);
                } else {
                    AnsiString path = ExtractURLPath(name);
                    Debug->Log("Receiving file " + path);
                    FMemoryStream = std::make_unique<TBoundedMemoryStream>(MaxRemoteSize);
                    if (!ftp->Retrieve(path, *FMemoryStream, 'I')) {
                        FMemoryStream->Clear();
                        FRefusal = "the file was not received: " + FirstLine(ftp->LastReply);
                    }
                    FMemoryStream->SetPosition(0);
                    Debug->Log("File size is " + std::to_string(FMemoryStream->Size()));
                }
            }
        } else if (SameText(scheme, "http")) {
            Debug->Log("Getting HTTP Control");
            std::unique_ptr<THTTPControl> http = InternetConnection().NewHTTPControl();
            AnsiString host = ExtractURLHost(name, "127.0.0.1");
            int32_t port = ExtractURLPort(name, 0);
            if (port > 0 && port != 80)
                host += ":" + std::to_string(port);
            Debug->Log("Connecting to HTTP Server " + host);
            http->Host = host;
            FRemote = true;
            if (!http->Connect()) {
                FRefusal = ConnectFailure(host, http->LastError);
            } else {
                AnsiString path = ExtractURLPath(name);
                if (path.empty())
                    path = "/";
                Debug->Log("Receiving file " + path);
                FMemoryStream = std::make_unique<TBoundedMemoryStream>(MaxRemoteSize);
                // No headers back is a failure, unless the server said OK and sent none.
                const bool gotHeaders = !http->Get(path, "", *FMemoryStream).empty();
                if (!gotHeaders && !(http->ReplyOK() && http->LastHeaders.empty())) {
                    FMemoryStream->Clear();
                    FRefusal = http->LastReply.empty() ? AnsiString("no answer")
                               : http->ReplyOK()       ? AnsiString("the answer was cut short")
                                                       : "the server answered " + FirstLine(http->LastReply);
                }
                FMemoryStream->SetPosition(0);
                Debug->Log("File size is " + std::to_string(FMemoryStream->Size()));
            }
        } else if (SameText(scheme, "https")) {
            FRemote = true;
            FMemoryStream = FetchHttps(name, FRefusal);
        } else {
            Debug->Log("Opening File Stream");
            FFileStream = std::make_unique<TFileStream>(name, fmOpenRead | fmShareDenyWrite);
        }
    } catch (const EWriteError& e) {
        // Only the memory stream is written to: the remote file was too large to keep.
        Debug->Log(AnsiString("Exception: ") + e.what());
        Debug->Log("Remote file dropped: over " + std::to_string(MaxRemoteSize) + " bytes");
        FMemoryStream.reset();
        FRefusal = "larger than " + std::to_string(MaxRemoteSize) + " bytes";
    } catch (const std::exception& e) {
        Debug->Log(AnsiString("Exception: ") + e.what());
        if (FMemoryStream) {
            FMemoryStream->SetPosition(0);
        }
        if (FRemote)
            FRefusal = e.what();
    }
    if (!FRemote)
        return;
    if (!FRefusal.empty())
        FMemoryStream.reset();
    if (tellStatus)
        TellOutcome(name, FRefusal);
}

void TURLReadStream::TellOutcome(const AnsiString& name, const AnsiString& refusal)
{
    // A picture that cannot be had from its server is the operator's to hear of: the status
    // log says which address and why.
    const AnsiString address = MaskSecrets(name);
    if (refusal.empty())
        RefusalsSaid().Forget(address);
    else if (RefusalsSaid().IsNew(address, refusal))
        LogStatus(MaskSecrets("Could not fetch " + address + ": " + refusal));
}

TURLReadStream::~TURLReadStream() = default;

int64_t TURLReadStream::Read(void* buffer, int64_t count)
{
    if (FFileStream)
        return FFileStream->Read(buffer, count);
    if (FMemoryStream)
        return FMemoryStream->Read(buffer, count);
    return 0;
}

int64_t TURLReadStream::Write(const void* buffer, int64_t count)
{
    if (FFileStream)
        return FFileStream->Write(buffer, count);
    if (FMemoryStream)
        return FMemoryStream->Write(buffer, count);
    return 0;
}

int64_t TURLReadStream::Seek(int64_t offset, TSeekOrigin origin)
{
    if (FFileStream)
        return FFileStream->Seek(offset, origin);
    if (FMemoryStream)
        return FMemoryStream->Seek(offset, origin);
    return 0;
}

std::unique_ptr<TStream> CreateURLReadStream(const AnsiString& name)
{
    return std::make_unique<TURLReadStream>(name);
}

void InstallURLReadStream() { OpenPictureStreamHook = &CreateURLReadStream; }

} // namespace kym

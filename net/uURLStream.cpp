#include "net/uURLStream.h"

#include <map>
#include <mutex>

#include "foundation/dutils_paths.h"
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
#include "platform/sys/clock.h"

namespace kym {

namespace {

// A memory stream that refuses to grow past a limit and, while its fetch runs, tells the
// fetch's watch the size it is about to grow to.
class TBoundedMemoryStream : public TMemoryStream {
public:
    TBoundedMemoryStream(int64_t limit, const TFetchWatch& watch) : FLimit(limit), FWatch(&watch) {}
    int64_t Write(const void* buffer, int64_t count) override
    {
        if (Position() + count > FLimit)
            throw EWriteError("Remote file larger than " + std::to_string(FLimit) + " bytes");
        if (FWatch && Position() + count > Size())
            (*FWatch)(Position() + count);
        return TMemoryStream::Write(buffer, count);
    }
    // The fetch is over: its watch is gone.
    void EndWatch() { FWatch = nullptr; }

private:
    int64_t FLimit;
    const TFetchWatch* FWatch;
};

// An "https" name is fetched by the program's HTTP client, which verifies the server's
// certificate and host name (libcurl) and goes through the configured HTTP proxy. Only a
// whole answer of success is kept (the client's own body, not a copy of it); the reason for
// anything else is logged.
std::unique_ptr<TMemoryStream> FetchHttps(const AnsiString& name, AnsiString& refusal, const TFetchWatch& watch)
{
    Debug->Log("Getting HTTPS Control");
    TSimpleWeb web(true);
    AnsiString reason;
    web.OnDebug = [&reason](TObject*, const AnsiString& text) {
        Debug->Log(MaskSecrets(text));
        reason = text;
    };
    const auto bodySize = [&web] { return web.Body() ? web.Body()->Size() : 0; };
    web.OnProcess = [&](TObject*) { watch(bodySize()); };
    web.OnTransfer = [&](TObject*, int64_t, const char*, int64_t length) { watch(bodySize() + length); };
    web.MaxBody = TURLReadStream::MaxRemoteSize;
    web.MaxInflated = TURLReadStream::MaxRemoteSize;
    Debug->Log("Receiving file " + MaskSecrets(name));
    const bool fetched = web.Get(name);
    if (!fetched || web.ResponseCode.empty() || web.ResponseCode[0] != '2') {
        if (fetched)
            reason = "the server answered " + web.ResponseLine;
        if (reason.empty())
            reason = "no answer";
        Debug->Log(MaskSecrets("Could not fetch " + name + ": " + reason));
        refusal = reason;
        return nullptr;
    }
    std::unique_ptr<TMemoryStream> stream = web.TakeBody();
    if (!stream)
        stream = std::make_unique<TMemoryStream>();
    // A body the client inflated is only now its whole size.
    watch(stream->Size());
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

TURLReadStream::TURLReadStream(const AnsiString& name, bool tellStatus, TFetchWatch watch) : FName(name)
{
    Debug->Log(MaskSecrets("TURLStream.Create('" + name + "')"));
    // Every pass of a remote fetch's waits and every growth of its bytes: the fetch ends once
    // it has taken longer than its limit in all (a server sending a byte now and then resets
    // only the clients' wait for the next byte), or when the watch ends it.
    const uint64_t started = GetTickCount64();
    const int32_t maxSeconds = MaxFetchSeconds;
    const TFetchWatch check = [&](int64_t kept) {
        if (maxSeconds > 0 && GetTickCount64() - started > uint64_t(maxSeconds) * 1000)
            throw EFetchStopped("took longer than " + std::to_string(maxSeconds) + " s");
        if (watch)
            watch(kept);
    };
    const auto keptSize = [this] { return FMemoryStream ? FMemoryStream->Size() : int64_t(0); };
    try {
        // Only an address is fetched: a scheme alone ("http://") names no server, and is
        // looked for as a file as any other name is.
        const AnsiString scheme = IsAddressName(name) ? ExtractURLScheme(name) : AnsiString();
        if (SameText(scheme, "ftp")) {
            Debug->Log("Getting FTP Control");
            std::unique_ptr<TFTPControl> ftp = InternetConnection().NewFTPControl();
            ftp->OnPump = [&] { check(keptSize()); };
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
                    FMemoryStream = std::make_unique<TBoundedMemoryStream>(MaxRemoteSize, check);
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
            http->OnPump = [&] { check(keptSize()); };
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
                FMemoryStream = std::make_unique<TBoundedMemoryStream>(MaxRemoteSize, check);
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
            FMemoryStream = FetchHttps(name, FRefusal, check);
        } else {
            Debug->Log("Opening File Stream");
            FFileStream = std::make_unique<TFileStream>(name, fmOpenRead | fmShareDenyWrite);
        }
    } catch (const EFetchStopped& e) {
        Debug->Log(MaskSecrets("Fetch of " + name + " ended: " + e.what()));
        FMemoryStream.reset();
        FRefusal = e.what();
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
    if (auto* bounded = dynamic_cast<TBoundedMemoryStream*>(FMemoryStream.get()))
        bounded->EndWatch();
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
    // log says which address and why; so does the System log, also when logging is off, as a
    // certificate refused is a fetch the operator would otherwise never hear about.
    const AnsiString address = MaskSecrets(name);
    if (refusal.empty()) {
        RefusalsSaid().Forget(address);
    } else if (RefusalsSaid().IsNew(address, refusal)) {
        const AnsiString line = MaskSecrets("Could not fetch " + address + ": " + refusal);
        Debug->Log(line, true);
        LogStatus(line);
    }
}

TURLReadStream::~TURLReadStream() = default;

std::unique_ptr<TMemoryStream> TURLReadStream::TakeMemory()
{
    if (FMemoryStream)
        FMemoryStream->SetPosition(0);
    return std::move(FMemoryStream);
}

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

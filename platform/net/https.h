// HTTPS requests over libcurl, driven in short slices by the caller: certificates and host
// names are verified, redirects are left to the caller, and a proxy is used only when named.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/rtl/streams.h"
#include "platform/rtl/types.h"

namespace kym {

// A file of extra trusted certificates (PEM) used besides the system's; empty for none.
void SetHttpsCAFile(const AnsiString& fileName);
AnsiString HttpsCAFile();

class THttpsRequest {
public:
    struct TOptions {
        AnsiString Url;
        AnsiString Verb = "GET";
        std::vector<AnsiString> Headers;   // "Name: value" lines without line ends
        AnsiString Body;                   // sent when not empty (and Upload is none)
        TStream* Upload = nullptr;         // read from its position; not owned
        int64_t UploadSize = -1;
        AnsiString Proxy;                  // "host:port"; empty: no proxy at all
        int64_t MaxHeaderBytes = 64 * 1024;
        // Each piece of the upload as it is handed to the connection.
        std::function<void(const char* data, int64_t length)> OnUploadPiece;
    };

    THttpsRequest();
    ~THttpsRequest();
    THttpsRequest(const THttpsRequest&) = delete;
    THttpsRequest& operator=(const THttpsRequest&) = delete;

    bool Start(const TOptions& options);
    // Moves the transfer on for at most `milliseconds`; false once it has finished.
    bool Pump(int milliseconds);
    bool Finished() const { return FFinished; }
    // True when the transfer ended without an error of the transport.
    bool Succeeded() const { return FFinished && FResult == 0; }
    const AnsiString& ErrorText() const { return FError; }
    // The status line and header lines of the final response, CR LF ended, and whether the
    // blank line that ends them has arrived.
    const AnsiString& HeaderText() const { return FHeaders; }
    bool HeadersComplete() const { return FHeadersDone; }
    // Body bytes received since the last call.
    AnsiString TakeBody();

private:
    static size_t HeaderCallback(char* data, size_t size, size_t count, void* self);
    static size_t WriteCallback(char* data, size_t size, size_t count, void* self);
    static size_t ReadCallback(char* data, size_t size, size_t count, void* self);

    void* FMulti = nullptr;
    void* FEasy = nullptr;
    void* FHeaderList = nullptr;
    TOptions FOptions;
    AnsiString FHeaders;
    AnsiString FBody;
    AnsiString FError;
    char FErrorBuffer[256] = {};
    bool FHeadersDone = false;
    bool FHeaderOverflow = false;
    bool FPaused = false;
    bool FFinished = false;
    int FResult = 0;
};

} // namespace kym

/*
 * Drives one HTTP or HTTPS request through a libcurl multi handle on the caller's own thread.
 * Start copies the options and sets up the handles; the transfer moves inside Pump, where libcurl
 * calls the static callbacks, which find their object through the data pointer. Headers and body
 * gather in the object, and the caller alternates Pump with TakeBody, since a full body buffer
 * pauses the transfer until it is emptied. One object carries one transfer.
 */
#include "platform/net/https.h"

#include <curl/curl.h>

#include <cstring>
#include <mutex>

namespace kym {

namespace {

std::mutex CAFileLock;
AnsiString CAFile;
// Tested before a piece is added, so the buffer can pass this mark by one piece.
constexpr size_t kBodyHighWater = 4 * 1024 * 1024;

void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

void SetHttpsCAFile(const AnsiString& fileName)
{
    std::lock_guard lock(CAFileLock);
    CAFile = fileName;
}

AnsiString HttpsCAFile()
{
    std::lock_guard lock(CAFileLock);
    return CAFile;
}

THttpsRequest::THttpsRequest() { GlobalInit(); }

THttpsRequest::~THttpsRequest()
{
    // The easy handle leaves the multi handle before either is cleaned up, and the header list
    // goes last because the easy handle refers to it. Start may have got only one handle, or never
    // run, hence the tests.
    if (FMulti && FEasy)
        curl_multi_remove_handle(static_cast<CURLM*>(FMulti), static_cast<CURL*>(FEasy));
    if (FEasy)
        curl_easy_cleanup(static_cast<CURL*>(FEasy));
    if (FMulti)
        curl_multi_cleanup(static_cast<CURLM*>(FMulti));
    if (FHeaderList)
        curl_slist_free_all(static_cast<curl_slist*>(FHeaderList));
}

size_t THttpsRequest::HeaderCallback(char* data, size_t size, size_t count, void* self)
{
    auto* r = static_cast<THttpsRequest*>(self);
    size_t n = size * count;
    AnsiString line(data, n);
    if (line.compare(0, 5, "HTTP/") == 0) {
        // A new response (after an interim one or a proxy's tunnel answer) starts over.
        r->FHeaders.clear();
        r->FHeadersDone = false;
    }
    // With a limit of 65536 and 65000 bytes held, a line of 536 bytes still fits and one of 537
    // does not. Returning 0 for it makes libcurl end the transfer with an error.
    if (r->FHeaders.size() + n > size_t(r->FOptions.MaxHeaderBytes)) {
        r->FHeaderOverflow = true;
        return 0;
    }
    if (line == "\r\n" || line == "\n") {
        r->FHeadersDone = true;
        return n;
    }
    r->FHeaders += line;
    return n;
}

size_t THttpsRequest::WriteCallback(char* data, size_t size, size_t count, void* self)
{
    auto* r = static_cast<THttpsRequest*>(self);
    if (r->FBody.size() > kBodyHighWater) {
        // libcurl keeps the refused piece and delivers it again once TakeBody resumes the
        // transfer.
        r->FPaused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    r->FBody.append(data, size * count);
    return size * count;
}

size_t THttpsRequest::ReadCallback(char* data, size_t size, size_t count, void* self)
{
    auto* r = static_cast<THttpsRequest*>(self);
    if (!r->FOptions.Upload)
        return 0;
    // A count of 0 ends the upload; a negative one aborts the whole transfer.
    int64_t got = r->FOptions.Upload->Read(data, int64_t(size * count));
    if (got < 0)
        return CURL_READFUNC_ABORT;
    if (got > 0 && r->FOptions.OnUploadPiece)
        r->FOptions.OnUploadPiece(data, got);
    return size_t(got);
}

bool THttpsRequest::Start(const TOptions& options)
{
    // The member copy must outlive the transfer: libcurl does not copy the text given as
    // CURLOPT_POSTFIELDS.
    FOptions = options;
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    FEasy = easy;
    FMulti = multi;
    if (!easy || !multi) {
        FError = "Could not start the transfer";
        return false;
    }
    curl_easy_setopt(easy, CURLOPT_URL, FOptions.Url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, FErrorBuffer);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    AnsiString ca = HttpsCAFile();
    if (!ca.empty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, ca.c_str());
    // An empty proxy keeps curl from taking one from the environment.
    curl_easy_setopt(easy, CURLOPT_PROXY, FOptions.Proxy.empty() ? "" : ("http://" + FOptions.Proxy).c_str());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HeaderCallback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_slist* list = nullptr;
    for (const AnsiString& h : FOptions.Headers)
        list = curl_slist_append(list, h.c_str());
    // A name without a value removes the header, so libcurl does not hold a body back for a 100
    // Continue.
    list = curl_slist_append(list, "Expect:");
    FHeaderList = list;
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
    if (FOptions.Upload) {
        curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, &ReadCallback);
        curl_easy_setopt(easy, CURLOPT_READDATA, this);
        if (FOptions.UploadSize >= 0)
            curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, curl_off_t(FOptions.UploadSize));
    } else if (!FOptions.Body.empty()) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, FOptions.Body.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(FOptions.Body.size()));
    }
    if (FOptions.Verb == "GET" && !FOptions.Upload && FOptions.Body.empty())
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    else
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, FOptions.Verb.c_str());
    curl_multi_add_handle(multi, easy);
    return true;
}

bool THttpsRequest::Pump(int milliseconds)
{
    if (FFinished || !FMulti)
        return false;
    auto* multi = static_cast<CURLM*>(FMulti);
    int running = 0;
    curl_multi_perform(multi, &running);
    // No wait while paused, so the caller gets back to TakeBody at once.
    if (running && !FPaused)
        curl_multi_poll(multi, nullptr, 0, milliseconds, nullptr);
    curl_multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE) {
            FFinished = true;
            FResult = int(msg->data.result);
            // Only transport errors count here; a 404 answer still has result 0.
            if (FResult != 0) {
                FError = FErrorBuffer[0] ? AnsiString(FErrorBuffer) : AnsiString(curl_easy_strerror(msg->data.result));
                if (FHeaderOverflow)
                    FError = "Header block too long";
            }
        }
    }
    return !FFinished;
}

AnsiString THttpsRequest::TakeBody()
{
    AnsiString body;
    body.swap(FBody);
    if (FPaused) {
        // Cleared first because curl_easy_pause may call WriteCallback before it returns, which
        // may set the flag again.
        FPaused = false;
        curl_easy_pause(static_cast<CURL*>(FEasy), CURLPAUSE_CONT);
    }
    return body;
}

} // namespace kym

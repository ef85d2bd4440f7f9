// A read-only stream over a picture (or any file) named by an "http", "https" or "ftp" URL or
// by a local path; remote files are fetched whole into memory when the stream is made ("https"
// with the server's certificate verified). Installed as the picture loader's stream hook, so
// that pages can name pictures on web and FTP servers.
#pragma once

#include <functional>
#include <memory>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

namespace kym {

// Thrown by a fetch's watch to end the fetch; its text is the fetch's refusal.
KYM_DECLARE_EXCEPTION(EFetchStopped, Exception)

// Watches a fetch of a remote file as it goes: called on every pass of its waits and before
// the bytes kept grow, with the size they are about to have. It throws EFetchStopped to end
// the fetch (the connection is closed at once).
using TFetchWatch = std::function<void(int64_t kept)>;

class TURLReadStream : public TStream {
public:
    // Largest remote file kept; a bigger one is dropped with a log line.
    static inline int64_t MaxRemoteSize = 256ll * 1024 * 1024;
    // Longest a fetch of a remote file may take in all, however its bytes trickle in (each
    // byte only resets the wait for the next one); 0: no limit.
    static inline int32_t MaxFetchSeconds = 120;
    // The anonymous FTP password.
    static constexpr const char* kAnonymousPassword = "kym@localhost";

    // Never raises: what cannot be had gives an empty stream (the reasons go to the log, and a
    // remote file refused goes to the status log with its address and reason, unless
    // tellStatus is false: a worker thread leaves the status log to the GUI thread, which calls
    // TellOutcome with Refusal()). A watch, when given, sees the fetch as it goes and may end it.
    explicit TURLReadStream(const AnsiString& name, bool tellStatus = true, TFetchWatch watch = nullptr);
    ~TURLReadStream() override;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;

    const AnsiString& Name() const { return FName; }
    bool Remote() const { return FMemoryStream != nullptr; }
    // Why a remote file could not be had (empty when it was, and for a local name).
    const AnsiString& Refusal() const { return FRefusal; }
    // The bytes fetched of a remote file, taken out of the stream (which is empty afterwards);
    // nullptr for a local file and for a refusal.
    std::unique_ptr<TMemoryStream> TakeMemory();
    // What became of a fetch of the address: a refusal goes to the status log, and to the
    // System log also when logging is off, once while it lasts (the same reason again is not
    // repeated, another reason is); a fetch that worked (refusal empty) ends it.
    static void TellOutcome(const AnsiString& name, const AnsiString& refusal);

private:
    AnsiString FName;
    AnsiString FRefusal;
    bool FRemote = false;
    std::unique_ptr<TFileStream> FFileStream;
    std::unique_ptr<TMemoryStream> FMemoryStream;
};

std::unique_ptr<TStream> CreateURLReadStream(const AnsiString& name);
// Puts CreateURLReadStream into the picture loader's stream hook.
void InstallURLReadStream();

} // namespace kym

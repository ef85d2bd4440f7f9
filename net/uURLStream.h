// A read-only stream over a picture (or any file) named by an "http", "https" or "ftp" URL or
// by a local path; remote files are fetched whole into memory when the stream is made ("https"
// with the server's certificate verified). Installed as the picture loader's stream hook, so
// that pages can name pictures on web and FTP servers.
#pragma once

#include <memory>

#include "platform/rtl/streams.h"

namespace kym {

class TURLReadStream : public TStream {
public:
    // Largest remote file kept; a bigger one is dropped with a log line.
    static inline int64_t MaxRemoteSize = 256ll * 1024 * 1024;
    // The anonymous FTP password.
    static constexpr const char* kAnonymousPassword = "kym@localhost";

    // Never raises: what cannot be had gives an empty stream (the reasons go to the log, and a
    // remote file refused goes to the status log with its address and reason, unless
    // tellStatus is false: a worker thread leaves the status log to the GUI thread, which calls
    // TellOutcome with Refusal()).
    explicit TURLReadStream(const AnsiString& name, bool tellStatus = true);
    ~TURLReadStream() override;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;

    const AnsiString& Name() const { return FName; }
    bool Remote() const { return FMemoryStream != nullptr; }
    // Why a remote file could not be had (empty when it was, and for a local name).
    const AnsiString& Refusal() const { return FRefusal; }
    // What became of a fetch of the address: a refusal goes to the status log once while it
    // lasts (the same reason again is not repeated); a fetch that worked (refusal empty) ends it.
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

// The proxy for HTTP and for FTP, one set for the whole program: from the /PROXY switch, else
// from the browser settings of the current user (the Internet Settings key of HKCU in the
// registry files, else the http_proxy environment variable).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/rtl/object.h"
#include "platform/rtl/types.h"

namespace kym {

class THTTPControl;
class TFTPControl;

class TInternetConnection : public TObject {
public:
    static constexpr size_t kMaxHost = 127;

    TInternetConnection();

    int32_t HTTPProxyKind() const { return FHTTPProxyKind; }
    const AnsiString& HTTPProxyHost() const { return FHTTPProxyHost; }
    int32_t HTTPProxyPort() const { return FHTTPProxyPort; }
    int32_t FTPProxyKind() const { return FFTPProxyKind; }
    const AnsiString& FTPProxyHost() const { return FFTPProxyHost; }
    int32_t FTPProxyPort() const { return FFTPProxyPort; }
    bool Fixed() const { return FFixed; }

    void SetHTTPProxyKind(int32_t value);
    void SetHTTPProxyHost(const AnsiString& value);
    void SetHTTPProxyPort(int32_t value);
    void SetFTPProxyKind(int32_t value);
    void SetFTPProxyHost(const AnsiString& value);
    void SetFTPProxyPort(int32_t value);

    // Reads the switch again (the constructor's work); for start-up and tests.
    void Reset();
    void ReadBrowserProxy();

    // New socket-component clients set up with these proxies; the caller owns them.
    std::unique_ptr<THTTPControl> NewHTTPControl() const;
    std::unique_ptr<TFTPControl> NewFTPControl() const;

private:
    int32_t FHTTPProxyKind = -1;
    AnsiString FHTTPProxyHost;
    int32_t FHTTPProxyPort = 0;
    int32_t FFTPProxyKind = -1;
    AnsiString FFTPProxyHost;
    int32_t FFTPProxyPort = 0;
    bool FFixed = false;
};

// The program's one instance, made on first use.
TInternetConnection& InternetConnection();

} // namespace kym

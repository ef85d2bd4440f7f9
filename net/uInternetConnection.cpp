/*
 * Decides which proxy HTTP and FTP traffic goes through and hands out clients already set up for
 * it. Reset clears the state, takes the /PROXY switch if it has an argument and otherwise calls
 * ReadBrowserProxy, which looks in the registry and in some cases in the environment. The switch
 * sets FFixed, after which the kind and port setters and ReadBrowserProxy change nothing until the
 * next Reset. NewHTTPControl and NewFTPControl copy the current values into a fresh client, so a
 * later change does not reach clients already made.
 */
#include "net/uInternetConnection.h"

#include <cstdlib>

#include "foundation/dutils_keyvalue.h"
#include "foundation/dutils_paths.h"
#include "foundation/uDebug.h"
#include "foundation/uSysHelpers.h"
#include "net/uInternetControls.h"
#include "platform/sys/registry.h"

namespace kym {

namespace {

const char* const kInternetSettingsKey = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// "host:port" into its parts; the default port when the number is missing or no number.
void SplitHostPort(const AnsiString& entry, AnsiString& host, int32_t& port, int32_t defaultPort)
{
    // The first colon splits: "proxy:8080" gives "proxy" and 8080, while "proxy:80a" gives "proxy"
    // and the default port.
    size_t colon = entry.find(':');
    host = entry.substr(0, colon);
    port = defaultPort;
    if (colon == AnsiString::npos)
        return;
    AnsiString digits = entry.substr(colon + 1);
    // Nine digits fit into int32_t whatever they are, so atoi below cannot overflow.
    if (digits.empty() || digits.size() > 9)
        return;
    for (char c : digits)
        if (c < '0' || c > '9')
            return;
    port = std::atoi(digits.c_str());
}

// http_proxy as a ProxyServer line: "http://user:pw@host:port/" gives "host:port".
AnsiString ProxyFromEnvironment()
{
    const char* value = std::getenv("http_proxy");
    if (!value || !*value)
        value = std::getenv("HTTP_PROXY");
    if (!value)
        return AnsiString();
    AnsiString line = value;
    // The scheme goes first, as the search for a slash would otherwise stop at its "//" and leave
    // just "http:".
    size_t scheme = line.find("://");
    if (scheme != AnsiString::npos)
        line.erase(0, scheme + 3);
    size_t slash = line.find('/');
    if (slash != AnsiString::npos)
        line.erase(slash);
    // The last @ is taken because a password may itself hold one.
    size_t at = line.rfind('@');
    if (at != AnsiString::npos)
        line.erase(0, at + 1);
    return line;
}

} // namespace

TInternetConnection::TInternetConnection() { Reset(); }

void TInternetConnection::Reset()
{
    // Must be cleared before ReadBrowserProxy runs, which returns at once while it is set.
    FFixed = false;
    FHTTPProxyKind = -1;
    FFTPProxyKind = -1;
    FHTTPProxyHost.clear();
    FFTPProxyHost.clear();
    FHTTPProxyPort = 0;
    FFTPProxyPort = 0;
    AnsiString argument = SwitchArgument("PROXY");
    if (!argument.empty()) {
        AnsiString host;
        int32_t port;
        SplitHostPort(argument, host, port, 80);
        // Kind 0 makes THTTPControl send CONNECT to the proxy; with kind 4 TFTPControl::Login
        // sends the plain user name without a proxy login.
        FHTTPProxyKind = 0;
        FFTPProxyKind = 4;
        SetHTTPProxyHost(host);
        SetFTPProxyHost(host);
        FHTTPProxyPort = port;
        FFTPProxyPort = port;
        FFixed = true;
        return;
    }
    ReadBrowserProxy();
}

void TInternetConnection::SetHTTPProxyKind(int32_t value)
{
    if (!FFixed)
        FHTTPProxyKind = value;
}
// A host longer than kMaxHost characters is cut, not refused.
void TInternetConnection::SetHTTPProxyHost(const AnsiString& value) { FHTTPProxyHost = value.substr(0, kMaxHost); }
void TInternetConnection::SetHTTPProxyPort(int32_t value)
{
    if (!FFixed)
        FHTTPProxyPort = value;
}
void TInternetConnection::SetFTPProxyKind(int32_t value)
{
    if (!FFixed)
        FFTPProxyKind = value;
}
void TInternetConnection::SetFTPProxyHost(const AnsiString& value) { FFTPProxyHost = value.substr(0, kMaxHost); }
void TInternetConnection::SetFTPProxyPort(int32_t value)
{
    if (!FFixed)
        FFTPProxyPort = value;
}

void TInternetConnection::ReadBrowserProxy()
{
    if (FFixed)
        return;
    Debug->Log("Setting Internet Connection to: IE");
    // A registry error ends the reading quietly; what was set before it stays.
    try {
        AnsiString line;
        bool fromEnvironment = false;
        TRegistry reg(HKEY_CURRENT_USER);
        if (!reg.OpenKeyReadOnly(kInternetSettingsKey)) {
            Debug->Log("Could not open registry key");
            fromEnvironment = true;
        } else {
            Debug->Log("Reading Registry Values");
            if (!reg.ValueExists("ProxyEnable")) {
                Debug->Log("Proxy Server is not Enabled");
                // The environment counts when the key does not open or has no ProxyEnable; a
                // ProxyEnable of 0 is a clear no and leaves the line empty.
                fromEnvironment = true;
            } else if (RegReadIntDef(reg, "ProxyEnable", 0) == 0) {
                Debug->Log("Proxy Server is not Enabled");
            } else if (!reg.ValueExists("ProxyServer")) {
                Debug->Log("No Proxy Server Line");
            } else {
                line = reg.ReadString("ProxyServer");
            }
        }
        if (fromEnvironment)
            line = ProxyFromEnvironment();
        if (!line.empty()) {
            Debug->Log("Proxy Server Line: " + line);
            // "http=a:80;ftp=b:21" becomes blank-separated pairs for ReadKeyValue; a line without
            // '=' names one proxy for both protocols.
            for (char& c : line)
                if (c == ';')
                    c = ' ';
            bool keyed = line.find('=') != AnsiString::npos;
            AnsiString http = keyed ? ReadKeyValue(line, "http", "") : line;
            if (!http.empty()) {
                AnsiString host;
                int32_t port;
                SplitHostPort(http, host, port, 80);
                FHTTPProxyKind = 1;
                SetHTTPProxyHost(host);
                FHTTPProxyPort = port;
                Debug->Log("HTTP Proxy: " + FHTTPProxyHost + ":" + std::to_string(port));
            }
            AnsiString ftp = keyed ? ReadKeyValue(line, "ftp", "") : line;
            if (!ftp.empty()) {
                AnsiString host;
                int32_t port;
                SplitHostPort(ftp, host, port, 21);
                // A proxy named for FTP gets kind 0, a login as user@host; a shared one gets kind
                // 4.
                FFTPProxyKind = keyed ? 0 : 4;
                SetFTPProxyHost(host);
                FFTPProxyPort = port;
                Debug->Log("FTP Proxy: " + FFTPProxyHost + ":" + std::to_string(port));
            }
        }
    } catch (...) {
    }
    Debug->Log("Done Setting Internet Connection to IE");
}

std::unique_ptr<THTTPControl> TInternetConnection::NewHTTPControl() const
{
    auto control = std::make_unique<THTTPControl>();
    control->ProxyForm = FHTTPProxyKind;
    // Kind -1 means no proxy, so Proxy is left alone.
    if (FHTTPProxyKind != -1)
        control->Proxy = FHTTPProxyHost + ":" + std::to_string(FHTTPProxyPort);
    return control;
}

std::unique_ptr<TFTPControl> TInternetConnection::NewFTPControl() const
{
    auto control = std::make_unique<TFTPControl>();
    control->ProxyForm = FFTPProxyKind;
    if (FFTPProxyKind != -1)
        control->Proxy = FFTPProxyHost + ":" + std::to_string(FFTPProxyPort);
    return control;
}

TInternetConnection& InternetConnection()
{
    static TInternetConnection instance;
    return instance;
}

} // namespace kym

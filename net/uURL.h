// URL pieces, escaping, base64 and quoted-printable lines, and TBasicURL, a URL split into its
// parts and put together again. All text is 8-bit.
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/uBase64.h"
#include "platform/rtl/object.h"
#include "platform/rtl/types.h"

namespace kym {

// True when the extension (with its dot) is among the patterns of a file-dialog filter
// ("Pictures|*.jpg;*.gif|Movies|*.avi"). Every field after the first "|" is looked at.
bool ExtensionInFilter(const AnsiString& ext, const AnsiString& filter);

// The scheme before the first ":" when that colon is not a drive letter's; else empty.
AnsiString ExtractURLScheme(const AnsiString& url);
// What stands between "scheme://" and the path (the port cut off unless user info is there).
AnsiString ExtractURLAuthority(const AnsiString& url);
AnsiString ExtractURLHost(const AnsiString& url, const AnsiString& defaultHost);
AnsiString ExtractURLUser(const AnsiString& url, const AnsiString& defaultUser);
AnsiString ExtractURLPassword(const AnsiString& url, const AnsiString& defaultPassword);
// The URL's port; a default of 0 becomes the scheme's port (ftp 21, http 80, mailto 25).
int32_t ExtractURLPort(const AnsiString& url, int32_t defaultPort);
// The path with "/" separators; the whole text when it has no "scheme://".
AnsiString ExtractURLPath(const AnsiString& url);
// The file's path relative to the base folder, with "/" separators.
AnsiString RelativeURLPath(const AnsiString& fileName, const AnsiString& baseFolder);

// Blank, "%" and "&" escaped for file names in links.
AnsiString EscapeURLPath(const AnsiString& text);
// Form encoding of a query value: blank as "+", control and reserved characters as %XX.
AnsiString URLEncodeQueryValue(const AnsiString& text);
// The five XML special characters as entities.
AnsiString EscapeXMLText(const AnsiString& text);
// Digits and exactly three dots, fewer dots than digits; the numbers are not range-checked.
bool IsDottedIPAddress(const AnsiString& text);

// Base64Encode and Base64Decode (the stored passwords' form) come from foundation/uBase64.h.

// Appends "\" or "/" unless the text ends in one: "\" for UNC names and for texts that use
// only backslashes, otherwise "/".
AnsiString IncludeURLDelimiter(const AnsiString& text);

// One line of a quoted-printable body: "=XX" decoded, a stray "=" dropped, and CR LF appended
// unless the line ends in a soft break ("=").
AnsiString DecodeQuotedPrintableLine(const AnsiString& line);

// Scheme numbers as the URL cracker reports them.
enum : int32_t {
    INTERNET_SCHEME_PARTIAL = -2,
    INTERNET_SCHEME_UNKNOWN = -1,
    INTERNET_SCHEME_DEFAULT = 0,
    INTERNET_SCHEME_FTP = 1,
    INTERNET_SCHEME_GOPHER = 2,
    INTERNET_SCHEME_HTTP = 3,
    INTERNET_SCHEME_HTTPS = 4,
    INTERNET_SCHEME_FILE = 5,
    INTERNET_SCHEME_NEWS = 6,
    INTERNET_SCHEME_MAILTO = 7,
    INTERNET_SCHEME_SOCKS = 8,
    INTERNET_SCHEME_JAVASCRIPT = 9,
    INTERNET_SCHEME_VBSCRIPT = 10,
    INTERNET_SCHEME_RES = 11,
};

// Error codes carried by the EOSError that splitting or building raises.
enum : int {
    ERROR_INTERNET_INVALID_URL = 12005,
    ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006,
};

// A URL split into its parts. Setting a part marks the URL changed; reading the URL then
// puts it together again, escaping the path and the extra information.
class TBasicURL : public TObject {
public:
    static constexpr size_t kMaxPart = 1024;
    static constexpr size_t kMaxExtraInfo = 8192;
    static constexpr size_t kMaxURL = 32768;

    TBasicURL() = default;

    // Splits the text at once when it differs from the URL held; raises EOSError when the
    // text is no URL (no scheme, a bad port, a part too long).
    void SetURL(const AnsiString& url);
    // Rebuilds first when a part changed; raises EOSError when the result would be too long.
    const AnsiString& GetURL();

    void SetScheme(const AnsiString& value);
    void SetHostName(const AnsiString& value);
    void SetUserName(const AnsiString& value);
    void SetPassword(const AnsiString& value);
    void SetUrlPath(const AnsiString& value);
    void SetExtraInfo(const AnsiString& value);

    // Applies a redirect: a location beginning with "/" is on this host, anything else is a
    // whole URL whose non-empty parts replace these. The port stays as it is.
    void ResolveLocation(const AnsiString& location);

    uint16_t Port() const { return FPort; }
    const AnsiString& HostName() const { return FHostName; }
    const AnsiString& UserName() const { return FUserName; }
    const AnsiString& UrlPath() const { return FUrlPath; }
    const AnsiString& Scheme() const { return FScheme; }
    const AnsiString& ExtraInfo() const { return FExtraInfo; }
    const AnsiString& Password() const { return FPassword; }
    int32_t SchemeNumber() const { return FSchemeNumber; }
    bool Changed() const { return FChanged; }

private:
    void SetPart(AnsiString& part, const AnsiString& value);

    AnsiString FURL;
    uint16_t FPort = 0;
    AnsiString FHostName;
    AnsiString FUserName;
    AnsiString FUrlPath;
    AnsiString FScheme;
    AnsiString FExtraInfo;
    AnsiString FPassword;
    int32_t FSchemeNumber = INTERNET_SCHEME_DEFAULT;
    bool FChanged = false;
};

} // namespace kym

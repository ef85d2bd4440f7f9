/*
 * Takes URLs apart, puts them together and escapes text for them. The free functions are lenient:
 * they look for pieces by searching for separators, and return an empty text or the caller's
 * default when a piece is absent. TBasicURL is strict: SetURL passes the text to CrackURL, which
 * returns 0 or an error code, and a failure becomes an EOSError. The object holds both the text
 * and its split parts, with FChanged telling that a part was altered since the text was made;
 * GetURL then rebuilds and caches it. ResolveLocation applies a redirect target on top of those
 * setters.
 */
#include "net/uURL.h"

#include <vector>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"

namespace kym {

namespace {

// Indexed by a value of 0..15, so callers must convert a char to uint8_t before shifting; a
// negative char would index outside the array.
constexpr char kHexDigits[] = "0123456789ABCDEF";

// The Windows error number for a buffer that is too small; here it reports a part or a whole URL
// over its length limit.
constexpr int ERROR_INSUFFICIENT_BUFFER = 122;

// Index of the text after "scheme://", or npos when the text has no such scheme.
size_t AuthorityStart(const AnsiString& url)
{
    size_t colon = url.find(':');
    if (colon == AnsiString::npos || colon < 2)
        return AnsiString::npos;
    if (url.compare(colon + 1, 2, "//") != 0)
        return AnsiString::npos;
    return colon + 3;
}

// Takes either letter case and gives -1 for a character that is no hex digit, which lets the
// caller test two digits before using them.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// A port number of decimal digits only, 0..65535.
bool ParsePort(std::string_view s, int32_t& port)
{
    // Five digits at most keep the sum at 99999 or less, so it cannot overflow before the range
    // test. The output is written only on success, and an empty text counts as a failure.
    if (s.empty() || s.size() > 5)
        return false;
    int32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    if (v > 65535)
        return false;
    port = v;
    return true;
}

// Compares without case and gives INTERNET_SCHEME_UNKNOWN for a name outside the table, so an
// unlisted scheme is not an error in itself.
int32_t SchemeNumberOf(const AnsiString& scheme)
{
    static const struct {
        const char* Name;
        int32_t Number;
    } kSchemes[] = {
        {"ftp", INTERNET_SCHEME_FTP},       {"gopher", INTERNET_SCHEME_GOPHER},
        {"http", INTERNET_SCHEME_HTTP},     {"https", INTERNET_SCHEME_HTTPS},
        {"file", INTERNET_SCHEME_FILE},     {"news", INTERNET_SCHEME_NEWS},
        {"mailto", INTERNET_SCHEME_MAILTO}, {"socks", INTERNET_SCHEME_SOCKS},
        {"javascript", INTERNET_SCHEME_JAVASCRIPT}, {"vbscript", INTERNET_SCHEME_VBSCRIPT},
        {"res", INTERNET_SCHEME_RES},
    };
    for (const auto& s : kSchemes)
        if (SameText(scheme, s.Name))
            return s.Number;
    return INTERNET_SCHEME_UNKNOWN;
}

// The reverse lookup, used when only the number is known. It covers fewer schemes than the table
// above and returns null for the rest, which GetURL must test before making a string of it.
const char* SchemeName(int32_t number)
{
    switch (number) {
    case INTERNET_SCHEME_FTP: return "ftp";
    case INTERNET_SCHEME_GOPHER: return "gopher";
    case INTERNET_SCHEME_HTTP: return "http";
    case INTERNET_SCHEME_HTTPS: return "https";
    case INTERNET_SCHEME_FILE: return "file";
    case INTERNET_SCHEME_NEWS: return "news";
    case INTERNET_SCHEME_MAILTO: return "mailto";
    case INTERNET_SCHEME_SOCKS: return "socks";
    default: return nullptr;
    }
}

// Zero means the scheme has no port of its own. CrackURL then falls back on the port it was given,
// and GetURL writes out a port that is not zero.
uint16_t DefaultSchemePort(int32_t number)
{
    switch (number) {
    case INTERNET_SCHEME_FTP: return 21;
    case INTERNET_SCHEME_GOPHER: return 70;
    case INTERNET_SCHEME_HTTP: return 80;
    case INTERNET_SCHEME_HTTPS: return 443;
    case INTERNET_SCHEME_SOCKS: return 1080;
    default: return 0;
    }
}

// Schemes whose URLs name a host after "//".
bool SchemeHasAuthority(int32_t number)
{
    return number == INTERNET_SCHEME_FTP || number == INTERNET_SCHEME_GOPHER || number == INTERNET_SCHEME_HTTP
        || number == INTERNET_SCHEME_HTTPS || number == INTERNET_SCHEME_FILE;
}

bool IsSchemeChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-'
        || c == '.';
}

// Turns the codes of CrackURL and GetURL into exceptions. The code travels along in the EOSError,
// so a handler can tell the cases apart without reading the message.
[[noreturn]] void RaiseURLError(int code)
{
    switch (code) {
    case ERROR_INTERNET_UNRECOGNIZED_SCHEME:
        throw EOSError("The URL does not use a recognized protocol", code);
    case ERROR_INSUFFICIENT_BUFFER:
        throw EOSError("The data area passed to a system call is too small", code);
    default:
        throw EOSError("The URL is invalid", code);
    }
}

// Characters that may not stand in a URL as they are.
bool NeedsEscape(uint8_t c)
{
    // Covers controls, space, DEL and bytes of 0x80 and up, so a UTF-8 character is escaped byte
    // by byte. "%" is not in the set: text that already holds "%20" passes through unchanged
    // instead of becoming "%2520".
    if (c <= 0x20 || c >= 0x7F)
        return true;
    switch (c) {
    case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}':
        return true;
    default:
        return false;
    }
}

AnsiString EscapeUnsafe(const AnsiString& s)
{
    AnsiString out;
    out.reserve(s.size());
    for (char ch : s) {
        uint8_t c = uint8_t(ch);
        if (NeedsEscape(c)) {
            out += '%';
            out += kHexDigits[c >> 4];
            out += kHexDigits[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

// Filled by CrackURL step by step, so after an error code its content is partial and must be
// dropped.
struct TURLParts {
    AnsiString Scheme, HostName, UserName, Password, UrlPath, ExtraInfo;
    int32_t SchemeNumber = INTERNET_SCHEME_DEFAULT;
    uint16_t Port = 0;
};

// Splits a URL; 0 or the error code.
int CrackURL(const AnsiString& url, uint16_t initialPort, TURLParts& parts)
{
    size_t colon = url.find(':');
    if (colon == AnsiString::npos || colon < 2)
        return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    for (size_t i = 0; i < colon; ++i)
        if (!IsSchemeChar(url[i]))
            return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    parts.Scheme = url.substr(0, colon);
    parts.SchemeNumber = SchemeNumberOf(parts.Scheme);

    size_t pos = colon + 1;
    bool explicitPort = false;
    int32_t port = 0;
    // Without "//" there is no host, and what follows the colon goes straight to path and extra,
    // as in "mailto:name".
    if (url.compare(pos, 2, "//") == 0) {
        pos += 2;
        size_t end = url.find_first_of("/\\?#", pos);
        if (end == AnsiString::npos)
            end = url.size();
        std::string_view authority(url.data() + pos, end - pos);
        // The last "@" ends the user information, so a password may itself hold an "@". Its first
        // colon ends the user name, so a password may hold colons too.
        size_t at = authority.rfind('@');
        if (at != std::string_view::npos) {
            std::string_view userInfo = authority.substr(0, at);
            size_t c = userInfo.find(':');
            parts.UserName = AnsiString(userInfo.substr(0, c));
            if (c != std::string_view::npos)
                parts.Password = AnsiString(userInfo.substr(c + 1));
            authority = authority.substr(at + 1);
        }
        std::string_view host = authority;
        std::string_view portText;
        // A bracketed IPv6 host has colons of its own, so the port is looked for only after "]".
        // For "[::1]:81" the host keeps its brackets, "[::1]", and the port text is "81"; other
        // text right after the bracket is an error.
        if (!host.empty() && host[0] == '[') {
            size_t close = host.find(']');
            if (close == std::string_view::npos)
                return ERROR_INTERNET_INVALID_URL;
            portText = host.substr(close + 1);
            host = host.substr(0, close + 1);
            if (!portText.empty()) {
                if (portText[0] != ':')
                    return ERROR_INTERNET_INVALID_URL;
                portText = portText.substr(1);
            }
        } else {
            size_t c = host.find(':');
            if (c != std::string_view::npos) {
                portText = host.substr(c + 1);
                host = host.substr(0, c);
            }
        }
        // A colon with nothing after it, as in "h:", counts as no port, while "h:abc" fails the
        // whole URL.
        if (!portText.empty()) {
            if (!ParsePort(portText, port))
                return ERROR_INTERNET_INVALID_URL;
            explicitPort = true;
        }
        parts.HostName = AnsiString(host);
        pos = end;
    }
    size_t extra = url.find_first_of("?#", pos);
    if (extra == AnsiString::npos)
        extra = url.size();
    parts.UrlPath = url.substr(pos, extra - pos);
    parts.ExtraInfo = url.substr(extra);

    // Order of choice: the port written in the URL, then the scheme's own, then the caller's. An
    // explicit 0 is kept as written, which is why a flag is needed and not a test of the number.
    if (explicitPort)
        parts.Port = uint16_t(port);
    else if (DefaultSchemePort(parts.SchemeNumber) != 0)
        parts.Port = DefaultSchemePort(parts.SchemeNumber);
    else
        parts.Port = initialPort;

    // The limits are exclusive: a part of exactly kMaxPart characters is already too long.
    for (const AnsiString* p : {&parts.Scheme, &parts.HostName, &parts.UserName, &parts.Password, &parts.UrlPath})
        if (p->size() >= TBasicURL::kMaxPart)
            return ERROR_INSUFFICIENT_BUFFER;
    if (parts.ExtraInfo.size() >= TBasicURL::kMaxExtraInfo)
        return ERROR_INSUFFICIENT_BUFFER;
    return 0;
}

// Keeps empty pieces, such as the one before a leading separator, but drops one empty last piece:
// "a\b\" and "a\b" both give "a" and "b". The result has at least one item, and an empty path
// gives one empty item.
std::vector<AnsiString> SplitBackslashPath(const AnsiString& path)
{
    std::vector<AnsiString> parts;
    size_t start = 0;
    for (;;) {
        size_t sep = path.find('\\', start);
        if (sep == AnsiString::npos) {
            parts.push_back(path.substr(start));
            break;
        }
        parts.push_back(path.substr(start, sep - start));
        start = sep + 1;
    }
    if (parts.size() > 1 && parts.back().empty())
        parts.pop_back();
    return parts;
}

} // namespace

// Works on a filter such as "Text|*.txt;*.log". The text before the first bar is skipped, then the
// fields are split at semicolons, and each pattern is compared from its first dot without case.
// The extension must therefore be passed with its dot: ".log" matches here, "log" does not.
bool ExtensionInFilter(const AnsiString& ext, const AnsiString& filter)
{
    size_t bar = filter.find('|');
    while (bar != AnsiString::npos) {
        size_t start = bar + 1;
        size_t next = filter.find('|', start);
        std::string_view field(filter.data() + start, (next == AnsiString::npos ? filter.size() : next) - start);
        while (!field.empty()) {
            size_t semi = field.find(';');
            std::string_view pattern = field.substr(0, semi);
            size_t dot = pattern.find('.');
            if (dot != std::string_view::npos && SameText(pattern.substr(dot), ext))
                return true;
            // substr(semi + 1) would wrap round to 0 for npos and repeat the same field for ever,
            // so the last pattern has to leave the loop here.
            if (semi == std::string_view::npos)
                break;
            field = field.substr(semi + 1);
        }
        bar = next;
    }
    return false;
}

AnsiString ExtractURLScheme(const AnsiString& url)
{
    size_t colon = url.find(':');
    if (colon == AnsiString::npos || colon < 2)
        return {};
    return url.substr(0, colon);
}

AnsiString ExtractURLAuthority(const AnsiString& url)
{
    size_t start = AuthorityStart(url);
    if (start == AnsiString::npos)
        return {};
    AnsiString a = url.substr(start);
    size_t slash = a.find('/');
    if (slash != AnsiString::npos)
        a.resize(slash);
    if (a.find('@') == AnsiString::npos) {
        size_t colon = a.find(':');
        if (colon != AnsiString::npos)
            a.resize(colon);
    }
    return a;
}

AnsiString ExtractURLHost(const AnsiString& url, const AnsiString& defaultHost)
{
    AnsiString a = ExtractURLAuthority(url);
    size_t at = a.rfind('@');
    if (at != AnsiString::npos)
        a.erase(0, at + 1);
    // The default is put in before the port is cut, so a default of "h:81" also comes back as "h".
    if (a.empty())
        a = defaultHost;
    size_t colon = a.find(':');
    if (colon != AnsiString::npos)
        a.resize(colon);
    return a;
}

AnsiString ExtractURLUser(const AnsiString& url, const AnsiString& defaultUser)
{
    AnsiString a = ExtractURLAuthority(url);
    size_t at = a.rfind('@');
    if (at == AnsiString::npos)
        return defaultUser;
    AnsiString user = a.substr(0, at);
    size_t colon = user.find(':');
    if (colon != AnsiString::npos)
        user.resize(colon);
    return user.empty() ? defaultUser : user;
}

AnsiString ExtractURLPassword(const AnsiString& url, const AnsiString& defaultPassword)
{
    AnsiString a = ExtractURLAuthority(url);
    size_t at = a.rfind('@');
    if (at == AnsiString::npos)
        return defaultPassword;
    AnsiString userInfo = a.substr(0, at);
    size_t colon = userInfo.find(':');
    if (colon == AnsiString::npos)
        return defaultPassword;
    AnsiString password = userInfo.substr(colon + 1);
    return password.empty() ? defaultPassword : password;
}

int32_t ExtractURLPort(const AnsiString& url, int32_t defaultPort)
{
    // Zero asks for the scheme's usual port. A default that is not zero wins over the scheme and
    // is returned when the URL names no port.
    if (defaultPort == 0) {
        AnsiString scheme = ExtractURLScheme(url);
        if (SameText(scheme, "ftp"))
            defaultPort = 21;
        else if (SameText(scheme, "http"))
            defaultPort = 80;
        else if (SameText(scheme, "mailto"))
            defaultPort = 25;
    }
    // The authority is cut out again here because ExtractURLAuthority drops the port when there is
    // no user information. The "@" goes first, so that the colon found next is not the one before
    // a password.
    size_t start = AuthorityStart(url);
    if (start == AnsiString::npos)
        return defaultPort;
    AnsiString a = url.substr(start);
    size_t slash = a.find('/');
    if (slash != AnsiString::npos)
        a.resize(slash);
    size_t at = a.rfind('@');
    if (at != AnsiString::npos)
        a.erase(0, at + 1);
    size_t colon = a.find(':');
    if (colon == AnsiString::npos)
        return defaultPort;
    int32_t port;
    if (!ParsePort(std::string_view(a).substr(colon + 1), port))
        return defaultPort;
    return port;
}

AnsiString ExtractURLPath(const AnsiString& url)
{
    size_t start = AuthorityStart(url);
    if (start == AnsiString::npos)
        return url;
    size_t sep = url.find_first_of("/\\", start);
    if (sep == AnsiString::npos)
        return "/";
    AnsiString path = url.substr(sep);
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

// For file "a/b/c.htm" and base "a/d" one folder is common: "d" gives one "../", then "b/c.htm"
// follows, making "../b/c.htm". Both inputs are turned to backslashes first so that mixed
// separators compare equal, and the result is turned back at the end.
AnsiString RelativeURLPath(const AnsiString& fileName, const AnsiString& baseFolder)
{
    AnsiString file = fileName;
    AnsiString base = baseFolder;
    for (char& c : file)
        if (c == '/')
            c = '\\';
    for (char& c : base)
        if (c == '/')
            c = '\\';
    std::vector<AnsiString> f = SplitBackslashPath(file);
    std::vector<AnsiString> b = SplitBackslashPath(base);
    // An empty base splits into one empty item. Clearing it makes the base have no folders, so the
    // file is returned whole and not treated as having a different root.
    if (b.size() == 1 && b[0].empty())
        b.clear();
    size_t common = 0;
    // The file name itself is never part of the common folder.
    while (common < b.size() && common + 1 < f.size() && SameText(f[common], b[common]))
        ++common;
    AnsiString result;
    if (common == 0 && !b.empty()) {
        // Different roots: there is no relative path, the file keeps its own.
        result = file;
    } else {
        for (size_t i = common; i < b.size(); ++i)
            result += "..\\";
        for (size_t i = common; i < f.size(); ++i) {
            result += f[i];
            if (i + 1 < f.size())
                result += '\\';
        }
    }
    for (char& c : result)
        if (c == '\\')
            c = '/';
    return result;
}

// "%" is escaped too, so the text must not be escaped already: a second pass turns "%20" into
// "%2520".
AnsiString EscapeURLPath(const AnsiString& text)
{
    AnsiString out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case ' ': out += "%20"; break;
        case '%': out += "%25"; break;
        case '&': out += "%26"; break;
        default: out += c; break;
        }
    }
    return out;
}

// A space becomes "+", and so a real "+" has to become "%2B" to stay distinct. Bytes of 127 and up
// pass unchanged, unlike in EscapeUnsafe.
AnsiString URLEncodeQueryValue(const AnsiString& text)
{
    AnsiString out;
    out.reserve(text.size());
    for (char ch : text) {
        uint8_t c = uint8_t(ch);
        if (c == ' ') {
            out += '+';
        } else if (c < 32 || c == '"' || c == '#' || c == '$' || c == '%' || c == '&' || c == '+' || c == '/'
                   || c == '=' || c == '^') {
            out += '%';
            out += kHexDigits[c >> 4];
            out += kHexDigits[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

// One pass over the input, so the "&" of an entity just written is not escaped again.
AnsiString EscapeXMLText(const AnsiString& text)
{
    AnsiString out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '\'': out += "&apos;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c; break;
        }
    }
    return out;
}

bool IsDottedIPAddress(const AnsiString& text)
{
    int digits = 0;
    int dots = 0;
    for (char c : text) {
        if (c == '.')
            ++dots;
        else if (c >= '0' && c <= '9')
            ++digits;
        else
            return false;
    }
    return dots == 3 && dots < digits;
}

AnsiString IncludeURLDelimiter(const AnsiString& text)
{
    if (!text.empty() && (text.back() == '/' || text.back() == '\\'))
        return text;
    // Follows the style of the text: a leading "\\" or backslashes alone ask for a backslash.
    // Mixed separators, none at all and an empty text get "/".
    bool backslash = text.starts_with("\\\\")
        || (text.find('\\') != AnsiString::npos && text.find('/') == AnsiString::npos);
    return text + (backslash ? '\\' : '/');
}

// Expects one line without its line end. A last "=" is a soft break, so the line joins the next
// and no CRLF is added: "a=3D=" gives "a=" and nothing more.
AnsiString DecodeQuotedPrintableLine(const AnsiString& line)
{
    const bool soft = !line.empty() && line.back() == '=';
    const size_t n = soft ? line.size() - 1 : line.size();
    AnsiString out;
    out.reserve(n + 2);
    size_t i = 0;
    while (i < n) {
        char c = line[i];
        if (c != '=') {
            out += c;
            ++i;
            continue;
        }
        // The bounds are tested against n, which leaves out a soft break, so an escape cut short
        // by the end of the line gives -1 and is not read past the end.
        int hi = i + 1 < n ? HexValue(line[i + 1]) : -1;
        int lo = i + 2 < n ? HexValue(line[i + 2]) : -1;
        if (hi >= 0 && lo >= 0) {
            out += char(hi * 16 + lo);
            i += 3;
        } else {
            ++i; // a stray "=" goes; what followed it is read as it stands
        }
    }
    if (!soft)
        out += "\r\n";
    return out;
}

// ---- TBasicURL -----------------------------------------------------------------------------

void TBasicURL::SetURL(const AnsiString& url)
{
    // While parts are changed the held text is stale, so the same text is split again.
    if (url == FURL && !FChanged)
        return;
    // Split into a local first: when CrackURL fails, the exception leaves the object with its
    // former text and parts. The present port goes in as the fallback for schemes that have none
    // of their own.
    TURLParts parts;
    if (int error = CrackURL(url, FPort, parts))
        RaiseURLError(error);
    FURL = url;
    FScheme = parts.Scheme;
    FHostName = parts.HostName;
    FUserName = parts.UserName;
    FPassword = parts.Password;
    FUrlPath = parts.UrlPath;
    FExtraInfo = parts.ExtraInfo;
    FSchemeNumber = parts.SchemeNumber;
    FPort = parts.Port;
    FChanged = false;
}

const AnsiString& TBasicURL::GetURL()
{
    // Until a part changes, the text set is returned exactly as given, without escaping or
    // dropping a default port. Once a part has changed, a rebuild may alter more than that part.
    if (!FChanged)
        return FURL;
    AnsiString scheme = FScheme;
    if (scheme.empty()) {
        const char* name = SchemeName(FSchemeNumber);
        if (!name)
            RaiseURLError(ERROR_INTERNET_INVALID_URL);
        scheme = name;
    }
    const int32_t number = SchemeNumberOf(scheme);
    AnsiString url = scheme + ":";
    if (!FHostName.empty() || SchemeHasAuthority(number)) {
        url += "//";
        if (!FUserName.empty() || !FPassword.empty()) {
            url += FUserName;
            if (!FPassword.empty())
                url += ":" + FPassword;
            url += "@";
        }
        url += FHostName;
        if (FPort != 0 && FPort != DefaultSchemePort(number))
            url += ":" + IntToStr(FPort);
    }
    url += EscapeUnsafe(FUrlPath);
    url += EscapeUnsafe(FExtraInfo);
    // Checked before the new text is stored. On failure FChanged stays true, so the next call
    // builds again and does not return the stale text.
    if (url.size() >= kMaxURL)
        RaiseURLError(ERROR_INSUFFICIENT_BUFFER);
    FURL = std::move(url);
    FChanged = false;
    return FURL;
}

void TBasicURL::SetPart(AnsiString& part, const AnsiString& value)
{
    // Equal values leave FChanged alone, so setting a part to what it already is keeps the
    // original text.
    if (part != value) {
        part = value;
        FChanged = true;
    }
}

void TBasicURL::SetScheme(const AnsiString& value)
{
    SetPart(FScheme, value);
    // The number has to follow the name, but FPort is left alone; whoever changes the scheme must
    // deal with the port, as ResolveLocation does.
    FSchemeNumber = value.empty() ? INTERNET_SCHEME_DEFAULT : SchemeNumberOf(value);
}

void TBasicURL::SetHostName(const AnsiString& value) { SetPart(FHostName, value); }
void TBasicURL::SetUserName(const AnsiString& value) { SetPart(FUserName, value); }
void TBasicURL::SetPassword(const AnsiString& value) { SetPart(FPassword, value); }
void TBasicURL::SetUrlPath(const AnsiString& value) { SetPart(FUrlPath, value); }
void TBasicURL::SetExtraInfo(const AnsiString& value) { SetPart(FExtraInfo, value); }

void TBasicURL::ResolveLocation(const AnsiString& location)
{
    if (location.empty())
        return;
    const bool sameHost = location[0] == '/';
    TBasicURL target;
    target.SetURL(sameHost ? FScheme + "://" + FHostName + location : location);

    // A redirect names its whole target: its path and query replace ours even when empty,
    // and credentials go to another host only when the location carries them itself.
    if (!sameHost) {
        // Must be worked out before the setters below overwrite the scheme and host it compares. A
        // change from http to https on one host already counts as another server and clears the
        // credentials.
        const bool sameServer = SameText(target.FHostName, FHostName) && SameText(target.FScheme, FScheme);
        if (!target.FScheme.empty())
            SetScheme(target.FScheme);
        if (!target.FHostName.empty())
            SetHostName(target.FHostName);
        if (!target.FUserName.empty() || !target.FPassword.empty()) {
            SetUserName(target.FUserName);
            SetPassword(target.FPassword);
        } else if (!sameServer) {
            SetUserName({});
            SetPassword({});
        }
        // SetURL has already filled in the target scheme's default, so going from http to https
        // moves the port from 80 to 443.
        if (target.FPort != 0 && target.FPort != FPort) {
            FPort = target.FPort;
            FChanged = true;
        }
    }
    SetUrlPath(target.FUrlPath.empty() ? AnsiString("/") : target.FUrlPath);
    SetExtraInfo(target.FExtraInfo);
}

} // namespace kym

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <unistd.h>

#include "net/uURL.h"
#include "platform/rtl/exceptions.h"

namespace kym {
namespace {

TEST(URLPieces, PortsHostsUsersAndPasswords)
{
    EXPECT_EQ(ExtractURLPort("ftp://joe:secret@files.example.com:2121/pub", 0), 2121);
    EXPECT_EQ(ExtractURLPort("ftp://host/x", 0), 21);
    EXPECT_EQ(ExtractURLPort("HTTP://host/x", 0), 80);
    EXPECT_EQ(ExtractURLPort("mailto://host", 0), 25);
    EXPECT_EQ(ExtractURLPort("news://host/", 0), 0);
    EXPECT_EQ(ExtractURLPort("http://host:abc/", 80), 80);
    EXPECT_EQ(ExtractURLPort("http://host:99999/", 0), 80);
    EXPECT_EQ(ExtractURLPort("http://host:8080", 0), 8080);
    EXPECT_EQ(ExtractURLPort("host:8080/x", 7), 7); // no "scheme://"

    const AnsiString url = "http://user:pw@h:8080/p";
    EXPECT_EQ(ExtractURLHost(url, "d"), "h");
    EXPECT_EQ(ExtractURLUser(url, "d"), "user");
    EXPECT_EQ(ExtractURLPassword(url, "d"), "pw");
    EXPECT_EQ(ExtractURLAuthority(url), "user:pw@h:8080");
    EXPECT_EQ(ExtractURLAuthority("http://h:8080/p"), "h");
    EXPECT_EQ(ExtractURLHost("http://h:8080/p", "d"), "h");
    EXPECT_EQ(ExtractURLUser("http://h/p", "anonymous"), "anonymous");
    EXPECT_EQ(ExtractURLPassword("http://h/p", "guest"), "guest");
    EXPECT_EQ(ExtractURLPassword("ftp://joe@h/", "guest"), "guest");
    EXPECT_EQ(ExtractURLPassword("ftp://joe:@h/", "guest"), "guest");
    EXPECT_EQ(ExtractURLUser("ftp://:pw@h/", "anon"), "anon");
    EXPECT_EQ(ExtractURLHost("file:///c/x", "localhost"), "localhost");
    EXPECT_EQ(ExtractURLAuthority("C:\\x"), "");
}

TEST(URLPieces, SchemesAndPaths)
{
    EXPECT_EQ(ExtractURLScheme("C:\\x"), "");
    EXPECT_EQ(ExtractURLScheme("http://x"), "http");
    EXPECT_EQ(ExtractURLScheme("ab:c"), "ab");
    EXPECT_EQ(ExtractURLScheme("nothing"), "");

    EXPECT_EQ(ExtractURLPath("http://host"), "/");
    EXPECT_EQ(ExtractURLPath("http://host\\dir\\f.htm"), "/dir/f.htm");
    EXPECT_EQ(ExtractURLPath("http://host/a/b?q=1"), "/a/b?q=1");
    EXPECT_EQ(ExtractURLPath(".\\Pages\\a.mvq"), ".\\Pages\\a.mvq");
    EXPECT_EQ(ExtractURLPath("mailto:x@y"), "mailto:x@y");
}

TEST(URLPieces, RelativePaths)
{
    EXPECT_EQ(RelativeURLPath("C:\\Web\\Pages\\a.htm", "C:\\Web\\"), "Pages/a.htm");
    EXPECT_EQ(RelativeURLPath("c:/web/pages/a.htm", "C:\\Web"), "pages/a.htm");
    EXPECT_EQ(RelativeURLPath("C:\\Web\\a.htm", "C:\\Web\\Pages\\"), "../a.htm");
    EXPECT_EQ(RelativeURLPath("C:\\Other\\x\\a.htm", "C:\\Web\\Pages"), "../../Other/x/a.htm");
    EXPECT_EQ(RelativeURLPath("D:\\a.htm", "C:\\Web"), "D:/a.htm");
}

TEST(URLText, Escaping)
{
    EXPECT_EQ(EscapeURLPath("my file%&x.htm"), "my%20file%25%26x.htm");
    EXPECT_EQ(EscapeURLPath("a/b\xE9"), "a/b\xE9");
    EXPECT_EQ(URLEncodeQueryValue("a b&c"), "a+b%26c");
    EXPECT_EQ(URLEncodeQueryValue("\"#$%&+/=^"), "%22%23%24%25%26%2B%2F%3D%5E");
    EXPECT_EQ(URLEncodeQueryValue(std::string("\x01\x1F\xE9~", 4)), std::string("%01%1F\xE9~"));
    EXPECT_EQ(EscapeXMLText("<a href=\"x\">Tom & Jerry's</a>"),
              "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&apos;s&lt;/a&gt;");
}

TEST(URLText, DottedAddresses)
{
    EXPECT_TRUE(IsDottedIPAddress("10.0.0.1"));
    EXPECT_FALSE(IsDottedIPAddress("10.0.0.1.5"));
    EXPECT_TRUE(IsDottedIPAddress("12..3.4"));
    EXPECT_FALSE(IsDottedIPAddress("1..2.3"));
    EXPECT_TRUE(IsDottedIPAddress("999.1.1.1")); // no range check
    EXPECT_FALSE(IsDottedIPAddress("10.0.0.a"));
    EXPECT_FALSE(IsDottedIPAddress(""));
    EXPECT_FALSE(IsDottedIPAddress("..."));
}

TEST(URLText, Delimiters)
{
    EXPECT_EQ(IncludeURLDelimiter("http://h/dir"), "http://h/dir/");
    EXPECT_EQ(IncludeURLDelimiter("C:\\dir"), "C:\\dir\\");
    EXPECT_EQ(IncludeURLDelimiter("\\\\server/share"), "\\\\server/share\\");
    EXPECT_EQ(IncludeURLDelimiter("a\\b/c"), "a\\b/c/");
    EXPECT_EQ(IncludeURLDelimiter("dir/"), "dir/");
    EXPECT_EQ(IncludeURLDelimiter("dir\\"), "dir\\");
    EXPECT_EQ(IncludeURLDelimiter(""), "/");
}

TEST(URLText, FilterExtensions)
{
    const AnsiString filter = "Pictures (*.jpg)|*.jpg;*.JPEG;*.gif|Movies|*.avi;*.mpg|All|*.*";
    EXPECT_TRUE(ExtensionInFilter(".gif", filter));
    EXPECT_TRUE(ExtensionInFilter(".jpeg", filter));
    EXPECT_TRUE(ExtensionInFilter(".MPG", filter));
    EXPECT_FALSE(ExtensionInFilter(".png", filter));
    EXPECT_FALSE(ExtensionInFilter(".jpg", "Pictures (*.jpg)")); // no "|": nothing is tested
    EXPECT_TRUE(ExtensionInFilter(".txt", "A|*.a|Notes .txt|*.n")); // descriptions are tested too
    EXPECT_FALSE(ExtensionInFilter(".a", "*.a|x"));                 // but never the first field
    EXPECT_FALSE(ExtensionInFilter(".gif", ""));
}

TEST(Base64, StandardForm)
{
    EXPECT_EQ(Base64Encode("a"), "YQ==");
    EXPECT_EQ(Base64Encode("xy"), "eHk=");
    EXPECT_EQ(Base64Encode("xyz"), "eHl6");
    EXPECT_EQ(Base64Encode(""), "");
    EXPECT_EQ(Base64Encode("secret"), "c2VjcmV0");

    EXPECT_EQ(Base64Decode("eHk="), "xy");
    EXPECT_EQ(Base64Decode("eHk=="), "xy");
    EXPECT_EQ(Base64Decode("eHl6=garbage!"), "xyz"); // nothing after the first "=" counts
    EXPECT_EQ(Base64Decode("eHl6"), "xyz");
    EXPECT_EQ(Base64Decode("="), "");
    EXPECT_EQ(Base64Decode(""), "");
    EXPECT_EQ(Base64Decode("eH!6"), ""); // outside the alphabet
    EXPECT_EQ(Base64Decode("eHl6\r\n"), "");
}

TEST(Base64, RoundTripsBinary)
{
    std::mt19937 rng(5);
    for (size_t n = 0; n < 80; ++n) {
        std::string bytes;
        for (size_t i = 0; i < n; ++i)
            bytes += char(rng());
        AnsiString encoded = Base64Encode(bytes);
        EXPECT_EQ(encoded.size() % 4, 0u);
        EXPECT_EQ(Base64Decode(encoded), bytes) << n;
    }
}

TEST(QuotedPrintable, Lines)
{
    EXPECT_EQ(DecodeQuotedPrintableLine("a=3Db="), "a=b");
    EXPECT_EQ(DecodeQuotedPrintableLine("x=4"), "x4\r\n");
    EXPECT_EQ(DecodeQuotedPrintableLine("=58=59"), "XY\r\n");
    EXPECT_EQ(DecodeQuotedPrintableLine("caf=e9 =C3=A9"), "caf\xE9 \xC3\xA9\r\n");
    EXPECT_EQ(DecodeQuotedPrintableLine("=G1=="), "G1");
    EXPECT_EQ(DecodeQuotedPrintableLine(""), "\r\n");
    EXPECT_EQ(DecodeQuotedPrintableLine("="), "");
    EXPECT_EQ(DecodeQuotedPrintableLine("==41"), "A\r\n");
}

// Where the system's forms agree with the standard, python's codecs say the same.
TEST(StandardCodecs, AgreeWithPython)
{
    if (::access("/usr/bin/python3", X_OK) != 0)
        FAIL() << "no python3 (scripts/install-deps.sh installs it)";
    std::mt19937 rng(9);
    std::vector<std::string> samples = {"", "a", "xy", "xyz", "Kym password", std::string("\0\xFF\x10", 3)};
    for (int i = 0; i < 20; ++i) {
        std::string s;
        for (size_t n = rng() % 50; n > 0; --n)
            s += char(rng());
        samples.push_back(s);
    }
    const std::vector<std::string> qpLines = {"Caf=E9 au lait", "soft break=", "=3D=3d=", "tab\there =20",
                                              "long=0D=0Aline"};

    auto hex = [](const std::string& s) {
        static const char d[] = "0123456789abcdef";
        std::string out;
        for (char c : s) {
            out += d[uint8_t(c) >> 4];
            out += d[uint8_t(c) & 15];
        }
        return out;
    };
    std::string script = "import base64, quopri\n";
    for (const auto& s : samples)
        script += "print(base64.b64encode(bytes.fromhex('" + hex(s) + "')).decode())\n";
    for (const auto& l : qpLines)
        script += "print(quopri.decodestring(bytes.fromhex('" + hex(l) + "')).hex())\n";
    char path[] = "/tmp/kym_codecs_XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, script.data(), script.size()), ssize_t(script.size()));
    ::close(fd);
    FILE* pipe = ::popen(("/usr/bin/python3 " + std::string(path)).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> lines;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        std::string line = buffer;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        lines.push_back(line);
    }
    EXPECT_EQ(::pclose(pipe), 0);
    ::unlink(path);
    ASSERT_EQ(lines.size(), samples.size() + qpLines.size());

    for (size_t i = 0; i < samples.size(); ++i) {
        const std::string& standard = lines[i];
        EXPECT_EQ(Base64Encode(samples[i]), standard) << i;
        EXPECT_EQ(Base64Decode(standard), samples[i]) << i;
    }
    for (size_t i = 0; i < qpLines.size(); ++i) {
        const std::string& line = qpLines[i];
        std::string decoded = DecodeQuotedPrintableLine(line);
        if (line.back() != '=') {
            ASSERT_GE(decoded.size(), 2u);
            EXPECT_EQ(decoded.substr(decoded.size() - 2), "\r\n");
            decoded.resize(decoded.size() - 2);
        }
        EXPECT_EQ(hex(decoded), lines[samples.size() + i]) << line;
    }
}

TEST(BasicURL, SplitsIntoParts)
{
    TBasicURL url;
    url.SetURL("http://joe:pw@www.example.com:8080/dir/page.htm?a=1#top");
    EXPECT_EQ(url.Scheme(), "http");
    EXPECT_EQ(url.SchemeNumber(), INTERNET_SCHEME_HTTP);
    EXPECT_EQ(url.HostName(), "www.example.com");
    EXPECT_EQ(url.UserName(), "joe");
    EXPECT_EQ(url.Password(), "pw");
    EXPECT_EQ(url.Port(), 8080);
    EXPECT_EQ(url.UrlPath(), "/dir/page.htm");
    EXPECT_EQ(url.ExtraInfo(), "?a=1#top");
    EXPECT_FALSE(url.Changed());
    EXPECT_EQ(url.GetURL(), "http://joe:pw@www.example.com:8080/dir/page.htm?a=1#top");

    url.SetURL("ftp://files.example.com/pub/x.zip");
    EXPECT_EQ(url.Port(), 21);
    EXPECT_EQ(url.UserName(), "");
    EXPECT_EQ(url.SchemeNumber(), INTERNET_SCHEME_FTP);
    url.SetURL("https://h");
    EXPECT_EQ(url.Port(), 443);
    EXPECT_EQ(url.UrlPath(), "");
    url.SetURL("mailto:someone@example.com");
    EXPECT_EQ(url.SchemeNumber(), INTERNET_SCHEME_MAILTO);
    EXPECT_EQ(url.UrlPath(), "someone@example.com");
    EXPECT_EQ(url.HostName(), "");
}

TEST(BasicURL, RejectsWhatIsNoURL)
{
    TBasicURL url;
    url.SetURL("http://h/a");
    const char* bad[] = {"www.example.com/x", "C:\\dir\\x", "http://h:70000/", "http://h:8o/", "ht tp://h/"};
    for (const char* text : bad) {
        EXPECT_THROW(url.SetURL(text), EOSError) << text;
        EXPECT_EQ(url.GetURL(), "http://h/a") << text; // what was held stays
    }
    try {
        url.SetURL("http://h/" + AnsiString(2000, 'p'));
        FAIL();
    } catch (const EOSError& e) {
        EXPECT_NE(e.ErrorCode(), 0);
    }
}

TEST(BasicURL, RebuildsAfterChanges)
{
    TBasicURL url;
    url.SetURL("http://h/a b.htm");
    url.SetHostName("h");
    EXPECT_FALSE(url.Changed()); // the same value changes nothing
    url.SetUrlPath("/my pages/caf\xE9.htm");
    url.SetExtraInfo("?q=\"x\"");
    EXPECT_TRUE(url.Changed());
    EXPECT_EQ(url.GetURL(), "http://h/my%20pages/caf%E9.htm?q=%22x%22");
    EXPECT_FALSE(url.Changed());

    url.SetScheme("ftp");
    url.SetUserName("joe");
    url.SetPassword("pw");
    EXPECT_EQ(url.GetURL(), "ftp://joe:pw@h:80/my%20pages/caf%E9.htm?q=%22x%22");

    // Setting the held text again while parts were changed splits it anew.
    const AnsiString held = url.GetURL();
    url.SetHostName("other");
    url.SetURL(held);
    EXPECT_EQ(url.HostName(), "h");
    EXPECT_FALSE(url.Changed());

    TBasicURL built;
    built.SetScheme("http");
    built.SetHostName("example.com");
    built.SetUrlPath("/");
    EXPECT_EQ(built.GetURL(), "http://example.com/");
    built.SetUrlPath("/" + AnsiString(20000, '\xFF'));
    EXPECT_THROW(built.GetURL(), EOSError);
}

TEST(BasicURL, ResolvesRedirects)
{
    TBasicURL url;
    url.SetURL("http://joe:pw@h:8080/a/b.htm?x=1");
    url.ResolveLocation("");
    EXPECT_FALSE(url.Changed());

    url.ResolveLocation("/c/d.htm");
    EXPECT_EQ(url.GetURL(), "http://joe:pw@h:8080/c/d.htm");

    url.ResolveLocation("/e?y=2");
    EXPECT_EQ(url.GetURL(), "http://joe:pw@h:8080/e?y=2");

    // The same server keeps the credentials; a location's own port replaces ours.
    url.ResolveLocation("http://h:8081/f");
    EXPECT_EQ(url.GetURL(), "http://joe:pw@h:8081/f");

    // Another host gets no credentials it was not given, and its own scheme's port.
    url.ResolveLocation("https://secure.example.com");
    EXPECT_EQ(url.Scheme(), "https");
    EXPECT_EQ(url.HostName(), "secure.example.com");
    EXPECT_EQ(url.UserName(), "");
    EXPECT_EQ(url.Password(), "");
    EXPECT_EQ(url.Port(), 443);
    EXPECT_EQ(url.UrlPath(), "/");
    EXPECT_EQ(url.GetURL(), "https://secure.example.com/");

    url.ResolveLocation("ftp://ann:x@files/pub");
    EXPECT_EQ(url.GetURL(), "ftp://ann:x@files/pub");

    EXPECT_THROW(url.ResolveLocation("relative.htm"), EOSError);
}

} // namespace
} // namespace kym

// The HTTP client against the python peer, plain and over TLS with the peer's own CA.
#include <zlib.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>

#include "foundation/uBase64.h"
#include "net/uInternetConnection.h"
#include "net/uSimpleWeb.h"
#include "platform/net/https.h"
#include "tests/net/net_peers.h"

using namespace kym;
using namespace kym::testnet;

namespace {

std::string CertDir()
{
    static std::string dir = [] {
        std::string d = std::string(KYM_TEST_BINARY_DIR) + "/net-certs";
        std::string cmd = PeersDir() + "/make-certs.sh " + d;
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return d;
    }();
    return dir;
}

class NetHttp : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        InternetConnection().SetHTTPProxyKind(-1);
        Plain = new TPeer;
        ASSERT_TRUE(Plain->Start({Python(), PeersDir() + "/httpd.py"}));
        Tls = new TPeer;
        ASSERT_TRUE(Tls->Start(
            {Python(), PeersDir() + "/httpd.py", "--cert", CertDir() + "/good.pem", "--key", CertDir() + "/good.key"}));
        SetHttpsCAFile(CertDir() + "/ca.pem");
    }
    static void TearDownTestSuite()
    {
        delete Plain;
        delete Tls;
        SetHttpsCAFile("");
    }
    static std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(Plain->Port) + path; }
    static std::string TlsUrl(const std::string& path, const char* host = "127.0.0.1")
    {
        return std::string("https://") + host + ":" + std::to_string(Tls->Port) + path;
    }

    static TPeer* Plain;
    static TPeer* Tls;
};
TPeer* NetHttp::Plain = nullptr;
TPeer* NetHttp::Tls = nullptr;

std::string Pattern(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += char(i % 251);
    return s;
}

std::string Repeat(const std::string& text, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += text;
    return s;
}

TEST_F(NetHttp, GetBodiesAndFraming)
{
    struct Case {
        const char* Path;
        bool Ok;
        const char* Code;
        std::string Body;
    } cases[] = {
        {"/hello", true, "200", "Hello, world"},
        {"/empty", true, "200", ""},
        {"/missing", true, "404", "not here"},
        {"/nocontent", true, "204", ""},
        {"/bytes/300000", true, "200", Pattern(300000)},
        {"/chunked", true, "200", Pattern(20)},
        {"/chunked-ext", true, "200", Pattern(20)},
        {"/gzip", true, "200", Repeat("gzip body ", 100)},
        {"/split", true, "200", "split!"},
        {"/short", false, "200", std::string(50, 'x')},
        {"/chunk-noend", false, "200", "Hello"},
        {"/chunk-huge", false, "200", ""},
        {"/chunk-bad", false, "200", ""},
        {"/longheader", false, "", ""},
        {"/gzip-bad", false, "200", "\x1f\x8bnot really gzip"},
    };
    for (const Case& c : cases) {
        TSimpleWeb web(true);
        EXPECT_EQ(web.Get(Url(c.Path), 5), c.Ok) << c.Path;
        EXPECT_EQ(web.ResponseCode, c.Code) << c.Path;
        EXPECT_EQ(web.BodyText(), c.Body) << c.Path;
    }
}

TEST_F(NetHttp, ChunkedOfLargeChunksOverTls)
{
    TSimpleWeb web(true);
    ASSERT_TRUE(web.Get(TlsUrl("/bytes/200000"), 5));
    EXPECT_EQ(web.BodyText(), Pattern(200000));
}

TEST_F(NetHttp, GzipBombFailsAndKeepsNothing)
{
    TSimpleWeb web(true);
    web.MaxInflated = 1024 * 1024;
    EXPECT_FALSE(web.Get(Url("/bomb"), 10));
    EXPECT_EQ(web.Body()->Size(), 0);
    // Exactly at the limit it passes.
    web.MaxInflated = 8 * 1024 * 1024;
    EXPECT_TRUE(web.Get(Url("/bomb"), 10));
    EXPECT_EQ(web.Body()->Size(), 8 * 1024 * 1024);
    web.MaxInflated = 8 * 1024 * 1024 - 1;
    EXPECT_FALSE(web.Get(Url("/bomb"), 10));
}

TEST_F(NetHttp, BodiesKeptInMemoryHaveACap)
{
    // Exactly the cap passes, one byte more fails and keeps nothing; framed by length and
    // chunked alike.
    struct {
        const char* path;
        int64_t size;
    } cases[] = {{"/bytes/100000", 100000}, {"/chunked", 20}};
    for (const auto& c : cases) {
        TSimpleWeb web(true);
        web.MaxBody = c.size;
        EXPECT_TRUE(web.Get(Url(c.path), 5)) << c.path;
        EXPECT_EQ(web.Body()->Size(), c.size) << c.path;
        web.MaxBody = c.size - 1;
        EXPECT_FALSE(web.Get(Url(c.path), 5)) << c.path;
        EXPECT_EQ(web.Body()->Size(), 0) << c.path;
    }
}

TEST_F(NetHttp, ATrickleEndsAtTheOverallLimit)
{
    TSimpleWeb web(true);
    web.MaxResponseSeconds = 1;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(web.Get(Url("/drip"), 5));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
}

TEST_F(NetHttp, RedirectBudget)
{
    std::vector<std::string> log;
    TSimpleWeb web(true);
    web.SetOnDebug([&](TObject*, const AnsiString& t) { log.push_back(t); });
    EXPECT_TRUE(web.Get(Url("/redirect/3"), 5));
    EXPECT_EQ(web.ResponseCode, "200");
    EXPECT_EQ(web.BodyText(), "arrived");

    log.clear();
    EXPECT_TRUE(web.Get(Url("/redirect/4"), 5));
    EXPECT_EQ(web.ResponseCode, "302");
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](auto& l) { return l.rfind("Maximum redirects hit: ", 0) == 0; }));

    web.FollowRedirects = false;
    EXPECT_TRUE(web.Get(Url("/redirect/1"), 5));
    EXPECT_EQ(web.ResponseCode, "302");

    TSimpleWeb noBody(false);
    EXPECT_TRUE(noBody.Get(Url("/redirect/1"), 5));
    EXPECT_EQ(noBody.ResponseCode, "302");

    TSimpleWeb toFtp(true);
    EXPECT_TRUE(toFtp.Get(Url("/to-ftp"), 5));
    EXPECT_EQ(toFtp.ResponseCode, "302");
}

// Up to TLS, or from TLS to TLS, a redirect is followed; from TLS down to plain http it is
// refused before the plain server is asked anything.
TEST_F(NetHttp, RedirectNeverLeavesTlsForPlainHttp)
{
    const std::string dir = ScratchDir("downgrade");
    TPeer plain;
    ASSERT_TRUE(plain.Start({Python(), PeersDir() + "/httpd.py", "--log", dir + "/plain.log"}));
    const std::string plainHello = "http://127.0.0.1:" + std::to_string(plain.Port) + "/hello";
    struct Case {
        std::string Url;
        bool Fetched;
        std::string Body;
    } cases[] = {
        {Url("/location/" + TlsUrl("/hello")), true, "Hello, world"},
        {TlsUrl("/location/" + TlsUrl("/hello", "localhost")), true, "Hello, world"},
        {TlsUrl("/redirect/2"), true, "arrived"},
        {TlsUrl("/location/" + plainHello), false, ""},
        {TlsUrl("/location/" + TlsUrl("/location/" + plainHello)), false, ""},
        {TlsUrl("/location/HTTP://127.0.0.1:" + std::to_string(plain.Port) + "/hello"), false, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> log;
        TSimpleWeb web(true);
        web.SetOnDebug([&](TObject*, const AnsiString& t) { log.push_back(t); });
        EXPECT_EQ(web.Get(c.Url, 5), c.Fetched) << c.Url;
        EXPECT_EQ(web.BodyText(), c.Body) << c.Url;
        if (!c.Fetched) {
            EXPECT_EQ(web.ResponseCode, "302") << c.Url;
            ASSERT_FALSE(log.empty());
            EXPECT_EQ(log.back().rfind("Redirect from https to plain http refused: ", 0), 0u) << log.back();
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/plain.log")) << "the plain server was asked";
}

TEST_F(NetHttp, CredentialsStayWithTheFirstServer)
{
    const std::string basic = "Basic " + Base64Encode("user:secret");
    struct Case {
        std::string Url;
        std::string Expected;
    } cases[] = {
        {Url("/echo-auth"), basic},
        {Url("/to-localhost"), "none"},
        {TlsUrl("/location/" + TlsUrl("/echo-auth", "localhost")), "none"},
    };
    for (const Case& c : cases) {
        TSimpleWeb web(true);
        web.DefaultUser = "user";
        web.DefaultPassword = "secret";
        EXPECT_TRUE(web.Get(c.Url, 5)) << c.Url;
        EXPECT_EQ(web.BodyText(), c.Expected) << c.Url;
    }
}

TEST_F(NetHttp, NoSecretInTheLog)
{
    std::vector<std::string> log;
    TSimpleWeb web(true);
    web.SetOnDebug([&](TObject*, const AnsiString& t) { log.push_back(t); });
    std::string url = "http://user:secret@127.0.0.1:" + std::to_string(Plain->Port) + "/redirect/1";
    ASSERT_TRUE(web.Get(url, 5));
    ASSERT_TRUE(web.Put(Url("/up-x").insert(7, "user:secret@"), nullptr, 5, ""));
    const std::string encoded = Base64Encode("user:secret");
    bool sawRequest = false;
    for (const auto& line : log) {
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
        EXPECT_EQ(line.find(encoded), std::string::npos) << line;
        sawRequest |= line == "Request: Authorization: ***";
    }
    EXPECT_TRUE(sawRequest);
}

TEST_F(NetHttp, PutOverTlsAndPlain)
{
    TSimpleWeb web(true);
    TStringStream data(Pattern(100000));
    ASSERT_TRUE(web.Put(TlsUrl("/f1"), &data, 5, "application/octet-stream"));
    EXPECT_EQ(web.ResponseCode, "201");
    ASSERT_TRUE(web.Get(TlsUrl("/stored/f1"), 5));
    EXPECT_EQ(web.BodyText(), Pattern(100000));

    TStringStream empty;
    ASSERT_TRUE(web.Put(Url("/f2"), &empty, 5, ""));
    EXPECT_EQ(web.BodyText(), "stored 0");
}

TEST_F(NetHttp, LocalFileUploadOverTls)
{
    std::string file = ScratchDir("upload") + "/upload.bin";
    std::ofstream(file, std::ios::binary) << Pattern(70000);
    TipsHTTPS https;
    https.LocalFile = file;
    https.SetUser("uploader");
    int64_t reported = 0;
    // Uploads report the whole size with each piece; the answer's body comes after.
    https.OnTransfer = [&](TObject*, int64_t total, const char*, int64_t n) {
        if (total == 70000)
            reported += n;
    };
    ASSERT_TRUE(https.Post(TlsUrl("/uploaded")));
    EXPECT_EQ(https.ResponseCode, "201");
    EXPECT_EQ(reported, 70000);
    ASSERT_TRUE(https.Get(TlsUrl("/stored/uploaded"), 5));
    EXPECT_TRUE(https.BodyText() == Pattern(70000));
    https.LocalFile = file + ".missing";
    EXPECT_FALSE(https.Post(TlsUrl("/uploaded")));
}

TEST_F(NetHttp, PostSendsFormBody)
{
    TSimpleWeb web(true);
    ASSERT_TRUE(web.Post(Url("/form"), "a=1&b=2", 5));
    EXPECT_EQ(web.BodyText(), "posted:a=1&b=2");
    ASSERT_TRUE(web.Post(TlsUrl("/form"), "c=3", 5));
    EXPECT_EQ(web.BodyText(), "posted:c=3");
}

TEST_F(NetHttp, CertificatesAreVerified)
{
    for (const char* name : {"wrongname", "expired"}) {
        TPeer bad;
        ASSERT_TRUE(bad.Start({Python(), PeersDir() + "/httpd.py", "--cert", CertDir() + "/" + name + ".pem",
                               "--key", CertDir() + "/" + name + ".key"}));
        TSimpleWeb web(true);
        EXPECT_FALSE(web.Get("https://127.0.0.1:" + std::to_string(bad.Port) + "/hello", 5)) << name;
        EXPECT_EQ(web.BodyText(), "") << name;
    }
    // Without the test CA the good certificate is a stranger too.
    SetHttpsCAFile("");
    TSimpleWeb web(true);
    EXPECT_FALSE(web.Get(TlsUrl("/hello"), 5));
    SetHttpsCAFile(CertDir() + "/ca.pem");
    EXPECT_TRUE(web.Get(TlsUrl("/hello", "localhost"), 5));
}

TEST_F(NetHttp, SilenceEndsTheReadAtTheTimeOut)
{
    TSimpleWeb web(true);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(web.Get(Url("/silent"), 1));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::milliseconds(2900));
}

TEST_F(NetHttp, StreamingModeDeliversPiecesToOnTransfer)
{
    TSimpleWeb web(false);
    std::string got;
    web.OnTransfer = [&](TObject*, int64_t, const char* b, int64_t n) { got.append(b, size_t(n)); };
    ASSERT_TRUE(web.OpenStream(Url("/bytes/5000"), 2));
    for (int i = 0; i < 500 && got.size() < 5000 && web.StreamActive(); ++i)
        web.Socket()->WaitInput(10);
    EXPECT_EQ(got, Pattern(5000));
    EXPECT_TRUE(web.CloseStream());
    EXPECT_FALSE(web.CloseStream());
}

} // namespace

// A server that sends its Content-Length's bytes and then keeps the connection open: the GET
// returns the body as soon as the last byte is in, not at its time-out (60 s here; the test
// gives it 10). A length one byte short of what was sent still counts, and a body one byte
// short of its length is waited for. Past the test's deadline the server hangs up, so a
// failure costs no more than that.
TEST(NetHttpKeptOpen, TheGetEndsAtItsContentLength)
{
    struct TCase {
        std::string Response;
        bool Ok;
        std::string Body;
    };
    const std::vector<TCase> cases = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", true, "hello"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true, ""},
        {"HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 4\r\n\r\nhello", true, "hell"},
    };
    for (const TCase& c : cases) {
        std::mutex lock;
        std::condition_variable changed;
        bool hangUp = false;
        TScriptServer server([&](int fd) {
            TScriptServer::ReadUntil(fd, "\r\n\r\n");
            TScriptServer::SendText(fd, c.Response);
            std::unique_lock held(lock);
            changed.wait_for(held, std::chrono::seconds(60), [&] { return hangUp; });
        });
        auto get = std::async(std::launch::async, [&] {
            TSimpleWeb web(true);
            const bool ok = web.Get("http://127.0.0.1:" + std::to_string(server.Port) + "/kept", 60);
            return std::pair(ok, std::string(web.BodyText()));
        });
        const bool inTime = get.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        {
            std::lock_guard held(lock);
            hangUp = true;
        }
        changed.notify_all();
        const auto [ok, body] = get.get();
        EXPECT_TRUE(inTime) << "the GET waited for the time-out: " << c.Response;
        EXPECT_EQ(ok, c.Ok) << c.Response;
        EXPECT_EQ(body, c.Body) << c.Response;
    }

    // One byte short: the GET waits for it (and fails when the server hangs up without it).
    std::mutex lock;
    std::condition_variable changed;
    bool hangUp = false;
    TScriptServer server([&](int fd) {
        TScriptServer::ReadUntil(fd, "\r\n\r\n");
        TScriptServer::SendText(fd, "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nhello");
        std::unique_lock held(lock);
        changed.wait_for(held, std::chrono::seconds(60), [&] { return hangUp; });
    });
    auto get = std::async(std::launch::async, [&] {
        TSimpleWeb web(true);
        return web.Get("http://127.0.0.1:" + std::to_string(server.Port) + "/short", 60);
    });
    EXPECT_EQ(get.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout) << "returned short";
    {
        std::lock_guard held(lock);
        hangUp = true;
    }
    changed.notify_all();
    EXPECT_FALSE(get.get());
}

namespace {

// Runs a GET against a server that reads the request, sends `response` and then keeps the
// connection open until the client goes or 30 s pass; the result, the debug log and whether
// the GET ended within 15 s (long before the server gives up).
struct TKeptOpenGet {
    bool Ok = false;
    bool InTime = false;
    std::vector<std::string> Log;
    bool Logged(const std::string& text) const { return std::find(Log.begin(), Log.end(), text) != Log.end(); }
};

TKeptOpenGet GetFromKeptOpenServer(const std::string& response)
{
    TScriptServer server([&response](int fd) {
        TScriptServer::ReadUntil(fd, "\r\n\r\n");
        TScriptServer::SendText(fd, response);
        TScriptServer::ReadUntil(fd, "never", 30000);
    });
    TKeptOpenGet result;
    auto get = std::async(std::launch::async, [&] {
        TSimpleWeb web(true);
        web.SetOnDebug([&](TObject*, const AnsiString& text) { result.Log.push_back(text); });
        return web.Get("http://127.0.0.1:" + std::to_string(server.Port) + "/kept", 60);
    });
    result.InTime = get.wait_for(std::chrono::seconds(15)) == std::future_status::ready;
    result.Ok = get.get();
    return result;
}

} // namespace

// The header block is bounded: one of exactly 64 KiB is read, one byte more fails the request,
// and so do more than 64 KiB of header lines that never end in a blank line (at once, not at
// the time-out).
TEST(NetHttpKeptOpen, AHeaderBlockOverItsBoundFailsTheRequest)
{
    auto block = [](size_t size) {
        std::string text = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Pad: ";
        text.resize(size, 'p');
        return text;
    };
    for (size_t size : {size_t(kMaxProtocolLine), size_t(kMaxProtocolLine) + 1}) {
        const TKeptOpenGet got = GetFromKeptOpenServer(block(size) + "\r\n\r\nhi");
        const bool fits = size == size_t(kMaxProtocolLine);
        EXPECT_TRUE(got.InTime) << size;
        EXPECT_EQ(got.Ok, fits) << size;
        EXPECT_EQ(got.Logged("Header block too long"), !fits) << size;
    }
    std::string endless = "HTTP/1.1 200 OK\r\n";
    while (endless.size() <= 70 * 1024)
        endless += "X-Pad: " + std::string(60, 'p') + "\r\n";
    const TKeptOpenGet got = GetFromKeptOpenServer(endless);
    EXPECT_TRUE(got.InTime) << "waited for more headers";
    EXPECT_FALSE(got.Ok);
    EXPECT_TRUE(got.Logged("Header block too long"));
}

// A Content-Length that is not a count the client can hold (2^63 among them) fails the
// request: read as "unknown" the body ran to the close and a cut one passed as whole.
TEST(NetHttpKeptOpen, AContentLengthThatIsNoCountFailsTheRequest)
{
    for (const char* length : {"9223372036854775808", "99999999999999999999", "-1", "ten", ""}) {
        TScriptServer server([length](int fd) {
            TScriptServer::ReadUntil(fd, "\r\n\r\n");
            TScriptServer::SendText(fd, std::string("HTTP/1.1 200 OK\r\nContent-Length: ") + length + "\r\n\r\n0123456789");
        });
        TSimpleWeb web(true);
        std::vector<std::string> log;
        web.SetOnDebug([&](TObject*, const AnsiString& text) { log.push_back(text); });
        EXPECT_FALSE(web.Get("http://127.0.0.1:" + std::to_string(server.Port) + "/length", 10)) << length;
        EXPECT_TRUE(web.BodyText().empty()) << length;
        EXPECT_NE(std::find(log.begin(), log.end(), std::string("Bad Content-Length: ") + length), log.end()) << length;
    }
}

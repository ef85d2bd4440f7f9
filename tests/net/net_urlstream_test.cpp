// Pictures by URL: http, https and ftp fetched whole, local names opened, the rest empty.
#include <fstream>

#include "foundation/uDebug.h"
#include "model/uExtGraphic.h"
#include "net/uInternetConnection.h"
#include "net/uURLStream.h"
#include "platform/net/https.h"
#include "tests/net/net_peers.h"

using namespace kym;
using namespace kym::testnet;

namespace {

std::string ReadAll(TStream& s)
{
    std::string data(size_t(s.Size()), '\0');
    s.SetPosition(0);
    s.Read(data.data(), int64_t(data.size()));
    return data;
}

// The HTTPS peer's certificates: a test CA and servers signed by it.
std::string UrlCertDir()
{
    static std::string dir = [] {
        std::string d = std::string(KYM_TEST_BINARY_DIR) + "/net-certs";
        EXPECT_EQ(std::system((PeersDir() + "/make-certs.sh " + d).c_str()), 0);
        return d;
    }();
    return dir;
}

class NetUrlStream : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        InternetConnection().SetHTTPProxyKind(-1);
        InternetConnection().SetFTPProxyKind(-1);
        Root = ScratchDir("url-root");
        std::filesystem::create_directories(Root + "/pics");
        std::ofstream(Root + "/pics/a.gif", std::ios::binary) << "GIF89a-picture";
        std::ofstream(Root + "/pics/big.bin", std::ios::binary) << std::string(4096, 'b');
        Web = new TPeer;
        ASSERT_TRUE(Web->Start({Python(), PeersDir() + "/httpd.py"}));
        Ftp = new TPeer;
        ASSERT_TRUE(Ftp->Start({Python(), PeersDir() + "/ftpd.py", "--root", Root}));
        Tls = new TPeer;
        ASSERT_TRUE(Tls->Start({Python(), PeersDir() + "/httpd.py", "--cert", UrlCertDir() + "/good.pem", "--key",
                                UrlCertDir() + "/good.key"}));
        SetHttpsCAFile(UrlCertDir() + "/ca.pem");
    }
    static void TearDownTestSuite()
    {
        delete Web;
        delete Ftp;
        delete Tls;
        SetHttpsCAFile("");
    }
    static std::string TlsUrl(const std::string& path) { return "https://127.0.0.1:" + std::to_string(Tls->Port) + path; }
    static std::string Root;
    static TPeer* Web;
    static TPeer* Ftp;
    static TPeer* Tls;
};
std::string NetUrlStream::Root;
TPeer* NetUrlStream::Web = nullptr;
TPeer* NetUrlStream::Ftp = nullptr;
TPeer* NetUrlStream::Tls = nullptr;

TEST_F(NetUrlStream, NamesTable)
{
    std::string ftpPort = std::to_string(Ftp->Port);
    std::string webPort = std::to_string(Web->Port);
    struct Case {
        std::string Name;
        std::string Data;
    } cases[] = {
        {"ftp://127.0.0.1:" + ftpPort + "/pics/a.gif", "GIF89a-picture"},
        {"ftp://user:pass@127.0.0.1:" + ftpPort + "/pics/a.gif", "GIF89a-picture"},
        {"ftp://user:wrong@127.0.0.1:" + ftpPort + "/pics/a.gif", ""},
        {"ftp://127.0.0.1:" + ftpPort + "/pics/none.gif", ""},
        {"http://127.0.0.1:" + webPort + "/hello", "Hello, world"},
        {"http://127.0.0.1:" + webPort + "/missing", ""},
        {"http://127.0.0.1:" + std::to_string(FreePort()) + "/a.jpg", ""},
        {Root + "/pics/a.gif", "GIF89a-picture"},
        {Root + "/pics/none.gif", ""},
        {TlsUrl("/hello"), "Hello, world"},
        {"HTTPS://127.0.0.1:" + std::to_string(Tls->Port) + "/hello", "Hello, world"},
        {TlsUrl("/missing"), ""},
        // A server that speaks no TLS at all.
        {"https://127.0.0.1:" + webPort + "/hello", ""},
    };
    for (const Case& c : cases) {
        auto stream = CreateURLReadStream(c.Name);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(ReadAll(*stream), c.Data) << c.Name;
    }
}

TEST_F(NetUrlStream, RemoteFileOverTheLimitIsDropped)
{
    int64_t saved = TURLReadStream::MaxRemoteSize;
    std::string base = "ftp://127.0.0.1:" + std::to_string(Ftp->Port) + "/pics/big.bin";
    TURLReadStream::MaxRemoteSize = 4096;
    EXPECT_EQ(CreateURLReadStream(base)->Size(), 4096);
    TURLReadStream::MaxRemoteSize = 4095;
    EXPECT_EQ(CreateURLReadStream(base)->Size(), 0);
    EXPECT_EQ(CreateURLReadStream("http://127.0.0.1:" + std::to_string(Web->Port) + "/bytes/4096")->Size(), 0);
    EXPECT_EQ(CreateURLReadStream(TlsUrl("/bytes/4096"))->Size(), 0);
    TURLReadStream::MaxRemoteSize = 4096;
    EXPECT_EQ(CreateURLReadStream("http://127.0.0.1:" + std::to_string(Web->Port) + "/bytes/4096")->Size(), 4096);
    EXPECT_EQ(CreateURLReadStream(TlsUrl("/bytes/4096"))->Size(), 4096);
    TURLReadStream::MaxRemoteSize = saved;
}

// A server whose certificate is not trusted gives nothing, and the program log says why even
// when logging is off: a certificate nobody vouches for (self-signed, or signed by a CA the
// program does not know), one for another name, and one that has expired.
TEST_F(NetUrlStream, HttpsRefusesCertificatesThatAreNotTrusted)
{
    const std::string log = ScratchDir("url-log") + "/debug.log";
    ASSERT_FALSE(Debug->Enabled()) << "the test runs without /DEBUG";
    TDebugInfo* before = Debug->DefaultLog();
    Debug->SetDefaultLog(Debug->OpenLog(log));
    std::vector<std::string> refused;
    for (const char* name : {"wrongname", "expired"}) {
        TPeer bad;
        ASSERT_TRUE(bad.Start({Python(), PeersDir() + "/httpd.py", "--cert", UrlCertDir() + "/" + name + ".pem", "--key",
                               UrlCertDir() + "/" + name + ".key"}));
        refused.push_back("https://127.0.0.1:" + std::to_string(bad.Port) + "/hello");
        EXPECT_EQ(ReadAll(*CreateURLReadStream(refused.back())), "") << name;
    }
    SetHttpsCAFile("");
    refused.push_back(TlsUrl("/hello"));
    EXPECT_EQ(ReadAll(*CreateURLReadStream(refused.back())), "") << "a CA the program does not know";
    // A self-signed certificate for 127.0.0.1: refused until the program is told to trust it.
    const std::string self = ScratchDir("url-self");
    ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=127.0.0.1 -addext "
                           "subjectAltName=IP:127.0.0.1 -keyout " + self + "/self.key -out " + self +
                           "/self.pem 2>/dev/null").c_str()),
              0);
    TPeer selfSigned;
    ASSERT_TRUE(selfSigned.Start({Python(), PeersDir() + "/httpd.py", "--cert", self + "/self.pem", "--key",
                                  self + "/self.key"}));
    const std::string selfUrl = "https://127.0.0.1:" + std::to_string(selfSigned.Port) + "/hello";
    SetHttpsCAFile(UrlCertDir() + "/ca.pem");
    refused.push_back(selfUrl);
    EXPECT_EQ(ReadAll(*CreateURLReadStream(selfUrl)), "") << "a self-signed certificate";
    SetHttpsCAFile(self + "/self.pem");
    EXPECT_EQ(ReadAll(*CreateURLReadStream(selfUrl)), "Hello, world") << "the same server, trusted";
    SetHttpsCAFile(UrlCertDir() + "/ca.pem");
    Debug->SetDefaultLog(before);
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const std::string& url : refused)
        EXPECT_NE(text.find("Could not fetch " + url + ": "), std::string::npos) << url << " in\n" << text;
    EXPECT_NE(text.find("certificate"), std::string::npos) << text;
}

// A picture asked for over https and sent on to plain http is not fetched, and the program
// log says why even when logging is off.
TEST_F(NetUrlStream, HttpsPictureIsNotFetchedOverPlainHttp)
{
    const std::string dir = ScratchDir("url-downgrade");
    ASSERT_FALSE(Debug->Enabled()) << "the test runs without /DEBUG";
    TDebugInfo* before = Debug->DefaultLog();
    Debug->SetDefaultLog(Debug->OpenLog(dir + "/debug.log"));
    TPeer plain;
    ASSERT_TRUE(plain.Start({Python(), PeersDir() + "/httpd.py", "--log", dir + "/plain.log"}));
    const std::string url = TlsUrl("/location/http://127.0.0.1:" + std::to_string(plain.Port) + "/hello");
    EXPECT_EQ(ReadAll(*CreateURLReadStream(url)), "");
    EXPECT_EQ(ReadAll(*CreateURLReadStream(TlsUrl("/location/" + TlsUrl("/hello")))), "Hello, world");
    Debug->SetDefaultLog(before);
    std::ifstream in(dir + "/debug.log");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Could not fetch " + url + ": Redirect from https to plain http refused: "), std::string::npos)
        << text;
    EXPECT_FALSE(std::filesystem::exists(dir + "/plain.log")) << "the plain server was asked";
}

TEST_F(NetUrlStream, InstalledAsThePictureStreamHook)
{
    TOpenPictureStreamFunc saved = OpenPictureStreamHook;
    InstallURLReadStream();
    EXPECT_EQ(OpenPictureStreamHook, &CreateURLReadStream);
    auto stream = OpenPictureStreamHook("http://127.0.0.1:" + std::to_string(Web->Port) + "/hello");
    EXPECT_EQ(ReadAll(*stream), "Hello, world");
    OpenPictureStreamHook = saved;
}

} // namespace

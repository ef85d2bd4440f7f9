// Pictures by URL: http and ftp fetched whole, local names opened, the rest empty.
#include <fstream>

#include "foundation/uDebug.h"
#include "model/uExtGraphic.h"
#include "net/uInternetConnection.h"
#include "net/uURLStream.h"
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
    }
    static void TearDownTestSuite()
    {
        delete Web;
        delete Ftp;
    }
    static std::string Root;
    static TPeer* Web;
    static TPeer* Ftp;
};
std::string NetUrlStream::Root;
TPeer* NetUrlStream::Web = nullptr;
TPeer* NetUrlStream::Ftp = nullptr;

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
    TURLReadStream::MaxRemoteSize = 4096;
    EXPECT_EQ(CreateURLReadStream("http://127.0.0.1:" + std::to_string(Web->Port) + "/bytes/4096")->Size(), 4096);
    TURLReadStream::MaxRemoteSize = saved;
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

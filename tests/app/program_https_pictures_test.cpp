// Pictures and pages named by an "https" address, through the program's start-up: the picture
// loader's stream, as InstallProgram() leaves it, fetches them on a worker thread from a server
// whose certificate it trusts (the test's CA given to the HTTPS client), and nothing from one it
// does not; on the GUI thread it waits on no server (an empty stream while a worker fetches).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "model/uExtGraphic.h"
#include "net/uInternetConnection.h"
#include "platform/net/https.h"
#include "tests/app/started_program.h"
#include "tests/common/wait_for.h"
#include "tests/net/net_peers.h"

namespace kym::program_https_pictures {
namespace {

using started_program::StartedProgram;
using namespace kym::testnet;

std::string ReadAll(TStream& stream)
{
    std::string data(size_t(stream.Size()), '\0');
    stream.SetPosition(0);
    stream.Read(data.data(), int64_t(data.size()));
    return data;
}

class ProgramHttpsPictures : public StartedProgram {
protected:
    void TearDown() override
    {
        SetHttpsCAFile("");
        StartedProgram::TearDown();
    }
};

TEST_F(ProgramHttpsPictures, TheInstalledPictureStreamFetchesHttpsFromATrustedServer)
{
    const std::string certs = std::string(KYM_TEST_BINARY_DIR) + "/net-certs";
    ASSERT_EQ(std::system((PeersDir() + "/make-certs.sh " + certs).c_str()), 0);
    InternetConnection().SetHTTPProxyKind(-1);
    TPeer server;
    ASSERT_TRUE(server.Start({Python(), PeersDir() + "/httpd.py", "--cert", certs + "/good.pem", "--key", certs + "/good.key"}));
    const std::string url = "https://127.0.0.1:" + std::to_string(server.Port) + "/hello";
    ASSERT_TRUE(OpenPictureStreamHook);
    // As a worker reads it.
    const auto fetchAside = [&url] {
        std::string got;
        std::thread([&] { got = ReadAll(*OpenPictureStreamHook(url)); }).join();
        return got;
    };
    SetHttpsCAFile(certs + "/ca.pem");
    EXPECT_EQ(fetchAside(), "Hello, world");
    SetHttpsCAFile("");
    EXPECT_EQ(fetchAside(), "") << "a server signed by a CA the program does not know";

    // On the GUI thread: nothing at once, the bytes once a worker has them.
    SetHttpsCAFile(certs + "/ca.pem");
    EXPECT_EQ(ReadAll(*OpenPictureStreamHook(url)), "") << "the GUI thread waited for the server";
    EXPECT_TRUE(kymtest::WaitFor([&url] { return ReadAll(*OpenPictureStreamHook(url)) == "Hello, world"; }));
}

} // namespace
} // namespace kym::program_https_pictures

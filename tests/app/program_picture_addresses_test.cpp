// Pictures named by an address ("https://host:port/x.png"), as the operator meets them in the
// started program: the page editor's Image and the scheduler's "Select Page or Graphic" keep the
// address as typed (it was made a path below the pictures folder, ".\Graphics\https:\..."), the
// scheduler tells entries of two servers apart, the display fetches the picture when it shows it
// (the HTTPS client verifying the server), and a server that is not trusted gives nothing and
// its refusal is in the status log with the reason. No window waits on a server (the editor's
// Save Page among them), an address is never a missing file, and the fetches are bounded: in
// number, in time however a server trickles, and in the bytes they keep or receive.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QKeyEvent>
#include <QTimer>
#include <QTest>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "display/uAddressFetch.h"
#include "display/uCleanup.h"
#include "display/uDisplay.h"
#include "display/uViewExtras.h"
#include "editor/fKymEditWindow.h"
#include "editor/fSmallDialogs.h"
#include "editor/uPreview.h"
#include "editor/uGraphicSelect.h"
#include "editor/uKymTextEditor.h"
#include "foundation/uBase.h"
#include "foundation/uDebug.h"
#include "foundation/uDisplayArea.h"
#include "model/uExtGraphic.h"
#include "model/uPageFile.h"
#include "model/uSched.h"
#include "model/uSchedFile.h"
#include "net/uInternetConnection.h"
#include "net/uURLStream.h"
#include "platform/net/https.h"
#include "platform/sys/clock.h"
#include "scheduler/fScheduler.h"
#include "scheduler/uFixSchedule.h"
#include "scheduler/uSchedEdit.h"
#include "scheduler/uSchedMaint.h"
#include "tests/app/started_program.h"
#include "tests/common/free_port.h"
#include "tests/net/net_peers.h"

namespace kym::program_picture_addresses {
namespace {

namespace fs = std::filesystem;
using started_program::StartedProgram;
using namespace kym::testnet;

constexpr QRgb kServedColour = 0x2080C0;
constexpr int kServedWidth = 40;
constexpr int kServedHeight = 30;
// The display area: new pages are made its size, and the display windows fill it.
constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;

// A PNG of the served size in one colour (empty when it can't be made).
QByteArray SolidPng(QRgb colour)
{
    QImage image(kServedWidth, kServedHeight, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    return image.save(&buffer, "PNG") ? png : QByteArray();
}

// A PNG of noise, which PNG can't make smaller (about three bytes a pixel), written to the path.
bool WriteNoisePng(const std::string& path, int side)
{
    QImage noise(side, side, QImage::Format_RGB32);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            noise.setPixel(x, y, QRgb(std::rand()) & 0xFFFFFF);
    return noise.save(QString::fromStdString(path), "PNG");
}

// A web server that takes connections (up to a number) and says nothing on them until told to
// answer (a whole answer of success with the given bytes) or to send part of an answer (its
// header first, then the bytes, never the whole); dripping, it sends such a part of one byte on
// each connection again and again, a pause between. It notes the connections the client gives
// up on first.
class TSilentServer {
public:
    explicit TSilentServer(int connections = 1, std::chrono::milliseconds drip = {})
        : FConnections(connections), FDrip(drip)
    {
        sockaddr_in address{};
        FListener = ListenOnLoopback(address, 64);
        Port = FListener < 0 ? -1 : ntohs(address.sin_port);
        FThread = std::thread([this] { Run(); });
    }
    ~TSilentServer()
    {
        FStop = true;
        FThread.join();
        if (FListener >= 0)
            ::close(FListener);
    }
    TSilentServer(const TSilentServer&) = delete;
    TSilentServer& operator=(const TSilentServer&) = delete;

    std::string Address(const std::string& name = "picture.png") const
    {
        return "http://127.0.0.1:" + std::to_string(Port) + "/" + name;
    }
    void Answer(const std::string& body)
    {
        const std::lock_guard<std::mutex> lock(FLock);
        FBody = body;
        FAnswer = true;
    }
    // Sends the bytes on every connection open now, or on the one taken as the given number
    // (counted from 0).
    void Send(const std::string& bytes, int connection = -1)
    {
        const std::lock_guard<std::mutex> lock(FLock);
        FPending.emplace_back(connection, bytes);
    }
    int Accepted() const { return FAccepted; }
    int GaveUp() const { return FGaveUp; }
    bool ClientGaveUp() const { return FGaveUp > 0; }
    // How many times a byte was dripped on the connections.
    int64_t Dripped() const { return FDripped; }

    int Port = -1;

private:
    struct TClient {
        int Socket = -1;
        int Number = 0;
        bool Started = false;
    };

    static bool SendAll(int fd, const std::string& bytes)
    {
        for (size_t sent = 0; sent < bytes.size();) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += size_t(n);
        }
        return true;
    }

    // Waits a moment at a time (the server can be stopped) for a connection or a client's bytes.
    void Run()
    {
        std::vector<TClient> clients;
        auto lastDrip = std::chrono::steady_clock::now();
        while (!FStop) {
            std::vector<pollfd> polled;
            const bool accepting = FListener >= 0 && FAccepted < FConnections;
            if (accepting)
                polled.push_back({FListener, POLLIN, 0});
            for (const TClient& client : clients)
                polled.push_back({client.Socket, POLLIN, 0});
            ::poll(polled.data(), polled.size(), 10);
            size_t at = 0;
            if (accepting && (polled[at++].revents & POLLIN)) {
                const int fd = ::accept(FListener, nullptr, nullptr);
                if (fd >= 0)
                    clients.push_back({fd, FAccepted++, false});
            }
            for (size_t i = 0; i < clients.size() && at < polled.size(); ++i, ++at) {
                char piece[512];
                if ((polled[at].revents & (POLLIN | POLLHUP | POLLERR)) &&
                    ::recv(clients[i].Socket, piece, sizeof piece, MSG_DONTWAIT) <= 0) {
                    ++FGaveUp;
                    ::close(clients[i].Socket);
                    clients[i].Socket = -1;
                }
            }
            std::erase_if(clients, [](const TClient& client) { return client.Socket < 0; });
            std::vector<std::pair<int, std::string>> pending;
            std::string body;
            bool answer = false;
            {
                const std::lock_guard<std::mutex> lock(FLock);
                pending.swap(FPending);
                answer = FAnswer;
                body = FBody;
            }
            if (FDrip.count() > 0 && std::chrono::steady_clock::now() - lastDrip >= FDrip) {
                lastDrip = std::chrono::steady_clock::now();
                pending.emplace_back(-1, "x");
                FDripped += int64_t(clients.size());
            }
            for (TClient& client : clients) {
                if (answer) {
                    SendAll(client.Socket, "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                                               std::to_string(body.size()) + "\r\n\r\n" + body);
                    ::close(client.Socket);
                    client.Socket = -1;
                    continue;
                }
                for (const auto& [connection, bytes] : pending) {
                    if (connection >= 0 && connection != client.Number)
                        continue;
                    if (!client.Started)
                        SendAll(client.Socket, "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\n\r\n");
                    client.Started = true;
                    SendAll(client.Socket, bytes);
                }
            }
            std::erase_if(clients, [](const TClient& client) { return client.Socket < 0; });
        }
        for (const TClient& client : clients)
            ::close(client.Socket);
    }

    const int FConnections;
    const std::chrono::milliseconds FDrip;
    int FListener = -1;
    std::thread FThread;
    std::mutex FLock;
    std::string FBody;
    std::vector<std::pair<int, std::string>> FPending;
    std::atomic<bool> FStop{false}, FAnswer{false};
    std::atomic<int> FAccepted{0}, FGaveUp{0};
    std::atomic<int64_t> FDripped{0};
};

// Writes a schedule of file entries, one after another, each standing 300 s.
void WriteFileSchedule(const AnsiString& schedule, const std::vector<std::string>& names)
{
    TSched* head = nullptr;
    for (const std::string& name : names) {
        auto* entry = new TSched;
        entry->Mode = smFile;
        entry->Name = name;
        entry->Parm = 300;
        AppendSched(head, entry);
    }
    TFileStream out(schedule, fmCreate);
    WriteSchedule(out, head);
    TSched::FreeChain(head);
}

class ProgramPictureAddresses : public StartedProgram {
protected:
    void SetUp() override
    {
        StartedProgram::SetUp();
        SetDisplayArea(TRect{0, 0, kScreenWidth, kScreenHeight});
        Certs = std::string(KYM_TEST_BINARY_DIR) + "/net-certs";
        ASSERT_EQ(std::system((PeersDir() + "/make-certs.sh " + Certs).c_str()), 0);
        InternetConnection().SetHTTPProxyKind(-1);
        SetHttpsCAFile(Certs + "/ca.pem");
        Served = Dir + "served/";
        fs::create_directories(Served);
        QImage picture(kServedWidth, kServedHeight, QImage::Format_RGB32);
        picture.fill(kServedColour);
        ASSERT_TRUE(picture.save(QString::fromStdString(Served + "secure.png"), "PNG"));
        for (TPeer& server : Servers)
            ASSERT_TRUE(server.Start({Python(), PeersDir() + "/httpd.py", "--cert", Certs + "/good.pem", "--key",
                                      Certs + "/good.key", "--root", Served}));
        SetStatusHandler([this](const AnsiString& text) { Status.push_back(text); });
        // What an earlier test left fetching ends with its server: each test has every place
        // and the whole bound.
        ASSERT_TRUE(kymtest::WaitFor([] { return TAddressFetches::Running() == 0; }));
        QCoreApplication::processEvents();
    }

    void TearDown() override
    {
        SetStatusHandler(nullptr);
        SetHttpsCAFile("");
        TURLReadStream::MaxRemoteSize = FKeptMaxRemoteSize;
        TURLReadStream::MaxFetchSeconds = FKeptMaxFetchSeconds;
        SetClock(nullptr);
        StartedProgram::TearDown();
    }

    // The served picture's address on one of the servers, the host named as given.
    static std::string Address(const TPeer& server, const std::string& host = "127.0.0.1")
    {
        return "https://" + host + ":" + std::to_string(server.Port) + "/files/secure.png";
    }

    // Types the name into Select Graphic's name box, as the operator does, and presses OK.
    static void TypeIntoSelectGraphic(const std::string& name, bool& asked)
    {
        kymtest::WhenModalOf<TfrmSelectGraphic>([&asked, name](TfrmSelectGraphic* select) {
            asked = true;
            select->edtFilename->setFocus();
            QTest::keyClicks(select->edtFilename, QString::fromStdString(name));
            select->btnOK->click();
        }, "Select Graphic");
    }

    // A new page in the editor, and the editor's Image (Alt+G) given the name in Select Graphic.
    static void InsertImage(TKymTextEditor& frame, const std::string& name, TKymEditWindow*& w)
    {
        frame.show();
        frame.btnNewClick();
        w = dynamic_cast<TKymEditWindow*>(frame.EditWindows().at(0));
        ASSERT_NE(w, nullptr);
        bool asked = false;
        TypeIntoSelectGraphic(name, asked);
        frame.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
        QTest::keyClick(w->Surface(), Qt::Key_G, Qt::AltModifier);
        ASSERT_TRUE(asked) << "Image did not ask for the picture with Select Graphic";
    }

    // A page of this unit with a picture box for each name, written as the page file.
    AnsiString WritePage(const std::string& name, const std::vector<std::string>& pictures) const
    {
        fs::create_directories(Root + "Pages");
        const AnsiString path = Root + "Pages/" + name;
        std::unique_ptr<TTextPage> page = PageClass();
        page->Width = kScreenWidth;
        page->Height = kScreenHeight;
        int32_t x = 0;
        for (const std::string& picture : pictures) {
            TTextLine* box = page->AddLine();
            box->Flags = lfBox | lfPicture;
            box->Layer = 1;
            box->Rect = TRect{x, 0, x + kServedWidth, kServedHeight};
            box->Text = picture;
            x = (x + kServedWidth) % (kScreenWidth - kServedWidth);
        }
        TFileStream out(path, fmCreate);
        const uint32_t signature = kPageSignature;
        out.WriteBuffer(&signature, sizeof signature);
        page->SaveToStream(out);
        return path;
    }

    // The status log's lines about a fetch of the address refused, in order.
    std::vector<AnsiString> Refusals(const std::string& address) const
    {
        std::vector<AnsiString> said;
        for (const AnsiString& line : Status)
            if (line.rfind("Could not fetch " + address + ": ", 0) == 0)
                said.push_back(line);
        return said;
    }

    // Shows the file in a display window and waits for its change to end; whether it was shown.
    // What the page needs from servers is fetched on workers: until it is in, it is not shown.
    static bool ShowInDisplay(TfrmView& view, const AnsiString& file)
    {
        if (!kymtest::WaitFor([&] { return view.ShowPageFile(file, 0, -1); }))
            return false;
        return kymtest::WaitFor([&] {
            view.StepTransition();
            return !view.FData->FWipeRunning;
        });
    }

    // How many pixels of the window's picture have the colour (the served picture's).
    static int ServedPixels(TfrmView& view, QRgb colour = kServedColour)
    {
        TBitmap& picture = view.BackBuffer();
        int count = 0;
        for (int32_t y = 0; y < picture.Height(); ++y)
            for (int32_t x = 0; x < picture.Width(); ++x)
                count += (picture.Image().GetArgb(x, y) & 0xFFFFFF) == colour;
        return count;
    }

    std::string Certs;
    std::string Served;
    TPeer Servers[2];
    std::vector<AnsiString> Status;
    const int64_t FKeptMaxRemoteSize = TURLReadStream::MaxRemoteSize;
    const int32_t FKeptMaxFetchSeconds = TURLReadStream::MaxFetchSeconds;
};

TEST_F(ProgramPictureAddresses, TheEditorsImageStoresTheAddressAndTheDisplayShowsItsPicture)
{
    const std::string address = Address(Servers[0]);
    TKymTextEditor frame(nullptr, false, 0);
    TKymEditWindow* w = nullptr;
    ASSERT_NO_FATAL_FAILURE(InsertImage(frame, address, w));
    TTextLine* item = nullptr;
    for (TTextLine* line = w->Page()->FirstLine; line; line = line->Next)
        if (line->Flags & lfPicture)
            item = line;
    ASSERT_NE(item, nullptr) << "no picture was inserted";
    EXPECT_EQ(item->Text, address);
    // The edit window shows the picture once a worker has fetched it.
    const auto shown = [w] {
        const QImage surface = w->Surface()->grab().toImage();
        int count = 0;
        for (int y = 0; y < surface.height(); ++y)
            for (int x = 0; x < surface.width(); ++x)
                count += (surface.pixel(x, y) & 0xFFFFFF) == kServedColour;
        return count;
    };
    EXPECT_TRUE(kymtest::WaitFor([&] { return shown() > 0; })) << "the edit window does not show the picture";
    // The picture's properties offer the address as it stands, and OK keeps it.
    std::string offered;
    kymtest::WhenModalOf<TfrmSelectGraphic>([&offered](TfrmSelectGraphic* select) {
        offered = select->edtFilename->text().toStdString();
        select->btnOK->click();
    }, "Select Graphic for the picture's properties");
    w->EditItemProperties(item);
    EXPECT_EQ(offered, address);
    EXPECT_EQ(item->Text, address);

    // The page as saved keeps the address.
    const AnsiString saved = Root + "Pages/Address.mvq";
    fs::create_directories(Root + "Pages");
    w->ChooseSaveName = [&saved](AnsiString& name) {
        name = saved;
        return true;
    };
    ASSERT_TRUE(w->SavePage());
    std::unique_ptr<TTextPage> page = LoadPageFileEx(saved, 0);
    ASSERT_NE(page, nullptr);
    AnsiString stored;
    for (TTextLine* line = page->FirstLine; line; line = line->Next)
        if (line->Flags & lfPicture)
            stored = line->Text;
    EXPECT_EQ(stored, address);

    // The display fetches it and shows its pixels.
    TfrmView view(nullptr, TRect{0, 0, kScreenWidth, kScreenHeight});
    ASSERT_TRUE(ShowInDisplay(view, saved));
    EXPECT_GE(ServedPixels(view), kServedWidth * kServedHeight) << "the picture from the server is not shown";
    // The page itself named by its address on a server.
    fs::copy_file(saved, Served + "Address.mvq");
    TfrmView other(nullptr, TRect{0, 0, kScreenWidth, kScreenHeight});
    ASSERT_TRUE(ShowInDisplay(other, "https://127.0.0.1:" + std::to_string(Servers[1].Port) + "/files/Address.mvq"));
    EXPECT_GE(ServedPixels(other), kServedWidth * kServedHeight) << "the page from the server is not shown";
    for (const AnsiString& line : Status)
        EXPECT_EQ(line.find("Could not fetch"), AnsiString::npos) << line;
}

TEST_F(ProgramPictureAddresses, TheSchedulerKeepsTwoServersAddressesApartAndTheDisplayShowsTheEntry)
{
    // One server by its number, the other by its name: the same picture name on both.
    const std::string addresses[] = {Address(Servers[0]), Address(Servers[1], "localhost")};
    TfrmScheduler scheduler(nullptr);
    scheduler.resize(1024, 768);
    scheduler.show();
    for (const std::string& address : addresses) {
        bool asked = false;
        TypeIntoSelectGraphic(address, asked);
        scheduler.Action("actEntry")->trigger();
        ASSERT_TRUE(asked) << "Entry did not ask with Select Graphic";
    }
    TScheduleEdit& edit = scheduler.Edit();
    ASSERT_NE(edit.Entry(0), nullptr);
    ASSERT_NE(edit.Entry(1), nullptr);
    QString captions[2];
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(edit.Entry(i)->Mode, smFile);
        EXPECT_EQ(edit.Entry(i)->Name, addresses[i]);
        captions[i] = scheduler.scdData->CaptionShown(i).Text;
    }
    EXPECT_NE(captions[0].toStdString(), captions[1].toStdString());
    // Each reads as its server and picture name, shortened in the middle where the box is narrow.
    const std::string servers[] = {"127.0.0.1", "localhost"};
    for (int i = 0; i < 2; ++i) {
        const QString whole = QString::fromStdString(servers[i] + ":" + std::to_string(Servers[i].Port) + "/secure.png");
        const QStringList ends = captions[i].split(QChar(0x2026));
        EXPECT_TRUE(whole.startsWith(ends.front()) && whole.endsWith(ends.back()) && ends.front().size() >= 3)
            << captions[i].toStdString() << " for " << whole.toStdString();
    }

    TfrmView view(nullptr, TRect{0, 0, kScreenWidth, kScreenHeight});
    ASSERT_TRUE(ShowInDisplay(view, edit.Entry(1)->GetFileName()));
    EXPECT_GE(ServedPixels(view), kServedWidth * kServedHeight) << "the picture from the server is not shown";
}

// An address names no file of the unit: schedule maintenance does not list it as missing, Fix
// does not ask for it, and the clean-up tool's "delete entries with missing files" keeps it
// (while an entry whose file is gone goes).
TEST_F(ProgramPictureAddresses, AnAddressIsNeverAMissingFile)
{
    const std::string address = Address(Servers[0]);
    const AnsiString schedule = Root + "Addresses.scd";
    {
        TSched* head = nullptr;
        for (const char* name : {address.c_str(), ".\\Graphics\\gone.png"}) {
            auto* entry = new TSched;
            entry->Mode = smFile;
            entry->Name = name;
            entry->Parm = 5;
            AppendSched(head, entry);
        }
        EXPECT_EQ(MaintCategories(head) & mcMissing, 0) << "maintenance lists the address as missing";
        EXPECT_NE(MaintCategories(head->Next) & mcMissing, 0);
        std::vector<AnsiString> asked;
        TFixScheduleWalk fix([&asked](const AnsiString& missing, AnsiString&) {
            asked.push_back(missing);
            return TFixAnswer::Ignore;
        });
        fix.Run(head);
        EXPECT_EQ(asked, std::vector<AnsiString>{".\\Graphics\\gone.png"});
        TFileStream out(schedule, fmCreate);
        WriteSchedule(out, head);
        TSched::FreeChain(head);
    }
    TCleanupOptions options;
    options.Schedule = schedule;
    options.RemoveMissing = true;
    TCleanup cleanup(options, [](const AnsiString&) {});
    ASSERT_TRUE(cleanup.CollectUsedFiles());
    cleanup.CommitRewrites();
    TFileStream in(schedule, fmOpenRead);
    TSchedChain kept = ReadSchedule(in, false, nullptr);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->Name, address);
    EXPECT_EQ(kept->Next, nullptr) << "the entry of the file that is gone was kept";
}

// What a server does not give: nothing is shown in its place (the display keeps what it showed)
// and the status log names the address and the reason, once while it lasts. A certificate
// nobody the program trusts vouches for (the server signed its own), an HTTP error, a refused
// connection, and a picture one byte over the largest kept (larger than the one shown, which
// the bound of all the bytes kept, twice the largest, holds beside it).
TEST_F(ProgramPictureAddresses, WhatAServerDoesNotGiveIsLoggedWithItsReasonAndTheShownPageStays)
{
    const std::string self = Dir + "self";
    ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=127.0.0.1 -addext "
                           "subjectAltName=IP:127.0.0.1 -keyout " + self + ".key -out " + self + ".pem 2>/dev/null")
                              .c_str()),
              0);
    TPeer untrusted;
    ASSERT_TRUE(untrusted.Start({Python(), PeersDir() + "/httpd.py", "--cert", self + ".pem", "--key", self + ".key",
                                 "--root", Served}));
    ASSERT_TRUE(WriteNoisePng(Served + "large.png", 60));
    const int64_t pictureSize = int64_t(fs::file_size(Served + "large.png"));
    const std::string large = "https://127.0.0.1:" + std::to_string(Servers[1].Port) + "/files/large.png";
    const int64_t keptSize = TURLReadStream::MaxRemoteSize;
    struct TCase {
        std::string Address;
        const char* Reason;
        int64_t MaxSize;
    } cases[] = {
        {Address(untrusted), "certificate", keptSize},
        {"https://127.0.0.1:" + std::to_string(Servers[0].Port) + "/files/none.png", "404", keptSize},
        {"https://127.0.0.1:" + std::to_string(FreePort()) + "/files/secure.png", "connect", keptSize},
        {large, "larger than", pictureSize - 1},
    };
    TfrmView view(nullptr, TRect{0, 0, kScreenWidth, kScreenHeight});
    ASSERT_TRUE(ShowInDisplay(view, Address(Servers[0])));
    const int before = ServedPixels(view);
    ASSERT_GT(before, 0);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Address);
        TURLReadStream::MaxRemoteSize = c.MaxSize;
        const auto refused = [&] {
            for (const AnsiString& line : Status)
                if (line.rfind("Could not fetch " + c.Address + ": ", 0) == 0)
                    return true;
            return false;
        };
        // The fetch runs on a worker: the page is not shown meanwhile, nor once it is refused.
        for (int showing = 0; showing < 2; ++showing) {
            EXPECT_FALSE(view.ShowPageFile(c.Address, 0, -1)) << "showing " << showing;
            ASSERT_TRUE(kymtest::WaitFor([&] { return refused() && !view.ShowPageFile(c.Address, 0, -1); }));
        }
        TURLReadStream::MaxRemoteSize = keptSize;
        EXPECT_EQ(ServedPixels(view), before) << "the picture shown before did not stay";
        int said = 0;
        for (const AnsiString& line : Status) {
            if (line.rfind("Could not fetch " + c.Address + ": ", 0) != 0)
                continue;
            ++said;
            EXPECT_NE(line.find(c.Reason), AnsiString::npos) << "not the reason: " << line;
        }
        EXPECT_EQ(said, 1) << "the refusal was said " << said << " times";
    }
    // Exactly the largest size kept is shown.
    TURLReadStream::MaxRemoteSize = pictureSize;
    EXPECT_TRUE(ShowInDisplay(view, large));
    TURLReadStream::MaxRemoteSize = keptSize;
}

// A server that takes the connection and says nothing holds no display: the play loop fetches
// the next entry's picture while the entry before stands, the page before stays while the server
// is silent past its time, the GUI thread answers a queued call meanwhile, the picture is shown
// when its bytes come, a page whose server stays silent past the wait for it is passed over and
// its fetch given up (the connection closed, its place free), and Escape ends the display while
// a page waits for its server.
TEST_F(ProgramPictureAddresses, ASilentServerHoldsNeitherTheDisplayNorItsKeys)
{
    constexpr QRgb kLateColour = 0xC04020;
    const QByteArray png = SolidPng(kLateColour);
    ASSERT_FALSE(png.isEmpty());
    TSilentServer slow, silent;
    ASSERT_GT(slow.Port, 0);
    ASSERT_GT(silent.Port, 0);
    const AnsiString schedule = Root + "Silent.scd";
    WriteFileSchedule(schedule, {Address(Servers[0]), slow.Address(), silent.Address()});
    TfrmView view(nullptr, TRect{0, 0, kScreenWidth, kScreenHeight});
    uDisplay::TData& d = *view.FData;
    view.FRunner->FSchedulePath = schedule;
    view.FRunner->ReloadSchedule();
    bool stepped = true;
    const auto step = [&] {
        stepped = view.FRunner->Step();
        if (d.FWipeRunning)
            view.StepTransition();
    };
    // The play loop's steps until the condition holds (false when it never does).
    const auto stepUntil = [&step](const std::function<bool()>& done) {
        return kymtest::WaitFor([&] {
            step();
            return done();
        });
    };
    const auto pixels = [&view](QRgb colour) { return ServedPixels(view, colour); };
    ASSERT_TRUE(stepUntil([&] { return pixels(kServedColour) >= kServedWidth * kServedHeight && !d.FWipeRunning; }))
        << "the first page was not shown";

    // While the first page has its time, the next page's server is asked.
    EXPECT_TRUE(stepUntil([&] { return slow.Accepted(); }))
        << "the next page was not fetched while the page before stood";
    EXPECT_LT(GetTickCount64(), d.FNextTime) << "the fetch waited for the page's time";

    // Its time is up while the server says nothing: the display goes on, the page before stays.
    d.FNextTime = GetTickCount64();
    bool answered = false;
    QMetaObject::invokeMethod(qApp, [&answered] { answered = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(stepUntil([&] { return answered; }));
    for (int i = 0; i < 20; ++i)
        step();
    EXPECT_TRUE(stepped);
    EXPECT_FALSE(slow.ClientGaveUp()) << "the display waited for the server on its GUI thread";
    EXPECT_GE(pixels(kServedColour), kServedWidth * kServedHeight) << "the page before did not stay";

    // Its bytes come: the picture is shown.
    slow.Answer(png.toStdString());
    ASSERT_TRUE(stepUntil([&] { return pixels(kLateColour) >= kServedWidth * kServedHeight && !d.FWipeRunning; }))
        << "the picture was not shown when its bytes came";

    // The next server is silent past the picture's time: the page before stands within the
    // wait for it, and just past that wait the page is passed over (said in the status log),
    // its fetch is given up and the schedule goes on from its start.
    ASSERT_TRUE(stepUntil([&] { return silent.Accepted(); }));
    const AnsiString passedOver = "Not displaying " + silent.Address() + ": still fetching it; the fetch is given up";
    const auto saidPassedOver = [&] { return std::find(Status.begin(), Status.end(), passedOver) != Status.end(); };
    d.FNextTime = GetTickCount64() - kAddressFetchGraceMs + 10000;
    for (int i = 0; i < 20; ++i)
        step();
    EXPECT_FALSE(saidPassedOver()) << "passed over within its wait";
    EXPECT_FALSE(silent.ClientGaveUp()) << "the fetch was given up within its wait";
    EXPECT_GE(pixels(kLateColour), kServedWidth * kServedHeight) << "the page before did not stay";
    // (The wait runs from the page's time or from the start of its fetch, the later.)
    d.FNextTime = ViewExtras(view).FetchSince = GetTickCount64() - kAddressFetchGraceMs - 1;
    EXPECT_TRUE(stepUntil([&] {
        return saidPassedOver() && pixels(kServedColour) >= kServedWidth * kServedHeight && !d.FWipeRunning;
    })) << "the page was not passed over when its wait was over";
    EXPECT_TRUE(kymtest::WaitFor([&] { return silent.ClientGaveUp(); }))
        << "the fetch of the page passed over kept its connection and its place";
    EXPECT_EQ(AddressFetches().State(silent.Address()), TFetchState::Absent);

    // The slow server's second connection is never taken: Escape ends the display while the
    // page waits for it.
    d.FNextTime = GetTickCount64();
    for (int i = 0; i < 20; ++i)
        step();
    EXPECT_TRUE(stepped);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &escape);
    ASSERT_TRUE(stepUntil([&] { return !stepped; })) << "Escape did not end the display";
    EXPECT_GE(pixels(kServedColour), kServedWidth * kServedHeight) << "the page before did not stay";
    for (const AnsiString& line : Status)
        EXPECT_EQ(line.find("Could not fetch"), AnsiString::npos) << line;
}

// A picture built for a wipe's preview or a crawl's page from an address whose server says
// nothing is the colour at once, its fetch started on a worker; once the bytes come, the next
// build shows the picture.
TEST_F(ProgramPictureAddresses, APictureBuiltFromASilentServerIsTheColourAndShowsOnceItComes)
{
    constexpr TColor kBlue = 0xFF0000;
    TSilentServer silent;
    ASSERT_GT(silent.Port, 0);
    TfrmView view(nullptr, TRect{0, 0, kScreenWidth, kScreenHeight});
    std::unique_ptr<TTrackPicture> first = view.BuildPicture(silent.Address(), kBlue);
    EXPECT_FALSE(silent.ClientGaveUp()) << "the picture was built by waiting for the server";
    ASSERT_TRUE(first->Graphic());
    EXPECT_EQ(first->Width(), kScreenWidth) << "not the colour while the server says nothing";
    EXPECT_TRUE(kymtest::WaitFor([&] { return silent.Accepted(); })) << "no fetch was started";
    const QByteArray png = SolidPng(kServedColour);
    ASSERT_FALSE(png.isEmpty());
    silent.Answer(png.toStdString());
    EXPECT_TRUE(kymtest::WaitFor([&] { return view.BuildPicture(silent.Address(), kBlue)->Width() == kServedWidth; }))
        << "the picture did not show once its bytes came";
}

// The scheduler's preview of an entry on a silent server waits on nothing: the preview window
// comes up while the server says nothing (no thumbnail is fetched for the entry either), and a
// key ends it.
TEST_F(ProgramPictureAddresses, TheSchedulersPreviewOfASilentServerWaitsOnNothing)
{
    TSilentServer silent;
    ASSERT_GT(silent.Port, 0);
    TfrmScheduler scheduler(nullptr);
    scheduler.resize(1024, 768);
    scheduler.show();
    bool asked = false;
    TypeIntoSelectGraphic(silent.Address(), asked);
    scheduler.Action("actEntry")->trigger();
    ASSERT_TRUE(asked);
    ASSERT_NE(scheduler.Edit().Entry(0), nullptr);
    bool previewed = false, fetching = false;
    const auto start = std::chrono::steady_clock::now();
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* preview = dynamic_cast<TfrmPreview*>(window);
            if (!preview || !preview->Waiting())
                continue;
            if (!silent.Accepted() && std::chrono::steady_clock::now() - start < kymtest::kGenerousWait)
                continue;
            previewed = true;
            fetching = silent.Accepted() && !silent.ClientGaveUp();
            QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(preview, &key);
        }
    });
    watch.start();
    scheduler.EntryDoubleClick(0);
    watch.stop();
    EXPECT_TRUE(previewed) << "no preview window";
    EXPECT_TRUE(fetching) << "the preview window did not stand while its server was silent";
    EXPECT_FALSE(silent.ClientGaveUp()) << "the scheduler waited for the server on its GUI thread";
}

// The page editor draws a picture on a silent server without waiting for it: the picture is
// fetched on a worker while the edit window goes on (drawn when its bytes come).
TEST_F(ProgramPictureAddresses, TheEditorDrawsAPictureOnASilentServerWithoutWaiting)
{
    TSilentServer silent;
    ASSERT_GT(silent.Port, 0);
    TKymTextEditor frame(nullptr, false, 0);
    TKymEditWindow* w = nullptr;
    ASSERT_NO_FATAL_FAILURE(InsertImage(frame, silent.Address(), w));
    bool answered = false;
    QMetaObject::invokeMethod(qApp, [&answered] { answered = true; }, Qt::QueuedConnection);
    EXPECT_TRUE(kymtest::WaitFor([&] {
        w->Surface()->repaint();
        return silent.Accepted() && answered;
    })) << "the picture was not fetched";
    w->Surface()->grab();
    EXPECT_FALSE(silent.ClientGaveUp()) << "the edit window waited for the server on its GUI thread";
}


// Save Page of a page whose picture is on a server that says nothing waits on nothing: the
// page's preview is drawn from what has come (nothing yet), the server is not asked again, a
// queued call is answered, and the server still waits to answer when the save is done. (A save
// that waited would be let go by a watchdog answering the server after the generous wait.)
TEST_F(ProgramPictureAddresses, SavePageWithAPictureOnASilentServerWaitsOnNothing)
{
    TSilentServer silent(4);
    ASSERT_GT(silent.Port, 0);
    const QByteArray png = SolidPng(kServedColour);
    std::atomic<bool> saved{false}, letGo{false};
    std::thread watchdog([&] {
        const auto until = std::chrono::steady_clock::now() + kymtest::kGenerousWait;
        while (!saved && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!saved) {
            letGo = true;
            silent.Answer(png.toStdString());
        }
    });
    TKymTextEditor frame(nullptr, false, 0);
    TKymEditWindow* w = nullptr;
    InsertImage(frame, silent.Address(), w);
    ASSERT_TRUE(kymtest::WaitFor([&] { return silent.Accepted() == 1 || letGo; }));
    const AnsiString path = Root + "Pages/Silent.mvq";
    fs::create_directories(Root + "Pages");
    bool answered = false;
    if (w) {
        w->ChooseSaveName = [&path](AnsiString& name) {
            name = path;
            return true;
        };
        QMetaObject::invokeMethod(qApp, [&answered] { answered = true; }, Qt::QueuedConnection);
        EXPECT_TRUE(w->SavePage());
    }
    const bool waited = letGo;
    saved = true;
    watchdog.join();
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(waited) << "the editor waited for the server";
    EXPECT_EQ(silent.Accepted(), 1) << "the save asked the server on the GUI thread";
    EXPECT_TRUE(kymtest::WaitFor([&] { return answered; }));
    EXPECT_FALSE(silent.ClientGaveUp());
    std::unique_ptr<TTextPage> page = LoadPageFileEx(path, 0);
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->FirstLine, nullptr);
    EXPECT_EQ(page->FirstLine->Text, silent.Address());
}

// Load Page asks nothing of a picture named by its address: an address is never a missing
// file. A missing file of the unit is asked for, and so is a name that is a scheme alone
// ("http://"), which names no server; Ignore keeps each.
TEST_F(ProgramPictureAddresses, LoadPageAsksOnlyForMissingFilesNeverForAnAddress)
{
    const std::string address = Address(Servers[0]);
    const AnsiString path = WritePage("Mixed.mvq", {address, "http://", ".\\Graphics\\gone.png"});
    TKymTextEditor frame(nullptr, false, 0);
    frame.show();
    std::vector<std::string> asked;
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&asked] {
        if (auto* dialog = dynamic_cast<TfrmImageNotFound*>(QApplication::activeModalWidget())) {
            asked.push_back(dialog->stFilename->text().toStdString());
            dialog->btnIgnore->click();
        }
    });
    watch.start();
    frame.ChooseOpenName = [&path](const AnsiString&, AnsiString& name, bool& readOnly) {
        name = path;
        readOnly = false;
        return true;
    };
    frame.LoadPageBtnClick();
    watch.stop();
    ASSERT_EQ(asked.size(), 2u) << "asked for: " << ::testing::PrintToString(asked);
    EXPECT_EQ(asked[0], "http://");
    EXPECT_NE(asked[1].find("gone.png"), std::string::npos) << asked[1];
    ASSERT_EQ(frame.EditWindows().size(), 1u);
    std::vector<AnsiString> kept;
    for (TTextLine* line = frame.EditWindows().at(0)->Page()->FirstLine; line; line = line->Next)
        if (line->Flags & lfPicture)
            kept.push_back(line->Text);
    EXPECT_EQ(kept, (std::vector<AnsiString>{address, "http://", ".\\Graphics\\gone.png"}));
}

// "Could not fetch" is said once for each address and reason while it lasts, in the status log
// and in the System log alike: the same refusal at the next showing is not said again, another
// reason for the same address is, and once the address has been fetched its old refusal is news
// again.
TEST_F(ProgramPictureAddresses, ARefusalIsSaidOncePerAddressAndReasonAndAgainAfterAFetch)
{
    const std::string address = "https://127.0.0.1:" + std::to_string(Servers[0].Port) + "/files/later.png";
    // The System log (the log service's default target) is the test's file: opened first, the
    // period's own does not take its place when the display first shows a file.
    OpenSystemLog();
    const std::string systemLog = Dir + "system.log";
    TDebugInfo* before = Debug->DefaultLog();
    Debug->SetDefaultLog(Debug->OpenLog(systemLog));
    TfrmView view(nullptr, TRect{0, 0, kScreenWidth, kScreenHeight});
    int fetched = 0;
    QObject receiver;
    AddressFetches().Listen(&receiver, [&fetched, address](const AnsiString& done) { fetched += done == address; });
    // Two showings, each waiting for its fetch to end; neither is shown.
    const auto showRefused = [&] {
        for (int showing = 0; showing < 2; ++showing) {
            const int was = fetched;
            EXPECT_FALSE(view.ShowPageFile(address, 0, -1));
            ASSERT_TRUE(kymtest::WaitFor([&] { return fetched > was; }));
            EXPECT_FALSE(view.ShowPageFile(address, 0, -1));
        }
    };
    ASSERT_NO_FATAL_FAILURE(showRefused());   // not on the server: 404
    ASSERT_TRUE(WriteNoisePng(Served + "later.png", 60));
    const int64_t size = int64_t(fs::file_size(Served + "later.png"));
    TURLReadStream::MaxRemoteSize = size - 1;
    ASSERT_NO_FATAL_FAILURE(showRefused());   // one byte too large
    TURLReadStream::MaxRemoteSize = size;
    EXPECT_TRUE(ShowInDisplay(view, address));
    EXPECT_TRUE(ShowInDisplay(view, Address(Servers[1])));   // what the picture needed goes
    TURLReadStream::MaxRemoteSize = size - 1;
    ASSERT_NO_FATAL_FAILURE(showRefused());   // too large again, after it was fetched
    Debug->SetDefaultLog(before);

    const std::vector<AnsiString> said = Refusals(address);
    ASSERT_EQ(said.size(), 3u) << ::testing::PrintToString(said);
    EXPECT_NE(said[0].find("404"), AnsiString::npos) << said[0];
    EXPECT_NE(said[1].find("larger than"), AnsiString::npos) << said[1];
    EXPECT_EQ(said[2], said[1]);
    std::ifstream in(systemLog);
    int logged = 0;
    for (std::string line; std::getline(in, line);)
        logged += line.find("Could not fetch " + address + ": ") != std::string::npos;
    EXPECT_EQ(logged, 3) << "the System log's refusals";
}

// A server that sends a byte now and then holds no place for good. Of a page's 33 pictures on
// such a server, 32 are fetched at once and the 33rd waits for a place; each fetch ends once it
// has taken longer than its limit in all, however its bytes trickle in, and says so once; the
// 33rd is then fetched. (The limit is made shorter than the clients' wait for a byte, so that
// only it can end the fetches, and the clock is the test's.)
TEST_F(ProgramPictureAddresses, ADrippingServerHoldsNoPlaceForGood)
{
    TFakeClock clock(GetTickCount64());
    SetClock(&clock);
    TURLReadStream::MaxFetchSeconds = 30;
    TSilentServer drip(64, std::chrono::milliseconds(10));
    ASSERT_GT(drip.Port, 0);
    std::vector<std::string> addresses;
    for (int i = 0; i <= int(TAddressFetches::kMaxEntries); ++i)
        addresses.push_back(drip.Address("p" + std::to_string(i) + ".png"));
    const AnsiString page = WritePage("Drip.mvq", addresses);
    TfrmView view(nullptr, TRect{0, 0, kScreenWidth, kScreenHeight});
    TAddressFetches& fetches = AddressFetches();
    EXPECT_FALSE(AddressesReady(view, page));
    EXPECT_EQ(TAddressFetches::Running(), TAddressFetches::kMaxEntries);
    EXPECT_EQ(fetches.State(addresses.back()), TFetchState::Absent) << "a 33rd fetch was started";
    ASSERT_TRUE(kymtest::WaitFor([&] { return drip.Accepted() == int(TAddressFetches::kMaxEntries); }));

    // At the limit the fetches go on as their bytes come.
    clock.Advance(30000);
    const int64_t dripped = drip.Dripped();
    ASSERT_TRUE(kymtest::WaitFor([&] { return drip.Dripped() > dripped + 5 * int64_t(TAddressFetches::kMaxEntries); }));
    EXPECT_EQ(drip.GaveUp(), 0) << "a fetch ended within its limit";
    EXPECT_FALSE(AddressesReady(view, page));
    EXPECT_EQ(drip.Accepted(), int(TAddressFetches::kMaxEntries));

    // Just past it every one ends, and the 33rd is fetched.
    clock.Advance(1);
    EXPECT_TRUE(kymtest::WaitFor([&] { return drip.GaveUp() == int(TAddressFetches::kMaxEntries); }))
        << "a fetch went on past its limit";
    EXPECT_TRUE(kymtest::WaitFor([&] {
        AddressesReady(view, page);
        return drip.Accepted() == int(TAddressFetches::kMaxEntries) + 1;
    })) << "no place was given up";
    for (size_t i = 0; i < TAddressFetches::kMaxEntries; ++i) {
        const std::vector<AnsiString> said = Refusals(addresses[i]);
        ASSERT_EQ(said.size(), 1u) << addresses[i];
        EXPECT_NE(said[0].find("took longer than 30 s"), AnsiString::npos) << said[0];
    }
    AddressesUsed(view, page, false);
    EXPECT_TRUE(kymtest::WaitFor([] { return TAddressFetches::Running() == 0; }));
}

// The page in view, and the page being prepared in another window, keep what they need from
// servers whatever is fetched after them: 40 more addresses fetched and kept one after another
// (each start making room by dropping the oldest kept) leave their pictures in.
TEST_F(ProgramPictureAddresses, ThePagesInViewAndBeingPreparedKeepTheirBytes)
{
    TPeer web;
    ASSERT_TRUE(web.Start({Python(), PeersDir() + "/httpd.py"}));
    TfrmView view(nullptr, TRect{0, 0, kScreenWidth, kScreenHeight});
    const std::string shown = Address(Servers[0]);
    ASSERT_TRUE(ShowInDisplay(view, shown));
    TfrmView next(nullptr, TRect{0, 0, kScreenWidth, kScreenHeight});
    const std::string prepared = Address(Servers[1]);
    const AnsiString page = WritePage("Prepared.mvq", {prepared});
    ASSERT_TRUE(kymtest::WaitFor([&] { return AddressesReady(next, page); }));
    TAddressFetches& fetches = AddressFetches();
    std::vector<std::string> others;
    for (int i = 0; i < 40; ++i) {
        others.push_back("http://127.0.0.1:" + std::to_string(web.Port) + "/bytes/" + std::to_string(100 + i));
        ASSERT_TRUE(kymtest::WaitFor([&] { return fetches.Start(others.back()); })) << others.back();
        ASSERT_TRUE(kymtest::WaitFor([&] { return fetches.State(others.back()) == TFetchState::Fetched; }));
    }
    EXPECT_EQ(fetches.State(shown), TFetchState::Fetched) << "the page in view lost its bytes";
    EXPECT_EQ(fetches.State(prepared), TFetchState::Fetched) << "the page being prepared lost its bytes";
    EXPECT_TRUE(AddressesReady(next, page));
    for (const std::string& address : {shown, prepared}) {
        std::unique_ptr<TStream> bytes = fetches.Open(address);
        ASSERT_NE(bytes, nullptr) << address;
        EXPECT_EQ(bytes->Size(), int64_t(fs::file_size(Served + "secure.png"))) << address;
    }
    for (const std::string& other : others)
        fetches.Drop(other);
}

// Bytes on their way count against the bound as they come: a fetch that would take it past
// ends for want of room (this unit's limit, not said as the server's refusal) while the others
// go on; its page can't be held and is passed over at once, its fetches given up and their bytes
// given back, and it is not fetched again.
TEST_F(ProgramPictureAddresses, BytesOnTheirWayCountAgainstTheBound)
{
    TURLReadStream::MaxRemoteSize = 16 * 1024;   // 32 KiB in all
    // What earlier tests left kept (their editors' pictures) stays: the bytes are counted from it.
    const int64_t base = TAddressFetches::Bytes();
    ASSERT_LE(base, 4 * 1024);
    TSilentServer part(3);
    ASSERT_GT(part.Port, 0);
    const std::vector<std::string> addresses = {part.Address("a.png"), part.Address("b.png"), part.Address("c.png")};
    const AnsiString page = WritePage("Parts.mvq", addresses);
    TfrmView view(nullptr, TRect{0, 0, kScreenWidth, kScreenHeight});
    TAddressFetches& fetches = AddressFetches();
    EXPECT_FALSE(AddressesReady(view, page));
    ASSERT_TRUE(kymtest::WaitFor([&] { return part.Accepted() == 3; }));
    const auto count = [&](const std::function<bool(const std::string&)>& which) {
        return std::count_if(addresses.begin(), addresses.end(), which);
    };
    const auto fetching = [&](const std::string& a) { return fetches.State(a) == TFetchState::Fetching; };
    part.Send(std::string(10 * 1024, 'x'), 0);
    EXPECT_TRUE(kymtest::WaitFor([&] { return TAddressFetches::Bytes() >= base + 10 * 1024; }))
        << "bytes on their way are not counted";
    part.Send(std::string(10 * 1024, 'x'), 1);
    EXPECT_TRUE(kymtest::WaitFor([&] { return TAddressFetches::Bytes() >= base + 20 * 1024; }));
    EXPECT_EQ(count(fetching), 3);
    part.Send(std::string(15 * 1024, 'x'), 2);
    EXPECT_TRUE(kymtest::WaitFor([&] { return count([&](const std::string& a) { return fetches.NoRoom(a); }) == 1; }))
        << "a fetch went past the bound";
    EXPECT_EQ(count(fetching), 2);
    EXPECT_LE(TAddressFetches::Bytes(), TAddressFetches::MaxBytes());
    EXPECT_FALSE(AddressesReady(view, page));
    EXPECT_TRUE(fetches.Unheld(page));
    EXPECT_NE(AddressesPassOver(view, page).find("more than the 32768 bytes that can be held"), AnsiString::npos);
    EXPECT_TRUE(kymtest::WaitFor([&] { return part.GaveUp() == 3 && TAddressFetches::Bytes() == base; }))
        << "the fetches of the page passed over were not given up, or their bytes not given back";
    EXPECT_FALSE(AddressesReady(view, page));
    EXPECT_EQ(part.Accepted(), 3) << "the page that can't be held was fetched again";
    for (const std::string& address : addresses)
        EXPECT_TRUE(Refusals(address).empty()) << address;
}

// A page whose pictures together pass the bound is passed over once by the play loop, with one
// line in the status log, and is not fetched again when the schedule comes round to it: each
// picture is asked for at most once, and the bytes kept never pass the bound.
TEST_F(ProgramPictureAddresses, APageThatCantBeHeldIsPassedOverAndNotFetchedAgain)
{
    TURLReadStream::MaxRemoteSize = 48 * 1024;   // 96 KiB in all
    const std::string log = Dir + "requests.log";
    TPeer web;
    ASSERT_TRUE(web.Start({Python(), PeersDir() + "/httpd.py", "--root", Served, "--log", log}));
    std::vector<std::string> pictures;
    for (int i = 0; i < 5; ++i) {
        // About 30 KiB each.
        const std::string name = "noise" + std::to_string(i) + ".png";
        ASSERT_TRUE(WriteNoisePng(Served + name, 100));
        pictures.push_back("http://127.0.0.1:" + std::to_string(web.Port) + "/files/" + name);
    }
    const AnsiString page = WritePage("Large.mvq", pictures);
    const AnsiString schedule = Root + "Large.scd";
    WriteFileSchedule(schedule, {AnsiString(Address(Servers[0])), page});
    const auto requests = [&log] {
        std::ifstream in(log);
        int n = 0;
        for (std::string line; std::getline(in, line);)
            n += line.find("/files/noise") != std::string::npos;
        return n;
    };
    TfrmView view(nullptr, TRect{0, 0, kScreenWidth, kScreenHeight});
    uDisplay::TData& d = *view.FData;
    view.FRunner->FSchedulePath = schedule;
    view.FRunner->ReloadSchedule();
    int64_t most = 0;
    bool pageShown = false;
    const auto stepUntil = [&](const std::function<bool()>& done) {
        return kymtest::WaitFor([&] {
            view.FRunner->Step();
            if (d.FWipeRunning)
                view.StepTransition();
            most = std::max(most, TAddressFetches::Bytes());
            pageShown = pageShown || d.FCurrentFile == page;
            return done();
        });
    };
    const AnsiString passedOver = "Not displaying " + page + ": what it needs from servers is more than the " +
                                  std::to_string(TAddressFetches::MaxBytes()) + " bytes that can be held";
    ASSERT_TRUE(stepUntil([&] { return ServedPixels(view) >= kServedWidth * kServedHeight && !d.FWipeRunning; }))
        << "the first entry was not shown";
    int asked = 0;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The first entry's time is up: the page comes, and the schedule comes round to the
        // first entry again.
        const uint64_t from = GetTickCount64();
        d.FNextTime = from;
        ASSERT_TRUE(stepUntil([&] { return d.FNextTime > from + 100000 && !d.FWipeRunning; }))
            << "the schedule did not come round";
        EXPECT_EQ(std::count(Status.begin(), Status.end(), passedOver), 1);
        EXPECT_LE(requests(), 5) << "the pictures were fetched again and again";
        if (round == 1)
            EXPECT_EQ(requests(), asked) << "the page that can't be held was fetched again";
        asked = requests();
    }
    EXPECT_FALSE(pageShown);
    EXPECT_LE(most, TAddressFetches::MaxBytes());
}
} // namespace
} // namespace kym::program_picture_addresses

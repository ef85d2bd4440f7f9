// Pictures named by an address ("https://host:port/x.png"), as the operator meets them in the
// started program: the page editor's Image and the scheduler's "Select Page or Graphic" keep the
// address as typed (it was made a path below the pictures folder, ".\Graphics\https:\..."), the
// scheduler tells entries of two servers apart, the display fetches the picture when it shows it
// (the HTTPS client verifying the server), and a server that is not trusted gives nothing and
// its refusal is in the status log with the reason.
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
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "display/uAddressFetch.h"
#include "display/uCleanup.h"
#include "display/uDisplay.h"
#include "display/uViewExtras.h"
#include "editor/fKymEditWindow.h"
#include "editor/uPreview.h"
#include "editor/uGraphicSelect.h"
#include "editor/uKymTextEditor.h"
#include "foundation/uBase.h"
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

// A web server that takes one connection, reads what the client sends and says nothing until
// told to answer (a whole answer of success with the given bytes). It notes when the client
// gives up on it first.
class TSilentServer {
public:
    TSilentServer()
    {
        sockaddr_in address{};
        FListener = ListenOnLoopback(address, 4);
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

    std::string Address() const { return "http://127.0.0.1:" + std::to_string(Port) + "/picture.png"; }
    void Answer(const std::string& body)
    {
        FBody = body;
        FAnswer = true;
    }
    bool Accepted() const { return FAccepted; }
    bool ClientGaveUp() const { return FGaveUp; }

    int Port = -1;

private:
    // Waits for the socket to be readable a moment at a time, so that the server can be stopped.
    static bool Readable(int fd)
    {
        pollfd poll{fd, POLLIN, 0};
        return ::poll(&poll, 1, 20) > 0;
    }

    void Run()
    {
        int client = -1;
        while (!FStop && client < 0)
            if (FListener >= 0 && Readable(FListener))
                client = ::accept(FListener, nullptr, nullptr);
        if (client < 0)
            return;
        FAccepted = true;
        while (!FStop) {
            if (FAnswer) {
                const std::string reply = "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                                          std::to_string(FBody.size()) + "\r\n\r\n" + FBody;
                for (size_t sent = 0; sent < reply.size();) {
                    const ssize_t n = ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                    sent += size_t(n);
                }
                break;
            }
            char piece[512];
            if (Readable(client) && ::recv(client, piece, sizeof piece, 0) <= 0) {
                FGaveUp = true;
                break;
            }
        }
        ::close(client);
    }

    int FListener = -1;
    std::thread FThread;
    std::string FBody;
    std::atomic<bool> FStop{false}, FAnswer{false}, FAccepted{false}, FGaveUp{false};
};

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
    }

    void TearDown() override
    {
        SetStatusHandler(nullptr);
        SetHttpsCAFile("");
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
// connection, and a picture one byte over the largest kept.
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
    const int64_t pictureSize = int64_t(fs::file_size(Served + "secure.png"));
    const int64_t keptSize = TURLReadStream::MaxRemoteSize;
    struct TCase {
        std::string Address;
        const char* Reason;
        int64_t MaxSize;
    } cases[] = {
        {Address(untrusted), "certificate", keptSize},
        {"https://127.0.0.1:" + std::to_string(Servers[0].Port) + "/files/none.png", "404", keptSize},
        {"https://127.0.0.1:" + std::to_string(FreePort()) + "/files/secure.png", "connect", keptSize},
        {Address(Servers[1]), "larger than", pictureSize - 1},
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
    EXPECT_TRUE(ShowInDisplay(view, Address(Servers[1])));
    TURLReadStream::MaxRemoteSize = keptSize;
}

// A server that takes the connection and says nothing holds no display: the play loop fetches
// the next entry's picture while the entry before stands, the page before stays while the server
// is silent past its time, the GUI thread answers a queued call meanwhile, the picture is shown
// when its bytes come, a page whose server stays silent past the wait for it is passed over,
// and Escape ends the display while a page waits for its server.
TEST_F(ProgramPictureAddresses, ASilentServerHoldsNeitherTheDisplayNorItsKeys)
{
    constexpr QRgb kLateColour = 0xC04020;
    const QByteArray png = SolidPng(kLateColour);
    ASSERT_FALSE(png.isEmpty());
    TSilentServer slow, silent;
    ASSERT_GT(slow.Port, 0);
    ASSERT_GT(silent.Port, 0);
    const AnsiString schedule = Root + "Silent.scd";
    {
        TSched* head = nullptr;
        for (const std::string& name : {Address(Servers[0]), slow.Address(), silent.Address()}) {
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
    // wait for it, and just past that wait the page is passed over (said in the status log)
    // and the schedule goes on from its start.
    ASSERT_TRUE(stepUntil([&] { return silent.Accepted(); }));
    const AnsiString passedOver = "Not displaying " + silent.Address() + ": still fetching it";
    const auto saidPassedOver = [&] { return std::find(Status.begin(), Status.end(), passedOver) != Status.end(); };
    d.FNextTime = GetTickCount64() - kAddressFetchGraceMs + 10000;
    for (int i = 0; i < 20; ++i)
        step();
    EXPECT_FALSE(saidPassedOver()) << "passed over within its wait";
    EXPECT_GE(pixels(kLateColour), kServedWidth * kServedHeight) << "the page before did not stay";
    // (The wait runs from the page's time or from the start of its fetch, the later.)
    d.FNextTime = ViewExtras(view).FetchSince = GetTickCount64() - kAddressFetchGraceMs - 1;
    EXPECT_TRUE(stepUntil([&] {
        return saidPassedOver() && pixels(kServedColour) >= kServedWidth * kServedHeight && !d.FWipeRunning;
    })) << "the page was not passed over when its wait was over";

    // The slow server's second connection is never taken: Escape ends the display while the
    // page waits for it.
    d.FNextTime = GetTickCount64();
    for (int i = 0; i < 20; ++i)
        step();
    EXPECT_TRUE(stepped);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &escape);
    ASSERT_TRUE(stepUntil([&] { return !stepped; })) << "Escape did not end the display";
    EXPECT_FALSE(silent.ClientGaveUp()) << "the display waited for the server on its GUI thread";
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

} // namespace
} // namespace kym::program_picture_addresses

// The video stream window: part layouts fed in blocks of any size, caps on what is buffered,
// picture sizes, addresses kept out of the log, and real streams from a loopback server, also
// as a schedule's video stream entry stepped by the runner: a stream that flows keeps its one
// connection, a silent one is left after the client's 30 seconds and not before, and one the
// camera closes at once.
#include <stdio.h>
#include <unistd.h>

#include <QCoreApplication>

#include <random>

#include "display/fVideoStream.h"
#include "display/uStreamParts.h"
#include "platform/rtl/strings.h"
#include "tests/display/camera_peer.h"
#include "tests/display/display_helpers.h"
#include "tests/display/entry_helpers.h"
#include "tests/foundation/dbtest_helpers.h"

namespace kym {
namespace {

using displaytest::DisplayTest;

struct TPart {
    AnsiString Type;
    size_t Size;
};

// Feeds the stream in blocks of the given size (0: random sizes from 1 to 300).
TStreamParts::TResult FeedAll(TStreamParts& parts, const AnsiString& stream, size_t block, std::vector<TPart>& got)
{
    std::mt19937 random(7);
    TStreamParts::TResult result = TStreamParts::TResult::Wait;
    for (size_t at = 0; at < stream.size() && result == TStreamParts::TResult::Wait;) {
        const size_t n = std::min(stream.size() - at, block ? block : size_t(1 + random() % 300));
        result = parts.Feed(std::string_view(stream).substr(at, n), [&](const AnsiString& type, std::string_view bytes) {
            got.push_back({type, bytes.size()});
        });
        at += n;
    }
    return result;
}

AnsiString Part(const AnsiString& body, bool withLength)
{
    return "--frame\r\nContent-Type: image/jpeg\r\n" +
           (withLength ? "Content-Length: " + IntToStr(int64_t(body.size())) + "\r\n" : AnsiString()) + "\r\n" +
           body + "\r\n";
}

TEST(VideoStreamTest, PartsArriveWhateverTheBlockSizes)
{
    const AnsiString a(1000, 'a'), b(5000, 'b'), c(3, 'c');
    const struct {
        const char* Name;
        AnsiString Type;
        int64_t Length;
        AnsiString Stream;
        std::vector<size_t> Sizes;
        TStreamParts::TResult End;
    } cases[] = {
        {"parts with lengths", "multipart/x-mixed-replace; boundary=--frame", -1,
         Part(a, true) + Part(b, true) + Part(c, true), {1000, 5000, 3}, TStreamParts::TResult::Wait},
        {"parts cut at the boundary", "multipart/x-mixed-replace;boundary=--frame", -1,
         Part(a, false) + Part(b, false) + "--frame--\r\n", {1000, 5000}, TStreamParts::TResult::Close},
        {"one picture", "image/jpeg", 5000, b, {5000}, TStreamParts::TResult::Close},
    };
    for (const auto& c : cases)
        for (size_t block : {size_t(1), size_t(1460), size_t(0), size_t(1 << 20)}) {
            TStreamParts parts;
            parts.Start(c.Type, c.Length);
            std::vector<TPart> got;
            EXPECT_EQ(FeedAll(parts, c.Stream, block, got), c.End) << c.Name << " / " << block;
            std::vector<size_t> sizes;
            for (const TPart& p : got) {
                EXPECT_EQ(p.Type, "image/jpeg");
                sizes.push_back(p.Size);
            }
            EXPECT_EQ(sizes, c.Sizes) << c.Name << " / " << block;
        }
}

TEST(VideoStreamTest, EndlessOrLyingStreamsAreRefused)
{
    const int64_t cap = TStreamParts::kMaxBuffered;
    const struct {
        const char* Name;
        AnsiString Type;
        int64_t Length;
        AnsiString Head;
        int64_t Filler;
        TStreamParts::TResult End;
    } cases[] = {
        {"length at the cap", "image/jpeg", cap, "", cap - 1, TStreamParts::TResult::Wait},
        {"length past the cap", "image/jpeg", cap + 1, "", 10, TStreamParts::TResult::Broken},
        {"negative part length", "multipart/x-mixed-replace; boundary=b", -1,
         "--b\r\nContent-Type: image/jpeg\r\nContent-Length: -5\r\n\r\n", 10, TStreamParts::TResult::Broken},
        {"huge part length", "multipart/x-mixed-replace; boundary=b", -1,
         "--b\r\nContent-Length: 99999999999999999999\r\n\r\n", 10, TStreamParts::TResult::Broken},
        {"no boundary ever", "multipart/x-mixed-replace; boundary=b", -1, "--b\r\n\r\n", cap + 1,
         TStreamParts::TResult::Broken},
        {"no length, no boundary, up to the cap", "image/jpeg", -1, "", cap, TStreamParts::TResult::Wait},
        {"no length, no boundary, past the cap", "image/jpeg", -1, "", cap + 1, TStreamParts::TResult::Broken},
    };
    for (const auto& c : cases) {
        TStreamParts parts;
        parts.Start(c.Type, c.Length);
        std::vector<TPart> got;
        TStreamParts::TResult result = FeedAll(parts, c.Head, 64, got);
        const AnsiString filler(1 << 20, 'x');
        for (int64_t left = c.Filler; left > 0 && result == TStreamParts::TResult::Wait; left -= int64_t(filler.size()))
            result = parts.Feed(std::string_view(filler).substr(0, size_t(std::min<int64_t>(left, filler.size()))),
                                [](const AnsiString&, std::string_view) {});
        EXPECT_EQ(result, c.End) << c.Name;
        EXPECT_LE(int64_t(parts.FBuffer.size()), cap) << c.Name;
    }
}

TEST(VideoStreamTest, PictureSizesAreReadFromTheirHeaders)
{
    const AnsiString png = AnsiString("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x20\x01\0\0\0\x10", 24);
    const AnsiString gif = AnsiString("GIF89a\x40\x01\xF0\x00", 10);
    const AnsiString jpeg = AnsiString("\xFF\xD8\xFF\xE0\x00\x04xx\xFF\xC0\x00\x11\x08\x01\xE0\x02\x80", 18);
    const struct {
        const char* Type;
        AnsiString Bytes;
        bool Ok;
        int32_t W, H;
    } cases[] = {
        {"image/png", png, true, 8193, 16},
        {"image/gif", gif, true, 320, 240},
        {"image/jpeg", jpeg, true, 640, 480},
        {"image/jpeg", png, false, 0, 0},
        {"image/tiff", png, false, 0, 0},
    };
    for (const auto& c : cases) {
        int32_t w = 0, h = 0;
        EXPECT_EQ(PeekPictureSize(c.Type, c.Bytes, w, h), c.Ok) << c.Type;
        EXPECT_EQ(w, c.W) << c.Type;
        EXPECT_EQ(h, c.H) << c.Type;
    }
    EXPECT_EQ(TfrmVideoStream::MaskAddress("http://cam:secret@10.0.0.5/video.mjpg"), "http://***@10.0.0.5/video.mjpg");
    EXPECT_EQ(TfrmVideoStream::MaskAddress("http://10.0.0.5/a@b"), "http://10.0.0.5/a@b");
}

// A loopback camera: python3 serves a multipart stream of the JPEG file (three parts, then the
// final boundary) and prints its port.
constexpr const char* kCamera = R"PY(
import sys, socket, threading, time
data = open(sys.argv[1], 'rb').read()
srv = socket.socket(); srv.bind(('127.0.0.1', 0)); srv.listen(8); srv.settimeout(2)
print(srv.getsockname()[1], flush=True)
def serve(c):
    try:
        if not c.recv(65536):
            return  # a connection check
        c.sendall(b'HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=--myb\r\n\r\n')
        for i in range(2 if len(sys.argv) > 2 else 3):
            c.sendall(b'--myb\r\nContent-Type: image/jpeg\r\n\r\n' + data + b'\r\n')
        if len(sys.argv) > 2:
            time.sleep(float(sys.argv[2]))  # a camera that stays open
        c.sendall(b'--myb--\r\n')
    except OSError:
        pass
    finally:
        c.close()
try:
    for _ in range(40):
        c, _ = srv.accept()
        threading.Thread(target=serve, args=(c,)).start()
except socket.timeout:
    pass
)PY";

class VideoStreamWindowTest : public DisplayTest {};

TEST_F(VideoStreamWindowTest, ACameraStreamShowsEveryPictureAndReconnects)
{
    const AnsiString jpeg = Root + "red.jpg";
    ASSERT_EQ(system(("convert -size 64x48 xc:red " + jpeg).c_str()), 0) << "ImageMagick is installed";
    ASSERT_TRUE(WriteFileAtomic(Root + "camera.py", kCamera));
    FILE* camera = popen((AnsiString(dbtest::kPython) + " " + Root + "camera.py " + jpeg).c_str(), "r");
    ASSERT_NE(camera, nullptr);
    int port = 0;
    ASSERT_EQ(fscanf(camera, "%d", &port), 1);

    TfrmVideoStream window;
    window.resize(160, 120);
    window.Open("http://user:pw@127.0.0.1:" + IntToStr(port) + "/video", 0);
    for (int i = 0; i < 400 && window.FPictures < 6; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        window.Poll();
        usleep(5000);
    }
    EXPECT_GE(window.FPictures, 6) << "three pictures, the final boundary, and three more after reconnecting";
    ASSERT_FALSE(window.FShown.isNull());
    EXPECT_EQ(window.FShown.width(), 64);
    EXPECT_GT(qRed(window.FShown.pixel(10, 10)), 200);
    AnsiString log;
    ReadFileToString(Root + "vidstream.log", log);
    EXPECT_EQ(log.find("pw"), AnsiString::npos) << "no password in the log";
    pclose(camera);
}

TEST_F(VideoStreamWindowTest, TwoAddressesTakeTurnsWhenTheirTimeIsUp)
{
    const AnsiString jpeg = Root + "red.jpg";
    ASSERT_EQ(system(("convert -size 64x48 xc:red " + jpeg).c_str()), 0) << "ImageMagick is installed";
    ASSERT_TRUE(WriteFileAtomic(Root + "camera.py", kCamera));
    FILE* camera = popen((AnsiString(dbtest::kPython) + " " + Root + "camera.py " + jpeg + " 3").c_str(), "r");
    ASSERT_NE(camera, nullptr);
    int port = 0;
    ASSERT_EQ(fscanf(camera, "%d", &port), 1);
    const AnsiString base = "http://127.0.0.1:" + IntToStr(port);
    ASSERT_TRUE(WriteFileAtomic(Root + "cams.txt", base + "/one\nnot an address\n" + base + "/two\n"));
    TfrmVideoStream window;
    window.Open(".\\cams.txt", 10);
    ASSERT_EQ(window.FURLs.size(), 2u);
    auto waitForPicture = [&](int64_t count) {
        for (int i = 0; i < 300 && window.FPictures < count; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            window.Poll();
            usleep(5000);
        }
    };
    waitForPicture(1);
    ASSERT_EQ(window.FPictures, 1) << "a part shows when the boundary after it arrives";
    EXPECT_EQ(window.FIndex, 0);
    Clock.Advance(10000);
    window.Poll();
    EXPECT_TRUE(window.FConnected) << "exactly 10 s stays";
    Clock.Advance(1);
    window.Poll();
    EXPECT_EQ(window.FIndex, 1) << "the second address after 10 s";
    waitForPicture(3);
    EXPECT_EQ(window.FPictures, 3) << "the first camera's last part, then the second camera's first";
    EXPECT_EQ(window.FIndex, 1);
    pclose(camera);
}

TEST_F(VideoStreamWindowTest, AnUnreachableCameraWaitsBeforeTheNextRound)
{
    TfrmVideoStream window;
    // Port 9 on loopback refuses at once; nothing listens there in the test machine.
    window.Open("http://127.0.0.1:9/", 0);
    for (int i = 0; i < 200 && !window.FErrorPending; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        usleep(2000);
    }
    EXPECT_TRUE(window.FErrorPending) << "a failed round waits";
    Clock.Advance(TfrmVideoStream::kErrorRetryMs);
    window.Poll();
    EXPECT_TRUE(window.FErrorPending) << "exactly 5 s is not yet past the wait";
    Clock.Advance(1);
    window.Poll();
    EXPECT_FALSE(window.FErrorPending);

    TfrmVideoStream empty;
    empty.Open(Root + "no-such-list.txt", 0);
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_TRUE(empty.FErrorPending) << "an address that is no address does not spin";
}

// A schedule of one video stream entry, run by the display window's runner.
class VideoStreamEntryTest : public entrytest::EntryTest {
protected:
    void TearDown() override
    {
        Views.clear();
        SetClock(&Clock);
        EntryTest::TearDown();
    }

    TfrmView& StreamView(const std::string& address)
    {
        TfrmView& view = View(160, 120);
        SetChain(view, {displaytest::Entry(517, address, 0)});
        return view;
    }
    static TfrmVideoStream* Stream(TfrmView& view) { return dynamic_cast<TfrmVideoStream*>(view.FData->FStreamWindow); }

    // Steps the runner in real time until the condition holds (the fake clock stays).
    bool StepReal(TfrmView& view, const std::function<bool()>& done)
    {
        return WaitReal([&] {
            view.FRunner->Step();
            return done();
        }, int(kymtest::kGenerousWait.count()));
    }

    program_test::TChildren Children;
};

// A clock that moves on a millisecond whenever it is read, as time passes while the display
// works on what arrived.
class TMovingClock : public IClock {
public:
    uint64_t NowMilliseconds() override { return ++FNow; }
    void SleepMilliseconds(uint32_t milliseconds) override { FNow += milliseconds; }

private:
    std::atomic<uint64_t> FNow{100000};
};

TEST_F(VideoStreamEntryTest, AStreamThatFlowsKeepsItsOneConnection)
{
    const std::string red = cameratest::MakeJpeg(Root + "red.jpg", "red");
    ASSERT_FALSE(red.empty()) << "ImageMagick is installed";
    cameratest::TCamera camera;
    ASSERT_TRUE(camera.Start(Children, Root, 0.01, "flow", {red}));
    TMovingClock moving;
    SetClock(&moving);
    TfrmView& view = StreamView(camera.Address());
    EXPECT_TRUE(StepReal(view, [&] { return Stream(view) && Stream(view)->FPictures >= 20; }))
        << "pictures shown: " << (Stream(view) ? Stream(view)->FPictures : 0);
    EXPECT_EQ(camera.Requests(), 1);
}

TEST_F(VideoStreamEntryTest, ASilentStreamIsLeftAfterThirtySecondsAndAClosedOneAtOnce)
{
    const std::string red = cameratest::MakeJpeg(Root + "red.jpg", "red");
    ASSERT_FALSE(red.empty()) << "ImageMagick is installed";
    cameratest::TCamera camera;
    // The first connection sends one picture and then nothing, the second one and closes.
    ASSERT_TRUE(camera.Start(Children, Root, 0, "hold,close,hold", {red}));
    TfrmView& view = StreamView(camera.Address());
    ASSERT_TRUE(StepReal(view, [&] { return Stream(view) && Stream(view)->FPictures == 1; }));
    TfrmVideoStream& stream = *Stream(view);
    ASSERT_EQ(stream.FLastDataTick, GetTickCount()) << "the clock stood while the picture came";

    // Each step of the runner rests a millisecond before the entry's turn.
    Clock.Advance(29998);
    view.FRunner->Step();
    EXPECT_TRUE(stream.FConnected) << "a stream silent for 29.999 s is kept";
    EXPECT_EQ(camera.Requests(), 1);
    view.FRunner->Step();
    EXPECT_FALSE(stream.FConnected) << "30 s without data";
    EXPECT_TRUE(StepReal(view, [&] { return camera.Requests() == 2 && stream.FPictures == 2; }))
        << "the address asked again: " << camera.Requests();
    // The camera closes the second connection after its picture: asked again with no time gone.
    EXPECT_TRUE(StepReal(view, [&] { return camera.Requests() == 3; })) << camera.Requests();
}

} // namespace
} // namespace kym

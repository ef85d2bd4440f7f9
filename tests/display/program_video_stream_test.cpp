// A video stream entry of the master schedule on the running program, on a virtual X screen:
// a motion-JPEG camera that keeps sending on one connection is asked once and its pictures
// reach the screen one after the other, and vidstream.log tells the stream's boundary, its
// parts' headers and the parts taken.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <QImage>

#include "foundation/dutils_paths.h"
#include "model/uSched.h"
#include "platform/sys/channel.h"
#include "platform/sys/shell.h"
#include "tests/common/wait_for.h"
#include "tests/common/x_screen.h"
#include "tests/display/display_helpers.h"
#include "tests/display/program_helpers.h"
#include "tests/display/program_process_helpers.h"
#include "tests/foundation/dbtest_helpers.h"

namespace kym {
namespace {

using program_test::TScopedEnv;

constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;
// Every wait is this long at most: the program's start on a loaded machine is slow.
constexpr int kWaitSeconds = 120;
constexpr int kVideoStreamKind = 517;
// Pictures seen to change on the screen: the stream flows for some seconds, where the fault
// this guards against reconnected every few pictures.
constexpr int kChanges = 60;

// A loopback motion-JPEG camera: one multipart response per request, whose parts (with their
// Content-Length) are the given pictures in turn, one every `interval` seconds, for as long as
// the connection stays. Each request's first line goes to the log with its time.
constexpr const char* kCamera = R"PY(
import sys, socket, threading, time
log, interval, pictures = sys.argv[1], float(sys.argv[2]), [open(p, 'rb').read() for p in sys.argv[3:]]
srv = socket.socket(); srv.bind(('127.0.0.1', 0)); srv.listen(8)
with open(log + '.port', 'w') as f:
    f.write(str(srv.getsockname()[1]))
def serve(c):
    try:
        request = b''
        while b'\r\n\r\n' not in request:
            got = c.recv(65536)
            if not got:
                return
            request += got
        with open(log, 'a') as f:
            f.write('%s %.3f\n' % (request.split(b'\r\n')[0].decode(), time.monotonic()))
        c.sendall(b'HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=frame\r\n\r\n')
        n = 0
        while True:
            p = pictures[n % len(pictures)]
            c.sendall(b'--frame\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n' % len(p) + p + b'\r\n')
            n += 1
            time.sleep(interval)
    except OSError:
        pass
    finally:
        c.close()
while True:
    c, _ = srv.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)PY";

bool Red(QRgb p) { return qRed(p) > 200 && qGreen(p) < 70 && qBlue(p) < 70; }
bool Blue(QRgb p) { return qBlue(p) > 200 && qRed(p) < 70 && qGreen(p) < 70; }

std::string FileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

class ProgramVideoStreamTest : public program_test::ProgramEnvironment {
protected:
    void SetUp() override
    {
        ProgramEnvironment::SetUp();
        Program = program_test::KymProgram();
        ASSERT_FALSE(Program.empty()) << "the kym program of this build is missing";
        for (const char* tool : {"Xvfb", "convert"})
            if (SearchPath(tool).empty())
                GTEST_SKIP() << tool << " is not installed";
        Screen = std::make_unique<program_test::TVirtualScreen>(Children, kScreenWidth, kScreenHeight);
        ASSERT_FALSE(Screen->Display.empty()) << "no virtual screen could be started";
        Env.push_back(std::make_unique<TScopedEnv>("DISPLAY", Screen->Display));
        Env.push_back(std::make_unique<TScopedEnv>("QT_QPA_PLATFORM", "xcb"));
    }

    void TearDown() override
    {
        if (Kym > 0) {
            program_test::AskUntil(ProgramChannelPath(0), "CLOSE", "1", 30000);
            int code = -1;
            Children.Wait(Kym, 30000, code);
        }
        Env.clear();
        ProgramEnvironment::TearDown();
    }

    // A JPEG picture of one colour in the data root; its path.
    std::string Picture(const std::string& name, const std::string& colour)
    {
        const std::string path = Root + name;
        EXPECT_EQ(system(("convert -size 64x48 xc:" + colour + " " + path).c_str()), 0);
        return path;
    }

    // The camera sending a red and a blue picture in turn; its port.
    int StartCamera(double interval)
    {
        CameraLog = Root + "requests.log";
        const std::string script = Root + "camera.py";
        std::ofstream(script) << kCamera;
        if (Children.Start({dbtest::kPython, script, CameraLog, std::to_string(interval), Picture("red.jpg", "red"),
                            Picture("blue.jpg", "blue")}) <= 0)
            return 0;
        int port = 0;
        kymtest::WaitFor([&] {
            std::ifstream in(CameraLog + ".port");
            return bool(in >> port);
        }, std::chrono::seconds(kWaitSeconds));
        return port;
    }

    int Requests() const { return program_test::Occurrences(FileText(CameraLog), "GET /cam.mjpg"); }

    void StartProgram(const std::string& address)
    {
        displaytest::WriteScheduleFile(ExpandDataPath(".\\Schedule.scd"),
                                       {displaytest::Entry(kVideoStreamKind, address, 0)});
        Kym = Children.Start({Program, "/NOCLIP", "/DEBUG"});
        ASSERT_GT(Kym, 0);
    }

    // The colour in the middle of the screen, as the X server shows it.
    QRgb Middle(kymtest::TXScreen& screen)
    {
        const std::vector<uint32_t> pixels = screen.Grab(kScreenWidth / 2, kScreenHeight / 2, 1, 1);
        return pixels.empty() ? 0 : QRgb(pixels[0]);
    }

    std::string Program;
    program_test::TChildren Children;
    std::unique_ptr<program_test::TVirtualScreen> Screen;
    std::vector<std::unique_ptr<TScopedEnv>> Env;
    std::string CameraLog;
    int Kym = 0;
};

TEST_F(ProgramVideoStreamTest, AFlowingCameraIsAskedOnceAndEveryPictureReachesTheScreen)
{
    const int port = StartCamera(0.1);
    ASSERT_GT(port, 0) << "the camera did not start";
    StartProgram("http://127.0.0.1:" + std::to_string(port) + "/cam.mjpg");

    // Each change of colour on the screen is a picture that came through the stream.
    kymtest::TXScreen screen(Screen->Display);
    int changes = 0;
    bool lastRed = false;
    const bool flowed = kymtest::WaitFor([&] {
        const QRgb middle = Middle(screen);
        if (!Red(middle) && !Blue(middle))
            return false;
        changes += Red(middle) != lastRed;
        lastRed = Red(middle);
        return changes >= kChanges;
    }, std::chrono::seconds(kWaitSeconds));
    EXPECT_TRUE(flowed) << "pictures that changed on the screen: " << changes;
    EXPECT_EQ(Requests(), 1) << FileText(CameraLog);

    const std::string log = FileText(Root + "vidstream.log");
    const std::string length = std::to_string(std::filesystem::file_size(Root + "red.jpg"));
    EXPECT_EQ(program_test::Occurrences(log, "Reconnecting"), 1) << log.substr(0, 4000);
    const std::vector<std::string> lines = {"Setting Boundary <frame>", "SubHeader: Content-Type: image/jpeg",
                                            "SubHeader: Content-Length: " + length, "Got " + length + " expected bytes",
                                            "Loading JPEG Image of " + length + " bytes"};
    for (const std::string& line : lines)
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log.substr(0, 4000);
}

} // namespace
} // namespace kym

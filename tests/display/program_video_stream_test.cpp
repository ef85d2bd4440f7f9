// A video stream entry of the master schedule on the running program, on a virtual X screen
// under a window manager:
// a motion-JPEG camera that keeps sending on one connection is asked once and its pictures
// reach the screen one after the other, and vidstream.log tells the stream's boundary, its
// parts' headers and the parts taken.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <QImage>
#include <QProcess>

#include "foundation/dutils_paths.h"
#include "model/uSched.h"
#include "platform/sys/channel.h"
#include "platform/sys/shell.h"
#include "tests/common/wait_for.h"
#include "tests/common/x_screen.h"
#include "tests/display/camera_peer.h"
#include "tests/display/display_helpers.h"
#include "tests/display/program_helpers.h"
#include "tests/display/program_process_helpers.h"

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

bool Red(QRgb p) { return qRed(p) > 200 && qGreen(p) < 70 && qBlue(p) < 70; }
bool Blue(QRgb p) { return qBlue(p) > 200 && qRed(p) < 70 && qGreen(p) < 70; }

class ProgramVideoStreamTest : public program_test::ProgramEnvironment {
protected:
    void SetUp() override
    {
        ProgramEnvironment::SetUp();
        Program = program_test::KymProgram();
        ASSERT_FALSE(Program.empty()) << "the kym program of this build is missing";
        for (const char* tool : {"Xvfb", "openbox", "xprop", "convert"})
            if (SearchPath(tool).empty())
                GTEST_SKIP() << tool << " is not installed";
        Screen = std::make_unique<program_test::TVirtualScreen>(Children, kScreenWidth, kScreenHeight);
        ASSERT_FALSE(Screen->Display.empty()) << "no virtual screen could be started";
        Env.push_back(std::make_unique<TScopedEnv>("DISPLAY", Screen->Display));
        Env.push_back(std::make_unique<TScopedEnv>("QT_QPA_PLATFORM", "xcb"));
        ASSERT_TRUE(program_test::StartWindowManager(Children, std::chrono::seconds(kWaitSeconds))) << "openbox did not come up on " << Screen->Display;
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
    int Kym = 0;
};

TEST_F(ProgramVideoStreamTest, AFlowingCameraIsAskedOnceAndEveryPictureReachesTheScreen)
{
    cameratest::TCamera camera;
    const std::string red = cameratest::MakeJpeg(Root + "red.jpg", "red");
    ASSERT_TRUE(camera.Start(Children, Root, 0.1, "flow", {red, cameratest::MakeJpeg(Root + "blue.jpg", "blue")}))
        << "the camera did not start";
    StartProgram(camera.Address());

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
    EXPECT_EQ(camera.Requests(), 1);

    const std::string log = cameratest::FileText(Root + "vidstream.log");
    const std::string length = std::to_string(std::filesystem::file_size(red));
    EXPECT_EQ(program_test::Occurrences(log, "Reconnecting"), 1) << log.substr(0, 4000);
    const std::vector<std::string> lines = {"Setting Boundary <frame>", "SubHeader: Content-Type: image/jpeg",
                                            "SubHeader: Content-Length: " + length, "Got " + length + " expected bytes",
                                            "Loading JPEG Image of " + length + " bytes"};
    for (const std::string& line : lines)
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log.substr(0, 4000);
}

} // namespace
} // namespace kym

// A web page entry of the schedule on the running program, under a window manager on a virtual X
// screen: the page fills the display area, where the page before it stood until then (no black
// or white screen while it loads); a web host that can't start says why in the status log.
// Screenshots are taken with ImageMagick's import; those of a failure are kept (the path is
// printed).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <QImage>
#include <QProcess>

#include "foundation/dutils_paths.h"
#include "model/uSched.h"
#include "model/uSchedFile.h"
#include "platform/rtl/streams.h"
#include "platform/sys/channel.h"
#include "platform/sys/shell.h"
#include "tests/common/wait_for.h"
#include "tests/display/program_helpers.h"
#include "tests/display/program_process_helpers.h"

namespace kym {
namespace {

using program_test::TScopedEnv;

// Every wait is this long at most: the web engine's first start on a loaded machine is slow.
constexpr int kWaitSeconds = 120;
// The display area of /RES=640,480 in the middle of the 1024x768 screen.
const QRect kArea(192, 144, 640, 480);

bool Green(QRgb p) { return qGreen(p) > 200 && qRed(p) < 70 && qBlue(p) < 70; }
bool Magenta(QRgb p) { return qRed(p) > 200 && qGreen(p) < 70 && qBlue(p) > 200; }

// The bounding box of the pixels that pass, and how many pass (within `within` when given).
struct TFound {
    QRect Box;
    long Count = 0;
};
TFound Find(const QImage& shot, bool (*test)(QRgb), const QRect& within = QRect())
{
    TFound found;
    const QRect where = within.isNull() ? shot.rect() : within & shot.rect();
    int left = shot.width(), top = shot.height(), right = -1, bottom = -1;
    for (int y = where.top(); y <= where.bottom(); ++y)
        for (int x = where.left(); x <= where.right(); ++x)
            if (test(shot.pixel(x, y))) {
                ++found.Count;
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right >= 0)
        found.Box = QRect(QPoint(left, top), QPoint(right, bottom));
    return found;
}

std::string Describe(const QRect& r)
{
    return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" + std::to_string(r.x()) + "+" +
           std::to_string(r.y());
}

class ProgramWebPageTest : public program_test::ProgramEnvironment {
protected:
    void SetUp() override
    {
        ProgramEnvironment::SetUp();
        Program = program_test::KymProgram();
        ASSERT_FALSE(Program.empty()) << "the kym program of this build is missing";
        for (const char* tool : {"Xvfb", "openbox", "xprop", "import"})
            if (SearchPath(tool).empty())
                GTEST_SKIP() << tool << " is not installed";
        Screen = std::make_unique<program_test::TVirtualScreen>(Children, 1024, 768);
        ASSERT_FALSE(Screen->Display.empty()) << "no virtual screen could be started";
        Env.push_back(std::make_unique<TScopedEnv>("DISPLAY", Screen->Display));
        Env.push_back(std::make_unique<TScopedEnv>("QT_QPA_PLATFORM", "xcb"));
        int wm = 0, code = 0;
        const bool managed = kymtest::WaitFor([&] {
            if (wm <= 0 || Children.Wait(wm, 0, code))
                wm = Children.Start({"openbox"});
            QProcess xprop;
            xprop.start("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
            return xprop.waitForFinished(30000) && xprop.readAllStandardOutput().contains("window id");
        }, std::chrono::seconds(kWaitSeconds));
        ASSERT_TRUE(managed) << "openbox did not come up on " << Screen->Display;
        const char* kept = std::getenv("KYM_TEST_SHOTS");
        Shots = (kept != nullptr && *kept ? std::string(kept) : std::filesystem::temp_directory_path().string()) +
                "/kym-web-" + std::to_string(getpid()) + "-";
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

    // The master schedule: a green picture the size of the display area for a few seconds, then
    // a local magenta web page for long enough to be looked at.
    void WriteSchedule()
    {
        const std::string picture = Root + "green.bmp";
        QImage image(kArea.size(), QImage::Format_RGB32);
        image.fill(QColor(0, 255, 0));
        ASSERT_TRUE(image.save(QString::fromStdString(picture)));
        const std::string page = Root + "magenta.html";
        std::ofstream(page) << "<html><body style=\"margin:0;background:#ff00ff\"></body></html>";
        Address = "file://" + page;
        TSchedChain schedule;
        auto* before = new TSched();
        before->Mode = smFile;
        before->SetFileName(picture);
        before->Parm = 4;
        AppendSched(schedule, before);
        auto* web = new TSched();
        web->Mode = smWebPage;
        web->Name = Address;
        web->Parm = 600;
        AppendSched(schedule, web);
        TFileStream stream(ExpandDataPath(".\\Schedule.scd"), fmCreate);
        kym::WriteSchedule(stream, schedule.get());
    }

    void StartKym()
    {
        Kym = Children.Start({Program, "/RES=640,480"});
        ASSERT_GT(Kym, 0);
    }

    std::string Program;
    program_test::TChildren Children;
    std::unique_ptr<program_test::TVirtualScreen> Screen;
    std::vector<std::unique_ptr<TScopedEnv>> Env;
    std::string Shots;
    std::string Address;
    int Kym = 0;
};

TEST_F(ProgramWebPageTest, ThePageFillsTheDisplayAreaAfterThePageBeforeIt)
{
    TScopedEnv sandbox("QTWEBENGINE_DISABLE_SANDBOX", "1"); // the engine's sandbox refuses root
    WriteSchedule();
    StartKym();
    // Screenshots from the green page on: each shows the green page or the web page in the
    // display area, never a black or white one, until the web page fills it.
    QImage shot;
    bool greenSeen = false, pageSeen = false;
    TFound green, page;
    int shots = 0;
    std::string between; // what a shot between the two pages showed in the display area instead
    std::string outside; // where the page showed outside the display area
    const long kAreaPixels = long(kArea.width()) * kArea.height();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
    while (!pageSeen && between.empty() && outside.empty() && std::chrono::steady_clock::now() < deadline) {
        shot = Screen->Shot(Shots + "shot.png");
        ++shots;
        if (shot.isNull())
            continue;
        const TFound g = Find(shot, Green, kArea);
        const TFound m = Find(shot, Magenta);
        const TFound mIn = Find(shot, Magenta, kArea);
        if (!greenSeen) {
            green = Find(shot, Green);
            greenSeen = green.Box == kArea && green.Count == kAreaPixels;
            continue;
        }
        if (m.Count != mIn.Count)
            outside = "magenta " + Describe(m.Box) + " (" + std::to_string(m.Count - mIn.Count) + " pixels outside)";
        else if (g.Count + mIn.Count != kAreaPixels)
            between = "green " + std::to_string(g.Count) + " pixels, magenta " + std::to_string(mIn.Count) +
                      " pixels, of " + std::to_string(kAreaPixels);
        else if (g.Count == 0)
            pageSeen = true;
        page = m;
    }
    const std::string kept = Shots + "last.png";
    if (!shot.isNull())
        shot.save(QString::fromStdString(kept));
    ASSERT_TRUE(greenSeen) << "the page before the web page never filled the display area " << Describe(kArea)
                           << " (green " << Describe(green.Box) << "; last screenshot " << kept << ")\n"
                           << program_test::LogText(Root, "Status");
    EXPECT_TRUE(outside.empty()) << "the page showed outside the display area " << Describe(kArea) << ": " << outside
                                 << " (screenshot " << kept << ")";
    EXPECT_TRUE(between.empty()) << "between the two pages the display area showed other than either: " << between
                                 << " (screenshot " << kept << ")";
    ASSERT_TRUE(pageSeen) << "the web page never showed alone in " << shots << " screenshots (last " << kept << ")\n"
                          << program_test::LogText(Root, "Status");
    EXPECT_EQ(page.Box, kArea) << "the page stands at " << Describe(page.Box) << ", the display area at "
                               << Describe(kArea) << " (screenshot " << kept << ")";
    EXPECT_EQ(page.Count, kAreaPixels) << "the page does not fill the display area";
    EXPECT_EQ(program_test::Occurrences(program_test::LogText(Root, "Status"), "Error displaying web page"), 0)
        << program_test::LogText(Root, "Status");
    if (!HasFailure())
        std::filesystem::remove(kept);
    std::filesystem::remove(Shots + "shot.png");
}

// As root the engine does not start with its sandbox on; the status log says so and why.
TEST_F(ProgramWebPageTest, AWebHostThatCantStartSaysWhyInTheStatusLog)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the engine's sandbox refuses only root";
    // The engine turns its sandbox off when the variable is there at all.
    TScopedEnv sandbox("QTWEBENGINE_DISABLE_SANDBOX", "");
    unsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    TScopedEnv flags("QTWEBENGINE_CHROMIUM_FLAGS", "");
    WriteSchedule();
    StartKym();
    const std::string said = "Error displaying web page " + Address + ": the web host ";
    ASSERT_TRUE(program_test::WaitForLog(Root, "Status", said, 1, kWaitSeconds * 1000))
        << program_test::LogText(Root, "Status");
    const std::string status = program_test::LogText(Root, "Status");
    EXPECT_NE(status.find("the web engine does not run as root with its sandbox on"), std::string::npos) << status;
}

} // namespace
} // namespace kym

// "/SHOWLEAKS" on the built program: when it ends after playing a page, the debug log holds
// the report of the counted objects (pages, lines, phrases, pictures, images, players...)
// still alive; without the switch there is no report.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <QImage>

#include "foundation/dutils_paths.h"
#include "foundation/uConfig.h"
#include "foundation/uOEM.h"
#include "model/uSched.h"
#include "model/uSchedFile.h"
#include "platform/rtl/streams.h"
#include "platform/sys/channel.h"
#include "platform/sys/registry.h"
#include "tests/display/program_helpers.h"
#include "tests/display/program_process_helpers.h"

namespace kym {
namespace {

namespace fs = std::filesystem;

// Upper limit in seconds for the page to appear. The wait polls every 100 ms and stops as soon as
// the page is tracked, so a quick start does not cost the full time.
constexpr int kStartSeconds = 120;
constexpr int kEndMs = 60000;

// A file that cannot be opened reads as an empty string, so a missing log fails the search for a
// report but passes the check that there is none.
std::string FileText(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

class ProgramLeaksTest : public program_test::ProgramEnvironment {};

TEST_F(ProgramLeaksTest, ShowLeaksReportsTheCountedObjectsLeftAtExitInTheDebugLog)
{
    const std::string program = program_test::KymProgram();
    ASSERT_FALSE(program.empty()) << "the kym program of this build is missing";
    const AnsiString picture = ExpandDataPath(".\\page.bmp");
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkBlue);
    ASSERT_TRUE(image.save(QString::fromStdString(picture)));
    {
        // The block closes the schedule file before the program is started to read it.
        TSchedChain schedule;
        auto* entry = new TSched();
        entry->Mode = smFile;
        entry->SetFileName(picture);
        // An hour, far beyond the 120 s start limit, so the page is still playing when the test
        // asks the program to close.
        entry->Parm = 3600;
        AppendSched(schedule, entry);
        TFileStream stream(ExpandDataPath(".\\Schedule.scd"), fmCreate);
        WriteSchedule(stream, schedule.get());
    }
    {
        TRegistry settings(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(settings.OpenKey(GetRegKey(), true));
        // These two settings make the program write each display to a file in the log folder,
        // which the loop below polls.
        settings.WriteInteger("TrackingDevices", tdDisk);
        settings.WriteInteger("TrackingMethod", tmEveryDisplay);
    }
    const std::string log = Root + "DEBUG.LOG";
    const std::string logFolder = Root + "Log/";

    for (const bool showLeaks : {true, false}) {
        SCOPED_TRACE(showLeaks ? "/SHOWLEAKS" : "without the switch");
        // Both passes share one root folder. A log left by the first pass would show its report to
        // the second, and an old tracking file would make the page count as shown at once.
        fs::remove(log);
        fs::remove_all(logFolder);
        program_test::TChildren children;
        std::vector<AnsiString> argv{program, "/NOCLIP"};
        if (showLeaks)
            argv.push_back("/SHOWLEAKS");
        const int pid = children.Start(argv);
        ASSERT_GT(pid, 0);
        // Ended once the page is on the screen, as the tracking file says.
        const auto tracked = [&] {
            std::error_code ec;
            // The folder was just removed and may not exist yet. With the error code, opening it
            // then gives an empty range instead of an exception.
            for (const fs::directory_entry& e : fs::directory_iterator(logFolder, ec))
                if (FileText(e.path().string()).find("page.bmp") != std::string::npos)
                    return true;
            return false;
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStartSeconds);
        while (std::chrono::steady_clock::now() < deadline && !tracked())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Looked up once more after the loop, so a page tracked right at the deadline still
        // counts.
        ASSERT_TRUE(tracked()) << "the page was never shown";

        ASSERT_EQ(program_test::AskUntil(ProgramChannelPath(0), "CLOSE", "1", kEndMs), "1");
        int code = -1;
        ASSERT_TRUE(children.Wait(pid, kEndMs, code)) << "kym did not end";
        EXPECT_EQ(code, 0);
        const std::string text = FileText(log);
        // With the switch, the report must be written even when nothing is left alive, and must
        // say so. Without it, the bare words "Leak report" are searched, so a report with any
        // result fails.
        if (showLeaks)
            EXPECT_NE(text.find(" Leak report: no counted objects left at exit\r\n"), std::string::npos) << text;
        else
            EXPECT_EQ(text.find("Leak report"), std::string::npos) << text;
    }
}

} // namespace
} // namespace kym

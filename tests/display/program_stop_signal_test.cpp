// The built program stopped by a signal while it plays a page: SIGTERM (a service manager
// stopping the display) and SIGINT (Ctrl+C) end it as Quit does, with status 0 and its
// tracking file closed off; an access password set for Quit is not asked for.
#include <gtest/gtest.h>

#include <signal.h>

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
#include "platform/sys/paths.h"
#include "platform/sys/registry.h"
#include "platform/sys/shell.h"
#include "tests/display/program_helpers.h"
#include "tests/display/program_process_helpers.h"

namespace kym {
namespace {

namespace fs = std::filesystem;

// Generous for a loaded machine: the program shows its splash for at least three seconds.
constexpr int kStartSeconds = 120;
constexpr int kEndMs = 60000;

// The text of the tracking file in the log folder (line ends as "\n"), or "".
std::string TrackingText(const std::string& logFolder)
{
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(logFolder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find("Tracking") == std::string::npos || entry.path().extension() != ".Log")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        std::string text = all.str();
        std::erase(text, '\r');
        return text;
    }
    return {};
}

class StopSignalTest : public program_test::ProgramEnvironment {};

TEST_F(StopSignalTest, AStopSignalEndsThePlayingProgramWithZeroAndItsTrackingClosed)
{
    const std::string program = program_test::KymProgram();
    ASSERT_FALSE(program.empty()) << "the kym program of this build is missing";
    const AnsiString picture = ExpandDataPath(".\\page.bmp");
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    ASSERT_TRUE(image.save(QString::fromStdString(picture)));
    {
        TSchedChain schedule;
        auto* entry = new TSched();
        entry->Mode = smFile;
        entry->SetFileName(picture);
        entry->Parm = 3600;
        AppendSched(schedule, entry);
        TFileStream stream(ExpandDataPath(".\\Schedule.scd"), fmCreate);
        WriteSchedule(stream, schedule.get());
    }
    {
        TRegistry settings(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(settings.OpenKey(GetRegKey(), true));
        settings.WriteInteger("TrackingDevices", tdDisk);
        settings.WriteInteger("TrackingMethod", tmEveryDisplay);
    }
    const std::string logFolder = Root + "Log/";

    struct Case {
        int Signal;
        bool Password;
    };
    for (const Case& c : {Case{SIGTERM, false}, Case{SIGINT, false}, Case{SIGTERM, true}}) {
        SCOPED_TRACE(std::string(c.Signal == SIGTERM ? "SIGTERM" : "SIGINT") + (c.Password ? " with a password" : ""));
        {
            // Nobody is there to type the password a service manager's stop would be asked for.
            TRegistry settings(HKEY_LOCAL_MACHINE);
            ASSERT_TRUE(settings.OpenKey(GetRegKey(), true));
            settings.WriteBool("PasswordOn", c.Password);
            settings.WriteString("Password", "uftu");
        }
        fs::remove_all(logFolder);
        program_test::TChildren children;
        const int pid = children.Start({program, "/NOCLIP"});
        ASSERT_GT(pid, 0);
        // Stopped once the page is on screen, as the tracking file says.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStartSeconds);
        while (std::chrono::steady_clock::now() < deadline && TrackingText(logFolder).find("page.bmp") == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_NE(TrackingText(logFolder).find("page.bmp"), std::string::npos) << "the page was never tracked";

        ASSERT_EQ(::kill(pid, c.Signal), 0);
        int code = -1;
        ASSERT_TRUE(children.Wait(pid, kEndMs, code)) << "kym did not end on the signal";
        EXPECT_EQ(code, 0);
        const std::string tracking = TrackingText(logFolder);
        const std::string ending = " Tracking ended\n---\n";
        ASSERT_GE(tracking.size(), ending.size()) << tracking;
        EXPECT_EQ(tracking.substr(tracking.size() - ending.size()), ending) << tracking;
    }
}

} // namespace
} // namespace kym

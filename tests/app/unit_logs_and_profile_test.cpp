// What the started program writes for its operator: the configuration profile names what plays
// the display's movies (the movie host installed with the program, or Qt Multimedia in the
// program where there is none), and the System log carries no developer's traces of the
// editor's commands without /DEBUG.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "editor/uKymTextEditor.h"
#include "foundation/uBase.h"
#include "foundation/uDebug.h"
#include "foundation/ui/uBaseWindows.h"
#include "platform/sys/dynlib.h"
#include "platform/sys/files.h"
#include "platform/sys/paths.h"
#include "tests/app/started_program.h"

namespace kym::unit_logs_and_profile {
namespace {

using started_program::StartedProgram;

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class UnitLogsAndProfile : public StartedProgram {
protected:
    void TearDown() override
    {
        SetInstalledPluginFolders({});
        StartedProgram::TearDown();
    }
    // The profile's "Media Player: " line, without its label.
    std::string ProfileMediaPlayer()
    {
        const std::string file = Root + "profile.txt";
        WriteConfigurationProfile(file);
        const std::string text = ReadAll(file);
        const std::string label = "\r\nMedia Player: ";
        const size_t at = text.find(label);
        if (at == std::string::npos)
            return "(no line) " + text;
        const size_t from = at + label.size();
        return text.substr(from, text.find("\r\n", from) - from);
    }
};

TEST_F(UnitLogsAndProfile, TheProfileNamesWhatPlaysTheMovies)
{
    // The movie host installed with the program plays them.
    const std::string folder = Root + "plugins/";
    ASSERT_TRUE(ForceDirectories(folder));
    const std::string host = folder + "kymmoviehost";
    ASSERT_TRUE(WriteFileAtomic(host, "#!/bin/sh\nexec cat >/dev/null\n"));
    ASSERT_EQ(chmod(host.c_str(), 0755), 0);
    SetInstalledPluginFolders({folder});
    std::string named = ProfileMediaPlayer();
    EXPECT_EQ(named.substr(0, host.size() + 1), host + " ") << named;
    EXPECT_NE(named.find("(Qt Multimedia "), std::string::npos) << named;

    // A host others may replace is not run: the movies play in the program.
    ASSERT_EQ(chmod(host.c_str(), 0777), 0);
    named = ProfileMediaPlayer();
    EXPECT_EQ(named, "Qt Multimedia " + std::string(qVersion()) + " in " + ProgramFileName());

    SetInstalledPluginFolders({});
    EXPECT_EQ(ProfileMediaPlayer(), "Qt Multimedia " + std::string(qVersion()) + " in " + ProgramFileName());
}

TEST_F(UnitLogsAndProfile, TheEditorsForecastCommandLeavesNoTraceWithoutDebug)
{
    ASSERT_FALSE(Debug->Enabled()) << "the test runs without /DEBUG";
    const std::string systemLog = GetLogFileName("System", true);
    Debug->Log("before the editors", true);
    {
        // The crawl editor hides the weather commands; the page editor offers them.
        TKymTextEditor crawls(nullptr, false, 1);
        TKymTextEditor pages(nullptr, false, 0);
        pages.SetActionAvailable("actForecast", true);
        pages.SetActionEnabled("actForecast", false);
    }
    Debug->Log("after the editors", true);
    const std::string text = ReadAll(systemLog);
    ASSERT_NE(text.find("after the editors"), std::string::npos) << "the System log is not where the lines go";
    EXPECT_EQ(text.find("Setting forecast"), std::string::npos) << text;
}

} // namespace
} // namespace kym::unit_logs_and_profile

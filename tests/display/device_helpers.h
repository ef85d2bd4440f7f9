// Device-host tests: a scratch plug-in folder that the loader trusts, recording plug-ins
// copied into it under family names, a private registry and settings object, and the
// recorder's log.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "display/uMain.h"
#include "foundation/uConfig.h"
#include "tests/display/display_helpers.h"

namespace kym::displaytest {

class DeviceTest : public DisplayTest {
protected:
    void SetUp() override
    {
        DisplayTest::SetUp();
        Plugins = Root + "plugins/";
        ASSERT_TRUE(ForceDirectories(Plugins));
        ::chmod(Plugins.c_str(), 0700);
        ::chmod(Root.c_str(), 0700);
        ForceDirectories(Root + "reg");
        setenv("KYM_REGISTRY_DIR", (Root + "reg").c_str(), 1);
        RecLog = Root + "rec.log";
        setenv("KYM_REC_LOG", RecLog.c_str(), 1);
        SavedPluginFolder = PluginFolder;
        PluginFolder = Plugins;
        SavedConfig = Config;
        Config = &Settings;
    }

    void TearDown() override
    {
        Config = SavedConfig;
        PluginFolder = SavedPluginFolder;
        for (const char* name : {"KYM_REC_LOG", "KYM_REC_INIT_FAIL", "KYM_REC_REFUSE", "KYM_REC_TEST",
                                 "KYM_REC_FLAGS", "KYM_REC_NAME", "KYM_REC_DECK", "KYM_REGISTRY_DIR"})
            unsetenv(name);
        DisplayTest::TearDown();
    }

    // Copies a recording plug-in variant ("full", "plain", "noinit") in as name.
    void AddRecorder(const std::string& name, const std::string& variant = "full")
    {
        AddFile(std::string(KYM_RECPLUGIN_DIR) + "/recplugin_" + variant + ".so", name);
    }
    void AddFile(const std::string& from, const std::string& name)
    {
        std::filesystem::copy_file(from, Plugins + name, std::filesystem::copy_options::overwrite_existing);
        ::chmod((Plugins + name).c_str(), 0755);
    }

    // The recorder's lines so far, without the library name, and forgets them.
    std::vector<std::string> Calls()
    {
        std::vector<std::string> lines;
        std::ifstream in(RecLog);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line.substr(line.find(' ') + 1));
        std::filesystem::remove(RecLog);
        return lines;
    }
    // The recorder's raw lines ("<library> <call> ...") without forgetting them.
    std::vector<std::string> RawCalls()
    {
        std::vector<std::string> lines;
        std::ifstream in(RecLog);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    AnsiString Plugins;
    AnsiString RecLog;
    AnsiString SavedPluginFolder;
    TConfig* SavedConfig = nullptr;
    TConfig Settings;
};

} // namespace kym::displaytest

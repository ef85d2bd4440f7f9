// Shared pieces of the program's tests: one application object, a private data root,
// registry, runtime folder and channel scope per test, and a fixed display area.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/uDisplayArea.h"
#include "platform/rtl/types.h"
#include "platform/sys/paths.h"
#include "platform/sys/process.h"
#include "tests/foundation/controls_helpers.h"

namespace kym::program_test {

using controls_test::EnsureApp;
using controls_test::PumpUntil;
using controls_test::WhenModal;

// Sets an environment variable for the life of the object and puts the old value back.
class TScopedEnv {
public:
    // The old value is copied before setenv, which may invalidate the pointer from getenv. FHad
    // tells an unset variable from an empty one, so the destructor can unset it again.
    TScopedEnv(const char* name, const std::string& value) : FName(name)
    {
        if (const char* old = getenv(name)) {
            FHad = true;
            FOld = old;
        }
        setenv(name, value.c_str(), 1);
    }
    ~TScopedEnv()
    {
        if (FHad)
            setenv(FName, FOld.c_str(), 1);
        else
            unsetenv(FName);
    }
    TScopedEnv(const TScopedEnv&) = delete;
    TScopedEnv& operator=(const TScopedEnv&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object, as a string literal does.
    const char* FName;
    bool FHad = false;
    std::string FOld;
};

// A derived fixture calls this SetUp before its own steps and this TearDown after them, because
// its paths and variables must hold for all that lies between.
class ProgramEnvironment : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApp();
        std::string pattern = (std::filesystem::temp_directory_path() / "kym-program-XXXXXX").string();
        // mkdtemp writes the name it chose into the string itself, and the later lines build on
        // that.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Dir = pattern + "/";
        Root = Dir + "data/";
        std::filesystem::create_directories(Root);
        std::filesystem::create_directories(Dir + "registry");
        std::filesystem::create_directories(Dir + "runtime");
        // The XDG rules want the runtime folder open to its owner alone.
        chmod((Dir + "runtime").c_str(), 0700);
        FEnv.emplace_back(std::make_unique<TScopedEnv>("KYM_DATA_ROOT", Root));
        FEnv.emplace_back(std::make_unique<TScopedEnv>("KYM_REGISTRY_DIR", Dir + "registry"));
        FEnv.emplace_back(std::make_unique<TScopedEnv>("XDG_RUNTIME_DIR", Dir + "runtime"));
        FEnv.emplace_back(std::make_unique<TScopedEnv>("XDG_CONFIG_HOME", Dir + "config"));
        // The unique folder name also serves as the scope, which gives each test its own.
        FEnv.emplace_back(std::make_unique<TScopedEnv>("KYM_IPC_SCOPE", std::filesystem::path(pattern).filename().string()));
        FKeptArea = DisplayAreaRect;
        FKeptAreaSet = DisplayAreaSet;
        SetParams({"kym"});
    }

    void TearDown() override
    {
        DisplayAreaRect = FKeptArea;
        DisplayAreaSet = FKeptAreaSet;
        SetParams({"kym"});
        // Restores the environment. The five names differ, so the order in which the objects go
        // does not matter.
        FEnv.clear();
        std::error_code ec;
        // Leaves the folder first, in case a test made it the current one. Errors go into ec, so a
        // failed clean-up does not throw.
        std::filesystem::current_path(std::filesystem::temp_directory_path(), ec);
        std::filesystem::remove_all(Dir, ec);
    }

    std::string Dir;
    std::string Root;

private:
    std::vector<std::unique_ptr<TScopedEnv>> FEnv;
    TRect FKeptArea;
    bool FKeptAreaSet = false;
};

} // namespace kym::program_test

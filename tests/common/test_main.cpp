#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// CTest runs every suite of tests as a process of its own, many at once. Each process gets a
// user configuration folder (the user's registry files), a runtime folder (the programs' channel
// sockets) and a scope for shared memory and named events of its own, so that tests which do
// not set their own never meet another process's, nor the files of the user running them. Tests
// that need particular ones still set them. A test program that a test starts (in a role of
// its own) keeps what it inherits, so that it meets the test that started it.
class TPrivateUserFolders {
public:
    TPrivateUserFolders()
    {
        if (const char* inherited = std::getenv("KYM_TEST_PROCESS_FOLDER"); inherited != nullptr && *inherited != '\0')
            return;
        std::string pattern = (std::filesystem::temp_directory_path() / "kym-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            return;
        FDir = pattern;
        FOwner = getpid();
        setenv("KYM_TEST_PROCESS_FOLDER", FDir.c_str(), 1);
        std::filesystem::create_directories(FDir + "/config");
        setenv("XDG_CONFIG_HOME", (FDir + "/config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", FDir.c_str(), 1);
        setenv("KYM_IPC_SCOPE", std::filesystem::path(FDir).filename().c_str(), 1);
    }
    ~TPrivateUserFolders()
    {
        std::error_code ec;
        if (!FDir.empty() && getpid() == FOwner)   // not in a forked child that ends
            std::filesystem::remove_all(FDir, ec);
    }

private:
    std::string FDir;
    pid_t FOwner = 0;
};

} // namespace

int main(int argc, char** argv)
{
    // Widgets and painters in tests draw off-screen unless a test asks for X11 itself.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Static, so that the folder also goes when a test ends the process with exit().
    static TPrivateUserFolders folders;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// The status log a unit sends is the file its System Log window writes, also when a new log
// period has begun since the window was given its file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <QApplication>

#include "foundation/ui/fLogWindow.h"
#include "foundation/ui/uLogWindow.h"
#include "platform/sys/paths.h"
#include "remote/uThreadComm.h"

namespace kym {
namespace {

namespace fs = std::filesystem;

void EnsureApplication()
{
    if (QCoreApplication::instance() != nullptr)
        return;
    static int argc = 1;
    static char name[] = "remote_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

TEST(RemoteStatusLog, AUnitSendsTheFileItsSystemLogWindowWrites)
{
    EnsureApplication();
    const fs::path root = fs::temp_directory_path() / ("kym_statuslog_" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "Log");
    SetDataRoot(root.string() + "/");
    // The window's file carries the period it was given at start-up, not today's.
    const fs::path written = root / "Log" / "20990104-Status000000.Log";
    std::ofstream(written) << "a line of an earlier period\r\n";
    {
        TfrmLogWindow window;
        window.LogWindow1->SetOutputFile(written.string());
        SetSystemLogWindow(&window);

        TEngineSettings settings;
        TThreadComm unit(settings);
        ASSERT_TRUE(unit.Listen(0, "127.0.0.1"));
        std::atomic<bool> done{false};
        AnsiString got;
        int32_t cleared = 0;
        std::thread caller([&] {
            TEngineSettings mine;
            mine.Caller = true;
            TThreadComm engine(mine);
            if (engine.ConnectTo("127.0.0.1", unit.Port())) {
                got = engine.RequestStatus();
                if (!got.empty())
                    std::filesystem::copy_file(got, got + ".kept");
                cleared = engine.ClearRemoteStatus();
                engine.SendDisconnect();
            }
            done = true;
        });
        // The unit asks the window in this (the user-interface) thread.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        while (!done && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        caller.join();
        // The unit's sessions may still ask the window while they end: this thread keeps
        // serving until they have.
        std::atomic<bool> stopped{false};
        std::thread stopper([&] {
            unit.Stop();
            stopped = true;
        });
        while (!stopped)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        stopper.join();
        SetSystemLogWindow(nullptr);

        ASSERT_FALSE(got.empty()) << "no status log arrived";
        EXPECT_EQ(fs::path(got).filename(), written.filename());
        std::ifstream in(got + ".kept");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "a line of an earlier period\r\n");
        EXPECT_NE(fs::path(got), written) << "the caller's copy has a folder of its own";
        // "Clear Remote Status" deletes that same file.
        EXPECT_EQ(cleared, rsACK);
        EXPECT_FALSE(fs::exists(written));
    }
    SetDataRoot("");
    fs::remove_all(root);
}

} // namespace
} // namespace kym

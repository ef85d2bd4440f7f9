// The web host as kym runs it, a process of its own: once kym closes its input (the schedule
// left the page, or kym is gone), the host ends by itself, and the web engine's processes with
// it; nothing has to kill it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "tests/common/wait_for.h"

extern char** environ;

namespace kym {
namespace webhost_pipe_test {

// Reads the host's output until a line begins with `prefix`; false at the deadline or its end.
bool ReadLineStarting(int fd, const std::string& prefix, std::string& all)
{
    const auto until = std::chrono::steady_clock::now() + kymtest::kGenerousWait;
    while (std::chrono::steady_clock::now() < until) {
        size_t start = 0;
        for (size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1)
            if (all.compare(start, prefix.size(), prefix) == 0)
                return true;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buffer[512];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        all.append(buffer, size_t(n));
    }
    return false;
}

} // namespace webhost_pipe_test

TEST(WebHostPipe, TheHostEndsByItselfWhenItsInputCloses)
{
    const std::string host = std::string(KYM_WEB_MODULE_DIR) + "/kymwebhost";
    ASSERT_EQ(access(host.c_str(), X_OK), 0) << host;
    int input[2], output[2];
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0 && strncmp(*e, "QTWEBENGINE_DISABLE_SANDBOX=", 28) != 0)
            env.emplace_back(*e);
    env.emplace_back("QT_QPA_PLATFORM=offscreen");
    // As root (as CI runs) Chromium's sandbox must be off.
    env.emplace_back("QTWEBENGINE_DISABLE_SANDBOX=1");
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv{const_cast<char*>(host.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, host.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    close(output[1]);

    std::string said;
    const bool started = webhost_pipe_test::ReadLineStarting(output[0], "window ", said);
    EXPECT_TRUE(started) << said;
    // kym lets the page go: it closes the host's input and waits.
    close(input[1]);
    int status = 0;
    const bool ended = kymtest::WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(output[0]);
    EXPECT_TRUE(ended) << "the host went on after its input closed";
    if (ended)
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace kym

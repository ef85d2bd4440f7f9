// A command-line tool run by the remote tests in a session of its own: no terminal to ask at,
// nothing on its input, its output and errors together.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/wait_for.h"
#include "tests/remote/remote_peers.h"

namespace kym::remotetest {

struct TToolRun {
    int Code = -1;
    std::string Output;
};

// Runs `args` (the program first) with its output and errors written to `out`; its exit code
// and what it wrote. A tool that does not end in time is killed and has code -1.
inline TToolRun RunDetached(std::vector<std::string> args, const fs::path& out)
{
    std::vector<char*> argv;
    for (auto& s : args)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    TToolRun run;
    EXPECT_EQ(posix_spawn(&pid, args.front().c_str(), &actions, &attributes, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    int status = 0;
    if (!kymtest::WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return run;
    }
    run.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.Output = ReadAll(out);
    return run;
}

} // namespace kym::remotetest

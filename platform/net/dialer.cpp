/*
 * Runs an external program with its standard streams on pipes and gathers what it writes. Start
 * spawns it and hands over the input; Poll collects output and asks, without blocking, whether it
 * has ended; Wait repeats Poll up to a deadline, and Kill builds on Wait. A positive FPid means a
 * child not yet reaped; afterwards Poll keeps answering the stored code.
 */
#include "platform/net/dialer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

extern char** environ;

namespace kym {

namespace {

constexpr size_t kMaxOutput = 1024 * 1024;

// Takes what is there now: on a non-blocking pipe with nothing waiting, read fails and the
// descriptor stays open. At end of file it is closed and set to -1, which later calls skip.
void ReadInto(int& fd, AnsiString& into)
{
    if (fd < 0)
        return;
    char buf[4096];
    for (;;) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r > 0) {
            // Past the limit the data is still read but dropped, so the child does not stall on a
            // full pipe. The last piece added may overshoot the limit by up to 4095 bytes.
            if (into.size() < kMaxOutput)
                into.append(buf, size_t(r));
            continue;
        }
        if (r == 0) {
            ::close(fd);
            fd = -1;
        }
        return;
    }
}

} // namespace

TCommandRun::~TCommandRun()
{
    // Comes before the closing, as Kill still drains these pipes while it waits.
    Kill();
    if (FOut >= 0)
        ::close(FOut);
    if (FErr >= 0)
        ::close(FErr);
}

bool TCommandRun::Start(const std::vector<AnsiString>& argv, const AnsiString& input)
{
    if (argv.empty() || argv[0].empty())
        return false;
    int in[2], out[2], err[2];
    // Close-on-exec keeps the original pipe ends out of the child; with a copy of its own input's
    // write end it would never see end of input. The copies dup2 makes as 0, 1 and 2 stay open
    // across exec.
    if (::pipe2(in, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        for (int fd : {in[0], in[1], out[0], out[1]})
            ::close(fd);
        return false;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child would inherit this thread's signal mask; an empty one ensures a blocked SIGTERM is
    // not passed on.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    std::vector<char*> args;
    for (const AnsiString& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int rc = ::posix_spawnp(&FPid, args[0], &fa, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The child's ends are closed here by now; a write end kept open would keep these reads from
    // reaching end of file.
    FOut = out[0];
    FErr = err[0];
    ::fcntl(FOut, F_SETFL, O_NONBLOCK);
    ::fcntl(FErr, F_SETFL, O_NONBLOCK);
    if (rc != 0) {
        // After a failed spawn the pid is unspecified, and Kill must not signal a stray number.
        FPid = -1;
        ::close(in[1]);
        return false;
    }
    // The input is small (a password line): it fits the pipe at once.
    ::signal(SIGPIPE, SIG_IGN);
    size_t done = 0;
    // A write may take part of the data, so it goes on from done. If the child has closed its
    // input, the rest is dropped and the start still counts. Closing the pipe afterwards gives the
    // child its end of input.
    while (done < input.size()) {
        ssize_t w = ::write(in[1], input.data() + done, input.size() - done);
        if (w <= 0)
            break;
        done += size_t(w);
    }
    ::close(in[1]);
    FEnded = false;
    return true;
}

void TCommandRun::Drain()
{
    ReadInto(FOut, FOutput);
    ReadInto(FErr, FErrors);
}

bool TCommandRun::Poll(int& code)
{
    Drain();
    if (FPid <= 0) {
        code = FCode;
        return true;
    }
    int status = 0;
    pid_t r = ::waitpid(FPid, &status, WNOHANG);
    if (r == FPid) {
        // Death by a signal is reported as shells do: SIGTERM (15) gives 143, while a plain
        // exit(3) gives 3.
        FCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        FEnded = true;
        // Once reaped, the number may be given to another process, so it must not be used again.
        FPid = -1;
        // What the program wrote just before it ended.
        for (int i = 0; i < 50 && (FOut >= 0 || FErr >= 0); ++i) {
            // Bounded to about 50 * 2 ms = 100 ms, since a process the child left behind can hold
            // the pipes open.
            Drain();
            if (FOut >= 0 || FErr >= 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        code = FCode;
        return true;
    }
    return false;
}

bool TCommandRun::Wait(int milliseconds, int& code)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!Poll(code)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // Wakes on output, or after 10 ms to look for an exit that no pipe announces. poll skips
        // negative descriptors, so closed pipes do no harm here.
        pollfd p[2] = {{FOut, POLLIN, 0}, {FErr, POLLIN, 0}};
        ::poll(p, 2, 10);
    }
    return true;
}

void TCommandRun::Kill()
{
    if (FPid > 0) {
        ::kill(FPid, SIGTERM);
        int code;
        // Wait also reaps the child, so no zombie remains when it ends in time; SIGKILL follows
        // for one that ignores SIGTERM for two seconds.
        if (!Wait(2000, code)) {
            ::kill(FPid, SIGKILL);
            Wait(2000, code);
        }
    }
}

// Walks each text backwards line by line, errors first, and turns to the output when the errors
// hold nothing but blank lines. For "busy\r\nfailed \n\n" two empty lines are skipped and "failed"
// is returned, its trailing blank removed.
AnsiString TCommandRun::LastErrorLine() const
{
    for (const AnsiString* text : {&FErrors, &FOutput}) {
        size_t end = text->size();
        while (end > 0) {
            size_t start = text->find_last_of('\n', end - 1);
            size_t from = start == AnsiString::npos ? 0 : start + 1;
            AnsiString line = text->substr(from, end - from);
            while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                line.pop_back();
            if (!line.empty())
                return line;
            if (start == AnsiString::npos)
                break;
            end = start;
        }
    }
    return AnsiString();
}

} // namespace kym

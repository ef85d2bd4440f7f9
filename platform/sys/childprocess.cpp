#include "platform/sys/childprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace kym {

namespace {

// Frees the spawn settings on every path out.
class TSpawnSettings {
public:
    TSpawnSettings()
    {
        posix_spawnattr_init(&Attr);
        posix_spawn_file_actions_init(&Actions);
    }
    ~TSpawnSettings()
    {
        posix_spawn_file_actions_destroy(&Actions);
        posix_spawnattr_destroy(&Attr);
    }
    TSpawnSettings(const TSpawnSettings&) = delete;
    TSpawnSettings& operator=(const TSpawnSettings&) = delete;

    posix_spawnattr_t Attr;
    posix_spawn_file_actions_t Actions;
};

} // namespace

int StartChildProcess(const TChildProcessOptions& options)
{
    if (options.Argv.empty() || options.Argv[0].empty()) {
        errno = EINVAL;
        return -1;
    }
    std::vector<char*> args;
    for (const AnsiString& arg : options.Argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    TSpawnSettings settings;
    // The child starts with default signal handling and no blocked signals, whatever this
    // process has set for itself.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&settings.Attr, &none);
    posix_spawnattr_setsigdefault(&settings.Attr, &all);
    short spawnFlags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.NewProcessGroup) {
        posix_spawnattr_setpgroup(&settings.Attr, 0);
        spawnFlags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&settings.Attr, spawnFlags);
    int firstClosed = kInheritedHandleNumber;
    int spare = -1;
    if (options.InheritedHandle >= 0) {
        // dup2 onto the number gives the child a copy without close-on-exec. A handle that
        // already has that number is copied elsewhere first, as dup2 onto itself may leave
        // its close-on-exec flag standing.
        int from = options.InheritedHandle;
        if (from == kInheritedHandleNumber) {
            spare = ::fcntl(from, F_DUPFD_CLOEXEC, kInheritedHandleNumber + 1);
            if (spare < 0)
                return -1;
            from = spare;
        }
        posix_spawn_file_actions_adddup2(&settings.Actions, from, kInheritedHandleNumber);
        firstClosed = kInheritedHandleNumber + 1;
    }
    posix_spawn_file_actions_addclosefrom_np(&settings.Actions, firstClosed);
    if (!options.CurrentDir.empty())
        posix_spawn_file_actions_addchdir_np(&settings.Actions, options.CurrentDir.c_str());

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, args[0], &settings.Actions, &settings.Attr, args.data(), environ);
    if (spare >= 0)
        ::close(spare);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return int(pid);
}

void ReapChildInBackground(int pid)
{
    if (pid <= 0)
        return;
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

TProcessWatch::~TProcessWatch()
{
    Close();
}

void TProcessWatch::Watch(int pid)
{
    Close();
    if (pid <= 0) {
        FGone = true;
        FPid = 0;
        return;
    }
    FPid = pid;
    FHandle = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    if (FHandle < 0 && errno == ESRCH)
        FGone = true;
}

void TProcessWatch::Close()
{
    if (FHandle >= 0)
        ::close(FHandle);
    FHandle = -1;
    FPid = 0;
    FGone = false;
}

bool TProcessWatch::Ended() const
{
    if (FGone)
        return true;
    if (FHandle >= 0) {
        // A process descriptor becomes readable when its process ends.
        pollfd item{FHandle, POLLIN, 0};
        return ::poll(&item, 1, 0) == 1;
    }
    // Kernels without process descriptors: the id alone.
    return FPid > 0 && ::kill(pid_t(FPid), 0) < 0 && errno == ESRCH;
}

bool EndWithParent(int parentPid)
{
    if (parentPid <= 0 || ::getppid() != pid_t(parentPid))
        return false;
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0)
        return false;
    // The parent may have ended between the first look and the request.
    return ::getppid() == pid_t(parentPid);
}

} // namespace kym

// kymremote: a command-line caller of the remote packet protocol, and (serve) a headless unit
// answering on 127.0.0.1. Local files live under --root, apart from a file to put named by an
// ordinary path (relative to the current folder); remote names are in stored form
// (".\Pages\a.mvq").
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/dutils_paths.h"
#include "foundation/dutils_restart.h"
#include "foundation/uBase.h"
#include "platform/sys/files.h"
#include "platform/sys/paths.h"
#include "platform/sys/system.h"
#include "remote/uBatch.h"
#include "remote/uCommunications.h"
#include "remote/uRemotePaths.h"
#include "remote/uRemoteRecords.h"
#include "remote/uSoftwareUpdate.h"
#include "remote/uThreadComm.h"

using namespace kym;

namespace {
volatile sig_atomic_t Stopping = 0;

int Usage()
{
    fprintf(stderr,
            "usage: kymremote [--engine threaded|main] [--password PW] [--unit N] --root DIR HOST:PORT REQUEST\n"
            "       REQUEST: hello | dir PATTERN | get REMOTE [LOCAL] | put LOCAL [REMOTE] |\n"
            "                put-deps LOCAL [REMOTE] | delete NAME | status | profile | command TEXT | batch FILE |\n"
            "                update [PROGRAM] (this program, or PROGRAM, and the *.so beside it, signed, as\n"
            "                \"Update Remote Software\")\n"
            "       put's LOCAL: a path from the current folder, else a name under --root (\".\\Pages\\a.mvq\")\n"
            "       kymremote serve [--engine threaded|main] --port P --root DIR [--password PW] [--unit N]"
            " [--seconds S] [--bind ADDRESS]\n"
            "       (a unit listens on 127.0.0.1 unless --bind names another address, ::1 for IPv6 on the\n"
            "        main-thread engine; the threaded engine listens on IPv4 only)\n");
    return 2;
}

struct TArgs {
    std::string Engine = "threaded", Password, Root, Target, Bind = "127.0.0.1";
    uint32_t Unit = 1;
    int Port = 0;
    int Seconds = 0;
    std::vector<std::string> Rest;
};

bool Parse(int argc, char** argv, int from, TArgs& a)
{
    for (int i = from; i < argc; ++i) {
        std::string s = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (s == "--engine") {
            if (!value(a.Engine) || (a.Engine != "threaded" && a.Engine != "main"))
                return false;
        } else if (s == "--password") {
            if (!value(a.Password))
                return false;
        } else if (s == "--unit") {
            if (!value(v))
                return false;
            a.Unit = uint32_t(std::stoul(v));
        } else if (s == "--root") {
            if (!value(a.Root))
                return false;
        } else if (s == "--port") {
            if (!value(v))
                return false;
            a.Port = std::stoi(v);
        } else if (s == "--bind") {
            if (!value(a.Bind))
                return false;
        } else if (s == "--seconds") {
            if (!value(v))
                return false;
            a.Seconds = std::stoi(v);
        } else
            a.Rest.push_back(s);
    }
    return !a.Root.empty();
}

void SetRoot(const std::string& root)
{
    std::string r = root;
    if (r.back() != '/')
        r += '/';
    CreateFolderPath(r);
    SetDataRoot(r);
    LogFolder = r + "Log/";
    CreateFolderPath(LogFolder);
    SetSystemSettingsFile(r + "kym.ini");
}

int Serve(TArgs& a, char** argv)
{
    SetRoot(a.Root);
    // An update received before the last restart is put in place first, as the program does:
    // a new program of its own is started in this one's place.
    ApplyPendingRenamesAndRestart(argv);
    OpenSystemLog();
    WarnPrivateKeyUnderDataRoot();
    signal(SIGTERM, [](int) { Stopping = 1; });
    signal(SIGINT, [](int) { Stopping = 1; });
    TEngineSettings settings;
    settings.Unit = a.Unit;
    settings.Password = a.Password;
    settings.Caller = false;
    auto onCommand = [](const AnsiString& text, uint32_t flags) {
        printf("command %u %s\n", flags, text.c_str());
        fflush(stdout);
    };
    std::unique_ptr<TThreadComm> server;
    std::unique_ptr<TMainServer> mainServer;
    int port = 0;
    if (a.Engine == "threaded") {
        server = std::make_unique<TThreadComm>(settings);
        server->OnCommand = onCommand;
        if (!server->Listen(a.Port, a.Bind))
            return 1;
        port = server->Port();
    } else {
        mainServer = std::make_unique<TMainServer>(settings);
        mainServer->OnCommand = onCommand;
        if (!mainServer->Listen(a.Port, a.Bind))
            return 1;
        port = mainServer->Port();
    }
    printf("listening %d\n", port);
    fflush(stdout);
    const int64_t until = a.Seconds > 0 ? SteadyTicks() + int64_t(a.Seconds) * 1000 : INT64_MAX;
    while (!Stopping && SteadyTicks() < until) {
        if (mainServer)
            mainServer->Poll(50);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

// A name in the stored form (".\Pages\a.mvq", "C:\...", "%W\...") names a file under --root.
bool StoredForm(const std::string& name)
{
    return name.find('\\') != std::string::npos || (!name.empty() && name[0] == '%') ||
           (name.size() >= 2 && name[1] == ':');
}

// Whether a native name matches a file as the engine looks for one: itself, or with
// wildcards in its last part any file of its folder.
bool LocalFilesMatch(const std::string& native)
{
    const size_t slash = native.rfind('/');
    if (slash == std::string::npos)
        return false;
    return !FindFiles(native.substr(0, slash + 1), native.substr(slash + 1)).empty();
}

// The local side of "put": a native name, absolute or relative, is the file a shell means by
// it (relative to the current folder); found there, it is sent from there, to the same place
// under the unit's data folder when it lies under --root, else into the unit's data folder.
// Otherwise (and for a stored name) it is a name under --root. False, with the reason said,
// when no file matches either way.
bool ResolvePutSource(std::string& local, std::string& remote)
{
    if (local.empty()) {
        fprintf(stderr, "kymremote: put needs a local file\n");
        return false;
    }
    if (!StoredForm(local)) {
        const std::string native = std::filesystem::absolute(local).lexically_normal().string();
        if (LocalFilesMatch(native)) {
            local = native;
            if (remote.empty() && CompactDataPath(native).compare(0, 2, ".\\") != 0)
                remote = ".\\" + native.substr(native.rfind('/') + 1);
            return true;
        }
    }
    if (LocalFilesMatch(ExpandDataPath(local))) {
        return true;
    }
    fprintf(stderr, "kymremote: no local file matches %s (looked %sunder --root %s)\n", local.c_str(),
            StoredForm(local) ? "" : "in the current folder and ", DataRoot().c_str());
    return false;
}

bool ReadFileBytes(const AnsiString& path, std::string& out)
{
    return ReadFileToString(path, out);
}

// Says why a connection did not get as far as the requests, and when the unit kept the
// password waiting; false when the requests cannot go on.
bool TellLogin(const TPacketEngine& engine, bool connected, const std::string& target)
{
    const int32_t reply = engine.PasswordReply();
    if (reply != rsIdle && engine.PasswordWaitMs() >= 2000)
        fprintf(stderr, "kymremote: the unit checked the password after %lld s (it checks passwords one at a time "
                        "after wrong ones)\n", (long long)(engine.PasswordWaitMs() / 1000));
    if (connected)
        return true;
    if (reply == rsCANCEL)
        fprintf(stderr, "kymremote: %s refused the password\n", target.c_str());
    else if (reply != rsIdle && reply != rsACK)
        fprintf(stderr, "kymremote: %s gave no answer to the password (it closed the connection after wrong ones, "
                        "or kept the password waiting too long); try again later\n", target.c_str());
    else if (!engine.HelloBackReceived())
        fprintf(stderr, "kymremote: no connection to %s, or the unit did not answer the greeting (all its places "
                        "may be taken)\n", target.c_str());
    else
        fprintf(stderr, "kymremote: the connection to %s ended while logging in\n", target.c_str());
    return false;
}

int Call(TArgs& a)
{
    if (a.Rest.size() < 2)
        return Usage();
    SetRoot(a.Root);
    const std::string target = a.Rest[0];
    size_t colon = target.rfind(':');
    if (colon == std::string::npos)
        return Usage();
    const std::string host = target.substr(0, colon);
    const int port = std::stoi(target.substr(colon + 1));
    const std::string request = a.Rest[1];
    auto arg = [&](size_t i) { return a.Rest.size() > i ? a.Rest[i] : std::string(); };
    std::string putSource = arg(2), putTarget = arg(3);
    if ((request == "put" || request == "put-deps") && !ResolvePutSource(putSource, putTarget))
        return 1;

    TEngineSettings settings;
    settings.Unit = a.Unit;
    settings.Password = a.Password;
    settings.Caller = true;
    // What the engine said last (the engine of a caller says it on this thread); made before the
    // engine, so that it outlives it.
    AnsiString lastSaid;
    std::unique_ptr<TPacketEngine> engine;
    bool connected = false;
    if (a.Engine == "threaded") {
        auto t = std::make_unique<TThreadComm>(settings);
        connected = t->ConnectTo(host, port);
        engine = std::move(t);
    } else {
        auto m = std::make_unique<TCommObject>(settings);
        connected = m->ConnectTo(host, port);
        engine = std::move(m);
    }
    if (!TellLogin(*engine, connected, target))
        return 1;
    engine->OnSessionMessage = [&lastSaid](const AnsiString& text) {
        fprintf(stderr, "%s\n", text.c_str());
        lastSaid = text;
    };
    bool ok = false;
    if (request == "hello") {
        ok = engine->RequestHello();
        if (ok)
            printf("unit %u flags %u screen %ux%ux%u\n", engine->PeerHello().Unit, engine->PeerHello().Flags,
                   engine->PeerHello().Width, engine->PeerHello().Height, engine->PeerHello().Depth);
    } else if (request == "dir") {
        ok = engine->RequestDirectory(arg(2), [](const TDirectoryEntry& e) {
            printf("%s\n", FormatDirectoryLine(e).c_str());
        });
    } else if (request == "get") {
        // A get that brought nothing has said why (not found, refused, not received whole).
        ok = engine->RequestFiles(arg(2), arg(3), false);
    } else if (request == "put" || request == "put-deps") {
        const int refused = engine->RefusedFiles();
        if (request == "put") {
            engine->ResetSentList();
            ok = engine->SendFile(putSource, putTarget) && !engine->Cancelled();
            engine->EndTransfer();
        } else
            ok = engine->SendFileWithDependants(putSource, putTarget) && !engine->Cancelled();
        if (engine->RefusedFiles() != refused) {
            fprintf(stderr, "kymremote: the unit did not take %d file(s)\n", engine->RefusedFiles() - refused);
            ok = false;
        }
    } else if (request == "update") {
        ok = SendSoftwareUpdate(*engine, arg(2));
    } else if (request == "delete") {
        ok = engine->DeleteFiles(arg(2), false) == rsACK;
    } else if (request == "status" || request == "profile") {
        AnsiString got = request == "status" ? engine->RequestStatus() : engine->RequestProfile();
        ok = !got.empty();
        if (ok)
            printf("%s\n", got.c_str());
    } else if (request == "command") {
        ok = engine->SendCommandText(arg(2), 0);
    } else if (request == "batch") {
        std::string bytes;
        AnsiString path;
        if (!ReadFileBytes(arg(2), bytes))
            return 1;
        auto jobs = LoadBatchRecords(bytes);
        ok = !jobs.empty();
        if (!ok)
            fprintf(stderr, "kymremote: %s holds no batch jobs\n", arg(2).c_str());
        // Every job is carried out as a batch run carries it out: one that fails is said, with
        // what the unit answered (the engine's last word on the job), and the batch goes on;
        // the run fails when any job did.
        for (size_t i = 0; i < jobs.size(); ++i) {
            TJobOutcome outcome = TJobOutcome::Done;
            AnsiString name = BatchCommandName(jobs[i].Command);
            if (name.empty())
                name = "?";
            lastSaid.clear();
            if (!ProcessBatchJob(*engine, jobs[i], &outcome)) {
                fprintf(stderr, "kymremote: batch job %zu has a command this tool does not know (%u)\n", i + 1,
                        unsigned(jobs[i].Command));
                ok = false;
                continue;
            }
            if (outcome != TJobOutcome::Done) {
                fprintf(stderr, "kymremote: batch job %zu (%s) failed%s%s\n", i + 1, name.c_str(),
                        lastSaid.empty() ? "" : ": ", lastSaid.c_str());
                ok = false;
            }
            if (!engine->LinkUp() && i + 1 < jobs.size()) {
                fprintf(stderr, "kymremote: the connection ended after batch job %zu, %zu job(s) not done\n", i + 1,
                        jobs.size() - i - 1);
                ok = false;
                break;
            }
        }
    } else
        return Usage();
    if (engine->LinkUp())
        engine->SendDisconnect();
    return ok ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    TArgs a;
    try {
        if (std::string(argv[1]) == "serve") {
            if (!Parse(argc, argv, 2, a) || a.Port < 0)
                return Usage();
            return Serve(a, argv);
        }
        if (!Parse(argc, argv, 1, a))
            return Usage();
        return Call(a);
    } catch (const std::exception& e) {
        fprintf(stderr, "kymremote: %s\n", e.what());
        return 1;
    }
}

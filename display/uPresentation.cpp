/*
 * Runs an external slide show program as a child process and holds the caller in a polling loop
 * until it exits, while Qt events are still handled. PlayPresentation expands the path, fetches
 * the shared viewer and calls Play, which builds the arguments, starts the program and waits.
 * Events handled during the wait can lead back into Play, so a playing flag guards it.
 */
#include "display/uPresentation.h"

#include <QCoreApplication>
#include <QThread>

#include "foundation/dutils_paths.h"
#include "foundation/uDebug.h"
#include "platform/rtl/exceptions.h"
#include "platform/sys/files.h"
#include "platform/sys/shell.h"

namespace kym {

namespace {

constexpr const char* kShowProgram = "soffice";
constexpr int kPollMs = 20;

std::unique_ptr<TViewerObject>& Singleton()
{
    static std::unique_ptr<TViewerObject> viewer;
    return viewer;
}

} // namespace

TViewerObject::TViewerObject(QWidget* owner) : FOwner(owner)
{
    FProgram = SearchPath(kShowProgram);
    // The user id in the name gives each user a separate profile folder under the temporary
    // folder.
    FProfile = TempFolder() + "kym-impress-profile-" + std::to_string(getuid());
}

std::vector<AnsiString> TViewerObject::ShowArguments(const AnsiString& fileName) const
{
    return {FProgram,     "--nologo", "--norestore", "--nodefault", "-env:UserInstallation=file://" + FProfile,
            "--show",     fileName};
}

void TViewerObject::Play(const AnsiString& fileName)
{
    // Searches again if the constructor found nothing, so a program installed meanwhile is picked
    // up.
    if (FProgram.empty())
        FProgram = SearchPath(kShowProgram);
    if (FProgram.empty())
        throw Exception("slide shows are not available");
    if (FPlaying)
        return; // a nested message loop asked for a second show: the first one goes on
    FPlaying = true;
    ForceDirectories(FProfile, true);
    const int pid = SpawnProgram(ShowArguments(fileName));
    if (pid < 0) {
        // Dropped before the throw; otherwise every later call would return at once as if a show
        // were running.
        FPlaying = false;
        throw Exception("slide shows are not available: " + FProgram + " could not be started");
    }
    int code = 0;
    while (!WaitProgram(pid, 0, code)) {
        // Handles pending events for at most 20 ms, then sleeps 20 ms so that the wait does not
        // spin.
        QCoreApplication::processEvents(QEventLoop::AllEvents, kPollMs);
        QThread::msleep(kPollMs);
    }
    // Cleared before OnQuit, so the handler can itself start another show.
    FPlaying = false;
    if (OnQuit)
        OnQuit(this);
}

TViewerObject* TViewerObject::Instance(QWidget* owner)
{
    std::unique_ptr<TViewerObject>& viewer = Singleton();
    if (!viewer)
        viewer = std::make_unique<TViewerObject>(owner);
    return viewer.get();
}

void TViewerObject::FreeInstance()
{
    Singleton().reset();
}

void PlayPresentation(QWidget* owner, const AnsiString& fileName)
{
    TViewerObject* viewer = TViewerObject::Instance(owner);
    // Instance uses its owner argument only when it makes the viewer, so a later caller's owner is
    // set here.
    viewer->FOwner = owner;
    viewer->Play(ExpandDataPath(fileName));
}

} // namespace kym

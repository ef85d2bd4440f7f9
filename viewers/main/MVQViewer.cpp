// The stand-alone page viewer: shows the page file (or web address of one) its first
// parameter names; /REGISTER and /UNREGISTER manage the ".mvq" association and end at once.
#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include "foundation/dutils_paths.h"
#include "platform/sys/process.h"
#include "viewers/fMVQView.h"
#include "viewers/uViewerStartup.h"

namespace {

kym::AnsiString ProgramPath()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    return n > 0 ? kym::AnsiString(path, size_t(n)) : kym::ParamStr(0);
}

} // namespace

int main(int argc, char** argv)
{
    kym::SetCommandLine(argc, argv);
    if (kym::HasSwitch("REGISTER") || kym::HasSwitch("UNREGISTER")) {
        if (kym::HasSwitch("REGISTER"))
            kym::RegisterViewer(ProgramPath());
        else
            kym::UnregisterViewer(ProgramPath());
        return 0;
    }
    QApplication app(argc, argv);
    kym::InitViewerModules();
    kym::TfrmMVQView form;
    form.FormCreate();
    // Maximised by size as well, so that it fills the screen also without a window manager.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        form.setGeometry(screen->availableGeometry());
    form.setWindowState(Qt::WindowMaximized);
    form.show();
    return QApplication::exec();
}

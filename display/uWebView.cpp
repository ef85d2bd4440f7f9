#include "display/uWebView.h"

#include <QOpenGLContext>
#include <QSurfaceFormat>

#include "platform/sys/dynlib.h"

// Qt's shared context for every OpenGL context of the program (QtGui exports both).
QOpenGLContext* qt_gl_global_share_context();
void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace kym {
namespace {

TMakeWebView LoadedMaker = nullptr;

AnsiString ModuleError(const AnsiString& module, const char* what)
{
    AnsiString text = "The web view module ";
    text += module;
    text += what;
    return text;
}

// The web engine draws through a context shared with the program's, which Qt makes at start
// only when the engine was linked in. Made here, as Qt would have, before the engine loads:
// it then starts as if it had been there from the beginning. A context that can't be made
// (no OpenGL on the platform) is set all the same: the engine then draws without it.
void ShareOpenGLContexts()
{
    if (qt_gl_global_share_context())
        return;
    auto* context = new QOpenGLContext; // lives as long as the program
    context->setFormat(QSurfaceFormat::defaultFormat());
    context->create();
    qt_gl_set_global_share_context(context);
}

TMakeWebView LoadMaker(AnsiString& error)
{
    const AnsiString path = FindPluginFile("", kWebModuleFile);
    if (path.empty()) {
        error = ModuleError(kWebModuleFile, " was not found in the program's plug-in folders");
        return nullptr;
    }
    ShareOpenGLContexts();
    HMODULE module = LoadLibrary(path);
    if (!module) {
        error = ModuleError(path, " could not be loaded: ") + LastModuleError();
        return nullptr;
    }
    auto maker = GetProc<TMakeWebView>(module, kMakeWebViewExport);
    if (!maker) {
        error = ModuleError(path, " has no ") + kMakeWebViewExport;
        FreeLibrary(module);
        return nullptr;
    }
    return maker;
}

} // namespace

TWebView* MakeWebView(QWidget* parent, AnsiString& error)
{
    if (!LoadedMaker)
        LoadedMaker = LoadMaker(error);
    if (!LoadedMaker)
        return nullptr;
    TWebView* view = LoadedMaker(parent, kWebViewInterface);
    if (!view)
        error = ModuleError(kWebModuleFile, " was built for another version of the program");
    return view;
}

bool WebViewModuleLoaded()
{
    return LoadedMaker != nullptr;
}

} // namespace kym

#include "display/uWebView.h"

#include <malloc.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QPointer>
#include <QProcess>
#include <QSurfaceFormat>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include "foundation/uBase.h"
#include "platform/sys/dynlib.h"
#include "platform/ui/qtstrings.h"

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

// A web view whose engine runs in the web host, a process of its own: its window is placed in
// this widget once the page has loaded (until then what stood before stays in view), and the
// host, with the engine's processes and memory, ends when the view goes.
class THostedView final : public QWidget, public TWebView {
public:
    THostedView(QWidget* parent, const AnsiString& program) : QWidget(parent), FHost(new QProcess)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        FHost->setProgram(QString::fromLocal8Bit(program.c_str()));
        FHost->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(FHost, &QProcess::readyReadStandardOutput, this, [this] { ReadEvents(); });
        // A host that ends before the view lets it go (its engine refused to start, it crashed)
        // leaves the page unshown: the status log says so.
        QObject::connect(FHost, &QProcess::finished, this, [this, program] { HostLost(program, "ended"); });
        QObject::connect(FHost, &QProcess::errorOccurred, this, [this, program](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                HostLost(program, "could not be started");
        });
        FHost->start();
        // A page that never finishes loading (a stream) is shown all the same after a while.
        FShowAnyway.setSingleShot(true);
        FShowAnyway.setInterval(kShowAnywayMs);
        QObject::connect(&FShowAnyway, &QTimer::timeout, this, [this] { ShowHost(); });
    }

    ~THostedView() override
    {
        // The host ends when its input closes; one that does not within the time is killed.
        // Either way the process object goes once it has ended, not with this view.
        FEnding = true;
        QProcess* host = FHost;
        QObject::connect(host, &QProcess::finished, host, &QObject::deleteLater);
        if (host->state() == QProcess::NotRunning) {
            host->deleteLater();
        } else {
            host->closeWriteChannel();
            QTimer::singleShot(kHostEndMs, host, [host] { host->kill(); });
        }
        // The engine's memory was never this process's; what the view itself held goes back.
        QTimer::singleShot(0, [] { malloc_trim(0); });
    }

    QWidget* Widget() override { return this; }
    void SetUrl(const QUrl& url) override
    {
        FUrl = url;
        Send("url " + url.toEncoded());
    }
    QUrl Url() const override { return FUrl; }
    void UsePrivateProfile() override { Send("private"); }
    void ClearHistory() override { Send("clearhistory"); }

private:
    // The time a page has to finish loading before it is shown unfinished, and the time the host
    // has to end once told to.
    static constexpr int kShowAnywayMs = 5000;
    static constexpr int kHostEndMs = 5000;
    // An event line longer than this is nonsense from the host: dropped.
    static constexpr qsizetype kMaxLine = 256;

    void Send(const QByteArray& line) { FHost->write(line + '\n'); }

    void HostLost(const AnsiString& program, const char* what)
    {
        if (FEnding || FLost)
            return;
        FLost = true;
        LogStatus("Error displaying web page " + QStringToAnsi(FUrl.toString()) + ": the web host " + program + " " +
                  what);
    }

    void ReadEvents()
    {
        FPending += FHost->readAllStandardOutput();
        for (qsizetype end; (end = FPending.indexOf('\n')) >= 0;) {
            Event(FPending.left(end));
            FPending.remove(0, end + 1);
        }
        if (FPending.size() > kMaxLine)
            FPending.clear();
    }

    void Event(const QByteArray& line)
    {
        if (line.startsWith("window ")) {
            bool ok = false;
            const WId id = WId(line.mid(7).toULongLong(&ok));
            if (ok && !FContainer)
                Embed(id);
        } else if (line == "started") {
            FShowAnyway.start();
            if (OnLoadStarted)
                OnLoadStarted();
        } else if (line.startsWith("finished ")) {
            ShowHost();
            if (OnLoadFinished)
                OnLoadFinished(line.endsWith('1'));
        }
    }

    // The host's window goes inside this widget where the platform can hold another process's
    // window (X11); elsewhere it stays the host's own, unseen.
    void Embed(WId id)
    {
        if (QGuiApplication::platformName() != "xcb")
            return;
        QWindow* window = QWindow::fromWinId(id);
        if (!window)
            return;
        FContainer = QWidget::createWindowContainer(window, this);
        FContainer->hide();
        layout()->addWidget(FContainer);
    }

    void ShowHost()
    {
        FShowAnyway.stop();
        if (FShown)
            return;
        FShown = true;
        Send("show");
        if (FContainer)
            FContainer->show();
    }

    QProcess* FHost; // not a child: it outlives the view until the host has ended
    QPointer<QWidget> FContainer;
    QTimer FShowAnyway;
    QByteArray FPending;
    QUrl FUrl;
    bool FShown = false;
    bool FEnding = false; // the view is letting the host go
    bool FLost = false;   // the host's end is logged
};

} // namespace

TWebView* MakeWebView(QWidget* parent, AnsiString& error)
{
    // The web host where it is installed, so that the engine ends with the page; else the
    // module in this process.
    const AnsiString host = FindPluginFile("", kWebHostProgram);
    if (!host.empty()) {
        // Held to the rules of a module loaded from the same folders: a host others could
        // have replaced is not run.
        AnsiString reason;
        if (!IsTrustedModuleFile(host, &reason)) {
            error = "The web host " + host + " is not run: " + reason;
            return nullptr;
        }
        if (access(host.c_str(), X_OK) == 0)
            return new THostedView(parent, host);
    }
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

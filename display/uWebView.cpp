#include "display/uWebView.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QOpenGLContext>
#include <QProcess>
#include <QSurfaceFormat>
#include <QTimer>
#include <QResizeEvent>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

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

// The X connection of this program, or null on another platform.
xcb_connection_t* XConnection()
{
    auto* x11 = qApp != nullptr ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 != nullptr ? x11->connection() : nullptr;
}

// Where the host's window stands in the view: a window of its own. Until the page has drawn it
// is one pixel just outside the top-level window, so that the host's window (at the view's size)
// is mapped and the host readies its drawing and draws the page while nothing of it can be seen
// and what stood before stays in view; then it takes the whole view.
class TWindowSlot final : public QWidget {
public:
    explicit TWindowSlot(QWidget* parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_NativeWindow);
        setAttribute(Qt::WA_DontCreateNativeAncestors);
        hide();
    }

    // Puts the host's window in this one. The host's window was a top-level window of the
    // host, unmapped: it goes in before the host shows it, so that no window manager takes it
    // and nothing of it shows at the screen's corner.
    void Hold(xcb_window_t window)
    {
        xcb_connection_t* x = XConnection();
        if (x == nullptr || window == XCB_NONE)
            return;
        FHeld = window;
        const auto own = xcb_window_t(winId());
        // The pointer passes through to the display: the host's window would take its clicks
        // (and with them the focus, or under the program's pointer grab they went to the main
        // window, which came to the front with the display's keys).
        // Qt's window for such a window also redirects its children's maps, which nobody
        // serves here: the host's window would never show. It keeps the events of its
        // drawing and size only.
        windowHandle()->setFlag(Qt::WindowTransparentForInput);
        const uint32_t events[] = {XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                   XCB_EVENT_MASK_PROPERTY_CHANGE};
        xcb_change_window_attributes(x, own, XCB_CW_EVENT_MASK, events);
        // Neither window clears itself when it comes into view: what stood there stays until
        // the host has drawn over it.
        const uint32_t none[] = {XCB_BACK_PIXMAP_NONE};
        xcb_change_window_attributes(x, own, XCB_CW_BACK_PIXMAP, none);
        xcb_change_window_attributes(x, window, XCB_CW_BACK_PIXMAP, none);
        xcb_reparent_window(x, window, own, 0, 0);
        Fit(x);
        // The page stands where a page of the display is drawn: under whatever the display
        // shows over its pages in windows of their own (a crawl, made before the page). Each
        // window on the way to the display's (Qt gives the view's ancestors windows of their own
        // as well) goes under its siblings.
        const uint32_t below[] = {XCB_STACK_MODE_BELOW};
        for (QWidget* w = this; w != nullptr && !w->isWindow(); w = w->parentWidget())
            if (const WId id = w->internalWinId())
                xcb_configure_window(x, xcb_window_t(id), XCB_CONFIG_WINDOW_STACK_MODE, below);
        xcb_flush(x);
    }

    // The view's area (in the parent's coordinates), and whether the page is in view there.
    void Place(const QRect& area, bool inView)
    {
        FArea = area;
        // Out of view: one pixel just outside the top-level window, clipped away.
        const QPoint outside =
            parentWidget() ? -parentWidget()->mapTo(window(), QPoint()) - QPoint(1, 1) : QPoint(-1, -1);
        setGeometry(inView ? area : QRect(outside, QSize(1, 1)));
        if (xcb_connection_t* x = XConnection(); x != nullptr && FHeld != XCB_NONE) {
            Fit(x);
            xcb_flush(x);
        }
    }

    // Hands the host's window back, unmapped, to the screen's root window, where the host ends
    // it: with this window it would go before the host is done with it.
    void LetGo()
    {
        xcb_connection_t* x = XConnection();
        if (x == nullptr || FHeld == XCB_NONE)
            return;
        xcb_unmap_window(x, FHeld);
        xcb_reparent_window(x, FHeld, xcb_setup_roots_iterator(xcb_get_setup(x)).data->root, 0, 0);
        xcb_flush(x);
        FHeld = XCB_NONE;
    }

    xcb_window_t Held() const { return FHeld; }

private:
    // The host's window at the view's size.
    void Fit(xcb_connection_t* x)
    {
        const QSize size = FArea.size() * devicePixelRatio();
        const uint32_t values[] = {0, 0, uint32_t(std::max(1, size.width())), uint32_t(std::max(1, size.height()))};
        xcb_configure_window(x, FHeld,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                             values);
    }

    xcb_window_t FHeld = XCB_NONE;
    QRect FArea;
};

// Lets a host go: it ends when its input closes; one that does not within the time is killed.
// Either way the process object goes once it has ended.
void EndHost(QProcess* host)
{
    constexpr int kHostEndMs = 5000;
    QObject::disconnect(host, nullptr, nullptr, nullptr);
    QObject::connect(host, &QProcess::finished, host, &QObject::deleteLater);
    QObject::connect(host, &QProcess::readyReadStandardError, host, [host] {
        const QByteArray text = host->readAllStandardError();
        (void)!::write(STDERR_FILENO, text.constData(), size_t(text.size()));
    });
    if (host->state() == QProcess::NotRunning) {
        host->deleteLater();
    } else {
        host->closeWriteChannel();
        QTimer::singleShot(kHostEndMs, host, [host] { host->kill(); });
    }
}

// The web host a page let go of, kept (one at most) for the next page: a host's start is the
// web engine's, seconds on a loaded machine. It is told to put its page away ("park") and says
// "parked" when it has; it ends when it has not been taken for a while, when it ends on its own
// (the next page starts a host afresh), and when no more web pages are wanted.
class TSpareHost final : public QObject {
public:
    static TSpareHost& Instance()
    {
        static auto* spare = new TSpareHost; // lives as long as the program
        return *spare;
    }

    void Keep(QProcess* host) { Keep(host, true); }

    // A host started ahead of the first web page: its engine starts meanwhile, on a blank page of
    // the profile the display's pages load in, so that the first page finds it running. It puts
    // that page away when it is taken, and is then taken as a host let go of is.
    void Start(const AnsiString& program)
    {
        FEnded = false;
        if (FHost != nullptr) {
            FIdle.start();
            return;
        }
        auto* host = new QProcess;
        host->setProgram(QString::fromLocal8Bit(program.c_str()));
        host->start();
        host->write("private\nurl about:blank\n");
        Keep(host, false);
    }

    // The spare host, or null when there is none; what it told since it was kept is still to
    // be read. One started ahead may still be starting.
    QProcess* Take()
    {
        FEnded = false;
        QProcess* host = FHost;
        FHost = nullptr;
        FIdle.stop();
        if (host == nullptr)
            return nullptr;
        QObject::disconnect(host, nullptr, this, nullptr);
        if (host->state() == QProcess::NotRunning) {
            EndHost(host);
            return nullptr;
        }
        if (std::exchange(FParkOnTake, false))
            host->write("park\n");
        return host;
    }

    // No more web pages are wanted: the spare ends, and so does a host let go from now until
    // the next page takes one.
    void EndAll()
    {
        FEnded = true;
        End();
    }

    void End()
    {
        FIdle.stop();
        if (QProcess* host = std::exchange(FHost, nullptr))
            EndHost(host);
    }

private:
    // A spare host unused this long ends, and its engine's memory goes back.
    static constexpr int kSpareIdleMs = 5 * 60 * 1000;

    // Keeps the host: one that showed a page is told to put it away now, one started ahead when
    // it is taken.
    void Keep(QProcess* host, bool park)
    {
        if (FEnded || host->state() == QProcess::NotRunning) {
            EndHost(host);
            return;
        }
        End();
        FHost = host;
        FParkOnTake = !park;
        if (park)
            host->write("park\n");
        QObject::connect(host, &QProcess::finished, this, [this] { End(); });
        QObject::connect(host, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                End();
        });
        QObject::connect(host, &QProcess::readyReadStandardError, this, [host] {
            const QByteArray text = host->readAllStandardError();
            (void)!::write(STDERR_FILENO, text.constData(), size_t(text.size()));
        });
        FIdle.start();
    }

    TSpareHost()
    {
        FIdle.setSingleShot(true);
        FIdle.setInterval(kSpareIdleMs);
        QObject::connect(&FIdle, &QTimer::timeout, this, [this] { End(); });
    }

    QProcess* FHost = nullptr;
    QTimer FIdle;
    bool FEnded = false;
    bool FParkOnTake = false; // the host was started ahead and shows its blank page
};

// A web view whose engine runs in the web host, a process of its own. The host's window is put
// in this widget (in a window of its own, out of sight) once the page has loaded, the host then
// shows it and the engine draws the page, and only then does it come into view: until then what
// stood before stays. The page's load is over for whoever waits on it when it is in view, so
// that its time on the screen starts then. When the view goes its host is kept for the next
// page (TSpareHost) or ends, with the engine's processes and memory.
class THostedView final : public QWidget, public TWebView {
public:
    // Views that hold a host now.
    static inline int Live = 0;

    THostedView(QWidget* parent, const AnsiString& program) : QWidget(parent), FHost(TSpareHost::Instance().Take())
    {
        ++Live;
        if (XConnection() != nullptr)
            FSlot = new TWindowSlot(this);
        // A host a page before this one let go: what it says counts from when it has put that
        // page away.
        const bool reused = FHost != nullptr;
        FAwaitParked = reused;
        if (!reused) {
            FHost = new QProcess;
            FHost->setProgram(QString::fromLocal8Bit(program.c_str()));
        }
        QObject::connect(FHost, &QProcess::readyReadStandardOutput, this, [this] { ReadEvents(); });
        QObject::connect(FHost, &QProcess::readyReadStandardError, this, [this] { ReadErrors(); });
        // A host that ends before the view lets it go (its engine refused to start, it crashed)
        // leaves the page unshown: whoever waits on the page is told so, and why where the host
        // said.
        QObject::connect(FHost, &QProcess::finished, this, [this, program] {
            ReadEvents();
            ReadErrors();
            HostLost(program, "ended");
        });
        QObject::connect(FHost, &QProcess::errorOccurred, this, [this, program](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                HostLost(program, "could not be started");
        });
        if (reused)
            QTimer::singleShot(0, this, [this] { ReadEvents(); });
        else
            FHost->start();
        // A page that never finishes loading (a stream) is shown all the same after a while.
        FShowAnyway.setSingleShot(true);
        FShowAnyway.setInterval(kShowAnywayMs);
        QObject::connect(&FShowAnyway, &QTimer::timeout, this, [this] { ShowHost(); });
        // A host that says nothing once shown is brought into view all the same, and its page
        // taken as on the screen a while after that.
        FRevealAnyway.setSingleShot(true);
        FRevealAnyway.setInterval(kRevealAnywayMs);
        QObject::connect(&FRevealAnyway, &QTimer::timeout, this, [this] {
            // A host that did not draw its page is not trusted with the next.
            FHostSound = false;
            Reveal();
        });
        FInViewAnyway.setSingleShot(true);
        FInViewAnyway.setInterval(kInViewAnywayMs);
        QObject::connect(&FInViewAnyway, &QTimer::timeout, this, [this] { InView(); });
    }

    ~THostedView() override
    {
        --Live;
        if (FSlot)
            FSlot->LetGo();
        // A sound host is kept for the next page; else it ends.
        FEnding = true;
        QProcess* host = FHost;
        QObject::disconnect(host, nullptr, this, nullptr);
        if (FHostSound)
            TSpareHost::Instance().Keep(host);
        else
            EndHost(host);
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
    void SetHeld(bool held) override
    {
        FHeld = held;
        if (!held && FRevealWanted)
            Reveal();
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        if (FSlot)
            FSlot->Place(rect(), FRevealed);
        if (FPlaced)
            SendSize();
    }

private:
    // The time a page has to finish loading before it is shown unfinished, the time the host
    // has to draw a page it was told to show, and the time it has to put it on the screen once
    // brought into view.
    // The host's own wait for the engine's frames comes first: until they are in, its view is
    // white.
    static constexpr int kShowAnywayMs = 5000;
    static constexpr int kRevealAnywayMs = 25000;
    static constexpr int kInViewAnywayMs = 3000;
    // An event line longer than this is nonsense from the host: dropped.
    static constexpr qsizetype kMaxLine = 256;
    // Load events held until the page is in view, at most (a page that reloads itself at once).
    static constexpr size_t kMaxHeldEvents = 64;
    // What is kept of the host's error output to say why it ended.
    static constexpr qsizetype kMaxErrorLine = 1024;

    void Send(const QByteArray& line) { FHost->write(line + '\n'); }
    // The host's view takes the size of this one before it draws.
    void SendSize() { Send("size " + QByteArray::number(width()) + ' ' + QByteArray::number(height())); }

    void HostLost(const AnsiString& program, const char* what)
    {
        FHostSound = false;
        QString why = "the web host " + QString::fromLocal8Bit(program.c_str()) + " " + what;
        if (!FWhy.isEmpty())
            why += ": " + QString::fromLocal8Bit(FWhy);
        Fail(why);
    }

    // The page can't be shown: whoever waits on it is told, once; nothing of it comes into view,
    // and what came goes out of view again.
    void Fail(const QString& why)
    {
        if (FEnding || FFailed)
            return;
        FFailed = true;
        FShowAnyway.stop();
        FRevealAnyway.stop();
        FInViewAnyway.stop();
        if (FRevealed && FSlot) {
            FSlot->Place(rect(), false);
            if (xcb_connection_t* x = XConnection())
                xcb_flush(x);
        }
        FRevealed = false;
        if (OnFailed)
            OnFailed(why);
    }

    // A key the host's window took: the display's, passed on to the window this view is in, as
    // if it had come there. Later, not from within the reading of the host's events, which the
    // key may end.
    void PassKeyOn(const QByteArray& line)
    {
        const QList<QByteArray> parts = line.split(' ');
        bool okKey = false, okModifiers = false;
        const int key = parts.size() == 2 ? parts[0].toInt(&okKey) : 0;
        const int modifiers = parts.size() == 2 ? parts[1].toInt(&okModifiers) : 0;
        if (!okKey || !okModifiers || key == 0)
            return;
        QPointer<QWidget> target = window();
        QTimer::singleShot(0, target, [target, key, modifiers] {
            if (!target)
                return;
            QKeyEvent press(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers));
            QCoreApplication::sendEvent(target, &press);
        });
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

    // The host's error output goes on to this program's; the engine's last error line is kept,
    // the reason given should the host end.
    void ReadErrors()
    {
        const QByteArray text = FHost->readAllStandardError();
        if (text.isEmpty())
            return;
        (void)!::write(STDERR_FILENO, text.constData(), size_t(text.size()));
        FErrorLine += text;
        for (qsizetype end; (end = FErrorLine.indexOf('\n')) >= 0;) {
            const QByteArray line = FErrorLine.left(end).trimmed();
            FErrorLine.remove(0, end + 1);
            // "[pid:tid:time:ERROR:file(line)] what"
            const qsizetype tag = line.indexOf(":ERROR:") >= 0 ? line.indexOf(":ERROR:") : line.indexOf(":FATAL:");
            const qsizetype close = line.indexOf("] ");
            if (line.startsWith('[') && tag > 0 && close > tag && FWhy.isEmpty())
                FWhy = line.mid(close + 2);
        }
        if (FErrorLine.size() > kMaxErrorLine)
            FErrorLine.clear();
    }

    void Event(const QByteArray& line)
    {
        if (FAwaitParked) {
            // What a reused host said of the page before this one is not this page's; why it
            // can't run at all is (a host started ahead of the page may say so).
            if (line.startsWith("error "))
                FWhy = line.mid(6);
            FAwaitParked = line != "parked";
            return;
        }
        if (line.startsWith("window ")) {
            bool ok = false;
            const WId id = WId(line.mid(7).toULongLong(&ok));
            if (ok && id != 0) {
                FWindow = id;
                // A window made anew after it was placed takes the place of the old one.
                if (FSlot && FPlaced)
                    FSlot->Hold(xcb_window_t(id));
                else if (FShowWanted)
                    Place();
            }
        } else if (line.startsWith("key ")) {
            PassKeyOn(line.mid(4));
        } else if (FFailed) {
            // A page that failed stays out of view, whatever the host says of it.
        } else if (line.startsWith("failed ")) {
            // The address did not load: the engine's own error page, white, is not shown. So
            // also for a page shown before its load had ended (shown anyway, or drawn early);
            // the loads of a page that has loaded (it reloads itself, it goes elsewhere) are
            // its own affair.
            if (!FRevealed || !FLoadEnded)
                Fail(QString::fromUtf8(line.mid(7)));
        } else if (line == "started" || line.startsWith("finished ")) {
            if (line != "started")
                FLoadEnded = true;
            // The page has loaded for whoever waits on it once it is in view: the first load's
            // end, and what follows it, is told when the page has drawn.
            if (line != "started" && !FRevealed) {
                ShowHost();
                FHolding = true;
            }
            if (FHolding) {
                if (FHeldEvents.size() < kMaxHeldEvents)
                    FHeldEvents.push_back(line);
                return;
            }
            LoadEvent(line);
        } else if (line == "drawn") {
            Reveal();
        } else if (line == "in view") {
            InView();
        } else if (line.startsWith("error ")) {
            FWhy = line.mid(6);
        }
    }

    void LoadEvent(const QByteArray& line)
    {
        if (line == "started") {
            FShowAnyway.start();
            if (OnLoadStarted)
                OnLoadStarted();
        } else if (OnLoadFinished) {
            OnLoadFinished(line.endsWith('1'));
        }
    }

    // The page has loaded: its window goes in place out of sight and the host shows it there.
    void ShowHost()
    {
        FShowAnyway.stop();
        FShowWanted = true;
        Place();
    }

    // The host shows its window only once it is held here (where a window can be held): shown
    // before, it would stand on its own at the screen's corner.
    void Place()
    {
        if (FPlaced)
            return;
        if (FSlot) {
            if (FWindow == 0)
                return;
            FSlot->Place(rect(), false);
            FSlot->Hold(xcb_window_t(FWindow));
            SendSize();
            FSlot->show();
            if (xcb_connection_t* x = XConnection())
                xcb_flush(x);
        }
        FPlaced = true;
        Send("show");
        FRevealAnyway.start();
    }

    // The page has drawn: it comes into view; once the host has put it on the screen there,
    // what was held of its loading is told.
    void Reveal()
    {
        FRevealAnyway.stop();
        if (FRevealed || FFailed)
            return;
        if (FHeld) {
            FRevealWanted = true;
            return;
        }
        FRevealed = true;
        if (FSlot && FSlot->Held() != XCB_NONE) {
            FSlot->Place(rect(), true);
            if (xcb_connection_t* x = XConnection())
                xcb_flush(x);
            FInViewAnyway.start();
        } else {
            InView();
        }
    }

    void InView()
    {
        FInViewAnyway.stop();
        if (!FHolding)
            return;
        FHolding = false;
        const std::vector<QByteArray> held = std::move(FHeldEvents);
        FHeldEvents.clear();
        for (const QByteArray& line : held)
            LoadEvent(line);
    }

    QProcess* FHost; // not a child: it outlives the view until the host has ended
    TWindowSlot* FSlot = nullptr; // only on X11, where a window of another process can be held
    WId FWindow = 0;              // the host's window as last told
    QTimer FShowAnyway;
    QTimer FRevealAnyway;
    QTimer FInViewAnyway;
    QByteArray FPending;
    QByteArray FErrorLine;
    QByteArray FWhy; // why the host can't show the page, as it or its engine said
    QUrl FUrl;
    bool FShowWanted = false; // the page has loaded, or has had its time to
    bool FPlaced = false;     // the host's window is held here and the host told to show it
    bool FRevealed = false;   // the page is in view
    bool FLoadEnded = false;  // the page's first load has ended
    bool FHolding = false;    // load events wait for the page to come into view
    std::vector<QByteArray> FHeldEvents;
    bool FEnding = false; // the view is letting the host go
    bool FFailed = false; // the page can't be shown, and that was told
    bool FHeld = false;         // the page stays out of view until let go
    bool FRevealWanted = false; // it has drawn (or had its time to) while held
    bool FAwaitParked = false;  // a reused host has yet to say it put the page before away
    bool FHostSound = true;     // the host may be kept for the next page
};

// The web host where it is installed and may be run, else empty; why it may not, in error.
AnsiString WebHostProgram(AnsiString& error)
{
    const AnsiString host = FindPluginFile("", kWebHostProgram);
    if (host.empty())
        return {};
    // Held to the rules of a module loaded from the same folders: a host others could have
    // replaced is not run.
    AnsiString reason;
    if (!IsTrustedModuleFile(host, &reason)) {
        error = "The web host " + host + " is not run: " + reason;
        return {};
    }
    return access(host.c_str(), X_OK) == 0 ? host : AnsiString();
}

} // namespace

TWebView* MakeWebView(QWidget* parent, AnsiString& error)
{
    // The web host where it is installed, so that the engine ends with the page; else the
    // module in this process.
    AnsiString refused;
    const AnsiString host = WebHostProgram(refused);
    if (!host.empty())
        return new THostedView(parent, host);
    if (!refused.empty()) {
        error = refused;
        return nullptr;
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

void EndSpareWebHost()
{
    TSpareHost::Instance().EndAll();
}

void StartSpareWebHost()
{
    // A host at work keeps its engine for the next page; a hosted page shows only where the
    // host's window can be held (X11).
    if (THostedView::Live > 0 || XConnection() == nullptr)
        return;
    AnsiString error;
    const AnsiString host = WebHostProgram(error);
    if (!host.empty())
        TSpareHost::Instance().Start(host);
}

bool WebViewModuleLoaded()
{
    return LoadedMaker != nullptr;
}

} // namespace kym

// The web host: a program of its own in which the web view module shows web pages for kym, one
// at a time, so that the web engine, its processes and its memory can go. kym starts it for a
// web page, tells it to put the page away ("park") when the schedule leaves it, keeping it for
// the next page, and closes its input when it wants no more; the host then ends, and the
// engine's processes with it.
//
// Input, a command a line: "private" (pages from now on in an off-the-record profile),
// "url <address, percent-encoded>", "clearhistory", "size <width> <height>", "show", "park"
// (the view is hidden, its page stopped and muted, and nothing more is told of it until the
// next "url"; answered "parked", then the view's window is told again). Output, an event a
// line:
// "window <native id>" each time the view's window is made (the engine makes it anew when its
// page first takes the view, so the last one told is the one to hold), "started",
// "failed <why>" before "finished 0" when the address did not load, "finished 1" or "finished 0",
// "drawn" once the view, shown, has drawn its page, "in view" once the drawn page has been put on
// the screen where kym brought it into view, "key <Qt key> <Qt modifiers>" for each key pressed
// in the view (the display's keys are kym's: the X server gives them to the window under the
// pointer, which is this one while the page is shown), and "error <why>" before the host ends
// because the engine can't run.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <QWidget>
#include <QWindow>

#include "display/uWebView.h"

extern "C" kym::TWebView* KymMakeWebView(QWidget* parent, int interfaceVersion);

namespace {

void Tell(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Commands are short; a line longer than this is dropped whole.
constexpr qsizetype kMaxLine = 64 * 1024;
// A view that draws no frame this long after it is shown is taken as drawn all the same. Long:
// until the engine's frames are in, the view is white, and a loaded machine takes seconds to
// give them.
constexpr int kDrawnAnywayMs = 20000;
// The largest width or height kym may give the view.
constexpr int kMaxSide = 16384;
// How often the shown page is asked whether it has drawn.
constexpr int kAskFramesMs = 20;
// What is told of why a page did not load, at most.
constexpr qsizetype kMaxToldLine = 200;

// The engine refuses to start as root with its sandbox on, and says so only on its own
// output: why, for kym's status log, or empty when it may start.
QByteArray WhyTheEngineCantStart()
{
    if (geteuid() != 0)
        return {};
    // The engine turns its sandbox off when the variable is there at all, whatever its value.
    if (std::getenv("QTWEBENGINE_DISABLE_SANDBOX") != nullptr)
        return {};
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (flags.contains("--no-sandbox"))
        return {};
    return "the web engine does not run as root with its sandbox on (run kym as an ordinary user, or set "
           "QTWEBENGINE_DISABLE_SANDBOX=1)";
}

class THost final : public QObject {
public:
    THost() : FInput(STDIN_FILENO, QSocketNotifier::Read)
    {
        FView = KymMakeWebView(nullptr, kym::kWebViewInterface);
        QWidget* widget = FView->Widget();
        widget->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        widget->setCursor(Qt::BlankCursor);
        FView->OnLoadStarted = [this] {
            if (!FParked)
                Tell("started");
        };
        FView->OnLoadFinished = [this](bool ok) {
            if (!FParked)
                Tell(ok ? "finished 1" : "finished 0");
        };
        FView->OnFailed = [this](const QString& why) {
            if (!FParked)
                Tell("failed " + why.toUtf8().left(kMaxToldLine).replace('\n', ' '));
        };
        widget->installEventFilter(this);
        // Every key of the application passes here, the first time at the window it came to.
        qApp->installEventFilter(this);
        TellWindow();
        QObject::connect(&FInput, &QSocketNotifier::activated, [this] { ReadInput(); });
        FDrawnAnyway.setSingleShot(true);
        FDrawnAnyway.setInterval(kDrawnAnywayMs);
        QObject::connect(&FDrawnAnyway, &QTimer::timeout, [this] { Drawn(); });
    }
    ~THost() override
    {
        // The view's window goes with its widget and says so to the filter, which must not ask
        // the view being taken apart for anything.
        FClosing = true;
        delete FView->Widget();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (FClosing)
            return false;
        if (event->type() == QEvent::KeyPress && watched->isWindowType()) {
            const auto* key = static_cast<const QKeyEvent*>(event);
            if (!key->isAutoRepeat())
                Tell("key " + QByteArray::number(key->key()) + ' ' + QByteArray::number(int(key->modifiers())));
            return false;
        }
        if (event->type() == QEvent::WinIdChange && watched == FView->Widget()) {
            TellWindow();
        } else if (event->type() == QEvent::Expose && FDrawn && !FInView && watched == FView->Widget()->windowHandle()) {
            // The window repaints itself as it takes the event: told once that is done.
            QTimer::singleShot(0, this, [this, shown = FShown] {
                QWindow* window = FView->Widget()->windowHandle();
                if (shown != FShown || FInView || window == nullptr || !window->isExposed())
                    return;
                FInView = true;
                Tell("in view");
            });
        }
        return false;
    }

private:
    // The view's window as it is now; a window that was made again is told again.
    void TellWindow()
    {
        const WId id = FView->Widget()->winId();
        if (id == 0 || id == FToldWindow)
            return;
        FToldWindow = id;
        if (QWindow* window = FView->Widget()->windowHandle())
            window->installEventFilter(this);
        Tell("window " + QByteArray::number(qulonglong(id)));
    }

    void ReadInput()
    {
        char buffer[4096];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            // kym closed the pipe (or is gone): the page is over.
            FInput.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        FPending.append(buffer, qsizetype(n));
        for (qsizetype end; (end = FPending.indexOf('\n')) >= 0;) {
            Command(FPending.left(end));
            FPending.remove(0, end + 1);
        }
        if (FPending.size() > kMaxLine)
            FPending.clear();
    }

    void Command(const QByteArray& line)
    {
        if (line == "private")
            FView->UsePrivateProfile();
        else if (line.startsWith("url "))
            Navigate(QUrl::fromPercentEncoding(line.mid(4)));
        else if (line == "clearhistory")
            FView->ClearHistory();
        else if (line.startsWith("size "))
            Resize(line.mid(5));
        else if (line == "show")
            Show();
        else if (line == "park")
            Park();
    }

    void Navigate(const QUrl& url)
    {
        if (FParked) {
            FParked = false;
            if (auto* view = qobject_cast<QWebEngineView*>(FView->Widget()))
                view->page()->setAudioMuted(false);
        }
        FView->SetUrl(url);
    }

    // The page is put away until the next: its view hidden (kym has handed its window back),
    // its loading stopped and its sound off; what is still to come of it is not told.
    void Park()
    {
        FParked = true;
        ++FShown;
        FShowing = FFramesPassed = FDrawn = FInView = false;
        FDrawnAnyway.stop();
        QObject::disconnect(FRendered);
        FView->Widget()->hide();
        if (auto* view = qobject_cast<QWebEngineView*>(FView->Widget())) {
            view->page()->triggerAction(QWebEnginePage::Stop);
            view->page()->setAudioMuted(true);
        }
        Tell("parked");
        FToldWindow = 0;
        TellWindow();
    }

    // "<width> <height>": the size kym holds the view's window at, taken before the view is
    // shown so that the page is drawn at it.
    void Resize(const QByteArray& size)
    {
        const QList<QByteArray> parts = size.split(' ');
        bool okWidth = false, okHeight = false;
        const int width = parts.size() == 2 ? parts[0].toInt(&okWidth) : 0;
        const int height = parts.size() == 2 ? parts[1].toInt(&okHeight) : 0;
        if (okWidth && okHeight && width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide)
            FView->Widget()->resize(width, height);
    }

    // Shown, the view draws its page (kym holds its window out of sight until then). The scene
    // the engine's frames go into draws white until the first of them has come: the page has
    // drawn once it has passed a few animation frames and the scene has rendered after that
    // (asked to: a page that stands still sends no more frames).
    void Show()
    {
        if (FShowing)
            return;
        FShowing = true;
        QWidget* widget = FView->Widget();
        widget->show();
        TellWindow();
        auto* scene = widget->findChild<QQuickWidget*>();
        auto* view = qobject_cast<QWebEngineView*>(widget);
        if (scene == nullptr || scene->quickWindow() == nullptr || view == nullptr) {
            QTimer::singleShot(0, this, [this] { Drawn(); });
            return;
        }
        FRendered = QObject::connect(scene->quickWindow(), &QQuickWindow::afterRendering, this, [this] {
            if (FFramesPassed)
                Drawn();
        }, Qt::QueuedConnection);
        FDrawnAnyway.start();
        AskFrames(view->page());
    }

    // Asks the page, in a script world of the host's own, how many animation frames it has
    // passed since it was shown, until enough have.
    void AskFrames(QWebEnginePage* page)
    {
        constexpr const char* kCount = R"JS((function () {
            if (window.kymFrames === undefined) {
                window.kymFrames = 0;
                const next = function () { if (++window.kymFrames < 3) requestAnimationFrame(next); };
                requestAnimationFrame(next);
            }
            return window.kymFrames;
        })())JS";
        QPointer<QWebEnginePage> guard(page);
        page->runJavaScript(QString::fromLatin1(kCount), QWebEngineScript::ApplicationWorld,
                            [this, guard, shown = FShown](const QVariant& frames) {
                                // Of a page put away since it was asked: not this page's.
                                if (FDrawn || guard.isNull() || shown != FShown)
                                    return;
                                if (frames.toInt() >= 3) {
                                    // The engine's frames are in: the scene renders them.
                                    FFramesPassed = true;
                                    if (auto* scene = FView->Widget()->findChild<QQuickWidget*>())
                                        scene->quickWindow()->update();
                                } else
                                    QTimer::singleShot(kAskFramesMs, this, [this, guard, shown] {
                                        if (!guard.isNull() && shown == FShown)
                                            AskFrames(guard.data());
                                    });
                            });
    }

    void Drawn()
    {
        FDrawnAnyway.stop();
        if (FDrawn)
            return;
        FDrawn = true;
        Tell("drawn");
    }

    QSocketNotifier FInput;
    QByteArray FPending;
    QTimer FDrawnAnyway;
    kym::TWebView* FView = nullptr;
    WId FToldWindow = 0;
    bool FShowing = false;
    bool FFramesPassed = false;
    bool FClosing = false;
    bool FDrawn = false;
    bool FInView = false;
    bool FParked = false;               // the page was put away; nothing of it is told
    unsigned FShown = 0;                // how many times a page was put away: what was asked before is stale
    QMetaObject::Connection FRendered;  // the scene's renders, watched while a shown page draws
};

} // namespace

int main(int argc, char** argv)
{
    if (const QByteArray why = WhyTheEngineCantStart(); !why.isEmpty()) {
        Tell("error " + why);
        std::fprintf(stderr, "kymwebhost: %s\n", why.constData());
        return 1;
    }
    QApplication app(argc, argv);
    THost host;
    return app.exec();
}

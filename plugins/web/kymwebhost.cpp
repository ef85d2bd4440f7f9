// The web host: a program of its own in which the web view module shows one web page for kym,
// so that the web engine, its processes and its memory go when the page does. kym starts it for
// a web page and closes its input when the schedule leaves the page; the host then ends, and
// the engine's processes with it.
//
// Input, a command a line: "private" (pages from now on in an off-the-record profile),
// "url <address, percent-encoded>", "clearhistory", "show". Output, an event a line:
// "window <native id>" once the view has its window, "started", "finished 1" or "finished 0".
#include <unistd.h>

#include <cstdio>

#include <QApplication>
#include <QSocketNotifier>
#include <QUrl>
#include <QWidget>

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

class THost {
public:
    THost() : FInput(STDIN_FILENO, QSocketNotifier::Read)
    {
        FView = KymMakeWebView(nullptr, kym::kWebViewInterface);
        QWidget* widget = FView->Widget();
        widget->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        widget->setCursor(Qt::BlankCursor);
        FView->OnLoadStarted = [] { Tell("started"); };
        FView->OnLoadFinished = [](bool ok) { Tell(ok ? "finished 1" : "finished 0"); };
        Tell("window " + QByteArray::number(qulonglong(widget->winId())));
        QObject::connect(&FInput, &QSocketNotifier::activated, [this] { ReadInput(); });
    }
    ~THost() { delete FView->Widget(); }

private:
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
            FView->SetUrl(QUrl::fromPercentEncoding(line.mid(4)));
        else if (line == "clearhistory")
            FView->ClearHistory();
        else if (line == "show")
            FView->Widget()->show();
    }

    QSocketNotifier FInput;
    QByteArray FPending;
    kym::TWebView* FView = nullptr;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    THost host;
    return app.exec();
}

// Shared pieces of the control tests: the one application object of the test program and a
// way to act on a modal dialog once its loop runs.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QThread>
#include <QWidget>

#include <functional>
#include <memory>

namespace kym::controls_test {

inline QApplication* EnsureApp()
{
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return app;
    static int argc = 1;
    static char name[] = "foundation_tests";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv); // lives until the test program ends
}

// Calls act with the active modal dialog as soon as there is one, again every few
// milliseconds until act returns true. After about 20 seconds the dialog is closed so that a
// failing test cannot hang the run.
inline void WhenModal(std::function<bool(QWidget*)> act, int triesLeft = 2000)
{
    QTimer::singleShot(10, [act = std::move(act), triesLeft]() mutable {
        QWidget* dialog = QApplication::activeModalWidget();
        if (dialog != nullptr && act(dialog))
            return;
        if (triesLeft <= 0) {
            if (dialog != nullptr)
                dialog->close();
            return;
        }
        WhenModal(std::move(act), triesLeft - 1);
    });
}

// Runs the event loop until done() is true or about 20 seconds have passed.
inline bool PumpUntil(const std::function<bool()>& done)
{
    for (int i = 0; i < 2000 && !done(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return done();
}

} // namespace kym::controls_test

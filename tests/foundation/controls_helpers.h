// Shared pieces of the control tests: the one application object of the test program and a
// way to act on a modal dialog once its loop runs.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QThread>
#include <QWidget>

#include <functional>
#include <memory>
#include "tests/common/wait_for.h"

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
// milliseconds until act returns true; the test fails, and the dialog is closed, when none is
// taken in time.
inline void WhenModal(std::function<bool(QWidget*)> act)
{
    kymtest::WhenModalWindow(std::move(act));
}

// Runs the event loop until done() is true or a generous deadline has passed.
inline bool PumpUntil(const std::function<bool()>& done)
{
    return kymtest::WaitFor(done);
}

} // namespace kym::controls_test

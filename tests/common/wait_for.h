// Waiting in tests: for a condition, or for a modal window to answer. Nothing here waits a
// fixed time. A condition is polled (the event loop kept running) until it holds or a generous
// deadline passes; a modal window is looked for every few milliseconds while the code under
// test runs its own loop. When the awaited window never comes, or the answer to it fails a
// fatal assertion, the test fails at once and every open modal window is closed, so that the
// loop that shows it returns instead of holding the test until the runner's time-out.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kymtest {

// Long enough for a machine whose cores are all busy; a wait only lasts this long when the
// test fails.
constexpr std::chrono::milliseconds kGenerousWait{30000};

// Polls done() until it is true or the deadline passes, keeping a Qt event loop (when there is
// an application) running in between. Returns done()'s last answer.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds deadline = kGenerousWait)
{
    const auto until = std::chrono::steady_clock::now() + deadline;
    auto pause = std::chrono::milliseconds(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until)
            return done();
        if (QCoreApplication::instance() != nullptr)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    return true;
}

// Closes every open modal window, the innermost first, so that each loop that shows one
// returns. A window that refuses to close is hidden.
inline void CloseModalWindows()
{
    for (int guard = 0; guard < 100; ++guard) {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr)
            return;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        if (modal->isVisible())
            modal->hide();
    }
}

// Calls attempt every few milliseconds while the test's event loops run, until it returns true
// (it has found what it waits for and acted on it). When it has not by the deadline, or it
// fails a fatal assertion, the test fails naming `what`, and every modal window is closed. The
// wait ends quietly when the test that started it has ended.
inline void WhenReady(std::function<bool()> attempt, std::string what, std::chrono::milliseconds deadline = kGenerousWait)
{
    auto* poll = new QTimer(QCoreApplication::instance());
    poll->setInterval(10);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    const testing::TestInfo* owner = testing::UnitTest::GetInstance()->current_test_info();
    QObject::connect(poll, &QTimer::timeout, poll, [poll, clock, owner, attempt = std::move(attempt), what = std::move(what),
                                                    deadline] {
        poll->stop(); // an attempt that opens a window of its own does not meet this poll again
        if (testing::UnitTest::GetInstance()->current_test_info() != owner) {
            poll->deleteLater();
            return;
        }
        const bool hadFatal = testing::Test::HasFatalFailure();
        const bool done = attempt();
        if (!hadFatal && testing::Test::HasFatalFailure()) {
            poll->deleteLater();
            CloseModalWindows();
            return;
        }
        if (done) {
            poll->deleteLater();
            return;
        }
        if (clock->elapsed() >= deadline.count()) {
            poll->deleteLater();
            const QWidget* modal = QApplication::activeModalWidget();
            ADD_FAILURE() << "Waited " << deadline.count() << " ms for " << what << "; "
                          << (modal != nullptr ? "closing the modal window \"" + modal->objectName().toStdString() + "\" (" +
                                                     modal->metaObject()->className() + ") that is open instead"
                                               : std::string("no modal window is open"));
            CloseModalWindows();
            return;
        }
        poll->start();
    });
    poll->start();
}

// As WhenReady, trying only once the window can take an answer: a window that was not open
// when the wait began is answered once the loop that shows it runs, not while it is still being
// filled before its loop starts (an answer then would be lost). Windows open when the wait
// began are already in their loops; from the answer to a modal window, a loop at the same level
// that shows another window counts too (the next window in place of the answered one).
inline void WhenReadyInLoop(std::function<bool()> attempt, std::string what, std::chrono::milliseconds deadline = kGenerousWait)
{
    const int level = QThread::currentThread()->loopLevel();
    const QPointer<QWidget> modalAtStart = QApplication::activeModalWidget();
    const bool inModal = !modalAtStart.isNull();
    auto openAtStart = std::make_shared<std::vector<QPointer<QWidget>>>();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            openAtStart->push_back(w);
    WhenReady(
        [attempt = std::move(attempt), level, inModal, modalAtStart, openAtStart] {
            const int now = QThread::currentThread()->loopLevel();
            QWidget* modal = QApplication::activeModalWidget();
            const bool wasOpen = modal != nullptr && std::find(openAtStart->begin(), openAtStart->end(), modal) != openAtStart->end();
            const bool replaced = now == level && inModal && modal != nullptr && (modalAtStart.isNull() || modal != modalAtStart);
            return (now > level || wasOpen || replaced) && attempt();
        },
        std::move(what), deadline);
}

// An answered window that is still open after the deadline (the answer's keys or clicks were
// lost) fails the test and is closed, so that its loop returns.
inline void WatchAnswered(QWidget* answered, const std::string& what, std::chrono::milliseconds deadline)
{
    QPointer<QWidget> window(answered);
    const QString name = answered->objectName();
    WhenReady([window] { return window.isNull() || !window->isVisible(); },
              what + " (\"" + name.toStdString() + "\") to close after its answer", deadline);
}

// Calls answer with the active modal window every few milliseconds, once there is one and the
// loop that shows it runs, until answer takes it (returns true); answer leaves a window it does
// not want (a dialog of another kind) by returning false. Fails the test as WhenReady does.
inline void WhenModalWindow(std::function<bool(QWidget*)> answer, std::string what = "a modal window",
                            std::chrono::milliseconds deadline = kGenerousWait)
{
    WhenReadyInLoop(
        [answer = std::move(answer), what, deadline] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr || !modal->isVisible() || !answer(modal))
                return false;
            WatchAnswered(modal, what, deadline);
            return true;
        },
        what, deadline);
}

// Runs act on the active modal window as soon as there is one.
inline void WhenModal(std::function<void(QWidget*)> act, std::string what = "a modal window",
                      std::chrono::milliseconds deadline = kGenerousWait)
{
    WhenModalWindow(
        [act = std::move(act)](QWidget* w) {
            act(w);
            return true;
        },
        std::move(what), deadline);
}

// Runs act on the active modal window once it is a visible T.
template <class T>
void WhenModalOf(std::function<void(T*)> act, std::string what = "a modal window of the awaited kind",
                 std::chrono::milliseconds deadline = kGenerousWait)
{
    WhenModalWindow(
        [act = std::move(act)](QWidget* w) {
            auto* t = dynamic_cast<T*>(w);
            if (t == nullptr)
                return false;
            act(t);
            return true;
        },
        std::move(what), deadline);
}

// Runs act once a loop started after this call runs (a window's own loop, not a modal one).
inline void WhenLoopRuns(std::function<void()> act, std::string what, std::chrono::milliseconds deadline = kGenerousWait)
{
    WhenReadyInLoop(
        [act = std::move(act)] {
            act();
            return true;
        },
        std::move(what), deadline);
}

} // namespace kymtest

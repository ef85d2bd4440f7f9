// What a cancelled transfer leaves behind: a line in the session window and one in the unit's
// status log; and the progress window drawn as soon as it opens, before the request's first
// report (an update signs its files first).
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QProgressBar>
#include <QTimer>
#include <QWindow>

#include <mutex>

#include "foundation/uBase.h"
#include "foundation/ui/fProgress.h"
#include "platform/sys/paths.h"
#include "platform/ui/qtstrings.h"
#include "remote/fOnline.h"
#include "remote/uThreadComm.h"
#include "remote/uTransferWindow.h"
#include "tests/remote/remote_peers.h"

namespace kym {
namespace {
using namespace remotetest;

QApplication* App()
{
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return app;
    static int argc = 1;
    static char name[] = "remote_tests";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
}

// Counts the paint events of the progress window.
class TPaintCounter : public QObject {
public:
    int Count = 0;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && dynamic_cast<TfrmProgress*>(watched) != nullptr)
            ++Count;
        return false;
    }
};

TEST(RemoteTransferFeedback, TheProgressWindowIsDrawnBeforeTheRequestGoesOn)
{
    App();
    TEngineSettings settings;
    settings.Caller = true;
    TThreadComm engine(settings);
    TPaintCounter counter;
    qApp->installEventFilter(&counter);
    {
        TTransferWindow window(nullptr, engine);
        // No event is served from here on, as while an update is being signed.
        EXPECT_GT(counter.Count, 0) << "the window was not drawn";
        ASSERT_NE(window.Form().windowHandle(), nullptr);
        EXPECT_TRUE(window.Form().windowHandle()->isExposed());
    }
    qApp->removeEventFilter(&counter);
}

// The unit (in this process, its status lines taken as the main window takes them) and the
// operator's session window over a caller; Cancel is pressed once the bar has moved.
TEST(RemoteTransferFeedback, ACancelledSendIsSaidInTheWindowAndTheUnitsStatusLog)
{
    App();
    const fs::path base = fs::temp_directory_path() / ("kym_feedback_" + std::to_string(getpid()));
    fs::remove_all(base);
    fs::create_directories(base);
    SetDataRoot(base.string() + "/");
    std::mutex lock;
    std::vector<AnsiString> status;
    SetStatusHandler([&](const AnsiString& text) {
        std::lock_guard<std::mutex> guard(lock);
        status.push_back(text);
    });
    {
        TEngineSettings us;
        us.Unit = 222222;
        TThreadComm unit(us);
        ASSERT_TRUE(unit.Listen(0, "127.0.0.1"));
        TEngineSettings cs;
        cs.Unit = 111111;
        cs.Caller = true;
        TThreadComm caller(cs);
        ASSERT_TRUE(caller.ConnectTo("127.0.0.1", unit.Port()));

        WriteAll(base / "Pages" / "out.mpg", RandomBytes(8u << 20, 3));
        TfrmOnline online;
        online.Attach(&caller);
        QTimer watch;
        bool pressed = false;
        QObject::connect(&watch, &QTimer::timeout, [&pressed] {
            TfrmProgress* form = ProgressForm();
            if (pressed || form == nullptr || !form->isVisible() || form->Progress->value() <= 0)
                return;
            pressed = true;
            form->btnCancel->click();
        });
        watch.start(0);
        {
            // The window's own send, to another name (the unit shares this data root).
            TTransferWindow progress(&online, caller);
            caller.SendFile(".\\Pages\\out.mpg", ".\\Pages\\in.mpg");
        }
        watch.stop();
        ASSERT_TRUE(pressed);
        const std::string shown = QStringToAnsi(online.Log->toPlainText());
        EXPECT_NE(shown.find("Transfer cancelled by the operator"), std::string::npos) << shown;
        EXPECT_NE(shown.find("Transfer cancelled: .\\Pages\\out.mpg was not sent whole"), std::string::npos) << shown;
        EXPECT_FALSE(fs::exists(base / "Pages" / "in.mpg"));

        const int64_t until = NowMs() + 10000;
        bool said = false;
        while (!said && NowMs() < until) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            std::lock_guard<std::mutex> guard(lock);
            for (const AnsiString& line : status)
                said = said || line == "File transfer cancelled by the sender, the file was not kept: .\\Pages\\in.mpg";
        }
        EXPECT_TRUE(said) << "the unit's status log has no line of the cancelled file";
        unit.Stop();
    }
    SetStatusHandler(nullptr);
    SetDataRoot("");
    fs::remove_all(base);
}

} // namespace
} // namespace kym

#include "model/uMoviePlayer.h"

#include <atomic>

#include <QGuiApplication>
#include <QScreen>

#include "foundation/dutils_paths.h"
#include "foundation/uDebug.h"
#include "platform/media/mediaprobe.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"

namespace kym {

namespace {

std::atomic<int32_t> PlayerCounter{0};

TRect PrimaryScreenRect()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return TRect{};
    QRect g = screen->geometry();
    return TRect{0, 0, g.width(), g.height()};
}

} // namespace

TMoviePlayer::TMoviePlayer(QWidget* owner) : QWidget(owner), FNumber(PlayerCounter.fetch_add(1))
{
    // Hidden for good: a child widget would otherwise appear with its parent.
    setVisible(false);
    FScreenRect = PrimaryScreenRect();
    // The length is always read from the container, which stands where the original asked
    // whether the Windows Media Player was installed; the log line keeps its form.
    Log("Creating Movie Player (WMP=1)");
}

TMoviePlayer::~TMoviePlayer() { Log("Destroying Movie Player"); }

void TMoviePlayer::Open(QWidget* form, const AnsiString& fileName)
{
    setParent(form);
    setVisible(false);
    Log("Setting Movie Player File: " + fileName);
    setGeometry(FScreenRect.Left, FScreenRect.Top, FScreenRect.Width(), FScreenRect.Height());
    FFileName = ExpandDataPath(fileName);
}

double TMoviePlayer::GetDuration()
{
    if (FFileName.empty())
        return 0;
    double d = MediaDuration(FFileName);
    Log("Retrieving duration: " + Format("%f", d));
    return d;
}

void TMoviePlayer::Log(const AnsiString& message) { Debug->Log("#" + IntToStr(FNumber) + " " + message); }

} // namespace kym

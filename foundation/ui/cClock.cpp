/*
 * Draws the current date, time or both in a small widget and repaints it when the minute changes.
 * Live clocks are kept in one list and share a single timer, which is a child of one of them. Each
 * timeout walks the list and ticks the visible clocks; a tick compares the minute last noted with
 * the present one and requests a repaint if they differ. Painting reads the time afresh through
 * ClockNow, so the noted time only decides when to repaint.
 */
#include "foundation/ui/cClock.h"

#include <algorithm>
#include <vector>

#include <QPainter>
#include <QTimer>

#include "platform/gfx/colors.h"
#include "platform/gfx/fonts.h"
#include "platform/rtl/mathutil.h"
#include "platform/ui/controls.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

constexpr int32_t kDefaultWidth = 128;
constexpr int32_t kDefaultHeight = 32;

// The live clocks; the timer belongs to one of them. GUI thread only.
std::vector<TClock*>& Clocks()
{
    static std::vector<TClock*> clocks;
    return clocks;
}

TClock* gTimerOwner = nullptr;
QTimer* gTimer = nullptr;
TClockNowSource gNowSource = nullptr;

int64_t MinuteCount(TDateTime value)
{
    // A TDateTime counts days, so 0.5 (noon) gives 720; 59 seconds later the product is about
    // 720.98 and still truncates to 720.
    return Trunc(value * 24 * 60);
}


} // namespace

bool ClockMinuteChanged(TDateTime shown, TDateTime now)
{
    // Inequality rather than "greater than", so a clock set back also repaints.
    return MinuteCount(now) != MinuteCount(shown);
}

AnsiString ClockText(TDateTimeEditTypes showMode, TClockMode displayMode, TDateTime now)
{
    AnsiString text;
    if (showMode != dteTimeOnly)
        text = FormatDateTime("ddddd", now);
    if (showMode == dteDateOnly)
        return text;
    if (!text.empty()) {
        if (displayMode == cmText)
            text += "\r\n";
        else if (displayMode == cmSingleLine)
            text += " - ";
    }
    return text + FormatDateTime("h:nn ampm", now);
}

void SetClockNowSource(TClockNowSource source)
{
    gNowSource = source;
}

TDateTime ClockNow()
{
    return gNowSource != nullptr ? gNowSource() : Now();
}

TClock::TClock(QWidget* owner) : QWidget(owner)
{
    resize(kDefaultWidth, kDefaultHeight);
    FFont.OnChange = [this] { update(); };
    if (gTimer == nullptr)
        StartTimer();
    Clocks().push_back(this);
}

TClock::~TClock()
{
    auto& clocks = Clocks();
    // Leaves the list before the timer is handed on, so that front() below can't be this dying
    // clock.
    clocks.erase(std::remove(clocks.begin(), clocks.end(), this), clocks.end());
    if (gTimerOwner != this)
        return;
    // The timer is a child of this widget and would die with it; deleting it here lets the globals
    // be cleared and a remaining clock start its own.
    delete gTimer;
    gTimer = nullptr;
    gTimerOwner = nullptr;
    if (!clocks.empty())
        clocks.front()->StartTimer();
}

void TClock::StartTimer()
{
    gTimer = new QTimer(this);
    gTimerOwner = this;
    gTimer->setInterval(kClockTimerInterval);
    QObject::connect(gTimer, &QTimer::timeout, [] { ClockTimerProc(); });
    gTimer->start();
}

void TClock::SetColor(TColor color)
{
    FColor = color;
    update();
}

void TClock::SetBorder(TBorderStyle border)
{
    FBorder = border;
    update();
}

void TClock::SetDisplayMode(TClockMode mode)
{
    FDisplayMode = mode;
    update();
}

void TClock::SetShowMode(TDateTimeEditTypes mode)
{
    FShowMode = mode;
    FShownTime = ClockNow();
    update();
}

void TClock::Tick()
{
    TDateTime now = ClockNow();
    if (!ClockMinuteChanged(FShownTime, now))
        return;
    FShownTime = now;
    update();
}

void TClock::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QRect box = rect();
    if (FColor != clNone)
        painter.fillRect(box, ToQColor(FColor));
    if (FBorder == bsSingle) {
        painter.setPen(ToQColor(clBtnShadow));
        painter.drawLine(box.left(), box.top(), box.right(), box.top());
        painter.drawLine(box.left(), box.top(), box.left(), box.bottom());
        painter.setPen(ToQColor(clBtnHighlight));
        painter.drawLine(box.left(), box.bottom(), box.right(), box.bottom());
        painter.drawLine(box.right(), box.top(), box.right(), box.bottom());
        // Keeps the text off the one-pixel border lines.
        box.adjust(1, 1, -1, -1);
    }
    QString text = AnsiToQString(ClockText(FShowMode, FDisplayMode, ClockNow()));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    painter.setFont(MakeQFont(FFont));
    painter.setPen(ToQColor(FFont.Color()));
    painter.drawText(box, Qt::AlignHCenter | Qt::AlignTop, text);
    // Qt allows one active painter per widget, so this one ends before OnPaint, whose handler may
    // then open its own.
    painter.end();
    if (OnPaint)
        OnPaint(this);
}

void ClockTimerProc()
{
    // A clock may be destroyed by a tick of another (through its paint handler), so the list
    // is walked by index and read afresh each step.
    auto& clocks = Clocks();
    for (size_t i = 0; i < clocks.size(); ++i) {
        if (TApplication::Terminated())
            return;
        // A hidden clock keeps its old noted time, so its first tick after being shown again in a
        // later minute requests a repaint.
        if (ControlVisible(clocks[i]))
            clocks[i]->Tick();
    }
}

int ClockCount()
{
    return int(Clocks().size());
}

TClock* ClockTimerOwner()
{
    return gTimerOwner;
}

QTimer* ClockTimer()
{
    return gTimer;
}

} // namespace kym

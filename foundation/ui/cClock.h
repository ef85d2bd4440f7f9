// A text control that shows today's date and/or the time of day and refreshes itself when the
// minute changes. All clocks share one timer, owned by one of them. The page editor shows one
// in its title area.
#pragma once

#include <QWidget>

#include "platform/gfx/graphics.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/types.h"
#include "platform/ui/forms.h"

class QTimer;

namespace kym {

enum TClockMode { cmText, cmDigital, cmAnalog, cmSingleLine };
enum TDateTimeEditTypes { dteDateTime, dteDateOnly, dteTimeOnly };
enum TBorderStyle { bsNone, bsSingle };

// How often the shared timer looks at the clocks: a new minute shows at most this late.
constexpr int kClockTimerInterval = 10000;

// Whether now lies in another minute than the one on display.
bool ClockMinuteChanged(TDateTime shown, TDateTime now);
// The clock's text at `now`: the date ("ddddd") unless only the time is shown, the time
// ("h:nn ampm") unless only the date is shown; between them CR LF in cmText, " - " in
// cmSingleLine and nothing in the other modes.
AnsiString ClockText(TDateTimeEditTypes showMode, TClockMode displayMode, TDateTime now);

// Where clocks take the time from: the wall clock unless a test installs its own (nullptr
// restores the wall clock).
// Empty by design: empty is the wall clock.
using TClockNowSource = TDateTime (*)();
void SetClockNowSource(TClockNowSource source);
TDateTime ClockNow();

class TClock : public QWidget {
public:
    explicit TClock(QWidget* owner = nullptr);
    ~TClock() override;

    // clNone: transparent, the parent's image shows through.
    TColor Color() const { return FColor; }
    void SetColor(TColor color);
    TFont& Font() { return FFont; }
    TBorderStyle Border() const { return FBorder; }
    void SetBorder(TBorderStyle border);
    TClockMode DisplayMode() const { return FDisplayMode; }
    void SetDisplayMode(TClockMode mode);
    TDateTimeEditTypes ShowMode() const { return FShowMode; }
    void SetShowMode(TDateTimeEditTypes mode);
    // Called after the clock has painted itself.
    // Empty by design: an event of the control that no window of the program draws over.
    TNotifyEvent OnPaint;

    // The time whose minute is on display.
    TDateTime ShownTime() const { return FShownTime; }

    // On the shared timer: repaints when the minute has changed.
    virtual void Tick();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    friend void ClockTimerProc();
    void StartTimer();

    TColor FColor = clBtnFace;
    TFont FFont;
    TBorderStyle FBorder = bsNone;
    TClockMode FDisplayMode = cmText;
    TDateTimeEditTypes FShowMode = dteDateTime;
    TDateTime FShownTime = 0;
};

// What the shared timer does: ticks every visible clock, stopping once the program ends.
void ClockTimerProc();
// The live clocks and the clock that owns the timer (null when there are none).
int ClockCount();
TClock* ClockTimerOwner();
QTimer* ClockTimer();

} // namespace kym

/*
 * Converts Qt's screens into the display area's monitor records, with exclusive right and bottom
 * edges, and installs that source.
 */
#include "foundation/ui/uDisplayAreaScreens.h"

#include <QGuiApplication>
#include <QScreen>

namespace kym {

std::vector<TMonitorInfo> TQtMonitorSource::Monitors()
{
    std::vector<TMonitorInfo> monitors;
    const QScreen* primary = QGuiApplication::primaryScreen();
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        monitors.push_back(TMonitorInfo{Rect(g.left(), g.top(), g.left() + g.width(), g.top() + g.height()),
                                        screen == primary});
    }
    return monitors;
}

void UseQtMonitors()
{
    // Static storage keeps the source alive after the return, since its address is handed over.
    static TQtMonitorSource source;
    SetMonitorSource(&source);
}

} // namespace kym

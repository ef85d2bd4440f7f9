// The display area's monitor list over Qt's screens.
#pragma once

#include "foundation/uDisplayArea.h"

namespace kym {

// Reports QGuiApplication's screens in desktop coordinates; the primary one is marked.
class TQtMonitorSource : public IMonitorSource {
public:
    std::vector<TMonitorInfo> Monitors() override;
};

// Makes a process-wide TQtMonitorSource the display area's monitor source. Needs the
// application object; the program calls it before InitDisplayArea.
void UseQtMonitors();

} // namespace kym

// Keeps the screen saver and display blanking off while a display window plays. Holds are
// counted: the first hold inhibits, the last release lets the saver run again.
#pragma once

#include <cstdint>

namespace kym {

// Where the inhibition goes. The default asks the desktop's screen-saver service over D-Bus
// (org.freedesktop.ScreenSaver) when the session has one, and does nothing otherwise.
class IScreenSaverBackend {
public:
    virtual ~IScreenSaverBackend() = default;
    // A cookie for Uninhibit; 0 when nothing was inhibited.
    virtual uint32_t Inhibit() = 0;
    virtual void Uninhibit(uint32_t cookie) = 0;
};

// Installs a backend (borrowed; nullptr restores the default). For tests and the program.
void SetScreenSaverBackend(IScreenSaverBackend* backend);

void HoldScreenSaver();
void ReleaseScreenSaver();
int32_t ScreenSaverHolds();

} // namespace kym

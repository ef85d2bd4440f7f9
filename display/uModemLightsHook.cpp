/*
 * Hooks one panel into the shell: creation stores it in a QPointer, which turns null when the
 * panel is destroyed, so later calls meet no stale pointer.
 */
#include "display/uModemLightsHook.h"

#include <QPointer>

#include "display/uShellHooks.h"
#include "foundation/ui/fModemLights.h"

namespace kym {

namespace {
QPointer<TfrmModemLights> gModemLights;
}

TfrmModemLights* ModemLights()
{
    return gModemLights.data();
}

void InstallModemLights()
{
    ShellHooks().CreateModemLights = [](QWidget* owner) -> QWidget* {
        gModemLights = new TfrmModemLights(owner);
        return gModemLights.data();
    };
    ShellHooks().UpdateModemLights = [] {
        // Hidden lights are not updated.
        if (gModemLights && gModemLights->isVisible())
            gModemLights->UpdateLights();
    };
}

} // namespace kym

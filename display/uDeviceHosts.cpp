#include "display/uDeviceHosts.h"

#include "display/uContact.h"
#include "display/uControllers.h"
#include "display/uDisplay.h"
#include "display/uOverlay.h"

namespace kym {

void InstallDeviceHosts()
{
    InstallOverlayHost();
    DisplayHooks.DeviceTick = [](TfrmView&) { PollControllers(); };
    DisplayHooks.FreeDevices = [](TfrmView&) {
        FreeControllers();
        CloseSwitcher();
    };
}

void CloseDeviceHosts()
{
    CloseContact();
    FreeControllers();
    CloseSwitcher();
    CloseOverlayLibrary();
}

} // namespace kym

// vidwin_mci: live video through the media control "overlay" device, which paints into the
// host's own window. The picture is placed inside that window (the host passes the
// component's client rectangle), so each overlay stays where its page put it.
#include <cstdio>

#include <QWidget>

#include "platform/plugins/overlay_plugin.h"
#include "platform/ui/winhandle.h"
#include "plugins/overlay/common/overlay_common.h"

using namespace kym;
using namespace kym::overlay;

namespace {

bool Opened = false;
// Kept as a number and looked up again at each use, so a widget that is not found is simply
// skipped.
KymHWND HostWindow = 0;

} // namespace

// Opens the device without a parent, then gives it the host's window to paint into; success needs
// both commands. The host's widget is hidden here for OverlayShow to bring up.
KYM_PLUGIN_EXPORT bool OverlayInit(KymHWND window)
{
    try {
        ApplyVideoSource();
        if (SendMci("open overlay alias viw", TMciLog::Mci) != 0)
            return false;
        HostWindow = window;
        if (QWidget* w = FindWindowByHandle(window))
            w->hide();
        Opened = SendMci("window viw handle " + std::to_string(window), TMciLog::Mci) == 0;
        return Opened;
    } catch (...) {
        return false;
    }
}

KYM_PLUGIN_EXPORT void OverlayDone(void)
{
    if (!Opened)
        return;
    SendMci("close viw", TMciLog::Mci);
    Opened = false;
}

// The host's widget itself is not moved: x and y go into the command, so 10, 20, 320, 240 gives
// put viw destination 10 20 320 240.
KYM_PLUGIN_EXPORT void OverlayShow(int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (!Opened)
        return;
    try {
        // The longest text is 20 fixed characters, four numbers of up to 11 and three spaces: 67,
        // plus the zero.
        char command[96];
        std::snprintf(command, sizeof command, "put viw destination %d %d %d %d", x, y, width, height);
        SendMci(command, TMciLog::Mci);
        if (QWidget* w = FindWindowByHandle(HostWindow)) {
            // Must be set before show, or the window could take the keyboard focus.
            w->setAttribute(Qt::WA_ShowWithoutActivating);
            w->raise();
            w->show();
        }
    } catch (...) {
    }
}

KYM_PLUGIN_EXPORT void OverlayHide(void)
{
    if (!Opened)
        return;
    // Only the host's widget is hidden; no command is sent and the device stays open.
    if (QWidget* w = FindWindowByHandle(HostWindow))
        w->hide();
}

KYM_PLUGIN_EXPORT void OverlayFreezeIt(void)
{
    if (Opened)
        SendMci("freeze viw", TMciLog::Mci);
}

KYM_PLUGIN_EXPORT void OverlayUnFreezeIt(void)
{
    if (Opened)
        SendMci("unfreeze viw", TMciLog::Mci);
}

KYM_PLUGIN_EXPORT void OverlayVideoOn(void)
{
    if (Opened)
        SendMci("set viw video on", TMciLog::None);
}

KYM_PLUGIN_EXPORT void OverlayVideoOff(void)
{
    if (Opened)
        SendMci("set viw video off", TMciLog::None);
}

KYM_PLUGIN_EXPORT int32_t OverlayInquire(char* buffer, int32_t size)
{
    CopyInquiryName("MCI-Standard", buffer, size);
    return 0;
}

KYM_PLUGIN_EXPORT void OverlayConfigure(KymHWND) {}

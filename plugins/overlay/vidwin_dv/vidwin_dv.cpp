// vidwin_dv: live video through the media control "digitalvideo" device, whose own video
// window becomes a child of the host's window.
#include <cstdio>
#include <cstdlib>

#include <QWidget>

#include "platform/plugins/overlay_plugin.h"
#include "platform/ui/winhandle.h"
#include "plugins/overlay/common/overlay_common.h"

using namespace kym;
using namespace kym::overlay;

namespace {

constexpr uint32_t kHandleReplySize = 256; // 255 characters and the zero

// Set once the device is open; while it is false the show, hide, freeze and video exports send
// nothing. The flag and the alias viw are shared by the whole library, so it tracks one device at
// a time.
bool Opened = false;

} // namespace

// The host window goes into the open command as a decimal number. The picture starts switched off,
// and a failure of that second command does not fail the call.
KYM_PLUGIN_EXPORT bool OverlayInit(KymHWND window)
{
    try {
        ApplyVideoSource();
        if (SendMci("open digitalvideo alias viw style child parent " + std::to_string(window), TMciLog::DigitalVideo) != 0)
            return false;
        Opened = true;
        SendMci("set viw video off", TMciLog::DigitalVideo);
        return true;
    } catch (...) {
        return false;
    }
}

KYM_PLUGIN_EXPORT void OverlayDone(void)
{
    if (!Opened)
        return;
    SendMci("close viw", TMciLog::DigitalVideo);
    Opened = false;
}

// Moves the device's own window to x, y and lets the picture fill it, so the destination starts at
// 0, 0: for 10, 20, 320, 240 the widget goes to 10, 20 and the command reads put viw destination 0
// 0 320 240.
KYM_PLUGIN_EXPORT void OverlayShow(int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (!Opened)
        return;
    try {
        char reply[kHandleReplySize] = {};
        if (SendMci("status viw window handle", TMciLog::DigitalVideo, reply, kHandleReplySize) != 0)
            return;
        char* end = nullptr;
        const unsigned long long handle = std::strtoull(reply, &end, 10);
        // No digits in the reply means there is no handle to look up.
        if (end == reply)
            return;
        if (QWidget* w = FindWindowByHandle(KymHWND(handle)))
            w->setGeometry(x, y, width, height);
        char command[96];
        std::snprintf(command, sizeof command, "put viw destination %d %d %d %d", 0, 0, width, height);
        SendMci(command, TMciLog::DigitalVideo);
        // Sent last, so the window is already in place when it appears.
        SendMci("window viw state normal", TMciLog::DigitalVideo);
    } catch (...) {
    }
}

KYM_PLUGIN_EXPORT void OverlayHide(void)
{
    if (Opened)
        SendMci("window viw state hide", TMciLog::DigitalVideo);
}

KYM_PLUGIN_EXPORT void OverlayFreezeIt(void)
{
    if (Opened)
        SendMci("freeze viw", TMciLog::DigitalVideo);
}

KYM_PLUGIN_EXPORT void OverlayUnFreezeIt(void)
{
    if (Opened)
        SendMci("unfreeze viw", TMciLog::DigitalVideo);
}

KYM_PLUGIN_EXPORT void OverlayVideoOn(void)
{
    if (Opened)
        SendMci("set viw video on", TMciLog::DigitalVideo);
}

KYM_PLUGIN_EXPORT void OverlayVideoOff(void)
{
    if (Opened)
        SendMci("set viw video off", TMciLog::DigitalVideo);
}

KYM_PLUGIN_EXPORT int32_t OverlayInquire(char* buffer, int32_t size)
{
    CopyInquiryName("Digital Video using MCI", buffer, size);
    return 0;
}

KYM_PLUGIN_EXPORT void OverlayConfigure(KymHWND) {}

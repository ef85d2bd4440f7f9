/* Video-overlay plug-ins ("vidwin_*.so"): live video inside a window of the host.
 *
 * One device per process. The host calls from its GUI thread only.
 *
 * Required: OverlayInit, OverlayDone, OverlayShow, OverlayHide, OverlayFreezeIt,
 * OverlayUnFreezeIt, OverlayVideoOn, OverlayVideoOff, OverlayInquire.
 * Optional: OverlayConfigure / OverlayConfigureEx (only called when OverlayInquire's flags
 * hold KYM_INQUIRE_HAS_SETTINGS), OverlayFrameToBitmap, OverlaySetCaptureSize (looked up,
 * never called by the display program), and the extended set OverlayInitEx ...
 * OverlayVideoOffEx, which the host prefers when OverlayInitEx is exported.
 *
 * Every export other than OverlayInit(Ex), OverlayInquire and OverlayConfigure(Ex) does
 * nothing until an initialisation has succeeded.
 */
#ifndef KYM_OVERLAY_PLUGIN_H
#define KYM_OVERLAY_PLUGIN_H

#include "platform/plugins/plugin_common.h"

/* Opens the device on the host's window; true when it is ready. */
typedef bool (*OverlayInitProc)(KymHWND window);
/* Closes the device. */
typedef void (*OverlayDoneProc)(void);
/* Shows the picture at (x, y) inside the host's window, width x height pixels. */
typedef void (*OverlayShowProc)(int32_t x, int32_t y, int32_t width, int32_t height);
/* OverlayHide, OverlayFreezeIt, OverlayUnFreezeIt, OverlayVideoOn, OverlayVideoOff. */
typedef void (*OverlayActionProc)(void);
/* Writes the display name into the caller's buffer (at most size - 1 characters and a zero;
 * nothing when size < 1) and returns the inquiry flags. */
typedef int32_t (*OverlayInquireProc)(char* buffer, int32_t size);
typedef void (*OverlayConfigureProc)(KymHWND window);
typedef void (*OverlayConfigureExProc)(KymHWND window, int32_t reserved);

/* Extended set. OverlayInitEx gets the component's window, the window of the form that holds
 * it and flags (bit 0: the host's debug log is on) and answers a context, 0 = failure; the
 * context is passed back to every other Ex export. OverlayShowEx gets a pointer to four
 * int32: left, top, width, height. */
#define KYM_OVERLAY_DEBUG_LOG 0x01
typedef uintptr_t (*OverlayInitExProc)(KymHWND window, KymHWND form, int32_t flags);
typedef void (*OverlayContextProc)(uintptr_t context);
typedef void (*OverlayShowExProc)(uintptr_t context, const int32_t* rect);

#endif

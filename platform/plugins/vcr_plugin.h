/* VCR and device-controller plug-ins ("VCR_*.so"), one library per controller number 1..255;
 * a library may serve several numbers and may also switch audio and video.
 *
 * Initialisation: VCRInitEx (number, 0, 0) when exported, else VCRInit (); a library with
 * neither never initialises. VCRController (number) selects the controller inside a library
 * that serves several; the host calls it before every command, support query and VCRDone.
 * KymTimer, when exported, is called on every poll of the host (often: keep it short).
 */
#ifndef KYM_VCR_PLUGIN_H
#define KYM_VCR_PLUGIN_H

#include "platform/plugins/plugin_common.h"

/* Inquiry flag: the controller can also switch audio and video (VCRSwitcher). */
#define KYM_VCR_IS_SWITCHER 0x08

/* Command codes. */
enum {
    KYM_VCR_PLAY = 0, KYM_VCR_PAUSE = 1, KYM_VCR_REWIND = 2, KYM_VCR_FAST_FORWARD = 3,
    KYM_VCR_STOP = 4, KYM_VCR_OFF = 5, KYM_VCR_EJECT = 6, KYM_VCR_RECORD = 7,
    KYM_VCR_PREVIOUS_TRACK = 8, KYM_VCR_NEXT_TRACK = 9, KYM_VCR_TIMED_PLAY = 10
};

typedef void (*VCRControllerProc)(int32_t number);
typedef bool (*VCRInitExProc)(int32_t number, int32_t reserved1, int32_t reserved2);
typedef bool (*VCRInitProc)(void);
typedef void (*VCRDoneProc)(void);
/* Description into the caller's buffer (size - 1 characters and a zero at most); flags. */
typedef int32_t (*VCRInquireProc)(char* buffer, int32_t size);
/* text: length bytes owned by the caller (may be null with length 0), not zero-terminated
 * necessarily; seconds: play or pause time. True when the command was carried out. A
 * controller that answers false to Timed-Play gets Play and, after the seconds, Stop. */
typedef bool (*VCRCommandExProc)(int32_t unit, int32_t command, int32_t seconds, const char* text, int32_t length);
typedef bool (*VCRCommandProc)(int32_t unit, int32_t command);
/* True when the unit supports the command. */
typedef bool (*VCRSupportProc)(int32_t unit, int32_t command);
typedef bool (*VCRSwitcherProc)(int32_t preRoll, int32_t output, int32_t audioInput, int32_t videoInput, int32_t reserved);
typedef void (*VCRConfigureProc)(KymHWND window);
typedef void (*KymTimerProc)(void);

#endif

/* General plug-in modules: shared libraries named "Kym_*.so" (any case) in the plug-in folder
 * that the display program loads at start-up, and the one function the program exports to
 * them.
 *
 * A module exports KymInquire or KymInquireEx; everything else is optional and looked up by
 * its exact name. A library that exports AnimCanPlay is an animation player, one that exports
 * KymTranslateWeather is the weather-condition translator ("wxlink_*.so" also qualifies for
 * that): those two kinds are taken for what they are and never become general modules.
 * No exception (or longjmp) may leave an export. The host calls the exports on its GUI thread.
 *
 * KymInquire   (buffer, size)            writes a zero-terminated description (Windows-1252)
 * KymInquireEx (buffer, size, reserved)  of at most size - 1 characters into the host's
 *                                        zeroed buffer of `size` (256) bytes and returns the
 *                                        capabilities (KYM_CAP_*). reserved is 0. The host
 *                                        reads at most size bytes.
 * KymInit      (window, message)         initialises; returns true when the module is ready.
 * KymInitEx    (window, message, flags)  the same; nonzero = ready. flags: KYM_INIT_DEBUGLOG.
 *              window is the program's main window and message the number of the request
 *              message; both are passed back to KymSendSystemMessage.
 * KymDone      ()                        called once before the library is unloaded.
 * KymConfigure (window)                  shows the module's settings, owned by that window
 *                                        (the configuration dialog's "Other" tab).
 * KymDoneEx, KymConfigureEx              bound but never called by this program.
 *
 * KymSendSystemMessage (window, message, wparam, lparam) is exported by the program. It runs
 * the request on the program's GUI thread; from any other thread the caller waits until it
 * has run (do not call it from a thread the GUI thread is waiting for). Texts and records
 * that lparam points at are read or written before it returns; the caller keeps ownership.
 * A window or message other than the ones KymInit received is ignored (result 0).
 */
#ifndef KYM_UKYMMODULE_H
#define KYM_UKYMMODULE_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Capabilities: the module offers settings through KymConfigure. */
#define KYM_CAP_CONFIGURE 0x1
/* Flags of KymInitEx: the program's debug log is on. */
#define KYM_INIT_DEBUGLOG 0x1
/* Size of the description buffer. */
#define KYM_INQUIRE_BUFFER_SIZE 256

/* Request codes (wparam) of KymSendSystemMessage. */
#define KYM_REQUEST_COMMAND 100        /* lparam: const char* command text to run at the next heartbeat */
#define KYM_REQUEST_PLAYING 101        /* result: number of display windows playing a schedule */
#define KYM_REQUEST_MESSAGE_SCHEDULE 102 /* lparam low 16 bits n: runs ".\Message<n>.scd" */
#define KYM_REQUEST_KEEP_ON_SCREEN 103 /* lparam: a window id; moved and shrunk onto the display */
#define KYM_REQUEST_DISPLAY_RECT 104   /* lparam: KymRect* filled with the display area */
#define KYM_REQUEST_STOP_PENDING 105   /* ends the waits of the display windows when a controller stop is pending */
#define KYM_REQUEST_SELECT_CONTACT 106 /* lparam: KymContactRecord*; selection dialog, record rewritten on OK */
#define KYM_REQUEST_CONTACT_TEST 107   /* lparam: KymContactRecord*; result 1 or 0 */

typedef struct KymRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} KymRect;

/* A contact record: the window to own the dialog, the contact's flags and test value, and
 * the zero-terminated text that follows. */
typedef struct KymContactRecord {
    int32_t window;
    uint32_t flags;
    uint32_t test;
    char text[1];
} KymContactRecord;

typedef int32_t (*KymInquireProc)(char* buffer, int32_t size);
typedef int32_t (*KymInquireExProc)(char* buffer, int32_t size, int32_t reserved);
typedef bool (*KymInitProc)(uintptr_t window, uint32_t message);
typedef int32_t (*KymInitExProc)(uintptr_t window, uint32_t message, uint32_t flags);
typedef void (*KymDoneProc)(void);
typedef void (*KymConfigureProc)(uintptr_t window);
typedef void (*KymDoneExProc)(void);
typedef void (*KymConfigureExProc)(uintptr_t window);

typedef intptr_t (*KymSendSystemMessageProc)(uintptr_t window, uint32_t message, uintptr_t wparam, intptr_t lparam);
intptr_t KymSendSystemMessage(uintptr_t window, uint32_t message, uintptr_t wparam, intptr_t lparam);

#ifdef __cplusplus
}
#endif

#endif

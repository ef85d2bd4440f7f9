/* Shared definitions of the device plug-in families (video overlay, VCR and device
 * controllers, audio/video switchers, contact closures).
 *
 * A plug-in is a shared object whose file name starts with its family's prefix, without a
 * "lib" prefix ("vidwin_mci.so", "VCR_sony.so", "SWT_matrix.so", "CTC_relay.so"); the host
 * finds it in the plug-in folder by that prefix, in any case. It exports plain C functions by
 * name, all in the platform's one C calling convention, and nothing else (hidden visibility
 * for everything that is not an export). No export may let a C++ exception escape.
 *
 * Common rules:
 * - Booleans are C bool (one byte): true means success or "yes".
 * - Window handles (KymHWND) are the numbers the host hands out for its windows; a plug-in
 *   looks the window up by its handle at each call and must cope with it being gone.
 * - Text buffers are owned by the caller. The caller zeroes a buffer and passes its size in
 *   bytes; the plug-in writes at most size - 1 characters and a terminating zero.
 * - Every export is optional unless its family header says otherwise; the host skips a
 *   missing one.
 * - "KymInit" (mainWindow, systemMessage) may be exported by any plug-in: the host calls it
 *   after loading, with its main window's handle and the number of its "KymSystemMessage".
 */
#ifndef KYM_PLUGIN_COMMON_H
#define KYM_PLUGIN_COMMON_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
#define KYM_PLUGIN_EXTERN extern "C"
#else
#define KYM_PLUGIN_EXTERN
#endif
#define KYM_PLUGIN_EXPORT KYM_PLUGIN_EXTERN __attribute__((visibility("default")))

typedef uintptr_t KymHWND;

/* Inquiry flag shared by every family: the plug-in has its own settings dialog. */
#define KYM_INQUIRE_HAS_SETTINGS 0x01

/* KymInit's declaration (it returns true when the plug-in is ready) is the general modules'
 * one, in foundation/uKymModule.h. */

#endif

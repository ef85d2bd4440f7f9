/* Contact-closure plug-ins ("CTC_*.so"): outside contacts (switches, sensors, relays).
 *
 * ContactInit must be exported and answer true, or the library is not used. port is the
 * number the schedule entry names (0..255); signalBits holds bit i (i = 0..7) for "signal i+1
 * high" and bit 8 + i for "signal i+1 low". What a port and a signal are is the plug-in's
 * affair.
 */
#ifndef KYM_CONTACT_PLUGIN_H
#define KYM_CONTACT_PLUGIN_H

#include "platform/plugins/plugin_common.h"

typedef bool (*ContactInitProc)(void);
typedef void (*ContactDoneProc)(void);
/* Drives the signals. */
typedef void (*ContactSetProc)(int32_t port, int32_t signalBits);
/* True when every named signal is at the named level. */
typedef bool (*ContactTestProc)(int32_t port, int32_t signalBits);
/* Description into the caller's buffer (size - 1 characters and a zero at most); flags. */
typedef int32_t (*ContactInquireProc)(char* buffer, int32_t size);
typedef void (*ContactConfigureProc)(KymHWND window);

#endif

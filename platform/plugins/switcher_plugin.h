/* Audio/video switcher plug-ins ("SWT_*.so"), one per installation.
 *
 * SwitcherInit must be exported and answer true, or the library is not used.
 */
#ifndef KYM_SWITCHER_PLUGIN_H
#define KYM_SWITCHER_PLUGIN_H

#include "platform/plugins/plugin_common.h"

typedef bool (*SwitcherInitProc)(void);
typedef void (*SwitcherDoneProc)(void);
/* Routes the inputs to the output; the result is handed back to the caller unchanged. */
typedef int32_t (*SwitcherRunProc)(int32_t output, int32_t audioInput, int32_t videoInput, int32_t reserved);
/* Description into the caller's buffer (size - 1 characters and a zero at most); flags. */
typedef int32_t (*SwitcherInquireProc)(char* buffer, int32_t size);
typedef void (*SwitcherConfigureProc)(KymHWND window);

#endif

/* The page viewer control's shared object (MVQView). A host program loads it, asks for a
 * control as a child of one of its windows (on its Qt GUI thread), hands it the page
 * parameters through a property bag and frees it again.
 *
 * Every export answers 0 (KYM_VIEW_OK) or a failure code; no exception leaves the library.
 * Texts are zero-terminated 8-bit strings owned by the caller.
 */
#ifndef KYM_MVQVIEW_API_H
#define KYM_MVQVIEW_API_H

#include <stdint.h>

#include "platform/plugins/plugin_common.h"

#define KYM_VIEW_OK 0
#define KYM_VIEW_FALSE 1                      /* DllCanUnloadNow: controls are alive */
#define KYM_VIEW_E_FAIL ((int32_t)0x80004005)
#define KYM_VIEW_E_POINTER ((int32_t)0x80004003)
#define KYM_VIEW_E_NOCLASS ((int32_t)0x80040111) /* an unknown class id */

typedef void* KymViewControl;

/* One property of a bag. Names: "debug", "base", "stretch", "thn", "filename"; Booleans are
 * "0"/"1" (also "true"/"false"). */
typedef struct KymViewProperty {
    const char* Name;
    const char* Value;
} KymViewProperty;

/* Save hands each property to the writer in turn. */
typedef void (*KymViewWriter)(void* context, const char* name, const char* value);

/* A new control of the class id as a child of the host's native window (0: a top-level
 * window), on the host's Qt GUI thread. */
KYM_PLUGIN_EXPORT int32_t DllGetClassObject(const char* classId, KymHWND parent, KymViewControl* control);
KYM_PLUGIN_EXPORT int32_t DllCanUnloadNow(void);
/* Write and remove the class's registration under HKEY_CLASSES_ROOT\CLSID. */
KYM_PLUGIN_EXPORT int32_t DllRegisterServer(void);
KYM_PLUGIN_EXPORT int32_t DllUnregisterServer(void);

KYM_PLUGIN_EXPORT int32_t MVQViewFree(KymViewControl control);
/* The property bag. Load applies "filename" last, whatever the order given. */
KYM_PLUGIN_EXPORT int32_t MVQViewInitNew(KymViewControl control);
KYM_PLUGIN_EXPORT int32_t MVQViewLoad(KymViewControl control, const KymViewProperty* properties, int32_t count);
KYM_PLUGIN_EXPORT int32_t MVQViewSave(KymViewControl control, KymViewWriter writer, void* context);
/* The class id into buffer (size bytes, zero-terminated). */
KYM_PLUGIN_EXPORT int32_t MVQViewGetClassID(KymViewControl control, char* buffer, int32_t size);

#endif

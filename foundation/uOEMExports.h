/* The branding library: an optional shared library "OEM.so" beside the program whose
 * exports replace the product's built-in names, texts and main-menu layout numbers.
 *
 * Every export is optional and looked up by name; a missing export leaves the built-in
 * answer. The host calls them on its GUI thread. No exception may leave an export.
 *
 * Text exports (GetProductName, GetCompanyName, GetOEMName, GetINIFile, GetRegKey,
 * GetProgramCaption, GetCopyrightInformation, GetSupportInformation, GetEditorCommandSet,
 * GetSplashOkay, GetClockIniFile):
 *   buffer  holds the built-in answer, zero-terminated, on entry; the export overwrites it
 *           with its own zero-terminated answer (Windows-1252 text) of at most size - 1
 *           characters. The host owns the buffer.
 *   size    the buffer's size in bytes (2048).
 *   number  the caption number for GetProgramCaption, else 0.
 *   GetEditorCommandSet and GetSplashOkay answer a decimal number as text.
 *
 * Point exports: the point holds the built-in answer on entry and may be changed.
 *   GetMainButtonOffset (button, second, point)     default (0, 0)
 *   GetMainButtonDrop   (button, point)             default (7, 7)
 *   GetMainButtonPos    (button, second, position)  default the position unchanged
 *
 * Pictures are not taken from the library: they come from the program's own resources.
 */
#ifndef KYM_UOEMEXPORTS_H
#define KYM_UOEMEXPORTS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KymOEMPoint {
    int32_t x;
    int32_t y;
} KymOEMPoint;

typedef void (*KymOEMTextExport)(char* buffer, int32_t size, int32_t number);
typedef void (*KymOEMButtonOffsetExport)(int32_t button, int32_t second, KymOEMPoint* point);
typedef void (*KymOEMButtonDropExport)(int32_t button, KymOEMPoint* point);
typedef void (*KymOEMButtonPosExport)(int32_t button, int32_t second, KymOEMPoint* position);

#ifdef __cplusplus
}
#endif

#endif

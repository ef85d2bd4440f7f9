/* Animation-player libraries: shared objects in the program's module folder that play
 * animation and video formats into a window of the host. A library becomes a player engine
 * when it exports "AnimCanPlay"; every other export is optional and the host skips a missing
 * one (operations then do nothing or give -1, as noted below).
 *
 * Rules:
 * - Integers are 32-bit; texts are zero-terminated 8-bit strings owned by the caller.
 * - A handle is a value the library gives out from a load; -1 means no animation. The host
 *   never passes -1 to the library.
 * - Windows (KymHWND) are the native window ids of the host's windows.
 * - A rectangle is four int32: left, top, right, bottom.
 * - No export may let a C++ exception escape.
 *
 * Flags of a load: 0x10 full screen, 0x20 loop, 0x40 stretch, 0x80 mute, 0x100 keep the
 * rectangle unclipped, 0x1000 use OpenGL.
 * Parameter ids: 1 (float: volume), 2 (global integer: audio sample rate), 3 and 1 (global
 * floats), 6 (integer: position), 7, 8 (natural width), 9 (natural height).
 */
#ifndef KYM_ANIM_PLUGIN_H
#define KYM_ANIM_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#include "platform/plugins/plugin_common.h"

typedef struct KymAnimRect {
    int32_t Left, Top, Right, Bottom;
} KymAnimRect;

/* The memory services a library may let the host replace: entries 0 (allocate), 2
 * (reallocate) and 3 (free) are the host's after rtvSetAllocator; the others stay the
 * library's own. */
typedef struct KymAnimAllocator {
    void* (*Allocate)(size_t size);
    void (*Entry1)(void);
    void* (*Reallocate)(void* block, size_t size);
    void (*Free)(void* block);
    void (*Entry4)(void);
    void (*Entry5)(void);
} KymAnimAllocator;

/* Required: the score for a file; higher is better, below 0 = cannot play. */
typedef int32_t (*KymAnimCanPlayFn)(const char* fileName);
/* "AnimLoad28": load with an inclusive rectangle; gives the handle. */
typedef int32_t (*KymAnimLoad28Fn)(KymHWND window, int32_t left, int32_t top, int32_t right, int32_t bottom,
                                   int32_t flags, const char* fileName);
/* "AnimLoad" and "AnimRTSP" (a stream address in place of the file). */
typedef int32_t (*KymAnimLoadFn)(KymHWND window, const KymAnimRect* rect, int32_t flags, const char* name);
/* "AnimStart", "AnimStop": > 0 on success. "AnimPause", "AnimResume", "AnimUnload",
 * "AnimHide", "AnimShow": result unused. "AnimIsPlaying": non-zero while playing. */
typedef int32_t (*KymAnimHandleFn)(int32_t handle);
typedef int32_t (*KymAnimGetParamiFn)(int32_t handle, int32_t id);
typedef int32_t (*KymAnimSetParamiFn)(int32_t handle, int32_t id, int32_t value);
typedef int32_t (*KymAnimSetParamfFn)(int32_t handle, int32_t id, double value);
typedef int32_t (*KymAnimSetGlobaliFn)(int32_t id, int32_t value);
typedef int32_t (*KymAnimSetGlobalfFn)(int32_t id, double value);
/* Fills the buffer (length given, one more zeroed byte behind it) with a diagnostic text. */
typedef void (*KymAnimDebugFn)(char* buffer, int32_t length);
typedef void (*KymAnimAllocatorFn)(KymAnimAllocator* table);

#endif

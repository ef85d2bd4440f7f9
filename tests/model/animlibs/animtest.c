/* A scripted animation-player library: it records every call in a text the test reads back
 * through "TestLog", and scores files by the environment variable ANIMTEST_SCORE_<NAME>. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/plugins/anim_plugin.h"

/* The log, with each entry closed by ";". It starts empty, as static storage is zeroed. */
static char Calls[8192];
static int32_t Position = 0;
static int32_t Playing = 0;
/* The allocator table last handed over. Its entries are null until then, so they are tested before
   use. */
static KymAnimAllocator Table;
static void* Block = NULL;

/* The 2 covers the ";" and the closing zero. An entry that does not fit is left out whole. */
static void Note(const char* text)
{
    size_t used = strlen(Calls);
    if (used + strlen(text) + 2 < sizeof(Calls)) {
        strcat(Calls, text);
        strcat(Calls, ";");
    }
}

/* Returns the live buffer and not a copy: later calls add to it and TestReset empties it. */
KYM_PLUGIN_EXPORT const char* TestLog(void) { return Calls; }
KYM_PLUGIN_EXPORT void TestReset(void) { Calls[0] = 0; }

KYM_PLUGIN_EXPORT int32_t AnimCanPlay(const char* fileName)
{
    char name[64];
    (void)fileName;
    /* ANIMTEST_NAME comes from the build, which gives differently named builds separate variables.
       An unset one scores 1, and text that is no number scores 0. */
    snprintf(name, sizeof name, "ANIMTEST_SCORE_%s", ANIMTEST_NAME);
    const char* score = getenv(name);
    return score ? atoi(score) : 1;
}

KYM_PLUGIN_EXPORT int32_t AnimStart(int32_t handle)
{
    char text[64];
    snprintf(text, sizeof text, "Start %d", handle);
    Note(text);
    Playing = 1;
    return 1;
}

KYM_PLUGIN_EXPORT int32_t AnimStop(int32_t handle)
{
    char text[64];
    snprintf(text, sizeof text, "Stop %d", handle);
    Note(text);
    Playing = 0;
    return 1;
}

#if defined(ANIMTEST_FULL) || defined(ANIMTEST_LOADONLY)
/* Returns handle 7 where AnimLoad28 returns 9, so later entries such as "Start 7" tell which
   loader was used. */
KYM_PLUGIN_EXPORT int32_t AnimLoad(KymHWND window, const KymAnimRect* r, int32_t flags, const char* name)
{
    char text[256];
    snprintf(text, sizeof text, "Load %lu %d,%d,%d,%d %#x %s", (unsigned long)window, r->Left, r->Top, r->Right,
             r->Bottom, (unsigned)flags, name);
    Note(text);
    return 7;
}
KYM_PLUGIN_EXPORT int32_t AnimIsPlaying(int32_t handle)
{
    (void)handle;
    return Playing;
}
KYM_PLUGIN_EXPORT int32_t AnimGetParami(int32_t handle, int32_t id)
{
    char text[64];
    snprintf(text, sizeof text, "Get %d %d", handle, id);
    Note(text);
    /* Id 6 reads the stored position. Other ids answer with 100 plus the id, so id 3 gives 103. */
    return id == 6 ? Position : 100 + id;
}
KYM_PLUGIN_EXPORT int32_t AnimSetParami(int32_t handle, int32_t id, int32_t value)
{
    char text[64];
    snprintf(text, sizeof text, "Set %d %d %d", handle, id, value);
    Note(text);
    if (id == 6)
        Position = value;
    return 0;
}
KYM_PLUGIN_EXPORT void TestSetPosition(int32_t value) { Position = value; }
/* Ends playback without a log entry, unlike AnimStop. */
KYM_PLUGIN_EXPORT void TestEnd(void) { Playing = 0; }
#endif

#ifdef ANIMTEST_FULL
KYM_PLUGIN_EXPORT int32_t AnimLoad28(KymHWND window, int32_t l, int32_t t, int32_t r, int32_t b, int32_t flags,
                                     const char* name)
{
    char text[256];
    snprintf(text, sizeof text, "Load28 %lu %d,%d,%d,%d %#x %s", (unsigned long)window, l, t, r, b, (unsigned)flags,
             name);
    Note(text);
    /* Takes 32 bytes and grows them to 64 through the given table, which exercises both functions.
       Without Reallocate the first block is kept. */
    Block = Table.Allocate ? Table.Allocate(32) : NULL;
    Block = Table.Reallocate ? Table.Reallocate(Block, 64) : Block;
    return 9;
}
KYM_PLUGIN_EXPORT int32_t AnimUnload(int32_t handle)
{
    char text[64];
    snprintf(text, sizeof text, "Unload %d", handle);
    Note(text);
    /* The block goes back through the table, and clearing the pointer keeps a second unload from
       freeing it again. */
    if (Table.Free && Block)
        Table.Free(Block);
    Block = NULL;
    return 0;
}
KYM_PLUGIN_EXPORT int32_t AnimPause(int32_t handle)
{
    (void)handle;
    Note("Pause");
    return 0;
}
KYM_PLUGIN_EXPORT int32_t AnimResume(int32_t handle)
{
    (void)handle;
    Note("Resume");
    return 0;
}
KYM_PLUGIN_EXPORT int32_t AnimSetGlobali(int32_t id, int32_t value)
{
    char text[64];
    snprintf(text, sizeof text, "Global %d %d", id, value);
    Note(text);
    return 0;
}
KYM_PLUGIN_EXPORT void AnimDebug(char* buffer, int32_t length)
{
    /* Longer text is cut to fit, with its closing zero. */
    snprintf(buffer, (size_t)length, "scripted library");
}
static void* OwnAllocate(size_t size) { return malloc(size); }
KYM_PLUGIN_EXPORT void rtvGetAllocator(KymAnimAllocator* table)
{
    table->Allocate = OwnAllocate;
    table->Free = free;
}
/* Copies the table, so the caller's need not outlive the call. */
KYM_PLUGIN_EXPORT void rtvSetAllocator(KymAnimAllocator* table) { Table = *table; }
#endif

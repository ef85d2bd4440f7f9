/* A branding library for the branding lookup's tests. Built three times: with
 * OEMBRAND_NAME_ONLY it exports GetProductName alone; with OEMBRAND_COMMAND_SET it answers
 * only the editor's command set with that number; otherwise it answers a set of text and
 * point queries in ways that show what the host handed in. */
#include <stdio.h>
#include <string.h>

#include "foundation/uOEMExports.h"

#define EXPORT __attribute__((visibility("default")))

#ifdef OEMBRAND_COMMAND_SET

EXPORT void GetEditorCommandSet(char* buffer, int32_t size, int32_t number)
{
    (void)number;
    snprintf(buffer, (size_t)size, "%d", OEMBRAND_COMMAND_SET);
}

#else

EXPORT void GetProductName(char* buffer, int32_t size, int32_t number)
{
    (void)number;
    snprintf(buffer, (size_t)size, "Brandy");
}

#ifndef OEMBRAND_NAME_ONLY

/* Keeps the built-in answer that the buffer holds and adds to it. */
EXPORT void GetCompanyName(char* buffer, int32_t size, int32_t number)
{
    char previous[2048];
    (void)number;
    snprintf(previous, sizeof previous, "%s", buffer);
    snprintf(buffer, (size_t)size, "%s & Partners", previous);
}

EXPORT void GetProgramCaption(char* buffer, int32_t size, int32_t number)
{
    snprintf(buffer, (size_t)size, "Caption #%d", (int)number);
}

/* Fills the whole buffer it was given. */
EXPORT void GetOEMName(char* buffer, int32_t size, int32_t number)
{
    (void)number;
    memset(buffer, 'A', (size_t)size);
}

EXPORT void GetRegKey(char* buffer, int32_t size, int32_t number)
{
    (void)number;
    snprintf(buffer, (size_t)size, "\\Software\\Brandy\\Display");
}

EXPORT void GetEditorCommandSet(char* buffer, int32_t size, int32_t number)
{
    (void)number;
    snprintf(buffer, (size_t)size, "two");
}

EXPORT void GetSplashOkay(char* buffer, int32_t size, int32_t number)
{
    (void)number;
    snprintf(buffer, (size_t)size, "0");
}

EXPORT void GetMainButtonOffset(int32_t button, int32_t second, KymOEMPoint* point)
{
    point->x += button;
    point->y += second;
}

EXPORT void GetMainButtonDrop(int32_t button, KymOEMPoint* point)
{
    point->x = point->x * 10 + button;
}

EXPORT void GetMainButtonPos(int32_t button, int32_t second, KymOEMPoint* position)
{
    position->x += button * 100;
    position->y += second * 100;
}

#endif

#endif

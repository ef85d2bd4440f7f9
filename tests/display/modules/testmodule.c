/* Plug-in modules that the module scan's tests copy into a plug-in folder and load. One
 * source, built in several variants by the definitions of CMakeLists.txt:
 *   MODULE_NAME         the description it reports
 *   WITH_INQUIRE_EX     answers KymInquireEx instead of KymInquire
 *   WITH_INIT           exports KymInit answering INIT_ANSWER
 *   WITH_ANIMATION      exports AnimCanPlay (an animation player)
 *   WITH_TRANSLATOR     exports KymTranslateWeather
 *   WITH_NOTHING        exports none of the looked-up names
 *   FILL_WHOLE_BUFFER   writes the whole buffer without a terminating zero
 * Every variant appends "<event> <name>" lines to the file named by $KYM_TEST_MODULE_LOG. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/uKymModule.h"
#include "platform/sys/weatherplugin.h"

#define EXPORT __attribute__((visibility("default")))

static uintptr_t gWindow;
static uint32_t gMessage;

__attribute__((unused)) static void LogEvent(const char* event)
{
    const char* file = getenv("KYM_TEST_MODULE_LOG");
    if (file == NULL)
        return;
    FILE* log = fopen(file, "a");
    if (log == NULL)
        return;
    fprintf(log, "%s %s\n", event, MODULE_NAME);
    fclose(log);
}

#if !defined(WITH_NOTHING) && !defined(WITH_ANIMATION) && !defined(WITH_TRANSLATOR) || defined(WITH_BOTH)
static int32_t Describe(char* buffer, int32_t size)
{
#ifdef FILL_WHOLE_BUFFER
    memset(buffer, 'x', (size_t)size);
#else
    snprintf(buffer, (size_t)size, "%s", MODULE_NAME);
#endif
    LogEvent("inquire");
    return KYM_CAP_CONFIGURE;
}

#ifdef WITH_INQUIRE_EX
EXPORT int32_t KymInquireEx(char* buffer, int32_t size, int32_t reserved)
{
    (void)reserved;
    return Describe(buffer, size);
}
#else
EXPORT int32_t KymInquire(char* buffer, int32_t size)
{
    return Describe(buffer, size);
}
#endif

EXPORT void KymDone(void)
{
    LogEvent("done");
}

EXPORT void KymConfigure(uintptr_t window)
{
    (void)window;
    LogEvent("configure");
}
#endif

#ifdef WITH_INIT
EXPORT bool KymInit(uintptr_t window, uint32_t message)
{
    gWindow = window;
    gMessage = message;
    LogEvent("init");
    return INIT_ANSWER;
}
#endif

#if defined(WITH_ANIMATION) || defined(WITH_BOTH)
EXPORT int32_t AnimCanPlay(const char* address)
{
    (void)address;
    return 0;
}
#endif

#ifdef WITH_TRANSLATOR
/* Every condition becomes "Traduit" with the icon "WIconTranslated". */
EXPORT void KymTranslateWeather(KymWeatherCondition* condition, const char* text, int32_t flags,
                                const KymWeatherForecast* forecast)
{
    static const char description[] = "Traduit";
    static const char icon[] = "WIconTranslated";
    (void)text;
    (void)flags;
    (void)forecast;
    condition->Description[0] = (uint8_t)(sizeof description - 1);
    memcpy(condition->Description + 1, description, sizeof description - 1);
    condition->Icon[0] = (uint8_t)(sizeof icon - 1);
    memcpy(condition->Icon + 1, icon, sizeof icon - 1);
    LogEvent("translate");
}
#endif

/* A request sent from a thread of the module, as a module's own worker would. */
struct Request {
    uintptr_t wparam;
    intptr_t lparam;
    char text[64];
};
static struct Request gRequest;
static intptr_t gResult = -1;
static volatile int gDone;
static pthread_t gThread;

static void* SendRequest(void* unused)
{
    (void)unused;
    intptr_t lparam = gRequest.lparam;
    if (gRequest.wparam == KYM_REQUEST_COMMAND)
        lparam = (intptr_t)gRequest.text;
    gResult = KymSendSystemMessage(gWindow, gMessage, gRequest.wparam, lparam);
    /* The text was copied by the program: it may change at once. */
    memset(gRequest.text, 0, sizeof gRequest.text);
    __atomic_store_n(&gDone, 1, __ATOMIC_RELEASE);
    return NULL;
}

EXPORT int TestSendFromThread(uintptr_t wparam, intptr_t lparam, const char* text)
{
    gRequest.wparam = wparam;
    gRequest.lparam = lparam;
    snprintf(gRequest.text, sizeof gRequest.text, "%s", text != NULL ? text : "");
    gDone = 0;
    gResult = -1;
    return pthread_create(&gThread, NULL, SendRequest, NULL) == 0;
}

/* -1 while the thread still waits; then the request's result. */
EXPORT intptr_t TestThreadResult(void)
{
    if (!__atomic_load_n(&gDone, __ATOMIC_ACQUIRE))
        return -1;
    pthread_join(gThread, NULL);
    return gResult;
}

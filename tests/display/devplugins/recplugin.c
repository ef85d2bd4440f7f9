/* A device plug-in for the hosts' tests: it serves every family (overlay, VCR, switcher,
 * contact closure, the weather inquiry) and appends each call it gets to the file named by
 * KYM_REC_LOG, as "<its file name> <call> <arguments>". Its answers come from the
 * environment:
 *   KYM_REC_INIT_FAIL=1   every initialisation fails
 *   KYM_REC_REFUSE=<n>    VCR command n answers false
 *   KYM_REC_TEST=0|1      ContactTest's answer (default 1)
 *   KYM_REC_FLAGS=<n>     the inquiry flags (default 0)
 *   KYM_REC_NAME=<text>   the inquiry name (default "Recorder <family>")
 *   KYM_REC_DECK=<path>   VCR commands go to a deck on that serial line: "<unit> <command>
 *                         <seconds>\n" out, a line "OK" or "NO" back (2 s at most)
 * Variants: REC_NO_EX leaves out the extended overlay and VCR entry points, REC_NO_INIT
 * every initialisation export. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/plugins/contact_plugin.h"
#include "platform/plugins/overlay_plugin.h"
#include "platform/plugins/switcher_plugin.h"
#include "platform/plugins/vcr_plugin.h"

/* Every exported entry point writes one line to the log through Record and then answers.
   Initialisations answer through InitResult, inquiries through Inquire, and VCR commands through
   DeckCommand, which either consults the environment or talks to a serial deck. The environment is
   read again at each call, so a change to it shows in the next answer without reloading the
   plug-in. WeatherBlock is the one piece of data kept between calls. */
static const char* OwnName(void)
{
    /* Looking up the address of this very function yields the path of the library that contains
       it, so copies of one build under different file names sign their log lines differently. */
    Dl_info info;
    if (!dladdr((void*)&OwnName, &info) || !info.dli_fname)
        return "?";
    const char* slash = strrchr(info.dli_fname, '/');
    return slash ? slash + 1 : info.dli_fname;
}

static void Record(const char* format, ...)
{
    const char* file = getenv("KYM_REC_LOG");
    if (!file || !*file)
        return;
    /* Appending and closing within the call puts the line into the file before the host gets its
       answer, and lets several loaded plug-ins share one log in the order of their calls. */
    FILE* f = fopen(file, "a");
    if (!f)
        return;
    fprintf(f, "%s ", OwnName());
    va_list args;
    va_start(args, format);
    vfprintf(f, format, args);
    va_end(args);
    fputc('\n', f);
    fclose(f);
}

static int EnvInt(const char* name, int def)
{
    /* Unset and empty both give def, but text without a leading number gives 0 through atoi, not
       def. */
    const char* v = getenv(name);
    return v && *v ? atoi(v) : def;
}

/* With REC_NO_INIT every caller is compiled out; the attribute keeps the compiler from warning
   about an unused static function. */
__attribute__((unused)) static bool InitResult(void)
{
    return EnvInt("KYM_REC_INIT_FAIL", 0) == 0;
}

static int32_t Inquire(const char* family, char* buffer, int32_t size)
{
    /* The family completes the logged call name: "VCR" with size 80 is written as "VCRInquire 80". */
    Record("%sInquire %d", family, size);
    char name[128];
    const char* own = getenv("KYM_REC_NAME");
    if (own && *own)
        snprintf(name, sizeof name, "%s", own);
    else
        snprintf(name, sizeof name, "Recorder %s", family);
    /* The name is cut to fit and ends with a zero: size 5 turns "Recorder VCR" into "Reco", size 1
       leaves just the zero. A null buffer or a size of 0 or less writes nothing, yet the flags are
       still returned. */
    if (buffer && size > 0) {
        size_t n = strlen(name);
        if (n > (size_t)(size - 1))
            n = (size_t)(size - 1);
        memcpy(buffer, name, n);
        buffer[n] = '\0';
    }
    return EnvInt("KYM_REC_FLAGS", 0);
}

KYM_PLUGIN_EXPORT bool KymInit(uintptr_t window, uint32_t message)
{
    Record("KymInit %lu %u", (unsigned long)window, message);
    return true;
}

/* --- overlay */
#ifndef REC_NO_INIT
KYM_PLUGIN_EXPORT bool OverlayInit(KymHWND window)
{
    Record("OverlayInit %lu", (unsigned long)window);
    return InitResult();
}
#endif
KYM_PLUGIN_EXPORT void OverlayDone(void) { Record("OverlayDone"); }
KYM_PLUGIN_EXPORT void OverlayShow(int32_t x, int32_t y, int32_t w, int32_t h) { Record("OverlayShow %d %d %d %d", x, y, w, h); }
KYM_PLUGIN_EXPORT void OverlayHide(void) { Record("OverlayHide"); }
KYM_PLUGIN_EXPORT void OverlayFreezeIt(void) { Record("OverlayFreezeIt"); }
KYM_PLUGIN_EXPORT void OverlayUnFreezeIt(void) { Record("OverlayUnFreezeIt"); }
KYM_PLUGIN_EXPORT void OverlayVideoOn(void) { Record("OverlayVideoOn"); }
KYM_PLUGIN_EXPORT void OverlayVideoOff(void) { Record("OverlayVideoOff"); }
KYM_PLUGIN_EXPORT int32_t OverlayInquire(char* buffer, int32_t size) { return Inquire("Overlay", buffer, size); }
KYM_PLUGIN_EXPORT void OverlayConfigure(KymHWND window) { Record("OverlayConfigure %lu", (unsigned long)window); }
#ifndef REC_NO_EX
#ifndef REC_NO_INIT
KYM_PLUGIN_EXPORT uintptr_t OverlayInitEx(KymHWND window, KymHWND form, int32_t flags)
{
    Record("OverlayInitEx %lu %lu %d", (unsigned long)window, (unsigned long)form, flags);
    /* The non-zero value stands for success and is easy to find again: the Ex calls log their
       first argument in hex, so a host that hands it back leaves "5150" in the log. */
    return InitResult() ? 0x5150 : 0;
}
#endif
KYM_PLUGIN_EXPORT void OverlayDoneEx(uintptr_t c) { Record("OverlayDoneEx %lx", (unsigned long)c); }
KYM_PLUGIN_EXPORT void OverlayShowEx(uintptr_t c, const int32_t* r)
{
    /* The four numbers are read without a null check and logged in the order they lie in memory. */
    Record("OverlayShowEx %lx %d %d %d %d", (unsigned long)c, r[0], r[1], r[2], r[3]);
}
KYM_PLUGIN_EXPORT void OverlayHideEx(uintptr_t c) { Record("OverlayHideEx %lx", (unsigned long)c); }
KYM_PLUGIN_EXPORT void OverlayFreezeItEx(uintptr_t c) { Record("OverlayFreezeItEx %lx", (unsigned long)c); }
KYM_PLUGIN_EXPORT void OverlayUnFreezeItEx(uintptr_t c) { Record("OverlayUnFreezeItEx %lx", (unsigned long)c); }
KYM_PLUGIN_EXPORT void OverlayVideoOnEx(uintptr_t c) { Record("OverlayVideoOnEx %lx", (unsigned long)c); }
KYM_PLUGIN_EXPORT void OverlayVideoOffEx(uintptr_t c) { Record("OverlayVideoOffEx %lx", (unsigned long)c); }
KYM_PLUGIN_EXPORT void OverlayConfigureEx(KymHWND window, int32_t r) { Record("OverlayConfigureEx %lu %d", (unsigned long)window, r); }
#endif

/* --- VCR */
static bool DeckCommand(int32_t unit, int32_t command, int32_t seconds)
{
    const char* deck = getenv("KYM_REC_DECK");
    if (!deck || !*deck)
        return EnvInt("KYM_REC_REFUSE", -1) != command;
    /* O_NOCTTY keeps the serial line from becoming the controlling terminal of the host process. A
       deck that cannot be opened counts as a refusal. */
    int fd = open(deck, O_RDWR | O_NOCTTY);
    if (fd < 0)
        return false;
    /* Three 32-bit numbers take at most 11 characters each, so with two spaces, the newline and
       the zero the line needs 37 bytes at most. */
    char line[64];
    int n = snprintf(line, sizeof line, "%d %d %d\n", unit, command, seconds);
    /* A short or failed write skips the reading loop and ends as a refusal. */
    bool ok = write(fd, line, (size_t)n) == n;
    /* The buffer starts zeroed and the loop stores at most 15 bytes, so the reply always ends with
       a zero for strncmp. */
    char reply[16] = {0};
    size_t got = 0;
    while (ok && got < sizeof reply - 1) {
        /* Reading one byte at a time takes nothing beyond the newline from the line. The 2000 ms
           wait starts anew for each byte. */
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0)
            break;
        ssize_t r = read(fd, reply + got, 1);
        if (r <= 0)
            break;
        if (reply[got] == '\n')
            break;
        ++got;
    }
    close(fd);
    /* Only the first two characters count, so "OK" followed by a carriage return passes; silence
       leaves an empty reply and answers false. */
    return ok && strncmp(reply, "OK", 2) == 0;
}

KYM_PLUGIN_EXPORT void VCRController(int32_t number) { Record("VCRController %d", number); }
#ifndef REC_NO_INIT
#ifndef REC_NO_EX
KYM_PLUGIN_EXPORT bool VCRInitEx(int32_t number, int32_t a, int32_t b)
{
    Record("VCRInitEx %d %d %d", number, a, b);
    return InitResult();
}
#endif
KYM_PLUGIN_EXPORT bool VCRInit(void)
{
    Record("VCRInit");
    return InitResult();
}
#endif
KYM_PLUGIN_EXPORT void VCRDone(void) { Record("VCRDone"); }
KYM_PLUGIN_EXPORT int32_t VCRInquire(char* buffer, int32_t size) { return Inquire("VCR", buffer, size); }
#ifndef REC_NO_EX
KYM_PLUGIN_EXPORT bool VCRCommandEx(int32_t unit, int32_t command, int32_t seconds, const char* text, int32_t length)
{
    /* The length bounds the print, so the text needs no closing zero; a null text is logged as an
       empty string. */
    Record("VCRCommandEx %d %d %d %.*s", unit, command, seconds, text ? (int)length : 0, text ? text : "");
    return DeckCommand(unit, command, seconds);
}
#endif
KYM_PLUGIN_EXPORT bool VCRCommand(int32_t unit, int32_t command)
{
    Record("VCRCommand %d %d", unit, command);
    /* This entry point has no duration, so the deck is sent 0 seconds. */
    return DeckCommand(unit, command, 0);
}
KYM_PLUGIN_EXPORT bool VCRSupport(int32_t unit, int32_t command)
{
    Record("VCRSupport %d %d", unit, command);
    /* One command is reported as unsupported, so both answers can be had without any setting. */
    return command != 7;
}
KYM_PLUGIN_EXPORT bool VCRSwitcher(int32_t preRoll, int32_t output, int32_t audio, int32_t video, int32_t r)
{
    Record("VCRSwitcher %d %d %d %d %d", preRoll, output, audio, video, r);
    return true;
}
KYM_PLUGIN_EXPORT void VCRConfigure(KymHWND window) { Record("VCRConfigure %lu", (unsigned long)window); }
KYM_PLUGIN_EXPORT void KymTimer(void) { Record("KymTimer"); }

/* --- switcher */
#ifndef REC_NO_INIT
KYM_PLUGIN_EXPORT bool SwitcherInit(void)
{
    Record("SwitcherInit");
    return InitResult();
}
#endif
KYM_PLUGIN_EXPORT void SwitcherDone(void) { Record("SwitcherDone"); }
KYM_PLUGIN_EXPORT int32_t SwitcherRun(int32_t output, int32_t audio, int32_t video, int32_t r)
{
    Record("SwitcherRun %d %d %d %d", output, audio, video, r);
    /* The result is built from the arguments so that a mixed-up order shows: output 2 and video 5
       return 205. */
    return output * 100 + video;
}
KYM_PLUGIN_EXPORT int32_t SwitcherInquire(char* buffer, int32_t size) { return Inquire("Switcher", buffer, size); }
KYM_PLUGIN_EXPORT void SwitcherConfigure(KymHWND window) { Record("SwitcherConfigure %lu", (unsigned long)window); }

/* --- contact closure */
#ifndef REC_NO_INIT
KYM_PLUGIN_EXPORT bool ContactInit(void)
{
    Record("ContactInit");
    return InitResult();
}
#endif
KYM_PLUGIN_EXPORT void ContactDone(void) { Record("ContactDone"); }
KYM_PLUGIN_EXPORT void ContactSet(int32_t port, int32_t signalBits) { Record("ContactSet %d %d", port, signalBits); }
KYM_PLUGIN_EXPORT bool ContactTest(int32_t port, int32_t signalBits)
{
    Record("ContactTest %d %d", port, signalBits);
    return EnvInt("KYM_REC_TEST", 1) != 0;
}
KYM_PLUGIN_EXPORT int32_t ContactInquire(char* buffer, int32_t size) { return Inquire("Contact", buffer, size); }
KYM_PLUGIN_EXPORT void ContactConfigure(KymHWND window) { Record("ContactConfigure %lu", (unsigned long)window); }

/* --- weather inquiry: a 48-byte block, name at offset 4, flags at offset 44. The name field
 * is filled to its last byte without a zero when KYM_REC_NAME is that long. */
static unsigned char WeatherBlock[48];
KYM_PLUGIN_EXPORT void* WeatherInquire(void)
{
    Record("WeatherInquire");
    /* The block is reused by each call, so clearing it removes the tail of a longer earlier name.
       The returned pointer refers to this static storage: the caller must not free it, and the
       next call overwrites what it points to. */
    memset(WeatherBlock, 0, sizeof WeatherBlock);
    const char* own = getenv("KYM_REC_NAME");
    const char* name = own && *own ? own : "Recorder Weather";
    size_t n = strlen(name);
    /* The name field runs from offset 4 up to the flags at 44, which leaves 40 bytes; a longer
       name would run into the flags. */
    if (n > 40)
        n = 40;
    memcpy(WeatherBlock + 4, name, n);
    int32_t flags = EnvInt("KYM_REC_FLAGS", 0);
    /* Copying the bytes avoids storing an int through a pointer into a byte array, which has no
       guaranteed alignment for it. */
    memcpy(WeatherBlock + 44, &flags, 4);
    return WeatherBlock;
}

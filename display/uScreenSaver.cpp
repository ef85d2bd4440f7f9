/*
 * Counts holds on the screen saver, so that only the first asks the current backend to inhibit and
 * only the last release undoes it, handing back the cookie kept in between. The default backend
 * reaches the desktop over the session bus in builds with Qt D-Bus, and otherwise answers 0.
 */
#include "display/uScreenSaver.h"

#include <atomic>

#include <QCoreApplication>

#ifdef KYM_HAVE_QTDBUS
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#endif

namespace kym {

namespace {

// The desktop's screen-saver service. Sessions without one (a bare X server, the offscreen
// platform) simply get no inhibition.
class TDesktopScreenSaver : public IScreenSaverBackend {
public:
    uint32_t Inhibit() override
    {
#ifdef KYM_HAVE_QTDBUS
        if (!QCoreApplication::instance())
            return 0;
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return 0;
        QDBusInterface saver("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                             "org.freedesktop.ScreenSaver", bus);
        if (!saver.isValid())
            return 0;
        QDBusReply<uint32_t> reply = saver.call("Inhibit", QStringLiteral("kym"), QStringLiteral("Showing a schedule"));
        // An error reply becomes 0, which Uninhibit takes as nothing to undo.
        return reply.isValid() ? reply.value() : 0;
#else
        return 0;
#endif
    }

    void Uninhibit(uint32_t cookie) override
    {
#ifdef KYM_HAVE_QTDBUS
        if (cookie == 0 || !QCoreApplication::instance())
            return;
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return;
        QDBusInterface saver("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                             "org.freedesktop.ScreenSaver", bus);
        if (saver.isValid())
            saver.call("UnInhibit", cookie);
#else
        (void)cookie;
#endif
    }
};

TDesktopScreenSaver gDesktop;
IScreenSaverBackend* gBackend = &gDesktop;
int32_t gHolds = 0;
uint32_t gCookie = 0;

} // namespace

// Swap backends only while no hold is out: the cookie goes to whichever backend is current at the
// last release.
void SetScreenSaverBackend(IScreenSaverBackend* backend) { gBackend = backend ? backend : &gDesktop; }

void HoldScreenSaver()
{
    if (gHolds++ == 0)
        gCookie = gBackend->Inhibit();
}

void ReleaseScreenSaver()
{
    // An unmatched release is ignored: at -1, the next hold would find the count nonzero and not
    // inhibit.
    if (gHolds <= 0)
        return;
    // After two holds, the first release leaves 1 and the saver stays off.
    if (--gHolds == 0) {
        gBackend->Uninhibit(gCookie);
        gCookie = 0;
    }
}

int32_t ScreenSaverHolds() { return gHolds; }

} // namespace kym

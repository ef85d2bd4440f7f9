/*
 * Runs the installer of each display feature in turn, InstallGeneratedEntries among them, which
 * registers slideshow and text page actions, and finally points PageCanvasChangedHook at
 * DisplayPageCanvasChanged; it keeps no state of its own.
 */
#include "display/uDisplayWindows.h"

#include "display/uCommandEntries.h"
#include "display/uDisplay.h"
#include "display/uDeviceEntries.h"
#include "display/uGeneratedEntries.h"
#include "display/uHotSpotClick.h"
#include "display/uInterruption.h"
#include "display/uMediaEntries.h"
#include "display/uTicker.h"
#include "display/uViewCrawl.h"
#include "display/uViewSounds.h"
#include "model/uDisplayComponent.h"

namespace kym {

void InstallDisplayWindows()
{
    InstallInterruptions();
    InstallViewSounds();
    InstallMediaEntries();
    InstallDeviceEntries();
    InstallCommandEntries();
    InstallGeneratedEntries();
    InstallHotSpots();
    InstallViewCrawl();
    InstallTicker();
    PageCanvasChangedHook = &DisplayPageCanvasChanged;
}

} // namespace kym

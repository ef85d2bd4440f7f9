#include "viewers/uViewerStartup.h"

#include "display/uOverlay.h"
#include "effects/uLiveLines.h"
#include "effects/uWipes1.h"
#include "model/uAnimWindow.h"
#include "model/uBasicTextPage.h"
#include "model/uBlend.h"
#include "model/uGBP.h"
#include "model/uKymTextPage.h"
#include "net/uURLStream.h"

namespace kym {

void InitViewerModules()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    RegisterFirstWipeFamily();
    HookGBP();
    InstallLineMeasureHooks();
    InstallFillGradientHook();
    InstallURLReadStream();
    InstallKymPageClasses();
    InstallLiveLineComponents();
    InstallAnimationWindows();
    InstallOverlayHost();
    AcquireMediaSupport();
}

} // namespace kym

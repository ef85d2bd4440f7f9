#include "viewers/uViewerStartup.h"

#include <QWidget>

#include "display/uOverlay.h"
#include "effects/uLiveLines.h"
#include "effects/uWipes1.h"
#include "model/uAnimWindow.h"
#include "model/uBasicTextPage.h"
#include "model/uBlend.h"
#include "model/uDisplayComponent.h"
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
    // The picture a page is shown in repaints when an animation step or a component drew on it.
    if (!PageCanvasChangedHook)
        PageCanvasChangedHook = [](TTextPage& page, const TRect&) {
            if (auto* view = qobject_cast<QWidget*>(page.View))
                view->update();
        };
}

} // namespace kym

// Schedule files as a picture format: while a file dialog that lists picture formats is to
// offer schedule files too, TSCD stands in the graphic-format registry for ".scd" and ".sch".
#pragma once

#include "model/uExtGraphic.h"

namespace kym {

// A schedule file in a picture dialog. It has no signature test and no pixels: loading one as
// a picture is refused, so that the content sniffer goes on to the next format.
class TSCD : public TExtendedGraphic {
public:
    TGraphicClass ClassType() const override { return GraphicClassOf<TSCD>(); }
    // Raises EInvalidGraphic.
    void ReadImage(TStream& stream, int64_t size) override;
};

// Reference-counted registration of TSCD: the first HookSCD registers it for "scd" and "sch"
// ("Schedule File"), the UnhookSCD matching the first unregisters it. An UnhookSCD without a
// HookSCD raises "Extra call to UnhookSCD" and leaves the count at 0.
void HookSCD();
void UnhookSCD();
// The number of HookSCD calls not yet matched.
int SCDHookCount();

} // namespace kym

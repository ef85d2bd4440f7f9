/*
 * Supplies the default operator prompts by forwarding each call to the shared display dialogs and
 * returning their answer unchanged, so a host overrides these methods only to answer differently.
 */
#include "scheduler/uSchedToolHost.h"

#include "foundation/ui/fUtils.h"

namespace kym {

void TSchedulerToolHost::ShowMessage(const AnsiString& text)
{
    DisplayShowMessage(text);
}

int32_t TSchedulerToolHost::Ask(const AnsiString& text, TMsgDlgType type, TMsgDlgButtons buttons)
{
    return DisplayMessageDlgCentred(text, type, buttons, 0);
}

bool TSchedulerToolHost::AskNumber(const AnsiString& caption, const AnsiString& prompt, int32_t& value,
                                   int32_t maximum, int32_t minimum)
{
    return InputNumberQuery(caption, prompt, value, maximum, minimum);
}

} // namespace kym

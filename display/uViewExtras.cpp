#include "display/uViewExtras.h"

#include <sys/wait.h>

#include "display/uAddressFetch.h"
#include "display/uDisplay.h"
#include "display/uTicker.h"
#include "platform/media/soundplayer.h"
#include "platform/sys/childprocess.h"

namespace kym {

TViewExtras::TViewExtras() = default;

TViewExtras::~TViewExtras()
{
    // A program still running when its window goes is left to itself, but not as a zombie.
    if (CommandPid > 0 && ::waitpid(CommandPid, nullptr, WNOHANG) == 0)
        ReapChildInBackground(CommandPid);
    // What the window's pages needed fetched is not in view, nor being prepared, any more.
    AddressesLetGo(ShownNeeds);
    AddressesLetGo(FetchNeeds);
}

TViewExtras& ViewExtras(TfrmView& view)
{
    auto& extra = view.FData->FExtra;
    if (auto* extras = dynamic_cast<TViewExtras*>(extra.get()))
        return *extras;
    auto made = std::make_unique<TViewExtras>();
    TViewExtras& result = *made;
    extra = std::move(made);
    return result;
}

TViewExtras* FindViewExtras(TfrmView& view)
{
    return view.FData ? dynamic_cast<TViewExtras*>(view.FData->FExtra.get()) : nullptr;
}

} // namespace kym

// The state that the entry actions of Parts 5.105 to 5.108 keep per display window beside the
// display state: the two sound players, a command being waited for, the ticker, a print wait.
// It hangs on the display state's FExtra and goes with it.
#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include "platform/rtl/object.h"
#include "platform/rtl/types.h"

namespace kym {

class TfrmView;
class TSoundPlayer;
class TTickerState;

class TViewExtras : public TObject {
public:
    TViewExtras();
    ~TViewExtras() override;
    TViewExtras(const TViewExtras&) = delete;
    TViewExtras& operator=(const TViewExtras&) = delete;

    // mpSound and mpBGSound of the window.
    std::unique_ptr<TSoundPlayer> Sound, BgSound;
    // Sound files that failed to open: each is reported once, however its error reads.
    std::set<AnsiString> FailedSounds;
    // The program an execute-command entry started and waits for; -1 none.
    int CommandPid = -1;
    // The stock ticker of the window (kinds 518 and 11).
    std::unique_ptr<TTickerState> Ticker;
    // A print action's five-second wait is running: clicks are ignored until it ends.
    bool PrintWaiting = false;
    // The web page's first load was counted (or its time ran out), and when its time ends.
    bool WebLoadCounted = false;
    uint64_t WebDeadline = 0;
};

// The window's extras, made on first use.
TViewExtras& ViewExtras(TfrmView& view);
// The window's extras when they exist, else nullptr.
TViewExtras* FindViewExtras(TfrmView& view);

} // namespace kym

// The state that the entry actions of Parts 5.105 to 5.108 keep per display window beside the
// display state: the two sound players, a command being waited for, the ticker, a print wait.
// It hangs on the display state's FExtra and goes with it.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "platform/rtl/object.h"
#include "platform/rtl/types.h"

namespace kym {

class TfrmView;
class TSoundPlayer;
class TTickerState;

// A pass over the schedule in which a page could not be shown and nothing else was shown or
// waited for (every page missing) makes the next pass wait: from the first of these, doubling
// up to the second. A page that turns up is shown within the longer.
inline constexpr uint32_t kEmptyPassWaitMs = 50;
inline constexpr uint32_t kEmptyPassWaitCapMs = 1000;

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
    // The runner's current pass over the schedule: a page was not shown, something was shown
    // or played; FNextTime as the pass began; the wait the next empty pass costs.
    bool PassMissed = false;
    bool PassShowed = false;
    uint64_t PassStartNextTime = 0;
    uint32_t EmptyPassWait = kEmptyPassWaitMs;
    // The file whose addresses are being fetched before it is shown, the addresses it needs,
    // whether its page was read for its pictures' addresses, when its fetch began (a tick
    // count); what the page shown needed.
    AnsiString FetchFile;
    uint64_t FetchSince = 0;
    std::vector<AnsiString> FetchNeeds;
    bool FetchListed = false;
    std::vector<AnsiString> ShownNeeds;
};

// The window's extras, made on first use.
TViewExtras& ViewExtras(TfrmView& view);
// The window's extras when they exist, else nullptr.
TViewExtras* FindViewExtras(TfrmView& view);

} // namespace kym

// Package and repeat blocks, and time loops: the two structures of a schedule that change the
// order in which the runner plays its entries.
#pragma once

#include <cstdint>

#include "display/uDisplay.h"
#include "model/uExpiry.h"
#include "model/uSched.h"
#include "platform/rtl/datetime.h"

namespace kym {

// One open package (384) or repeat (385) block of a runner.
class TBlock : public TPackage {
public:
    int32_t Kind = 0;
    int32_t Parm = 0;  // passes (Parm2 0) or minutes (Parm2 1)
    int32_t Parm2 = 0;
    uint64_t StartTick = 0; // GetTickCount64 when the block-start marker was reached
    TExpiry Expiry;         // the opening entry's validity window

    bool IsBlockDone(TSchedRunner& runner) override;
};

// x lies in [a, b), or, when a >= b, x >= a or x < b.
bool InTimeRange(int64_t a, int64_t x, int64_t b);

// The value a time-loop kind compares: of a time-loop entry, and of a moment.
int64_t TimeLoopValue(const TSched& entry, int32_t kind);
int64_t TimeLoopValue(TDateTime moment, int32_t kind);

// The segment of the runner's schedule that holds at `moment`, and whether `moment` lies in
// the runner's current segment.
void FindTimeLoopAt(TSchedRunner& runner, TDateTime moment);
bool InTimeLoopWindowAt(const TSchedRunner& runner, TDateTime moment);

// A line in ".\TIMELOG.LOG".
void LogTime(const AnsiString& text);

// Installs the block entry actions and the runner's time-loop hooks.
void InstallBlocks();

} // namespace kym

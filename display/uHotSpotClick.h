// Interactive pages: a click on the display shows the schedule's wake-up page, and
// the hot spots of an interactive page link to pages, groups of pages, back, home, a sound or a
// printout. Pages reached by clicks stand for the wake-up entry's time.
#pragma once

#include <cstdint>

#include "platform/rtl/types.h"

namespace kym {

class TfrmView;

// Hot-spot actions (the line's Param1).
enum : int32_t {
    hsGoTo = 0,
    hsGroup = 1,
    hsBack = 2,
    hsNextInGroup = 3,
    hsHome = 4,
    hsSound = 5,
    hsPrint = 6,
};

// How long a print action keeps the display busy, counted from the click.
constexpr uint32_t kPrintWaitMs = 5000;

// A left click at window coordinates.
void HotSpotClick(TfrmView& view, int32_t x, int32_t y);
// Frees the whole history.
void ClearHistory(TfrmView& view);
// Shows a file as a clicked page: the wake-up entry's flags and time.
bool ShowClickedPage(TfrmView& view, const AnsiString& fileName);
// The history's targets, latest first (tests and the log).
AnsiString HistoryText(const TfrmView& view);

void InstallHotSpots();

} // namespace kym

// Proof of play: every page, show and web page a display window shows, as a line per display
// or a count per file, in tracking files named by the log period.
#pragma once

#include <cstdint>

#include "foundation/uBase.h"
#include "platform/rtl/datetime.h"

namespace kym {

// The displays of one file in one view slot (counting method).
class TTrackEntry : public TObject {
public:
    int32_t Count = 0;
    int32_t Slot = 0;
    TDateTime First = 0;
    TDateTime Last = 0;
    AnsiString Title;
};

// How often the counts are saved beside the tracking file while the display runs.
inline constexpr uint64_t kTrackStateSaveMs = 60000;

void StartTracking();
void EndTracking();
void OpenTracking();
void CloseTracking();
// One line: slot 0 the main file, -1 the main file and every open sub-file, n >= 1 sub-file n
// (opened on first use). Each line is one append, so lines of several processes never mix.
void TrackWrite(const AnsiString& text, int32_t slot);
// Only when page titles are tracked; a sub-file not open gets nothing.
void TrackWriteDetail(const AnsiString& text, int32_t slot);
void TrackDisplay(const AnsiString& fileName, int32_t slot, int32_t regionIndex);

// File names of the main tracking file, of slot n's sub-file, and of the saved counts.
AnsiString TrackingFileName();
AnsiString SubTrackingFileName(int32_t slot);
AnsiString TrackingStateFileName();

// Installs the tracking hooks of the display windows.
void InstallTracking();

} // namespace kym

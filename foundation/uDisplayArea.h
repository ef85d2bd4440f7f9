// The display area: the rectangle of the desktop in which the display shows its pages, from
// the primary monitor, the /RES= and /ARRAY= switches and the video-wall counts shared
// between processes.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/rtl/types.h"

namespace kym {

// The video-wall counts shared between processes; the same layout locally and in the mapping.
struct MultiVideoRecord {
    int32_t Columns = 1;
    int32_t Rows = 1;
    double Reserved1 = 2.0; // copied with the record, read by nobody
    double Reserved2 = 0.5;
};
static_assert(sizeof(MultiVideoRecord) == 24);

// The name of the shared record's mapping.
inline constexpr const char* kMultiVideoMapName = "TESSIV-MultiVideo";

// One monitor of the desktop, in desktop coordinates.
struct TMonitorInfo {
    TRect BoundsRect;
    bool Primary = false;
};

// Where the monitor list comes from: the GUI installs one over the real screens, tests their
// own. Without one there are no monitors and the screen measures 0 x 0.
class IMonitorSource {
public:
    virtual ~IMonitorSource() = default;
    virtual std::vector<TMonitorInfo> Monitors() = 0;
};
// Installs the source (borrowed; nullptr removes it).
void SetMonitorSource(IMonitorSource* source);
IMonitorSource* MonitorSource();

// Size of the primary screen (the first monitor when none is marked primary).
int32_t ScreenWidth();
int32_t ScreenHeight();

// The display area in desktop coordinates, margins kept inside it, whether SetDisplayArea
// gave it, and the index of its monitor.
extern TRect DisplayAreaRect;
extern TRect DisplayMargins; // insets from the left, top, right and bottom
extern bool DisplayAreaSet;
extern int32_t DisplayAreaMonitor;

// Computes the area from the primary monitor and the switches and opens the shared record
// (creating it only inside a library). The program calls it at start-up once the command
// line and the monitor source are in place.
void InitDisplayArea();
// Opens (with create: creates) the shared record; the local record stays current when that
// fails. With /ARRAY given (or a new mapping) the local counts are written into it.
void OpenMultiVideoMap(bool create);
void CloseMultiVideoMap();
// The current record: the shared one while the mapping is open, else the local one.
MultiVideoRecord* MultiVideoInfo();
// Replaces the current record pointer (nullptr: the local record).
void SetMultiVideoInfo(MultiVideoRecord* record);
// The counts of the current record; a count below 1 (from a damaged or foreign record)
// reads as 1.
int32_t VideoWallColumns();
int32_t VideoWallRows();

int32_t DisplayWidth();
int32_t DisplayHeight();
// Replaces the area by an explicit rectangle for the rest of the run (monitor -1: none).
void SetDisplayArea(const TRect& rect, int32_t monitor = -1);
TRect GetDisplayMargins();
TRect GetDisplayClientRect();
// The margins become the distances from the area's sides to rect clipped to the area; an
// empty clip changes nothing.
void SetDisplayClientRect(const TRect& rect);
int32_t DisplayClientWidth();
int32_t DisplayClientHeight();

} // namespace kym

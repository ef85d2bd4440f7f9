/*
 * Works out which part of the screen the program draws in, from the monitors, the /RES= and
 * /ARRAY= switches and wall counts that processes can share through a memory block.
 * InitDisplayArea takes the primary monitor, centres the requested resolution, cuts that to one
 * cell of the video wall and then opens the shared block. The wall counts are read through one
 * pointer, which leads to a local record, the shared block or a caller's record. The state is
 * global and has no lock here.
 */
#include "foundation/uDisplayArea.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "foundation/dutils_paths.h"
#include "platform/rtl/strings.h"
#include "platform/sys/ipc.h"

namespace kym {

TRect DisplayAreaRect;
// Widths cut from the four sides of DisplayAreaRect, not coordinates.
TRect DisplayMargins;
bool DisplayAreaSet = false;
int32_t DisplayAreaMonitor = 0;

namespace {

// Not owned: it must stay alive until another source or null is set.
IMonitorSource* gMonitorSource = nullptr;
MultiVideoRecord gLocalRecord;
// Not null at any time, as SetMultiVideoInfo turns null into the local record; readers rely on
// that.
MultiVideoRecord* gCurrentRecord = &gLocalRecord;
TSharedMemory gMultiVideoMap;

// Switch values are outside input: keep the arithmetic on them from overflowing.
int32_t Narrow(int64_t value)
{
    return int32_t(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

TRect PrimaryScreenBounds()
{
    if (gMonitorSource == nullptr)
        return {};
    std::vector<TMonitorInfo> monitors = gMonitorSource->Monitors();
    for (const TMonitorInfo& monitor : monitors)
        if (monitor.Primary)
            return monitor.BoundsRect;
    // Without a primary monitor the first one counts; with no source or no monitors the screen is
    // 0 by 0.
    return monitors.empty() ? TRect{} : monitors.front().BoundsRect;
}

// The /RES= argument split at its comma; false when it has none.
bool ResolutionParts(AnsiString& width, AnsiString& height)
{
    AnsiString argument = SwitchArgument("RES", "");
    size_t comma = argument.find(',');
    if (comma == AnsiString::npos)
        return false;
    width = argument.substr(0, comma);
    height = argument.substr(comma + 1);
    return true;
}

// A wall count from /ARRAY=; counts below 1 have no meaning and are ignored.
void TakeCount(const AnsiString& text, int32_t& count)
{
    int32_t value = 0;
    if (TryStrToInt(text, value) && value >= 1)
        count = value;
}

void ApplyResolution()
{
    AnsiString widthText, heightText;
    if (!ResolutionParts(widthText, heightText))
        return;
    const int64_t sw = ScreenWidth();
    const int64_t sh = ScreenHeight();
    const int64_t w = StrToIntDef(widthText, int32_t(sw));
    const int64_t h = StrToIntDef(heightText, int32_t(sh));
    // Centres the area: 1280,720 on a 1920 by 1080 screen at the origin gives 320,180 to 1600,900.
    // A size larger than the screen gives a negative offset and sticks out evenly. A number that
    // cannot be read falls back to the screen's own.
    const int64_t left = (sw - w) / 2 + DisplayAreaRect.Left;
    const int64_t top = (sh - h) / 2 + DisplayAreaRect.Top;
    DisplayAreaRect = Rect(Narrow(left), Narrow(top), Narrow(left + w), Narrow(top + h));
}

void ApplyArray()
{
    AnsiString value = SwitchValue("ARRAY");
    size_t equals = value.find('=');
    if (equals == AnsiString::npos)
        return;
    AnsiString counts = value.substr(equals + 1);
    size_t comma = counts.find(',');
    // Without a comma the whole text is the column count and the rows stay as they were.
    TakeCount(counts.substr(0, comma), gCurrentRecord->Columns);
    if (comma != AnsiString::npos && comma + 1 < counts.size())
        TakeCount(counts.substr(comma + 1), gCurrentRecord->Rows);
    TRect& r = DisplayAreaRect;
    // Keeps the upper left cell of the area: 3,2 turns 1920 by 1080 into 640 by 540. It must
    // follow ApplyResolution, whose result it divides.
    r.Right = Narrow(int64_t(r.Left) + int64_t(r.Width()) / VideoWallColumns());
    r.Bottom = Narrow(int64_t(r.Top) + int64_t(r.Height()) / VideoWallRows());
}

} // namespace

void SetMonitorSource(IMonitorSource* source)
{
    gMonitorSource = source;
}

IMonitorSource* MonitorSource()
{
    return gMonitorSource;
}

int32_t ScreenWidth()
{
    return PrimaryScreenBounds().Width();
}

int32_t ScreenHeight()
{
    return PrimaryScreenBounds().Height();
}

void InitDisplayArea()
{
    DisplayAreaSet = false;
    DisplayAreaMonitor = 0;
    DisplayMargins = TRect{};
    DisplayAreaRect = Rect(0, 0, ScreenWidth(), ScreenHeight());
    if (gMonitorSource != nullptr) {
        std::vector<TMonitorInfo> monitors = gMonitorSource->Monitors();
        for (size_t i = 0; i < monitors.size(); ++i) {
            if (monitors[i].Primary) {
                DisplayAreaMonitor = int32_t(i);
                // Takes the monitor's own origin, which the rectangle set above lacks. When no
                // monitor is marked primary, that one stays, with monitor 0.
                DisplayAreaRect = monitors[i].BoundsRect;
                break;
            }
        }
    }
    // Drops counts left by an earlier call. With the block open the counts live there and are
    // kept.
    if (!gMultiVideoMap.IsOpen())
        gLocalRecord = MultiVideoRecord{};
    ApplyResolution();
    ApplyArray();
    // Comes last, because a new block is filled from the counts that ApplyArray has just stored.
    OpenMultiVideoMap(CodeRunsInLibrary());
}

void OpenMultiVideoMap(bool create)
{
    if (gMultiVideoMap.IsOpen())
        return;
    // Counts given on this command line replace those in an existing block; otherwise the block's
    // counts are adopted.
    const bool copy = !SwitchValue("ARRAY").empty();
    // A new block takes the local counts before any other process can read it.
    auto initialise = [](uint8_t* view, size_t) { std::memcpy(view, &gLocalRecord, sizeof gLocalRecord); };
    if (!gMultiVideoMap.Open(kMultiVideoMapName, sizeof(MultiVideoRecord), !create, initialise))
        return;
    // A block smaller than the record would be read past its end, so it is closed and the counts
    // stay local.
    if (gMultiVideoMap.Size() < sizeof(MultiVideoRecord)) {
        gMultiVideoMap.Close();
        return;
    }
    gCurrentRecord = reinterpret_cast<MultiVideoRecord*>(gMultiVideoMap.View());
    if (copy && !gMultiVideoMap.Created())
        std::memcpy(gCurrentRecord, &gLocalRecord, sizeof gLocalRecord);
}

void CloseMultiVideoMap()
{
    gMultiVideoMap.Close();
    // The view is gone after Close, so the pointer must leave it. Counts from the block are not
    // copied back.
    gCurrentRecord = &gLocalRecord;
}

MultiVideoRecord* MultiVideoInfo()
{
    return gCurrentRecord;
}

void SetMultiVideoInfo(MultiVideoRecord* record)
{
    // The record is not copied and must outlive its use here. Null selects the local record even
    // while the shared block is open.
    gCurrentRecord = record != nullptr ? record : &gLocalRecord;
}

int32_t VideoWallColumns()
{
    // Callers divide by this, and the record can be written from outside, so a zero or negative
    // count is read as 1.
    return std::max(gCurrentRecord->Columns, 1);
}

int32_t VideoWallRows()
{
    return std::max(gCurrentRecord->Rows, 1);
}

// Once SetDisplayArea has run, its rectangle decides. Before that a readable /RES= width is
// returned as given, not divided by the columns.
int32_t DisplayWidth()
{
    if (DisplayAreaSet)
        return DisplayAreaRect.Width();
    int32_t width = ScreenWidth() / VideoWallColumns();
    AnsiString widthText, heightText;
    if (ResolutionParts(widthText, heightText))
        width = StrToIntDef(widthText, width);
    return width;
}

int32_t DisplayHeight()
{
    if (DisplayAreaSet)
        return DisplayAreaRect.Height();
    int32_t height = ScreenHeight() / VideoWallRows();
    AnsiString widthText, heightText;
    if (ResolutionParts(widthText, heightText))
        height = StrToIntDef(heightText, height);
    return height;
}

void SetDisplayArea(const TRect& rect, int32_t monitor)
{
    DisplayAreaRect = rect;
    DisplayMargins = TRect{};
    // A negative number keeps the monitor chosen before.
    if (monitor >= 0)
        DisplayAreaMonitor = monitor;
    DisplayAreaSet = true;
}

TRect GetDisplayMargins()
{
    return DisplayMargins;
}

TRect GetDisplayClientRect()
{
    const TRect& a = DisplayAreaRect;
    const TRect& m = DisplayMargins;
    return Rect(a.Left + m.Left, a.Top + m.Top, a.Right - m.Right, a.Bottom - m.Bottom);
}

// Stores the rectangle as margins after clipping it to the area. In an area of 0,0 to 1920,1080, a
// request of 100,50 to 1820,2000 gives margins 100, 50, 100 and 0. When nothing of it lies inside,
// the old margins stay.
void SetDisplayClientRect(const TRect& rect)
{
    const TRect& a = DisplayAreaRect;
    TRect clip = Rect(std::max(rect.Left, a.Left), std::max(rect.Top, a.Top), std::min(rect.Right, a.Right),
                      std::min(rect.Bottom, a.Bottom));
    if (clip.Width() <= 0 || clip.Height() <= 0)
        return;
    DisplayMargins = Rect(clip.Left - a.Left, clip.Top - a.Top, a.Right - clip.Right, a.Bottom - clip.Bottom);
}

int32_t DisplayClientWidth()
{
    return DisplayAreaRect.Width() - DisplayMargins.Left - DisplayMargins.Right;
}

int32_t DisplayClientHeight()
{
    return DisplayAreaRect.Height() - DisplayMargins.Top - DisplayMargins.Bottom;
}

} // namespace kym

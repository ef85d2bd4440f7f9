// Screen regions inside display windows: starting a region's content in its window (in this
// process or in a region child process), the companion Pellorin program, and one region
// switching the content of others (REGIONSYNC).
#pragma once

#include <cstdint>
#include <vector>

#include "display/uDisplay.h"
#include "platform/rtl/types.h"

namespace kym {

class TSched;
class TSubRegion;

// Starts one region in its window: as a child process when the region asks for one (and this
// is no region child process itself), else in this process by its TYPE.
void StartRegion(TfrmRegion& window, TSubRegion& region);

// ".\PELLORIN.EXE" in the data root.
AnsiString PellorinProgramPath();
// Whether the Pellorin program is where the display starts it from.
bool PellorinPresent();
// Starts the Pellorin program once per display state: rect (display-window coordinates,
// null for none) and iniFile (empty for none) go on its command line.
void StartPellorin(TSchedRunner& runner, const TRect* rect, const AnsiString& iniFile, bool asRegion);
// The arguments StartPellorin gives the program (program path first).
std::vector<AnsiString> PellorinRegionArgv(const AnsiString& program, int32_t eventHandle, uint32_t processId,
                                           uint64_t parentWindow, bool asRegion, bool debug, const TRect* rect,
                                           const AnsiString& iniFile);
// Sets and closes the display state's Pellorin termination event, when it has one, and
// forgets the program.
void EndPellorinEvent(uDisplay::TData& data);
// Entry kind 267: the part of the client rectangle Parm2 names (1 top, 2 bottom, 3 left,
// 4 right half; anything else all of it); false for -1, which gives no rectangle.
bool PellorinEntryRect(const TRect& client, int32_t parm2, TRect& rect);
std::vector<AnsiString> PellorinEntryArgv(const AnsiString& program, const TRect* rect, int32_t eventHandle,
                                          uint32_t processId, uint64_t parentWindow);
TEntryResult PellorinEntry(TSchedRunner& runner, TSched& entry);

// Takes the Pellorin program's area out of rect while the program runs; true when rect
// changed.
bool ReduceForPellorin(TfrmView& view, TRect& rect);

// Makes a region window show a file now: a schedule plays once and the region then returns
// to where it was; a page or picture stays for seconds.
void SyncRegionFile(TfrmRegion& window, const AnsiString& fileName, int32_t seconds);

} // namespace kym

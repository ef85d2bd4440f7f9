// The interruption schedule: programs (files beside the schedule, played as movies) that break
// into whatever a display window shows, on weekdays from a time of day or in absolute
// date-and-time windows. The file named by the InterruptionSchedule setting is an XML file of
// "record" elements or a workbook with one column per weekday.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/uBase.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/object.h"
#include "platform/rtl/types.h"

class QWidget;

namespace kym {

class TSchedRunner;
class TfrmView;

// FWeekday of an item with absolute start and end date-times.
constexpr int32_t kEveryDay = 127;
// FEnd of a workbook item that no later cell of its column has ended yet (24:00).
constexpr double kOpenEnd = 1.0;
// TInterruption::FRunFlags: the display's audio was ducked for the interruption.
constexpr int32_t kInterruptionDucked = 0x20;

class TInterrupt : public TObject, public IInterruptionEntry {
public:
    AnsiString FProgram;
    int32_t FWeekday = 0; // 1 Sunday .. 7 Saturday, or kEveryDay
    TDateTime FStart = 0;
    TDateTime FEnd = 0;

    AnsiString ProgramId() const override { return FProgram; }
    // Whether the item is due at that local date-time (its file not considered).
    bool Covers(TDateTime now) const;
};

class TInterruption : public TObject {
public:
    // How often FindActive looks at the file's date.
    static constexpr uint32_t kReloadCheckMs = 60000;

    TObjectList FItems{true}; // TInterrupt, in file order
    TDateTime FFileDate = 0;
    uint32_t FLastCheck = 0;
    int32_t FRunFlags = 0;
    AnsiString FCurrent;
    AnsiString FDismissed;
    bool FDismissedSet = false;
    // The one-region layout the interruption's window shows (a TRegionList).
    std::unique_ptr<TObject> FRegionList;

    // The first item due at now whose program file exists, or null. Runs reload when more
    // than a minute has passed since the last check (its exceptions are swallowed).
    TInterrupt* FindActive(const std::function<void()>& reload, TDateTime now);
    TInterrupt* FindActive(const std::function<void()>& reload) { return FindActive(reload, Now()); }
};

// Reads an interruption schedule into items (TInterrupt objects). Nothing happens (false)
// when the file's folder cannot be reached, the file is missing or its date equals fileDate;
// otherwise fileDate takes the file's date and the list is filled anew. True when a workbook
// had a sheet or an XML file gave at least one item. With folder, program names become files
// of the schedule's folder. A view (may be null) shows the items with /SHOWINTERRUPT.
bool LoadInterruptionScheduleFile(QWidget* view, const AnsiString& fileName, TObjectList& items, bool folder,
                                  TDateTime& fileDate);

// A program name from the file is used only when it names no other folder.
bool IsPlainProgramName(const AnsiString& name);

// The window's interruption state (made on first use).
TInterruption& ViewInterruption(TfrmView& view);
// Reads the configured schedule into the window's state, swallowing errors.
void ReloadViewInterruptions(TfrmView& view);
// The interruption turn of a runner's step: -1 to go on with the step, 0 or 1 to end it.
int StepViewInterruptions(TSchedRunner& runner);
int StepViewInterruptions(TSchedRunner& runner, TDateTime now);

// Installs the reader behind LoadInterruptionSchedule and the display hooks.
void InstallInterruptions();

} // namespace kym

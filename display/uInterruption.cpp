/*
 * Reads the interruption schedule into TInterrupt items and lets a due one take over a display
 * window. StepViewInterruptions drives it at a runner's step: FindActive rereads the file at
 * intervals and picks the item, and a change of program puts the window's regions aside in the
 * runner's saved fields and starts one region in their place. When nothing is due, EndInterruption
 * brings the saved regions back. The state is kept per window in a TInterruption, where a
 * non-empty FCurrent means that an interruption is running.
 */
#include "display/uInterruption.h"

#include <sys/statvfs.h>

#include <cmath>
#include <memory>
#include <vector>

#include "display/uDisplay.h"
#include "display/uRegionList.h"
#include "display/uRegionViews.h"
#include "foundation/dutils_paths.h"
#include "foundation/uConfig.h"
#include "foundation/uDate.h"
#include "foundation/uDebug.h"
#include "foundation/uExcelImport.h"
#include "foundation/uXMLParser.h"
#include "foundation/ui/fTextView.h"
#include "foundation/ui/uDisplayAreaDialogs.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"
#include "platform/sys/clock.h"
#include "platform/sys/files.h"

namespace kym {

namespace {

constexpr const char* kShowSwitch = "SHOWINTERRUPT";
// Reading a workbook stops after this many empty rows in a row.
constexpr int kEmptyRowLimit = 11;
// Here nn is the minutes, since mm is taken by the month.
constexpr std::string_view kXmlTimeFormat = "mm/dd/yyyy hh:nn:ss";

void LogRefused(const AnsiString& text)
{
    Debug->Log("Interruption schedule: " + text, true);
}

bool FolderReachable(const AnsiString& fileName)
{
    AnsiString folder = ExtractFilePath(fileName);
    if (folder.empty())
        folder = ".";
    struct statvfs info {};
    return statvfs(folder.c_str(), &info) == 0;
}

// --- XML --------------------------------------------------------------------------------------

const TXMLSymbol* ChildNamed(const TXMLSymbol& node, std::string_view name)
{
    for (const TXMLSymbol* child : node.Children())
        if (SameText(child->Tag, name))
            return child;
    return nullptr;
}

void ReadXmlRecord(const TXMLSymbol& record, const AnsiString& folder, TObjectList& items)
{
    const TXMLSymbol* start = ChildNamed(record, "StartTime");
    const TXMLSymbol* end = ChildNamed(record, "EndTime");
    const TXMLSymbol* program = ChildNamed(record, "ProgramID");
    if (!program || !start || !end)
        return;
    const AnsiString name = Trim(program->GetText(true));
    const TDateTime from = StrToDateTimeFmt(kXmlTimeFormat, Trim(start->GetText(true)));
    const TDateTime to = StrToDateTimeFmt(kXmlTimeFormat, Trim(end->GetText(true)));
    // A zero date-time counts as missing. Records lacking one of the three elements were already
    // passed over above without a log line.
    if (name.empty() || from == 0 || to == 0) {
        LogRefused("record skipped, program or times missing: \"" + name + "\"");
        return;
    }
    if (!IsPlainProgramName(name)) {
        LogRefused("program name refused: \"" + name + "\"");
        return;
    }
    auto item = std::make_unique<TInterrupt>();
    item->FProgram = folder + name;
    item->FWeekday = kEveryDay;
    item->FStart = from;
    item->FEnd = to;
    items.Add(item.release());
}

bool LoadXml(const AnsiString& fileName, const AnsiString& folder, TObjectList& items)
{
    TXMLParser parser;
    parser.LoadFromFile(fileName);
    for (int i = 0; i < parser.GetCount(); ++i) {
        TXMLSymbol* top = parser.GetSymbol(i);
        for (TXMLSymbol* record = parser.FindSymbol(top, "record", "", -1); record;
             record = parser.FindNext(top, record, "record", "", false))
            ReadXmlRecord(*record, folder, items);
    }
    return items.Count() > 0;
}

// --- Workbook ---------------------------------------------------------------------------------

// 1 Sunday .. 7 Saturday for a column headed by a day name of the locale, else 0.
int32_t WeekdayOfColumn(const AnsiString& name)
{
    const TFormatSettings& fs = FormatSettings();
    const AnsiString trimmed = Trim(name);
    for (int d = 0; d < 7; ++d)
        if (SameText(trimmed, fs.LongDayNames[d]) || SameText(trimmed, fs.ShortDayNames[d]))
            return d + 1;
    return 0;
}

AnsiString CellText(const TExcelImport& import, int32_t column)
{
    const TDbValue value = import.GetFieldValue(column);
    if (value.Kind == TDbValue::vText || value.IsNull())
        return value.Text;
    const std::vector<TFieldDef>* defs = import.GetFieldDefs();
    const TFieldType type = defs && size_t(column) < defs->size() ? (*defs)[size_t(column)].Type : ftString;
    return DbValueText(value, type);
}

bool HoldsAmPm(const AnsiString& text)
{
    for (const char* mark : {"AM", "PM", "am", "pm"})
        if (text.find(mark) != AnsiString::npos)
            return true;
    return false;
}

// The program for a cell's name: a file of the schedule's folder beginning with it.
bool ResolveProgram(const AnsiString& folder, const AnsiString& name, AnsiString& program)
{
    // The cell may leave out the extension: "news" finds news.avi. When several files match, the
    // first one FindFiles returns is used.
    const std::vector<TSearchRec> found = FindFiles(folder.empty() ? AnsiString("./") : folder, name + "*");
    if (found.empty())
        return false;
    program = folder + found.front().Name;
    return true;
}

// Names that matched no file. They make no item and are kept just for ShowListing.
struct TListing {
    std::vector<AnsiString> Lines;
};

// A cell reads like "News [10:30:00]": open is 5, the name is the trimmed text before it and the
// time the 8 characters between the brackets, 0.4375 of a day. Cells without both brackets are
// passed over silently.
void ReadCell(const AnsiString& text, int32_t weekday, bool folder, const AnsiString& schedFolder, TObjectList& items,
              TListing& listing)
{
    const size_t open = text.find('[');
    if (open == AnsiString::npos)
        return;
    const size_t close = text.find(']', open + 1);
    if (close == AnsiString::npos)
        return;
    const AnsiString name = Trim(std::string_view(text).substr(0, open));
    const AnsiString timeText = Trim(std::string_view(text).substr(open + 1, close - open - 1));
    // At least one digit, and nothing but digits, colons, blanks, dots and the letters of AM and
    // PM. Anything else gets -1 and is refused below, as is a time outside 0 up to 24:00.
    const bool timeLike = timeText.find_first_of("0123456789") != AnsiString::npos &&
                          timeText.find_first_not_of("0123456789: .AMPamp") == AnsiString::npos;
    const TDateTime time =
        timeLike ? StrToDateTimeFmt(HoldsAmPm(timeText) ? "h:nn:ss ampm" : "hh:nn:ss", timeText) : -1;
    if (time < 0 || time >= 1.0) {
        LogRefused("cell skipped, unreadable time: \"" + text + "\"");
        return;
    }
    if (name.empty() || !IsPlainProgramName(name)) {
        LogRefused("cell skipped, program name refused: \"" + text + "\"");
        return;
    }
    // A cell ends the program before it in its column. Monday News at 10:00 and Film at 10:30 give
    // News the end 10:30, while Film stays open to 24:00. Cells are read row by row across the
    // weekdays, so the last item of this weekday has to be searched for. Times must ascend down a
    // column, as an end before the start covers nothing.
    for (int i = items.Count(); i-- > 0;) {
        auto* last = static_cast<TInterrupt*>(items.Items(i));
        if (last->FWeekday != weekday)
            continue;
        // An end already set is kept: the cell that set it may have made no item of its own.
        if (last->FEnd == kOpenEnd)
            last->FEnd = time;
        break;
    }
    AnsiString program = name;
    // Checked only after the earlier item was ended, so a name without a file stops the running
    // program and hands the time back to the normal display.
    if (folder && !ResolveProgram(schedFolder, name, program)) {
        listing.Lines.push_back(name + " (system schedule)");
        return;
    }
    auto item = std::make_unique<TInterrupt>();
    item->FProgram = program;
    item->FWeekday = weekday;
    item->FStart = time;
    item->FEnd = kOpenEnd;
    items.Add(item.release());
}

bool LoadWorkbook(const AnsiString& fileName, bool folder, TObjectList& items, TListing& listing)
{
    if (!SameText(ExtractFileExt(fileName), ".xls"))
        throw Exception("Interruption schedule " + fileName + ": this kind of spreadsheet is not supported");
    TExcelImport import;
    import.SetFileName(fileName);
    import.SetAccessMode(amWorkbook);
    import.Open();
    if (import.SheetNames.Count() == 0)
        return false;
    import.SetSheetName(import.SheetNames[0]);
    std::vector<int32_t> weekdays;
    for (int32_t c = 0; c < import.GetFieldCount(); ++c)
        weekdays.push_back(WeekdayOfColumn(import.GetFieldName(c)));
    const AnsiString schedFolder = ExtractFilePath(fileName);
    int emptyRows = 0;
    // Only consecutive empty rows count; text in any column, also one without a weekday, starts
    // the count anew.
    for (bool more = import.First(); more && emptyRows < kEmptyRowLimit; more = import.Next()) {
        bool empty = true;
        for (int32_t c = 0; c < int32_t(weekdays.size()); ++c) {
            const AnsiString text = CellText(import, c);
            if (!Trim(text).empty())
                empty = false;
            if (weekdays[size_t(c)] != 0)
                ReadCell(text, weekdays[size_t(c)], folder, schedFolder, items, listing);
        }
        emptyRows = empty ? emptyRows + 1 : 0;
    }
    return true;
}

void ShowListing(QWidget* view, const TObjectList& items, TListing& listing)
{
    if (!view || items.Count() == 0 || !HasSwitch(kShowSwitch))
        return;
    const TFormatSettings& fs = FormatSettings();
    std::vector<AnsiString> lines;
    for (int i = 0; i < items.Count(); ++i) {
        const auto* item = static_cast<const TInterrupt*>(items.Items(i));
        const AnsiString day = item->FWeekday >= 1 && item->FWeekday <= 7 ? fs.ShortDayNames[item->FWeekday - 1]
                                                                          : AnsiString("*");
        lines.push_back(FormatDateTime("hh:nn", item->FStart) + " " + FormatDateTime("hh:nn", item->FEnd) + " " + day +
                        " " + item->FProgram);
    }
    lines.insert(lines.end(), listing.Lines.begin(), listing.Lines.end());
    ShowTextLines(view, lines, true);
}

// The foundation's callers (the internet session) read the file without a window.
bool ReaderHook(TObject*, const AnsiString& fileName, TObjectList& entries, bool flag, TDateTime& fileDate)
{
    return LoadInterruptionScheduleFile(nullptr, fileName, entries, flag, fileDate);
}

} // namespace

// The start belongs to the item and the end does not, so at 10:30:00 an item to 10:30 is over and
// one from 10:30 begins.
bool TInterrupt::Covers(TDateTime now) const
{
    // Compared in whole milliseconds: a time of day taken from a date-time is off from the same
    // time read as a time alone by a rounding step, which would move an item's first second
    // (10:00:00 of 10:00 to 10:30) out of it.
    const auto ms = [](TDateTime t) { return std::llround(double(t) * 86400000.0); };
    // Keeps llround within range: 1e7 days are 8.64e14 ms, which fits 64 bits. A NaN fails the
    // comparison too and so covers nothing.
    const auto sane = [](TDateTime t) { return std::fabs(double(t)) < 1e7; };
    if (!sane(now) || !sane(FStart) || !sane(FEnd))
        return false;
    if (FWeekday == kEveryDay)
        return ms(now) >= ms(FStart) && ms(now) < ms(FEnd);
    const int64_t time = ms(TimeOf(now));
    return DayOfWeek(now) == FWeekday && time >= ms(FStart) && time < ms(FEnd);
}

TInterrupt* TInterruption::FindActive(const std::function<void()>& reload, TDateTime now)
{
    const uint32_t tick = GetTickCount();
    // Zero means not checked yet: the first call starts the minute and does not reload.
    if (FLastCheck == 0)
        FLastCheck = tick;
    // Unsigned subtraction stays right when the tick count wraps: from 4294967000 to 60000 it
    // gives 60296, which is over the limit.
    if (tick - FLastCheck > kReloadCheckMs) {
        // Set before the reload, so one that throws is not repeated at the next step but after
        // another minute.
        FLastCheck = tick;
        try {
            if (reload)
                reload();
        } catch (const std::exception& e) {
            Debug->Log(AnsiString("Interruption schedule not read: ") + e.what());
        }
    }
    for (int i = 0; i < FItems.Count(); ++i) {
        auto* item = static_cast<TInterrupt*>(FItems.Items(i));
        // List order decides between overlapping items. A due item whose file is missing is passed
        // over for a later one, and the disk is asked about due items only.
        if (item->Covers(now) && FileExists(item->FProgram))
            return item;
    }
    return nullptr;
}

bool IsPlainProgramName(const AnsiString& name)
{
    // Two dots are refused anywhere in the name, not just as a path step, so "a..b.avi" fails too.
    return name.find('/') == AnsiString::npos && name.find('\\') == AnsiString::npos &&
           name.find("..") == AnsiString::npos;
}

bool LoadInterruptionScheduleFile(QWidget* view, const AnsiString& fileName, TObjectList& items, bool folder,
                                  TDateTime& fileDate)
{
    if (fileName.empty() || !FolderReachable(fileName) || !FileExists(fileName))
        return false;
    const TDateTime date = FileDateTime(fileName);
    if (date == 0 || date == fileDate)
        return false;
    // Taken before the file is read, so a file that makes the reader throw is not read again until
    // its date changes.
    fileDate = date;
    items.Clear();
    TListing listing;
    bool loaded = false;
    if (SameText(ExtractFileExt(fileName), ".xml"))
        loaded = LoadXml(fileName, folder ? ExtractFilePath(fileName) : AnsiString(), items);
    else
        loaded = LoadWorkbook(fileName, folder, items, listing);
    ShowListing(view, items, listing);
    return loaded;
}

TInterruption& ViewInterruption(TfrmView& view)
{
    // Null also when the slot holds some other type, which the new state then replaces. The
    // reference lasts as long as the view keeps this object.
    auto* state = dynamic_cast<TInterruption*>(view.FInterruption.get());
    if (!state) {
        view.FInterruption = std::make_unique<TInterruption>();
        state = static_cast<TInterruption*>(view.FInterruption.get());
    }
    return *state;
}

void ReloadViewInterruptions(TfrmView& view)
{
    if (!Config || Config->InterruptionSchedule.empty())
        return;
    TInterruption& state = ViewInterruption(view);
    try {
        LoadInterruptionScheduleFile(&view, ExpandDataPath(Config->InterruptionSchedule), state.FItems, true,
                                     state.FFileDate);
    } catch (const std::exception& e) {
        view.LogLine(AnsiString("Interruption schedule: ") + e.what());
    }
}

namespace {

// Frees the windows in FRegionViews only; those InterruptDisplay put aside are in
// FSavedRegionViews and stay.
void FreeRegionWindows(TSchedRunner& runner)
{
    for (TfrmRegion* window : runner.FRegionViews) {
        window->StopBackground();
        delete window;
    }
    runner.FRegionViews.clear();
}

// Starts the due program in a region over the whole window (less the Pellorin area).
void StartInterruptionRegion(TSchedRunner& runner, TInterruption& state, const AnsiString& program)
{
    TfrmView& view = *runner.FView;
    TRect rect = view.ClientRect();
    ReduceForPellorin(view, rect);
    auto list = std::make_unique<TRegionList>();
    list->Reset(rect);
    TSubRegion* region = list->GetRegion(0);
    // Moving the unique_ptr leaves the layout where it is, so region stays valid. The state keeps
    // the layout alive for as long as the window shows it.
    state.FRegionList = std::move(list);
    region->FName = program;
    region->FConfig = "TYPE=-1";
    auto* window = new TfrmRegion(&view, rect);
    window->SetSlotNumber(view.Slot());
    runner.FRegionViews.push_back(window);
    state.FCurrent = program;
    runner.FRegionsStarted = true;
    StartRegion(*window, *region);
    window->Idle();
}

// Puts the normal display aside; false when the operator cancelled the interruption.
bool InterruptDisplay(TSchedRunner& runner, TInterruption& state, const AnsiString& program)
{
    TfrmView& view = *runner.FView;
    // Asked before anything is put aside, so a cancel needs no undoing.
    if (HasSwitch(kShowSwitch) &&
        DisplayMessageDlgCentred("Starting interruption: " + program, mtInformation,
                                 MsgDlgButton(mbOK) | MsgDlgButton(mbCancel), 0) == mrCancel) {
        view.Abort();
        return false;
    }
    state.FRunFlags = 0;
    // Audio that was ducked already is left alone, and without the flag EndInterruption will not
    // restore it.
    if (!runner.FData->FDucked) {
        state.FRunFlags |= kInterruptionDucked;
        CallHook(DisplayHooks.DuckAudio, view);
    }
    for (TfrmRegion* window : runner.FRegionViews)
        window->PauseView();
    // The normal windows are paused and kept, not freed, so EndInterruption can resume them. A
    // moved-from vector has no promised content, hence the clear.
    runner.FSavedRegionViews = std::move(runner.FRegionViews);
    runner.FRegionViews.clear();
    runner.FSavedRegionsStarted = runner.FRegionsStarted;
    return true;
}

void EndInterruption(TSchedRunner& runner, TInterruption& state)
{
    TfrmView& view = *runner.FView;
    state.FCurrent.clear();
    if (HasSwitch(kShowSwitch))
        DisplayShowMessage("Interruption Ended");
    // The order matters: FRegionViews must still hold the interruption's window here, or the
    // normal windows would be deleted. The layout goes only after the window that shows it.
    FreeRegionWindows(runner);
    state.FRegionList.reset();
    runner.FRegionViews = std::move(runner.FSavedRegionViews);
    runner.FSavedRegionViews.clear();
    runner.FRegionsStarted = runner.FSavedRegionsStarted;
    runner.FSavedRegionsStarted = false;
    if (state.FRunFlags & kInterruptionDucked)
        CallHook(DisplayHooks.RestoreAudio, view);
    state.FRunFlags = 0;
    for (TfrmRegion* window : runner.FRegionViews)
        window->ResumeView();
}

} // namespace

int StepViewInterruptions(TSchedRunner& runner, TDateTime now)
{
    TfrmView& view = *runner.FView;
    TInterruption& state = ViewInterruption(view);
    TInterrupt* due = state.FindActive([&view] { ReloadViewInterruptions(view); }, now);
    // A stopped display or a program that was dismissed counts as nothing due, which also ends an
    // interruption that is running.
    if (due && (runner.FData->FStopped || (state.FDismissedSet && state.FDismissed == due->FProgram)))
        due = nullptr;
    if (due) {
        if (due->FProgram != state.FCurrent) {
            LogRegion("Switching interruption from " + state.FCurrent + " to " + due->FProgram);
            state.FDismissedSet = false;
            state.FDismissed.clear();
            // From one program straight to another just the window is replaced. A second
            // InterruptDisplay would overwrite the saved normal windows with the interruption's
            // own.
            if (!state.FCurrent.empty()) {
                FreeRegionWindows(runner);
            } else if (!InterruptDisplay(runner, state, due->FProgram)) {
                return 0;
            }
            StartInterruptionRegion(runner, state, due->FProgram);
        }
        return runner.PumpRegions() ? 1 : 0;
    }
    if (!state.FCurrent.empty())
        EndInterruption(runner, state);
    return -1;
}

int StepViewInterruptions(TSchedRunner& runner)
{
    return StepViewInterruptions(runner, Now());
}

void InstallInterruptions()
{
    // Callers through this hook pass their own list and file date, so their reads do not disturb a
    // window's state.
    SetLoadInterruptionScheduleHook(&ReaderHook);
    DisplayHooks.LoadInterruptions = [](TfrmView& view) { ReloadViewInterruptions(view); };
    DisplayHooks.StepInterruptions = [](TSchedRunner& runner) { return StepViewInterruptions(runner); };
}

} // namespace kym

/*
 * Starts what a region window shows, starts the separate Pellorin program, and switches a region
 * to another file. With PROCESS in its settings a region plays in a copy of this program and the
 * window here gets a blank entry; otherwise TYPE chooses a schedule file or a one-entry schedule
 * built here. Pellorin starts from a region or from a schedule entry, and both ways share a
 * running flag and an event in the view's data, so a second start does nothing while the flag is
 * set. ReduceForPellorin goes by the same flag.
 */
#include "display/uRegionViews.h"

#include <QWidget>

#include <algorithm>
#include <memory>

#include "display/uRegionList.h"
#include "display/uRegionProcess.h"
#include "effects/uWipe.h"
#include "foundation/dutils_keyvalue.h"
#include "foundation/dutils_paths.h"
#include "foundation/uBase.h"
#include "foundation/uDebug.h"
#include "model/uSched.h"
#include "model/uSchedFile.h"
#include "platform/rtl/streams.h"
#include "platform/sys/childprocess.h"
#include "platform/sys/files.h"
#include "platform/sys/clock.h"
#include "platform/sys/inifile.h"
#include "platform/sys/namedevent.h"
#include "platform/sys/process.h"
#include "platform/sys/shell.h"

namespace kym {

namespace {

// Kinds of the one-entry schedules a region window plays (made at run time only).
constexpr int32_t kTemplatedFolderKind = 514;
constexpr int32_t kVideoStreamKind = 517;
constexpr int32_t kStockTickerKind = 518;
// Parm2 of the generated folder entries: text pages from a template, pages or pictures, and
// the stock ticker's lines.
constexpr int32_t kGenerateTextPages = 9;
constexpr int32_t kGeneratePictures = 1;
constexpr int32_t kGenerateTicker = 11;

TSched* MakeEntry(int32_t kind, const AnsiString& name, int32_t parm, int32_t parm2, const AnsiString& config)
{
    auto entry = std::make_unique<TSched>();
    entry->Mode = kind;
    entry->Name = name;
    entry->Parm = parm;
    entry->Parm2 = parm2;
    entry->Config = config;
    return entry.release();
}

// The region's window as its display window's client coordinates see it.
TRect WindowBounds(const QWidget& window)
{
    return Rect(window.x(), window.y(), window.x() + window.width(), window.y() + window.height());
}

// The native window of the display window a region window lies in.
uint64_t DisplayWindowHandle(TfrmRegion& window)
{
    QWidget* display = window.parentWidget() ? window.parentWidget() : &window;
    return uint64_t(display->winId());
}

bool StartRegionChildProcess(TfrmRegion& window, const TSubRegion& region, const TRect& bounds)
{
    const int32_t slot = window.Slot();
    // Comes before the name is read. When no event can be made the name stays empty, and the child
    // then opens none and is left with the watch on its parent.
    EnsureSlotEvent(slot);
    TRegionChildArgs args;
    args.Config = region.FConfig;
    args.FileName = region.FName;
    args.EventName = SlotEventName(slot);
    args.ParentWindow = DisplayWindowHandle(window);
    args.ParentPid = int32_t(GetCurrentProcessId());
    args.Rect = bounds;
    args.Debug = Debug->Enabled();
    LogRegion("Command Line: " + JoinCommandLine(BuildRegionChildArgv(RegionProgramPath(), args)));
    const int pid = StartRegionProcess(args);
    if (pid < 0)
        return false;
    // It ends through the slot event, never by a wait of the display.
    ReapChildInBackground(pid);
    window.FProcessHandle = pid;
    window.SetSchedule(MakeEntry(smNone, AnsiString(), 0, 0, AnsiString()));
    RegionsRunning = true;
    return true;
}

void StartRegionInProcess(TfrmRegion& window, const TSubRegion& region, int32_t type, const TRect& bounds)
{
    const int32_t speed = ReadKeyInt(region.FConfig, "SPEED", 0);
    const bool keepName = type == rtVideoStream || type == rtMovie;
    const AnsiString name = keepName ? region.FName : ExpandDataPath(region.FName);
    switch (type) {
    case rtSchedule:
        window.ChangeSchedule(name);
        break;
    case rtScrollingText:
        window.SetSchedule(MakeEntry(kTemplatedFolderKind, name, speed, kGenerateTextPages, region.FConfig));
        break;
    case rtSlideshow:
        window.SetSchedule(MakeEntry(kTemplatedFolderKind, name, speed, kGeneratePictures, region.FConfig));
        break;
    case rtPellorin:
        // The region's file name goes along as the program's ini file. This type shows the window
        // itself and returns before the timer drive is started.
        window.SetSchedule(MakeEntry(smNone, AnsiString(), 0, 0, AnsiString()));
        StartPellorin(*window.FRunner, &bounds, name, true);
        window.show();
        return;
    case rtVideoStream:
        window.SetSchedule(MakeEntry(kVideoStreamKind, name, speed, 0, AnsiString()));
        break;
    case rtStockTicker:
        window.SetSchedule(MakeEntry(kStockTickerKind, name, speed, kGenerateTicker, region.FConfig));
        break;
    case rtMovie:
        window.SetSchedule(MakeEntry(smMovie, name, speed, 0, AnsiString()));
        break;
    default:
        return;
    }
    window.StartTimerDrive();
}

// Starts a Pellorin program with the display state's termination event handed down.
bool ExecutePellorin(TfrmView& view, const std::vector<AnsiString>& argv)
{
    uDisplay::TData& d = *view.FData;
    std::vector<AnsiString> parameters(argv.begin() + 1, argv.end());
    LogSystemLine("Execute command <" + argv[0] + "> parms <" + JoinCommandLine(parameters) + ">");
    TChildProcessOptions options;
    options.Argv = argv;
    options.CurrentDir = DataRootDir();
    // The program gets the event under kInheritedHandleNumber, the number both callers write into
    // "/EVENT="; the value held here belongs to this process.
    options.InheritedHandle = int(d.FPellorinEvent);
    const int pid = StartChildProcess(options);
    if (pid < 0) {
        // Clears the flag the caller set, so a later start is tried again. The event is kept and
        // EnsurePellorinEvent reuses it.
        d.FPellorinRunning = false;
        return false;
    }
    ReapChildInBackground(pid);
    QWidget* front = view.window();
    front->raise();
    front->activateWindow();
    view.setFocus();
    return true;
}

void EnsurePellorinEvent(uDisplay::TData& d)
{
    if (d.FPellorinEvent == -1)
        d.FPellorinEvent = CreateInheritableEvent();
}

AnsiString RectSwitch(const TRect& rect)
{
    return "/RECT=" + std::to_string(rect.Left) + "," + std::to_string(rect.Top) + "," + std::to_string(rect.Right) +
           "," + std::to_string(rect.Bottom);
}

// Entry kind 267, the Pellorin display.
struct TPellorinEntryRegistration {
    TPellorinEntryRegistration() { RegisterEntryAction(smTVListings, PellorinEntry); }
} const kPellorinEntryRegistration;

// Accepts the full signature, or an old version number in the low 16 bits: a first word of
// 0x00050003 is tried as version 3. A file that cannot be opened or is shorter than four bytes
// counts as no schedule, and SyncRegionFile then treats it as a page.
bool IsScheduleFile(const AnsiString& path)
{
    try {
        TFileStream stream(path, fmOpenRead | fmShareDenyWrite);
        uint32_t signature = 0;
        if (stream.Read(&signature, sizeof signature) != int64_t(sizeof signature))
            return false;
        return signature == kScheduleSignature || IsOldScheduleVersion(int32_t(signature & 0xFFFF));
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

void StartRegion(TfrmRegion& window, TSubRegion& region)
{
    window.FRegion = &region;
    const int32_t type = ReadKeyInt(region.FConfig, "TYPE", rtSchedule);
    const TRect bounds = WindowBounds(window);
    // Pellorin is a program of its own already, so PROCESS is ignored for it. When the copy cannot
    // be started the region still plays, in this process.
    if (type != rtPellorin && !RegionProcess && ReadKeyInt(region.FConfig, "PROCESS", 0) != 0) {
        if (StartRegionChildProcess(window, region, bounds))
            return;
        window.LogLine("Could not create process to run region");
    }
    StartRegionInProcess(window, region, type, bounds);
}

AnsiString PellorinProgramPath()
{
    return ExpandDataPath(".\\PELLORIN.EXE");
}

bool PellorinPresent()
{
    return FileExists(PellorinProgramPath());
}

std::vector<AnsiString> PellorinRegionArgv(const AnsiString& program, int32_t eventHandle, uint32_t processId,
                                           uint64_t parentWindow, bool asRegion, bool debug, const TRect* rect,
                                           const AnsiString& iniFile)
{
    std::vector<AnsiString> argv{program, "/EVENT=" + std::to_string(eventHandle),
                                 "/PROCESS=" + std::to_string(processId), "/PARENT=" + std::to_string(parentWindow)};
    if (asRegion)
        argv.push_back("/REGION");
    if (debug)
        argv.push_back("/DEBUG");
    if (rect)
        argv.push_back(RectSwitch(*rect));
    if (!iniFile.empty())
        argv.push_back("/INI=" + iniFile);
    return argv;
}

void StartPellorin(TSchedRunner& runner, const TRect* rect, const AnsiString& iniFile, bool asRegion)
{
    TfrmView& view = *runner.FView;
    uDisplay::TData& d = *runner.FData;
    if (d.FPellorinRunning)
        return;
    d.FPellorinRunning = true;
    EnsurePellorinEvent(d);
    // Debug logging is asked of the program the first time it is started only.
    static bool debugPassed = false;
    // The static is shared by all views and is set at the first try, even if that start fails.
    // Debug logging turned on later still reaches the next start, once.
    const bool debug = Debug->Enabled() && !debugPassed;
    debugPassed = debugPassed || debug;
    TRect moved;
    // rect is in the coordinates the view itself is placed in, while "/PARENT=" names the view, so
    // the view's corner is subtracted. A region at (200, 100) of 400 by 300 comes in as (200, 100,
    // 600, 400) and goes out as (0, 0, 400, 300).
    if (rect)
        moved = Rect(rect->Left - view.x(), rect->Top - view.y(), rect->Right - view.x(), rect->Bottom - view.y());
    const std::vector<AnsiString> argv =
        PellorinRegionArgv(PellorinProgramPath(), kInheritedHandleNumber, GetCurrentProcessId(),
                           uint64_t(view.winId()), asRegion, debug, rect ? &moved : nullptr, iniFile);
    ExecutePellorin(view, argv);
}

// The set comes before the close, while there is still a handle to signal through. With the handle
// back at -1 the next start makes a new event instead of reusing one already set.
void EndPellorinEvent(uDisplay::TData& data)
{
    SetInheritableEvent(int(data.FPellorinEvent));
    CloseInheritableEvent(int(data.FPellorinEvent));
    data.FPellorinEvent = -1;
    data.FPellorinRunning = false;
}

// For a client area of (0, 0, 1920, 1080), 2 gives the lower half (0, 540, 1920, 1080) and 3 the
// left half (0, 0, 960, 1080). A value of -1 gives false, and the program is then started without
// "/RECT="; values not listed keep the whole area.
bool PellorinEntryRect(const TRect& client, int32_t parm2, TRect& rect)
{
    rect = client;
    const int32_t midY = (client.Top + client.Bottom) / 2;
    const int32_t midX = (client.Left + client.Right) / 2;
    switch (parm2) {
    case -1: return false;
    case 1: rect.Bottom = midY; break;
    case 2: rect.Top = midY; break;
    case 3: rect.Right = midX; break;
    case 4: rect.Left = midX; break;
    default: break;
    }
    return true;
}

std::vector<AnsiString> PellorinEntryArgv(const AnsiString& program, const TRect* rect, int32_t eventHandle,
                                          uint32_t processId, uint64_t parentWindow)
{
    std::vector<AnsiString> argv{program};
    if (rect && !IsRegionRectEmpty(*rect))
        argv.push_back(RectSwitch(*rect));
    argv.push_back("/EVENT=" + std::to_string(eventHandle));
    argv.push_back("/PROCESS=" + std::to_string(processId));
    argv.push_back("/PARENT=" + std::to_string(parentWindow));
    return argv;
}

TEntryResult PellorinEntry(TSchedRunner& runner, TSched& entry)
{
    uDisplay::TData& d = *runner.FData;
    if (d.FPellorinRunning)
        return TEntryResult::NextEnd;
    d.FPellorinRunning = true;
    EnsurePellorinEvent(d);
    TfrmView& view = *runner.FView;
    TRect rect;
    const bool withRect = PellorinEntryRect(view.ClientRect(), entry.Parm2, rect);
    ExecutePellorin(view, PellorinEntryArgv(PellorinProgramPath(), withRect ? &rect : nullptr,
                                            kInheritedHandleNumber, GetCurrentProcessId(), uint64_t(view.winId())));
    return TEntryResult::NextEnd;
}

// Cuts off the half that the program's ini file assigns to it. With a client area of 1920 by 1080
// and Area 2, (0, 0, 1920, 1080) becomes (960, 0, 1920, 1080). The limits can shrink the rectangle
// but not widen it, so one that already lies in the remaining half is unchanged and gives false.
bool ReduceForPellorin(TfrmView& view, TRect& rect)
{
    if (!view.FData->FPellorinRunning)
        return false;
    const TRect client = view.ClientRect();
    const int32_t halfW = client.Width() / 2;
    const int32_t halfH = client.Height() / 2;
    int32_t area = 0;
    try {
        // An ini file without the value, or one that fails to read, counts as Area 0, which leaves
        // the upper half.
        area = TIniFile(view.FData->FPellorinIni).ReadInteger("Display", "Area", 0);
    } catch (const std::exception&) {
        area = 0;
    }
    const TRect before = rect;
    switch (area) {
    case 0: rect.Bottom = std::min(rect.Bottom, halfH); break;
    case 1: rect.Top = std::max(rect.Top, halfH); break;
    case 2: rect.Left = std::max(rect.Left, halfW); break;
    case 3: rect.Right = std::min(rect.Right, halfW); break;
    default: break; // 5 names a rectangle of its own; the display stays whole
    }
    return !(rect == before);
}

// A file that IsScheduleFile rejects is shown as a page for the given seconds; a schedule is
// played from its first entry, and seconds has no part in it.
void SyncRegionFile(TfrmRegion& window, const AnsiString& fileName, int32_t seconds)
{
    const AnsiString path = ExpandDataPath(fileName);
    TSchedRunner& runner = *window.FRunner;
    if (!IsScheduleFile(path)) {
        if (window.ShowPageFile(path, 0, -1)) {
            window.FData->FDuration = seconds;
            runner.WaitSeconds(seconds);
        }
        return;
    }
    // A temporary schedule that replaces another returns to where the region was before the
    // first: its position is kept, only the playing chain goes.
    if (!runner.FTempSchedule)
        runner.FSavedPosition = runner.FCurrent;
    TSched::FreeChain(runner.FTempSchedule);
    // Cleared before the read, which may throw: the runner must not keep a pointer to the freed
    // chain.
    runner.FTempSchedule = nullptr;
    try {
        runner.FTempSchedule = ReadScheduleFile(path).release();
    } catch (const std::exception& e) {
        window.ShowErrorOnce(e.what());
    }
    if (runner.FTempSchedule) {
        runner.FCurrent = runner.FTempSchedule;
        window.FData->FNextTime = GetTickCount64();
    } else {
        // The current position may lie in the chain just freed, so playing goes back to the place
        // saved above. Clearing the saved position ends the temporary state.
        runner.FCurrent = runner.FSavedPosition;
        runner.FSavedPosition = nullptr;
    }
}

} // namespace kym

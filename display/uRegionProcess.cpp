/*
 * Runs one screen region in a second copy of this program, with the code for both ends. The
 * display makes a named event for a view slot, puts its name with the region's settings into an
 * argument vector and starts the copy from that. The copy parses the vector, opens the event into
 * slot 0, watches the parent process and runs an event loop until its form is hidden after being
 * stopped. Each process has its own slot table, so the event has to exist before the vector that
 * names it is built.
 */
#include "display/uRegionProcess.h"

#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <array>
#include <memory>

#include "display/uDisplay.h"
#include "display/uRegionViews.h"
#include "display/uRegionList.h"
#include "foundation/uDebug.h"
#include "platform/rtl/strings.h"
#include "platform/sys/childprocess.h"
#include "platform/sys/namedevent.h"
#include "platform/sys/process.h"

namespace kym {

namespace {

constexpr const char* kRegionSwitch = "/REGION=";
constexpr const char* kFileSwitch = "/FILE=";
constexpr const char* kEventSwitch = "/EVENT=";
constexpr const char* kParentSwitch = "/PARENT=";
constexpr const char* kProcSwitch = "/PROC=";
constexpr const char* kRectSwitch = "/RECT=";
constexpr const char* kDebugSwitch = "/DEBUG";

// One per process. A display keeps an event for each slot that needed one; a region child holds
// its parent's event in slot 0 and watches that parent.
struct TSlotEvents {
    std::array<std::unique_ptr<TNamedEvent>, kViewSlotCount> Events;
    // Numbers the event names of this program's region processes.
    int32_t Counter = 0;
    TProcessWatch Parent;
};

TSlotEvents& Slots()
{
    static TSlotEvents state;
    return state;
}

TNamedEvent* SlotEvent(int32_t slot)
{
    if (slot < 0 || slot >= kViewSlotCount)
        return nullptr;
    return Slots().Events[size_t(slot)].get();
}

bool StartsWithSwitch(std::string_view param, std::string_view name)
{
    return param.size() >= name.size() && SameText(param.substr(0, name.size()), name);
}

// "left,top,right,bottom"; anything else gives the empty rectangle.
TRect ParseRect(std::string_view text)
{
    int32_t values[4] = {};
    for (int i = 0; i < 4; ++i) {
        const size_t comma = text.find(',');
        // The first three numbers must be followed by a comma and the fourth must not: "1,2,3"
        // fails at the third, "1,2,3,4,5" at the fourth.
        if ((comma == std::string_view::npos) != (i == 3))
            return TRect{};
        values[i] = StrToIntDef(Trim(text.substr(0, comma)), 0);
        if (comma != std::string_view::npos)
            text.remove_prefix(comma + 1);
    }
    return Rect(values[0], values[1], values[2], values[3]);
}

// Ends the event loop when the form is hidden after it was stopped.
class TStoppedFormWatch : public QObject {
public:
    explicit TStoppedFormWatch(TfrmView& form) : FForm(form) { form.installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &FForm && event->type() == QEvent::Hide && FForm.FData->FStopped)
            QCoreApplication::quit();
        return false;
    }

private:
    TfrmView& FForm;
};

} // namespace

// A rectangle from (0, 540) to (960, 1080) becomes "/RECT=0,540,960,1080", the form ParseRect
// reads back. An empty event name or a process id of 0 still gets its switch; RunRegionChild takes
// those values as none.
std::vector<AnsiString> BuildRegionChildArgv(const AnsiString& program, const TRegionChildArgs& args)
{
    std::vector<AnsiString> argv{
        program,
        kRegionSwitch + args.Config,
        kFileSwitch + args.FileName,
        kEventSwitch + args.EventName,
        kParentSwitch + std::to_string(args.ParentWindow),
        kProcSwitch + std::to_string(args.ParentPid),
        kRectSwitch + std::to_string(args.Rect.Left) + "," + std::to_string(args.Rect.Top) + "," +
            std::to_string(args.Rect.Right) + "," + std::to_string(args.Rect.Bottom),
    };
    if (args.Debug)
        argv.push_back(kDebugSwitch);
    return argv;
}

bool ParseRegionChildArgs(const std::vector<AnsiString>& params, TRegionChildArgs& args)
{
    args = TRegionChildArgs{};
    bool region = false, file = false, event = false, parent = false, proc = false, rect = false;
    // Gives the text behind the switch name, or null when the argument is another switch or a
    // repeat; a repeat falls through the chain below and is ignored. An empty value such as
    // "/FILE=" is still non-null and counts as seen.
    auto take = [](const AnsiString& param, const char* name, bool& seen) -> const char* {
        if (seen || !StartsWithSwitch(param, name))
            return nullptr;
        seen = true;
        return param.c_str() + std::char_traits<char>::length(name);
    };
    for (size_t i = 1; i < params.size(); ++i) {
        const AnsiString& param = params[i];
        if (const char* value = take(param, kRegionSwitch, region))
            args.Config = value;
        else if (const char* value = take(param, kFileSwitch, file))
            args.FileName = value;
        else if (const char* value = take(param, kEventSwitch, event))
            args.EventName = value;
        else if (const char* value = take(param, kParentSwitch, parent))
            args.ParentWindow = uint64_t(std::max<int64_t>(0, StrToInt64Def(value, 0)));
        else if (const char* value = take(param, kProcSwitch, proc))
            args.ParentPid = std::max(0, StrToIntDef(value, 0));
        else if (const char* value = take(param, kRectSwitch, rect))
            args.Rect = ParseRect(value);
        else if (SameText(param, kDebugSwitch))
            args.Debug = true;
    }
    return region;
}

bool ReadRegionChildArgs(TRegionChildArgs& args)
{
    std::vector<AnsiString> params;
    for (int i = 0; i <= ParamCount(); ++i)
        params.push_back(ParamStr(i));
    return ParseRegionChildArgs(params, args);
}

AnsiString RegionProgramPath()
{
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return ParamStr(0);
    return AnsiString(path, size_t(length));
}

int StartRegionProcess(const TRegionChildArgs& args)
{
    TChildProcessOptions options;
    options.Argv = BuildRegionChildArgv(RegionProgramPath(), args);
    return StartChildProcess(options);
}

// Slot 2 of process 4711 with counter 3 gives "Kym2Region4711x3". The process id keeps two running
// displays apart, the counter keeps a slot's new event apart from one it ended earlier.
AnsiString RegionEventName(int32_t slot, uint32_t processId, int32_t counter)
{
    return "Kym" + std::to_string(slot) + "Region" + std::to_string(processId) + "x" + std::to_string(counter);
}

bool EnsureSlotEvent(int32_t slot)
{
    if (slot < 0 || slot >= kViewSlotCount)
        return false;
    if (SlotEvent(slot))
        return true;
    TSlotEvents& state = Slots();
    // Counted across all slots and not taken back when Create fails, so the next try uses a fresh
    // name.
    ++state.Counter;
    auto event = std::make_unique<TNamedEvent>();
    const AnsiString name = RegionEventName(slot, GetCurrentProcessId(), state.Counter);
    if (!event->Create(name)) {
        LogRegion("Region Event could not be made: " + name);
        return false;
    }
    LogRegion("Region Event: " + name);
    state.Events[size_t(slot)] = std::move(event);
    return true;
}

bool OpenSlotEvent(int32_t slot, const AnsiString& name)
{
    if (slot < 0 || slot >= kViewSlotCount || name.empty())
        return false;
    // Opened outside the slot first, so a failed open leaves the slot with the event it held.
    auto event = std::make_unique<TNamedEvent>();
    if (!event->Open(name))
        return false;
    Slots().Events[size_t(slot)] = std::move(event);
    return true;
}

bool HasSlotEvent(int32_t slot)
{
    return SlotEvent(slot) != nullptr;
}

AnsiString SlotEventName(int32_t slot)
{
    const TNamedEvent* event = SlotEvent(slot);
    return event ? event->Name() : AnsiString();
}

void SetSlotEvent(int32_t slot)
{
    if (TNamedEvent* event = SlotEvent(slot))
        event->Set();
}

void EndSlotEvent(int32_t slot)
{
    TNamedEvent* event = SlotEvent(slot);
    if (!event)
        return;
    // Set before the object goes: after the reset this process has nothing left to signal the
    // children with.
    event->Set();
    Slots().Events[size_t(slot)].reset();
}

void EndAllSlotEvents()
{
    for (int32_t slot = 0; slot < kViewSlotCount; ++slot)
        EndSlotEvent(slot);
}

void WatchParentProcess(int32_t pid)
{
    Slots().Parent.Watch(pid);
}

bool HasParentProcess()
{
    return Slots().Parent.Watching();
}

void ForgetParentProcess()
{
    Slots().Parent.Close();
}

bool CheckTermination(int32_t slot)
{
    // Both reasons are tested even when the first one holds, so each gets its log line. Stopping
    // the form is left to the caller.
    bool ended = false;
    if (const TNamedEvent* event = SlotEvent(slot); event && event->IsSet()) {
        LogRegion("Got specific window termination event");
        ended = true;
    }
    if (HasParentProcess() && Slots().Parent.Ended()) {
        LogRegion("Got main process termination event");
        ended = true;
    }
    return ended;
}

bool EmbedInParentWindow(QWidget& form, uint64_t parentWindow, const TRect& rect)
{
    // Placed before the platform checks so that every early return leaves the form at rect. An
    // empty rectangle still gives a window of 1 by 1.
    form.setGeometry(rect.Left, rect.Top, std::max(1, rect.Width()), std::max(1, rect.Height()));
    // Foreign windows can be adopted only where the windowing system shares windows between
    // programs the way X11 does.
    if (parentWindow == 0 || QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    QWindow* host = QWindow::fromWinId(WId(parentWindow));
    if (!host)
        return false;
    // The stand-in for the foreign window stays until the application ends, after the form.
    static_cast<QObject*>(host)->setParent(QCoreApplication::instance());
    // Asking for winId makes Qt create the native window; before that windowHandle is null for a
    // form not yet shown.
    form.winId();
    QWindow* own = form.windowHandle();
    if (!own)
        return false;
    own->setParent(host);
    // Set again because the position now counts from the host's corner instead of the screen's.
    form.setGeometry(rect.Left, rect.Top, std::max(1, rect.Width()), std::max(1, rect.Height()));
    return true;
}

int RunRegionChild(const TRegionChildArgs& args)
{
    // The settings may still hold the PROCESS key that made the display start this copy. With the
    // flag set StartRegion plays the region here instead of starting a further copy.
    RegionProcess = true;
    if (!args.EventName.empty() && !OpenSlotEvent(0, args.EventName)) {
        // The display lets go of its event only after setting it: this region was stopped
        // before it could start.
        LogRegion("Region event " + args.EventName + " is gone");
        return 0;
    }
    if (args.ParentPid > 0) {
        WatchParentProcess(args.ParentPid);
        EndWithParent(args.ParentPid);
    }
    // Catches an event set or a parent ended while this process was starting, before a window is
    // made.
    if (CheckTermination(0))
        return 0;

    // A region outside any list: its layout and areas are all the one rectangle handed over.
    // StartRegion keeps its address in the form, so it is declared ahead of the form and outlives
    // it.
    TSubRegion region;
    region.FConfig = args.Config;
    region.FName = args.FileName;
    region.FLayout = args.Rect;
    region.FRect = args.Rect;
    region.FOwnRect = args.Rect;
    region.FParentRect = args.Rect;

    auto form = std::make_unique<TfrmRegionApp>(nullptr, args.Rect);
    if (!EmbedInParentWindow(*form, args.ParentWindow, args.Rect) && args.ParentWindow != 0)
        LogRegion("Region window shown on its own: the parent window cannot be adopted here");
    // The form closes once it is stopped; the program does not end with its last window, so
    // the form's hiding ends the event loop.
    TStoppedFormWatch watch(*form);
    StartRegion(*form, region);
    form->show();
    const int code = QApplication::exec();
    form.reset();
    EndAllSlotEvents();
    return code;
}

} // namespace kym

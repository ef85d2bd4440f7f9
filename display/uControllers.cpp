/*
 * Drives device plug-ins through function pointers bound from their libraries: a list of
 * controllers, one per number, and a single switcher. LoadController finds or loads a controller
 * and makes it current, and the free Controller functions then act on that one, so a load or find
 * has to come before them. PollControllers has to run regularly, because a timed play that a
 * plug-in refuses is imitated by a play and a later stop, which polling sends.
 */
#include "display/uControllers.h"

#include <cstring>
#include <map>
#include <vector>

#include "display/uDevicePlugins.h"
#include "display/uMain.h"
#include "foundation/uBase.h"
#include "foundation/uConfig.h"
#include "platform/plugins/switcher_plugin.h"
#include "platform/sys/clock.h"

namespace kym {

namespace {

constexpr int32_t kInquiryNameSize = 1024;
constexpr const char* const kCommandNames[] = {"Play",   "Pause",  "Rewind",         "Fast-Forward",
                                               "Stop",   "Off",    "Eject",          "Record",
                                               "Previous-Track", "Next-Track", "Timed-Play"};

struct TControllerHost {
    // Keyed by the number's decimal text, as the settings list them.
    std::map<AnsiString, std::unique_ptr<TController>> Controllers;
    // Not owned: null or a controller held in the map above, so it is cleared before the map is
    // emptied.
    TController* Current = nullptr;
    bool Reported = false;
};

TControllerHost& Controllers()
{
    static TControllerHost host;
    return host;
}

struct TSwitcherHost {
    HMODULE Library = nullptr;
    bool Loaded = false;
    bool Reported = false;
    SwitcherInitProc Init = nullptr;
    SwitcherDoneProc Done = nullptr;
    SwitcherRunProc Run = nullptr;
};

TSwitcherHost& Switcher()
{
    static TSwitcherHost host;
    return host;
}

AnsiString ControllerValue(int32_t number)
{
    return Config ? Config->VCRInterfaces.Values(std::to_string(number)) : AnsiString();
}

} // namespace

AnsiString VCRCommandName(int32_t code)
{
    return code >= 0 && code <= KYM_VCR_TIMED_PLAY ? kCommandNames[code] : "";
}

// --- TController

TController::TController(HMODULE library, int32_t number) : FLibrary(library), FNumber(number)
{
    FTimer = BindExport<KymTimerProc>(library, "KymTimer");
    FInit = BindExport<VCRInitProc>(library, "VCRInit");
    FInitEx = BindExport<VCRInitExProc>(library, "VCRInitEx");
    FDone = BindExport<VCRDoneProc>(library, "VCRDone");
    FInquire = BindExport<VCRInquireProc>(library, "VCRInquire");
    FCommand = BindExport<VCRCommandProc>(library, "VCRCommand");
    FSupport = BindExport<VCRSupportProc>(library, "VCRSupport");
    FCommandEx = BindExport<VCRCommandExProc>(library, "VCRCommandEx");
    FController = BindExport<VCRControllerProc>(library, "VCRController");
    FSwitcher = BindExport<VCRSwitcherProc>(library, "VCRSwitcher");
}

TController::~TController()
{
    try {
        // A deck left playing by an emulated timed play is stopped before it is let go.
        if (FInitialized && FStopPending) {
            // Cleared first, because Command polls before it sends and would otherwise find a due
            // stop and send it as well.
            FStopPending = false;
            Command(FStopUnit, KYM_VCR_STOP, 0, nullptr, 0);
        }
        if (FInitialized && FDone) {
            Select();
            FDone();
        }
    } catch (...) {
    }
    // Comes last and outside the try, so the library is freed even when a plug-in call throws; the
    // bound pointers are dead after this.
    FreeLibrary(FLibrary);
}

void TController::Select()
{
    if (FController)
        FController(FNumber);
}

bool TController::Initialize()
{
    Select();
    bool ok = false;
    // VCRInitEx wins when both exist. Its failure is not retried with VCRInit, and a plug-in with
    // neither fails.
    if (FInitEx)
        ok = FInitEx(FNumber, 0, 0);
    else if (FInit)
        ok = FInit();
    if (!ok)
        return false;
    FInitialized = true;
    if (FInquire) {
        std::vector<char> name(kInquiryNameSize, '\0');
        FInquiryFlags = FInquire(name.data(), kInquiryNameSize);
        // The length is bounded by the buffer, in case the plug-in fills all 1024 bytes without a
        // terminator.
        FInquiryName.assign(name.data(), strnlen(name.data(), name.size()));
    }
    return true;
}

bool TController::Command(int32_t unit, int32_t command, int32_t seconds, const char* text, int32_t length)
{
    // Lets a stop that is already due go out before the new command.
    Poll();
    if (!FInitialized)
        return false;
    // A stop that is not yet due is dropped, since the new command replaces it.
    FStopPending = false;
    Select();
    bool result = false;
    if (FCommandEx)
        result = FCommandEx(unit, command, seconds, text, length);
    else if (FCommand)
        result = FCommand(unit, command);
    // A refused timed play is retried as a plain play through this same method. The stop is
    // recorded only after that call, because the inner Command clears FStopPending. With seconds
    // 30 it falls due 30000 ms later; a negative count is taken as 0, so the next Poll sends it.
    if (command == KYM_VCR_TIMED_PLAY && !result &&
        Command(unit, KYM_VCR_PLAY, seconds, text, length)) {
        FStopTick = GetTickCount64() + uint64_t(std::max(seconds, 0)) * 1000;
        FStopUnit = unit;
        FStopPending = true;
    }
    return result;
}

void TController::Poll()
{
    if (!FInitialized)
        return;
    try {
        if (FStopPending && GetTickCount64() >= FStopTick) {
            // Cleared before sending, because Command calls Poll again and a flag still set would
            // recurse without end.
            FStopPending = false;
            Command(FStopUnit, KYM_VCR_STOP, 0, nullptr, 0);
        }
        if (FTimer)
            FTimer();
    } catch (...) {
    }
}

bool TController::Support(int32_t unit, int32_t command)
{
    Poll();
    // Without VCRSupport the answer is yes, so a plug-in that cannot tell does not rule commands
    // out.
    if (!FInitialized || !FSupport)
        return true;
    Select();
    return FSupport(unit, command);
}

bool TController::Switch(int32_t preRoll, int32_t output, int32_t audioInput, int32_t videoInput, int32_t reserved)
{
    return FInitialized && FSwitcher ? FSwitcher(preRoll, output, audioInput, videoInput, reserved) : false;
}

// --- the controller list

bool FindController(int32_t number)
{
    TControllerHost& h = Controllers();
    auto it = h.Controllers.find(std::to_string(number));
    // A failed search also clears Current, so later commands do nothing rather than reach the
    // controller chosen before.
    h.Current = it == h.Controllers.end() ? nullptr : it->second.get();
    return h.Current != nullptr;
}

TController* CurrentController()
{
    return Controllers().Current;
}

bool LoadController(const AnsiString& key, int32_t number)
{
    TControllerHost& h = Controllers();
    if (FindController(number))
        return h.Current->Initialized();
    if (key.empty())
        return false;
    const AnsiString value = ControllerValue(number);
    if (value.empty())
        return false;
    const AnsiString file = PluginFileOfValue(value);
    HMODULE library = LoadDevicePlugin(PluginFolder, PlainPluginFile(value));
    if (!library)
        return false;
    auto controller = std::make_unique<TController>(library, number);
    // Only an initialised controller enters the list. A failed one is destroyed here, which frees
    // its library, and the next call for that number tries again.
    if (!controller->Initialize()) {
        controller.reset();
        if (!h.Reported) {
            h.Reported = true;
            LogStatus("Error initializing VCR: " + file);
        }
        return false;
    }
    h.Current = controller.get();
    h.Controllers[std::to_string(number)] = std::move(controller);
    return true;
}

bool ControllerCommand(int32_t unit, int32_t command, int32_t seconds, const char* text, int32_t length)
{
    TController* c = CurrentController();
    return c ? c->Command(unit, command, seconds, text, length) : false;
}

bool ControllerSwitch(int32_t preRoll, int32_t output, int32_t audioInput, int32_t videoInput, int32_t reserved)
{
    TController* c = CurrentController();
    // The flags stay 0 when the plug-in has no VCRInquire, so such a controller is not used for
    // switching.
    if (!c || !(c->InquiryFlags() & KYM_VCR_IS_SWITCHER))
        return false;
    return c->Switch(preRoll, output, audioInput, videoInput, reserved);
}

bool ControllerSupport(int32_t unit, int32_t command)
{
    TController* c = CurrentController();
    return c ? c->Support(unit, command) : true;
}

AnsiString CurrentControllerName()
{
    TController* c = CurrentController();
    return c ? c->InquiryName() : AnsiString();
}

void PollControllers()
{
    for (auto& [number, controller] : Controllers().Controllers)
        controller->Poll();
}

bool TakePendingStops()
{
    bool any = false;
    for (auto& [number, controller] : Controllers().Controllers) {
        // The loop does not end at the first hit, since every controller's flag has to be cleared.
        any = any || controller->StopPending();
        controller->ClearStopPending();
    }
    return any;
}

void FreeControllers()
{
    TControllerHost& h = Controllers();
    // Current is dropped and the list emptied before the controllers are destroyed, so a lookup
    // made meanwhile finds none of them.
    h.Current = nullptr;
    // Each controller may still send its pending stop while it goes.
    auto controllers = std::move(h.Controllers);
    h.Controllers.clear();
    controllers.clear();
    h.Reported = false;
}

// --- the switcher

bool LoadSwitcher(const AnsiString& key)
{
    TSwitcherHost& s = Switcher();
    if (s.Loaded)
        return true;
    // After a failed load or a close these may still point into a freed library.
    s.Init = nullptr;
    s.Done = nullptr;
    s.Run = nullptr;
    if (key.empty() || !Config || Config->SwitcherInterface.empty())
        return false;
    const AnsiString file = PluginFileOfValue(Config->SwitcherInterface);
    s.Library = LoadDevicePlugin(PluginFolder, PlainPluginFile(Config->SwitcherInterface));
    if (!s.Library)
        return false;
    s.Init = BindExport<SwitcherInitProc>(s.Library, "SwitcherInit");
    s.Done = BindExport<SwitcherDoneProc>(s.Library, "SwitcherDone");
    s.Run = BindExport<SwitcherRunProc>(s.Library, "SwitcherRun");
    // A plug-in without SwitcherInit counts as failed. Loaded is set only here, and RunSwitcher
    // and CloseSwitcher take it as the sign that the library is open and initialised.
    if (s.Init && s.Init()) {
        s.Loaded = true;
        return true;
    }
    FreeLibrary(s.Library);
    s.Library = nullptr;
    if (!s.Reported) {
        s.Reported = true;
        LogStatus("Error initializing switcher: " + file);
    }
    return false;
}

int32_t RunSwitcher(int32_t output, int32_t audioInput, int32_t videoInput, int32_t reserved)
{
    TSwitcherHost& s = Switcher();
    return s.Loaded && s.Run ? s.Run(output, audioInput, videoInput, reserved) : 0;
}

void CloseSwitcher()
{
    TSwitcherHost& s = Switcher();
    if (s.Loaded) {
        if (s.Done)
            s.Done();
        FreeLibrary(s.Library);
        s.Library = nullptr;
    }
    s.Loaded = false;
    s.Reported = false;
}

} // namespace kym

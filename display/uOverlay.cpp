/*
 * Drives a video overlay plug-in, a library named by a registry value, on behalf of display
 * components. The calls go through one process-wide host record, so all TOverlayWindow objects
 * share the same loaded library. StartDisplay loads it, then shows the overlay, turns video on and
 * unfreezes; StopDisplay turns video off, hides and closes. Operations without a loaded library
 * only write a log line. Migrate makes windows skip their start and stop so that the library stays
 * open between them.
 */
#include "display/uOverlay.h"

#include <exception>

#include "display/uDevicePlugins.h"
#include "foundation/uDebug.h"
#include "foundation/uDisplayArea.h"
#include "platform/plugins/overlay_plugin.h"

namespace kym {

namespace {

constexpr const char* kOverlayValue = "Overlay Interface";

// Entries come in two sets: the plain ones take no context, the Ex ones take the context that
// InitEx returned. A null pointer means that the export was not bound, and callers choose by it.
struct TOverlayEntries {
    OverlayInitProc Init = nullptr;
    OverlayDoneProc Done = nullptr;
    OverlayShowProc Show = nullptr;
    OverlayActionProc Hide = nullptr;
    OverlayActionProc FreezeIt = nullptr;
    OverlayActionProc UnFreezeIt = nullptr;
    OverlayActionProc VideoOn = nullptr;
    OverlayActionProc VideoOff = nullptr;
    void* FrameToBitmap = nullptr;
    void* SetCaptureSize = nullptr;
    OverlayInitExProc InitEx = nullptr;
    OverlayContextProc DoneEx = nullptr;
    OverlayShowExProc ShowEx = nullptr;
    OverlayContextProc HideEx = nullptr;
    OverlayContextProc FreezeItEx = nullptr;
    OverlayContextProc UnFreezeItEx = nullptr;
    OverlayContextProc VideoOnEx = nullptr;
    OverlayContextProc VideoOffEx = nullptr;
};

struct TOverlayHost {
    HMODULE Library = nullptr;
    bool Loaded = false;
    bool ErrorReported = false;
    bool ViewerMode = false;
    uintptr_t Context = 0;
    TOverlayEntries Entries;
};

TOverlayHost& Host()
{
    static TOverlayHost host;
    return host;
}

void Bind(HMODULE m, TOverlayEntries& e, bool extended)
{
    e.Init = BindExport<OverlayInitProc>(m, "OverlayInit");
    e.Done = BindExport<OverlayDoneProc>(m, "OverlayDone");
    e.Show = BindExport<OverlayShowProc>(m, "OverlayShow");
    e.Hide = BindExport<OverlayActionProc>(m, "OverlayHide");
    e.FreezeIt = BindExport<OverlayActionProc>(m, "OverlayFreezeIt");
    e.UnFreezeIt = BindExport<OverlayActionProc>(m, "OverlayUnFreezeIt");
    e.VideoOn = BindExport<OverlayActionProc>(m, "OverlayVideoOn");
    e.VideoOff = BindExport<OverlayActionProc>(m, "OverlayVideoOff");
    e.FrameToBitmap = BindExport<void*>(m, "OverlayFrameToBitmap");
    e.SetCaptureSize = BindExport<void*>(m, "OverlaySetCaptureSize");
    // In viewer mode the Ex entries stay null, as LoadOverlayLibrary cleared them, so later
    // choices fall to the plain set.
    if (!extended)
        return;
    e.InitEx = BindExport<OverlayInitExProc>(m, "OverlayInitEx");
    e.DoneEx = BindExport<OverlayContextProc>(m, "OverlayDoneEx");
    e.ShowEx = BindExport<OverlayShowExProc>(m, "OverlayShowEx");
    e.HideEx = BindExport<OverlayContextProc>(m, "OverlayHideEx");
    e.FreezeItEx = BindExport<OverlayContextProc>(m, "OverlayFreezeItEx");
    e.UnFreezeItEx = BindExport<OverlayContextProc>(m, "OverlayUnFreezeItEx");
    e.VideoOnEx = BindExport<OverlayContextProc>(m, "OverlayVideoOnEx");
    e.VideoOffEx = BindExport<OverlayContextProc>(m, "OverlayVideoOffEx");
}

// One of the six simple operations: its log line, then Ex or plain while loaded.
void Call(const char* name, OverlayContextProc TOverlayEntries::*ex, OverlayActionProc TOverlayEntries::*plain)
{
    OverlayLog(name);
    TOverlayHost& h = Host();
    if (!h.Loaded)
        return;
    // The two member pointers pick the entry, so one body serves several operations. With neither
    // entry bound, nothing happens.
    if (h.Entries.*ex)
        (h.Entries.*ex)(h.Context);
    else if (h.Entries.*plain)
        (h.Entries.*plain)();
}

} // namespace

void OverlayLog(const AnsiString& text)
{
    if (!Host().ViewerMode)
        Debug->Log("vidwin: " + text);
}

void SetOverlayViewerMode(bool viewer)
{
    // Set this before loading: the load binds by this flag, while a later change affects only
    // logging until the next load.
    Host().ViewerMode = viewer;
}

void ResetOverlayErrorReport()
{
    Host().ErrorReported = false;
}

bool OverlayLibraryLoaded()
{
    return Host().Loaded;
}

bool LoadOverlayLibrary(const AnsiString& folder, const AnsiString& key, HWND window, HWND formWindow, THKey root,
                        const TOverlayErrorEvent& onError)
{
    TOverlayHost& h = Host();
    // A library already open wins: the folder, key and windows of this call are ignored until
    // CloseOverlayLibrary runs.
    if (h.Loaded)
        return true;
    h.Entries = TOverlayEntries{};
    if (key.empty())
        return false;
    AnsiString value;
    {
        TRegistry reg(root);
        if (!reg.OpenKeyReadOnly(key) || !reg.ValueExists(kOverlayValue))
            return false;
        value = reg.ReadString(kOverlayValue);
    }
    if (value.empty())
        return false;
    const AnsiString file = PluginFileOfValue(value);
    OverlayLog("Load Overlay Library");
    // A plug-in that cannot be loaded returns false without onError; that event is kept for one
    // that loads but does not initialise.
    h.Library = LoadDevicePlugin(folder, PlainPluginFile(value));
    if (!h.Library)
        return false;
    Bind(h.Library, h.Entries, !h.ViewerMode);
    // InitEx is preferred and succeeds with a non-zero context; Init reports success itself. With
    // neither export, Loaded stays false and the library is released below.
    if (h.Entries.InitEx) {
        const int32_t flags = Debug->Enabled() ? KYM_OVERLAY_DEBUG_LOG : 0;
        h.Context = h.Entries.InitEx(window, formWindow, flags);
        h.Loaded = h.Context != 0;
    } else if (h.Entries.Init) {
        h.Loaded = h.Entries.Init(window);
    }
    if (h.Loaded)
        return true;
    // The entries point into the library, so they are cleared with it and no later call can reach
    // unloaded code.
    FreeLibrary(h.Library);
    h.Library = nullptr;
    h.Entries = TOverlayEntries{};
    // Reported once until ResetOverlayErrorReport. The flag goes up before the handler runs, so a
    // new attempt from within the handler does not report again.
    if (!h.ErrorReported && onError) {
        h.ErrorReported = true;
        onError("Error initializing Overlay: " + file);
    }
    return false;
}

void CloseOverlayLibrary()
{
    TOverlayHost& h = Host();
    if (h.Loaded) {
        OverlayLog("Close Overlay Library");
        // The plug-in shuts down while its code is still mapped; only then is the library freed.
        if (h.Entries.DoneEx)
            h.Entries.DoneEx(h.Context);
        else if (h.Entries.Done)
            h.Entries.Done();
        FreeLibrary(h.Library);
        h.Library = nullptr;
        h.Entries = TOverlayEntries{};
        h.Context = 0;
    }
    h.Loaded = false;
}

void ShowOverlay(int32_t left, int32_t top, int32_t width, int32_t height)
{
    OverlayLog("ShowOverlay");
    TOverlayHost& h = Host();
    if (!h.Loaded)
        return;
    if (h.Entries.ShowEx) {
        // The third and fourth numbers are width and height, not the right and bottom edges.
        const int32_t rect[4] = {left, top, width, height};
        h.Entries.ShowEx(h.Context, rect);
    } else if (h.Entries.Show) {
        h.Entries.Show(left, top, width, height);
    }
}

void HideOverlay()
{
    Call("HideOverlay", &TOverlayEntries::HideEx, &TOverlayEntries::Hide);
}

void FreezeOverlay()
{
    Call("FreezeOverlay", &TOverlayEntries::FreezeItEx, &TOverlayEntries::FreezeIt);
}

void UnfreezeOverlay()
{
    Call("UnfreezeOverlay", &TOverlayEntries::UnFreezeItEx, &TOverlayEntries::UnFreezeIt);
}

void VideoOnOverlay()
{
    Call("VideoOnOverlay", &TOverlayEntries::VideoOnEx, &TOverlayEntries::VideoOn);
}

void VideoOffOverlay()
{
    Call("VideoOffOverlay", &TOverlayEntries::VideoOffEx, &TOverlayEntries::VideoOff);
}

// --- TOverlayWindow

TOverlayWindow::TOverlayWindow(TTextPage* page, QWidget* owner) : TDisplayComponent(page, owner)
{
    OverlayLog("Create");
    DisplayArea = TRect{0, 0, DisplayWidth(), DisplayHeight()};
    setCursor(Qt::BlankCursor);
    // The plug-in owns every pixel: nothing is erased first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
}

TOverlayWindow::~TOverlayWindow()
{
    OverlayLog("Destroy");
    // Named with its class, since virtual dispatch in a destructor goes no further than this class
    // anyway. With FSkipStop set by Migrate, the library stays open for the other window.
    TOverlayWindow::StopDisplay();
}

void TOverlayWindow::StartDisplay()
{
    OverlayLog("StartDisplay");
    if (FSkipStart) {
        OverlayLog("(Skipped)");
    } else {
        try {
            const QRect client = rect();
            const HWND own = WindowHandle(this);
            const HWND form = WindowHandle(window());
            setVisible(true);
            // The result is not checked: after a failed load the three calls below only write
            // their log lines.
            LoadOverlayLibrary(PluginFolder, RegistryKey, own, form, HKEY_LOCAL_MACHINE, OnError);
            ShowOverlay(client.left(), client.top(), client.width(), client.height());
            VideoOnOverlay();
            UnfreezeOverlay();
        } catch (const std::exception& e) {
            if (OnError)
                OnError("Overlay Exception: " + AnsiString(e.what()));
        }
    }
    // Cleared on the skipped path too, so a window that took over through Migrate really stops at
    // its next StopDisplay.
    FSkipStop = false;
}

void TOverlayWindow::StopDisplay()
{
    OverlayLog("StopDisplay");
    if (FSkipStop) {
        OverlayLog("(Skipped)");
        return;
    }
    setVisible(false);
    // The first two calls need a loaded library, so closing comes last.
    VideoOffOverlay();
    HideOverlay();
    CloseOverlayLibrary();
}

void TOverlayWindow::PauseDisplay()
{
    OverlayLog("PauseDisplay");
    FreezeOverlay();
}

void TOverlayWindow::ResumeDisplay()
{
    OverlayLog("ResumeDisplay");
    UnfreezeOverlay();
}

bool TOverlayWindow::SameContent(TDisplayComponent& other)
{
    // The pointer form of dynamic_cast gives null for another kind of component, which therefore
    // never matches.
    auto* o = dynamic_cast<TOverlayWindow*>(&other);
    return o && o->DisplayArea == DisplayArea;
}

int32_t TOverlayWindow::Migrate(TDisplayComponent& other)
{
    OverlayLog("Migrate");
    // Two overlay windows both get both flags, so the order of the old one's stop and the new
    // one's start does not matter: the old leaves the library open and the new does not load it
    // again.
    FSkipStart = FSkipStop = true;
    if (auto* o = dynamic_cast<TOverlayWindow*>(&other))
        o->FSkipStart = o->FSkipStop = true;
    return 1;
}

std::unique_ptr<TDisplayComponent> CreateOverlayComponent(TTextPage& page, QWidget* owner,
                                                          const TOverlaySettings& settings)
{
    auto window = std::make_unique<TOverlayWindow>(&page, owner);
    window->Parameter = settings.Input;
    // StartDisplay reads the key, folder and handler, so they must be filled before the window
    // starts.
    window->RegistryKey = settings.RegKey;
    window->PluginFolder = settings.PluginFolder;
    window->OnError = settings.MessageHandler;
    return window;
}

void InstallOverlayHost()
{
    CreateOverlayComponentHook = &CreateOverlayComponent;
}

} // namespace kym

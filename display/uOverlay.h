// The video-overlay host: the page component that shows live video (TOverlayWindow) and the
// one video-overlay plug-in instance of the process that puts the picture into it.
//
// The plug-in is the one the settings name ("Overlay Interface" under the product key). The
// extended entry points (Ex suffix) are preferred when the library has OverlayInitEx; the
// viewer mode binds only the plain ones and writes no debug lines. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "model/uDisplayComponent.h"
#include "platform/rtl/types.h"
#include "platform/sys/registry.h"
#include "platform/ui/winhandle.h"

namespace kym {

using TOverlayErrorEvent = std::function<void(const AnsiString& text)>;

// Loads and initialises the configured plug-in (once: true at once while loaded). False
// without a report when there is no key, no value or no loadable library; a library that
// does not initialise is freed and reported through onError once per run.
bool LoadOverlayLibrary(const AnsiString& folder, const AnsiString& key, HWND window, HWND formWindow, THKey root,
                        const TOverlayErrorEvent& onError);
void CloseOverlayLibrary();
bool OverlayLibraryLoaded();

// Each writes its name as a debug line and then, while a library is loaded, calls its Ex
// entry point (with the context) when bound, else the plain one when bound.
void ShowOverlay(int32_t left, int32_t top, int32_t width, int32_t height);
void HideOverlay();
void FreezeOverlay();
void UnfreezeOverlay();
void VideoOnOverlay();
void VideoOffOverlay();

// "vidwin: <text>" to the debug log (only with a debug switch; never in viewer mode).
void OverlayLog(const AnsiString& text);

// The page viewers' mode: plain entry points only, no debug lines.
void SetOverlayViewerMode(bool viewer);
// Forgets that an initialisation failure was reported (a new run, for tests).
void ResetOverlayErrorReport();

// The video-in-a-window component of a page.
class TOverlayWindow : public TDisplayComponent {
public:
    TOverlayWindow(TTextPage* page, QWidget* owner);
    ~TOverlayWindow() override;

    void StartDisplay() override;
    void StopDisplay() override;
    void PauseDisplay() override;
    void ResumeDisplay() override;
    void Ready() override {}
    bool CanMigrateTo() override { return true; }
    bool SameContent(TDisplayComponent& other) override;
    int32_t Migrate(TDisplayComponent& other) override;

    TRect DisplayArea;          // the display area when made; compared by SameContent
    int32_t Parameter = 0;      // the page line's parameter word; kept for the page
    AnsiString RegistryKey;
    AnsiString PluginFolder;
    TOverlayErrorEvent OnError;

protected:
    void paintEvent(QPaintEvent*) override {}

private:
    bool FSkipStart = false;
    bool FSkipStop = false;
};

// Makes the component a page asks for through CreateOverlayComponentHook.
std::unique_ptr<TDisplayComponent> CreateOverlayComponent(TTextPage& page, QWidget* owner,
                                                          const TOverlaySettings& settings);
// Installs CreateOverlayComponent as the page model's factory.
void InstallOverlayHost();

} // namespace kym

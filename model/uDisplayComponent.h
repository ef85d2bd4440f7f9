// Live page components: controls that sit over a shown page's image and run while the page is
// on screen (movies, gauges, forecasts, clocks, the video overlay). A windowed component is a
// QWidget; a graphic component has no window of its own and is painted by the page onto the
// page image. Both answer one protocol, TPageComponent, through which the page places,
// prepares, starts, pauses, resumes, stops, ticks and paints them.
//
// The components the display subsystem builds (the video overlay) and the movie player are
// reached through the factory hooks below, which their units fill at start-up.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <QObject>
#include <QWidget>

#include "platform/gfx/graphics.h"
#include "platform/rtl/types.h"

class QScreen;

namespace kym {

class TTextPage;

// The protocol and placement state shared by both component kinds. The page keeps its
// components as QObject pointers and reaches this part with AsPageComponent.
class TPageComponent {
public:
    virtual ~TPageComponent() = default;

    TTextPage* Page = nullptr;          // the page that now owns the component; not owned
    QScreen* Monitor = nullptr;         // not owned
    int32_t ScreenValue = 0;
    TRect ScreenRect;                   // the component's rectangle on the monitor
    TCanvas* PlacementCanvas = nullptr; // not owned
    int32_t PlacementMode = 0;
    TRect PlacementRect;                // where the component lies on PlacementCanvas
    TRect PageRect;                     // in page coordinates: the special line's rectangle
    TRect DrawRect;                     // where the special line was drawn when the component was made

    virtual void SetMonitor(QScreen* monitor, int32_t value, const TRect& rect);
    virtual void SetCanvasPlacement(TCanvas* canvas, int32_t mode, const TRect& rect);
    virtual void SetParentControl(QWidget* parent) = 0;
    virtual void PrepareDisplay() {}
    virtual void StartDisplay() {}
    virtual void StopDisplay() {}
    virtual void PauseDisplay() {}
    virtual void ResumeDisplay() {}
    virtual TPoint GetDefaultSize() const { return TPoint{300, 300}; }
    virtual void Tick(bool /*forced*/) {}
    virtual void Ready() {}
    virtual void PaintControl(TCanvas& /*canvas*/, int32_t /*x*/, int32_t /*y*/) {}

    // The control's place on its parent, and its visibility.
    virtual TRect BoundsRect() const = 0;
    virtual void SetBoundsRect(const TRect& rect) = 0;
    virtual void SetVisible(bool visible) = 0;
    virtual QObject* AsObject() = 0;

protected:
    // Both destructors begin with this: the page must not keep a pointer to a dying component.
    void LeavePage();
};

// The component part of a control in a page's list; nullptr for any other object.
TPageComponent* AsPageComponent(QObject* object);

// A windowed component. It paints its own window and never lets the system erase it first.
class TDisplayComponent : public QWidget, public TPageComponent {
public:
    TDisplayComponent(TTextPage* page, QWidget* owner);
    ~TDisplayComponent() override;

    void SetParentControl(QWidget* parent) override;
    virtual void HideDisplay();
    virtual void ShowDisplay();
    // Hand-over to the next page (see TTextPage::MigrateComponents).
    virtual bool CanMigrateTo() { return false; }
    virtual bool SameContent(TDisplayComponent& /*other*/) { return false; }
    // 1 when this component takes over from other, which the caller then frees.
    virtual int32_t Migrate(TDisplayComponent& /*other*/) { return 0; }

    TRect BoundsRect() const override;
    void SetBoundsRect(const TRect& rect) override;
    void SetVisible(bool visible) override { setVisible(visible); }
    QObject* AsObject() override { return this; }
};

// A component without a window of its own: it lies on its parent and the page paints it with
// PaintControl. Its Qt parent, when it has one, frees it with itself, as a window frees the
// controls on it.
class TGraphicComponent : public QObject, public TPageComponent {
public:
    TGraphicComponent(TTextPage* page, QObject* owner);
    ~TGraphicComponent() override;

    std::unique_ptr<TFont> Font;   // white
    std::unique_ptr<TBrush> Brush; // black

    void SetParentControl(QWidget* parent) override;
    QWidget* ParentControl() const { return FParent; }

    TRect BoundsRect() const override { return FBounds; }
    void SetBoundsRect(const TRect& rect) override { FBounds = rect; }
    void SetVisible(bool visible) override { FVisible = visible; }
    bool Visible() const { return FVisible; }
    QObject* AsObject() override { return this; }

private:
    QWidget* FParent = nullptr;
    TRect FBounds;
    bool FVisible = true;
};

// --- Services filled by later units at start-up

// What a page hands to the movie component it makes for a movie line.
struct TMovieLineSettings {
    TRect DisplayRect;     // where the movie plays: the line's rectangle
    bool Stretch = true;
    bool Mute = false;     // the line's Param1 bit $80
    int32_t Volume = 0;    // the line's "volume" option; 0 leaves the volume alone
    AnsiString FileName;   // the line's text
    // Called once when the movie has ended. It reports to the component's current page, so
    // a component handed over to the next page never reports to the one that let it go.
    std::function<void(TDisplayComponent& sender)> OnDone;
};
// The movie player's unit installs this; until it does, movie lines are drawn as lines.
using TMovieComponentFactory = std::unique_ptr<TDisplayComponent> (*)(TTextPage& page,
                                                                      const TMovieLineSettings& settings);
extern TMovieComponentFactory CreateMovieComponentHook;

// What the program's page hands to the video-overlay component it makes for a video line.
struct TOverlaySettings {
    int32_t Input = 0;                 // the line's Param1
    AnsiString RegKey;                 // the product registry key
    AnsiString PluginFolder;
    std::function<void(const AnsiString&)> MessageHandler; // the main window's message text
    QWidget* MainForm = nullptr;
};
// The display subsystem installs this; until it does, no overlay component is made (nullptr).
using TOverlayComponentFactory = std::unique_ptr<TDisplayComponent> (*)(TTextPage& page, QWidget* owner,
                                                                        const TOverlaySettings& settings);
extern TOverlayComponentFactory CreateOverlayComponentHook;

// Told after every animation step that changed pixels of a page's Canvas (target
// coordinates), so that the view showing that image repaints the rectangle. The display
// subsystem installs it; without it nothing is told.
using TPageCanvasChangedHook = void (*)(TTextPage& page, const TRect& targetRect);
extern TPageCanvasChangedHook PageCanvasChangedHook;

} // namespace kym

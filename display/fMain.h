// The main window: a full-display picture with large image buttons, the owner of the
// heartbeat, the status line writer of the whole program and the end of its life. Its
// creation shows the splash, loads the settings, lays out the menu, opens the answering
// remote link, loads the plug-in modules and wipes the splash away; its first showing runs
// the master schedule.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include <QWidget>

#include "display/uButtonPosition.h"
#include "display/uHeartbeat.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/types.h"

class QFileDialog;
class QMenu;
class QTimer;

namespace kym {

class TClock;
class TImage;
class TImageButton;
class TfrmLogWindow;
class TfrmSplash;

// "left,top,right,bottom" (the stored "ViewPort"); false when the text is not four integers.
bool ParseViewPort(const AnsiString& text, TRect& rect);

// The design size of the remote status text's box, before scaling.
inline constexpr int32_t kRemoteStatusWidth = 200;
inline constexpr int32_t kRemoteStatusHeight = 16;

class TfrmMain : public QWidget {
public:
    explicit TfrmMain(QWidget* owner = nullptr);
    ~TfrmMain() override;
    TfrmMain(const TfrmMain&) = delete;
    TfrmMain& operator=(const TfrmMain&) = delete;

    QTimer* Timer1;
    TImage* Image1;           // the composed main-menu picture
    QWidget* pbRemoteStatus;  // only its rectangle and font are used
    TClock* Clock1;
    QFileDialog* OpenSchedule;
    QMenu* OtherMenu;

    TDateTime FActivity = 0;
    AnsiString FRemoteStatus;
    bool FLoggingOn = false;
    TRect FViewPortRect;
    bool FOnNextMonitor = false;
    int32_t FDesignWidth = 0;
    int32_t FDesignHeight = 0;
    double FScaleX = 1.0;
    double FScaleY = 1.0;
    uint32_t FReActivateMsg = 0;
    uint32_t FAutoPlayMsg = 0;
    TImage* FButtonsUp;
    TImage* FButtonsDown;
    TMainMenuLayout FLayout;
    std::vector<TImageButton*> FButtons;
    // FPendingCommand, FLastTick and FStartTick live in the heartbeat.
    TMainHeartbeat FHeartbeat;

    TfrmLogWindow* LogWindow() const { return FLogWindow; }
    TfrmSplash* Splash() const { return FSplash; }
    QWidget* ModemLights() const { return FModemLights; }
    TImageButton* FindButton(const AnsiString& name) const;
    // A close was asked for and allowed (possibly before the window was first shown).
    bool Closing() const { return FClosing; }

    void FormCreate();
    void FormShow();
    void FormActivate();
    bool FormCloseQuery();
    void FormClose();
    void FormDestroy();
    void FormPaint();
    void FormResize();

    void ShowStatus(const AnsiString& text);
    void AppException(QObject* sender, const std::exception& error);
    void ClipToDisplay();

    // Heartbeat and pending command.
    void Timer1Timer();
    void PostRunSchedule(const AnsiString& path);
    void WMRunSchedule(const AnsiString& path);
    void QueueRemoteCommand(const AnsiString& text, int32_t flags);
    void WMTimeChange();

    // Menu layout.
    void ComputeScale();
    void PlaceButtons();
    void PlaceModemLights();
    void DrawButtons(TImage* picture);
    void SaveViewPort();

    // The buttons' click handler; Quit is served here, every other command by the menu's unit.
    void MenuButtonClick(QObject* sender);
    void btnQuitClick();
    // Quit for a stop signal: the same close, without the access password's question (no one
    // is there to answer it, and the service manager that asked may stop the program anyway).
    void QuitUnasked();
    // "KymWindowReActivate": the main window and the main display window come back, the
    // display in front. True when a window was shown.
    bool ReActivate();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ShowSplash();
    void LoadSettings();
    void LayOutMenu();
    void PlaceRemoteStatus();
    void WaitSinceSplash();
    void WipeSplash();
    void FreeSplash();
    void StopViews();

    TfrmLogWindow* FLogWindow = nullptr;
    TfrmSplash* FSplash = nullptr;
    QWidget* FModemLights = nullptr;
    uint32_t FSplashTick = 0;
    bool FShown = false;
    bool FClosing = false;
    bool FCloseUnasked = false;
    bool FDestroyed = false;
    bool FInTick = false;
};

// The main window while it lives (null before and after).
TfrmMain* MainForm();

// How a path reaches the main display window (view slot 0): queued into the window that
// plays there, else played in a new window, which returns when its schedule ends. Tests put
// their own in place.
struct TMainViewOps {
    std::function<bool()> Playing;
    std::function<void(const AnsiString& path)> Change;
    std::function<void(const AnsiString& path)> Run;
};
TMainViewOps& MainViewOps();

} // namespace kym

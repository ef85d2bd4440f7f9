// The window that plays a page's movie line. It plays with the first player that can: an
// animation-engine player (uAnimAPI), a pooled media player (TWMPHolder: expensive to make,
// so handed from one window to the next on the same parent window), or its own unpooled
// media player ("MCI"). Media players are Qt Multimedia players with a video widget. A
// running window can be handed over to the next page when that page shows the same file at
// the same place, so that a movie spanning pages does not restart. Activity goes to
// ".\ANIM.LOG".
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include <QPointer>
#include <QVideoFrame>
#include <QWidget>

#include "model/uDisplayComponent.h"
#include "platform/rtl/types.h"

class QAudioOutput;
class QMediaPlayer;
class QVideoSink;

namespace kym {

class TAnimAPI;
class TAnimPlayer;

// The picture of a media player: the frames its own video sink receives, painted in the
// widget's area on a black ground. The sink stays the same from the player's first file on.
// (A QVideoWidget sets up its GPU drawing when it is first shown, and then replaces the
// player's video sink while the movie is already starting: now and then the new sink never
// gets the stream's format, and the movie runs on without a picture.)
class TVideoView : public QWidget {
public:
    explicit TVideoView(QWidget* parent = nullptr);

    QVideoSink* Sink() const { return FSink; }
    void SetAspectRatioMode(Qt::AspectRatioMode mode);
    // Forgets the frame shown: the next file starts from a black picture.
    void Clear();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVideoSink* FSink;
    QVideoFrame FFrame;
    Qt::AspectRatioMode FMode = Qt::KeepAspectRatio;
};

// A media player and the widget it shows its picture in.
class TMediaControl {
public:
    TMediaControl();
    ~TMediaControl();
    TMediaControl(const TMediaControl&) = delete;
    TMediaControl& operator=(const TMediaControl&) = delete;

    // Freed with the control unless a parent window freed it first.
    QPointer<TVideoView> Video;
    std::unique_ptr<QAudioOutput> Audio;
    std::unique_ptr<QMediaPlayer> Player;

    void SetStretch(bool stretch);
    // Drops every connection to the player's signals.
    void Disconnect();
    void Close();
};

// A pooled media player.
class TWMPHolder {
public:
    TWMPHolder() { ++FLiveCount; }
    ~TWMPHolder() { --FLiveCount; }
    static int LiveCount() { return FLiveCount.load(); }

    std::unique_ptr<TMediaControl> Control = std::make_unique<TMediaControl>();
    int32_t MonitorNum = -1;
    TRect Rect;
    QWidget* ParentWindow = nullptr;

private:
    static inline std::atomic<int> FLiveCount{0};
};

class TAnimationWindow : public TDisplayComponent {
public:
    TAnimationWindow(TTextPage* page, QWidget* owner);
    ~TAnimationWindow() override;
    static int LiveCount() { return FLiveCount.load(); }

    TRect DisplayRect;
    std::function<void(TAnimationWindow&)> OnDone;
    int32_t Volume = 0;
    uint8_t Migrated = 0;
    uint8_t SkipStop = 0;
    uint8_t Started = 0;
    uint8_t StoppedByUs = 0;
    uint8_t FullScreen = 0;
    uint8_t Loop = 0;
    uint8_t Stretch = 0;
    uint8_t Adjusted = 0;
    uint8_t Done = 0;
    uint8_t AllowWmp = 0;
    uint8_t Mute = 0;
    uint8_t WmpPlaying = 0;
    uint8_t SeenPlaying = 0; // the player was seen playing since its start
    std::unique_ptr<TWMPHolder> Holder;
    TAnimAPI* Engine = nullptr;
    std::unique_ptr<TAnimPlayer> AnimPlayer;
    std::unique_ptr<TMediaControl> MciPlayer;
    AnsiString FileName;
    uint8_t Prepared = 0;

    void SetCanvasPlacement(TCanvas* canvas, int32_t mode, const TRect& rect) override;
    void SetParentControl(QWidget* parent) override;
    void PrepareDisplay() override;
    void StartDisplay() override;
    void StopDisplay() override;
    void PauseDisplay() override;
    void ResumeDisplay() override;
    void HideDisplay() override;
    void ShowDisplay() override;
    void Tick(bool forced) override;
    // A movie that has ended is not handed on: the next page plays its own from the start.
    bool CanMigrateTo() override { return !Done; }
    bool SameContent(TDisplayComponent& other) override;
    int32_t Migrate(TDisplayComponent& other) override;

    void SetDisplayRect(const TRect& rect);
    void MovieDone();
    bool IsPlaying();
    // In WMP mode: pooled media players may be used and media support is on.
    bool WmpMode() const;
    void PlayerSettings(int32_t stage);
    void ClosePlayer();
    void DetachPlayer();
    // The media player's open state (6 no media, 13 media open) and play state (1 stopped,
    // 2 paused, 3 playing).
    void OpenStateChange(int32_t state);
    void PlayStateChange(int32_t state);

private:
    void Log(const AnsiString& text) const;
    AnsiString ShortName() const;
    void PrepareEngine();
    void PrepareMci();
    void PrepareWmp();
    void ConnectControl(TMediaControl& control);

    static inline std::atomic<int> FLiveCount{0};
};

// The pool number of a parent window ("WMPIndex" property, given on first use).
int32_t PoolNumberOf(QWidget* parent);
// Pooled players waiting for the next window on their parent; frees them all.
int PooledPlayerCount();
void FreePooledPlayers();

// Media users: the first one with a rate text sets the engines' sample rate; the shared
// player state lives from the first acquisition on.
void AcquireMediaSupport(const AnsiString& sampleRate = AnsiString());
void ReleaseMediaSupport();
int32_t MediaUserCount();
bool MediaSupportCreated();

// Fills CreateMovieComponentHook with animation windows.
void InstallAnimationWindows();

} // namespace kym

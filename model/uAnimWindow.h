// The window that plays a page's movie line. It plays with the first player that can: an
// animation-engine player (uAnimAPI), a pooled media player (TWMPHolder: expensive to make,
// so handed from one window to the next on the same parent window), or its own unpooled
// media player ("MCI"). Media players are Qt Multimedia players with a video widget, run in the
// movie host (a process of its own that ends with the movie) where it is installed. A
// running window can be handed over to the next page when that page shows the same file at
// the same place, so that a movie spanning pages does not restart. Activity goes to
// ".\ANIM.LOG".
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QImage>
#include <QMediaPlayer>
#include <QPointer>
#include <QUrl>
#include <QVideoFrame>
#include <QWidget>

#include "model/uDisplayComponent.h"
#include "platform/rtl/types.h"

class QVideoSink;

namespace kym {

class TAnimAPI;
class TAnimPlayer;

// The picture of a media player, painted in the widget's area on a black ground: the frames
// its own video sink receives (a player in this process), or the pictures given to ShowImage
// (the movie host's). The sink is made on first use and stays the same from then on.
// (A QVideoWidget sets up its GPU drawing when it is first shown, and then replaces the
// player's video sink while the movie is already starting: now and then the new sink never
// gets the stream's format, and the movie runs on without a picture.)
class TVideoView : public QWidget {
public:
    explicit TVideoView(QWidget* parent = nullptr);

    // Made on the first call: a view fed by the movie host never sets up Qt Multimedia here.
    QVideoSink* Sink();
    void SetAspectRatioMode(Qt::AspectRatioMode mode);
    // The picture to show now (a 32-bit RGB image), in place of the sink's frames.
    void ShowImage(const QImage& image);
    // Forgets the frame shown: the next file starts from a black picture.
    void Clear();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVideoSink* FSink = nullptr;
    QVideoFrame FFrame;
    QImage FImage;
    Qt::AspectRatioMode FMode = Qt::KeepAspectRatio;
};

// What plays a movie for a movie window: Qt Multimedia in this process, or the movie host.
// Its reports reach the watchers added with Watch (each while its context lives), in the
// order the player makes them.
class TMediaBackend {
public:
    virtual ~TMediaBackend();

    virtual void SetSource(const QUrl& url) = 0;
    virtual QUrl Source() const = 0;
    virtual void Play() = 0;
    virtual void Pause() = 0;
    virtual void Stop() = 0;
    virtual QMediaPlayer::PlaybackState PlaybackState() const = 0;
    virtual int64_t Position() const = 0;
    virtual int64_t Duration() const = 0;
    virtual int Error() const = 0;
    virtual AnsiString ErrorText() const = 0;
    virtual void SetMuted(bool muted) = 0;
    // 0 to 1.
    virtual void SetVolume(float volume) = 0;

    using TStatusWatch = std::function<void(QMediaPlayer::MediaStatus)>;
    using TStateWatch = std::function<void(QMediaPlayer::PlaybackState)>;
    void Watch(QObject* context, TStatusWatch status, TStateWatch state = nullptr);
    // Drops every watcher.
    void Disconnect();

protected:
    // False once this object is gone.
    std::shared_ptr<bool> AliveToken() const { return FAlive; }
    void ReportStatus(QMediaPlayer::MediaStatus status);
    void ReportState(QMediaPlayer::PlaybackState state);

private:
    struct TWatch {
        QPointer<QObject> Context;
        TStatusWatch Status;
        TStateWatch State;
    };
    std::vector<TWatch> FWatches;
    // Gone with this object: a report that ends the player's owner stops there.
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

// A player in the movie host that shows its frames in video, or null when the host is not
// installed; when it is installed but may not be run (see IsTrustedModuleFile), null with the
// reason in refusal.
std::unique_ptr<TMediaBackend> MakeHostedMedia(TVideoView* video, AnsiString& refusal);
// Live movie hosts started by this process (for tests).
int MovieHostCount();
// What plays the display's movies, as the configuration profile names it: the movie host's
// path, version and date with the Qt Multimedia it plays through, or Qt Multimedia in this
// program where no host may be run.
AnsiString MoviePlayerText();

// A media player and the widget it shows its picture in: the movie host's where it is
// installed, else one in this process. A host that may not be run is logged, and the movie
// plays here.
class TMediaControl {
public:
    TMediaControl();
    ~TMediaControl();
    TMediaControl(const TMediaControl&) = delete;
    TMediaControl& operator=(const TMediaControl&) = delete;

    // Freed with the control unless a parent window freed it first.
    QPointer<TVideoView> Video;
    std::unique_ptr<TMediaBackend> Player;

    void SetStretch(bool stretch);
    // Drops every connection to the player's reports.
    void Disconnect();
    // Stops and forgets the file (the movie host ends).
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

// Fills CreateMovieComponentHook with animation windows, and names their player for the
// configuration profile (SetMediaPlayerTextHook).
void InstallAnimationWindows();

} // namespace kym
